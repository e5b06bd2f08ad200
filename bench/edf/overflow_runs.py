#!/usr/bin/python3
"""Many runs of the recording fault that shows only at some timing: 200 s of EEG at once in batches
of one sample, with no stall arranged. Whether the recorder's queue of 2,048 batches overflows
depends on how fast the recorder writes against how fast the data come; when it does, the
recording must fail as the tests make it fail on purpose (the stop raises the overflow, naming
the seconds kept, and the file holds exactly them), and when it does not, the stop succeeds and
the file holds all 200 s.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/edf/overflow_runs.py [--runs 50] [--dir /dev/shm]

Prints how many runs overflowed, the seconds kept (min, median, max), and every run whose outcome
broke the rule. Never fails on speed; exits 1 only when a run broke the rule.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

TESTS = Path(__file__).resolve().parents[2] / "tests"
sys.path[:0] = [str(TESTS), str(TESTS / "python")]
from data_support import eeg_frame  # noqa: E402
from sim.schema import load_schema  # noqa: E402

from zento_sdk import _zento_sdk as m  # noqa: E402

FS = 250
EDF_DUMP = Path(m.__file__).resolve().parents[2] / "tests" / "edf_dump"
OVERFLOW = re.compile(r"^The EDF recording stopped itself because its queue of 2048 EEG batches was full: .* (\S+) keeps "
                      r"the first (\d+) s; (\d+) EEG batches \((\d+) samples\) from there on were not recorded$")


def records_in(path: str) -> int:
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    out = subprocess.run([str(EDF_DUMP), path], capture_output=True, text=True, env=env)
    return json.loads(out.stdout)["datarecords_in_file"] if out.returncode == 0 else -1


def one_run(stream, directory: str):
    """(seconds kept, whether it overflowed, what broke the rule or None)."""
    parser = m.MessageParser("edf-overflow-run", m.MsgType.Zento)
    path = m.start_edf_recording(directory, "P001", "M", "01-JAN-1990", "Run")
    for frame in stream:
        parser.receive_data(frame)
    try:
        m.stop_edf_recording()
    except RuntimeError as e:
        found = OVERFLOW.match(str(e))
        if not found or found[1] != path:
            return 0, True, f"the stop raised something else: {e}"
        kept = int(found[2])
        return kept, True, None if records_in(path) == kept else f"{path} holds {records_in(path)} s, not {kept}"
    kept = records_in(path)
    return kept, False, None if kept == 200 else f"the stop succeeded but {path} holds {kept} s"


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--runs", type=int, default=50)
    args.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    options = args.parse_args()
    schema = load_schema()
    m.set_cfg(1, 100, 250)
    stream = [eeg_frame(schema, first, [bytes(108)] * 4) for first in range(0, 200 * FS, 4)]
    kept, overflowed, broken = [], 0, []
    with tempfile.TemporaryDirectory(dir=options.dir) as directory:
        for run in range(options.runs):
            seconds, overflow, fault = one_run(stream, directory)
            kept.append(seconds)
            overflowed += overflow
            if fault:
                broken.append(f"run {run}: {fault}")
            for name in os.listdir(directory):
                os.remove(os.path.join(directory, name))
    print(f"{options.runs} runs of 200 s at once in batches of one sample: {overflowed} overflowed")
    print(f"seconds kept: min {min(kept)}, median {statistics.median(kept)}, max {max(kept)}")
    for line in broken:
        print(line)
    sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()
