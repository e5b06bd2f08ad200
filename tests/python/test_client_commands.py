"""ZentoClient's acquisition commands against the headset simulator: each sends its messages, with
the right fields and pauses, and resolves to the id of the message its Part names."""
import asyncio
import time

import pytest

from client_support import next_index, run
import zento_sdk as z

SR, GAIN, SOURCE, IMU = z.EegSampleRate, z.EegSignalGain, z.EegSignalSource, z.ImuSampleRate

# method, arguments, the command it sends, the fields that distinguish this call (or None)
ONE_MESSAGE = [
    ("start_eeg_stream", (), "START_EEG", None),
    ("stop_eeg_stream", (), "STOP_EEG", None),
    ("stop_leadoff_check", (), "STOP_EEG", None),
    ("start_imu_stream", (), "START_IMU", None),
    ("stop_imu_stream", (), "STOP_IMU", None),
    ("get_eeg_config", (), "GET_EEG_CFG", None),
    ("get_imu_config", (), "GET_IMU_CFG", None),
    ("get_device_info", (), "GET_DEV_INFO", None),
    ("get_battery_level", (), "GET_HW_INFO", None),
    ("set_imu_config", (IMU.SR_100Hz,), "IMU_CFG", {"imu": {"config": {"freq": "IMU_SR_100Hz"}}}),
    ("set_imu_config", (IMU.SR_NONE,), "IMU_CFG", {"imu": {"config": {}}}),
    ("set_eeg_config", (SR.SR_1000Hz, GAIN.GAIN_24, SOURCE.TEST_SIGNAL), "EEG_CFG",
     {"eeg": {"config": {"freq": "EEG_SR_1000Hz", "gain": "EEG_GAIN_24", "source": "TEST_SIGNAL"},
              "enable": {}}}),
    ("set_eeg_config", (SR.SR_None, GAIN.GAIN_1, SOURCE.NORMAL), "EEG_CFG",
     {"eeg": {"config": {"gain": "EEG_GAIN_1", "source": "NORMAL"}, "enable": {}}}),
]


@pytest.fixture
def connected(simulator, client, parser):
    run(client.start_data_stream, parser)
    return client


@pytest.mark.parametrize("method, args, name, fields", ONE_MESSAGE,
                         ids=[f"{m}{a}" for m, a, _, _ in ONE_MESSAGE])
def test_each_command_sends_its_message_and_resolves_to_its_id(simulator, connected, method, args, name,
                                                               fields):
    since = next_index(simulator)
    msg_id = run(getattr(connected, method), *args)
    [entry] = simulator.control.wait_commands(since=since)
    assert (entry["name"], entry["msg_id"]) == (name, msg_id)
    if fields is not None:
        assert {k: v for k, v in entry["message"].items() if k != "msg_id"} == fields


def cfg(freq, gain, source):
    return {"config": {"freq": freq, "gain": gain, "source": source}, "enable": {}}


# method, arguments, (command, EEG fields or None) in order, the pause (s) before each after the
# first; each resolves to the id of its last command, START_EEG
SEQUENCES = {
    "update_eeg_config": ("update_eeg_config", {"fs": SR.SR_500Hz, "gain": GAIN.GAIN_2, "signal": SOURCE.SHORTED},
                          [("STOP_EEG", None), ("EEG_CFG", cfg("EEG_SR_500Hz", "EEG_GAIN_2", "SHORTED")),
                           ("START_EEG", None)], [0.15, 0.15]),
    "enable_eeg_stream_mode()": ("enable_eeg_stream_mode", {}, [("STOP_EEG", None), ("START_EEG", None)], [0.15]),
    "enable_eeg_stream_mode(fs)": ("enable_eeg_stream_mode", {"fs": SR.SR_500Hz},
                                   [("STOP_EEG", None), ("EEG_CFG", cfg("EEG_SR_500Hz", "EEG_GAIN_6", "NORMAL")),
                                    ("START_EEG", None)], [0.15, 0.15]),
}


@pytest.mark.parametrize("method, kwargs, commands, pauses", SEQUENCES.values(), ids=SEQUENCES)
def test_configuration_sequences(simulator, connected, method, kwargs, commands, pauses):
    since = next_index(simulator)
    began = time.monotonic()
    last_id = run(getattr(connected, method), **kwargs)
    took = time.monotonic() - began
    entries = simulator.control.wait_commands(count=len(commands), since=since)
    assert [(e["name"], e["message"]["eeg"] if fields else None) for e, (_, fields) in zip(entries, commands)] \
        == [(name, fields) for name, fields in commands]
    assert [e["msg_id"] for e in entries] == list(range(last_id - len(commands) + 1, last_id + 1))
    # Timed on the client's side, where a busy simulator cannot shorten the pauses.
    assert took >= sum(pauses)


def test_calls_on_one_client_wait_for_a_sequence_to_end(simulator, connected):
    """A one-message call made during update_eeg_config goes out after its whole sequence."""
    since = next_index(simulator)

    async def both():
        update = asyncio.ensure_future(connected.update_eeg_config(SR.SR_250Hz, GAIN.GAIN_6, SOURCE.NORMAL))
        # The sequence holds the client lock from its first command to its last.
        await asyncio.to_thread(simulator.control.wait_commands, since=since, name="STOP_EEG")
        battery = await connected.get_battery_level()
        return await update, battery
    run(both)
    names = [e["name"] for e in simulator.control.wait_commands(count=4, since=since)]
    assert names == ["STOP_EEG", "EEG_CFG", "START_EEG", "GET_HW_INFO"]
