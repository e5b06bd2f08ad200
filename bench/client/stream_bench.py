#!/usr/bin/python3
"""Streaming EEG from the headset simulator: zento_sdk against a pure-Python client, in one run.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/client/stream_bench.py [--seconds 30]

The simulator streams 2,000 samples a second (EEG_SR_2000Hz, four samples a frame). Each client
in turn connects, configures and starts EEG, and receives batches of 250 samples in microvolts
through a callback for the given time:
- zento_sdk: ZentoClient with a MessageParser; the callback only notes the batch;
- the peer: an asyncio client that decodes the same stream straightforwardly: struct for the
  header, a table-driven CRC-16/MODBUS, python3-protobuf for the body, int.from_bytes for the
  24-bit samples, and the same batches of 250 rows of 32 values handed to the same callback.
For each it reports the CPU time of this process per second of data (every thread counts; the
simulator is another process) and the latency from the simulator's send of the frame that
completes a batch to the callback (both read CLOCK_MONOTONIC). Never fails on speed."""

import argparse
import asyncio
import os
import statistics
import struct
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from sim.crc16 import crc16_modbus as crc16  # noqa: E402
from sim.harness import SimulatorProcess  # noqa: E402
from sim.schema import load_schema  # noqa: E402

import zento_sdk as z  # noqa: E402

RATE_HZ = 2000
BATCH = 250
SAMPLES_PER_FRAME = 4


class BatchLog:
    """The callback of both clients: the last sequence number of each batch and when it came."""

    def __init__(self) -> None:
        self.entries: list[tuple[int, float]] = []

    def __call__(self, batch: dict) -> None:
        self.entries.append((batch["sequence_numbers"][-1], time.monotonic()))


# ---- zento_sdk ---------------------------------------------------------------------------------

async def run_module(port: int, seconds: float, log: BatchLog) -> float:
    z.set_eeg_data_callback(log)
    client = z.ZentoClient("127.0.0.1", port)
    try:
        await client.start_data_stream(z.MessageParser("bench", z.MsgType.Zento))
        await client.set_eeg_config(z.EegSampleRate.SR_2000Hz, z.EegSignalGain.GAIN_6, z.EegSignalSource.NORMAL)
        cpu = time.process_time()
        await client.start_eeg_stream()
        await asyncio.sleep(seconds)
        cpu = time.process_time() - cpu
        await client.stop_eeg_stream()
    finally:
        client.disconnect_tcp_blocking()
        z.set_eeg_data_callback(None)
    return cpu


# ---- the pure-Python peer ----------------------------------------------------------------------

PREFIX = b"TLVN\x02\x0b"
HEADER = 11
MCU, APP = 0, 2
MICROVOLTS_PER_COUNT = (9.0 / 6) * 2.0 ** -24 * 1e6  # gain 6


def frame(body: bytes) -> bytes:
    head = PREFIX + struct.pack("<HBBB", len(body), APP, MCU, 0) + body
    return head + struct.pack("<H", crc16(head))


def microvolts(payload: bytes) -> list[float]:
    """Four chip blocks of a 3-byte status word and eight 24-bit big-endian channels."""
    values = []
    for chip in range(4):
        base = chip * 27 + 3
        for ch in range(8):
            o = base + 3 * ch
            values.append(int.from_bytes(payload[o:o + 3], "big", signed=True) * MICROVOLTS_PER_COUNT)
    return values


