# The interface of zento_sdk._zento_sdk, generated from the module's declarations by
# zento_stubgen: do not edit by hand.
import asyncio
import builtins
import typing

class _SampleArray(typing.Protocol):
    """A one-dimensional array of numbers, such as a numpy array: a length, and items that
    float() takes."""
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> typing.SupportsFloat: ...

__all__ = [
    "LogLevel",
    "MsgType",
    "NoiseTypes",
    "EegSampleRate",
    "EegSignalGain",
    "EegSignalSource",
    "ImuSampleRate",
    "WiFiSecurity",
    "LeadOffChip",
    "LeadOffFreq",
    "LeadOffCurrent",
    "MdnsScanResult",
    "ZentoClient",
    "MessageParser",
    "NotchFilter",
    "SosFilter",
    "PyTcpClient",
    "PyTcpStream",
    "LslConfig",
    "LslInletConfig",
    "LowPassFilter",
    "HighPassFilter",
    "BandPassFilter",
    "BandStopFilter",
    "set_env_noise_cfg",
    "remove_env_noise",
    "remove_env_noise_notch",
    "remove_env_noise_sosfiltfilt",
    "set_msg_resp_callback",
    "set_eeg_data_callback",
    "set_imu_data_callback",
    "set_imp_data_callback",
    "mdns_start_scan",
    "mdns_start_scan_multi",
    "mdns_stop_scan",
    "set_cfg",
    "clear_eeg_buffer",
    "clear_imu_buffer",
    "clear_imp_eeg_buffers",
    "get_eeg_buffer",
    "get_imu_buffer",
    "parse_eeg_data",
    "calculate_fft_data",
    "apply_impendance_filter",
    "apply_impendance_sosfiltfilt",
    "apply_eeg_filter",
    "apply_eeg_sosfiltfilt",
    "apply_lowpass_filter",
    "apply_highpass_filter",
    "apply_bandpass_filter",
    "apply_bandstop_filter",
    "get_ble_device_info",
    "get_wifi_config",
    "get_wifi_status",
    "set_ble_device_info",
    "set_wifi_config",
    "start_edf_recording",
    "stop_edf_recording",
    "is_edf_recording",
    "add_edf_annotation",
    "CentralAdapterState",
    "ConnectionState",
    "BLEDeviceInfo",
    "ScanResult",
    "init_adapter",
    "ble_start_scan",
    "ble_stop_scan",
    "ble_connect",
    "ble_disconnect",
    "set_adapter_state_callback",
    "set_device_discovered_callback",
    "set_scan_result_callback",
    "set_connection_state_callback",
    "set_received_data_callback",
    "set_battery_level_callback",
    "set_device_info_callback",
    "set_dfu_state_py_callback",
    "set_dfu_progress_py_callback",
    "tcp_start_dfu",
    "ble_start_dfu",
]

