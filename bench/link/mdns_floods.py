#!/usr/bin/python3
"""A headset that announces once a second, met by floods at several phases, several runs each:
whether and how soon the continuous scan reports it and a one-shot for its serial number finds it.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/link/mdns_floods.py [--runs 3] [--floods spoof,random,...]

Runs itself in a network namespace of its own (`unshare -rn`: loopback and a veth pair whose
addresses are the flood's senders), so nothing leaves this machine. Each trial is a fresh process
(a fresh browser): it starts a continuous scan and a one-shot for the headset's serial number, then
a sender process that floods and has the headset (127.0.0.1, on the loopback) announce once a
second, first `phase` seconds after the flood began. The floods:

  spoof     1,000 packets/s of three new resolved names each, sent from the headset's own address
  random    12,000 packets/s of three new names each, each packet from another of 4,096 addresses
  burst     1,100 senders with three new names each within 0.15 s, again every second
  headsets  1,100 headsets announcing once each within 1 s, each from and at its own address
  crowd     1,000 senders at 12,000 packets/s, 16 new resolved names a packet
  churn     300 new names/s, one a packet, from those addresses; the headset announces 8 times and
            must be reported once

Figures per flood and phase: the continuous scan's and the one-shot's time from the headset's first
announcement to the callback or the result ("-" for not within the trial), and how often the headset
was reported; for `headsets`, how many of the 1,100 were reported once at their own address. The
aim: reported within 2 s, found within 3 s. Never fails on speed.
"""

import argparse
import asyncio
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parents[2] / "tests" / "python"
sys.path.insert(0, str(TESTS))

from test_mdns.mdns_flood import PacketWriter, Senders  # noqa: E402
from test_mdns.mdns_peers import A, PTR, SERVICE_TYPE, SRV, TXT, Injector, announcement, instance  # noqa: E402

INSIDE = "ZENTO_MDNS_FLOODS_NETNS"
HEADSET = ("zento-h", 7001, "H1")
ANNOUNCEMENTS = 4  # the headset's, a second apart; churn's 8
CROWD = [f"10.3.{i // 250}.{i % 250 + 1}" for i in range(1000)]
RANDOM_POOL = [f"10.4.{i // 250}.{i % 250 + 1}" for i in range(4096)]
HEADSET_ADDRESSES = [f"10.5.{i // 250}.{i % 250 + 1}" for i in range(1100)]
SETUP = ("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"
         " && ip link add veth0 type veth peer name veth1"
         " && ip link set veth0 addrgenmode none && ip link set veth1 addrgenmode none"
         " && ip addr add 10.1.1.1/24 dev veth0 && ip addr add 10.1.1.2/24 dev veth1"
         " && echo 1 > /proc/sys/net/ipv4/conf/veth1/accept_local"
         " && ip link set veth0 up && ip link set veth1 up")
COUNTER = b"00000000"  # where a packet's number goes in each of its names


def resolved_packet(tag: str, names: int, address: str) -> bytes:
    """`names` resolved services of one host at `address`, their names carrying COUNTER."""
    w = PacketWriter()
    host = f"{tag}-{COUNTER.decode()}.local."
    for i in range(names):
        name = f"{tag}-{COUNTER.decode()}-{i:x}.{SERVICE_TYPE}"
        w.record(SERVICE_TYPE, PTR, 1, 4500, lambda: w.name(name))
        w.record(name, SRV, 0x8001, 120, lambda: bytes([0, 0, 0, 0, 0x1b, 0xbc]) + w.name(host, ahead=6))
        txt = f"sn={tag}".encode()
        w.record(name, TXT, 0x8001, 4500, bytes([len(txt)]) + txt)
    w.record(host, A, 0x8001, 120, bytes(int(part) for part in address.split(".")))
    return w.packet()


def numbered(template: bytes, number: int) -> bytes:
    return template.replace(COUNTER, b"%08x" % number)


class Flood:
    """Packets due at times from the flood's start: (time, send)."""

    def __init__(self, kind: str) -> None:
        self.kind = kind
        self.loopback = Injector()
        if kind == "spoof":
            self.rate, template = 1000, resolved_packet("s", 3, "127.0.0.1")
            self.next = lambda n: self.loopback.send(numbered(template, n))
        elif kind in ("random", "churn"):
            self.rate = 12000 if kind == "random" else 300
            self.senders = Senders(RANDOM_POOL)
            template = resolved_packet("r", 3 if kind == "random" else 1, "10.1.1.9")
            pick = random.Random(1).randrange
            self.next = lambda n: self.senders.send(pick(len(RANDOM_POOL)), numbered(template, n))
        elif kind == "crowd":
            self.rate, self.senders = 12000, Senders(CROWD)
            template = resolved_packet("c", 16, "10.1.1.9")
            self.next = lambda n: self.senders.send(n % len(CROWD), numbered(template, n))
        elif kind == "burst":
            self.rate, self.senders = 1100 / 0.15, Senders(CROWD + RANDOM_POOL[:100])
            template = resolved_packet("b", 3, "10.1.1.9")
            self.next = lambda n: self.senders.send(n % 1100, numbered(template, n))
        elif kind == "headsets":
            self.rate, self.senders = 1100, Senders(HEADSET_ADDRESSES)
            self.next = lambda n: self.senders.send(n, announcement(f"hs{n}", 7100, [b"sn=HS"], (HEADSET_ADDRESSES[n],)))

    def due(self, elapsed: float) -> int:
        """How many flood packets are due `elapsed` seconds after the start."""
        if self.kind == "burst":
            whole, part = divmod(elapsed, 1.0)
            return int(whole) * 1100 + min(1100, int(part * self.rate))
        if self.kind == "headsets":
            return min(1100, int(elapsed * self.rate))
        return int(elapsed * self.rate)


