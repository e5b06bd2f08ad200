"""The README's discovery example, as written, finds the headset of the serial number it is given
among those announced on the namespace's loopback."""
import sys

from readme_example import run_readme_example


def test_the_readme_discovery_example_prints_the_headset_of_its_serial_number(headsets, tmp_path):
    headsets.announce("zento-1", 7001, {"sn": "SN-1", "model": "Z32"})
    headsets.announce("zento-2", 7002, {"sn": "SN-2", "model": "Z32"})
    assert run_readme_example("find.py", sys.executable, tmp_path, "SN-2") == ["headset at 127.0.0.1 port 7002"]
