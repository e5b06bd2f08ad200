// An EEG data report as received, kept as its body. Routing needs only the samples, which are read
// in place; the protobuf message, which costs several times the read, is built only when someone
// asks for it (a subscriber of the parser, the JSON form), once, whatever the thread.
#pragma once

#include "proto/eeg_frame_decoder.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace zento::proto {

class EegReport {
 public:
  // The report `body` holds (copied), or null when it is not one in the headset's form.
  static std::shared_ptr<const EegReport> read(std::span<const std::uint8_t> body);

  EegReport(const EegReport&) = delete;
  EegReport& operator=(const EegReport&) = delete;

  // Points into this report's own copy of the body.
  const EegReportView& view() const { return view_; }
  const zento_proto::MainApp& message() const;

 private:
  explicit EegReport(std::span<const std::uint8_t> body) : body_(body.begin(), body.end()) {}

  std::vector<std::uint8_t> body_;
  EegReportView view_;
  mutable std::once_flag built_;
  mutable std::shared_ptr<const zento_proto::MainApp> message_;
};

}  // namespace zento::proto
