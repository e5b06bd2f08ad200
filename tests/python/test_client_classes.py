"""What Python sees of ZentoClient and PyTcpClient: constructors, method tables and docstrings,
and the argument errors raised before anything is built or sent."""
import asyncio

import pytest

import zento_sdk as z
from zento_sdk import _zento_sdk as m

SR, GAIN, SOURCE = z.EegSampleRate, z.EegSignalGain, z.EegSignalSource

ZENTO_METHODS = [
    "start_data_stream", "start_stream", "disconnect_tcp", "disconnect_tcp_blocking", "send_command",
    "get_battery_level", "get_device_info", "enable_eeg_stream_mode", "enable_impedance_detection_mode",
    "start_leadoff_check", "disable_impedance_detection_mode", "stop_leadoff_check", "start_eeg_stream",
    "stop_eeg_stream", "start_imu_stream", "stop_imu_stream", "get_eeg_config", "get_imu_config",
    "set_eeg_config", "update_eeg_config", "set_imu_config", "start_imu_gyro_calibration", "stop_imu_gyro_calibration",
    "get_imu_calibration_sample_count", "start_imu_mag_calibration", "stop_imu_mag_calibration",
    "get_imu_mag_calibration_sample_count", "pop_imu_mag_calibration_raw_samples", "set_imu_mag_calibration_advanced",
]

