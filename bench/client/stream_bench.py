#!/usr/bin/python3
"""Streaming EEG from headset simulators: zento_sdk against two Python clients, in one run.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/client/stream_bench.py [--seconds 10] [--repeats 3]

Each simulator plays one headset. Every client in turn connects to 1, 2, 4 or 8 of them at 2,000
samples/s, and to one at 250, 500, 1,000 and 4,000 samples/s (the device's fastest rate, 2,000,
played at twice real time), configures them, starts EEG and receives batches of 250 samples in
microvolts through a callback that notes each batch's last sequence number and when it came:
- zento_sdk: one ZentoClient with a MessageParser per headset, the module's EEG callback;
- numpy peer: what a competent Python user writes, an asyncio Protocol per headset feeding
  bench/numpy_peer.py (crcmod, python3-protobuf, one numpy decode per batch) that hands the
  callback the same dict of lists as the module;
- naive peer: an asyncio stream client that does everything per sample in Python (a table-driven
  CRC, int.from_bytes for each 24-bit word).
Each client runs in a process of its own. Figures:
- CPU: getrusage user + system time of that process (every thread; the simulators are other
  processes) per second of wall time while streaming, in % of one core;
- sleeps/s: voluntary context switches of that process per second, each one a sleep and a
  wake-up (the same order for every client, so zento_sdk, numpy peer, naive peer);
- latency: for each batch, the callback's time minus the simulator's send time of the frame that
  carried the batch's last sample (both CLOCK_MONOTONIC); p50 and p99 over the batches of every
  repeat. Each simulator numbers its samples from its own range, so a batch's last sample names
  its frame even when the module's process-wide batching mixes headsets.
CPU is the median over the repeats, which run interleaved so load drifts hit every client alike.
Never fails on speed.

What the latency figures show: the median is 0.2-0.5 ms for every client, the module included,
although the module's reader lets frames gather while a batch is far from due: it reads at once
when the completing frame is due. p99 stays within 0.6-3.6 ms for every client in most settings;
single runs reach 20-45 ms on a loaded machine, for any client and any rate alike, so the tail is
the scheduler running the client or the simulator late, not parsing or batching. CPU varies far
more between sessions than within one (idle machines make each wake-up dearer), so compare ratios
from one run, not percentages from different runs.
"""

import argparse
import asyncio
import contextlib
import json
import os
import resource
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from numpy_peer import BATCH_LEN, EegStream, batch_dict, crc16  # noqa: E402
from sim.crc16 import crc16_modbus as python_crc16  # noqa: E402
from sim.harness import SimulatorProcess  # noqa: E402

HEADSET_COUNTS = (1, 2, 4, 8)
RATES_HZ = (250, 500, 1000, 2000, 4000)
DEVICE_MAX_HZ = 2000  # faster rates are the device's fastest played faster than real time
SAMPLES_PER_FRAME = 4
SEQ_RANGE_BITS = 28  # simulator k numbers its samples from k << 28
CLIENTS = ("zento_sdk", "numpy peer", "naive peer")


class BatchLog:
    """The callback of every client: the last sequence number of each batch and when it came."""

    def __init__(self) -> None:
        self.entries: list[tuple[int, float]] = []

    def __call__(self, batch: dict) -> None:
        self.entries.append((batch["sequence_numbers"][-1], time.monotonic()))


