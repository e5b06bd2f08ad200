"""The module in processes that cannot give it threads: one whose address space is too small for
another thread's stack, and one forked from a process whose runtimes were running. A call that
needs a runtime there raises RuntimeError; the interpreter goes on, and nothing waits forever."""
import asyncio
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from client_support import run
from zento_kernel_support import reply, wait_until
import zento_sdk as z

HERE = Path(__file__).resolve().parent
CHILD_DEADLINE = 60  # seconds: only a hung child takes that long


def run_child(code: str) -> dict:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE), env.get("PYTHONPATH", "")])
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                            timeout=CHILD_DEADLINE, env=env)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


# The child leaves itself too little address space for a thread's stack (8 MB by default) but
# enough for Python's own work, makes the call, then lifts the limit and makes it again.
CALL_UNDER_ADDRESS_SPACE_LIMIT = """
    import asyncio, json, resource
    import zento_sdk as z

    client = z.ZentoClient("127.0.0.1", 9)
    loop = asyncio.new_event_loop()

    async def awaited(method):
        return await method()

    call = {call}

    def outcome():
        try:
            return ["returned", repr(call())]
        except RuntimeError as error:
            return ["RuntimeError", str(error)]

    def address_space():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + (3 << 20), hard))
    limited = outcome()
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(json.dumps({{"limited": limited, "lifted": outcome()}}))
"""


@pytest.mark.parametrize("call, runtime", [
    ("client.disconnect_tcp_blocking", "zento-global"),
    ("lambda: loop.run_until_complete(awaited(client.disconnect_tcp))", "zento-bridge"),
], ids=["blocking call", "awaitable call"])
def test_a_runtime_without_threads_to_spare_is_a_runtime_error_and_a_later_call_works(call, runtime):
    outcome = run_child(CALL_UNDER_ADDRESS_SPACE_LIMIT.format(call=call))
    kind, text = outcome["limited"]
    assert kind == "RuntimeError", outcome
    assert text == (f"Cannot start a thread of the {runtime} runtime: Resource temporarily unavailable "
                    "(the process is out of threads or of memory for their stacks)")
    assert outcome["lifted"] == ["returned", "()" if "loop" in call else "None"]


FORKED = ("zento_sdk cannot run in a process forked after its runtimes had started: their threads stay in the "
          "parent. Start child processes with the 'spawn' or 'forkserver' method, or fork before using zento_sdk")