@typing.final
class LogLevel:
    """The levels of the module's log records, numbered 0 (Error) to 4 (Trace). No call takes or
    returns one; Python's `logging` levels filter the records.

    Numbers: `Error` 0, `Warn` 1, `Info` 2, `Debug` 3, `Trace` 4."""
    Error: typing.ClassVar[LogLevel]
    Warn: typing.ClassVar[LogLevel]
    Info: typing.ClassVar[LogLevel]
    Debug: typing.ClassVar[LogLevel]
    Trace: typing.ClassVar[LogLevel]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class MsgType:
    """The device family whose frames a `MessageParser` reads. Only `MsgType.Zento` frames are
    decoded.

    Numbers: `Tarvel` 0, `Pelmor` 1, `Quiddo` 3, `QuiddoV1_5` 4, `Fennic` 5, `FennicV2` 6,
    `Somnard` 2, `Sorra` 7, `KOR` 8, `Wendra` 9, `Morvik` 10, `Zento` 11, `Aplo` 12, `Lumio` 13,
    `Cantro` 15, `Nimbi` 16."""
    Tarvel: typing.ClassVar[MsgType]
    Pelmor: typing.ClassVar[MsgType]
    Quiddo: typing.ClassVar[MsgType]
    QuiddoV1_5: typing.ClassVar[MsgType]
    Fennic: typing.ClassVar[MsgType]
    FennicV2: typing.ClassVar[MsgType]
    Somnard: typing.ClassVar[MsgType]
    Sorra: typing.ClassVar[MsgType]
    KOR: typing.ClassVar[MsgType]
    Wendra: typing.ClassVar[MsgType]
    Morvik: typing.ClassVar[MsgType]
    Zento: typing.ClassVar[MsgType]
    Aplo: typing.ClassVar[MsgType]
    Lumio: typing.ClassVar[MsgType]
    Cantro: typing.ClassVar[MsgType]
    Nimbi: typing.ClassVar[MsgType]
    def __new__(cls, value: int) -> MsgType: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class NoiseTypes:
    """The mains frequency that `remove_env_noise` and its two variants remove (see
    `set_env_noise_cfg`). Never sent to the headset.

    Numbers: `FIFTY` 0, `SIXTY` 1, `FIFTY_AND_SIXTY` 2."""
    FIFTY: typing.ClassVar[NoiseTypes]
    SIXTY: typing.ClassVar[NoiseTypes]
    FIFTY_AND_SIXTY: typing.ClassVar[NoiseTypes]
    def __new__(cls, value: int) -> NoiseTypes: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class EegSampleRate:
    """The EEG sample rate of an EEG configuration. `SR_None` asks for no rate: the host sends the
    frequency 0, and what the headset then does is its own (the bundled simulator keeps its
    current rate). The host assumes 250 Hz until the headset reports its configuration; an EDF
    recording takes the rate of the data as the headset tells it (see `start_edf_recording`).

    Numbers: `SR_None` 0, `SR_250Hz` 1, `SR_500Hz` 2, `SR_1000Hz` 3, `SR_2000Hz` 4."""
    SR_None: typing.ClassVar[EegSampleRate]
    SR_250Hz: typing.ClassVar[EegSampleRate]
    SR_500Hz: typing.ClassVar[EegSampleRate]
    SR_1000Hz: typing.ClassVar[EegSampleRate]
    SR_2000Hz: typing.ClassVar[EegSampleRate]
    def __new__(cls, value: int) -> EegSampleRate: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class EegSignalGain:
    """The amplifier gain of an EEG configuration, and the gain `parse_eeg_data` scales with
    (`GAIN_NONE` scales as gain 6). Streamed samples are scaled with the gain the headset
    reports.

    Numbers: `GAIN_NONE` 0, `GAIN_1` 1, `GAIN_2` 2, `GAIN_4` 3, `GAIN_6` 4, `GAIN_8` 5, `GAIN_12`
    6, `GAIN_24` 7."""
    GAIN_NONE: typing.ClassVar[EegSignalGain]
    GAIN_1: typing.ClassVar[EegSignalGain]
    GAIN_2: typing.ClassVar[EegSignalGain]
    GAIN_4: typing.ClassVar[EegSignalGain]
    GAIN_6: typing.ClassVar[EegSignalGain]
    GAIN_8: typing.ClassVar[EegSignalGain]
    GAIN_12: typing.ClassVar[EegSignalGain]
    GAIN_24: typing.ClassVar[EegSignalGain]
    def __new__(cls, value: int) -> EegSignalGain: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class EegSignalSource:
    """What the EEG channels measure: the electrodes (`NORMAL`), shorted inputs, the supply or the
    headset's test signal.

    Numbers: `SIGNAL_NONE` 0, `NORMAL` 1, `SHORTED` 2, `MVDD` 3, `TEST_SIGNAL` 4."""
    SIGNAL_NONE: typing.ClassVar[EegSignalSource]
    NORMAL: typing.ClassVar[EegSignalSource]
    SHORTED: typing.ClassVar[EegSignalSource]
    MVDD: typing.ClassVar[EegSignalSource]
    TEST_SIGNAL: typing.ClassVar[EegSignalSource]
    def __new__(cls, value: int) -> EegSignalSource: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class ImuSampleRate:
    """The IMU sample rate that `ZentoClient.set_imu_config` sends.

    Numbers: `SR_NONE` 0, `SR_50Hz` 1, `SR_100Hz` 2."""
    SR_NONE: typing.ClassVar[ImuSampleRate]
    SR_50Hz: typing.ClassVar[ImuSampleRate]
    SR_100Hz: typing.ClassVar[ImuSampleRate]
    def __new__(cls, value: int) -> ImuSampleRate: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class WiFiSecurity:
    """The security of the network that `set_wifi_config` sets.

    Numbers: `SECURITY_NONE` 0, `SECURITY_OPEN` 1, `SECURITY_WPA2_MIXED_PSK` 2."""
    SECURITY_NONE: typing.ClassVar[WiFiSecurity]
    SECURITY_OPEN: typing.ClassVar[WiFiSecurity]
    SECURITY_WPA2_MIXED_PSK: typing.ClassVar[WiFiSecurity]
    def __new__(cls, value: int) -> WiFiSecurity: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class LeadOffChip:
    """The four lead-off chips of eight channels each (and `None`, 0). No call takes one: the
    impedance callback receives the chip as a plain int with these numbers.

    Numbers: `None` 0, `Chip1` 1, `Chip2` 2, `Chip3` 3, `Chip4` 4."""
    Chip1: typing.ClassVar[LeadOffChip]
    Chip2: typing.ClassVar[LeadOffChip]
    Chip3: typing.ClassVar[LeadOffChip]
    Chip4: typing.ClassVar[LeadOffChip]
    def __new__(cls, value: int) -> LeadOffChip: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class LeadOffFreq:
    """The frequency of the test signal of an impedance measurement (and `None`, 0).

    Numbers: `None` 0, `Dc` 1, `Ac7p8hz` 2, `Ac31p2hz` 3, `AcFdr4` 4."""
    Dc: typing.ClassVar[LeadOffFreq]
    Ac7p8hz: typing.ClassVar[LeadOffFreq]
    Ac31p2hz: typing.ClassVar[LeadOffFreq]
    AcFdr4: typing.ClassVar[LeadOffFreq]
    def __new__(cls, value: int) -> LeadOffFreq: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class LeadOffCurrent:
    """The current of the test signal of an impedance measurement (and `None`, 0).

    Numbers: `None` 0, `Cur6nA` 1, `Cur24nA` 2, `Cur6uA` 3, `Cur24uA` 4."""
    Cur6nA: typing.ClassVar[LeadOffCurrent]
    Cur24nA: typing.ClassVar[LeadOffCurrent]
    Cur6uA: typing.ClassVar[LeadOffCurrent]
    Cur24uA: typing.ClassVar[LeadOffCurrent]
    def __new__(cls, value: int) -> LeadOffCurrent: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class MdnsScanResult:
    """One headset found: the service's full name and host name, its first address as text (an IPv6
    link-local address with "%" and the interface), its port, and its "sn" and "model" (empty
    when not announced, announced without a value, or when the value is not valid UTF-8;
    `with_sn` of `mdns_start_scan` compares with this text)."""
    @property
    def fullname(self) -> str: ...
    @property
    def hostname(self) -> str: ...
    @property
    def addr(self) -> str: ...
    @property
    def port(self) -> int: ...
    @property
    def sn(self) -> str: ...
    @property
    def model(self) -> str: ...

