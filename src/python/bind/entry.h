// The call convention: every call from the interpreter into the module enters through one of
// these templates. An entry marks the thread as holding the interpreter lock, binds and converts
// the arguments, borrows `self`, runs the body inside the panic guard, and turns the body's
// result into a Python object or its error into the Python exception it describes. In a child
// forked after the runtimes had started, a call refuses before all that unless it is declared to
// work there (fork_guard.h).
//
// A body is a plain function. Its parameters are converted with FromPy (a method's first one is
// `self`, as Shared<T> or Mut<T>); it returns a value, PyResult<value>, void or PyResult<void>.
#pragma once

#include "python/bind/args.h"
#include "python/bind/class.h"
#include "python/bind/convert.h"
#include "python/bind/fork_guard.h"
#include "python/bind/panic.h"

#include <array>
#include <string>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zento::python::bind {

// A borrowed class instance as an argument: the class check, then the borrow.
template <class T, bool Exclusive>
struct FromPy<Borrow<T, Exclusive>> {
  static std::string type_text() { return std::string(class_of<T>().name); }
  static PyResult<Borrow<T, Exclusive>> convert(PyObject* object) {
    auto checked = check_instance(class_of<T>(), object);
    if (!checked) return Err{std::move(checked).error()};
    return Borrow<T, Exclusive>::take(object);
  }
};

namespace detail {

template <class R>
struct IsResult : std::false_type {};
template <class T, class E>
struct IsResult<Result<T, E>> : std::true_type {};

template <class F>
struct BodyTraits;
template <class R, class... A>
struct BodyTraits<R (*)(A...)> {
  using Return = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};

// A TypeError raised while converting an argument is re-raised as "argument '{name}': {text}",
// caused by the original; every other exception passes unchanged.
PyError argument_error(std::string_view param, PyError error);

// Runs an entry's body with the interpreter lock marked as held and the panic guard armed.
template <class F>
PyObject* enter(F&& body) {
  GilScope scope;
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyResult<Object> result = body();
    if (!result) {
      std::move(result).error().restore();
      return nullptr;
    }
    return result->release();
  });
}

// Converts the bound arguments in parameter order; the first failure ends the call.
template <class... A, std::size_t... I>
PyResult<std::tuple<A...>> convert_args(const Signature& sig, std::span<PyObject* const> objects,
                                        std::index_sequence<I...>) {
  std::tuple<std::optional<A>...> converted;
  std::optional<PyError> error;
  bool ok = ([&] {
    auto value = FromPy<A>::convert(objects[I]);
    if (!value) {
      error.emplace(argument_error(sig.params[I].name, std::move(value).error()));
      return false;
    }
    std::get<I>(converted).emplace(std::move(*value));
    return true;
  }() && ...);
  if (!ok) return Err{std::move(*error)};
  return std::tuple<A...>{std::move(*std::get<I>(converted))...};
}

template <class... A>
PyResult<std::tuple<A...>> convert_args(const Signature& sig, std::span<PyObject* const> objects, std::tuple<A...>*) {
  return convert_args<A...>(sig, objects, std::index_sequence_for<A...>{});
}

// Calls `Body`, whatever it returns, as a PyResult.
template <auto Body, class... A>
auto invoke_body(A&&... args) {
  using R = std::invoke_result_t<decltype(Body), A...>;
  if constexpr (std::is_void_v<R>) {
    Body(std::forward<A>(args)...);
    return PyResult<void>();
  } else if constexpr (IsResult<R>::value) {
    return Body(std::forward<A>(args)...);
  } else {
    return PyResult<R>(Body(std::forward<A>(args)...));
  }
}

template <class Tuple>
struct SplitSelf {
  using Rest = std::tuple<>;
};
template <class Self, class... A>
struct SplitSelf<std::tuple<Self, A...>> {
  using Rest = std::tuple<A...>;
};