def usage_now() -> dict:
    """CPU seconds and sleeps (voluntary context switches) of every thread of this process, and the wall clock."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return {"cpu": usage.ru_utime + usage.ru_stime, "sleeps": usage.ru_nvcsw, "wall": time.monotonic()}


async def stream_for(seconds: float) -> dict:
    """CPU seconds, sleeps and wall seconds of this process over `seconds` of streaming."""
    start = usage_now()
    await asyncio.sleep(seconds)
    return {key: value - start[key] for key, value in usage_now().items()}


# ---- zento_sdk ---------------------------------------------------------------------------------

async def run_module(ports: list[int], rate_hz: int, seconds: float, log: BatchLog) -> dict:
    import zento_sdk as z

    z.set_eeg_data_callback(log)
    clients = [z.ZentoClient("127.0.0.1", port) for port in ports]
    try:
        for k, client in enumerate(clients):
            await client.start_data_stream(z.MessageParser(f"bench-{k}", z.MsgType.Zento))
            await client.set_eeg_config(getattr(z.EegSampleRate, f"SR_{rate_hz}Hz"), z.EegSignalGain.GAIN_6,
                                        z.EegSignalSource.NORMAL)
        for client in clients:
            await client.start_eeg_stream()
        usage = await stream_for(seconds)
        for client in clients:
            await client.stop_eeg_stream()
    finally:
        for client in clients:
            client.disconnect_tcp_blocking()
        z.set_eeg_data_callback(None)
    return usage


# ---- the Python clients ------------------------------------------------------------------------

PREFIX = b"TLVN\x02\x0b"
HEADER = 11
MCU, APP = 0, 2
MICROVOLTS_PER_COUNT = (9.0 / 6) * 2.0 ** -24 * 1e6  # gain 6


def command(pb, msg_id: int, **fields) -> bytes:
    """A host frame: AppMain with the fields named by paths such as eeg__config__freq."""
    m = pb.AppMain(msg_id=msg_id)
    for path, value in fields.items():
        target = m
        *parents, leaf = path.split("__")
        for p in parents:
            target = getattr(target, p)
        setattr(target, leaf, value)
    body = m.SerializeToString()
    head = PREFIX + struct.pack("<HBBB", len(body), APP, MCU, 0) + body
    return head + struct.pack("<H", crc16(head))


class NumpyPeer(asyncio.Protocol):
    def __init__(self, pb, callback) -> None:
        self.stream = EegStream(pb, lambda *batch: callback(batch_dict(*batch)))
        self.transport: asyncio.Transport | None = None

    def connection_made(self, transport: asyncio.Transport) -> None:
        self.transport = transport

    def data_received(self, data: bytes) -> None:
        self.stream.feed(data)


def naive_microvolts(payload: bytes) -> list[float]:
    """Four chip blocks of a 3-byte status word and eight 24-bit big-endian channels."""
    values = []
    for chip in range(4):
        base = chip * 27 + 3
        for ch in range(8):
            o = base + 3 * ch
            values.append(int.from_bytes(payload[o:o + 3], "big", signed=True) * MICROVOLTS_PER_COUNT)
    return values


class NaivePeer:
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
            if python_crc16(whole[:-2]) != struct.unpack_from("<H", whole, end - 2)[0]:
                continue
            self.handle(self.pb.MainApp.FromString(whole[HEADER:-2]))

    def handle(self, message) -> None:
        if not message.eeg.HasField("data"):
            return
        d = message.eeg.data
        for sample in (d.sample_1, d.sample_2, d.sample_3, d.sample_4):
            self.seqs.append(sample.timestamp)
            self.rows.append(naive_microvolts(sample.data))
        if len(self.rows) >= BATCH_LEN:
            rows, self.rows = self.rows[:BATCH_LEN], self.rows[BATCH_LEN:]
            seqs, self.seqs = self.seqs[:BATCH_LEN], self.seqs[BATCH_LEN:]
            self.callback({"sequence_numbers": seqs, "channels": [v for r in rows for v in r],
                           "rows": len(rows), "cols": 32})


async def open_numpy_peer(pb, port: int, log: BatchLog) -> asyncio.Transport:
    loop = asyncio.get_running_loop()
    transport, _ = await loop.create_connection(lambda: NumpyPeer(pb, log), "127.0.0.1", port)
    return transport


_reading_tasks: set[asyncio.Task] = set()  # the loop keeps only weak references to tasks


async def open_naive_peer(pb, port: int, log: BatchLog) -> asyncio.Transport:
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    client = NaivePeer(pb, log)

    async def read() -> None:
        while data := await reader.read(81920):
            client.feed(data)

    task = asyncio.ensure_future(read())
    _reading_tasks.add(task)
    task.add_done_callback(_reading_tasks.discard)
    return writer.transport


async def run_python(open_peer, ports: list[int], rate_hz: int, seconds: float, log: BatchLog) -> dict:
    from sim.schema import load_schema

    pb = load_schema()
    transports = [await open_peer(pb, port, log) for port in ports]
    freq = getattr(pb, f"EEG_SR_{rate_hz}Hz")
    try:
        for t in transports:
            t.write(command(pb, 1, eeg__config__freq=freq, eeg__config__gain=pb.EEG_GAIN_6,
                            eeg__config__source=pb.NORMAL, eeg__enable__value=False))
        for t in transports:
            t.write(command(pb, 2, eeg__mode=pb.EEG_MODE_NORMAL, eeg__enable__value=True))
        usage = await stream_for(seconds)
        for t in transports:
            t.write(command(pb, 3, eeg__enable__value=False))
    finally:
        for t in transports:
            t.close()
    return usage


RUNNERS = {
    "zento_sdk": run_module,
    "numpy peer": lambda *args: run_python(open_numpy_peer, *args),
    "naive peer": lambda *args: run_python(open_naive_peer, *args),
}


def client_process(args: argparse.Namespace) -> int:
    """One client's run, in this process: prints its usage and the batch log as JSON."""
    log = BatchLog()
    usage = asyncio.run(RUNNERS[args.client](args.ports, args.device_rate, args.seconds, log))
    print(json.dumps({**usage, "batches": log.entries}))
    return 0


