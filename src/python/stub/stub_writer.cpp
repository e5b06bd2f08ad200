#include "python/stub/stub_writer.h"

#include <fmt/format.h>

#include <string_view>

namespace zento::python::stub {

namespace {

using bind::CallKind;
using bind::ClassDecl;
using bind::EnumDecl;
using bind::FunctionDecl;
using bind::ModuleItem;
using bind::PropertyDecl;
using bind::TypeTexts;

constexpr std::string_view kIndent = "    ";

// A docstring as a triple-quoted literal that reads back as the same text.
std::string docstring(std::string_view text) {
  std::string out = "\"\"\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"\"\"";
}

// The body of a definition: its docstring when it has one, else "...".
std::string body(std::string_view doc, std::string_view indent) {
  if (doc.empty()) return " ...\n";
  return fmt::format("\n{}{}{}\n", indent, kIndent, docstring(doc));
}

std::string parameters(const bind::Signature& sig, const TypeTexts& types) {
  std::string out;
  if (sig.kind == CallKind::Method) out = "self";
  if (sig.kind == CallKind::Constructor) out = "cls";
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (!out.empty()) out += ", ";
    const bind::Param& param = sig.params[i];
    out += fmt::format("{}: {}", param.name, types.params[i]);
    if (param.optional()) out += fmt::format(" = {}", param.stub_default());
  }
  return out;
}

std::string definition(const bind::Signature& sig, const TypeTexts& types, std::string_view indent) {
  std::string out;
  if (sig.kind == CallKind::StaticMethod) out += fmt::format("{}@staticmethod\n", indent);
  out += fmt::format("{}def {}({}) -> {}:", indent, sig.name, parameters(sig, types), types.returns);
  return out + body(sig.doc, indent);
}

std::string property(const PropertyDecl& prop) {
  std::string type = prop.type_text();
  std::string out = fmt::format("{0}@property\n{0}def {1}(self) -> {2}:{3}", kIndent, prop.name, type,
                                body(prop.doc, kIndent));
  if (prop.set != nullptr) {
    out += fmt::format("{0}@{1}.setter\n{0}def {1}(self, value: {2}) -> None: ...\n", kIndent, prop.name, type);
  }
  return out;
}

// What the enum and record slots give Python: members, int(), ==, != and unhashability.
std::string slots(const ClassDecl& decl) {
  std::string out;
  if (decl.to_int != nullptr) out += fmt::format("{}def __int__(self) -> int: ...\n", kIndent);
  if (decl.compare != nullptr) {
    out += fmt::format("{0}def __eq__(self, other: object) -> bool: ...\n"
                       "{0}def __ne__(self, other: object) -> bool: ...\n"
                       "{0}__hash__: typing.ClassVar[None]  # type: ignore[assignment]\n",
                       kIndent);
  }
  if (decl.aiter != nullptr) out += fmt::format("{}def __aiter__(self) -> {}: ...\n", kIndent, decl.name);
  if (decl.anext != nullptr) out += fmt::format("{}def __anext__(self) -> {}: ...\n", kIndent, decl.anext_type);
  return out;
}

std::string class_stub(const ClassDecl& decl, const EnumDecl* enumeration) {
  // No class of the module can be subclassed.
  std::string out = fmt::format("@typing.final\nclass {}:\n", decl.name);
  if (!decl.doc.empty()) out += fmt::format("{}{}\n", kIndent, docstring(decl.doc));
  if (enumeration != nullptr) {
    for (const bind::EnumMember& member : enumeration->members) {
      // A member named None exists (getattr reaches it) but cannot be declared in Python syntax.
      if (member.name == "None") continue;
      out += fmt::format("{}{}: typing.ClassVar[{}]\n", kIndent, member.name, decl.name);
    }
  }
  if (decl.constructor != nullptr) out += definition(*decl.constructor, bind::constructor_type_texts(decl), kIndent);
  for (const PropertyDecl& prop : decl.properties) out += property(prop);
  for (const FunctionDecl& method : decl.methods) out += definition(*method.sig, method.type_texts(), kIndent);
  out += slots(decl);
  if (out.ends_with(":\n")) out += fmt::format("{}...\n", kIndent);
  return out;
}

std::string_view item_name(const ModuleItem& item) {
  return item.cls != nullptr ? item.cls->name : item.function->sig->name;
}

}  // namespace

std::string write_stub(std::span<const ModuleItem> items) {
  std::string out =
      "# The interface of zento_sdk._zento_sdk, generated from the module's declarations by\n"
      "# zento_stubgen: do not edit by hand.\n"
      "import asyncio\n"
      "import builtins\n"
      "import typing\n\n"
      // Samples: a numpy array is taken by its shape, so that the stub needs no numpy, which the
      // package does not require.
      "class _SampleArray(typing.Protocol):\n"
      "    \"\"\"A one-dimensional array of numbers, such as a numpy array: a length, and items that\n"
      "    float() takes.\"\"\"\n"
      "    def __len__(self) -> int: ...\n"
      "    def __getitem__(self, index: int, /) -> typing.SupportsFloat: ...\n\n"
      "__all__ = [\n";
  for (const ModuleItem& item : items) out += fmt::format("{}\"{}\",\n", kIndent, item_name(item));
  out += "]\n";
  for (const ModuleItem& item : items) {
    out += "\n";
    if (item.cls != nullptr) out += class_stub(*item.cls, item.enumeration);
    else out += definition(*item.function->sig, item.function->type_texts(), "");
  }
  return out;
}

}  // namespace zento::python::stub
