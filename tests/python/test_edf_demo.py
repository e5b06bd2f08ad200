"""The demo's EDF+ option: it records the simulator's stream and says where the file is."""
import re
import subprocess
import sys
from pathlib import Path

from test_edf_recording import edflib

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"


def test_the_demo_records_the_stream_and_says_where(tmp_path):
    demo = subprocess.run([sys.executable, str(DEMO), "--seconds", "2", "--rate", "250", "--edf", str(tmp_path)],
                          capture_output=True, text=True, timeout=60)
    assert demo.returncode == 0, demo.stderr
    path = re.search(r"^EDF\+ recording written to (.+)$", demo.stdout, re.MULTILINE).group(1)
    assert Path(path).parent == tmp_path
    dump = edflib(path)
    assert dump["datarecords_in_file"] >= 1
    assert {s["smp_in_datarecord"] for s in dump["signals"]} == {250}
