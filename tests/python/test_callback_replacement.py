"""What becomes of deliveries in flight when a callback changes, through the test module's own slot:
the first event holds the slot's lane inside the old callable, the events raised meanwhile wait
behind it, and the change happens before the old callable is let go. A callable that replaces
another takes over what waits; a clear drops it, as it drops what is raised while nothing is set.
Either way the callable replaced is not called again."""
import threading

import pytest

import _zento_testkit as kit
from zento_kernel_support import wait_until

WAIT = 30


class Held:
    """A callable whose first call waits until released."""

    def __init__(self) -> None:
        self.calls = []
        self.entered = threading.Event()
        self.release = threading.Event()

    def __call__(self, number):
        self.calls.append(number)
        self.entered.set()
        self.release.wait(WAIT)


def replace(new) -> None:
    kit.set_event_callback(new)


def clear_then_set(new) -> None:
    kit.set_event_callback(None)
    kit.set_event_callback(new)


def clear_raise_then_set(new) -> None:
    kit.set_event_callback(None)
    kit.raise_events_on_worker(2)  # raised while nothing is set: waits behind the held call too
    kit.set_event_callback(new)


# the change made while four events wait, and what of them reaches the new callable
CHANGES = {
    "replaced": (replace, [0, 1, 2, 3]),
    "cleared and set again": (clear_then_set, []),
    "cleared, raised meanwhile, set again": (clear_raise_then_set, []),
}


@pytest.mark.parametrize("change, handed_over", CHANGES.values(), ids=CHANGES)
def test_a_change_of_callable_while_deliveries_wait(change, handed_over):
    old = Held()
    new = []
    kit.set_event_callback(old)
    try:
        kit.raise_events_on_worker(1)
        assert old.entered.wait(WAIT)
        kit.raise_events_on_worker(4)  # returns once the four wait behind the held call
        change(new.append)
        old.release.set()
        # Five more, numbered 0 to 4, after everything that waited: the last one ends the deliveries.
        kit.raise_events_on_worker(5)
        assert wait_until(lambda: new[-1:] == [4], WAIT), new
    finally:
        old.release.set()
        kit.set_event_callback(None)
    assert new == handed_over + [0, 1, 2, 3, 4]
    assert old.calls == [0]
