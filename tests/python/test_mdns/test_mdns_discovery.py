"""mDNS discovery against headsets that python3-zeroconf announces and packets written by hand,
inside a network namespace of its own (see conftest.py)."""
import asyncio
import gc
import logging
import re
import socket
import struct
import weakref

import pytest

import zento_sdk as z
from client_support import connect
from .mdns_peers import A, PTR, SERVICE_TYPE, SRV, TXT, WAIT, Results, announcement, instance, name_bytes, record, response, run
from zento_kernel_support import wait_until

NSEC = 47
MARKER_PORT = 9000  # a headset announced last: once it is reported, every packet before it was read


def announce_marker(injector) -> None:
    injector.send(announcement("marker", MARKER_PORT, [b"sn=M"]))


def result(name: str, port: int, sn: str = "", model: str = "") -> tuple:
    return (instance(name), f"{name}.local.", "127.0.0.1", port, sn, model)


def test_the_one_shot_finds_a_headset_by_serial_number_and_the_client_connects_to_it(headsets, simulator, parser):
    headsets.announce("zento-a", 7001, {"sn": "A1", "model": "Z32"})
    headsets.announce("zento-b", simulator.port, {"sn": "B2", "model": "Z32"})
    found = run(z.mdns_start_scan, "B2")
    assert found == ("127.0.0.1", simulator.port)
    client = z.ZentoClient(*found)
    try:
        connect(simulator, client, parser)
    finally:
        client.disconnect_tcp_blocking()


def test_the_continuous_scan_reports_each_announcement_once(headsets, injector, results, mdns_log):
    assert run(z.mdns_start_scan_multi, results) == ()
    first = headsets.announce("zento-a", 7001, {"sn": "A1", "model": "Z32"})
    headsets.announce("zento-b", 7002, {"sn": "B2", "model": "Z33"})
    results.wait_for_port(7001)
    results.wait_for_port(7002)
    announce_marker(injector)
    # Repeated announcements and answers to the browser's queries carry nothing new.
    assert sorted(results.wait_for_port(MARKER_PORT)) == sorted(
        [result("zento-a", 7001, "A1", "Z32"), result("zento-b", 7002, "B2", "Z33"), result("marker", MARKER_PORT, "M")])

    # A withdrawn headset is gone for a new one-shot, and reported again once it comes back.
    headsets.withdraw(first)
    assert wait_until(lambda: any(m.endswith("ServiceRemoved") for m in mdns_log()), WAIT), mdns_log()
    assert run(z.mdns_start_scan)[1] in (7002, MARKER_PORT)
    headsets.announce("zento-a", 7001, {"sn": "A1", "model": "Z32"})
    assert wait_until(lambda: results.ports().count(7001) == 2, WAIT), results.items()
    assert sorted(results.ports()) == [7001, 7001, 7002, MARKER_PORT]


# Each case: the serial number asked for, the headsets announced in order (name, port, TXT
# strings), and the port of the one the one-shot must take.
SERIAL_NUMBER_CASES = {
    "exact match after a longer one": ("A123", [("a1234", 7001, [b"sn=A1234"]), ("a123", 7002, [b"sn=A123"])], 7002),
    "no sn property is taken": ("A123", [("a1234", 7001, [b"sn=A1234"]), ("nosn", 7003, [b"model=Z32"])], 7003),
    "no case folding": ("a123", [("upper", 7001, [b"sn=A123"]), ("lower", 7002, [b"sn=a123"])], 7002),
    "no trimming": ("A123", [("spaced", 7001, [b"sn=A123 "]), ("exact", 7002, [b"sn=A123"])], 7002),
    "empty text takes an sn without value": ("", [("a1234", 7001, [b"sn=A1234"]), ("bare", 7004, [b"sn"])], 7004),
    "empty text takes an sn that is not UTF-8": ("", [("a1234", 7001, [b"sn=A1234"]), ("binary", 7004, [b"sn=\xff"])], 7004),
    "no filter takes the first": (None, [("first", 7005, [b"sn=X"]), ("second", 7006, [b"sn=Y"])], 7005),
    "the last of more headsets than a browse once held": (
        "S11", [(f"h{i}", 7100 + i, [f"sn=S{i}".encode()]) for i in range(12)], 7111),
}


