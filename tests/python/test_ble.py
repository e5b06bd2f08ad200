"""The BLE link through the real BlueZ backend, against the simulator's BLE face (ble_support)."""
import asyncio
import contextlib
import json
import logging
import os
import queue
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import zento_sdk._zento_sdk as m
from ble_support import (HEADSET, WAIT, bounded, calls_fail_at_once, connect, disconnect, discover_headset, heard_again,
                         run, serves_again)
from data_support import eeg_frame, imu_frame
from zento_kernel_support import reply, wait_until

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


@pytest.mark.parametrize("send", [
    lambda: m.get_wifi_status("9c7a3e10"),
    lambda: m.set_wifi_config("9c7a3e10", True, m.WiFiSecurity.SECURITY_OPEN, "lab", "pw"),
], ids=["get_wifi_status", "set_wifi_config"])
def test_a_command_to_an_id_that_is_no_uuid_raises_the_panic_exception(ble_sim, send):
    with pytest.raises(BaseException) as raised:
        run(send)
    assert type(raised.value).__name__ == "TaskPanicException"
    assert str(raised.value) == "invalid UUID: expected 32, 36, 38 or 45 characters, found 8"


def test_a_command_too_long_for_a_frame_raises_runtime_error():
    with pytest.raises(RuntimeError, match=r"^payload of \d+ bytes exceeds the frame limit of 65535 bytes$"):
        run(lambda: m.set_ble_device_info(HEADSET, "Z" * 70000, "SN9"))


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


# ---- what a real BlueZ does that a plain GATT server does not

BLE_LOGGER = "zento_sdk.ble.lib"


def ble_messages(caplog, level=logging.DEBUG):
    return [r.getMessage() for r in caplog.records if r.name == BLE_LOGGER and r.levelno >= level]


def test_the_ble_awaitables_resolve_to_the_empty_tuple(events):
    assert run(m.init_adapter) == ()
    connect(events)  # asserts the () of ble_connect and ble_disconnect
    disconnect(events)


@pytest.mark.parametrize("first_attempt", ["connects", "fails"])
def test_a_connect_while_one_is_in_progress_shares_its_outcome(events, ble_sim, caplog, first_attempt):
    """BlueZ refuses a second Connect while one is pending with org.bluez.Error.InProgress; a
    second attempt that then cleaned up would take down the link the first one brought up."""
    caplog.set_level(logging.DEBUG, logger=BLE_LOGGER)
    ble_sim.control.call("ble_hold_services")

    async def main():
        first = asyncio.ensure_future(m.ble_connect(HEADSET))
        await asyncio.to_thread(ble_sim.control.call, "ble_wait_connects", count=1)  # the link is up, services pending
        second = asyncio.ensure_future(m.ble_connect(HEADSET))
        # The second attempt has either joined the first or been refused by BlueZ.
        assert await asyncio.to_thread(wait_until, lambda: len(ble_sim.control.ble_report()["connects"]) > 1 or any(
            "is in progress: waiting for its outcome" in t for t in ble_messages(caplog)))
        if first_attempt == "connects":
            ble_sim.control.call("ble_resolve_services")
        else:
            ble_sim.control.fault("close")  # the headset goes away before its services resolve
        return await asyncio.gather(first, second)

    results = run(main)
    report = ble_sim.control.ble_report()
    assert (report["connects"], report["disconnects"]) == (["connected"], 0)
    assert results == [(), ()]  # both resolved once the first attempt ended
    assert events.next("state") == (HEADSET, 0)
    if first_attempt == "connects":
        assert events.next("state") == (HEADSET, 1)
        # Data flows over the one link.
        ble_sim.control.set(speed=1e-9)
        ble_sim.control.burst("imu", 1)
        assert events.next("data")[0] == HEADSET
        disconnect(events)
    else:
        assert events.next("state") == (HEADSET, 3)


