// The declared parameters of a function, method or constructor. One declaration serves the
// argument binder (names, which are required), the text signature the interpreter shows, and the
// interface description from which the type stub is generated (type texts, return type). The
// type texts come from the converters of the callee's parameters and result; a declaration
// writes one by hand only where no converter tells it (an object checked or built by hand).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zento::python::bind {

struct Param {
  std::string_view name;
  std::string_view type = {};          // hand-written type text; empty: the converter's
  std::string_view default_text = {};  // shown in the text signature; set: the parameter is optional
  std::string_view default_repr = {};  // the default as repr() writes it, where the text signature shows "..."
  bool optional() const { return !default_text.empty(); }
  // The default as the type stub writes it.
  std::string_view stub_default() const { return default_repr.empty() ? default_text : default_repr; }
};

// The type texts of a callee's interface record, e.g. {"typing.Sequence[float]"} and
// "builtins.list[float]".
struct TypeTexts {
  std::vector<std::string> params;
  std::string returns;
};

enum class CallKind { Function, Method, StaticMethod, Constructor };

struct Signature {
  std::string_view owner;  // class name of a method or constructor; empty for a module function
  std::string_view name;   // "__new__" for a constructor
  CallKind kind;
  std::span<const Param> params;
  std::string_view returns = {};  // hand-written type text of the result; empty: the converter's
  std::string_view doc = {};

  // "set_cfg" or "ZentoClient.start_stream", as the binder's messages name the callee.
  std::string display_name() const;
  // "name(a, b=None)", with "$self" first for methods; `shown_name` replaces the name (a class
  // shows its constructor's parameters under the class name).
  std::string text_signature(std::string_view shown_name) const;
  // The docstring that the interpreter splits into __text_signature__ and __doc__:
  // "name(a, b=None)\n--\n\ndoc".
  std::string internal_doc() const;
  // The texts of the interface record: each hand-written one, else the converter's.
  TypeTexts type_texts(TypeTexts from_converters) const;
};

}  // namespace zento::python::bind
