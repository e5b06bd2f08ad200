"""Typed use of every class and function of zento_sdk, as a user program writes it. It is only
type-checked (mypy in strict mode, pyright), never run, and must check clean."""
import asyncio
import typing

import numpy
import numpy.typing

import zento_sdk as z


def on_batch(batch: dict[str, typing.Any]) -> None:
    rows: int = batch["rows"]
    print(rows)


def on_message(device_id: str, json_text: str) -> None:
    print(device_id, json_text)


def on_impedance(chip: int, kilo_ohms: list[float]) -> None:
    print(chip, kilo_ohms[0])


def on_dfu_state(state: str) -> None:
    print(state)


async def streaming(address: str, port: int) -> int:
    z.set_eeg_data_callback(on_batch)
    z.set_imu_data_callback(lambda rows: print(rows[0][0]))
    z.set_msg_resp_callback(on_message)
    z.set_imp_data_callback(on_impedance)
    client = z.ZentoClient(address, port)
    parser = z.MessageParser("device-1", z.MsgType.Zento)
    parser.receive_data(b"\x00")
    parser.receive_data([0, 1])
    started: int = await client.start_stream(parser, z.EegSampleRate.SR_500Hz, gain=z.EegSignalGain.GAIN_6)
    await client.start_data_stream(parser)
    ids: list[int] = [
        await client.update_eeg_config(z.EegSampleRate.SR_250Hz, z.EegSignalGain.GAIN_1, z.EegSignalSource.NORMAL),
        await client.set_eeg_config(z.EegSampleRate.SR_1000Hz, z.EegSignalGain.GAIN_24, z.EegSignalSource.TEST_SIGNAL),
        await client.enable_eeg_stream_mode(fs=z.EegSampleRate.SR_2000Hz),
        await client.set_imu_config(z.ImuSampleRate.SR_50Hz),
        await client.send_command(3, b"\x01"),
        await client.get_battery_level(),
        await client.get_device_info(),
        await client.get_eeg_config(),
        await client.get_imu_config(),
        await client.start_eeg_stream(),
        await client.stop_eeg_stream(),
        await client.start_imu_stream(),
        await client.stop_imu_stream(),
        await client.enable_impedance_detection_mode(True, z.LeadOffFreq.Ac31p2hz, z.LeadOffCurrent.Cur6nA),
        await client.start_leadoff_check(False, z.LeadOffFreq.Dc, z.LeadOffCurrent.Cur24uA),
        await client.stop_leadoff_check(),
        await client.disable_impedance_detection_mode(),
        await client.start_imu_gyro_calibration(),
        await client.start_imu_mag_calibration(),
    ]
    gyro = await client.stop_imu_gyro_calibration()
    if gyro is not None:
        x, y, zz = gyro
        print(x + y + zz)
    magnet: typing.Optional[tuple[float, float, float]] = await client.stop_imu_mag_calibration()
    samples = client.get_imu_calibration_sample_count() + client.get_imu_mag_calibration_sample_count()
    raw: list[tuple[float, float, float]] = client.pop_imu_mag_calibration_raw_samples()
    await client.set_imu_mag_calibration_advanced(1.0, 2.0, 3.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0)
    pending: asyncio.Future[int] = client.get_battery_level()
    await asyncio.wait_for(pending, timeout=5)
    done: tuple[()] = await client.disconnect_tcp()
    client.disconnect_tcp_blocking()
    z.set_eeg_data_callback(None)
    print(magnet, raw, done)
    return started + sum(ids) + samples


async def generic_tcp(address: str, port: int) -> bytes:
    tcp = z.PyTcpClient(address, port)
    await tcp.start_data_stream(z.MessageParser("device-2", z.MsgType(11)))
    msg_id: int = await tcp.send_command(1, [1, 2, 3])
    await tcp.disconnect_tcp()
    tcp.disconnect_tcp_blocking()
    print(msg_id)
    return b""


async def read_chunks(stream: z.PyTcpStream) -> int:
    total = 0
    async for chunk in stream:
        total += len(chunk)
    return total + len(await stream.__anext__())


def settings() -> float:
    config = z.LslConfig(stream_name="eeg", channel_count=32)
    config.sample_rate = 500.0
    inlet = z.LslInletConfig()
    inlet.stream_name = None
    name: typing.Optional[str] = inlet.stream_name
    return config.sample_rate + inlet.resolve_timeout + len(name or "") + len(config.source_id)


def buffers() -> int:
    z.set_cfg(250, 100, 250)
    rows: list[list[float]] = z.get_eeg_buffer(10, True)
    z.clear_eeg_buffer()
    z.clear_imu_buffer()
    z.clear_imp_eeg_buffers()
    return len(rows) + len(z.get_imu_buffer(1, False))


