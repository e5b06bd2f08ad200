"""The module's registration and the Python-visible shape of its type and function objects."""
import gc
import weakref

import pytest

import _zento_testkit as kit
import zento_sdk
from zento_sdk import _zento_sdk as m

MODULE = "zento_sdk._zento_sdk"

# The whole registration order.
REGISTRATION_ORDER = [
    "LogLevel", "MsgType", "NoiseTypes", "EegSampleRate", "EegSignalGain", "EegSignalSource",
    "ImuSampleRate", "WiFiSecurity", "LeadOffChip", "LeadOffFreq", "LeadOffCurrent", "MdnsScanResult",
    "ZentoClient", "MessageParser", "NotchFilter", "SosFilter", "PyTcpClient", "PyTcpStream", "LslConfig",
    "LslInletConfig", "LowPassFilter", "HighPassFilter", "BandPassFilter", "BandStopFilter",
    "set_env_noise_cfg", "remove_env_noise", "remove_env_noise_notch", "remove_env_noise_sosfiltfilt",
    "set_msg_resp_callback", "set_eeg_data_callback", "set_imu_data_callback", "set_imp_data_callback",
    "mdns_start_scan", "mdns_start_scan_multi", "mdns_stop_scan", "set_cfg", "clear_eeg_buffer",
    "clear_imu_buffer", "clear_imp_eeg_buffers", "get_eeg_buffer", "get_imu_buffer", "parse_eeg_data",
    "calculate_fft_data", "apply_impendance_filter", "apply_impendance_sosfiltfilt", "apply_eeg_filter",
    "apply_eeg_sosfiltfilt", "apply_lowpass_filter", "apply_highpass_filter", "apply_bandpass_filter",
    "apply_bandstop_filter", "get_ble_device_info", "get_wifi_config", "get_wifi_status",
    "set_ble_device_info", "set_wifi_config", "start_edf_recording", "stop_edf_recording",
    "is_edf_recording", "add_edf_annotation", "CentralAdapterState", "ConnectionState", "BLEDeviceInfo",
    "ScanResult", "init_adapter", "ble_start_scan", "ble_stop_scan", "ble_connect", "ble_disconnect",
    "set_adapter_state_callback", "set_device_discovered_callback", "set_scan_result_callback",
    "set_connection_state_callback", "set_received_data_callback", "set_battery_level_callback",
    "set_device_info_callback", "set_dfu_state_py_callback", "set_dfu_progress_py_callback",
    "tcp_start_dfu", "ble_start_dfu",
]

ENUMS = ["MsgType", "NoiseTypes", "EegSampleRate", "EegSignalGain", "EegSignalSource", "ImuSampleRate",
         "WiFiSecurity", "LeadOffChip", "LeadOffFreq", "LeadOffCurrent", "CentralAdapterState",
         "ConnectionState"]

# class name: (__module__, __text_signature__, __doc__, can be called to make an instance)
CLASSES = {
    "LogLevel": ("builtins", None, None, False),
    **{name: (MODULE, "(value)", "", True) for name in ENUMS},
    "MdnsScanResult": ("builtins", None, None, False),
    "MessageParser": (MODULE, "(device_id, msg_type)", "", True),
    "BLEDeviceInfo": ("builtins", None, None, False),
    "ScanResult": ("builtins", None, None, False),
}
CALLBACK_SETTERS = ["set_msg_resp_callback", "set_eeg_data_callback", "set_imu_data_callback",
                    "set_imp_data_callback"]


def test_all_follows_the_registration_order():
    assert m.__all__ == REGISTRATION_ORDER
    assert all(hasattr(m, name) for name in m.__all__)
    assert zento_sdk.__all__ == m.__all__
    assert all(getattr(zento_sdk, name) is getattr(m, name) for name in m.__all__)
    assert not hasattr(m, "__version__")
    assert m.__doc__ == ""


@pytest.mark.parametrize("name", CLASSES)
def test_class_shape(name):
    cls = getattr(m, name)
    module, signature, doc, instantiable = CLASSES[name]
    assert (cls.__module__, cls.__qualname__, cls.__bases__) == (module, name, (object,))
    assert cls.__text_signature__ == signature
    assert cls.__doc__ == doc
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    if not instantiable:
        with pytest.raises(TypeError, match="cannot create"):
            cls()


def test_class_docstrings_keep_their_text_after_the_signature():
    assert m.LogLevel.__doc__ is None and m.ScanResult.__text_signature__ is None


@pytest.fixture(scope="module")
def instances():
    return {
        "enum member": m.LeadOffChip.Chip1,
        "constructed enum": m.MsgType(11),
        "LogLevel member": m.LogLevel.Info,
        "MessageParser": m.MessageParser("dev", m.MsgType.Zento),
        "ScanResult": kit.make_scan_result("id", "name", -70, True, 100),
        "MdnsScanResult": kit.make_mdns_scan_result(7000),
    }


@pytest.mark.parametrize("kind", ["enum member", "constructed enum", "LogLevel member", "MessageParser",
                                  "ScanResult", "MdnsScanResult"])
def test_instances_have_no_dict_no_weakref_and_are_not_gc_tracked(instances, kind):
    obj = instances[kind]
    assert not gc.is_tracked(obj)
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(obj)
    with pytest.raises(AttributeError):
        obj.undeclared = 1


@pytest.mark.parametrize("name", CALLBACK_SETTERS)
def test_function_objects_are_bound_to_the_module(name):
    function = getattr(m, name)
    assert function.__self__ is m
    assert function.__module__ == m.__name__ == MODULE
    assert function.__name__ == name
    assert function.__text_signature__ == "(func)"
    assert function.__doc__ is None


def test_methods_carry_their_text_signature():
    assert m.MessageParser.receive_data.__text_signature__ == "($self, data)"
    assert m.MessageParser.receive_data.__doc__ is None


# The interface records from which the type stub is generated: their type texts come from the
# converters of each parameter and result; a hand-written text only where no converter tells it.
@pytest.mark.parametrize("name, lines", [
    ("take_u8", ["take_u8(value: int) -> int"]),
    ("take_f64", ["take_f64(value: float) -> float"]),
    ("take_bytes", ["take_bytes(value: typing.Sequence[int]) -> builtins.list[int]"]),
    ("take_floats", ["take_floats(value: typing.Sequence[float]) -> builtins.list[float]"]),
    ("take_strs", ["take_strs(value: typing.Sequence[str]) -> builtins.list[str]"]),
    ("cell_value_or", ["cell_value_or(cell: typing.Optional[Cell] = None, otherwise: int) -> int"]),
    ("Cell", ["Cell.__new__() -> Cell",
              "Cell.mutate(callback: typing.Any) -> None",
              "Cell.inspect(callback: typing.Any) -> None",
              "Cell.make(value: int) -> Cell",
              "Cell.value_if_positive() -> typing.Optional[int]",
              "Cell.value: int"]),
    ("ScanResult", ["ScanResult.id: str", "ScanResult.name: str", "ScanResult.rssi: int",
                    "ScanResult.is_in_pairing_mode: bool", "ScanResult.battery_level: int"]),
    ("MdnsScanResult", ["MdnsScanResult.fullname: str", "MdnsScanResult.hostname: str",
                        "MdnsScanResult.addr: str", "MdnsScanResult.port: int",
                        "MdnsScanResult.sn: str", "MdnsScanResult.model: str"]),
])
def test_interface_records_take_their_types_from_the_converters(name, lines):
    assert kit.interface_record(name) == lines
