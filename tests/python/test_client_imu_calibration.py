"""ZentoClient's IMU calibrations against the headset simulator: the offsets come from the raw
readings the simulator reports, the correction and the request for calibrated output go out
500 ms apart, too few samples send nothing, and NaN or infinite readings never reach the device."""
import math
import struct
import time

import pytest

from client_support import connect, next_index, run
from data_support import imu_frame
from zento_kernel_support import wait_until

DATA_LOGGER = "zento_sdk.zento.data"
GYRO_BIAS = (0.5, -0.25, 0.125)  # the simulator's raw gyroscope reading
MAG_HARD_IRON = (10.0, -20.0, 30.0)  # the middle of its magnetometer's range over one turn
MAG_TURN_FRAMES = 200  # one turn of the simulated headset at 50 Hz


def f32(x: float) -> float:
    return struct.unpack("f", struct.pack("f", x))[0]


@pytest.fixture
def connected(simulator, client, parser):
    # The requests for raw output start the IMU stream; at this speed it sends nothing during a
    # test, so the IMU messages are exactly those each test has the simulator burst.
    simulator.control.set(speed=1e-9)
    connect(simulator, client, parser)
    return client


def collect(simulator, count_of, frames: int, before: int = 0) -> None:
    """Has the simulator send `frames` IMU messages and waits until the host collected them."""
    simulator.control.burst("imu", frames)
    assert wait_until(lambda: count_of() == before + frames), count_of()


def data_records(caplog, level: str) -> list[str]:
    return [r.getMessage() for r in caplog.records if r.name == DATA_LOGGER and r.levelname == level]


SENSORS = {
    # start, stop, count, raw-output command, correction, calibrated-output command, frames, offset
    "gyro": ("start_imu_gyro_calibration", "stop_imu_gyro_calibration", "get_imu_calibration_sample_count",
             "GYRO_RAW", "GYRO_CAL", "gyro", "GYRO_CALIBRATED", 70, GYRO_BIAS),
    "mag": ("start_imu_mag_calibration", "stop_imu_mag_calibration", "get_imu_mag_calibration_sample_count",
            "MAG_RAW", "MAG_CAL", "mag_hard_iron", "MAG_CALIBRATED", MAG_TURN_FRAMES, MAG_HARD_IRON),
}


@pytest.mark.parametrize("start, stop, count, raw, cal, field, calibrated, frames, offset", SENSORS.values(),
                         ids=SENSORS)
def test_a_calibration_sends_the_offset_of_the_raw_readings_then_asks_for_calibrated_output(
        simulator, connected, start, stop, count, raw, cal, field, calibrated, frames, offset):
    since = next_index(simulator)
    raw_id = run(getattr(connected, start))
    [entry] = simulator.control.wait_commands(since=since, name=raw)
    assert entry["msg_id"] == raw_id
    assert getattr(connected, count)() == 0
    collect(simulator, getattr(connected, count), frames)

    since = next_index(simulator)
    began = time.monotonic()
    result = run(getattr(connected, stop))
    took = time.monotonic() - began

    assert result == tuple(f32(v) for v in offset)
    correction, switch = simulator.control.wait_commands(count=2, since=since)
    assert (correction["name"], switch["name"]) == (cal, calibrated)
    sent = correction["message"]["imu"]["config"]["correction"][field]
    assert tuple(sent.get(axis, 0.0) for axis in "xyz") == result
    assert switch["msg_id"] == correction["msg_id"] + 1
    assert took >= 0.5  # timed on the client's side, where a busy simulator cannot shorten the pause
    assert getattr(connected, count)() == 0


# stop, count, start, frames collected, the Warn record
TOO_FEW = {
    "gyro 59": ("stop_imu_gyro_calibration", "get_imu_calibration_sample_count", "start_imu_gyro_calibration", 59,
                "IMU gyro calibration: only 9 samples (need ≥ 10), aborting"),
    "gyro without a start": ("stop_imu_gyro_calibration", "get_imu_calibration_sample_count", None, 0,
                             "IMU gyro calibration: only 0 samples (need ≥ 10), aborting"),
    "mag 49": ("stop_imu_mag_calibration", "get_imu_mag_calibration_sample_count", "start_imu_mag_calibration", 49,
               "IMU mag calibration: only 49 samples (need ≥ 50), aborting"),
}


@pytest.mark.parametrize("stop, count, start, frames, warning", TOO_FEW.values(), ids=TOO_FEW)
def test_too_few_samples_send_nothing(simulator, connected, caplog, stop, count, start, frames, warning):
    if start:
        run(getattr(connected, start))
        collect(simulator, getattr(connected, count), frames)
    since = next_index(simulator)
    assert run(getattr(connected, stop)) is None
    assert warning in data_records(caplog, "WARNING")
    # A later command is the next thing the simulator records: nothing was sent in between.
    run(connected.get_battery_level)
    assert [e["name"] for e in simulator.control.wait_commands(since=since)] == ["GET_HW_INFO"]


NAN, INF = math.nan, math.inf

