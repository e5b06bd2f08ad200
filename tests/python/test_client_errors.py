"""The failures of ZentoClient's exchanges: not connected, nothing listening, a disconnect that
overtakes start_stream, a disconnect that waits for a running sequence or breaks a send stuck on a
peer that stopped reading, and ids drawn at call time."""
import asyncio
import fcntl
import socket
import struct
import termios
import threading

import pytest

import _zento_testkit as kit
from client_support import connect, messages, next_index, run, wait_until
import zento_sdk as z

SR, GAIN, SOURCE = z.EegSampleRate, z.EegSignalGain, z.EegSignalSource
NOT_CONNECTED = "No active connection"

# method, arguments, the failed action its RuntimeError names
UNCONNECTED_CASES = [
    ("send_command", (7, b"\x01\x02"), "Failed to send command to TCP server"),
    ("start_eeg_stream", (), "Failed to send command to TCP server"),
    ("stop_eeg_stream", (), "Failed to send command to TCP server"),
    ("stop_leadoff_check", (), "Failed to send command to TCP server"),
    ("start_imu_stream", (), "Failed to send command to TCP server"),
    ("stop_imu_stream", (), "Failed to send command to TCP server"),
    ("get_eeg_config", (), "Failed to send command to TCP server"),
    ("get_imu_config", (), "Failed to send command to TCP server"),
    ("get_device_info", (), "Failed to send command to TCP server"),
    ("get_battery_level", (), "Failed to send command to TCP server"),
    ("set_imu_config", (z.ImuSampleRate.SR_50Hz,), "Failed to send command to TCP server"),
    ("set_eeg_config", (SR.SR_500Hz, GAIN.GAIN_6, SOURCE.NORMAL), "Failed to send EEG configuration"),
    ("update_eeg_config", (SR.SR_500Hz, GAIN.GAIN_6, SOURCE.NORMAL), "Failed to stop EEG stream"),
    ("enable_eeg_stream_mode", (), "Failed to stop impedance detection"),
]


@pytest.mark.parametrize("method, args, action", UNCONNECTED_CASES, ids=[f"{m}{a}" for m, a, _ in UNCONNECTED_CASES])
def test_commands_before_connecting_raise_no_active_connection(method, args, action):
    client = z.ZentoClient("127.0.0.1", 9)
    with pytest.raises(RuntimeError) as raised:
        run(getattr(client, method), *args)
    assert str(raised.value) == f"{action}: {NOT_CONNECTED}"


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("cls", [z.ZentoClient, z.PyTcpClient])
def test_nothing_listening_fails_the_connect(cls):
    client = cls("127.0.0.1", closed_port())
    with pytest.raises(RuntimeError, match="^Failed to connect to TCP server: Connection refused$"):
        run(client.start_data_stream, z.MessageParser("d", z.MsgType.Zento))
    # The parse task stays, the client stays unconnected, and a disconnect cleans up.
    assert run(client.disconnect_tcp) == ()


def test_start_stream_reports_the_failed_connect():
    client = z.ZentoClient("127.0.0.1", closed_port())
    with pytest.raises(RuntimeError, match="^Failed to connect to TCP server: Connection refused$"):
        run(client.start_stream, z.MessageParser("d", z.MsgType.Zento), gain=GAIN.GAIN_1)


def test_disconnects_of_a_client_never_connected_succeed():
    client = z.ZentoClient("127.0.0.1", 9)
    assert run(client.disconnect_tcp) == ()
    assert client.disconnect_tcp_blocking() is None  # no event loop runs here


class SlowAcceptor:
    """A listener whose accept queue is full, so that a connect hangs (its SYN is dropped) until
    `admit` makes room and the client's SYN retransmission, about a second later, gets through."""

    def __init__(self) -> None:
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.filler = socket.create_connection(("127.0.0.1", self.port))

    def connect_pending(self) -> bool:
        """A connect to this listener sent its SYN and waits for an answer (state SYN_SENT)."""
        with open("/proc/net/tcp") as table:
            rows = [line.split() for line in table.readlines()[1:]]
        return any(row[2] == f"0100007F:{self.port:04X}" and row[3] == "02" for row in rows)

    def admit(self) -> None:
        self.listener.accept()[0].close()

    def close(self) -> None:
        self.filler.close()
        self.listener.close()


