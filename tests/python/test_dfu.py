"""Firmware updates against the simulator's update targets: the MCU's over TCP (the exchange and
what Python is told of it, the images refused before anything starts, the connection kept through
the device's silences) and the BLE module's over its BLE connection, and over each how every
misbehaviour of the device ends the update."""
import hashlib
import logging
import os
import re
import threading

import numpy as np
import pytest

import ble_support as ble
import zento_sdk as z
from client_support import TCP_LOGGER, connect, messages, run, wait_until

IMAGE_LENGTH = 3000  # five whole chunks of 512 bytes and one of 440
CHUNK = 512
BLE_CHUNK = 180
FLOW_FAILED = "DFU 流程错误，状态: Error"
MANAGER_LOGGER = "zento_sdk.dfu.dfu_manager"
PATIENT_WAIT = "MCU DFU in progress, continue waiting for data"


def percent(uploaded: int, total: int) -> float:
    return float(np.float32(uploaded) / np.float32(total) * np.float32(100))


class DfuReports:
    """What the two callbacks receive, in order: ("state", name) and ("progress", pct, uploaded,
    total)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self.items: list[tuple] = []

    def state(self, name: str) -> None:
        with self._lock:
            self.items.append(("state", name))
            self._changed.notify_all()

    def progress(self, pct: float, uploaded: int, total: int) -> None:
        with self._lock:
            self.items.append(("progress", pct, uploaded, total))

    def states(self) -> list[str]:
        with self._lock:
            return [item[1] for item in self.items if item[0] == "state"]

    def until_state(self, name: str, timeout: float = 30.0) -> None:
        with self._lock:
            reached = self._changed.wait_for(lambda: ("state", name) in self.items, timeout)
        assert reached, f"the update did not reach {name}: {self.items}"

    def until_end(self, timeout: float = 30.0) -> str:
        """The final state, once reported: the update has then let go of everything it held."""
        with self._lock:
            ended = self._changed.wait_for(lambda: any(
                item[0] == "state" and item[1] in ("Completed", "Error") for item in self.items), timeout)
        assert ended, f"the update did not end: {self.items}"
        return self.states()[-1]


@pytest.fixture
def reports():
    collected = DfuReports()
    z.set_dfu_state_py_callback(collected.state)
    z.set_dfu_progress_py_callback(collected.progress)
    yield collected
    z.set_dfu_state_py_callback(None)
    z.set_dfu_progress_py_callback(None)


def image_bytes(length: int) -> bytes:
    return bytes((i * 31 + (i >> 8)) & 0xFF for i in range(length))


@pytest.fixture
def image(tmp_path):
    data = image_bytes(IMAGE_LENGTH)
    path = tmp_path / "firmware.ota"
    path.write_bytes(data)
    return str(path), data


@pytest.fixture
def connected(simulator, client, parser):
    connect(simulator, client, parser)
    return client


def regular_reports(total: int, chunk: int = CHUNK) -> list[tuple]:
    """A regular update's reports, as start, each request and the device's reports raise them."""
    items = [("progress", 0.0, 0, total), ("state", "Starting"), ("state", "Transferring")]
    items += [("progress", percent(offset, total), offset, total) for offset in range(0, total, chunk)]
    items.append(("progress", 100.0, total, total))
    return items + [("state", "TransferFinished"), ("state", "Rebooting"), ("state", "Completed")]


def test_an_update_sends_the_whole_image_and_reports_each_step(simulator, connected, reports, image, caplog):
    path, data = image
    caplog.set_level(logging.INFO, logger=TCP_LOGGER)
    assert run(z.tcp_start_dfu, connected, path) == ()
    assert wait_until(lambda: "Starting TCP DFU..." in messages(caplog))
    assert reports.until_end() == "Completed"
    assert reports.items == regular_reports(IMAGE_LENGTH)

    mcu = simulator.control.call("dfu_report")["mcu"]
    assert mcu["chunks"] == [[o, min(CHUNK, IMAGE_LENGTH - o), o + CHUNK >= IMAGE_LENGTH]
                             for o in range(0, IMAGE_LENGTH, CHUNK)]
    assert (mcu["size"], mcu["descriptor"], mcu["reboots"]) == (IMAGE_LENGTH, data[:40].hex(), 1)
    assert (mcu["md5"], mcu["sha256"]) == (hashlib.md5(data).hexdigest(), hashlib.sha256(data).hexdigest())


def test_the_progress_callback_gets_single_precision_percentages(simulator, connected, reports, tmp_path):
    path = tmp_path / "image.ota"
    path.write_bytes(image_bytes(2048))
    run(z.tcp_start_dfu, connected, str(path))
    assert reports.until_end() == "Completed"
    progress = [item[1:] for item in reports.items if item[0] == "progress"]
    assert progress[:3] == [(0.0, 0, 2048), (0.0, 0, 2048), (25.0, 512, 2048)]


class TcpUpdates:
    """Updates of the MCU over a client's TCP connection: a start returns at once, and a failed
    update is logged."""

    target = "mcu"

    def __init__(self, simulator, client, parser, caplog) -> None:
        self.simulator, self._client, self._parser, self._caplog = simulator, client, parser, caplog
        connect(simulator, client, parser)

    def update(self, path: str) -> None:
        assert run(z.tcp_start_dfu, self._client, path) == ()

    def failure_told(self) -> bool:
        return wait_until(lambda: f"Failed to start TCP DFU: {FLOW_FAILED}" in messages(self._caplog))

    def received(self) -> dict:
        return self.simulator.control.call("dfu_report")[self.target]

    def settle(self) -> None:
        """Returns once every reply the device sent has reached the host: a command's reply comes
        after them on the connection."""
        replies: list[str] = []
        z.set_msg_resp_callback(lambda device_id, json_text: replies.append(json_text))
        try:
            msg_id = run(self._client.get_battery_level)
            assert wait_until(lambda: any(f'"msgId":{msg_id},' in reply for reply in list(replies)), 30)
        finally:
            z.set_msg_resp_callback(None)

    def reconnect_after_close(self) -> None:
        connect(self.simulator, self._client, self._parser, connections=2)

    def close(self) -> None:
        pass  # the client fixture disconnects


class BleUpdates:
    """Updates of the BLE module over the headset's BLE connection: a start returns once the update
    has ended, and raises when it failed."""

    target = "ble"

    def __init__(self, ble_sim, events) -> None:
        self.simulator, self._events = ble_sim, events
        self._failure: str | None = None
        ble.connect(events)

    def update(self, path: str) -> None:
        try:
            assert run(z.ble_start_dfu, ble.HEADSET, path) == ()
            self._failure = None
        except RuntimeError as failure:
            self._failure = str(failure)

    def failure_told(self) -> bool:
        return self._failure == f"BLE DFU failed: {FLOW_FAILED}"

    def received(self) -> dict:
        return self.simulator.control.call("dfu_report")[self.target]

    def settle(self) -> None:
        """Returns once every reply the device sent has reached the host: each is a notification
        of its own, which the received-data callback gets after the update's reader could."""
        for _ in range(self.received()["replies"]):
            self._events.next("data")

    def reconnect_after_close(self) -> None:
        assert self._events.next("state") == (ble.HEADSET, 3)  # the peripheral dropped the link
        ble.connect(self._events)

    def close(self) -> None:
        ble.disconnect(self._events)


