"""EDF+ recording through the module's four functions: files of whole recordings (fed through a
parser and streamed from the headset simulator) read back by two independent readers, EDFlib
(through the edf_dump reader built with the tests) and MNE; start, stop and annotation rules."""
import json
import logging
import math
import os
import subprocess
import sys
import threading
from pathlib import Path

import mne
import numpy as np
import pytest
from scipy import signal

from client_support import connect, run
from sim import host_messages as hm
from sim.raw_host import RawHost
from test_process_limits import FORKED, in_forked_child, raised
from conftest import reset_state
from data_support import CHANNEL_BYTES, eeg_frame, numpy_decode
from data_support import schema  # noqa: F401  (fixture)
from sim.eeg_signal import expected_microvolts
from zento_kernel_support import wait_until
from zento_sdk import _zento_sdk as m

SR, GAIN, SOURCE = m.EegSampleRate, m.EegSignalGain, m.EegSignalSource
EDF_LOGGER = "zento_sdk.edf"
logging.getLogger(EDF_LOGGER).setLevel(logging.DEBUG)
EDF_DUMP = Path(m.__file__).resolve().parents[2] / "tests" / "edf_dump"
PATIENT = ("P001", "M", "01-JAN-1990", "Test Patient")
LABELS = ["EEG P8", "EEG P7", "EEG T8", "EEG T7", "EEG F8", "EEG F7", "EEG O2", "EEG O1",
          "EEG P4", "EEG P3", "EEG C4", "EEG C3", "EEG F4", "EEG F3", "EEG Fp2", "EEG Fp1",
          "EEG TP10", "EEG TP9", "EEG FT10", "EEG FT9", "EEG CP6", "EEG CP5", "EEG FC6", "EEG FC5",
          "EEG CP2", "EEG CP1", "EEG FC2", "EEG FC1", "EOG IO", "EEG Pz", "EEG Cz", "EEG Fz"]
BIT_VALUE = 10000 / 65535  # µV per digital step of -5000..5000 µV onto -32768..32767
NO_DURATION = -10_000_000  # EDFlib's duration of a TAL without one
NOT_WRITTEN_WARNING = "holds no data record: the recording stopped before one record of data"


@pytest.fixture(autouse=True)
def no_recording_left():
    yield
    if m.is_edf_recording():
        m.stop_edf_recording()


@pytest.fixture
def rate_250(simulator, sim_schema):
    """Recordings take the sample rate of the EEG configuration last written to a device, which an
    earlier test may have changed: write 250 Hz to the simulator, then put back what its reply
    changed (the disconnect waits for the connection's reader, so nothing of it comes later)."""
    device = m.ZentoClient("127.0.0.1", simulator.port)
    try:
        connect(simulator, device, m.MessageParser("edf-rate", m.MsgType.Zento))
        run(device.set_eeg_config, SR.SR_250Hz, GAIN.GAIN_6, SOURCE.NORMAL)
    finally:
        device.disconnect_tcp_blocking()
    reset_state(sim_schema)


def feed_seconds(schema, seconds, fs=250):
    """`seconds` of zeros through a parser of their own: whole records for a recording at `fs`."""
    parser = m.MessageParser("edf-feed", m.MsgType.Zento)
    for first in range(0, seconds * fs, 4):
        parser.receive_data(eeg_frame(schema, first, [bytes(108)] * 4))


def edflib(path) -> dict:
    # The reader is no code under test: it runs without the sanitizer runtime the suite may preload.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    out = subprocess.run([str(EDF_DUMP), str(path)], capture_output=True, text=True, env=env)
    assert out.returncode == 0, f"EDFlib refused {path}: {out.stdout}"
    return json.loads(out.stdout)


def payload(words) -> bytes:
    """An AFE frame whose 32 channels hold the 24-bit `words`, status bytes 0xC0."""
    frame = bytearray([0xC0] * 108)
    for k, word in enumerate(words):
        at = CHANNEL_BYTES[3 * k]
        frame[at:at + 3] = (int(word) & 0xFFFFFF).to_bytes(3, "big")
    return bytes(frame)


def filtered(microvolts: np.ndarray, fs: int) -> np.ndarray:
    """The recorder's output by scipy: a 2nd-order Butterworth high-pass at 0.16 Hz from rest,
    then limited to ±5000 µV. `microvolts` is samples × channels."""
    sos = signal.butter(2, 0.16, btype="highpass", fs=fs, output="sos")
    return np.clip(signal.sosfilt(sos, microvolts, axis=0), -5000, 5000)


