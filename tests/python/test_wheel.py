"""The package as a user gets it: the wheel built from this checkout, after a test build, is the
wheel's own build (release, without the lock rule's check), exports from its module only what a
user calls (not the test builds' entry points), holds the package, its metadata and
every library the module needs beyond those a manylinux wheel may take from the system (libsystemd
included), carries the manylinux tag its binaries qualify for, installs offline into a fresh
virtual environment of each CPython from 3.11 on that this machine has, imports there where the
system's libsystemd cannot be loaded, and streams from the simulator there; an editable install of
the checkout streams too, from the wheel's tree."""
import email.parser
import importlib.util
import json
import os
import re
import shlex
import subprocess
import zipfile
from pathlib import Path

import pytest

import zento_sdk
from interpreters_support import installed_cpythons
from readme_example import run_example

ROOT = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(zento_sdk.__file__).resolve().parents[2]  # build/python/zento_sdk/__init__.py
WHEEL_TREE = ROOT / "build-wheel"  # where pip builds the wheel and the editable install
PACKAGE_FILES = {"zento_sdk/__init__.py", "zento_sdk/_version.py", "zento_sdk/_zento_sdk.abi3.so",
                 "zento_sdk/_zento_sdk.pyi", "zento_sdk/py.typed"}
# What a manylinux wheel may take from the system (the manylinux policies' list of libraries).
MANYLINUX_LIBRARIES = {"libgcc_s.so.1", "libstdc++.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libc.so.6",
                       "libnsl.so.1", "libutil.so.1", "libpthread.so.0", "libresolv.so.2", "libX11.so.6",
                       "libXext.so.6", "libXrender.so.1", "libICE.so.6", "libSM.so.6", "libGL.so.1",
                       "libgobject-2.0.so.0", "libgthread-2.0.so.0", "libglib-2.0.so.0", "ld-linux-x86-64.so.2"}
LOCK_CHECK_TEXT = b"zento_sdk lock rule broken"  # what a module built with the lock rule's check prints
# What the module exports to the loader: its init function and free_string, and in a test build
# the entry points through which the test kit steers it.
SHIPPED_EXPORTS = {"PyInit__zento_sdk", "free_string"}
TEST_ENTRIES = {"zento_sdk_set_time_limits", "zento_sdk_set_pool_keep_alive", "zento_sdk_bridge_pool_threads",
                "zento_sdk_own_pool_threads", "zento_sdk_client_lock_waiting", "zento_sdk_hold_edf_writer",
                "zento_sdk_hold_eeg_buffer_lock"}


def build_option(name: str, tree: Path = BUILD_DIR) -> str | None:
    """A value in the CMake cache of `tree`, by default the tree the module under test was built in."""
    cache = tree / "CMakeCache.txt"
    if not cache.exists():
        return None
    match = re.search(f"^{name}:[A-Z]+=(.*)$", cache.read_text(encoding="utf-8"), re.MULTILINE)
    return match[1] if match else ""


