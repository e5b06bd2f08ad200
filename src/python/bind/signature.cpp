#include "python/bind/signature.h"

namespace zento::python::bind {

std::string Signature::display_name() const {
  if (owner.empty()) return std::string(name);
  return std::string(owner) + "." + std::string(name);
}

std::string Signature::text_signature(std::string_view shown_name) const {
  std::string out(shown_name);
  out += '(';
  bool first = true;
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

std::string Signature::internal_doc() const { return text_signature(name) + "\n--\n\n" + std::string(doc); }

}  // namespace zento::python::bind
