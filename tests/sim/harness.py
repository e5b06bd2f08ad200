"""Runs the headset simulator as a subprocess and drives it through its control channel.

    with SimulatorProcess(speed=10) as sim:
        client = ZentoClient("127.0.0.1", sim.port)
        ...
        sim.control.wait_commands(name="START_EEG")

Usable from tests, examples and benchmarks alike: it needs nothing but the standard library.
"""
import json
import os
import select
import socket
import subprocess
import time
from pathlib import Path

SIM_PYTHON = "/usr/bin/python3"  # the Debian interpreter, which has python3-protobuf
TESTS_DIR = Path(__file__).resolve().parents[1]
CONTROL_TIMEOUT = 60.0


class SimulatorError(RuntimeError):
    """The simulator refused a control request, or could not be started."""


class ControlClient:
    """One control connection; each method is one request. See README.md for the operations."""

    def __init__(self, port: int) -> None:
        self._sock = socket.create_connection(("127.0.0.1", port), timeout=CONTROL_TIMEOUT)
        self._file = self._sock.makefile("rwb")

    def call(self, op: str, **args):
        # A wait may take its own timeout; the socket outlasts it so the answer still arrives.
        self._sock.settimeout(CONTROL_TIMEOUT + args.get("timeout", 0))
        self._file.write(json.dumps({"op": op, **args}).encode() + b"\n")
        self._file.flush()
        line = self._file.readline()
        if not line:
            raise SimulatorError("the simulator closed the control channel")
        answer = json.loads(line)
        if not answer["ok"]:
            raise SimulatorError(answer["error"])
        return answer["result"]

    def status(self) -> dict:
        return self.call("status")

    def commands(self, since: int = 0, name: str | None = None) -> list[dict]:
        return self.call("commands", since=since, name=name)

    def wait_commands(self, count: int = 1, since: int = 0, name: str | None = None,
                      timeout: float = 5.0) -> list[dict]:
        return self.call("wait_commands", count=count, since=since, name=name, timeout=timeout)

    def wait_connections(self, count: int = 1, timeout: float = 5.0) -> int:
        return self.call("wait_connections", count=count, timeout=timeout)

    def wait_links(self, count: int = 0, timeout: float = 5.0) -> int:
        return self.call("wait_links", count=count, timeout=timeout)

    def sent(self, since: int = 0) -> list[dict]:
        return self.call("sent", since=since)

    def clear(self) -> None:
        self.call("clear")

    def set(self, **options) -> dict:
        return self.call("set", **options)

    def fault(self, kind: str, **args) -> None:
        self.call("fault", kind=kind, **args)

    def resume(self) -> None:
        self.call("resume")

    def burst(self, stream: str = "eeg", frames: int = 1) -> None:
        self.call("burst", stream=stream, frames=frames)

    def interject(self, kind: str, at_seq: int, until: str) -> None:
        self.call("interject", kind=kind, at_seq=at_seq, until=until)

    def leadoff_amplitudes(self, microvolts: list[float]) -> None:
        self.call("leadoff_amplitudes", microvolts=microvolts)

    def queue_imu(self, sensor: str, readings: list[list[float]]) -> None:
        self.call("queue_imu", sensor=sensor, readings=readings)

    def ble_report(self) -> dict:
        return self.call("ble_report")

    def ble_advertise(self, **advertisement) -> None:
        self.call("ble_advertise", **advertisement)

    def ble_power(self, powered: bool) -> None:
        self.call("ble_power", powered=powered)

    def ble_blast(self, count: int, start: int = 0) -> None:
        self.call("ble_blast", count=count, start=start)

    def reset(self) -> None:
        self.call("reset")

    def shutdown(self) -> None:
        self.call("shutdown")

    def close(self) -> None:
        self._file.close()
        self._sock.close()


class SimulatorProcess:
    def __init__(self, speed: float = 1.0, proto_dir: Path | None = None, ble: bool = False,
                 host: str = "127.0.0.1") -> None:
        # A simulator whose parent dies (a killed test run) sees its stdin close and exits.
        self._args = ["--speed", str(speed), "--exit-on-stdin-close", "--host", host] + (["--ble"] if ble else [])
        if proto_dir is not None:
            self._args += ["--proto-dir", str(proto_dir)]
        self._proc: subprocess.Popen | None = None
        self.port = 0
        self.control_port = 0
        self.control: ControlClient | None = None

    def start(self, timeout: float = 15.0) -> "SimulatorProcess":
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(TESTS_DIR),
                                                          env.get("PYTHONPATH")]))
        self._proc = subprocess.Popen([SIM_PYTHON, "-m", "sim", *self._args], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ports = json.loads(self._read_ports_line(timeout))
        self.port, self.control_port = ports["port"], ports["control"]
        self.control = ControlClient(self.control_port)
        return self

    def _read_ports_line(self, timeout: float) -> str:
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                self._discard()
                raise SimulatorError(f"the simulator did not report its ports in {timeout} s")
            ready, _, _ = select.select([self._proc.stdout], [], [], remaining)
            if ready:
                line = self._proc.stdout.readline()
                if not line:
                    code = self._proc.wait()
                    self._discard()
                    raise SimulatorError(f"the simulator exited with status {code} at start")
                return line

    def stop(self, timeout: float = 5.0) -> None:
        if self._proc is None:
            return
        if self.control is not None:
            try:
                self.control.shutdown()
            except (OSError, SimulatorError):
                pass  # already gone: waiting below collects it
            self.control.close()
            self.control = None
        try:
            self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pass  # _discard kills it
        self._discard()

    def _discard(self) -> None:
        if self._proc.poll() is None:
            self._proc.kill()
            self._proc.wait()
        self._proc.stdin.close()
        self._proc.stdout.close()
        self._proc = None

    def __enter__(self) -> "SimulatorProcess":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