def load_manylinux_tag():
    spec = importlib.util.spec_from_file_location("manylinux_tag", ROOT / "scripts" / "manylinux_tag.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def skip_unless_built_here() -> None:
    if build_option("CMAKE_HOME_DIRECTORY") is None:
        pytest.skip("the module under test does not come from a build tree")
    if build_option("ZENTO_SANITIZER"):
        pytest.skip("a wheel is built from a tree without sanitizers")


def isolated_env() -> dict[str, str]:
    """The environment without what points Python at the build tree the other tests import."""
    return {name: value for name, value in os.environ.items()
            if name not in ("PYTHONPATH", "PYTHONHOME", "LD_PRELOAD", "LD_LIBRARY_PATH")}


@pytest.fixture(scope="session")
def wheel(tmp_path_factory) -> Path:
    """The wheel, built with pip as the README says, after test builds: the tree of the module under
    test exists, and the tree that ZENTO_BUILD_DIR names for the wheel was last configured as a test
    tree is (with the lock rule's check and the test entries, RelWithDebInfo)."""
    skip_unless_built_here()
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(WHEEL_TREE), "-G", "Ninja", "-DZENTO_LOCK_CHECK=ON",
                    "-DZENTO_TEST_ENTRIES=ON", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    out = tmp_path_factory.mktemp("wheel")
    subprocess.run(["/usr/bin/python3", "-m", "pip", "wheel", str(ROOT), "--no-build-isolation", "--no-deps",
                    "--no-index", "--quiet", "-w", str(out)],
                   env={**os.environ, "ZENTO_BUILD_DIR": str(WHEEL_TREE)}, check=True, timeout=1800)
    (built,) = out.glob("*.whl")
    return built


def test_the_wheel_is_the_wheels_own_build_whatever_was_built_before(wheel, tmp_path):
    # The module under test comes from a test build, which carries the lock rule's check.
    assert build_option("ZENTO_LOCK_CHECK") == "ON"
    assert LOCK_CHECK_TEXT in (BUILD_DIR / "python" / "zento_sdk" / "_zento_sdk.abi3.so").read_bytes()
    with zipfile.ZipFile(wheel) as archive:
        module = archive.read("zento_sdk/_zento_sdk.abi3.so")
    assert LOCK_CHECK_TEXT not in module
    assert (build_option("CMAKE_BUILD_TYPE", WHEEL_TREE), build_option("ZENTO_LOCK_CHECK", WHEEL_TREE)) == ("Release", "OFF")


def exported_symbols(binary: Path) -> set[str]:
    """The symbols `binary` defines for the dynamic loader, as nm lists them."""
    listing = subprocess.run(["nm", "--dynamic", "--defined-only", str(binary)], check=True, capture_output=True,
                             text=True).stdout
    return {line.split()[-1] for line in listing.splitlines() if line.strip()}


def test_the_wheels_module_exports_its_init_function_and_free_string_only(wheel, tmp_path):
    with zipfile.ZipFile(wheel) as archive:
        module = Path(archive.extract("zento_sdk/_zento_sdk.abi3.so", tmp_path))
    assert exported_symbols(module) == SHIPPED_EXPORTS
    assert exported_symbols(BUILD_DIR / "python" / "zento_sdk" / "_zento_sdk.abi3.so") == SHIPPED_EXPORTS | TEST_ENTRIES


@pytest.fixture
def system_venv(tmp_path) -> Path:
    """A fresh virtual environment of Debian's interpreter that sees its packages (the build backend)."""
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=300)
    return venv / "bin" / "python"


def glibc_needed(binary: Path) -> tuple[int, int]:
    """The newest GLIBC_2.N symbol version that `binary` needs, as readelf lists its version needs."""
    listing = subprocess.run(["readelf", "--version-info", "--wide", str(binary)], check=True, capture_output=True,
                             text=True).stdout
    needs = listing.split("Version needs section", 1)[1] if "Version needs section" in listing else ""
    return max(((2, int(minor)) for minor in re.findall(r"Name: GLIBC_2\.(\d+)", needs)), default=(2, 0))


def dynamic_entries(binary: Path) -> dict[str, list[str]]:
    """NEEDED, SONAME and RUNPATH of an ELF file, as readelf shows them."""
    listing = subprocess.run(["readelf", "-d", str(binary)], check=True, capture_output=True, text=True).stdout
    entries: dict[str, list[str]] = {"NEEDED": [], "SONAME": [], "RUNPATH": []}
    for kind, value in re.findall(r"\((NEEDED|SONAME|RUNPATH)\)\s+.*?\[(.*)\]", listing):
        entries[kind].append(value)
    return entries


def test_the_wheel_holds_the_package_and_the_libraries_it_needs(wheel, tmp_path):
    assert re.fullmatch(rf"zento_sdk-{re.escape(zento_sdk.__version__)}-cp311-abi3-manylinux_2_[0-9]+_x86_64\.whl",
                        wheel.name)
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        archive.extractall(tmp_path)
    assert PACKAGE_FILES <= names
    bundled = {Path(name).name for name in names if name.startswith("zento_sdk.libs/")}
    assert bundled, "protobuf cannot be linked in statically, so the wheel carries it"
    assert any(name.startswith("libsystemd-") for name in bundled), "no manylinux system is sure to have libsystemd"
    module = dynamic_entries(tmp_path / "zento_sdk" / "_zento_sdk.abi3.so")
    assert module["RUNPATH"] == ["$ORIGIN/../zento_sdk.libs"]
    reached = set(module["NEEDED"])
    for name in bundled:
        library = dynamic_entries(tmp_path / "zento_sdk.libs" / name)
        # A name of its own: the loader does not take another copy already loaded for this one.
        assert library["SONAME"] == [name] and re.fullmatch(r"lib.+-[0-9a-f]{8}\.so(\.[0-9]+)*", name)
        assert library["RUNPATH"] == ["$ORIGIN"]
        reached |= set(library["NEEDED"])
    # Everything needed is there or one of the libraries a manylinux wheel may assume, and nothing
    # comes that nobody needs.
    assert reached <= MANYLINUX_LIBRARIES | bundled
    assert bundled <= reached


