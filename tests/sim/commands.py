"""Names for the host's command messages, recognised by which fields they carry.

A name is given only when the message carries exactly the fields of that command (msg_id aside);
anything else is recorded without a name.
"""
from typing import Any

TRUE = {"value": True}
FALSE: dict = {}  # a present BoolValue false has no fields of its own


def _any(_value: Any) -> bool:
    return True


def _imu_config(**fields: Any) -> dict:
    return {"imu": {"config": fields, "enable": TRUE}}


def _correction(*entries: str) -> dict:
    return {"imu": {"config": {"correction": {name: _any for name in entries}}}}


TEMPLATES: dict[str, dict] = {
    "STOP_EEG": {"eeg": {"enable": FALSE}},
    "START_EEG": {"eeg": {"mode": "EEG_MODE_NORMAL", "enable": TRUE}},
    "EEG_CFG": {"eeg": {"config": _any, "enable": FALSE}},
    "LEADOFF": {"eeg": {"lead_off": _any, "mode": "EEG_MODE_LEAD_OFF", "enable": TRUE}},
    "GET_EEG_CFG": {"eeg": {"config_req": TRUE, "lead_off_req": TRUE, "mode_req": TRUE}},
    "IMU_CFG": {"imu": {"config": lambda config: set(config) <= {"freq"}}},
    "START_IMU": {"imu": {"enable": TRUE}},
    "STOP_IMU": {"imu": {"enable": FALSE}},
    "GET_IMU_CFG": {"imu": {"config_req": TRUE}},
    "GET_DEV_INFO": {"device_info_req": TRUE},
    "GET_HW_INFO": {"hw_info_req": TRUE},
    "GYRO_RAW": _imu_config(gyro_type="RAW_DATA"),
    "MAG_RAW": _imu_config(mag_type="RAW_DATA"),
    "GYRO_CALIBRATED": _imu_config(gyro_type="CALIBRATED_DATA"),
    "MAG_CALIBRATED": _imu_config(mag_type="CALIBRATED_DATA"),
    "GYRO_CAL": _correction("gyro"),
    "MAG_CAL": _correction("mag_hard_iron"),
    "MAG_ADV": _correction("mag_hard_iron",
                           "mag_soft_iron_a", "mag_soft_iron_b", "mag_soft_iron_c"),
}


def _matches(template: Any, value: Any) -> bool:
    if callable(template):
        return template(value)
    if isinstance(template, dict):
        return (isinstance(value, dict) and template.keys() == value.keys()
                and all(_matches(template[k], value[k]) for k in template))
    return template == value


def command_name(direction: str, message: dict) -> str | None:
    """`message` is the dict form of an AppMain (direction "App2Mcu") or AppBle ("App2Ble")."""
    if direction != "App2Mcu":
        return None
    fields = {k: v for k, v in message.items() if k != "msg_id"}
    return next((name for name, template in TEMPLATES.items() if _matches(template, fields)), None)
