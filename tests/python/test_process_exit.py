"""How a program that uses the module ends, each case in a child interpreter: its main thread
returns while a daemon thread is inside the module (a computation, a blocking call, a wait for a
module lock, a callback a native thread delivers), with or without a recording, a stream or an
mDNS scan still running; and a child forked from a process that records, streams or scans exits.
Every process ends with its own exit status, without an abort or a hang, and a recording is a
finished, readable file."""
import functools
import json
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from ble_support import discover_headset
from interpreters_support import cpython_of_minor
from zento_sdk import _zento_sdk as m

HERE = Path(__file__).resolve().parent
EDF_DUMP = Path(m.__file__).resolve().parents[2] / "tests" / "edf_dump"
CHILD_DEADLINE = 60  # seconds: only a hung child takes that long
EXIT_STATUS = 7
# A network namespace whose loopback carries multicast: the mDNS scans reach no real network.
NETNS_SETUP = "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"

# Needs nothing but the module, so that it runs in every installed CPython.
INSIDE_MODULE = """
import sys, threading


def inside_module(work, start=lambda loop: threading.Thread(target=loop, daemon=True).start(),
                  switch_interval=1000):
    # Returns once the thread `start` runs `loop` on is inside `work` with the interpreter lock let
    # go: with so long a switch interval it keeps the lock from its mark until the module lets it go.
    entered = threading.Event()

    def loop(*args):
        while True:
            entered.set()
            work()

    sys.setswitchinterval(switch_interval)
    start(loop)
    entered.wait()
    sys.setswitchinterval(0.005)
"""

PRELUDE = INSIDE_MODULE + """
import asyncio, json, os, types
import numpy as np
import _zento_testkit as kit
from zento_sdk import _zento_sdk as m
from data_support import eeg_frame
from sim.harness import ControlClient
from sim.schema import load_schema
from zento_kernel_support import reply

ARGS = json.loads(sys.argv[1])
SIGNAL = np.sin(np.arange(100_003) / 7.0)


def awaited(make):
    async def main():
        return await make()
    return asyncio.run(main())


def record():
    # Three seconds of samples at 250 Hz, and two more that make no whole record.
    print(m.start_edf_recording(ARGS["dir"], "P001", "M", "01-JAN-1990", "Test Patient"), flush=True)
    parser = m.MessageParser("exit-edf", m.MsgType.Zento)
    schema = load_schema()
    for first in range(0, 3 * 250 + 2, 4):
        parser.receive_data(eeg_frame(schema, first, [bytes(108)] * 4))


def stream():
    global client
    client = m.ZentoClient("127.0.0.1", ARGS["port"])
    awaited(lambda: client.start_data_stream(m.MessageParser("exit-stream", m.MsgType.Zento)))
    ControlClient(ARGS["control"]).wait_connections(count=1)


def scan_mdns():
    awaited(lambda: m.mdns_start_scan_multi(lambda result: None))


def scan_ble():
    # Until the headset is found: then the scan's results come from the bus thread.
    awaited(m.init_adapter)
    found = threading.Event()
    m.set_scan_result_callback(lambda id_text, result: found.set())
    m.ble_start_scan()
    found.wait()
"""

SETUPS = {
    "nothing else": "",
    "a recording": "record()",
    "a stream": "stream()",
    "an mDNS scan": "scan_mdns()",
    "a BLE scan": "scan_ble()",
}

# What the daemon thread is inside when the main thread returns.
INSIDE = {
    "an FFT": "inside_module(lambda: m.calculate_fft_data(SIGNAL, 250.0))",
    "a zero-phase filter": "inside_module(lambda: m.apply_eeg_sosfiltfilt(SIGNAL, 3))",
    "a bank filter": "inside_module(lambda: m.apply_bandpass_filter(SIGNAL, 5))",
    "a blocking disconnect from a silent headset": """
        stream()
        ControlClient(ARGS["control"]).fault("silence")
        inside_module(client.disconnect_tcp_blocking)
    """,
    # get_eeg_buffer lets the interpreter lock go only to wait for the buffer while the stream
    # fills it: whether the exit finds the daemon in that wait is chance, the outcome is not.
    "get_eeg_buffer while streaming": """
        stream()
        inside_module(lambda: m.get_eeg_buffer(0, False), switch_interval=0.005)
    """,
    # The kit's module lock is held by a native thread that lets it go only once the interpreter
    # finalises, when the modules are cleared: the waiting daemon then has the lock and wants the
    # interpreter lock back. (A module of its own keeps the object: __main__'s globals outlive the
    # interpreter while the daemon's frame refers to them.)
    "a wait for a contended module lock": """
        kit.hold_kit_lock()
        class LetGoWhenFinalising:
            release = staticmethod(kit.release_kit_lock)
            def __del__(self):
                self.release()
        holder = types.ModuleType("exit_lock_holder")
        holder.let_go = LetGoWhenFinalising()
        sys.modules[holder.__name__] = holder
        del holder
        inside_module(kit.take_kit_lock)
    """,
    # The exit waits a while for a callback in flight; this one stays in the module for good.
    "a callback a native thread delivers": """
        def deliver(loop):
            m.set_msg_resp_callback(loop)
            m.MessageParser("exit-callback", m.MsgType.Zento).receive_data(reply(1))
        inside_module(lambda: m.calculate_fft_data(SIGNAL, 250.0), start=deliver)
    """,
}

