// A wide union is on the wire and in the debug form exactly the std::variant union
// of the same alternatives, while holding its value behind rows built in slices.

#include <qv_ssz/debug.hpp>
#include <qv_ssz/ssz.hpp>
#include <qv_ssz/wide_union_rows.hpp>

#include <gtest/gtest.h>

#include <span>
#include <variant>
#include <vector>

namespace {

using qv_ssz::Alt;
using qv_ssz::Bytes;
using qv_ssz::DecodeError;

// Payload of both Open and Reopen, which makes the alternative the only difference between two
// such values.
struct Pair {
  Bytes name;
  std::optional<std::uint32_t> count;
  static constexpr std::string_view debug_name = "Pair";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("name", &Pair::name), qv_ssz::field("count", &Pair::count)};
  friend bool operator==(const Pair&, const Pair&) = default;
};

// Selectors with gaps, two alternatives sharing a payload type, one without payload.
using Open = Alt<0, Pair, "Open">;
using Reopen = Alt<3, Pair, "Reopen">;
using Close = Alt<7, qv_ssz::Unit, "Close">;
using Seek = Alt<9, std::uint64_t, "Seek">;
using Names = Alt<12, std::vector<Bytes>, "Names">;

using SampleAlternatives = qv_ssz::WideAlternatives<Open, Reopen, Close, Seek, Names>;

// Rows in two slices, as a family with many alternatives builds them in separate files.
constinit const std::array<qv_ssz::WideRow, 3> first_rows =
    qv_ssz::wide_rows<SampleAlternatives, 0, 3>();
// Starts at position 3 and takes two rows, so the slices together cover the five alternatives
// without gap or overlap. Being constinit, both arrays are filled before any code runs, whatever
// the order of the files they are built in.
constinit const std::array<qv_ssz::WideRow, 2> last_rows =
    qv_ssz::wide_rows<SampleAlternatives, 3, 2>();

// Joins the two slices into one table for the union to look rows up in.
struct SampleFamily {
  using alternatives = SampleAlternatives;
  // The index is a position in the alternatives list, not a selector: Seek has selector 9 but
  // position 3.
  static const qv_ssz::WideRow& row(std::size_t index) {
    // Position 3 gives 3 - 3 = 0, the first of the last rows. Callers must stay within 0 to 4, as
    // the index is not checked.
    return index < first_rows.size() ? first_rows[index] : last_rows[index - first_rows.size()];
  }
};

using Wide = qv_ssz::WideUnion<SampleFamily>;
using Narrow = std::variant<Open, Reopen, Close, Seek, Names>;

Bytes text_bytes(std::string_view chars) {
  return Bytes(chars.begin(), chars.end());
}

// The std::variant union serves as the reference: bytes and debug text are compared with what it
// produces, not with literals.
TEST(WideUnionTest, EncodesAndShowsAsTheVariantOfTheSameAlternatives) {
  // Both halves of a pair must be given the same value. The cases use every alternative, with the
  // optional set and unset and with an empty item in a list.
  const std::pair<Wide, Narrow> cases[] = {
      {Open{{text_bytes("a"), 5}}, Open{{text_bytes("a"), 5}}},
      {Reopen{{text_bytes("a"), std::nullopt}}, Reopen{{text_bytes("a"), std::nullopt}}},
      {Close{}, Close{}},
      {Seek{0x0102030405060708}, Seek{0x0102030405060708}},
      {Names{{text_bytes("x"), {}, text_bytes("yz")}},
       Names{{text_bytes("x"), {}, text_bytes("yz")}}},
  };
  for (const auto& [wide, narrow] : cases) {
    SCOPED_TRACE(qv_ssz::debug_string(narrow));
    const Bytes encoded = qv_ssz::encode(wide);
    EXPECT_EQ(encoded, qv_ssz::encode(narrow));
    // The size is computed separately from the encoding, so it has to match the bytes really
    // written.
    EXPECT_EQ(qv_ssz::encoded_size(wide), encoded.size());
    EXPECT_EQ(qv_ssz::debug_string(wide, qv_ssz::DebugBytes::text),
              qv_ssz::debug_string(narrow, qv_ssz::DebugBytes::text));
    const auto decoded = qv_ssz::decode<Wide>(encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, wide);
    // The first byte on the wire is the selector itself, such as 12 for Names, not the position 4.
    EXPECT_EQ(decoded->selector(), encoded[0]);
  }
}

// A lookup by payload type alone would confuse the two, so access has to go by alternative.
TEST(WideUnionTest, TypedAccessTellsApartAlternativesSharingAPayload) {
  const Wide wide = Reopen{{text_bytes("log"), 2}};
  EXPECT_TRUE(wide.holds<Reopen>());
  EXPECT_FALSE(wide.holds<Open>());
  EXPECT_EQ(wide.get_if<Open>(), nullptr);
  ASSERT_NE(wide.get_if<Reopen>(), nullptr);
  EXPECT_EQ(wide.get_if<Reopen>()->value.name, text_bytes("log"));
  EXPECT_EQ(wide.name(), "Reopen");
  // Equality takes in the alternative: an equal Pair under Open is still a different value.
  EXPECT_NE(wide, Wide(Open{{text_bytes("log"), 2}}));
}

// The wide union holds its value indirectly, so a copy that shared it would let the push_back
// below show through in the original.
TEST(WideUnionTest, CopiesOwnTheirValue) {
  const Wide original = Names{{text_bytes("a")}};
  Wide copy = original;
  copy.get_if<Names>()->value.push_back(text_bytes("b"));
  EXPECT_EQ(original.get_if<Names>()->value.size(), 1u);
  EXPECT_NE(copy, original);

  // Assigns over a value that has already diverged, so the two items in the copy must give way to
  // the original's one.
  copy = original;
  EXPECT_EQ(copy, original);
  // From here on only the new object is read, as nothing is assumed about what a move leaves
  // behind.
  Wide moved = std::move(copy);
  EXPECT_EQ(moved, original);
}

// Selectors run 0, 3, 7, 9, 12, so 4 falls in a gap and 13 past the end, and both get the same
// error as 200. In the last case the selector is valid, but 7 bytes follow where a 64-bit number
// needs 8.
TEST(WideUnionTest, RefusesWhatNamesNoAlternative) {
  const struct {
    const char* what;
    Bytes input;
    DecodeError expected;
  } cases[] = {
      {"empty input", {}, DecodeError::out_of_bounds_byte(0)},
      {"selector in a gap", {4}, DecodeError::union_selector_invalid(4)},
      {"selector past the last", {13}, DecodeError::union_selector_invalid(13)},
      {"selector above 127", {200}, DecodeError::union_selector_invalid(200)},
      {"payload one byte short", {9, 1, 2, 3, 4, 5, 6, 7}, DecodeError::invalid_byte_length(7, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = qv_ssz::decode<Wide>(c.input);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.expected);
  }
}

}  // namespace
