"""The shipped type stub: it is what the generator writes from the module's declarations, stubtest
finds no difference from the live module, and the type checkers a user runs (mypy in strict mode,
pyright in strict mode) pass a program that uses every feature and every example of the README,
and report each mistake that the stub exists to catch."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import zento_sdk
from readme_example import examples, write_example

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(zento_sdk.__file__).resolve().parent
CHECKED_IN = ROOT / "python" / "zento_sdk" / "_zento_sdk.pyi"
TYPING = pathlib.Path(__file__).resolve().parent / "typing"
USAGE = TYPING / "usage.py"
MISTAKES = TYPING / "mistakes.py"
PLAIN_SAMPLES = TYPING / "plain_samples.py"


@pytest.fixture(scope="module")
def readme_examples(tmp_path_factory) -> list[pathlib.Path]:
    folder = tmp_path_factory.mktemp("readme")
    return [write_example(name, folder) for name in examples()]


def marked_lines(path: pathlib.Path, checker: str) -> set[int]:
    """The lines of `path` marked as a mistake that `checker` must report: "# mistake:" for every
    checker, "# mistake for A and B:" for those named."""
    lines = path.read_text(encoding="utf-8").splitlines()
    marks = {n: re.search(r"# mistake(?: for ([\w ]+))?:", line) for n, line in enumerate(lines, 1)}
    return {n for n, mark in marks.items() if mark and (mark[1] is None or checker in mark[1].split(" and "))}


def mypy_errors(tmp_path, *files, site_packages: bool = True) -> dict[str, set[int]]:
    """The lines mypy reports, by file name; without `site_packages`, as where nothing but the
    package is installed."""
    env = dict(os.environ, MYPYPATH=f"{PACKAGE.parent}{os.pathsep}{ROOT / 'tests'}")
    options = [] if site_packages else ["--no-site-packages"]
    result = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), "--config-file",
                             str(TYPING / "mypy.ini"), *options, *map(str, files)], capture_output=True, text=True,
                            env=env, cwd=ROOT)
    errors: dict[str, set[int]] = {pathlib.Path(f).name: set() for f in files}
    for match in re.finditer(r"^(.*?):(\d+): error:", result.stdout, re.MULTILINE):
        errors.setdefault(pathlib.Path(match[1]).name, set()).add(int(match[2]))
    assert result.returncode in (0, 1), result.stdout + result.stderr
    return errors


def pyright_errors(tmp_path, *files, python: str = sys.executable, **settings: str) -> dict[str, set[int]]:
    """The lines pyright (strict, with `settings` besides) reports, by file name, resolving
    imports as `python` would."""
    config = tmp_path / "pyrightconfig.json"
    config.write_text(json.dumps({"typeCheckingMode": "strict", "pythonVersion": "3.11",
                                  "extraPaths": [str(PACKAGE.parent), str(ROOT / "tests")],
                                  "reportMissingTypeStubs": False, **settings}))
    result = subprocess.run([shutil.which("pyright"), "--outputjson", "--pythonpath", python, "-p", str(config),
                             *map(str, files)],
                            capture_output=True, text=True, cwd=tmp_path)
    report = json.loads(result.stdout)
    errors: dict[str, set[int]] = {pathlib.Path(f).name: set() for f in files}
    for diagnostic in report["generalDiagnostics"]:
        if diagnostic["severity"] == "error":
            errors.setdefault(pathlib.Path(diagnostic["file"]).name, set()).add(diagnostic["range"]["start"]["line"] + 1)
    return errors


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


@pytest.mark.parametrize("checker", ["mypy", "pyright"])
def test_a_program_using_every_feature_and_the_readmes_examples_check_clean(checker, tmp_path, readme_examples):
    files = [USAGE, *readme_examples]
    if checker == "mypy":
        files.append(ROOT / "examples" / "demo.py")  # it drives the simulator, test tooling without annotations
    errors = (mypy_errors if checker == "mypy" else pyright_errors)(tmp_path, *files)
    assert errors == {path.name: set() for path in files}


# pyright reports an awaitable left unused on a statement of its own only with reportUnusedCallResult
# (reportUnusedCoroutine covers coroutines, and the module's awaitables are futures), as the README says.
@pytest.mark.parametrize("checker, pyright_settings", [
    ("mypy", None),
    ("pyright", {}),
    ("reportUnusedCallResult", {"reportUnusedCallResult": "error"}),
])
def test_each_mistake_is_reported(checker, pyright_settings, tmp_path):
    errors = (mypy_errors(tmp_path, MISTAKES) if pyright_settings is None
              else pyright_errors(tmp_path, MISTAKES, **pyright_settings))
    assert errors == {MISTAKES.name: marked_lines(MISTAKES, checker)}


@pytest.fixture(scope="module")
def python_without_numpy(tmp_path_factory) -> str:
    """An interpreter that finds none of the system's packages, numpy among them: the package does
    not require numpy."""
    venv = tmp_path_factory.mktemp("no-numpy") / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    assert subprocess.run([python, "-c", "import numpy"], capture_output=True).returncode != 0
    return python


# The stub takes a numpy array by its shape: without numpy, pyright would find every samples
# parameter partially unknown, and mypy would not find the stub's import.
@pytest.mark.parametrize("checker", ["mypy", "pyright"])
def test_a_program_checks_clean_where_numpy_is_not_installed(checker, tmp_path, python_without_numpy):
    if checker == "mypy":
        errors = mypy_errors(tmp_path, PLAIN_SAMPLES, site_packages=False)
    else:
        errors = pyright_errors(tmp_path, PLAIN_SAMPLES, python=python_without_numpy)
    assert errors == {PLAIN_SAMPLES.name: set()}
