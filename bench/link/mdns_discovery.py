#!/usr/bin/python3
"""Discovery time, from a headset's announcement to the callback: zento_sdk's continuous scan
against python3-zeroconf's ServiceBrowser, in one run, on the same packets.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/link/mdns_discovery.py [--count 50]

The script runs itself in a network namespace of its own (`unshare -rn`, loopback only, multicast
on), so nothing is sent to a real network. There one process holds both browsers; it sends each
headset's announcement (PTR, SRV, TXT and A in one packet, as a responder announces) to the mDNS
group from port 5353, notes the time, and waits until both browsers have reported the headset:
zento_sdk through mdns_start_scan_multi's callable (the MdnsScanResult of the resolved headset),
zeroconf through its browser's handler (ServiceStateChange.Added). The figures are the times from
the send to each callback: median, 99th percentile and maximum. Never fails on speed.

What the figures show: both browsers report a headset about 0.2 ms after its announcement leaves
(p99 under 1 ms), although the module's result crosses the browser thread, the scan task and the
callback pool before Python runs it. A real headset adds the responder's own timing on top:
python3-zeroconf probes its name for about 0.75 s before it announces, and answers a query only a
second after it last multicast the same records.
"""

import argparse
import asyncio
import os
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

INSIDE = "ZENTO_MDNS_BENCH_NETNS"
SETUP = "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"
SERVICE_TYPE = "_tolvane-eeg._tcp.local."
GROUP = ("224.0.0.251", 5353)
WAIT = 10.0


def name_bytes(name: str) -> bytes:
    return b"".join(bytes([len(label)]) + label.encode() for label in name.rstrip(".").split(".")) + b"\0"


def announcement(name: str, port: int) -> bytes:
    instance, host = f"{name}.{SERVICE_TYPE}", f"{name}.local."

    def record(owner, rtype, rdata, rclass=0x8001):
        return name_bytes(owner) + struct.pack("!HHIH", rtype, rclass, 120, len(rdata)) + rdata

    txt = b"".join(bytes([len(s)]) + s for s in (f"sn={name}".encode(), b"model=Z32"))
    records = [record(SERVICE_TYPE, 12, name_bytes(instance), 1),
               record(instance, 33, struct.pack("!HHH", 0, 0, port) + name_bytes(host)),
               record(instance, 16, txt), record(host, 1, socket.inet_aton("127.0.0.1"))]
    return struct.pack("!HHHHHH", 0, 0x8400, 0, len(records), 0, 0) + b"".join(records)


class Arrivals:
    """Callback times by headset name, for one browser."""

    def __init__(self) -> None:
        self.times: dict[str, float] = {}
        self.changed = threading.Condition()

    def note(self, name: str) -> None:
        now = time.monotonic()
        with self.changed:
            self.times.setdefault(name, now)
            self.changed.notify_all()

    def wait(self, name: str) -> float:
        with self.changed:
            if not self.changed.wait_for(lambda: name in self.times, WAIT):
                raise TimeoutError(f"{name} was not reported")
            return self.times[name]


def run(call, *args):
    async def main():
        return await call(*args)
    return asyncio.run(main())


def measure(count: int) -> None:
    from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf
    from zento_sdk import _zento_sdk as m

    ours, theirs = Arrivals(), Arrivals()
    run(m.mdns_start_scan_multi, lambda result: ours.note(result.sn))
    zeroconf = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)

    def on_change(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Added:
            theirs.note(name.split(".")[0])

    browser = ServiceBrowser(zeroconf, SERVICE_TYPE, handlers=[on_change])
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    sender.bind(("", 5353))
    time.sleep(1.0)  # both browsers' first queries are out; what follows is announcement traffic only
    delays: dict[str, list[float]] = {"zento_sdk": [], "zeroconf": []}
    for i in range(count):
        name = f"bench-{i}"
        sent = time.monotonic()
        sender.sendto(announcement(name, 7000 + i), GROUP)
        delays["zento_sdk"].append(ours.wait(name) - sent)
        delays["zeroconf"].append(theirs.wait(name) - sent)
    browser.cancel()
    zeroconf.close()
    run(m.mdns_stop_scan)
    print(f"announcement to callback over {count} headsets, ms: median / p99 / max")
    for who, values in delays.items():
        values = sorted(v * 1000 for v in values)
        p99 = values[min(len(values) - 1, round(0.99 * (len(values) - 1)))]
        print(f"  {who:10} {statistics.median(values):7.2f} / {p99:7.2f} / {values[-1]:7.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=50)
    args = parser.parse_args()
    if os.environ.get(INSIDE):
        measure(args.count)
        return
    inner = f"{SETUP} && exec {sys.executable} {os.path.abspath(__file__)} --count {args.count}"
    done = subprocess.run(["unshare", "-rn", "sh", "-c", inner], env=dict(os.environ, **{INSIDE: "1"}))
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
