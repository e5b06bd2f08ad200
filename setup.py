"""Builds the wheel: CMake builds the extension module in the wheel's build tree (build-wheel/, or
the tree named by ZENTO_BUILD_DIR) and installs the package from there into the wheel.

The wheel's tree is configured for what ships on every build, whatever configured it before:
a release build without the lock rule's check, which the test trees (build/ and the sanitizer
trees) carry and which aborts the program on a breach, and without the tests' entry points, so the
module exports its init function and free_string only. So a wheel built after `make test` is the
same as one built on a fresh checkout.

Debian's libprotobuf.a is not position-independent and fmt ships no static library, so the
module cannot carry them inside itself. The wheel carries them the way auditwheel does: every
shared library the module needs beyond those a manylinux wheel may take from the system is copied
into zento_sdk.libs/ under a name of its own (so it cannot clash with another copy already loaded
in the process) and found through an $ORIGIN-relative RPATH. libsystemd, which the BLE backend
talks to D-Bus through, is not among those: it comes along too, with what it needs in turn.

The wheel's platform tag is the manylinux tag that the versioned symbols of its binaries imply
(scripts/manylinux_tag.py), so pip installs it only where it loads.

An editable install (pip install -e .) builds the module in the same tree and puts that tree's
package on the path: after a change, `pip install -e .` again (or `cmake --build build-wheel`) is
all it takes. The build tree's module uses the system's libraries, so it is for this machine only.
"""
import hashlib
import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.editable_wheel import editable_wheel
from wheel.bdist_wheel import bdist_wheel

ROOT = Path(__file__).resolve().parent
BUILD_DIR = Path(os.environ.get("ZENTO_BUILD_DIR", ROOT / "build-wheel")).resolve()
PACKAGE_ROOT = BUILD_DIR / "python"  # where CMake assembles the package beside the module
LIBS_DIR = "zento_sdk.libs"
# What ships: a release build without the lock rule's check (the test builds abort on a breach) and
# without the entry points through which the tests steer the module.
WHEEL_CONFIGURATION = ["-DCMAKE_BUILD_TYPE=Release", "-DZENTO_LOCK_CHECK=OFF", "-DZENTO_TEST_ENTRIES=OFF",
                       "-DZENTO_SANITIZER=", "-DZENTO_FUZZ=OFF", "-DZENTO_CORE_ONLY=OFF", "-DZENTO_BUILD_BENCH=OFF"]
# The libraries a manylinux wheel may take from the system (the policies' list, which every
# manylinux_2_N tag shares), and the kernel's virtual one. Every other library comes in the wheel.
MANYLINUX_LIBRARIES = {"libgcc_s.so.1", "libstdc++.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libc.so.6",
                       "libnsl.so.1", "libutil.so.1", "libpthread.so.0", "libresolv.so.2", "libX11.so.6",
                       "libXext.so.6", "libXrender.so.1", "libICE.so.6", "libSM.so.6", "libGL.so.1",
                       "libgobject-2.0.so.0", "libgthread-2.0.so.0", "libglib-2.0.so.0", "linux-vdso.so.1"}


