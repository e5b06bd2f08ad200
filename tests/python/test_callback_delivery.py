"""How events reach their callbacks: a slow callback under a flood of BLE notifications holds the
notifications in their bounded stream, which drops and says so, throttled; one callback fed from a
TCP stream and from a parser on the asyncio loop's thread gets every event on a worker thread, in
the order the events were raised; a scan's stop lets go of its callables."""
import asyncio
import gc
import logging
import re
import socket
import threading
import weakref

import numpy as np
import pytest

import zento_sdk as z
from zento_sdk import _zento_sdk as m
from ble_support import HEADSET, WAIT, connect, disconnect
from impedance_support import leadoff_counts, leadoff_frames
from data_support import eeg_frame
from zento_kernel_support import imu_sample, reply, wait_until

BLE_LOGGER = "zento_sdk.ble.lib"
STREAM_FULL = "BLE notification stream is full (4096 waiting): one dropped"
STREAM_CAPACITY = 4096
BLAST = 12_000
WINDOW = 250


def eeg_batch(sim_schema, number: int) -> bytes:
    return eeg_frame(sim_schema, number, [bytes(108)])


# per source: its setter, the frame of its n-th event (1 to 126) and of a last one (127), what
# tells that last one among the callback's arguments, its lane's bound, the Warn of a drop
SOURCES = {
    "IMU": (m.set_imu_data_callback, lambda schema, n: imu_sample(n), lambda args: args[0][0][0] == 127, 1024,
            "zento_sdk.utils.callback_dispatcher",
            "⚠️  IMU callback dispatcher is full (lagging callback). Dropping sample to prevent memory overflow!"),
    "message": (m.set_msg_resp_callback, lambda schema, n: reply(n), lambda args: '"msgId":127' in args[1], 1024,
                "zento_sdk.utils.callback_dispatcher",
                "⚠️  message callback dispatcher is full (lagging callback). Dropping sample to prevent memory overflow!"),
    "EEG": (m.set_eeg_data_callback, lambda schema, n: eeg_frame(schema, n, [bytes(108)]),
            lambda args: args[0]["sequence_numbers"] == [127], 256, "zento_sdk.zento.data",
            "AFE/EEG user callback worker lagged by 1 batches"),
}


@pytest.mark.parametrize("setter, make_frame, is_last, bound, logger, warning", SOURCES.values(), ids=SOURCES)
def test_a_blocked_callback_has_its_bound_queued_and_the_rest_dropped_with_a_warning(
        sim_schema, caplog, setter, make_frame, is_last, bound, logger, warning):
    caplog.set_level(logging.WARNING, logger=logger)
    m.set_cfg(1, 1, 250)  # an EEG batch and an IMU row set per sample
    parser = m.MessageParser("bound-test", m.MsgType.Zento)
    calls = []
    entered, release = threading.Event(), threading.Event()

    def blocked(*args):
        calls.append(args)
        entered.set()
        release.wait(WAIT)

    setter(blocked)
    try:
        parser.receive_data(make_frame(sim_schema, 1))
        assert entered.wait(WAIT)
        for n in range(bound + 10):  # the bound fills; ten are dropped
            parser.receive_data(make_frame(sim_schema, 1 + n % 100))
    finally:
        release.set()
    # One more after the release follows what was kept, and nothing else.
    assert wait_until(lambda: len(calls) >= bound + 1, WAIT), len(calls)
    parser.receive_data(make_frame(sim_schema, 127))
    assert wait_until(lambda: any(is_last(args) for args in calls), WAIT)
    setter(None)
    assert len(calls) == bound + 2 and is_last(calls[-1])
    warned = [r.getMessage() for r in caplog.records if r.name == logger and r.levelno == logging.WARNING]
    assert warned[0] == warning
    # Every drop is told once, the last ones too, with no further drop: the throttle sums them up
    # once its period is over.
    assert wait_until(lambda: told(caplog, logger, warning) >= 10, WAIT), told(caplog, logger, warning)
    assert told(caplog, logger, warning) == 10


def told(caplog, logger: str, warning: str) -> int:
    """The items the Warns of a drop tell: one per record, the count of each summary; or, for a
    record that carries a count ("lagged by {} batches"), the sum of those counts."""
    counted = re.compile(re.escape(warning).replace("1", r"(\d+)", 1)) if " 1 " in warning else None
    summary = re.compile(r"Suppressed (\d+) records like: ")
    total = 0
    for record in caplog.records:
        if record.name != logger or record.levelno != logging.WARNING:
            continue
        text = record.getMessage()
        if counted is not None:
            match = counted.fullmatch(text)
            total += int(match.group(1)) if match else 0
        elif text == warning:
            total += 1
        elif match := summary.match(text):
            total += int(match.group(1))
    return total


def barrier(ble_sim, events) -> None:
    """Every D-Bus message the simulator sent so far has been read: the module reads the bus in
    order, and the adapter's power reports come after them (their callback has a lane of its own)."""
    m.set_adapter_state_callback(events.recorder("adapter"))
    ble_sim.control.ble_power(False)
    ble_sim.control.ble_power(True)
    assert [events.next("adapter") for _ in range(2)] == [(m.CentralAdapterState.PoweredOff,),
                                                          (m.CentralAdapterState.PoweredOn,)]


