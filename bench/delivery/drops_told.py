#!/usr/bin/python3
"""Every drop of a lagging EEG callback told once: a loop of runs, each feeding a burst of batches
to an EEG callback held on an Event, then counting the batches dropped against the batches the Warn
records tell ("AFE/EEG user callback worker lagged by {} batches"), and how long after the burst the
last of them came. Not a test: it prints figures and fails nothing.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/delivery/drops_told.py [--runs 20] [--batches 1500]
"""
import argparse
import logging
import re
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "tests" / "python")]

from data_support import eeg_frame  # noqa: E402
from sim.schema import load_schema  # noqa: E402
import zento_sdk as z  # noqa: E402

NOTICE = re.compile(r"AFE/EEG user callback worker lagged by (\d+) batches")


class Told(logging.Handler):
    def __init__(self) -> None:
        super().__init__()
        self.mutex = threading.Lock()
        self.batches = 0
        self.records = 0
        self.last = 0.0

    def emit(self, record):
        match = NOTICE.fullmatch(record.getMessage())
        if match:
            with self.mutex:
                self.batches += int(match.group(1))
                self.records += 1
                self.last = time.monotonic()


def one_run(schema, told: Told, batches: int) -> dict:
    z.set_cfg(1, 1, 250)  # one batch per frame
    parser = z.MessageParser("drops-told", z.MsgType.Zento)
    delivered = 0
    entered, release = threading.Event(), threading.Event()

    def held(batch):
        nonlocal delivered
        delivered += 1
        entered.set()
        release.wait(60)

    with told.mutex:
        told.batches = told.records = 0
    z.set_eeg_data_callback(held)
    parser.receive_data(eeg_frame(schema, 0, [bytes(108)]))
    entered.wait(30)
    for n in range(1, batches):
        parser.receive_data(eeg_frame(schema, n, [bytes(108)]))
    burst_end = time.monotonic()
    release.set()
    time.sleep(0.5)  # the callback works through what its lane kept
    z.set_eeg_data_callback(None)
    dropped = batches - delivered
    deadline = burst_end + 5.0
    while time.monotonic() < deadline:
        with told.mutex:
            if told.batches >= dropped:
                break
        time.sleep(0.01)
    with told.mutex:
        return {"dropped": dropped, "told": told.batches, "records": told.records,
                "last_after_burst_s": round(max(told.last - burst_end, 0.0), 3)}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--batches", type=int, default=1500)
    args = parser.parse_args()
    told = Told()
    logger = logging.getLogger("zento_sdk.zento.data")
    logger.setLevel(logging.WARNING)
    logger.addHandler(told)
    schema = load_schema()
    results = []
    for run in range(args.runs):
        result = one_run(schema, told, args.batches)
        results.append(result)
        print(run, result, flush=True)
        time.sleep(1.1)  # a fresh throttle period for the next run
    exact = sum(r["told"] == r["dropped"] for r in results)
    print(f"runs {len(results)}: told == dropped in {exact}; "
          f"dropped {min(r['dropped'] for r in results)}..{max(r['dropped'] for r in results)}; "
          f"records per run {min(r['records'] for r in results)}..{max(r['records'] for r in results)}; "
          f"last told after the burst {min(r['last_after_burst_s'] for r in results)}.."
          f"{max(r['last_after_burst_s'] for r in results)} s")


if __name__ == "__main__":
    main()
