"""The peers of the mDNS tests, inside their network namespace: headsets that python3-zeroconf
announces, an injector of hand-written packets, and a collector of continuous-scan results."""
import asyncio
import socket
import struct
import threading

from zeroconf import IPVersion, ServiceInfo, Zeroconf

from zento_kernel_support import wait_until

SERVICE_TYPE = "_tolvane-eeg._tcp.local."
GROUP = ("224.0.0.251", 5353)
WAIT = 30.0  # seconds; generous, since only a fault makes a wait run out

PTR, TXT, A, SRV = 12, 16, 1, 33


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


def announcement(name: str, port: int, txt: list[bytes], addresses=("127.0.0.1",), ttl: int = 120) -> bytes:
    """A headset's announcement, written by hand: PTR, SRV, TXT (`txt` as its raw strings) and an
    A record per address. A TTL of 0 makes it the headset's goodbye."""
    host = f"{name}.local."
    txt_rdata = b"".join(bytes([len(s)]) + s for s in txt) or b"\0"
    return response(
        record(SERVICE_TYPE, PTR, ttl, name_bytes(instance(name))),
        record(instance(name), SRV, ttl, struct.pack("!HHH", 0, 0, port) + name_bytes(host)),
        record(instance(name), TXT, ttl, txt_rdata),
        *(record(host, A, ttl, socket.inet_aton(a)) for a in addresses))


class Injector:
    """Sends raw packets to the mDNS group on the namespace's loopback, from port 5353 (as a
    responder does) or from another port."""

    def __init__(self) -> None:
        self._socket = self._open(5353)

    @staticmethod
    def _open(port: int) -> socket.socket:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        s.bind(("", port))
        return s

    def send(self, packet: bytes, from_port: int = 5353) -> None:
        if from_port == 5353:
            self._socket.sendto(packet, GROUP)
            return
        with self._open(from_port) as other:
            other.sendto(packet, GROUP)

    def close(self) -> None:
        self._socket.close()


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
