#!/usr/bin/python3
"""A lane delayed by a thread shortage starts on its own once threads are back: a loop of runs in a
child process whose limit of threads the script sets to zero (as an unprivileged user, in a network
namespace of its own, as tests/python/test_process_limits.py does). In each run an EEG callback
holds its pool's only thread and feeds the message parser a reply while no thread can start, then
waits for the message callback to get it; the limit is lifted right after the feed. Figures: how
many runs delivered, and how long after the lift. Not a test: it prints figures and fails nothing.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/delivery/lane_restart.py [--runs 50]
"""
import argparse
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

CHILD = r"""
import ctypes, os, resource, statistics, sys, threading, time
if os.environ.pop("ZENTO_BENCH_DROP_ROOT", None):
    os.setgid(65534)
    os.setuid(65534)
sys.path[:0] = [sys.argv[2], sys.argv[2] + "/python"]
from data_support import eeg_frame
from sim.schema import load_schema
from zento_kernel_support import reply
import logging
logging.getLogger().addHandler(logging.NullHandler())  # the delays it logs are expected
import zento_sdk as z

entries = ctypes.CDLL(z._zento_sdk.__file__)
entries.zento_sdk_set_pool_keep_alive.argtypes = [ctypes.c_uint32]
entries.zento_sdk_own_pool_threads.restype = ctypes.c_int64
soft, hard = resource.getrlimit(resource.RLIMIT_NPROC)
schema = load_schema()
z.set_cfg(1, 1, 250)
parser = z.MessageParser("bench", z.MsgType.Zento)
fed = z.MessageParser("fed", z.MsgType.Zento)
replies = []
arrived = threading.Condition()

def on_message(device, text):
    with arrived:
        replies.append(time.monotonic())
        arrived.notify_all()

z.set_msg_resp_callback(on_message)
delays, lost = [], 0
for run in range(int(sys.argv[1])):
    alone, go, posted, lifted = (threading.Event() for _ in range(4))
    outcome, lift = {}, [0.0]

    def held(batch):
        entries.zento_sdk_set_pool_keep_alive(0)  # idle threads of this pool leave at once
        while entries.zento_sdk_own_pool_threads() != 1:
            time.sleep(0.001)
        alone.set()
        go.wait(30)
        before = len(replies)
        fed.receive_data(reply(1 + run % 100))  # its lane finds no free thread and can start none
        posted.set()
        lifted.wait(30)
        with arrived:
            delivered = arrived.wait_for(lambda: len(replies) > before, 10)
            outcome["delay"] = replies[-1] - lift[0] if delivered else None

    z.set_eeg_data_callback(held)
    parser.receive_data(eeg_frame(schema, run * 4, [bytes(108)]))
    alone.wait(30)
    resource.setrlimit(resource.RLIMIT_NPROC, (0, hard))
    go.set()
    posted.wait(30)
    lift[0] = time.monotonic()
    resource.setrlimit(resource.RLIMIT_NPROC, (soft, hard))
    lifted.set()
    deadline = time.monotonic() + 30
    while "delay" not in outcome and time.monotonic() < deadline:
        time.sleep(0.005)
    z.set_eeg_data_callback(None)
    if outcome.get("delay") is None:
        lost += 1
    else:
        delays.append(outcome["delay"])
    entries.zento_sdk_set_pool_keep_alive(10000)
print(f"runs {len(delays) + lost}: delivered {len(delays)}, lost {lost}; delay after the lift "
      f"min {min(delays) * 1000:.0f} ms, median {statistics.median(delays) * 1000:.0f} ms, "
      f"max {max(delays) * 1000:.0f} ms" if delays else f"runs {lost}: none delivered")
"""


def main() -> None:
    args = argparse.ArgumentParser()
    args.add_argument("--runs", type=int, default=50)
    runs = args.parse_args().runs
    env = dict(os.environ)
    if os.getuid() == 0:
        command, env["ZENTO_BENCH_DROP_ROOT"] = ["unshare", "-n"], "1"
    else:
        command = ["unshare", "-rn"]
    subprocess.run([*command, sys.executable, "-c", CHILD, str(runs), str(ROOT / "tests")], env=env, cwd="/",
                   check=False)


if __name__ == "__main__":
    main()
