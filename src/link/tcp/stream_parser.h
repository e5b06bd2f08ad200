// The parser of a connection's own byte stream. start_listen puts one in and a disconnect takes it
// out, from any thread; the reader hands each chunk it reads to the parser in place at that
// moment, and keeps that parser for the whole chunk. A replacement thus takes effect between two
// chunks: every chunk is parsed once, by exactly one parser.
#pragma once

#include "core/mutex.h"
#include "proto/msg_parser.h"

#include <memory>
#include <mutex>
#include <optional>

namespace zento::link {

class StreamParser {
 public:
  // Puts `parser` in place, or none; true when a parser was in place before.
  bool replace(std::optional<proto::MessageParser> parser) {
    auto previous = parser ? std::make_shared<proto::MessageParser>(std::move(*parser)) : nullptr;
    {
      std::lock_guard lock(mutex_);
      current_.swap(previous);
    }
    return previous != nullptr;  // released here, outside the lock, unless a chunk still holds it
  }

  // The parser for the next chunk, or null.
  std::shared_ptr<proto::MessageParser> current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  mutable core::Mutex mutex_{"TCP stream parser"};
  std::shared_ptr<proto::MessageParser> current_;
};

}  // namespace zento::link