// Borrows `self` (for a method), binds the arguments with `bind` and converts them: the whole
// argument list of `Body`.
template <const Signature& S, auto Body, class Bind>
PyResult<typename BodyTraits<decltype(Body)>::Args> prepare(PyObject* self, Bind&& bind) {
  using Args = typename BodyTraits<decltype(Body)>::Args;
  constexpr bool has_self = S.kind == CallKind::Method;
  using Params = std::conditional_t<has_self, typename SplitSelf<Args>::Rest, Args>;
  static_assert(std::tuple_size_v<Params> == S.params.size(), "the body's parameters differ from the declared ones");

  std::array<PyObject*, S.params.size()> bound{};
  if constexpr (has_self) {
    // The interpreter dispatched on the type, so `self` is an instance: only the borrow remains.
    auto borrowed = std::tuple_element_t<0, Args>::take(self);
    if (!borrowed) return Err{std::move(borrowed).error()};
    if (auto r = bind(std::span<PyObject*>(bound)); !r) return Err{std::move(r).error()};
    auto converted = convert_args(S, bound, static_cast<Params*>(nullptr));
    if (!converted) return Err{std::move(converted).error()};
    return std::tuple_cat(std::make_tuple(std::move(*borrowed)), std::move(*converted));
  } else {
    if (auto r = bind(std::span<PyObject*>(bound)); !r) return Err{std::move(r).error()};
    return convert_args(S, bound, static_cast<Params*>(nullptr));
  }
}

// Whether a call declared as `F` may run in this process.
template <InForkedChild F>
PyResult<void> usable_here() {
  if constexpr (F == InForkedChild::Works) return {};
  else return refuse_in_forked_child();
}

template <const Signature& S, auto Body, InForkedChild F, class Bind>
PyResult<Object> call(PyObject* self, Bind&& bind) {
  if (auto usable = usable_here<F>(); !usable) return Err{std::move(usable).error()};
  auto args = prepare<S, Body>(self, std::forward<Bind>(bind));
  if (!args) return Err{std::move(args).error()};
  auto result = std::apply([](auto&&... a) { return invoke_body<Body>(std::move(a)...); }, std::move(*args));
  if (!result) return Err{std::move(result).error()};
  return to_py(std::move(*result));
}

template <class R>
std::string result_type_text() {
  if constexpr (std::is_void_v<R>) return ToPy<Unit>::type_text();
  else if constexpr (IsResult<R>::value) return ToPy<typename R::value_type>::type_text();
  else return ToPy<std::remove_cvref_t<R>>::type_text();
}

template <class... A>
std::vector<std::string> param_type_texts(std::tuple<A...>*) {
  return {FromPy<A>::type_text()...};
}

// The parameters' texts (without `self`) and the result's; a constructor makes its class.
template <const Signature& S, auto Body>
TypeTexts converter_types() {
  using Args = typename BodyTraits<decltype(Body)>::Args;
  using Params = std::conditional_t<S.kind == CallKind::Method, typename SplitSelf<Args>::Rest, Args>;
  std::string returns;
  if constexpr (S.kind == CallKind::Constructor) returns = S.owner;
  else returns = result_type_text<typename BodyTraits<decltype(Body)>::Return>();
  return {param_type_texts(static_cast<Params*>(nullptr)), std::move(returns)};
}

template <const Signature& S, auto Body, InForkedChild F>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return enter([&] {
    return call<S, Body, F>(self, [&](std::span<PyObject*> out) { return bind_vector(S, args, nargs, kwnames, out); });
  });
}

template <const Signature& S, auto Body, InForkedChild F>
PyObject* noargs_entry(PyObject* self, PyObject*) {
  return enter([&] { return call<S, Body, F>(self, [](std::span<PyObject*>) { return PyResult<void>(); }); });
}