def signals(samples: list[float], array: numpy.typing.NDArray[numpy.float64],
            single: numpy.typing.NDArray[numpy.float32]) -> float:
    z.set_env_noise_cfg(z.NoiseTypes.FIFTY, 250.0)
    cleaned = z.remove_env_noise(samples, 0) + z.remove_env_noise_notch(array, 1)
    cleaned += z.remove_env_noise_sosfiltfilt(single, 2) + z.apply_bandpass_filter(array, 31)
    cleaned += z.apply_lowpass_filter(samples, 0) + z.apply_highpass_filter(samples, 0)
    cleaned += z.apply_bandstop_filter(samples, 0) + z.apply_eeg_filter(array, 0) + z.apply_eeg_sosfiltfilt(array, 0)
    cleaned += z.apply_impendance_filter(samples, 0) + z.apply_impendance_sosfiltfilt(samples, 0)
    notch = z.NotchFilter(50.0, 250.0, 30.0).apply(cleaned)
    sos = z.SosFilter.create_band_pass(4, 250.0, 1.0, 40.0).apply(numpy.asarray(notch))
    sos += z.SosFilter.create_low_pass(4, 250.0, 40.0).apply(sos) + z.SosFilter.create_high_pass(2, 250.0, 1.0).apply(sos)
    sos += z.SosFilter.create_band_stop(4, 250.0, 48.0, 52.0).apply(array)
    low, high = z.LowPassFilter(250.0, 40.0), z.HighPassFilter(250.0, 1.0)
    band, stop = z.BandPassFilter(250.0, 1.0, 40.0), z.BandStopFilter(250.0, 48.0, 52.0)
    streamed = low.filter(sos) + high.filter(array) + band.filter(single) + [stop.apply(1.0), stop.r + band.w4 + low.a]
    freqs, magnitudes = z.calculate_fft_data(numpy.asarray(streamed), 250.0)
    microvolts = z.parse_eeg_data(b"\x00\x00\x01", z.EegSignalGain.GAIN_6)
    return sum(freqs) + sum(magnitudes) + sum(microvolts)


def recording(directory: typing.Optional[str]) -> str:
    path = z.start_edf_recording(directory, "X", "M", "01-JAN-2000", "Name")
    z.add_edf_annotation(1.0, None, "start")
    z.add_edf_annotation(2.0, 0.5, "block")
    recording_now: bool = z.is_edf_recording()
    z.stop_edf_recording()
    return path if recording_now else ""


async def discovery() -> z.ZentoClient:
    address, port = await asyncio.wait_for(z.mdns_start_scan("SN-1"), timeout=10)
    found: list[z.MdnsScanResult] = []
    await z.mdns_start_scan_multi(found.append)
    await z.mdns_stop_scan()
    for result in found:
        print(result.fullname, result.hostname, result.addr, result.port, result.sn, result.model)
    return z.ZentoClient(address, port)


async def ble(device_id: str) -> None:
    z.set_adapter_state_callback(lambda state: print(state == z.CentralAdapterState.PoweredOn))
    z.set_scan_result_callback(lambda id, result: print(id, result.rssi, result.is_in_pairing_mode))
    z.set_device_discovered_callback(lambda id, result: print(result.name, result.battery_level))
    z.set_connection_state_callback(lambda id, state: print(state == z.ConnectionState.Connected))
    parser = z.MessageParser(device_id, z.MsgType.Zento)
    z.set_received_data_callback(lambda id, data: parser.receive_data(data))
    z.set_battery_level_callback(lambda id, level: print(level + 1))
    z.set_device_info_callback(lambda id, info: print(info.manufacturer, info.model, info.serial, info.hardware,
                                                      info.firmware))
    await z.init_adapter()
    z.ble_start_scan(["0000180d-0000-1000-8000-00805f9b34fb"])
    z.ble_stop_scan()
    await z.ble_connect(device_id)
    ids: list[int] = [
        await z.get_ble_device_info(device_id),
        await z.get_wifi_config(device_id),
        await z.get_wifi_status(device_id),
        await z.set_ble_device_info(device_id, "model", "SN-1"),
        await z.set_wifi_config(device_id, True, z.WiFiSecurity.SECURITY_WPA2_MIXED_PSK, "ssid", "secret"),
    ]
    await z.ble_disconnect(device_id)
    z.set_scan_result_callback(None)
    print(ids)


async def update(client: z.ZentoClient, device_id: str) -> None:
    z.set_dfu_state_py_callback(on_dfu_state)
    z.set_dfu_progress_py_callback(lambda percent, uploaded, total: print(f"{percent:.1f} % {uploaded}/{total}"))
    await z.tcp_start_dfu(client, "/tmp/image.ota")
    await z.ble_start_dfu(device_id, "/tmp/image.ota")
    z.set_dfu_progress_py_callback(None)


def enums() -> list[int]:
    members: list[typing.SupportsInt] = [
        z.LogLevel.Info, z.NoiseTypes.FIFTY, z.WiFiSecurity(2), z.LeadOffChip.Chip1, z.LeadOffFreq.Dc,
        z.LeadOffCurrent.Cur6nA, z.CentralAdapterState.PoweredOn, z.ConnectionState.Connected,
        z.EegSampleRate.SR_None, z.ImuSampleRate.SR_NONE, z.EegSignalSource.SHORTED,
    ]
    return [int(member) for member in members] + [z.MsgType(12).int_value]


def version() -> str:
    return z.__version__
