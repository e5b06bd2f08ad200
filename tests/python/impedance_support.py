"""Helpers of the impedance tests: a callback that keeps every table, and lead-off frames of a
31.2 Hz test signal built with numpy."""
import threading

import numpy as np

from data_support import eeg_frame
from zento_kernel_support import wait_until

RATE_HZ = 250
TEST_SIGNAL_HZ = 31.2
MICROVOLTS_PER_COUNT = 9.0 * 2.0 ** -24 * 1e6  # gain index 1


class ImpedanceTables:
    """The impedance data callback: keeps every (chip, table) it is given."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._tables: list[tuple[int, list[float]]] = []

    def __call__(self, chip: int, values: list[float]) -> None:
        with self._lock:
            self._tables.append((chip, values))

    def wait(self, count: int, timeout: float = 30.0) -> list[tuple[int, list[float]]]:
        assert wait_until(lambda: len(self.tables()) >= count, timeout), self.tables()
        return self.tables()

    def tables(self) -> list[tuple[int, list[float]]]:
        with self._lock:
            return list(self._tables)


def leadoff_counts(first_seq: int, count: int, peaks_uv: np.ndarray) -> np.ndarray:
    """(count, 32) converter counts of the test signal with each channel's peak amplitude."""
    n = np.arange(first_seq, first_seq + count)
    level = np.sin(2 * np.pi * TEST_SIGNAL_HZ * n / RATE_HZ)
    return np.rint(np.outer(level, peaks_uv) / MICROVOLTS_PER_COUNT).astype(np.int64)


def afe_payload(counts: np.ndarray) -> bytes:
    out = bytearray()
    for chip in range(4):
        out += b"\xc0\x00\x00"
        for c in counts[chip * 8:(chip + 1) * 8]:
            out += int(c & 0xFFFFFF).to_bytes(3, "big")
    return bytes(out)


def leadoff_frames(schema, chip: int, first_seq: int, counts: np.ndarray) -> list[bytes]:
    """The rows of `counts` as lead-off data replies of four samples tagged `chip`."""
    payloads = [afe_payload(row) for row in counts]
    return [eeg_frame(schema, first_seq + i, payloads[i:i + 4], chip) for i in range(0, len(payloads), 4)]
