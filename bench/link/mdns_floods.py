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
  churn     300 new names/s, one a packet, from the headset's own address; the headset announces 8
            times and must be reported once

Figures per flood and phase: the continuous scan's and the one-shot's time from the headset's first
announcement to the callback or the result ("-" for not within the trial), and how often the headset
was reported; for `headsets`, how many of the 1,100 were reported once at their own address. The
aim: reported within 2 s, found within 3 s. Never fails on speed.

What the figures show (8 cores, busy with other builds; 3 runs at each of 3 phases): with a budget
per claimed sender address, the spoofed and random floods kept the headset out in every trial, 1,023
of the 1,100 headsets were reported, and churn from the headset's address had it reported at each
of its 8 announcements; the crowd was cheap (its senders were over budget, their names dropped
unparsed) and the headset reported within milliseconds. With no budget, the headset is reported
within 0.1 s under the spoofed, burst and churn floods, and under the random one within 0.1 s or at
its second announcement (about 1 s); once under churn, at most twice under a flood of more new names
a second than the cache holds; each of the 1,100 headsets once, at its own address. The crowd's
192,000 new names a second outran the browser's thread: its socket's backlog delayed every packet
by some hundred milliseconds and the kernel dropped many (37,000 of some 55,000 in 5 s), at times the
headset's next announcement too; of 21 trials (7 at each phase) 19 had it reported 0.35 to 1.9 s
after its first announcement, two at its third (2.6 and 2.7 s). Now the browser empties its socket
as packets come, takes a packet whose service names it all knows in at once and lets packets with
a new name wait behind (4 MB; the oldest give way, their names remembered): the kernel drops none,
and in 21 trials the headset is reported at its first announcement (0.3 s, twice) or at its second,
1.01 to 1.03 s after its first (its first waits behind the crowd and is pushed out before its turn
to be told). The other floods are as before: under the random one within 0.06 s or at the second
announcement, under the others within 2 ms; 1,100 of 1,100 headsets once each, at their own address.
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

from test_mdns.mdns_flood import CROWD_ADDRESSES, HEADSET_ADDRESSES, Flood, Loopback, Senders, add_addresses  # noqa: E402
from test_mdns.mdns_peers import Injector, announcement, instance  # noqa: E402

INSIDE = "ZENTO_MDNS_FLOODS_NETNS"
HEADSET = ("zento-h", 7001, "H1")
ANNOUNCEMENTS = 4  # the headset's, a second apart; churn's 8
RANDOM_POOL = [f"10.4.{i // 250}.{i % 250 + 1}" for i in range(4096)]
SETUP = ("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"
         " && ip link add veth0 type veth peer name veth1"
         " && ip link set veth0 addrgenmode none && ip link set veth1 addrgenmode none"
         " && ip addr add 10.1.1.1/24 dev veth0 && ip addr add 10.1.1.2/24 dev veth1"
         " && echo 1 > /proc/sys/net/ipv4/conf/veth1/accept_local"
         " && ip link set veth0 up && ip link set veth1 up")


class Shuffled:
    """Senders taken at random from a pool, whatever turn the flood gives."""

    def __init__(self, addresses: list[str]) -> None:
        self._senders = Senders(addresses)
        self._pick = random.Random(1).randrange

    def __len__(self) -> int:
        return 1

    def send(self, sender: int, packet: bytes) -> None:
        self._senders.send(self._pick(len(self._senders)), packet)


class Headsets:
    """Each of the 1,100 headsets announces once, from and at its own address."""

    def __init__(self) -> None:
        self._senders = Senders(HEADSET_ADDRESSES)
        self.sent = 0

    def send(self, packets: int = 1) -> None:
        for _ in range(packets):
            i, self.sent = self.sent, self.sent + 1
            self._senders.send(i, announcement(f"hs{i}", 7100, [b"sn=HS"], (HEADSET_ADDRESSES[i],)))


# Each flood: how it is made, and how many of its packets are due `elapsed` seconds after it began.
FLOODS = {
    "spoof": (lambda: Flood(Loopback(), 3), lambda elapsed: int(elapsed * 1000)),
    "random": (lambda: Flood(Shuffled(RANDOM_POOL), 3), lambda elapsed: int(elapsed * 12000)),
    "burst": (lambda: Flood(Senders(HEADSET_ADDRESSES), 3),
              lambda elapsed: int(elapsed) * 1100 + min(1100, int(elapsed % 1.0 * 1100 / 0.15))),
    "headsets": (Headsets, lambda elapsed: min(1100, int(elapsed * 1100))),
    "crowd": (lambda: Flood(Senders(CROWD_ADDRESSES), 16), lambda elapsed: int(elapsed * 12000)),
    "churn": (lambda: Flood(Loopback(), 1), lambda elapsed: int(elapsed * 300)),
}


def send(kind: str, phase: float, announcements: int) -> None:
    """The sender process: floods and announces the headset; prints when the headset announced."""
    make, due = FLOODS[kind]
    flood = make()
    headset = Injector()
    name, port, sn = HEADSET
    packet = announcement(name, port, [f"sn={sn}".encode(), b"model=Z32"])
    schedule = [phase + k for k in range(announcements)]
    end = schedule[-1] + 1.0
    announced = []
    start = time.monotonic()
    while (elapsed := time.monotonic() - start) < end:
        if schedule and elapsed >= schedule[0]:
            headset.send(packet)
            announced.append(time.monotonic())
            schedule.pop(0)
        flood.send(min(due(elapsed) - flood.sent, 60))  # a slow sender catches up in small steps
        time.sleep(0.0003)
    print(json.dumps({"announced": announced, "sent": flood.sent, "seconds": time.monotonic() - start}), flush=True)


def trial(kind: str, phase: float, announcements: int) -> None:
    """One trial in a fresh process: prints its figures as JSON."""
    import zento_sdk as z

    name, port, sn = HEADSET
    reports: list[tuple[float, str, str]] = []
    lock = threading.Lock()

    def on_result(result) -> None:
        now = time.monotonic()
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
               "one_shot": found[0] - first if found else None, "rate": sent["sent"] / sent["seconds"]}
    if kind == "headsets":
        own = {instance(f"hs{i}"): address for i, address in enumerate(HEADSET_ADDRESSES)}
        figures["headsets"] = sum(1 for fullname in own if others.count((fullname, own[fullname])) == 1)
        figures["reported"] = len({fullname for fullname, _ in others if fullname in own})
        figures["wrong"] = sum(1 for fullname, addr in others if own.get(fullname) != addr)
    print(json.dumps(figures), flush=True)


PHASES = {"burst": [2.0, 2.1, 2.5], "headsets": [0.2, 0.5, 0.9]}
DEFAULT_PHASES = [2.3, 2.55, 2.8]


def ms(value) -> str:
    return "-" if value is None else f"{value * 1000:.0f}"


def inside(floods: list[str], runs: int) -> None:
    add_addresses(CROWD_ADDRESSES + RANDOM_POOL + HEADSET_ADDRESSES)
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
