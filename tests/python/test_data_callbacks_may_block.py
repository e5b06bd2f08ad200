"""Where Python callbacks run: never on a runtime worker thread, so a callback may call a blocking
function of the module (which drives a runtime and refuses to run on a worker thread), and the
callbacks of one source arrive in the order their events were raised."""
import threading

import pytest

import _zento_testkit as kit
from client_support import connect, run
import zento_sdk as z


def test_events_raised_on_a_runtime_worker_reach_a_callback_that_blocks_in_order():
    seen = []
    finished = threading.Event()

    def callback(number):
        kit.block_sleep_ms(1)
        seen.append(number)
        if number == 49:
            finished.set()

    kit.set_event_callback(callback)
    try:
        kit.raise_events_on_worker(50)
        assert finished.wait(30), seen
        assert seen == list(range(50))
    finally:
        kit.set_event_callback(None)


# the callback setter, and the command whose answer reaches that callback
STREAM_CALLBACKS = {
    "EEG batch": (z.set_eeg_data_callback, "start_eeg_stream"),
    "message response": (z.set_msg_resp_callback, "get_device_info"),
}


@pytest.mark.parametrize("setter, command", STREAM_CALLBACKS.values(), ids=STREAM_CALLBACKS)
def test_a_callback_of_a_stream_may_disconnect_its_client(simulator, client, parser, setter, command):
    outcome = []
    returned = threading.Event()

    def callback(*args):
        if outcome:
            return
        outcome.append(client.disconnect_tcp_blocking())
        returned.set()

    setter(callback)
    connect(simulator, client, parser)
    run(getattr(client, command))
    assert returned.wait(30), "the callback did not return"
    assert outcome == [None]
