"""A crowd of services flooding the network at about 12,000 packets a second, 16 resolved services a
packet under names never repeated, from four senders on the veth pair, or from a thousand each far
under any share of one sender (see mdns_flood.py), while a headset announces once every 12,000
flood packets, as it would once a second: the continuous scan reports the headset within two of its
announcements, and a one-shot for its serial number resolves within three (see conftest.py for the
namespace these tests run in)."""
import asyncio
import os
import subprocess
import sys
from pathlib import Path

import pytest

import zento_sdk as z
from .mdns_flood import CROWD_ADDRESSES, SENDER_ADDRESSES
from .mdns_peers import Results, run

RATE = 12000
PER_ANNOUNCEMENT = 12000  # flood packets between two announcements of the headset: a second
HEADSET = ("zento-h", 7001, "H1")
TESTS = Path(__file__).resolve().parent.parent


SENDERS = {"from four senders": False, "from a crowd of senders": True}


@pytest.fixture(scope="module", autouse=True)
def sender_addresses():
    commands = "".join(f"addr add {address}/32 dev veth0\n" for address in SENDER_ADDRESSES + CROWD_ADDRESSES)
    subprocess.run(["ip", "-batch", "-"], input=commands, text=True, check=True)


def start_flood(before: int, announcements: int, crowd: bool) -> subprocess.Popen:
    """The flood, `before` packets of it before the headset's first announcement, from four senders
    or from the crowd."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    name, port, sn = HEADSET
    return subprocess.Popen([sys.executable, "-m", "test_mdns.mdns_flood", "--rate", str(RATE), "--before", str(before),
                             "--announcements", str(announcements), "--per-announcement", str(PER_ANNOUNCEMENT),
                             "--headset", name, str(port), sn, *(["--crowd"] if crowd else [])],
                            cwd=TESTS, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def finish(flood: subprocess.Popen) -> None:
    output, _ = flood.communicate(timeout=120)
    assert flood.returncode == 0, output
    print(output)


async def one_shot_through(flood: subprocess.Popen) -> asyncio.Future:
    """Starts a one-shot for the headset's serial number and waits until it is done or the flood
    is over; returns it, done or not."""
    scan = asyncio.ensure_future(z.mdns_start_scan(HEADSET[2]))
    while not scan.done() and flood.poll() is None:
        await asyncio.wait({scan}, timeout=0.05)
    finish(flood)
    return scan


@pytest.mark.parametrize("crowd", SENDERS.values(), ids=SENDERS.keys())
def test_the_continuous_scan_reports_a_headset_within_two_announcements_through_a_flood(results, crowd):
    run(z.mdns_start_scan_multi, results)
    # A second of flood fills the browser's cache and queue before the headset first announces;
    # the flood then goes on for the second after each of its two announcements.
    finish(start_flood(before=PER_ANNOUNCEMENT, announcements=2, crowd=crowd))
    assert (HEADSET[1], HEADSET[2]) in [item[3:5] for item in results.items()]

    # Heard twice, the headset stays in the cache while the flood goes on: a one-shot started now
    # is answered from it before the headset announces again.
    async def from_the_cache():
        scan = await one_shot_through(start_flood(before=PER_ANNOUNCEMENT, announcements=0, crowd=crowd))
        assert scan.done(), "the one-shot found no headset in the cache"
        return scan.result()

    assert asyncio.run(from_the_cache()) == ("127.0.0.1", HEADSET[1])


@pytest.mark.parametrize("crowd", SENDERS.values(), ids=SENDERS.keys())
def test_a_one_shot_for_a_serial_number_resolves_within_three_announcements_through_a_flood(crowd):
    async def main():
        # The flood is over a second after the headset's third announcement.
        scan = await one_shot_through(start_flood(before=PER_ANNOUNCEMENT, announcements=3, crowd=crowd))
        assert scan.done(), "the one-shot did not resolve within three announcements"
        return scan.result()

    try:
        assert asyncio.run(main()) == ("127.0.0.1", HEADSET[1])
    finally:
        run(z.mdns_stop_scan)
