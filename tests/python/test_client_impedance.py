"""ZentoClient's impedance detection against the headset simulator: the exact commands and pauses
of each method, chip switches 2, 3, 4, 1 while loop checking is on, no switch after the return to
normal EEG, the texts of failures, and argument errors raised before anything happens."""
import asyncio
import logging
import math
import time

import pytest

from client_support import connect, next_index, run
from data_support import DATA_LOGGER
from impedance_support import ImpedanceTables, leadoff_counts, leadoff_frames
from zento_kernel_support import wait_until
import zento_sdk as z
from zento_sdk import _zento_sdk as m

FREQ, CUR = z.LeadOffFreq, z.LeadOffCurrent
SR, GAIN, SOURCE = z.EegSampleRate, z.EegSignalGain, z.EegSignalSource
SWITCH_LOGGER = "zento_sdk.python.zento.py_tcp_client"
SWITCH_FAILED = "Failed to send switch_and_start_leadoff_check command in multi-chip polling: No active connection"


@pytest.fixture
def tables():
    m.set_env_noise_cfg(m.NoiseTypes.FIFTY_AND_SIXTY, 250.0)
    collector = ImpedanceTables()
    m.set_imp_data_callback(collector)
    yield collector
    m.set_imp_data_callback(None)


@pytest.fixture
def connected(simulator, client, parser):
    connect(simulator, client, parser)
    return client


def leadoff_bytes(sim_schema, msg_id, chip, ac_freq, current) -> str:
    """The frame of LEADOFF as the device must receive it, built from the schema."""
    s = sim_schema
    message = s.AppMain(msg_id=msg_id)
    message.eeg.lead_off.CopyFrom(s.EegLeadOffConfig(chip=chip, ac_freq=ac_freq, current=current,
                                                      freq=s.EEG_SR_NONE, gain=s.EEG_GAIN_1))
    message.eeg.mode = s.EEG_MODE_LEAD_OFF
    message.eeg.enable.value = True
    return s.frame_host_message(message).hex()


def stop_bytes(sim_schema, msg_id) -> str:
    message = sim_schema.AppMain(msg_id=msg_id)
    message.eeg.enable.SetInParent()
    return sim_schema.frame_host_message(message).hex()


def test_enable_stops_pauses_and_sends_the_pair_then_cycles_through_the_chips(simulator, connected, tables,
                                                                               sim_schema):
    # Channel k's test signal grows with k, so each chip's eight impedances grow along the block.
    simulator.control.leadoff_amplitudes([100.0 + 20 * k for k in range(32)])
    simulator.control.set(speed=10)
    calls = []

    def callback(chip, values):
        # Emptying the windows and setting the sizes from inside the callback must not deadlock.
        m.clear_imp_eeg_buffers()
        m.set_cfg(250, 100, 250)
        calls.append(chip)
        tables(chip, values)

    m.set_imp_data_callback(callback)
    since = next_index(simulator)
    began = time.monotonic()
    leadoff_id = run(connected.enable_impedance_detection_mode, True)
    took = time.monotonic() - began

    stop, stop_again, leadoff = simulator.control.wait_commands(count=3, since=since)
    assert [e["name"] for e in (stop, stop_again, leadoff)] == ["STOP_EEG", "STOP_EEG", "LEADOFF"]
    assert [e["msg_id"] for e in (stop, stop_again, leadoff)] == [leadoff_id - 2, leadoff_id - 1, leadoff_id]
    assert stop["raw"] == stop_bytes(sim_schema, leadoff_id - 2)
    assert (stop_again["raw"], leadoff["raw"]) == (
        stop_bytes(sim_schema, leadoff_id - 1),
        leadoff_bytes(sim_schema, leadoff_id, sim_schema.CHIP_1, sim_schema.AC_31P2HZ, sim_schema.CUR_6nA))
    assert took >= 0.15  # timed on the client's side

    measured = tables.wait(5)[:5]
    run(connected.disable_impedance_detection_mode)
    assert [chip for chip, _ in measured] == [1, 2, 3, 4, 1]
    for chip, table in measured:
        block = table[8 * (chip - 1):8 * chip]
        assert all(math.isfinite(v) for v in block) and block == sorted(block), (chip, block)
    switches = [e["message"]["eeg"]["lead_off"] for e in simulator.control.commands(since=since, name="LEADOFF")]
    assert [s["chip"] for s in switches[:5]] == ["CHIP_1", "CHIP_2", "CHIP_3", "CHIP_4", "CHIP_1"]
    assert {(s["ac_freq"], s["current"]) for s in switches} == {("AC_31P2HZ", "CUR_6nA")}


