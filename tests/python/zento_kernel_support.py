"""Helpers for the module kernel's tests: device frames built by hand, and waiting for deliveries."""
import time

import crcmod.predefined

_crc16_modbus = crcmod.predefined.mkCrcFun("modbus")

MCU, BLE, APP = 0, 1, 2


def frame(body: bytes, source: int = MCU, destination: int = APP) -> bytes:
    """A Zento frame: "TLVN", version 2, project 11, u16 LE length, modules, reserved, body, CRC."""
    header = b"TLVN\x02\x0b" + len(body).to_bytes(2, "little") + bytes([source, destination, 0])
    return header + body + _crc16_modbus(header + body).to_bytes(2, "little")


def reply(msg_id: int) -> bytes:
    """MainApp { msg_id } from the MCU: routed to the message callback as {"Mcu2App":{"msgId":N}}."""
    assert 0 < msg_id < 128
    return frame(bytes([0x08, msg_id]))


def imu_sample(timestamp: int) -> bytes:
    """MainApp { msg_id: 1, imu { data { timestamp } } }: one IMU row [timestamp]."""
    assert 0 < timestamp < 128
    imu_data = bytes([0x08, timestamp])
    imu_response = bytes([0x12, len(imu_data)]) + imu_data
    return frame(bytes([0x08, 0x01, 0x22, len(imu_response)]) + imu_response)


def wait_until(predicate, timeout: float = 10.0) -> bool:
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True