@pytest.mark.parametrize("with_sn, announced, port", SERIAL_NUMBER_CASES.values(), ids=SERIAL_NUMBER_CASES.keys())
def test_the_one_shot_takes_the_first_headset_whose_serial_number_matches_or_is_absent(injector, results, with_sn,
                                                                                        announced, port):
    # The continuous scan keeps the browser listening: the one-shot then starts from the headsets
    # it knows, in the order they were announced.
    run(z.mdns_start_scan_multi, results)
    for name, headset_port, txt in announced:
        injector.send(announcement(name, headset_port, txt))
    results.wait_for_port(announced[-1][1])
    assert run(z.mdns_start_scan, with_sn) == ("127.0.0.1", port)


def test_the_one_shot_result_is_a_plain_tuple_with_or_without_none(injector, results):
    run(z.mdns_start_scan_multi, results)
    injector.send(announcement("zento-a", 7001, [b"sn=A1"]))
    results.wait_for_port(7001)
    found = run(z.mdns_start_scan)
    assert type(found) is tuple and found == run(z.mdns_start_scan, None) == ("127.0.0.1", 7001)
    with pytest.raises(AttributeError):
        found.addr


def test_a_stop_ends_a_pending_one_shot(mdns_log):
    async def main():
        scan = asyncio.ensure_future(z.mdns_start_scan("nobody"))
        # The one-shot's browse has started once it logs the browser's first event.
        assert await asyncio.to_thread(wait_until, lambda: any(m.endswith("SearchStarted") for m in mdns_log()), WAIT)
        assert await asyncio.wait_for(z.mdns_stop_scan(), WAIT) == ()
        with pytest.raises(RuntimeError, match="^Failed to scan for mDNS service: No service found$"):
            await asyncio.wait_for(scan, WAIT)

    asyncio.run(main())
    assert wait_until(lambda: "Receiver disconnected" in mdns_log(), WAIT), mdns_log()


def test_a_cancelled_or_finished_one_shot_ends_only_its_own_browse(injector, results, mdns_log):
    run(z.mdns_start_scan_multi, results)
    started = lambda: sum(m.endswith("SearchStarted") for m in mdns_log())
    assert wait_until(lambda: started() == 1, WAIT), mdns_log()

    async def cancel_a_pending_one_shot():
        scan = asyncio.ensure_future(z.mdns_start_scan("nobody"))
        assert await asyncio.to_thread(wait_until, lambda: started() == 2, WAIT), mdns_log()
        scan.cancel()
        with pytest.raises(asyncio.CancelledError):
            await scan

    asyncio.run(cancel_a_pending_one_shot())
    injector.send(announcement("zento-a", 7001, [b"sn=A1"]))
    results.wait_for_port(7001)
    assert run(z.mdns_start_scan, "A1") == ("127.0.0.1", 7001)
    injector.send(announcement("zento-b", 7002, [b"sn=B2"]))
    assert results.wait_for_port(7002) == [result("zento-a", 7001, "A1"), result("zento-b", 7002, "B2")]


def test_after_a_stop_the_callable_is_released_and_never_called_again(injector):
    earlier, later = Results(), Results()
    run(z.mdns_start_scan_multi, earlier)
    injector.send(announcement("zento-a", 7001, [b"sn=A1"]))
    earlier.wait_for_port(7001)
    assert run(z.mdns_stop_scan) == ()
    released = weakref.ref(earlier)
    seen = earlier.items()
    run(z.mdns_start_scan_multi, later)
    injector.send(announcement("zento-b", 7002, [b"sn=B2"]))
    announce_marker(injector)
    later.wait_for_port(MARKER_PORT)
    assert earlier.items() == seen
    del earlier
    gc.collect()
    assert released() is None
    run(z.mdns_stop_scan)


def test_a_second_start_replaces_the_callable_without_a_second_scan(injector, results):
    replaced = Results()
    assert run(z.mdns_start_scan_multi, replaced) == ()
    assert run(z.mdns_start_scan_multi, results) == ()
    injector.send(announcement("zento-a", 7001, [b"sn=A1"]))
    announce_marker(injector)
    assert results.wait_for_port(MARKER_PORT) == [result("zento-a", 7001, "A1"), result("marker", MARKER_PORT, "M")]
    assert replaced.items() == []


