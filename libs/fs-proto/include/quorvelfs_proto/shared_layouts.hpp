/*
 * Defines the record shapes that serve as message bodies, each described once for both its C++
 * struct and its wire form. A message header picks a shape and gives it a name; the shape's
 * `ssz_fields` then pairs each field's printed name with its member pointer, in wire order, for
 * the codec to follow. A `static_assert` after each template pins the size of the fixed part:
 * integers count their own width, a flag counts 1, and a `Bytes`, optional or list field counts 4,
 * the size of an SSZ offset. The records are plain data and check nothing themselves.
 */
#pragma once
// Record layouts that several messages share. Each layout is one template, so one
// codec serves its whole group, while every message is a distinct instantiation
// named by its `FixedName` and cannot be passed where another is expected:
//
//   using StatRequest = BytesRecord<"StatRequest">;
//   using UnlinkRequest = BytesRecord<"UnlinkRequest">;  // a different type
//
// Fields whose meaning depends on the message are named by kind and position
// (`text_a`, `number_a`, `flag`); the message headers say what each carries.

#include "quorvelfs_proto/fixed_records.hpp"

namespace quorvelfs_proto::messages {

// {B}
template <FixedName Name>
struct BytesRecord {
  Bytes text_a{};

  // `Name` is a template parameter object with static storage, so the view stays valid for the
  // whole run of the program. It is not among the `ssz_fields`, so it adds no bytes to the record.
  static constexpr std::string_view debug_name = Name.view();
  // A member left out of this tuple would still compile and still count in `==`, but the codec
  // would not learn of it from here. Members must be declared above the tuple, because the
  // initializer of a static member cannot name members declared further down.
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &BytesRecord::text_a)};
  // Both operands must be the same instantiation, so comparing the records of two different
  // messages fails to compile instead of returning false.
  friend bool operator==(const BytesRecord&, const BytesRecord&) = default;
};
// The text leaves only its 4-byte offset in the fixed part and its bytes follow, so a text of 3
// bytes makes a record of 4 + 3 = 7. `Name` has no influence on the size, so checking one
// instantiation covers them all.
static_assert(fixed_part_size<BytesRecord<"">> == 4);

// {B, B}
template <FixedName Name>
struct TwoBytesRecord {
  Bytes text_a{};
  Bytes text_b{};

  static constexpr std::string_view debug_name = Name.view();
  // Swapping these two entries would still give 4 + 4 = 8 and pass the assertion below, yet a peer
  // built with the old order would read the two texts exchanged.
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &TwoBytesRecord::text_a),
                                                qv_ssz::field("text_b", &TwoBytesRecord::text_b)};
  friend bool operator==(const TwoBytesRecord&, const TwoBytesRecord&) = default;
};
// SSZ offsets count from the start of the record. Texts of 3 and 5 bytes give offsets 8 and 11 and
// a record of 16 bytes; the second offset also marks where the first text ends, so no lengths are
// sent.
static_assert(fixed_part_size<TwoBytesRecord<"">> == 8);

// {B, uint32}
template <FixedName Name>
struct BytesU32Record {
  Bytes text_a{};
  std::uint32_t number_a = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &BytesU32Record::text_a),
                 qv_ssz::field("number_a", &BytesU32Record::number_a)};
  friend bool operator==(const BytesU32Record&, const BytesU32Record&) = default;
};
// 4 for the offset of `text_a` plus 4 for `number_a`. `U32BytesRecord` reaches the same total with
// its fields the other way round, so equal sizes do not make two layouts interchangeable.
static_assert(fixed_part_size<BytesU32Record<"">> == 8);

// {B, uint32, uint32}
template <FixedName Name>
struct BytesU32U32Record {
  Bytes text_a{};
  std::uint32_t number_a = 0;
  std::uint32_t number_b = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &BytesU32U32Record::text_a),
                 qv_ssz::field("number_a", &BytesU32U32Record::number_a),
                 qv_ssz::field("number_b", &BytesU32U32Record::number_b)};
  friend bool operator==(const BytesU32U32Record&, const BytesU32U32Record&) = default;
};
// Both numbers sit at fixed places, bytes 4 and 8, however long `text_a` is, because the text
// itself starts at byte 12.
static_assert(fixed_part_size<BytesU32U32Record<"">> == 12);

