"""The native threads that deliver callbacks keep one Python thread state each: what a callback
keeps in thread-local storage is still there for the next callback on the same thread."""
import threading

from zento_kernel_support import reply, wait_until
from zento_sdk import _zento_sdk as m

DELIVERIES = 40


def test_thread_local_data_survives_between_callbacks_on_one_thread():
    local = threading.local()
    seen = []  # (native thread id, deliveries this thread state saw before)

    def callback(device_id, json):
        earlier = getattr(local, "deliveries", 0)
        seen.append((threading.get_native_id(), earlier))
        local.deliveries = earlier + 1

    parser = m.MessageParser("dev", m.MsgType.Zento)
    m.set_msg_resp_callback(callback)
    try:
        # One message at a time: each delivery ends before the next is queued, so an idle pool
        # thread takes it and threads are used again.
        for n in range(1, DELIVERIES + 1):
            parser.receive_data(reply(n))
            assert wait_until(lambda: len(seen) == n)
    finally:
        m.set_msg_resp_callback(None)
    per_thread = {}
    for thread, earlier in seen:
        assert earlier == per_thread.get(thread, 0), f"thread {thread} lost its thread-local data"
        per_thread[thread] = earlier + 1
    assert len(per_thread) < DELIVERIES  # some thread delivered more than once