def test_a_start_while_a_scan_runs_tells_the_new_callable_the_known_headsets_once(injector, results, mdns_log):
    earlier = Results()
    run(z.mdns_start_scan_multi, earlier)
    injector.send(announcement("zento-a", 7001, [b"sn=A1"]))
    earlier.wait_for_port(7001)
    # No announcement follows: the headset is told from what the browser already knows.
    run(z.mdns_start_scan_multi, results)
    results.wait_for_port(7001)
    injector.send(announcement("zento-b", 7002, [b"sn=B2"]))
    announce_marker(injector)
    assert results.wait_for_port(MARKER_PORT) == [result("zento-a", 7001, "A1"), result("zento-b", 7002, "B2"),
                                                  result("marker", MARKER_PORT, "M")]
    assert earlier.items() == [result("zento-a", 7001, "A1")]
    # The scan it replaced is gone: one stop ends the browse, and one scan hears of it.
    assert run(z.mdns_stop_scan) == ()
    assert wait_until(lambda: "SearchStopped" in mdns_log(), WAIT), mdns_log()
    assert mdns_log().count("SearchStopped") == 1


def test_a_none_callable_logs_the_type_error_at_each_result(injector, caplog):
    logger = "zento_sdk.python.zento.py_mod_zento"
    errors = lambda: [r.getMessage() for r in caplog.records if r.name == logger and r.levelno == logging.ERROR]
    assert run(z.mdns_start_scan_multi, None) == ()
    try:
        injector.send(announcement("zento-a", 7001, [b"sn=A1"]))
        injector.send(announcement("zento-b", 7002, [b"sn=B2"]))
        assert wait_until(lambda: len(errors()) == 2, WAIT), errors()
        assert set(errors()) == {"Error in Python mdns callback: TypeError: 'NoneType' object is not callable"}
    finally:
        run(z.mdns_stop_scan)


def test_a_service_without_address_is_reported_once_an_address_arrives(injector, results, mdns_log):
    run(z.mdns_start_scan_multi, results)
    injector.send(announcement("bare", 7001, [b"sn=A1"], addresses=()))
    announce_marker(injector)
    assert results.wait_for_port(MARKER_PORT) == [result("marker", MARKER_PORT, "M")]
    assert wait_until(lambda: f"No address found for service: {instance('bare')}" in mdns_log(), WAIT), mdns_log()
    injector.send(response(record("bare.local.", A, 120, socket.inet_aton("127.0.0.1"))))
    assert results.wait_for_port(7001)[-1] == result("bare", 7001, "A1")


def test_services_without_an_address_are_logged_five_at_a_time_then_counted(injector, results, mdns_log):
    run(z.mdns_start_scan_multi, results)
    services = 160
    for first in range(0, services, 16):  # 16 services a packet, none with an address
        records = []
        for i in range(first, first + 16):
            records += [record(SERVICE_TYPE, PTR, 120, name_bytes(instance(f"bare{i}"))),
                        record(instance(f"bare{i}"), SRV, 120, struct.pack("!HHH", 0, 0, 7001) + name_bytes(f"bare{i}.local.")),
                        record(instance(f"bare{i}"), TXT, 120, b"\x04sn=B")]
        injector.send(response(*records))
    announce_marker(injector)
    results.wait_for_port(MARKER_PORT)
    run(z.mdns_stop_scan)  # the scan's end tells what it suppressed
    assert wait_until(lambda: "mdns scan stopped" in mdns_log(), WAIT), mdns_log()
    written = [m for m in mdns_log() if m.startswith("No address found for service: ")]
    summary = re.compile(r"Suppressed (\d+) records like: No address found for service: \{\}")
    suppressed = sum(int(found.group(1)) for found in map(summary.fullmatch, mdns_log()) if found)
    assert len(written) + suppressed == services
    assert 5 <= len(written) < services // 2


# Addresses a headset announces, and the address it is then reported with (None: not reported).
UNSPECIFIED_CASES = {
    "0.0.0.0 before a real address": (("0.0.0.0", "127.0.0.1"), "127.0.0.1"),
    ":: beside a real address": (("::", "127.0.0.1"), "127.0.0.1"),
    "only unspecified addresses": (("0.0.0.0", "::"), None),
}


@pytest.mark.parametrize("addresses, reported", UNSPECIFIED_CASES.values(), ids=UNSPECIFIED_CASES.keys())
def test_an_unspecified_address_is_never_a_headsets_address(injector, results, mdns_log, addresses, reported):
    run(z.mdns_start_scan_multi, results)
    injector.send(announcement("zento-u", 7001, [b"sn=U"], addresses))
    injector.send(announcement("zento-b", 7002, [b"sn=U"]))
    announce_marker(injector)
    assert [item[2] for item in results.wait_for_port(MARKER_PORT) if item[3] == 7001] == ([reported] if reported else [])
    if reported is None:
        warning = f"No address found for service: {instance('zento-u')}"
        assert wait_until(lambda: warning in mdns_log(), WAIT), mdns_log()
    # The one-shot takes the first of the two whose address reaches it.
    assert run(z.mdns_start_scan, "U") == ("127.0.0.1", 7001 if reported else 7002)


