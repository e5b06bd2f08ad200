"""Runs the headset simulator until a control client asks it to shut down.

Prints one JSON line {"port": N, "control": M} on stdout once both ports listen (and writes the
same line to --ports-file when given), then logs to stderr only.
"""
import argparse
import asyncio
import json
import logging
import os
import sys
from pathlib import Path

from .control import serve_control
from .schema import DEFAULT_PROTO_DIR, load_schema
from .simulator import Simulator
from .tcp_link import serve_tcp


def _parse_args() -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="python3 -m sim", description=__doc__)
    p.add_argument("--port", type=int, default=0, help="device port (default: a free one)")
    p.add_argument("--control-port", type=int, default=0, help="control port (default: free)")
    p.add_argument("--speed", type=float, default=1.0,
                   help="data rate as a multiple of real time (default 1)")
    p.add_argument("--proto-dir", type=Path, default=DEFAULT_PROTO_DIR)
    p.add_argument("--ports-file", type=Path, help="also write the ports line to this file")
    p.add_argument("-v", "--verbose", action="store_true")
    return p.parse_args()


def _announce(line: str, ports_file: Path | None) -> None:
    if ports_file is not None:
        tmp = ports_file.with_name(ports_file.name + ".tmp")
        tmp.write_text(line + "\n")
        os.replace(tmp, ports_file)  # readers never see half a line
    print(line, flush=True)


async def _run(args: argparse.Namespace) -> None:
    sim = Simulator(load_schema(args.proto_dir), speed=args.speed)
    shutdown = asyncio.Event()
    device = await serve_tcp(sim, args.port)
    control = await serve_control(sim, shutdown, args.control_port)
    ports = {"port": device.sockets[0].getsockname()[1],
             "control": control.sockets[0].getsockname()[1]}
    _announce(json.dumps(ports), args.ports_file)
    await shutdown.wait()
    sim.close_links()
    device.close()
    control.close()


def main() -> int:
    args = _parse_args()
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG if args.verbose else logging.WARNING,
                        format="sim %(levelname)s %(message)s")
    asyncio.run(_run(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