@typing.final
class ZentoClient:
    """One connection to a headset over TCP. `addr` is an IPv4 or IPv6 address literal (a link-local
    IPv6 address may name its interface after "%", by name or index, as `MdnsScanResult.addr`
    does), never resolved as a host name: anything else raises `zento_runtime.PanicException`.
    Construction opens nothing; `start_stream` or `start_data_stream` connects. Every exchange of
    one client holds the client's lock, so the messages of two calls never interleave; two
    clients are two independent connections. Dropping the object disconnects nothing: call
    `disconnect_tcp` (or `disconnect_tcp_blocking`) before the program ends."""
    def __new__(cls, addr: str, port: int) -> ZentoClient: ...
    def start_data_stream(self, py_parser: MessageParser) -> asyncio.Future[builtins.tuple[()]]:
        """Connects (unless connected already) and starts reading: a copy of `py_parser` parses the
        stream, so EEG batches, IMU rows and replies reach the callbacks. Sends nothing to the
        headset. Bytes fed to `py_parser` afterwards do not reach the copy. Raises `RuntimeError`
        "Failed to connect to TCP server: ..." when the connection fails. The connect has no time
        limit of its own: at an address where no host answers it waits for the system's TCP
        connect timeout (about two minutes on Linux with its default settings), so bound it with
        `asyncio.wait_for`, which cancels it when the time is up:"""
    def start_stream(self, py_parser: MessageParser, fs: typing.Optional[EegSampleRate] = None, gain: typing.Optional[EegSignalGain] = None, signal: typing.Optional[EegSignalSource] = None) -> asyncio.Future[int]:
        """One-key high-cohesion API to start EEG and IMU data streaming.

Automatically starts the background TCP reader, configures the device, and starts streaming.
Supports partial parameters: if any option is provided, missing parameters will automatically be
merged and filled with default values (SR_250Hz, GAIN_6, NORMAL)."""
    def disconnect_tcp(self) -> asyncio.Future[builtins.tuple[()]]:
        """Disconnect TCP connection and abort background tasks.

Use this during shutdown to ensure there are no background threads still
calling into Python while the interpreter is tearing down."""
    def disconnect_tcp_blocking(self) -> None:
        """Blocking disconnect. Does NOT require a running Python asyncio event loop."""
    def send_command(self, msg_id: int, data: typing.Sequence[int]) -> asyncio.Future[int]:
        """Writes `data` (bytes, a bytearray or ints 0-255) to the headset unchanged, without
        framing, and resolves to `msg_id` unchanged. Raises `RuntimeError` "Failed to send
        command to TCP server: ..." ("No active connection" before a start)."""
    def get_battery_level(self) -> asyncio.Future[int]:
        """Asks for the hardware information; the battery level arrives in the reply's `hwInfo`
        (`batLevel`) through the message-response callback. Resolves to the request's id, never
        to a level."""
    def get_device_info(self) -> asyncio.Future[int]:
        """Asks for the device information, which arrives as a reply. Resolves to the request's id."""
    def enable_eeg_stream_mode(self, fs: typing.Optional[EegSampleRate] = None, gain: typing.Optional[EegSignalGain] = None, signal: typing.Optional[EegSignalSource] = None) -> asyncio.Future[int]:
        """Enable normal EEG data stream mode in a high-cohesion, one-key manner.

Automatically stops the high-precision impedance detection (sending stop_leadoff_check),
sleeps for 150ms for channel silence, optionally applies the new EEG configuration options
and sleeps for another 150ms, and finally issues the start_eeg_stream command to resume."""
    def enable_impedance_detection_mode(self, loop_check: bool = False, freq: LeadOffFreq = LeadOffFreq.Ac31p2hz, current: LeadOffCurrent = LeadOffCurrent.Cur6nA) -> asyncio.Future[int]:
        """Enable high-precision impedance detection mode in a high-cohesion, one-key manner.

Automatically stops the normal EEG data stream (sending stop_eeg_stream),
sleeps for 150ms for channel silence, then saves the impedance configuration,
registers multi-chip polling callbacks, and finally issues the switch_and_start_leadoff_check command."""
    def start_leadoff_check(self, loop_check: bool, freq: LeadOffFreq, current: LeadOffCurrent) -> asyncio.Future[int]:
        """The same start without the first stop and pause: the stop and the lead-off request for
        chip 1 go out back to back. Resolves to the id of the lead-off request."""
    def disable_impedance_detection_mode(self) -> asyncio.Future[int]:
        """Disable impedance detection and gracefully switch back to normal EEG mode.

Automatically sends the stop_leadoff_check command, sleeps for 150ms for channel silence,
and finally issues the start_eeg_stream command to resume the normal high-frequency EEG stream."""
    def stop_leadoff_check(self) -> asyncio.Future[int]:
        """The same as `stop_eeg_stream`: stops the acquisition, lead-off or EEG alike."""
    def start_eeg_stream(self) -> asyncio.Future[int]:
        """Starts EEG acquisition in normal mode. Resolves to the request's id."""
    def stop_eeg_stream(self) -> asyncio.Future[int]:
        """Stops EEG acquisition. Resolves to the request's id."""
    def start_imu_stream(self) -> asyncio.Future[int]:
        """Starts IMU acquisition. Resolves to the request's id."""
    def stop_imu_stream(self) -> asyncio.Future[int]:
        """Stops IMU acquisition. Resolves to the request's id."""
    def get_eeg_config(self) -> asyncio.Future[int]:
        """Asks for the EEG configuration, which arrives as a reply (and updates the gain the host
        scales samples with). Resolves to the request's id."""
    def get_imu_config(self) -> asyncio.Future[int]:
        """Asks for the IMU configuration, which arrives as a reply. Resolves to the request's id."""
    def set_eeg_config(self, fs: EegSampleRate, gain: EegSignalGain, signal: EegSignalSource) -> asyncio.Future[int]:
        """Sends an EEG configuration, without stopping or starting anything, and from then on the
        host takes `fs` as the stream's rate (`SR_None` as 250 Hz) until the headset reports its
        configuration in its reply. Resolves to the request's id; raises `RuntimeError` "Failed
        to send EEG configuration: ..."."""
    def update_eeg_config(self, fs: EegSampleRate, gain: EegSignalGain, signal: EegSignalSource) -> asyncio.Future[int]:
        """One-key transactional Pause-Apply-Resume API to hot-reload EEG configuration.

Expects all three parameters to be fully provided, unlike start_stream which allows partial config merges."""
    def set_imu_config(self, fs: ImuSampleRate) -> asyncio.Future[int]:
        """Sets the IMU sample rate. Resolves to the request's id."""
    def start_imu_gyro_calibration(self) -> asyncio.Future[int]:
        """Start IMU gyro zero-bias calibration.

The device must already be streaming IMU data.
Keep the headset perfectly still for a few seconds, then call
`stop_imu_gyro_calibration()` to compute and apply the offset.

Returns `True` on success."""
    def stop_imu_gyro_calibration(self) -> asyncio.Future[typing.Optional[builtins.tuple[float, float, float]]]:
        """Stop IMU gyro calibration, compute offset, and send it to the device.

Returns `[x, y, z]` offset on success, or `None` if fewer than 10 samples
were collected."""
    def get_imu_calibration_sample_count(self) -> int:
        """Return the number of gyro samples collected so far during calibration."""
    def start_imu_mag_calibration(self) -> asyncio.Future[int]:
        """Start IMU mag hard-iron calibration.

The device must already be streaming IMU data.
Rotate the headset in all directions (figure-8 motion) to collect min/max readings.
Then call `stop_imu_mag_calibration()` to compute and apply the hard-iron offset.

Returns `True` on success."""
    def stop_imu_mag_calibration(self) -> asyncio.Future[typing.Optional[builtins.tuple[float, float, float]]]:
        """Stop IMU mag calibration, compute hard-iron offset, and send it to the device.

Returns `[x, y, z]` offset on success, or `None` if fewer than 50 samples
were collected."""
    def get_imu_mag_calibration_sample_count(self) -> int:
        """Return the number of mag samples collected so far during calibration."""
    def pop_imu_mag_calibration_raw_samples(self) -> builtins.list[builtins.tuple[float, float, float]]:
        """Stop IMU mag calibration and return all collected raw samples (x, y, z)
without automatically calculating or sending any correction to the device.
Python can use this to perform advanced ellipsoid fitting (soft/hard iron)."""
    def set_imu_mag_calibration_advanced(self, h_x: float, h_y: float, h_z: float, s_a_x: float, s_a_y: float, s_a_z: float, s_b_x: float, s_b_y: float, s_b_z: float, s_c_x: float, s_c_y: float, s_c_z: float) -> asyncio.Future[builtins.tuple[()]]:
        """Send advanced mag soft-iron and hard-iron calibration matrices to the device."""

