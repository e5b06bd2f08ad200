"""The headset as a BLE peripheral, seen through BlueZ's D-Bus interface.

python3-dbusmock's bluez5 template plays BlueZ in this process, on the bus that
DBUS_SYSTEM_BUS_ADDRESS names (tests run a private dbus-daemon), with one adapter hci0. The
headset appears when a scan starts whose filter is empty or names its advertised service: a device
announced with its advertisement at once (ble_advertisement.py: name, service, manufacturer data),
RSSI included, as BlueZ announces a device it found: the host reads a discovered device's
properties when it handles the discovery, which must not find defaults. A changed advertisement
makes BlueZ forget the headset, as one that left range and came back: the next scan discovers it
anew. Connecting
resolves its services: the data service (notify and write characteristics), Battery and Device
Information, filled from the device model. Writes to the write characteristic reach the simulator
as a link's received bytes; what the simulator sends the link goes out as notifications of the
notify characteristic, one frame per notification; closing the link (the close fault, an update
target's close) is the peripheral disconnecting. Every write is kept, piece by piece, for the
control channel, which can also power the adapter off and on.

Where BlueZ differs from a plain GATT server, it is played as BlueZ behaves: Connect brings the
link up (Connected) and is answered only once the services are resolved (ServicesResolved), and
a Connect while one is pending is refused with org.bluez.Error.InProgress; the control channel can
hold the resolution until it says so. Every successful ReadValue comes with a change of the
characteristic's Value, as BlueZ updates its cache: by default just after the reply, and on request
in BlueZ's own order, just before it. A device's properties are announced in BlueZ's order (Address,
Name and Alias before RSSI, UUIDs, Adapter and the advertisement's data), the name as advertised,
whatever the characters: dbus-daemon passes on any valid UTF-8, Unicode noncharacters included.
BlueZ can come back knowing the headset and another device, listed before the headset or before
the adapter in its object listing; a scan hears that device too. StartDiscovery can be refused on request
(org.bluez.Error.NotReady, as an adapter that is not ready answers), and the advertisement can be
heard again on request, as BlueZ reports each advertising report. BlueZ can leave the bus and
come back on request, as bluetoothd stopped and started again: the name org.bluez is released, and
the links and the headset are gone with it (what the process still announces then is not BlueZ's).
BlueZ adds org.bluez.Battery1 to a connected device whose battery service it resolved and removes
that interface alone when the link drops; the adapter carries org.bluez.LEAdvertisingManager1 too,
and the control channel can remove such a secondary interface on its own. The adapter can be
unplugged (its devices go first, then the adapter with all its interfaces) and another plugged in.
A link can drop with an advertisement entry that holds no bytes in the same change.

dbus-python is used on the GLib thread only; the asyncio side reaches it with GLib.idle_add.
"""
import asyncio
import concurrent.futures
import itertools
import os
import threading

import dbus
import dbus.mainloop.glib
import dbus.service
from dbusmock import mockobject
from dbusmock.templates import bluez5
from gi.repository import GLib

from .ble_advertisement import Advertisement

ADAPTER = "hci0"
ADDRESS = "02:00:5E:10:EE:01"
OTHER_ADDRESS = "02:00:5E:10:EE:02"
OTHER_BATTERY = 33  # in the other device's manufacturer data
RSSI = -48
DATA_SERVICE = "0d740001-d26f-4dbb-95e8-a4f5c55c57a9"
WRITE_CHAR = "0d740002-d26f-4dbb-95e8-a4f5c55c57a9"
NOTIFY_CHAR = "0d740003-d26f-4dbb-95e8-a4f5c55c57a9"
BATTERY_SERVICE = "0000180f-0000-1000-8000-00805f9b34fb"
BATTERY_CHAR = "00002a19-0000-1000-8000-00805f9b34fb"
INFO_SERVICE = "0000180a-0000-1000-8000-00805f9b34fb"
# Device Information: manufacturer, model, serial, hardware, firmware.
INFO_CHARS = ("00002a29", "00002a24", "00002a25", "00002a27", "00002a26")
SERVICE_IFACE = "org.bluez.GattService1"
BATTERY_IFACE = "org.bluez.Battery1"
ADVERTISING_IFACE = "org.bluez.LEAdvertisingManager1"
CHAR_IFACE = "org.bluez.GattCharacteristic1"

