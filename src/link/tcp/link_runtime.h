// The event loops of the device connections. A connection runs on one loop for its life: its
// reader reads, parses and routes there without handing a chunk to another thread, while other
// connections run on other loops in parallel. A connection that is slow to serve (a peer feeding
// garbage) therefore delays only what shares its loop. Each loop is a runtime with one worker
// thread; loops start as connections need them, up to one per core, and a new connection goes to
// the loop serving the fewest. Isolation has a price: each loop wakes for its own connection's
// frames, where one loop serving several headsets would often take frames of several per wake-up.
// A loop's tasks skip the strand (Runtime::task_executor): its one thread already serialises them.
#pragma once

#include "core/result.h"
#include "core/runtime.h"

#include <cstddef>
#include <utility>

namespace zento::link {

// A connection's place on a loop; the loop counts the connection until the lease is dropped.
class LoopLease {
 public:
  LoopLease(core::Runtime& runtime, std::size_t index) : runtime_(&runtime), index_(index) {}
  LoopLease(LoopLease&& other) noexcept : runtime_(std::exchange(other.runtime_, nullptr)), index_(other.index_) {}
  LoopLease& operator=(LoopLease&&) = delete;
  ~LoopLease();

  core::Runtime& runtime() const { return *runtime_; }

 private:
  core::Runtime* runtime_;
  std::size_t index_;
};

// The loop for a new connection; fails only when no loop runs and none can be started.
Result<LoopLease, std::string> lease_link_loop();

}  // namespace zento::link
