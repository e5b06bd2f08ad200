"""ZentoClient against the headset simulator: the command sequence of start_stream for each set of
options, the EEG batches that reach the callback, and a second start on a live connection."""
import pytest

from client_support import connect, messages, run, wait_until
from sim import eeg_signal
from zento_kernel_support import frame
import zento_sdk as z

SR, GAIN, SOURCE = z.EegSampleRate, z.EegSignalGain, z.EegSignalSource

# options of start_stream: the EEG_CFG it sends (dict form; EEG_SR_NONE is 0, so absent), or None
START_CASES = {
    "no options": ({}, None),
    "all None": ({"fs": None, "gain": None, "signal": None}, None),
    "gain only": ({"gain": GAIN.GAIN_24}, {"freq": "EEG_SR_250Hz", "gain": "EEG_GAIN_24", "source": "NORMAL"}),
    "fs=SR_None": ({"fs": SR.SR_None}, {"gain": "EEG_GAIN_6", "source": "NORMAL"}),
    "all three": ({"fs": SR.SR_1000Hz, "gain": GAIN.GAIN_12, "signal": SOURCE.TEST_SIGNAL},
                  {"freq": "EEG_SR_1000Hz", "gain": "EEG_GAIN_12", "source": "TEST_SIGNAL"}),
}


def start_and_record(simulator, options, count):
    """start_stream on a fresh connection: its result and the `count` commands the device got."""
    simulator.control.reset()
    client = z.ZentoClient("127.0.0.1", simulator.port)
    try:
        started = run(client.start_stream, z.MessageParser("zento-test", z.MsgType.Zento), **options)
        return started, simulator.control.wait_commands(count=count)
    finally:
        client.disconnect_tcp_blocking()


def pauses_hold(entries, configured: bool) -> bool:
    """150 ms after EEG_CFG, none between START_EEG and IMU_CFG, 100 ms before START_IMU."""
    before = {b["name"]: b["time"] - a["time"] for a, b in zip(entries, entries[1:])}
    return ((not configured or before["START_EEG"] >= 0.145) and before["IMU_CFG"] < 0.09
            and before["START_IMU"] >= 0.095)


@pytest.mark.parametrize("options, config", START_CASES.values(), ids=START_CASES)
def test_start_stream_sends_its_sequence_and_resolves_to_the_start_eeg_id(simulator, options, config):
    names = (["EEG_CFG"] if config else []) + ["START_EEG", "IMU_CFG", "START_IMU"]
    # The simulator stamps a command when its event loop gets to it, which a busy machine delays:
    # a pause that is really missing fails every attempt.
    for _ in range(3):
        started, entries = start_and_record(simulator, options, len(names))
        assert [e["name"] for e in entries] == names
        first_id = started - names.index("START_EEG")
        assert [e["msg_id"] for e in entries] == list(range(first_id, first_id + len(names)))
        by_name = {e["name"]: e for e in entries}
        if config:
            assert by_name["EEG_CFG"]["message"]["eeg"]["config"] == config
        assert by_name["IMU_CFG"]["message"]["imu"]["config"] == {"freq": "IMU_SR_50Hz"}
        if pauses_hold(entries, config is not None):
            break
    else:
        pytest.fail(f"the pauses between the commands are wrong: {[(e['name'], e['time']) for e in entries]}")


@pytest.mark.parametrize("fs, rate_hz, gain, gain_index", [(SR.SR_500Hz, 500, GAIN.GAIN_24, 7),
                                                           (SR.SR_2000Hz, 2000, GAIN.GAIN_1, 1)])
def test_eeg_batches_carry_the_simulators_waveform(simulator, client, parser, eeg_batches,
                                                   fs, rate_hz, gain, gain_index):
    simulator.control.set(speed=2000 / rate_hz)  # 2,000 samples a second
    run(client.start_stream, parser, fs=fs, gain=gain)
    rows = eeg_batches.stream_rows(750)
    assert [seq for seq, _ in rows] == list(range(750))
    for seq, values in rows:
        expected = eeg_signal.expected_microvolts(seq, rate_hz, gain_index)
        assert values == pytest.approx(expected, rel=1e-6, abs=1e-9), f"sample {seq}"


def test_a_second_start_keeps_the_connection_and_replaces_the_parse_task(simulator, client, parser,
                                                                           eeg_batches, caplog):
    simulator.control.set(speed=8)
    run(client.start_stream, parser)
    assert run(client.start_data_stream, z.MessageParser("second", z.MsgType.Zento)) == ()
    # Records of the runtime's threads reach Python through the log bridge's forwarding thread.
    assert wait_until(lambda: "Connection already exists." in messages(caplog), 5)
    seqs = [seq for seq, _ in eeg_batches.stream_rows(1000)]
    # Each chunk goes to one parser: two would buffer samples twice. The new parser takes over at
    # the next chunk, so at most the frame the old one held in part is lost.
    assert seqs == sorted(set(seqs))
    assert len(set(range(seqs[-1] + 1)) - set(seqs)) <= 4
    assert simulator.control.status()["connections"] == 1


def test_the_stream_parses_with_a_copy_taken_at_the_call(simulator, client):
    """The copy starts with the bytes the parser held; bytes fed to the parser later stay apart."""
    responses = []
    z.set_msg_resp_callback(lambda device_id, json: responses.append((device_id, json)))
    try:
        first, second = frame(bytes([0x08, 42])), frame(bytes([0x08, 43]))
        python_parser = z.MessageParser("copied", z.MsgType.Zento)
        python_parser.receive_data(first[:7])
        connect(simulator, client, python_parser)
        python_parser.receive_data(second[:9])
        simulator.control.fault("garbage", data=first[7:].hex())
        assert wait_until(lambda: responses, 5.0)
        assert responses == [("copied", '{"Mcu2App":{"msgId":42}}')]
    finally:
        z.set_msg_resp_callback(None)
