"""Headset simulator: a separate process that plays the headset's side of the device protocol.

Run it with `python3 -m sim` from the tests/ folder (see harness.py); tests drive it through its
JSON-lines control port. README.md describes the control operations and the signals it sends.
"""
