/*
 * Builds the text forms of a declared signature: the name as messages show it, the text signature,
 * and the docstring in the interpreter's split format. It also merges the hand-written type texts
 * over those the converters give.
 */
#include "python/bind/signature.h"

namespace zento::python::bind {

std::string Signature::display_name() const {
  if (owner.empty()) return std::string(name);
  return std::string(owner) + "." + std::string(name);
}

// Example: a Method named "f" with params a and b (default_text "None") gives "f($self, a,
// b=None)".
std::string Signature::text_signature(std::string_view shown_name) const {
  std::string out(shown_name);
  out += '(';
  bool first = true;
  // Writes ", " before every entry but the first.
  auto separate = [&] {
    if (!first) out += ", ";
    first = false;
  };
  if (kind == CallKind::Method) {
    separate();
    out += "$self";
  }
  for (const Param& p : params) {
    separate();
    out += p.name;
    if (p.optional()) {
      out += '=';
      out += p.default_text;
    }
  }
  out += ')';
  return out;
}

TypeTexts Signature::type_texts(TypeTexts from_converters) const {
  // Walks the shorter of the two lists; a converter text with no matching declared parameter stays
  // as it was.
  for (std::size_t i = 0; i < params.size() && i < from_converters.params.size(); ++i) {
    if (!params[i].type.empty()) from_converters.params[i] = params[i].type;
  }
  if (!returns.empty()) from_converters.returns = returns;
  return from_converters;
}

std::string Signature::internal_doc() const { return text_signature(name) + "\n--\n\n" + std::string(doc); }

}  // namespace zento::python::bind
