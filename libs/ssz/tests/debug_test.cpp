/*
 * Pins down the exact text debug_string gives for records, byte strings, lists, unions and tuples.
 * Reply and Entry describe themselves through static members: the name to print, the fields in
 * order, and for Reply which fields are redacted or quoted. Most tests start from the shared
 * kReply, printing it directly or changing a copy, so an edit to it changes several expected
 * strings.
 */
#include <qv_ssz/debug.hpp>
#include <qv_ssz/ssz.hpp>

#include <gtest/gtest.h>

namespace {

using qv_ssz::Alt;
using qv_ssz::Bytes;
using qv_ssz::debug_string;
using qv_ssz::DebugBytes;

// Has no named values; the tests make them from numbers, and the debug form prints those numbers.
enum class Mode : std::uint8_t {};
constexpr std::size_t ssz_enum_count(Mode) {
  return 3;
}

struct Entry {
  Bytes label;
  Mode mode{};
  static constexpr std::string_view debug_name = "Entry";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("label", &Entry::label), qv_ssz::field("mode", &Entry::mode)};
};

struct Reply {
  std::uint64_t id = 0;
  bool ok = false;
  Bytes token;
  Bytes error;
  Bytes body;
  std::optional<Bytes> note;
  std::vector<Entry> entries;
  static constexpr std::string_view debug_name = "Reply";
  // A field listed here shows its length alone, in both byte forms.
  static constexpr std::array<std::string_view, 1> debug_redacted{"token"};
  // A field listed here is shown as quoted text even when the caller asks for numbers.
  static constexpr std::array<std::string_view, 1> debug_quoted{"error"};
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("id", &Reply::id),          qv_ssz::field("ok", &Reply::ok),
                 qv_ssz::field("token", &Reply::token),    qv_ssz::field("error", &Reply::error),
                 qv_ssz::field("body", &Reply::body),      qv_ssz::field("note", &Reply::note),
                 qv_ssz::field("entries", &Reply::entries)};
};

struct Nothing {
  static constexpr std::string_view debug_name = "Nothing";
  static constexpr std::tuple<> ssz_fields{};
};

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The error text holds a quote and the byte 0xff, which is not valid UTF-8. The expected strings
// therefore show an escaped quote and EF BF BD, the UTF-8 form of the replacement character
// U+FFFD.
const Reply kReply{.id = 7,
                   .ok = true,
                   .token = bytes_of("sk-secret"),
                   .error = bytes_of("a\"\xff"),
                   .body = bytes_of("hi"),
                   .note = bytes_of("n"),
                   .entries = {{bytes_of("e"), Mode{2}}}};

TEST(SszDebugForm, ByteStringsTakeTheCallersFormUnlessTheRecordListsThem) {
  // Without a form argument byte strings print as numbers, so "hi" is [104, 105], while the error
  // field stays text.
  EXPECT_EQ(debug_string(kReply),
            "Reply { id: 7, ok: true, token: [REDACTED; 9 bytes], error: \"a\\\"\xEF\xBF\xBD\", "
            "body: [104, 105], note: Some([110]), entries: [Entry { label: [101], mode: 2 }] }");
  EXPECT_EQ(debug_string(kReply, DebugBytes::text),
            "Reply { id: 7, ok: true, token: [REDACTED; 9 bytes], error: \"a\\\"\xEF\xBF\xBD\", "
            "body: \"hi\", note: Some(\"n\"), entries: [Entry { label: \"e\", mode: 2 }] }");
}

TEST(SszDebugForm, RedactedFieldsNeverShowTheirContent) {
  for (const DebugBytes form : {DebugBytes::numbers, DebugBytes::text}) {
    const std::string debug = debug_string(kReply, form);
    EXPECT_EQ(debug.find("secret"), std::string::npos) << debug;
    // In the numbers form a leaked token would not contain the word searched for above, so its
    // first two bytes are looked for as numbers.
    EXPECT_EQ(debug.find("115, 107"), std::string::npos) << debug;  // "sk"
  }
}

TEST(SszDebugForm, LongByteStringsShowTheirLengthAndAShortPrefix) {
  // Sits exactly at the limit, which still counts as short enough to show in full.
  const Bytes whole(qv_ssz::debug_bytes_shown_whole, 'a');
  const Bytes large(8 * 1024 * 1024, 'a');
  const std::string prefix(qv_ssz::debug_bytes_prefix, 'a');
  std::string numbers;
  for (std::size_t i = 0; i < qv_ssz::debug_bytes_prefix; ++i)
    numbers += i == 0 ? "97" : ", 97";

  EXPECT_EQ(debug_string(whole, DebugBytes::text),
            '"' + std::string(qv_ssz::debug_bytes_shown_whole, 'a') + '"');
  // The count is the full length, 8 * 1024 * 1024, not the length of the prefix shown.
  EXPECT_EQ(debug_string(large, DebugBytes::text), '"' + prefix + "\"... (8388608 bytes)");
  EXPECT_EQ(debug_string(large), '[' + numbers + ", ... (8388608 bytes)]");
  Reply reply = kReply;
  reply.token = large;
  EXPECT_NE(debug_string(reply).find("token: [REDACTED; 8388608 bytes]"), std::string::npos);
}

