"""The BLE link through the real BlueZ backend, against the simulator's BLE face (ble_support)."""
import queue
import threading

import pytest

import zento_sdk._zento_sdk as m
from ble_support import HEADSET, WAIT, connect, disconnect, run

DATA_SERVICE = "0d740001-d26f-4dbb-95e8-a4f5c55c57a9"
WRITE_CHAR = "0d740002-d26f-4dbb-95e8-a4f5c55c57a9"


def test_the_adapter_reports_its_power_state(system_bus, ble_sim):
    states = queue.Queue()
    m.set_adapter_state_callback(lambda s: states.put(s))
    try:
        run(m.init_adapter)
        assert states.get(timeout=WAIT) == m.CentralAdapterState.PoweredOn
    finally:
        m.set_adapter_state_callback(None)


@pytest.mark.parametrize("with_uuids", [None, [DATA_SERVICE], (DATA_SERVICE.replace("-", "").upper(),),
                                        ["{" + DATA_SERVICE + "}"]])
def test_a_scan_reports_the_headset_with_its_advertisement(events, ble_sim, with_uuids):
    m.set_device_discovered_callback(events.recorder("discovered"))
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan(with_uuids)
    try:
        id_text, result = events.next("scan")
    finally:
        m.ble_stop_scan()
    assert (id_text, result.id, result.name, result.rssi, result.battery_level, result.is_in_pairing_mode) == (
        HEADSET, HEADSET, "Zento-32", -48, 87, False)
    assert ble_sim.control.ble_report()["scans"][-1] == ([] if with_uuids is None else [DATA_SERVICE])


@pytest.mark.parametrize("advertisement, battery, name, pairing", [
    ({"layout": "trvl", "pairing": True}, 87, "Zento-32", True),
    ({"layout": "trvl", "company_key": 0x544C}, 40, "Zento-32", False),
    ({"layout": "pelmor", "pairing": True}, 87, "Zento-32", True),
    ({"layout": "pelmor", "company_key": 0x544C}, 55, "Zento-32", False),
    ({"layout": "pelmor", "name": None, "pairing": True}, 12, "N/A", True),
], ids=["trvl-pairing", "trvl-second-key", "pelmor-pairing", "pelmor-second-key", "pelmor-nameless"])
def test_a_scan_reads_both_product_lines_manufacturer_data(events, ble_sim, advertise, advertisement, battery, name,
                                                          pairing):
    ble_sim.control.set(battery_level=battery)
    advertise(**advertisement)
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        id_text, result = events.next("scan")
    finally:
        m.ble_stop_scan()
    assert (id_text, result.id, result.name, result.rssi, result.battery_level, result.is_in_pairing_mode) == (
        HEADSET, HEADSET, name, -48, battery, pairing)


# A discovery carries no manufacturer data: no battery level, never pairing; a nameless device is
# shown under the end of its id.
@pytest.mark.parametrize("advertised, name", [("Zento-32", "Zento-32"), (None, "Ostrel [EEG-0ee01]"),
                                              ("N/A", "Ostrel [EEG-0ee01]")])
def test_a_scan_reports_the_headset_it_discovers(events, advertise, advertised, name):
    advertise(layout="pelmor", name=advertised, pairing=True)
    m.set_device_discovered_callback(events.recorder("discovered"))
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        id_text, result = events.next("discovered")
        events.next("scan")  # the discovery's last report: none is left for a later scan
    finally:
        m.ble_stop_scan()
    assert (id_text, result.id, result.name, result.rssi, result.battery_level, result.is_in_pairing_mode) == (
        HEADSET, HEADSET, name, -48, 0, False)


def test_power_changes_of_the_adapter_reach_the_adapter_state_callback_in_order(events, ble_sim):
    m.set_adapter_state_callback(events.recorder("adapter"))
    powered = [False, True, False, True]
    try:
        for p in powered:
            ble_sim.control.ble_power(p)
        got = [events.next("adapter") for _ in powered]
    finally:
        m.set_adapter_state_callback(None)
        ble_sim.control.ble_power(True)
    state = m.CentralAdapterState
    assert got == [(state.PoweredOn if p else state.PoweredOff,) for p in powered]


def test_a_scan_can_be_stopped_from_inside_its_callback(events):
    stopped = threading.Event()

    def on_result(id_text, result):
        m.ble_stop_scan()
        stopped.set()

    m.set_scan_result_callback(on_result)
    m.ble_start_scan()
    assert stopped.wait(WAIT)
    # The scan is over: a new one starts.
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        assert events.next("scan")[0] == HEADSET
    finally:
        m.ble_stop_scan()


