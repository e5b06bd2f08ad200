"""Commands reach the simulator over a bare socket: each is decoded, recorded and answered."""

import pytest

from sim import host_messages as hm
from sim.frames import Module, build_frame
from sim.harness import SimulatorError
from sim.raw_host import RawHost


@pytest.fixture
def host(simulator, sim_schema):
    h = RawHost(simulator.port, sim_schema)
    yield h
    h.close()


def _reply_fields(message) -> set[str]:
    return {f.name for f, _ in message.ListFields()}


# (builder, name, what the reply must carry besides its msg_id)
COMMANDS = [
    (hm.stop_eeg, "STOP_EEG", lambda r: _reply_fields(r) == {"msg_id"}),
    (hm.start_eeg, "START_EEG", lambda r: r.eeg.mode == 1 and not r.eeg.HasField("config")),
    (lambda s, i: hm.eeg_cfg(s, i, 3, 7, 4), "EEG_CFG",
     lambda r: (r.eeg.config.freq, r.eeg.config.gain, r.eeg.config.source) == (3, 7, 4)),
    (lambda s, i: hm.imu_cfg(s, i, 2), "IMU_CFG",
     lambda r: r.imu.config.freq == 2 and r.imu.config.gyro_type == 1),
    (hm.start_imu, "START_IMU", lambda r: _reply_fields(r) == {"msg_id"}),
    (hm.stop_imu, "STOP_IMU", lambda r: _reply_fields(r) == {"msg_id"}),
    (hm.get_eeg_cfg, "GET_EEG_CFG",
     lambda r: (r.eeg.config.freq, r.eeg.config.gain, r.eeg.config.source) == (1, 4, 1)
     and r.eeg.mode == 1 and r.eeg.HasField("lead_off")),
    (hm.get_imu_cfg, "GET_IMU_CFG", lambda r: r.imu.config.freq == 1),
    (hm.get_dev_info, "GET_DEV_INFO",
     lambda r: r.device_info.model == "Zento-32" and r.device_info.fw_version == "1.4.0"),
    (hm.get_hw_info, "GET_HW_INFO", lambda r: r.hw_info.bat_level == 87),
]


@pytest.mark.parametrize("build, name, reply_ok", COMMANDS, ids=[c[1] for c in COMMANDS])
def test_command_is_recorded_and_answered(simulator, host, sim_schema, build, name, reply_ok):
    frame = host.send(build(sim_schema, 41))
    reply = host.next_message()
    assert isinstance(reply, sim_schema.MainApp)
    assert reply.msg_id == 41 and reply.err == 0
    assert reply_ok(reply)
    [entry] = simulator.control.wait_commands(1)
    assert entry["name"] == name
    assert entry["msg_id"] == 41
    assert entry["direction"] == "App2Mcu"
    assert entry["raw"] == frame.hex()


def test_recorded_message_is_the_dict_form(simulator, host, sim_schema):
    host.send(hm.eeg_cfg(sim_schema, 7, 4, 7, 1))
    host.send(hm.stop_eeg(sim_schema, 8))
    cfg, stop = simulator.control.wait_commands(2)
    assert cfg["message"] == {"msg_id": 7, "eeg": {
        "config": {"freq": "EEG_SR_2000Hz", "gain": "EEG_GAIN_24", "source": "NORMAL"},
        "enable": {}}}
    assert stop["message"] == {"msg_id": 8, "eeg": {"enable": {}}}


def test_unnamed_message_is_recorded_without_a_name(simulator, host, sim_schema):
    m = sim_schema.AppMain(msg_id=3)
    m.eeg.enable.value = True  # no mode: not START_EEG
    host.send(m)
    assert host.next_message().msg_id == 3
    [entry] = simulator.control.wait_commands(1)
    assert entry["name"] is None and entry["message"]["eeg"] == {"enable": {"value": True}}


def test_identity_and_battery_can_be_set(simulator, host, sim_schema):
    simulator.control.set(battery_level=42, model="Z-2", sn="SN9")
    host.send(hm.get_hw_info(sim_schema, 1))
    assert host.next_message().hw_info.bat_level == 42
    host.send(hm.get_dev_info(sim_schema, 2))
    info = host.next_message().device_info
    assert (info.model, info.sn) == ("Z-2", "SN9")


