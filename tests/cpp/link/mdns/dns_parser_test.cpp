/*
 * Checks the mDNS response parser against packets built byte by byte with DnsPacket: a compressed
 * announcement, records and questions it passes over, whole packets it refuses, and malformed
 * names or data it skips. A bad name ends the walk through the records, because the next record's
 * start is unknown. Bad data is skipped alone, because its rdlength gives the next start. The
 * skipped count tells these cases apart from records of types that are simply not read. Later
 * tests cover TXT key rules, label escaping, TTL reading, service-name keys read from raw bytes,
 * and name comparison.
 */
#include "link/mdns/dns_parser.h"

#include "dns_packet.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zento::link::mdns {
namespace {

using testing::DnsPacket;

// Wire type codes of the record types these packets carry; NSEC serves as a type the parser does
// not read.
constexpr std::uint16_t kA = 1, kPtr = 12, kTxt = 16, kAaaa = 28, kSrv = 33, kNsec = 47;

// A headset's announcement as a responder writes it: PTR, then SRV, TXT and A in the additional
// section, later names compressed against earlier ones.
DnsPacket announcement() {
  DnsPacket p = DnsPacket::response(0, 1, 4);
  // Offset of the PTR owner name, right after the header; later names point back here.
  const std::uint16_t type_at = static_cast<std::uint16_t>(p.size());
  // Rdlength 10 is the PTR target's "zento-1" label (1 + 7 bytes) plus a 2-byte pointer.
  p.name("_tolvane-eeg._tcp.local").record_head(kPtr, 4500, 10);
  const std::uint16_t instance_at = static_cast<std::uint16_t>(p.size());
  // The instance name lives inside the PTR rdata, so later records name it by pointing at
  // instance_at.
  p.labels("zento-1").pointer(type_at);
  // The last argument sets the cache-flush bit, which the test expects on this record and not on
  // the PTR. Rdlength is 6 bytes of priority, weight and port, plus 10 for the target name.
  p.pointer(instance_at).record_head(kSrv, 120, 6 + 10, true).u16(0).u16(0).u16(7000);
  const std::uint16_t host_at = static_cast<std::uint16_t>(p.size());
  // The "_tolvane-eeg" label takes 1 + 12 bytes and "_tcp" takes 1 + 4, so type_at + 18 lands on
  // the "local" label.
  p.labels("zento-1").raw({0xC0, static_cast<std::uint8_t>(type_at + 18)});  // "local." inside the type
  // Rdlength 18 is two length-prefixed strings: 1 + 7 and 1 + 9.
  p.pointer(instance_at).record_head(kTxt, 4500, 18, true).u8(7).text("sn=A123").u8(9).text("model=Z32");
  p.pointer(host_at).record_head(kA, 120, 4, true).raw({192, 168, 1, 20});
  p.pointer(host_at).record_head(kAaaa, 120, 16, true).raw({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  return p;
}

TEST(DnsParser, ReadsACompressedAnnouncement) {
  DnsPacket packet = announcement();
  auto parsed = parse_response(packet.bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& records = parsed->records;
  // Questions are absent, so all five records come back, and nothing counts as skipped.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(parsed->skipped, 0u);

  EXPECT_EQ(records[0].name, "_tolvane-eeg._tcp.local.");
  EXPECT_EQ(records[0].ttl, 4500u);
  EXPECT_FALSE(records[0].cache_flush);
  // The target joins its own label with the type name reached through a pointer.
  EXPECT_EQ(std::get<PtrRecord>(records[0].data).target, "zento-1._tolvane-eeg._tcp.local.");

  EXPECT_EQ(records[1].name, "zento-1._tolvane-eeg._tcp.local.");
  EXPECT_TRUE(records[1].cache_flush);
  EXPECT_EQ(std::get<SrvRecord>(records[1].data).port, 7000);
  // This target resolves through two levels of compression: host_at points into the middle of the
  // type name.
  EXPECT_EQ(std::get<SrvRecord>(records[1].data).target, "zento-1.local.");

  auto txt = std::get<TxtRecord>(records[2].data).entries;
  EXPECT_EQ(txt, (std::vector<TxtEntry>{{"sn", "A123"}, {"model", "Z32"}}));

  EXPECT_EQ(records[3].name, "zento-1.local.");
  EXPECT_EQ(std::get<AddressRecord>(records[3].data).address.to_string(), "192.168.1.20");
  EXPECT_EQ(std::get<AddressRecord>(records[4].data).address.to_string(), "fe80::1");
}

// Expects one record, the A record of class IN. The question, the NSEC record and the record of
// class 3 are passed over without raising skipped.
TEST(DnsParser, SkipsQuestionsAndRecordsOfOtherTypesOrClasses) {
  DnsPacket p = DnsPacket::response(1, 3);
  p.name("_tolvane-eeg._tcp.local").u16(kPtr).u16(1);
  p.name("h.local").record_head(kNsec, 120, 2).raw({0, 0});
  // The record head is written by hand so that the class can be something other than the one
  // record_head writes.
  p.name("h.local").u16(kA).u16(3).u32(120).u16(4).raw({10, 0, 0, 1});  // class CH
  p.name("h.local").record_head(kA, 120, 4).raw({10, 0, 0, 2});
  auto parsed = parse_response(p.bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->records.size(), 1u);
  EXPECT_EQ(std::get<AddressRecord>(parsed->records[0].data).address.to_string(), "10.0.0.2");
  EXPECT_EQ(parsed->skipped, 0u);
}

struct RefusedPacket {
  const char* what;
  std::vector<std::uint8_t> bytes;
};

// Each packet here must make parse_response fail as a whole, not merely drop records.
class DnsParserRefuses : public ::testing::TestWithParam<RefusedPacket> {};

TEST_P(DnsParserRefuses, ThePacket) {
  EXPECT_FALSE(parse_response(GetParam().bytes)) << GetParam().what;
}

// Hand-writes the header: id, flags, then 0 questions, 1 answer, 0 authority, 0 additional,
// followed by one well-formed A record. Only the flags can cause the refusal.
std::vector<std::uint8_t> with_flags(std::uint16_t flags) {
  DnsPacket p;
  p.u16(0).u16(flags).u16(0).u16(1).u16(0).u16(0).name("h.local").record_head(kA, 1, 4).raw({1, 2, 3, 4});
  return p.bytes;
}

// Pads a valid packet with zero bytes until it is one byte over kMaxPacketSize.
std::vector<std::uint8_t> oversize() {
  DnsPacket p = DnsPacket::response(0, 1);
  p.name("h.local").record_head(kTxt, 1, 0);
  p.bytes.resize(kMaxPacketSize + 1);
  return p.bytes;
}

// The cases are: a query (QR clear); a response with opcode 2; a response with rcode 3; an
// oversize packet; 8 bytes where the header needs 12; counts the bytes cannot back; a question
// missing its class; and a question name that points at itself.
INSTANTIATE_TEST_SUITE_P(
    Packets, DnsParserRefuses,
    ::testing::Values(RefusedPacket{"a query", with_flags(0x0000)},
                      RefusedPacket{"opcode 2", with_flags(0x8000 | (2 << 11))},
                      RefusedPacket{"rcode 3", with_flags(0x8003)},
                      RefusedPacket{"over 9000 bytes", oversize()},
                      RefusedPacket{"short header", {0, 0, 0x84, 0, 0, 0, 0, 1}},
                      RefusedPacket{"65535 answers in a small packet", DnsPacket::response(0, 0xFFFF).name("h.local").bytes},
                      RefusedPacket{"65535 questions", DnsPacket::response(0xFFFF, 0).name("h.local").bytes},
                      RefusedPacket{"a question cut short", DnsPacket::response(1, 0).name("h.local").u16(kPtr).bytes},
                      RefusedPacket{"a question whose name loops", DnsPacket::response(1, 0).pointer(12).u16(kPtr).u16(1).bytes}));

// A record whose name is malformed: its extent is unknown, so it and every record after it are
// skipped, while the records before it stay.
struct BadName {
  // Labels the case in failure messages.
  const char* what;
  // Appends the malformed name to the packet. The captureless lambdas below convert to this plain
  // function pointer.
  DnsPacket (*write)(DnsPacket);
};

class DnsParserBadName : public ::testing::TestWithParam<BadName> {};

// Three answers: a good one, one with the bad name, and one after it. Both of the last two count
// as skipped.
TEST_P(DnsParserBadName, EndsTheRecordsButKeepsThoseBefore) {
  DnsPacket p = DnsPacket::response(0, 3);
  p.name("good.local").record_head(kA, 1, 4).raw({1, 2, 3, 4});
  p = GetParam().write(std::move(p));
  // Completes the record whose name the parameter just wrote.
  p.record_head(kA, 1, 4).raw({5, 6, 7, 8});
  p.name("after.local").record_head(kA, 1, 4).raw({9, 9, 9, 9});
  auto parsed = parse_response(p.bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->records.size(), 1u) << GetParam().what;
  EXPECT_EQ(parsed->records[0].name, "good.local.");
  EXPECT_EQ(parsed->skipped, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DnsParserBadName,
    ::testing::Values(
        BadName{"pointer to itself", [](DnsPacket p) { return std::move(p.pointer(static_cast<std::uint16_t>(p.size()))); }},
        BadName{"forward pointer", [](DnsPacket p) { return std::move(p.pointer(static_cast<std::uint16_t>(p.size() + 2))); }},
        BadName{"pointer back into its own labels",
                [](DnsPacket p) {
                  // The pointer written after "loop" targets that same label, so following it
                  // never reaches a root.
                  auto at = static_cast<std::uint16_t>(p.size());
                  return std::move(p.labels("loop").pointer(at));
                }},
        BadName{"reserved label type 0x40", [](DnsPacket p) { return std::move(p.u8(0x41).text("x").u8(0)); }},
        BadName{"reserved label type 0x80", [](DnsPacket p) { return std::move(p.u8(0x81).text("x").u8(0)); }},
        BadName{"name over 255 bytes",
                [](DnsPacket p) {
                  for (int i = 0; i < 4; ++i) p.u8(63).text(std::string(63, 'a'));  // 256 bytes with the root
                  return std::move(p.u8(0));
                }},
        BadName{"label running past the packet's end", [](DnsPacket p) { return std::move(p.u8(63).text("abc")); }}));

// A chain of names, each one label and a pointer to the one before, ending at "base.local.".
DnsPacket packet_with_hops(int hops) {
  DnsPacket p = DnsPacket::response(0, 2);
  p.name("base.local").record_head(kA, 1, 4).raw({1, 1, 1, 1});
  // The first name starts at offset 12, right after the header.
  std::uint16_t previous = 12;
  for (int i = 1; i < hops; ++i) {
    auto at = static_cast<std::uint16_t>(p.size());
    // Byte 7 is the low byte of the answer count. Raising it by one per link is enough while fewer
    // than 256 answers are written.
    p.bytes[7] = static_cast<std::uint8_t>(p.bytes[7] + 1);  // a link is a record of a type nobody reads
    p.labels("a").pointer(previous).record_head(kNsec, 1, 0);
    previous = at;
  }
  p.pointer(previous).record_head(kA, 1, 4).raw({2, 2, 2, 2});
  return p;
}

// With 17, only the final record passes the limit. Every link is within 16 hops and is NSEC, so
// neither the links nor the base record is counted as skipped.
TEST(DnsParser, FollowsSixteenPointerHopsButNotSeventeen) {
  auto sixteen = parse_response(packet_with_hops(16).bytes);
  ASSERT_TRUE(sixteen) << sixteen.error();
  ASSERT_EQ(sixteen->records.size(), 2u);
  std::string expected;
  // With 16 hops there are 15 links, and each adds one "a." label.
  for (int i = 1; i < 16; ++i) expected += "a.";
  EXPECT_EQ(sixteen->records[1].name, expected + "base.local.");
  EXPECT_EQ(sixteen->skipped, 0u);

  auto seventeen = parse_response(packet_with_hops(17).bytes);
  ASSERT_TRUE(seventeen) << seventeen.error();
  EXPECT_EQ(seventeen->records.size(), 1u);
  EXPECT_EQ(seventeen->skipped, 1u);
}

// A record whose data is malformed is skipped alone: its rdlength tells where the next one starts.
struct BadData {
  // Labels the case in failure messages.
  const char* what;
  std::uint16_t type;
  std::vector<std::uint8_t> rdata;
};

class DnsParserBadData : public ::testing::TestWithParam<BadData> {};

TEST_P(DnsParserBadData, SkipsOnlyThatRecord) {
  const BadData& bad = GetParam();
  DnsPacket p = DnsPacket::response(0, 2);
  // The rdlength equals the bad rdata's length, so the parser can still find "after.local".
  p.name("bad.local").record_head(bad.type, 1, static_cast<std::uint16_t>(bad.rdata.size()));
  p.bytes.insert(p.bytes.end(), bad.rdata.begin(), bad.rdata.end());
  p.name("after.local").record_head(kA, 1, 4).raw({9, 9, 9, 9});
  auto parsed = parse_response(p.bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->records.size(), 1u) << bad.what;
  EXPECT_EQ(parsed->records[0].name, "after.local.");
  EXPECT_EQ(parsed->skipped, 1u);
}

// A and AAAA rdata must have exactly 4 and 16 bytes. An SRV record needs a target after its 6
// fixed bytes. Names and TXT strings must end inside the rdata. A pointer may only point
// backwards.
INSTANTIATE_TEST_SUITE_P(
    Records, DnsParserBadData,
    ::testing::Values(BadData{"A of 5 bytes", kA, {1, 2, 3, 4, 5}}, BadData{"A of 3 bytes", kA, {1, 2, 3}},
                      BadData{"AAAA of 4 bytes", kAaaa, {1, 2, 3, 4}},
                      BadData{"SRV of 6 bytes", kSrv, {0, 0, 0, 0, 0x1b, 0x58}},
                      BadData{"SRV whose target runs past its rdata", kSrv, {0, 0, 0, 0, 0x1b, 0x58, 3, 'a', 'b'}},
                      BadData{"PTR whose name runs past its rdata", kPtr, {5, 'a', 'b'}},
                      BadData{"PTR with a forward pointer", kPtr, {0xC0, 0xFF}},
                      BadData{"TXT entry past its rdata", kTxt, {3, 'a', '=', 'b', 9, 'x'}}));

// The rdlength of 200 runs past the packet, so nothing after it could be located. The record is
// counted as skipped instead of refusing the packet.
TEST(DnsParser, AnRdlengthPastThePacketEndsTheRecords) {
  DnsPacket p = DnsPacket::response(0, 2);
  p.name("good.local").record_head(kA, 1, 4).raw({1, 2, 3, 4});
  p.name("long.local").record_head(kTxt, 1, 200).u8(3).text("a=b");
  auto parsed = parse_response(p.bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->records.size(), 1u);
  EXPECT_EQ(parsed->skipped, 1u);
}

// Empty strings and empty keys are dropped. Later keys equal to an earlier one in any case are
// dropped too. A string without '=' yields no value, while "empty=" yields an empty value. Only
// the first '=' splits a string.
TEST(DnsParser, TxtKeysKeepTheirFirstOccurrenceWithoutRegardToCase) {
  DnsPacket p = DnsPacket::response(0, 1);
  std::vector<std::string> strings = {"sn=A1", "", "=orphan", "SN=B2", "model", "Model=Z", "empty=", "x=a=b"};
  std::size_t length = 0;
  // Each string takes one length byte plus its characters.
  for (const auto& s : strings) length += 1 + s.size();
  p.name("t.local").record_head(kTxt, 1, static_cast<std::uint16_t>(length));
  for (const auto& s : strings) p.u8(static_cast<std::uint8_t>(s.size())).text(s);
  auto parsed = parse_response(p.bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->records.size(), 1u);
  EXPECT_EQ(std::get<TxtRecord>(parsed->records[0].data).entries,
            (std::vector<TxtEntry>{{"sn", "A1"}, {"model", std::nullopt}, {"empty", ""}, {"x", "a=b"}}));
}

// The 9-byte label holds a literal dot and backslash, which come back escaped. A TTL with the top
// bit set reads as 0 as a whole, not as 0x10.
TEST(DnsParser, ReadsTheTopBitOfATtlAsZeroAndEscapesDotsInLabels) {
  DnsPacket p = DnsPacket::response(0, 1);
  p.u8(9).text("My.Zen\\to").labels("local").u8(0).record_head(kA, 0x80000010, 4).raw({1, 2, 3, 4});
  auto parsed = parse_response(p.bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->records.size(), 1u);
  EXPECT_EQ(parsed->records[0].name, "My\\.Zen\\\\to.local.");
  EXPECT_EQ(parsed->records[0].ttl, 0u);
}

// The keys of the service names a packet carries are those of the names the parser reads, found
// in the same records, each once, and a record that cannot be followed ends them as it ends the records.
TEST(DnsParser, ServiceNameKeysAreThoseOfTheParsedNames) {
  DnsPacket escaped = DnsPacket::response(0, 2);
  // Rdlength 35 is "My.Zen\to" (1 + 9), the type's labels (13 + 5 + 6) and the root byte.
  escaped.name("_tolvane-eeg._tcp.local").record_head(kPtr, 4500, 35);
  escaped.u8(9).text("My.Zen\\to").labels("_tolvane-eeg._tcp.local").u8(0);
  escaped.u8(3).text("A.b").labels("local").u8(0).record_head(kTxt, 4500, 4).u8(3).text("a=b");
  DnsPacket cut = announcement();
  cut.bytes.resize(cut.bytes.size() - 30);  // the A record is whole, the AAAA record is not
  for (const DnsPacket& packet : {announcement(), escaped, cut}) {
    auto parsed = parse_response(packet.bytes);
    ASSERT_TRUE(parsed) << parsed.error();
    std::vector<std::size_t> expected;
    // The expected keys are those of every PTR target and of every SRV or TXT owner name among the
    // parsed records.
    for (const auto& record : parsed->records) {
      if (const auto* ptr = std::get_if<PtrRecord>(&record.data)) expected.push_back(name_key(ptr->target));
      if (std::holds_alternative<SrvRecord>(record.data) || std::holds_alternative<TxtRecord>(record.data)) {
        expected.push_back(name_key(record.name));
      }
    }
    EXPECT_FALSE(expected.empty());
    // Sorting and removing duplicates matches the form service_name_keys returns: sorted, each key
    // once.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(service_name_keys(packet.bytes), expected);
  }
  EXPECT_TRUE(service_name_keys(DnsPacket::response(0, 0).bytes).empty());
  DnsPacket query = announcement();
  // The top bit of byte 2 is the QR flag. With it cleared, the bytes are a query and yield no
  // keys.
  query.bytes[2] &= 0x7F;  // QR clear
  EXPECT_TRUE(service_name_keys(query.bytes).empty());
}

// Names compare equal when only ASCII letter case differs. The trailing dot counts, and bytes
// above ASCII must match exactly.
TEST(DnsNames, CompareWithoutAsciiCase) {
  EXPECT_TRUE(same_name("Zento-1._Tolvane-EEG._tcp.local.", "zento-1._tolvane-eeg._TCP.LOCAL."));
  EXPECT_FALSE(same_name("zento-1.local.", "zento-2.local."));
  EXPECT_FALSE(same_name("zento.local.", "zento.local"));
  EXPECT_FALSE(same_name("\xC3\xA9.local.", "\xC3\x89.local."));  // no case folding beyond ASCII
}

}  // namespace
}  // namespace zento::link::mdns