def test_stopping_the_scan_at_the_first_result_and_connecting_ends_connected_with_data_flowing(events, ble_sim):
    results = []

    async def main():
        loop = asyncio.get_running_loop()
        connected = []
        started = asyncio.Event()

        def start_connect(id_text):
            connected.append(asyncio.ensure_future(m.ble_connect(id_text)))
            started.set()

        def on_result(id_text, result):
            results.append(id_text)
            # Reports keep coming while the program reacts; they are queued behind this one.
            heard_again(ble_sim, events, 3)
            m.ble_stop_scan()
            loop.call_soon_threadsafe(start_connect, id_text)

        m.set_scan_result_callback(on_result)
        m.ble_start_scan()
        await started.wait()
        await connected[0]
        # Every report queued before the stop has had its turn by now: one more scan, one more report.
        m.set_scan_result_callback(events.recorder("scan"))
        m.ble_start_scan()
        await asyncio.to_thread(events.next, "scan")
        m.ble_stop_scan()
        return len(connected)

    assert run(main) == 1
    assert results == [HEADSET]
    assert events.next("state") == (HEADSET, 0)
    assert events.next("state") == (HEADSET, 1)
    ble_sim.control.set(speed=1e-9)
    ble_sim.control.burst("imu", 1)
    assert events.next("data")[0] == HEADSET
    report = ble_sim.control.ble_report()
    assert (report["connects"], report["disconnects"]) == (["connected"], 0)
    disconnect(events)


def test_a_scan_the_adapter_refuses_is_logged_at_warn_with_bluez_s_text(events, ble_sim, caplog):
    ble_sim.control.call("ble_refuse_scans", error="org.bluez.Error.NotReady")
    m.ble_start_scan()
    # The record was made off the interpreter lock: it reaches logging through the forwarding thread.
    assert wait_until(lambda: "Failed to start scan: org.bluez.Error.NotReady: Resource Not Ready" in ble_messages(
        caplog, logging.WARNING)), ble_messages(caplog)
    # No scan runs: the next start scans.
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        assert events.next("scan")[0] == HEADSET
    finally:
        m.ble_stop_scan()


@pytest.mark.parametrize("notify_on_subscribe", [True, False], ids=["subscription-notified", "subscription-quiet"])
@pytest.mark.parametrize("value_before_reply", [True, False], ids=["bluez-order", "reply-first"])
def test_only_notified_battery_levels_reach_the_battery_callback(events, ble_sim, caplog, value_before_reply,
                                                                 notify_on_subscribe):
    """BlueZ announces the value of every read as a Value change, just before the read's reply; the
    level read while connecting is only logged, and every level notified afterwards reaches the
    callback, the one read included."""
    caplog.set_level(logging.INFO, logger=BLE_LOGGER)
    ble_sim.control.call("ble_read_order", value_before_reply=value_before_reply)
    ble_sim.control.call("ble_notify_on_subscribe", notify=notify_on_subscribe)
    m.set_device_info_callback(events.recorder("info"))  # reads five more characteristics
    connect(events)
    try:
        events.next("info")
        notified = [64, 87, 87, 50]
        for level in notified:
            ble_sim.control.call("ble_battery", level=level)
        got = [events.next("battery")]
        while got[-1] != (HEADSET, 50):
            got.append(events.next("battery"))
        on_subscription = [87] if notify_on_subscribe else []
        assert got == [(HEADSET, level) for level in on_subscription + notified]
        assert wait_until(lambda: "Read battery level: 87" in ble_messages(caplog, logging.INFO))
    finally:
        disconnect(events)


# ---- a callable replaced, cleared or stopped is never called again; a replacement takes over

class Blocking:
    """A callable whose first call waits until released: the calls raised meanwhile queue behind
    it."""

    def __init__(self) -> None:
        self.calls = []
        self.entered = threading.Event()
        self.release = threading.Event()

    def __call__(self, *args):
        self.calls.append(args)
        self.entered.set()
        self.release.wait(WAIT)


class ScanSlot:
    """Scan reports, raised by the central event listener. Those raised after the cut carry
    another battery level, so the successor can tell whether it got one raised before."""

    def __init__(self, ble_sim, events, schema) -> None:
        self.ble_sim, self.events = ble_sim, events

    def install(self, func) -> None:
        m.set_scan_result_callback(func)
        m.ble_start_scan()  # a scan already running is left as it is

    def raise_first(self) -> None:
        self.ble_sim.control.call("ble_announce", count=1)

    def raise_more(self) -> None:
        heard_again(self.ble_sim, self.events, 3)

    def after_cut(self) -> None:
        self.ble_sim.control.set(battery_level=42)

    def raised_after_cut(self, args) -> bool:
        return args[1].battery_level == 42

    def close(self) -> None:
        m.ble_stop_scan()


