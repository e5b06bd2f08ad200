"""A crowd of services on the veth pair, and a headset that keeps announcing through it: run as
`python -m test_mdns.mdns_flood` (tests/python on the path) inside the tests' network namespace.

Several senders, each with an address of its own on veth0, multicast packets of 16 resolved
services (PTR, SRV and TXT records, and the A record of their host) whose names are never
repeated, at a given total rate; the packets are built before the flood starts and sent as they
are. The headset (127.0.0.1, on the loopback) announces once every `--per-announcement` flood
packets, so that a test counts announcements, not seconds: on a slower machine the flood is
slower and the announcements come later alike. Prints one line when it is done: the flood packets
sent, the seconds they took, and the headset's announcements."""
import argparse
import socket
import struct
import sys
import time

from .mdns_peers import A, GROUP, PTR, SERVICE_TYPE, SRV, TXT, Injector, announcement, sender_socket

SERVICES_PER_PACKET = 16
PACKETS_PER_SENDER = 1500  # built before the flood; the pool goes round, long after its names are forgotten
SENDER_ADDRESSES = [f"10.1.1.{20 + i}" for i in range(1, 5)]


class PacketWriter:
    """A DNS response written with name compression, as responders write theirs."""

    def __init__(self) -> None:
        self.body = bytearray()
        self.names: dict[str, int] = {}
        self.count = 0

    def name(self, name: str, ahead: int = 0) -> bytes:
        """The name as written at the end of the body, `ahead` bytes further on."""
        labels = name.rstrip(".").split(".")
        out = b""
        for i in range(len(labels)):
            suffix = ".".join(labels[i:])
            if suffix in self.names:
                return out + struct.pack("!H", 0xC000 | self.names[suffix])
            offset = 12 + len(self.body) + ahead + len(out)
            if offset < 0x3FFF:
                self.names[suffix] = offset
            out += bytes([len(labels[i])]) + labels[i].encode()
        return out + b"\0"

    def record(self, owner: str, rtype: int, rclass: int, ttl: int, rdata) -> None:
        self.body += self.name(owner)
        head = len(self.body)
        self.body += struct.pack("!HHIH", rtype, rclass, ttl, 0)
        data = rdata() if callable(rdata) else rdata  # rdata may compress against the names before it
        self.body += data
        struct.pack_into("!H", self.body, head + 8, len(data))
        self.count += 1

    def packet(self) -> bytes:
        return struct.pack("!HHHHHH", 0, 0x8400, 0, self.count, 0, 0) + bytes(self.body)


def crowd_packet(sender: int, number: int) -> bytes:
    """Packet `number` of sender `sender`: 16 services of its own host, resolved."""
    w = PacketWriter()
    host = f"h{sender}-{number:04x}.local."
    for i in range(SERVICES_PER_PACKET):
        instance = f"c{sender}-{number:04x}-{i:x}.{SERVICE_TYPE}"
        w.record(SERVICE_TYPE, PTR, 1, 4500, lambda: w.name(instance))
        w.record(instance, SRV, 0x8001, 120, lambda: struct.pack("!HHH", 0, 0, 7100) + w.name(host, ahead=6))
        txt = f"sn=C{sender}-{number:04x}-{i:x}".encode()
        w.record(instance, TXT, 0x8001, 4500, bytes([len(txt)]) + txt)
    w.record(host, A, 0x8001, 120, socket.inet_aton("10.1.1.9"))
    return w.packet()


def crowd_socket(address: str) -> socket.socket:
    s = sender_socket(socket.AF_INET, 5353, address)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)  # heard once, across the pair
    return s


def flood(rate: float, before: int, announcements: int, per_announcement: int, headset: bytes) -> tuple[int, float]:
    """Sends `before` flood packets, then `announcements` times the headset's announcement followed
    by `per_announcement` flood packets; the flood paced to `rate` packets a second overall."""
    senders = [crowd_socket(a) for a in SENDER_ADDRESSES]
    pools = [[crowd_packet(s, n) for n in range(PACKETS_PER_SENDER)] for s in range(len(senders))]
    announcer = Injector()
    schedule = [before + k * per_announcement for k in range(announcements)]
    total = before + announcements * per_announcement
    sent = 0
    start = time.monotonic()
    while sent < total:
        # After a stall, at most 5 ms of packets at once: a burst would overflow the receiver's socket
        # buffer, and the headset's announcement with it, which is no flood of a steady rate.
        due = min(total, int((time.monotonic() - start) * rate) + 1, sent + rate // 200)
        while sent < due:
            if schedule and sent == schedule[0]:
                announcer.send(headset)
                schedule.pop(0)
            k = sent % len(senders)
            senders[k].sendto(pools[k][(sent // len(senders)) % PACKETS_PER_SENDER], GROUP)
            sent += 1
        time.sleep(0.0005)
    return sent, time.monotonic() - start


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rate", type=float, default=12000)
    parser.add_argument("--before", type=int, default=12000)
    parser.add_argument("--announcements", type=int, default=2)
    parser.add_argument("--per-announcement", type=int, default=12000)
    parser.add_argument("--headset", nargs=3, metavar=("NAME", "PORT", "SN"), default=("zento-h", "7001", "H1"))
    args = parser.parse_args()
    name, port, sn = args.headset
    headset = announcement(name, int(port), [f"sn={sn}".encode()])
    sent, seconds = flood(args.rate, args.before, args.announcements, args.per_announcement, headset)
    print(f"flood: {sent} packets in {seconds:.2f} s ({sent / seconds:.0f}/s), {args.announcements} announcements",
          flush=True)


if __name__ == "__main__":
    sys.exit(main())
