"""pytest fixtures for tests that talk to the simulator. A test module loads them with

    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # tests/
    pytest_plugins = ["sim.fixtures"]
"""
import pytest

from .harness import SimulatorProcess
from .schema import load_schema


@pytest.fixture(scope="session")
def simulator_process():
    """One simulator process for the whole session."""
    with SimulatorProcess() as process:
        yield process


@pytest.fixture
def simulator(simulator_process):
    """The session's simulator, reset to its power-on state for this test."""
    simulator_process.control.reset()
    return simulator_process


@pytest.fixture(scope="session")
def sim_schema():
    """The device messages, for tests that build or decode frames themselves."""
    return load_schema()