@typing.final
class MessageParser:
    """The parser of the headset's frames for one device. The TCP clients run a copy of it; over
    BLE, feed it the bytes of the received-data callback. Its replies reach the message-response
    callback with `device_id`; its EEG, IMU and lead-off data reach the data callbacks and
    buffers."""
    def __new__(cls, device_id: str, msg_type: MsgType) -> MessageParser: ...
    def receive_data(self, data: typing.Sequence[int]) -> None:
        """Appends `data` (bytes, a bytearray or ints 0-255) to the parser's buffer and handles
        every complete frame before it returns; a frame split over several calls is handled when
        its last byte arrives. Bad frames are logged, never raised. Feeding the same parser again
        from a callback that this call runs raises `RuntimeError` "Already borrowed"."""

@typing.final
class NotchFilter:
    """A notch at `f0` Hz for sample rate `fs` with quality factor `quality` (a -3 dB bandwidth of
    `f0 / quality`), at every rate: the standard second-order notch, as `scipy.signal.iirnotch`
    designs it."""
    def __new__(cls, f0: float, fs: float, quality: float) -> NotchFilter: ...
    def apply(self, signal: typing.Union[typing.Sequence[float], _SampleArray]) -> builtins.list[float]:
        """Zero-phase filtering of the whole signal, which must be longer than 9 samples; the object
        keeps no state."""

@typing.final
class SosFilter:
    """A Butterworth filter as second-order sections, made by its four factories; `order` is the
    filter's order, `fs` the sample rate and the cutoffs are in Hz, strictly between 0 and `fs /
    2` (`zento_runtime.PanicException` otherwise)."""
    @staticmethod
    def create_low_pass(order: int, fs: float, lowcut: float) -> SosFilter:
        """A low-pass filter with cutoff `lowcut`."""
    @staticmethod
    def create_high_pass(order: int, fs: float, highcut: float) -> SosFilter:
        """A high-pass filter with cutoff `highcut`."""
    @staticmethod
    def create_band_pass(order: int, fs: float, lowcut: float, highcut: float) -> SosFilter:
        """A band-pass filter from `lowcut` to `highcut`."""
    @staticmethod
    def create_band_stop(order: int, fs: float, lowcut: float, highcut: float) -> SosFilter:
        """A band-stop filter from `lowcut` to `highcut`."""
    def apply(self, signal: typing.Union[typing.Sequence[float], _SampleArray]) -> builtins.list[float]:
        """Zero-phase filtering of the whole signal, which must be longer than the padding at each
        end (15 samples for an order-4 low- or high-pass, 27 for an order-4 band-pass or band-
        stop); the object keeps no state."""

@typing.final
class PyTcpClient:
    """A TCP connection without the headset's commands: it connects and parses the stream as
    `ZentoClient` does and sends bytes the caller framed itself."""
    def __new__(cls, addr: str, port: int) -> PyTcpClient: ...
    def start_data_stream(self, py_parser: MessageParser) -> asyncio.Future[builtins.tuple[()]]:
        """As `ZentoClient.start_data_stream`."""
    def send_command(self, msg_id: int, data: typing.Sequence[int]) -> asyncio.Future[int]:
        """As `ZentoClient.send_command`."""
    def disconnect_tcp(self) -> asyncio.Future[builtins.tuple[()]]:
        """Disconnect TCP connection and abort background read/parse tasks.

This is important for graceful shutdown to avoid native crashes during
interpreter teardown when background callbacks might still run."""
    def disconnect_tcp_blocking(self) -> None:
        """Blocking disconnect. Does NOT require a running Python asyncio event loop.

Use this in Qt shutdown paths where \"no running event loop\" can occur,
to ensure background tasks are aborted before interpreter teardown."""

