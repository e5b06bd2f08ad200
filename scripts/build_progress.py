"""Runs a build (cmake --build over Ninja) and shows its progress where someone waits for it,
without hiding anything that went wrong.

Usage: build_progress.py COMMAND [ARGS...]; exits with the command's status. setup.py runs the
wheel's build through run().

Ninja's [n/N] lines are the progress. On a terminal they take one line, rewritten in place, as
Ninja's own status line does. Elsewhere (CI's log, pip's output) a line is kept each time the
build passes another tenth of its steps, so a log holds a dozen lines per build instead of one
per step. Every other line (warnings, errors, the failed command) passes through as it comes.
CMake's status lines, printed again when a CMakeLists changed, and Ninja's "no work to do" are
left out: they say nothing to someone waiting.
"""
import os
import re
import shutil
import subprocess
import sys
from typing import IO, Iterable

STATUS = "[%f/%t] "  # Ninja's default, set whatever the user's NINJA_STATUS says
PROGRESS = re.compile(r"^\[(\d+)/(\d+)\] ")
UNSAID = re.compile(r"^(ninja: no work to do\.|-- .*)$")
STEPS = 10  # progress lines kept per build where lines cannot be rewritten


def relay(lines: Iterable[str], out: IO[str], in_place: bool) -> None:
    """Writes the build's output `lines` to `out`, its progress in place when `in_place`."""
    width = shutil.get_terminal_size().columns - 1
    shown = False  # a progress line waits on the terminal to be rewritten
    step = 0  # the last tenth of the build shown; Ninja's step 0 (globs checked again) is not shown
    for line in lines:
        line = line.rstrip("\n")
        progress = PROGRESS.match(line)
        if progress is None:
            if UNSAID.match(line):
                continue
            if shown:
                out.write("\n")
                shown = False
            out.write(line + "\n")
        elif in_place:
            out.write("\r\x1b[K" + line[:width])
            shown = True
        else:
            done, total = int(progress[1]), int(progress[2])
            reached = done * STEPS // max(total, 1)
            if reached > step or done == 1:  # a build Ninja started again counts from 1
                out.write(line + "\n")
                step = reached
        out.flush()
    if shown:
        out.write("\n")
        out.flush()


def run(command: list[str], out: IO[str]) -> int:
    """Runs `command`, relaying what it prints (its errors included) to `out`; returns its status."""
    build = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                             env={**os.environ, "NINJA_STATUS": STATUS})
    relay(build.stdout, out, out.isatty() and os.environ.get("TERM") != "dumb")
    return build.wait()


if __name__ == "__main__":
    sys.exit(run(sys.argv[1:], sys.stdout))