def test_a_slow_received_data_callback_keeps_the_flood_in_the_bounded_stream(ble_sim, events, caplog):
    caplog.set_level(logging.WARNING, logger=BLE_LOGGER)
    connect(events)
    numbers = []
    release = threading.Event()

    def slow(id_text, data):
        numbers.append(int.from_bytes(data, "big"))
        release.wait(WAIT)  # every call waits until the flood has been read

    m.set_received_data_callback(slow)
    try:
        ble_sim.control.ble_blast(count=BLAST)
        barrier(ble_sim, events)
    finally:
        release.set()
    # Two deliveries after the release leave room in the stream for a last notification.
    assert wait_until(lambda: len(numbers) >= 2, WAIT)
    ble_sim.control.ble_blast(count=1, start=BLAST)
    assert wait_until(lambda: numbers[-1:] == [BLAST], WAIT), numbers[-3:]
    disconnect(events)

    blasted = numbers[:-1]
    # One in the callback, one in the listener's hands, the stream's worth behind them.
    assert len(blasted) <= STREAM_CAPACITY + 2, len(blasted)
    assert blasted == sorted(blasted) and blasted[0] == 0
    dropped = BLAST - len(blasted)
    warned = [r.getMessage() for r in caplog.records if r.name == BLE_LOGGER and "stream is full" in r.getMessage()]
    assert STREAM_FULL in warned
    assert len(warned) < dropped / 100, (len(warned), dropped)  # throttled, not one per drop
    # and each drop told once, the last ones once the throttle's period is over
    assert wait_until(lambda: told(caplog, BLE_LOGGER, STREAM_FULL) >= dropped, WAIT)
    assert told(caplog, BLE_LOGGER, STREAM_FULL) == dropped


def test_a_link_back_while_the_callback_works_through_the_dropped_ones_notifications_delivers_after_them(
        ble_sim, events):
    connect(events)
    numbers = []
    entered, release = threading.Event(), threading.Event()

    def slow(id_text, data):
        numbers.append(int.from_bytes(data, "big"))
        entered.set()
        release.wait(WAIT)  # the first call holds the rest of the dropped link's in their stream

    m.set_received_data_callback(slow)
    try:
        ble_sim.control.ble_blast(count=10)
        assert entered.wait(WAIT)
        disconnect(events)
        connect(events)
    finally:
        release.set()
    ble_sim.control.ble_blast(count=1, start=10)
    assert wait_until(lambda: numbers[-1:] == [10], WAIT), numbers
    disconnect(events)
    assert numbers == list(range(11))


def test_ble_stop_scan_lets_go_of_the_scan_callables(events):
    class Callback:
        def __call__(self, id_text, result) -> None:
            pass

    scan, discovered = Callback(), Callback()
    gone = [weakref.ref(scan), weakref.ref(discovered)]
    m.set_scan_result_callback(scan)
    m.set_device_discovered_callback(discovered)
    del scan, discovered
    m.ble_stop_scan()
    gc.collect()
    assert [ref() for ref in gone] == [None, None]


@pytest.fixture
def loose_headset():
    """A headset of a bare socket: the test sends what it wants, when it wants."""
    listener = socket.create_server(("127.0.0.1", 0))
    accepted = {}
    ready = threading.Event()

    def accept():
        accepted["peer"], _ = listener.accept()
        ready.set()

    threading.Thread(target=accept, daemon=True).start()
    yield listener.getsockname()[1], ready, accepted
    if "peer" in accepted:
        accepted["peer"].close()
    listener.close()


def start_measurement() -> None:
    """Resets the lead-off state to chip 1 without loop checking, through a client that was never
    connected: the reset happens at the call, and the chip switch fails without a trace."""
    client = z.ZentoClient("127.0.0.1", 9)

    async def main():
        with pytest.raises(RuntimeError, match="No active connection"):
            await client.start_leadoff_check(False, z.LeadOffFreq.Ac31p2hz, z.LeadOffCurrent.Cur6nA)
    asyncio.run(main())


def window(sim_schema, number: int) -> list[bytes]:
    """One impedance window of chip 1 whose strongest channel is `number`: the event's mark."""
    peaks = np.full(32, 100.0)
    peaks[number] = 400.0 * 3 ** number
    return leadoff_frames(sim_schema, 1, number * WINDOW, leadoff_counts(number * WINDOW, WINDOW, peaks))


def test_one_callback_fed_by_a_stream_and_the_loop_gets_each_event_on_a_worker_in_order(
        sim_schema, parser, loose_headset):
    port, ready, accepted = loose_headset
    start_measurement()
    deliveries = []  # (strongest channel of chip 1, thread)
    replies = []
    m.set_imp_data_callback(lambda chip, values: deliveries.append((int(np.argmax(values[:8])), threading.get_ident())))
    m.set_msg_resp_callback(lambda device_id, json: replies.append(json))
    client = z.ZentoClient("127.0.0.1", port)
    feeder = m.MessageParser("loop-feeder", m.MsgType.Zento)

    async def main() -> int:
        await client.start_data_stream(parser)
        assert ready.wait(WAIT)
        for number in range(6):
            if number % 2 == 0:  # raised on the loop's thread, inside receive_data
                for frame in window(sim_schema, number):
                    feeder.receive_data(frame)
            else:  # raised on the stream's parse task; the reply behind it says it was
                accepted["peer"].sendall(b"".join(window(sim_schema, number)) + reply(number))
                marker = f'{{"Mcu2App":{{"msgId":{number}}}}}'
                while marker not in replies:
                    await asyncio.sleep(0.01)
        return threading.get_ident()

    try:
        loop_thread = asyncio.run(asyncio.wait_for(main(), WAIT))
        assert wait_until(lambda: len(deliveries) == 6, WAIT), deliveries
    finally:
        client.disconnect_tcp_blocking()
        m.set_imp_data_callback(None)
        m.set_msg_resp_callback(None)
    assert [number for number, _ in deliveries] == list(range(6))
    assert all(thread not in (loop_thread, threading.get_ident()) for _, thread in deliveries)
