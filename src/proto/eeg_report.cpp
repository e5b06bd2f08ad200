/*
 * Copies the body, reads the view from that copy, and builds the message once, on first demand,
 * under a once flag.
 */
#include "proto/eeg_report.h"

namespace zento::proto {

std::shared_ptr<const EegReport> EegReport::read(std::span<const std::uint8_t> body) {
  std::shared_ptr<EegReport> report(new EegReport(body));
  // Read from body_, so the view's spans outlive the caller's buffer.
  auto view = read_eeg_report(report->body_);
  if (!view) return nullptr;
  report->view_ = *view;
  return report;
}

const zento_proto::MainApp& EegReport::message() const {
  std::call_once(built_, [this] { message_ = build_eeg_report(view_); });
  return *message_;
}

}  // namespace zento::proto
