"""EDF+ recordings under faults, each file read back by EDFlib (the edf_dump reader) and MNE: a disk
that fills up and is freed again (a file-size limit, or a small tmpfs in a user and mount
namespace), a disk full from the start, a disk that stalls while data pour in, a process killed
while it records, patient subfields that are not in EDF+ form, annotations at a high rate, and an
output directory removed while recording.

The fault scenarios run in a child process that records as a plan says: the limits and mounts
touch nothing else, and a process can be killed."""
import json
import logging
import os
import re
import shutil
import signal as signals
import subprocess
import sys
from pathlib import Path

import mne
import numpy as np
import pytest

from data_support import schema  # noqa: F401  (fixture)
from data_support import eeg_frame
from test_edf_recording import BIT_VALUE, LABELS, NO_DURATION, PATIENT, edflib, filtered, payload
from test_edf_recording import rate_250  # noqa: F401  (fixture)
from zento_kernel_support import wait_until
import _zento_testkit as kit
from zento_sdk import _zento_sdk as m

FS = 250
HEADER_BYTES = 256 * 34
RECORD_BYTES = 32 * FS * 2 + 1024
TESTS = Path(__file__).resolve().parents[1]


def seconds_of_words(first: int, count: int) -> np.ndarray:
    """AFE words of seconds first .. first+count-1 of one seeded stream, samples x channels."""
    words = np.random.default_rng(23).integers(-40_000, 40_000, (60 * FS, 32))
    return words[first * FS:(first + count) * FS]


def microvolts(words: np.ndarray) -> np.ndarray:
    from data_support import numpy_decode
    return np.array([numpy_decode(payload(row), 0) for row in words], dtype=np.float64)


# The child: follows the plan in argv[1] (a JSON list of steps), prints what happened as JSON.
CHILD = r"""
import json, logging, os, resource, shutil, signal, subprocess, sys
sys.path[:0] = sys.argv[2:]
from zento_sdk import _zento_sdk as m
from data_support import eeg_frame
from sim.schema import load_schema
from test_edf_faults import seconds_of_words
from test_edf_recording import payload
from zento_kernel_support import wait_until

records = []
class Keep(logging.Handler):
    def emit(self, record):
        records.append((record.levelno, record.getMessage()))
logging.getLogger("zento_sdk").addHandler(Keep())
logging.getLogger("zento_sdk").setLevel(logging.INFO)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write beyond the limit fails with EFBIG instead
schema = load_schema()
parser = m.MessageParser("edf-fault", m.MsgType.Zento)
out = {"stop_error": None}
fed = 0
filler = None

def failures():
    return sum(level == logging.ERROR and text.startswith("Failed to write samples to EDF") for level, text in records)

for step, *args in json.loads(sys.argv[1]):
    if step == "mount":
        os.makedirs(args[0], exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={args[1]}", "tmpfs", args[0]], check=True)
    elif step == "start":
        out["path"] = m.start_edf_recording(*args)
        print(out["path"], flush=True)
    elif step == "annotate":
        m.add_edf_annotation(*args)
    elif step == "feed":
        for row, words in enumerate(seconds_of_words(fed, args[0])):
            parser.receive_data(eeg_frame(schema, fed * 250 + row, [payload(words)]))
        fed += args[0]
    elif step == "limit":
        resource.setrlimit(resource.RLIMIT_FSIZE, (args[0], resource.RLIM_INFINITY))
    elif step == "lift":
        resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    elif step == "fill":  # the file system full but for args[0] bytes
        filler = os.path.join(args[1], "filler")
        with open(filler, "wb", buffering=0) as f:
            for chunk in (1 << 20, 1 << 12, 1):
                try:
                    while True:
                        f.write(bytes(chunk))
                except OSError:
                    pass
            f.truncate(max(f.tell() - args[0], 0))
    elif step == "free":
        os.remove(filler)
    elif step == "wait_failures":
        assert wait_until(lambda: failures() == args[0], 30), records
    elif step == "wait_size":
        assert wait_until(lambda: os.path.getsize(out["path"]) == args[0], 30)
    elif step == "wait_log":
        assert wait_until(lambda: any(text.startswith(args[0]) for _, text in records), 30), records
    elif step == "copy":  # out of a mount that ends with this process
        shutil.copyfile(out["path"], args[0])
    elif step == "wait_not_recording":
        assert wait_until(lambda: not m.is_edf_recording(), 30)
    elif step == "stop":
        try:
            m.stop_edf_recording()
        except RuntimeError as e:
            out["stop_error"] = str(e)
    elif step == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    elif step == "errors_to_stderr":  # as they come, also those logged while the process exits
        to_stderr = logging.StreamHandler(sys.stderr)
        to_stderr.setLevel(logging.ERROR)
        to_stderr.setFormatter(logging.Formatter("%(levelname)s %(message)s"))
        logging.getLogger("zento_sdk").addHandler(to_stderr)
out["warnings"] = [text for level, text in records if level == logging.WARNING]
out["errors"] = [text for level, text in records if level == logging.ERROR]
print(json.dumps(out), flush=True)
"""