def assert_within_half_a_step(digital, microvolts):
    """Digital samples as EDFlib reads them against the physical values they must encode."""
    exact = np.clip(microvolts / BIT_VALUE - (5000 / BIT_VALUE - 32767), -32768, 32767)
    assert np.max(np.abs(np.asarray(digital) - exact)) <= 0.5 + 1e-6


def assert_header(dump, samples_per_record, records, name="Test Patient"):
    assert dump["filetype"] == 1  # EDF+
    assert (dump["startdate"], dump["starttime"]) == ([1, 1, 1985], [0, 0, 0])
    assert (dump["patientcode"], dump["gender"], dump["birthdate"]) == ("P001", "Male", "01 jan 1990")
    assert (dump["patient_name"], dump["patient_additional"].strip()) == (name, "X")
    assert (dump["admincode"], dump["technician"], dump["equipment"]) == ("-MMM-yyyy", "Admin:X", "Tech:X")
    assert (dump["datarecord_duration"], dump["datarecords_in_file"]) == (10_000_000, records)
    assert [s["label"].rstrip() for s in dump["signals"]] == LABELS
    for s in dump["signals"]:
        assert (s["transducer"].rstrip(), s["physdimension"].rstrip(), s["prefilter"].rstrip()) == \
            ("Active dry electrode", "uV", "HP:0.16Hz")
        assert (s["phys_min"], s["phys_max"], s["dig_min"], s["dig_max"]) == (-5000, 5000, -32768, 32767)
        assert s["smp_in_datarecord"] == samples_per_record
        assert len(s["samples"]) == records * samples_per_record


# (onset, duration, description) as added, and (onset, duration) in 100 ns units as stored.
ANNOTATIONS = [
    ((0.00000025, None, "r1"), (3, NO_DURATION)),
    ((0.00000005, None, "r2"), (1, NO_DURATION)),
    ((0.00000004, None, "r3"), (0, NO_DURATION)),
    ((1.23456789, None, "r4"), (12_345_679, NO_DURATION)),
    ((5.5, None, "stimulus_onset"), (55_000_000, NO_DURATION)),
    ((10.2, 2.5, "task_block"), (102_000_000, 25_000_000)),
    ((1.0, 0.0, "Zoë"), (10_000_000, 0)),
    # Three of 40 bytes.
    *[((2.0, None, f"{k}" * 40), (20_000_000, NO_DURATION)) for k in range(3)],
]


def test_a_recording_fed_through_a_parser_reads_back_in_edflib_and_mne(rate_250, schema, tmp_path):  # noqa: F811
    rng = np.random.default_rng(14)
    seconds, fs = 4, 250
    words = rng.integers(-40_000, 40_000, (seconds * fs, 32))
    words[100:110, 3] = 8_000_000  # far beyond 5000 µV: clamped
    payloads = [payload(row) for row in words]
    parser = m.MessageParser("edf-test", m.MsgType.Zento)

    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    assert Path(path).parent == tmp_path and m.is_edf_recording()
    for args, _ in ANNOTATIONS:
        m.add_edf_annotation(*args)
    for first in range(0, len(payloads), 4):
        parser.receive_data(eeg_frame(schema, first, payloads[first:first + 4]))
    m.stop_edf_recording()
    assert not m.is_edf_recording()

    expected = filtered(np.array([numpy_decode(p, 0) for p in payloads], dtype=np.float64), fs)
    dump = edflib(path)
    assert_header(dump, fs, seconds)
    for c, s in enumerate(dump["signals"]):
        assert_within_half_a_step(s["samples"], expected[:, c])
    assert max(dump["signals"][3]["samples"]) == 32767
    assert [(a["onset"], a["duration"], a["text"]) for a in dump["annotations"]] == \
        [(*stored, args[2]) for args, stored in ANNOTATIONS]

    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert raw.ch_names == LABELS and raw.info["sfreq"] == fs
    assert np.max(np.abs(raw.get_data().T * 1e6 - expected)) <= BIT_VALUE / 2 + 1e-6
    # MNE keeps the annotations within the data, sorted, with onsets to the microsecond.
    in_data = [(round(stored[0] / 1e7, 6), max(stored[1], 0) / 1e7, args[2])
               for args, stored in ANNOTATIONS if stored[0] < seconds * 10_000_000]
    assert sorted(zip(np.round(raw.annotations.onset, 6), raw.annotations.duration, raw.annotations.description)) == \
        sorted(in_data)


