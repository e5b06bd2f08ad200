"""Helpers for the data pipeline's Python tests: device frames built with the schema, the numpy
decoding that the pipeline's microvolts are checked against, and a parser fixture."""
import logging

import numpy as np
import pytest

from zento_sdk import _zento_sdk as m

from sim.schema import load_schema

DATA_LOGGER = "zento_sdk.zento.data"
AFE_LOGGER = "zento_sdk.data_handler.afe_handler"
# The bridge asks a logger once whether a level is enabled, so the level is set before any record.
logging.getLogger(DATA_LOGGER).setLevel(logging.DEBUG)

GAIN_FACTORS = {1: 1, 2: 2, 3: 4, 4: 6, 5: 8, 6: 12, 7: 24}
# Bytes 3..26 of each 27-byte chip block hold its eight channels, three bytes each.
CHANNEL_BYTES = np.array([chip * 27 + 3 + i for chip in range(4) for i in range(24)])


def numpy_decode(payload: bytes, gain_index: int) -> np.ndarray:
    """32 float32 microvolts: 24-bit big-endian two's complement × (9 / gain) × 2^-24 × 10^6."""
    words = np.frombuffer(payload, dtype=np.uint8)[CHANNEL_BYTES].reshape(32, 3).astype(np.int64)
    raw = (words[:, 0] << 16) | (words[:, 1] << 8) | words[:, 2]
    raw = np.where(raw >= 1 << 23, raw - (1 << 24), raw)
    scale = (9.0 / GAIN_FACTORS.get(gain_index, 6)) * 2.0 ** -24 * 1e6
    return (raw.astype(np.float64) * scale).astype(np.float32)


def random_payloads(rng, count):
    return [rng.integers(0, 256, 108, dtype=np.uint8).tobytes() for _ in range(count)]


def eeg_frame(schema, first_seq, payloads, chip=0) -> bytes:
    """One EEG data reply carrying up to four samples numbered from `first_seq`."""
    message = schema.MainApp()
    data = message.eeg.data
    for k, payload in enumerate(payloads):
        sample = getattr(data, f"sample_{k + 1}")
        sample.timestamp = (first_seq + k) % 2 ** 32
        sample.data = payload
    data.lead_off_chip = chip
    return schema.frame_device_message(message)


def eeg_config_frame(schema, freq=0, gain=0, source=0) -> bytes:
    message = schema.MainApp()
    config = message.eeg.config
    config.freq, config.gain, config.source = freq, gain, source
    config.SetInParent()  # present even when every field is 0
    return schema.frame_device_message(message)


def imu_frame(schema, timestamp, accel=None, gyro=None, mag=None) -> bytes:
    message = schema.MainApp()
    data = message.imu.data
    data.timestamp = timestamp
    for name, xyz in (("accel", accel), ("gyro", gyro), ("mag", mag)):
        if xyz is not None:
            value = getattr(data, name)
            value.cord_x, value.cord_y, value.cord_z = xyz
            value.SetInParent()
    return schema.frame_device_message(message)


@pytest.fixture(scope="session")
def schema():
    """The device messages, generated from the .proto with protoc."""
    return load_schema()


@pytest.fixture
def pipeline():
    """A parser whose frames the pipeline routes (each test starts from the module's start state,
    see conftest.py)."""
    return m.MessageParser("data-test", m.MsgType.Zento)
