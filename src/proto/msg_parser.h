// MessageParser: turns one device's byte stream, arriving in chunks of any size, into decoded
// messages. It finds the header of its family, waits for the whole frame, checks the CRC, decodes
// the body, routes the message (message_router.h) and publishes it with the device id on its own
// broadcast channel. Bytes that cannot start a valid frame are dropped with a log record and the
// parser resynchronises on the next header.
#pragma once

#include "core/broadcast.h"
#include "core/log_throttle.h"
#include "core/result.h"
#include "proto/crc16_run.h"
#include "proto/proto_error.h"
#include "proto/msg_type.h"
#include "proto/proto_message.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zento::proto {

// Whether a parser hands its messages to the device-message router (message_router.h) before
// publishing them. A parser that serves one exchange alone, beside the connection's own parser,
// publishes only on its channel, so no message reaches the application's callbacks twice.
enum class Routing : bool { Routed, Unrouted };

struct ParsedMessage {
  std::string device_id;
  ProtoMessage message;
};

class MessageParser {
 public:
  static constexpr std::size_t kBufferMaxSize = 163'840;
  static constexpr std::size_t kChannelCapacity = 65'536;

  MessageParser(std::string device_id, MsgType msg_type, Routing routing = Routing::Routed);
  // The copy starts with this parser's buffered bytes and header state and publishes on the same
  // channel; bytes fed to either afterwards do not reach the other.
  MessageParser(const MessageParser& other);
  MessageParser& operator=(const MessageParser&) = delete;
  MessageParser(MessageParser&&) noexcept = default;
  MessageParser& operator=(MessageParser&&) noexcept = default;

  // Handles every frame the chunk completes, in order, on the calling thread. Frames are parsed
  // where they lie, in the caller's chunk when nothing was buffered before it; only the bytes left
  // over are kept.
  void receive_data(std::span<const std::uint8_t> data);

  // Messages published from now on; a receiver more than kChannelCapacity behind is told how
  // many it missed. The channel closes when the last parser sharing it is gone.
  core::BroadcastReceiver<ParsedMessage> subscribe() const { return sender_.subscribe(); }

  const std::string& device_id() const { return device_id_; }
  MsgType msg_type() const { return msg_type_; }
  // The bytes kept for the next chunk.
  std::span<const std::uint8_t> buffered() const { return buffer_; }

 private:
  enum class Step { Wait, Stop, Next };

  Step frame_step();
  Step handle_frame();
  Result<ProtoMessage, ProtoError> decode_frame(std::span<const std::uint8_t> frame) const;
  Step resynchronise();
  bool next_frame_ready();

  std::size_t size() const { return view_.size(); }
  const std::uint8_t* data() const { return view_.data(); }
  void drop_front(std::size_t n) {
    view_ = view_.subspan(n);
    offset_ += n;
  }
  // Keeps what is left of the view for the next chunk.
  void keep_rest(std::span<const std::uint8_t> chunk);
  void clear();
  std::uint16_t frame_crc(std::span<const std::uint8_t> covered);
  // Position of the first header prefix in the unconsumed bytes, or size() when there is none.
  std::size_t find_prefix() const;
  // Drops everything but a trailing partial prefix, which may begin the next frame.
  void keep_partial_prefix();

  std::string device_id_;
  MsgType msg_type_;
  Routing routing_;
  HeaderVariant variant_;
  // The bytes kept between chunks. During receive_data the frames are read from view_: the chunk
  // itself when nothing was kept, else buffer_ with the chunk appended.
  std::vector<std::uint8_t> buffer_;
  std::span<const std::uint8_t> view_;
  std::uint64_t offset_ = 0;  // the stream offset of view_'s first byte
  std::size_t expected_length_ = 0;  // 0 while unknown
  Crc16Run long_frames_crc_;
  core::BroadcastSender<ParsedMessage> sender_;
  // A peer can send a rejected frame every few bytes: each kind of rejection is logged in bursts.
  struct RejectionLogs {
    log::Throttle overflow, mismatch, mismatch_prefix, garbage, crc32, crc_detail, crc, parse;
  } rejection_logs_;
};

}  // namespace zento::proto