# sensor, readings queued (oldest first), what is sent: the offset or None
NON_FINITE = {
    # of 61 gyro samples the newest 50 are left out; of the oldest 11 one is NaN
    "gyro NaN skipped": ("gyro", [[1, 2, 3]] * 5 + [[NAN, 0, 0]] + [[3, 4, 5]] * 5 + [[100, 100, 100]] * 50,
                         (2.0, 3.0, 4.0)),
    "gyro inf leaves too few": ("gyro", [[1, 2, 3]] * 9 + [[0, -INF, 0]] + [[100, 100, 100]] * 50, None),
    "mag NaN and inf skipped": ("mag", [[-30, -60, 30]] + [[NAN, NAN, NAN], [INF, 0, 0], [0, 0, -INF]]
                                + [[50, 20, 30]] * 49, (10.0, -20.0, 30.0)),
    "mag NaN leaves too few": ("mag", [[1, 2, 3]] * 49 + [[1, NAN, 3]], None),
}


@pytest.mark.parametrize("sensor, readings, offset", NON_FINITE.values(), ids=NON_FINITE)
def test_non_finite_readings_never_reach_the_device(simulator, connected, sensor, readings, offset):
    start, stop, count, _, cal, field, _, _, _ = SENSORS[sensor]
    run(getattr(connected, start))
    simulator.control.queue_imu(sensor, readings)
    collect(simulator, getattr(connected, count), len(readings))
    since = next_index(simulator)

    assert run(getattr(connected, stop)) == offset

    run(connected.get_battery_level)
    entries = simulator.control.wait_commands(since=since, name="GET_HW_INFO")
    corrections = [e for e in simulator.control.commands(since=since) if e["name"] == cal]
    if offset is None:
        assert corrections == []
    else:
        [correction] = corrections
        sent = correction["message"]["imu"]["config"]["correction"][field]
        assert tuple(sent.get(axis, 0.0) for axis in "xyz") == offset
    assert entries


def test_pop_returns_the_raw_samples_oldest_first_and_sends_nothing(simulator, connected, caplog):
    readings = [[float(i), -float(i), 0.5] for i in range(12)]
    run(connected.start_imu_mag_calibration)
    simulator.control.queue_imu("mag", readings)
    collect(simulator, connected.get_imu_mag_calibration_sample_count, 12)
    since = next_index(simulator)

    assert connected.pop_imu_mag_calibration_raw_samples() == [tuple(r) for r in readings]

    assert "IMU mag calibration: only 12 samples (need ≥ 50), aborting" in data_records(caplog, "WARNING")
    assert connected.get_imu_mag_calibration_sample_count() == 0
    # Collection is off: more readings are not collected.
    simulator.control.burst("imu", 3)
    run(connected.get_battery_level)
    assert [e["name"] for e in simulator.control.wait_commands(since=since)] == ["GET_HW_INFO"]
    assert connected.get_imu_mag_calibration_sample_count() == 0


def test_advanced_mag_correction(simulator, connected):
    since = next_index(simulator)
    began = time.monotonic()
    assert run(connected.set_imu_mag_calibration_advanced, 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0.1, 1) == ()
    took = time.monotonic() - began
    adv, calibrated = simulator.control.wait_commands(count=2, since=since)
    assert (adv["name"], calibrated["name"]) == ("MAG_ADV", "MAG_CALIBRATED")
    # Zero components are left off the wire; 0.1 goes as the nearest 32-bit float, which the
    # simulator's record writes in its shortest form.
    assert adv["message"]["imu"]["config"]["correction"] == {
        "mag_hard_iron": {"x": 1.0, "y": 2.0, "z": 3.0}, "mag_soft_iron_a": {"x": 1.0},
        "mag_soft_iron_b": {"y": 1.0}, "mag_soft_iron_c": {"y": 0.1, "z": 1.0}}
    assert took >= 0.5


@pytest.mark.parametrize("args, message", [
    ((1,) * 11, "'s_c_z'"),
    ((1, 2, 3, 1, 0, 0, 0, "1.5", 0, 0, 0, 1), "^argument 's_b_y': "),
], ids=["eleven arguments", "text for s_b_y"])
def test_advanced_mag_correction_argument_errors_send_nothing(simulator, connected, args, message):
    since = next_index(simulator)
    with pytest.raises(TypeError, match=message):
        connected.set_imu_mag_calibration_advanced(*args)
    run(connected.get_battery_level)
    assert [e["name"] for e in simulator.control.wait_commands(since=since)] == ["GET_HW_INFO"]


def test_a_start_on_a_client_never_connected_still_starts_collection(simulator, client, parser, sim_schema):
    with pytest.raises(RuntimeError, match="^Failed to send command to TCP server: No active connection$"):
        run(client.start_imu_gyro_calibration)
    assert client.get_imu_calibration_sample_count() == 0
    parser.receive_data(imu_frame(sim_schema, 1, gyro=(1, 2, 3)))
    assert client.get_imu_calibration_sample_count() == 1
    assert run(client.stop_imu_gyro_calibration) is None