def load_script(name: str):
    """The module scripts/{name}.py."""
    spec = importlib.util.spec_from_file_location(name, ROOT / "scripts" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def project_version() -> str:
    """The version the module reports, as the top-level CMakeLists.txt declares it."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(zento_sdk VERSION ([0-9.]+)", text)[1]


def is_system_library(soname: str) -> bool:
    return soname in MANYLINUX_LIBRARIES or soname.startswith("ld-linux")


def loaded_libraries(binary: Path) -> dict[str, Path]:
    """Each shared library the loader maps for `binary`, directly or through another, by soname."""
    listing = subprocess.run(["ldd", str(binary)], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in listing.splitlines():
        match = re.match(r"\s*(\S+) => (.+?)(?: \(0x[0-9a-f]+\))?$", line)
        if match is None:
            continue
        soname, path = match.groups()
        if path == "not found":
            raise RuntimeError(f"{binary.name} needs {soname}, which the loader does not find")
        found[soname] = Path(path)
    return found


def needed(binary: Path) -> list[str]:
    listing = subprocess.run(["patchelf", "--print-needed", str(binary)], check=True, capture_output=True, text=True)
    return listing.stdout.split()


def libraries_to_bundle(module: Path) -> dict[str, Path]:
    """The libraries the module reaches without passing through a system library (what a system
    library needs in turn comes with the system): those it needs, what they need, and so on."""
    paths = loaded_libraries(module)
    bundle: dict[str, Path] = {}
    pending = needed(module)
    while pending:
        soname = pending.pop()
        if soname in bundle or is_system_library(soname):
            continue
        bundle[soname] = paths[soname]
        pending += needed(paths[soname])
    return bundle


def bundled_name(soname: str, path: Path) -> str:
    """libprotobuf.so.32 -> libprotobuf-<first 8 hex digits of its SHA-256>.so.32"""
    stem, _, version = soname.partition(".so")
    digest = hashlib.sha256(path.read_bytes()).hexdigest()[:8]
    return f"{stem}-{digest}.so{version}"


def patchelf(binary: Path, *args: str) -> None:
    """One change per call: patchelf 0.14 mixes up several in one call."""
    subprocess.run(["patchelf", *args, str(binary)], check=True)


def bundle_libraries(module: Path) -> None:
    """Copies the non-system libraries of `module` into zento_sdk.libs/ beside its package and
    points the module and the copies at each other."""
    libs = module.parent.parent / LIBS_DIR
    libs.mkdir()
    sources = libraries_to_bundle(module)
    bundled = {soname: bundled_name(soname, path) for soname, path in sources.items()}
    for soname, path in sources.items():
        copy = libs / bundled[soname]
        shutil.copyfile(path, copy)
        patchelf(copy, "--set-soname", bundled[soname])
        point_at_bundled(copy, "$ORIGIN", bundled)
    point_at_bundled(module, f"$ORIGIN/../{LIBS_DIR}", bundled)


def point_at_bundled(binary: Path, rpath: str, bundled: dict[str, str]) -> None:
    patchelf(binary, "--set-rpath", rpath)
    for soname, name in bundled.items():
        patchelf(binary, "--replace-needed", soname, name)


class CMakeBuild(build_ext):
    """Builds the module with CMake instead of compiling sources itself."""

    def run(self) -> None:
        # Every time: the tree may have been configured otherwise since (by hand, or named by
        # ZENTO_BUILD_DIR after a test build); CMake only rebuilds what the settings change.
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD_DIR), "-G", "Ninja", *WHEEL_CONFIGURATION],
                       check=True, stdout=subprocess.DEVNULL)
        # Its progress as a line per tenth of the build, which pip shows with -v, and its errors.
        build = ["cmake", "--build", str(BUILD_DIR), "--target", "zento_package"]
        status = load_script("build_progress").run(build, sys.stdout)
        if status != 0:
            raise subprocess.CalledProcessError(status, build)
        if self.editable_mode:
            return  # the package in the build tree is complete: the editable install points there
        staging = Path(self.build_lib)
        # A wheel built earlier left its files here; none of them may reach this one.
        for stale in ("zento_sdk", LIBS_DIR):
            shutil.rmtree(staging / stale, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(BUILD_DIR), "--component", "python", "--strip",
                        "--prefix", str(staging)], check=True, stdout=subprocess.DEVNULL)
        bundle_libraries(staging / "zento_sdk" / "_zento_sdk.abi3.so")


class ManylinuxWheel(bdist_wheel):
    """Tags the wheel with the manylinux tag its binaries qualify for, not the plain linux one."""

    def get_tag(self) -> tuple[str, str, str]:
        implementation, abi, platform = super().get_tag()
        files = [path for path in Path(self.bdist_dir).rglob("*") if path.is_file()]
        return implementation, abi, load_script("manylinux_tag").manylinux_tag(files, platform.removeprefix("linux_"))


class EditableBuildTree(editable_wheel):
    """The editable install: a path entry for the build tree's package (the one setuptools makes
    for the package_dir below). The strict mode would link the files of a staging tree instead,
    which for a package that CMake assembles serves nothing: it is refused."""

    def finalize_options(self) -> None:
        super().finalize_options()
        if self.mode == "strict":
            raise SystemExit("zento_sdk: the strict editable mode is not supported; "
                             "pip install -e . (the default mode) puts the build tree's package on the path")


setup(
    version=project_version(),
    packages=[],  # the package's files come from CMake's install rules
    # For an editable install: the package's importable files, assembled by CMake.
    package_dir={"": os.path.relpath(PACKAGE_ROOT, ROOT)},
    ext_modules=[Extension("zento_sdk._zento_sdk", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild, "bdist_wheel": ManylinuxWheel, "editable_wheel": EditableBuildTree},
    options={"build": {"build_base": str(BUILD_DIR / "wheel")},
             "egg_info": {"egg_base": str(BUILD_DIR)},
             "bdist_wheel": {"py_limited_api": "cp311"}},
)
