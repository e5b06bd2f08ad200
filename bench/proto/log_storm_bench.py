#!/usr/bin/python3
"""What a storm of rejected frames costs with Python's default logging, against the same storm
with the parser's records switched off: zento_sdk at WARNING against zento_sdk at CRITICAL, in one
run.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/proto/log_storm_bench.py [--repeats 5]

The storm is two 64 KB runs of fake headers ("TLVN", 02, 0B, FF, FF, each claiming a 65,535-byte
body): every 8 bytes one frame that fails its CRC, two Error records each, 16,382 in all.
It is fed to a MessageParser in 4 KB chunks, as a TCP read would hand it over. Python's logging is
left as an application that configures nothing has it: no handler, so records at WARNING and above
go to logging.lastResort, which writes them to stderr (sent to /dev/null here, the writes still
made). The figure is the feeding thread's CPU time, median over the repeats; each repeat uses a new
parser, whose end writes the summary of what it suppressed. Never fails on speed.
"""

import argparse
import logging
import os
import statistics
import sys
import time

from zento_sdk import _zento_sdk as m

STORM = b"TLVN\x02\x0b\xff\xff" * (2 * 65536 // 8)
REJECTED = (len(STORM) - (11 + 65535 + 2)) // 8 + 1
CHUNK = 4096


class Count(logging.Filter):
    def __init__(self) -> None:
        super().__init__()
        self.records = 0

    def filter(self, record) -> bool:
        self.records += 1
        return True


def feed_storm() -> float:
    parser = m.MessageParser("storm", m.MsgType.Zento)
    start = time.thread_time()
    for i in range(0, len(STORM), CHUNK):
        parser.receive_data(STORM[i:i + CHUNK])
    del parser
    return time.thread_time() - start


def main() -> None:
    args = argparse.ArgumentParser()
    args.add_argument("--repeats", type=int, default=5)
    repeats = args.parse_args().repeats

    sys.stderr = open(os.devnull, "w")  # lastResort's writes, still made
    logger = logging.getLogger("zento_sdk.proto.msg_parser")
    count = Count()
    logger.addFilter(count)
    figures = {}
    for level in (logging.WARNING, logging.CRITICAL):
        logger.setLevel(level)
        count.records = 0
        figures[logging.getLevelName(level)] = (statistics.median(feed_storm() for _ in range(repeats)),
                                                count.records // repeats)
    warning, critical = figures["WARNING"], figures["CRITICAL"]
    out = sys.__stdout__
    print(f"two 64 KB fake-header storms, {REJECTED} rejected frames, median of {repeats}", file=out)
    for name, (seconds, records) in figures.items():
        print(f"  {name:8}  {seconds * 1000:8.1f} ms CPU  {records:6} records", file=out)
    print(f"  WARNING / CRITICAL: {warning[0] / critical[0]:.2f}", file=out)


if __name__ == "__main__":
    main()
