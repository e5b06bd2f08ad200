"""The control channel: JSON lines over TCP on 127.0.0.1.

Each request is one object {"op": name, ...arguments}; each answer is one line,
{"ok": true, "result": ...} or {"ok": false, "error": text}. README.md lists the operations.
"""
import asyncio
import json

from .ble_advertisement import Advertisement
from .schema import to_dict
from .simulator import Simulator

POLL_SECONDS = 0.005
GARBAGE_BYTE = 0xA5  # not in the "TLVN" prefix, so garbage never passes for a header


async def _until(predicate, timeout: float, what: str) -> None:
    loop = asyncio.get_running_loop()
    deadline = loop.time() + timeout
    while not predicate():
        if loop.time() >= deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        await asyncio.sleep(POLL_SECONDS)


async def status(sim: Simulator) -> dict:
    d = sim.device
    return {
        "links": sim.link_count,
        "connections": sim.connections,
        "eeg_running": d.eeg_running,
        "imu_running": d.imu_running,
        "eeg_config": to_dict(d.eeg_config),
        "lead_off": to_dict(d.lead_off),
        "mode": sim.schema.EegMode.Name(d.mode),
        "imu_config": to_dict(d.imu_config),
        "next_seq": d.next_seq,
        "speed": sim.speed,
        "silent": sim.faults.silent,
        "reading_paused": sim.reading_paused,
    }


async def commands(sim: Simulator, since: int = 0, name: str | None = None) -> list[dict]:
    return sim.commands.query(since, name)


async def wait_commands(sim: Simulator, count: int = 1, since: int = 0, name: str | None = None,
                        timeout: float = 5.0) -> list[dict]:
    await _until(lambda: len(sim.commands.query(since, name)) >= count, timeout,
                 f"{count} commands named {name}" if name else f"{count} commands")
    return sim.commands.query(since, name)


async def wait_connections(sim: Simulator, count: int = 1, timeout: float = 5.0) -> int:
    await _until(lambda: sim.connections >= count, timeout, f"{count} connections")
    return sim.connections


async def wait_links(sim: Simulator, count: int = 0, timeout: float = 5.0) -> int:
    """Until exactly `count` hosts are connected: 0 once the last one has gone and been let go."""
    await _until(lambda: sim.link_count == count, timeout, f"{count} links")
    return sim.link_count


async def sent(sim: Simulator, since: int = 0) -> list[dict]:
    return sim.sent.query(since)


async def clear(sim: Simulator) -> None:
    sim.commands.clear()
    sim.sent.clear()


async def set_options(sim: Simulator, speed: float | None = None, next_seq: int | None = None,
                      battery_level: int | None = None, **identity: str) -> dict:
    """speed: data rate as a multiple of real time; next_seq: the next EEG sequence number;
    battery_level and the identity texts (model, sn, hw_version, fw_version) the device reports."""
    if speed is not None:
        if speed <= 0:
            raise ValueError("speed must be positive")
        sim.speed = speed
    if next_seq is not None:
        sim.device.next_seq = next_seq & 0xFFFFFFFF
    if battery_level is not None:
        sim.device.battery_level = battery_level
    for key, value in identity.items():
        if key not in ("model", "sn", "hw_version", "fw_version"):
            raise TypeError(f"unknown option {key!r}")
        setattr(sim.device.identity, key, value)
    return await status(sim)


async def fault(sim: Simulator, kind: str, count: int | None = None, seconds: float | None = None,
                data: str | None = None) -> None:
    """README.md describes each kind and its argument."""
    if kind == "garbage":
        sim.write_garbage(bytes.fromhex(data) if data else bytes([GARBAGE_BYTE]) * (count or 64))
    elif kind == "corrupt_crc":
        sim.faults.corrupt_remaining += count or 1
    elif kind == "seq_gap":
        sim.device.skip_samples(4 if count is None else count)
    elif kind == "close_mid_frame":
        sim.faults.cut_at = count or 0
    elif kind == "silence":
        sim.faults.silence(seconds)
    elif kind == "stop_reading":
        sim.pause_reading()
    elif kind == "close":
        sim.close_links()
    elif kind == "reset":
        sim.reset_links()
    else:
        raise ValueError(f"unknown fault {kind!r}")


async def resume(sim: Simulator) -> None:
    sim.resume()


async def burst(sim: Simulator, stream: str = "eeg", frames: int = 1) -> None:
    """Send `frames` data frames of `stream` at once, whether or not it is running."""
    if stream not in ("eeg", "imu"):
        raise ValueError(f"unknown stream {stream!r}")
    for _ in range(frames):
        sim.send_data(stream)


