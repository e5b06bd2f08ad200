#!/usr/bin/python3
"""Throughput of a firmware update of the MCU over TCP against the headset simulator: zento_sdk
against a bare-socket Python host doing the same exchange, in one run.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/dfu/dfu_bench.py [--kib 256 1024] [--repeats 3]

The device asks for each 512-byte chunk only after it stored the one before, so an update moves
one chunk per round trip: the figure is bounded by the round trip through the host's reply
handling and the simulator's, not by the link's bandwidth.
- zento_sdk: tcp_start_dfu over a connected ZentoClient; the time runs from the call until the
  state callback reports TransferFinished, and on to Completed;
- socket peer: a blocking socket that sends OTA_START, answers each DOWNLOADING with its chunk
  (protobuf encoding in Python), then the reboot command: the least a host can do per chunk.
Figures: bytes per second and chunks per second of the transfer (start to TransferFinished), the
median over the repeats, which run interleaved. Never fails on speed.
"""

import argparse
import asyncio
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from sim.harness import SimulatorProcess  # noqa: E402
from sim.raw_host import RawHost  # noqa: E402
from sim.schema import load_schema  # noqa: E402

import zento_sdk as z  # noqa: E402

CHUNK = 512


def image_bytes(length: int) -> bytes:
    return bytes((i * 31 + (i >> 8)) & 0xFF for i in range(length))


def zento_update(sim: SimulatorProcess, path: str) -> tuple[float, float]:
    """Seconds from the call to TransferFinished and to Completed."""
    reached: dict[str, float] = {}
    ended = threading.Event()

    def on_state(state: str) -> None:
        reached.setdefault(state, time.perf_counter())
        if state in ("Completed", "Error"):
            ended.set()

    z.set_dfu_state_py_callback(on_state)
    client = z.ZentoClient("127.0.0.1", sim.port)

    async def start() -> float:
        await client.start_data_stream(z.MessageParser("bench", z.MsgType.Zento))
        began = time.perf_counter()
        await z.tcp_start_dfu(client, path)
        return began

    began = asyncio.run(start())
    if not ended.wait(600) or "Completed" not in reached:
        raise RuntimeError(f"the update did not complete: {reached}")
    client.disconnect_tcp_blocking()
    z.set_dfu_state_py_callback(None)
    return reached["TransferFinished"] - began, reached["Completed"] - began


def peer_update(sim: SimulatorProcess, schema, image: bytes) -> tuple[float, float]:
    """The same exchange over a bare socket."""
    host = RawHost(sim.port, schema)
    R = schema.OtaConfigResp
    began = time.perf_counter()
    start = schema.AppMain(msg_id=1)
    start.ota_cfg.cmd = schema.OtaConfig.OTA_START
    start.ota_cfg.file_size = len(image)
    start.ota_cfg.ota_data.data = image[:40]
    host.send(start)
    finished = None
    while True:
        reply = host.next_message(timeout=30).ota_resp
        if reply.state == R.DOWNLOADING:
            chunk = schema.AppMain(msg_id=2)
            data = image[reply.offset:reply.offset + CHUNK]
            chunk.ota_cfg.ota_data.offset = reply.offset
            chunk.ota_cfg.ota_data.data = data
            chunk.ota_cfg.ota_data.finished = reply.offset + len(data) >= len(image)
            host.send(chunk)
        elif reply.state == R.DOWNLOAD_FINISHED:
            finished = time.perf_counter() - began
            reboot = schema.AppMain(msg_id=3)
            reboot.ota_cfg.cmd = schema.OtaConfig.OTA_REBOOT
            host.send(reboot)
        elif reply.state == R.REBOOTED:
            host.close()
            return finished, time.perf_counter() - began


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kib", type=int, nargs="+", default=[256, 1024])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    schema = load_schema()
    print(f"{'image':>9} {'client':>12} {'transfer KB/s':>14} {'chunks/s':>9} {'to Completed s':>15}")
    with SimulatorProcess() as sim, tempfile.TemporaryDirectory() as folder:
        for kib in args.kib:
            image = image_bytes(kib * 1024)
            path = Path(folder) / f"image_{kib}.ota"
            path.write_bytes(image)
            runs: dict[str, list[tuple[float, float]]] = {"zento_sdk": [], "socket peer": []}
            for _ in range(args.repeats):
                sim.control.reset()
                runs["zento_sdk"].append(zento_update(sim, str(path)))
                sim.control.reset()
                runs["socket peer"].append(peer_update(sim, schema, image))
            for name, times in runs.items():
                transfer = statistics.median(t for t, _ in times)
                total = statistics.median(t for _, t in times)
                print(f"{kib:>6} KiB {name:>12} {len(image) / transfer / 1000:>14.0f} "
                      f"{len(image) / CHUNK / transfer:>9.0f} {total:>15.2f}")


if __name__ == "__main__":
    main()