@typing.final
class PyTcpStream:
    """An asynchronous iterator over the raw chunks of bytes a connection receives (`async for chunk
    in stream`); each `__anext__` resolves to `bytes` and raises `RuntimeError` "Stream ended
    unexpectedly" when the connection's stream closed or the iterator fell behind. No call of the
    module returns one."""
    def __aiter__(self) -> PyTcpStream: ...
    def __anext__(self) -> asyncio.Future[builtins.bytes]: ...

@typing.final
class LslConfig:
    """LSL流配置"""
    def __new__(cls, stream_name: str = 'Tolvane-EEG-32Ch', stream_type: str = 'EEG', channel_count: int = 32, sample_rate: float = 250.0, source_id: str = 'tolvane-eeg-32ch-001') -> LslConfig:
        """创建新的 LSL 配置

# Arguments
* `stream_name` - LSL流名称 (默认: \"Tolvane-EEG-32Ch\")
* `stream_type` - 流类型 (默认: \"EEG\")
* `channel_count` - 通道数 (默认: 32)
* `sample_rate` - 采样率 (默认: 250.0)
* `source_id` - 源标识符 (默认: \"tolvane-eeg-32ch-001\")"""
    @property
    def stream_name(self) -> str:
        """流名称"""
    @stream_name.setter
    def stream_name(self, value: str) -> None: ...
    @property
    def stream_type(self) -> str:
        """流类型（通常为\"EEG\"）"""
    @stream_type.setter
    def stream_type(self, value: str) -> None: ...
    @property
    def channel_count(self) -> int:
        """通道数"""
    @channel_count.setter
    def channel_count(self, value: int) -> None: ...
    @property
    def sample_rate(self) -> float:
        """采样率"""
    @sample_rate.setter
    def sample_rate(self, value: float) -> None: ...
    @property
    def source_id(self) -> str:
        """源ID（唯一标识符）"""
    @source_id.setter
    def source_id(self, value: str) -> None: ...

@typing.final
class LslInletConfig:
    """LSL Inlet 配置"""
    def __new__(cls, stream_name: typing.Optional[str] = None, stream_type: str = 'Markers', resolve_timeout: float = 5.0) -> LslInletConfig: ...
    @property
    def stream_name(self) -> typing.Optional[str]:
        """要监听的流名称（可选，为空则监听所有）"""
    @stream_name.setter
    def stream_name(self, value: typing.Optional[str]) -> None: ...
    @property
    def stream_type(self) -> str:
        """要监听的流类型（通常为 \"Markers\"）"""
    @stream_type.setter
    def stream_type(self, value: str) -> None: ...
    @property
    def resolve_timeout(self) -> float:
        """超时时间（秒）"""
    @resolve_timeout.setter
    def resolve_timeout(self, value: float) -> None: ...

@typing.final
class LowPassFilter:
    """A streaming second-order Butterworth low-pass with cutoff `fl` for sample rate `fs`; `a`,
    `d1`, `d2` are its coefficients and `w0`-`w2` its state, which starts at zero and carries
    over from call to call. Nothing is checked: a cutoff at or above `fs / 2` gives an unstable
    filter."""
    def __new__(cls, fs: float, fl: float) -> LowPassFilter: ...
    @property
    def a(self) -> float: ...
    @property
    def d1(self) -> float: ...
    @property
    def d2(self) -> float: ...
    @property
    def w0(self) -> float: ...
    @property
    def w1(self) -> float: ...
    @property
    def w2(self) -> float: ...
    def filter(self, iter: typing.Union[typing.Sequence[float], _SampleArray]) -> builtins.list[float]:
        """Filters the samples in order, continuing the filter's signal."""
    def apply(self, input: float) -> float:
        """Filters one sample, continuing the filter's signal."""

@typing.final
class HighPassFilter:
    """A streaming second-order Butterworth high-pass with cutoff `fu`, as `LowPassFilter`."""
    def __new__(cls, fs: float, fu: float) -> HighPassFilter: ...
    @property
    def a(self) -> float: ...
    @property
    def d1(self) -> float: ...
    @property
    def d2(self) -> float: ...
    @property
    def w0(self) -> float: ...
    @property
    def w1(self) -> float: ...
    @property
    def w2(self) -> float: ...
    def filter(self, iter: typing.Union[typing.Sequence[float], _SampleArray]) -> builtins.list[float]:
        """Filters the samples in order, continuing the filter's signal."""
    def apply(self, input: float) -> float:
        """Filters one sample, continuing the filter's signal."""

@typing.final
class BandPassFilter:
    """A streaming fourth-order Butterworth band-pass from `fl` to `fu`, as `LowPassFilter`; `fu`
    not above `fl` raises `zento_runtime.PanicException`."""
    def __new__(cls, fs: float, fl: float, fu: float) -> BandPassFilter: ...
    @property
    def a(self) -> float: ...
    @property
    def d1(self) -> float: ...
    @property
    def d2(self) -> float: ...
    @property
    def d3(self) -> float: ...
    @property
    def d4(self) -> float: ...
    @property
    def w0(self) -> float: ...
    @property
    def w1(self) -> float: ...
    @property
    def w2(self) -> float: ...
    @property
    def w3(self) -> float: ...
    @property
    def w4(self) -> float: ...
    def filter(self, iter: typing.Union[typing.Sequence[float], _SampleArray]) -> builtins.list[float]:
        """Filters the samples in order, continuing the filter's signal."""
    def apply(self, input: float) -> float:
        """Filters one sample, continuing the filter's signal."""

