# The interface of zento_sdk._zento_sdk, generated from the module's declarations by
# zento_stubgen: do not edit by hand.
import asyncio
import builtins
import typing

import numpy
import numpy.typing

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
    def __new__(cls, addr: str, port: int) -> ZentoClient: ...
    def start_data_stream(self, py_parser: MessageParser) -> asyncio.Future[builtins.tuple[()]]: ...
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
    def send_command(self, msg_id: int, data: typing.Sequence[int]) -> asyncio.Future[int]: ...
    def get_battery_level(self) -> asyncio.Future[int]: ...
    def get_device_info(self) -> asyncio.Future[int]: ...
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
    def start_leadoff_check(self, loop_check: bool, freq: LeadOffFreq, current: LeadOffCurrent) -> asyncio.Future[int]: ...
    def disable_impedance_detection_mode(self) -> asyncio.Future[int]:
        """Disable impedance detection and gracefully switch back to normal EEG mode.

Automatically sends the stop_leadoff_check command, sleeps for 150ms for channel silence,
and finally issues the start_eeg_stream command to resume the normal high-frequency EEG stream."""
    def stop_leadoff_check(self) -> asyncio.Future[int]: ...
    def start_eeg_stream(self) -> asyncio.Future[int]: ...
    def stop_eeg_stream(self) -> asyncio.Future[int]: ...
    def start_imu_stream(self) -> asyncio.Future[int]: ...
    def stop_imu_stream(self) -> asyncio.Future[int]: ...
    def get_eeg_config(self) -> asyncio.Future[int]: ...
    def get_imu_config(self) -> asyncio.Future[int]: ...
    def set_eeg_config(self, fs: EegSampleRate, gain: EegSignalGain, signal: EegSignalSource) -> asyncio.Future[int]: ...
    def update_eeg_config(self, fs: EegSampleRate, gain: EegSignalGain, signal: EegSignalSource) -> asyncio.Future[int]:
        """One-key transactional Pause-Apply-Resume API to hot-reload EEG configuration.

Expects all three parameters to be fully provided, unlike start_stream which allows partial config merges."""
    def set_imu_config(self, fs: ImuSampleRate) -> asyncio.Future[int]: ...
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
    def __new__(cls, device_id: str, msg_type: MsgType) -> MessageParser: ...
    def receive_data(self, data: typing.Sequence[int]) -> None: ...

@typing.final
class NotchFilter:
    def __new__(cls, f0: float, fs: float, quality: float) -> NotchFilter: ...
    def apply(self, signal: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]]) -> builtins.list[float]: ...

@typing.final
class SosFilter:
    @staticmethod
    def create_low_pass(order: int, fs: float, lowcut: float) -> SosFilter: ...
    @staticmethod
    def create_high_pass(order: int, fs: float, highcut: float) -> SosFilter: ...
    @staticmethod
    def create_band_pass(order: int, fs: float, lowcut: float, highcut: float) -> SosFilter: ...
    @staticmethod
    def create_band_stop(order: int, fs: float, lowcut: float, highcut: float) -> SosFilter: ...
    def apply(self, signal: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]]) -> builtins.list[float]: ...

@typing.final
class PyTcpClient:
    def __new__(cls, addr: str, port: int) -> PyTcpClient: ...
    def start_data_stream(self, py_parser: MessageParser) -> asyncio.Future[builtins.tuple[()]]: ...
    def send_command(self, msg_id: int, data: typing.Sequence[int]) -> asyncio.Future[int]: ...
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
    def filter(self, iter: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]]) -> builtins.list[float]: ...
    def apply(self, input: float) -> float: ...

@typing.final
class HighPassFilter:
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
    def filter(self, iter: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]]) -> builtins.list[float]: ...
    def apply(self, input: float) -> float: ...

@typing.final
class BandPassFilter:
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
    def filter(self, iter: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]]) -> builtins.list[float]: ...
    def apply(self, input: float) -> float: ...

@typing.final
class BandStopFilter:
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
    def filter(self, iter: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]]) -> builtins.list[float]: ...
    def apply(self, input: float) -> float: ...