@pytest.mark.parametrize("options, failure", [
    ({}, "Failed to start EEG stream: No active connection"),
    ({"fs": SR.SR_500Hz}, "Failed to send EEG configuration: No active connection"),
])
def test_a_disconnect_during_start_stream_runs_before_its_configuration(options, failure):
    acceptor = SlowAcceptor()
    client = z.ZentoClient("127.0.0.1", acceptor.port)

    async def main():
        start = asyncio.ensure_future(client.start_stream(z.MessageParser("d", z.MsgType.Zento), **options))
        # The connect is pending, and start_stream holds the client lock while it connects.
        assert await asyncio.to_thread(wait_until, acceptor.connect_pending)
        disconnect = asyncio.ensure_future(client.disconnect_tcp())
        assert await asyncio.to_thread(wait_until, lambda: kit.client_lock_waiting(client) == 1)
        assert not start.done() and not disconnect.done()
        acceptor.admit()
        assert await asyncio.wait_for(disconnect, 10) == ()
        with pytest.raises(RuntimeError) as raised:
            await asyncio.wait_for(start, 10)
        return str(raised.value)

    try:
        assert run(main) == failure
    finally:
        acceptor.close()


class NonReadingPeer:
    """A device end that accepts the connection and never reads, with a small receive buffer: a
    large send fills both ends' buffers and then blocks."""

    def __init__(self) -> None:
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # inherited on accept
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None

    def accept(self) -> None:
        self.conn = self.listener.accept()[0]

    def unread(self) -> int:
        """Bytes waiting in the receive queue: more than 0 once a write has begun."""
        return struct.unpack("i", fcntl.ioctl(self.conn, termios.FIONREAD, b"\0" * 4))[0]

    def close(self) -> None:
        if self.conn:
            self.conn.close()
        self.listener.close()


@pytest.fixture
def non_reading_peer():
    peer = NonReadingPeer()
    yield peer
    peer.close()


BREAK_RECORD = "A write has been blocked for more than 50 ms: breaking the connection"


@pytest.mark.parametrize("cls", [z.ZentoClient, z.PyTcpClient])
@pytest.mark.parametrize("blocking", [False, True], ids=["disconnect_tcp", "disconnect_tcp_blocking"])
def test_a_disconnect_breaks_a_send_stuck_on_a_peer_that_stopped_reading(non_reading_peer, caplog, time_limits, cls,
                                                                         blocking):
    time_limits(write_stall_ms=50)
    client = cls("127.0.0.1", non_reading_peer.port)
    run(client.start_data_stream, z.MessageParser("d", z.MsgType.Zento))
    non_reading_peer.accept()

    async def main():
        # Far more than the socket buffers on both ends hold: the write blocks, holding the lock.
        send = asyncio.ensure_future(client.send_command(1, bytes(64 << 20)))
        assert await asyncio.to_thread(wait_until, lambda: non_reading_peer.unread() > 0)
        if blocking:
            # Blocks this thread (releasing the interpreter lock) without needing the loop.
            assert await asyncio.to_thread(client.disconnect_tcp_blocking) is None
        else:
            assert await asyncio.wait_for(client.disconnect_tcp(), 10) == ()
        with pytest.raises(RuntimeError, match="^Failed to send command to TCP server: Broken pipe$"):
            await asyncio.wait_for(send, 10)

    run(main)  # the holder gets the write-stall limit, then the connection is broken
    assert wait_until(lambda: BREAK_RECORD in messages(caplog)), messages(caplog)
    assert "Connection closed by peer." not in messages(caplog)


