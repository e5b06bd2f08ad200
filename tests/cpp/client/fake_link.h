// A DeviceLink that records what a sequence does, step by step: each frame sent (decoded back to
// its message) and each pause, in order. A send can be made to fail from a given step on.
#pragma once

#include "link/device_link.h"
#include "proto/generated/zento_proto.pb.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zento::client::testing {

struct Step {
  std::optional<zento_proto::AppMain> sent;       // a frame that was written
  std::optional<std::chrono::milliseconds> pause;  // or a pause
  std::vector<zento_proto::AppMain> joined;        // the frames written with `sent` in one write
};

class FakeLink : public link::DeviceLink {
 public:
  core::Task<Result<void, link::IoError>> send_frame(std::vector<std::uint8_t> frame) override;
  link::ChunkReceiver subscribe_data_stream() override;
  bool connected() const override { return true; }

  // Every send from the `step`-th (0-based, pauses counted) fails with `text`.
  void fail_from(std::size_t step, std::string text);
  // The pause function that records its pause here instead of sleeping.
  std::function<core::Task<void>(std::chrono::milliseconds)> pause();

  const std::vector<Step>& steps() const { return steps_; }
  // The message names of the sent steps ("A + B" for frames written together) and "pause N" for
  // pauses, in order.
  std::vector<std::string> script() const;

 private:
  std::vector<Step> steps_;
  std::optional<std::size_t> fail_from_;
  std::string failure_;
  core::BroadcastSender<link::Chunk> chunks_ = core::broadcast_channel<link::Chunk>(4).first;
};

}  // namespace zento::client::testing
