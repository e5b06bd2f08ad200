"""A continuous scan started while the previous one's results still wait for their callable: the
new callable hears each known headset once, also when the callback's lane had no room for some of
its results (inside the tests' network namespace, see conftest.py)."""
import logging
import threading

import zento_sdk as z
from .mdns_peers import WAIT, Results, announcement, instance, run
from zento_kernel_support import wait_until

MARKER_PORT = 9000


class HeldResults(Results):
    """A collector whose first call waits until released: what is raised meanwhile queues."""

    def __init__(self) -> None:
        super().__init__()
        self.entered = threading.Event()
        self.release = threading.Event()

    def __call__(self, result) -> None:
        super().__call__(result)
        self.entered.set()
        self.release.wait(WAIT)


def test_a_new_scan_while_results_queue_tells_each_headset_once(injector, results, mdns_log):
    earlier = HeldResults()
    try:
        assert run(z.mdns_start_scan_multi, earlier) == ()
        injector.send(announcement("zento-a", 1111, [b"sn=A1"]))
        assert earlier.entered.wait(WAIT)
        injector.send(announcement("zento-b", 2222, [b"sn=B2"]))
        # The old scan has reached zento-b: its result waits behind the held call.
        assert wait_until(lambda: "SN: B2" in mdns_log(), WAIT), mdns_log()
        assert run(z.mdns_start_scan_multi, results) == ()
    finally:
        earlier.release.set()
    injector.send(announcement("marker", MARKER_PORT, [b"sn=M"]))
    results.wait_for_port(MARKER_PORT)
    assert sorted(results.ports()) == [1111, 2222, MARKER_PORT]
    assert earlier.ports() == [1111]
    assert [item[0] for item in results.items() if item[3] != MARKER_PORT] == [instance("zento-a"), instance("zento-b")]


def test_results_dropped_from_a_full_lane_are_reported_again_once_there_is_room(injector, results, mdns_log, caplog):
    """Four scans in turn while the first one's callable is held: each leaves the results it had
    out queued behind the held call (64 a scan), until the lane (256) has no room for most of the
    fourth's. Those were dropped, so their headsets count as untold: once the held call returns,
    the running scan's callable hears every headset, each once."""
    caplog.set_level(logging.DEBUG, logger="zento_sdk.python.callback")
    headsets = 100
    reported = lambda: sum(m.startswith("SN: S") for m in mdns_log())  # results handed to the callback
    held = HeldResults()
    try:
        assert run(z.mdns_start_scan_multi, held) == ()
        for i in range(headsets):
            injector.send(announcement(f"h{i}", 7100 + i, [f"sn=S{i}".encode()]))
        assert held.entered.wait(WAIT)
        for scan, callable_ in enumerate([Results(), Results(), Results(), results], start=1):
            assert wait_until(lambda: reported() == 64 * scan, WAIT), (reported(), mdns_log()[-20:])
            assert run(z.mdns_start_scan_multi, callable_) == ()
        assert wait_until(lambda: reported() == 64 * 5, WAIT), reported()
    finally:
        held.release.set()
    lagging = [r for r in caplog.records if r.name == "zento_sdk.python.callback" and "mDNS callback is lagging" in r.getMessage()]
    assert lagging, "no result was dropped from the lane"
    assert wait_until(lambda: len(set(results.ports())) == headsets, WAIT), sorted(results.ports())
    injector.send(announcement("marker", MARKER_PORT, [b"sn=M"]))
    results.wait_for_port(MARKER_PORT)
    assert sorted(results.ports()) == [7100 + i for i in range(headsets)] + [MARKER_PORT]