class AdapterStateSlot:
    """Power changes of the adapter, raised by the central event listener."""

    def __init__(self, ble_sim, events, schema) -> None:
        self.ble_sim = ble_sim
        self.powered = True

    def install(self, func) -> None:
        m.set_adapter_state_callback(func)

    def raise_first(self) -> None:
        self.powered = not self.powered
        self.ble_sim.control.ble_power(self.powered)

    def raise_more(self) -> None:
        for _ in range(3):
            self.raise_first()

    def after_cut(self) -> None:
        pass

    def raised_after_cut(self, args) -> bool:
        return True  # the reports do not tell

    def close(self) -> None:
        m.set_adapter_state_callback(None)
        self.ble_sim.control.ble_power(True)


class MessageSlot:
    """Device messages, queued on the message dispatcher by a parser fed on this thread."""

    def __init__(self, ble_sim, events, schema) -> None:
        self.parser = m.MessageParser("dev", m.MsgType.Zento)
        self.ids = iter(range(1, 1000))

    def install(self, func) -> None:
        m.set_msg_resp_callback(func)

    def raise_first(self) -> None:
        self.parser.receive_data(reply(next(self.ids)))

    def raise_more(self) -> None:
        for _ in range(3):
            self.raise_first()

    def after_cut(self) -> None:
        pass

    def raised_after_cut(self, args) -> bool:
        return True  # a message still in the dispatcher's queue at the cut goes to the successor

    def close(self) -> None:
        m.set_msg_resp_callback(None)


class ImuSlot(MessageSlot):
    """IMU rows, one per frame, queued on the IMU dispatcher."""

    def __init__(self, ble_sim, events, schema) -> None:
        super().__init__(ble_sim, events, schema)
        self.schema = schema
        m.set_cfg(250, 1, 250)

    def install(self, func) -> None:
        m.set_imu_data_callback(func)

    def raise_first(self) -> None:
        self.parser.receive_data(imu_frame(self.schema, next(self.ids)))

    def close(self) -> None:
        m.set_imu_data_callback(None)


class EegSlot(ImuSlot):
    """EEG batches of one row, handed over by the EEG callback worker."""

    def __init__(self, ble_sim, events, schema) -> None:
        super().__init__(ble_sim, events, schema)
        m.set_cfg(1, 100, 250)

    def install(self, func) -> None:
        m.set_eeg_data_callback(func)

    def raise_first(self) -> None:
        self.parser.receive_data(eeg_frame(self.schema, next(self.ids), [bytes(108)]))

    def close(self) -> None:
        m.set_eeg_data_callback(None)


SLOTS = {"scan_result": (ScanSlot, m.set_scan_result_callback),
         "adapter_state": (AdapterStateSlot, m.set_adapter_state_callback),
         "message": (MessageSlot, m.set_msg_resp_callback),
         "imu": (ImuSlot, m.set_imu_data_callback),
         "eeg": (EegSlot, m.set_eeg_data_callback)}


@contextlib.contextmanager
def deliveries_queued_behind_a_call(source):
    """A callable installed in the source's slot, held inside its first call with three more
    deliveries queued behind it; released and the slot emptied on the way out."""
    old = Blocking()
    source.install(old)
    try:
        source.raise_first()
        assert old.entered.wait(WAIT)
        source.raise_more()  # three, queued behind the call in progress
        yield source, old
    finally:
        old.release.set()
        source.close()


@pytest.mark.parametrize("slot, cut", [
    ("scan_result", "stop"), ("scan_result", "clear"), ("adapter_state", "clear"), ("message", "clear"),
    ("imu", "clear"), ("eeg", "clear"),
])
def test_a_callable_is_never_called_once_a_stop_or_a_setter_has_replaced_it(events, ble_sim, sim_schema, slot, cut):
    """Deliveries queued for a callable that a stop or a clear ended are dropped: they reach
    neither it nor the callable set next."""
    kind, setter = SLOTS[slot]
    with deliveries_queued_behind_a_call(kind(ble_sim, events, sim_schema)) as (source, old):
        if cut == "stop":
            m.ble_stop_scan()
        else:
            setter(None)
        old.release.set()
        source.after_cut()
        source.install(events.recorder("new"))
        source.raise_first()
        assert source.raised_after_cut(events.next("new"))
    assert len(old.calls) == 1


@pytest.mark.parametrize("slot", SLOTS)
def test_a_replaced_callable_hands_the_deliveries_queued_for_it_to_its_successor(events, ble_sim, sim_schema, slot):
    kind, setter = SLOTS[slot]
    with deliveries_queued_behind_a_call(kind(ble_sim, events, sim_schema)) as (source, old):
        setter(events.recorder("new"))
        old.release.set()
        for _ in range(3):
            events.next("new")  # none is lost
    assert len(old.calls) == 1


