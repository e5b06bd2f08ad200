"""TCP transport: each accepted connection on 127.0.0.1 (or the address given) becomes a Link."""
import asyncio
import itertools
import socket
import struct

_link_ids = itertools.count(1)


class TcpLink(asyncio.Protocol):
    def __init__(self, sim) -> None:
        self.sim = sim
        self.id = next(_link_ids)
        self.transport: asyncio.Transport | None = None

    def connection_made(self, transport: asyncio.Transport) -> None:
        self.transport = transport
        # The transport starts reading only after this callback returns, which would undo a
        # pause_reading made from inside it; so the simulator hears of the link just after.
        asyncio.get_running_loop().call_soon(self._opened)

    def _opened(self) -> None:
        if not self.transport.is_closing():  # else connection_lost has come or is coming
            self.sim.link_opened(self)

    def data_received(self, data: bytes) -> None:
        self.sim.link_received(self, data)

    def connection_lost(self, exc: Exception | None) -> None:
        self.sim.link_closed(self)

    def write(self, data: bytes) -> None:
        # Between a failed send and connection_lost the transport is closing; asyncio would warn
        # about every frame still written to it.
        if not self.transport.is_closing():
            self.transport.write(data)

    def close(self) -> None:
        self.transport.close()

    def reset(self) -> None:
        # A zero linger time turns the close into a RST.
        sock = self.transport.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.transport.abort()

    def pause_reading(self) -> None:
        self.transport.pause_reading()

    def resume_reading(self) -> None:
        self.transport.resume_reading()


async def serve_tcp(sim, port: int = 0, host: str = "127.0.0.1") -> asyncio.Server:
    loop = asyncio.get_running_loop()
    return await loop.create_server(lambda: TcpLink(sim), host, port)
