"""The lock rule under a logging handler that lets other threads in while a record is delivered:
no module lock is held while Python code runs, and no Python thread waits for a module lock while
it holds the interpreter lock. Each scenario runs in a child interpreter that would hang for good
if the rule were broken, so the parent bounds only how long it waits for the child."""
import re
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import _zento_testkit as kit
from data_support import eeg_frame
from zento_kernel_support import wait_until

CHILD_LIMIT_S = 120  # only a broken rule (a hang) comes near it

# The child: one thread feeds a parser; a handler of the record that the feed makes waits, with
# the interpreter lock released, until the other thread is about to make its module call. The
# switch interval is set so high that the interpreter lock changes hands only when a thread waits:
# the other thread goes from setting the event straight into its call.
CHILD = textwrap.dedent("""
    import asyncio, logging, sys, threading
    sys.setswitchinterval(1e6)
    import zento_sdk as z
    from zento_sdk import _zento_sdk as m

    feed_path, logger_name, expected_text, call = sys.argv[1:5]
    feed = open(feed_path, "rb").read()
    client = z.ZentoClient("127.0.0.1", 9)  # never connected: its calls fail, their locks are taken

    async def settle(awaitable):
        try:
            await awaitable
        except RuntimeError:
            pass

    async def start():
        await settle(client.start_leadoff_check(False, z.LeadOffFreq.Ac31p2hz, z.LeadOffCurrent.Cur6nA))

    asyncio.run(start())

    in_handler, calling = threading.Event(), threading.Event()

    class LetsOthersIn(logging.Handler):
        def emit(self, record):
            if expected_text in record.getMessage() and not in_handler.is_set():
                in_handler.set()
                calling.wait()

    logging.getLogger(logger_name).addHandler(LetsOthersIn())

    async def other():
        await asyncio.to_thread(in_handler.wait)
        calling.set()
        made = {
            "clear_imp_eeg_buffers": lambda: m.clear_imp_eeg_buffers(),
            "enable_impedance_detection_mode": lambda: client.enable_impedance_detection_mode(True),
            "start_leadoff_check": lambda: client.start_leadoff_check(
                True, z.LeadOffFreq.Ac31p2hz, z.LeadOffCurrent.Cur6nA),
            "stop_eeg_stream": lambda: client.stop_eeg_stream(),
            "stop_leadoff_check": lambda: client.stop_leadoff_check(),
            "disable_impedance_detection_mode": lambda: client.disable_impedance_detection_mode(),
            "enable_eeg_stream_mode": lambda: client.enable_eeg_stream_mode(),
        }[call]()
        if made is not None:
            await settle(made)

    feeder = threading.Thread(target=lambda: z.MessageParser("dev", z.MsgType.Zento).receive_data(feed))
    feeder.start()
    asyncio.run(other())
    feeder.join()
    print("done")
""")


def run_child(tmp_path, feed: bytes, logger_name: str, expected_text: str, call: str) -> None:
    path = tmp_path / "feed.bin"
    path.write_bytes(feed)
    child = subprocess.run([sys.executable, "-c", CHILD, str(path), logger_name, expected_text, call],
                           capture_output=True, text=True, timeout=CHILD_LIMIT_S)
    assert (child.returncode, child.stdout) == (0, "done\n"), child.stderr


def undecodable_leadoff_window(schema) -> bytes:
    """A full window of lead-off frames for Chip1 in which every fourth frame is one byte short:
    measuring it logs "Invalid EEG data length" while the impedance state is locked."""
    payloads = [bytes(108), bytes(108), bytes(108), bytes(107)]
    return b"".join(eeg_frame(schema, 4 * i, payloads, chip=1) for i in range(63))


@pytest.mark.parametrize("call", ["clear_imp_eeg_buffers", "enable_impedance_detection_mode",
                                  "start_leadoff_check", "stop_eeg_stream", "stop_leadoff_check",
                                  "disable_impedance_detection_mode", "enable_eeg_stream_mode"])
def test_a_record_made_while_measuring_impedance_does_not_hang_a_call_that_needs_the_state(
        sim_schema, tmp_path, call):
    run_child(tmp_path, undecodable_leadoff_window(sim_schema), "zento_sdk.data_handler.afe_handler",
              "Invalid EEG data length", call)


# --- the rule's mechanism, through the test module's own kernel and a module lock of its own ---

KIT_CHILD_PRELUDE = "import sys, threading; sys.setswitchinterval(1e6); import _zento_testkit as kit\n"


def run_kit_child(code: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", KIT_CHILD_PRELUDE + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=CHILD_LIMIT_S)


@pytest.fixture
def no_forced_switches():
    """The interpreter lock changes hands only where a thread waits."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e6)
    yield
    sys.setswitchinterval(interval)


def test_a_record_made_under_a_module_lock_reaches_python_from_the_forwarding_thread_in_order(
        caplog, no_forced_switches):
    caplog.set_level(1, logger="lock_rule_order")
    kit.log_under_lock(3, "lock_rule_order", "made under the lock")
    kit.log_here(3, "lock_rule_order", "made after it")
    kit.log_under_lock(3, "lock_rule_order", "made under it again")
    assert wait_until(lambda: len([r for r in caplog.records if r.name == "lock_rule_order"]) == 3)
    records = [r for r in caplog.records if r.name == "lock_rule_order"]
    assert [r.getMessage() for r in records] == ["made under the lock", "made after it", "made under it again"]
    # Nothing on this thread logs after the last one: the forwarding thread delivered it.
    assert records[2].thread != threading.get_ident()


def test_a_call_that_waits_for_a_contended_module_lock_lets_other_python_threads_run():
    child = run_kit_child("""
        go = threading.Event()
        kit.hold_kit_lock()
        releaser = threading.Thread(target=lambda: (go.wait(), kit.release_kit_lock()))
        releaser.start()
        go.set()
        print(kit.take_kit_lock())
        releaser.join()
    """)
    assert (child.returncode, child.stdout) == (0, "True\n"), child.stderr


def test_a_native_thread_calling_python_waits_for_a_contended_module_lock_without_the_interpreter_lock():
    # The lock's holder lets it go only after this thread gets the interpreter lock back from the
    # waiting native thread: a wait that kept it would hang the child.
    child = run_kit_child("kit.hold_kit_lock(); print(kit.take_held_kit_lock_in_gate())")
    assert (child.returncode, child.stdout) == (0, "True\n"), child.stderr


def test_running_python_under_a_module_lock_aborts_with_the_lock_and_the_place():
    child = run_kit_child("kit.call_under_lock(lambda: None)")
    assert child.returncode == -signal.SIGABRT, child.stderr
    assert re.search(r'zento_sdk lock rule broken: call_under_lock \(.*testkit\.cpp:\d+\) is about to run Python '
                     r'code while this thread holds the module lock\(s\) "kit lock"', child.stderr), child.stderr
