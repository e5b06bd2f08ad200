"""Faults armed on the device's outgoing frames.

Faults that act at once (garbage, a sequence gap, closing, resetting, stopping reading) need no
state and live in the simulator; these three wait for the frames they damage or suppress.
"""
import time
from dataclasses import dataclass

from .frames import corrupt_crc


@dataclass
class Shaped:
    data: bytes
    close_after: bool = False


class OutputFaults:
    def __init__(self) -> None:
        self.clear()

    def clear(self) -> None:
        self.corrupt_remaining = 0
        # Cut the next frame after this many bytes and close; 0 or too many means half the frame.
        self.cut_at: int | None = None
        self.silent_until: float | None = None

    def silence(self, seconds: float | None) -> None:
        """Send nothing for `seconds`, or until end_silence when None."""
        self.silent_until = float("inf") if seconds is None else time.monotonic() + seconds

    def end_silence(self) -> None:
        self.silent_until = None

    @property
    def silent(self) -> bool:
        return self.silent_until is not None and time.monotonic() < self.silent_until

    def shape(self, frame: bytes) -> Shaped | None:
        """What goes out in place of `frame`; None while silent."""
        if self.silent:
            return None
        if self.cut_at is not None:
            cut, self.cut_at = self.cut_at, None
            if not 0 < cut < len(frame):
                cut = len(frame) // 2
            return Shaped(frame[:cut], close_after=True)
        if self.corrupt_remaining > 0:
            self.corrupt_remaining -= 1
            return Shaped(corrupt_crc(frame))
        return Shaped(frame)
