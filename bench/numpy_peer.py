"""The Python peer the benchmarks measure zento_sdk against: what a competent Python user writes to
take EEG from the headset's byte stream.

- FrameSplitter: finds each frame's prefix, waits for the whole frame and checks its
  CRC-16/MODBUS with crcmod's C code; a frame with a bad CRC loses only its prefix, so a good
  frame behind it is still found.
- EegStream: decodes each frame's body with python3-protobuf, keeps the EEG samples and, once a
  batch is complete, turns all its 24-bit AFE words into microvolts in one numpy step; hands each
  IMU row's time stamp on as it comes.
- batch_dict: the batch as the module's EEG callback receives it (lists of Python numbers).
"""
import time

import crcmod.predefined
import numpy as np

crc16 = crcmod.predefined.mkCrcFun("modbus")

PREFIX = b"TLVN\x02\x0b"
HEADER_LEN = 11
CRC_LEN = 2
APP = 2  # the destination module of every frame the host takes
BATCH_LEN = 250
CHANNELS = 32

# Full scale 4.5 V over 2^23 codes for gain index 1..7 (factor 1, 2, 4, 6, 8, 12, 24), else 6.
GAIN_FACTORS = {1: 1.0, 2: 2.0, 3: 4.0, 4: 6.0, 5: 8.0, 6: 12.0, 7: 24.0}


class FrameSplitter:
    def __init__(self) -> None:
        self._buffer = bytearray()

    @property
    def pending_bytes(self) -> int:
        """The bytes kept from the last feed: the start of a frame still to come."""
        return len(self._buffer)

    def feed(self, data) -> list[bytes]:
        """The bodies of the whole, intact frames addressed to the host that `data` completes."""
        buf = self._buffer
        buf += data
        bodies = []
        at = 0
        with memoryview(buf) as view:
            while True:
                start = buf.find(PREFIX, at)
                if start < 0:
                    at = max(at, len(buf) - len(PREFIX) + 1)  # a tail that may grow into the prefix
                    break
                body = start + HEADER_LEN
                if body > len(buf):
                    at = start
                    break
                end = body + (buf[start + 6] | buf[start + 7] << 8)
                if end + CRC_LEN > len(buf):
                    at = start
                    break
                if crc16(view[start:end]) != buf[end] | buf[end + 1] << 8:
                    at = start + len(PREFIX)
                    continue
                if buf[start + 9] == APP:
                    bodies.append(bytes(view[body:end]))
                at = end + CRC_LEN
        del buf[:at]
        return bodies


# The byte offsets of the 32 channels' 24-bit words: four chip blocks of a 3-byte status word and
# eight channels.
_CHANNEL_BYTES = np.array([chip * 27 + 3 + i for chip in range(4) for i in range(24)])


def microvolts(payloads: bytes, gain_index: int) -> np.ndarray:
    """Rows of 32 float32 microvolts from back-to-back 108-byte AFE payloads."""
    words = np.frombuffer(payloads, dtype=np.uint8).reshape(-1, 108)[:, _CHANNEL_BYTES].reshape(-1, CHANNELS, 3)
    padded = np.zeros(words.shape[:2] + (4,), dtype=np.uint8)
    padded[..., :3] = words
    counts = padded.view(">i4")[..., 0] >> 8  # the arithmetic shift sign-extends bit 23
    scale = (9.0 / GAIN_FACTORS.get(gain_index, 6.0)) * 2.0 ** -24 * 1e6
    return (counts * scale).astype(np.float32)


class EegStream:
    """Frames in, batches of BATCH_LEN samples out: on_batch(sequence_numbers, arrival times,
    float32 array of rows x 32 microvolts); and on_imu(time stamp) for each IMU row."""

    def __init__(self, pb, on_batch, on_imu=lambda timestamp: None) -> None:
        self._main_app = pb.MainApp
        self._on_batch = on_batch
        self._on_imu = on_imu
        self._splitter = FrameSplitter()
        self._seqs: list[int] = []
        self._times: list[float] = []
        self._payloads: list[bytes] = []
        self.eeg_frame_bytes = 0  # the length of the last EEG frame seen; 0 before any

    def bytes_to_batch(self) -> int:
        """The bytes still to come up to the end of the frame that completes the batch in the
        making, counting EEG frames only (0 before the first one)."""
        frames = -(-(BATCH_LEN - len(self._seqs)) // 4)
        return max(1, frames * self.eeg_frame_bytes - self._splitter.pending_bytes) if self.eeg_frame_bytes else 0

    def feed(self, data) -> None:
        now = time.monotonic()
        for body in self._splitter.feed(data):
            message = self._main_app.FromString(body)
            if message.imu.HasField("data"):
                self._on_imu(message.imu.data.timestamp)
            if not message.eeg.HasField("data"):
                continue
            d = message.eeg.data
            self.eeg_frame_bytes = HEADER_LEN + len(body) + CRC_LEN
            for sample in (d.sample_1, d.sample_2, d.sample_3, d.sample_4):
                self._seqs.append(sample.timestamp)
                self._payloads.append(sample.data)
            self._times += [now] * 4
            if len(self._seqs) >= BATCH_LEN:
                self._publish(d.gain)

    def _publish(self, gain_index: int) -> None:
        seqs, times = self._seqs[:BATCH_LEN], self._times[:BATCH_LEN]
        values = microvolts(b"".join(self._payloads[:BATCH_LEN]), gain_index)
        del self._seqs[:BATCH_LEN], self._times[:BATCH_LEN], self._payloads[:BATCH_LEN]
        self._on_batch(seqs, times, values)


def batch_dict(seqs: list[int], times: list[float], values: np.ndarray) -> dict:
    return {"sequence_numbers": seqs, "lsl_timestamps": times, "channels": values.ravel().tolist(),
            "rows": len(seqs), "cols": CHANNELS}
