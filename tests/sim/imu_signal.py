"""The motion the simulated IMU reports: the headset lies level and turns slowly about z.

For sample k at rate r (t = k / r seconds, time stamp round(1000 * t) milliseconds):
    accel = (0.01 sin(pi t), 0.01 cos(pi t), 1.0)                  g
    gyro  = GYRO_BIAS                                              deg/s, a constant zero-rate bias
    mag   = MAG_HARD_IRON + 40 * (cos(pi t / 2), sin(pi t / 2), 0)  uT, one turn every 4 s

Raw readings include the bias and the hard-iron offset; calibrated readings subtract the
correction the host sent (accelerometer, gyroscope, magnetometer hard iron).
"""
import math

GYRO_BIAS = (0.5, -0.25, 0.125)
MAG_HARD_IRON = (10.0, -20.0, 30.0)
MAG_FIELD = 40.0


def timestamp_ms(k: int, rate_hz: int) -> int:
    return round(1000 * k / rate_hz) & 0xFFFFFFFF


def accel(k: int, rate_hz: int) -> tuple[float, float, float]:
    t = k / rate_hz
    return (0.01 * math.sin(math.pi * t), 0.01 * math.cos(math.pi * t), 1.0)


def mag(k: int, rate_hz: int) -> tuple[float, float, float]:
    angle = math.pi * (k / rate_hz) / 2
    hx, hy, hz = MAG_HARD_IRON
    return (hx + MAG_FIELD * math.cos(angle), hy + MAG_FIELD * math.sin(angle), hz)