# TXT strings and the sn and model texts a result carries.
TXT_CASES = {
    "both properties": ([b"sn=A123", b"model=Z32"], "A123", "Z32"),
    "model without value, sn not UTF-8": ([b"model", b"sn=\xffA"], "", ""),
    "UTF-8 beyond ASCII": ([b"sn=\xc3\xa9", b"model=Z\xe2\x82\xac"], "\u00e9", "Z\u20ac"),
    "first of two keys that differ in case": ([b"SN=first", b"sn=second"], "first", ""),
    "no properties": ([], "", ""),
}


@pytest.mark.parametrize("txt, sn, model", TXT_CASES.values(), ids=TXT_CASES.keys())
def test_results_carry_the_txt_properties_as_text(injector, results, txt, sn, model):
    run(z.mdns_start_scan_multi, results)
    injector.send(announcement("zento-a", 7001, txt))
    assert results.wait_for_port(7001) == [result("zento-a", 7001, sn, model)]


def header(answers: int, flags: int = 0x8400) -> bytes:
    return struct.pack("!HHHHHH", 0, flags, 0, answers, 0, 0)


def ptr_with_name(raw_name: bytes) -> bytes:
    return header(1) + raw_name + struct.pack("!HHIH", PTR, 1, 120, 2) + b"\xc0\x0c"


def pointer_chain(hops: int) -> bytes:
    """An A record whose name is reached through `hops` compression pointers: before it, records
    of a type nobody reads, each named by one label and a pointer to the name before it."""
    ignored = struct.pack("!HHIH", NSEC, 1, 120, 0)
    body = name_bytes("base.local.") + ignored
    starts = [12]
    for _ in range(hops - 1):
        starts.append(12 + len(body))
        body += b"\x01a" + struct.pack("!H", 0xC000 | starts[-2]) + ignored
    body += struct.pack("!H", 0xC000 | starts[-1]) + struct.pack("!HHIH", A, 1, 120, 4) + socket.inet_aton("127.0.0.1")
    return header(hops + 1) + body


GOOD = announcement("hostile", 7003, [b"sn=H"])

# Packets that must leave the browser running and report nothing.
HOSTILE_PACKETS = {
    "pointer loop": ptr_with_name(b"\xc0\x0c"),
    "forward pointer": ptr_with_name(b"\xc0\x40"),
    "pointer chain of 17 hops": pointer_chain(17),
    "label over 63 bytes": header(1) + b"\x40" + b"a" * 64 + b"\0" + struct.pack("!HHIH", A, 1, 120, 4) + bytes(4),
    "name over 255 bytes": header(1) + (b"\x3f" + b"a" * 63) * 4 + b"\0" + struct.pack("!HHIH", A, 1, 120, 4) + bytes(4),
    "truncated records": GOOD[:len(GOOD) - 30],
    "rdlength past the end": GOOD[:-6] + b"\xff\xff" + GOOD[-4:],
    "huge counts": struct.pack("!HHHHHH", 0, 0x8400, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF) + name_bytes(SERVICE_TYPE),
    "65 KB packet": GOOD + bytes(65000 - len(GOOD)),
    "a query": header(0, 0x0000)[:4] + struct.pack("!HHHH", 1, 0, 0, 0) + name_bytes(SERVICE_TYPE) + struct.pack("!HH", PTR, 1),
    "an error response": GOOD[:3] + b"\x03" + GOOD[4:],
}


@pytest.mark.parametrize("packet", HOSTILE_PACKETS.values(), ids=HOSTILE_PACKETS.keys())
def test_hostile_packets_leave_the_browser_running(injector, results, packet):
    run(z.mdns_start_scan_multi, results)
    injector.send(packet)
    injector.send(announcement("zento-a", 7001, [b"sn=A1"]))
    assert results.wait_for_port(7001) == [result("zento-a", 7001, "A1")]
    assert run(z.mdns_start_scan, "A1") == ("127.0.0.1", 7001)


def test_only_responses_from_port_5353_count(injector, results):
    run(z.mdns_start_scan_multi, results)
    injector.send(announcement("elsewhere", 7002, [b"sn=E"]), from_port=40000)
    announce_marker(injector)
    assert results.wait_for_port(MARKER_PORT) == [result("marker", MARKER_PORT, "M")]