// {B, B, uint32}
template <FixedName Name>
struct TwoBytesU32Record {
  Bytes text_a{};
  Bytes text_b{};
  std::uint32_t number_a = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &TwoBytesU32Record::text_a),
                 qv_ssz::field("text_b", &TwoBytesU32Record::text_b),
                 qv_ssz::field("number_a", &TwoBytesU32Record::number_a)};
  friend bool operator==(const TwoBytesU32Record&, const TwoBytesU32Record&) = default;
};
// The same 12 as `BytesU32U32Record`, though here two of the three slots are offsets. The
// assertion would not notice a field changing from a 32-bit number to a text.
static_assert(fixed_part_size<TwoBytesU32Record<"">> == 12);

// {B, B, B, uint32}
template <FixedName Name>
struct ThreeBytesU32Record {
  Bytes text_a{};
  Bytes text_b{};
  Bytes text_c{};
  std::uint32_t number_a = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &ThreeBytesU32Record::text_a),
                 qv_ssz::field("text_b", &ThreeBytesU32Record::text_b),
                 qv_ssz::field("text_c", &ThreeBytesU32Record::text_c),
                 qv_ssz::field("number_a", &ThreeBytesU32Record::number_a)};
  friend bool operator==(const ThreeBytesU32Record&, const ThreeBytesU32Record&) = default;
};
// Three offsets and one number, 3 * 4 + 4 = 16. Although `number_a` is declared last, it lies
// before the contents of all three texts, which start at byte 16.
static_assert(fixed_part_size<ThreeBytesU32Record<"">> == 16);

// {B, boolean}
template <FixedName Name>
struct BytesFlagRecord {
  Bytes text_a{};
  bool flag = false;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &BytesFlagRecord::text_a),
                                                qv_ssz::field("flag", &BytesFlagRecord::flag)};
  friend bool operator==(const BytesFlagRecord&, const BytesFlagRecord&) = default;
};
// 4 + 1 = 5, because wire fields are packed end to end. The C++ struct may contain padding, so
// `sizeof` is no substitute for this figure.
static_assert(fixed_part_size<BytesFlagRecord<"">> == 5);

// {uint64, B}
template <FixedName Name>
struct U64BytesRecord {
  std::uint64_t number_a = 0;
  // Letters count within one kind, so the first text is `text_a` even when a number precedes it.
  Bytes text_a{};

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &U64BytesRecord::number_a),
                 qv_ssz::field("text_a", &U64BytesRecord::text_a)};
  friend bool operator==(const U64BytesRecord&, const U64BytesRecord&) = default;
};
// 8 + 4 = 12, with the offset at byte 8. An empty text still has its offset, which then reads 12,
// the length of the whole record.
static_assert(fixed_part_size<U64BytesRecord<"">> == 12);

// {uint64, uint64, B}
template <FixedName Name>
struct U64U64BytesRecord {
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  Bytes text_a{};

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &U64U64BytesRecord::number_a),
                 qv_ssz::field("number_b", &U64U64BytesRecord::number_b),
                 qv_ssz::field("text_a", &U64U64BytesRecord::text_a)};
  friend bool operator==(const U64U64BytesRecord&, const U64U64BytesRecord&) = default;
};
static_assert(fixed_part_size<U64U64BytesRecord<"">> == 20);

// {uint32, B}
template <FixedName Name>
struct U32BytesRecord {
  std::uint32_t number_a = 0;
  Bytes text_a{};

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &U32BytesRecord::number_a),
                 qv_ssz::field("text_a", &U32BytesRecord::text_a)};
  friend bool operator==(const U32BytesRecord&, const U32BytesRecord&) = default;
};
static_assert(fixed_part_size<U32BytesRecord<"">> == 8);

// {uint32, B, uint32, B, uint32}
template <FixedName Name>
struct DirfdPairRecord {
  std::uint32_t number_a = 0;
  Bytes text_a{};
  std::uint32_t number_b = 0;
  Bytes text_b{};
  std::uint32_t number_c = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &DirfdPairRecord::number_a),
                 qv_ssz::field("text_a", &DirfdPairRecord::text_a),
                 qv_ssz::field("number_b", &DirfdPairRecord::number_b),
                 qv_ssz::field("text_b", &DirfdPairRecord::text_b),
                 qv_ssz::field("number_c", &DirfdPairRecord::number_c)};
  friend bool operator==(const DirfdPairRecord&, const DirfdPairRecord&) = default;
};
// Five slots of 4 bytes: numbers at 0, 8 and 16, offsets at 4 and 12. With texts of 3 and 5 bytes
// the offsets read 20 and 23 and the record is 28 bytes long.
static_assert(fixed_part_size<DirfdPairRecord<"">> == 20);

