#!/usr/bin/python3
"""The EDF+ writer against EDFlib's writer, and the recorder's CPU per second of data against EDFlib
with the same high-pass and clamp, in one run.

usage: /usr/bin/python3 bench/edf/compare.py BUILD_DIR/bench/edf/edf_bench

Both writers write one-second records of 32 channels at 2,000 samples/s (the same signals,
-5000..5000 uV onto 16 bits) into 60-record files on /dev/shm. EDFlib writes physical values in
two ways, both measured: edfwrite_physical_samples (a call per channel and record) and
edf_blockwrite_physical_samples (a call per record); the ratio is taken against the faster.
Prints the medians of five runs. Never fails on speed."""

import json
import os
import subprocess
import sys

RUNS = 5


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = subprocess.run([sys.argv[1], "--benchmark_format=json", f"--benchmark_repetitions={RUNS}",
                          "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True).stdout
    medians = {b["run_name"].split("/")[0]: b for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median"}
    zento = medians["BM_ZentoWriter"]
    peers = {"EDFlib, call per channel": medians["BM_EdflibWriter"],
             "EDFlib, call per record": medians["BM_EdflibBlockWriter"]}
    edflib = max(peers.values(), key=lambda b: b["records/s"])
    recorder = medians["BM_RecorderPerSecondOfData"]
    edflib_recorder = medians["BM_EdflibRecorderPerSecondOfData"]
    print(f"EDF+ writing, 32 channels at 2,000 samples/s, median of {RUNS} runs; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"{'':26} {'records/s':>10} {'MB/s':>8}")
    for name, b in (("zento_sdk EdfWriter", zento), *peers.items()):
        print(f"{name:26} {b['records/s']:10.0f} {b['MB/s']:8.0f}")
    print(f"ratio zento_sdk / faster EDFlib: {zento['records/s'] / edflib['records/s']:.2f}x records/s, "
          f"{zento['MB/s'] / edflib['MB/s']:.2f}x MB/s")
    cpu = recorder["CPU per s of data"]
    peer = edflib_recorder["CPU per s of data"]
    print(f"recorder (hand-off, queue, high-pass, clamp, writer): {cpu * 1e6:.0f} µs CPU per second of data "
          f"({cpu * 100:.3f} % of one core)")
    print(f"EDFlib with the same high-pass and clamp, one thread: {peer * 1e6:.0f} µs CPU per second of data; "
          f"ratio zento_sdk / EDFlib: {cpu / peer:.2f}x CPU")


if __name__ == "__main__":
    main()