@typing.final
class BandStopFilter:
    """A streaming fourth-order Butterworth band-stop from `fl` to `fu` (`r` and `s` are its
    numerator terms), as `BandPassFilter`."""
    def __new__(cls, fs: float, fl: float, fu: float) -> BandStopFilter: ...
    @property
    def a(self) -> float: ...
    @property
    def d1(self) -> float: ...
    @property
    def d2(self) -> float: ...
    @property
    def d3(self) -> float: ...
    @property
    def d4(self) -> float: ...
    @property
    def w0(self) -> float: ...
    @property
    def w1(self) -> float: ...
    @property
    def w2(self) -> float: ...
    @property
    def w3(self) -> float: ...
    @property
    def w4(self) -> float: ...
    @property
    def r(self) -> float: ...
    @property
    def s(self) -> float: ...
    def filter(self, iter: typing.Union[typing.Sequence[float], _SampleArray]) -> builtins.list[float]:
        """Filters the samples in order, continuing the filter's signal."""
    def apply(self, input: float) -> float:
        """Filters one sample, continuing the filter's signal."""

def set_env_noise_cfg(noise_type: NoiseTypes, fs: float) -> None:
    """Chooses the mains frequency the `remove_env_noise` functions remove and redesigns, for sample
    rate `fs` and with fresh state, every bank except the four fixed 250 Hz ones. `fs` must be
    above 122 Hz (`zento_runtime.PanicException` "Failed to design filter" otherwise). Until
    called: both 50 and 60 Hz, at 250 Hz."""

