"""EEG and IMU data from the simulator, read over a bare socket."""

import pytest

from sim import eeg_signal, host_messages as hm, imu_signal
from sim.raw_host import RawHost


@pytest.fixture
def host(simulator, sim_schema):
    h = RawHost(simulator.port, sim_schema)
    yield h
    h.close()


def _eeg_frames(host, count):
    frames = []
    while len(frames) < count:
        m = host.next_message()
        if m.eeg.HasField("data"):
            frames.append(m.eeg.data)
    return frames


def _samples(data):
    return [data.sample_1, data.sample_2, data.sample_3, data.sample_4]


@pytest.mark.parametrize("freq, gain, rate_hz", [(1, 4, 250), (4, 7, 2000)])
def test_start_eeg_streams_the_documented_signal(simulator, host, sim_schema, freq, gain, rate_hz):
    simulator.control.set(speed=20)
    host.send(hm.eeg_cfg(sim_schema, 1, freq, gain, 1))
    host.send(hm.start_eeg(sim_schema, 2))
    frames = _eeg_frames(host, 30)
    seqs = [s.timestamp for d in frames for s in _samples(d)]
    assert seqs == list(range(120))
    for data in frames:
        assert (data.freq, data.gain, data.lead_off_chip) == (freq, gain, 0)
        for sample in _samples(data):
            assert sample.data == eeg_signal.afe_payload(
                eeg_signal.sample_counts(sample.timestamp, rate_hz))


def test_frames_come_at_the_configured_rate(simulator, host, sim_schema):
    speed = 2  # 250 Hz, four samples a frame: one frame every 8 ms
    simulator.control.set(speed=speed)
    host.send(hm.start_eeg(sim_schema, 1))
    _eeg_frames(host, 60)
    times = [e["t"] for e in simulator.control.sent() if e["kind"] == "eeg"]
    mean_period = (times[-1] - times[0]) / (len(times) - 1)
    assert mean_period == pytest.approx(4 / 250 / speed, rel=0.1)


def test_stop_eeg_ends_the_stream(simulator, host, sim_schema):
    simulator.control.set(speed=20)
    host.send(hm.start_eeg(sim_schema, 1))
    _eeg_frames(host, 3)
    host.send(hm.stop_eeg(sim_schema, 2))
    while host.next_message().msg_id != 2:
        pass
    with pytest.raises(TimeoutError):
        host.next_message(timeout=0.1)
    assert not simulator.control.status()["eeg_running"]


def test_eeg_config_stops_and_restart_uses_the_new_rate(simulator, host, sim_schema):
    simulator.control.set(speed=20)
    host.send(hm.start_eeg(sim_schema, 1))
    _eeg_frames(host, 2)
    host.send(hm.eeg_cfg(sim_schema, 2, 2, 4, 1))  # carries enable = false
    while host.next_message().msg_id != 2:
        pass
    assert not simulator.control.status()["eeg_running"]
    host.send(hm.start_eeg(sim_schema, 3))
    data = _eeg_frames(host, 1)[0]
    assert data.freq == 2
    assert data.sample_1.data == eeg_signal.sample_payload(data.sample_1.timestamp, 500)


def test_control_answers_while_a_stream_cannot_keep_up(simulator, host, sim_schema):
    simulator.control.set(speed=10_000)  # 5,000,000 frames a second: far beyond the CPU
    host.send(hm.eeg_cfg(sim_schema, 1, 4, 4, 1))
    host.send(hm.start_eeg(sim_schema, 2))
    simulator.control.wait_commands(2)
    assert simulator.control.status()["eeg_running"]  # the control channel answers while frames pile up


def test_burst_and_sequence_wrap(simulator, host, sim_schema):
    simulator.control.set(next_seq=0xFFFFFFFE)
    simulator.control.burst("eeg", 2)
    seqs = [s.timestamp for d in _eeg_frames(host, 2) for s in _samples(d)]
    assert seqs == [0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2, 3, 4, 5]
    assert [e["seq"] for e in simulator.control.sent()] == [0xFFFFFFFE, 2]


def test_lead_off_mode_tags_frames_with_the_chip(simulator, host, sim_schema):
    m = sim_schema.AppMain(msg_id=1)
    m.eeg.lead_off.CopyFrom(sim_schema.EegLeadOffConfig(chip=3, ac_freq=3, current=1, gain=1))
    m.eeg.mode = sim_schema.EEG_MODE_LEAD_OFF
    m.eeg.enable.value = True
    host.send(m)
    reply = host.next_message()
    assert reply.eeg.lead_off.chip == 3 and reply.eeg.mode == sim_schema.EEG_MODE_LEAD_OFF
    assert _eeg_frames(host, 1)[0].lead_off_chip == 3


def _xyz(value):
    return pytest.approx((value.cord_x, value.cord_y, value.cord_z), abs=1e-5)


def test_start_imu_streams_the_documented_motion(simulator, host, sim_schema):
    simulator.control.set(speed=20)
    host.send(hm.start_imu(sim_schema, 1))
    assert host.next_message().msg_id == 1
    samples = [host.next_message().imu.data for _ in range(5)]
    assert [d.timestamp for d in samples] == [0, 20, 40, 60, 80]  # 50 Hz, in milliseconds
    for k, d in enumerate(samples):
        assert d.freq == sim_schema.IMU_SR_50Hz
        assert _xyz(d.accel) == imu_signal.accel(k, 50)
        assert _xyz(d.gyro) == imu_signal.GYRO_BIAS
        assert _xyz(d.mag) == imu_signal.mag(k, 50)
        assert d.accel.type == d.gyro.type == d.mag.type == sim_schema.RAW_DATA


def test_calibrated_gyro_output_subtracts_the_correction(simulator, host, sim_schema):
    correction = sim_schema.AppMain(msg_id=1)
    correction.imu.config.correction.gyro.CopyFrom(sim_schema.Xyz(x=0.5, y=-0.25, z=0.0))
    calibrated = sim_schema.AppMain(msg_id=2)
    calibrated.imu.config.gyro_type = sim_schema.CALIBRATED_DATA
    calibrated.imu.enable.value = True
    host.send(correction)
    host.send(calibrated)
    assert [host.next_message().msg_id for _ in range(2)] == [1, 2]
    gyro = host.next_message().imu.data.gyro
    assert gyro.type == sim_schema.CALIBRATED_DATA
    assert _xyz(gyro) == (0.0, 0.0, 0.125)


def test_acquisition_stops_when_the_host_leaves(simulator, host, sim_schema):
    host.send(hm.start_eeg(sim_schema, 1))
    host.send(hm.start_imu(sim_schema, 2))
    simulator.control.wait_commands(2)
    host.close()
    simulator.control.wait_links(0)
    status = simulator.control.status()
    assert (status["links"], status["eeg_running"], status["imu_running"]) == (0, False, False)
