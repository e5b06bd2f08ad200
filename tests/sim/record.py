"""What the simulator received and sent, kept for tests to query.

Times are seconds of CLOCK_MONOTONIC (time.monotonic), the clock the host's steady clock reads
too, so they compare directly with times taken in the host process.
"""
from collections import deque
from itertools import islice


class CommandLog:
    """Every frame (or rejected byte run) that arrived from the host, in arrival order.

    An entry is a dict: index, time, link, read (the number of the link's read that completed it)
    and raw (hex); a decoded frame adds direction, msg_id, name and message (the dict form); a
    rejected run adds error instead.
    """

    def __init__(self) -> None:
        self._entries: list[dict] = []

    def add(self, entry: dict) -> None:
        entry["index"] = len(self._entries)
        self._entries.append(entry)

    def query(self, since: int = 0, name: str | None = None) -> list[dict]:
        return [e for e in self._entries[since:] if name is None or e.get("name") == name]

    def clear(self) -> None:
        self._entries.clear()


class SendLog:
    """When each data frame left the simulator: kind ("eeg", "imu", or "message" for a battery
    report sent into the stream), seq (the first sample's sequence number, the IMU time stamp, or
    0) and t. Bounded (minutes of data at the highest
    rate): the oldest entries go first."""

    CAPACITY = 200_000

    def __init__(self) -> None:
        self._entries: deque[tuple[str, int, float]] = deque(maxlen=self.CAPACITY)
        self._total = 0

    def add(self, kind: str, seq: int, t: float) -> None:
        self._entries.append((kind, seq, t))
        self._total += 1

    def query(self, since: int = 0) -> list[dict]:
        first = self._total - len(self._entries)
        start = max(0, since - first)
        return [{"index": first + start + i, "kind": kind, "seq": seq, "t": t}
                for i, (kind, seq, t) in enumerate(islice(self._entries, start, None))]

    def clear(self) -> None:
        self._entries.clear()
        self._total = 0