_link_ids = itertools.count(1000)


def _plain(method):
    """dbusmock runs a method's code when it is a plain function, not a bound method."""
    return lambda obj, *args: method(obj, *args)


def _update(obj, interface: str, properties: dict) -> None:
    """Sets properties and announces them (dbusmock's UpdateProperties cannot send a dictionary)."""
    obj.props[interface].update(properties)
    obj.EmitSignal(dbus.PROPERTIES_IFACE, "PropertiesChanged", "sa{sv}as", [interface, properties, []])


def _bytes(data: bytes) -> dbus.Array:
    return dbus.Array([dbus.Byte(b) for b in data], signature="y")


def _add_deferred_method(obj, interface: str, name: str, method) -> None:
    """A method without arguments or result whose reply `method(obj, reply, error)` sends when it
    chooses (dbusmock's own methods answer when they return)."""
    def call(self, reply, error):
        method(self, reply, error)

    dbus_method = dbus.service.method(interface, in_signature="", out_signature="",
                                      async_callbacks=("reply", "error"))(call)
    dbus_method.__name__ = name
    obj.methods.setdefault(interface, {})[name] = ("", "", "", dbus_method)


def _bluez_error(name: str, text: str) -> dbus.exceptions.DBusException:
    return dbus.exceptions.DBusException(text, name=name)


class BleLink:
    """The connected host, as the simulator sees it."""

    def __init__(self, peripheral: "BlePeripheral") -> None:
        self.id = next(_link_ids)
        self._peripheral = peripheral

    def write(self, data: bytes) -> None:
        GLib.idle_add(self._peripheral.notify, NOTIFY_CHAR, bytes(data))

    def close(self) -> None:
        GLib.idle_add(self._peripheral.drop_link)

    reset = close

    def pause_reading(self) -> None:
        pass

    def resume_reading(self) -> None:
        pass


