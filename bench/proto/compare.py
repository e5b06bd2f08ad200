#!/usr/bin/python3
"""The device-protocol benchmark against its Python peer, in one run.

usage: /usr/bin/python3 bench/proto/compare.py BUILD_DIR/bench/proto/proto_bench

Runs proto_bench (C++: MessageParser and the JSON writer) and the Python peer on the same frames
(bench/numpy_peer.py's frame splitter, whose CRC is crcmod's C code, and python3-protobuf for the
body and its JSON, with its default backend and with the pure-Python one), then prints both
figures and their ratios. Never fails on speed."""

import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from numpy_peer import PREFIX, FrameSplitter, crc16  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.join(HERE, "..", "..", "proto")
FRAMES = 1000
CHUNK = 4096


def load_messages(tmp):
    subprocess.run(["protoc", f"-I{SCHEMA_DIR}", f"--python_out={tmp}", "zento_proto.proto"], check=True)
    sys.path.insert(0, tmp)
    import zento_proto_pb2
    return zento_proto_pb2


def eeg_message(pb, i):
    m = pb.MainApp(msg_id=i + 1)
    data = m.eeg.data
    for k, sample in enumerate((data.sample_1, data.sample_2, data.sample_3, data.sample_4)):
        sample.timestamp = 4 * i + k
        sample.data = bytes((4 * i + k + j) & 0xFF for j in range(108))
    data.freq = pb.EEG_SR_250Hz
    data.gain = pb.EEG_GAIN_24
    return m


def imu_config_message(pb):
    m = pb.MainApp(msg_id=42)
    c = m.imu.config
    c.freq, c.acc_type, c.gyro_type, c.mag_type = pb.IMU_SR_100Hz, pb.RAW_DATA, pb.CALIBRATED_DATA, pb.CALIBRATED_DATA
    c.correction.gyro.x, c.correction.gyro.y, c.correction.gyro.z = 0.0125, -0.5, 1.75
    c.acc_coefficient, c.gyro_coefficient, c.mag_coefficient = 0.000061, 0.0175, 0.15
    return m


def frame(body):
    head = PREFIX + struct.pack("<HBBB", len(body), 0, 2, 0) + body
    return head + struct.pack("<H", crc16(head))


def python_parse(pb, chunks):
    """The peer: split the stream into intact frames, decode each body."""
    splitter = FrameSplitter()
    decoded = 0
    for chunk in chunks:
        for body in splitter.feed(chunk):
            pb.MainApp.FromString(body)
            decoded += 1
    return decoded


def python_json(json_format, message):
    return json.dumps({"Mcu2App": json_format.MessageToDict(message)}, separators=(",", ":"))


def median_rate(fn, units, repeats=5, min_seconds=0.5):
    """Units per second of CPU time, the median of `repeats` runs (CPU time: the machine is shared)."""
    rates = []
    for _ in range(repeats):
        n, start = 0, time.process_time()
        while True:
            fn()
            n += 1
            elapsed = time.process_time() - start
            if elapsed >= min_seconds:
                break
        rates.append(n * units / elapsed)
    return statistics.median(rates)


def run_peer(backend):
    """Times the Python peer in a process of its own (the protobuf backend is fixed at import)."""
    env = dict(os.environ)
    if backend:
        env["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = backend
    out = subprocess.run([sys.executable, __file__, "--peer"], check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout)


def peer():
    with tempfile.TemporaryDirectory() as tmp:
        pb = load_messages(tmp)
        from google.protobuf import json_format
        from google.protobuf.internal import api_implementation
        stream = b"".join(frame(eeg_message(pb, i).SerializeToString()) for i in range(FRAMES))
        chunks = [stream[i:i + CHUNK] for i in range(0, len(stream), CHUNK)]
        assert python_parse(pb, chunks) == FRAMES
        eeg, imu = eeg_message(pb, 7), imu_config_message(pb)
        print(json.dumps({
            "backend": api_implementation.Type(),
            "stream_bytes": len(stream),
            "frames_per_s": median_rate(lambda: python_parse(pb, chunks), FRAMES),
            "json_eeg_per_s": median_rate(lambda: python_json(json_format, eeg), 1),
            "json_imu_per_s": median_rate(lambda: python_json(json_format, imu), 1),
        }))


def median_of(runs, name, key):
    return next(r[key] for r in runs if r["run_name"] == name and r.get("aggregate_name") == "median")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--peer":
        peer()
        return 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    assert crc16(b"123456789") == 0x4B37
    out = subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], check=True,
                         capture_output=True, text=True)
    runs = json.loads(out.stdout)["benchmarks"]
    cpp_frames = median_of(runs, "BM_ParseEegStream", "frames_per_s")
    cpp_bytes = median_of(runs, "BM_ParseEegStream", "bytes_per_second")
    cpp_json_eeg = median_of(runs, "BM_JsonEegData", "messages_per_s")
    cpp_json_imu = median_of(runs, "BM_JsonImuConfig", "messages_per_s")
    stream_bytes = int(median_of(runs, "BM_ParseEegStream", "stream_bytes"))

    print(f"median of 5 runs each, per second of CPU time; frame {stream_bytes // FRAMES} bytes, stream {stream_bytes} bytes in 4 KiB chunks")
    print(f"C++ (zento_proto): parser {cpp_bytes / 1e6:.1f} MB/s, {cpp_frames:,.0f} frames/s; "
          f"JSON {cpp_json_eeg:,.0f} EEG data msg/s, {cpp_json_imu:,.0f} IMU config msg/s")
    for backend in ("", "python"):
        p = run_peer(backend)
        if p["stream_bytes"] != stream_bytes:
            print(f"warning: the Python stream is {p['stream_bytes']} bytes")
        label = f"Python peer (python3-protobuf backend {p['backend']}{'' if backend else ', the default'})"
        print(f"{label}: parser {p['frames_per_s'] * stream_bytes / FRAMES / 1e6:.2f} MB/s, "
              f"{p['frames_per_s']:,.0f} frames/s; JSON {p['json_eeg_per_s']:,.0f} EEG data msg/s, "
              f"{p['json_imu_per_s']:,.0f} IMU config msg/s")
        print(f"  ratios: parser {cpp_frames / p['frames_per_s']:,.1f}x, JSON EEG data "
              f"{cpp_json_eeg / p['json_eeg_per_s']:,.1f}x, JSON IMU config {cpp_json_imu / p['json_imu_per_s']:,.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
