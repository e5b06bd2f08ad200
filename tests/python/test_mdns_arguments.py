"""The Python face of mDNS discovery where no scan starts: signatures and argument errors. Scans
themselves are tested in a network namespace (test_mdns/)."""
import pytest

from zento_sdk import _zento_sdk as m


@pytest.mark.parametrize("name, signature", [
    ("mdns_start_scan", "(with_sn=None)"),
    ("mdns_start_scan_multi", "(callback)"),
    ("mdns_stop_scan", "()"),
])
def test_the_functions_carry_their_text_signature_alone(name, signature):
    function = getattr(m, name)
    assert function.__self__ is m
    assert function.__text_signature__ == signature
    assert function.__doc__ is None


@pytest.mark.parametrize("with_sn", [12345, b"A123", ["A123"]])
def test_a_serial_number_that_is_not_text_is_refused_at_the_call(with_sn):
    with pytest.raises(TypeError, match="^argument 'with_sn': "):
        m.mdns_start_scan(with_sn)
    with pytest.raises(TypeError, match="^argument 'with_sn': "):
        m.mdns_start_scan(with_sn=with_sn)


@pytest.mark.parametrize("call", [lambda: m.mdns_start_scan(), lambda: m.mdns_start_scan("A123"),
                                  lambda: m.mdns_stop_scan()], ids=["start", "start_with_sn", "stop"])
def test_the_awaitables_need_a_running_event_loop(call):
    with pytest.raises(RuntimeError, match="no running event loop"):
        call()

