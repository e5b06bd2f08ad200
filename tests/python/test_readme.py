"""A newcomer writes programs from the README alone: each of its examples, as written, does what
the README says against the simulator (the BLE one against the simulator's BLE face; the
discovery one runs in the mDNS tests' network namespace)."""
import json
import re
import sys

from readme_example import run_example, run_readme_example, with_module_under_test


def test_the_streaming_example_streams_a_second_and_disconnects(simulator, tmp_path):
    assert run_example(sys.executable, simulator.port, tmp_path, with_module_under_test()) >= 1000
    assert simulator.control.wait_commands(name="EEG_CFG")
    assert simulator.control.wait_commands(name="STOP_EEG")


def test_the_replies_example_matches_the_battery_reply_to_its_request(simulator, tmp_path):
    simulator.control.set(battery_level=64)
    lines = run_readme_example("replies.py", sys.executable, tmp_path, "127.0.0.1", str(simulator.port))
    assert lines == ["battery at 64 %"]
    assert simulator.control.wait_commands(name="GET_HW_INFO")


def test_the_errors_example_shows_each_kind_of_error(tmp_path):
    lines = run_readme_example("errors.py", sys.executable, tmp_path)
    assert [line.split(":")[0] for line in lines] == ["panic", "runtime error", "overflow"]
    assert "No active connection" in lines[1]


def test_the_ble_example_gets_the_wifi_status_through_a_message_parser(ble_sim, tmp_path):
    lines = run_readme_example("ble.py", sys.executable, tmp_path)
    reply = json.loads(lines[-1])
    assert "wifiStatus" in reply["Ble2App"] and re.fullmatch(r"\d+", str(reply["Ble2App"]["msgId"]))
