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

LoopLease lease_link_loop() {
  LinkLoops& all = *LINK_LOOPS;
  std::lock_guard lock(all.mutex);
  auto least = std::min_element(all.connections.begin(), all.connections.end());
  std::size_t index = static_cast<std::size_t>(least - all.connections.begin());
  if (least == all.connections.end() || (*least > 0 && all.loops.size() < max_loops())) {
    index = all.loops.size();
    all.loops.push_back(new core::Runtime(fmt::format("zento-link-{}", index), 1));
    all.connections.push_back(0);
  }
  ++all.connections[index];
  return LoopLease(*all.loops[index], index);
}

}  // namespace zento::link