def test_a_recording_of_the_simulators_stream_reads_back_in_edflib_and_mne(rate_250, simulator, client, parser,
                                                                           eeg_batches, tmp_path):
    simulator.control.set(speed=8)
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    m.add_edf_annotation(1.5, None, "stream")
    run(client.start_stream, parser, fs=SR.SR_250Hz)
    eeg_batches.stream_rows(3 * 250, timeout=30)
    m.stop_edf_recording()

    dump = edflib(path)
    records = dump["datarecords_in_file"]
    assert records >= 3
    assert_header(dump, 250, records)
    rows = eeg_batches.stream_rows(records * 250, timeout=30)
    assert [seq for seq, _ in rows] == list(range(records * 250))
    expected = filtered(np.array([values for _, values in rows], dtype=np.float64), 250)
    for c, s in enumerate(dump["signals"]):
        assert_within_half_a_step(s["samples"], expected[:, c])
    assert [(a["onset"], a["duration"], a["text"]) for a in dump["annotations"]] == [(15_000_000, NO_DURATION, "stream")]
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert np.max(np.abs(raw.get_data().T * 1e6 - expected)) <= BIT_VALUE / 2 + 1e-6


class Replies:
    """The message-response callback: the ids of the device's replies. A reply reaches it after
    the pipeline has stored what it reports."""

    def __init__(self) -> None:
        self.ids = set()

    def __call__(self, device_id, text) -> None:
        self.ids.add(json.loads(text).get("Mcu2App", {}).get("msgId"))

    def wait(self, msg_id) -> None:
        assert wait_until(lambda: msg_id in self.ids, 30), f"no reply to {msg_id}"


def signal_values(seq, rate_hz) -> np.ndarray:
    """The 32 microvolt values of the simulator's sample `seq` as the host decodes them (gain 6)."""
    return np.array(expected_microvolts(seq, rate_hz, 4), dtype=np.float32).astype(np.float64)


def records_in_header(path) -> int:
    return int(Path(path).read_bytes()[236:244] or b"0")


def assert_holds_the_stream(path, rate_hz, seconds) -> None:
    """Both readers find `seconds` records at `rate_hz` holding the simulator's first samples, as the
    recorder filters them."""
    assert_header(edflib(path), rate_hz, seconds)
    expected = np.array([signal_values(seq, rate_hz) for seq in range(seconds * rate_hz)])
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert raw.info["sfreq"] == rate_hz and raw.n_times == seconds * rate_hz
    assert np.max(np.abs(raw.get_data().T * 1e6 - filtered(expected, rate_hz))) <= BIT_VALUE / 2 + 1e-6


@pytest.fixture
def replies():
    collector = Replies()
    m.set_msg_resp_callback(collector)
    yield collector
    m.set_msg_resp_callback(None)


