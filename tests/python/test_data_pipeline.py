"""The data road end to end: device frames fed to MessageParser.receive_data reach the EEG callback
as batch dicts, the IMU callback as rows and the message callback as JSON text."""
import time
import uuid

import numpy as np

from data_support import eeg_config_frame, eeg_frame, imu_frame, numpy_decode, random_payloads
from data_support import pipeline, schema  # noqa: F401  (fixtures)
from zento_kernel_support import wait_until
from zento_sdk import _zento_sdk as m


def test_eeg_frames_reach_the_callback_as_batches_in_microvolts(pipeline, schema):
    m.set_cfg(8, 100, 250)
    pipeline.receive_data(eeg_config_frame(schema, freq=1, gain=7, source=1))  # gain 24
    batches = []
    m.set_eeg_data_callback(batches.append)
    payloads = random_payloads(np.random.default_rng(3), 16)
    first = 4_000_000
    start = time.monotonic()
    for f in range(4):
        pipeline.receive_data(eeg_frame(schema, first + 4 * f, payloads[4 * f:4 * f + 4]))
        time.sleep(0.002)  # frames arrive at distinct times
    end = time.monotonic()
    assert wait_until(lambda: len(batches) == 2)

    for b, batch in enumerate(batches):
        assert list(batch) == ["sequence_numbers", "lsl_timestamps", "channels", "rows", "cols"]
        assert (batch["rows"], batch["cols"]) == (8, 32)
        assert batch["sequence_numbers"] == list(range(first + 8 * b, first + 8 * b + 8))
        expected = np.concatenate([numpy_decode(p, 7) for p in payloads[8 * b:8 * b + 8]])
        assert batch["channels"] == expected.tolist()
    # One LSL-clock reading (monotonic seconds) per frame, shared by its four samples.
    stamps = batches[0]["lsl_timestamps"] + batches[1]["lsl_timestamps"]
    assert all(start <= t <= end for t in stamps)
    per_frame = [stamps[i:i + 4] for i in range(0, 16, 4)]
    assert all(len(set(frame)) == 1 for frame in per_frame)
    assert [frame[0] for frame in per_frame] == sorted({frame[0] for frame in per_frame})


def test_imu_rows_reach_the_imu_callback(pipeline, schema):
    m.set_cfg(250, 3, 250)
    rows = []
    m.set_imu_data_callback(rows.append)
    pipeline.receive_data(imu_frame(schema, 10, accel=(1, 2, 3), gyro=(4, 5, 6), mag=(7, 8, 9)))
    pipeline.receive_data(imu_frame(schema, 11, accel=(0.1, 0, -0.5), mag=(1, 1, 1)))
    assert not wait_until(lambda: rows, timeout=0.2)
    pipeline.receive_data(imu_frame(schema, 12, gyro=(1.5, 0, 0)))
    assert wait_until(lambda: rows)
    assert rows == [[[10.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0],
                     [11.0, float(np.float32(0.1)), 0.0, -0.5, 1.0, 1.0, 1.0],
                     [12.0, 1.5, 0.0, 0.0]]]


def test_replies_reach_the_message_callback_as_json_and_data_frames_do_not(pipeline, schema):
    # A parser of its own: items that earlier tests queued may still reach this callback.
    parser = m.MessageParser("replies", m.MsgType.Zento)
    messages = []
    m.set_msg_resp_callback(lambda device_id, json: device_id == "replies" and messages.append(json))
    hw = schema.MainApp(msg_id=3)
    hw.hw_info.bat_level = 87
    status = schema.BleApp(msg_id=4, wifi_status=schema.BleApp.CONN_SUCCESS)
    ota = schema.BleApp(msg_id=5)
    ota.ota_resp.offset = 512
    parser.receive_data(
        schema.frame_device_message(hw)
        + eeg_frame(schema, 1, [bytes(108)] * 4)  # EEG data: batching only
        + eeg_frame(schema, 9, [b"\x01\x02\x03"], chip=2)  # lead-off data: also as JSON
        + schema.frame_device_message(ota)  # firmware-update reply: left to the update
        + schema.frame_device_message(status)
        + eeg_config_frame(schema, freq=2, gain=4, source=1))
    assert wait_until(lambda: len(messages) == 4)
    assert messages == [
        '{"Mcu2App":{"msgId":3,"hwInfo":{"batLevel":87}}}',
        '{"Mcu2App":{"eeg":{"data":{"sample1":{"timestamp":9,"data":"AQID"},"leadOffChip":"CHIP_2"}}}}',
        '{"Ble2App":{"msgId":4,"wifiStatus":"CONN_SUCCESS"}}',
        '{"Mcu2App":{"eeg":{"config":{"freq":"EEG_SR_500Hz","gain":"EEG_GAIN_6","source":"NORMAL"}}}}',
    ]
    assert not wait_until(lambda: len(messages) > 4, timeout=0.2)


def test_a_second_headset_joining_buffered_samples_is_warned_about_once(pipeline, schema, caplog):
    # Names of their own: a pair is reported once per process, and the module cannot forget it.
    first, second = (f"headset-{uuid.uuid4()}" for _ in range(2))
    headsets = {name: m.MessageParser(name, m.MsgType.Zento) for name in (first, second)}
    for seq in range(0, 12, 4):  # interleaved frames, the buffer never empty
        for parser in headsets.values():
            parser.receive_data(eeg_frame(schema, seq, [bytes(108)] * 4))
    warnings = [r.getMessage() for r in caplog.records
                if r.name == "zento_sdk.zento.data" and r.levelname == "WARNING"]
    assert warnings == [
        f"EEG samples of {second} reached batching while samples of {first} are buffered: EEG batching "
        "serves one streaming headset per process, so their rows mix in one batch"]
