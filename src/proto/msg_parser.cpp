/*
 * Implements MessageParser as a loop over a byte view. receive_data points view_ at the chunk, or
 * at buffer_ with the chunk appended, and repeats frame_step while it yields Next and another
 * prefix remains. frame_step finds the prefix and the frame length, handle_frame checks the CRC
 * and decodes, and every rejection goes through resynchronise to the next prefix. drop_front moves
 * view_ and offset_ together, so offset_ always names view_'s first stream byte, and keep_rest
 * leaves only the unconsumed bytes in buffer_.
 */
#include "proto/msg_parser.h"

#include "core/log.h"
#include "core/log_throttle.h"
#include "core/log_format.h"
#include "core/log_targets.h"
#include "proto/crc16.h"
#include "proto/frame_dump.h"
#include "proto/message_router.h"
#include "proto/parse_message.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zento::proto {

namespace {

// Frames up to this length have their CRC computed afresh; longer ones through the stream's
// running register (Crc16Run), so that overlapping long candidates cost linear time.
constexpr std::size_t kDirectCrcLength = 4096;

}  // namespace

// Only the sending half of the new channel is kept; receivers come from subscribe(). The full
// reserve lets later appends within the limit run without reallocating.
MessageParser::MessageParser(std::string device_id, MsgType msg_type, Routing routing)
    : device_id_(std::move(device_id)),
      msg_type_(msg_type),
      routing_(routing),
      variant_(header_variant(msg_type)),
      sender_(core::broadcast_channel<ParsedMessage>(kChannelCapacity).first) {
  buffer_.reserve(kBufferMaxSize);
  ZLOG_DEBUG(log::targets::kMsgParser, "ParserType: {}, Project ID: 0x{:02X}, Header version: {}, header_prefix: {}, header_length: {}",
             msg_type_name(msg_type_), static_cast<std::uint8_t>(msg_type_), variant_.version,
             log::upper_hex(variant_.prefix()), variant_.header_length);
}

// view_ starts empty, as it is set only inside receive_data, and the CRC register and log
// throttles start fresh. The reserve comes before the copy because a copied vector need not keep
// the source's capacity.
MessageParser::MessageParser(const MessageParser& other)
    : device_id_(other.device_id_),
      msg_type_(other.msg_type_),
      routing_(other.routing_),
      variant_(other.variant_),
      offset_(other.offset_),
      expected_length_(other.expected_length_),
      sender_(other.sender_) {
  buffer_.reserve(kBufferMaxSize);
  buffer_.assign(other.buffer_.begin(), other.buffer_.end());
}

void MessageParser::receive_data(std::span<const std::uint8_t> chunk) {
  if (chunk.empty()) {
    ZLOG_ERROR(log::targets::kMsgParser, "Data should not be empty");
    return;
  }
  // The limit counts the kept bytes plus the chunk. On overflow both are dropped and parsing
  // resumes with the next chunk.
  if (buffer_.size() + chunk.size() > kBufferMaxSize) {
    ZLOG_ERROR_LIMITED(rejection_logs_.overflow, log::targets::kMsgParser, "Buffer is out of space. (BUFFER_MAX_SIZE = {}), buffer length: {}, data len: {}",
               kBufferMaxSize, buffer_.size(), chunk.size());
    clear();
    return;
  }
  if (buffer_.empty()) {
    view_ = chunk;
  } else {
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    view_ = buffer_;
  }
  // A loop, not recursion: a chunk of many small frames never deepens the stack.
  while (frame_step() == Step::Next && next_frame_ready()) {
  }
  keep_rest(chunk);
}

void MessageParser::keep_rest(std::span<const std::uint8_t> chunk) {
  // A view still within the chunk (its end included, when everything was consumed) means the chunk
  // was parsed in place. Otherwise the view lies in buffer_ and its consumed front is erased.
  if (view_.data() >= chunk.data() && view_.data() <= chunk.data() + chunk.size()) {
    buffer_.assign(view_.begin(), view_.end());  // parsed in place: copy only the rest
  } else {
    buffer_.erase(buffer_.begin(), buffer_.begin() + (view_.data() - buffer_.data()));
  }
  view_ = {};
}

