// Result<T, E>: a value or an error, carried upward by value instead of by unwinding.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace zento {

// Err wraps an error so that Result's converting constructors can tell it from a value; the
// deduction guide below lets Err{x} take its type from x.
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

// Marker for the value of a Result<void, E>.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = std::conditional_t<std::is_void_v<T>, Unit, T>;
  using error_type = E;

  // A Result<void, E> default-constructs to success holding Unit, which is what `return {};`
  // yields in functions returning Result<void, E>.
  Result() requires std::is_void_v<T> : v_(std::in_place_index<0>, Unit{}) {}
  // Excluding Result itself sends copies and moves to the implicit constructors instead of this
  // template.
  template <class U = value_type>
    requires std::is_constructible_v<value_type, U&&> && (!std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  // Err<F> converts into any Result whose E can be built from F, moving the error in.
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Err<F> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  value_type& value() & { return std::get<0>(v_); }
  const value_type& value() const& { return std::get<0>(v_); }
  // The rvalue overloads move out, so std::move(r).error() takes the error without copying it.
  value_type&& value() && { return std::get<0>(std::move(v_)); }
  value_type* operator->() { return &value(); }
  const value_type* operator->() const { return &value(); }
  value_type& operator*() & { return value(); }
  const value_type& operator*() const& { return value(); }
  value_type&& operator*() && { return std::move(*this).value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  // Index 0 is the value and index 1 the error, chosen by in_place_index, so construction stays
  // unambiguous even when value_type and E are the same type.
  std::variant<value_type, E> v_;
};

}  // namespace zento
