#include "proto/eeg_frame_decoder.h"

#include "proto/arena_message.h"

namespace zento::proto {

namespace {

using zento_proto::EegData;
using zento_proto::EegSample;

enum WireType : std::uint8_t { kVarint = 0, kDelimited = 2 };

// Every field read here has a number below 16, so its key is one byte.
constexpr std::uint8_t key(int field, WireType wire_type) { return static_cast<std::uint8_t>(field << 3 | wire_type); }

class Reader {
 public:
  Reader() = default;
  explicit Reader(std::span<const std::uint8_t> bytes) : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool at_end() const { return pos_ == end_; }
  // The next byte (the key of the next field); the reader is not at its end.
  std::uint8_t peek() const { return *pos_; }
  // Consumes the next byte when it is `k`.
  bool take(std::uint8_t k) {
    if (at_end() || *pos_ != k) return false;
    ++pos_;
    return true;
  }

  // A varint of at most five bytes whose value fits 32 bits; longer ones are left to the
  // generic decoder, which truncates them.
  bool u32(std::uint32_t& out) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 35 && pos_ != end_; shift += 7) {
      const std::uint8_t b = *pos_++;
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) {
        if (value > 0xFFFF'FFFFu) return false;
        out = static_cast<std::uint32_t>(value);
        return true;
      }
    }
    return false;
  }

  // A length and the bytes it covers.
  bool delimited(std::span<const std::uint8_t>& out) {
    std::uint32_t length;
    if (!u32(length) || length > static_cast<std::size_t>(end_ - pos_)) return false;
    out = {pos_, length};
    pos_ += length;
    return true;
  }

 private:
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

bool read_sample(Reader r, EegReportView::Sample& sample) {
  std::uint32_t timestamp;
  if (r.take(key(1, kVarint))) {
    if (!r.u32(timestamp)) return false;
    sample.timestamp = timestamp;
  }
  std::span<const std::uint8_t> data;
  if (r.take(key(2, kDelimited))) {
    if (!r.delimited(data)) return false;
    sample.data = data;
  }
  return r.at_end();
}

bool read_eeg_data(Reader r, EegReportView& report) {
  int lowest = 1;  // field numbers only rise: a repeated or reordered field is not this form
  while (!r.at_end()) {
    const std::uint8_t k = r.peek();
    const int field = k >> 3;
    if (field < lowest || field > 7) return false;
    lowest = field + 1;
    if (field <= 4) {
      std::span<const std::uint8_t> sample;
      if (!r.take(key(field, kDelimited)) || !r.delimited(sample)) return false;
      if (!read_sample(Reader(sample), report.samples[field - 1].emplace())) return false;
      continue;
    }
    std::uint32_t number;
    if (!r.take(key(field, kVarint)) || !r.u32(number)) return false;
    // Enum fields keep any number, named or not, as the low 32 bits read as a signed value.
    const auto value = static_cast<std::int32_t>(number);
    (field == 5 ? report.lead_off_chip : field == 6 ? report.freq : report.gain) = value;
  }
  return true;
}

}  // namespace

std::optional<EegReportView> read_eeg_report(std::span<const std::uint8_t> body) {
  Reader r(body);
  EegReportView report;
  if (r.take(key(1, kVarint)) && !r.u32(report.msg_id)) return std::nullopt;
  // eeg (MainApp field 3) is the last field and holds only data (EegAcqResponse field 2).
  std::span<const std::uint8_t> eeg, data;
  if (!r.take(key(3, kDelimited)) || !r.delimited(eeg) || !r.at_end()) return std::nullopt;
  Reader eeg_reader(eeg);
  if (!eeg_reader.take(key(2, kDelimited)) || !eeg_reader.delimited(data) || !eeg_reader.at_end()) return std::nullopt;
  if (!read_eeg_data(Reader(data), report)) return std::nullopt;
  return report;
}

std::shared_ptr<zento_proto::MainApp> build_eeg_report(const EegReportView& report) {
  std::shared_ptr<zento_proto::MainApp> message = arena_message<zento_proto::MainApp>();
  message->set_msg_id(report.msg_id);
  EegData& data = *message->mutable_eeg()->mutable_data();
  EegSample* (EegData::*const samples[])() = {&EegData::mutable_sample_1, &EegData::mutable_sample_2,
                                              &EegData::mutable_sample_3, &EegData::mutable_sample_4};
  for (std::size_t i = 0; i < report.samples.size(); ++i) {
    if (!report.samples[i]) continue;
    EegSample& sample = *(data.*samples[i])();
    if (report.samples[i]->timestamp) sample.set_timestamp(*report.samples[i]->timestamp);
    if (const auto& bytes = report.samples[i]->data) {
      // Assigned in place: set_data would copy the bytes into a temporary string first.
      sample.mutable_data()->assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
  }
  if (report.lead_off_chip) data.set_lead_off_chip(static_cast<zento_proto::EegChip>(*report.lead_off_chip));
  if (report.freq) data.set_freq(static_cast<zento_proto::EegSr>(*report.freq));
  if (report.gain) data.set_gain(static_cast<zento_proto::EegGain>(*report.gain));
  return message;
}

std::shared_ptr<zento_proto::MainApp> decode_eeg_report(std::span<const std::uint8_t> body) {
  const auto report = read_eeg_report(body);
  return report ? build_eeg_report(*report) : nullptr;
}

}  // namespace zento::proto