@pytest.mark.parametrize("python", sorted(i.path for i in installed_cpythons() if i.makes_venvs))
def test_the_wheel_installs_offline_into_a_fresh_venv_and_streams_from_there(python, wheel, simulator, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([python, "-m", "venv", str(venv)], check=True, timeout=300)
    venv_python = str(venv / "bin" / "python")
    subprocess.run([venv_python, "-m", "pip", "install", "--no-index", "--quiet", str(wheel)], check=True,
                   timeout=300)
    # Nothing but the venv: not the build tree the other tests import, not a preloaded runtime.
    env = isolated_env()
    imported = subprocess.run([venv_python, "-c", "import zento_sdk; print(zento_sdk._zento_sdk.__file__)"],
                              cwd=tmp_path, env=env, capture_output=True, text=True, check=True, timeout=60)
    assert Path(imported.stdout.strip()).is_relative_to(venv)
    assert run_example(venv_python, simulator.port, tmp_path, env) >= 1000
    assert simulator.control.wait_commands(name="STOP_EEG")


# Run in a mount namespace of its own where the system's libsystemd is /dev/null: it cannot be
# loaded there. Reports whether the system's copy loads all the same, and the libsystemd files the
# import mapped.
IMPORT_WITHOUT_SYSTEM_LIBSYSTEMD = """
import ctypes, json
try:
    ctypes.CDLL("libsystemd.so.0")
    system_loads = True
except OSError:
    system_loads = False
import zento_sdk
with open("/proc/self/maps") as maps:
    mapped = sorted({line.split()[-1] for line in maps if "libsystemd" in line})
print(json.dumps({"system_loads": system_loads, "mapped": mapped}))
"""


def system_libsystemd() -> Path:
    listing = subprocess.run(["ldconfig", "-p"], check=True, capture_output=True, text=True).stdout
    return Path(re.search(r"libsystemd\.so\.0 \(libc6,x86-64\) => (\S+)", listing)[1]).resolve()


def test_the_wheel_imports_where_the_systems_libsystemd_cannot_be_loaded(wheel, tmp_path):
    if subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode != 0:
        pytest.skip("cannot create a mount namespace (unshare -rm)")
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(venv)], check=True, timeout=300)
    venv_python = venv / "bin" / "python"
    subprocess.run([str(venv_python), "-m", "pip", "install", "--no-index", "--quiet", str(wheel)], check=True,
                   timeout=300)
    inner = (f"mount --bind /dev/null {system_libsystemd()} && "
             f"exec {venv_python} -c {shlex.quote(IMPORT_WITHOUT_SYSTEM_LIBSYSTEMD)}")
    done = subprocess.run(["unshare", "-rm", "sh", "-c", inner], cwd=tmp_path, env=isolated_env(), capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout)
    assert not outcome["system_loads"]
    (mapped,) = outcome["mapped"]
    assert Path(mapped).parent.name == "zento_sdk.libs" and Path(mapped).is_relative_to(venv)


def test_the_wheel_carries_the_project_metadata(wheel):
    with zipfile.ZipFile(wheel) as archive:
        dist_info = f"zento_sdk-{zento_sdk.__version__}.dist-info"
        metadata = email.parser.Parser().parsestr(archive.read(f"{dist_info}/METADATA").decode())
        licence = archive.read(f"{dist_info}/LICENSE").decode()
    assert metadata["Version"] == zento_sdk.__version__
    assert metadata["Requires-Python"] == ">=3.11"
    assert "All rights reserved" in licence and "All rights reserved" in metadata["License"]
    assert {"Typing :: Typed", "Operating System :: POSIX :: Linux"} <= set(metadata.get_all("Classifier"))
    assert metadata["Description-Content-Type"] == "text/markdown"


