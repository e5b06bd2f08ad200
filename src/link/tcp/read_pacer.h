// When a connection's reader reads next. Each wakeup of the reader costs far more than the frame
// it brings, and while the EEG batch in the making is far from complete nothing a frame carries
// reaches the batch consumers any sooner for being read at once. So after a read the reader may
// let frames gather in the socket for a while, as long as the batch is not due: it wakes shortly
// before the batch-completing frame is expected and reads every frame as it arrives from then on.
// Batching is process-wide, so the due time follows the samples of all streaming connections: it
// is reckoned from when the batch began at their joint rate, which the frames other readers hold
// in their sockets do not distort.
// When its connection is the only one streaming and the batch is due within the longest hold, the
// reader rather waits for the bytes up to the frame that completes the batch: the low-water mark
// is set to them, and that frame's arrival wakes it, where a timer would wake it too early or a
// frame too late.
// When several connections stream, a batch is due N times as often, and any of them may hold the
// frame that completes it. So one of them, the closer, waits for its frames as the only one would,
// counting on no more of its own samples than the others leave to it; the others (capped readers)
// never wake near the due time: they hold as long as a small read takes to gather, read no more
// than keeps the batch short of complete by the closer's margin, and wait for the batch to be
// completed (which wakes them) before they read the rest. A batch is then completed by a fresh
// frame of the closer, and each connection wakes about as often as it would alone.
// It reads at once whenever a reply is awaited: a command sent cuts a hold short, and for a while
// after it no hold begins. During a hold the socket's receive low-water mark is raised, so that the
// frames arriving meanwhile do not wake the loop either (the loop's poller would report each one).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>

namespace zento::link {

// Reads this large are logged: ordinary traffic is far smaller. What a hold let gather is ordinary
// too and is not counted.
constexpr std::size_t kLargeRead = 20'480;

class ReadPacer : public std::enable_shared_from_this<ReadPacer> {
 public:
  using Clock = std::chrono::steady_clock;

  // `loop` is the executor of the reader's single-thread loop.
  explicit ReadPacer(asio::any_io_executor loop);

  // How long frames may gather: at most `longest`, and, when `until_bytes` is not 0, until that
  // many bytes are in the socket.
  struct Hold {
    Clock::duration longest{};  // zero: no hold
    std::size_t until_bytes = 0;
  };

  // The reader's side, on its loop, after reading `bytes` from `socket` and before it waits for
  // the socket to be readable again: begins the hold that lets frames gather. The wait ends once
  // the bytes held for came; the hold's longest time, a command sent or wake() cut it short by
  // cancelling the wait. A zero hold: the wait ends as bytes come.
  Hold begin_hold(asio::ip::tcp::socket& socket, std::size_t bytes);
  // The reader's side, after the wait ended with `ec`: ends the hold. A wait cancelled to cut the
  // hold short counts as ended well (the socket may hold fewer bytes than held for, or none).
  std::error_code end_hold(std::error_code ec);
  // The reader's side, on its loop, right before it reads `socket_fd`: how many bytes it may read
  // now (SIZE_MAX: all there are). read_done() follows once what was read is parsed.
  std::size_t read_allowance(int socket_fd);
  void read_done();

  // Any thread: a command went out, so its reply is read as soon as it arrives.
  void command_sent();

  // Any thread: ends the hold under way, if any.
  void wake();

  // The hold after reading `bytes` at `now`, given where the EEG batch stands (the policy, on the
  // loop).
  Hold hold_for(Clock::time_point now, std::size_t bytes);

 private:
  bool reply_awaited(Clock::time_point now) const;
  // Cancels the held socket's operation (on the loop).
  void cut_hold();
  // Sets the socket's receive low-water mark, unless it is set so already.
  void set_low_water(int socket_fd, int bytes);
  // The hold of a reader that is not the closer.
  Hold capped_hold(std::uint64_t batch_first_sample);

  const std::uint64_t id_;  // names this reader in the closer's seat

  asio::any_io_executor loop_;
  asio::steady_timer timer_;  // touched on the loop only
  // The socket of the hold under way, whether the hold was cut short, and the number of holds
  // ended, which tells a timer's late handler that its hold is over (all on the loop only).
  asio::ip::tcp::socket* held_socket_ = nullptr;
  bool hold_cut_ = false;
  std::uint64_t hold_number_ = 0;
  std::atomic<Clock::rep> last_command_{0};  // 0: none sent yet
  std::atomic<bool> holding_{false};
  int low_water_ = 1;  // the socket's receive low-water mark, as last set (on the loop)

  // The EEG sample rate and the byte rate seen over the last window, per second; 0 while unknown.
  double rate_ = 0;
  double byte_rate_ = 0;
  // The bytes this connection sends per sample, when over the last window its samples were the
  // only ones buffered; 0 otherwise.
  double sole_bytes_per_sample_ = 0;
  // The samples per second this reader's loop buffered over the last window, and the bytes it read
  // per sample; 0 while unknown or none.
  double own_rate_ = 0;
  double own_bytes_per_sample_ = 0;
  // Another connection is the closer: this reader's reads are capped.
  bool capped_ = false;
  // This reader took the closer's seat at its last look (it may have lost it since, if stale).
  bool seated_ = false;
  // The last allowance left bytes in the socket: the reader waits for the batch to be completed.
  bool held_back_ = false;
  std::uint64_t held_back_batch_ = 0;  // the first sample of the batch it waits for
  std::size_t reserved_ = 0;  // samples the current read was allowed to bring
  Clock::time_point window_start_{};
  std::uint64_t window_start_total_ = 0;
  std::uint64_t window_start_here_ = 0;
  std::uint64_t window_bytes_ = 0;
  std::uint64_t last_total_ = 0;
};

// Tests: forgets the closer and the batch in the making, which outlive the readers that noted them.
void reset_read_pacing();

}  // namespace zento::link