CASES = [(inside, "nothing else") for inside in INSIDE] + [
    ("an FFT", "a recording"),
    ("a wait for a contended module lock", "a recording"),
    ("a callback a native thread delivers", "a recording"),
    ("an FFT", "a stream"),
    ("a zero-phase filter", "an mDNS scan"),
    ("a callback a native thread delivers", "a BLE scan"),
]


@functools.cache
def namespace_unavailable() -> str | None:
    if shutil.which("unshare") is None:
        return "no unshare command"
    probe = subprocess.run(["unshare", "-rn", "sh", "-c", NETNS_SETUP], capture_output=True, text=True, timeout=60)
    return None if probe.returncode == 0 else f"cannot create a network namespace: {probe.stderr.strip()}"


def run_script(body: str, args: dict, in_namespace: bool = False, prelude: str = PRELUDE,
               interpreter: str = sys.executable) -> subprocess.CompletedProcess:
    script = prelude + textwrap.dedent(body)
    command = [interpreter, "-c", script, json.dumps(args)]
    if in_namespace:
        reason = namespace_unavailable()
        if reason:
            pytest.skip(reason)
        command = ["unshare", "-rn", "sh", "-c", f'{NETNS_SETUP} && exec "$@"', "sh", *command]
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE), str(HERE.parent), env.get("PYTHONPATH", "")])
    return subprocess.run(command, capture_output=True, text=True, timeout=CHILD_DEADLINE, env=env)


def edf_records(path: str) -> int:
    # The reader is no code under test: it runs without the sanitizer runtime the suite may preload.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    dump = subprocess.run([str(EDF_DUMP), path], capture_output=True, text=True, env=env)
    assert dump.returncode == 0, f"EDFlib refused {path}: {dump.stdout}"
    return json.loads(dump.stdout)["datarecords_in_file"]


@pytest.mark.parametrize("inside, setup", CASES, ids=[f"{inside}, with {setup}" for inside, setup in CASES])
def test_a_daemon_thread_inside_the_module_lets_the_process_end_with_its_own_status(
        inside, setup, simulator, tmp_path, request):
    if setup == "a BLE scan":
        request.getfixturevalue("ble_sim")  # the child reaches it through the bus this process set
    body = f"{SETUPS[setup]}\n{textwrap.dedent(INSIDE[inside])}\nsys.exit({EXIT_STATUS})\n"
    args = {"dir": str(tmp_path), "port": simulator.port, "control": simulator.control_port}
    child = run_script(body, args, in_namespace=setup == "an mDNS scan")
    if setup == "a BLE scan":
        discover_headset()  # a scan of this process's own ends the one the child left running
    assert child.returncode == EXIT_STATUS, child.stderr
    assert "terminate" not in child.stderr
    if setup == "a recording":
        assert edf_records(child.stdout.splitlines()[0]) == 3


# CPython up to 3.13 ends a thread that wants the interpreter lock while it finalises by unwinding
# its stack, 3.14 hangs it: the module's threads do not ask it then, in any of them.
@pytest.mark.parametrize("minor", range(11, 15))
def test_a_daemon_thread_inside_the_module_lets_every_installed_cpython_end_with_the_script_s_status(minor):
    interpreter = cpython_of_minor(minor)
    if interpreter is None:
        pytest.skip(f"no CPython 3.{minor} on this machine")
    body = f"""
        from zento_sdk import _zento_sdk as m
        # Short enough for its end to come while the interpreter finalises.
        signal = [float(i % 7) for i in range(10_003)]
        inside_module(lambda: m.calculate_fft_data(signal, 250.0))
        sys.exit({EXIT_STATUS})
    """
    child = run_script(body, {}, prelude=INSIDE_MODULE, interpreter=interpreter)
    assert child.returncode == EXIT_STATUS, child.stderr
    assert "terminate" not in child.stderr


# The parent forks while its setup runs; the child exits at once by returning from the script,
# with a status of its own. The parent then goes on and reports.
FORK = """
{setup}
pid = os.fork()
if pid == 0:
    sys.exit(5)
_, status = os.waitpid(pid, 0)
print(json.dumps({{"child": os.waitstatus_to_exitcode(status), "recording": m.is_edf_recording()}}), flush=True)
{after}
"""

FORK_SETUPS = {
    # After the child's exit the parent records a fourth second and stops: the file has all four.
    "a recording": ("record()", """
        parser = m.MessageParser("exit-edf-after", m.MsgType.Zento)
        schema = load_schema()
        for first in range(3 * 250 + 2, 4 * 250 + 2, 4):
            parser.receive_data(eeg_frame(schema, first, [bytes(108)] * 4))
        m.stop_edf_recording()
    """),
    "a stream": ("stream()", "client.disconnect_tcp_blocking()"),
    "an mDNS scan": ("scan_mdns()", "awaited(m.mdns_stop_scan)"),
}


@pytest.mark.parametrize("setup", FORK_SETUPS)
def test_a_forked_child_exits_with_its_own_status_and_leaves_the_parent_untouched(setup, simulator, tmp_path):
    before, after = FORK_SETUPS[setup]
    body = FORK.format(setup=before, after=textwrap.dedent(after))
    args = {"dir": str(tmp_path), "port": simulator.port, "control": simulator.control_port}
    parent = run_script(body, args, in_namespace=setup == "an mDNS scan")
    assert parent.returncode == 0, parent.stderr
    assert "terminate" not in parent.stderr and "forked" not in parent.stderr, parent.stderr
    lines = parent.stdout.splitlines()
    report = json.loads(lines[-1])
    assert report == {"child": 5, "recording": setup == "a recording"}
    if setup == "a recording":
        assert edf_records(lines[0]) == 4
