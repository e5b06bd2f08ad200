"""The API reference (docs/api.md) and the type stub, kept in step with each other.

The stub is generated from the module's declaration tables; the reference is written by hand,
with one heading per public name (level 3 for a class or function, level 4 for a method, the name
in backquotes), each followed by a Python block with the name's signature (a class's lists its
enum members and properties) and then its description. The signatures come from the stub, and
the stub's docstrings, for the names that have none at run time, come from the descriptions:

    api_reference.py sync STUB REFERENCE        rewrites the reference's signature blocks
    api_reference.py document STUB REFERENCE    adds the descriptions to the stub as docstrings
"""
import ast
import re
import sys
import textwrap
from pathlib import Path

HEADING = re.compile(r"^#{3,4} `([A-Za-z_][A-Za-z0-9_.]*)`$")
BLOCK = "```python\n"
WIDTH = 100  # of the stub's docstrings


class Readable(ast.NodeTransformer):
    """Type texts as a reader writes them: `Optional[X]` as `X | None`, no module prefixes."""

    def visit_Attribute(self, node: ast.Attribute) -> ast.AST:
        if ast.unparse(node.value) in ("typing", "builtins", "asyncio", "numpy.typing"):
            return ast.Name(node.attr)
        return self.generic_visit(node)

    def visit_Subscript(self, node: ast.Subscript) -> ast.AST:
        node = self.generic_visit(node)
        name = ast.unparse(node.value)
        if name in ("Optional", "Union"):
            members = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
            if name == "Optional":
                members = [*members, ast.Constant(None)]
            union = members[0]
            for member in members[1:]:
                union = ast.BinOp(union, ast.BitOr(), member)
            return union
        return node


def readable(node: ast.AST | None) -> str:
    return ast.unparse(Readable().visit(node)) if node is not None else ""


def parameters(function: ast.FunctionDef, skip_first: bool) -> str:
    args = function.args.args[1:] if skip_first else function.args.args
    defaults = [None] * (len(args) - len(function.args.defaults)) + function.args.defaults[-len(args):]
    out = []
    for arg, default in zip(args, defaults):
        text = f"{arg.arg}: {readable(arg.annotation)}"
        out.append(text if default is None else f"{text} = {ast.unparse(default)}")
    return ", ".join(out)


def is_property(function: ast.FunctionDef) -> bool:
    return any(ast.unparse(d) == "property" for d in function.decorator_list)


def has_setter(cls: ast.ClassDef, name: str) -> bool:
    return any(isinstance(n, ast.FunctionDef) and any(ast.unparse(d) == f"{name}.setter" for d in n.decorator_list)
               for n in cls.body)


def enum_members(cls: ast.ClassDef) -> list[str]:
    return [n.target.id for n in cls.body if isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name)
            and ast.unparse(n.annotation) == f"typing.ClassVar[{cls.name}]"]


def class_signature(cls: ast.ClassDef) -> str:
    """The constructor's parameters, then the members (enum values) and the properties."""
    new = next((n for n in cls.body if isinstance(n, ast.FunctionDef) and n.name == "__new__"), None)
    lines = [f"class {cls.name}({parameters(new, True)})" if new else f"class {cls.name}  # made by the module only"]
    lines += [f"    {member}: {cls.name}" for member in enum_members(cls)]
    for prop in (n for n in cls.body if isinstance(n, ast.FunctionDef) and is_property(n)):
        access = "read-write" if has_setter(cls, prop.name) else "read-only"
        lines.append(f"    {prop.name}: {readable(prop.returns)}  # {access}")
    return "\n".join(lines)


def method_signature(function: ast.FunctionDef) -> str:
    static = any(ast.unparse(d) == "staticmethod" for d in function.decorator_list)
    prefix = "@staticmethod\n" if static else ""
    return f"{prefix}def {function.name}({parameters(function, not static)}) -> {readable(function.returns)}"


def methods(cls: ast.ClassDef) -> list[ast.FunctionDef]:
    """The methods the reference describes one by one: not the constructor (the class's entry
    shows it), the properties (listed with the class) or the slots."""
    return [n for n in cls.body if isinstance(n, ast.FunctionDef) and not n.name.startswith("__")
            and not is_property(n) and not any(ast.unparse(d).endswith(".setter") for d in n.decorator_list)]