def set_env_noise_cfg(noise_type: NoiseTypes, fs: float) -> None: ...

def remove_env_noise(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def remove_env_noise_notch(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def remove_env_noise_sosfiltfilt(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def set_msg_resp_callback(func: typing.Optional[typing.Callable[[str, str], object]]) -> None: ...

def set_eeg_data_callback(func: typing.Optional[typing.Callable[[builtins.dict[str, typing.Any]], object]]) -> None: ...

def set_imu_data_callback(func: typing.Optional[typing.Callable[[builtins.list[builtins.list[float]]], object]]) -> None: ...

def set_imp_data_callback(func: typing.Optional[typing.Callable[[int, builtins.list[float]], object]]) -> None: ...

def mdns_start_scan(with_sn: typing.Optional[str] = None) -> asyncio.Future[builtins.tuple[str, int]]: ...

def mdns_start_scan_multi(callback: typing.Callable[[MdnsScanResult], object]) -> asyncio.Future[builtins.tuple[()]]: ...

def mdns_stop_scan() -> asyncio.Future[builtins.tuple[()]]: ...

def set_cfg(eeg_buffer_len: int, imu_buffer_len: int, imp_win_len: int) -> None: ...

def clear_eeg_buffer() -> None: ...

def clear_imu_buffer() -> None: ...

def clear_imp_eeg_buffers() -> None: ...

def get_eeg_buffer(take: int, clean: bool) -> builtins.list[builtins.list[float]]: ...

def get_imu_buffer(take: int, clean: bool) -> builtins.list[builtins.list[float]]: ...

def parse_eeg_data(data: typing.Sequence[int], gain: EegSignalGain) -> builtins.list[float]: ...

def calculate_fft_data(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], fs: float) -> builtins.tuple[builtins.list[float], builtins.list[float]]: ...

def apply_impendance_filter(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def apply_impendance_sosfiltfilt(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def apply_eeg_filter(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def apply_eeg_sosfiltfilt(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def apply_lowpass_filter(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def apply_highpass_filter(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def apply_bandpass_filter(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def apply_bandstop_filter(data: typing.Union[typing.Sequence[float], numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]], channel: int) -> builtins.list[float]: ...

def get_ble_device_info(id: str) -> asyncio.Future[int]: ...

def get_wifi_config(id: str) -> asyncio.Future[int]: ...

def get_wifi_status(id: str) -> asyncio.Future[int]: ...

def set_ble_device_info(id: str, model: str, sn: str) -> asyncio.Future[int]: ...

def set_wifi_config(id: str, enable: bool, security: WiFiSecurity, ssid: str, password: str) -> asyncio.Future[int]: ...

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

def is_edf_recording() -> bool: ...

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

def init_adapter() -> asyncio.Future[builtins.tuple[()]]: ...

def ble_start_scan(with_uuids: typing.Optional[typing.Sequence[str]] = None) -> None: ...

def ble_stop_scan() -> None: ...

def ble_connect(id: str) -> asyncio.Future[builtins.tuple[()]]: ...

def ble_disconnect(id: str) -> asyncio.Future[builtins.tuple[()]]: ...

def set_adapter_state_callback(func: typing.Optional[typing.Callable[[int], object]]) -> None: ...

def set_device_discovered_callback(func: typing.Optional[typing.Callable[[str, ScanResult], object]]) -> None: ...

def set_scan_result_callback(func: typing.Optional[typing.Callable[[str, ScanResult], object]]) -> None: ...

def set_connection_state_callback(func: typing.Optional[typing.Callable[[str, int], object]]) -> None: ...

def set_received_data_callback(func: typing.Optional[typing.Callable[[str, builtins.bytes], object]]) -> None: ...

def set_battery_level_callback(func: typing.Optional[typing.Callable[[str, int], object]]) -> None: ...

def set_device_info_callback(func: typing.Optional[typing.Callable[[str, BLEDeviceInfo], object]]) -> None: ...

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
