"""Floods of new names on the veth pair, for the flood tests and bench/link/mdns_floods.py (inside
a network namespace whose veth0 holds the senders' addresses): senders, each with an address of its
own on veth0, multicast packets of resolved services (PTR, SRV and TXT records, and the A record of
their host) whose names are never repeated. A sender's packet is built once; each send writes the
packet's number into its names."""
import socket
import struct
import subprocess

from .mdns_peers import A, GROUP, PTR, SERVICE_TYPE, SRV, TXT, Injector, sender_socket

SERVICES_PER_PACKET = 16
CROWD_ADDRESSES = [f"10.3.{i // 250}.{i % 250 + 1}" for i in range(1000)]
# As many headsets as were tried announcing at once, each at an address of its own.
HEADSET_ADDRESSES = [f"10.5.{i // 250}.{i % 250 + 1}" for i in range(1100)]
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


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


NUMBER_FIELD = b"-000000"  # where a packet's number goes in each of its names, as crowd_packet writes number 0


def crowd_packet(sender: int, number: int, services: int = SERVICES_PER_PACKET) -> bytes:
    """Packet `number` of sender `sender`: `services` services of its own host, resolved."""
    w = PacketWriter()
    host = f"h{sender}-{number:06x}.local."
    for i in range(services):
        instance = f"c{sender}-{number:06x}-{i:x}.{SERVICE_TYPE}"
        w.record(SERVICE_TYPE, PTR, 1, 4500, lambda: w.name(instance))
        w.record(instance, SRV, 0x8001, 120, lambda: struct.pack("!HHH", 0, 0, 7100) + w.name(host, ahead=6))
        txt = f"sn=C{sender}-{number:06x}-{i:x}".encode()
        w.record(instance, TXT, 0x8001, 4500, bytes([len(txt)]) + txt)
    w.record(host, A, 0x8001, 120, socket.inet_aton("10.1.1.9"))
    return w.packet()


class Senders:
    """Senders with addresses of their own on veth0, multicasting out of it through one socket (each
    packet carries its source address): heard once, across the pair."""

    def __init__(self, addresses: list[str]) -> None:
        interface = socket.if_nametoindex("veth0")
        # Bound to veth0's own address: a socket bound to any address would share the port's
        # multicast with the browser's socket (the kernel hands each packet to one of them).
        self._socket = sender_socket(socket.AF_INET, 5353, "10.1.1.1")
        any_address = b"\0" * 4
        request = struct.pack("=4s4si", any_address, any_address, interface)  # struct ip_mreqn
        self._socket.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, request)
        self._socket.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        # struct in_pktinfo: the interface and the source address of each packet
        self._sources = [struct.pack("=i4s4s", interface, socket.inet_aton(a), b"\0" * 4) for a in addresses]

    def __len__(self) -> int:
        return len(self._sources)

    def send(self, sender: int, packet: bytes) -> None:
        self._socket.sendmsg([packet], [(socket.IPPROTO_IP, IP_PKTINFO, self._sources[sender])], 0, GROUP)

    def close(self) -> None:
        self._socket.close()


def add_addresses(addresses: list[str]) -> None:
    """Gives veth0 the senders' addresses."""
    subprocess.run(["ip", "-batch", "-"], input="".join(f"addr add {a}/32 dev veth0\n" for a in addresses), text=True,
                   check=True)


class Loopback:
    """One sender on the loopback, at a headset's own address unless told otherwise."""

    def __init__(self, address: str = "127.0.0.1") -> None:
        self._injector = Injector(source=address)

    def __len__(self) -> int:
        return 1

    def send(self, sender: int, packet: bytes) -> None:
        self._injector.send(packet)

    def close(self) -> None:
        self._injector.close()


class Flood:
    """New resolved names, `per_packet` to a packet, from the senders in turn: no name comes twice."""

    def __init__(self, senders, per_packet: int) -> None:
        self.senders = senders
        self.per_packet = per_packet
        self._templates = [crowd_packet(s, 0, per_packet) for s in range(len(senders))]
        self.sent = 0

    def send(self, packets: int = 1) -> None:
        for _ in range(packets):
            k = self.sent % len(self.senders)
            number = self.sent // len(self.senders)
            assert number <= 0xFFFFFF, "the number field would overflow"
            self.senders.send(k, self._templates[k].replace(NUMBER_FIELD, b"-%06x" % number))
            self.sent += 1