def in_forked_child(body) -> dict:
    """Runs `body` in a child forked from this process and returns what it reported; a child that
    does not end within the deadline is killed and fails the test."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            os.write(write_end, json.dumps(body()).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    deadline = time.monotonic() + CHILD_DEADLINE
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung")
        time.sleep(0.05)
    with os.fdopen(read_end, "rb") as report:
        return json.loads(report.read() or b"{}")


def raised(call) -> list:
    try:
        return ["returned", repr(call())]
    except RuntimeError as error:
        return ["RuntimeError", str(error)]


def test_a_child_forked_while_streaming_gets_runtime_errors_not_hangs(simulator, client, parser, eeg_batches):
    simulator.control.set(speed=8)
    run(client.start_stream, parser)
    eeg_batches.stream_rows(500)

    def child_calls():
        fed = z.MessageParser("child", z.MsgType.Zento)
        return {
            "awaitable": raised(lambda: run(client.get_battery_level)),
            "blocking": raised(client.disconnect_tcp_blocking),
            "fed frames": raised(lambda: fed.receive_data(reply(5) * 200)),
        }

    assert in_forked_child(child_calls) == {name: ["RuntimeError", FORKED]
                                            for name in ("awaitable", "blocking", "fed frames")}
    # The parent streams on.
    rows = len(eeg_batches.rows())
    assert wait_until(lambda: len(eeg_batches.rows()) > rows)


def test_a_child_forked_before_any_runtime_started_starts_its_own():
    outcome = run_child("""
        import asyncio, json, os
        import zento_sdk as z

        async def awaited(method):
            return await method()

        def calls():
            client = z.ZentoClient("127.0.0.1", 9)
            return [repr(asyncio.run(awaited(client.disconnect_tcp))), repr(client.disconnect_tcp_blocking())]

        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.write(write_end, json.dumps(calls()).encode())
            finally:
                os._exit(0)
        os.close(write_end)
        os.waitpid(pid, 0)
        print(json.dumps({"child": json.loads(os.read(read_end, 4096)), "parent": calls()}))
    """)
    assert outcome == {"child": ["()", "None"], "parent": ["()", "None"]}


# A process out of threads: the child runs as an unprivileged user (root is not held to the limit)
# in a network namespace of its own (nothing it sends leaves it), and sets its limit of threads to
# zero around the calls in "limited", so that no thread at all can start; "lifted" follows once the
# limit is back. The module's C entry points set how long idle blocking-pool threads stay and count
# the asyncio bridge's.
OUT_OF_THREADS = """
    import asyncio, ctypes, json, logging, os, resource, subprocess, time

    if os.environ.pop("ZENTO_TEST_DROP_ROOT", None):
        os.setgid(65534)
        os.setuid(65534)
    import zento_sdk as z

    entries = ctypes.CDLL(z._zento_sdk.__file__)
    entries.zento_sdk_set_pool_keep_alive.argtypes = [ctypes.c_uint32]
    entries.zento_sdk_bridge_pool_threads.restype = ctypes.c_int64
    soft, hard = resource.getrlimit(resource.RLIMIT_NPROC)
    loop = asyncio.new_event_loop()
    records = []

    class Collect(logging.Handler):
        def emit(self, record):
            records.append((record.name, record.getMessage()))

    logging.getLogger().addHandler(Collect())

    def settle(make):
        async def awaited():
            return await make()
        try:
            return ["returned", repr(loop.run_until_complete(asyncio.wait_for(awaited(), 30)))]
        except Exception as error:
            return [type(error).__name__, str(error)]

    def wait_until(predicate):
        deadline = time.monotonic() + 30
        while not predicate() and time.monotonic() < deadline:
            time.sleep(0.01)
        return predicate()

    def no_threads():
        resource.setrlimit(resource.RLIMIT_NPROC, (0, hard))

    def threads_again():
        resource.setrlimit(resource.RLIMIT_NPROC, (soft, hard))

    def thread_names():
        return {{open(f"/proc/self/task/{{task}}/comm").read().strip() for task in os.listdir("/proc/self/task")}}

    report = {{}}
    {body}
    print(json.dumps(report))
