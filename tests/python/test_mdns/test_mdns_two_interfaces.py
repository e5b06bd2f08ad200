"""A headset heard on two interfaces of the host, over IPv4 and IPv6, through the veth pair of the
test's namespace (see conftest.py): each of its packets arrives on veth0 and on veth1, and its
link-local address comes scoped to the interface that heard it."""
import socket

import pytest

import zento_sdk as z
from client_support import connect
from .mdns_peers import Results, VethHeadset, announcement, instance, run

FAMILIES = {"over IPv4": (4,), "over IPv6": (6,), "over IPv4 and IPv6": (4, 6)}


def settle(headset: VethHeadset, results: Results, families, round_: int) -> None:
    """Announces a new headset over each family and waits until all are reported: by then every
    packet sent before them was read, whichever socket of the browser it reached."""
    for family in families:
        port = 9000 + 10 * round_ + family
        headset.send(announcement(f"marker-{round_}-{family}", port, [b"sn=M"], VethHeadset.ADDRESSES), (family,))
        results.wait_for_port(port)


@pytest.mark.parametrize("families", FAMILIES.values(), ids=FAMILIES.keys())
def test_a_headset_heard_on_two_interfaces_is_reported_once_until_what_the_caller_sees_changes(
        veth_headset, results, families):
    run(z.mdns_start_scan_multi, results)
    headset = lambda: [item for item in results.items() if item[0] == instance("zento-a")]
    for _ in range(4):
        veth_headset.send(announcement("zento-a", 7001, [b"sn=A1"], VethHeadset.ADDRESSES), families)
    settle(veth_headset, results, families, 1)
    assert headset() == [(instance("zento-a"), "zento-a.local.", "10.1.1.1", 7001, "A1", "")]

    # A new port is news, once.
    for _ in range(2):
        veth_headset.send(announcement("zento-a", 7002, [b"sn=A1"], VethHeadset.ADDRESSES), families)
    settle(veth_headset, results, families, 2)
    assert [item[2:4] for item in headset()] == [("10.1.1.1", 7001), ("10.1.1.1", 7002)]


def test_a_link_local_headset_is_reported_with_its_interface_and_reached_through_it(veth_headset, results,
                                                                                   ipv6_simulator, parser):
    port = ipv6_simulator.port
    run(z.mdns_start_scan_multi, results)
    veth_headset.send(announcement("zento-ll", port, [b"sn=L1"], ("fe80::1",)), (6,))
    [found] = [item for item in results.wait_for_port(port) if item[3] == port]
    address, _, interface = found[2].partition("%")
    assert address == "fe80::1" and interface in ("veth0", "veth1"), found

    # The text the scan reported, and the same address with the interface's index.
    for text in (found[2], f"fe80::1%{socket.if_nametoindex(interface)}"):
        client = z.ZentoClient(text, port)
        try:
            ipv6_simulator.control.reset()
            connect(ipv6_simulator, client, parser)
            run(client.get_device_info)
            ipv6_simulator.control.wait_commands(name="GET_DEV_INFO")
        finally:
            client.disconnect_tcp_blocking()


# Addresses a headset on the veth pair offers (over IPv6), and the address a one-shot resolves it
# to: IPv4 or a global address when there is one, else the link-local one with its interface.
ONE_SHOT_ADDRESS_CASES = {
    "link-local only": (("fe80::1",), None),
    "IPv4 after link-local": (("fe80::1", "10.1.1.1"), "10.1.1.1"),
    "global after link-local": (("fe80::1", "2001:db8::1"), "2001:db8::1"),
}


@pytest.mark.parametrize("addresses, expected", ONE_SHOT_ADDRESS_CASES.values(), ids=ONE_SHOT_ADDRESS_CASES.keys())
def test_the_one_shot_resolves_to_the_address_the_continuous_scan_reports(veth_headset, results, addresses, expected):
    run(z.mdns_start_scan_multi, results)
    veth_headset.send(announcement("zento-a", 7001, [b"sn=A1"], addresses), (6,))
    [reported] = [item[2] for item in results.wait_for_port(7001) if item[3] == 7001]
    if expected is None:
        address, _, interface = reported.partition("%")
        assert address == "fe80::1" and interface in ("veth0", "veth1"), reported
    else:
        assert reported == expected
    assert run(z.mdns_start_scan, "A1") == (reported, 7001)
