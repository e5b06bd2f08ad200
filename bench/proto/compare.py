#!/usr/bin/python3
"""The device-protocol benchmark against its Python peer, in one run.

usage: /usr/bin/python3 bench/proto/compare.py BUILD_DIR/bench/proto/proto_bench

Runs proto_bench (C++: MessageParser and the JSON writer) and a straightforward Python decoder of
the same frames (struct for the header, a table-driven CRC in Python, python3-protobuf with its
default backend for the body and its JSON), then prints both figures and their ratios. Never fails
on speed."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The peer's CRC is the headset simulator's: the same one-lookup-per-byte Python code.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from sim.crc16 import crc16_modbus as crc16  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.join(HERE, "..", "..", "proto")
FRAMES = 1000
CHUNK = 4096
PREFIX = b"TLVN\x02\x0b"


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


def frame(crc16, body):
    head = PREFIX + struct.pack("<HBBB", len(body), 0, 2, 0) + body
    return head + struct.pack("<H", crc16(head))


def python_parse(pb, crc16, chunks):
    """The peer: buffer, find the header, wait for the frame, check the CRC, decode the body."""
    buf = bytearray()
    decoded = 0
    for chunk in chunks:
        buf += chunk
        while True:
            k = buf.find(PREFIX)
            if k < 0:
                del buf[:-5]
                break
            if k:
                del buf[:k]
            if len(buf) < 11:
                break
            (length,) = struct.unpack_from("<H", buf, 6)
            end = 11 + length + 2
            if len(buf) < end:
                break
            (stored,) = struct.unpack_from("<H", buf, end - 2)
            if crc16(bytes(buf[:end - 2])) != stored:
                del buf[:6]
                continue
            source, destination = buf[8], buf[9]
            if (source, destination) == (0, 2):
                pb.MainApp.FromString(bytes(buf[11:end - 2]))
                decoded += 1
            del buf[:end]
    return decoded


def python_json(json_format, message):
    return json.dumps({"Mcu2App": json_format.MessageToDict(message)}, separators=(",", ":"))


def best_rate(fn, units, repeats=5, min_seconds=0.5):
    best = 0.0
    for _ in range(repeats):
        n, start = 0, time.perf_counter()
        while True:
            fn()
            n += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_seconds:
                break
        best = max(best, n * units / elapsed)
    return best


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
        stream = b"".join(frame(crc16, eeg_message(pb, i).SerializeToString()) for i in range(FRAMES))
        chunks = [stream[i:i + CHUNK] for i in range(0, len(stream), CHUNK)]
        assert python_parse(pb, crc16, chunks) == FRAMES
        eeg, imu = eeg_message(pb, 7), imu_config_message(pb)
        print(json.dumps({
            "backend": api_implementation.Type(),
            "stream_bytes": len(stream),
            "frames_per_s": best_rate(lambda: python_parse(pb, crc16, chunks), FRAMES),
            "json_eeg_per_s": best_rate(lambda: python_json(json_format, eeg), 1),
            "json_imu_per_s": best_rate(lambda: python_json(json_format, imu), 1),
        }))


def best_of(runs, name, key):
    return max(r[key] for r in runs if r["name"] == name and r.get("run_type") == "iteration")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--peer":
        peer()
        return 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    assert crc16(b"123456789") == 0x4B37
    out = subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_repetitions=5"], check=True,
                         capture_output=True, text=True)
    runs = json.loads(out.stdout)["benchmarks"]
    cpp_frames = best_of(runs, "BM_ParseEegStream", "frames_per_s")
    cpp_bytes = best_of(runs, "BM_ParseEegStream", "bytes_per_second")
    cpp_json_eeg = best_of(runs, "BM_JsonEegData", "messages_per_s")
    cpp_json_imu = best_of(runs, "BM_JsonImuConfig", "messages_per_s")
    stream_bytes = int(best_of(runs, "BM_ParseEegStream", "stream_bytes"))

    print(f"best of 5 runs each; frame {stream_bytes // FRAMES} bytes, stream {stream_bytes} bytes in 4 KiB chunks")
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
