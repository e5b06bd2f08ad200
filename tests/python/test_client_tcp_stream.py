"""PyTcpStream over a raw-chunk channel of the test module _zento_client_kit (no operation of
zento_sdk creates a stream), and PyTcpClient against the headset simulator."""
import asyncio
import logging

import pytest

import _zento_client_kit as kit
from client_support import run, wait_until
from zento_kernel_support import frame, APP, MCU
import zento_sdk as z

STREAM_LOGGER = "zento_sdk.python.py_tcp_client"
# The log bridge asks a logger about its levels once, at its first record.
logging.getLogger(STREAM_LOGGER).setLevel(logging.DEBUG)

ENDED = "^Stream ended unexpectedly$"


@pytest.fixture
def channel():
    kit.open_channel(4)
    yield kit
    kit.close_channel()


def test_chunks_arrive_as_bytes_in_order_with_a_debug_record_each(channel, caplog):
    stream = channel.subscribe()
    for chunk in (b"\x01\x02", bytearray(b"\x00"), [255, 16, 7]):
        assert channel.publish(chunk) == 1

    async def take():
        return [await stream.__anext__() for _ in range(3)]

    assert run(take) == [b"\x01\x02", b"\x00", b"\xff\x10\x07"]
    assert wait_until(lambda: len([r for r in caplog.records if r.name == STREAM_LOGGER]) >= 3)
    assert [(r.levelno, r.getMessage()) for r in caplog.records if r.name == STREAM_LOGGER] == [
        (logging.DEBUG, "Received data: [1, 2]"), (logging.DEBUG, "Received data: [0]"),
        (logging.DEBUG, "Received data: [255, 16, 7]")]


def test_a_stream_sees_only_what_is_published_after_it_exists(channel):
    channel.publish(b"before")
    stream = channel.subscribe()
    channel.publish(b"after")

    async def first():
        async for chunk in stream:
            return chunk

    assert run(first) == b"after"


def test_a_stream_that_fell_behind_reports_it_once_and_goes_on_from_the_oldest_chunk_held(channel):
    stream = channel.subscribe()
    for i in range(6):  # two more than the channel's four slots
        channel.publish(bytes([i]))

    async def take():
        with pytest.raises(RuntimeError, match=ENDED):
            await stream.__anext__()
        return [await stream.__anext__() for _ in range(4)]

    assert run(take) == [b"\x02", b"\x03", b"\x04", b"\x05"]


def test_a_closed_channel_ends_the_stream_for_good(channel):
    stream = channel.subscribe()
    channel.publish(b"last")
    channel.close_channel()

    async def take():
        assert await stream.__anext__() == b"last"
        for _ in range(2):
            with pytest.raises(RuntimeError, match=ENDED):
                await stream.__anext__()

    run(take)


def test_a_cancelled_wait_consumes_no_chunk(channel):
    stream = channel.subscribe()

    async def cancel_then_take():
        waiting = asyncio.ensure_future(stream.__anext__())
        await asyncio.sleep(0.05)
        waiting.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiting
        await asyncio.sleep(0.05)  # the abort has reached the wait
        channel.publish(b"kept")
        return await asyncio.wait_for(stream.__anext__(), 5)

    assert run(cancel_then_take) == b"kept"


def test_waits_on_one_stream_are_served_in_the_order_of_the_calls(channel):
    channel.open_channel(64)  # room for every chunk at once
    stream = channel.subscribe()

    async def waits():
        # Many waits, so that their tasks, which start on several threads, would overtake each other.
        pending = [asyncio.ensure_future(stream.__anext__()) for _ in range(40)]
        for i in range(40):
            channel.publish(bytes([i]))
        return await asyncio.wait_for(asyncio.gather(*pending), 5)

    assert run(waits) == [bytes([i]) for i in range(40)]


def test_a_call_that_leaves_the_line_passes_its_turn_on(channel):
    """A wait cancelled before its turn, and a call that could not make its awaitable, let the next
    call have the chunk they would have had."""
    stream = channel.subscribe()
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        stream.__anext__()

    async def waits():
        first, cancelled, third = (asyncio.ensure_future(stream.__anext__()) for _ in range(3))
        cancelled.cancel()
        # The future's done-callbacks run at the loop's next turn: then its work has been told to
        # stop, before any chunk exists that it could take.
        await asyncio.sleep(0)
        for i in range(2):
            channel.publish(bytes([i]))
        return await asyncio.wait_for(asyncio.gather(first, third), 5)

    assert run(waits) == [b"\x00", b"\x01"]


def test_python_cannot_create_a_stream():
    with pytest.raises(TypeError):
        z.PyTcpStream()


# ---- PyTcpClient ----

def test_py_tcp_client_sends_the_callers_bytes_unchanged(simulator):
    client = z.PyTcpClient("127.0.0.1", simulator.port)
    body = bytes([0x08, 99, 0x3A, 0x02, 0x08, 0x01])  # AppMain { msg_id: 99, hw_info_req { true } }
    data = frame(body, source=APP, destination=MCU)
    try:
        assert run(client.start_data_stream, z.MessageParser("raw", z.MsgType.Zento)) == ()
        assert run(client.send_command, 4242, data) == 4242
        [entry] = simulator.control.wait_commands()
        assert (entry["name"], entry["msg_id"], bytes.fromhex(entry["raw"])) == ("GET_HW_INFO", 99, data)
        assert run(client.send_command, 7, b"") == 7
    finally:
        client.disconnect_tcp_blocking()


def test_py_tcp_client_before_connecting():
    client = z.PyTcpClient("192.168.4.1", 8080)
    with pytest.raises(RuntimeError, match="^Failed to send command to TCP server: No active connection$"):
        run(client.send_command, 7, b"\x01\x02")
    assert run(client.disconnect_tcp) == ()
    assert client.disconnect_tcp_blocking() is None
