"""Memory follows load, not the number of objects: idle parsers and clients cost kilobytes."""
import os

from zento_sdk import _zento_sdk as m

# Far above what 100 idle objects of each kind need (well under 1 MB), far below what a message
# channel allocated up front costs (several MB per parser).
RSS_BOUND = 8 * 1024 * 1024


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_idle_parsers_and_clients_cost_kilobytes():
    # One of each first, so that code and one-time state are resident before the measurement.
    warm = [m.MessageParser("warm", m.MsgType.Zento), m.ZentoClient("127.0.0.1", 9)]
    before = resident_bytes()
    parsers = [m.MessageParser(f"dev-{i}", m.MsgType.Zento) for i in range(100)]
    clients = [m.ZentoClient("127.0.0.1", 9) for _ in range(100)]
    grown = resident_bytes() - before
    assert grown < RSS_BOUND, f"100 idle parsers and 100 idle clients took {grown / 1e6:.1f} MB"
    del warm, parsers, clients
