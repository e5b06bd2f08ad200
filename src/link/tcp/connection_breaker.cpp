/*
 * Keeps one socket's descriptor, the news that the peer ended, and when the current write began,
 * all under one mutex, so a watchdog on another thread can shut down a stalled write. attach and
 * detach bracket a connection, and a write mark times each write. break_when_stalled polls
 * break_if_stalled until a write outlasts the limit.
 */
#include "link/tcp/connection_breaker.h"

#include "core/log.h"
#include "core/log_targets.h"

#include <sys/socket.h>

namespace zento::link {

void ConnectionBreaker::attach(int fd) {
  std::lock_guard lock(mutex_);
  fd_ = fd;
  // Clearing both flags keeps news about an earlier connection from carrying over to this one.
  shut_ = false;
  peer_ended_ = false;
}

bool ConnectionBreaker::detach() {
  std::lock_guard lock(mutex_);
  fd_ = -1;
  peer_ended_ = false;
  return std::exchange(shut_, false);
}

bool ConnectionBreaker::attached() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void ConnectionBreaker::note_peer_end() {
  std::lock_guard lock(mutex_);
  // A peer end reported while nothing is attached is ignored, so it cannot mark a later
  // connection.
  if (fd_ >= 0) peer_ended_ = true;
}

bool ConnectionBreaker::peer_ended() const {
  std::lock_guard lock(mutex_);
  return peer_ended_;
}

ConnectionBreaker::WriteMark ConnectionBreaker::mark_write() {
  std::lock_guard lock(mutex_);
  write_began_ = Clock::now();
  return WriteMark(*this);
}

void ConnectionBreaker::write_ended() {
  std::lock_guard lock(mutex_);
  write_began_.reset();
}

void ConnectionBreaker::shutdown_now() {
  std::lock_guard lock(mutex_);
  // This runs at most once per attached connection and does nothing when no descriptor is
  // attached.
  if (fd_ < 0 || shut_) return;
  ::shutdown(fd_, SHUT_WR);
  shut_ = true;
}

std::optional<ConnectionBreaker::Clock::duration> ConnectionBreaker::break_if_stalled(Clock::time_point now,
                                                                                    Clock::duration limit) {
  {
    std::lock_guard lock(mutex_);
    // Without a write in progress, none can have lasted `limit` before `limit` from now.
    if (!write_began_) return limit;
    auto stalled_at = *write_began_ + limit;
    // For example, if a write began at t with a 5 s limit and now is t+2 s, the watchdog sleeps 3
    // s and then asks again.
    if (now < stalled_at) return stalled_at - now;
  }
  // The lock's scope ends above because shutdown_now takes the same lock itself.
  ZLOG_WARN(log::targets::kTcpClient, "A write has been blocked for more than {} ms: breaking the connection",
            std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  shutdown_now();
  return std::nullopt;
}

core::Task<void> break_when_stalled(std::shared_ptr<ConnectionBreaker> breaker,
                                   ConnectionBreaker::Clock::duration limit) {
  using Clock = ConnectionBreaker::Clock;
  while (auto wait = breaker->break_if_stalled(Clock::now(), limit)) co_await core::sleep_for(*wait);
}

}  // namespace zento::link