@pytest.fixture(params=["tcp", "ble"])
def updates(request, caplog):
    """The update of the target that each transport reaches: the MCU's over TCP, the BLE
    module's over BLE."""
    if request.param == "tcp":
        over = TcpUpdates(*(request.getfixturevalue(name) for name in ("simulator", "client", "parser")), caplog)
    else:
        over = BleUpdates(request.getfixturevalue("ble_sim"), request.getfixturevalue("events"))
    yield over
    over.close()


# kind, the final state, the deadlines (reply, reboot in ms; 0: the built-in one) where the device
# falls silent, and what the update's Error record says of the cause. The misbehaviour answers the
# second chunk: the device has then been sent 1,024 bytes over TCP, 360 over BLE. A device that
# claims the whole image early (asks for its end, reports the download finished) has not got it,
# whatever it does next; one that asks for an earlier chunk once more after the last one has every
# byte when it reboots.
EARLY = r"when (1024|360) of the image's 3000 bytes had been sent"
MISBEHAVIOURS = [
    ("repeat", "Completed", (0, 0), None),
    ("earlier_offset", "Completed", (0, 0), None),
    ("reboot_unasked", "Completed", (0, 0), None),
    ("ask_again_after_finish", "Completed", (0, 0), None),
    ("offset_at_end", "Error", (0, 0), f"the device asked for the end of the image {EARLY}"),
    ("finished_early", "Error", (0, 0), f"the device reported the download finished {EARLY}"),
    ("offset_past_end", "Error", (0, 0), "the device asked for offset 3001 past the end of the 3000-byte image"),
    ("abort", "Error", (0, 0), "the device aborted the update"),
    ("early_rebooted", "Error", (0, 0), f"the device rebooted {EARLY}"),
    ("rebooting_mid_transfer", "Error", (0, 0), f"the device rebooted {EARLY}"),
    ("cycle_offsets", "Error", (0, 0), "the offsets the device asks for stopped advancing"),
    ("digest_mismatch", "Error", (0, 0), "the device aborted the update"),
    ("silence", "Error", (300, 0), "no reply from the device for 300 ms"),
    ("silence_after_finish", "Error", (0, 300), "the device did not report rebooted within 300 ms"),
    ("reboot_later", "Error", (0, 300), "the device did not report rebooted within 300 ms"),
    ("close", "Error", (0, 0), "the connection to the device ended|the device's byte stream ended"),
]