def test_zero_config_fields_keep_their_value(simulator, host, sim_schema):
    host.send(hm.eeg_cfg(sim_schema, 1, 3, 7, 4))
    host.send(hm.eeg_cfg(sim_schema, 2, 0, 5, 0))
    host.next_message()
    config = host.next_message().eeg.config
    assert (config.freq, config.gain, config.source) == (3, 5, 4)


def test_unknown_enum_value_is_refused(simulator, host, sim_schema):
    host.send(hm.eeg_cfg(sim_schema, 9, 9, 7, 1))
    reply = host.next_message()
    assert reply.msg_id == 9 and reply.err == sim_schema.CONFIG_ERR_PARAMETER
    assert not reply.HasField("eeg")
    assert simulator.control.status()["eeg_config"]["gain"] == "EEG_GAIN_6"


def test_ble_module_request_gets_a_ble_reply(simulator, host, sim_schema):
    request = sim_schema.AppBle(msg_id=12)
    request.device_info_req.value = True
    host.send(request)
    event = host.next_event()
    assert (event.source, event.destination) == (Module.BLE, Module.APP)
    reply = sim_schema.decode_device_message(event.source, event.destination, event.payload)
    assert reply.msg_id == 12 and reply.device_info.sn == "ZT32-000123"
    assert simulator.control.wait_commands(1)[0]["direction"] == "App2Ble"


def test_frames_are_recorded_with_the_read_that_completed_them(simulator, host, sim_schema):
    a = host.send(hm.stop_eeg(sim_schema, 1))
    assert host.next_message().msg_id == 1
    pair = sim_schema.frame_host_message(hm.stop_eeg(sim_schema, 2)) + \
        sim_schema.frame_host_message(hm.start_eeg(sim_schema, 3))
    host.send_bytes(pair)
    first, second, third = simulator.control.wait_commands(3)
    assert first["raw"] == a.hex()
    assert second["read"] == third["read"] == first["read"] + 1
    assert second["link"] == first["link"]


def test_frame_split_over_writes_is_recorded_once(simulator, host, sim_schema):
    frame = sim_schema.frame_host_message(hm.get_hw_info(sim_schema, 5))
    host.send_bytes(frame[:4])
    assert simulator.control.commands() == []
    host.send_bytes(frame[4:])
    assert host.next_message().msg_id == 5
    [entry] = simulator.control.wait_commands(1)
    assert entry["raw"] == frame.hex()


def test_damaged_input_is_recorded_as_errors(simulator, host, sim_schema):
    bad = bytearray(sim_schema.frame_host_message(hm.get_hw_info(sim_schema, 6)))
    bad[-1] ^= 0xFF
    undecodable = build_frame(b"\x08", Module.APP, Module.MCU)  # varint cut short
    wrong_way = build_frame(b"", Module.MCU, Module.APP)  # a device frame sent by the host
    good = sim_schema.frame_host_message(hm.get_hw_info(sim_schema, 7))
    host.send_bytes(b"\x00" * 20 + bytes(bad) + undecodable + wrong_way + good)
    assert host.next_message().msg_id == 7  # nothing but the good frame is answered
    entries = simulator.control.wait_commands(1, name="GET_HW_INFO")
    errors = [e["error"] for e in simulator.control.commands() if "error" in e]
    assert errors[:2] == ["garbage", "crc"]
    assert sum(e.startswith("undecodable") for e in errors) == 2
    assert entries[0]["msg_id"] == 7


def test_commands_filter_by_name_and_index(simulator, host, sim_schema):
    for i, build in enumerate([hm.start_eeg, hm.stop_eeg, hm.start_eeg], start=1):
        host.send(build(sim_schema, i))
    simulator.control.wait_commands(3)
    assert [e["msg_id"] for e in simulator.control.commands(name="START_EEG")] == [1, 3]
    assert [e["msg_id"] for e in simulator.control.commands(since=1)] == [2, 3]


def test_wait_commands_times_out(simulator):
    with pytest.raises(SimulatorError, match="timed out"):
        simulator.control.wait_commands(1, timeout=0.05)