// {uint32, Option[TimePair]}
template <FixedName Name>
struct DescriptorTimesRecord {
  std::uint32_t number_a = 0;
  // An absent value differs from a present pair of zeros, also under `==`, so test for presence
  // before reading it.
  std::optional<TimePair> times{};

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &DescriptorTimesRecord::number_a),
                 qv_ssz::field("times", &DescriptorTimesRecord::times)};
  friend bool operator==(const DescriptorTimesRecord&, const DescriptorTimesRecord&) = default;
};
// 4 for the number and 4 for the optional's offset, whether or not `times` is present, since the
// fixed part depends on the type and not on the value.
static_assert(fixed_part_size<DescriptorTimesRecord<"">> == 8);

// {List[B]}
template <FixedName Name>
struct BytesListRecord {
  std::vector<Bytes> items{};

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("items", &BytesListRecord::items)};
  friend bool operator==(const BytesListRecord&, const BytesListRecord&) = default;
};
// Only the list's own offset counts here. In SSZ a list of variable-size items starts with one
// offset per item, relative to the list: items of 2 and 3 bytes give offsets 8 and 10, a list of
// 13 bytes and a record of 4 + 13 = 17.
static_assert(fixed_part_size<BytesListRecord<"">> == 4);

// {uint64}
template <FixedName Name>
struct U64Record {
  std::uint64_t number_a = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("number_a", &U64Record::number_a)};
  friend bool operator==(const U64Record&, const U64Record&) = default;
};
// With no variable-size field there are no offsets, so the fixed part is the whole record and its
// length never varies. The same holds for the layouts below that consist of numbers and flags
// only.
static_assert(fixed_part_size<U64Record<"">> == 8);

// {uint32}
template <FixedName Name>
struct U32Record {
  std::uint32_t number_a = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("number_a", &U32Record::number_a)};
  friend bool operator==(const U32Record&, const U32Record&) = default;
};
static_assert(fixed_part_size<U32Record<"">> == 4);

// {StatData}
template <FixedName Name>
struct StatRecord {
  StatData stat{};

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("stat", &StatRecord::stat)};
  friend bool operator==(const StatRecord&, const StatRecord&) = default;
};
// `StatData` is embedded whole, not reached through a 4-byte offset, so its size is the size of
// this record. Adding a field to it changes the wire form of every message with this layout and
// trips this assertion.
static_assert(fixed_part_size<StatRecord<"">> == 96);

// {StatfsData}
template <FixedName Name>
struct StatfsRecord {
  StatfsData statfs{};

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("statfs", &StatfsRecord::statfs)};
  friend bool operator==(const StatfsRecord&, const StatfsRecord&) = default;
};
// As with `StatRecord`, the nested data lies inline, so a change of size in `StatfsData` shows up
// here.
static_assert(fixed_part_size<StatfsRecord<"">> == 72);

// {uint8}
template <FixedName Name>
struct U8Record {
  std::uint8_t number_a = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("number_a", &U8Record::number_a)};
  friend bool operator==(const U8Record&, const U8Record&) = default;
};
static_assert(fixed_part_size<U8Record<"">> == 1);

// {uint32, uint32}
template <FixedName Name>
struct U32U32Record {
  std::uint32_t number_a = 0;
  std::uint32_t number_b = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("number_a", &U32U32Record::number_a),
                                                qv_ssz::field("number_b", &U32U32Record::number_b)};
  friend bool operator==(const U32U32Record&, const U32U32Record&) = default;
};
// Also 8, like `U64Record`; the sum cannot tell two 32-bit numbers from one 64-bit number.
static_assert(fixed_part_size<U32U32Record<"">> == 8);

// {uint64, uint32}
template <FixedName Name>
struct U64U32Record {
  std::uint64_t number_a = 0;
  // Numbers share one run of letters whatever their width, so this is `number_b` although it is
  // the first 32-bit field.
  std::uint32_t number_b = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("number_a", &U64U32Record::number_a),
                                                qv_ssz::field("number_b", &U64U32Record::number_b)};
  friend bool operator==(const U64U32Record&, const U64U32Record&) = default;
};
static_assert(fixed_part_size<U64U32Record<"">> == 12);

