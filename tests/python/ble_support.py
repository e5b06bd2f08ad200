"""The BLE face of the simulator for the tests that reach the headset through the real BlueZ
backend: dbusmock's bluez5 template on a private bus of the tests' own (the module's bus
connection is opened once per process, so one bus and one simulator serve the whole session),
the recorder of the link's callbacks, and connecting and disconnecting the headset. Callbacks
arrive on other threads; each test waits for the events it expects (the time limit only turns a
hang into a failure)."""
import asyncio
import logging
import os
import queue
import socket
import subprocess
import threading

from zento_kernel_support import wait_until

import pytest

import zento_sdk._zento_sdk as m
from sim.harness import SimulatorProcess

HEADSET = "00000000-0000-0000-0000-02005e10ee01"  # the address 02:00:5E:10:EE:01
WAIT = 20.0


def run(make):
    """Awaits the future `make` returns, on an event loop of its own."""
    async def main():
        return await make()
    return asyncio.run(main())


@pytest.fixture(scope="session")
def system_bus():
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = daemon.stdout.readline().strip()
    yield
    daemon.kill()
    daemon.wait()
    daemon.stdout.close()


@pytest.fixture(scope="session")
def ble_sim(system_bus):
    with SimulatorProcess(ble=True) as sim:
        run(m.init_adapter)
        discover_headset()
        yield sim


def discover_headset() -> None:
    """Scans until the headset is seen: the adapter knows a peripheral, and connects to it, only
    once a scan has found it."""
    found = threading.Event()
    m.set_scan_result_callback(lambda id_text, result: found.set() if id_text == HEADSET else None)
    m.ble_start_scan()
    try:
        assert found.wait(WAIT), "the scan did not find the headset"
    finally:
        m.ble_stop_scan()
        m.set_scan_result_callback(None)


class Records(logging.Handler):
    """The texts of the records a logger handles, in order: for a child process, where pytest's
    caplog is not."""

    def __init__(self) -> None:
        super().__init__()
        self.texts: list[str] = []

    def emit(self, record) -> None:
        self.texts.append(record.getMessage())

    @classmethod
    def of(cls, logger_name: str, level: int = logging.INFO) -> "Records":
        logger = logging.getLogger(logger_name)
        logger.setLevel(level)
        records = cls()
        logger.addHandler(records)
        return records


class Events:
    """Callback arguments in arrival order, per callback."""

    def __init__(self) -> None:
        self._queues: dict[str, queue.Queue] = {}
        self._lock = threading.Lock()

    def recorder(self, name: str):
        with self._lock:
            q = self._queues.setdefault(name, queue.Queue())
        return lambda *args: q.put(args)

    def next(self, name: str):
        with self._lock:
            q = self._queues.setdefault(name, queue.Queue())
        return q.get(timeout=WAIT)

    def none_left(self, name: str) -> bool:
        """Whether every call recorded for `name` has been taken."""
        with self._lock:
            return self._queues.setdefault(name, queue.Queue()).empty()


@pytest.fixture
def events(ble_sim):
    ble_sim.control.reset()
    ev = Events()
    m.set_connection_state_callback(ev.recorder("state"))
    m.set_battery_level_callback(ev.recorder("battery"))
    m.set_received_data_callback(ev.recorder("data"))
    m.set_device_info_callback(None)
    yield ev
    for setter in (m.set_connection_state_callback, m.set_battery_level_callback, m.set_received_data_callback,
                   m.set_device_info_callback, m.set_scan_result_callback, m.set_device_discovered_callback,
                   m.set_adapter_state_callback):
        setter(None)


@pytest.fixture
def advertise(events, ble_sim):
    """Changes what the headset advertises (the simulator's ble_advertise: BlueZ forgets it until a
    scan finds it again). Afterwards the headset is found with its first advertisement by a scan
    that ends on its last report, so no report of this test's reaches the next test's scan."""
    yield ble_sim.control.ble_advertise
    ble_sim.control.ble_advertise()
    discover_headset()


