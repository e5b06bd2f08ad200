#!/usr/bin/python3
"""Children forked from a process that streams from the headset simulator into slow callbacks:
how many hang, how many run the parent's queued callbacks, and how soon they end, beside a
pure-Python child forked the same way. A loop of many forks, since whether a parent thread holds
a lock of the module at the fork is a matter of timing.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/client/fork_bench.py [--children 200] [--speed 8]
       [--modes main callback multiprocessing pure-python]

Three ways of forking, each --children times, while the simulator streams EEG at --speed times
its rate:
- main: os.fork() on the main thread while the EEG callback (20 ms a batch) lags; the child calls
  get_eeg_buffer, clear_eeg_buffer and get_imu_buffer, drops the parent's client and parser, then
  os._exit(0);
- callback: os.fork() inside the message callback (2 ms a reply), with replies fed meanwhile
  queued behind it; the child returns from the callback as the parent does and reports every
  callback it runs after that;
- multiprocessing: a multiprocessing 'fork' Process with no callback set, calling the same three
  buffer functions.
A child that has not ended 5 s after its fork counts as hung and is killed; one that ends with a
status other than 0 as failed. Never fails.
"""

import argparse
import asyncio
import logging
import multiprocessing
import os
import signal
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "python"))
from sim.harness import SimulatorProcess  # noqa: E402
from zento_kernel_support import reply  # noqa: E402

import zento_sdk as z  # noqa: E402

HUNG_AFTER = 5.0  # seconds
HELD: dict[str, object] = {}  # the streaming client and its parser


def buffer_calls() -> None:
    for call in (lambda: z.get_eeg_buffer(0, False), z.clear_eeg_buffer, lambda: z.get_imu_buffer(0, False)):
        try:
            call()
        except RuntimeError:
            pass


def reap(pid: int, forked_at: float) -> tuple[float, int] | None:
    """Seconds from the fork to the child's end and its wait status, or None when it hung (it is
    killed then)."""
    while time.monotonic() - forked_at < HUNG_AFTER:
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            return time.monotonic() - forked_at, status
        time.sleep(0.001)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


class Tally:
    def __init__(self) -> None:
        self.ended: list[float] = []
        self.hung = 0
        self.failed = 0  # ended with a status other than 0
        self.callbacks_in_children = 0

    def add(self, outcome: tuple[float, int] | None) -> None:
        if outcome is None:
            self.hung += 1
            return
        seconds, status = outcome
        self.ended.append(seconds)
        self.failed += status != 0

    def line(self, name: str) -> str:
        times = (f"end after median {statistics.median(self.ended) * 1000:.1f} ms, max {max(self.ended) * 1000:.1f} ms"
                 if self.ended else "none ended")
        return (f"{name:16} {len(self.ended) + self.hung} children: {self.hung} hung, {self.failed} failed, "
                f"{self.callbacks_in_children} parent callbacks run in children; {times}")


def slow_eeg(seconds: float):
    def callback(batch) -> None:
        time.sleep(seconds)
    return callback


def fork_on_main(children: int) -> Tally:
    tally = Tally()
    z.set_eeg_data_callback(slow_eeg(0.02))
    for _ in range(children):
        at = time.monotonic()
        pid = os.fork()
        if pid == 0:
            buffer_calls()
            HELD.clear()  # the parent's client and parser, dropped
            os._exit(0)
        tally.add(reap(pid, at))
    z.set_eeg_data_callback(None)
    return tally


def fork_in_callback(children: int) -> Tally:
    tally = Tally()
    parent = os.getpid()
    report_read, report_write = os.pipe()
    os.set_blocking(report_read, False)
    forks: list[tuple[int, float]] = []
    wanted = threading.Event()
    forked = threading.Event()

    def callback(device_id: str, message: str) -> None:
        if os.getpid() != parent:
            os.write(report_write, b".")
            return
        time.sleep(0.002)  # replies queue behind this one
        if wanted.is_set():
            wanted.clear()
            at = time.monotonic()
            pid = os.fork()
            if pid == 0:
                return  # the child returns into the module, as the parent does
            forks.append((pid, at))
            forked.set()

    z.set_msg_resp_callback(callback)
    feeder = z.MessageParser("bench-replies", z.MsgType.Zento)
    for _ in range(children):
        forked.clear()
        wanted.set()
        while not forked.wait(0.005):
            feeder.receive_data(reply(1) * 20)
        tally.add(reap(*forks[-1]))
    z.set_msg_resp_callback(None)
    try:
        tally.callbacks_in_children = len(os.read(report_read, 1 << 20))
    except BlockingIOError:
        pass
    return tally


def fork_multiprocessing(children: int) -> Tally:
    tally = Tally()
    context = multiprocessing.get_context("fork")
    for _ in range(children):
        at = time.monotonic()
        child = context.Process(target=buffer_calls)
        child.start()
        child.join(HUNG_AFTER)
        if child.exitcode is None:
            child.kill()
            child.join()
            tally.add(None)
        else:
            tally.add((time.monotonic() - at, child.exitcode))
    return tally


def pure_python(children: int) -> Tally:
    """A thread forks; the child's only thread returns, as in the callback case."""
    tally = Tally()

    def fork_and_return() -> None:
        at = time.monotonic()
        pid = os.fork()
        if pid == 0:
            return
        tally.add(reap(pid, at))

    for _ in range(children):
        worker = threading.Thread(target=fork_and_return)
        worker.start()
        worker.join()
    return tally


MODES = {"main": fork_on_main, "callback": fork_in_callback, "multiprocessing": fork_multiprocessing,
         "pure-python": pure_python}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--children", type=int, default=200)
    parser.add_argument("--speed", type=float, default=8)
    parser.add_argument("--modes", nargs="+", default=list(MODES), choices=list(MODES))
    args = parser.parse_args()
    # A reader starved of the CPU by the forks reads much at once, and says so: not this bench's concern.
    logging.getLogger("zento_sdk.utils.tcp_client").setLevel(logging.ERROR)
    with SimulatorProcess() as sim:
        sim.control.set(speed=args.speed)
        HELD["client"] = z.ZentoClient("127.0.0.1", sim.port)
        HELD["parser"] = z.MessageParser("bench", z.MsgType.Zento)

        async def start() -> None:
            await HELD["client"].start_stream(HELD["parser"])

        asyncio.run(start())
        for mode in args.modes:
            print(MODES[mode](args.children).line(mode), flush=True)
        HELD["client"].disconnect_tcp_blocking()


if __name__ == "__main__":
    main()
