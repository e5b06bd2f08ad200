"""A headset whose sequence numbers jump (a link that drops frames): an EDF recording notes each
gap the batching does not fill where it falls in the file, the samples after it follow on, and
annotations are placed in the file's time; EDFlib (the edf_dump reader) and MNE read the file. The
log tells every gap as a loss, with or without a recording, in throttled records whose counts add
up to the samples missing."""
import json
import os
import subprocess
import sys
from pathlib import Path

import mne
import numpy as np
import pytest

from client_support import connect, run
from data_support import eeg_frame, numpy_decode
from data_support import schema  # noqa: F401  (fixture)
from test_edf_recording import (BIT_VALUE, NO_DURATION, PATIENT, edflib, filtered, payload, records_in_header,
                                signal_values)
from test_edf_recording import rate_250, replies  # noqa: F401  (fixtures)
from zento_kernel_support import wait_until
from zento_sdk import _zento_sdk as m

FS = 250
WORDS = np.random.default_rng(51).integers(-40_000, 40_000, (3 * FS, 32))
PAYLOADS = [payload(row) for row in WORDS]
ROWS = np.array([numpy_decode(p, 0) for p in PAYLOADS], dtype=np.float64)


def frames(schema, runs):
    """One frame per four samples of each run (first sequence number, samples); the runs' samples
    take the stream's payloads in order."""
    out, row = [], 0
    for first, count in runs:
        for k in range(0, count, 4):
            n = min(4, count - k)
            out.append(eeg_frame(schema, first + k, PAYLOADS[row:row + n]))
            row += n
    return out


# Runs of consecutive sequence numbers (750 samples in batches of 250), and the gap note each jump
# leaves: (onset in the file in 100 ns units, text). A cue added at 3.5 s of the recording lies as
# far after the last gap's place in the file as after its end in the recording.
CASES = {
    "across a batch boundary": ([(0, 250), (750, 500)], [(10_000_000, "2 s of data lost (500 samples)")], 15_000_000),
    "inside a batch": ([(0, 100), (130, 650)], [(4_000_000, "0.12 s of data lost (30 samples)")], 33_800_000),
    "five samples": ([(0, 100), (105, 650)], [(4_000_000, "0.02 s of data lost (5 samples)")], 34_800_000),
    "the counter's wrap-around": ([(2 ** 32 - 300, 300), (0, 450)], [], 35_000_000),
}


@pytest.mark.parametrize("runs, notes, cue", CASES.values(), ids=CASES)
def test_a_gap_is_noted_where_it_falls_and_the_data_follow_on(rate_250, schema, tmp_path, runs, notes,
                                                              cue):  # noqa: F811
    parser = m.MessageParser("edf-gaps", m.MsgType.Zento)
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    m.add_edf_annotation(3.5, None, "cue")
    for frame in frames(schema, runs):
        parser.receive_data(frame)
    m.stop_edf_recording()

    expected = filtered(ROWS, FS)  # every sample, one after another: no sample stands for a gap
    dump = edflib(path)
    assert dump["filetype"] == 1 and dump["datarecords_in_file"] == 3  # EDF+C
    for c, s in enumerate(dump["signals"]):
        exact = np.clip(expected[:, c] / BIT_VALUE - (5000 / BIT_VALUE - 32767), -32768, 32767)
        assert np.max(np.abs(np.asarray(s["samples"]) - exact)) <= 0.5 + 1e-6
    assert sorted((a["onset"], a["duration"], a["text"]) for a in dump["annotations"]) == \
        sorted([(onset, NO_DURATION, text) for onset, text in notes] + [(cue, NO_DURATION, "cue")])

    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert raw.n_times == 3 * FS
    assert np.max(np.abs(raw.get_data().T * 1e6 - expected)) <= BIT_VALUE / 2 + 1e-6
    in_data = [(onset / 1e7, text) for onset, text in notes + [(cue, "cue")] if onset < 3 * 10_000_000]
    assert sorted(zip(np.round(raw.annotations.onset, 6), raw.annotations.description)) == sorted(in_data)