async def interject(sim: Simulator, kind: str, at_seq: int, until: str) -> None:
    """Before the first EEG frame from `at_seq` on: sends an IMU frame ("imu") or a battery report
    ("message"), then holds the EEG stream until the host sends a command named `until`."""
    sim.interject(kind, at_seq, until)


async def leadoff_amplitudes(sim: Simulator, microvolts: list[float]) -> None:
    """The test signal's amplitude on each of the 32 channels in lead-off mode (leadoff.py)."""
    sim.device.leadoff_signal.set_amplitudes(microvolts)


async def queue_imu(sim: Simulator, sensor: str, readings: list[list[float]]) -> None:
    """Raw readings of `sensor` ("accel", "gyro", "mag") for the next IMU messages (imu_readings.py)."""
    sim.device.queued_imu.queue(sensor, readings)


async def dfu_misbehave(sim: Simulator, kind: str, at: int | None = None) -> None:
    """Arms one misbehaviour of the firmware-update target (dfu_responder.MISBEHAVIOURS) for the
    chunk at offset `at` (the second chunk when not given)."""
    sim.dfu.arm(kind, at)


async def dfu_release(sim: Simulator) -> None:
    """Sends the answer that the "hold" or "reboot_later" misbehaviour kept back."""
    sim.emit_updates(sim.dfu.release())


async def dfu_report(sim: Simulator) -> dict:
    """What each update target ("mcu", "ble") received: size, announced digests, the chunks as
    [offset, length, finished], reboot commands, and the digests of the image it assembled."""
    return sim.dfu.report()


async def ble_report(sim: Simulator) -> dict:
    """The BLE face (--ble): every write (characteristic, hex, type), every scan's filter, every
    Connect's answer ("connected", "in_progress") and the number of Disconnect calls."""
    ble = sim.ble
    return {"writes": list(ble.writes), "scans": list(ble.scans), "connects": list(ble.connects),
            "disconnects": ble.disconnects}


async def ble_wait_connects(sim: Simulator, count: int = 1, timeout: float = 5.0) -> list[str]:
    """The BLE face: waits until `count` Connect calls have arrived; their answers."""
    await _until(lambda: len(sim.ble.connects) >= count, timeout, f"{count} BLE connects")
    return list(sim.ble.connects)


async def ble_refuse_scans(sim: Simulator, error: str = "org.bluez.Error.NotReady", count: int = 1) -> None:
    """The BLE face: the next `count` StartDiscovery calls are refused with `error`."""
    sim.ble.refusals.extend([error] * count)


async def ble_hold_services(sim: Simulator) -> None:
    """The BLE face: the next Connect brings the link up, and its services resolve (and the Connect
    is answered) only at ble_resolve_services."""
    await sim.ble.on_glib(setattr, sim.ble, "hold_services", True)


async def ble_resolve_services(sim: Simulator) -> None:
    await sim.ble.on_glib(sim.ble.resolve_services)


async def ble_announce(sim: Simulator, count: int = 1) -> None:
    """The BLE face: the headset's advertisement heard `count` times more."""
    await sim.ble.on_glib(sim.ble.announce, count)


async def ble_battery(sim: Simulator, level: int) -> None:
    """The BLE face: the battery level changes and is notified (while connected)."""
    sim.device.battery_level = level
    await sim.ble.on_glib(sim.ble.notify, sim.ble.BATTERY_CHAR, bytes([level]))


async def ble_blast(sim: Simulator, count: int, start: int = 0) -> None:
    """The BLE face: `count` data notifications at once (while connected), each the 4-byte
    big-endian number from `start` on; returns once all were sent."""
    await sim.ble.on_glib(sim.ble.blast, count, start)


async def ble_advertise(sim: Simulator, **advertisement) -> None:
    """The BLE face: what the headset advertises from now on (ble_advertisement.Advertisement's
    fields); BlueZ forgets the headset, so the next scan discovers it anew."""
    await sim.ble.on_glib(sim.ble.advertise, Advertisement(**advertisement))


async def ble_bluez(sim: Simulator, present: bool) -> None:
    """The BLE face: BlueZ leaves the bus (bluetoothd stopped) or comes back."""
    await sim.ble.on_glib(sim.ble.set_bluez_present, present)


async def ble_power(sim: Simulator, powered: bool) -> None:
    """The BLE face: powers the adapter off or on."""
    await sim.ble.on_glib(sim.ble.set_powered, powered)


async def ble_remove_interface(sim: Simulator, target: str, interface: str) -> None:
    """The BLE face: BlueZ removes one interface ("org.bluez.Battery1", ...) of the "adapter" or of
    the headset's "device" object, leaving the object."""
    await sim.ble.on_glib(sim.ble.remove_interface, target, interface)


