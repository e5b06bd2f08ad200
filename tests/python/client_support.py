"""Fixtures and helpers of the device-client tests (loaded as a pytest plugin by conftest.py): a
client of the session's simulator, an EEG callback that collects batches, and the simulator's
command log."""
import asyncio
import threading

import pytest

import _zento_testkit as kit
import zento_sdk as z
from zento_kernel_support import wait_until

TCP_LOGGER = "zento_sdk.utils.tcp_client"


@pytest.fixture
def time_limits():
    """Shortens the module's time limits through the test kit, in ms (0: the built-in limit): a
    reader takes a new read timeout from its next data on, a disconnect its write-stall limit at
    its start, an update its deadlines at its start, a BLE operation its deadline at its start. The
    built-in limits are back after the test."""
    def shorten(read_timeout_ms: int = 0, write_stall_ms: int = 0, dfu_reply_ms: int = 0,
                dfu_reboot_ms: int = 0, ble_operation_ms: int = 0) -> None:
        kit.set_time_limits(read_timeout_ms, write_stall_ms, dfu_reply_ms, dfu_reboot_ms, ble_operation_ms)
    yield shorten
    kit.set_time_limits(0, 0, 0, 0, 0)


def run(method, *args, **kwargs):
    """Awaits `method(*args, **kwargs)` in a new event loop: an awaitable call needs a running one."""
    async def main():
        return await method(*args, **kwargs)
    return asyncio.run(main())


def next_index(simulator) -> int:
    """The index the simulator's next recorded command will get."""
    entries = simulator.control.commands()
    return entries[-1]["index"] + 1 if entries else 0


def connect(simulator, client, parser, connections: int = 1) -> None:
    """start_data_stream, then wait until the simulator holds the connection: the client's connect
    completes before the simulator accepts, and a fault injected in between would miss it."""
    assert run(client.start_data_stream, parser) == ()
    simulator.control.wait_connections(count=connections)


def messages(caplog, logger: str = TCP_LOGGER) -> list[str]:
    return [r.getMessage() for r in caplog.records if r.name == logger]


class EegBatches:
    """The EEG data callback: keeps every batch (it is called on a worker thread)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._batches: list[dict] = []

    def __call__(self, batch: dict) -> None:
        with self._lock:
            self._batches.append(batch)

    def rows(self) -> list[tuple[int, list[float]]]:
        """(sequence number, 32 microvolt values) of every row so far."""
        with self._lock:
            batches = list(self._batches)
        out = []
        for b in batches:
            cols = b["cols"]
            out += [(seq, b["channels"][i * cols:(i + 1) * cols])
                    for i, seq in enumerate(b["sequence_numbers"])]
        return out

    def stream_rows(self, count: int, timeout: float = 10.0) -> list[tuple[int, list[float]]]:
        """The first `count` rows of the simulator's stream, which starts at sequence number 0.
        The pipeline's sample buffer is process-wide: samples an earlier stream left there (fewer
        than a batch) lead the first batch, and are skipped."""
        def current():
            rows = self.rows()
            starts = [i for i, (seq, _) in enumerate(rows) if seq == 0]
            return rows[starts[-1]:] if starts else []
        assert wait_until(lambda: len(current()) >= count, timeout), f"fewer than {count} EEG rows"
        return current()[:count]


@pytest.fixture
def parser():
    return z.MessageParser("zento-test", z.MsgType.Zento)


@pytest.fixture
def client(simulator):
    c = z.ZentoClient("127.0.0.1", simulator.port)
    yield c
    c.disconnect_tcp_blocking()


@pytest.fixture
def eeg_batches():
    collector = EegBatches()
    z.set_eeg_data_callback(collector)
    yield collector
    z.set_eeg_data_callback(None)
