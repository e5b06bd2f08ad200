"""A continuous scan started while the previous one's results still wait for their callable: the
new callable hears each known headset once (inside the tests' network namespace, see conftest.py)."""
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
