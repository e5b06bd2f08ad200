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


def enums() -> list[int]:
    members: list[typing.SupportsInt] = [z.LogLevel.Info, z.NoiseTypes.FIFTY, z.WiFiSecurity(2), z.LeadOffChip.Chip1, z.LeadOffFreq.Dc,
               z.LeadOffCurrent.Cur6nA, z.CentralAdapterState.PoweredOn, z.ConnectionState.Connected]
    return [int(member) for member in members] + [z.MsgType(12).int_value]


def records(scan: z.ScanResult, info: z.BLEDeviceInfo, found: z.MdnsScanResult, stream: z.PyTcpStream) -> str:
    return f"{scan.id}{scan.rssi}{info.serial}{found.addr}:{found.port}{stream.__aiter__()}"


if __name__ == "__main__":
    asyncio.run(session("127.0.0.1", 1))
