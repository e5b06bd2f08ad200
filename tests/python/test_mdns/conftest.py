"""The mDNS tests run only inside a network namespace of their own, so that nothing they send can
reach a real network. The module's process must be inside it, so each test runs twice over: in
the pytest process it starts `unshare -rn` (a new user and network namespace, whose only
interface is its own loopback), brings that loopback up with multicast and a route for
224.0.0.0/4, adds a veth pair (a second and third interface, see VETH below), and runs pytest on
its own node id there; inside, it runs for real and first checks that it is in a namespace of its
own with only those interfaces. Without namespaces the tests skip with the reason."""
import functools
import logging
import os
import re
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

import zento_sdk as z
from sim.harness import SimulatorProcess
from .mdns_peers import HOSTILE_ADDRESS, Headsets, Injector, Results, VethHeadset, run

INSIDE = "ZENTO_MDNS_OUTER_NETNS"  # set inside: the identity of the namespace the run came from
# The two ends of a veth pair, both in the namespace: a headset on veth0 (10.1.1.1, fe80::1) that
# multicasts out of it is heard on veth0 (its own packets loop back) and on veth1 (across the
# pair), as a host on two interfaces of one network hears a headset. Link-local addresses are
# given, without duplicate detection, so they are usable at once; veth1 accepts packets whose
# source is an address of the namespace's own (10.1.1.1 is veth0's).
VETH = ("ip link add veth0 type veth peer name veth1"
        " && ip link set veth0 addrgenmode none && ip link set veth1 addrgenmode none"
        " && ip addr add 10.1.1.1/24 dev veth0 && ip addr add fe80::1/64 dev veth0 nodad"
        " && ip addr add 10.1.1.2/24 dev veth1 && ip addr add fe80::2/64 dev veth1 nodad"
        " && echo 1 > /proc/sys/net/ipv4/conf/veth1/accept_local"
        " && ip link set veth0 up && ip link set veth1 up")
SETUP = f"ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && {VETH}"
INTERFACES = ["lo", "veth0", "veth1"]
RUN_TIMEOUT = 300
MDNS_LOGGER = "zento_sdk.utils.mdns"
HERE = Path(__file__).resolve().parent


def network_namespace() -> str:
    return os.readlink("/proc/self/ns/net")


@functools.cache
def namespace_unavailable() -> str | None:
    """Why a namespace cannot be made here, or None."""
    try:
        probe = subprocess.run(["unshare", "-rn", "sh", "-c", SETUP], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"cannot create a network namespace: {error}"
    if probe.returncode != 0:
        return f"cannot create a network namespace (unshare -rn, ip): {probe.stderr.strip()}"
    return None


def run_inside(item) -> tuple[str, str]:
    """Runs `item` in a new namespace: its outcome ("passed", "failed" or "skipped") and output."""
    path, _, name = item.nodeid.partition("::")
    target = f"{item.config.rootpath / path}::{name}"
    inner = f"{SETUP} && exec {sys.executable} -m pytest -q -rs -p no:cacheprovider --rootdir={item.config.rootpath} '{target}'"
    env = dict(os.environ, **{INSIDE: network_namespace()})
    done = subprocess.run(["unshare", "-rn", "sh", "-c", inner], capture_output=True, text=True, env=env,
                          timeout=RUN_TIMEOUT, cwd=item.config.rootpath)
    output = done.stdout + done.stderr
    if done.returncode == 0 and re.search(r"\b1 passed\b", output):
        return "passed", output
    if done.returncode == 0 and re.search(r"\b1 skipped\b", output):
        return "skipped", output
    return "failed", output


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item, nextitem):
    # The hook sees every test of the session: only this directory's run in a namespace.
    if os.environ.get(INSIDE) or not item.path.is_relative_to(HERE):
        return None
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    began = time.monotonic()
    reason = namespace_unavailable()
    if reason:
        outcome, output = "skipped", reason
    else:
        outcome, output = run_inside(item)
    if outcome == "passed":
        longrepr = None
    elif outcome == "skipped":
        skipped = re.search(r"SKIPPED \[\d+\] [^:]+:\d+: (.*)", output)
        longrepr = (str(item.path), item.location[1] + 1, skipped.group(1) if skipped else output)
    else:
        longrepr = f"in its network namespace:\n{output}"
    report = pytest.TestReport(item.nodeid, item.location, {k: 1 for k in item.keywords}, outcome, longrepr, "call",
                               duration=time.monotonic() - began)
    item.ihook.pytest_runtest_logreport(report=report)
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True


@pytest.fixture(autouse=True, scope="session")
def isolated_network():
    """Inside: refuses to run unless this is a namespace of its own with only the interfaces it made."""
    outer = os.environ.get(INSIDE)
    interfaces = sorted(name for _, name in socket.if_nameindex())
    if not outer or outer == network_namespace() or interfaces != INTERFACES:
        pytest.exit(f"mDNS tests must run in a namespace of their own with only {INTERFACES} (interfaces: {interfaces})", 3)


@pytest.fixture
def headsets():
    peers = Headsets()
    yield peers
    peers.close()


@pytest.fixture
def injector():
    peer = Injector()
    yield peer
    peer.close()


@pytest.fixture
def hostile():
    """A peer on the loopback with an address of its own, for packets no headset sends."""
    peer = Injector(source=HOSTILE_ADDRESS)
    yield peer
    peer.close()


@pytest.fixture
def veth_headset():
    peer = VethHeadset()
    yield peer
    peer.close()


@pytest.fixture
def ipv6_simulator():
    """A simulator whose device port listens on IPv6 (link-local addresses included)."""
    with SimulatorProcess(host="::") as process:
        yield process


@pytest.fixture
def results():
    """A continuous scan's collector; the scan is stopped after the test."""
    collector = Results()
    yield collector
    run(z.mdns_stop_scan)


@pytest.fixture
def mdns_log(caplog):
    """The messages of the browsing routines' records so far, Debug included."""
    caplog.set_level(logging.DEBUG, logger=MDNS_LOGGER)
    return lambda: [r.getMessage() for r in caplog.records if r.name == MDNS_LOGGER]
