"""A network crowded with names: a peer that fills the browser's cache with bogus services, in one
packet of 256 PTR records with a TTL of 4,500 s, and goes on with new ones. A headset that
announces afterwards is reported within two of its announcements, however the scan waits for it
(see conftest.py for the namespace these tests run in)."""
import asyncio

import zento_sdk as z
from .mdns_peers import WAIT, Results, announcement, name_flood, run
from zento_kernel_support import wait_until

HEADSET_PORT = 7001
MARKER_PORT = 9000


def announce_headset_twice(injector) -> None:
    for _ in range(2):
        injector.send(announcement("zento-a", HEADSET_PORT, [b"sn=A1"]))


def test_a_flood_of_names_locks_out_no_headset_and_its_sender_keeps_to_its_share(injector, hostile, results):
    run(z.mdns_start_scan_multi, results)
    hostile.send(name_flood(0))
    announce_headset_twice(injector)
    results.wait_for_port(HEADSET_PORT)

    # The peer goes on with new names: they replace its own, not the headset, which a one-shot then
    # finds in the browser's cache without a further announcement.
    hostile.send(name_flood(0x100))
    hostile.send(name_flood(0x200))
    injector.send(announcement("marker", MARKER_PORT, [b"sn=M"]))
    results.wait_for_port(MARKER_PORT)
    assert run(z.mdns_start_scan, "A1") == ("127.0.0.1", HEADSET_PORT)


def test_a_one_shot_waiting_through_a_flood_finds_the_headset(injector, hostile, mdns_log):
    async def main():
        scan = asyncio.ensure_future(z.mdns_start_scan("A1"))
        # The one-shot's browse has started once it logs the browser's first event.
        assert await asyncio.to_thread(wait_until, lambda: any(m.endswith("SearchStarted") for m in mdns_log()), WAIT)
        hostile.send(name_flood(0))
        announce_headset_twice(injector)
        return await asyncio.wait_for(scan, WAIT)

    assert asyncio.run(main()) == ("127.0.0.1", HEADSET_PORT)


def test_a_scan_stopped_and_started_again_after_a_flood_finds_the_headset(injector, hostile, results):
    before = Results()
    run(z.mdns_start_scan_multi, before)
    hostile.send(name_flood(0))
    injector.send(announcement("marker", MARKER_PORT, [b"sn=M"]))
    before.wait_for_port(MARKER_PORT)
    assert run(z.mdns_stop_scan) == ()

    run(z.mdns_start_scan_multi, results)
    announce_headset_twice(injector)
    assert results.wait_for_port(HEADSET_PORT)[-1][3:] == (HEADSET_PORT, "A1", "")