def can_mount_tmpfs() -> bool:
    return shutil.which("unshare") is not None and subprocess.run(
        ["unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"], capture_output=True).returncode == 0


def run_child(plan, in_namespace=False, expect_killed=False, with_stderr=False):
    command = [sys.executable, "-c", CHILD, json.dumps(plan), str(TESTS), str(TESTS / "python")]
    if in_namespace:
        command = ["unshare", "-rm"] + command
    env = {k: v for k, v in os.environ.items()}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, env=env)
    if expect_killed:
        assert done.returncode == -signals.SIGKILL, done.stderr
        return done.stdout.strip().splitlines()[0]
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    return (out, done.stderr) if with_stderr else out


# A disk that fills up (the file can take 2 1/3 records after its header) and is freed again: the
# same fault through a file-size limit and through a small tmpfs.
FAULTS = {
    "file-size limit": dict(fill=lambda d, left: ["limit", HEADER_BYTES + 2 * RECORD_BYTES + left],
                            free=lambda d: ["lift"], namespace=False,
                            error="IO error: File too large (os error 27)"),
    "full tmpfs": dict(fill=lambda d, left: ["fill", left, d], free=lambda d: ["free"], namespace=True,
                       error="IO error: No space left on device (os error 28)"),
}


@pytest.fixture(params=FAULTS, ids=list(FAULTS))
def fault(request, tmp_path):
    """How the disk fills and frees, and the directory to record into."""
    kind = FAULTS[request.param]
    if kind["namespace"] and not can_mount_tmpfs():
        pytest.skip("no tmpfs can be mounted in a user and mount namespace here")
    mount = [["mount", str(tmp_path / "disk"), "4M"]] if kind["namespace"] else []
    return kind, mount, str(tmp_path / "disk")


def assert_reads_back(path, kept_seconds, fed_seconds, annotations=()):
    """EDFlib and MNE read the file as the `kept_seconds` of the stream, high-passed as recorded,
    with `annotations` (onset in the file, duration or None, text) within its data."""
    everything = filtered(microvolts(seconds_of_words(0, fed_seconds)), FS)
    expected = np.vstack([everything[s * FS:(s + 1) * FS] for s in kept_seconds])
    dump = edflib(path)
    assert dump["datarecords_in_file"] == len(kept_seconds)
    assert [s["label"].rstrip() for s in dump["signals"]] == LABELS
    for c, s in enumerate(dump["signals"]):
        exact = np.clip(expected[:, c] / BIT_VALUE - (5000 / BIT_VALUE - 32767), -32768, 32767)
        assert np.max(np.abs(np.asarray(s["samples"]) - exact)) <= 0.5 + 1e-6
    assert sorted((a["onset"], a["duration"], a["text"]) for a in dump["annotations"]) == \
        sorted((round(onset * 1e7), NO_DURATION if duration is None else round(duration * 1e7), text)
               for onset, duration, text in annotations)
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert raw.ch_names == LABELS and raw.n_times == len(kept_seconds) * FS
    assert np.max(np.abs(raw.get_data().T * 1e6 - expected)) <= BIT_VALUE / 2 + 1e-6
    assert sorted(zip(np.round(raw.annotations.onset, 6), raw.annotations.description)) == \
        sorted((onset, text) for onset, _, text in annotations)


