"""manylinux_tag.py FILE...: prints the manylinux platform tag (PEP 600) that the ELF files among
FILE qualify for, as auditwheel judges a wheel: from the versioned symbols they need of the C
library, the C++ library and the GCC runtime library.

A tag manylinux_2_N promises that the wheel loads on any Linux whose glibc is 2.N or newer. The
C++ and GCC runtime libraries are versioned apart from glibc, so what a binary needs of them is
held against the libraries of each policy's reference distribution: the tag is the oldest policy
that provides every version needed. pip then refuses the wheel where it could not load.
"""
import platform
import re
import subprocess
import sys
from pathlib import Path

Version = tuple[int, ...]

# The newest version of each runtime library's symbols that a policy's reference distribution
# provides (its glibc, and the libstdc++ and libgcc_s of its system compiler), oldest policy first.
POLICIES: list[tuple[Version, dict[str, Version]]] = [
    ((2, 17), {"GLIBCXX": (3, 4, 19), "CXXABI": (1, 3, 7), "GCC": (4, 8, 0)}),     # CentOS 7
    ((2, 24), {"GLIBCXX": (3, 4, 22), "CXXABI": (1, 3, 10), "GCC": (6, 0, 0)}),    # Debian 9
    ((2, 27), {"GLIBCXX": (3, 4, 24), "CXXABI": (1, 3, 11), "GCC": (7, 0, 0)}),    # Ubuntu 18.04
    ((2, 28), {"GLIBCXX": (3, 4, 24), "CXXABI": (1, 3, 11), "GCC": (7, 0, 0)}),    # AlmaLinux 8
    ((2, 31), {"GLIBCXX": (3, 4, 28), "CXXABI": (1, 3, 12), "GCC": (7, 0, 0)}),    # Ubuntu 20.04
    ((2, 34), {"GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)}),    # AlmaLinux 9
    ((2, 35), {"GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (12, 0, 0)}),   # Ubuntu 22.04
    ((2, 36), {"GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (12, 0, 0)}),   # Debian 12
    ((2, 39), {"GLIBCXX": (3, 4, 33), "CXXABI": (1, 3, 15), "GCC": (14, 0, 0)}),   # Ubuntu 24.04
]
# The oldest glibc that manylinux tags are defined for.
OLDEST_GLIBC: Version = (2, 17)

REFERENCE = re.compile(r"^\s+0x[0-9a-f]+ 0x[0-9a-f]+ \d+ ([A-Z_]+)_([0-9.]+)$")


def needed_versions(binary: Path) -> set[tuple[str, Version]]:
    """The symbol versions a binary needs of other libraries, such as ("GLIBC", (2, 35)), as the
    version references of its dynamic section name them."""
    listing = subprocess.run(["objdump", "-p", str(binary)], check=True, capture_output=True, text=True).stdout
    found = set()
    for line in listing.splitlines():
        match = REFERENCE.match(line)
        if match:
            found.add((match[1], tuple(int(part) for part in match[2].split("."))))
    return found


def required_glibc(needed: set[tuple[str, Version]]) -> Version:
    """The oldest glibc whose system (its glibc, or the C++ and GCC runtimes of the policy with that
    glibc) provides every version in `needed`."""
    glibc = max([version for library, version in needed if library == "GLIBC"], default=OLDEST_GLIBC)
    for library, version in needed:
        if library not in ("GLIBCXX", "CXXABI", "GCC"):
            continue
        policy = next((policy_glibc for policy_glibc, newest in POLICIES if version <= newest[library]), None)
        if policy is None:
            text = ".".join(map(str, version))
            raise ValueError(f"{library}_{text} is newer than what any known manylinux policy provides")
        glibc = max(glibc, policy)
    return max(glibc, OLDEST_GLIBC)


def is_elf(path: Path) -> bool:
    with path.open("rb") as file:
        return file.read(4) == b"\x7fELF"


def manylinux_tag(files: list[Path], arch: str) -> str:
    """The tag for a wheel of `arch` (for example "x86_64") that holds `files`."""
    needed = set().union(*(needed_versions(path) for path in files if path.is_file() and is_elf(path)))
    major, minor = required_glibc(needed)[:2]
    return f"manylinux_{major}_{minor}_{arch}"


if __name__ == "__main__":
    print(manylinux_tag([Path(name) for name in sys.argv[1:]], platform.machine()))