DOCS = {
    (z.ZentoClient, "start_stream"): (
        "($self, py_parser, fs=None, gain=None, signal=None)",
        "One-key high-cohesion API to start EEG and IMU data streaming.\n\nAutomatically starts the background "
        "TCP reader, configures the device, and starts streaming.\nSupports partial parameters: if any option is "
        "provided, missing parameters will automatically be\nmerged and filled with default values (SR_250Hz, "
        "GAIN_6, NORMAL)."),
    (z.ZentoClient, "disconnect_tcp"): (
        "($self)",
        "Disconnect TCP connection and abort background tasks.\n\nUse this during shutdown to ensure there are "
        "no background threads still\ncalling into Python while the interpreter is tearing down."),
    (z.ZentoClient, "disconnect_tcp_blocking"): (
        "($self)", "Blocking disconnect. Does NOT require a running Python asyncio event loop."),
    (z.ZentoClient, "enable_eeg_stream_mode"): (
        "($self, fs=None, gain=None, signal=None)",
        "Enable normal EEG data stream mode in a high-cohesion, one-key manner.\n\nAutomatically stops the "
        "high-precision impedance detection (sending stop_leadoff_check),\nsleeps for 150ms for channel silence, "
        "optionally applies the new EEG configuration options\nand sleeps for another 150ms, and finally issues "
        "the start_eeg_stream command to resume."),
    (z.ZentoClient, "update_eeg_config"): (
        "($self, fs, gain, signal)",
        "One-key transactional Pause-Apply-Resume API to hot-reload EEG configuration.\n\nExpects all three "
        "parameters to be fully provided, unlike start_stream which allows partial config merges."),
    (z.ZentoClient, "send_command"): ("($self, msg_id, data)", None),  # nothing after the signature
    (z.ZentoClient, "set_imu_config"): ("($self, fs)", None),
    (z.PyTcpClient, "disconnect_tcp"): (
        "($self)",
        "Disconnect TCP connection and abort background read/parse tasks.\n\nThis is important for graceful "
        "shutdown to avoid native crashes during\ninterpreter teardown when background callbacks might still run."),
    (z.PyTcpClient, "disconnect_tcp_blocking"): (
        "($self)",
        "Blocking disconnect. Does NOT require a running Python asyncio event loop.\n\nUse this in Qt shutdown "
        "paths where \"no running event loop\" can occur,\nto ensure background tasks are aborted before "
        "interpreter teardown."),
    (z.ZentoClient, "enable_impedance_detection_mode"): (
        "($self, loop_check=False, freq=LeadOffFreq.Ac31p2hz, current=LeadOffCurrent.Cur6nA)",
        "Enable high-precision impedance detection mode in a high-cohesion, one-key manner.\n\nAutomatically "
        "stops the normal EEG data stream (sending stop_eeg_stream),\nsleeps for 150ms for channel silence, then "
        "saves the impedance configuration,\nregisters multi-chip polling callbacks, and finally issues the "
        "switch_and_start_leadoff_check command."),
    (z.ZentoClient, "start_leadoff_check"): ("($self, loop_check, freq, current)", None),
    (z.ZentoClient, "disable_impedance_detection_mode"): (
        "($self)",
        "Disable impedance detection and gracefully switch back to normal EEG mode.\n\nAutomatically sends the "
        "stop_leadoff_check command, sleeps for 150ms for channel silence,\nand finally issues the "
        "start_eeg_stream command to resume the normal high-frequency EEG stream."),
    (z.ZentoClient, "start_imu_gyro_calibration"): (
        "($self)", "Start IMU gyro zero-bias calibration.\n\nThe device must already be streaming IMU data.\n"
        "Keep the headset perfectly still for a few seconds, then call\n`stop_imu_gyro_calibration()` to compute "
        "and apply the offset.\n\nReturns `True` on success."),
    (z.ZentoClient, "stop_imu_gyro_calibration"): (
        "($self)", "Stop IMU gyro calibration, compute offset, and send it to the device.\n\nReturns `[x, y, z]` "
        "offset on success, or `None` if fewer than 10 samples\nwere collected."),
    (z.ZentoClient, "get_imu_calibration_sample_count"): (
        "($self)", "Return the number of gyro samples collected so far during calibration."),
    (z.ZentoClient, "start_imu_mag_calibration"): (
        "($self)", "Start IMU mag hard-iron calibration.\n\nThe device must already be streaming IMU data.\n"
        "Rotate the headset in all directions (figure-8 motion) to collect min/max readings.\nThen call "
        "`stop_imu_mag_calibration()` to compute and apply the hard-iron offset.\n\nReturns `True` on success."),
    (z.ZentoClient, "stop_imu_mag_calibration"): (
        "($self)", "Stop IMU mag calibration, compute hard-iron offset, and send it to the device.\n\nReturns "
        "`[x, y, z]` offset on success, or `None` if fewer than 50 samples\nwere collected."),
    (z.ZentoClient, "get_imu_mag_calibration_sample_count"): (
        "($self)", "Return the number of mag samples collected so far during calibration."),
    (z.ZentoClient, "pop_imu_mag_calibration_raw_samples"): (
        "($self)", "Stop IMU mag calibration and return all collected raw samples (x, y, z)\nwithout automatically "
        "calculating or sending any correction to the device.\nPython can use this to perform advanced ellipsoid "
        "fitting (soft/hard iron)."),
    (z.ZentoClient, "set_imu_mag_calibration_advanced"): (
        "($self, h_x, h_y, h_z, s_a_x, s_a_y, s_a_z, s_b_x, s_b_y, s_b_z, s_c_x, s_c_y, s_c_z)",
        "Send advanced mag soft-iron and hard-iron calibration matrices to the device."),
}


def test_method_tables():
    assert [n for n in vars(z.ZentoClient) if not n.startswith("__")] == ZENTO_METHODS
    assert [n for n in vars(z.PyTcpClient) if not n.startswith("__")] == [
        "start_data_stream", "send_command", "disconnect_tcp", "disconnect_tcp_blocking"]
    for cls in (z.ZentoClient, z.PyTcpClient):
        assert (cls.__module__, cls.__text_signature__, cls.__doc__) == ("zento_sdk._zento_sdk", "(addr, port)", "")
    assert z.PyTcpStream.__doc__ is None and hasattr(z.PyTcpStream, "__anext__")
    names = m.__all__
    assert names.index("ZentoClient") < names.index("MessageParser") < names.index("PyTcpClient") \
        < names.index("PyTcpStream")


@pytest.mark.parametrize("cls, method", DOCS, ids=[f"{c.__name__}.{n}" for c, n in DOCS])
def test_docstrings(cls, method):
    assert (getattr(cls, method).__text_signature__, getattr(cls, method).__doc__) == DOCS[(cls, method)]