def connect(events, id_text=HEADSET):
    assert run(lambda: m.ble_connect(id_text)) == ()
    assert events.next("state") == (HEADSET, 0)
    assert events.next("state") == (HEADSET, 1)


def disconnect(events):
    assert run(lambda: m.ble_disconnect(HEADSET)) == ()
    assert events.next("state") == (HEADSET, 2)
    assert events.next("state") == (HEADSET, 3)


def heard_again(ble_sim, events, times: int) -> None:
    """The headset's advertisement heard `times` more, and every report of it handed to the scan
    callbacks' queues: the central event listener takes its events in order, so once the two
    adapter-state reports the simulator raises after them are out, so are those reports."""
    m.set_adapter_state_callback(events.recorder("adapter"))
    ble_sim.control.call("ble_announce", count=times)
    ble_sim.control.ble_power(False)
    ble_sim.control.ble_power(True)
    assert [events.next("adapter") for _ in range(2)] == [(m.CentralAdapterState.PoweredOff,),
                                                          (m.CentralAdapterState.PoweredOn,)]


def bounded(make):
    """Awaits the future `make` returns, failing when it does not resolve within WAIT."""
    return run(lambda: asyncio.wait_for(make(), WAIT))


def calls_fail_at_once(events, ble_messages) -> None:
    """BlueZ is gone: every BLE call ends at once (none waits for BlueZ, whose operation deadline
    the caller has set beyond every wait of the test) and logs why; `ble_messages()` gives the BLE
    records so far."""
    assert bounded(lambda: m.ble_connect(HEADSET)) == ()
    assert [events.next("state"), events.next("state")] == [(HEADSET, 0), (HEADSET, 3)]
    assert isinstance(bounded(lambda: m.get_wifi_status(HEADSET)), int)
    assert bounded(lambda: m.ble_disconnect(HEADSET)) == ()
    assert [events.next("state"), events.next("state")] == [(HEADSET, 2), (HEADSET, 3)]
    m.ble_start_scan()
    m.ble_stop_scan()
    reasons = {"Failed to connect to peripheral: BlueZ is not available",
               "Write value process failed: BlueZ is not available",
               "Failed to disconnect from peripheral: BlueZ is not available",
               "Failed to start scan: BlueZ is not available"}
    assert wait_until(lambda: reasons <= set(ble_messages())), ble_messages()


def serves_again(events) -> None:
    """BlueZ is back: init_adapter gives an adapter again, a scan finds the headset, and it
    connects; no state is left unchecked."""
    m.set_adapter_state_callback(events.recorder("adapter"))
    assert bounded(m.init_adapter) == ()
    assert events.next("adapter") == (m.CentralAdapterState.PoweredOn,)
    discover_headset()
    connect(events)
    disconnect(events)
    assert events.none_left("state")


class BusCutter:
    """Stands between the module and the bus daemon at `path`, passing bytes both ways, and drops
    the module's connection on request, as the daemon does when it drops a client. `cut` returns
    once the connection is closed on both sides."""

    def __init__(self, daemon_path: str, path: str) -> None:
        self._daemon_path = daemon_path
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(path)
        self._listener.listen()
        self._lock = threading.Lock()
        self._links: list[tuple[socket.socket, socket.socket, list[threading.Thread]]] = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self) -> None:
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            daemon = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            daemon.connect(self._daemon_path)
            pumps = [threading.Thread(target=self._pump, args=pair, daemon=True) for pair in ((client, daemon), (daemon, client))]
            with self._lock:
                self._links.append((client, daemon, pumps))
            for pump in pumps:
                pump.start()

    @staticmethod
    def _pump(source: socket.socket, sink: socket.socket) -> None:
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self) -> None:
        with self._lock:
            links, self._links = self._links, []
        for client, daemon, pumps in links:
            client.shutdown(socket.SHUT_RDWR)
            for pump in pumps:
                pump.join()
            client.close()
            daemon.close()
