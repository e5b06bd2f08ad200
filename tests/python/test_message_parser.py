"""MessageParser as Python sees it, and the read-only record classes."""
import logging
import re
import time

import pytest

import _zento_testkit as kit
from zento_kernel_support import reply, wait_until
from zento_sdk import _zento_sdk as m


@pytest.fixture
def messages():
    received = []
    m.set_msg_resp_callback(lambda device_id, json: received.append((device_id, json)))
    yield received
    m.set_msg_resp_callback(None)


def test_constructor_takes_a_text_id_and_a_msg_type_member():
    assert type(m.MessageParser("dev", m.MsgType.Zento)) is m.MessageParser
    assert type(m.MessageParser(device_id="dev", msg_type=m.MsgType(3))) is m.MessageParser


@pytest.mark.parametrize("data", [b"", bytearray(), []])
def test_empty_data_is_accepted(data):
    assert m.MessageParser("dev", m.MsgType.Zento).receive_data(data) is None


@pytest.mark.parametrize("data, error, text", [
    ("TLVN", TypeError, "argument 'data': 'str' object cannot be taken as a sequence"),
    ([1, 2, 300], OverflowError, "out of range integral type conversion attempted"),
    ([1, -1], OverflowError, "out of range integral type conversion attempted"),
    ([1, 2.0], TypeError, "argument 'data': 'float' object cannot be interpreted as an integer"),
    (7, TypeError, "argument 'data': 'int' object is not an instance of 'Sequence'"),
    (None, TypeError, "argument 'data': 'NoneType' object is not an instance of 'Sequence'"),
])
def test_receive_data_refuses_what_is_no_byte_sequence(data, error, text):
    parser = m.MessageParser("dev", m.MsgType.Zento)
    with pytest.raises(error) as info:
        parser.receive_data(data)
    assert type(info.value) is error and str(info.value) == text


@pytest.mark.parametrize("as_type", [bytes, bytearray, list, tuple])
def test_a_frame_in_any_accepted_form_is_decoded(messages, as_type):
    parser = m.MessageParser("form", m.MsgType.Zento)
    parser.receive_data(as_type(reply(5)))
    assert wait_until(lambda: messages)
    assert messages == [("form", '{"Mcu2App":{"msgId":5}}')]


FRAME = reply(9)


@pytest.mark.parametrize("cut", [1, 5, 6, 10, 11, 12, len(FRAME) - 1])
def test_a_frame_split_anywhere_is_decoded_once_on_its_last_byte(messages, cut):
    parser = m.MessageParser("split", m.MsgType.Zento)
    parser.receive_data(FRAME[:cut])
    parser.receive_data(b"")  # an empty chunk changes nothing
    assert not wait_until(lambda: messages, timeout=0.2)
    parser.receive_data(FRAME[cut:])
    assert wait_until(lambda: messages)
    assert not wait_until(lambda: len(messages) > 1, timeout=0.2)
    assert messages == [("split", '{"Mcu2App":{"msgId":9}}')]


def test_frames_fed_one_byte_at_a_time_arrive_in_order(messages):
    parser = m.MessageParser("bytes", m.MsgType.Zento)
    for byte in reply(1) + reply(2) + reply(3):
        parser.receive_data([byte])
    assert wait_until(lambda: len(messages) == 3)
    assert [json for _, json in messages] == [f'{{"Mcu2App":{{"msgId":{i}}}}}' for i in (1, 2, 3)]


def test_each_parser_keeps_its_own_buffer(messages):
    first = m.MessageParser("first", m.MsgType.Zento)
    second = m.MessageParser("second", m.MsgType.Zento)
    first.receive_data(FRAME[:8])
    second.receive_data(FRAME[8:])
    assert not wait_until(lambda: messages, timeout=0.2)
    first.receive_data(FRAME[8:])
    assert wait_until(lambda: messages)
    assert messages == [("first", '{"Mcu2App":{"msgId":9}}')]


# --- records ---

