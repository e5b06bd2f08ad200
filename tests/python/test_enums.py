"""The enum classes: members, constructor, text and int forms, comparisons, and what they refuse."""
import operator

import pytest

from zento_sdk import _zento_sdk as m

MEMBERS = {
    "LogLevel": [("Error", 0), ("Warn", 1), ("Info", 2), ("Debug", 3), ("Trace", 4)],
    "MsgType": [("Tarvel", 0), ("Pelmor", 1), ("Quiddo", 3), ("QuiddoV1_5", 4), ("Fennic", 5),
                ("FennicV2", 6), ("Somnard", 2), ("Sorra", 7), ("KOR", 8), ("Wendra", 9), ("Morvik", 10),
                ("Zento", 11), ("Aplo", 12), ("Lumio", 13), ("Cantro", 15), ("Nimbi", 16)],
    "NoiseTypes": [("FIFTY", 0), ("SIXTY", 1), ("FIFTY_AND_SIXTY", 2)],
    "EegSampleRate": [("SR_None", 0), ("SR_250Hz", 1), ("SR_500Hz", 2), ("SR_1000Hz", 3), ("SR_2000Hz", 4)],
    "EegSignalGain": [("GAIN_NONE", 0), ("GAIN_1", 1), ("GAIN_2", 2), ("GAIN_4", 3), ("GAIN_6", 4),
                      ("GAIN_8", 5), ("GAIN_12", 6), ("GAIN_24", 7)],
    "EegSignalSource": [("SIGNAL_NONE", 0), ("NORMAL", 1), ("SHORTED", 2), ("MVDD", 3), ("TEST_SIGNAL", 4)],
    "ImuSampleRate": [("SR_NONE", 0), ("SR_50Hz", 1), ("SR_100Hz", 2)],
    "WiFiSecurity": [("SECURITY_NONE", 0), ("SECURITY_OPEN", 1), ("SECURITY_WPA2_MIXED_PSK", 2)],
    "LeadOffChip": [("None", 0), ("Chip1", 1), ("Chip2", 2), ("Chip3", 3), ("Chip4", 4)],
    "LeadOffFreq": [("None", 0), ("Dc", 1), ("Ac7p8hz", 2), ("Ac31p2hz", 3), ("AcFdr4", 4)],
    "LeadOffCurrent": [("None", 0), ("Cur6nA", 1), ("Cur24nA", 2), ("Cur6uA", 3), ("Cur24uA", 4)],
    "CentralAdapterState": [("Unknown", 0), ("PoweredOn", 1), ("PoweredOff", 2)],
    "ConnectionState": [("Connecting", 0), ("Connected", 1), ("Disconnecting", 2), ("Disconnected", 3)],
}
CONSTRUCTIBLE = [name for name in MEMBERS if name != "LogLevel"]


@pytest.mark.parametrize("name", MEMBERS)
def test_members_in_declaration_order_with_their_numbers_and_names(name):
    cls = getattr(m, name)
    declared = [(key, value) for key, value in vars(cls).items() if isinstance(value, cls)]
    assert [(key, int(value)) for key, value in declared] == MEMBERS[name]
    for member_name, number in MEMBERS[name]:
        member = getattr(cls, member_name)
        assert member is getattr(cls, member_name)
        assert repr(member) == str(member) == f"{name}.{member_name}"
        assert f"{member}" == repr(member)
        if name != "LogLevel":
            assert member.int_value == number


@pytest.mark.parametrize("cls, value, expected", [
    (m.LeadOffChip, 257, "LeadOffChip.Chip1"),
    (m.LeadOffChip, -255, "LeadOffChip.Chip1"),
    (m.LeadOffChip, 5, "LeadOffChip.None"),
    (m.LeadOffChip, True, "LeadOffChip.Chip1"),
    (m.MsgType, 14, "MsgType.Tarvel"),
    (m.MsgType, 15, "MsgType.Cantro"),
    (m.MsgType, 272, "MsgType.Nimbi"),
    (m.MsgType, 17, "MsgType.Tarvel"),
    (m.MsgType, 2, "MsgType.Somnard"),
    (m.EegSignalGain, 7, "EegSignalGain.GAIN_24"),
    (m.EegSignalGain, 8, "EegSignalGain.GAIN_NONE"),
    (m.ConnectionState, 3, "ConnectionState.Disconnected"),
    (m.ConnectionState, 4, "ConnectionState.Connecting"),
    (m.ImuSampleRate, -1, "ImuSampleRate.SR_NONE"),
    (m.NoiseTypes, 2**63 - 1, "NoiseTypes.FIFTY"),
    (m.WiFiSecurity, operator.index(2), "WiFiSecurity.SECURITY_WPA2_MIXED_PSK"),
])
def test_constructor_maps_any_integer_to_a_member(cls, value, expected):
    made = cls(value)
    assert repr(made) == expected
    assert int(made) == made.int_value == getattr(cls, expected.split(".")[1]).int_value
    assert type(made) is cls


