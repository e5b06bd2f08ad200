"""The bridge from native log records to Python's logging, through the test module's own bridge
(each extension module carries one). Every test uses targets of its own, since the bridge caches
each target's logger."""
import logging
import re

import pytest

import _zento_testkit as kit
from zento_kernel_support import wait_until

ERROR, WARN, INFO, DEBUG, TRACE = 1, 2, 3, 4, 5


def records_of(caplog, name):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == name]


@pytest.mark.parametrize("level, python_level", [(ERROR, 40), (WARN, 30), (INFO, 20), (DEBUG, 10)])
def test_levels_and_target_names(caplog, level, python_level):
    caplog.set_level(1, logger=f"bridge_levels_{level}")
    kit.log_here(level, f"bridge_levels_{level}::sub::leaf", "text {}")
    kit.log_here(level, f"bridge_levels_{level}", "plain target")
    assert records_of(caplog, f"bridge_levels_{level}.sub.leaf") == [(python_level, "text {}")]
    assert records_of(caplog, f"bridge_levels_{level}") == [(python_level, "plain target")]
    record = next(r for r in caplog.records if r.name == f"bridge_levels_{level}.sub.leaf")
    assert (record.pathname, record.lineno, record.args, record.exc_info) == ("kit/testkit.cpp", 1, (), None)


def test_trace_records_never_reach_python(caplog):
    caplog.set_level(1, logger="bridge_trace")
    kit.log_here(TRACE, "bridge_trace", "dropped at the source")
    kit.log_from_thread(TRACE, "bridge_trace", "dropped at the source", 3)
    kit.log_here(DEBUG, "bridge_trace", "kept")
    assert wait_until(lambda: records_of(caplog, "bridge_trace"))
    assert records_of(caplog, "bridge_trace") == [(10, "kept")]


@pytest.fixture
def restore_levels():
    """Gives back, after the test, the levels it changes."""
    changed = []

    def set_level(name, level):
        logger = logging.getLogger(name)
        changed.append((logger, logger.level))
        logger.setLevel(level)

    yield set_level
    logging.disable(logging.NOTSET)
    for logger, level in reversed(changed):
        logger.setLevel(level)


# Each change reaches the bridge's cached answers at once, on threads with and without the
# interpreter lock.
@pytest.mark.parametrize("change", ["own level", "parent's level", "logging.disable"])
def test_a_level_change_is_seen_by_targets_already_cached(caplog, restore_levels, change):
    target, name = f"bridge_change_{change[:4]}::leaf", f"bridge_change_{change[:4]}.leaf"
    restore_levels(name, logging.DEBUG)
    kit.log_here(DEBUG, target, "caches the target")
    assert records_of(caplog, name) == [(10, "caches the target")]
    assert kit.log_enabled(DEBUG, target, True)

    if change == "own level":
        restore_levels(name, logging.WARNING)
    elif change == "parent's level":
        restore_levels(name, logging.NOTSET)
        restore_levels(name.split(".")[0], logging.WARNING)
    else:
        logging.disable(logging.INFO)
    for on_native_thread in (False, True):
        assert not kit.log_enabled(DEBUG, target, on_native_thread)
        assert not kit.log_enabled(INFO, target, on_native_thread)
        assert kit.log_enabled(ERROR, target, on_native_thread)
    kit.log_here(INFO, target, "below the level")
    kit.log_here(ERROR, target, "above it")
    assert records_of(caplog, name)[1:] == [(40, "above it")]

    logging.disable(logging.NOTSET)
    restore_levels(name, logging.DEBUG)
    assert kit.log_enabled(DEBUG, target, True)


def test_records_below_the_level_on_a_native_thread_are_not_queued(caplog, restore_levels):
    restore_levels("bridge_quiet", logging.WARNING)
    kit.log_here(ERROR, "bridge_quiet", "caches the target")
    # More records than the queue holds: queued, they would be dropped and counted.
    kit.log_from_thread(INFO, "bridge_quiet", "below the level", 20000)
    kit.log_from_thread(ERROR, "bridge_quiet", "after them", 1)
    assert wait_until(lambda: len(records_of(caplog, "bridge_quiet")) == 2)
    assert records_of(caplog, "bridge_quiet") == [(40, "caches the target"), (40, "after them")]
    assert records_of(caplog, "zento_sdk.python.log_bridge") == []


def test_records_from_a_native_thread_do_not_wait_for_the_interpreter_lock(caplog):
    caplog.set_level(logging.DEBUG, logger="bridge_thread")
    # The call keeps the interpreter lock while the native thread logs and is joined.
    kit.log_from_thread(INFO, "bridge_thread", "from a native thread", 5)
    assert wait_until(lambda: len(records_of(caplog, "bridge_thread")) == 5)
    assert records_of(caplog, "bridge_thread") == [(20, "from a native thread")] * 5


def test_a_full_queue_drops_records_and_says_how_many(caplog):
    caplog.set_level(logging.DEBUG, logger="bridge_flood")
    kit.log_from_thread(INFO, "bridge_flood", "flood", 20000)
    notice = re.compile(r"(\d+) log records were dropped: the queue to Python's logging was full")

    # The forwarder may take the queue while the flood still runs: then more than one notice
    # comes, each with the drops counted since the last. Together they account for every record.
    def dropped():
        return [int(notice.fullmatch(text).group(1)) for _, text in records_of(caplog, "zento_sdk.python.log_bridge")]

    assert wait_until(lambda: len(records_of(caplog, "bridge_flood")) + sum(dropped()) == 20000)
    notices = records_of(caplog, "zento_sdk.python.log_bridge")
    assert notices and all(level == 30 for level, _ in notices)
    assert all(n > 0 for n in dropped())
    assert 0 < len(records_of(caplog, "bridge_flood")) < 20000


def test_an_exception_raised_while_handling_a_record_is_not_left_set(caplog, restore_levels):
    restore_levels("bridge_raising", logging.DEBUG)
    logger = logging.getLogger("bridge_raising")

    def failing_filter(record):
        raise ValueError("filter failed")

    logger.addFilter(failing_filter)
    try:
        assert kit.log_here(INFO, "bridge_raising", "lost") is None
        assert kit.take_u8(3) == 3
    finally:
        logger.removeFilter(failing_filter)
    kit.log_here(INFO, "bridge_raising", "delivered")
    assert records_of(caplog, "bridge_raising") == [(20, "delivered")]
