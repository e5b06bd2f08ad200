"""Import and exit of the module, each in a fresh interpreter: what import does and does not do,
that the module initialises once per process, that an exit with deliveries pending is clean and
prompt, and that the one abi3 binary imports in every CPython from 3.11 on that is installed."""
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from interpreters_support import cpython_of_minor

HERE = Path(__file__).resolve().parent


def run(code: str, interpreter: str = sys.executable, timeout: float = 60):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE), env.get("PYTHONPATH", "")])
    return subprocess.run([interpreter, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=env)


def run_ok(code: str, **kwargs):
    result = run(code, **kwargs)
    assert result.returncode == 0, result.stderr
    return result


def test_import_logs_the_version_once_at_info():
    result = run_ok("""
        import json, logging
        records = []
        class Keep(logging.Handler):
            def emit(self, r):
                records.append([r.name, r.levelno, r.getMessage(), r.pathname, r.lineno])
        root = logging.getLogger()
        root.setLevel(logging.DEBUG)
        root.addHandler(Keep(logging.DEBUG))
        import zento_sdk
        print(json.dumps(records))
    """)
    records = json.loads(result.stdout)
    assert records == [["zento_sdk.python.py_mod", 20, "zento_sdk version: 1.0.0", "src/python/py_mod", 24]]


def test_a_second_initialisation_in_one_process_fails_with_the_panic_exception():
    result = run_ok("""
        import importlib, sys
        import zento_sdk._zento_sdk
        del sys.modules["zento_sdk._zento_sdk"]
        try:
            importlib.import_module("zento_sdk._zento_sdk")
        except BaseException as error:
            print(type(error).__name__, isinstance(error, Exception), error, sep="|")
    """)
    name, is_exception, text = result.stdout.strip().split("|")
    assert (name, is_exception) == ("PanicException", "False")
    assert text.startswith("Failed to initialize python logging")


def test_import_starts_no_thread_and_opens_no_socket():
    result = run_ok("""
        import json, os
        def threads():
            return len(os.listdir("/proc/self/task"))
        def sockets():
            links = []
            for fd in os.listdir("/proc/self/fd"):
                try:
                    links.append(os.readlink(f"/proc/self/fd/{fd}"))
                except OSError:
                    pass
            return sum(link.startswith("socket:") for link in links)
        before = [threads(), sockets()]
        import zento_sdk
        m = zento_sdk._zento_sdk
        m.MsgType(11), m.LeadOffChip.Chip1 == 1
        print(json.dumps([before, [threads(), sockets()]]))
    """)
    before, after = json.loads(result.stdout)
    assert after == before


def test_an_exit_with_deliveries_pending_is_clean_and_prompt():
    # Each reply callback marks stderr once; the 800 of them take 8 s one after another, and the
    # exit lets go of those still queued instead of running them.
    result = run_ok("""
        import os, time
        import _zento_testkit as kit
        from zento_kernel_support import imu_sample, reply
        from zento_sdk import _zento_sdk as m
        m.set_msg_resp_callback(lambda device_id, json: (os.write(2, b"\\x01"), time.sleep(0.01)))
        m.set_imu_data_callback(lambda rows: time.sleep(0.01))
        parser = m.MessageParser("dev", m.MsgType.Zento)
        parser.receive_data(b"".join(reply(i % 100 + 1) for i in range(800)))
        parser.receive_data(b"".join(imu_sample(i % 100 + 1) for i in range(3000)))
        kit.log_from_thread(3, "exit_test", "queued at exit", 50)
        print("fed", flush=True)
    """, timeout=30)
    assert result.stdout == "fed\n"
    assert result.stderr.count("\x01") < 800
    assert "Fatal" not in result.stderr and "terminate" not in result.stderr, result.stderr


def test_a_callback_still_running_when_the_exit_stops_waiting_does_not_break_the_exit():
    # The exit waits 3 s for calls in flight; this callback outlives that and then finds the
    # interpreter finalising, which ends its thread.
    result = run_ok("""
        import time
        from zento_kernel_support import reply
        from zento_sdk import _zento_sdk as m
        started = []
        m.set_msg_resp_callback(lambda device_id, json: (started.append(1), time.sleep(3.02)))
        m.MessageParser("dev", m.MsgType.Zento).receive_data(reply(1) + reply(2))
        while not started:
            time.sleep(0.005)
    """, timeout=30)
    assert result.stderr == ""


def test_an_atexit_handler_that_runs_after_the_module_s_own_still_uses_it():
    # Handlers run last-registered first: this one runs after the module's exit hook, on the thread
    # that finalises the interpreter, while a daemon thread that was in the module stays out.
    result = run_ok("""
        import atexit, threading
        def last():
            m.calculate_fft_data([1.0] * 1000, 250.0)
            m.ZentoClient("127.0.0.1", 9).disconnect_tcp_blocking()
            kit.block_sleep_ms(10)
            print("used", flush=True)
        atexit.register(last)
        import _zento_testkit as kit
        from zento_sdk import _zento_sdk as m
        signal = [1.0] * 100_003
        threading.Thread(target=lambda: [m.calculate_fft_data(signal, 250.0) for _ in iter(int, 1)],
                         daemon=True).start()
    """)
    assert result.stdout == "used\n"
    assert "terminate" not in result.stderr


# An atexit handler registered before the import runs after the module's exit hook, when no thread
# of the module may take the interpreter lock any more: an awaitable it creates settles all the
# same, with its work's outcome, and the script ends with its own status. A loop that cannot watch
# a file descriptor cannot be handed the outcome then: the call says so, and what works instead.
LATE_AWAITS = [
    ("client.disconnect_tcp", "asyncio.new_event_loop", "()"),
    ("m.mdns_stop_scan", "asyncio.new_event_loop", "()"),
    ("client.disconnect_tcp", "NoReaders",
     "RuntimeError: zento_sdk cannot settle an awaitable on this event loop while the interpreter is finishing: "
     "the loop cannot watch a file descriptor. Use the blocking calls there, such as disconnect_tcp_blocking"),
]


@pytest.mark.parametrize("call, loop, printed", LATE_AWAITS,
                         ids=["disconnect_tcp", "mdns_stop_scan", "a loop without readers"])
def test_an_awaitable_created_after_the_module_s_exit_hook_settles(call, loop, printed, simulator):
    result = run(f"""
        import asyncio, atexit, sys
        class NoReaders(asyncio.SelectorEventLoop):
            def add_reader(self, *args):
                raise NotImplementedError
        def late():
            async def main():
                return await {call}()
            try:
                print(repr({loop}().run_until_complete(main())), flush=True)
            except RuntimeError as error:
                print("RuntimeError:", error, flush=True)
        atexit.register(late)
        from zento_sdk import _zento_sdk as m
        client = m.ZentoClient("127.0.0.1", {simulator.port})
        async def connect():
            await client.start_data_stream(m.MessageParser("late", m.MsgType.Zento))
        asyncio.run(connect())
        sys.exit(7)
    """)
    assert (result.returncode, result.stdout) == (7, printed + "\n"), result.stderr


# The future exists before the exit, and its work can end only once the late handler lets it:
# the outcome is handed over after the exit hook, to the loop the handler runs.
def test_an_awaitable_whose_work_ends_after_the_module_s_exit_hook_settles_with_its_outcome():
    result = run("""
        import asyncio, atexit, sys
        loop = asyncio.new_event_loop()
        def late():
            kit.release_held()
            print(loop.run_until_complete(held), flush=True)
        atexit.register(late)
        import _zento_testkit as kit
        async def start():
            return kit.held_until_released("kept")
        held = loop.run_until_complete(start())
        sys.exit(7)
    """)
    assert (result.returncode, result.stdout) == (7, "kept\n"), result.stderr


def test_records_queued_at_exit_are_delivered():
    result = run_ok("""
        import logging, sys
        import _zento_testkit as kit
        logging.basicConfig(level=logging.INFO, stream=sys.stdout, format="%(name)s %(message)s")
        kit.log_from_thread(3, "exit_flush", "queued", 200)
    """)
    assert result.stdout.splitlines() == ["exit_flush queued"] * 200


@pytest.mark.parametrize("minor", range(11, 15))
def test_the_abi3_binary_imports_in_every_installed_cpython(minor):
    interpreter = cpython_of_minor(minor)
    if interpreter is None:
        pytest.skip(f"no CPython 3.{minor} on this machine")
    result = run_ok("""
        import sys
        import zento_sdk
        m = zento_sdk._zento_sdk
        assert m.MsgType(11) == m.MsgType.Zento and repr(m.LeadOffChip(257)) == "LeadOffChip.Chip1"
        m.MessageParser("dev", m.MsgType.Zento).receive_data(b"")
        print(sys.version_info[:2], len(zento_sdk.__all__))
    """, interpreter=interpreter)
    assert result.stdout.startswith(f"(3, {minor})")
