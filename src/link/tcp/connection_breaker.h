// Breaks a TCP connection from outside the client lock. A disconnect waits for the lock so that a
// running command sequence completes; only when the holder has been blocked in one write for too
// long (a peer that stopped reading) does it break the connection, which fails that write and so
// frees the lock. It also carries the reader's news that the peer closed or reset the connection,
// so that sends stop at once instead of writing into a dead socket.
#pragma once

#include "core/mutex.h"
#include "core/task.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace zento::link {

class ConnectionBreaker {
 public:
  using Clock = std::chrono::steady_clock;

  // The span of one write to the socket, from its start until the mark is dropped.
  class WriteMark {
   public:
    explicit WriteMark(ConnectionBreaker& breaker) : breaker_(&breaker) {}
    WriteMark(const WriteMark&) = delete;
    WriteMark& operator=(const WriteMark&) = delete;
    ~WriteMark() { breaker_->write_ended(); }

   private:
    ConnectionBreaker* breaker_;
  };

  void attach(int fd);
  // Forgets the connection; true when the breaker already shut it.
  bool detach();
  bool attached() const;

  // The reader saw the peer close or reset the connection: it is over, although its halves stay
  // stored until a disconnect or a new connect.
  void note_peer_end();
  bool peer_ended() const;

  WriteMark mark_write();

  // Shuts the sending side down, which fails a write in progress ("Broken pipe") and leaves the
  // reading side alone: the reader is stopped by the disconnect, not by an end of stream.
  void shutdown_now();

  // Breaks the connection when one write has lasted `limit` at `now`; otherwise tells how long to
  // wait before asking again.
  std::optional<Clock::duration> break_if_stalled(Clock::time_point now, Clock::duration limit);

 private:
  void write_ended();

  mutable core::Mutex mutex_{"connection breaker"};
  int fd_ = -1;
  bool shut_ = false;
  bool peer_ended_ = false;
  std::optional<Clock::time_point> write_began_;
};

// Asks break_if_stalled until it breaks the connection; the caller aborts the task once it no
// longer needs it.
core::Task<void> break_when_stalled(std::shared_ptr<ConnectionBreaker> breaker,
                                   ConnectionBreaker::Clock::duration limit);

}  // namespace zento::link
