// The EEG buffer's lock held by a thread of its own, as the parsing thread holds it while it files
// a sample. The fork tests take it through this C entry point, so that a child is forked while
// another thread holds it every time rather than now and then. It is no part of the Python interface.
#include "data/eeg_buffer.h"

#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

struct Holder {
  std::promise<void> release;
  std::thread thread;
};
std::optional<Holder> g_holder;  // used by one test thread at a time

}  // namespace

// True: returns once a thread holds the lock. False: that thread lets it go and ends.
extern "C" __attribute__((visibility("default"))) void zento_sdk_hold_eeg_buffer_lock(bool hold) {
  if (hold == g_holder.has_value()) return;
  if (!hold) {
    g_holder->release.set_value();
    g_holder->thread.join();
    g_holder.reset();
    return;
  }
  Holder& holder = g_holder.emplace();
  std::promise<void> held;
  std::future<void> taken = held.get_future();
  holder.thread = std::thread([&held, release = holder.release.get_future()] {
    std::lock_guard lock(zento::data::EEG_BUFFER->mutex);
    held.set_value();
    release.wait();
  });
  taken.wait();
}
