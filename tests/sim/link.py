"""What the simulator needs from a transport: one Link per connected host.

A transport creates a Link for each host that connects and reports to the simulator with
link_opened(link), link_received(link, data) and link_closed(link). The TCP transport is
tcp_link.py; a BLE peripheral or a firmware-update target plugs in the same way.
"""
from typing import Protocol


class Link(Protocol):
    id: int

    def write(self, data: bytes) -> None: ...

    def close(self) -> None:
        """Close after what was written has gone out."""

    def reset(self) -> None:
        """Drop the connection abortively (a TCP reset), discarding unsent data."""

    def pause_reading(self) -> None: ...

    def resume_reading(self) -> None: ...
