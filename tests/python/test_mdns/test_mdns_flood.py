"""Floods of new names, whatever address their packets claim, and headsets that announce through
them (inside the tests' network namespace, see conftest.py). Nothing here depends on timing: the
browser takes packets in the order they come, so once a marker announced after them is reported,
everything sent before it has been taken in; a flood is sent in small steps, each followed by such
a marker, so that no socket buffer overflows however slow the machine."""
import asyncio
import itertools

import pytest

import zento_sdk as z
from .mdns_flood import CROWD_ADDRESSES, HEADSET_ADDRESSES, Flood, Loopback, Senders, add_addresses
from .mdns_peers import Injector, Results, announcement, instance, run

HEADSET = ("zento-h", 7001, "H1")
# New names enough to push every name heard once out of the browser's cache (it holds 2,048).
PUSHES_OUT = 2100
# Flood packets between two markers: a veth's packets take much room in a socket buffer, whose size
# a test cannot choose (a system's net.core.rmem_max caps it).
STEP = 20
MARKER_PORTS = itertools.count(9000)

FLOODS = {
    "new names from the address of the headset": (lambda: Loopback(), 3),
    "three new names each from 1,100 senders": (lambda: Senders(HEADSET_ADDRESSES), 3),
    "a crowd of 1,000 senders, 16 new names a packet": (lambda: Senders(CROWD_ADDRESSES), 16),
}


@pytest.fixture(scope="module", autouse=True)
def sender_addresses():
    add_addresses(CROWD_ADDRESSES + HEADSET_ADDRESSES)


@pytest.fixture(params=FLOODS.values(), ids=FLOODS.keys())
def flood(request):
    senders, per_packet = request.param
    made = Flood(senders(), per_packet)
    yield made
    made.senders.close()


def headset_announcement() -> bytes:
    name, port, sn = HEADSET
    return announcement(name, port, [f"sn={sn}".encode()])


async def settled(injector: Injector, results: Results) -> None:
    """Returns once the browser has taken in every packet sent so far (a marker after them was
    reported)."""
    port = next(MARKER_PORTS)
    injector.send(announcement(f"marker-{port}", port, [b"sn=M"]))
    await asyncio.to_thread(results.wait_for_port, port)


async def send_names(flood: Flood, names: int, injector: Injector, results: Results) -> None:
    for _ in range(0, -(-names // flood.per_packet), STEP):
        flood.send(STEP)
        await settled(injector, results)


def headset_reports(results: Results) -> list[tuple]:
    return [item for item in results.items() if item[0] == instance(HEADSET[0])]


def test_a_headset_announcing_through_a_flood_is_reported_and_then_kept(flood, injector, results):
    """The headset announces into a flood that fills the cache, the flood pushes it out before its
    next announcement, and goes on after it: the continuous scan reports it at its own address, a
    one-shot waiting throughout finds it, and one started after the flood finds it in the cache,
    as a service heard again."""
    async def main():
        await z.mdns_start_scan_multi(results)
        waiting = asyncio.ensure_future(z.mdns_start_scan(HEADSET[2]))
        await send_names(flood, PUSHES_OUT, injector, results)
        for _ in range(2):
            injector.send(headset_announcement())
            await send_names(flood, PUSHES_OUT, injector, results)
        return await asyncio.wait_for(waiting, 30)

    assert asyncio.run(main()) == ("127.0.0.1", HEADSET[1])
    reports = headset_reports(results)
    # Told again once, at its return after being pushed out, and never at another address.
    assert 1 <= len(reports) <= 2, reports
    assert {item[2:5] for item in reports} == {("127.0.0.1", HEADSET[1], HEADSET[2])}
    assert run(z.mdns_start_scan, HEADSET[2]) == ("127.0.0.1", HEADSET[1])


def test_an_unchanged_headset_is_reported_once_while_names_churn_from_its_own_address(injector, results):
    """300 new names between two of its announcements, eight times over, sent as from the headset."""
    churn = Flood(Loopback(), 1)
    try:
        async def main():
            await z.mdns_start_scan_multi(results)
            for _ in range(8):
                injector.send(headset_announcement())
                for _ in range(0, 300, STEP):  # in steps the socket's buffer holds, each settled
                    churn.send(STEP)
                    await settled(injector, results)

        asyncio.run(main())
    finally:
        churn.senders.close()
    assert [item[2:5] for item in headset_reports(results)] == [("127.0.0.1", HEADSET[1], HEADSET[2])]


def test_each_of_1100_headsets_is_reported_once_at_its_own_address(injector, results):
    senders = Senders(HEADSET_ADDRESSES)
    try:
        async def main():
            await z.mdns_start_scan_multi(results)
            for first in range(0, len(HEADSET_ADDRESSES), STEP):
                for i in range(first, first + STEP):
                    senders.send(i, announcement(f"hs{i}", 7100, [b"sn=HS"], (HEADSET_ADDRESSES[i],)))
                await settled(injector, results)

        asyncio.run(main())
    finally:
        senders.close()
    reported = sorted((item[0], item[2]) for item in results.items() if item[4] == "HS")
    assert reported == sorted((instance(f"hs{i}"), address) for i, address in enumerate(HEADSET_ADDRESSES))