class PythonClient:
    def __init__(self, pb, callback) -> None:
        self.pb = pb
        self.callback = callback
        self.buffer = bytearray()
        self.rows: list[list[float]] = []
        self.seqs: list[int] = []

    def feed(self, data: bytes) -> None:
        buf = self.buffer
        buf += data
        while True:
            start = buf.find(PREFIX)
            if start < 0:
                del buf[:max(0, len(buf) - len(PREFIX) + 1)]
                return
            del buf[:start]
            if len(buf) < HEADER:
                return
            (length,) = struct.unpack_from("<H", buf, 6)
            end = HEADER + length + 2
            if len(buf) < end:
                return
            whole = bytes(buf[:end])
            del buf[:end]
            if crc16(whole[:-2]) != struct.unpack_from("<H", whole, end - 2)[0]:
                continue
            self.handle(self.pb.MainApp.FromString(whole[HEADER:-2]))

    def handle(self, message) -> None:
        if not message.eeg.HasField("data"):
            return
        d = message.eeg.data
        for sample in (d.sample_1, d.sample_2, d.sample_3, d.sample_4):
            self.seqs.append(sample.timestamp)
            self.rows.append(microvolts(sample.data))
        if len(self.rows) >= BATCH:
            rows, self.rows = self.rows[:BATCH], self.rows[BATCH:]
            seqs, self.seqs = self.seqs[:BATCH], self.seqs[BATCH:]
            self.callback({"sequence_numbers": seqs, "channels": [v for r in rows for v in r],
                           "rows": len(rows), "cols": 32})


async def run_python(port: int, seconds: float, log: BatchLog, pb) -> float:
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    client = PythonClient(pb, log)

    def command(msg_id: int, **fields) -> bytes:
        m = pb.AppMain(msg_id=msg_id)
        for path, value in fields.items():
            target = m
            *parents, leaf = path.split("__")
            for p in parents:
                target = getattr(target, p)
            setattr(target, leaf, value)
        return frame(m.SerializeToString())

    async def read() -> None:
        while data := await reader.read(81920):
            client.feed(data)

    reading = asyncio.ensure_future(read())
    writer.write(command(1, eeg__config__freq=pb.EEG_SR_2000Hz, eeg__config__gain=pb.EEG_GAIN_6,
                         eeg__config__source=pb.NORMAL, eeg__enable__value=False))
    await asyncio.sleep(0.15)
    cpu = time.process_time()
    writer.write(command(2, eeg__mode=pb.EEG_MODE_NORMAL, eeg__enable__value=True))
    await asyncio.sleep(seconds)
    cpu = time.process_time() - cpu
    writer.write(command(3, eeg__enable__value=False))
    reading.cancel()
    writer.close()
    return cpu


# ---- figures -----------------------------------------------------------------------------------

def latencies_ms(log: BatchLog, sent: list[dict]) -> list[float]:
    """Callback time minus the send time of the frame that carried each batch's last sample."""
    sent_at = {e["seq"]: e["t"] for e in sent if e["kind"] == "eeg"}
    out = []
    for last_seq, t in log.entries:
        frame_seq = last_seq - last_seq % SAMPLES_PER_FRAME
        if frame_seq in sent_at:
            out.append((t - sent_at[frame_seq]) * 1000)
    return out


def measure(sim, seconds: float, run) -> dict:
    sim.control.reset()
    log = BatchLog()
    cpu = asyncio.run(run(sim.port, seconds, log))
    lat = sorted(latencies_ms(log, sim.control.sent()))
    return {"cpu_percent": 100 * cpu / seconds, "batches": len(log.entries),
            "median_ms": statistics.median(lat) if lat else float("nan"),
            "p99_ms": lat[min(len(lat) - 1, int(0.99 * len(lat)))] if lat else float("nan")}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30)
    args = parser.parse_args()
    pb = load_schema()
    with SimulatorProcess() as sim:
        module = measure(sim, args.seconds, run_module)
        python = measure(sim, args.seconds, lambda port, s, log: run_python(port, s, log, pb))

    print(f"EEG from the simulator, {RATE_HZ} samples/s for {args.seconds:g} s, batches of {BATCH}; "
          f"{os.cpu_count()} cores")
    print(f"{'client':<34}{'CPU per s of data':>20}{'latency median':>17}{'p99':>10}{'batches':>9}")
    for name, r in (("zento_sdk (ZentoClient)", module), ("pure-Python asyncio client", python)):
        print(f"{name:<34}{r['cpu_percent']:>14.2f} % core{r['median_ms']:>14.2f} ms{r['p99_ms']:>7.2f} ms"
              f"{r['batches']:>9}")
    print(f"zento_sdk uses {python['cpu_percent'] / module['cpu_percent']:.1f}x less CPU")
    return 0


if __name__ == "__main__":
    sys.exit(main())