# ---- Ctrl-C

# A child whose bus stops answering (its dbus-daemon frozen) once the adapter is set up: the scan's
# start then waits for BlueZ until its own deadline, unless Ctrl-C ends the wait. That deadline is
# set beyond the test's own timeout, so only Ctrl-C can end the wait: a start that ends by itself
# (its failure is only logged) prints "returned" with the module's records.
CTRL_C_WITHOUT_BUS = r"""
import asyncio, logging, os, signal, subprocess, sys
# A suite started in the background of a shell inherits SIGINT ignored; Ctrl-C is what is tested.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path[:0] = sys.argv[1:]
daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = daemon.stdout.readline().strip()
from sim.harness import SimulatorProcess
from zento_kernel_support import wait_until
import _zento_testkit as kit
import zento_sdk._zento_sdk as m
from ble_support import Records

class CtrlC(logging.Handler):
    def emit(self, record):
        if record.getMessage().startswith("start_scan_with_uuids"):
            os.kill(os.getpid(), signal.SIGINT)

def stopped(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "T"

logger = logging.getLogger("zento_sdk.ble.lib")
records = Records.of("zento_sdk.ble.lib")
kit.set_time_limits(0, 0, 0, 0, 600_000)
with SimulatorProcess(ble=True):
    async def init():
        return await m.init_adapter()
    asyncio.run(init())
    if not wait_until(lambda: "Central adapter initialized." in records.texts):
        sys.exit(f"no adapter: {records.texts}")
    daemon.send_signal(signal.SIGSTOP)
    if not wait_until(lambda: stopped(daemon.pid)):
        sys.exit("the bus did not stop")
    logger.addHandler(CtrlC())
    try:
        m.ble_start_scan()
        print("returned", records.texts)
    except KeyboardInterrupt:
        print("interrupted")
    daemon.send_signal(signal.SIGCONT)
daemon.kill()
"""


def test_ctrl_c_ends_a_scan_start_waiting_for_a_bus_that_does_not_answer():
    tests = Path(__file__).resolve().parents[1]
    out = subprocess.run([sys.executable, "-c", CTRL_C_WITHOUT_BUS, str(tests), str(tests / "python")],
                         capture_output=True, text=True, timeout=120, env=os.environ.copy())
    assert out.stdout == "interrupted\n", (out.stdout, out.stderr)


# ---- only BlueZ is believed, and its absence is told

DEVICE_PATH = "/org/bluez/hci0/dev_02_00_5E_10_EE_01"