def test_seconds_lost_while_the_disk_is_full_are_reported_and_the_file_stays_whole(fault):
    """Seconds 2 to 4 are lost: the file goes on with second 5 at 2 s, annotations are placed in the
    file's time (one in a lost second is reported lost, one written before the loss was known moves
    too), and an annotation marks the gap."""
    kind, mount, disk = fault
    copy = str(Path(disk).parent / "copy.edf")
    plan = mount + [["start", disk, *PATIENT], ["annotate", 1.5, None, "before"], ["annotate", 3.5, None, "lost"],
                    ["annotate", 6.25, None, "ahead"], ["feed", 2], ["wait_size", HEADER_BYTES + 2 * RECORD_BYTES],
                    kind["fill"](disk, RECORD_BYTES // 3), ["feed", 3], ["wait_failures", 3], kind["free"](disk),
                    ["annotate", 5.5, 0.25, "after"], ["feed", 2], ["stop"], ["copy", copy]]
    out = run_child(plan, kind["namespace"])
    assert out["stop_error"] == (f"EDF recording lost 3 s of data (2 s to 5 s of the recording, at 2 s of the file) "
                                 f"and 1 annotations, which are not in {out['path']}: {kind['error']}; 1 annotations "
                                 f"fell where data are lost")
    assert out["errors"] == [f"Failed to write samples to EDF: {kind['error']}; 1 s of data lost"] * 3
    assert_reads_back(copy, [0, 1, 5, 6], 7, [(1.5, None, "before"), (2.0, None, "3 s of data lost (750 samples)"),
                                              (2.5, 0.25, "after"), (3.25, None, "ahead")])


def test_a_disk_full_from_the_start_ends_the_recording_at_once(fault):
    kind, mount, disk = fault
    plan = mount + [["start", disk, *PATIENT], kind["fill"](disk, 0) if kind["namespace"] else ["limit", 4096],
                    ["feed", 1], ["wait_not_recording"], kind["free"](disk), ["stop"],
                    ["wait_log", "The EDF header could not be written"]]
    out = run_child(plan, kind["namespace"])
    assert out["stop_error"] == (f"EDF recording lost 1 s of data (0 s to 1 s of the recording, at 0 s of the file) "
                                 f"and 0 annotations, which are not in {out['path']}: the header could not be written: "
                                 f"{kind['error']}; EDF recording holds no whole second of data: nothing was "
                                 f"recorded, and {out['path']} was removed")
    assert "The EDF header could not be written: the recording ends" in out["errors"]
    if not kind["namespace"]:
        assert not Path(out["path"]).exists()


def test_a_recording_killed_midway_reads_back_to_its_last_whole_second(tmp_path):
    path = run_child([["start", str(tmp_path), *PATIENT], ["feed", 3], ["wait_size", HEADER_BYTES + 3 * RECORD_BYTES],
                      ["kill"]], expect_killed=True)
    assert_reads_back(path, [0, 1, 2], 3)


def test_a_recording_that_lost_seconds_and_runs_at_exit_logs_what_it_lost(tmp_path):
    """The exit stops the recording while Python's logging still takes records: what it lost is
    logged at Error, and the file holds every second written."""
    plan = [["errors_to_stderr"], ["start", str(tmp_path), *PATIENT], ["feed", 2],
            ["wait_size", HEADER_BYTES + 2 * RECORD_BYTES], ["limit", HEADER_BYTES + 2 * RECORD_BYTES + RECORD_BYTES // 3],
            ["feed", 1], ["wait_failures", 1], ["lift"], ["feed", 1]]
    out, stderr = run_child(plan, with_stderr=True)
    lost = (f"Failed to stop EDF recording: EDF recording lost 1 s of data (2 s to 3 s of the recording, at 2 s of the "
            f"file) and 0 annotations, which are not in {out['path']}: IO error: File too large (os error 27)")
    assert f"ERROR {lost}" in stderr.splitlines(), stderr
    assert_reads_back(out["path"], [0, 1, 3], 4, [(2.0, None, "1 s of data lost (250 samples)")])


def test_a_rate_no_configuration_set_is_reported_as_assumed(tmp_path):
    out = run_child([["start", str(tmp_path), *PATIENT], ["feed", 1], ["stop"], ["wait_log", "EDF recording assumes"]])
    assert out["stop_error"] is None
    assert out["warnings"] == [
        "EDF recording assumes the headset samples at 250 Hz: this process has not written an EEG configuration, and "
        "the headset may run at another rate. Set the rate with start_stream(fs=...) or update_eeg_config before "
        "recording."]


def record(schema, tmp_path, patient=PATIENT, seconds=1, annotations_per_second=()):  # noqa: F811
    """Records `seconds` of the stream through a parser, adding each second's annotations before
    its data; returns the path and what the stop raised (None when it succeeded)."""
    parser = m.MessageParser("edf-test", m.MsgType.Zento)
    path = m.start_edf_recording(str(tmp_path), *patient)
    words = seconds_of_words(0, seconds)
    for second in range(seconds):
        for args in annotations_per_second[second] if annotations_per_second else ():
            m.add_edf_annotation(*args)
        for row in range(second * FS, (second + 1) * FS, 4):
            parser.receive_data(eeg_frame(schema, row, [payload(w) for w in words[row:row + 4]]))
    try:
        m.stop_edf_recording()
        return path, None
    except RuntimeError as e:
        return path, str(e)


# (code, sex, birthdate, name), what EDFlib reads (code, gender, birthdate, name), and the fields
# the writer warns about.
PATIENTS = [
    (("P001", "male", "01-JAN-1990", "Ann"), ("P001", "", "01 jan 1990", "Ann"), ["sex"]),
    (("P001", "x", "x", "Ann"), ("P001", "", "", "Ann"), []),
    (("P001", "M", "1990-01-01", "Ann"), ("P001", "Male", "", "Ann"), ["birthdate"]),
    (("P001", "m", "01-jan-1990", "Ann"), ("P001", "Male", "01 jan 1990", "Ann"), []),
    (("P001", "f", "02-Aug-1951", "Ann"), ("P001", "Female", "02 aug 1951", "Ann"), []),
    (("P001", "M", "31-FEB-1990", "Ann"), ("P001", "Male", "", "Ann"), ["birthdate"]),
    (("c" * 100, "M", "01-JAN-1990", "Ann Lee"), ("c" * 56, "Male", "01 jan 1990", "Ann Lee"), ["code and name"]),
    (("P001", "X", "X", "n" * 100), ("P001", "", "", "n" * 69), ["code and name"]),
    (("P 001", "F", "29-FEB-2000", "Zoë"), ("P 001", "Female", "29 feb 2000", "Zo "), []),
]


@pytest.mark.parametrize("patient, read, warned", PATIENTS, ids=[p[0][0][:8] + "/" + "+".join(p[2]) for p in PATIENTS])
def test_patient_subfields_are_written_so_that_readers_take_the_file(rate_250, schema, tmp_path, caplog, patient,
                                                                     read, warned):  # noqa: F811
    path, error = record(schema, tmp_path, patient)
    assert error is None
    dump = edflib(path)
    assert (dump["patientcode"], dump["gender"], dump["birthdate"], dump["patient_name"]) == read
    assert mne.io.read_raw_edf(path, preload=True, verbose="error").n_times == FS
    patient_warnings = lambda: [r.getMessage() for r in caplog.records
                                if r.name == "zento_sdk.edf.writer" and r.levelno == logging.WARNING]
    assert wait_until(lambda: len(patient_warnings()) == len(warned), 30), patient_warnings()
    assert all(f"EDF patient {field} " in text for field, text in zip(warned, patient_warnings()))


def test_ten_markers_a_second_all_reach_the_file_without_added_signal(rate_250, schema, tmp_path):  # noqa: F811
    seconds = 6
    markers = [[(s + k / 10, None, f"stim {s}.{k}") for k in range(10)] for s in range(seconds)]
    path, error = record(schema, tmp_path, seconds=seconds, annotations_per_second=markers)
    assert error is None
    dump = edflib(path)
    assert dump["datarecords_in_file"] == seconds
    assert [(a["onset"], a["duration"], a["text"]) for a in dump["annotations"]] == \
        [(round(onset * 10_000_000), NO_DURATION, text) for second in markers for onset, _, text in second]
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert raw.n_times == seconds * FS and len(raw.annotations) == 10 * seconds


def test_annotations_that_find_no_room_are_reported_lost_and_no_signal_is_invented(rate_250, schema,
                                                                                  tmp_path):  # noqa: F811
    burst = [[(0.5, None, f"event {k:04} " + "x" * 28) for k in range(400)], []]
    path, error = record(schema, tmp_path, seconds=2, annotations_per_second=burst)
    dump = edflib(path)
    assert dump["datarecords_in_file"] == 2
    kept = len(dump["annotations"])
    assert 0 < kept < 400
    assert [a["text"] for a in dump["annotations"]] == [text for _, _, text in burst[0][:kept]]
    assert error == (f"EDF recording lost 0 s of data and {400 - kept} annotations, which are not in {path}: "
                     f"{400 - kept} annotations found no room in the annotation signal")
    assert mne.io.read_raw_edf(path, preload=True, verbose="error").n_times == 2 * FS


def test_a_stop_whose_directory_was_removed_raises(rate_250, schema, tmp_path):  # noqa: F811
    parser = m.MessageParser("edf-test", m.MsgType.Zento)
    path = m.start_edf_recording(str(tmp_path / "out"), *PATIENT)
    parser.receive_data(eeg_frame(schema, 0, [bytes(108)] * 4))
    shutil.rmtree(tmp_path / "out")
    with pytest.raises(RuntimeError) as gone:
        m.stop_edf_recording()
    assert str(gone.value) == f"File not found: {path}: No such file or directory (os error 2)"
    assert not m.is_edf_recording()


OVERFLOW = re.compile(r"^The EDF recording stopped itself because its queue of 2048 EEG batches was full: the recorder "
                      r"fell behind the data \(a slow or stalled disk, or more data at once than it writes\)\. (.+) keeps "
                      r"the first (\d+) s; (\d+) EEG batches \((\d+) samples\) from there on were not recorded$")


@pytest.mark.parametrize("raised_by", ["stop", "start"])
def test_a_recorder_that_falls_behind_ends_the_recording_and_its_failure_is_raised_once(rate_250, schema, tmp_path,
                                                                                      caplog, raised_by):  # noqa: F811
    """200 s of data at once in batches of one sample while the disk stalls (the recorder is held
    inside its first record): the queue overflows and the recording stops itself. Its failure is
    raised by the next stop, or by the next start, which starts nothing; once. The file keeps the
    seconds queued before the overflow, whole and readable."""
    m.set_cfg(1, 100, 250)
    second = seconds_of_words(0, 1)
    payloads = [payload(words) for words in second]
    stream = [eeg_frame(schema, first, [payloads[(first + k) % FS] for k in range(4)]) for first in range(0, 200 * FS, 4)]
    parser = m.MessageParser("edf-overflow", m.MsgType.Zento)
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    kit.hold_edf_writer(True)
    try:
        for frame in stream:
            parser.receive_data(frame)
        assert wait_until(lambda: not m.is_edf_recording(), 30)
        # The drops are told while the disk still stalls.
        dropped = lambda: [r.getMessage() for r in caplog.records
                           if r.levelno == logging.WARNING and r.getMessage().startswith("EDF recording dropped")]
        assert wait_until(lambda: dropped() != [], 30)
        dropped = dropped()
    finally:
        kit.hold_edf_writer(False)

    if raised_by == "stop":
        with pytest.raises(RuntimeError) as raised:
            m.stop_edf_recording()
        failure = str(raised.value)
    else:
        with pytest.raises(RuntimeError) as raised:
            m.start_edf_recording(str(tmp_path), *PATIENT)
        prefix, suffix = "The previous EDF recording failed, and no stop_edf_recording reported it: ", \
            ". Nothing was started: call start_edf_recording again to record"
        assert str(raised.value).startswith(prefix) and str(raised.value).endswith(suffix)
        failure = str(raised.value)[len(prefix):-len(suffix)]
    with pytest.raises(RuntimeError, match="^EDF recording is not running$"):
        m.stop_edf_recording()
    named, kept, batches, samples = OVERFLOW.match(failure).groups()
    assert named == path and batches == samples and int(batches) >= 1
    assert dropped == [f"EDF recording dropped {batches} EEG batches ({samples} samples) from the one its queue "
                       f"refused on"]  # the count the failure gives
    kept = int(kept)
    assert kept >= 2048 // FS  # every batch queued before the overflow is in the file

    expected = filtered(np.tile(microvolts(second), (kept, 1)), FS)
    dump = edflib(path)
    assert dump["datarecords_in_file"] == kept and dump["annotations"] == []
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert raw.n_times == kept * FS
    assert np.max(np.abs(raw.get_data().T * 1e6 - expected)) <= BIT_VALUE / 2 + 1e-6
    m.set_cfg(250, 100, 250)
    again = m.start_edf_recording(str(tmp_path / "again"), *PATIENT)
    feed = m.MessageParser("edf-again", m.MsgType.Zento)
    for first in range(0, FS, 4):
        feed.receive_data(eeg_frame(schema, first, payloads[first:first + 4]))
    m.stop_edf_recording()
    assert edflib(again)["datarecords_in_file"] == 1
