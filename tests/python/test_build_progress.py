"""The build's progress as the user waiting for it sees it: one line rewritten in place on a
terminal, a line per tenth of the build in a log, and every warning and error whole and in order."""
import importlib.util
import io
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def load_tool():
    spec = importlib.util.spec_from_file_location("build_progress", ROOT / "scripts" / "build_progress.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


TOOL = load_tool()
# A build of 40 steps in which one file warns and another fails, as Ninja prints it into a pipe.
FAILED_BUILD = [
    *(f"[{n}/40] Building CXX object src/f{n}.cpp.o\n" for n in range(1, 21)),
    "src/f20.cpp:3:5: warning: unused variable 'x' [-Wunused-variable]\n",
    *(f"[{n}/40] Building CXX object src/f{n}.cpp.o\n" for n in range(21, 31)),
    "FAILED: src/f31.cpp.o\n",
    "clang++-14 -c src/f31.cpp\n",
    "src/f31.cpp:1:1: error: unknown type name 'nope'\n",
    "ninja: build stopped: subcommand failed.\n",
]
PROBLEMS = [line for line in FAILED_BUILD if not line.startswith("[")]


def relayed(lines, in_place: bool) -> str:
    out = io.StringIO()
    TOOL.relay(lines, out, in_place)
    return out.getvalue()


def test_a_log_keeps_a_line_per_tenth_of_the_build_and_every_problem_in_order():
    kept = relayed(FAILED_BUILD, in_place=False).splitlines(keepends=True)
    assert [line for line in kept if not line.startswith("[")] == PROBLEMS
    assert [line.split("]")[0] for line in kept if line.startswith("[")] == [
        "[1/40", "[4/40", "[8/40", "[12/40", "[16/40", "[20/40", "[24/40", "[28/40"]
    assert kept.index(PROBLEMS[0]) == kept.index("[20/40] Building CXX object src/f20.cpp.o\n") + 1


def test_a_terminal_rewrites_one_progress_line_and_ends_it_before_a_problem():
    shown = relayed(FAILED_BUILD, in_place=True)
    assert shown.count("\r\x1b[K") == 30
    assert "\r\x1b[K[20/40] Building CXX object src/f20.cpp.o\n" + PROBLEMS[0] in shown
    assert shown.endswith("".join(PROBLEMS[1:]))


@pytest.mark.parametrize("in_place", [False, True])
def test_what_says_nothing_to_the_user_is_left_out(in_place):
    # A CMakeLists changed: Ninja runs CMake again, then the build starts over with its own count.
    lines = ["[0/2] Re-checking globbed directories...\n", "[1/1] Re-running CMake...\n", "-- Configuring done\n",
             "-- Generating done\n",
             "-- Build files have been written to: /tmp/build\n", "[1/2] Linking CXX executable a\n",
             "[2/2] Linking CXX executable b\n", "ninja: no work to do.\n"]
    shown = relayed(lines, in_place)
    assert "--" not in shown and "no work to do" not in shown
    if not in_place:
        assert "globbed" not in shown
    assert "[1/2] Linking CXX executable a" in shown and shown.endswith("[2/2] Linking CXX executable b\n")


def test_the_command_runs_with_ninjas_status_and_its_errors_and_status_come_back(tmp_path):
    out = (tmp_path / "out").open("w+")
    script = 'printf "%s\\n" "$NINJA_STATUS"; echo "ninja: error: loading build.ninja" >&2; exit 3'
    assert TOOL.run(["sh", "-c", script], out) == 3
    out.seek(0)
    assert out.read().splitlines() == ["[%f/%t] ", "ninja: error: loading build.ninja"]

