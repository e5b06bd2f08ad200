"""The module in a child forked after its runtimes had started: every call either works (it uses
its arguments and its own instance alone) or raises the fork error at once, also when a thread of
the parent held a lock of the module at the fork; the child never runs the parent's queued
callbacks, and it ends as a pure-Python child does."""
import contextlib
import ctypes
import multiprocessing
import time
import types

from client_support import run
from test_process_limits import CHILD_DEADLINE, FORKED, in_forked_child, raised, run_child
import zento_sdk as z
from zento_sdk import _zento_sdk as m

# What a call may use in a forked child. Everything else in the module refuses there.
WORKS = {
    "parse_eeg_data", "calculate_fft_data", "is_edf_recording",
    "ZentoClient", "PyTcpClient", "MessageParser", "LslConfig", "LslInletConfig",
    "NotchFilter", "NotchFilter.apply", "SosFilter",
    "SosFilter.create_low_pass", "SosFilter.create_high_pass", "SosFilter.create_band_pass",
    "SosFilter.create_band_stop", "SosFilter.apply",
    *(f"{name}{method}" for name in ("LowPassFilter", "HighPassFilter", "BandPassFilter", "BandStopFilter")
      for method in ("", ".filter", ".apply")),
}

# How the child makes an instance of each class that has methods.
INSTANCES = {
    "ZentoClient": lambda: m.ZentoClient("127.0.0.1", 9),
    "PyTcpClient": lambda: m.PyTcpClient("127.0.0.1", 9),
    "MessageParser": lambda: m.MessageParser("child", m.MsgType.Zento),
    "LslConfig": lambda: m.LslConfig(),
    "LslInletConfig": lambda: m.LslInletConfig(),
    "NotchFilter": lambda: m.NotchFilter(50.0, 250.0, 30.0),
    "SosFilter": lambda: m.SosFilter.create_low_pass(4, 250.0, 40.0),
    "LowPassFilter": lambda: m.LowPassFilter(250.0, 40.0),
    "HighPassFilter": lambda: m.HighPassFilter(250.0, 1.0),
    "BandPassFilter": lambda: m.BandPassFilter(250.0, 1.0, 40.0),
    "BandStopFilter": lambda: m.BandStopFilter(250.0, 45.0, 55.0),
}


def outcome(call) -> str:
    """Whether the call "refused" with the fork error or "ran": made without its arguments, a call
    that runs ends with TypeError, unless it takes none."""
    try:
        call()
    except RuntimeError as error:
        if str(error) == FORKED:
            return "refused"
    except TypeError:
        pass
    return "ran"


def every_call() -> dict:
    """Each module function, class and method, called without arguments."""
    calls = {}
    for name in m.__all__:
        item = getattr(m, name)
        if isinstance(item, types.BuiltinFunctionType):
            calls[name] = outcome(item)
        elif isinstance(item, type) and name in INSTANCES:
            calls[name] = outcome(INSTANCES[name])
            instance = INSTANCES[name]()
            for attribute, member in vars(item).items():
                if not attribute.startswith("_") and callable(member):
                    calls[f"{name}.{attribute}"] = outcome(getattr(instance, attribute))
        elif isinstance(item, type) and any(callable(v) and not k.startswith("_") for k, v in vars(item).items()):
            calls[name] = "has methods but no instance in INSTANCES"
    return calls


@contextlib.contextmanager
def eeg_buffer_held():
    """The EEG buffer's lock held by a thread of its own, as the parsing thread holds it while it
    files a sample: a child forked meanwhile has the lock taken for good."""
    hold = ctypes.CDLL(m.__file__).zento_sdk_hold_eeg_buffer_lock
    hold.argtypes = [ctypes.c_bool]
    hold(True)
    try:
        yield
    finally:
        hold(False)


def test_every_call_in_a_child_forked_while_a_thread_holds_the_buffer_works_or_raises_the_fork_error(
        simulator, client, parser):
    run(client.start_stream, parser)  # the runtimes run
    with eeg_buffer_held():
        calls = in_forked_child(every_call)
    assert set(INSTANCES) | WORKS <= set(calls)
    assert calls == {name: "ran" if name in WORKS else "refused" for name in calls}


def test_the_calls_that_work_in_a_forked_child_compute_as_in_the_parent(simulator, client, parser):
    run(client.start_stream, parser)
    signal = [float(i % 7) for i in range(64)]

    def computed():
        return {
            "fft": list(z.calculate_fft_data(signal, 250.0)),
            "low pass": z.LowPassFilter(250.0, 40.0).filter(signal),
            "sos": z.SosFilter.create_band_pass(4, 250.0, 1.0, 40.0).apply(signal),
            "recording": z.is_edf_recording(),
        }

    assert in_forked_child(computed) == computed()