async def ble_unplug(sim: Simulator) -> None:
    """The BLE face: the adapter in use is unplugged (its link drops, its devices and then the
    adapter object go)."""
    await sim.ble.on_glib(sim.ble.unplug)


async def ble_plug(sim: Simulator, name: str) -> None:
    """The BLE face: an adapter `name` ("hci1") is plugged in; the headset is found through it."""
    await sim.ble.on_glib(sim.ble.plug, name)


async def ble_read_order(sim: Simulator, value_before_reply: bool) -> None:
    """The BLE face: whether a read's Value change goes out before its reply (BlueZ's own order) or
    after it."""
    await sim.ble.on_glib(setattr, sim.ble, "value_before_reply", value_before_reply)


async def ble_notify_on_subscribe(sim: Simulator, notify: bool) -> None:
    """The BLE face: whether the headset answers a battery subscription with the current level."""
    await sim.ble.on_glib(setattr, sim.ble, "notify_on_subscribe", notify)


async def ble_restart_knowing(sim: Simulator, other_name: str, listed_before: str) -> None:
    """The BLE face: BlueZ restarts knowing the headset and another device named `other_name`, listed
    before the "headset" or the "adapter" in its object listing."""
    await sim.ble.on_glib(sim.ble.restart_knowing, other_name, listed_before)


async def ble_drop_with_malformed_data(sim: Simulator) -> None:
    """The BLE face: the link drops in a change that also carries a manufacturer data entry holding
    no bytes."""
    await sim.ble.on_glib(sim.ble.drop_link, True)


async def reset(sim: Simulator) -> None:
    sim.reset()
    if sim.ble is not None:
        await sim.ble.on_glib(sim.ble.reset)


OPS = {
    "status": status,
    "commands": commands,
    "wait_commands": wait_commands,
    "wait_connections": wait_connections,
    "wait_links": wait_links,
    "sent": sent,
    "clear": clear,
    "set": set_options,
    "fault": fault,
    "resume": resume,
    "burst": burst,
    "interject": interject,
    "leadoff_amplitudes": leadoff_amplitudes,
    "queue_imu": queue_imu,
    "dfu_misbehave": dfu_misbehave,
    "dfu_release": dfu_release,
    "dfu_report": dfu_report,
    "ble_report": ble_report,
    "ble_advertise": ble_advertise,
    "ble_power": ble_power,
    "ble_bluez": ble_bluez,
    "ble_wait_connects": ble_wait_connects,
    "ble_refuse_scans": ble_refuse_scans,
    "ble_hold_services": ble_hold_services,
    "ble_resolve_services": ble_resolve_services,
    "ble_announce": ble_announce,
    "ble_battery": ble_battery,
    "ble_remove_interface": ble_remove_interface,
    "ble_unplug": ble_unplug,
    "ble_plug": ble_plug,
    "ble_drop_with_malformed_data": ble_drop_with_malformed_data,
    "ble_blast": ble_blast,
    "ble_read_order": ble_read_order,
    "ble_notify_on_subscribe": ble_notify_on_subscribe,
    "ble_restart_knowing": ble_restart_knowing,
    "reset": reset,
}


async def _answer(sim: Simulator, line: bytes) -> dict:
    try:
        request = json.loads(line)
        handler = OPS[request.pop("op")]
    except (ValueError, KeyError, TypeError, AttributeError):
        text = line.decode(errors="replace").strip()
        return {"ok": False, "error": f"not a known operation: {text}"}
    try:
        return {"ok": True, "result": await handler(sim, **request)}
    except Exception as e:  # every failure goes back to the test that asked
        return {"ok": False, "error": f"{type(e).__name__}: {e}"}


def _is_shutdown(line: bytes) -> bool:
    try:
        return json.loads(line).get("op") == "shutdown"
    except (ValueError, AttributeError):
        return False


async def serve_control(sim: Simulator, shutdown: asyncio.Event, port: int = 0) -> asyncio.Server:
    """Serves the operations; "shutdown" is answered and then sets `shutdown`."""
    async def session(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        try:
            while line := await reader.readline():
                stopping = _is_shutdown(line)
                answer = {"ok": True, "result": None} if stopping else await _answer(sim, line)
                writer.write(json.dumps(answer).encode() + b"\n")
                await writer.drain()
                if stopping:
                    shutdown.set()
                    return
        except ConnectionError:
            pass
        finally:
            writer.close()

    return await asyncio.start_server(session, "127.0.0.1", port)
