#!/usr/bin/python3
"""Streaming EEG from headset simulators: zento_sdk against a native floor and three Python clients, in one run.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/client/stream_bench.py [--seconds 10] [--repeats 3]
       [--headsets 1 2 4 8] [--rates 2000] [--clients zento_sdk 'floor reader'] [--strace]

Each simulator plays one headset. Every client in turn connects to 1, 2, 4 or 8 of them at 2,000
samples/s, and to one at 250, 500, 1,000 and 4,000 samples/s (the device's fastest rate, 2,000,
played at twice real time), configures them, starts EEG, starts the IMU of the first headset (50
rows a second, at the same speed-up) and receives batches of 250 samples in microvolts through a
callback that notes each batch's last sequence number and when it came, and each IMU row through a
callback that notes its time stamp and when it came:
- zento_sdk: one ZentoClient with a MessageParser per headset, the module's EEG callback, and its
  IMU callback for every row (imu_buffer_len 1);
- floor reader: the least a native reader does for the same delivered result, built by this script
  with the system compiler from floor_reader.cpp (never part of the module): one thread, one epoll
  set, one recv per readiness, CRC, a hand-written protobuf walk and the AFE decode straight into
  the batch, then one interpreter-lock take and one call per batch (the module's dict of lists) and
  per IMU row (a list of one row). Every ratio is against it;
- numpy peer: what a competent Python user writes, an asyncio Protocol per headset feeding
  bench/numpy_peer.py (crcmod, python3-protobuf, one numpy decode per batch) that hands the
  callback the same dict of lists as the module;
- low-water peer: the numpy peer that also sets the socket's SO_RCVLOWAT to the bytes up to the
  frame that completes the batch in the making, so the kernel wakes it about once per batch rather
  than once per frame; it sets the mark only when that figure changes, once per batch;
- naive peer: an asyncio stream client that does everything per sample in Python (a table-driven
  CRC, int.from_bytes for each 24-bit word).
Each client runs in a process of its own. Figures:
- CPU: getrusage user + system time of that process (every thread; the simulators are other
  processes) per second of wall time while streaming, from one second after the stream started (the
  start's costs are not per batch), in % of one core;
- sleeps/s: voluntary context switches of that process per second, each one a sleep and a
  wake-up (the same order for every client), and the same per batch and headset (a batch holds 250
  samples of one headset's rate);
- with --strace: the system calls of every thread of the client process while it streams
  (`strace -c -f` attached for the streaming time only), per batch, and the commonest ones; strace
  slows each call, so CPU and latency of such a run are not comparable to others;
- latency: for each batch, the callback's time minus the simulator's send time of the frame that
  carried the batch's last sample (both CLOCK_MONOTONIC); p50 and p99 over the batches of every
  repeat. Each simulator numbers its samples from its own range, so a batch's last sample names
  its frame even when the module's process-wide batching mixes headsets;
- IMU latency: for each IMU row, the callback's time minus the simulator's send time of its frame,
  p50 and p99 over the rows of every repeat, while the EEG streams.
CPU is the median over the repeats, which run interleaved so load drifts hit every client alike.
Never fails on speed.

The module reads what the socket holds as soon as it is readable, as the numpy and naive peers
do: an IMU row or a reply waits for no batch. The low-water peer buys its few wake-ups with up to a
batch of delay for whatever comes between batches, IMU rows included. CPU varies far more between
sessions than within one (idle machines make each wake-up dearer), so compare ratios from one run,
not percentages from different runs.
"""

import argparse
import asyncio
import contextlib
import json
import os
import resource
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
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
CLIENTS = ("zento_sdk", "floor reader", "numpy peer", "low-water peer", "naive peer")


