"""The streaming example of README.md, taken from it as written and run as a script."""
import re
import subprocess
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"
BATCH_LINE = re.compile(r"^([0-9]+) samples from sequence number [0-9]+; channel 1 starts at -?[0-9]+\.[0-9] µV$")


def example_source() -> str:
    blocks = re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), re.DOTALL | re.MULTILINE)
    assert len(blocks) == 1, "README.md should hold exactly one Python example"
    return blocks[0]


def run_example(python: str, port: int, folder: Path, env: dict | None = None) -> int:
    """Runs the example with `python` against a headset on 127.0.0.1:`port` and checks what it
    prints; returns the number of samples it received."""
    script = folder / "stream.py"
    script.write_text(example_source(), encoding="utf-8")
    run = subprocess.run([python, str(script), "127.0.0.1", str(port)], cwd=folder, env=env,
                         capture_output=True, text=True, encoding="utf-8", timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines and all(BATCH_LINE.match(line) for line in lines), run.stdout
    return sum(int(BATCH_LINE.match(line)[1]) for line in lines)
