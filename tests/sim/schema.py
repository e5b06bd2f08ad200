"""The device messages, generated from proto/*.proto with protoc when the simulator starts.

Nothing generated is kept: protoc writes into a temporary folder that is removed once the modules
are imported.
"""
import importlib
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from types import SimpleNamespace

from google.protobuf.json_format import MessageToDict

from .frames import Module, build_frame

DEFAULT_PROTO_DIR = Path(__file__).resolve().parents[2] / "proto"


class Schema(SimpleNamespace):
    """Every message, top-level enum and enum value of the schema as an attribute
    (schema.AppMain, schema.EegSr, schema.EEG_SR_250Hz, ...)."""

    def decode_host_message(self, source: int, destination: int, payload: bytes):
        """A frame from the host decodes as AppBle when addressed to BLE, as AppMain otherwise."""
        if source != Module.APP or destination == Module.APP:
            raise ValueError(f"not a host frame: source {source}, destination {destination}")
        cls = self.AppBle if destination == Module.BLE else self.AppMain
        return cls.FromString(payload)

    def decode_device_message(self, source: int, destination: int, payload: bytes):
        if destination != Module.APP or source == Module.APP:
            raise ValueError(f"not a device frame: source {source}, destination {destination}")
        cls = self.BleApp if source == Module.BLE else self.MainApp
        return cls.FromString(payload)

    def frame_device_message(self, message) -> bytes:
        source = Module.BLE if isinstance(message, self.BleApp) else Module.MCU
        return build_frame(message.SerializeToString(), source, Module.APP)

    def frame_host_message(self, message) -> bytes:
        destination = Module.BLE if isinstance(message, self.AppBle) else Module.MCU
        return build_frame(message.SerializeToString(), Module.APP, destination)


def to_dict(message) -> dict:
    """Field names as in the schema, enums by value name, absent fields left out."""
    return MessageToDict(message, preserving_proto_field_name=True)


def load_schema(proto_dir: Path = DEFAULT_PROTO_DIR) -> Schema:
    protos = sorted(Path(proto_dir).glob("*.proto"))
    if not protos:
        raise FileNotFoundError(f"no .proto files in {proto_dir}")
    out = tempfile.mkdtemp(prefix="zento-sim-proto-")
    try:
        subprocess.run(["protoc", f"--python_out={out}", f"-I{proto_dir}", *map(str, protos)],
                       check=True)
        # Generated modules import each other by bare name, so the folder goes on the path while
        # they load.
        sys.path.insert(0, out)
        try:
            modules = [importlib.import_module(p.stem + "_pb2") for p in protos]
        finally:
            sys.path.remove(out)
    finally:
        shutil.rmtree(out, ignore_errors=True)
    names = {}
    for module in modules:
        for name in module.DESCRIPTOR.message_types_by_name:
            names[name] = getattr(module, name)
        for name, enum in module.DESCRIPTOR.enum_types_by_name.items():
            names[name] = getattr(module, name)
            names.update((value.name, value.number) for value in enum.values)
    return Schema(**names)
