"""The API reference (docs/api.md) names every public name of the module with the signature the
type stub gives it, and the stub carries a docstring for every class, function and method, the
reference's description where the module has none. Its table of EEG channels names each channel
as a recording does."""
import ast
import importlib.util
import re
from pathlib import Path

import pytest

import zento_sdk
from test_edf_recording import LABELS

ROOT = Path(__file__).resolve().parents[2]
REFERENCE = ROOT / "docs" / "api.md"
STUB = Path(zento_sdk.__file__).resolve().parent / "_zento_sdk.pyi"


def load_tool():
    spec = importlib.util.spec_from_file_location("api_reference", ROOT / "scripts" / "api_reference.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def reference():
    return load_tool().sections(REFERENCE.read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def signatures():
    return load_tool().signatures(STUB)


def test_every_public_name_and_method_has_its_entry(reference, signatures):
    assert set(zento_sdk.__all__) <= set(reference)
    methods = {name for name in signatures if "." in name}
    assert all(callable(getattr(getattr(zento_sdk, name.split(".")[0]), name.split(".")[1])) for name in methods)
    assert set(reference) == set(signatures), "an entry for each name of the stub, and for no other"


def test_each_entry_shows_the_signature_of_the_stub(reference, signatures):
    drifted = {name: (shown, signatures[name]) for name, (shown, _) in reference.items()
               if shown != signatures.get(name)}
    assert drifted == {}, "run: python3 scripts/api_reference.py sync build/python/zento_sdk/_zento_sdk.pyi docs/api.md"


def test_each_entry_describes_its_name(reference):
    assert [name for name, (_, description) in reference.items() if not description] == []


def test_the_stub_documents_every_class_function_and_method():
    def described(node: ast.AST) -> bool:
        if isinstance(node, ast.ClassDef):
            return True
        decorators = {ast.unparse(d).split(".")[-1] for d in getattr(node, "decorator_list", [])}
        return isinstance(node, ast.FunctionDef) and not node.name.startswith("__") and not decorators & {
            "property", "setter"}

    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    nodes = [*tree.body, *(member for node in tree.body if isinstance(node, ast.ClassDef) for member in node.body)]
    assert [node.name for node in nodes if described(node) and ast.get_docstring(node) is None] == []


def test_the_channel_table_names_each_channel_as_a_recording_labels_its_signal():
    layouts = REFERENCE.read_text(encoding="utf-8").split("\n### EEG channels\n", 1)[1].split("\n### ", 1)[0]
    table = {int(channel): label for channel, label in re.findall(r"\| (\d+) \| `([^`]+)`", layouts)}
    assert [table.get(channel) for channel in range(32)] == LABELS and len(table) == 32


def test_each_enumeration_gives_the_number_of_every_member(reference):
    """A member's number is not always its place in the class's list (`MsgType.Somnard` is 2, the
    lead-off classes' `None` is 0 and cannot be listed): each class's "Numbers" line says it."""
    enums = {name: cls for name in zento_sdk.__all__ if isinstance(cls := getattr(zento_sdk, name), type)
             and any(isinstance(value, cls) for value in vars(cls).values())}
    assert len(enums) == 13
    for name, cls in enums.items():
        numbers = re.search(r"^Numbers: (.*)\.$", reference[name][1], re.MULTILINE)
        assert numbers, f"{name} has no Numbers line"
        listed = {member: int(number) for member, number in re.findall(r"`(\w+)` (\d+)", numbers[1])}
        actual = {member: int(value) for member, value in vars(cls).items() if isinstance(value, cls)}
        assert listed == actual, name