def remove_env_noise(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Stateful band-stop of the mains frequency (49-51 Hz, 59-61 Hz, or both in turn). Impedance
    measurement filters through the same state."""

def remove_env_noise_notch(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Zero-phase notch at the mains frequency (quality 30)."""

def remove_env_noise_sosfiltfilt(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Zero-phase order-4 Butterworth band-stop of the mains frequency."""

def set_msg_resp_callback(func: typing.Optional[typing.Callable[[str, str], object]]) -> None:
    """`func(device_id, json_text)` for every message of the headset that is not data: replies to
    commands, error codes, status. The JSON is an object whose only key is the direction
    (`"Mcu2App"`, `"Ble2App"`), with lowerCamelCase field names, default values left out and
    enums by name, for example `{"Mcu2App": {"msgId": 7, "hwInfo": {"batLevel": 87}}}`."""

def set_eeg_data_callback(func: typing.Optional[typing.Callable[[builtins.dict[str, typing.Any]], object]]) -> None:
    """`func(batch)` for each EEG batch (see The EEG batch; EEG channels names each channel's
    electrode). While no EEG callback is set, batches are formed and dropped."""

def set_imu_data_callback(func: typing.Optional[typing.Callable[[builtins.list[builtins.list[float]]], object]]) -> None:
    """`func(rows)` for every `imu_buffer_len` IMU samples (100 by default), the rows oldest first
    (see IMU rows)."""

def set_imp_data_callback(func: typing.Optional[typing.Callable[[int, builtins.list[float]], object]]) -> None:
    """`func(chip, values)` for each completed impedance window (see Impedance values). What it
    raises is discarded without a record: catch and report inside it."""

def mdns_start_scan(with_sn: typing.Optional[str] = None) -> asyncio.Future[builtins.tuple[str, int]]:
    """Waits for one headset (with `with_sn`, the one of that serial number, or one that announces
    none) and resolves to its `(address, port)`, ready for `ZentoClient(address, port)`: the
    address is IPv4 or a global IPv6 one when the headset offers one, else its link-local IPv6
    address with "%" and the interface, as `MdnsScanResult.addr` gives it. It waits without a
    time limit: wrap it in `asyncio.wait_for`. Raises `RuntimeError` "Failed to scan for mDNS
    service: ..." when browsing cannot start or is stopped."""

def mdns_start_scan_multi(callback: typing.Callable[[MdnsScanResult], object]) -> asyncio.Future[builtins.tuple[()]]:
    """Starts reporting every headset found, one `MdnsScanResult` per call of `callback` (once, and
    again when its address, port or properties change), until `mdns_stop_scan`; resolves once the
    scan runs. A new call while a scan runs replaces the callback, and the new callback is told
    the headsets already found, once each, as after a fresh start. A headset counts as reported
    only once `callback` has returned for it: a result dropped on its way (see docs/delivery.md)
    is made again.

    mDNS proves nothing about who sent a packet, so what the browser keeps never depends on the
    address a packet claims. Its cache holds 2,048 services; when full, it forgets the oldest
    service heard only once, and keeps those heard again (a headset that announces more than
    once) over any number of new names, also when a flood pushed a headset out before its next
    announcement. New names that come faster than the browser takes them in wait behind packets
    about the services it knows, up to 4 MB of packets; the oldest give way, and a headset whose
    announcement gave way is known at its next. A callback slower than the network does not lose
    headsets: those resolved meanwhile wait, those heard again first."""

def mdns_stop_scan() -> asyncio.Future[builtins.tuple[()]]:
    """Stops browsing and drops the callback."""

def set_cfg(eeg_buffer_len: int, imu_buffer_len: int, imp_win_len: int) -> None:
    """Sets the EEG batch length (250), the number of IMU samples per IMU callback (100) and the
    number of lead-off frames per impedance window (250); they take effect from the next data on.
    An EDF recording needs the sample rate to be a multiple of the batch length. A length of 0
    raises `ValueError` naming it ("argument 'eeg_buffer_len': must be at least 1") and changes
    nothing."""

def clear_eeg_buffer() -> None:
    """Drops every buffered EEG sample (the module does so itself when the headset reports a new EEG
    configuration)."""

def clear_imu_buffer() -> None:
    """Drops every buffered IMU sample."""

def clear_imp_eeg_buffers() -> None:
    """Drops the lead-off frames of the four impedance windows."""

def get_eeg_buffer(take: int, clean: bool) -> builtins.list[builtins.list[float]]:
    """The oldest `take` buffered EEG samples (all of them for 0), as rows of 33 floats (see EEG
    buffer rows); with `clean` they are removed. The buffer is the one batches are formed from:
    samples removed here never reach a batch, so a program that polls with `clean` starves the
    EEG callback and an EDF recording. Without `clean` the same rows come back until a batch
    takes them."""

def get_imu_buffer(take: int, clean: bool) -> builtins.list[builtins.list[float]]:
    """Removes and returns the newest `take` buffered IMU samples (none for 0), the oldest of them
    first, as IMU rows; with `clean` the older ones are discarded too. The buffer holds fewer
    than `imu_buffer_len` samples: every `imu_buffer_len` samples go to the IMU callback."""

def parse_eeg_data(data: typing.Sequence[int], gain: EegSignalGain) -> builtins.list[float]:
    """Decodes one 108-byte frame of the EEG front end into 32 microvolt values at `gain`, channel 0
    first (see EEG channels); a frame of another length gives an empty list (and an Error
    record)."""

def calculate_fft_data(data: typing.Union[typing.Sequence[float], _SampleArray], fs: float) -> builtins.tuple[builtins.list[float], builtins.list[float]]:
    """The amplitude spectrum of `data` sampled at `fs` Hz, between 0 and 80 Hz (see Spectra). Empty
    input, `fs` 0 or a single sample give two empty lists."""

def apply_impendance_filter(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Stateful 30-32 Hz band-pass, the band of the impedance test signal; shares its state with
    impedance measurement."""

def apply_impendance_sosfiltfilt(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Zero-phase order-4 Butterworth 30-32 Hz band-pass."""

def apply_eeg_filter(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Stateful 2-45 Hz band-pass."""

def apply_eeg_sosfiltfilt(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Zero-phase order-4 Butterworth 2-45 Hz band-pass."""

def apply_lowpass_filter(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Zero-phase order-4 Butterworth 30 Hz low-pass, designed for 250 Hz."""

def apply_highpass_filter(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Zero-phase order-4 Butterworth 1 Hz high-pass, designed for 250 Hz."""

def apply_bandpass_filter(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Zero-phase order-4 Butterworth 8-13 Hz band-pass, designed for 250 Hz."""

def apply_bandstop_filter(data: typing.Union[typing.Sequence[float], _SampleArray], channel: int) -> builtins.list[float]:
    """Zero-phase order-4 Butterworth 49-51 Hz band-stop, designed for 250 Hz."""

def get_ble_device_info(id: str) -> asyncio.Future[int]:
    """Asks the headset's BLE module for its model, serial number, MAC and versions. The reply
    arrives as bytes through the received-data callback (feed them to a `MessageParser`).
    Resolves to the request's id once written; a failed write is only logged."""

def get_wifi_config(id: str) -> asyncio.Future[int]:
    """Asks for the Wi-Fi settings (the reply holds the stored password). Resolves to the request's
    id."""

def get_wifi_status(id: str) -> asyncio.Future[int]:
    """Asks for the Wi-Fi connection status. Resolves to the request's id."""

def set_ble_device_info(id: str, model: str, sn: str) -> asyncio.Future[int]:
    """Writes the model and serial number. Resolves to the request's id."""

def set_wifi_config(id: str, enable: bool, security: WiFiSecurity, ssid: str, password: str) -> asyncio.Future[int]:
    """Writes the Wi-Fi settings (`enable` turns 40 MHz channels on). The message is logged at Info
    with the password masked as "******". Resolves to the request's id. A message too long for a
    frame (an SSID of 100,000 characters) fails with `RuntimeError` "payload of ... bytes exceeds
    the frame limit of 65535 bytes" and only its size is logged."""

def start_edf_recording(output_dir: typing.Optional[str], code: str, sex: str, birthdate: str, name: str) -> str:
    """开始 EDF+ 录制

# Arguments
* `code` - 患者代码
* `sex` - 性别 (\"M\", \"F\", \"X\")
* `birthdate` - 出生日期 (格式: \"dd-MMM-yyyy\")
* `name` - 患者姓名"""

def stop_edf_recording() -> None:
    """停止 EDF+ 录制

# Example
```python
from zento_sdk import stop_edf_recording

stop_edf_recording()
```"""

def is_edf_recording() -> bool:
    """Whether a recording runs. In a child process forked while the parent records, False: the
    recording is the parent's."""

def add_edf_annotation(onset_seconds: float, duration_seconds: typing.Optional[float], description: str) -> None:
    """Add annotation to EDF recording

Adds a time-stamped annotation (marker/event) to the currently active EDF recording.
Annotations are saved as EDF+ TAL (Time-stamped Annotations Lists) format.

Args:
  onset_seconds: Time of annotation in seconds (relative to recording start)
  duration_seconds: Duration of annotation in seconds (optional, for event intervals)
  description: Annotation text/marker description

Returns: None

Example:
  ```python
  # Add instantaneous marker at 5.5 seconds
  add_edf_annotation(5.5, None, \"stimulus_onset\")

  # Add event marker with 2.5 second duration at 10.2 seconds
  add_edf_annotation(10.2, 2.5, \"task_block\")
  ```"""

@typing.final
class CentralAdapterState:
    """The numbers the adapter-state callback receives (as plain ints).

    Numbers: `Unknown` 0, `PoweredOn` 1, `PoweredOff` 2."""
    Unknown: typing.ClassVar[CentralAdapterState]
    PoweredOn: typing.ClassVar[CentralAdapterState]
    PoweredOff: typing.ClassVar[CentralAdapterState]
    def __new__(cls, value: int) -> CentralAdapterState: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class ConnectionState:
    """The numbers the connection-state callback receives (as plain ints): 0 Connecting, 1
    Connected, 2 Disconnecting, 3 Disconnected.

    Numbers: `Connecting` 0, `Connected` 1, `Disconnecting` 2, `Disconnected` 3."""
    Connecting: typing.ClassVar[ConnectionState]
    Connected: typing.ClassVar[ConnectionState]
    Disconnecting: typing.ClassVar[ConnectionState]
    Disconnected: typing.ClassVar[ConnectionState]
    def __new__(cls, value: int) -> ConnectionState: ...
    @property
    def int_value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class BLEDeviceInfo:
    """The Device Information of a connected peripheral."""
    @property
    def manufacturer(self) -> str: ...
    @property
    def model(self) -> str: ...
    @property
    def serial(self) -> str: ...
    @property
    def hardware(self) -> str: ...
    @property
    def firmware(self) -> str: ...

@typing.final
class ScanResult:
    """One peripheral seen by a scan: its id (for `ble_connect`), name, signal strength in dBm,
    whether it is in pairing mode and its battery level."""
    @property
    def id(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def rssi(self) -> int: ...
    @property
    def is_in_pairing_mode(self) -> bool: ...
    @property
    def battery_level(self) -> int: ...

def init_adapter() -> asyncio.Future[builtins.tuple[()]]:
    """Opens the first Bluetooth adapter and starts listening to its events. Await it before
    anything else of this section; a machine without an adapter resolves all the same, and the
    other calls then only log "No central adapter available."."""

def ble_start_scan(with_uuids: typing.Optional[typing.Sequence[str]] = None) -> None:
    """Starts scanning, for the peripherals that offer one of the service UUIDs `with_uuids` (a list
    of texts, not one text) or for all. Results go to the scan-result and discovered-device
    callbacks. A scan already requested makes it a no-op until `ble_stop_scan`; a scan that
    cannot start (no adapter, or refused by BlueZ) is logged at Warn with the reason."""

def ble_stop_scan() -> None:
    """Stops scanning and removes the scan-result and discovered-device callbacks: no result reaches
    them after it returned; set them again before the next scan."""

def ble_connect(id: str) -> asyncio.Future[builtins.tuple[()]]:
    """Connects to the peripheral `id` (a scan must have seen it), subscribes to its data and
    battery notifications and, when a device-information callback is set, reads its Device
    Information. The connection-state callback reports Connecting, then Connected or
    Disconnected. A second connect to a headset still connecting waits for the first and shares
    its outcome. A connect given up (`asyncio.wait_for` timing out) reports nothing more itself;
    a link that BlueZ brings up for it later is taken down again, and reported Disconnected as
    any link BlueZ drops. `id` must be a `str` that UTF-8 can hold: a lone surrogate raises
    `TypeError` "argument 'id': ..."."""

def ble_disconnect(id: str) -> asyncio.Future[builtins.tuple[()]]:
    """Drops the connection; the connection-state callback reports Disconnecting, then Disconnected."""

def set_adapter_state_callback(func: typing.Optional[typing.Callable[[int], object]]) -> None:
    """`func(state)` when the adapter is powered on or off (`CentralAdapterState` numbers); an
    adapter unplugged is reported PoweredOff."""

def set_device_discovered_callback(func: typing.Optional[typing.Callable[[str, ScanResult], object]]) -> None:
    """`func(id, result)` for each peripheral discovered while a scan runs."""

def set_scan_result_callback(func: typing.Optional[typing.Callable[[str, ScanResult], object]]) -> None:
    """`func(id, result)` for each advertisement with manufacturer data (battery level, pairing
    mode) while a scan runs."""

def set_connection_state_callback(func: typing.Optional[typing.Callable[[str, int], object]]) -> None:
    """`func(id, state)` for each connection change (`ConnectionState` numbers)."""

def set_received_data_callback(func: typing.Optional[typing.Callable[[str, builtins.bytes], object]]) -> None:
    """`func(id, data)` for each data notification: raw bytes of the headset's frames, replies and
    data alike. `MessageParser.receive_data` turns them into callbacks and JSON."""

def set_battery_level_callback(func: typing.Optional[typing.Callable[[str, int], object]]) -> None:
    """`func(id, level)` for each battery-level notification, the level as an int."""

def set_device_info_callback(func: typing.Optional[typing.Callable[[str, BLEDeviceInfo], object]]) -> None:
    """`func(id, info)` once per connect, with the Device Information read then. Set it before
    `ble_connect`: without it the connect reads no Device Information."""

def set_dfu_state_py_callback(func: typing.Optional[typing.Callable[[typing.Literal['Idle', 'Starting', 'Transferring', 'TransferFinished', 'Rebooting', 'Completed', 'Error']], object]]) -> None:
    """Register a Python callback for DFU state changes.

Callback signature: ``fn(state: str)``
where state is one of: \"Idle\", \"Starting\", \"Transferring\",
\"TransferFinished\", \"Rebooting\", \"Completed\", \"Error\""""

def set_dfu_progress_py_callback(func: typing.Optional[typing.Callable[[float, int, int], object]]) -> None:
    """Register a Python callback for DFU transfer progress.

Callback signature: ``fn(pct: float, uploaded: int, total: int)``"""

def tcp_start_dfu(client: ZentoClient, ota_path: str) -> asyncio.Future[builtins.tuple[()]]:
    """Start a TCP (WiFi) DFU update using an existing ZentoClient connection.

Args:
    client: An ``ZentoClient`` already connected to the device.
    ota_path: Path to the ``.ota`` firmware binary file.

The function returns as soon as the transfer is kicked off; state/progress
are delivered via the callbacks registered with
``set_dfu_state_py_callback`` / ``set_dfu_progress_py_callback``."""

def ble_start_dfu(device_id: str, ota_path: str) -> asyncio.Future[builtins.tuple[()]]:
    """Start a BLE DFU update using an existing BLE connection.

Args:
    device_id: The BLE peripheral ID string (from scan results).
    ota_path: Path to the ``.ota`` firmware binary file.

The caller must have already called ``await sdk.ble_connect(device_id)``
(i.e., the launcher already has a connection). This function reuses that
connection for the firmware transfer; the device reboots afterwards."""
