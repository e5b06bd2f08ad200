// A process-wide singleton created on first use and never destroyed: threads may still use it
// while the process exits.
#pragma once

#include <mutex>

namespace zento::core {

template <class T>
class Lazy {
 public:
  constexpr explicit Lazy(T* (*make)()) : make_(make) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  T& get() const {
    std::call_once(once_, [this] { ptr_ = make_(); });
    return *ptr_;
  }
  T& operator*() const { return get(); }
  T* operator->() const { return &get(); }

 private:
  T* (*make_)();
  mutable std::once_flag once_;
  mutable T* ptr_ = nullptr;
};

}  // namespace zento::core