def test_constructor_accepts_objects_with_index_and_the_keyword_form():
    class Two:
        def __index__(self):
            return 2

    assert m.LeadOffChip(Two()) == m.LeadOffChip.Chip2
    assert m.LeadOffChip(value=2) == m.LeadOffChip.Chip2


def test_constructed_objects_are_new_objects_equal_to_the_member():
    made = m.EegSampleRate(1)
    assert made is not m.EegSampleRate.SR_250Hz
    assert made == m.EegSampleRate.SR_250Hz
    assert m.EegSampleRate(1) is not made


@pytest.mark.parametrize("call, error, text", [
    (lambda: m.MsgType(2**63), OverflowError, None),
    (lambda: m.LeadOffChip("1"), TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    (lambda: m.LeadOffChip(1.0), TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
    (lambda: m.LeadOffChip(), TypeError, "LeadOffChip.__new__() missing 1 required positional argument: 'value'"),
    (lambda: m.LeadOffChip(1, 2), TypeError, "LeadOffChip.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: m.LeadOffChip(val=1), TypeError, "LeadOffChip.__new__() got an unexpected keyword argument 'val'"),
    (lambda: m.LogLevel(), TypeError, None),
    (lambda: m.LogLevel(2), TypeError, None),
])
def test_constructor_refusals(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text


def test_a_type_error_of_the_value_keeps_the_interpreter_error_as_its_cause():
    with pytest.raises(TypeError) as raised:
        m.MsgType("Zento")
    assert type(raised.value.__cause__) is TypeError
    assert str(raised.value.__cause__) == "'str' object cannot be interpreted as an integer"


@pytest.mark.parametrize("left, right, equal", [
    (m.EegSampleRate.SR_250Hz, 1, True),
    (1, m.EegSampleRate.SR_250Hz, True),
    (m.EegSampleRate.SR_250Hz, 257, False),
    (m.EegSampleRate.SR_250Hz, -255, False),
    (m.EegSampleRate.SR_250Hz, True, True),
    (m.EegSampleRate.SR_250Hz, 1.0, False),
    (m.EegSampleRate.SR_250Hz, "SR_250Hz", False),
    (m.EegSampleRate.SR_250Hz, None, False),
    (m.EegSampleRate.SR_250Hz, m.EegSampleRate(1), True),
    (m.EegSampleRate.SR_250Hz, m.EegSampleRate.SR_500Hz, False),
    (m.LeadOffChip.Chip1, m.LeadOffFreq.Dc, False),
    (m.LogLevel.Info, 2, True),
    (m.LogLevel.Info, m.LogLevel.Info, True),
    (m.ConnectionState.Connected, 1, True),
])
def test_equality_compares_numbers_with_members_and_ints_only(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


@pytest.mark.parametrize("operation", [
    lambda: hash(m.ConnectionState.Connected),
    lambda: {m.EegSampleRate.SR_250Hz},
    lambda: {m.LogLevel.Info: 1},
    lambda: m.LeadOffChip.Chip1 < m.LeadOffChip.Chip2,
    lambda: m.LeadOffChip.Chip1 >= 0,
    lambda: operator.index(m.LeadOffChip.Chip1),
    lambda: m.LeadOffChip.Chip1 + 1,
])
def test_hashing_ordering_and_arithmetic_are_refused(operation):
    with pytest.raises(TypeError):
        operation()


def test_other_rules():
    assert m.EegSampleRate.__hash__ is None
    assert bool(m.LeadOffChip(0)) and bool(m.LogLevel.Error)
    assert int(m.LogLevel.Trace) == 4
    assert not hasattr(m.LogLevel.Info, "int_value")
    assert m.LeadOffChip.Chip1.int_value == 1 and type(m.LeadOffChip.Chip1.int_value) is int
    with pytest.raises(AttributeError):
        m.LeadOffChip.Chip1.int_value = 2
    assert getattr(m.LeadOffChip, "None") == 0
    assert m.LeadOffChip.int_value.__doc__ in (None, "")