@pytest.mark.parametrize("kind, final, deadlines, cause", MISBEHAVIOURS, ids=[m[0] for m in MISBEHAVIOURS])
def test_a_misbehaving_device(updates, reports, image, caplog, time_limits, kind, final, deadlines, cause):
    path, data = image
    time_limits(dfu_reply_ms=deadlines[0], dfu_reboot_ms=deadlines[1])
    updates.simulator.control.call("dfu_misbehave", kind=kind)
    updates.update(path)
    assert reports.until_end() == final
    time_limits()
    received = updates.received()
    # Whatever the device asks for, the update sends at most twice the image.
    assert sum(length for _, length, _ in received["chunks"]) <= 2 * IMAGE_LENGTH

    if final == "Error":
        assert updates.failure_told()
        assert wait_until(lambda: any(re.match(f"DFU 失败: ({cause})", m) for m in messages(caplog, MANAGER_LOGGER)))
    else:
        assert received["md5"] == hashlib.md5(data).hexdigest()
    if kind == "close":
        updates.reconnect_after_close()
    else:
        # A device that failed the update may go on replying to it (it reboots after claiming the
        # image early): the next update starts once those replies are in, or it would take them.
        updates.settle()
    # The update let go of everything: the next one starts at once, over the same connection (a
    # new one after a close).
    second = DfuReports()
    z.set_dfu_state_py_callback(second.state)
    updates.update(path)
    assert second.until_end() == "Completed"


@pytest.mark.parametrize("kind", ["finished_early", "offset_at_end"])
def test_a_device_that_claims_the_image_early_fails_the_update(updates, reports, image, kind):
    """The device says it has the image (or asks for its end) once sent its second chunk (1,024
    of 3,000 bytes over TCP), and reboots: the update ends in Error without TransferFinished,
    Rebooting or the whole image in the progress, and no reboot command is sent."""
    path, _ = image
    second_chunk = CHUNK if updates.target == "mcu" else BLE_CHUNK
    updates.simulator.control.call("dfu_misbehave", kind=kind)
    updates.update(path)
    assert reports.until_end() == "Error"
    assert updates.failure_told()
    assert reports.states() == ["Starting", "Transferring", "Error"]
    # The last offset the device asked for a chunk of.
    assert max(item[2] for item in reports.items if item[0] == "progress") == second_chunk
    received = updates.received()
    assert (received["reboots"], received["chunks"][-1][0]) == (0, second_chunk)


def test_a_device_that_reboots_once_it_has_the_last_chunk_completes_the_update(simulator, connected, reports, image):
    """The device reboots into the image without reporting the download finished: the whole image
    shows once in the progress, and no reboot command is sent."""
    path, data = image
    simulator.control.call("dfu_misbehave", kind="reboot_unasked")
    run(z.tcp_start_dfu, connected, path)
    assert reports.until_end() == "Completed"
    assert reports.items == [item for item in regular_reports(IMAGE_LENGTH) if item != ("state", "TransferFinished")]
    mcu = simulator.control.call("dfu_report")["mcu"]
    assert (mcu["reboots"], mcu["md5"]) == (0, hashlib.md5(data).hexdigest())


