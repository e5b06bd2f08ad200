"""Shared set-up of the Python tests: tests/ on sys.path, so that the headset simulator's package
`sim` imports; its fixtures and those of the device-client tests; every test starts from the
module's start state; and `--shuffle-seed N` runs the tests in an order shuffled with seed N."""
import itertools
import random
import sys
import threading
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from zento_sdk import _zento_sdk as m  # noqa: E402

from data_support import eeg_config_frame, eeg_frame, imu_frame  # noqa: E402
from zento_kernel_support import reply  # noqa: E402

pytest_plugins = ["sim.fixtures", "client_support", "ble_support"]

RESET_DEVICE = "state-reset"
IMU_MARKERS = itertools.count(1_000_000)  # IMU timestamps no test uses
SETTERS = (m.set_eeg_data_callback, m.set_imu_data_callback, m.set_imp_data_callback, m.set_msg_resp_callback)


def pytest_addoption(parser):
    parser.addoption("--shuffle-seed", type=int, default=None,
                     help="run the collected tests in an order shuffled with this seed")


def pytest_collection_modifyitems(config, items):
    seed = config.getoption("--shuffle-seed")
    if seed is not None:
        random.Random(seed).shuffle(items)


def pytest_report_header(config):
    seed = config.getoption("--shuffle-seed")
    return None if seed is None else f"test order shuffled with seed {seed}"


def drain(setter, parser, frame, is_marker) -> None:
    """Queues `frame`'s delivery behind whatever an earlier test left in a callback's lane and waits
    for it: the lane hands calls over in queue order, so nothing older is delivered later."""
    arrived = threading.Event()

    def callback(*args):
        if is_marker(*args):
            arrived.set()

    setter(callback)
    parser.receive_data(frame)
    assert arrived.wait(30), "a callback's lane did not drain"


def reset_state(schema) -> None:
    """Brings the module's process-wide state back to its start values through its own interface:
    queued deliveries drained, callbacks empty, batch workers stopped, the gap-fill row forgotten,
    the reported EEG configuration all zeros, lengths at their defaults, buffers empty and the
    filter banks at their 250 Hz designs with fresh state."""
    parser = m.MessageParser(RESET_DEVICE, m.MsgType.Zento)
    for setter in SETTERS:
        setter(None)
    # A batch taken while nobody wants batches stops the workers and forgets the gap-fill row.
    m.set_cfg(1, 1, 250)
    m.clear_eeg_buffer()
    m.clear_imu_buffer()
    parser.receive_data(eeg_frame(schema, 0, [bytes(108)]))
    parser.receive_data(eeg_config_frame(schema))
    drain(m.set_msg_resp_callback, parser, reply(1),
          lambda device_id, json: (device_id, json) == (RESET_DEVICE, '{"Mcu2App":{"msgId":1}}'))
    marker = next(IMU_MARKERS)
    drain(m.set_imu_data_callback, parser, imu_frame(schema, marker), lambda rows: rows == [[float(marker)]])
    m.set_msg_resp_callback(None)
    m.set_imu_data_callback(None)
    m.set_cfg(250, 100, 250)
    m.clear_eeg_buffer()
    m.clear_imu_buffer()
    m.clear_imp_eeg_buffers()
    m.set_env_noise_cfg(m.NoiseTypes.FIFTY_AND_SIXTY, 250.0)


@pytest.fixture(autouse=True)
def clean_state(sim_schema):
    reset_state(sim_schema)
