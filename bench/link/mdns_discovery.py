#!/usr/bin/python3
"""Discovery time, from a headset's announcement to the callback: zento_sdk's continuous scan
against python3-zeroconf's ServiceBrowser, in one run, on the same packets; then the same for
zento_sdk alone after a flood of bogus names, with the memory the flood cost.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/link/mdns_discovery.py [--count 50] [--flood 100000]

The script runs itself in a network namespace of its own (`unshare -rn`, loopback only, multicast
on), so nothing is sent to a real network. There one process holds both browsers; it sends each
headset's announcement (PTR, SRV, TXT and A in one packet, as a responder announces) to the mDNS
group from port 5353, notes the time, and waits until both browsers have reported the headset:
zento_sdk through mdns_start_scan_multi's callable (the MdnsScanResult of the resolved headset),
zeroconf through its browser's handler (ServiceStateChange.Added). The figures are the times from
the send to each callback: median, 99th percentile and maximum. Never fails on speed.

The flood: 16 other peers (127.0.0.2 to 127.0.0.17) send `--flood` names of the headsets' type in
packets of 256 PTR records with a TTL of 4,500 s, taking turns, a packet every 2 ms: the browser
reads every packet and takes in every name, its cache forgetting the oldest names heard once; the
figures are the growth of the process's resident memory over the flood, and the time from a
headset's first announcement after it to the callback (it announces twice, a second apart, as a
headset re-announces). bench/link/mdns_floods.py meets a headset with floods as it announces.

What the figures show: both browsers report a headset about 0.2 ms after its announcement leaves
(p99 under 1 ms), although the module's result crosses the browser thread, the scan task and the
callback pool before Python runs it. A real headset adds the responder's own timing on top:
python3-zeroconf probes its name for about 0.75 s before it announces, and answers a query only a
second after it last multicast the same records. After a flood of 100,000 names the process has
grown by a few MB at most (the cache holds at most 2,048 services, and remembers the names it
pushed out in 4 MB), and a headset is reported at its first announcement, about as fast as before
the flood.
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

    def wait(self, name: str, timeout: float = WAIT) -> float:
        with self.changed:
            if not self.changed.wait_for(lambda: name in self.times, timeout):
                raise TimeoutError(f"{name} was not reported")
            return self.times[name]


def flood_packet(first: int, count: int) -> bytes:
    """`count` PTR records naming instances `first`, `first` + 1, ... (five hexadecimal digits)."""
    pointer = struct.pack("!H", 0xC000 | 12)
    records = []
    for i in range(first, first + count):
        owner = name_bytes(SERVICE_TYPE) if i == first else pointer
        rdata = b"\x05" + f"{i:05x}".encode() + pointer
        records.append(owner + struct.pack("!HHIH", 12, 1, 4500, len(rdata)) + rdata)
    return struct.pack("!HHHHHH", 0, 0x8400, 0, count, 0, 0) + b"".join(records)


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def run(call, *args):
    async def main():
        return await call(*args)
    return asyncio.run(main())


def sender(source: str) -> socket.socket:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    s.bind((source, 5353))
    return s


def measure_flood(names: int) -> None:
    from zento_sdk import _zento_sdk as m

    ours = Arrivals()
    run(m.mdns_start_scan_multi, lambda result: ours.note(result.sn))
    headset = sender("127.0.0.1")
    crowd = [sender(f"127.0.0.{i}") for i in range(2, 18)]
    headset.sendto(announcement("warm-up", 6999), GROUP)
    ours.wait("warm-up")  # the browser and its cache exist before the measurement
    before = resident_bytes()
    for first in range(0, names, 256):
        crowd[first // 256 % len(crowd)].sendto(flood_packet(first, min(256, names - first)), GROUP)
        time.sleep(0.002)  # the browser reads a packet in well under this: the socket drops none
    time.sleep(0.5)
    grown = resident_bytes() - before
    sent = time.monotonic()
    headset.sendto(announcement("after-flood", 6998), GROUP)
    try:
        delay = f"{(ours.wait('after-flood', 1.0) - sent) * 1000:.2f} ms"
    except TimeoutError:
        headset.sendto(announcement("after-flood", 6998), GROUP)
        try:
            delay = f"{(ours.wait('after-flood') - sent) * 1000:.2f} ms, at its second announcement"
        except TimeoutError:
            delay = "not reported within two announcements"
    run(m.mdns_stop_scan)
    print(f"after a flood of {names} names from 16 other peers: resident memory +{grown / 1e6:.1f} MB; "
          f"a headset's announcement to callback: {delay}")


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
    parser.add_argument("--flood", type=int, default=100_000, help="bogus names sent in the flood (0: none)")
    args = parser.parse_args()
    if os.environ.get(INSIDE):
        measure(args.count)
        if args.flood:
            measure_flood(args.flood)
        return
    inner = f"{SETUP} && exec {sys.executable} {os.path.abspath(__file__)} --count {args.count} --flood {args.flood}"
    done = subprocess.run(["unshare", "-rn", "sh", "-c", inner], env=dict(os.environ, **{INSIDE: "1"}))
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
