"""The TCP link under the simulator's faults: why the reader ends, reconnecting after the device
closed the connection, what garbage or a corrupted frame costs the EEG stream, and a hostile peer
on another connection."""
import logging
import socket
import threading

import pytest

from client_support import TCP_LOGGER, connect, messages, next_index, run, wait_until
import zento_sdk as z

@pytest.mark.parametrize("fault, seen", [
    ("close", "Connection closed by peer."),
    ("reset", "Failed to read: Connection reset by peer"),
])
def test_a_connection_the_device_ended_takes_no_command_and_disconnects_cleanly(simulator, client, parser, caplog,
                                                                                fault, seen):
    caplog.set_level(logging.DEBUG, logger=TCP_LOGGER)
    connect(simulator, client, parser)
    simulator.control.fault(fault)
    assert wait_until(lambda: seen in messages(caplog), 5), messages(caplog)

    # Once the reader saw the end, nothing is written into the dead socket: no message id is
    # handed out for a command the device can never answer.
    since = next_index(simulator)
    with pytest.raises(RuntimeError, match="^Failed to send command to TCP server: No active connection$"):
        run(client.get_battery_level)
    # The disconnect in an application's `finally` succeeds: a reset socket has no sending side
    # left to shut down, which is no failure.
    assert run(client.disconnect_tcp) == ()
    assert "Writer shutdown error: Transport endpoint is not connected" not in [
        r.getMessage() for r in caplog.records if r.levelno > logging.DEBUG]

    connect(simulator, client, parser, connections=2)
    msg_id = run(client.get_device_info)
    [entry] = simulator.control.wait_commands(since=since)
    assert (entry["name"], entry["msg_id"]) == ("GET_DEV_INFO", msg_id)


def test_the_reader_ends_after_its_read_timeout_of_silence(simulator, client, parser, caplog, time_limits):
    time_limits(read_timeout_ms=300)
    simulator.control.set(speed=4)
    run(client.start_stream, parser)
    simulator.control.fault("silence")
    assert wait_until(lambda: "TCP read timeout occurred" in messages(caplog), 10)


def test_a_start_after_the_device_closed_connects_anew(simulator, client, parser, caplog):
    connect(simulator, client, parser)
    run(client.get_device_info)
    first_link = simulator.control.wait_commands()[0]["link"]
    simulator.control.fault("close")
    assert wait_until(lambda: "Connection closed by peer." in messages(caplog), 5)

    connect(simulator, client, parser, connections=2)
    assert "Connection already exists." not in messages(caplog)
    since = next_index(simulator)
    msg_id = run(client.get_device_info)
    [entry] = simulator.control.wait_commands(since=since)
    assert (entry["name"], entry["msg_id"]) == ("GET_DEV_INFO", msg_id)
    assert entry["link"] != first_link


@pytest.mark.parametrize("fault, args, lost", [
    ("garbage", {}, 0),
    ("garbage", {"count": 3000}, 0),
    ("corrupt_crc", {}, 4),
], ids=["garbage", "long garbage", "corrupted frame"])
def test_a_fault_in_the_stream_costs_at_most_its_own_frame(simulator, client, parser, eeg_batches,
                                                           fault, args, lost):
    simulator.control.set(speed=8)  # 2,000 samples a second, four to a frame
    run(client.start_data_stream, parser)
    run(client.start_eeg_stream)
    eeg_batches.stream_rows(500)
    simulator.control.fault(fault, **args)
    seqs = [seq for seq, _ in eeg_batches.stream_rows(2000)]

    assert seqs == sorted(set(seqs))
    missing = sorted(set(range(seqs[-1] + 1)) - set(seqs))
    assert len(missing) == lost
    if lost:
        # One whole frame, right where the fault struck.
        assert missing == list(range(missing[0], missing[0] + lost)) and missing[0] % 4 == 0
        assert missing[0] >= 500


# Overlapping fake headers, each claiming a 65,535-byte payload: 64 kB of them.
FAKE_HEADER_STORM = bytes.fromhex("544C564E020BFFFF") * 8192


class StormPeer:
    """A listening socket whose one connection is fed the fake-header storm until stopped."""

    def __init__(self) -> None:
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.storms_sent = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._feed, daemon=True)

    def start(self) -> None:
        self._thread.start()

    def _feed(self) -> None:
        conn, _ = self.server.accept()
        with conn:
            while not self._stop.is_set():
                conn.sendall(FAKE_HEADER_STORM)
                self.storms_sent += 1

    def stop(self) -> None:
        self._stop.set()
        self._thread.join(10)
        self.server.close()


def test_a_healthy_headset_streams_on_while_another_connection_is_fed_fake_headers(simulator, client, parser,
                                                                                   eeg_batches, caplog):
    caplog.set_level(logging.CRITICAL, logger="zento_sdk.proto.msg_parser")  # thousands of CRC failures
    simulator.control.set(speed=8)  # 2,000 samples a second
    peer = StormPeer()
    hostile = z.ZentoClient("127.0.0.1", peer.port)
    try:
        peer.start()
        run(hostile.start_data_stream, z.MessageParser("hostile", z.MsgType.Zento))
        assert wait_until(lambda: peer.storms_sent >= 2, 10), "the hostile connection reads nothing"
        run(client.start_stream, parser)
        seqs = [seq for seq, _ in eeg_batches.stream_rows(4000)]
        assert seqs == list(range(4000))
        # The storm went on throughout: the hostile connection was read, not starved.
        storms = peer.storms_sent
        assert wait_until(lambda: peer.storms_sent > storms, 10)
    finally:
        peer.stop()
        hostile.disconnect_tcp_blocking()
