#!/usr/bin/python3
"""Checks that every file the build compiles sees, through its include paths, the source folders
of its own layer and of the layers it builds on, directly or through another, only:
core <- proto <- link <- client <- python, and beside the link core <- dsp <- data <- edf, with
proto <- data, data <- client and every layer <- python. It reads the compile commands of a build tree, so an include path that opens another
layer (src/ itself, say) fails here even while no file includes it yet. Run by ctest.
Usage: check_layers.py SOURCE_DIR BUILD_DIR"""

import json
import os
import shlex
import sys

SEES = {  # layer: the source folders it may include
    "core": {"core"},
    "proto": {"core", "proto"},
    "dsp": {"core", "dsp"},
    "data": {"core", "proto", "dsp", "data"},
    "edf": {"core", "proto", "dsp", "data", "edf"},
    "link": {"core", "proto", "link"},
    "client": {"core", "proto", "dsp", "data", "link", "client"},
    "python": {"core", "proto", "dsp", "data", "edf", "link", "client", "python"},
}

# Where a compiled file's layer is read from, most specific first: (folder prefix, its layer, or
# None for the folder right below the prefix; tests and benchmarks mirror src/).
PLACES = [
    ("tests/cpp/support/", "core"),
    ("tests/python/", "python"), ("tests/fuzz/", "link"), ("src/", None), ("tests/cpp/", None),
    ("bench/", None),
]


def layer_of(relative):
    for prefix, layer in PLACES:
        if relative.startswith(prefix):
            return layer or relative[len(prefix):].split("/")[0]
    return None


def include_dirs(entry):
    args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    dirs = []
    for i, arg in enumerate(args):
        if arg in ("-I", "-isystem", "-iquote", "-idirafter") and i + 1 < len(args):
            dirs.append(args[i + 1])
        elif arg.startswith("-I") and len(arg) > 2:
            dirs.append(arg[2:])
    return [os.path.realpath(os.path.join(entry["directory"], d)) for d in dirs]


def reachable(directory, src, folders):
    """The source folders an include path opens: those below it, or the one it lies in."""
    out = set()
    if directory == src or directory.startswith(src + os.sep):
        inside = os.path.relpath(directory, src).split(os.sep)[0]
        return set(folders) if inside == "." else {inside}
    for folder in folders:
        if os.path.realpath(os.path.join(directory, folder)) == os.path.join(src, folder):
            out.add(folder)
    return out


def main(source_dir, build_dir):
    source_dir = os.path.realpath(source_dir)
    src = os.path.join(source_dir, "src")
    folders = sorted(f for f in os.listdir(src) if os.path.isdir(os.path.join(src, f)))
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    faults, checked = [], 0
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(source_dir + os.sep):
            continue  # generated code
        relative = os.path.relpath(path, source_dir)
        layer = layer_of(relative)
        if layer is None:
            continue
        if layer not in SEES:
            faults.append(f"{relative}: no layer is named {layer}")
            continue
        checked += 1
        for directory in include_dirs(entry):
            foreign = reachable(directory, src, folders) - SEES[layer]
            if foreign:
                faults.append(f"{relative} ({layer}): the include path {directory} opens {', '.join(sorted(foreign))}")
    for fault in faults:
        print(fault)
    if checked == 0:
        print("no compile command of the source tree was found")
        return 1
    print(f"{checked} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
