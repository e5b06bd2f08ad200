"""The simulator's own codec and signal, checked against independent references: python3-crcmod
for the CRC, hand-written frame bytes, and the AFE decoding rule written out here."""

import crcmod.predefined
import pytest

from sim import eeg_signal, host_messages
from sim.crc16 import crc16_modbus
from sim.frames import Frame, FrameReader, Module, Rejected, build_frame

reference_crc = crcmod.predefined.mkCrcFun("modbus")


@pytest.mark.parametrize("data", [
    b"", b"123456789", b"\x00", b"\xff" * 7, bytes(range(256)), b"TLVN\x02\x0b\x06\x00\x02\x00\x00",
])
def test_crc_matches_crcmod(data):
    assert crc16_modbus(data) == reference_crc(data)


def test_crc_check_value():
    assert crc16_modbus(b"123456789") == 0x4B37


def test_stop_eeg_frame_bytes(sim_schema):
    payload = host_messages.stop_eeg(sim_schema, 1).SerializeToString()
    assert payload == bytes.fromhex("08011a023200")
    header = b"TLVN" + bytes([0x02, 0x0B, 0x06, 0x00, 0x02, 0x00, 0x00])
    crc = reference_crc(header + payload)
    expected = header + payload + bytes([crc & 0xFF, crc >> 8])
    assert build_frame(payload, Module.APP, Module.MCU) == expected
    assert sim_schema.frame_host_message(host_messages.stop_eeg(sim_schema, 1)) == expected


def _frame(payload: bytes) -> bytes:
    return build_frame(payload, Module.MCU, Module.APP)


def test_reader_byte_by_byte_yields_the_frame_on_its_last_byte():
    frame = _frame(b"\x08\x07")
    reader = FrameReader()
    events = [reader.feed(frame[i:i + 1]) for i in range(len(frame))]
    assert events[:-1] == [[]] * (len(frame) - 1)
    assert events[-1] == [Frame(Module.MCU, Module.APP, b"\x08\x07", frame)]


def test_reader_two_frames_in_one_chunk():
    a, b = _frame(b"\x08\x01"), _frame(b"")
    assert [e.raw for e in FrameReader().feed(a + b)] == [a, b]


def test_reader_reports_garbage_and_finds_the_next_frame():
    frame = _frame(b"\x08\x02")
    events = FrameReader().feed(b"\xa5" * 10 + frame)
    assert events == [Rejected("garbage", b"\xa5" * 10), Frame(0, 2, b"\x08\x02", frame)]


def test_reader_rejects_bad_crc_and_keeps_the_frame_behind_it():
    bad = bytearray(_frame(b"\x08\x03"))
    bad[11] ^= 0x01
    good = _frame(b"\x08\x04")
    events = FrameReader().feed(bytes(bad) + good)
    # Only the prefix of the bad frame is skipped; the rest is scanned again and is garbage.
    assert events == [Rejected("crc", bytes(bad)), Rejected("garbage", bytes(bad[6:])),
                      Frame(0, 2, b"\x08\x04", good)]


def test_reader_keeps_a_prefix_split_across_chunks():
    frame = _frame(b"\x08\x05")
    garbage = b"\xa5" * 10
    reader = FrameReader()
    events = reader.feed(garbage + frame[:3]) + reader.feed(frame[3:])
    assert events[-1] == Frame(0, 2, b"\x08\x05", frame)
    assert b"".join(e.raw for e in events[:-1]) == garbage


def _decode_afe(payload: bytes, gain_index: int) -> list[float]:
    """The host's decoding rule, written out independently of eeg_signal."""
    factor = {1: 1, 2: 2, 3: 4, 4: 6, 5: 8, 6: 12, 7: 24}.get(gain_index, 6)
    scale = (9.0 / factor) * 2.0 ** -24 * 1_000_000.0
    words = [payload[i:i + 3] for i in range(0, 108, 3)]
    channel_words = [w for i, w in enumerate(words) if i % 9 != 0]
    return [int.from_bytes(w, "big", signed=True) * scale for w in channel_words]


@pytest.mark.parametrize("rate_hz", [250, 2000])
@pytest.mark.parametrize("gain_index", [0, 1, 4, 7])
def test_payload_decodes_to_the_documented_microvolts(rate_hz, gain_index):
    for seq in (0, 1, 37, rate_hz - 1, rate_hz + 37):
        payload = eeg_signal.sample_payload(seq, rate_hz)
        assert len(payload) == 108
        assert [payload[i:i + 3] for i in (0, 27, 54, 81)] == [eeg_signal.STATUS_WORD] * 4
        assert _decode_afe(payload, gain_index) == eeg_signal.expected_microvolts(
            seq, rate_hz, gain_index)


def test_signal_follows_its_documented_formula():
    rate = 1000
    assert eeg_signal.sample_counts(0, rate) == [0] * 32
    # A quarter second in: channel 0 (1 Hz) peaks at 256 counts, channel 3 (4 Hz) crosses zero.
    counts = eeg_signal.sample_counts(rate // 4, rate)
    assert (counts[0], counts[3]) == (256, 0)
    # The signal repeats every second.
    assert eeg_signal.sample_counts(rate + 7, rate) == eeg_signal.sample_counts(7, rate)


@pytest.mark.parametrize("count, gain_index, expected", [
    (-8388608, 7, -187500.0),
    (-8388608, 1, -4500000.0),
    (1, 4, 0.08940696716308594),
    (1, 0, 0.08940696716308594),
    (1, 8, 0.08940696716308594),
])
def test_microvolt_scale(count, gain_index, expected):
    assert eeg_signal.microvolts(count, gain_index) == expected
