// The EDF recorder as tests stall it. A test holds the recording's writer slot, as a disk whose
// writes stall holds the recorder inside a record, so that the recorder's queue fills whatever the
// machine's speed. Through this C entry point of the test kit; no part of the Python interface.
#include "edf/recording_state.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A thread of its own holds the slot: the caller's thread goes on to feed data.
struct WriterHold {
  std::mutex mutex;
  std::condition_variable changed;
  bool wanted = false;
  bool held = false;
  std::thread holder;
};

WriterHold& writer_hold() {
  static WriterHold& hold = *new WriterHold();  // never destroyed: a hold may outlive the test
  return hold;
}

}  // namespace

// Holds the writer slot until called with false; returns once the slot is held, or released. The
// caller has released the interpreter lock: the slot's holder may be writing a record.
extern "C" __attribute__((visibility("default"))) void zento_sdk_hold_edf_writer(bool hold) {
  WriterHold& h = writer_hold();
  std::unique_lock lock(h.mutex);
  if (hold == h.wanted) return;
  h.wanted = hold;
  if (!hold) {
    h.changed.notify_all();
    lock.unlock();
    h.holder.join();
    return;
  }
  h.holder = std::thread([&h] {
    std::lock_guard slot(zento::edf::EDF_WRITER->mutex);
    std::unique_lock state(h.mutex);
    h.held = true;
    h.changed.notify_all();
    h.changed.wait(state, [&h] { return !h.wanted; });
    h.held = false;
  });
  h.changed.wait(lock, [&h] { return h.held; });
}
