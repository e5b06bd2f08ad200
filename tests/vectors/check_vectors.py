#!/usr/bin/python3
"""Checks frames.txt against independent oracles: python3-crcmod for every CRC-16/MODBUS trailer,
python3-protobuf for every Zento body (it must decode, re-encode to the same bytes, and render to
the expected JSON). Run by ctest; needs protoc on PATH."""

import json
import os
import subprocess
import sys
import tempfile

import crcmod.predefined

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.join(HERE, "..", "..", "proto")

HEADERS = {  # MsgType name: (header length, header version)
    "Zento": (11, 2), "Aplo": (11, 2), "Sorra": (12, 2), "Somnard": (12, 2),
    "Pelmor": (8, 1), "Fennic": (8, 1), "Morvik": (8, 0),
}


def read_vectors(path):
    vectors, current = [], None
    for raw in open(path, encoding="utf-8"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            current = {"name": line.strip("[]"), "type": "Zento"}
            vectors.append(current)
            continue
        key, _, value = line.partition(":")
        current[key.strip()] = value.strip()
    for v in vectors:
        v["bytes"] = bytes(int(h, 16) for h in v["frame"].replace("|", " ").split())
    return vectors


def load_messages(tmp):
    subprocess.run(["protoc", f"-I{SCHEMA_DIR}", f"--python_out={tmp}", "zento_proto.proto"], check=True)
    sys.path.insert(0, tmp)
    import zento_proto_pb2
    return zento_proto_pb2


def main():
    crc16 = crcmod.predefined.mkCrcFun("modbus")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        pb = load_messages(tmp)
        from google.protobuf import json_format
        for v in read_vectors(os.path.join(HERE, "frames.txt")):
            frame, name = v["bytes"], v["name"]
            header_length, version = HEADERS[v["type"]]
            prefix_length = 4 if v["type"] == "Morvik" else 7 if header_length == 12 else 6
            length = frame[prefix_length] | frame[prefix_length + 1] << 8
            if len(frame) != header_length + length + 2:
                failures.append(f"{name}: length field {length} does not fit {len(frame)} bytes")
                continue
            if version != 0:
                stored = frame[-2] | frame[-1] << 8
                if stored != crc16(frame[:-2]):
                    failures.append(f"{name}: CRC {stored:04X}, computed {crc16(frame[:-2]):04X}")
            if v["type"] != "Zento":
                continue
            source, destination = frame[8], frame[9]
            kind, message_type = {
                (2, 1): ("App2Ble", pb.AppBle), (1, 2): ("Ble2App", pb.BleApp),
                (2, 0): ("App2Mcu", pb.AppMain), (0, 2): ("Mcu2App", pb.MainApp),
            }[(source, destination)]
            body = frame[header_length:-2]
            message = message_type.FromString(body)
            if message.SerializeToString() != body:
                failures.append(f"{name}: body is not the canonical encoding of its message")
            rendered = json.dumps({kind: json_format.MessageToDict(message)}, separators=(",", ":"),
                                  ensure_ascii=False)
            if rendered != v["expect"]:
                failures.append(f"{name}: JSON\n  expected {v['expect']}\n  oracle   {rendered}")
    for f in failures:
        print("FAIL", f)
    print("checked frames.txt:", "ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