def test_failed_updates_leave_no_thread_behind(updates, image):
    """An update runs as tasks on the module's runtimes and starts no thread of its own: a thread
    left behind by each update would show after a score of them."""
    def threads() -> int:
        return len(os.listdir("/proc/self/task"))

    def failing_update() -> None:
        done = DfuReports()
        z.set_dfu_state_py_callback(done.state)
        updates.simulator.control.call("dfu_misbehave", kind="abort")
        updates.update(image[0])
        assert done.until_end() == "Error"

    try:
        failing_update()
        after_first = threads()
        for _ in range(20):
            failing_update()
        # The blocking pool may start a thread or two more when deliveries happen to overlap.
        assert threads() <= after_first + 4
    finally:
        z.set_dfu_state_py_callback(None)


def test_a_second_update_waits_for_the_first_to_end(simulator, connected, reports, image):
    path, _ = image
    simulator.control.call("dfu_misbehave", kind="hold")
    run(z.tcp_start_dfu, connected, path)
    simulator.control.wait_commands(count=3)  # start command, two chunks: the answer is held
    with pytest.raises(RuntimeError, match="^DFU failed: DFU already in progress$"):
        run(z.tcp_start_dfu, connected, path)
    simulator.control.call("dfu_release")
    assert reports.until_end() == "Completed"


def test_a_disconnect_during_an_update_ends_it(simulator, connected, reports, image, caplog):
    path, _ = image
    simulator.control.call("dfu_misbehave", kind="hold")
    run(z.tcp_start_dfu, connected, path)
    simulator.control.wait_commands(count=3)
    connected.disconnect_tcp_blocking()
    assert reports.until_end() == "Error"
    assert wait_until(lambda: f"Failed to start TCP DFU: {FLOW_FAILED}" in messages(caplog))


def patient_waits(caplog) -> int:
    return messages(caplog).count(PATIENT_WAIT)


# Where the MCU falls silent: while it writes a chunk to its flash, and while it reboots into the
# new image (REBOOTED comes 7 s after REBOOTING on a headset, longer than the read timeout).
@pytest.mark.parametrize("kind", ["hold", "reboot_later"])
def test_the_connection_outlives_a_silent_mcu(simulator, connected, reports, image, caplog, time_limits, kind):
    """The reader's read timeout passes again and again while the device is silent, and the
    update still completes: the reader waits for as long as the update runs."""
    caplog.set_level(logging.DEBUG, logger=TCP_LOGGER)
    time_limits(read_timeout_ms=50)
    simulator.control.call("dfu_misbehave", kind=kind)
    run(z.tcp_start_dfu, connected, image[0])
    if kind == "hold":
        simulator.control.wait_commands(count=3)  # start command, two chunks: the answer is held
    else:
        reports.until_state("Rebooting")
    waited = patient_waits(caplog)
    assert wait_until(lambda: patient_waits(caplog) >= waited + 2)
    assert "TCP read timeout occurred" not in messages(caplog)
    simulator.control.call("dfu_release")
    assert reports.until_end() == "Completed"
    assert reports.items == regular_reports(IMAGE_LENGTH)


@pytest.mark.parametrize("end, logged", [("close", "Connection closed by peer."),
                                         ("silence", "TCP read timeout occurred")])
def test_a_start_after_the_connection_ended_fails_at_once(simulator, client, parser, reports, image, caplog,
                                                          time_limits, end, logged):
    if end == "silence":
        time_limits(read_timeout_ms=50)  # an idle connection then ends within moments
    connect(simulator, client, parser)
    if end == "close":
        simulator.control.fault("close")
    assert wait_until(lambda: logged in messages(caplog))
    since = simulator.control.commands()
    with pytest.raises(RuntimeError, match="^DFU failed: No active connection$"):
        run(z.tcp_start_dfu, client, image[0])
    assert simulator.control.commands() == since
    assert reports.items == []


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "fifo.ota"
    os.mkfifo(path)
    return str(path)


