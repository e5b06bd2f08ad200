"""A crowd of services on the veth pair, and a headset that keeps announcing through it: run as
`python -m test_mdns.mdns_flood` (tests/python on the path) inside the tests' network namespace.

Several senders (four, or with --crowd a thousand), each with an address of its own on veth0,
multicast packets of 16 resolved services (PTR, SRV and TXT records, and the A record of their
host) whose names are never repeated, at a given total rate; each sender's packet is built before
the flood starts, and each send writes the packet's number into its names. The headset (127.0.0.1,
on the loopback) announces once every `--per-announcement` flood packets, so that a test counts
announcements, not seconds: on a slower machine the flood is slower and the announcements come
later alike. Prints one line when it is done: the flood packets and their senders, the seconds
they took, and the headset's announcements."""
import argparse
import socket
import struct
import sys
import time

from .mdns_peers import A, GROUP, PTR, SERVICE_TYPE, SRV, TXT, Injector, announcement, sender_socket

SERVICES_PER_PACKET = 16
SENDER_ADDRESSES = [f"10.1.1.{20 + i}" for i in range(1, 5)]
# A crowd, each of whose senders sends a share of the flood far under any budget of one sender.
CROWD_ADDRESSES = [f"10.3.{i // 250}.{i % 250 + 1}" for i in range(1000)]
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
IP_MULTICAST_ALL = 49  # Linux's value; the socket module does not name it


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


NUMBER_FIELD = b"-0000"  # where a packet's number goes in each of its names, as crowd_packet writes number 0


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


class Senders:
    """Senders with addresses of their own on veth0, multicasting out of it through one socket (each
    packet carries its source address): heard once, across the pair."""

    def __init__(self, addresses: list[str]) -> None:
        interface = socket.if_nametoindex("veth0")
        self._socket = sender_socket(socket.AF_INET, 5353)
        any_address = b"\0" * 4
        request = struct.pack("=4s4si", any_address, any_address, interface)  # struct ip_mreqn
        self._socket.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, request)
        self._socket.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        self._socket.setsockopt(socket.IPPROTO_IP, IP_MULTICAST_ALL, 0)  # it reads nothing: keep none queued
        # struct in_pktinfo: the interface and the source address of each packet
        self._sources = [struct.pack("=i4s4s", interface, socket.inet_aton(a), b"\0" * 4) for a in addresses]

    def __len__(self) -> int:
        return len(self._sources)

    def send(self, sender: int, packet: bytes) -> None:
        self._socket.sendmsg([packet], [(socket.IPPROTO_IP, IP_PKTINFO, self._sources[sender])], 0, GROUP)


def flood(senders: Senders, rate: float, before: int, announcements: int, per_announcement: int,
          headset: bytes) -> tuple[int, float]:
    """Sends `before` flood packets, then `announcements` times the headset's announcement followed
    by `per_announcement` flood packets; the flood paced to `rate` packets a second overall, the
    senders taking turns."""
    templates = [crowd_packet(s, 0) for s in range(len(senders))]
    assert (before + announcements * per_announcement) // len(senders) <= 0xFFFF, "the number field would overflow"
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
            senders.send(k, templates[k].replace(NUMBER_FIELD, b"-%04x" % (sent // len(senders))))
            sent += 1
        time.sleep(0.0005)
    return sent, time.monotonic() - start


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rate", type=float, default=12000)
    parser.add_argument("--before", type=int, default=12000)
    parser.add_argument("--announcements", type=int, default=2)
    parser.add_argument("--per-announcement", type=int, default=12000)
    parser.add_argument("--crowd", action="store_true", help="a thousand senders instead of four")
    parser.add_argument("--headset", nargs=3, metavar=("NAME", "PORT", "SN"), default=("zento-h", "7001", "H1"))
    args = parser.parse_args()
    name, port, sn = args.headset
    headset = announcement(name, int(port), [f"sn={sn}".encode()])
    senders = Senders(CROWD_ADDRESSES if args.crowd else SENDER_ADDRESSES)
    sent, seconds = flood(senders, args.rate, args.before, args.announcements, args.per_announcement, headset)
    print(f"flood: {sent} packets from {len(senders)} senders in {seconds:.2f} s ({sent / seconds:.0f}/s), "
          f"{args.announcements} announcements", flush=True)


if __name__ == "__main__":
    sys.exit(main())
