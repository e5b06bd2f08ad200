"""The CPython installations from 3.11 on that this machine has, for the tests that run the one abi3
binary in each of them."""
import functools
import glob
import json
import os
import re
import subprocess
from typing import NamedTuple

PROBE = ("import importlib.util, json, platform, sys;"
         "print(json.dumps([platform.python_implementation(), sys.version_info[:2], sys.executable,"
         " all(importlib.util.find_spec(m) for m in ('ensurepip', 'venv'))]))")


class Interpreter(NamedTuple):
    minor: int  # 3.minor
    path: str
    makes_venvs: bool  # has venv and ensurepip, so a fresh virtual environment gets pip


@functools.cache
def installed_cpythons() -> tuple[Interpreter, ...]:
    """One interpreter per installation, however many names lead to it, found as python3.N on PATH,
    in the system's folders, or among the versions pyenv installed, whether or not it selects them."""
    folders = [*os.environ.get("PATH", "").split(os.pathsep), "/usr/local/bin", "/usr/bin",
               *sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin")))]
    found: dict[str, Interpreter] = {}
    for folder in filter(None, folders):
        for candidate in sorted(glob.glob(os.path.join(folder, "python3.*"))):
            if not re.fullmatch(r"python3\.[0-9]+", os.path.basename(candidate)) or not os.access(candidate, os.X_OK):
                continue
            probe = subprocess.run([candidate, "-c", PROBE], capture_output=True, text=True, timeout=60)
            if probe.returncode != 0:  # a version manager's name for a version it does not select
                continue
            implementation, (major, minor), executable, makes_venvs = json.loads(probe.stdout)
            if implementation == "CPython" and (major, minor) >= (3, 11):
                found.setdefault(os.path.realpath(executable), Interpreter(minor, executable, makes_venvs))
    return tuple(found.values())


def cpython_of_minor(minor: int) -> str | None:
    """The path of an installed CPython 3.minor, the first found; None where there is none."""
    return next((found.path for found in installed_cpythons() if found.minor == minor), None)
