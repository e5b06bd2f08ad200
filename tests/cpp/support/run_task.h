// Helpers for driving tasks from a test's plain thread.
#pragma once

#include "core/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zento::testing {

// Runs `task` to completion and returns its value; fails the test if it did not complete.
template <class T>
T run(core::Task<T> task) {
  auto r = core::block_on(std::move(task));
  if (!r.ok()) {
    ADD_FAILURE() << "task failed: " << r.error().message;
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(r).value();
}

// Polls `cond` until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zento::testing