def sized(tmp_path, length: int) -> str:
    path = tmp_path / f"image_{length}.ota"
    path.write_bytes(image_bytes(length))
    return str(path)


def sparse(tmp_path, length: int) -> str:
    """A file of `length` bytes that takes no room on the disk."""
    path = tmp_path / f"sparse_{length}.ota"
    with open(path, "wb") as f:
        f.truncate(length)
    return str(path)


@pytest.mark.parametrize("make_path, inner", [
    (lambda tmp, fifo: str(tmp / "missing.ota"), "OTA file does not exist: {path}"),
    (lambda tmp, fifo: str(tmp), "Not a regular file"),
    (lambda tmp, fifo: fifo, "Not a regular file"),
    (lambda tmp, fifo: sized(tmp, 1024), "File size is too small"),
    (lambda tmp, fifo: sized(tmp, 0), "File size is too small"),
    (lambda tmp, fifo: sparse(tmp, 1 << 32), "File size is too large"),
], ids=["missing", "directory", "fifo", "1024-bytes", "empty", "beyond-32-bit-size"])
def test_a_bad_image_is_refused_before_anything_starts(simulator, connected, reports, tmp_path, fifo, make_path, inner):
    path = make_path(tmp_path, fifo)
    since = simulator.control.commands()
    with pytest.raises(RuntimeError) as raised:
        run(z.tcp_start_dfu, connected, path)
    assert str(raised.value) == "DFU failed: " + inner.format(path=path)
    assert simulator.control.commands() == since
    assert reports.items == []


def test_an_image_one_byte_over_the_minimum_is_sent(simulator, connected, reports, tmp_path):
    run(z.tcp_start_dfu, connected, sized(tmp_path, 1025))
    assert reports.until_end() == "Completed"
    assert simulator.control.call("dfu_report")["mcu"]["size"] == 1025


def test_an_unconnected_client_cannot_start_an_update(client, reports, image):
    with pytest.raises(RuntimeError, match="^DFU failed: No active connection$"):
        run(z.tcp_start_dfu, client, image[0])


def test_arguments_are_checked_at_the_call(image):
    with pytest.raises(TypeError, match="client"):
        z.tcp_start_dfu(object(), image[0])
    with pytest.raises(TypeError, match="ota_path"):
        z.tcp_start_dfu(z.ZentoClient("127.0.0.1", 1), 42)


@pytest.mark.parametrize("callback, logged", [
    (42, "DFU state callback error: TypeError: 'int' object is not callable"),
    (lambda a, b: None, "DFU state callback error: TypeError: "),
])
def test_a_failing_state_callback_is_logged_and_the_update_goes_on(simulator, connected, image, caplog, callback, logged):
    progress = DfuReports()
    z.set_dfu_progress_py_callback(progress.progress)
    z.set_dfu_state_py_callback(callback)
    try:
        run(z.tcp_start_dfu, connected, image[0])
        assert wait_until(lambda: simulator.control.call("dfu_report")["mcu"]["reboots"] == 1)
        assert wait_until(lambda: sum(logged in m for m in messages(caplog, "zento_sdk.python.dfu.py_mod_dfu")) == 5)
    finally:
        z.set_dfu_state_py_callback(None)
        z.set_dfu_progress_py_callback(None)


def test_a_progress_callable_of_the_wrong_shape_is_logged_at_each_report(simulator, connected, image, caplog):
    states = DfuReports()
    z.set_dfu_state_py_callback(states.state)
    z.set_dfu_progress_py_callback(lambda pct: None)
    try:
        run(z.tcp_start_dfu, connected, image[0])
        assert states.until_end() == "Completed"
        failures = [m for m in messages(caplog, "zento_sdk.python.dfu.py_mod_dfu")
                    if m.startswith("DFU progress callback error: TypeError: ")]
        # The start, each request, and the finished download.
        assert len(failures) == 1 + len(range(0, IMAGE_LENGTH, CHUNK)) + 1
    finally:
        z.set_dfu_state_py_callback(None)
        z.set_dfu_progress_py_callback(None)


def test_setters_take_none_and_return_none():
    assert z.set_dfu_state_py_callback(None) is None
    assert z.set_dfu_progress_py_callback(None) is None