@pytest.mark.parametrize("leave", ["disable_impedance_detection_mode", "enable_eeg_stream_mode"])
def test_the_return_to_normal_eeg_and_no_switch_follows(simulator, connected, tables, leave):
    simulator.control.set(speed=1e-9)  # only the frames each step bursts
    run(connected.enable_impedance_detection_mode, True)
    simulator.control.burst("eeg", 62)  # 248 of the window's 250 frames
    since = next_index(simulator)

    async def disable_while_a_window_completes():
        # The call itself turns loop checking off; its sequence then runs on the client.
        disabling = asyncio.ensure_future(getattr(connected, leave)())
        simulator.control.wait_commands(since=since, name="STOP_EEG")  # the disable holds the lock
        simulator.control.burst("eeg", 1)  # the window completes during the disable's pause
        tables.wait(1)
        start_id = await disabling
        return start_id, await connected.get_battery_level()

    start_id, _ = run(disable_while_a_window_completes)
    entries = simulator.control.wait_commands(count=3, since=since)
    assert [e["name"] for e in entries] == ["STOP_EEG", "START_EEG", "GET_HW_INFO"]
    assert entries[1]["msg_id"] == start_id == entries[0]["msg_id"] + 1
    assert entries[1]["time"] - entries[0]["time"] >= 0.145
    assert simulator.control.status()["mode"] == "EEG_MODE_NORMAL"


# Ended by stop_leadoff_check, or started over at chip 1 by a new enable: either takes effect at
# its call, and what it sends follows the update.
@pytest.mark.parametrize("end, args, sent_after_the_update", [
    ("stop_leadoff_check", (), ["STOP_EEG"]),
    ("enable_impedance_detection_mode", (True,), ["STOP_EEG", "STOP_EEG", "LEADOFF"]),
], ids=["stopped", "started_over"])
def test_a_switch_queued_behind_the_client_lock_is_dropped_once_its_measurement_ended(
        simulator, connected, tables, end, args, sent_after_the_update):
    simulator.control.set(speed=1e-9)  # only the frames each step bursts
    run(connected.enable_impedance_detection_mode, True)
    simulator.control.burst("eeg", 62)  # 248 of the window's 250 frames
    since = next_index(simulator)

    async def end_the_measurement_while_a_switch_waits():
        updating = asyncio.ensure_future(connected.update_eeg_config(SR.SR_250Hz, GAIN.GAIN_1, SOURCE.NORMAL))
        simulator.control.wait_commands(since=since, name="STOP_EEG")  # the update holds the lock
        simulator.control.burst("eeg", 1)  # the window completes: the switch to chip 2 waits for the lock
        tables.wait(1)
        ending = asyncio.ensure_future(getattr(connected, end)(*args))
        await updating
        await ending
        await connected.get_battery_level()

    run(end_the_measurement_while_a_switch_waits)
    expected = ["STOP_EEG", "EEG_CFG", "START_EEG", *sent_after_the_update, "GET_HW_INFO"]
    entries = simulator.control.wait_commands(count=len(expected), since=since)
    assert [e["name"] for e in entries] == expected
    leadoffs = [e["message"]["eeg"]["lead_off"]["chip"] for e in entries if e["name"] == "LEADOFF"]
    assert leadoffs in ([], ["CHIP_1"])


def test_stop_leadoff_check_ends_the_cycling(simulator, connected, tables):
    simulator.control.set(speed=1e-9)  # only the frames each step bursts
    run(connected.enable_impedance_detection_mode, True)
    simulator.control.burst("eeg", 62)  # 248 of the window's 250 frames
    since = next_index(simulator)
    run(connected.stop_leadoff_check)
    simulator.control.burst("eeg", 1)  # frames in flight complete the window after the stop
    tables.wait(1)
    # A switch would be sent at once, long before the battery request that follows.
    run(connected.get_battery_level)
    entries = simulator.control.wait_commands(count=2, since=since)
    assert [e["name"] for e in entries] == ["STOP_EEG", "GET_HW_INFO"]