class BatchLog:
    """The callback of every client: the last sequence number of each batch and when it came."""

    def __init__(self) -> None:
        self.entries: list[tuple[int, float]] = []

        self.imu: list[tuple[int, float]] = []  # each IMU row's time stamp and when it came

    def __call__(self, batch: dict) -> None:
        self.entries.append((batch["sequence_numbers"][-1], time.monotonic()))

    def imu_row(self, timestamp: int) -> None:
        self.imu.append((timestamp, time.monotonic()))

    def imu_rows(self, rows: list) -> None:
        """The module's IMU callback: the time stamp leads each row."""
        now = time.monotonic()
        self.imu += [(int(row[0]), now) for row in rows]


def usage_now() -> dict:
    """CPU seconds and sleeps (voluntary context switches) of every thread of this process, and the wall clock."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return {"cpu": usage.ru_utime + usage.ru_stime, "sleeps": usage.ru_nvcsw, "wall": time.monotonic()}


STRACE_OUT: str | None = None  # where the client process writes its strace summary, with --strace


def tracer_attached() -> bool:
    with open("/proc/self/status") as status:
        return any(line.startswith("TracerPid:") and line.split()[1] != "0" for line in status)


@contextlib.contextmanager
def traced():
    """Counts this process's system calls (all threads) while in the block, when STRACE_OUT is set."""
    if STRACE_OUT is None:
        yield
        return
    tracer = subprocess.Popen(["strace", "-c", "-f", "-p", str(os.getpid()), "-o", STRACE_OUT],
                              stderr=subprocess.DEVNULL)
    while not tracer_attached():
        time.sleep(0.01)
    try:
        yield
    finally:
        tracer.send_signal(2)
        tracer.wait()


def syscall_summary(path: str) -> dict:
    """The total calls and the calls of each system call from an `strace -c` summary."""
    calls = {}
    with open(path) as summary:
        for line in summary:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    return calls


# Streaming settles before it is measured: the costs of starting a stream (connecting, the commands
# and their replies, the first batch workers) are not per batch. Latencies are taken over every
# batch and IMU row, the first ones included.
SETTLE_SECONDS = 1.0


async def stream_for(seconds: float) -> dict:
    """CPU seconds, sleeps and wall seconds of this process over `seconds` of streaming, once settled."""
    await asyncio.sleep(SETTLE_SECONDS)
    with traced():
        start = usage_now()
        await asyncio.sleep(seconds)
        end = usage_now()
    return {key: value - start[key] for key, value in end.items()}


# ---- zento_sdk ---------------------------------------------------------------------------------

async def run_module(ports: list[int], rate_hz: int, seconds: float, log: BatchLog) -> dict:
    import zento_sdk as z

    z.set_eeg_data_callback(log)
    z.set_cfg(BATCH_LEN, 1, 250)  # every IMU row to the callback as it comes
    z.set_imu_data_callback(log.imu_rows)
    clients = [z.ZentoClient("127.0.0.1", port) for port in ports]
    try:
        for k, client in enumerate(clients):
            await client.start_data_stream(z.MessageParser(f"bench-{k}", z.MsgType.Zento))
            await client.set_eeg_config(getattr(z.EegSampleRate, f"SR_{rate_hz}Hz"), z.EegSignalGain.GAIN_6,
                                        z.EegSignalSource.NORMAL)
        for client in clients:
            await client.start_eeg_stream()
        await clients[0].start_imu_stream()
        usage = await stream_for(seconds)
        await clients[0].stop_imu_stream()
        for client in clients:
            await client.stop_eeg_stream()
    finally:
        for client in clients:
            client.disconnect_tcp_blocking()
        z.set_eeg_data_callback(None)
        z.set_imu_data_callback(None)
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
        self.stream = EegStream(pb, lambda *batch: callback(batch_dict(*batch)), callback.imu_row)
        self.transport: asyncio.Transport | None = None

    def connection_made(self, transport: asyncio.Transport) -> None:
        self.transport = transport

    def data_received(self, data: bytes) -> None:
        self.stream.feed(data)