def send(kind: str, phase: float, announcements: int) -> None:
    """The sender process: floods and announces the headset; prints when the headset announced."""
    flood = Flood(kind)
    headset = Injector()
    name, port, sn = HEADSET
    packet = announcement(name, port, [f"sn={sn}".encode(), b"model=Z32"])
    schedule = [phase + k for k in range(announcements)]
    end = schedule[-1] + 1.0
    announced, sent = [], 0
    start = time.monotonic()
    while (elapsed := time.monotonic() - start) < end:
        if schedule and elapsed >= schedule[0]:
            headset.send(packet)
            announced.append(time.monotonic())
            schedule.pop(0)
        due = min(flood.due(elapsed), sent + 60)  # a slow sender catches up in small steps
        while sent < due:
            flood.next(sent)
            sent += 1
        time.sleep(0.0003)
    print(json.dumps({"announced": announced, "sent": sent, "seconds": time.monotonic() - start}), flush=True)


def trial(kind: str, phase: float, announcements: int) -> None:
    """One trial in a fresh process: prints its figures as JSON."""
    import zento_sdk as z

    name, port, sn = HEADSET
    reports: list[tuple[float, str, str]] = []
    counted = [0]  # every report
    lock = threading.Lock()

    def on_result(result) -> None:
        now = time.monotonic()
        counted[0] += 1
        if result.sn in (sn, "HS"):
            with lock:
                reports.append((now, result.fullname, result.addr))

    async def main():
        await z.mdns_start_scan_multi(on_result)
        one_shot = asyncio.ensure_future(z.mdns_start_scan(sn))
        # A one-shot that the stop ends has found nothing.
        one_shot.add_done_callback(lambda f: f.cancelled() or f.exception() or found.append(time.monotonic()))
        sender = await asyncio.create_subprocess_exec(sys.executable, __file__, "--send", kind, str(phase),
                                                      str(announcements), stdout=asyncio.subprocess.PIPE)
        out, _ = await sender.communicate()
        await asyncio.sleep(0.3)
        await z.mdns_stop_scan()
        return json.loads(out)

    found: list[float] = []
    sent = asyncio.run(main())
    first = sent["announced"][0]
    with lock:
        mine = [t for t, fullname, _ in reports if fullname == instance(name)]
        others = [(fullname, addr) for _, fullname, addr in reports if fullname != instance(name)]
    figures = {"continuous": mine[0] - first if mine else None, "reports": len(mine),
               "one_shot": found[0] - first if found else None, "rate": sent["sent"] / sent["seconds"],
               "all": counted[0], "announced": [t - first for t in sent["announced"]], "mine": [t - first for t in mine]}
    if kind == "headsets":
        own = {instance(f"hs{i}"): HEADSET_ADDRESSES[i] for i in range(1100)}
        figures["headsets"] = sum(1 for fullname in own if others.count((fullname, own[fullname])) == 1)
        figures["reported"] = len({fullname for fullname, _ in others if fullname in own})
        figures["wrong"] = sum(1 for fullname, addr in others if own.get(fullname) != addr)
    print(json.dumps(figures), flush=True)


PHASES = {"burst": [2.0, 2.1, 2.5], "headsets": [0.2, 0.5, 0.9]}
DEFAULT_PHASES = [2.3, 2.55, 2.8]


def ms(value) -> str:
    return "-" if value is None else f"{value * 1000:.0f}"


def inside(floods: list[str], runs: int) -> None:
    addresses = CROWD + RANDOM_POOL + HEADSET_ADDRESSES
    subprocess.run(["ip", "-batch", "-"], input="".join(f"addr add {a}/32 dev veth0\n" for a in addresses),
                   text=True, check=True)
    for kind in floods:
        announcements = 8 if kind == "churn" else ANNOUNCEMENTS
        print(f"{kind}: continuous / one-shot, ms after the first announcement (- = not within {announcements} s);"
              f" reports of the headset", flush=True)
        for phase in PHASES.get(kind, DEFAULT_PHASES):
            rows = []
            for _ in range(runs):
                done = subprocess.run([sys.executable, __file__, "--trial", kind, str(phase), str(announcements)],
                                      capture_output=True, text=True, timeout=120)
                try:
                    rows.append(json.loads(done.stdout.strip().splitlines()[-1]))
                except (IndexError, json.JSONDecodeError):
                    print(f"  trial failed: {done.stdout[-500:]} {done.stderr[-2000:]}", flush=True)
            line = "  ".join(f"{ms(r['continuous'])}/{ms(r['one_shot'])} x{r['reports']}"
                             + (f" [{r['headsets']} once, {r['reported']} at all, {r['wrong']} wrong]" if kind == "headsets" else "")
                             for r in rows)
            rate = statistics.mean(r["rate"] for r in rows) if rows else 0
            print(f"  phase {phase:4.2f} s ({rate:6.0f} pkt/s): {line}", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--floods", default="spoof,random,burst,headsets,crowd,churn")
    parser.add_argument("--send", nargs=3, help=argparse.SUPPRESS)
    parser.add_argument("--trial", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.send:
        return send(args.send[0], float(args.send[1]), int(args.send[2]))
    if args.trial:
        return trial(args.trial[0], float(args.trial[1]), int(args.trial[2]))
    floods = args.floods.split(",")
    if os.environ.get(INSIDE):
        return inside(floods, args.runs)
    inner = f"{SETUP} && exec {sys.executable} {os.path.abspath(__file__)} --runs {args.runs} --floods {args.floods}"
    done = subprocess.run(["unshare", "-rn", "sh", "-c", inner], env=dict(os.environ, **{INSIDE: "1"}))
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