class Impostor:
    """A second connection to the bus that sends the signals BlueZ sends, as any local process may.
    Each send returns once the bus daemon has passed the signals on (a round trip to it), so what
    BlueZ announces afterwards reaches the module after them."""

    def __init__(self) -> None:
        import dbus
        self.dbus = dbus
        self.conn = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])

    def send(self, *signals) -> None:
        for path, interface, member, signature, args in signals:
            message = self.dbus.lowlevel.SignalMessage(path, interface, member)
            message.append(*args, signature=signature)
            self.conn.send_message(message)
        self.conn.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", "", [])

    def close(self) -> None:
        self.conn.close()

    def removed(self, path):
        return ("/", "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", "oas",
                [self.dbus.ObjectPath(path), ["org.bluez.Device1"]])

    def disconnected(self, path):
        return (path, "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                ["org.bluez.Device1", {"Connected": self.dbus.Boolean(False)}, []])

    def headset_added(self, address: str, battery: int):
        d = self.dbus
        path = "/org/bluez/hci0/dev_" + address.replace(":", "_")
        properties = {"Address": d.String(address), "Adapter": d.ObjectPath("/org/bluez/hci0"), "Name": d.String("Zento-32"),
                      "RSSI": d.Int16(-30), "Connected": d.Boolean(False), "UUIDs": d.Array([DATA_SERVICE], signature="s"),
                      "ManufacturerData": d.Dictionary({d.UInt16(0x4C54): d.Array([d.Byte(battery), d.Byte(0)], signature="y",
                                                                                    variant_level=1)}, signature="qv")}
        return ("/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded", "oa{sa{sv}}",
                [d.ObjectPath(path), {"org.bluez.Device1": properties}])


@pytest.fixture
def impostor():
    sender = Impostor()
    yield sender
    sender.close()


def test_signals_that_do_not_come_from_bluez_change_neither_a_link_nor_a_scan(events, ble_sim, impostor):
    connect(events)
    try:
        impostor.send(impostor.removed(DEVICE_PATH), impostor.disconnected(DEVICE_PATH))
        ble_sim.control.call("ble_battery", level=64)  # BlueZ's word, after the impostor's
        while events.next("battery") != (HEADSET, 64):
            pass
        # The link stands: no state was reported, commands reach the headset.
        assert events.none_left("state")
        msg_id = run(lambda: m.get_wifi_status(HEADSET))
        assert ble_sim.control.wait_commands(count=1, name=None, since=0)[-1]["msg_id"] == msg_id
    finally:
        disconnect(events)

    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        assert events.next("scan")[0] == HEADSET
        impostor.send(impostor.headset_added("02:00:5E:10:EE:99", battery=99))
        ble_sim.control.set(battery_level=42)
        ble_sim.control.call("ble_announce", count=1)
        reports = [events.next("scan")]
        while reports[-1][1].battery_level != 42:
            reports.append(events.next("scan"))
    finally:
        m.ble_stop_scan()
    assert {id_text for id_text, _ in reports} == {HEADSET}


def test_a_scan_started_after_the_adapter_was_powered_off_and_on_asks_bluez_again(events, ble_sim):
    """BlueZ ends discovery when the adapter powers off."""
    m.set_adapter_state_callback(events.recorder("adapter"))
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        assert events.next("scan")[0] == HEADSET
        ble_sim.control.ble_power(False)
        ble_sim.control.ble_power(True)
        assert [events.next("adapter") for _ in range(2)] == [(2,), (1,)]
        scans = len(ble_sim.control.ble_report()["scans"])
        m.ble_start_scan()
        assert len(ble_sim.control.ble_report()["scans"]) == scans + 1
    finally:
        m.ble_stop_scan()


def test_a_connect_given_up_that_bluez_completes_later_is_taken_down(events, ble_sim, caplog):
    caplog.set_level(logging.DEBUG, logger=BLE_LOGGER)
    ble_sim.control.call("ble_hold_services")

    async def give_up():
        attempt = asyncio.ensure_future(m.ble_connect(HEADSET))
        await asyncio.to_thread(ble_sim.control.call, "ble_wait_connects", count=1)  # BlueZ is connecting
        attempt.cancel()  # as asyncio.wait_for does when its time is up
        with pytest.raises(asyncio.CancelledError):
            await attempt

    run(give_up)
    assert wait_until(lambda: f"The connect to peripheral {HEADSET} was given up" in ble_messages(caplog)), ble_messages(caplog)
    ble_sim.control.call("ble_resolve_services")  # BlueZ completes the connect
    # The link BlueZ brought up goes down again; the attempt itself reports nothing more.
    assert [events.next("state"), events.next("state")] == [(HEADSET, 0), (HEADSET, 3)]
    report = ble_sim.control.ble_report()
    assert (report["connects"], report["disconnects"]) == (["connected"], 1)
    connect(events)
    disconnect(events)


@pytest.fixture
def bluez_restarts(events, ble_sim, time_limits):
    """BlueZ leaves the bus and comes back through the simulator. A call that waited for BlueZ
    instead of failing at once would wait past every wait of the test. Afterwards the module has
    an adapter of the BlueZ back and knows the headset again."""
    time_limits(ble_operation_ms=600_000)
    yield lambda present: ble_sim.control.call("ble_bluez", present=present)
    ble_sim.control.call("ble_bluez", present=True)
    run(m.init_adapter)
    discover_headset()


@pytest.mark.parametrize("link", ["connected", "connecting"])
def test_when_bluez_leaves_the_bus_links_end_calls_fail_at_once_and_it_serves_again_once_back(
        events, ble_sim, bluez_restarts, caplog, link):
    caplog.set_level(logging.INFO, logger=BLE_LOGGER)
    if link == "connected":
        connect(events)
        bluez_restarts(False)
    else:
        ble_sim.control.call("ble_hold_services")

        async def connect_while_bluez_leaves():
            attempt = asyncio.ensure_future(m.ble_connect(HEADSET))
            await asyncio.to_thread(ble_sim.control.call, "ble_wait_connects", count=1)
            await asyncio.to_thread(bluez_restarts, False)
            return await asyncio.wait_for(attempt, WAIT)  # settles at once, not at the connect deadline

        assert run(connect_while_bluez_leaves) == ()
        assert events.next("state") == (HEADSET, 0)
    assert events.next("state") == (HEADSET, 3)  # once
    assert wait_until(lambda: "central.events stopped." in ble_messages(caplog))
    calls_fail_at_once(events, lambda: ble_messages(caplog))
    bluez_restarts(True)
    serves_again(events)


# A child with a bus of its own, killed while a headset is connected and started again at the same
# address with a new simulator: a later init_adapter connects to the new bus.
BUS_DAEMON_KILLED = r"""
import os, subprocess, sys, tempfile
sys.path[:0] = sys.argv[1:]
address = f"unix:path={tempfile.mkdtemp()}/bus"

def start_bus():
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address={address}", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    daemon.stdout.readline()
    return daemon

daemon = start_bus()
os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = address
from sim.harness import SimulatorProcess
from zento_kernel_support import wait_until
import _zento_testkit as kit
import zento_sdk._zento_sdk as m
from ble_support import HEADSET, Events, Records, calls_fail_at_once, connect, discover_headset, run, serves_again

records = Records.of("zento_sdk.ble.lib")
kit.set_time_limits(0, 0, 0, 0, 600_000)
events = Events()
m.set_connection_state_callback(events.recorder("state"))
with SimulatorProcess(ble=True):
    run(m.init_adapter)
    discover_headset()
    connect(events)
    daemon.kill()
    daemon.wait()
    assert events.next("state") == (HEADSET, 3)
    assert wait_until(lambda: "central.events stopped." in records.texts), records.texts
    calls_fail_at_once(events, lambda: list(records.texts))
daemon = start_bus()
with SimulatorProcess(ble=True):
    serves_again(events)
daemon.kill()
print("ok")
"""


def test_when_the_bus_daemon_dies_links_end_calls_fail_at_once_and_a_later_init_adapter_connects_anew():
    tests = Path(__file__).resolve().parents[1]
    out = subprocess.run([sys.executable, "-c", BUS_DAEMON_KILLED, str(tests), str(tests / "python")],
                         capture_output=True, text=True, timeout=300, env=os.environ.copy())
    assert out.stdout == "ok\n", (out.stdout, out.stderr)


def test_an_id_that_utf8_cannot_hold_is_refused_as_an_argument(ble_sim):
    with pytest.raises(TypeError, match=r"^argument 'id': 'utf-8' codec can't encode character '\\ud800'") as raised:
        m.ble_connect("\ud800")
    assert type(raised.value) is TypeError


def test_a_message_too_long_for_a_frame_is_logged_by_its_size_only(caplog):
    logger = "zento_sdk.proto.zento.msg_builder.zento_msg_builder"
    caplog.set_level(logging.INFO, logger=logger)
    ssid = "S" * 100_000
    with pytest.raises(RuntimeError, match=r"^payload of \d+ bytes exceeds the frame limit of 65535 bytes$"):
        run(lambda: m.set_wifi_config(HEADSET, True, m.WiFiSecurity.SECURITY_OPEN, ssid, "pw"))
    texts = lambda: [r.getMessage() for r in caplog.records if r.name == logger]  # noqa: E731
    assert wait_until(lambda: any("exceeds the frame limit" in t for t in texts())), texts()
    refused = [t for t in texts() if "exceeds the frame limit" in t]
    assert all(ssid[:100] not in t for t in texts())
    assert all(len(t) < 200 for t in refused)


# ---- BlueZ removes one interface of an object, and unplugged adapters

BATTERY_IFACE = "org.bluez.Battery1"


def data_flows(ble_sim, events) -> None:
    ble_sim.control.set(speed=1e-9)
    ble_sim.control.burst("imu", 1)
    assert events.next("data")[0] == HEADSET


def test_bluez_removing_the_battery_interface_of_the_connected_headset_leaves_the_link(events, ble_sim):
    connect(events)
    try:
        ble_sim.control.call("ble_remove_interface", target="device", interface=BATTERY_IFACE)
        ble_sim.control.call("ble_battery", level=64)  # BlueZ's word, after the removal
        while events.next("battery") != (HEADSET, 64):
            pass
        assert events.none_left("state")
        data_flows(ble_sim, events)
        msg_id = run(lambda: m.get_wifi_status(HEADSET))
        assert ble_sim.control.wait_commands(count=1, name=None, since=0)[-1]["msg_id"] == msg_id
    finally:
        disconnect(events)


def test_the_headset_is_found_and_connects_again_after_bluez_removed_its_battery_interface_on_disconnect(events, ble_sim):
    """BlueZ removes Battery1 alone from the device object as the link drops; a paired headset's
    object stays while bluetoothd runs."""
    connect(events)
    disconnect(events)
    discover_headset()
    connect(events)
    data_flows(ble_sim, events)
    disconnect(events)


def test_bluez_removing_the_advertising_manager_leaves_the_adapter(events, ble_sim):
    m.set_adapter_state_callback(events.recorder("adapter"))
    ble_sim.control.call("ble_remove_interface", target="adapter", interface="org.bluez.LEAdvertisingManager1")
    # The adapter still speaks for itself after the removal.
    ble_sim.control.ble_power(False)
    ble_sim.control.ble_power(True)
    assert [events.next("adapter") for _ in range(2)] == [(m.CentralAdapterState.PoweredOff,),
                                                          (m.CentralAdapterState.PoweredOn,)]
    assert run(m.init_adapter) == ()
    assert events.next("adapter") == (m.CentralAdapterState.PoweredOn,)  # its new listener's first report
    discover_headset()


@pytest.fixture
def unplugging(events, ble_sim):
    """Afterwards the simulator's first adapter is back, and the module uses it."""
    yield
    ble_sim.control.reset()
    run(m.init_adapter)
    discover_headset()


@pytest.mark.parametrize("plugged_again", [False, True], ids=["unplugged", "plugged-again"])
def test_unplugging_the_adapter_in_use_ends_its_scan_and_is_told(events, ble_sim, caplog, unplugging, plugged_again):
    caplog.set_level(logging.INFO, logger=BLE_LOGGER)
    m.set_adapter_state_callback(events.recorder("adapter"))
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        assert events.next("scan")[0] == HEADSET
        ble_sim.control.call("ble_unplug")
        assert events.next("adapter") == (m.CentralAdapterState.PoweredOff,)
        assert wait_until(lambda: "central.events stopped." in ble_messages(caplog)), ble_messages(caplog)
        if plugged_again:
            ble_sim.control.call("ble_plug", name="hci1")
            assert run(m.init_adapter) == ()
            assert events.next("adapter") == (m.CentralAdapterState.PoweredOn,)
        scans = len(ble_sim.control.ble_report()["scans"])
        m.set_scan_result_callback(events.recorder("scan again"))
        m.ble_start_scan()  # a start, not "Scan already running."
        if plugged_again:
            assert len(ble_sim.control.ble_report()["scans"]) == scans + 1
            assert events.next("scan again")[0] == HEADSET
        else:
            assert wait_until(lambda: any(t.startswith("Failed to start scan: ") for t in ble_messages(caplog))), \
                ble_messages(caplog)
    finally:
        m.ble_stop_scan()


def test_a_link_drop_announced_beside_manufacturer_data_that_holds_no_bytes_is_reported(events, ble_sim):
    """The entry that holds no bytes is skipped; the rest of the change applies: the link's drop,
    and the manufacturer data entry that does hold bytes."""
    connect(events)
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        events.next("scan")
        ble_sim.control.set(battery_level=42)
        ble_sim.control.call("ble_drop_with_malformed_data")
        assert events.next("state") == (HEADSET, 3)
        while events.next("scan")[1].battery_level != 42:
            pass
    finally:
        m.ble_stop_scan()


# A child with a bus daemon of its own, which it reaches through a BusCutter: the module's bus
# connection is dropped 105 times, each time once BlueZ (the simulator) served it. Each connection
# lost leaves nothing behind: the counts after the 5th and the 105th connection are the same (the
# slack covers what glibc keeps for reuse: a few thread stacks and malloc arenas).
BUS_LOST_OFTEN = r"""
import ctypes, json, os, subprocess, sys, tempfile
sys.path[:0] = sys.argv[1:]
folder = tempfile.mkdtemp()
daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={folder}/bus", "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = daemon.stdout.readline().strip()
from sim.harness import SimulatorProcess
from zento_kernel_support import wait_until
import zento_sdk._zento_sdk as m
from ble_support import BusCutter, Records, run

ctypes.CDLL(m.__file__).zento_sdk_set_pool_keep_alive(3_600_000)  # idle pool threads stay
records = Records.of("zento_sdk.ble.lib")

def usage():
    with open("/proc/self/maps") as maps:
        return {"fds": len(os.listdir("/proc/self/fd")), "threads": len(os.listdir("/proc/self/task")),
                "mappings": len(maps.readlines())}

report = {}
with SimulatorProcess(ble=True):
    cutter = BusCutter(f"{folder}/bus", f"{folder}/cut")
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={folder}/cut"
    for i in range(105):
        run(m.init_adapter)
        assert wait_until(lambda: records.texts.count("Central adapter initialized.") == i + 1), records.texts[-5:]
        if i in (4, 104):
            report[i + 1] = usage()
        cutter.cut()
        assert wait_until(lambda: records.texts.count("BlueZ is gone: every link it held is down") == i + 1), records.texts[-5:]
daemon.kill()
print(json.dumps(report))
"""


def test_a_bus_connection_lost_a_hundred_times_leaves_no_fd_thread_or_mapping_behind():
    tests = Path(__file__).resolve().parents[1]
    out = subprocess.run([sys.executable, "-c", BUS_LOST_OFTEN, str(tests), str(tests / "python")],
                         capture_output=True, text=True, timeout=300, env=os.environ.copy())
    assert out.returncode == 0, out.stderr
    report = json.loads(out.stdout)
    first, last = report["5"], report["105"]
    assert last["fds"] == first["fds"]
    assert last["threads"] <= first["threads"] + 2
    assert last["mappings"] <= first["mappings"] + 40


# ---- names sd-bus refuses: noncharacters are valid UTF-8, which dbus-daemon passes on

OTHER_DEVICE = "00000000-0000-0000-0000-02005e10ee02"  # the simulator's other device, 02:00:5E:10:EE:02
ODD_NAMES = {"U+FFFF": "Zento-\uffff", "U+FDD0": "\ufdd0", "U+10FFFF": "Zento \U0010ffff 32"}


@pytest.mark.parametrize("name", ODD_NAMES.values(), ids=ODD_NAMES.keys())
def test_a_headset_named_what_sd_bus_refuses_is_found_under_the_fallback_name_and_connects(events, ble_sim, advertise,
                                                                                         caplog, name):
    """BlueZ announces the name (and the alias made of it) before the RSSI, the services and the
    manufacturer data, in the device's first announcement and in each change."""
    caplog.set_level(logging.DEBUG, logger=BLE_LOGGER)
    advertise(name=name)
    m.set_device_discovered_callback(events.recorder("discovered"))
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        discovered = events.next("discovered")
        reports = [events.next("scan")]
        heard_again(ble_sim, events, 1)
        reports.append(events.next("scan"))
    finally:
        m.ble_stop_scan()
    assert (discovered[0], discovered[1].name, discovered[1].rssi) == (HEADSET, "Ostrel [EEG-0ee01]", -48)
    assert [(id_text, r.name, r.rssi, r.battery_level) for id_text, r in reports] == [(HEADSET, "N/A", -48, 87)] * 2
    assert wait_until(lambda: any(t.endswith("cannot be read: it goes by the fallback name") for t in ble_messages(caplog))), "\n".join(ble_messages(caplog))
    connect(events)
    data_flows(ble_sim, events)
    disconnect(events)


@pytest.mark.parametrize("listed_before", ["headset", "adapter"])
def test_a_device_bluez_lists_under_a_name_sd_bus_refuses_hides_neither_the_headset_nor_the_adapter(
        events, ble_sim, bluez_restarts, listed_before):
    ble_sim.control.call("ble_restart_knowing", other_name=ODD_NAMES["U+FFFF"], listed_before=listed_before)
    m.set_adapter_state_callback(events.recorder("adapter"))
    assert bounded(m.init_adapter) == ()
    assert events.next("adapter") == (m.CentralAdapterState.PoweredOn,)
    connect(events)  # BlueZ knows the headset: no scan needs to find it
    disconnect(events)
    m.set_scan_result_callback(events.recorder("scan"))
    m.ble_start_scan()
    try:
        reports = {}
        while len(reports) < 2:
            id_text, result = events.next("scan")
            reports[id_text] = (result.name, result.rssi, result.battery_level)
    finally:
        m.ble_stop_scan()
    assert reports == {HEADSET: ("Zento-32", -48, 87), OTHER_DEVICE: ("N/A", -48, 33)}