def test_a_recording_takes_the_rate_the_headset_reports(simulator, client, parser, replies, tmp_path, caplog):
    """EegSampleRate(1000) names no member: it is SR_None, which asks for no rate. The host then takes
    250 Hz, while the headset keeps the 1000 Hz it had and says so in its reply; the file is at
    1000 Hz, and a Warn names both rates."""
    connect(simulator, client, parser)
    replies.wait(run(client.set_eeg_config, SR.SR_1000Hz, GAIN.GAIN_6, SOURCE.NORMAL))
    assert SR(1000) == SR.SR_None
    replies.wait(run(client.set_eeg_config, SR(1000), GAIN.GAIN_6, SOURCE.NORMAL))
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    simulator.control.burst("eeg", 3 * 1000 // 4)
    assert wait_until(lambda: records_in_header(path) >= 3, 30)
    m.stop_edf_recording()

    assert_holds_the_stream(path, 1000, 3)
    warned = "The headset reports 1000 Hz while the host last asked for 250 Hz: the EDF recording takes 1000 Hz, the " \
             "rate of the data"
    warnings = lambda: [r.getMessage() for r in caplog.records if r.name == EDF_LOGGER and r.levelno == logging.WARNING]
    assert wait_until(lambda: warnings() == [warned], 30), warnings()


def test_a_rate_the_headset_reports_during_a_recording_ends_its_data(simulator, client, parser, replies, tmp_path,
                                                                      caplog):
    """update_eeg_config to 1000 Hz during a 250 Hz recording: the file keeps the two seconds
    recorded at 250 Hz and nothing after, one Error record says so, and the stop raises it."""
    connect(simulator, client, parser)
    replies.wait(run(client.set_eeg_config, SR.SR_250Hz, GAIN.GAIN_6, SOURCE.NORMAL))
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    simulator.control.burst("eeg", 2 * 250 // 4)
    assert wait_until(lambda: records_in_header(path) == 2, 30)
    run(client.update_eeg_config, SR.SR_1000Hz, GAIN.GAIN_6, SOURCE.NORMAL)  # and the headset streams at 1000 Hz
    assert wait_until(lambda: not m.is_edf_recording(), 30)
    ended = "The headset reported 1000 Hz during the EDF recording at 250 Hz: the recording's data end there, after 2 s"
    with pytest.raises(RuntimeError) as stopped:
        m.stop_edf_recording()
    assert str(stopped.value) == ended
    errors = lambda: [r.getMessage() for r in caplog.records if r.name == EDF_LOGGER and r.levelno == logging.ERROR]
    assert wait_until(lambda: errors() == [ended], 30), errors()

    assert_holds_the_stream(path, 250, 2)


def leave_headset_at(simulator, sim_schema, freq) -> None:
    """Another program sets the headset's rate and leaves: the headset keeps it, and this process
    is told nothing of it."""
    other = RawHost(simulator.port, sim_schema)
    try:
        other.send(hm.eeg_cfg(sim_schema, 1, freq, sim_schema.EEG_GAIN_6, sim_schema.NORMAL))
        assert other.next_message().eeg.config.freq == freq
    finally:
        other.close()


@pytest.fixture
def earlier_connection_at_500(simulator, sim_schema, replies):
    """A first connection on which the headset reported 500 Hz, then the headset left at 1000 Hz by
    another program: the simulator has seen two connections."""
    first = m.ZentoClient("127.0.0.1", simulator.port)
    try:
        connect(simulator, first, m.MessageParser("edf-first", m.MsgType.Zento))
        replies.wait(run(first.set_eeg_config, SR.SR_500Hz, GAIN.GAIN_6, SOURCE.NORMAL))
    finally:
        first.disconnect_tcp_blocking()
    leave_headset_at(simulator, sim_schema, sim_schema.EEG_SR_1000Hz)


def edf_records(caplog, level) -> list[str]:
    return [r.getMessage() for r in caplog.records if r.name == EDF_LOGGER and r.levelno == level]


def test_a_recording_takes_the_rate_the_data_frames_carry_not_an_earlier_connections(
        earlier_connection_at_500, simulator, client, parser, eeg_batches, tmp_path, caplog):
    """The second connection is started with start_stream(parser): the headset reports no
    configuration, but each data frame names its 1000 Hz."""
    simulator.control.set(speed=8)
    run(client.start_stream, parser)
    eeg_batches.stream_rows(100, timeout=30)
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    assert wait_until(lambda: records_in_header(path) >= 3, 30)
    m.stop_edf_recording()

    dump = edflib(path)
    assert_header(dump, 1000, dump["datarecords_in_file"])
    assert mne.io.read_raw_edf(path, preload=True, verbose="error").info["sfreq"] == 1000
    warned = "The headset reports 1000 Hz while the host last asked for 500 Hz: the EDF recording takes 1000 Hz, the " \
             "rate of the data"
    assert wait_until(lambda: edf_records(caplog, logging.WARNING) == [warned], 30), edf_records(caplog, logging.WARNING)


def test_a_frame_at_another_rate_ends_the_data_and_the_next_start_raises_it(
        earlier_connection_at_500, simulator, client, parser, tmp_path, caplog):
    """Before any frame of this connection the recording takes the rate asked for on the earlier
    one, and says so; the first frame, at 1000 Hz, ends its data. The failure is raised by the
    next start, which starts nothing; the start after it records."""
    connect(simulator, client, parser, connections=3)
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    assumed = ("EDF recording assumes the headset samples at 500 Hz, the rate this process asked for on an earlier "
               "connection: the headset of this connection has told no rate yet, and may run at another rate. Set the "
               "rate with start_stream(fs=...) or update_eeg_config before recording.")
    assert wait_until(lambda: edf_records(caplog, logging.WARNING) == [assumed], 30), edf_records(caplog, logging.WARNING)
    simulator.control.burst("eeg", 1000 // 4)
    assert wait_until(lambda: not m.is_edf_recording(), 30)
    ended = (f"The headset reported 1000 Hz during the EDF recording at 500 Hz: the recording's data end there, after "
             f"0 s; EDF recording holds no whole second of data: nothing was recorded, and {path} was removed")
    assert wait_until(lambda: edf_records(caplog, logging.ERROR) == [ended], 30), edf_records(caplog, logging.ERROR)

    with pytest.raises(RuntimeError) as failed:
        m.start_edf_recording(str(tmp_path), *PATIENT)
    assert str(failed.value) == (f"The previous EDF recording failed, and no stop_edf_recording reported it: {ended}. "
                                 "Nothing was started: call start_edf_recording again to record")
    assert not m.is_edf_recording()
    again = m.start_edf_recording(str(tmp_path), *PATIENT)
    simulator.control.burst("eeg", 2 * 1000 // 4)
    assert wait_until(lambda: records_in_header(again) == 2, 30)
    m.stop_edf_recording()
    assert_header(edflib(again), 1000, 2)


def test_a_failure_no_stop_reported_is_raised_by_the_next_start(simulator, client, parser, replies, tmp_path):
    """A recording whose data ended at a rate the headset reported: its failure is not cleared by
    the next start, which raises it instead."""
    connect(simulator, client, parser)
    replies.wait(run(client.set_eeg_config, SR.SR_250Hz, GAIN.GAIN_6, SOURCE.NORMAL))
    first = m.start_edf_recording(str(tmp_path), *PATIENT)
    simulator.control.burst("eeg", 63)  # 252 samples: a batch of 250, a record
    assert wait_until(lambda: records_in_header(first) == 1, 30)
    replies.wait(run(client.update_eeg_config, SR.SR_500Hz, GAIN.GAIN_6, SOURCE.NORMAL))
    assert wait_until(lambda: not m.is_edf_recording(), 30)
    with pytest.raises(RuntimeError, match="^The previous EDF recording failed, and no stop_edf_recording reported "
                                           "it: The headset reported 500 Hz during the EDF recording at 250 Hz"):
        m.start_edf_recording(str(tmp_path), *PATIENT)
    second = m.start_edf_recording(str(tmp_path), *PATIENT)
    simulator.control.burst("eeg", 500 // 4)  # the headset streams again, at 500 Hz
    assert wait_until(lambda: records_in_header(second) >= 1, 30)
    m.stop_edf_recording()  # the second recording's own stop has nothing to report
    assert_header(edflib(first), 250, 1)
    assert_header(edflib(second), 500, records_in_header(second))


# Annotations added as the recording ends, in an order that is not the onsets': 40-byte texts make
# 45 to 57 bytes of TAL each, two to a record.
LATE_ANNOTATIONS = [
    ((1.9, None, "late 0" + "a" * 34), (19_000_000, NO_DURATION)),
    ((30.0, 2.5, "late 1" + "b" * 34), (300_000_000, 25_000_000)),
    ((0.1, 0.0, "Zoë" + "c" * 36), (1_000_000, 0)),
    ((1.2345678, None, "late 3" + "d" * 34), (12_345_678, NO_DURATION)),
    ((2.5, None, "late 4" + "e" * 34), (25_000_000, NO_DURATION)),
]


def test_annotations_added_at_the_end_go_into_the_last_record(rate_250, schema, tmp_path, caplog):  # noqa: F811
    """2.5 s of data make two records; annotations added after the data, in an order that is not
    the onsets', reach the file whether the recorder writes them into a record or the stop puts them
    into the room the last record's annotation signal has left. No record is added to carry them:
    the signal ends where the data ended."""
    m.set_cfg(125, 100, 250)
    fs = 250
    words = np.random.default_rng(7).integers(-40_000, 40_000, (625, 32))
    payloads = [payload(row) for row in words]
    parser = m.MessageParser("edf-test", m.MsgType.Zento)
    early = [((0.5 * k, None, f"early {k}" + "x" * 33), (5_000_000 * k, NO_DURATION)) for k in range(4)]

    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    for args, _ in early:
        m.add_edf_annotation(*args)
    for first in range(0, len(payloads), 4):
        parser.receive_data(eeg_frame(schema, first, payloads[first:first + 4]))
    for args, _ in LATE_ANNOTATIONS:
        m.add_edf_annotation(*args)
    m.stop_edf_recording()

    dump = edflib(path)
    assert_header(dump, fs, 2)
    expected = filtered(np.array([numpy_decode(p, 0) for p in payloads], dtype=np.float64), fs)[:2 * fs]
    for c, s in enumerate(dump["signals"]):
        assert_within_half_a_step(s["samples"], expected[:, c])
    assert [(a["onset"], a["duration"], a["text"]) for a in dump["annotations"]] == \
        [(*stored, args[2]) for args, stored in early + LATE_ANNOTATIONS]

    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert np.max(np.abs(raw.get_data().T * 1e6 - expected)) <= BIT_VALUE / 2 + 1e-6
    in_data = [(round(stored[0] / 1e7, 6), max(stored[1], 0) / 1e7, args[2])
               for args, stored in early + LATE_ANNOTATIONS if stored[0] < 2 * 10_000_000]
    assert sorted(zip(np.round(raw.annotations.onset, 6), raw.annotations.duration, raw.annotations.description)) == \
        sorted(in_data)


@pytest.mark.parametrize("args, error", [
    ((-0.1, None, ""), "Annotation onset cannot be negative"),
    ((1.0, -1.0, ""), "Annotation duration cannot be negative"),
    ((math.nan, None, "x"), "Annotation onset must be finite"),
    ((math.inf, None, "x"), "Annotation onset must be finite"),
    ((1.0, math.nan, "x"), "Annotation duration must be finite"),
    ((1.0, -math.inf, "x"), "Annotation duration must be finite"),
    # Beyond what readers can place (MNE refuses a file with a date past the year 9999).
    ((1e12, None, "x"), "Annotation onset must be finite"),
    ((3e11, None, "x"), "Annotation onset must be finite"),
    ((2.5e11 + 0.001, None, "x"), "Annotation onset must be finite"),
    ((2e11, 0.5e11 + 1, "x"), "Annotation duration must be finite"),
    ((1.0, None, ""), "Annotation description cannot be empty"),
    ((1.0, None, "a" * 513), "Annotation description too long (max 512 characters)"),
    ((1.0, None, "€" * 171), "Annotation description too long (max 512 characters)"),  # 513 bytes
])
def test_annotations_are_refused_with_a_reason(tmp_path, args, error):
    with pytest.raises(RuntimeError, match="^EDF recording is not active$"):
        m.add_edf_annotation(*args)
    m.start_edf_recording(str(tmp_path), *PATIENT)
    with pytest.raises(RuntimeError) as refused:
        m.add_edf_annotation(*args)
    assert str(refused.value) == error
    m.add_edf_annotation(1.0, None, "a" * 512)  # the longest accepted
    with pytest.raises(RuntimeError, match=r"^EDF recording holds no whole second of data: .* with its 1 annotations$"):
        m.stop_edf_recording()  # no data: no record carries it


def test_annotations_up_to_the_bound_reach_both_readers(rate_250, schema, tmp_path):  # noqa: F811
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    m.add_edf_annotation(2.5e11, None, "latest onset")
    m.add_edf_annotation(1.0, 2.5e11 - 1.0, "latest end")
    m.add_edf_annotation(0.5, None, "near")
    feed_seconds(schema, 1)
    m.stop_edf_recording()
    assert [(a["onset"], a["duration"], a["text"]) for a in edflib(path)["annotations"]] == [
        (2_500_000_000_000_000_000, NO_DURATION, "latest onset"),
        (10_000_000, 2_499_999_999_990_000_000, "latest end"),
        (5_000_000, NO_DURATION, "near")]
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    assert list(raw.annotations.description) == ["near", "latest end"]  # MNE keeps what touches the data


def test_starts_and_stops_that_cannot_be_done(rate_250, schema, tmp_path):  # noqa: F811
    with pytest.raises(RuntimeError, match="^EDF recording is not running$"):
        m.stop_edf_recording()
    m.set_cfg(100, 100, 250)
    with pytest.raises(RuntimeError) as misfit:
        m.start_edf_recording(str(tmp_path), *PATIENT)
    assert str(misfit.value) == ("Sample rate (250) must be a multiple of batch_size (100). Either change sample rate "
                                 "or call subscribe_eeg_data() with a compatible batch_size.")
    m.set_cfg(250, 100, 250)
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(RuntimeError, match=r"^Not a directory \(os error 20\)$"):
        m.start_edf_recording(str(tmp_path / "file" / "sub"), *PATIENT)
    with pytest.raises(RuntimeError, match="^embedded null byte$"):
        m.start_edf_recording(str(tmp_path / "a\0b"), *PATIENT)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file"]
    assert not m.is_edf_recording()
    first = m.start_edf_recording(str(tmp_path), *PATIENT)
    with pytest.raises(RuntimeError, match="^EDF recording is already running$"):
        m.start_edf_recording(str(tmp_path), *PATIENT)
    assert m.is_edf_recording()
    feed_seconds(schema, 1)
    m.stop_edf_recording()
    assert Path(first).exists()


def test_recordings_in_one_second_get_files_of_their_own(rate_250, schema, tmp_path):  # noqa: F811
    paths = []
    for _ in range(3):
        paths.append(m.start_edf_recording(str(tmp_path), *PATIENT))
        feed_seconds(schema, 1)
        m.stop_edf_recording()
    assert len(set(paths)) == 3 and all(Path(p).exists() for p in paths)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(Path(p).name for p in paths)


@pytest.mark.parametrize("output_dir, directory", [("", "."), (None, "edf_recording")])
def test_the_directory_argument(rate_250, schema, tmp_path, monkeypatch, output_dir, directory):  # noqa: F811
    monkeypatch.chdir(tmp_path)
    path = m.start_edf_recording(output_dir, *PATIENT)
    feed_seconds(schema, 1)
    m.stop_edf_recording()
    assert Path(path).parent == Path(directory) and Path(path).name.startswith("streaming_EEG_")
    assert (tmp_path / path).is_file()


DISCARDED = "Discarding 125 remaining samples (less than samples_per_record)"
NOTHING_RECORDED = "EDF recording holds no whole second of data: nothing was recorded, and {path} was removed"

# Samples fed at 250 Hz in batches of 125, annotations (onset, text), what the stop raises ({path}
# for the file's), the Debug records of the EDF logger that tell of a dropped partial second, and
# the records left in the file (None: the file was removed). The partial second is dropped by
# design: only Debug says so. An annotation whose onset falls in it goes with it.
STOP_CASES = {
    "whole seconds": (500, [(1.5, "kept")], None, [], 2),
    "a partial second": (625, [(1.5, "kept")], None, [DISCARDED], 2),
    "an annotation in the partial second": (
        625, [(1.5, "kept"), (2.25, "in the partial second"), (2.5, "after the data")],
        "EDF recording lost 0 s of data and 1 annotations, which are not in {path}: 1 annotations fell in the last, "
        "partial second, which makes no whole record", [DISCARDED], 2),
    "nothing recorded": (125, [], NOTHING_RECORDED, [DISCARDED], None),
    "nothing recorded, with annotations": (125, [(0.1, "a"), (30.0, "b")], NOTHING_RECORDED + ", with its 2 annotations",
                                           [DISCARDED], None),
}


@pytest.mark.parametrize("samples, annotations, raised, debug, records", STOP_CASES.values(), ids=STOP_CASES)
def test_what_a_stop_says_of_the_data_it_could_not_write(rate_250, schema, tmp_path, caplog, samples, annotations,
                                                         raised, debug, records):  # noqa: F811
    m.set_cfg(125, 100, 250)
    parser = m.MessageParser("edf-test", m.MsgType.Zento)
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    for onset, text in annotations:
        m.add_edf_annotation(onset, None, text)
    for first in range(0, samples, 4):
        parser.receive_data(eeg_frame(schema, first, [bytes(108)] * min(4, samples - first)))
    if raised is None:
        m.stop_edf_recording()
    else:
        with pytest.raises(RuntimeError) as stopped:
            m.stop_edf_recording()
        assert str(stopped.value) == raised.format(path=path)

    if records is None:
        assert not Path(path).exists()
    else:
        dump = edflib(path)
        assert dump["datarecords_in_file"] == records
        kept = [(round(onset * 1e7), text) for onset, text in annotations if not records <= onset < samples / 250]
        assert [(a["onset"], a["text"]) for a in dump["annotations"]] == kept
    # The stop's records reach Python through the log bridge: once the last one is in, so are the others.
    assert wait_until(lambda: "Finalizing EDF recording" in edf_records(caplog, logging.INFO), 30)
    assert wait_until(lambda: [t for t in edf_records(caplog, logging.DEBUG) if "remaining samples" in t] == debug, 30)
    assert edf_records(caplog, logging.WARNING) == []


def test_a_child_forked_while_recording_has_no_recording(rate_250, schema, tmp_path):  # noqa: F811
    """The recording is the parent's: the child neither sees it nor adds to it, and the parent's
    file gets nothing of the child."""
    path = m.start_edf_recording(str(tmp_path), *PATIENT)

    def child():
        return {"recording": m.is_edf_recording(), "annotation": raised(lambda: m.add_edf_annotation(0.5, None, "child"))}

    assert in_forked_child(child) == {"recording": False, "annotation": ["RuntimeError", FORKED]}
    assert m.is_edf_recording()
    feed_seconds(schema, 1)
    m.stop_edf_recording()
    assert edflib(path)["annotations"] == []


def test_no_reader_opens_a_header_without_records(rate_250, schema, tmp_path):  # noqa: F811
    """Why a recording without a whole second leaves no file: EDFlib and MNE both refuse a valid
    EDF+ header that counts no data record."""
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    feed_seconds(schema, 1)
    m.stop_edf_recording()
    empty = tmp_path / "no_records.edf"
    header = bytearray(Path(path).read_bytes()[:256 * 34])
    header[236:244] = b"0       "
    empty.write_bytes(bytes(header))
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    refused = subprocess.run([str(EDF_DUMP), str(empty)], capture_output=True, text=True, env=env)
    assert refused.returncode == 1 and json.loads(refused.stdout) == {"error": -3}  # contains format errors
    with pytest.raises(Exception):
        mne.io.read_raw_edf(empty, preload=True, verbose="error")


def test_concurrent_stops_finalise_one_complete_file(rate_250, schema, tmp_path):  # noqa: F811
    parser = m.MessageParser("edf-test", m.MsgType.Zento)
    path = m.start_edf_recording(str(tmp_path), *PATIENT)
    for first in range(0, 3 * 250, 4):
        parser.receive_data(eeg_frame(schema, first, [bytes(108)] * 4))
    outcomes = []
    barrier = threading.Barrier(6)

    def stop():
        barrier.wait()
        try:
            m.stop_edf_recording()
            outcomes.append(None)
        except RuntimeError as e:
            outcomes.append(str(e))

    threads = [threading.Thread(target=stop) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(outcomes, key=lambda o: o or "") == [None] + ["EDF recording is not running"] * 5
    assert edflib(path)["datarecords_in_file"] == 3


DOCS = {
    "start_edf_recording": ("(output_dir, code, sex, birthdate, name)",
                            "开始 EDF+ 录制\n\n# Arguments\n* `code` - 患者代码\n* `sex` - 性别 (\"M\", \"F\", \"X\")\n"
                            "* `birthdate` - 出生日期 (格式: \"dd-MMM-yyyy\")\n* `name` - 患者姓名"),
    "stop_edf_recording": ("()", "停止 EDF+ 录制\n\n# Example\n```python\nfrom zento_sdk import stop_edf_recording\n\n"
                                 "stop_edf_recording()\n```"),
    "is_edf_recording": ("()", ""),
    "add_edf_annotation": ("(onset_seconds, duration_seconds, description)",
                           "Add annotation to EDF recording\n\nAdds a time-stamped annotation (marker/event) to the "
                           "currently active EDF recording.\nAnnotations are saved as EDF+ TAL (Time-stamped "
                           "Annotations Lists) format.\n\nArgs:\n  onset_seconds: Time of annotation in seconds "
                           "(relative to recording start)\n  duration_seconds: Duration of annotation in seconds "
                           "(optional, for event intervals)\n  description: Annotation text/marker description\n\n"
                           "Returns: None\n\nExample:\n  ```python\n  # Add instantaneous marker at 5.5 seconds\n  "
                           "add_edf_annotation(5.5, None, \"stimulus_onset\")\n\n  # Add event marker with 2.5 second "
                           "duration at 10.2 seconds\n  add_edf_annotation(10.2, 2.5, \"task_block\")\n  ```"),
}


@pytest.mark.parametrize("name", DOCS)
def test_function_signatures_and_docstrings(name):
    function = getattr(m, name)
    assert (function.__text_signature__, function.__doc__ or "") == DOCS[name]


def test_arguments_are_required_and_typed(tmp_path):
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'name'"):
        m.start_edf_recording(str(tmp_path), "P001", "M", "01-JAN-1990")
    with pytest.raises(TypeError, match="argument 'code'"):
        m.start_edf_recording(str(tmp_path), 1, "M", "01-JAN-1990", "n")
    with pytest.raises(TypeError, match="argument 'duration_seconds'"):
        m.add_edf_annotation(1.0, "2", "x")
    assert not m.is_edf_recording()


EXIT_WITHOUT_STOP = """
import sys
sys.path[:0] = sys.argv[2:]
from zento_sdk import _zento_sdk as m
from data_support import eeg_frame
from sim.schema import load_schema
schema = load_schema()
parser = m.MessageParser("edf-exit", m.MsgType.Zento)
print(m.start_edf_recording(sys.argv[1], "P001", "M", "01-JAN-1990", "Test Patient"))
for first in range(0, 3 * 250 + 2, 4):
    parser.receive_data(eeg_frame(schema, first, [bytes(108)] * 4))
"""


def test_a_recording_running_at_exit_is_finalised(tmp_path):
    tests = Path(__file__).resolve().parents[1]
    out = subprocess.run([sys.executable, "-c", EXIT_WITHOUT_STOP, str(tmp_path), str(tests), str(tests / "python")],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert_header(edflib(out.stdout.strip()), 250, 3)