MessageParser::Step MessageParser::frame_step() {
  const std::size_t h = variant_.header_length;
  const std::size_t p = variant_.prefix_length;
  if (size() <= h) {
    ZLOG_TRACE(log::targets::kMsgParser, "Buffer length: {}", size());
    return Step::Wait;
  }
  // A nonzero expected_length_ means view_ already starts at a found header, perhaps from an
  // earlier chunk, so no search is needed.
  if (expected_length_ == 0) {
    std::size_t k = find_prefix();
    if (k == size()) {
      ZLOG_WARN_LIMITED(rejection_logs_.mismatch, log::targets::kMsgParser, "Proto header is mismatch, drop the message, buffer: {}",
                log::upper_hex({data(), size()}));
      ZLOG_WARN_LIMITED(rejection_logs_.mismatch_prefix, log::targets::kMsgParser, "header_prefix: {}", log::upper_hex(variant_.prefix()));
      return resynchronise();
    }
    if (k > 0) {
      ZLOG_WARN_LIMITED(rejection_logs_.garbage, log::targets::kMsgParser, "Found header at index: {}, unexpected_data: {}", k, log::upper_hex({data(), k}));
      drop_front(k);
    }
    // A header cut short after dropped bytes may still complete with the next chunk. The length
    // field follows the prefix, which a Tarvel header (length 0) does not cover.
    if (size() < std::max(h, p + 2)) {
      ZLOG_TRACE(log::targets::kMsgParser, "Buffer length: {}", size());
      return Step::Wait;
    }
    // The payload length is little-endian right after the prefix, and the frame adds the header
    // and two CRC bytes. Zento example: header 11 and length bytes 0x14 0x00 give a payload of 20
    // and a 33-byte frame.
    const std::size_t payload_length = data()[p] | static_cast<std::size_t>(data()[p + 1]) << 8;
    expected_length_ = h + payload_length + 2;
  }
  if (expected_length_ > size()) {
    ZLOG_TRACE(log::targets::kMsgParser, "Expected length: {}, buffer length: {}", expected_length_, size());
    return Step::Wait;
  }
  return handle_frame();
}

// The first expected_length_ bytes hold a whole frame.
MessageParser::Step MessageParser::handle_frame() {
  const std::size_t e = expected_length_;
  std::span<const std::uint8_t> frame(data(), e);
  // Header version 0, used by Tarvel and Morvik, always ends in rejection here.
  if (variant_.version == 0) {
    ZLOG_WARN_LIMITED(rejection_logs_.crc32, log::targets::kMsgParser, "CRC32 verification is not implemented for Morvik protocol");
    ZLOG_ERROR_LIMITED(rejection_logs_.crc, log::targets::kMsgParser, "CRC verification failed");
    return resynchronise();
  }
  // The stored CRC is little-endian in the last two bytes and covers every byte before it, header
  // included.
  const std::uint16_t stored = static_cast<std::uint16_t>(frame[e - 2] | frame[e - 1] << 8);
  const std::uint16_t computed = frame_crc(frame.first(e - 2));
  if (stored != computed) {
    ZLOG_ERROR_LIMITED(rejection_logs_.crc_detail, log::targets::kMsgParser, "CRC16 verification failed, expected: {:04X}, calculated: {:04X}, expected_length: {}, buffer: {}",
               stored, computed, e, masked_frame(frame, variant_, log::ByteStyle::LowerHex));
    ZLOG_ERROR_LIMITED(rejection_logs_.crc, log::targets::kMsgParser, "CRC verification failed");
    return resynchronise();
  }
  ZLOG_TRACE(log::targets::kMsgParser, "CRC verification passed, buffer: {}", masked_frame(frame, variant_, log::ByteStyle::LowerHex));

  auto result = decode_frame(frame);
  if (!result.ok()) {
    ZLOG_ERROR_LIMITED(rejection_logs_.parse, log::targets::kMsgParser, "Failed to parse message, error: {}", result.error().debug());
    return resynchronise();
  }
  // Routing sees the message before subscribers do. Only after that is the value moved into the
  // published message.
  if (routing_ == Routing::Routed) route_message(device_id_, *result);
  sender_.send(ParsedMessage{device_id_, std::move(result).value()});
  // A published frame is consumed whole, while each rejection drops only its prefix, so a real
  // header inside the rejected bytes is still found.
  drop_front(e);
  expected_length_ = 0;
  return Step::Next;
}

