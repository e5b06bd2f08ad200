"""Device frames: "TLVN", header version 2, project id 11, u16 LE payload length, source module,
destination module, a reserved byte, the protobuf payload, then CRC-16/MODBUS (LE) over all of it.
"""
from dataclasses import dataclass
from enum import IntEnum

from .crc16 import crc16_modbus

PREFIX = b"TLVN\x02\x0b"
HEADER_LEN = 11
CRC_LEN = 2


class Module(IntEnum):
    MCU = 0
    BLE = 1
    APP = 2


def build_frame(payload: bytes, source: int, destination: int) -> bytes:
    header = PREFIX + len(payload).to_bytes(2, "little") + bytes([source, destination, 0])
    body = header + payload
    return body + crc16_modbus(body).to_bytes(2, "little")


def corrupt_crc(frame: bytes) -> bytes:
    """The same frame with its CRC bytes inverted, so it can never pass the check."""
    return frame[:-CRC_LEN] + bytes(b ^ 0xFF for b in frame[-CRC_LEN:])


@dataclass(frozen=True)
class Frame:
    source: int
    destination: int
    payload: bytes
    raw: bytes


@dataclass(frozen=True)
class Rejected:
    """Bytes the reader dropped: "garbage" before a header, or a frame whose CRC is wrong."""
    reason: str
    raw: bytes


class FrameReader:
    """Reassembles frames from a byte stream cut at arbitrary points.

    After a bad CRC only the prefix is dropped and the scan resumes behind it, so a valid frame
    that follows a damaged one is still found.
    """

    def __init__(self) -> None:
        self._buffer = bytearray()

    def feed(self, data: bytes) -> list[Frame | Rejected]:
        self._buffer += data
        events: list[Frame | Rejected] = []
        while True:
            start = self._buffer.find(PREFIX)
            if start < 0:
                # Keep a tail that could still grow into the prefix.
                keep = len(PREFIX) - 1
                if len(self._buffer) > keep:
                    events.append(Rejected("garbage", bytes(self._buffer[:-keep])))
                    del self._buffer[:-keep]
                return events
            if start > 0:
                events.append(Rejected("garbage", bytes(self._buffer[:start])))
                del self._buffer[:start]
            if len(self._buffer) < HEADER_LEN:
                return events
            length = HEADER_LEN + int.from_bytes(self._buffer[6:8], "little") + CRC_LEN
            if len(self._buffer) < length:
                return events
            raw = bytes(self._buffer[:length])
            if crc16_modbus(raw[:-CRC_LEN]) != int.from_bytes(raw[-CRC_LEN:], "little"):
                events.append(Rejected("crc", raw))
                del self._buffer[:len(PREFIX)]
                continue
            del self._buffer[:length]
            events.append(Frame(raw[8], raw[9], raw[HEADER_LEN:-CRC_LEN], raw))

    @property
    def pending(self) -> bytes:
        """Bytes held back while waiting for the rest of a frame."""
        return bytes(self._buffer)