@pytest.mark.parametrize("rssi, pairing, battery", [(-70, True, 100), (-32768, False, 0), (32767, True, 255)])
def test_scan_result_reads_back_its_values(rssi, pairing, battery):
    record = kit.make_scan_result("3f2504e0-4f89-11d3-9a0c-0305e82c3301", "Zento-32", rssi, pairing, battery)
    assert (record.id, record.name, record.rssi, record.is_in_pairing_mode, record.battery_level) == (
        "3f2504e0-4f89-11d3-9a0c-0305e82c3301", "Zento-32", rssi, pairing, battery)
    assert type(record.rssi) is int and type(record.is_in_pairing_mode) is bool
    assert type(record).__name__ == "ScanResult" and type(record).__module__ == "builtins"


def test_mdns_scan_result_reads_back_its_values():
    record = kit.make_mdns_scan_result(65535)
    assert (record.fullname, record.hostname, record.addr, record.port, record.sn, record.model) == (
        "zento-1._tolvane-eeg._tcp.local.", "zento-1.local.", "127.0.0.1", 65535, "SN1", "Z32")


@pytest.mark.parametrize("attribute", ["id", "name", "rssi", "is_in_pairing_mode", "battery_level"])
def test_record_attributes_are_read_only(attribute):
    record = kit.make_scan_result("id", "name", -70, True, 100)
    with pytest.raises(AttributeError):
        setattr(record, attribute, getattr(record, attribute))
    assert type(record).__dict__[attribute].__doc__ in (None, "")


def test_records_compare_by_identity_and_hash_by_default():
    first = kit.make_scan_result("id", "name", -70, True, 100)
    second = kit.make_scan_result("id", "name", -70, True, 100)
    assert first != second and first == first
    assert len({first, second}) == 2
    assert repr(first).startswith("<builtins.ScanResult object at ")


class Collect(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append((record.levelno, record.getMessage()))


@pytest.fixture
def parser_log():
    """The parser's records, with the root logger at WARNING."""
    root, logger, handler = logging.getLogger(), logging.getLogger("zento_sdk.proto.msg_parser"), Collect()
    level = root.level
    root.setLevel(logging.WARNING)
    logger.addHandler(handler)
    yield handler.records
    logger.removeHandler(handler)
    root.setLevel(level)


SUPPRESSED = re.compile(r"^Suppressed (\d+) records like: (.*)$")


def test_a_storm_of_fake_headers_is_logged_in_bursts_that_count_every_failure(parser_log):
    # Each 8 bytes are a header that claims a 65,535-byte body; every one whose claimed frame is
    # complete fails its CRC, with two Error records. All of them written cost 20 times the parsing.
    storm = b"TLVN\x02\x0b\xff\xff" * (2 * 65536 // 8)
    frame_length = 11 + 65535 + 2
    failures = (len(storm) - frame_length) // 8 + 1
    parser = m.MessageParser("storm", m.MsgType.Zento)
    began = time.monotonic()
    for i in range(0, len(storm), 4096):
        parser.receive_data(storm[i:i + 4096])
    periods = int(time.monotonic() - began) + 1
    del parser  # its end reports what it still held back

    assert {level for level, _ in parser_log} == {logging.ERROR}
    for first_words in ("CRC16 verification failed, expected: ", "CRC verification failed"):
        shown = [text for _, text in parser_log if text.startswith(first_words)]
        suppressed = [int(match[1]) for _, text in parser_log
                      if (match := SUPPRESSED.match(text)) and match[2].startswith(first_words)]
        # A burst, then at most one record with its summary per second, and a last summary.
        assert 5 <= len(shown) <= 5 + periods
        assert len(suppressed) <= len(shown) - 5 + 1
        assert len(shown) + sum(suppressed) == failures
    for _, text in parser_log:
        if text.startswith("CRC16"):
            assert text.startswith("CRC16 verification failed, expected: 4E56, calculated: ")
            assert text.endswith(f", ...] ({frame_length} bytes)") and len(text) < 1200


def test_each_parser_has_its_own_bursts(parser_log):
    """A parser fed garbage does not silence another parser's records."""
    hostile, healthy = m.MessageParser("hostile", m.MsgType.Zento), m.MessageParser("healthy", m.MsgType.Zento)
    garbage = bytes(range(64))
    for _ in range(100):
        hostile.receive_data(garbage)
    mismatch = "Proto header is mismatch, drop the message, buffer: "
    shown = sum(text.startswith(mismatch) for _, text in parser_log)
    assert 5 <= shown < 100
    healthy.receive_data(garbage)
    assert sum(text.startswith(mismatch) for _, text in parser_log) == shown + 1
