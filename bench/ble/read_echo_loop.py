#!/usr/bin/python3
"""The battery level read while connecting, against the level the headset notifies when the battery
is subscribed to, over many connects: how often each reaches the battery callback.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/ble/read_echo_loop.py [--runs 200]

One simulator plays the headset as a BLE peripheral on a private dbus-daemon (BlueZ played by
python3-dbusmock), in each of BlueZ's orders of a read's Value change and its reply. The level
notified on subscription races the read: it reaches the host before the read goes out, while the
read is in flight, or after its reply, as the two processes' threads run. Each run connects, waits
for the connect to end, has the headset notify 64, the level it read (87) and 50, and
disconnects. Expected every run: the battery callback receives 87 (subscription), 64, 87 and 50,
in that order; the read's own Value change never. Prints,
per order, how many runs received what. Never fails on speed; a run that differs is a fault.

What the figures show (100 runs per order): [87, 64, 87, 50] in every run of both orders. Where a
read's echo was looked for only after its reply, BlueZ's order gave [87, 87, 64, 50] in every
run: the read level reached the callback, and the echo then looked for swallowed the next 87
notified.
"""
import argparse
import asyncio
import collections
import os
import queue
import subprocess
import sys
from pathlib import Path

tests = Path(__file__).resolve().parents[2] / "tests"
sys.path[:0] = [str(tests), str(tests / "python")]

WAIT = 20.0


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = daemon.stdout.readline().strip()
    from sim.harness import SimulatorProcess
    import zento_sdk._zento_sdk as m
    from ble_support import HEADSET, discover_headset

    def run(make):
        async def go():
            return await make()
        return asyncio.run(go())

    states, levels = queue.Queue(), queue.Queue()
    m.set_connection_state_callback(lambda id_text, state: states.put(state))
    m.set_battery_level_callback(lambda id_text, level: levels.put(level))
    try:
        with SimulatorProcess(ble=True) as sim:
            run(m.init_adapter)
            discover_headset()
            for before in (False, True):
                outcomes = collections.Counter()
                for _ in range(args.runs):
                    sim.control.reset()  # BlueZ's cached level, which the read returns, is 87 again
                    sim.control.call("ble_read_order", value_before_reply=before)
                    run(lambda: m.ble_connect(HEADSET))
                    assert [states.get(timeout=WAIT), states.get(timeout=WAIT)] == [0, 1]
                    for level in (64, 87, 50):
                        sim.control.call("ble_battery", level=level)
                    got = [levels.get(timeout=WAIT)]
                    while got[-1] != 50:
                        got.append(levels.get(timeout=WAIT))
                    outcomes[tuple(got)] += 1
                    run(lambda: m.ble_disconnect(HEADSET))
                    assert [states.get(timeout=WAIT), states.get(timeout=WAIT)] == [2, 3]
                order = "change before reply (BlueZ)" if before else "reply before change"
                print(f"{order}: " + ", ".join(f"{list(k)} x{v}" for k, v in outcomes.most_common()))
    finally:
        daemon.kill()
        daemon.wait()


if __name__ == "__main__":
    main()