"""


def run_out_of_threads(body: str, loopback: bool = False) -> dict:
    """Runs OUT_OF_THREADS with `body` (indented by four spaces) in a child and returns its report.
    With `loopback`, the namespace's loopback is up, for a simulator the child starts itself."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE), str(HERE.parent), env.get("PYTHONPATH", "")])
    if os.getuid() == 0:
        command, env["ZENTO_TEST_DROP_ROOT"] = ["unshare", "-n"], "1"
    else:
        command = ["unshare", "-rn"]  # mapped to root in the namespace, still held to the limit
    if loopback:
        command += ["sh", "-c", 'ip link set lo up && exec "$@"', "sh"]
    if subprocess.run([*command, "true"], capture_output=True).returncode != 0:
        pytest.skip(f"cannot create a network namespace ({' '.join(command)})")
    code = textwrap.dedent(OUT_OF_THREADS).format(body=textwrap.dedent(body).strip())
    result = subprocess.run([*command, sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=CHILD_DEADLINE * 2, env=env, cwd="/")
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def cannot_start(owner: str) -> str:
    return (f"Cannot start a thread of {owner}: Resource temporarily unavailable "
            "(the process is out of threads or of memory for their stacks)")


# With no idle thread in the bridge's pool, no thread can be started to hand the outcome of the
# work over: the thread that ran the work settles the future itself, with that work's outcome.
@pytest.mark.parametrize("call", ["client.get_battery_level", "lambda: client.start_data_stream(parser)"],
                         ids=["get_battery_level", "start_data_stream"])
def test_an_awaitable_settles_with_its_own_outcome_when_no_thread_can_hand_it_over(call):
    report = run_out_of_threads(f"""
        client = z.ZentoClient("127.0.0.1", 9)
        parser = z.MessageParser("child", z.MsgType.Zento)
        call = {call}
        entries.zento_sdk_set_pool_keep_alive(0)  # idle threads leave at once
        report["unlimited"] = settle(call)
        assert wait_until(lambda: entries.zento_sdk_bridge_pool_threads() == 0)
        no_threads()
        report["limited"] = settle(call)
        threads_again()
        report["lifted"] = settle(call)
    """)
    assert report["limited"] == report["unlimited"] == report["lifted"]
    assert report["unlimited"][0] == "RuntimeError" and "Cannot start a thread" not in report["unlimited"][1]


# The same with a headset: each command reaches it while the process is out of threads, and the
# call resolves to the id of the message the headset received.
COMMANDS = {
    "set_eeg_config": ("lambda: client.set_eeg_config(z.EegSampleRate.SR_1000Hz, z.EegSignalGain.GAIN_6, "
                       "z.EegSignalSource.NORMAL)", "EEG_CFG"),
    "get_battery_level": ("client.get_battery_level", "GET_HW_INFO"),
    "start_eeg_stream": ("client.start_eeg_stream", "START_EEG"),
}


def test_commands_sent_while_out_of_threads_resolve_to_the_ids_the_headset_received():
    calls = "{" + ", ".join(f"{name!r}: ({call}, {command!r})" for name, (call, command) in COMMANDS.items()) + "}"
    report = run_out_of_threads(f"""
        from sim.harness import SimulatorProcess

        sim = SimulatorProcess().start()
        client = z.ZentoClient("127.0.0.1", sim.port)
        entries.zento_sdk_set_pool_keep_alive(0)  # idle threads leave at once
        assert settle(lambda: client.start_data_stream(z.MessageParser("child", z.MsgType.Zento))) == ["returned", "()"]
        for name, (call, command) in {calls}.items():
            assert wait_until(lambda: entries.zento_sdk_bridge_pool_threads() == 0)
            no_threads()
            outcome = settle(call)
            threads_again()
            report[name] = [outcome, [entry["msg_id"] for entry in sim.control.commands(name=command)]]
        sim.stop()
    """, loopback=True)
    for name, ([kind, value], received) in report.items():
        assert kind == "returned" and received == [int(value)], (name, report)


# The threads of the mDNS daemon and of the BlueZ bus: the calls that need them report that they
# could not start (the BLE calls report through the log, as every BLE failure), never a timeout or
# a panic, and the next call starts them. The bridge's pool keeps an idle thread to hand the
# outcomes over; the BlueZ bus is a D-Bus daemon of the child's own, without BlueZ.
def test_the_mdns_daemon_and_the_bluez_bus_report_a_thread_that_cannot_start():
    report = run_out_of_threads("""
        client = z.ZentoClient("127.0.0.1", 9)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = bus.stdout.readline().strip()
        entries.zento_sdk_set_pool_keep_alive(3_600_000)
        settle(client.disconnect_tcp)
        no_threads()
        report["limited"] = {"mdns": settle(z.mdns_start_scan), "ble": settle(z.init_adapter)}
        threads_again()
        report["lifted"] = {"mdns": settle(lambda: z.mdns_start_scan_multi(lambda result: None)),
                            "ble": settle(z.init_adapter)}
        report["mdns daemon runs"] = "mDNS_daemon" in thread_names()
        settle(z.mdns_stop_scan)

        def adapter_failures():
            return [text for _, text in records if text.startswith("Failed to initialize adapter")]

        assert wait_until(lambda: len(adapter_failures()) == 2), records
        report["adapter failures"] = adapter_failures()
        bus.kill()
    """)
    assert report["limited"] == {"mdns": ["RuntimeError", "Failed to scan for mDNS service: " + cannot_start("the mDNS daemon")],
                                 "ble": ["returned", "()"]}
    assert report["lifted"] == {"mdns": ["returned", "()"], "ble": ["returned", "()"]}
    assert report["mdns daemon runs"]
    limited, lifted = report["adapter failures"]
    assert limited == "Failed to initialize adapter: " + cannot_start("the BlueZ bus")
    assert "Cannot start a thread" not in lifted and "timed out" not in lifted


# The log bridge's forwarding thread, in the test module's own bridge: a record queued while it
# cannot start waits, the failure is reported among the records, and the next record queued once
# threads are available again starts it and delivers them all.
def test_records_queued_while_the_log_forwarder_cannot_start_are_delivered_later():
    report = run_out_of_threads("""
        import _zento_testkit as kit

        logging.getLogger("forwarder_start").setLevel(logging.DEBUG)
        no_threads()
        kit.log_under_lock(3, "forwarder_start", "queued while out of threads")
        threads_again()
        kit.log_under_lock(3, "forwarder_start", "queued once threads are back")
        def own():
            return [r for r in records if r[0] in ("forwarder_start", "zento_sdk.python.log_bridge")]

        assert wait_until(lambda: len(own()) == 3), records
        report["records"] = own()
    """)
    assert sorted(map(tuple, report["records"])) == [
        ("forwarder_start", "queued once threads are back"),
        ("forwarder_start", "queued while out of threads"),
        ("zento_sdk.python.log_bridge", cannot_start("the log bridge")),
    ]


# A lane whose drain cannot start while the process is out of threads: the EEG callback holds the
# only thread of its pool (the link loop's), blocked until the test lets it go, while the headset
# streams on; a message arrives during the shortage, from the headset (the reply to GET_HW_INFO) or
# fed to a parser by the EEG callback itself, which then waits for it. Once threads can start again
# the message lane starts a thread of its own with no further message: neither waits for the
# callback that holds the busy thread.
SHORTAGE_SOURCES = {
    "headset reply": "settle(client.get_battery_level)",
    "fed by the EEG callback": "fed_by_callback.set(); step.set()",
}


@pytest.mark.parametrize("source", SHORTAGE_SOURCES.values(), ids=SHORTAGE_SOURCES)
def test_a_message_that_arrives_while_out_of_threads_reaches_its_callback_once_threads_are_back(source):
    report = run_out_of_threads(f"""
        import threading
        from sim.harness import SimulatorProcess
        from zento_kernel_support import reply

        entries.zento_sdk_own_pool_threads.restype = ctypes.c_int64
        sim = SimulatorProcess().start()
        sim.control.set(speed=4)
        client = z.ZentoClient("127.0.0.1", sim.port)
        parser = z.MessageParser("child", z.MsgType.Zento)
        fed = z.MessageParser("fed", z.MsgType.Zento)
        alone, step, release, fed_by_callback = (threading.Event() for _ in range(4))
        replies, batches = [], []
        report["callback saw its message"] = None

        def on_eeg(batch):
            batches.append(batch["sequence_numbers"][0])
            if len(batches) > 1:
                return
            entries.zento_sdk_set_pool_keep_alive(0)  # idle threads of this pool leave at once
            if wait_until(lambda: entries.zento_sdk_own_pool_threads() == 1):
                alone.set()
            step.wait(30)
            if fed_by_callback.is_set():
                fed.receive_data(reply(77))
                report["callback saw its message"] = wait_until(lambda: any('"msgId":77' in t for t in replies))
            release.wait(30)

        z.set_msg_resp_callback(lambda device, text: replies.append(text))
        assert settle(lambda: client.start_stream(parser))[0] == "returned"
        z.set_eeg_data_callback(on_eeg)
        assert alone.wait(30)
        before = len(replies)
        no_threads()
        {source}
        # The message lane found no free thread and could start none.
        report["delayed"] = wait_until(lambda: any(text.startswith("Callbacks are delayed: Cannot start a thread")
                                                   for _, text in records))
        threads_again()
        report["delivered while held"] = wait_until(lambda: len(replies) > before)
        report["held"] = not release.is_set()
        release.set()
        step.set()
        streamed = len(batches)
        report["stream went on"] = wait_until(lambda: len(batches) > streamed)
        settle(client.disconnect_tcp)
        sim.stop()
    """, loopback=True)
    assert report["delayed"] and report["delivered while held"] and report["held"] and report["stream went on"], report
    if "fed" in source:
        assert report["callback saw its message"], report
