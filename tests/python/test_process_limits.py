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
