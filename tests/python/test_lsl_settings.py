"""LslConfig and LslInletConfig: defaults, property round trips, conversion errors and texts."""
import ast
from pathlib import Path

import pytest

import zento_sdk as z

CONFIG_DEFAULTS = {
    "stream_name": "Tolvane-EEG-32Ch", "stream_type": "EEG", "channel_count": 32, "sample_rate": 250.0,
    "source_id": "tolvane-eeg-32ch-001",
}
INLET_DEFAULTS = {"stream_name": None, "stream_type": "Markers", "resolve_timeout": 5.0}


@pytest.mark.parametrize("cls, defaults", [(z.LslConfig, CONFIG_DEFAULTS), (z.LslInletConfig, INLET_DEFAULTS)])
def test_defaults_and_round_trips(cls, defaults):
    obj = cls()
    assert {name: getattr(obj, name) for name in defaults} == defaults
    # Every argument by position and by keyword, and every property written back.
    values = {name: (7 if name == "channel_count" else 1.5 if isinstance(v, float) else f"x-{name}")
              for name, v in defaults.items()}
    by_position = cls(*values.values())
    by_keyword = cls(**values)
    for name, value in values.items():
        assert getattr(by_position, name) == value == getattr(by_keyword, name)
        setattr(obj, name, value)
        assert getattr(obj, name) == value
    other = cls()
    assert {name: getattr(other, name) for name in defaults} == defaults  # instances are independent


@pytest.mark.parametrize("cls", [z.LslConfig, z.LslInletConfig])
def test_the_type_stub_shows_the_live_defaults(cls):
    # The stub's default texts are declared apart from the values the class starts with.
    stub = ast.parse((Path(z.__file__).parent / "_zento_sdk.pyi").read_text(encoding="utf-8"))
    new = next(f for c in stub.body if isinstance(c, ast.ClassDef) and c.name == cls.__name__
               for f in c.body if isinstance(f, ast.FunctionDef) and f.name == "__new__")
    names = [a.arg for a in new.args.args[1:]]
    shown = dict(zip(names[len(names) - len(new.args.defaults):], map(ast.literal_eval, new.args.defaults)))
    assert set(shown) == set(names)
    live = cls()
    assert shown == {name: getattr(live, name) for name in names}


def test_conversions():
    assert z.LslConfig(sample_rate=500).sample_rate == 500.0
    assert type(z.LslConfig(sample_rate=500).sample_rate) is float
    assert z.LslConfig(channel_count=4294967295).channel_count == 4294967295
    config = z.LslConfig()
    config.channel_count = 4294967296  # the property takes any unsigned 64-bit count
    assert config.channel_count == 4294967296
    inlet = z.LslInletConfig(stream_name="markers")
    inlet.stream_name = None
    assert inlet.stream_name is None


@pytest.mark.parametrize("make, error, text", [
    (lambda: z.LslConfig(channel_count=-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda: z.LslConfig(channel_count=4294967296), OverflowError, "out of range integral type conversion attempted"),
    (lambda: z.LslConfig(stream_name=5), TypeError, "argument 'stream_name': 'int' object is not an instance of 'str'"),
    (lambda: z.LslConfig(sample_rate="x"), TypeError, "argument 'sample_rate': must be real number, not str"),
    (lambda: z.LslInletConfig(resolve_timeout=[]), TypeError, "argument 'resolve_timeout': must be real number, not list"),
    (lambda: z.LslConfig(colour=1), TypeError, "LslConfig.__new__() got an unexpected keyword argument 'colour'"),
])
def test_argument_errors(make, error, text):
    with pytest.raises(error) as raised:
        make()
    assert str(raised.value) == text


@pytest.mark.parametrize("assign, error", [
    (lambda c: setattr(c, "channel_count", -1), OverflowError),
    (lambda c: setattr(c, "stream_type", None), TypeError),
    (lambda c: setattr(c, "sample_rate", "fast"), TypeError),
    (lambda c: delattr(c, "source_id"), TypeError),
])
def test_setter_errors_leave_the_value(assign, error):
    config = z.LslConfig()
    with pytest.raises(error):
        assign(config)
    assert {name: getattr(config, name) for name in CONFIG_DEFAULTS} == CONFIG_DEFAULTS


def test_texts():
    assert z.LslConfig.__text_signature__ == (
        "(stream_name=..., stream_type=..., channel_count=32, sample_rate=250.0, source_id=...)")
    assert z.LslConfig.__doc__ == "LSL流配置"
    assert z.LslInletConfig.__text_signature__ == "(stream_name=None, stream_type=..., resolve_timeout=5.0)"
    assert z.LslInletConfig.__doc__ == "LSL Inlet 配置"
    assert {name: getattr(z.LslConfig, name).__doc__ for name in CONFIG_DEFAULTS} == {
        "stream_name": "流名称", "stream_type": "流类型（通常为\"EEG\"）", "channel_count": "通道数",
        "sample_rate": "采样率", "source_id": "源ID（唯一标识符）"}
    assert {name: getattr(z.LslInletConfig, name).__doc__ for name in INLET_DEFAULTS} == {
        "stream_name": "要监听的流名称（可选，为空则监听所有）", "stream_type": "要监听的流类型（通常为 \"Markers\"）",
        "resolve_timeout": "超时时间（秒）"}
    assert z.LslConfig.__module__ == "builtins" and z.LslInletConfig.__module__ == "builtins"
    with pytest.raises(TypeError):
        type("Sub", (z.LslConfig,), {})
