"""Packets whose source is not their sender's own: a second peer that claims the headset's address,
and a reflector that forwards every packet of the network under its address, each sending junk at
a rate far over what one host announces. The headset is still reported from its next announcement,
and a one-shot for it resolves (see conftest.py for the namespace these tests run in)."""
import asyncio
import struct

import pytest

import zento_sdk as z
from .mdns_peers import HOSTILE_ADDRESS, WAIT, Injector, announcement, run
from zento_kernel_support import wait_until

HEADSET_PORT = 7001
EMPTY_RESPONSE = struct.pack("!HHHHHH", 0, 0x8400, 0, 0, 0, 0)  # 12 bytes: a response that carries nothing
# Junk sent just before each announcement, back to back: more than a second's worth at 200 packets
# a second, yet few enough for the browser's socket buffer to hold them all with the announcement.
JUNK_PER_ANNOUNCEMENT = 120


class Spoofer:
    """Junk from `source`, then the headset's announcement: from the headset itself (a second peer
    claims its address) or forwarded by the spoofer (a reflector sends both under its own)."""

    def __init__(self, source: str, headset: Injector) -> None:
        self._junk = Injector(source=source)
        self._announcer = self._junk if source != "127.0.0.1" else headset

    def announce(self) -> None:
        for _ in range(JUNK_PER_ANNOUNCEMENT):
            self._junk.send(EMPTY_RESPONSE)
        self._announcer.send(announcement("zento-a", HEADSET_PORT, [b"sn=A1"]))

    def close(self) -> None:
        self._junk.close()


SOURCES = {"a peer claims the address of the headset": "127.0.0.1", "a reflector forwards the network": HOSTILE_ADDRESS}


@pytest.fixture(params=SOURCES.values(), ids=SOURCES.keys())
def spoofer(request, injector):
    peer = Spoofer(request.param, injector)
    yield peer
    peer.close()


def test_the_continuous_scan_reports_the_headset_from_its_next_announcement(spoofer, results):
    run(z.mdns_start_scan_multi, results)
    spoofer.announce()
    assert results.wait_for_port(HEADSET_PORT)[-1][3:5] == (HEADSET_PORT, "A1")


def test_a_one_shot_resolves_from_the_next_announcement(spoofer, mdns_log):
    async def main():
        scan = asyncio.ensure_future(z.mdns_start_scan("A1"))
        # The one-shot's browse has started once it logs the browser's first event.
        assert await asyncio.to_thread(wait_until, lambda: any(m.endswith("SearchStarted") for m in mdns_log()), WAIT)
        spoofer.announce()
        return await asyncio.wait_for(scan, WAIT)

    try:
        assert asyncio.run(main()) == ("127.0.0.1", HEADSET_PORT)
    finally:
        run(z.mdns_stop_scan)
