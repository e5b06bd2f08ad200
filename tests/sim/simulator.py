"""The simulator core: joins the device model to the connected links, records what arrives,
paces the data streams and applies injected faults.

Every link hears every frame the device sends; acquisition stops when the last link goes.
"""
import asyncio
import time
from dataclasses import dataclass, field

from google.protobuf.message import DecodeError

from .commands import command_name
from .device import Device
from .dfu_responder import CLOSE, DfuResponder
from .faults import OutputFaults
from .frames import FrameReader, Frame
from .link import Link
from .record import CommandLog, SendLog
from .schema import Schema, to_dict

# A stream that falls behind (a speed beyond what the CPU can frame) still yields to the event loop
# after this many frames, so the control channel keeps answering.
MAX_FRAMES_PER_WAKE = 64


@dataclass
class _Interjection:
    """A frame sent into the EEG stream before the first frame from `at_seq` on, after which the
    stream waits until the host sends a command named `until`: the host's reaction to that frame."""
    kind: str  # "imu" (an IMU data frame) or "message" (a battery report nobody asked for)
    at_seq: int
    until: str
    sent: bool = False
    answered: asyncio.Event = field(default_factory=asyncio.Event)


@dataclass
class _LinkState:
    reader: FrameReader = field(default_factory=FrameReader)
    reads: int = 0