def test_connect_reads_device_information_and_the_battery(events):
    m.set_device_info_callback(events.recorder("info"))
    connect(events, HEADSET.upper())
    id_text, info = events.next("info")
    assert id_text == HEADSET
    assert (info.manufacturer, info.model, info.serial, info.hardware, info.firmware) == (
        "Zento", "Zento-32", "ZT32-000123", "2.1", "1.4.0")
    assert events.next("battery") == (HEADSET, 87)
    disconnect(events)


def test_eeg_notifications_reach_the_eeg_callback_through_a_parser(events, ble_sim):
    parser = m.MessageParser(HEADSET, m.MsgType.Zento)
    batches = queue.Queue()
    m.set_received_data_callback(lambda id_text, data: parser.receive_data(data))
    m.set_eeg_data_callback(batches.put)
    try:
        connect(events)
        ble_sim.control.set(speed=1e-9)  # only the frames the test bursts
        ble_sim.control.burst("eeg", 63)
        batch = batches.get(timeout=WAIT)
        assert len(batch) > 0
    finally:
        m.set_eeg_data_callback(None)
        disconnect(events)


def expected_frames(ble_sim):
    return [bytes.fromhex(w["hex"]) for w in ble_sim.control.ble_report()["writes"] if w["characteristic"] == WRITE_CHAR]


@pytest.mark.parametrize("send, name, fields", [
    (lambda: m.get_ble_device_info(HEADSET), "device_info_req", {"device_info_req": {"value": True}}),
    (lambda: m.get_wifi_config(HEADSET), "wifi_config_req", {"wifi_config_req": {"value": True}}),
    (lambda: m.get_wifi_status(HEADSET), "wifi_status_req", {"wifi_status_req": {"value": True}}),
    (lambda: m.set_ble_device_info(HEADSET, "Z-32", "SN9"), "device_info", {"device_info": {"model": "Z-32", "sn": "SN9"}}),
    (lambda: m.set_wifi_config(HEADSET, False, m.WiFiSecurity.SECURITY_WPA2_MIXED_PSK, "lab", "pa55"), "wifi_config",
     {"wifi_config": {"band_40mhz": {}, "wpa_config": {"security": "SECURITY_WPA2_MIXED_PSK", "ssid": "lab", "password": "pa55"}}}),
])
def test_device_commands_go_out_whole_in_twenty_byte_pieces(events, ble_sim, send, name, fields):
    connect(events)
    try:
        before = len(ble_sim.control.ble_report()["writes"])
        msg_id = run(send)
        [entry] = ble_sim.control.wait_commands(count=1, name=None, since=0)[-1:]
        assert entry["msg_id"] == msg_id
        message = dict(entry["message"])
        message.pop("msg_id", None)
        assert message == fields
        pieces = [w for w in ble_sim.control.ble_report()["writes"][before:] if w["characteristic"] == WRITE_CHAR]
        assert all(p["type"] == "command" for p in pieces)
        assert [len(bytes.fromhex(p["hex"])) for p in pieces[:-1]] == [20] * (len(pieces) - 1)
        assert b"".join(bytes.fromhex(p["hex"]) for p in pieces).hex() == entry["raw"]
    finally:
        disconnect(events)


def test_the_device_dropping_the_link_reports_disconnected(events, ble_sim):
    connect(events)
    ble_sim.control.fault("close")
    assert events.next("state") == (HEADSET, 3)


def test_an_id_that_is_no_uuid_raises_the_panic_exception(ble_sim):
    with pytest.raises(BaseException) as raised:
        run(lambda: m.ble_connect("9c7a3e10"))
    assert type(raised.value).__name__ == "TaskPanicException"
    assert str(raised.value) == "invalid UUID: expected 32, 36, 38 or 45 characters, found 8"
    with pytest.raises(TypeError):
        m.ble_connect(42)


@pytest.mark.parametrize("call, fragment", [
    (lambda: m.ble_start_scan(DATA_SERVICE), "with_uuids"),
    (lambda: m.ble_start_scan(5), "with_uuids"),
    (lambda: m.ble_start_scan(["0d740001", 5]), "with_uuids"),
    (lambda: m.ble_connect(42), "id"),
    (lambda: m.set_wifi_config(HEADSET, 1, m.WiFiSecurity.SECURITY_OPEN, "lab", "pw"), "enable"),
    (lambda: m.set_wifi_config(HEADSET, True, 2, "lab", "pw"), "security"),
])
def test_arguments_of_the_wrong_type_are_refused_before_anything_runs(call, fragment):
    with pytest.raises(TypeError, match=fragment):
        call()


def test_a_filter_text_that_is_no_uuid_panics_and_leaves_no_scan_running(events):
    with pytest.raises(BaseException) as raised:
        m.ble_start_scan(["0d740001"])
    assert not isinstance(raised.value, Exception)
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan([DATA_SERVICE])
    try:
        assert events.next("scan")[0] == HEADSET
    finally:
        m.ble_stop_scan()
