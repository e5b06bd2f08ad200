"""The four data-callback setters, the shapes in which data reaches Python, and what a failing
callback leaves behind: an Error record on "zento_sdk.python.callback", and delivery goes on."""
import logging
import threading

import pytest

import _zento_testkit as kit
from zento_kernel_support import imu_sample, reply, wait_until
from zento_sdk import _zento_sdk as m

SETTERS = [m.set_msg_resp_callback, m.set_eeg_data_callback, m.set_imu_data_callback, m.set_imp_data_callback]
IMU_BATCH = 100  # IMU records per delivery (the default IMU buffer length)


@pytest.fixture
def parser():
    return m.MessageParser("dev", m.MsgType.Zento)


def errors(caplog, prefix):
    return [r.getMessage() for r in caplog.records
            if r.name == "zento_sdk.python.callback" and r.levelno == logging.ERROR and r.getMessage().startswith(prefix)]


@pytest.mark.parametrize("setter", SETTERS)
def test_setters_store_anything_and_return_none(setter):
    assert setter(print) is None
    assert setter(func=42) is None
    assert setter(None) is None


def test_the_last_callable_set_receives_and_none_empties_the_slot(parser):
    first, second = [], []
    m.set_msg_resp_callback(lambda device, json: first.append(json))
    m.set_msg_resp_callback(func=lambda device, json: second.append(json))
    parser.receive_data(reply(1))
    assert wait_until(lambda: second)
    m.set_msg_resp_callback(None)
    parser.receive_data(reply(2))
    assert not wait_until(lambda: len(second) > 1, timeout=0.3)  # delivered to nobody
    m.set_msg_resp_callback(lambda device, json: second.append(json))
    parser.receive_data(reply(3))
    assert wait_until(lambda: len(second) == 2)
    assert first == [] and second == ['{"Mcu2App":{"msgId":1}}', '{"Mcu2App":{"msgId":3}}']


# Releasing the callable a setter replaced runs its __del__, during which another thread may set
# the callback anew: what that thread stored is what receives, not the first setter's empty slot.
def test_a_callable_set_while_the_replaced_one_is_released_receives(parser):
    released, stored = threading.Event(), threading.Event()
    received = []

    class ReleasedSlowly:
        def __call__(self, device_id, json) -> None:
            pass

        def __del__(self) -> None:
            released.set()
            stored.wait(10)  # lets the interpreter lock go to the other setter

    def set_meanwhile() -> None:
        released.wait(10)
        m.set_msg_resp_callback(lambda device_id, json: received.append(json))
        stored.set()

    m.set_msg_resp_callback(ReleasedSlowly())
    other = threading.Thread(target=set_meanwhile)
    other.start()
    m.set_msg_resp_callback(None)
    other.join()
    try:
        parser.receive_data(reply(1))
        assert wait_until(lambda: received), "the callable stored last received nothing"
    finally:
        m.set_msg_resp_callback(None)
    assert received == ['{"Mcu2App":{"msgId":1}}']


def test_a_raising_message_callback_is_logged_and_delivery_goes_on(parser, caplog):
    received = []

    def callback(device_id, json):
        received.append((device_id, json))
        if len(received) == 1:
            raise ValueError("callback failed")

    m.set_msg_resp_callback(callback)
    parser.receive_data(reply(1) + reply(2))
    assert wait_until(lambda: len(received) == 2)
    assert received == [("dev", '{"Mcu2App":{"msgId":1}}'), ("dev", '{"Mcu2App":{"msgId":2}}')]
    assert wait_until(lambda: errors(caplog, "Error calling message response callback: "))
    assert errors(caplog, "Error calling message response callback: ") == [
        "Error calling message response callback: ValueError: callback failed"]


def test_a_message_callback_with_one_parameter_fails_on_every_message(parser, caplog):
    m.set_msg_resp_callback(lambda only_one: None)
    parser.receive_data(reply(1) + reply(2))
    assert wait_until(lambda: len(errors(caplog, "Error calling message response callback: TypeError")) == 2)


def test_imu_rows_reach_the_callback_as_lists_of_floats(parser):
    batches = []
    m.set_imu_data_callback(batches.append)
    for t in range(1, IMU_BATCH + 1):
        parser.receive_data(imu_sample(t))
    assert wait_until(lambda: batches)
    assert batches == [[[float(t)] for t in range(1, IMU_BATCH + 1)]]


def test_an_imu_callback_that_is_not_callable_is_logged_and_delivery_goes_on(parser, caplog):
    m.set_imu_data_callback(42)
    for t in range(1, IMU_BATCH + 1):
        parser.receive_data(imu_sample(t))
    assert wait_until(lambda: errors(caplog, "Error calling callback: "))
    assert errors(caplog, "Error calling callback: ") == ["Error calling callback: TypeError: 'int' object is not callable"]
    batches = []
    m.set_imu_data_callback(batches.append)
    for t in range(1, IMU_BATCH + 1):
        parser.receive_data(imu_sample(t))
    assert wait_until(lambda: batches)


# The EEG batch conversion, through the test module's copy of the delivery code.

@pytest.fixture
def eeg_batches():
    received = []
    kit.set_eeg_callback(received.append)
    yield received
    kit.set_eeg_callback(None)


def test_an_eeg_batch_becomes_a_dict_in_key_order(eeg_batches):
    kit.deliver_eeg_batch(250, 32)
    assert wait_until(lambda: eeg_batches)
    batch = eeg_batches[0]
    assert list(batch) == ["sequence_numbers", "lsl_timestamps", "channels", "rows", "cols"]
    assert (batch["rows"], batch["cols"], len(batch["channels"])) == (250, 32, 8000)
    assert batch["sequence_numbers"] == [4294967295 - r for r in range(250)]
    assert batch["lsl_timestamps"] == [0.5 * r for r in range(250)]
    assert batch["channels"][:3] == [0.0, 1.0, 2.0]
    assert batch["channels"][32:34] == [1000.0, 1001.0]
    assert batch["channels"][-1] == 249 * 1000 + 31.0
    assert all(type(v) is float for v in batch["channels"][:40])


def test_a_batch_without_rows_is_still_delivered(eeg_batches):
    kit.deliver_eeg_batch(0, 32)
    assert wait_until(lambda: eeg_batches)
    assert eeg_batches == [{"sequence_numbers": [], "lsl_timestamps": [], "channels": [], "rows": 0, "cols": 0}]


def test_a_raising_eeg_callback_is_logged_and_the_next_batch_is_delivered(caplog):
    calls = []

    def callback(batch):
        calls.append(batch["rows"])
        raise KeyError("bad")

    records = lambda: [r.getMessage() for r in caplog.records if r.name == "zento_testkit"]
    kit.set_eeg_callback(callback)
    try:
        kit.deliver_eeg_batch(2, 3)
        kit.deliver_eeg_batch(4, 3)
        assert wait_until(lambda: len(records()) == 2), records()
    finally:
        kit.set_eeg_callback(None)
    assert calls == [2, 4]
    assert records() == ["Error calling EEG data callback: KeyError: 'bad'"] * 2