# the sequence, its arguments, the command after which the disconnect is asked for, and what the
# device receives in all
SEQUENCES = {
    "update_eeg_config": ("update_eeg_config", (SR.SR_500Hz, GAIN.GAIN_6, SOURCE.NORMAL), {}, "STOP_EEG",
                          ["STOP_EEG", "EEG_CFG", "START_EEG"]),
    "enable_eeg_stream_mode": ("enable_eeg_stream_mode", (), {"fs": SR.SR_500Hz}, "STOP_EEG",
                               ["STOP_EEG", "EEG_CFG", "START_EEG"]),
    "start_stream": ("start_stream", (), {"fs": SR.SR_500Hz}, "EEG_CFG",
                     ["EEG_CFG", "START_EEG", "IMU_CFG", "START_IMU"]),
}


@pytest.mark.parametrize("blocking", [False, True], ids=["disconnect_tcp", "disconnect_tcp_blocking"])
@pytest.mark.parametrize("method, args, kwargs, after, sent", SEQUENCES.values(), ids=SEQUENCES)
def test_a_disconnect_lets_a_running_sequence_complete(simulator, client, parser, caplog, blocking, method, args,
                                                       kwargs, after, sent):
    # A second connection keeps the device powered after the first one goes, so its acquisition
    # state can be read afterwards.
    keeper = z.PyTcpClient("127.0.0.1", simulator.port)
    connect(simulator, client, parser)
    connect(simulator, keeper, z.MessageParser("keeper", z.MsgType.Zento), connections=2)
    since = next_index(simulator)
    if method == "start_stream":
        args = (parser,)

    async def main():
        sequence = asyncio.ensure_future(getattr(client, method)(*args, **kwargs))
        # The sequence holds the client lock from its first command to its last.
        await asyncio.to_thread(simulator.control.wait_commands, since=since, name=after)
        if blocking:
            assert await asyncio.to_thread(client.disconnect_tcp_blocking) is None
        else:
            assert await client.disconnect_tcp() == ()
        return await asyncio.wait_for(sequence, 10)

    try:
        last_id = run(main)
        entries = simulator.control.wait_commands(count=len(sent), since=since)
        assert [e["name"] for e in entries] == sent
        assert [e["msg_id"] for e in entries if e["name"] == "START_EEG"] == [last_id]
        assert simulator.control.status()["eeg_running"]
        assert "Connection closed by peer." not in messages(caplog)
    finally:
        keeper.disconnect_tcp_blocking()


def test_a_blocking_disconnect_lets_other_python_threads_run():
    """It waits for the client lock with the interpreter lock released: here the connect that holds
    the client lock completes only once another Python thread, which sees the disconnect queued for
    the lock, has made room for it."""
    acceptor = SlowAcceptor()
    client = z.ZentoClient("127.0.0.1", acceptor.port)
    admitted = threading.Event()

    def admit_once_the_disconnect_waits():
        if wait_until(lambda: kit.client_lock_waiting(client) == 1):
            acceptor.admit()
            admitted.set()

    admitter = threading.Thread(target=admit_once_the_disconnect_waits)

    async def main():
        start = asyncio.ensure_future(client.start_data_stream(z.MessageParser("d", z.MsgType.Zento)))
        assert await asyncio.to_thread(wait_until, acceptor.connect_pending)
        admitter.start()
        client.disconnect_tcp_blocking()  # blocks this thread, the loop's
        assert admitted.is_set()  # it returned only once the other thread had let the connect through
        assert await start == ()

    try:
        run(main)
    finally:
        admitter.join()
        acceptor.close()


def test_a_one_message_method_draws_its_id_at_the_call(simulator, client, parser):
    run(client.start_data_stream, parser)
    since = next_index(simulator)
    first = run(client.get_device_info)
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        client.get_device_info()  # no loop here: the message was built and its id drawn all the same
    assert run(client.get_device_info) == first + 2
    assert [e["msg_id"] for e in simulator.control.wait_commands(count=2, since=since)] == [first, first + 2]