def test_a_headset_that_drops_samples_mid_stream(simulator, client, parser, replies, tmp_path):  # noqa: F811
    """The headset sends 1,000 samples at 250 Hz, its sequence numbers jump by 500, then 1,000
    more arrive: the file holds the 2,000 samples one after another, says where 2 s are missing,
    and a cue added at 6 s of the recording stays beside its data, at 4 s of the file."""
    connect(simulator, client, parser)
    replies.wait(run(client.set_eeg_config, m.EegSampleRate.SR_250Hz, m.EegSignalGain.GAIN_6,
                     m.EegSignalSource.NORMAL))
    simulator.control.set(next_seq=0)
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    m.add_edf_annotation(6.0, None, "cue")
    simulator.control.burst("eeg", 1000 // 4)
    simulator.control.fault("seq_gap", count=500)
    simulator.control.burst("eeg", 1000 // 4)
    assert wait_until(lambda: records_in_header(path) == 8, 30)
    m.stop_edf_recording()

    sent = [*range(1000), *range(1500, 2500)]
    expected = filtered(np.array([signal_values(seq, FS) for seq in sent]), FS)
    dump = edflib(path)
    assert dump["filetype"] == 1 and dump["datarecords_in_file"] == 8
    assert sorted((a["onset"], a["text"]) for a in dump["annotations"]) == \
        [(40_000_000, "2 s of data lost (500 samples)"), (40_000_000, "cue")]
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert raw.n_times == 2000
    assert np.max(np.abs(raw.get_data().T * 1e6 - expected)) <= BIT_VALUE / 2 + 1e-6
    assert sorted(zip(raw.annotations.onset, raw.annotations.description)) == \
        [(4.0, "2 s of data lost (500 samples)"), (4.0, "cue")]


def test_an_annotation_where_data_are_missing_is_reported_lost(rate_250, schema, tmp_path):  # noqa: F811
    parser = m.MessageParser("edf-gaps", m.MsgType.Zento)
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    m.add_edf_annotation(1.5, None, "in the gap")
    for frame in frames(schema, [(0, 250), (750, 500)]):
        parser.receive_data(frame)
    with pytest.raises(RuntimeError) as stopped:
        m.stop_edf_recording()
    assert str(stopped.value) == (f"EDF recording lost 0 s of data and 1 annotations, which are not in {path}: 1 "
                                  f"annotations fell where data are lost")
    assert [a["text"] for a in edflib(path)["annotations"]] == ["2 s of data lost (500 samples)"]


# Counts the losses told to `logging` (the record written for a gap, and the one that sums up the
# rest of a second's gaps once it is over) until they add up to the samples missing, in a process of
# its own, where no earlier gap can still be owed a summary.
LOSS_COUNT = """
import json, logging, re, sys, time
from zento_sdk import _zento_sdk as m
from data_support import DATA_LOGGER, eeg_frame
from sim.schema import load_schema

told = []
class Losses(logging.Handler):
    def emit(self, record):
        found = re.fullmatch(r"EEG samples lost: the sequence numbers skip (\\d+) samples", record.getMessage())
        if record.name == DATA_LOGGER and record.levelno == logging.WARNING and found:
            told.append(int(found[1]))
logging.getLogger().addHandler(Losses())
logging.getLogger().setLevel(logging.DEBUG)

schema = load_schema()
parser = m.MessageParser("edf-gaps", m.MsgType.Zento)
m.set_eeg_data_callback(lambda batch: None)  # batches are made for a consumer
m.set_cfg(4, 100, 250)
parser.receive_data(eeg_frame(schema, 0, [bytes(108)] * 4))  # the first batch: what follows is measured from it
seq, missing = 4, 0
for k in range(12):
    seq += 4 + k  # before the batch: 4 + k missing, none filled
    parser.receive_data(eeg_frame(schema, seq, [bytes(108)] * 2))
    parser.receive_data(eeg_frame(schema, seq + 3, [bytes(108)] * 2))  # inside it: 1 missing
    missing += 4 + k + 1
    seq += 5
deadline = time.monotonic() + 60  # a generous bound: the rest is summed up about a second later
while sum(told) < missing and time.monotonic() < deadline:
    time.sleep(0.05)
print(json.dumps({"missing": missing, "told": told}))
"""


def test_gaps_are_told_as_a_throttled_loss_whose_counts_add_up():
    """Twenty-four gaps in a burst, with no batch after them: the first records are written, and
    the rest of the burst is summed up once its second is over, without waiting for another gap."""
    here = Path(__file__).parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(here), str(here.parent), os.environ.get("PYTHONPATH", "")]))
    child = subprocess.run([sys.executable, "-c", LOSS_COUNT], capture_output=True, text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    result = json.loads(child.stdout)
    assert sum(result["told"]) == result["missing"], result
    assert 1 < len(result["told"]) < 24, result  # throttled, yet every sample told