class LowWaterPeer(NumpyPeer):
    """Woken by the kernel once the bytes up to the batch-completing frame are in the socket."""

    def connection_made(self, transport: asyncio.Transport) -> None:
        super().connection_made(transport)
        self.socket = transport.get_extra_info("socket")
        self.mark = 1

    def data_received(self, data: bytes) -> None:
        self.stream.feed(data)
        mark = self.stream.bytes_to_batch() or 1
        if mark != self.mark:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVLOWAT, mark)
            self.mark = mark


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
        if message.imu.HasField("data"):
            self.callback.imu_row(message.imu.data.timestamp)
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


async def open_numpy_peer(pb, port: int, log: BatchLog, protocol=NumpyPeer) -> asyncio.Transport:
    loop = asyncio.get_running_loop()
    transport, _ = await loop.create_connection(lambda: protocol(pb, log), "127.0.0.1", port)
    return transport


async def open_low_water_peer(pb, port: int, log: BatchLog) -> asyncio.Transport:
    return await open_numpy_peer(pb, port, log, LowWaterPeer)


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


def start_commands(pb, rate_hz: int, headsets: int) -> list[tuple[int, bytes]]:
    """The frames that start the stream, each with the headset it goes to: configure and start EEG
    on every headset, then the IMU of the first."""
    freq = getattr(pb, f"EEG_SR_{rate_hz}Hz")
    return ([(k, command(pb, 1, eeg__config__freq=freq, eeg__config__gain=pb.EEG_GAIN_6,
                         eeg__config__source=pb.NORMAL, eeg__enable__value=False)) for k in range(headsets)]
            + [(k, command(pb, 2, eeg__mode=pb.EEG_MODE_NORMAL, eeg__enable__value=True)) for k in range(headsets)]
            + [(0, command(pb, 3, imu__enable__value=True))])


def stop_commands(pb, headsets: int) -> list[tuple[int, bytes]]:
    return ([(0, command(pb, 4, imu__enable__value=False))]
            + [(k, command(pb, 5, eeg__enable__value=False)) for k in range(headsets)])


async def run_python(open_peer, ports: list[int], rate_hz: int, seconds: float, log: BatchLog) -> dict:
    from sim.schema import load_schema

    pb = load_schema()
    transports = [await open_peer(pb, port, log) for port in ports]
    try:
        for k, frame in start_commands(pb, rate_hz, len(ports)):
            transports[k].write(frame)
        usage = await stream_for(seconds)
        for k, frame in stop_commands(pb, len(ports)):
            transports[k].write(frame)
    finally:
        for t in transports:
            t.close()
    return usage


# ---- the floor: a minimal native reader ---------------------------------------------------------

FLOOR_SOURCE = Path(__file__).with_name("floor_reader.cpp")
FLOOR_MODULE: str | None = None  # the built floor reader's path, in the client process