// Hides every "x" of a byte string.
std::optional<std::string> hide_x(std::string_view bytes) {
  // An empty result tells the caller to show the bytes as they are, as the unchanged note in the
  // filter test expects.
  if (bytes.find('x') == std::string_view::npos)
    return std::nullopt;
  std::string hidden(bytes);
  std::ranges::replace(hidden, 'x', '*');
  return hidden;
}

TEST(SszDebugForm, LongListsShowTheirLengthAndTheFirstItemsOnly) {
  std::vector<Bytes> whole(qv_ssz::debug_items_shown_whole, bytes_of("a"));
  std::vector<Bytes> large(100'000);
  large.front() = bytes_of("first");
  large.back() = bytes_of("last");
  // Builds the expected prefix: the filled first item, then empty strings up to the number of
  // items shown. The last item must not appear.
  std::string shown = R"(["first")";
  for (std::size_t i = 1; i < qv_ssz::debug_items_prefix; ++i)
    shown += R"(, "")";

  const std::string whole_debug = debug_string(whole, DebugBytes::text);
  // Each item is a single 'a', so counting that letter counts the items shown; the next check
  // makes sure no length note follows.
  EXPECT_EQ(std::ranges::count(whole_debug, 'a'), std::ptrdiff_t{qv_ssz::debug_items_shown_whole});
  EXPECT_EQ(whole_debug.find("items"), std::string::npos);
  EXPECT_EQ(debug_string(large, DebugBytes::text), shown + ", ... (100000 items)]");
}

TEST(SszDebugForm, ATextFilterRewritesEachShownByteStringBeforeItIsCut) {
  Reply reply = kReply;
  // Two bytes over the limit, so the body is cut. The filter runs first and its two stars take up
  // places in the prefix, which leaves room for debug_bytes_prefix - 2 of the 'b's.
  reply.body = bytes_of("xx" + std::string(qv_ssz::debug_bytes_shown_whole, 'b'));
  reply.entries = {{bytes_of("box"), Mode{1}}};
  EXPECT_EQ(debug_string(reply, DebugBytes::text, hide_x),
            "Reply { id: 7, ok: true, token: [REDACTED; 9 bytes], error: \"a\\\"\xEF\xBF\xBD\", "
            "body: \"**" +
                std::string(qv_ssz::debug_bytes_prefix - 2, 'b') +
                "\"... (66 bytes), note: Some(\"n\"), entries: [Entry { label: \"bo*\", mode: 1 }] "
                "}");
}

TEST(SszDebugForm, UnionsShowTheAlternativeNameAndPayload) {
  using Message = std::variant<Alt<0, std::uint64_t, "Pong">, Alt<1, Bytes, "Input">,
                               Alt<2, qv_ssz::Unit, "Stop">, Alt<3, Nothing, "Idle">>;
  EXPECT_EQ(debug_string(Message{Alt<0, std::uint64_t, "Pong">{7}}), "Pong(7)");
  EXPECT_EQ(debug_string(Message{Alt<1, Bytes, "Input">{bytes_of("ls\n")}}, DebugBytes::text),
            R"(Input("ls\n"))");
  // A Unit payload prints the bare name, while a record without fields, as in the next check,
  // still prints its own name and braces.
  EXPECT_EQ(debug_string(Message{Alt<2, qv_ssz::Unit, "Stop">{}}), "Stop");
  EXPECT_EQ(debug_string(Message{Alt<3, Nothing, "Idle">{}}), "Idle(Nothing {})");
  EXPECT_EQ(qv_ssz::alternative_name(Message{Alt<2, qv_ssz::Unit, "Stop">{}}), "Stop");
}

TEST(SszDebugForm, TuplePayloadsShowTheirItemsSideBySide) {
  using Pair = std::tuple<Bytes, std::uint32_t>;
  using Message = std::variant<Alt<0, Pair, "Move">, Alt<1, std::vector<Pair>, "Batch">>;
  // A tuple that is the whole payload shares the alternative's parentheses. Inside a list, as
  // below, each tuple gets its own pair.
  EXPECT_EQ(debug_string(Message{Alt<0, Pair, "Move">{{bytes_of("a"), 2}}}, DebugBytes::text),
            R"(Move("a", 2))");
  EXPECT_EQ(debug_string(Message{Alt<1, std::vector<Pair>, "Batch">{{{bytes_of("b"), 3}}}}),
            "Batch([([98], 3)])");
}

}  // namespace