class Simulator:
    def __init__(self, schema: Schema, speed: float = 1.0) -> None:
        self.schema = schema
        self.device = Device(schema)
        self.dfu = DfuResponder(schema)
        self.faults = OutputFaults()
        self.commands = CommandLog()
        self.sent = SendLog()
        self.default_speed = speed
        self.speed = speed
        self.connections = 0
        self.reading_paused = False
        self.ble = None  # the BLE face (ble_peripheral.BlePeripheral), with --ble
        self._links: dict[Link, _LinkState] = {}
        self._streams: dict[str, asyncio.Task] = {}
        self._interjection: _Interjection | None = None

    @property
    def link_count(self) -> int:
        return len(self._links)

    # ---- transport side ---------------------------------------------------------------------

    def link_opened(self, link: Link) -> None:
        self._links[link] = _LinkState()
        self.connections += 1
        if self.reading_paused:
            link.pause_reading()

    def link_received(self, link: Link, data: bytes) -> None:
        state = self._links.get(link)
        if state is None:
            return
        state.reads += 1
        now = time.monotonic()
        for event in state.reader.feed(data):
            entry = {"time": now, "link": link.id, "read": state.reads, "raw": event.raw.hex()}
            if isinstance(event, Frame):
                self._receive_frame(event, entry)
            else:
                entry["error"] = event.reason
                self.commands.add(entry)

    def link_closed(self, link: Link) -> None:
        self._drop(link)

    def _drop(self, link: Link) -> None:
        if self._links.pop(link, None) is not None and not self._links:
            self.device.stop_acquisition()
            self._sync_streams()

    def _receive_frame(self, frame: Frame, entry: dict) -> None:
        try:
            message = self.schema.decode_host_message(frame.source, frame.destination,
                                                      frame.payload)
        except (ValueError, DecodeError) as e:
            entry["error"] = f"undecodable: {e}"
            self.commands.add(entry)
            return
        direction = "App2Ble" if isinstance(message, self.schema.AppBle) else "App2Mcu"
        body = to_dict(message)
        entry.update(direction=direction, msg_id=message.msg_id,
                     name=command_name(direction, body), message=body)
        self.commands.add(entry)
        pending = self._interjection
        if pending is not None and pending.sent and entry["name"] == pending.until:
            pending.answered.set()
        updates = self.dfu.handle(message)
        if updates is None:
            self._emit(self.device.handle(message))
        else:
            self.emit_updates(updates)
        self._sync_streams()

    def emit_updates(self, replies: list) -> None:
        """Sends the update target's replies; CLOSE among them closes the links."""
        for reply in replies:
            if reply is CLOSE:
                self.close_links()
                return
            self._emit(reply)

    # ---- output -----------------------------------------------------------------------------

    def _emit(self, message, kind: str | None = None, seq: int = 0) -> None:
        if not self._links:
            return
        shaped = self.faults.shape(self.schema.frame_device_message(message))
        if shaped is None:
            return
        if kind is not None:
            self.sent.add(kind, seq, time.monotonic())
        for link in self._links:
            link.write(shaped.data)
        if shaped.close_after:
            self.close_links()

    def send_data(self, kind: str) -> None:
        """Send the next data frame of a stream ("eeg" or "imu"), or a battery report ("message"), now."""
        if kind == "eeg":
            message = self.device.eeg_frame()
            self._emit(message, kind, message.eeg.data.sample_1.timestamp)
        elif kind == "imu":
            message = self.device.imu_frame()
            self._emit(message, kind, message.imu.data.timestamp)
        else:
            self._emit(self.device.battery_report(), kind)

    def interject(self, kind: str, at_seq: int, until: str) -> None:
        """Arms an interjection (_Interjection) into the EEG stream, in place of an armed one."""
        if kind not in ("imu", "message"):
            raise ValueError(f"unknown interjection {kind!r}")
        self._interjection = _Interjection(kind, at_seq & 0xFFFFFFFF, until)

    async def _interject_if_due(self) -> bool:
        """Before an EEG frame: sends a due interjection and waits for the host's reaction. True
        when it waited."""
        pending = self._interjection
        if pending is None or self.device.next_seq < pending.at_seq:
            return False
        pending.sent = True
        self.send_data(pending.kind)
        await pending.answered.wait()
        if self._interjection is pending:
            self._interjection = None
        return True

    def _period(self, kind: str) -> float:
        base = self.device.eeg_frame_period if kind == "eeg" else self.device.imu_period
        return base / self.speed

    def _sync_streams(self) -> None:
        for kind, running in (("eeg", self.device.eeg_running), ("imu", self.device.imu_running)):
            task = self._streams.get(kind)
            if running and task is None:
                self._streams[kind] = asyncio.get_running_loop().create_task(self._stream(kind))
            elif not running and task is not None:
                task.cancel()
                del self._streams[kind]

    async def _stream(self, kind: str) -> None:
        # Absolute deadlines: a late wake-up sends the frames that fell due meanwhile, so the
        # average rate stays exact.
        loop = asyncio.get_running_loop()
        deadline = loop.time() + self._period(kind)
        while True:
            await asyncio.sleep(max(0.0, deadline - loop.time()))
            for _ in range(MAX_FRAMES_PER_WAKE):
                if deadline > loop.time():
                    break
                if kind == "eeg" and await self._interject_if_due():
                    deadline = loop.time()  # the stream goes on from the reaction
                self.send_data(kind)
                deadline += self._period(kind)

    # ---- faults and control -----------------------------------------------------------------

    def write_garbage(self, data: bytes) -> None:
        for link in list(self._links):
            link.write(data)

    def close_links(self) -> None:
        for link in list(self._links):
            link.close()
            self._drop(link)

    def reset_links(self) -> None:
        for link in list(self._links):
            link.reset()
            self._drop(link)

    def pause_reading(self) -> None:
        self.reading_paused = True
        for link in self._links:
            link.pause_reading()

    def resume(self) -> None:
        """Undo the lasting faults: silence and stopped reading."""
        self.faults.end_silence()
        self.reading_paused = False
        for link in self._links:
            link.resume_reading()

    def reset(self) -> None:
        """Back to power-on: no links, default settings, empty logs, no faults."""
        self.close_links()
        self.device.reset()
        self.dfu.reset()
        self._sync_streams()
        self.faults.clear()
        self._interjection = None
        self.commands.clear()
        self.sent.clear()
        self.speed = self.default_speed
        self.connections = 0
        self.reading_paused = False
