"""Tests of mDNS discovery, each run in a network namespace of its own (see conftest.py)."""
