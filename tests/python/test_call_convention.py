"""The call convention: argument binding and conversion texts, borrows, panics, and the awaitable
and blocking kinds. The module's own functions are used where they exist; _zento_testkit carries
the same kernel with functions for what the module cannot reach yet."""
import asyncio
import os
import signal
import socket
import sys
import threading
import time

import pytest

import _zento_testkit as kit
from zento_kernel_support import wait_until
from zento_sdk import _zento_sdk as m


def raised(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


# --- binding ---

@pytest.mark.parametrize("call, text", [
    (lambda: kit.bind_probe(1), "bind_probe() missing 1 required positional argument: 'b'"),
    (lambda: kit.bind_probe(), "bind_probe() missing 2 required positional arguments: 'a' and 'b'"),
    (lambda: kit.bind_probe(1, 2, 3, 4, 5), "bind_probe() takes from 2 to 4 positional arguments but 5 were given"),
    (lambda: kit.bind_probe(1, 2, a=3), "bind_probe() got multiple values for argument 'a'"),
    (lambda: kit.bind_probe(1, 2, x=3), "bind_probe() got an unexpected keyword argument 'x'"),
    (lambda: kit.take_u8(1, 2), "take_u8() takes 1 positional arguments but 2 were given"),
    (lambda: kit.take_u8(), "take_u8() missing 1 required positional argument: 'value'"),
    (lambda: kit.log_here(), "log_here() missing 3 required positional arguments: 'level', 'target', and 'message'"),
    (lambda: m.set_eeg_data_callback(None, None), "set_eeg_data_callback() takes 1 positional arguments but 2 were given"),
    (lambda: m.set_msg_resp_callback(fn=None), "set_msg_resp_callback() got an unexpected keyword argument 'fn'"),
    (lambda: m.MessageParser("d"), "MessageParser.__new__() missing 1 required positional argument: 'msg_type'"),
    (lambda: m.MessageParser("d", m.MsgType.Zento, 1), "MessageParser.__new__() takes 2 positional arguments but 3 were given"),
    (lambda: m.MessageParser("d", m.MsgType.Zento).receive_data(), "MessageParser.receive_data() missing 1 required positional argument: 'data'"),
    (lambda: m.MessageParser("d", m.MsgType.Zento).receive_data(b"", b""), "MessageParser.receive_data() takes 1 positional arguments but 2 were given"),
])
def test_binding_errors_use_the_interpreter_texts(call, text):
    error = raised(call)
    assert type(error) is TypeError
    assert str(error) == text


def test_binding_fills_by_position_and_keyword_and_treats_none_as_absent():
    assert kit.bind_probe(1, 2) == [1, 2, None, None]
    assert kit.bind_probe(d=4, b=2, a=1) == [1, 2, None, 4]
    assert kit.bind_probe(1, 2, None, 4) == [1, 2, None, 4]
    assert kit.bind_probe.__text_signature__ == "(a, b, c=None, d=None)"


def test_static_methods_and_methods_bind_like_functions():
    cell = kit.Cell.make(5)
    assert type(cell) is kit.Cell and cell.value == 5
    assert cell.make(value=6).value == 6
    assert kit.Cell.make.__text_signature__ == "(value)"
    assert kit.Cell.mutate.__text_signature__ == "($self, callback)"
    assert str(raised(lambda: kit.Cell.make())) == "Cell.make() missing 1 required positional argument: 'value'"
    assert cell.value_if_positive() == 5 and kit.Cell().value_if_positive() is None
    assert str(raised(lambda: cell.value_if_positive(1))).endswith("takes no arguments (1 given)")


def test_callees_without_parameters_accept_no_argument():
    assert kit.no_params() == 7
    assert type(raised(lambda: kit.no_params(1))) is TypeError
    assert type(raised(lambda: kit.no_params(x=1))) is TypeError


# --- conversion ---

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floaty:
    def __float__(self):
        return 2.5


class RaisingIndex:
    def __index__(self):
        raise ValueError("no index")


class LyingLength:
    """A sequence that claims 2**40 items and holds `held`."""

    def __init__(self, held):
        self.held = held

    def __len__(self):
        return 2**40

    def __getitem__(self, i):
        if i < self.held:
            return i
        raise IndexError(f"only {self.held} items")


@pytest.mark.parametrize("function, value, expected", [
    (kit.take_u8, 255, 255),
    (kit.take_u8, Index(7), 7),
    (kit.take_u8, True, 1),
    (kit.take_u16, 65535, 65535),
    (kit.take_u32, 2**32 - 1, 2**32 - 1),
    (kit.take_u64, 2**64 - 1, 2**64 - 1),
    (kit.take_u64, Index(5), 5),
    (kit.take_f64, 3, 3.0),
    (kit.take_f64, Floaty(), 2.5),
    (kit.take_bool, False, False),
    (kit.take_str, "héllo", "héllo"),
    (kit.take_bytes, b"\x00\xff", [0, 255]),
    (kit.take_bytes, bytearray(b"ab"), [97, 98]),
    (kit.take_bytes, [1, 2, 3], [1, 2, 3]),
    (kit.take_bytes, (Index(9),), [9]),
    (kit.take_floats, (1, 2.5), [1.0, 2.5]),
    (kit.take_floats, range(3), [0.0, 1.0, 2.0]),
    (kit.take_strs, ["a", "b"], ["a", "b"]),
])
def test_conversions_accept(function, value, expected):
    assert function(value) == expected


def test_numpy_values_convert():
    numpy = pytest.importorskip("numpy")
    assert kit.take_bool(numpy.bool_(True)) is True
    assert kit.take_floats(numpy.array([1.5, 2.0])) == [1.5, 2.0]
    assert kit.take_bytes(numpy.array([1, 255], dtype=numpy.uint8)) == [1, 255]


OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("function, value, error, text", [
    (kit.take_u8, 256, OverflowError, OUT_OF_RANGE),
    (kit.take_u8, -1, OverflowError, OUT_OF_RANGE),
    (kit.take_u16, 65536, OverflowError, OUT_OF_RANGE),
    (kit.take_u32, 2**32, OverflowError, OUT_OF_RANGE),
    (kit.take_u32, 2**64, OverflowError, "Python int too large to convert to C long"),
    (kit.take_u8, "1", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    (kit.take_u8, 1.5, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
    (kit.take_u64, -1, OverflowError, "can't convert negative int to unsigned"),
    (kit.take_u64, 2**64, OverflowError, "int too big to convert"),
    (kit.take_u64, "1", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    (kit.take_f64, "1", TypeError, "argument 'value': must be real number, not str"),
    (kit.take_bool, 1, TypeError, "argument 'value': 'int' object is not an instance of 'bool'"),
    (kit.take_bool, None, TypeError, "argument 'value': 'NoneType' object is not an instance of 'bool'"),
    (kit.take_str, b"x", TypeError, "argument 'value': 'bytes' object is not an instance of 'str'"),
    (kit.take_bytes, "ab", TypeError, "argument 'value': 'str' object cannot be taken as a sequence"),
    (kit.take_bytes, 5, TypeError, "argument 'value': 'int' object is not an instance of 'Sequence'"),
    (kit.take_bytes, [1, 2, 300], OverflowError, OUT_OF_RANGE),
    (kit.take_bytes, [1, "2"], TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    (kit.take_floats, "1.5", TypeError, "argument 'value': 'str' object cannot be taken as a sequence"),
    (kit.take_floats, {1.0: 2}, TypeError, "argument 'value': 'dict' object is not an instance of 'Sequence'"),
    (kit.take_floats, [1.0, None], TypeError, "argument 'value': must be real number, not NoneType"),
    (kit.take_strs, "abc", TypeError, "argument 'value': 'str' object cannot be taken as a sequence"),
    (kit.take_u8, RaisingIndex(), ValueError, "no index"),
])
def test_conversions_refuse_with_exact_texts(function, value, error, text):
    exception = raised(lambda: function(value))
    assert type(exception) is error
    assert str(exception) == text


@pytest.mark.parametrize("convert", [
    kit.take_bytes,
    kit.take_floats,
    lambda value: m.MessageParser("d", m.MsgType.Zento).receive_data(value),
])
def test_a_sequence_whose_length_lies_raises_its_own_error(convert):
    # Reading stops at the first item the sequence cannot give, without reserving what it claims.
    exception = raised(lambda: convert(LyingLength(3)))
    assert type(exception) is IndexError
    assert str(exception) == "only 3 items"


def test_a_prefixed_type_error_is_caused_by_the_original_one():
    exception = raised(lambda: m.MessageParser(5, m.MsgType.Zento))
    assert str(exception) == "argument 'device_id': 'int' object is not an instance of 'str'"
    assert type(exception.__cause__) is TypeError
    assert str(exception.__cause__) == "'int' object is not an instance of 'str'"
    assert raised(lambda: kit.take_u8(256)).__cause__ is None


@pytest.mark.parametrize("value, text", [
    (11, "argument 'msg_type': 'int' object is not an instance of 'MsgType'"),
    (None, "argument 'msg_type': 'None' is not an instance of 'MsgType'"),
    (m.LeadOffChip.Chip1, "argument 'msg_type': 'LeadOffChip' object is not an instance of 'MsgType'"),
])
def test_the_class_check_names_the_argument(value, text):
    exception = raised(lambda: m.MessageParser("dev", value))
    assert type(exception) is TypeError
    assert str(exception) == text


# --- borrows ---

def test_a_borrow_conflict_raises_and_leaves_the_object_usable():
    cell = kit.Cell()
    inner = []

    def reenter(call):
        def callback():
            try:
                call()
            except RuntimeError as error:
                inner.append(str(error))
        return callback

    cell.mutate(reenter(lambda: cell.mutate(lambda: None)))
    cell.mutate(reenter(lambda: cell.inspect(lambda: None)))
    cell.mutate(reenter(lambda: cell.value))
    cell.inspect(reenter(lambda: cell.mutate(lambda: None)))
    cell.inspect(reenter(lambda: setattr(cell, "value", 9)))
    cell.inspect(reenter(lambda: cell.inspect(lambda: None)))
    assert inner == ["Already borrowed", "Already mutably borrowed", "Already mutably borrowed",
                     "Already borrowed", "Already borrowed"]
    assert cell.value == 3
    cell.value = 10
    assert cell.value == 10


def test_the_borrow_error_is_not_prefixed_and_propagates_out_of_the_call():
    cell = kit.Cell()
    exception = raised(lambda: cell.mutate(lambda: cell.mutate(lambda: None)))
    assert type(exception) is RuntimeError and str(exception) == "Already borrowed"


# --- panics ---

def test_a_panic_is_a_base_exception_that_except_exception_does_not_catch():
    exception = raised(lambda: kit.panic("boom"))
    assert str(exception) == "boom"
    assert isinstance(exception, BaseException) and not isinstance(exception, Exception)
    assert type(exception).__name__ == "PanicException"
    assert "PanicException" not in m.__all__ and not hasattr(m, "PanicException")

    caught = []
    try:
        try:
            kit.panic("again")
        except Exception:  # noqa: BLE001 - the point: it does not catch a panic
            caught.append("exception")
    except BaseException as error:  # noqa: B036
        caught.append(type(error).__name__)
    assert caught == ["PanicException"]


def test_a_panic_without_a_message_carries_a_fixed_text():
    exception = raised(kit.panic_without_message)
    assert type(exception).__name__ == "PanicException" and str(exception)


def test_a_caught_panic_handed_back_to_native_code_panics_again():
    panic = type(raised(lambda: kit.panic("first")))

    class PanickingIndex:
        def __index__(self):
            raise panic("from python")

    exception = raised(lambda: kit.take_u8(PanickingIndex()))
    assert type(exception) is panic and str(exception) == "from python"


# --- awaitable calls ---

def test_an_awaitable_needs_a_running_event_loop():
    exception = raised(lambda: kit.sleep_ms(1))
    assert type(exception) is RuntimeError and str(exception) == "no running event loop"
    # argument errors come from the call itself, before the loop is looked up
    assert type(raised(lambda: kit.sleep_ms("1"))) is TypeError


def test_awaitable_results_errors_and_panics():
    async def main():
        future = kit.echo_after(5, "value")
        assert isinstance(future, asyncio.Future)
        assert await future == "value"
        assert await kit.sleep_ms(1) == ()
        with pytest.raises(RuntimeError, match="^failed work$"):
            await kit.fail_after(1, "failed work")
        with pytest.raises(Exception) as info:
            await kit.panic_after(1, "work panicked")
        assert type(info.value).__name__ == "TaskPanicException" and str(info.value) == "work panicked"
        results = await asyncio.gather(*(kit.echo_after(20 - i, str(i)) for i in range(20)))
        assert results == [str(i) for i in range(20)]

    asyncio.run(main())


def test_a_cancelled_future_stays_cancelled_and_its_work_stops():
    async def main():
        finished = kit.sleeps_finished()
        future = kit.sleep_ms(300)
        await asyncio.sleep(0.02)
        future.cancel()
        await asyncio.sleep(0.5)
        assert future.cancelled()
        assert kit.sleeps_finished() == finished

        racing = kit.echo_after(0, "late")
        racing.cancel()
        await asyncio.sleep(0.1)
        assert racing.cancelled()

    asyncio.run(main())


def test_a_closed_loop_is_left_alone():
    loop = asyncio.new_event_loop()

    async def start():
        return kit.echo_after(100, "nobody listens")

    future = loop.run_until_complete(start())
    loop.close()
    time.sleep(0.3)
    assert not future.done()

    async def still_works():
        return await kit.echo_after(1, "ok")

    assert asyncio.run(still_works()) == "ok"


def test_the_result_arrives_in_the_callers_context():
    import contextvars
    var = contextvars.ContextVar("var", default="outer")
    seen = []

    async def main():
        var.set("inner")
        future = kit.echo_after(1, "x")
        future.add_done_callback(lambda _: seen.append(var.get()))
        await future

    asyncio.run(main())
    assert seen == ["inner"]


# --- blocking calls ---

def test_a_blocking_call_releases_the_interpreter_lock_while_it_waits():
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.005)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.02)
        before = len(ticks)
        kit.block_sleep_ms(200)
        assert len(ticks) - before >= 10
    finally:
        stop.set()
        thread.join()


def test_a_blocking_call_needs_no_event_loop():
    start = time.monotonic()
    assert kit.block_sleep_ms(50) is None
    assert time.monotonic() - start >= 0.045


@pytest.fixture
def ctrl_c():
    """Arms a Ctrl-C (SIGINT to the process, which Python's own handler turns into
    KeyboardInterrupt in the main thread) pressed as soon as the main thread lets another thread
    run. With forced thread switches put off, that is inside the next call that releases the
    interpreter lock: `arm()` just before a blocking call presses Ctrl-C while the call waits.
    `arm()` returns a function that gives the time of the press."""
    previous_handler = signal.signal(signal.SIGINT, signal.default_int_handler)
    previous_interval = sys.getswitchinterval()
    pressed, threads = [], []

    def arm():
        armed = threading.Event()

        def press():
            armed.wait()
            pressed.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        threads.append(threading.Thread(target=press))
        threads[-1].start()
        sys.setswitchinterval(1000)
        armed.set()
        return lambda: pressed[0]

    yield arm
    sys.setswitchinterval(previous_interval)
    for thread in threads:
        thread.join()
    signal.signal(signal.SIGINT, previous_handler)


def test_ctrl_c_interrupts_a_blocking_call_and_cancels_its_work(ctrl_c):
    started, ended = kit.endless_counts()
    pressed_at = ctrl_c()
    with pytest.raises(KeyboardInterrupt):
        kit.block_endlessly()
    assert time.monotonic() - pressed_at() < 0.5
    assert wait_until(lambda: kit.endless_counts() == [started + 1, ended + 1])


def connects_pending(port):
    """Sockets of this machine in SYN_SENT towards 127.0.0.1:port."""
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return sum(1 for row in rows if row[2] == f"0100007F:{port:04X}" and row[3] == "02")


@pytest.fixture
def hung_connect():
    """A ZentoClient whose connect hangs: the listener's accept queue is full, so its SYNs are
    dropped. The connect holds the client lock meanwhile."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    queued = socket.create_connection(("127.0.0.1", port))  # fills the queue
    loop = asyncio.new_event_loop()
    loop_thread = threading.Thread(target=loop.run_forever)
    loop_thread.start()
    client = m.ZentoClient("127.0.0.1", port)

    async def start():
        return client.start_data_stream(m.MessageParser("hung", m.MsgType.Zento))

    asyncio.run_coroutine_threadsafe(start(), loop).result()
    assert wait_until(lambda: connects_pending(port) == 1)
    yield client
    # Once the listener is gone the next SYN is refused and the connect ends.
    queued.close()
    listener.close()
    loop.call_soon_threadsafe(loop.stop)
    loop_thread.join()
    loop.close()


def test_ctrl_c_interrupts_disconnect_tcp_blocking_waiting_on_a_hung_connect(hung_connect, ctrl_c):
    pressed_at = ctrl_c()
    with pytest.raises(KeyboardInterrupt):
        hung_connect.disconnect_tcp_blocking()
    assert time.monotonic() - pressed_at() < 0.5
