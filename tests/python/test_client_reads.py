"""The TCP reader while EEG streams: what the headset sends in the middle of an EEG batch reaches
its callback without waiting for the rest of the batch, and a headset gone silent beside a
streaming one is reported by its read timeout."""
import threading

import pytest

from client_support import connect, messages, run, wait_until
from sim.harness import SimulatorProcess
import zento_sdk as z

REACTION = "GET_HW_INFO"  # what get_battery_level sends
# Past the first batches, in the middle of a batch of 250: the stream has settled by then.
MID_BATCH = 4 * 250 + 128
UNSOLICITED_REPORT = '{"Mcu2App":{"hwInfo":{"batLevel":87}}}'


class Reaction:
    """A callback that, the first time it sees what the simulator sent into the stream, notes it
    and asks for the battery level, as an application reacting to a message would."""

    def __init__(self, client, is_interjection) -> None:
        self._client = client
        self._is_interjection = is_interjection
        self._lock = threading.Lock()
        self.seen: list[tuple] = []

    def __call__(self, *args) -> None:
        if not self._is_interjection(*args):
            return
        with self._lock:
            self.seen.append(args)
            if len(self.seen) > 1:
                return
        run(self._client.get_battery_level)  # on a worker thread: run() gives it an event loop


CALLBACKS = {
    # The IMU stream is not started: the one row is the simulator's interjection.
    "imu row": ("imu", z.set_imu_data_callback, lambda rows: True),
    # Replies carry the id of their command; the report nobody asked for carries none.
    "unsolicited message": ("message", z.set_msg_resp_callback,
                            lambda device_id, json: json == UNSOLICITED_REPORT),
}


@pytest.mark.parametrize("case", CALLBACKS.values(), ids=CALLBACKS)
def test_what_comes_in_the_middle_of_a_batch_reaches_its_callback_before_the_rest_of_the_batch(
        simulator, client, parser, eeg_batches, case):
    """The simulator holds the EEG stream after the interjection until the callback's command
    arrives: a reader that waited for more bytes than the socket holds, the rest of the batch
    say, would never deliver it, and the command would never come."""
    kind, setter, is_interjection = case
    z.set_cfg(250, 1, 250)  # each IMU row goes to the callback on its own
    reaction = Reaction(client, is_interjection)
    setter(reaction)
    try:
        simulator.control.set(speed=4)  # 1,000 samples a second
        connect(simulator, client, parser)
        simulator.control.interject(kind, at_seq=MID_BATCH, until=REACTION)
        run(client.start_eeg_stream)
        [command] = simulator.control.wait_commands(name=REACTION, timeout=30)

        seqs = [seq for seq, _ in eeg_batches.stream_rows(MID_BATCH + 250)]
        assert seqs == list(range(MID_BATCH + 250))  # the stream went on after the reaction
    finally:
        setter(None)
    sent = simulator.control.sent()
    [interjected] = [e for e in sent if e["kind"] == kind]
    rest = next(e for e in sent if e["kind"] == "eeg" and e["seq"] >= MID_BATCH)
    assert interjected["index"] < rest["index"] and command["time"] <= rest["t"]
    if kind == "imu":
        [(rows,)] = reaction.seen
        assert rows[0][0] == 0.0  # the time stamp of the device's first IMU sample
    else:
        assert reaction.seen == [("zento-test", UNSOLICITED_REPORT)]


def test_a_headset_gone_silent_beside_a_streaming_one_is_reported_by_its_read_timeout(simulator, client, parser,
                                                                                       eeg_batches, caplog,
                                                                                       time_limits):
    # Long beside the streams' gaps (a few ms) and a loaded machine's stalls (tens of ms), which
    # would end the streaming headset's reading too; the test waits it out once.
    time_limits(read_timeout_ms=1000)
    with SimulatorProcess(speed=4) as streaming_device:
        streaming = z.ZentoClient("127.0.0.1", streaming_device.port)
        try:
            connect(simulator, client, parser)
            run(client.start_imu_stream)  # the headset that will go silent sends IMU rows till then
            run(streaming.start_data_stream, z.MessageParser("streaming", z.MsgType.Zento))
            run(streaming.start_eeg_stream)
            eeg_batches.stream_rows(500)
            simulator.control.fault("silence")

            assert wait_until(lambda: "TCP read timeout occurred" in messages(caplog), 30)
            # The reader that ended was the silent headset's: the other streams on.
            rows = len(eeg_batches.rows())
            assert wait_until(lambda: len(eeg_batches.rows()) >= rows + 500, 30)
            assert messages(caplog).count("TCP read timeout occurred") == 1
        finally:
            streaming.disconnect_tcp_blocking()
