"""The examples of README.md, taken from it as written: each Python block is a script whose
docstring starts with its file name, and runs as that script."""
import os
import re
import subprocess
from pathlib import Path

import zento_sdk

README = Path(__file__).resolve().parents[2] / "README.md"
BATCH_LINE = re.compile(r"^([0-9]+) samples from sequence number [0-9]+; channel 1 starts at -?[0-9]+\.[0-9] µV$")


def examples() -> dict[str, str]:
    """Each example's source by its file name."""
    blocks = re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), re.DOTALL | re.MULTILINE)
    named = {re.match(r'"""([\w-]+\.py)\b', block)[1]: block for block in blocks}
    assert len(named) == len(blocks), "every example of README.md starts with its own file name"
    return named


def write_example(name: str, folder: Path) -> Path:
    script = folder / name
    script.write_text(examples()[name], encoding="utf-8")
    return script


def with_module_under_test() -> dict[str, str]:
    """This process's environment, with the package the tests import on the path."""
    return {**os.environ, "PYTHONPATH": str(Path(zento_sdk.__file__).parents[1])}


def run_readme_example(name: str, python: str, folder: Path, *args: str, env: dict | None = None) -> list[str]:
    """Runs the example `name` with `python` and `args` (by default with the module under test);
    returns the lines it printed."""
    run = subprocess.run([python, str(write_example(name, folder)), *args], cwd=folder,
                         env=with_module_under_test() if env is None else env,
                         capture_output=True, text=True, encoding="utf-8", timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


def run_example(python: str, port: int, folder: Path, env: dict | None = None) -> int:
    """Runs the streaming example with `python` against a headset on 127.0.0.1:`port` and checks
    what it prints; returns the number of samples it received."""
    lines = run_readme_example("stream.py", python, folder, "127.0.0.1", str(port), env=env)
    assert lines and all(BATCH_LINE.match(line) for line in lines), lines
    return sum(int(BATCH_LINE.match(line)[1]) for line in lines)