def build_floor_reader(directory: str) -> str:
    """Compiles floor_reader.cpp into an extension module for this interpreter, with the system compiler."""
    import sysconfig

    out = os.path.join(directory, "floor_reader" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run(["g++", "-std=c++20", "-O2", "-shared", "-fPIC", "-pthread",
                    f"-I{sysconfig.get_paths()['include']}", str(FLOOR_SOURCE), "-o", out], check=True)
    return out


async def run_floor(ports: list[int], rate_hz: int, seconds: float, log: BatchLog) -> dict:
    import importlib.util

    from sim.schema import load_schema

    spec = importlib.util.spec_from_file_location("floor_reader", FLOOR_MODULE)
    reader = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(reader)
    pb = load_schema()
    sockets = [socket.create_connection(("127.0.0.1", port)) for port in ports]
    try:
        for k, frame in start_commands(pb, rate_hz, len(ports)):
            sockets[k].sendall(frame)
        reader.start([s.fileno() for s in sockets], log, log.imu_rows, BATCH_LEN)
        try:
            usage = await stream_for(seconds)
            for k, frame in stop_commands(pb, len(ports)):
                sockets[k].sendall(frame)
        finally:
            reader.stop()
    finally:
        for s in sockets:
            s.close()
    return usage


RUNNERS = {
    "zento_sdk": run_module,
    "floor reader": run_floor,
    "numpy peer": lambda *args: run_python(open_numpy_peer, *args),
    "low-water peer": lambda *args: run_python(open_low_water_peer, *args),
    "naive peer": lambda *args: run_python(open_naive_peer, *args),
}


def client_process(args: argparse.Namespace) -> int:
    """One client's run, in this process: prints its usage and the batch log as JSON."""
    global STRACE_OUT, FLOOR_MODULE
    STRACE_OUT = args.strace_out
    FLOOR_MODULE = args.floor_module
    log = BatchLog()
    usage = asyncio.run(RUNNERS[args.client](args.ports, args.device_rate, args.seconds, log))
    print(json.dumps({**usage, "batches": log.entries, "imu": log.imu}))
    return 0


# ---- one measurement ---------------------------------------------------------------------------

def measure(client: str, sims: list[SimulatorProcess], rate_hz: int, seconds: float, strace: bool,
            floor_module: str) -> dict:
    device_rate = min(rate_hz, DEVICE_MAX_HZ)
    for k, sim in enumerate(sims):
        sim.control.reset()
        sim.control.set(next_seq=k << SEQ_RANGE_BITS, speed=rate_hz / device_rate)
    with tempfile.TemporaryDirectory() as tmp:
        strace_out = ["--strace-out", os.path.join(tmp, "strace")] if strace else []
        out = subprocess.run([sys.executable, __file__, "--client", client, "--device-rate", str(device_rate),
                              "--seconds", str(seconds), "--ports", *(str(s.port) for s in sims),
                              "--floor-module", floor_module, *strace_out],
                             check=True, capture_output=True, text=True).stdout
        syscalls = syscall_summary(strace_out[1]) if strace else {}
    run = json.loads(out)
    sent_at = {}
    for sim in sims:
        sent_at.update((e["seq"], e["t"]) for e in sim.control.sent() if e["kind"] == "eeg")
    latencies = []
    for last_seq, t in run["batches"]:
        frame_seq = last_seq - last_seq % SAMPLES_PER_FRAME  # every range starts on a frame
        if frame_seq in sent_at:
            latencies.append((t - sent_at[frame_seq]) * 1000)
    imu_sent_at = {e["seq"]: e["t"] for e in sims[0].control.sent() if e["kind"] == "imu"}
    imu_latencies = [(t - imu_sent_at[stamp]) * 1000 for stamp, t in run["imu"] if stamp in imu_sent_at]
    batches_streamed = len(sims) * rate_hz * run["wall"] / BATCH_LEN
    return {"cpu_percent": 100 * run["cpu"] / run["wall"], "sleeps_per_s": run["sleeps"] / run["wall"],
            "sleeps_per_batch": run["sleeps"] / batches_streamed,
            "syscalls_per_batch": {name: calls / batches_streamed for name, calls in syscalls.items()},
            "cpu_us_per_batch": 1e6 * run["cpu"] / batches_streamed,
            "batches": len(run["batches"]),
            "latencies_ms": latencies,
            "imu_rows": len(run["imu"]), "imu_sent": len(imu_sent_at), "imu_latencies_ms": imu_latencies}


def percentile(values: list[float], q: float) -> float:
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10, help="streaming time of each run")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each client and setting")
    parser.add_argument("--headsets", type=int, nargs="+", default=HEADSET_COUNTS, help="headset counts at 2,000/s")
    parser.add_argument("--rates", type=int, nargs="+", default=RATES_HZ, help="rates of one headset")
    parser.add_argument("--clients", nargs="+", choices=CLIENTS, default=CLIENTS, help="the clients to run")
    parser.add_argument("--strace", action="store_true", help="count the system calls of each client")
    parser.add_argument("--client", choices=CLIENTS, help=argparse.SUPPRESS)
    parser.add_argument("--device-rate", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--ports", type=int, nargs="+", help=argparse.SUPPRESS)
    parser.add_argument("--strace-out", help=argparse.SUPPRESS)
    parser.add_argument("--floor-module", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client:
        return client_process(args)

    clients = [c for c in CLIENTS if c in args.clients]
    settings = [(n, 2000) for n in args.headsets] + [(1, r) for r in args.rates if r != 2000]
    runs: dict[tuple, list[dict]] = {}
    loads = []
    with contextlib.ExitStack() as stack:
        floor_module = build_floor_reader(stack.enter_context(tempfile.TemporaryDirectory()))
        sims = [stack.enter_context(SimulatorProcess()) for _ in range(max(n for n, _ in settings))]
        for _ in range(args.repeats):
            for headsets, rate in settings:
                for client in clients:
                    loads.append(os.getloadavg()[0])
                    runs.setdefault((headsets, rate, client), []).append(
                        measure(client, sims[:headsets], rate, args.seconds, args.strace, floor_module))

    print(f"EEG from the headset simulator, batches of {BATCH_LEN}; {args.repeats} runs of {args.seconds:g} s "
          f"per client and setting; {os.cpu_count()} cores, load average {min(loads):.1f}-{max(loads):.1f}")
    print("CPU: % of one core (process user + system time per second of wall time), median (lowest-highest) of the")
    print("runs, and per batch; x floor: the client's CPU over the floor reader's; sleeps: voluntary context")
    print("switches per second and per batch of one headset (medians); latency: callback time minus the send time of")
    print("the frame that completed the batch, over every batch; IMU: callback time minus the send time of the row's")
    print("frame, over every row, and the rows received of those sent (medians)"
          + ("; syscalls: per batch, median" if args.strace else ""))
    print(f"{'headsets':>8} {'samples/s':>9}  {'client':<15}|{'CPU %':>22} {'us/batch':>9} {'x floor':>8} |"
          f"{'sleeps/s':>9} {'/batch':>7} |{'p50/p99 ms':>16} | {'batches (expected)':>20} |"
          f"{'IMU p50/p99 ms':>16} {'rows/sent':>10}" + (" | syscalls/batch" if args.strace else ""))
    for headsets, rate in settings:
        expected = headsets * rate * (args.seconds + SETTLE_SECONDS) / BATCH_LEN
        median_cpu = {c: statistics.median(x["cpu_percent"] for x in runs[(headsets, rate, c)]) for c in clients}
        for client in clients:
            r = runs[(headsets, rate, client)]
            cpu = sorted(x["cpu_percent"] for x in r)
            lat = [v for x in r for v in x["latencies_ms"]]
            imu = [v for x in r for v in x["imu_latencies_ms"]]
            ratio = median_cpu[client] / median_cpu["floor reader"] if "floor reader" in median_cpu else float("nan")
            line = (f"{headsets:>8} {rate:>9}  {client:<15}|{median_cpu[client]:>8.2f} ({cpu[0]:>5.2f}-{cpu[-1]:>5.2f})"
                    f" {statistics.median(x['cpu_us_per_batch'] for x in r):>9.0f} {ratio:>7.2f}x |"
                    f"{statistics.median(x['sleeps_per_s'] for x in r):>9.0f}"
                    f" {statistics.median(x['sleeps_per_batch'] for x in r):>7.2f} |"
                    f"{percentile(lat, 0.5):>8.2f} /{percentile(lat, 0.99):>6.2f} |"
                    f" {statistics.median(x['batches'] for x in r):>12g} ({expected:g}) |"
                    f"{percentile(imu, 0.5):>8.2f} /{percentile(imu, 0.99):>6.2f}"
                    f" {statistics.median(x['imu_rows'] for x in r):>5g}/{statistics.median(x['imu_sent'] for x in r):g}")
            if args.strace:
                names = {name for x in r for name in x["syscalls_per_batch"]}
                per_batch = {n: statistics.median(x["syscalls_per_batch"].get(n, 0) for x in r) for n in names}
                top = sorted((v, n) for n, v in per_batch.items() if n != "total")[::-1][:5]
                line += f" | {per_batch.get('total', 0):.1f}: " + ", ".join(f"{n} {v:.1f}" for v, n in top)
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
