"""Starting and stopping the simulator process."""
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

TESTS_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS_DIR))
from sim.harness import SIM_PYTHON, SimulatorError, SimulatorProcess  # noqa: E402


def _refuses(port: int, within: float = 5.0) -> bool:
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
        except ConnectionRefusedError:
            return True
        time.sleep(0.02)
    return False


def test_reports_its_ports_and_stops():
    with SimulatorProcess(speed=3) as sim:
        assert sim.port != sim.control_port
        assert sim.control.status()["speed"] == 3
        socket.create_connection(("127.0.0.1", sim.port), timeout=1).close()
        ports = (sim.port, sim.control_port)
    assert all(_refuses(port) for port in ports)


def test_start_fails_without_a_schema(tmp_path):
    with pytest.raises(SimulatorError, match="exited with status"):
        SimulatorProcess(proto_dir=tmp_path).start()


def test_exits_when_its_parent_dies():
    parent = subprocess.run(
        [SIM_PYTHON, "-c",
         "import os; from sim.harness import SimulatorProcess;"
         "print(SimulatorProcess().start().port, flush=True); os._exit(0)"],
        cwd=TESTS_DIR, capture_output=True, text=True, timeout=20, check=True)
    assert _refuses(int(parent.stdout))
