"""A host made of a bare socket: sends frames and reads the device's frames, using nothing of the
SDK. For testing the simulator itself and for peers that need the raw stream."""
import socket
import time
from collections import deque

from .frames import Frame, FrameReader, Rejected


class RawHost:
    def __init__(self, port: int, schema, timeout: float = 5.0) -> None:
        self.schema = schema
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self._reader = FrameReader()
        self._events: deque[Frame | Rejected] = deque()
        self.closed_by_peer = False

    def send(self, message) -> bytes:
        frame = self.schema.frame_host_message(message)
        self.sock.sendall(frame)
        return frame

    def send_bytes(self, data: bytes) -> None:
        self.sock.sendall(data)

    def next_event(self, timeout: float = 2.0) -> Frame | Rejected:
        """The next frame or rejected byte run from the device; TimeoutError or EOFError."""
        deadline = time.monotonic() + timeout
        while not self._events:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no frame from the simulator")
            self.sock.settimeout(remaining)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                self.closed_by_peer = True
                raise EOFError("the simulator closed the connection")
            self._events.extend(self._reader.feed(data))
        return self._events.popleft()

    def next_message(self, timeout: float = 2.0):
        """The next device message, decoded; a rejected byte run is an error here."""
        event = self.next_event(timeout)
        if isinstance(event, Rejected):
            raise AssertionError(f"rejected bytes from the simulator: {event}")
        return self.schema.decode_device_message(event.source, event.destination, event.payload)

    def read_until_closed(self, timeout: float = 2.0) -> bytes:
        """Every byte still to come, up to the device's close; TimeoutError if it stays open."""
        chunks = [self._reader.pending]
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("the simulator kept the connection open")
            self.sock.settimeout(remaining)
            data = self.sock.recv(65536)
            if not data:
                return b"".join(chunks)
            chunks.append(data)

    def close(self) -> None:
        self.sock.close()
