"""The shipped type stub: it is what the generator writes from the module's declarations, stubtest
finds no difference from the live module, and mypy in strict mode checks code written against it."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import zento_sdk

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(zento_sdk.__file__).resolve().parent
CHECKED_IN = ROOT / "python" / "zento_sdk" / "_zento_sdk.pyi"
USAGE = pathlib.Path(__file__).resolve().parent / "typing" / "usage.py"


def mypy(tmp_path, *args):
    env = dict(os.environ, MYPYPATH=f"{PACKAGE.parent}{os.pathsep}{ROOT / 'tests'}")
    return subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), *args],
                          capture_output=True, text=True, env=env, cwd=ROOT)


def test_the_checked_in_stub_is_the_generated_one():
    built = (PACKAGE / "_zento_sdk.pyi").read_text(encoding="utf-8")
    assert CHECKED_IN.read_text(encoding="utf-8") == built, (
        f"the module's interface changed: copy {PACKAGE / '_zento_sdk.pyi'} to {CHECKED_IN}")
    assert (PACKAGE / "py.typed").exists()


def test_stubtest_finds_no_difference_from_the_module(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "zento_sdk._zento_sdk", "--mypy-config-file", os.devnull,
         "--allowlist", str(ROOT / "tests" / "stubtest_allowlist.txt")],
        capture_output=True, text=True, cwd=tmp_path,
        env=dict(os.environ, PYTHONPATH=str(PACKAGE.parent), MYPYPATH=str(PACKAGE.parent)))
    assert result.returncode == 0, result.stdout + result.stderr


def test_strict_mypy_reports_only_the_deliberate_error(tmp_path):
    result = mypy(tmp_path, "--config-file", str(USAGE.parent / "mypy.ini"), str(USAGE), str(ROOT / "examples" / "demo.py"))
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    deliberate = next(n for n, line in enumerate(USAGE.read_text().splitlines(), 1) if "deliberate type error" in line)
    assert len(errors) == 1 and re.match(rf".*usage\.py:{deliberate}: error: Incompatible types", errors[0]), result.stdout