Result<ProtoMessage, ProtoError> MessageParser::decode_frame(std::span<const std::uint8_t> frame) const {
  // Version 1 families end here after passing the CRC. Version 2 families other than Zento end
  // after the trace below.
  if (variant_.version != 2) return Err{ProtoError{ProtoError::UnsupportedHeaderVersion{msg_type_, variant_.version}}};
  const std::size_t h = variant_.header_length;
  const std::uint8_t source = frame[h - 3];
  const std::uint8_t destination = frame[h - 2];
  auto payload = frame.subspan(h, frame.size() - h - 2);
  ZLOG_TRACE(log::targets::kMsgParser, "Source module: {}, Destination module: {}, payload: {}", source, destination,
             masked_body(payload, source, destination, log::ByteStyle::Decimal));
  if (msg_type_ != MsgType::Zento) return Err{ProtoError{ProtoError::UnknownProtoType{msg_type_}}};
  return parse_message(source, destination, payload);
}

// Gives up the frame at the front: drops its prefix and moves on to the next prefix found.
MessageParser::Step MessageParser::resynchronise() {
  // Dropping the prefix keeps the search from finding this same header again.
  expected_length_ = 0;
  drop_front(std::min<std::size_t>(variant_.prefix_length, size()));
  std::size_t k = find_prefix();
  if (k == size()) {
    keep_partial_prefix();
    return Step::Stop;
  }
  drop_front(k);
  return Step::Next;
}

bool MessageParser::next_frame_ready() {
  // If no prefix follows a published frame, the trailing bytes are kept whole for the next chunk
  // rather than trimmed.
  if (find_prefix() == size()) return false;
  ZLOG_TRACE(log::targets::kMsgParser, "parsing next message");
  return true;
}

void MessageParser::clear() {
  offset_ += buffer_.size();  // stream offsets never name two different bytes
  buffer_.clear();
  view_ = {};
  expected_length_ = 0;
}

std::uint16_t MessageParser::frame_crc(std::span<const std::uint8_t> covered) {
  // offset_ is the stream position of the frame's first byte, and it is handed to the running
  // register together with the covered bytes.
  if (covered.size() <= kDirectCrcLength) return crc16_modbus(covered);
  return long_frames_crc_.crc(offset_, covered);
}

std::size_t MessageParser::find_prefix() const {
  auto prefix = variant_.prefix();
  const std::uint8_t* begin = data();
  const std::uint8_t* end = begin + size();
  auto it = std::search(begin, end, prefix.begin(), prefix.end());
  return static_cast<std::size_t>(it - begin);
}

void MessageParser::keep_partial_prefix() {
  auto prefix = variant_.prefix();
  // The longest candidate is tried first, up to one byte short of a whole prefix. With prefix
  // 'T','L','V','N',2,11, a view ending in 'T','L','V' keeps those three bytes; one ending in 'X'
  // keeps none.
  for (std::size_t j = std::min(prefix.size() - 1, size()); j > 0; --j) {
    if (std::memcmp(data() + size() - j, prefix.data(), j) == 0) {
      drop_front(size() - j);
      return;
    }
  }
  drop_front(size());
}

}  // namespace zento::proto