# A child forked inside the message callback of reply 1 while replies 2 to 40 wait behind it in
# the callback's lane; the child then returns from the callback as the parent does. The pool's
# idle threads stay two minutes: a child that waited for them would outlast the test's deadline.
FORKED_IN_CALLBACK = """
    import ctypes, json, os, threading, time
    import zento_sdk as z
    from zento_kernel_support import reply

    ctypes.CDLL(z._zento_sdk.__file__).zento_sdk_set_pool_keep_alive(120_000)
    parent = os.getpid()
    report_read, report_write = os.pipe()
    go, done = threading.Event(), threading.Event()
    ran, forked = [], {{}}

    def callback(device_id, message):
        number = json.loads(message)["Mcu2App"]["msgId"]
        if os.getpid() != parent:
            os.write(report_write, b"%d," % number)
            return
        ran.append(number)
        if number == 1:
            go.wait()
            forked["at"] = time.monotonic()
            forked["pid"] = os.fork()
        if number == {last}:
            done.set()

    z.set_msg_resp_callback(callback)
    parser = z.MessageParser("fork", z.MsgType.Zento)
    for number in range(1, {last} + 1):
        parser.receive_data(reply(number))
    go.set()
    assert done.wait(30)
    _, status = os.waitpid(forked["pid"], 0)
    child_seconds = time.monotonic() - forked["at"]
    os.close(report_write)
    child_ran = [int(n) for n in os.read(report_read, 65536).decode().split(",") if n]

    def pure_python_child():
        at = time.monotonic()
        pid = os.fork()
        if pid == 0:
            return  # the child's only thread returns
        os.waitpid(pid, 0)
        return time.monotonic() - at

    timed = []
    worker = threading.Thread(target=lambda: timed.append(pure_python_child()))
    worker.start()
    worker.join()
    print(json.dumps({{"parent ran": ran, "child ran": child_ran, "child status": status,
                      "child seconds": child_seconds, "pure python child seconds": timed[0]}}))
"""


def test_a_child_forked_inside_a_callback_runs_none_of_the_queued_calls_and_ends_at_once():
    last = 40
    report = run_child(FORKED_IN_CALLBACK.format(last=last))
    assert report["parent ran"] == list(range(1, last + 1))
    assert report["child ran"] == []
    # Its only thread ends once the callback returns, with status 0, as a pure-Python thread's
    # child ends; it waits for no idle time of the pool (two minutes here).
    assert report["child status"] == 0
    print(f"child ended in {report['child seconds']:.3f} s; "
          f"a pure-Python child in {report['pure python child seconds']:.3f} s")


def buffer_calls(report):
    report.send({"get_eeg_buffer": raised(lambda: z.get_eeg_buffer(0, False)),
                 "clear_eeg_buffer": raised(z.clear_eeg_buffer),
                 "get_imu_buffer": raised(lambda: z.get_imu_buffer(0, False)),
                 "fft": len(z.calculate_fft_data([1.0] * 8, 250.0))})


def test_multiprocessing_fork_children_of_a_streaming_process_without_callbacks_get_the_fork_error(
        simulator, client, parser):
    simulator.control.set(speed=8)
    run(client.start_stream, parser)
    context = multiprocessing.get_context("fork")
    received, report = context.Pipe(duplex=False)
    with eeg_buffer_held():
        children = [context.Process(target=buffer_calls, args=(report,)) for _ in range(4)]
        for child in children:
            child.start()
    deadline = time.monotonic() + CHILD_DEADLINE
    results = [received.recv() if received.poll(max(0.0, deadline - time.monotonic())) else "no report"
               for _ in children]
    for child in children:
        child.join(max(0.0, deadline - time.monotonic()))
        if child.exitcode is None:
            child.kill()
    refused = ["RuntimeError", FORKED]
    assert results == [{"get_eeg_buffer": refused, "clear_eeg_buffer": refused, "get_imu_buffer": refused,
                        "fft": 2}] * 4
    assert [child.exitcode for child in children] == [0] * 4


# The kit's log bridge (a copy of the module's) forwards a record from a native thread, so that its
# forwarding thread then waits for the next one; the process forks, and the child logs from native
# threads of its own. Its records reach its logging through a forwarder of its own, as the
# parent's records reach the parent's.
LOGGED_FROM_NATIVE_THREADS_IN_A_CHILD = """
    import json, logging, os, time
    import _zento_testkit as kit

    records = []

    class Collect(logging.Handler):
        def emit(self, record):
            records.append(record.getMessage())

    logger = logging.getLogger("fork_bridge")
    logger.setLevel(logging.INFO)
    logger.addHandler(Collect())

    def delivered(count):
        deadline = time.monotonic() + 20
        while len(records) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        return list(records)

    kit.log_from_thread(3, "fork_bridge", "parent", 1)
    assert delivered(1) == ["parent"]
    report_read, report_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        records.clear()
        for number in range(3):
            kit.log_from_thread(3, "fork_bridge", f"child {{number}}", 1)
        os.write(report_write, json.dumps(delivered(3)).encode())
        os._exit(0)
    os.close(report_write)
    _, status = os.waitpid(pid, 0)
    print(json.dumps({{"child": json.loads(os.read(report_read, 4096) or b"null"), "status": status,
                      "parent": records}}))
"""


def test_a_child_forked_while_the_log_bridge_forwards_delivers_its_own_records():
    report = run_child(LOGGED_FROM_NATIVE_THREADS_IN_A_CHILD.format())
    assert report == {"child": ["child 0", "child 1", "child 2"], "status": 0, "parent": ["parent"]}
