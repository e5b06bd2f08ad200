#!/usr/bin/python3
"""The EEG host path and the path through Python against the numpy peer, in one run.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/data/compare.py BUILD_DIR/bench/data/pipeline_bench

Both take the same 1,000 EEG data frames (four samples each, seeded random AFE words, gain 6) and
batches of 250 samples; the peer is bench/numpy_peer.py (crcmod, python3-protobuf, one numpy
decode per batch).
- Host path: pipeline_bench (C++: parse, route, batch, decode, publish to a callback that does
  nothing; one frame per call) against the peer fed one frame at a time whose batches stop at the
  numpy array.
- Through Python: the stream in 4 KiB chunks fed to MessageParser.receive_data, batches delivered
  to a Python EEG callback, against the peer fed the same chunks that hands the same lists to the
  same callback (checked equal first).
Prints the CPU time of the process (every thread) per frame, the median of five runs, and the
ratios. Never fails on speed."""

import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from numpy_peer import PREFIX, BATCH_LEN, EegStream, batch_dict, crc16  # noqa: E402

import zento_sdk as z  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.join(HERE, "..", "..", "proto")
FRAMES = 1000
SAMPLES_PER_FRAME = 4
BATCHES = FRAMES * SAMPLES_PER_FRAME // BATCH_LEN  # whole batches: no sample is left over per round
CHUNK = 4096
FRAMES_PER_SECOND = 2000 / SAMPLES_PER_FRAME
RUNS = 5
RUN_SECONDS = 1.0


def load_messages(tmp):
    subprocess.run(["protoc", f"-I{SCHEMA_DIR}", f"--python_out={tmp}", "zento_proto.proto"], check=True)
    sys.path.insert(0, tmp)
    import zento_proto_pb2
    return zento_proto_pb2


def eeg_frames(pb):
    rng = np.random.default_rng(5)
    frames = []
    for i in range(FRAMES):
        m = pb.MainApp()
        data = m.eeg.data
        for k, sample in enumerate((data.sample_1, data.sample_2, data.sample_3, data.sample_4)):
            sample.timestamp = 4 * i + k
            sample.data = rng.integers(0, 256, 108, dtype=np.uint8).tobytes()
        data.gain = pb.EEG_GAIN_6  # the module's gain until a configuration says otherwise
        body = m.SerializeToString()
        head = PREFIX + struct.pack("<HBBB", len(body), 0, 2, 0) + body
        frames.append(head + struct.pack("<H", crc16(head)))
    return frames


class BatchCounter:
    """The EEG callback of both sides: counts batches and wakes the waiter at the expected count."""

    def __init__(self) -> None:
        self._done = threading.Condition()
        self._count = 0
        self._target = 0
        self.first: dict | None = None

    def expect(self, batches: int) -> None:
        with self._done:
            self._count, self._target = 0, batches

    def __call__(self, batch: dict) -> None:
        with self._done:
            if self.first is None:
                self.first = batch
            self._count += 1
            if self._count >= self._target:
                self._done.notify_all()

    def wait(self) -> None:
        with self._done:
            if not self._done.wait_for(lambda: self._count >= self._target, timeout=60):
                raise RuntimeError(f"{self._count} of {self._target} batches arrived")


def cpu_us_per_frame(feed, units, frames_per_unit, counter=None, batches_per_unit=0):
    """Median over RUNS of CPU µs per frame; each run feeds whole rounds for about RUN_SECONDS and,
    given a counter, lasts until the batches of every round reached the callback."""
    results = []
    for _ in range(RUNS):
        rounds = 0
        wall = time.perf_counter()
        cpu = time.process_time()
        while time.perf_counter() - wall < RUN_SECONDS:
            if counter is not None:
                counter.expect(batches_per_unit)
            for unit in units:
                feed(unit)
            if counter is not None:
                counter.wait()
            rounds += 1
        results.append((time.process_time() - cpu) / (rounds * len(units) * frames_per_unit) * 1e6)
    return statistics.median(results)


def host_path(frames_path, pb, frames):
    out = subprocess.run([sys.argv[1], frames_path, "--benchmark_format=json", f"--benchmark_repetitions={RUNS}",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    median = next(b for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median")
    cpp = median["cpu_time"] / 1000.0
    peer = EegStream(pb, lambda seqs, times, values: None)
    return cpp, cpu_us_per_frame(peer.feed, frames, 1)


def through_python(pb, stream):
    chunks = [stream[i:i + CHUNK] for i in range(0, len(stream), CHUNK)]
    module_counter, peer_counter = BatchCounter(), BatchCounter()
    z.set_eeg_data_callback(module_counter)
    try:
        parser = z.MessageParser("bench", z.MsgType.Zento)
        module = cpu_us_per_frame(parser.receive_data, chunks, FRAMES / len(chunks), module_counter, BATCHES)
    finally:
        z.set_eeg_data_callback(None)
    peer_stream = EegStream(pb, lambda *batch: peer_counter(batch_dict(*batch)))
    peer = cpu_us_per_frame(peer_stream.feed, chunks, FRAMES / len(chunks), peer_counter, BATCHES)
    keys = ("sequence_numbers", "channels", "rows", "cols")
    if any(module_counter.first[k] != peer_counter.first[k] for k in keys):
        raise SystemExit("the peer's batches differ from the module's")
    return module, peer


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as tmp:
        pb = load_messages(tmp)
        frames = eeg_frames(pb)
        path = os.path.join(tmp, "frames.bin")
        with open(path, "wb") as f:
            f.write(b"".join(frames))
        cpp, peer = host_path(path, pb, frames)
        module_py, peer_py = through_python(pb, b"".join(frames))

    def share(us):
        return us * FRAMES_PER_SECOND / 1e6 * 100

    print(f"CPU µs per EEG frame (4 samples), median of {RUNS} runs; batches of {BATCH_LEN}; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"{'':58} {'CPU µs':>8} {'at 2,000 samples/s':>19}")
    for name, us in (("host path, C++ (parse, route, batch, decode, publish)", cpp),
                     ("host path, numpy peer (CRC, protobuf, batch, decode)", peer),
                     ("through Python, zento_sdk (receive_data to callback)", module_py),
                     ("through Python, numpy peer (same lists, same callback)", peer_py)):
        print(f"{name:58} {us:8.3f} {share(us):17.3f} %")
    print(f"ratio peer / zento_sdk: host path {peer / cpp:.1f}x, through Python {peer_py / module_py:.1f}x")


if __name__ == "__main__":
    main()