# ---- one measurement ---------------------------------------------------------------------------

def measure(client: str, sims: list[SimulatorProcess], rate_hz: int, seconds: float) -> dict:
    device_rate = min(rate_hz, DEVICE_MAX_HZ)
    for k, sim in enumerate(sims):
        sim.control.reset()
        sim.control.set(next_seq=k << SEQ_RANGE_BITS, speed=rate_hz / device_rate)
    out = subprocess.run([sys.executable, __file__, "--client", client, "--device-rate", str(device_rate),
                          "--seconds", str(seconds), "--ports", *(str(s.port) for s in sims)],
                         check=True, capture_output=True, text=True).stdout
    run = json.loads(out)
    sent_at = {}
    for sim in sims:
        sent_at.update((e["seq"], e["t"]) for e in sim.control.sent() if e["kind"] == "eeg")
    latencies = []
    for last_seq, t in run["batches"]:
        frame_seq = last_seq - last_seq % SAMPLES_PER_FRAME  # every range starts on a frame
        if frame_seq in sent_at:
            latencies.append((t - sent_at[frame_seq]) * 1000)
    return {"cpu_percent": 100 * run["cpu"] / run["wall"], "sleeps_per_s": run["sleeps"] / run["wall"],
            "batches": len(run["batches"]),
            "latencies_ms": latencies}


def percentile(values: list[float], q: float) -> float:
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10, help="streaming time of each run")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each client and setting")
    parser.add_argument("--client", choices=CLIENTS, help=argparse.SUPPRESS)
    parser.add_argument("--device-rate", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--ports", type=int, nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client:
        return client_process(args)

    settings = [(n, 2000) for n in HEADSET_COUNTS] + [(1, r) for r in RATES_HZ if r != 2000]
    runs: dict[tuple, list[dict]] = {}
    loads = []
    with contextlib.ExitStack() as stack:
        sims = [stack.enter_context(SimulatorProcess()) for _ in range(max(HEADSET_COUNTS))]
        for _ in range(args.repeats):
            for headsets, rate in settings:
                for client in CLIENTS:
                    loads.append(os.getloadavg()[0])
                    runs.setdefault((headsets, rate, client), []).append(
                        measure(client, sims[:headsets], rate, args.seconds))

    print(f"EEG from the headset simulator, batches of {BATCH_LEN}; {args.repeats} runs of {args.seconds:g} s "
          f"per client and setting; {os.cpu_count()} cores, load average {min(loads):.1f}-{max(loads):.1f}")
    print("CPU: % of one core (process user + system time per second of wall time), median (lowest-highest) of the")
    print("runs; sleeps/s: voluntary context switches per second (median); latency: callback time minus the send time")
    print("of the frame that completed the batch, over every batch")
    print(f"{'headsets':>8} {'samples/s':>9} |" + "".join(f"{c + ' CPU %':>22}" for c in CLIENTS)
          + f" | {'numpy/zento':>11} {'naive/zento':>11} |" + "".join(f"{c + ' p50/p99 ms':>23}" for c in CLIENTS)
          + f" | {'sleeps/s':>16} | {'batches (expected)':>20}")
    for headsets, rate in settings:
        r = {c: runs[(headsets, rate, c)] for c in CLIENTS}
        cpu = {c: sorted(x["cpu_percent"] for x in r[c]) for c in CLIENTS}
        median = {c: statistics.median(cpu[c]) for c in CLIENTS}
        lat = {c: [v for x in r[c] for v in x["latencies_ms"]] for c in CLIENTS}
        sleeps = "/".join(f"{statistics.median(x['sleeps_per_s'] for x in r[c]):.0f}" for c in CLIENTS)
        batches = "/".join(f"{statistics.median(x['batches'] for x in r[c]):g}" for c in CLIENTS)
        expected = headsets * rate * args.seconds / BATCH_LEN
        print(f"{headsets:>8} {rate:>9} |"
              + "".join(f"{median[c]:>8.2f} ({cpu[c][0]:>5.2f}-{cpu[c][-1]:>5.2f})" for c in CLIENTS)
              + f" | {median['numpy peer'] / median['zento_sdk']:>10.1f}x"
              + f" {median['naive peer'] / median['zento_sdk']:>10.1f}x |"
              + "".join(f"{percentile(lat[c], 0.5):>14.2f} /{percentile(lat[c], 0.99):>6.2f}" for c in CLIENTS)
              + f" | {sleeps:>16} | {batches:>12} ({expected:g})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