// `Body` returns the native value of the new instance.
template <const Signature& S, auto Body, InForkedChild F>
PyObject* constructor_entry(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
  return enter([&]() -> PyResult<Object> {
    if (auto usable = usable_here<F>(); !usable) return Err{std::move(usable).error()};
    auto bound = prepare<S, Body>(nullptr, [&](std::span<PyObject*> out) { return bind_tuple(S, args, kwargs, out); });
    if (!bound) return Err{std::move(bound).error()};
    auto value = std::apply([](auto&&... a) { return invoke_body<Body>(std::move(a)...); }, std::move(*bound));
    if (!value) return Err{std::move(value).error()};
    return new_instance(subtype, std::move(*value));
  });
}

template <auto Get>
PyObject* getter_entry(PyObject* self, void*) {
  using T = std::tuple_element_t<0, typename BodyTraits<decltype(Get)>::Args>;
  return enter([&]() -> PyResult<Object> {
    auto borrowed = Shared<T>::take(self);
    if (!borrowed) return Err{std::move(borrowed).error()};
    auto value = invoke_body<Get>(**borrowed);
    if (!value) return Err{std::move(value).error()};
    return to_py(std::move(*value));
  });
}

template <auto Set>
int setter_entry(PyObject* self, PyObject* value, void*) {
  using Args = typename BodyTraits<decltype(Set)>::Args;
  using T = std::tuple_element_t<0, Args>;
  using V = std::tuple_element_t<1, Args>;
  GilScope scope;
  return guard<int>(-1, [&]() -> int {
    PyResult<void> result = [&]() -> PyResult<void> {
      if (value == nullptr) return Err{PyError::type_error("can't delete attribute")};
      auto borrowed = Mut<T>::take(self);
      if (!borrowed) return Err{std::move(borrowed).error()};
      auto converted = FromPy<V>::convert(value);
      if (!converted) return Err{std::move(converted).error()};
      return invoke_body<Set>(**borrowed, std::move(*converted));
    }();
    if (result) return 0;
    std::move(result).error().restore();
    return -1;
  });
}

}  // namespace detail

// A module function, method or static method: kind and parameters come from `S`.
template <const Signature& S, auto Body, InForkedChild F = InForkedChild::Refuses>
constexpr FunctionDecl def() {
  if constexpr (S.params.empty()) return {&S, &detail::noargs_entry<S, Body, F>, nullptr, &detail::converter_types<S, Body>};
  else return {&S, nullptr, &detail::fast_entry<S, Body, F>, &detail::converter_types<S, Body>};
}

// A property's getter, R (*)(const T&), read under a shared borrow.
template <auto Get>
constexpr GetterDecl get() {
  return {&detail::getter_entry<Get>, &detail::result_type_text<typename detail::BodyTraits<decltype(Get)>::Return>};
}

namespace detail {
template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Class = C;
  using Value = V;
};

template <auto Field>
void write_field(typename MemberOf<decltype(Field)>::Class& object, typename MemberOf<decltype(Field)>::Value value) {
  object.*Field = std::move(value);
}

template <auto Field>
typename MemberOf<decltype(Field)>::Value read_field(const typename MemberOf<decltype(Field)>::Class& object) {
  return object.*Field;
}
}  // namespace detail

// A getter of one data member, returned by value.
template <auto Field>
constexpr GetterDecl get_field() {
  return get<&detail::read_field<Field>>();
}

// A property's setter, PyResult<void> (*)(T&, V), run under an exclusive borrow.
template <auto Set>
constexpr setter set() {
  return &detail::setter_entry<Set>;
}

// A setter of one data member, converting as the member's type does.
template <auto Field>
constexpr setter set_field() {
  return set<&detail::write_field<Field>>();
}

// The tp_new of a class whose constructor is `S` and `Body`.
template <const Signature& S, auto Body, InForkedChild F = InForkedChild::Refuses>
constexpr ConstructorDecl constructor() {
  return {&detail::constructor_entry<S, Body, F>, &detail::converter_types<S, Body>};
}

}  // namespace zento::python::bind
