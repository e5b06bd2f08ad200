"""A newcomer writes a streaming script from the README alone: its example, as written, streams a
second of EEG from the simulator and disconnects."""
import os
import sys
from pathlib import Path

import zento_sdk
from readme_example import run_example


def test_the_readme_example_streams_a_second_and_disconnects(simulator, tmp_path):
    env = {**os.environ, "PYTHONPATH": str(Path(zento_sdk.__file__).parents[1])}  # the module under test
    assert run_example(sys.executable, simulator.port, tmp_path, env) >= 1000
    assert simulator.control.wait_commands(name="STOP_EEG")