class BlePeripheral:
    BATTERY_CHAR = BATTERY_CHAR

    def __init__(self, sim, loop) -> None:
        self.sim = sim
        self.loop = loop  # the simulator's asyncio loop
        self.advertisement = Advertisement()
        self.writes: list[dict] = []  # every WriteValue: characteristic, hex, type
        self.scans: list[list[str]] = []  # the filter of every scan started
        self.connects: list[str] = []  # every Connect's answer since the reset: "connected", "in_progress"
        self.disconnects = 0  # Disconnect calls since the reset
        self.refusals: list[str] = []  # the errors the next StartDiscovery calls answer with
        self.hold_services = False  # the next Connect's services resolve only on request
        self.value_before_reply = False  # a read's Value change goes out before its reply, as BlueZ sends it
        self.notify_on_subscribe = True  # a battery subscription is answered with the current level
        self.other_name: str | None = None  # the name of the other device BlueZ knows, if any
        self._pending_connects: list = []  # (reply, error) of the Connect waiting for its services
        self._link: BleLink | None = None
        self.bluez_present = True
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, name="ble-peripheral", daemon=True)

    def start(self) -> None:
        self._thread.start()
        if not self._ready.wait(15):
            raise RuntimeError("the BLE peripheral did not come up")

    async def on_glib(self, fn, *args):
        """Runs fn on the GLib thread and returns its result once it ran: what it announced is then
        ahead of every later D-Bus message of this process."""
        done = concurrent.futures.Future()

        def call() -> bool:
            try:
                done.set_result(fn(*args))
            except Exception as e:  # goes back to the control request
                done.set_exception(e)
            return False

        GLib.idle_add(call)
        return await asyncio.wrap_future(done)

    # ---- GLib thread ---------------------------------------------------------------------------

    def _run(self) -> None:
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = self._bus = dbus.SystemBus()
        self._bus_name = dbus.service.BusName(bluez5.BUS_NAME, bus, allow_replacement=True,
                                              replace_existing=True, do_not_queue=True)
        # The mock logs every call; the simulator's stdout carries only its ports line.
        self.root = mockobject.DBusMockObject(self._bus_name, "/", mockobject.OBJECT_MANAGER_IFACE,
                                              {}, os.devnull, True)
        mockobject.objects["/"] = self.root
        self.root.AddTemplate("bluez5", None)
        self.plug(ADAPTER)
        self._ready.set()
        GLib.MainLoop().run()

    def plug(self, name: str) -> None:
        """An adapter is plugged in; the headset is found through it from now on."""
        self.root.AddAdapter(name, "zento-sim")
        self.adapter_path = f"/org/bluez/{name}"
        adapter = mockobject.objects[self.adapter_path]
        adapter.AddMethod(bluez5.ADAPTER_IFACE, "StartDiscovery", "", "", _plain(self._start_discovery))
        adapter.props[ADVERTISING_IFACE] = self._advertising_manager()
        self._announce(self.adapter_path, ADVERTISING_IFACE)
        self.device_path = f"{self.adapter_path}/dev_{ADDRESS.replace(':', '_')}"

    @staticmethod
    def _advertising_manager() -> dict:
        return {"ActiveInstances": dbus.Byte(0), "SupportedInstances": dbus.Byte(5),
                "SupportedIncludes": dbus.Array(["tx-power", "local-name"], signature="s")}

    def unplug(self) -> None:
        """The adapter in use is unplugged: BlueZ drops its link and removes its devices, then the
        adapter object with every interface it has."""
        self.drop_link()
        self._forget_device()
        adapter = mockobject.objects[self.adapter_path]
        interfaces = sorted({i for i in [*adapter.props, *adapter.methods] if i.startswith("org.bluez.")})
        self.root.RemoveObject(self.adapter_path)
        self.root.EmitSignal(mockobject.OBJECT_MANAGER_IFACE, "InterfacesRemoved", "oas",
                             [dbus.ObjectPath(self.adapter_path), dbus.Array(interfaces, signature="s")])

    def remove_interface(self, target: str, interface: str) -> None:
        """BlueZ removes one secondary interface of the adapter or of the headset's device object; the
        object and its other interfaces stay."""
        path = self.adapter_path if target == "adapter" else self.device_path
        obj = mockobject.objects[path]
        if interface not in obj.props:
            raise RuntimeError(f"{path} has no {interface}")
        del obj.props[interface]
        self.root.EmitSignal(mockobject.OBJECT_MANAGER_IFACE, "InterfacesRemoved", "oas",
                             [dbus.ObjectPath(path), dbus.Array([interface], signature="s")])

    def _start_discovery(self, adapter) -> None:
        if self.refusals:
            error = self.refusals.pop(0)
            raise _bluez_error(error, "Resource Not Ready" if error == "org.bluez.Error.NotReady" else "Failed")
        bluez5.StartDiscovery(adapter)
        discovery_filter = adapter.props[bluez5.ADAPTER_IFACE]["DiscoveryFilter"] or {}
        wanted = [str(u).lower() for u in discovery_filter.get("UUIDs", [])]
        self.scans.append(wanted)
        if self.other_name is not None:
            _update(mockobject.objects[self._other_path()], bluez5.DEVICE_IFACE, self._other_advertised())
        if wanted and self.advertisement.service not in wanted:
            return
        if self.device_path in mockobject.objects:
            _update(mockobject.objects[self.device_path], bluez5.DEVICE_IFACE, self._advertised())
        else:
            self._add_device()

    def _advertised(self, adv: Advertisement | None = None, battery: int | None = None) -> dict:
        """An advertisement's properties in BlueZ's order: the name (and the alias BlueZ derives from
        it) first."""
        adv = adv or self.advertisement
        data = adv.manufacturer_data(self.sim.device.battery_level if battery is None else battery)
        properties = {}
        if adv.name is not None:
            properties["Name"] = dbus.String(adv.name)
            properties["Alias"] = dbus.String(adv.name)
        properties.update({
            "RSSI": dbus.Int16(RSSI),
            "UUIDs": dbus.Array([adv.service], signature="s"),
            "ManufacturerData": dbus.Dictionary({dbus.UInt16(adv.company_key): dbus.Array(_bytes(data), variant_level=1)},
                                                signature="qv"),
        })
        return properties

    def _device_properties(self, address: str, advertised: dict) -> dict:
        """A device's properties in BlueZ's order."""
        properties = {"Address": address, "AddressType": "public"}
        properties.update({k: advertised[k] for k in ("Name", "Alias") if k in advertised})
        properties.update({"Paired": False, "Trusted": False, "Blocked": False, "LegacyPairing": False,
                           "RSSI": advertised["RSSI"], "Connected": False, "UUIDs": advertised["UUIDs"],
                           "Adapter": dbus.ObjectPath(self.adapter_path),
                           "ManufacturerData": advertised["ManufacturerData"], "ServicesResolved": False})
        return properties

    def announce(self, count: int) -> None:
        """The headset's advertisement heard `count` times more (while it is known)."""
        device = mockobject.objects.get(self.device_path)
        if device is None:
            raise RuntimeError("no scan has found the headset")
        for _ in range(count):
            _update(device, bluez5.DEVICE_IFACE, self._advertised())

    def _add_device(self) -> None:
        self.root.AddObject(self.device_path, bluez5.DEVICE_IFACE, self._device_properties(ADDRESS, self._advertised()), [
            ("Disconnect", "", "", _plain(self._disconnect)),
        ])
        _add_deferred_method(mockobject.objects[self.device_path], bluez5.DEVICE_IFACE, "Connect", self._connect)
        self._announce(self.device_path, bluez5.DEVICE_IFACE)

    def _forget_device(self) -> None:
        """Removes the headset and its GATT objects, innermost first, as BlueZ drops a device."""
        paths = [p for p in mockobject.objects if p == self.device_path or p.startswith(self.device_path + "/")]
        for path in sorted(paths, reverse=True):
            interfaces = [i for i in mockobject.objects[path].props if i.startswith("org.bluez.")]
            self.root.RemoveObject(path)
            self.root.EmitSignal(mockobject.OBJECT_MANAGER_IFACE, "InterfacesRemoved", "oas",
                                 [dbus.ObjectPath(path), dbus.Array(interfaces, signature="s")])

    def _other_path(self) -> str:
        return f"{self.adapter_path}/dev_{OTHER_ADDRESS.replace(':', '_')}"

    def _other_advertised(self) -> dict:
        return self._advertised(Advertisement(name=self.other_name), OTHER_BATTERY)

    def restart_knowing(self, other_name: str, listed_before: str) -> None:
        """BlueZ leaves the bus and comes back knowing the headset (not connected) and another
        device named `other_name`, which its object listing gives before the "headset" or before
        the "adapter"."""
        self.set_bluez_present(False)
        self._add_device()
        self.other_name = other_name
        self.root.AddObject(self._other_path(), bluez5.DEVICE_IFACE,
                            self._device_properties(OTHER_ADDRESS, self._other_advertised()), [])
        before = self.device_path if listed_before == "headset" else self.adapter_path
        listing = list(mockobject.objects.items())
        other = next(item for item in listing if item[0] == self._other_path())
        listing.remove(other)
        listing.insert(next(i for i, (path, _) in enumerate(listing) if path == before), other)
        mockobject.objects.clear()
        mockobject.objects.update(listing)
        self.set_bluez_present(True)

    def _forget_other(self) -> None:
        if self.other_name is not None and self._other_path() in mockobject.objects:
            self.root.RemoveObject(self._other_path())
            self.root.EmitSignal(mockobject.OBJECT_MANAGER_IFACE, "InterfacesRemoved", "oas",
                                 [dbus.ObjectPath(self._other_path()), dbus.Array([bluez5.DEVICE_IFACE], signature="s")])
        self.other_name = None

    def advertise(self, advertisement: Advertisement) -> None:
        if self._link is not None:
            raise RuntimeError("the headset is connected: BlueZ keeps a connected device")
        self.advertisement = advertisement
        self._forget_device()

    def set_powered(self, powered: bool) -> None:
        adapter = mockobject.objects[self.adapter_path]
        if bool(adapter.props[bluez5.ADAPTER_IFACE]["Powered"]) != powered:
            _update(adapter, bluez5.ADAPTER_IFACE, {"Powered": dbus.Boolean(powered)})

    def set_bluez_present(self, present: bool) -> None:
        """BlueZ leaves the bus, or comes back. Leaving, it releases org.bluez first: the link it
        held and the headset it knew are gone, and announcing that now is no word of BlueZ's. Back,
        it knows no headset until a scan finds it again."""
        if present == self.bluez_present:
            return
        self.bluez_present = present
        if present:
            self._bus.request_name(bluez5.BUS_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
            return
        self._bus.release_name(bluez5.BUS_NAME)
        self.hold_services = False
        self.drop_link()
        self._forget_device()
        self._forget_other()

    def reset(self) -> None:
        """The adapter powered and the first advertisement; BlueZ forgets a headset that advertised
        another. Runs after the links' closing, which the GLib thread was handed first."""
        self.set_bluez_present(True)
        if self.adapter_path != f"/org/bluez/{ADAPTER}" or self.adapter_path not in mockobject.objects:
            if self.adapter_path in mockobject.objects:
                self.unplug()
            self.plug(ADAPTER)
        adapter = mockobject.objects[self.adapter_path]
        if ADVERTISING_IFACE not in adapter.props:
            adapter.props[ADVERTISING_IFACE] = self._advertising_manager()
            self._announce(self.adapter_path, ADVERTISING_IFACE)
        self.refusals.clear()
        self.hold_services = False
        self.value_before_reply = False
        self.notify_on_subscribe = True
        self._forget_other()
        # The level BlueZ has cached, which a read returns, is the device's again.
        battery = self._char_path(BATTERY_CHAR)
        if battery is not None:
            mockobject.objects[battery].props[CHAR_IFACE]["Value"] = _bytes(bytes([self.sim.device.battery_level]))
        self.resolve_services()
        self.connects.clear()
        self.disconnects = 0
        self.set_powered(True)
        if self.advertisement != Advertisement():
            self.advertise(Advertisement())

    def _connect(self, device, reply, error) -> None:
        props = device.props[bluez5.DEVICE_IFACE]
        if self._pending_connects:
            self.connects.append("in_progress")
            error(_bluez_error("org.bluez.Error.InProgress", "In Progress"))
            return
        self.connects.append("connected")
        if props["Connected"] and props["ServicesResolved"]:
            reply()
            return
        self._pending_connects.append((reply, error))
        # The link is up at once; the services resolve a moment later (or when the test says).
        _update(device, bluez5.DEVICE_IFACE, {"Connected": dbus.Boolean(True)})
        self._link = BleLink(self)
        self.loop.call_soon_threadsafe(self.sim.link_opened, self._link)
        if not self.hold_services:
            GLib.idle_add(self.resolve_services)

    def resolve_services(self) -> bool:
        """Resolves the services of the link that is up and answers the Connect that waits."""
        device = mockobject.objects.get(self.device_path)
        self.hold_services = False
        replies, self._pending_connects = self._pending_connects, []
        if device is not None and self._link is not None:
            self._add_services()
            device.props[BATTERY_IFACE] = {"Percentage": dbus.Byte(self.sim.device.battery_level)}
            self._announce(self.device_path, BATTERY_IFACE)
            _update(device, bluez5.DEVICE_IFACE, {"ServicesResolved": dbus.Boolean(True)})
        for reply, _ in replies:
            reply()
        return False  # an idle callback that runs once

    def _disconnect(self, device) -> None:
        self.disconnects += 1
        self.drop_link()

    def drop_link(self, with_malformed_data: bool = False) -> None:
        """The link drops; with `with_malformed_data`, the change that says so also carries a
        manufacturer data entry that holds no bytes, beside one that does."""
        device = mockobject.objects.get(self.device_path)
        if device is None or self._link is None:
            return
        link, self._link = self._link, None
        pending, self._pending_connects = self._pending_connects, []
        for _, error in pending:
            error(_bluez_error("org.bluez.Error.Failed", "Software caused connection abort"))
        change = {}
        if with_malformed_data:
            good = self._advertised()["ManufacturerData"]
            change["ManufacturerData"] = dbus.Dictionary({dbus.UInt16(0x0001): dbus.String("no bytes", variant_level=1),
                                                          **good}, signature="qv")
        change.update({"Connected": dbus.Boolean(False), "ServicesResolved": dbus.Boolean(False)})
        _update(device, bluez5.DEVICE_IFACE, change)
        if BATTERY_IFACE in device.props:
            self.remove_interface("device", BATTERY_IFACE)
        self.loop.call_soon_threadsafe(self.sim.link_closed, link)

    def _add_services(self) -> None:
        if f"{self.device_path}/service0001" in mockobject.objects:
            return
        identity = self.sim.device.identity
        info = ("Zento", identity.model, identity.sn, identity.hw_version, identity.fw_version)
        self._add_service(1, DATA_SERVICE, [
            (NOTIFY_CHAR, ["notify"], b""),
            (WRITE_CHAR, ["write", "write-without-response"], b""),
        ])
        self._add_service(2, BATTERY_SERVICE, [(BATTERY_CHAR, ["read", "notify"], bytes([self.sim.device.battery_level]))])
        self._add_service(3, INFO_SERVICE, [(f"{short}-0000-1000-8000-00805f9b34fb", ["read"], text.encode())
                                            for short, text in zip(INFO_CHARS, info)])

    def _add_service(self, number: int, uuid: str, characteristics) -> None:
        service_path = f"{self.device_path}/service{number:04x}"
        self.root.AddObject(service_path, SERVICE_IFACE, {
            "UUID": uuid, "Device": dbus.ObjectPath(self.device_path), "Primary": True}, [])
        self._announce(service_path, SERVICE_IFACE)
        for index, (char_uuid, flags, value) in enumerate(characteristics):
            path = f"{service_path}/char{index:04x}"
            self.root.AddObject(path, CHAR_IFACE, {
                "UUID": char_uuid, "Service": dbus.ObjectPath(service_path),
                "Flags": dbus.Array(flags, signature="s"), "Value": _bytes(value),
                "Notifying": False}, [
                ("ReadValue", "a{sv}", "ay", _plain(self._read_value)),
                ("WriteValue", "aya{sv}", "", _plain(self._write_value)),
                ("StartNotify", "", "", _plain(self._start_notify)),
                ("StopNotify", "", "", ""),
            ])
            self._announce(path, CHAR_IFACE)

    def _announce(self, path: str, interface: str) -> None:
        obj = mockobject.objects[path]
        self.root.EmitSignal(mockobject.OBJECT_MANAGER_IFACE, "InterfacesAdded", "oa{sa{sv}}",
                             [dbus.ObjectPath(path), {interface: obj.props[interface]}])

    def _char_path(self, uuid: str) -> str | None:
        for path, obj in mockobject.objects.items():
            if path.startswith(self.device_path) and CHAR_IFACE in obj.props and obj.props[CHAR_IFACE]["UUID"] == uuid:
                return path
        return None

    def _read_value(self, char, options):
        value = char.props[CHAR_IFACE]["Value"]
        # BlueZ updates its cache with what it read and announces it: before the reply (dbus-python
        # sends the reply once this returns), or after it.
        if self.value_before_reply:
            _update(char, CHAR_IFACE, {"Value": value})
        else:
            GLib.idle_add(lambda: _update(char, CHAR_IFACE, {"Value": value}) and False)
        return value

    def _write_value(self, char, value, options):
        data = bytes(value)
        uuid = str(char.props[CHAR_IFACE]["UUID"])
        self.writes.append({"characteristic": uuid, "hex": data.hex(), "type": str(options.get("type", ""))})
        if uuid == WRITE_CHAR and self._link is not None:
            self.loop.call_soon_threadsafe(self.sim.link_received, self._link, data)

    def _start_notify(self, char) -> None:
        char.props[CHAR_IFACE]["Notifying"] = True
        # A battery subscription is answered with the current level, unless the test says otherwise.
        if char.props[CHAR_IFACE]["UUID"] == BATTERY_CHAR and self.notify_on_subscribe:
            GLib.idle_add(self.notify, BATTERY_CHAR, bytes([self.sim.device.battery_level]))

    def blast(self, count: int, start: int) -> None:
        """A flood of data notifications, as a headset streaming faster than the host reads."""
        for number in range(start, start + count):
            self.notify(NOTIFY_CHAR, number.to_bytes(4, "big"))

    def notify(self, uuid: str, data: bytes) -> bool:
        path = self._char_path(uuid)
        if path is not None and self._link is not None:
            _update(mockobject.objects[path], CHAR_IFACE, {"Value": _bytes(data)})
        return False  # an idle callback that runs once