// {uint32, uint64}
template <FixedName Name>
struct U32U64Record {
  std::uint32_t number_a = 0;
  std::uint64_t number_b = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("number_a", &U32U64Record::number_a),
                                                qv_ssz::field("number_b", &U32U64Record::number_b)};
  friend bool operator==(const U32U64Record&, const U32U64Record&) = default;
};
// `number_b` starts at byte 4 on the wire, straight after `number_a`. In memory, alignment
// commonly moves it to byte 8, so copying the struct's raw bytes would not produce the encoding.
static_assert(fixed_part_size<U32U64Record<"">> == 12);

// {uint64, uint64}
template <FixedName Name>
struct U64U64Record {
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("number_a", &U64U64Record::number_a),
                                                qv_ssz::field("number_b", &U64U64Record::number_b)};
  friend bool operator==(const U64U64Record&, const U64U64Record&) = default;
};
// `SnapshotInfoResponse` uses this layout, and snapshots.hpp checks the same 16 again through its
// codec's `fixed_size`.
static_assert(fixed_part_size<U64U64Record<"">> == 16);

// {uint32, uint64, uint64}
template <FixedName Name>
struct U32U64U64Record {
  std::uint32_t number_a = 0;
  std::uint64_t number_b = 0;
  std::uint64_t number_c = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &U32U64U64Record::number_a),
                 qv_ssz::field("number_b", &U32U64U64Record::number_b),
                 qv_ssz::field("number_c", &U32U64U64Record::number_c)};
  friend bool operator==(const U32U64U64Record&, const U32U64U64Record&) = default;
};
// 4 + 8 + 8 = 20, which puts `number_b` at byte 4 and `number_c` at byte 12.
static_assert(fixed_part_size<U32U64U64Record<"">> == 20);

// {uint64, uint64, uint64}
template <FixedName Name>
struct U64U64U64Record {
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  std::uint64_t number_c = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &U64U64U64Record::number_a),
                 qv_ssz::field("number_b", &U64U64U64Record::number_b),
                 qv_ssz::field("number_c", &U64U64U64Record::number_c)};
  friend bool operator==(const U64U64U64Record&, const U64U64U64Record&) = default;
};
static_assert(fixed_part_size<U64U64U64Record<"">> == 24);

// {uint64, boolean, boolean}
template <FixedName Name>
struct U64FlagFlagRecord {
  std::uint64_t number_a = 0;
  bool flag_a = false;
  bool flag_b = false;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &U64FlagFlagRecord::number_a),
                 qv_ssz::field("flag_a", &U64FlagFlagRecord::flag_a),
                 qv_ssz::field("flag_b", &U64FlagFlagRecord::flag_b)};
  friend bool operator==(const U64FlagFlagRecord&, const U64FlagFlagRecord&) = default;
};
// 8 + 1 + 1 = 10, each flag taking a whole byte instead of sharing one as bits.
static_assert(fixed_part_size<U64FlagFlagRecord<"">> == 10);

// {uint64, uint8, uint8}
template <FixedName Name>
struct U64U8U8Record {
  std::uint64_t number_a = 0;
  std::uint8_t number_b = 0;
  std::uint8_t number_c = 0;

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &U64U8U8Record::number_a),
                 qv_ssz::field("number_b", &U64U8U8Record::number_b),
                 qv_ssz::field("number_c", &U64U8U8Record::number_c)};
  friend bool operator==(const U64U8U8Record&, const U64U8U8Record&) = default;
};
// The same 10 bytes as `U64FlagFlagRecord`, but an SSZ boolean is only 0 or 1 while these bytes
// range from 0 to 255, so exchanging the layouts changes which values a message can carry.
static_assert(fixed_part_size<U64U8U8Record<"">> == 10);

// {B message, Option[uint32] code}
template <FixedName Name>
struct ErrorRecord {
  Bytes message{};
  // No code and a code of 0 are distinct values, so a reader has to check for presence and not
  // compare with zero.
  std::optional<std::uint32_t> code{};

  static constexpr std::string_view debug_name = Name.view();
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("message", &ErrorRecord::message),
                                                qv_ssz::field("code", &ErrorRecord::code)};
  friend bool operator==(const ErrorRecord&, const ErrorRecord&) = default;
};
// Two offsets, one for the message and one for the optional code. The code's own 4 bytes lie after
// the fixed part and are not counted here.
static_assert(fixed_part_size<ErrorRecord<"">> == 8);

}  // namespace quorvelfs_proto::messages
