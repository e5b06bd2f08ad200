#!/usr/bin/python3
"""The EEG host path against a numpy peer, in one run.

usage: /usr/bin/python3 bench/data/compare.py BUILD_DIR/bench/data/pipeline_bench

Writes 1,000 EEG data frames (four samples each, seeded random AFE words), runs pipeline_bench on
them (C++: parse, route, batch, decode, publish to a callback that does nothing), then times the
peer on the same frames: per frame the header and CRC-16/MODBUS (crcmod's C code), the body with
python3-protobuf (its C++ backend) and the four AFE payloads decoded in one vectorised numpy step.
Prints µs per frame, CPU share at 2,000 samples/s (500 frames/s) and the ratio. Never fails on
speed."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import time

import crcmod.predefined
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.join(HERE, "..", "..", "proto")
FRAMES = 1000
FRAMES_PER_SECOND = 2000 / 4
PREFIX = b"TLVN\x02\x0b"
crc16 = crcmod.predefined.mkCrcFun("modbus")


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
        body = m.SerializeToString()
        head = PREFIX + struct.pack("<HBBB", len(body), 0, 2, 0) + body
        frames.append(head + struct.pack("<H", crc16(head)))
    return frames


# Bytes 3..26 of each 27-byte chip block hold its eight channels.
CHANNEL_BYTES = np.array([chip * 27 + 3 + i for chip in range(4) for i in range(24)])


def numpy_decode(payloads, gain_factor=6.0):
    raw = np.frombuffer(payloads, dtype=np.uint8).reshape(-1, 108)[:, CHANNEL_BYTES].reshape(-1, 32, 3)
    words = raw.astype(np.int32)
    v = (words[..., 0] << 16) | (words[..., 1] << 8) | words[..., 2]
    v = (v ^ 0x800000) - 0x800000
    return (v * ((9.0 / gain_factor) * 2.0 ** -24 * 1e6)).astype(np.float32)


def peer_frame(pb, frame):
    if frame[:6] != PREFIX:
        raise ValueError("bad header")
    (length,) = struct.unpack_from("<H", frame, 6)
    body = frame[11:11 + length]
    if crc16(frame[:11 + length]) != struct.unpack_from("<H", frame, 11 + length)[0]:
        raise ValueError("bad CRC")
    m = pb.MainApp.FromString(body)
    data = m.eeg.data
    samples = (data.sample_1, data.sample_2, data.sample_3, data.sample_4)
    return [s.timestamp for s in samples], numpy_decode(b"".join(s.data for s in samples))


def time_peer(pb, frames, seconds=2.0):
    rounds = 0
    start = time.perf_counter()
    cpu_start = time.process_time()
    while time.perf_counter() - start < seconds:
        for f in frames:
            peer_frame(pb, f)
        rounds += 1
    wall = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    n = rounds * len(frames)
    return wall / n * 1e6, cpu / n * 1e6


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as tmp:
        pb = load_messages(tmp)
        frames = eeg_frames(pb)
        path = os.path.join(tmp, "frames.bin")
        with open(path, "wb") as f:
            f.write(b"".join(frames))
        out = subprocess.run([sys.argv[1], path, "--benchmark_format=json"], check=True,
                             capture_output=True, text=True).stdout
        run = json.loads(out)["benchmarks"][0]
        cpp_wall = run["real_time"] / 1000.0
        cpp_cpu = run["cpu_time"] / 1000.0
        peer_wall, peer_cpu = time_peer(pb, frames)

    def share(us):
        return us * FRAMES_PER_SECOND / 1e6 * 100

    print(f"{'path per EEG frame (4 samples)':40} {'wall µs':>9} {'CPU µs':>9} {'CPU at 2,000 samples/s':>24}")
    print(f"{'C++ host path (parse to publish)':40} {cpp_wall:9.3f} {cpp_cpu:9.3f} {share(cpp_cpu):23.4f}%")
    print(f"{'numpy peer (CRC, protobuf, decode)':40} {peer_wall:9.3f} {peer_cpu:9.3f} {share(peer_cpu):23.4f}%")
    print(f"ratio peer / C++: {peer_wall / cpp_wall:.1f}x wall, {peer_cpu / cpp_cpu:.1f}x CPU")


if __name__ == "__main__":
    main()
