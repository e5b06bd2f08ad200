"""Raw IMU readings queued through the control channel. The next IMU messages report them, one
per message and in order, in place of the modelled motion (imu_signal.py), so that a test can hand
the host exact values, NaN and infinities included; calibrated output still subtracts the
correction. Once a queue is empty the model's readings return.
"""
from collections import deque

SENSORS = ("accel", "gyro", "mag")


class QueuedReadings:
    def __init__(self) -> None:
        self._queues = {sensor: deque() for sensor in SENSORS}

    def queue(self, sensor: str, readings: list[list[float]]) -> None:
        if sensor not in self._queues:
            raise ValueError(f"unknown sensor {sensor!r}")
        for reading in readings:
            if len(reading) != 3:
                raise ValueError(f"a reading is (x, y, z), got {reading!r}")
        self._queues[sensor].extend(tuple(float(v) for v in reading) for reading in readings)

    def next(self, sensor: str, modelled: tuple[float, float, float]) -> tuple[float, float, float]:
        queue = self._queues[sensor]
        return queue.popleft() if queue else modelled
