"""The demo as a newcomer runs it: it refuses durations it cannot stream for, honours fractions of
a second and documents its options with their defaults."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"


def run_demo(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(DEMO), *args], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("seconds", ["0", "-1", "-0.5", "nan", "inf"])
def test_refuses_a_duration_that_is_not_positive_and_finite(seconds):
    demo = run_demo(f"--seconds={seconds}")
    assert demo.returncode == 2
    assert f"must be a positive number of seconds, not {seconds}" in demo.stderr
    assert demo.stdout == ""


def test_help_shows_each_option_with_its_default():
    text = " ".join(run_demo("--help").stdout.split())
    for option, default in (("--seconds", "5.0"), ("--rate", "1000"), ("--gain", "6")):
        assert re.search(f"{option} .*?\\(default: {re.escape(default)}\\)", text), option


def test_streams_for_a_fraction_of_a_second_past_the_last_whole_one():
    demo = run_demo("--seconds", "1.5", "--rate", "250")
    assert demo.returncode == 0, demo.stderr
    windows = re.findall(r"^ +([0-9.]+)s +[0-9]+ ", demo.stdout, re.MULTILINE)
    assert windows == ["1", "1.5"]
    assert re.search(r"^[0-9]+ samples, last sequence number", demo.stdout, re.MULTILINE)
