"""Shared set-up of the Python tests: tests/ on sys.path, so that the headset simulator's package
`sim` imports; its fixtures and those of the device-client tests."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

pytest_plugins = ["sim.fixtures", "client_support"]


def pytest_collection_modifyitems(items):
    """The device-client tests run last: their live streams leave samples and IMU rows in the
    pipeline's process-wide buffers, which the tests that feed a parser by hand expect empty."""
    items.sort(key=lambda item: Path(item.fspath).name.startswith("test_client_"))
