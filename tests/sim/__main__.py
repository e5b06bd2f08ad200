"""Runs the headset simulator until a control client asks it to shut down.

Prints one JSON line {"port": N, "control": M} on stdout once both ports listen, then writes to
stderr only.
"""
import argparse
import asyncio
import json
import os
import sys
from pathlib import Path

from .control import serve_control
from .schema import DEFAULT_PROTO_DIR, load_schema
from .simulator import Simulator
from .tcp_link import serve_tcp


def _parse_args() -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="python3 -m sim", description=__doc__)
    p.add_argument("--host", default="127.0.0.1",
                   help="address the device port listens on (default 127.0.0.1; :: for IPv6)")
    p.add_argument("--port", type=int, default=0, help="device port (default: a free one)")
    p.add_argument("--control-port", type=int, default=0, help="control port (default: free)")
    p.add_argument("--speed", type=float, default=1.0,
                   help="data rate as a multiple of real time (default 1)")
    p.add_argument("--proto-dir", type=Path, default=DEFAULT_PROTO_DIR)
    p.add_argument("--ble", action="store_true",
                   help="also play the headset as a BLE peripheral on the bus DBUS_SYSTEM_BUS_ADDRESS names")
    p.add_argument("--exit-on-stdin-close", action="store_true",
                   help="shut down when stdin reaches its end (the parent holding it has gone)")
    return p.parse_args()


def _shut_down_at_stdin_end(shutdown: asyncio.Event) -> None:
    loop = asyncio.get_running_loop()
    fd = sys.stdin.fileno()

    def readable() -> None:
        if not os.read(fd, 4096):
            loop.remove_reader(fd)
            shutdown.set()

    loop.add_reader(fd, readable)


async def _run(args: argparse.Namespace) -> None:
    sim = Simulator(load_schema(args.proto_dir), speed=args.speed)
    shutdown = asyncio.Event()
    device = await serve_tcp(sim, args.port, args.host)
    control = await serve_control(sim, shutdown, args.control_port)
    if args.ble:
        from .ble_peripheral import BlePeripheral  # needs python3-dbusmock, only for BLE
        sim.ble = BlePeripheral(sim, asyncio.get_running_loop())
        sim.ble.start()
    ports = {"port": device.sockets[0].getsockname()[1],
             "control": control.sockets[0].getsockname()[1]}
    print(json.dumps(ports), flush=True)
    if args.exit_on_stdin_close:
        _shut_down_at_stdin_end(shutdown)
    await shutdown.wait()
    sim.close_links()
    device.close()
    control.close()


def main() -> int:
    try:
        asyncio.run(_run(_parse_args()))
    except KeyboardInterrupt:  # Ctrl-C is how a person running it by hand stops it
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
