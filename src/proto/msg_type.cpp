/*
 * Maps family values to names and to their header layouts. Families that share a layout share a
 * case in header_variant. Each version 1 or version 2 prefix carries the family's own value, so a
 * parser searches only for its own family's header.
 */
#include "proto/msg_type.h"

namespace zento::proto {

std::string_view msg_type_name(MsgType type) {
  switch (type) {
    case MsgType::Tarvel: return "Tarvel";
    case MsgType::Pelmor: return "Pelmor";
    case MsgType::Somnard: return "Somnard";
    case MsgType::Quiddo: return "Quiddo";
    case MsgType::QuiddoV1_5: return "QuiddoV1_5";
    case MsgType::Fennic: return "Fennic";
    case MsgType::FennicV2: return "FennicV2";
    case MsgType::Sorra: return "Sorra";
    case MsgType::KOR: return "KOR";
    case MsgType::Wendra: return "Wendra";
    case MsgType::Morvik: return "Morvik";
    case MsgType::Zento: return "Zento";
    case MsgType::Aplo: return "Aplo";
    case MsgType::Lumio: return "Lumio";
    case MsgType::Cantro: return "Cantro";
    case MsgType::Nimbi: return "Nimbi";
  }
  return "?";
}

std::optional<MsgType> msg_type_from_value(int value) {
  // 14 is the gap in the enum, so casting it would give no member.
  if (value < 0 || value > 16 || value == 14) return std::nullopt;
  return static_cast<MsgType>(value);
}

HeaderVariant header_variant(MsgType type) {
  const auto t = static_cast<std::uint8_t>(type);
  switch (type) {
    case MsgType::Tarvel:
      return {{'T', 'L', 'V', 'N', 0, 0}, 6, 0, 0};
    case MsgType::Pelmor:
    case MsgType::Quiddo:
    case MsgType::QuiddoV1_5:
    case MsgType::Fennic:
    case MsgType::FennicV2:
      return {{'T', 'L', 'V', 'N', 1, t}, 6, 8, 1};
    case MsgType::Somnard:
    case MsgType::Sorra:
    case MsgType::KOR:
    case MsgType::Wendra:
    case MsgType::Lumio:
    case MsgType::Cantro:
    case MsgType::Nimbi:
      // With this seven-byte prefix, header length 12 puts source and destination at bytes 9 and
      // 10.
      return {{'T', 'L', 'V', 'N', 2, t, 1}, 7, 12, 2};
    case MsgType::Zento:
    case MsgType::Aplo:
      return {{'T', 'L', 'V', 'N', 2, t}, 6, 11, 2};
    case MsgType::Morvik:
      return {{'T', 'l', 'v', 'P'}, 4, 8, 0};
  }
  // A value outside the enum gets Tarvel's layout with header version 0, which the parser always
  // rejects.
  return {{'T', 'L', 'V', 'N', 0, 0}, 6, 0, 0};
}

}  // namespace zento::proto
