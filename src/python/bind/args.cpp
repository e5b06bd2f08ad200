/*
 * Binds a call's arguments to a Signature in three steps. Positionals fill the first slots in
 * order, and each keyword goes to the slot with its name. Then finish checks the required slots
 * and nulls None wherever None is the declared default. bind_vector reads the vectorcall layout,
 * and bind_tuple reads an args tuple and a kwargs dict. Both null out first, because a null slot
 * means "not given". The first error stops binding and leaves out partly filled.
 */
#include "python/bind/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace zento::python::bind {

namespace {

std::size_t required_count(const Signature& sig) {
  return static_cast<std::size_t>(std::count_if(sig.params.begin(), sig.params.end(),
                                                [](const Param& p) { return !p.optional(); }));
}

PyResult<void> place_positional(const Signature& sig, std::span<PyObject* const> positional, std::span<PyObject*> out) {
  std::size_t n = sig.params.size();
  std::size_t k = positional.size();
  if (k > n) {
    std::size_t r = required_count(sig);
    // For example, with three parameters of which one is optional, four arguments produce "f()
    // takes from 2 to 3 positional arguments but 4 were given".
    std::string takes = r == n ? fmt::format("{}", n) : fmt::format("from {} to {}", r, n);
    return Err{PyError::type_error(fmt::format("{}() takes {} positional arguments but {} {} given",
                                               sig.display_name(), takes, k, k == 1 ? "was" : "were"))};
  }
  // out must hold a slot for every parameter, since up to params.size() slots are written.
  std::copy(positional.begin(), positional.end(), out.begin());
  return {};
}

PyResult<void> place_keyword(const Signature& sig, PyObject* keyword, PyObject* value, std::span<PyObject*> out) {
  std::string name = str_of(keyword);
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (sig.params[i].name != name) continue;
    // A filled slot came from a positional argument or from an earlier keyword with the same name.
    if (out[i] != nullptr) {
      return Err{PyError::type_error(
          fmt::format("{}() got multiple values for argument '{}'", sig.display_name(), name))};
    }
    out[i] = value;
    return {};
  }
  return Err{PyError::type_error(
      fmt::format("{}() got an unexpected keyword argument '{}'", sig.display_name(), name))};
}

// Lists names as the interpreter does: 'a' / 'a' and 'b' / 'a', 'b', and 'c'.
std::string join_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, i=1 adds ", " and i=2 adds ", and ". With two names, the only joiner is "
    // and ".
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

PyResult<void> finish(const Signature& sig, std::span<PyObject*> out) {
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (sig.params[i].optional()) {
      if (out[i] == Py_None && sig.params[i].default_text == "None") out[i] = nullptr;
    } else if (out[i] == nullptr) {
      // Missing names are collected in parameter order, so the message lists them as declared.
      missing.push_back(sig.params[i].name);
    }
  }
  if (missing.empty()) return {};
  return Err{PyError::type_error(fmt::format("{}() missing {} required positional argument{}: {}",
                                             sig.display_name(), missing.size(), missing.size() == 1 ? "" : "s",
                                             join_names(missing)))};
}

}  // namespace

PyResult<void> bind_vector(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           std::span<PyObject*> out) {
  std::fill(out.begin(), out.end(), nullptr);
  auto positional = std::span<PyObject* const>(args, static_cast<std::size_t>(nargs));
  if (auto r = place_positional(sig, positional, out); !r) return r;
  Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    // In the vectorcall layout, keyword values sit right after the nargs positionals, and kwnames
    // gives their names in the same order.
    if (auto r = place_keyword(sig, PyTuple_GetItem(kwnames, i), args[nargs + i], out); !r) return r;
  }
  return finish(sig, out);
}

PyResult<void> bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  std::fill(out.begin(), out.end(), nullptr);
  Py_ssize_t nargs = PyTuple_Size(args);
  std::vector<PyObject*> positional(static_cast<std::size_t>(nargs));
  // The items are borrowed from the tuple, which stays alive for the whole call.
  for (Py_ssize_t i = 0; i < nargs; ++i) positional[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  if (auto r = place_positional(sig, positional, out); !r) return r;
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Keywords are visited in dict order, so the first bad one met is the one reported.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (auto r = place_keyword(sig, key, value, out); !r) return r;
    }
  }
  return finish(sig, out);
}

}  // namespace zento::python::bind