def signatures(stub: Path) -> dict[str, str]:
    """Each public name of the stub and its signature as the reference shows it, in stub order.
    The stub's private helper types (`_SampleArray`) are told of in the reference's text."""
    out: dict[str, str] = {}
    for node in ast.parse(stub.read_text(encoding="utf-8")).body:
        if getattr(node, "name", "").startswith("_"):
            continue
        if isinstance(node, ast.ClassDef):
            out[node.name] = class_signature(node)
            for method in methods(node):
                out[f"{node.name}.{method.name}"] = method_signature(method)
        elif isinstance(node, ast.FunctionDef):
            out[node.name] = f"def {node.name}({parameters(node, False)}) -> {readable(node.returns)}"
    return out


def sections(reference: str) -> dict[str, tuple[str, str]]:
    """Each heading's name: (its signature block, the description that follows it)."""
    found = {}
    parts = re.split(r"^(#{2,4} .*)$", reference, flags=re.MULTILINE)
    for heading, body in zip(parts[1::2], parts[2::2]):
        match = HEADING.match(heading)
        if not match:
            continue
        block = re.match(r"\s*```python\n(.*?)\n```\n", body, re.DOTALL)
        signature = block[1] if block else ""
        description = body[block.end():] if block else body
        found[match[1]] = (signature, description.strip())
    return found


def synced(reference: str, stub: Path) -> str:
    """The reference with each heading's signature block as the stub gives it."""
    generated = signatures(stub)

    def replace(match: re.Match) -> str:
        name = HEADING.match(match[1])[1]
        return f"{match[1]}\n\n{BLOCK}{generated.get(name, '# not in the module')}\n```\n"
    pattern = r"^(#{3,4} `[A-Za-z_][A-Za-z0-9_.]*`)\n(?:\n```python\n.*?\n```\n)?"
    return re.sub(pattern, replace, reference, flags=re.MULTILINE | re.DOTALL)


def first_paragraphs(description: str) -> str:
    """The description up to its first table, list or code block: what an editor's tooltip shows."""
    kept = []
    for paragraph in description.split("\n\n"):
        if paragraph.startswith(("|", "```", "- ", "#")):
            break
        kept.append(" ".join(line.strip() for line in paragraph.splitlines()))
    return "\n\n".join(kept)


def docstring(text: str, indent: str) -> str:
    """`text` as a docstring at `indent`, its paragraphs wrapped to the stub's width."""
    body = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    lines: list[str] = []
    for paragraph in body.split("\n\n"):
        lines += ["", *textwrap.wrap(paragraph, WIDTH - len(indent) - 3)]
    lines = lines[1:]
    lines[0] = f'"""{lines[0]}'
    lines[-1] = f'{lines[-1]}"""'
    return "\n".join(f"{indent}{line}" if line else "" for line in lines)


def documented(stub_text: str, reference: str) -> str:
    """The stub with a docstring, from the reference, on every class, function, method and
    property that has none."""
    descriptions = {name: first_paragraphs(text) for name, (_, text) in sections(reference).items()}
    lines = stub_text.splitlines()
    inserts: list[tuple[int, str]] = []  # (line index after which, text), or a one-line body to open

    def visit(node: ast.AST, owner: str) -> None:
        name = f"{owner}{node.name}"
        text = descriptions.get(name, "")
        if not text or ast.get_docstring(node) is not None:
            return
        indent = " " * (node.col_offset + 4)
        if isinstance(node, ast.ClassDef):
            inserts.append((node.lineno - 1, docstring(text, indent)))
        elif len(node.body) == 1 and node.body[0].lineno == node.lineno:  # "def f(...) -> R: ..."
            inserts.append((node.lineno - 1, "\x00" + docstring(text, indent)))

    for node in ast.parse(stub_text).body:
        if isinstance(node, ast.ClassDef):
            visit(node, "")
            for method in methods(node):
                visit(method, f"{node.name}.")
        elif isinstance(node, ast.FunctionDef):
            visit(node, "")
    for index, text in sorted(inserts, reverse=True):
        if text.startswith("\x00"):
            lines[index] = lines[index].removesuffix(" ...")
            lines.insert(index + 1, text[1:])
        else:
            lines.insert(index + 1, text)
    return "\n".join(lines) + "\n"


def main(command: str, stub: str, reference: str) -> None:
    reference_path = Path(reference)
    if command == "sync":
        reference_path.write_text(synced(reference_path.read_text(encoding="utf-8"), Path(stub)), encoding="utf-8")
    elif command == "document":
        text = documented(Path(stub).read_text(encoding="utf-8"), reference_path.read_text(encoding="utf-8"))
        if Path(stub).read_text(encoding="utf-8") != text:
            Path(stub).write_text(text, encoding="utf-8")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(*sys.argv[1:])
