"""pytest fixtures for tests that talk to the simulator. Import the ones a test module uses:

    from sim.fixtures import simulator, simulator_process  # noqa: F401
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