@pytest.mark.parametrize("cls", [z.ZentoClient, z.PyTcpClient])
def test_constructor_arguments(cls):
    cls("::1", 8080)
    cls("192.168.4.1", 0)
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        cls("127.0.0.1", 70000)
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        cls("127.0.0.1", -1)
    with pytest.raises(TypeError, match="^argument 'port': "):
        cls("127.0.0.1", "8080")
    with pytest.raises(TypeError, match="^argument 'addr': "):
        cls(b"127.0.0.1", 8080)


@pytest.mark.parametrize("addr", ["localhost", "", "192.168.4.1:8080", " 127.0.0.1", "[::1]", "010.0.0.1",
                                  "127.0.0.1\x00junk", "::1\x00"])
def test_an_address_that_is_no_ip_literal_panics(addr):
    with pytest.raises(BaseException, match="invalid IP address syntax") as raised:
        z.ZentoClient(addr, 8080)
    assert not isinstance(raised.value, Exception)


# A link-local address whose zone names no interface of this host, by name or by index, is refused
# at construction with the same exception, naming the interface rather than the syntax.
@pytest.mark.parametrize("zone", ["nosuchif", "0", "999999"])
def test_a_link_local_address_of_an_unknown_interface_panics_naming_it(zone):
    addr = f"fe80::1%{zone}"
    with pytest.raises(BaseException) as raised:
        z.ZentoClient(addr, 8080)
    assert not isinstance(raised.value, Exception)
    assert str(raised.value) == f'unknown network interface "{zone}" in IP address "{addr}"'


# call on a client, and the error it raises at the call, before anything is built or sent
ARGUMENT_ERRORS = {
    "fs as int": (lambda c, p: c.start_stream(p, fs=1), TypeError,
                  "argument 'fs': 'int' object is not an instance of 'EegSampleRate'"),
    "gain of another enum": (lambda c, p: c.start_stream(p, gain=SR.SR_250Hz), TypeError,
                             "argument 'gain': 'EegSampleRate' object is not an instance of 'EegSignalGain'"),
    "parser as int": (lambda c, p: c.start_data_stream(3), TypeError,
                      "argument 'py_parser': 'int' object is not an instance of 'MessageParser'"),
    "signal None": (lambda c, p: c.set_eeg_config(SR.SR_250Hz, GAIN.GAIN_6, None), TypeError,
                    "argument 'signal': 'None' is not an instance of 'EegSignalSource'"),
    "missing argument": (lambda c, p: c.update_eeg_config(SR.SR_250Hz, GAIN.GAIN_6), TypeError,
                         "ZentoClient.update_eeg_config() missing 1 required positional argument: 'signal'"),
    "imu rate as int": (lambda c, p: c.set_imu_config(2), TypeError,
                        "argument 'fs': 'int' object is not an instance of 'ImuSampleRate'"),
    "too many": (lambda c, p: c.start_stream(p, 1, 2, 3, 4), TypeError,
                 "ZentoClient.start_stream() takes from 1 to 4 positional arguments but 5 were given"),
    "negative id": (lambda c, p: c.send_command(-1, b""), OverflowError,
                    "out of range integral type conversion attempted"),
    "id of 2**32": (lambda c, p: c.send_command(2 ** 32, b""), OverflowError,
                    "out of range integral type conversion attempted"),
    "byte out of range": (lambda c, p: c.send_command(1, [1, 256]), OverflowError,
                          "out of range integral type conversion attempted"),
}


@pytest.mark.parametrize("call, error, text", ARGUMENT_ERRORS.values(), ids=ARGUMENT_ERRORS)
def test_argument_errors(call, error, text):
    client = z.ZentoClient("127.0.0.1", 9)

    async def main():
        with pytest.raises(error) as raised:
            call(client, z.MessageParser("d", z.MsgType.Zento))
        assert str(raised.value) == text

    asyncio.run(main())


def test_a_str_is_no_byte_string():
    async def main():
        with pytest.raises(TypeError, match="^argument 'data': .*str"):
            z.ZentoClient("127.0.0.1", 9).send_command(1, "ab")
    asyncio.run(main())