def test_start_leadoff_check_writes_the_pair_at_once(simulator, connected, sim_schema):
    since = next_index(simulator)
    leadoff_id = run(connected.start_leadoff_check, False, FREQ.Dc, CUR.Cur24uA)
    stop, leadoff = simulator.control.wait_commands(count=2, since=since)
    assert (stop["name"], leadoff["name"]) == ("STOP_EEG", "LEADOFF")
    assert (stop["raw"], leadoff["raw"]) == (
        stop_bytes(sim_schema, leadoff_id - 1),
        leadoff_bytes(sim_schema, leadoff_id, sim_schema.CHIP_1, sim_schema.DC, sim_schema.CUR_24uA))


def test_other_test_signals_read_nan_and_still_cycle(simulator, connected, tables, caplog):
    simulator.control.set(speed=10)
    run(connected.enable_impedance_detection_mode, True, FREQ.Ac7p8hz)
    measured = tables.wait(2)[:2]
    run(connected.disable_impedance_detection_mode)
    assert [chip for chip, _ in measured] == [1, 2]
    assert all(math.isnan(v) for v in measured[1][1][:16])
    # One warning per reset; records made on the parsing thread reach logging through the bridge.
    def warnings():
        return [r.getMessage() for r in caplog.records
                if r.name == DATA_LOGGER and r.levelno == logging.WARNING and "31.2 Hz" in r.getMessage()]
    assert wait_until(lambda: warnings()), "no warning"
    assert warnings() == ["Impedance can only be measured with the 31.2 Hz lead-off test signal; Chip1 reports NaN"]


def test_switches_that_cannot_be_sent(sim_schema, parser, tables, caplog):
    """enable_impedance_detection_mode's switch logs its failure; start_leadoff_check's is silent."""
    client = z.ZentoClient("127.0.0.1", 9)
    counts = leadoff_counts(0, 250, [200.0] * 32)
    for start, expected in ((lambda: client.start_leadoff_check(True, FREQ.Ac31p2hz, CUR.Cur6nA), []),
                            (lambda: client.enable_impedance_detection_mode(True), [SWITCH_FAILED])):
        caplog.clear()
        with pytest.raises(RuntimeError, match="No active connection"):
            run(start)
        for frame in leadoff_frames(sim_schema, 1, 0, counts):
            parser.receive_data(frame)
        if expected:
            assert wait_until(lambda: [r.getMessage() for r in caplog.records if r.name == SWITCH_LOGGER]
                              == expected)
        else:
            tables.wait(1)


@pytest.mark.parametrize("call, text", [
    (lambda c: c.start_leadoff_check(False, FREQ.Dc, CUR.Cur24uA),
     "^Failed to send command to TCP server: No active connection$"),
    (lambda c: c.enable_impedance_detection_mode(), "^Failed to stop EEG stream: No active connection$"),
    (lambda c: c.disable_impedance_detection_mode(), "^Failed to stop impedance detection: No active connection$"),
], ids=["start_leadoff_check", "enable", "disable"])
def test_failures_on_a_client_never_connected(call, text):
    client = z.ZentoClient("127.0.0.1", 9)
    with pytest.raises(RuntimeError, match=text):
        run(lambda: call(client))


@pytest.mark.parametrize("call, message", [
    (lambda c: c.enable_impedance_detection_mode(loop_check=None), "^argument 'loop_check': "),
    (lambda c: c.enable_impedance_detection_mode(freq=3), "^argument 'freq': "),
    (lambda c: c.enable_impedance_detection_mode(current=FREQ.Dc), "^argument 'current': "),
    (lambda c: c.start_leadoff_check(True, FREQ.Dc, None), "^argument 'current': "),
    (lambda c: c.start_leadoff_check(True, FREQ.Dc), "missing 1 required positional argument: 'current'"),
], ids=["loop_check None", "freq int", "current of another enum", "current None", "current missing"])
def test_argument_errors_change_nothing(sim_schema, parser, tables, call, message):
    client = z.ZentoClient("127.0.0.1", 9)
    with pytest.raises(RuntimeError, match="No active connection"):
        run(client.start_leadoff_check, False, FREQ.Ac31p2hz, CUR.Cur6nA)
    frames = leadoff_frames(sim_schema, 1, 0, leadoff_counts(0, 252, [200.0] * 32))
    for frame in frames[:-1]:
        parser.receive_data(frame)  # 248 frames of Chip1's window

    with pytest.raises(TypeError, match=message):
        call(client)

    # Nothing was reset: the window completes with the next frames.
    parser.receive_data(frames[-1])
    assert tables.wait(1)[0][0] == 1
