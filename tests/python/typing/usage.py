"""Typed use of every class of zento_sdk, checked by mypy in strict mode against the shipped stub.
It is only type-checked, never run. The one line marked below must be reported."""
import asyncio
import typing

import zento_sdk as z


def on_batch(batch: typing.Any) -> None:
    pass


async def session(address: str, port: int) -> None:
    client = z.ZentoClient(address, port)
    parser = z.MessageParser("device-1", z.MsgType.Zento)
    await client.start_stream(parser, z.EegSampleRate.SR_500Hz, z.EegSignalGain.GAIN_6, z.EegSignalSource.NORMAL)
    await client.update_eeg_config(z.EegSampleRate.SR_250Hz, z.EegSignalGain.GAIN_1, z.EegSignalSource.NORMAL)
    await client.set_imu_config(z.ImuSampleRate.SR_50Hz)
    await client.send_command(3, b"\x01")
    await client.disconnect_tcp()
    client.disconnect_tcp_blocking()
    tcp = z.PyTcpClient(address, port)
    await tcp.send_command(1, [1, 2, 3])
    tcp.disconnect_tcp_blocking()


def settings() -> float:
    config = z.LslConfig(stream_name="eeg", channel_count=32)
    config.sample_rate = 500.0
    inlet = z.LslInletConfig()
    inlet.stream_name = None
    name: typing.Optional[str] = inlet.stream_name
    wrong: int = config.stream_name  # deliberate type error
    return config.sample_rate + inlet.resolve_timeout + len(name or "")


def buffers() -> int:
    z.set_cfg(250, 100, 250)
    z.set_eeg_data_callback(on_batch)
    z.set_eeg_data_callback(None)
    rows: list[list[float]] = z.get_eeg_buffer(10, True)
    return len(rows) + len(z.get_imu_buffer(1, False))


def signals(samples: list[float]) -> float:
    z.set_env_noise_cfg(z.NoiseTypes.FIFTY, 250.0)
    cleaned = z.remove_env_noise(samples, 0) + z.apply_bandpass_filter(samples, 31)
    notch = z.NotchFilter(50.0, 250.0, 30.0).apply(cleaned)
    sos = z.SosFilter.create_band_pass(4, 250.0, 1.0, 40.0).apply(notch)
    low, high = z.LowPassFilter(250.0, 40.0), z.HighPassFilter(250.0, 1.0)
    band, stop = z.BandPassFilter(250.0, 1.0, 40.0), z.BandStopFilter(250.0, 48.0, 52.0)
    streamed = low.filter(sos) + high.filter(sos) + band.filter(sos) + [stop.apply(1.0), stop.r + band.w4]
    freqs, magnitudes = z.calculate_fft_data(streamed, 250.0)
    microvolts = z.parse_eeg_data(b"\x00\x00\x01", z.EegSignalGain.GAIN_6)
    return sum(freqs) + sum(magnitudes) + sum(microvolts)


def recording(directory: typing.Optional[str]) -> str:
    path = z.start_edf_recording(directory, "X", "M", "01-JAN-2000", "Name")
    z.add_edf_annotation(1.0, None, "start")
    recording_now: bool = z.is_edf_recording()
    z.stop_edf_recording()
    return path if recording_now else ""


async def discovery_and_update(client: z.ZentoClient) -> None:
    found = await z.mdns_start_scan("SN-1")
    await z.mdns_start_scan_multi(lambda result: None)
    await z.mdns_stop_scan()
    z.set_dfu_state_py_callback(lambda state: None)
    z.set_dfu_progress_py_callback(None)
    await z.tcp_start_dfu(client, "/tmp/image.bin")
    print(found)


def enums() -> list[int]:
    members: list[typing.SupportsInt] = [z.LogLevel.Info, z.NoiseTypes.FIFTY, z.WiFiSecurity(2), z.LeadOffChip.Chip1, z.LeadOffFreq.Dc,
               z.LeadOffCurrent.Cur6nA, z.CentralAdapterState.PoweredOn, z.ConnectionState.Connected]
    return [int(member) for member in members] + [z.MsgType(12).int_value]


def records(scan: z.ScanResult, info: z.BLEDeviceInfo, found: z.MdnsScanResult, stream: z.PyTcpStream) -> str:
    return f"{scan.id}{scan.rssi}{info.serial}{found.addr}:{found.port}{stream.__aiter__()}"


if __name__ == "__main__":
    asyncio.run(session("127.0.0.1", 1))
