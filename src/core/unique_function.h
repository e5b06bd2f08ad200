// A move-only type-erased callable, for jobs and handlers that own move-only state.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace zento::core {

template <class Sig>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  // Excluding UniqueFunction itself lets moving one use the implicit move constructor instead of
  // wrapping it in another layer. The callable is stored as its decayed type and must be invocable
  // as an lvalue with a result convertible to R.
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, F&, Args...>)
  UniqueFunction(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  explicit operator bool() const { return impl_ != nullptr; }
  // Requires a non-empty object (see operator bool). Arguments are forwarded as declared in Args,
  // so by-value parameters are moved on into the callable.
  R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Impl final : Base {
    // An rvalue argument arrives here; an lvalue of the decayed type binds to the const F&
    // overload below and is copied.
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    R call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace zento::core