def test_the_wheel_is_tagged_so_pip_installs_it_only_where_it_loads(wheel, tmp_path):
    glibc_minor = int(re.search(r"-manylinux_2_([0-9]+)_x86_64\.whl$", wheel.name)[1])
    with zipfile.ZipFile(wheel) as archive:
        archive.extractall(tmp_path / "wheel")
    binaries = [path for path in (tmp_path / "wheel").rglob("*.so*")]
    assert binaries and max(map(glibc_needed, binaries)) <= (2, glibc_minor)

    def pip_takes_it_on(platform: str) -> bool:
        run = subprocess.run(["/usr/bin/python3", "-m", "pip", "download", "--no-index", "--find-links", str(wheel.parent),
                              "--only-binary=:all:", "--no-deps", "--python-version", "3.11", "--platform", platform,
                              "--dest", str(tmp_path / platform), "zento_sdk"], capture_output=True, text=True, timeout=300)
        return run.returncode == 0

    assert pip_takes_it_on(f"manylinux_2_{glibc_minor}_x86_64")
    assert not pip_takes_it_on(f"manylinux_2_{glibc_minor - 1}_x86_64")


@pytest.mark.parametrize("needed, glibc", [
    ({("GLIBC", (2, 2, 5))}, (2, 17)),  # nothing newer than the oldest tag
    ({("GLIBC", (2, 14)), ("GLIBC", (2, 36))}, (2, 36)),
    ({("GLIBC", (2, 14)), ("GLIBCXX", (3, 4, 30))}, (2, 35)),  # GCC 12's libstdc++ came with Ubuntu 22.04
    ({("GLIBC", (2, 34)), ("GLIBCXX", (3, 4, 19)), ("CXXABI", (1, 3, 7))}, (2, 34)),
    ({("GLIBCXX", (3, 4, 21))}, (2, 24)),  # GCC 5's libstdc++ is newer than CentOS 7's
    ({("CXXABI", (1, 3, 13))}, (2, 34)),
    ({("GCC", (3, 0)), ("GLIBC", (2, 28))}, (2, 28)),
    ({("OPENSSL", (3, 0, 0)), ("GLIBC", (2, 17))}, (2, 17)),  # a bundled library's own versions do not count
])
def test_the_tag_follows_the_newest_runtime_version_needed(needed, glibc):
    assert load_manylinux_tag().required_glibc(needed) == glibc


def test_a_libstdcxx_newer_than_every_policy_is_refused():
    with pytest.raises(ValueError, match="GLIBCXX_3.4.99"):
        load_manylinux_tag().required_glibc({("GLIBCXX", (3, 4, 99))})


def test_an_editable_install_streams_from_the_wheels_tree(system_venv, simulator, tmp_path):
    skip_unless_built_here()
    subprocess.run([str(system_venv), "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
                    "--quiet", "-e", str(ROOT)], env=isolated_env(), check=True, timeout=1800)
    imported = subprocess.run([str(system_venv), "-c", "import zento_sdk; print(zento_sdk.__file__, zento_sdk.__version__)"],
                              cwd=tmp_path, env=isolated_env(), capture_output=True, text=True, check=True, timeout=60)
    path, version = imported.stdout.split()
    assert Path(path) == WHEEL_TREE / "python" / "zento_sdk" / "__init__.py" and version == zento_sdk.__version__
    assert LOCK_CHECK_TEXT not in (WHEEL_TREE / "python" / "zento_sdk" / "_zento_sdk.abi3.so").read_bytes()
    assert run_example(str(system_venv), simulator.port, tmp_path, isolated_env()) >= 1000


def test_the_strict_editable_mode_is_refused_with_a_reason(system_venv):
    skip_unless_built_here()
    run = subprocess.run([str(system_venv), "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
                          "--config-settings", "editable_mode=strict", "-e", str(ROOT)],
                         env=isolated_env(), capture_output=True, text=True, timeout=1800)
    assert run.returncode != 0 and "strict editable mode is not supported" in run.stdout + run.stderr
