"""The peers of the mDNS tests, inside their network namespace: headsets that python3-zeroconf
announces, injectors of hand-written packets (on the loopback, or a headset on the veth pair that
the host hears on two interfaces), and a collector of continuous-scan results."""
import asyncio
import socket
import struct
import threading

from zeroconf import IPVersion, ServiceInfo, Zeroconf

from zento_kernel_support import wait_until

SERVICE_TYPE = "_tolvane-eeg._tcp.local."
GROUP = ("224.0.0.251", 5353)
GROUP_V6 = "ff02::fb"
WAIT = 30.0  # seconds; generous, since only a fault makes a wait run out
HOSTILE_ADDRESS = "127.0.0.2"  # a peer on the loopback other than the headsets' 127.0.0.1

PTR, TXT, A, SRV, AAAA = 12, 16, 1, 33, 28


def instance(name: str) -> str:
    return f"{name}.{SERVICE_TYPE}"


class Headsets:
    """Headsets announced by python3-zeroconf on the namespace's loopback."""

    def __init__(self) -> None:
        self._zeroconf = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)

    def announce(self, name: str, port: int, properties: dict) -> ServiceInfo:
        """Registers the headset `name`; returns once its announcement has gone out."""
        info = ServiceInfo(SERVICE_TYPE, instance(name), port=port, properties=properties, server=f"{name}.local.",
                           addresses=[socket.inet_aton("127.0.0.1")])
        self._zeroconf.register_service(info)
        return info

    def withdraw(self, info: ServiceInfo) -> None:
        """Unregisters the headset: its records go out again with a TTL of 0."""
        self._zeroconf.unregister_service(info)

    def close(self) -> None:
        self._zeroconf.close()


def name_bytes(name: str) -> bytes:
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def record(name: str, rtype: int, ttl: int, rdata: bytes) -> bytes:
    return name_bytes(name) + struct.pack("!HHIH", rtype, 0x8001 if rtype != PTR else 1, ttl, len(rdata)) + rdata


def response(*records: bytes) -> bytes:
    return struct.pack("!HHHHHH", 0, 0x8400, 0, len(records), 0, 0) + b"".join(records)


def address_record(host: str, address: str, ttl: int) -> bytes:
    if ":" in address:
        return record(host, AAAA, ttl, socket.inet_pton(socket.AF_INET6, address))
    return record(host, A, ttl, socket.inet_aton(address))


def announcement(name: str, port: int, txt: list[bytes], addresses=("127.0.0.1",), ttl: int = 120) -> bytes:
    """A headset's announcement, written by hand: PTR, SRV, TXT (`txt` as its raw strings) and an
    A or AAAA record per address, with the cache-flush bit as responders set it. A TTL of 0 makes
    it the headset's goodbye."""
    host = f"{name}.local."
    txt_rdata = b"".join(bytes([len(s)]) + s for s in txt) or b"\0"
    return response(
        record(SERVICE_TYPE, PTR, ttl, name_bytes(instance(name))),
        record(instance(name), SRV, ttl, struct.pack("!HHH", 0, 0, port) + name_bytes(host)),
        record(instance(name), TXT, ttl, txt_rdata),
        *(address_record(host, a, ttl) for a in addresses))


def name_flood(first: int = 0, count: int = 256, ttl: int = 4500) -> bytes:
    """One packet of `count` PTR records of the headsets' type, each naming another instance (three
    hexadecimal digits from `first`), the type's name written once and then pointed to: 256 of
    them make 4,643 bytes."""
    pointer = struct.pack("!H", 0xC000 | 12)  # the type's name, right after the header
    records = []
    for i in range(first, first + count):
        owner = name_bytes(SERVICE_TYPE) if i == first else pointer
        rdata = b"\x03" + f"{i:03x}".encode() + pointer
        records.append(owner + struct.pack("!HHIH", PTR, 1, ttl, len(rdata)) + rdata)
    return response(*records)


def sender_socket(family: int, port: int, source: str = "") -> socket.socket:
    """A UDP socket that sends to the mDNS group from `source` (any address when empty) and `port`,
    beside the other users of port 5353, with its own packets looped back to this host."""
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 1)
    else:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    s.bind((source, port))
    return s


class Injector:
    """Sends raw packets to the mDNS group on the namespace's loopback, from port 5353 (as a
    responder does) or from another port, with the source address 127.0.0.1 or another given."""

    def __init__(self, source: str = "127.0.0.1") -> None:
        self._source = source
        self._socket = self._open(5353)

    def _open(self, port: int) -> socket.socket:
        s = sender_socket(socket.AF_INET, port, self._source)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        return s

    def send(self, packet: bytes, from_port: int = 5353) -> None:
        if from_port == 5353:
            self._socket.sendto(packet, GROUP)
            return
        with self._open(from_port) as other:
            other.sendto(packet, GROUP)

    def close(self) -> None:
        self._socket.close()


class VethHeadset:
    """A headset on veth0 (10.1.1.1 and fe80::1), written by hand: it multicasts its packets out of
    veth0 over IPv4 and IPv6, and the host hears each one twice, on veth0 and on veth1."""

    ADDRESSES = ("10.1.1.1", "fe80::1")

    def __init__(self) -> None:
        self._interface = socket.if_nametoindex("veth0")
        self._v4 = sender_socket(socket.AF_INET, 5353, "10.1.1.1")
        self._v4.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("10.1.1.1"))
        self._v6 = sender_socket(socket.AF_INET6, 5353)
        self._v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, self._interface)

    def send(self, packet: bytes, families=(4, 6)) -> None:
        if 4 in families:
            self._v4.sendto(packet, GROUP)
        if 6 in families:
            self._v6.sendto(packet, (GROUP_V6, 5353, 0, self._interface))

    def close(self) -> None:
        self._v4.close()
        self._v6.close()


class Results:
    """The continuous scan's callable: keeps each result as a tuple of its six attributes (it is
    called on a worker thread)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._items: list[tuple] = []

    def __call__(self, result) -> None:
        item = (result.fullname, result.hostname, result.addr, result.port, result.sn, result.model)
        with self._lock:
            self._items.append(item)

    def items(self) -> list[tuple]:
        with self._lock:
            return list(self._items)

    def ports(self) -> list[int]:
        return [item[3] for item in self.items()]

    def wait_for_port(self, port: int) -> list[tuple]:
        """Every result so far, once one for `port` has arrived."""
        assert wait_until(lambda: port in self.ports(), WAIT), f"no result for port {port}: {self.items()}"
        return self.items()


def run(awaitable_call, *args):
    """Awaits `awaitable_call(*args)` in a new event loop, within the wait limit."""
    async def main():
        return await asyncio.wait_for(awaitable_call(*args), WAIT)
    return asyncio.run(main())
