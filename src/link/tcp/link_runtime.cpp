#include "link/tcp/link_runtime.h"

#include "core/lazy.h"
#include "core/mutex.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace zento::link {

namespace {

struct LinkLoops {
  core::Mutex mutex{"link loops"};
  std::vector<core::Runtime*> loops;     // never destroyed, like every runtime
  std::vector<std::size_t> connections;  // per loop
};

// Two at least, so that one connection can never hold up all others.
std::size_t max_loops() { return std::max(2u, std::thread::hardware_concurrency()); }

constinit const core::Lazy<LinkLoops> LINK_LOOPS{[] { return new LinkLoops(); }};

}  // namespace

LoopLease::~LoopLease() {
  if (runtime_ == nullptr) return;
  std::lock_guard lock(LINK_LOOPS->mutex);
  --LINK_LOOPS->connections[index_];
}

Result<LoopLease, std::string> lease_link_loop() {
  LinkLoops& all = *LINK_LOOPS;
  std::lock_guard lock(all.mutex);
  auto least = std::min_element(all.connections.begin(), all.connections.end());
  std::size_t index = static_cast<std::size_t>(least - all.connections.begin());
  if (least == all.connections.end() || (*least > 0 && all.loops.size() < max_loops())) {
    auto started = core::Runtime::start(fmt::format("zento-link-{}", all.loops.size()), 1);
    if (started) {
      index = all.loops.size();
      all.loops.push_back(*started);
      all.connections.push_back(0);
    } else if (all.loops.empty()) {
      return Err{std::move(started).error()};
    }
    // Without a thread for a new loop, the connection shares the least busy one.
  }
  ++all.connections[index];
  return LoopLease(*all.loops[index], index);
}

}  // namespace zento::link