def test_a_ble_update_reports_why_it_cannot_load_the_image(tmp_path):
    missing = str(tmp_path / "missing.ota")
    with pytest.raises(RuntimeError, match=r"^Failed to load OTA file: Failed to open file: No such file or directory$"):
        run(z.ble_start_dfu, "9c7a3e10-0b5d-4e2f-8a61-2f4b6c8d0001", missing)
    with pytest.raises(RuntimeError, match=r"^Failed to load OTA file: File size is too small$"):
        run(z.ble_start_dfu, "9c7a3e10-0b5d-4e2f-8a61-2f4b6c8d0001", sized(tmp_path, 1024))


def test_a_ble_update_needs_a_peripheral_id_and_a_connection(image):
    with pytest.raises(RuntimeError, match=r"^BLE DFU failed: invalid UUID: "):
        run(z.ble_start_dfu, "headset", image[0])
    # Whether an adapter was initialised depends on the tests before: either way nothing starts.
    with pytest.raises(RuntimeError, match=r"^BLE DFU failed: (No central adapter available|"
                                           r"Peripheral 9c7a3e10-0b5d-4e2f-8a61-2f4b6c8d0002 is not connected)$"):
        run(z.ble_start_dfu, "9c7a3e10-0b5d-4e2f-8a61-2f4b6c8d0002", image[0])
    with pytest.raises(TypeError, match="device_id"):
        z.ble_start_dfu(1, image[0])


def test_an_update_of_the_ble_module_runs_over_its_ble_connection(events, ble_sim, reports, image):
    path, data = image
    ble.connect(events)
    try:
        assert run(z.ble_start_dfu, ble.HEADSET, path) == ()
        assert reports.until_end() == "Completed"
        assert reports.items == regular_reports(IMAGE_LENGTH, BLE_CHUNK)
        target = ble_sim.control.call("dfu_report")["ble"]
        assert target["chunks"] == [[o, min(BLE_CHUNK, IMAGE_LENGTH - o), o + BLE_CHUNK >= IMAGE_LENGTH]
                                    for o in range(0, IMAGE_LENGTH, BLE_CHUNK)]
        digests = {"md5": hashlib.md5(data).hexdigest(), "sha256": hashlib.sha256(data).hexdigest()}
        assert (target["size"], target["announced"], target["reboots"]) == (IMAGE_LENGTH, digests, 1)
        assert {"md5": target["md5"], "sha256": target["sha256"]} == digests
    finally:
        ble.disconnect(events)


def test_a_progress_callback_that_lags_loses_progress_but_no_state(simulator, connected, tmp_path):
    """A big image while the progress callable is held at its first report: the update completes
    meanwhile and raises thousands of reports. Once let go, the callables get every state change,
    and progress in order up to the latest before each state that follows it; the reports between
    are merged, not queued without bound."""
    total = 1_500_000  # 2,930 chunks
    path = tmp_path / "big.ota"
    path.write_bytes(image_bytes(total))
    items = []
    entered, release = threading.Event(), threading.Event()
    ended = threading.Event()

    def progress(pct, uploaded, size):
        items.append(("progress", uploaded))
        entered.set()
        release.wait(60)

    def state(name):
        items.append(("state", name))
        if name in ("Completed", "Error"):
            ended.set()

    z.set_dfu_progress_py_callback(progress)
    z.set_dfu_state_py_callback(state)
    try:
        run(z.tcp_start_dfu, connected, str(path))
        assert entered.wait(30)
        assert wait_until(lambda: simulator.control.call("dfu_report")["mcu"]["reboots"] == 1, 60)
        release.set()
        assert ended.wait(30), items
    finally:
        release.set()
        z.set_dfu_progress_py_callback(None)
        z.set_dfu_state_py_callback(None)
    assert [item[1] for item in items if item[0] == "state"] == [
        "Starting", "Transferring", "TransferFinished", "Rebooting", "Completed"]
    uploaded = [item[1] for item in items if item[0] == "progress"]
    assert uploaded == sorted(uploaded) and len(uploaded) < 200, len(uploaded)
    # The whole image shows before the transfer is reported finished.
    assert items[items.index(("state", "TransferFinished")) - 1] == ("progress", total)
