"""The buffer and size functions: set_cfg, get_eeg_buffer, get_imu_buffer and the three emptying
functions, on samples that a parser routed into the pipeline."""
import logging

import numpy as np
import pytest

from data_support import AFE_LOGGER, DATA_LOGGER, eeg_config_frame, eeg_frame, imu_frame, numpy_decode, random_payloads
from data_support import pipeline, schema  # noqa: F401  (fixtures)
from zento_kernel_support import wait_until
from zento_sdk import _zento_sdk as m


def records(caplog, logger, level):
    return [r.getMessage() for r in caplog.records if r.name == logger and r.levelno == level]


@pytest.fixture
def five_eeg_samples(pipeline, schema):
    """Five EEG records buffered, sequence numbers 1 to 5; batches are far away."""
    m.set_cfg(1000, 100, 250)
    payloads = random_payloads(np.random.default_rng(1), 5)
    pipeline.receive_data(eeg_frame(schema, 1, payloads[:4]) + eeg_frame(schema, 5, payloads[4:]))
    return payloads


@pytest.mark.parametrize("take, clean, returned, left", [
    (0, False, [1, 2, 3, 4, 5], [1, 2, 3, 4, 5]),
    (10, False, [1, 2, 3, 4, 5], [1, 2, 3, 4, 5]),
    (2, False, [1, 2], [1, 2, 3, 4, 5]),
    (2, True, [1, 2], [3, 4, 5]),
    (0, True, [1, 2, 3, 4, 5], []),
])
def test_get_eeg_buffer_reads_the_oldest_and_removes_only_with_clean(five_eeg_samples, take, clean, returned, left):
    assert [row[0] for row in m.get_eeg_buffer(take, clean)] == returned
    assert [row[0] for row in m.get_eeg_buffer(0, False)] == left


def test_eeg_rows_are_the_sequence_number_and_the_microvolts_at_the_reported_gain(pipeline, schema, caplog):
    m.set_cfg(1000, 100, 250)
    payloads = random_payloads(np.random.default_rng(2), 3)
    pipeline.receive_data(eeg_frame(schema, 2 ** 24 + 1, payloads[:2]))
    before_report = m.get_eeg_buffer(0, True)
    assert before_report[0][0] == 2.0 ** 24  # 2^24 + 1 is no float32: it rounds to 2^24
    assert before_report[0][1:] == numpy_decode(payloads[0], 0).tolist()  # no report yet: gain 6
    pipeline.receive_data(eeg_config_frame(schema, freq=1, gain=7, source=1))
    pipeline.receive_data(eeg_frame(schema, 7, [payloads[2], b"\x01" * 100]))
    rows = m.get_eeg_buffer(0, False)
    assert len(rows[0]) == 33 and rows[0][0] == 7.0
    assert rows[0][1:] == numpy_decode(payloads[2], 7).tolist()
    assert rows[1] == [8.0]  # a malformed payload keeps only its sequence number
    assert records(caplog, AFE_LOGGER, logging.ERROR) == ["Invalid EEG data length: 100, expected 108"]


@pytest.fixture
def five_imu_samples(pipeline, schema):
    for t in range(1, 6):
        pipeline.receive_data(imu_frame(schema, t, accel=(t, 0.5, -1)))


@pytest.mark.parametrize("take, clean, returned, left", [
    (2, False, [4, 5], [1, 2, 3]),
    (2, True, [4, 5], []),
    (0, False, [], [1, 2, 3, 4, 5]),
    (0, True, [], []),
    (9, False, [1, 2, 3, 4, 5], []),
])
def test_get_imu_buffer_takes_the_newest_and_clean_drops_the_rest(five_imu_samples, take, clean, returned, left):
    assert [row[0] for row in m.get_imu_buffer(take, clean)] == returned
    assert [row[0] for row in m.get_imu_buffer(100, False)] == left


def test_imu_rows_hold_the_triples_that_are_present(pipeline, schema):
    pipeline.receive_data(imu_frame(schema, 1, gyro=(0.25, -2, 3)))
    pipeline.receive_data(imu_frame(schema, 2, accel=(1, 2, 3), mag=(7, 8, 9.5)))
    pipeline.receive_data(imu_frame(schema, 2 ** 24 + 1))
    assert m.get_imu_buffer(3, False) == [[1.0, 0.25, -2.0, 3.0], [2.0, 1.0, 2.0, 3.0, 7.0, 8.0, 9.5], [2.0 ** 24]]


def test_set_cfg_stores_the_sizes_the_pipeline_uses(pipeline, schema, caplog):
    assert m.set_cfg(500, 2, 125) is None
    assert records(caplog, DATA_LOGGER, logging.INFO) == ["Setting buffer config: EEG=500, IMU=2, IMP=125"]
    rows = []
    m.set_imu_data_callback(rows.append)
    for t in range(1, 5):
        pipeline.receive_data(imu_frame(schema, t))
    assert wait_until(lambda: len(rows) == 2)
    assert rows == [[[1.0], [2.0]], [[3.0], [4.0]]]


@pytest.mark.parametrize("args, error, text", [
    ((-1, 100, 250), OverflowError, None),
    ((2 ** 64, 100, 250), OverflowError, None),
    ((250.0, 100, 250), TypeError, "argument 'eeg_buffer_len': 'float' object cannot be interpreted as an integer"),
    ((250, "100", 250), TypeError, "argument 'imu_buffer_len': 'str' object cannot be interpreted as an integer"),
    ((0, 100, 250), ValueError, "argument 'eeg_buffer_len': must be at least 1"),
    ((250, 0, 250), ValueError, "argument 'imu_buffer_len': must be at least 1"),
    ((250, 100, 0), ValueError, "argument 'imp_win_len': must be at least 1"),
])
def test_set_cfg_refuses_what_no_buffer_can_use_and_changes_nothing(pipeline, schema, caplog, args, error, text):
    with pytest.raises(error) as info:
        m.set_cfg(*args)
    assert type(info.value) is error
    if text is not None:
        assert str(info.value) == text
    assert records(caplog, DATA_LOGGER, logging.INFO) == []
    for t in range(1, 100):  # still 100 records per IMU hand-off
        pipeline.receive_data(imu_frame(schema, t))
    assert len(m.get_imu_buffer(1000, False)) == 99


def test_the_emptying_functions_return_none_and_empty_their_buffer(five_eeg_samples, pipeline, schema):
    pipeline.receive_data(imu_frame(schema, 1))
    for clear in (m.clear_eeg_buffer, m.clear_imu_buffer, m.clear_imp_eeg_buffers):
        assert clear() is None
        assert clear() is None  # on an empty buffer too
    assert m.get_eeg_buffer(0, False) == [] and m.get_imu_buffer(10, False) == []


@pytest.mark.parametrize("function, signature", [
    (m.set_cfg, "(eeg_buffer_len, imu_buffer_len, imp_win_len)"),
    (m.get_eeg_buffer, "(take, clean)"),
    (m.get_imu_buffer, "(take, clean)"),
    (m.clear_eeg_buffer, "()"),
    (m.clear_imu_buffer, "()"),
    (m.clear_imp_eeg_buffers, "()"),
])
def test_each_function_shows_its_signature_and_takes_keywords(function, signature):
    assert function.__text_signature__ == signature
    assert not function.__doc__


def test_arguments_by_keyword_in_any_order(five_eeg_samples):
    assert m.set_cfg(imp_win_len=250, eeg_buffer_len=1000, imu_buffer_len=100) is None
    assert len(m.get_eeg_buffer(clean=False, take=2)) == 2
