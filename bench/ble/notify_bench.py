#!/usr/bin/python3
"""EEG arriving as BLE notifications through the BlueZ backend, against the same EEG arriving over
TCP, in one run: host CPU per second of data.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/ble/notify_bench.py [--seconds 10] [--rate 250]

One simulator plays the headset on TCP and, with --ble, as a BLE peripheral on a private
dbus-daemon (BlueZ played by python3-dbusmock). In each phase the simulator sends the same EEG
frames, one per notification over BLE, at the headset's rate: every 100 ms it bursts the frames
that rate fills (4 samples each), to every connected host.
- BLE: init_adapter, a scan, ble_connect; the received-data callback feeds a MessageParser, whose
  batches reach the EEG callback.
- TCP: a ZentoClient with its MessageParser, the same EEG callback.
Figure: getrusage user + system time of this process (every thread: the bus thread, the runtimes,
the callbacks) per second of data, and the BLE/TCP ratio. The control requests that pace the
bursts cost both phases alike. Never fails on speed.

What the figures show (runs of 10 s): BLE/TCP is 1.7-2.2 at 250 samples/s and 2.9-3.4 at 2,000. Over
BLE every frame is one D-Bus signal decoded on the bus thread, one hop to the listener task and
one Python call (the received-data callback that feeds the parser), where the TCP reader parses
many frames per read without entering Python until a batch is due.
"""
import argparse
import asyncio
import os
import resource
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from sim.harness import SimulatorProcess  # noqa: E402

SAMPLES_PER_FRAME = 4
TICK = 0.1


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def stream(sim, seconds: float, rate_hz: int, samples: list) -> tuple[float, int]:
    """Bursts `seconds` of EEG at `rate_hz`; the CPU this process spent per second of data, and
    the samples that reached the EEG callback."""
    frames_per_tick = rate_hz * TICK / SAMPLES_PER_FRAME
    sim.control.set(speed=1e-9)  # only the bursts
    start_cpu, start = cpu_seconds(), time.monotonic()
    due = 0.0
    for tick in range(int(seconds / TICK)):
        due += frames_per_tick
        sim.control.burst("eeg", int(due))
        due -= int(due)
        time.sleep(max(0.0, start + (tick + 1) * TICK - time.monotonic()))
    expected = int(seconds * rate_hz) - rate_hz  # all but the batch still gathering
    deadline = time.monotonic() + 10
    while samples[0] < expected and time.monotonic() < deadline:
        time.sleep(0.01)
    return (cpu_seconds() - start_cpu) / seconds, samples[0]


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--rate", type=int, default=250, help="EEG samples per second")
    args = p.parse_args()

    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = daemon.stdout.readline().strip()
    import zento_sdk._zento_sdk as z  # after the bus is named: the module opens it once

    samples = [0]
    lock = threading.Lock()

    def on_batch(batch):
        with lock:
            samples[0] += len(batch["lsl_timestamps"])

    z.set_eeg_data_callback(on_batch)
    try:
        with SimulatorProcess(ble=True) as sim:
            async def ble_connect():
                await z.init_adapter()
                found = threading.Event()
                ids = []
                z.set_scan_result_callback(lambda i, r: (ids.append(i), found.set()))
                z.ble_start_scan()
                found.wait(20)
                z.ble_stop_scan()
                await z.ble_connect(ids[0])
                return ids[0]

            parser = z.MessageParser("ble", z.MsgType.Zento)
            z.set_received_data_callback(lambda i, data: parser.receive_data(data))
            headset = asyncio.run(ble_connect())
            samples[0] = 0
            ble, ble_samples = stream(sim, args.seconds, args.rate, samples)
            asyncio.run(_disconnect(z, headset))
            z.set_received_data_callback(None)
            z.clear_eeg_buffer()  # the samples still gathering belong to the BLE phase

            async def tcp_connect():
                client = z.ZentoClient("127.0.0.1", sim.port)
                await client.start_data_stream(z.MessageParser("tcp", z.MsgType.Zento))
                return client

            client = asyncio.run(tcp_connect())
            samples[0] = 0
            tcp, tcp_samples = stream(sim, args.seconds, args.rate, samples)
            client.disconnect_tcp_blocking()
    finally:
        daemon.kill()
        daemon.wait()
    print(f"EEG at {args.rate} samples/s, {args.seconds:g} s of data, one frame per notification")
    print(f"  BLE (BlueZ notifications): {100 * ble:.2f} % of a core ({ble_samples} samples delivered)")
    print(f"  TCP (ZentoClient):         {100 * tcp:.2f} % of a core ({tcp_samples} samples delivered)")
    print(f"  BLE / TCP:                 {ble / tcp:.2f}")
    return 0


async def _disconnect(z, headset):
    await z.ble_disconnect(headset)


if __name__ == "__main__":
    sys.exit(main())
