"""Each injected fault does what it says, seen from a bare socket."""
import socket
import time

import pytest

from sim import host_messages as hm
from sim.frames import PREFIX, Frame, Rejected
from sim.raw_host import RawHost


@pytest.fixture
def host(simulator, sim_schema):
    h = RawHost(simulator.port, sim_schema)
    simulator.control.wait_connections(1)
    yield h
    h.close()


def _first_seq(schema, frame: Frame) -> int:
    message = schema.decode_device_message(frame.source, frame.destination, frame.payload)
    return message.eeg.data.sample_1.timestamp


@pytest.mark.parametrize("args, garbage", [
    ({}, b"\xa5" * 64),
    ({"count": 5}, b"\xa5" * 5),
    ({"data": "00ff54"}, b"\x00\xff\x54"),
])
def test_garbage_comes_between_frames(simulator, host, sim_schema, args, garbage):
    simulator.control.fault("garbage", **args)
    simulator.control.burst("eeg", 1)
    received = b""
    while not isinstance(event := host.next_event(), Frame):
        received += event.raw
    assert received == garbage
    assert _first_seq(sim_schema, event) == 0


def test_corrupt_crc_damages_only_the_next_frames(simulator, host, sim_schema):
    simulator.control.fault("corrupt_crc", count=2)
    simulator.control.burst("eeg", 3)
    events = []
    while not isinstance(event := host.next_event(), Frame):
        events.append(event)
    crc_errors = [e for e in events if e.reason == "crc"]
    assert len(crc_errors) == 2
    assert all(e.raw.startswith(PREFIX) for e in crc_errors)
    assert _first_seq(sim_schema, event) == 8  # the damaged frames carried samples 0 to 7


def test_seq_gap_skips_samples(simulator, host, sim_schema):
    simulator.control.burst("eeg", 1)
    simulator.control.fault("seq_gap", count=8)
    simulator.control.burst("eeg", 1)
    assert [_first_seq(sim_schema, host.next_event()) for _ in range(2)] == [0, 12]


@pytest.mark.parametrize("count", [20, None])
def test_close_mid_frame(simulator, host, sim_schema, count):
    simulator.control.fault("close_mid_frame", **({} if count is None else {"count": count}))
    simulator.control.burst("eeg", 1)
    partial = host.read_until_closed()
    assert partial.startswith(PREFIX)
    full_length = 11 + int.from_bytes(partial[6:8], "little") + 2
    assert len(partial) == (count or full_length // 2)
    assert simulator.control.status()["links"] == 0


def test_silence_for_a_while_loses_the_frames_due(simulator, host, sim_schema):
    simulator.control.set(speed=10)  # a frame every 1.6 ms
    host.send(hm.start_eeg(sim_schema, 1))
    assert host.next_message().msg_id == 1
    last = _first_seq(sim_schema, host.next_event())
    simulator.control.fault("silence", seconds=0.3)
    started = time.monotonic()
    while (seq := _first_seq(sim_schema, host.next_event(timeout=1.0))) == last + 4:
        last = seq  # frames that left before the silence began
    assert time.monotonic() - started >= 0.25
    assert seq - last > 4 * 100  # about 180 frames fell due while silent
    assert simulator.control.status()["links"] == 1


def test_silence_until_resumed(simulator, host, sim_schema):
    simulator.control.fault("silence")
    host.send(hm.get_hw_info(sim_schema, 1))
    simulator.control.wait_commands(1)
    with pytest.raises(TimeoutError):
        host.next_event(timeout=0.2)
    assert simulator.control.status()["silent"]
    simulator.control.resume()
    host.send(hm.get_hw_info(sim_schema, 2))
    assert host.next_message().msg_id == 2  # the reply sent while silent is lost


def test_stop_reading_blocks_the_host_until_resumed(simulator, sim_schema):
    simulator.control.fault("stop_reading")
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)  # so the host blocks early
    try:
        sock.connect(("127.0.0.1", simulator.port))
        simulator.control.wait_connections(1)
        sock.setblocking(False)
        frames = sim_schema.frame_host_message(hm.get_hw_info(sim_schema, 1)) * 1000
        with pytest.raises(BlockingIOError):
            for _ in range(1000):
                sock.send(frames)
        assert simulator.control.commands() == []
        simulator.control.resume()
        simulator.control.wait_commands(1, name="GET_HW_INFO")
    finally:
        sock.close()


def test_close_ends_the_connection(simulator, host):
    simulator.control.fault("close")
    assert host.read_until_closed() == b""
    assert simulator.control.status()["links"] == 0


def test_reset_aborts_the_connection(simulator, host):
    simulator.control.fault("reset")
    with pytest.raises(ConnectionResetError):
        host.read_until_closed()


def test_unknown_fault_is_refused(simulator):
    with pytest.raises(Exception, match="unknown fault"):
        simulator.control.fault("meteor")


def test_faults_wait_for_a_host(simulator, host, sim_schema):
    """Frames sent to nobody do not use up an armed fault."""
    host.close()
    deadline = time.monotonic() + 2
    while simulator.control.status()["links"] and time.monotonic() < deadline:
        time.sleep(0.01)
    simulator.control.fault("corrupt_crc")
    simulator.control.burst("eeg", 1)
    late = RawHost(simulator.port, sim_schema)
    try:
        simulator.control.wait_connections(2)
        simulator.control.burst("eeg", 1)
        assert isinstance(late.next_event(), Rejected)
    finally:
        late.close()


def test_reset_clears_faults(simulator, host, sim_schema):
    simulator.control.fault("corrupt_crc", count=5)
    simulator.control.fault("silence")
    simulator.control.reset()
    fresh = RawHost(simulator.port, sim_schema)
    try:
        fresh.send(hm.get_hw_info(sim_schema, 4))
        assert fresh.next_message().msg_id == 4
    finally:
        fresh.close()
