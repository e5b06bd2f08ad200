"""The package as a user gets it: the wheel built from this checkout holds the package and every
library the module needs beyond the system's, installs offline into a fresh virtual environment of
each CPython from 3.11 on that this machine has, and streams from the simulator there."""
import os
import re
import subprocess
import zipfile
from pathlib import Path

import pytest

import zento_sdk
from interpreters_support import installed_cpythons
from readme_example import run_example

ROOT = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(zento_sdk.__file__).resolve().parents[2]  # build/python/zento_sdk/__init__.py
PACKAGE_FILES = {"zento_sdk/__init__.py", "zento_sdk/_zento_sdk.abi3.so", "zento_sdk/_zento_sdk.pyi",
                 "zento_sdk/py.typed"}
# What the wheel may take from the system: the C and C++ runtimes, and what the BLE backend talks to
# the system through.
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2",
                    "libsystemd.so.0"}


def build_option(name: str) -> str | None:
    """A value in the CMake cache of the tree the module under test was built in."""
    cache = BUILD_DIR / "CMakeCache.txt"
    if not cache.exists():
        return None
    match = re.search(f"^{name}:[A-Z]+=(.*)$", cache.read_text(encoding="utf-8"), re.MULTILINE)
    return match[1] if match else ""


@pytest.fixture(scope="session")
def wheel(tmp_path_factory) -> Path:
    """The wheel, built with pip as the README says, from the build tree of the module under test."""
    if build_option("CMAKE_HOME_DIRECTORY") is None:
        pytest.skip("the module under test does not come from a build tree")
    if build_option("ZENTO_SANITIZER"):
        pytest.skip("a wheel is built from a tree without sanitizers")
    out = tmp_path_factory.mktemp("wheel")
    subprocess.run(["/usr/bin/python3", "-m", "pip", "wheel", str(ROOT), "--no-build-isolation", "--no-deps",
                    "--no-index", "--quiet", "-w", str(out)],
                   env={**os.environ, "ZENTO_BUILD_DIR": str(BUILD_DIR)}, check=True, timeout=1800)
    (built,) = out.glob("*.whl")
    return built


def dynamic_entries(binary: Path) -> dict[str, list[str]]:
    """NEEDED, SONAME and RUNPATH of an ELF file, as readelf shows them."""
    listing = subprocess.run(["readelf", "-d", str(binary)], check=True, capture_output=True, text=True).stdout
    entries: dict[str, list[str]] = {"NEEDED": [], "SONAME": [], "RUNPATH": []}
    for kind, value in re.findall(r"\((NEEDED|SONAME|RUNPATH)\)\s+.*?\[(.*)\]", listing):
        entries[kind].append(value)
    return entries


def test_the_wheel_holds_the_package_and_the_libraries_it_needs(wheel, tmp_path):
    assert re.fullmatch(r"zento_sdk-[0-9.]+-cp311-abi3-linux_[a-z0-9_]+\.whl", wheel.name)
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        archive.extractall(tmp_path)
    assert PACKAGE_FILES <= names
    bundled = {Path(name).name for name in names if name.startswith("zento_sdk.libs/")}
    assert bundled, "protobuf cannot be linked in statically, so the wheel carries it"
    module = dynamic_entries(tmp_path / "zento_sdk" / "_zento_sdk.abi3.so")
    assert module["RUNPATH"] == ["$ORIGIN/../zento_sdk.libs"]
    reached = set(module["NEEDED"])
    for name in bundled:
        library = dynamic_entries(tmp_path / "zento_sdk.libs" / name)
        # A name of its own: the loader does not take another copy already loaded for this one.
        assert library["SONAME"] == [name] and re.fullmatch(r"lib[^-]+-[0-9a-f]{8}\.so(\.[0-9]+)*", name)
        assert library["RUNPATH"] == ["$ORIGIN"]
        reached |= set(library["NEEDED"])
    # Everything needed is there, and nothing that only a system library needs.
    assert reached <= SYSTEM_LIBRARIES | bundled
    assert bundled <= reached


@pytest.mark.parametrize("python", sorted(i.path for i in installed_cpythons() if i.makes_venvs))
def test_the_wheel_installs_offline_into_a_fresh_venv_and_streams_from_there(python, wheel, simulator, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([python, "-m", "venv", str(venv)], check=True, timeout=300)
    venv_python = str(venv / "bin" / "python")
    subprocess.run([venv_python, "-m", "pip", "install", "--no-index", "--quiet", str(wheel)], check=True,
                   timeout=300)
    # Nothing but the venv: not the build tree the other tests import, not a preloaded runtime.
    env = {name: value for name, value in os.environ.items()
           if name not in ("PYTHONPATH", "PYTHONHOME", "LD_PRELOAD", "LD_LIBRARY_PATH")}
    imported = subprocess.run([venv_python, "-c", "import zento_sdk; print(zento_sdk._zento_sdk.__file__)"],
                              cwd=tmp_path, env=env, capture_output=True, text=True, check=True, timeout=60)
    assert Path(imported.stdout.strip()).is_relative_to(venv)
    assert run_example(venv_python, simulator.port, tmp_path, env) >= 1000
    assert simulator.control.wait_commands(name="STOP_EEG")
