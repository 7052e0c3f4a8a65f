/*
 * Gives the path and metadata operations their request and response payloads. Operations with a
 * common shape instantiate a shared layout template with their own name, while a shape that only
 * one operation needs is written out as a struct with its own ssz_fields. The check after each
 * struct pins its fixed part, in which a byte string or an optional counts as a four-byte offset
 * whatever its length. Field names such as text_a say nothing about meaning and shift between
 * layouts, so read them per operation.
 */
#pragma once
// Payloads of the path and metadata operations: stat and statfs, permission, owner,
// flag and time changes, creation and removal, renames, copies and clones, extended
// attributes, access-control lists and attribute lists.
//
// In the shared layouts text_a is the path (or the existing path, the link target,
// the source), text_b the second path or the attribute name, text_c a value; the
// numbers are modes, ids, flags or options in the order the operation takes them.

#include "quorvelfs_proto/shared_layouts.hpp"

namespace quorvelfs_proto::messages {

using StatRequest = BytesRecord<"StatRequest">;
using LstatRequest = BytesRecord<"LstatRequest">;
using ReadlinkRequest = BytesRecord<"ReadlinkRequest">;
using StatfsRequest = BytesRecord<"StatfsRequest">;
using UnlinkRequest = BytesRecord<"UnlinkRequest">;
using RmdirRequest = BytesRecord<"RmdirRequest">;
using RemoveRequest = BytesRecord<"RemoveRequest">;
using RmdirCheckRequest = BytesRecord<"RmdirCheckRequest">;
using ListxattrRequest = BytesRecord<"ListxattrRequest">;
using LlistxattrRequest = BytesRecord<"LlistxattrRequest">;
using AclDeleteDefFileRequest = BytesRecord<"AclDeleteDefFileRequest">;
using LinkQueryRequest = BytesRecord<"LinkQueryRequest">;
using LinkDeleteRequest = BytesRecord<"LinkDeleteRequest">;
using LinkRequest = TwoBytesRecord<"LinkRequest">;
using SymlinkRequest = TwoBytesRecord<"SymlinkRequest">;
using SymlinkatRequest = TwoBytesRecord<"SymlinkatRequest">;
using RenameatRequest = TwoBytesRecord<"RenameatRequest">;
using GetxattrRequest = TwoBytesRecord<"GetxattrRequest">;
using LgetxattrRequest = TwoBytesRecord<"LgetxattrRequest">;
using RemovexattrRequest = TwoBytesRecord<"RemovexattrRequest">;
using LremovexattrRequest = TwoBytesRecord<"LremovexattrRequest">;
using ChmodRequest = BytesU32Record<"ChmodRequest">;
using ChflagsRequest = BytesU32Record<"ChflagsRequest">;
using LchflagsRequest = BytesU32Record<"LchflagsRequest">;
using MkdirRequest = BytesU32Record<"MkdirRequest">;
using MkdiratRequest = BytesU32Record<"MkdiratRequest">;
using MkfifoRequest = BytesU32Record<"MkfifoRequest">;
using MkfifoatRequest = BytesU32Record<"MkfifoatRequest">;
using UnlinkatRequest = BytesU32Record<"UnlinkatRequest">;
using FstatatRequest = BytesU32Record<"FstatatRequest">;
using AclGetFileRequest = BytesU32Record<"AclGetFileRequest">;
using ChownRequest = BytesU32U32Record<"ChownRequest">;
using LchownRequest = BytesU32U32Record<"LchownRequest">;
using FchmodatRequest = BytesU32U32Record<"FchmodatRequest">;
using StatByNameRequest = BytesU32U32Record<"StatByNameRequest">;
using LinkatRequest = TwoBytesU32Record<"LinkatRequest">;
using ClonefileRequest = TwoBytesU32Record<"ClonefileRequest">;
using GetattrlistRequest = TwoBytesU32Record<"GetattrlistRequest">;
using SetxattrRequest = ThreeBytesU32Record<"SetxattrRequest">;
using LsetxattrRequest = ThreeBytesU32Record<"LsetxattrRequest">;
using SetattrlistRequest = ThreeBytesU32Record<"SetattrlistRequest">;
using CopyfileRequest = ThreeBytesU32Record<"CopyfileRequest">;
using FgetxattrRequest = U64BytesRecord<"FgetxattrRequest">;
using FremovexattrRequest = U64BytesRecord<"FremovexattrRequest">;
using RenameatxNpRequest = DirfdPairRecord<"RenameatxNpRequest">;
using FclonefileatRequest = DirfdPairRecord<"FclonefileatRequest">;
using FutimesRequest = DescriptorTimesRecord<"FutimesRequest">;
using FutimensRequest = DescriptorTimesRecord<"FutimensRequest">;

// Needs one number more than the path-and-two-numbers layout that ChownRequest uses. Unlike the
// POSIX call it carries no directory descriptor, so a receiver has only the path to locate the
// file.
struct FchownatRequest {
  Bytes text_a{};              // path
  // POSIX uses an id of -1 to leave the owner or group unchanged. In these unsigned fields that
  // value appears as 4294967295.
  std::uint32_t number_a = 0;  // user id
  std::uint32_t number_b = 0;  // group id
  std::uint32_t number_c = 0;  // flags

  static constexpr std::string_view debug_name = "FchownatRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &FchownatRequest::text_a),
                 qv_ssz::field("number_a", &FchownatRequest::number_a),
                 qv_ssz::field("number_b", &FchownatRequest::number_b),
                 qv_ssz::field("number_c", &FchownatRequest::number_c)};
  friend bool operator==(const FchownatRequest&, const FchownatRequest&) = default;
};
// A four-byte offset for the path plus three four-byte numbers. The path's bytes start at 16, so a
// 20-byte path makes 36 bytes in all.
static_assert(fixed_part_size<FchownatRequest> == 16);
struct RenameRequest {
  Bytes text_a{};                           // old path
  Bytes text_b{};                           // new path
  // Optional, so that a request without flags stays distinct from one whose flags are 0.
  std::optional<std::uint32_t> number_a{};  // flags

  static constexpr std::string_view debug_name = "RenameRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &RenameRequest::text_a),
                 qv_ssz::field("text_b", &RenameRequest::text_b),
                 qv_ssz::field("number_a", &RenameRequest::number_a)};
  friend bool operator==(const RenameRequest&, const RenameRequest&) = default;
};
// Three offsets of four bytes. A plain 32-bit number in place of the optional would also give 12,
// so this check cannot notice that change, although the encoding would differ.
static_assert(fixed_part_size<RenameRequest> == 12);
struct FcopyfileRequest {
  // Descriptors are 32 bits wide here but 64 in FsetxattrRequest and AclSetFdRequest. The width
  // belongs to the wire format of each request, so do not unify them.
  std::uint32_t number_a = 0;  // source descriptor
  std::uint32_t number_b = 0;  // destination descriptor
  // Only the offset stands here, at bytes 8 to 11. The content comes after number_c, from byte 16
  // on.
  Bytes text_a{};
  std::uint32_t number_c = 0;  // flags

  static constexpr std::string_view debug_name = "FcopyfileRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &FcopyfileRequest::number_a),
                 qv_ssz::field("number_b", &FcopyfileRequest::number_b),
                 qv_ssz::field("text_a", &FcopyfileRequest::text_a),
                 qv_ssz::field("number_c", &FcopyfileRequest::number_c)};
  friend bool operator==(const FcopyfileRequest&, const FcopyfileRequest&) = default;
};
static_assert(fixed_part_size<FcopyfileRequest> == 16);
struct TruncateRequest {
  Bytes text_a{};              // path
  // The system's off_t is signed while this field is not, so a length of -1 would arrive as
  // 18446744073709551615.
  std::uint64_t number_a = 0;  // new length

  static constexpr std::string_view debug_name = "TruncateRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &TruncateRequest::text_a),
                 qv_ssz::field("number_a", &TruncateRequest::number_a)};
  friend bool operator==(const TruncateRequest&, const TruncateRequest&) = default;
};
static_assert(fixed_part_size<TruncateRequest> == 12);
struct UtimesRequest {
  Bytes text_a{};  // path
  // The POSIX utimes call takes a null pointer to mean the current time. An absent pair keeps that
  // case apart from a pair of zeros, which is the epoch.
  std::optional<TimePair> times{};

  static constexpr std::string_view debug_name = "UtimesRequest";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &UtimesRequest::text_a),
                                                qv_ssz::field("times", &UtimesRequest::times)};
  friend bool operator==(const UtimesRequest&, const UtimesRequest&) = default;
};
// Two offsets, whether or not the times are present. The 24 bytes of a present pair are counted in
// the variable part.
static_assert(fixed_part_size<UtimesRequest> == 8);
struct UtimensatRequest {
  Bytes text_a{};  // path
  // utimensat gives special meaning to some nanosecond values outside 0 to 999999999, UTIME_NOW
  // and UTIME_OMIT, and their numbers differ between systems. Clamping or normalising the
  // nanoseconds on the way would lose them.
  std::optional<TimePair> times{};
  // Stays at byte 8 whether the times are present or not, because the optional before it takes
  // only an offset in the fixed part.
  std::uint32_t number_a = 0;  // flags

  static constexpr std::string_view debug_name = "UtimensatRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &UtimensatRequest::text_a),
                 qv_ssz::field("times", &UtimensatRequest::times),
                 qv_ssz::field("number_a", &UtimensatRequest::number_a)};
  friend bool operator==(const UtimensatRequest&, const UtimensatRequest&) = default;
};
static_assert(fixed_part_size<UtimensatRequest> == 12);
// The descriptor takes the place of the path, so the texts move up by one compared with
// SetxattrRequest: the attribute name is text_a here and text_b there, and the value is text_b
// here and text_c there. Code copied from one handler to the other has to be adapted.
struct FsetxattrRequest {
  std::uint64_t number_a = 0;  // descriptor
  Bytes text_a{};              // attribute name
  Bytes text_b{};              // value
  std::uint32_t number_b = 0;  // options

  static constexpr std::string_view debug_name = "FsetxattrRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &FsetxattrRequest::number_a),
                 qv_ssz::field("text_a", &FsetxattrRequest::text_a),
                 qv_ssz::field("text_b", &FsetxattrRequest::text_b),
                 qv_ssz::field("number_b", &FsetxattrRequest::number_b)};
  friend bool operator==(const FsetxattrRequest&, const FsetxattrRequest&) = default;
};
// 8 for the descriptor, 4 + 4 for the two offsets and 4 for the options.
static_assert(fixed_part_size<FsetxattrRequest> == 20);
// The number sits between two variable fields, yet their contents follow each other after the
// fixed part. With the path "/a" and an ACL text of 5 bytes, the offsets are 12 and 14 and the
// record ends at 19. The path's length is not stored; it is the difference between the two
// offsets.
struct AclSetFileRequest {
  Bytes text_a{};              // path
  std::uint32_t number_a = 0;  // ACL type
  Bytes text_b{};              // ACL text

  static constexpr std::string_view debug_name = "AclSetFileRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &AclSetFileRequest::text_a),
                 qv_ssz::field("number_a", &AclSetFileRequest::number_a),
                 qv_ssz::field("text_b", &AclSetFileRequest::text_b)};
  friend bool operator==(const AclSetFileRequest&, const AclSetFileRequest&) = default;
};
static_assert(fixed_part_size<AclSetFileRequest> == 12);
// The text comes last here, after the ACL type, and its bytes start at 16, which is 8 + 4 + 4.
struct AclSetFdRequest {
  std::uint64_t number_a = 0;  // descriptor
  std::uint32_t number_b = 0;  // ACL type
  Bytes text_a{};              // ACL text

  static constexpr std::string_view debug_name = "AclSetFdRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &AclSetFdRequest::number_a),
                 qv_ssz::field("number_b", &AclSetFdRequest::number_b),
                 qv_ssz::field("text_a", &AclSetFdRequest::text_a)};
  friend bool operator==(const AclSetFdRequest&, const AclSetFdRequest&) = default;
};
static_assert(fixed_part_size<AclSetFdRequest> == 16);
// The attribute list is in the middle, so number_b lies at byte 8 and the list's bytes begin at
// 12. The matching response is a list of byte strings rather than the single one of
// GetattrlistResponse.
struct GetattrlistbulkRequest {
  std::uint32_t number_a = 0;  // directory descriptor
  Bytes text_a{};              // attribute list
  std::uint32_t number_b = 0;  // options

  static constexpr std::string_view debug_name = "GetattrlistbulkRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &GetattrlistbulkRequest::number_a),
                 qv_ssz::field("text_a", &GetattrlistbulkRequest::text_a),
                 qv_ssz::field("number_b", &GetattrlistbulkRequest::number_b)};
  friend bool operator==(const GetattrlistbulkRequest&, const GetattrlistbulkRequest&) = default;
};
static_assert(fixed_part_size<GetattrlistbulkRequest> == 12);
struct PathOpRequest {
  Bytes text_a{};
  Bytes text_b{};
  // Absent and empty are two different values, so test for presence before looking at the length.
  std::optional<Bytes> text_c{};

  static constexpr std::string_view debug_name = "PathOpRequest";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &PathOpRequest::text_a),
                                                qv_ssz::field("text_b", &PathOpRequest::text_b),
                                                qv_ssz::field("text_c", &PathOpRequest::text_c)};
  friend bool operator==(const PathOpRequest&, const PathOpRequest&) = default;
};
// Three offsets. Making text_c a plain byte string would keep this at 12, so the check does not
// protect its optional form.
static_assert(fixed_part_size<PathOpRequest> == 12);
struct LinkCreateRequest {
  Bytes text_a{};             // path of the link
  Bytes text_b{};             // target
  // A single byte that can hold values from 0 to 255, and decoding it does not prove that it names
  // a known kind. LinkQueryResponse returns the kind in the same width.
  std::uint8_t number_a = 0;  // link kind
  bool flag = false;

  static constexpr std::string_view debug_name = "LinkCreateRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &LinkCreateRequest::text_a),
                 qv_ssz::field("text_b", &LinkCreateRequest::text_b),
                 qv_ssz::field("number_a", &LinkCreateRequest::number_a),
                 qv_ssz::field("flag", &LinkCreateRequest::flag)};
  friend bool operator==(const LinkCreateRequest&, const LinkCreateRequest&) = default;
};
// 4 + 4 + 1 + 1 with no padding: the kind is byte 8, the flag is byte 9 and the link's path starts
// at byte 10.
static_assert(fixed_part_size<LinkCreateRequest> == 10);
// Responses.
using StatResponse = StatRecord<"StatResponse">;
using FstatResponse = StatRecord<"FstatResponse">;
using FstatatResponse = StatRecord<"FstatatResponse">;
using StatfsResponse = StatfsRecord<"StatfsResponse">;
using FstatfsResponse = StatfsRecord<"FstatfsResponse">;
using ReadlinkResponse = BytesRecord<"ReadlinkResponse">;
using GetxattrResponse = BytesRecord<"GetxattrResponse">;
using LgetxattrResponse = BytesRecord<"LgetxattrResponse">;
using FgetxattrResponse = BytesRecord<"FgetxattrResponse">;
using AclGetFileResponse = BytesRecord<"AclGetFileResponse">;
using AclGetFdResponse = BytesRecord<"AclGetFdResponse">;
using GetattrlistResponse = BytesRecord<"GetattrlistResponse">;
using ListxattrResponse = BytesListRecord<"ListxattrResponse">;
using LlistxattrResponse = BytesListRecord<"LlistxattrResponse">;
using FlistxattrResponse = BytesListRecord<"FlistxattrResponse">;
using GetattrlistbulkResponse = BytesListRecord<"GetattrlistbulkResponse">;

// Begins with the 96 bytes of StatData laid inline, but unlike StatResponse it is a variable-size
// record because of the optional at its end.
struct LstatResponse {
  StatData stat{};
  std::uint32_t number_a = 0;
  // Absence is distinct from six zero values. When present, the metadata adds its 48 bytes to the
  // variable part.
  std::optional<WindowsMetadata> windows{};

  static constexpr std::string_view debug_name = "LstatResponse";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("stat", &LstatResponse::stat),
                                                qv_ssz::field("number_a", &LstatResponse::number_a),
                                                qv_ssz::field("windows", &LstatResponse::windows)};
  friend bool operator==(const LstatResponse&, const LstatResponse&) = default;
};
// 96 for the stat data, 4 for number_a and 4 for the offset of the optional.
static_assert(fixed_part_size<LstatResponse> == 104);
// The one-byte number_b leaves the fields after it unaligned on the wire: number_a is at byte 96,
// number_b at 100, number_c at 101, the offset of text_a at 109 and number_d at 113. Together they
// make 114, where the bytes of text_a begin.
struct StatByNameResponse {
  StatData stat{};
  std::uint32_t number_a = 0;
  std::uint8_t number_b = 0;
  std::uint64_t number_c = 0;
  Bytes text_a{};
  std::uint8_t number_d = 0;

  static constexpr std::string_view debug_name = "StatByNameResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("stat", &StatByNameResponse::stat),
                 qv_ssz::field("number_a", &StatByNameResponse::number_a),
                 qv_ssz::field("number_b", &StatByNameResponse::number_b),
                 qv_ssz::field("number_c", &StatByNameResponse::number_c),
                 qv_ssz::field("text_a", &StatByNameResponse::text_a),
                 qv_ssz::field("number_d", &StatByNameResponse::number_d)};
  friend bool operator==(const StatByNameResponse&, const StatByNameResponse&) = default;
};
static_assert(fixed_part_size<StatByNameResponse> == 114);
struct PathOpResponse {
  // Three outcomes can be told apart: no text, an empty text and a text with content.
  std::optional<Bytes> text_a{};

  static constexpr std::string_view debug_name = "PathOpResponse";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &PathOpResponse::text_a)};
  friend bool operator==(const PathOpResponse&, const PathOpResponse&) = default;
};
static_assert(fixed_part_size<PathOpResponse> == 4);
// The kind is byte 4, after the target's offset, and the target's bytes start at 5. A target of 4
// bytes gives a record of 9.
struct LinkQueryResponse {
  Bytes text_a{};             // target
  std::uint8_t number_a = 0;  // link kind

  static constexpr std::string_view debug_name = "LinkQueryResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &LinkQueryResponse::text_a),
                 qv_ssz::field("number_a", &LinkQueryResponse::number_a)};
  friend bool operator==(const LinkQueryResponse&, const LinkQueryResponse&) = default;
};
static_assert(fixed_part_size<LinkQueryResponse> == 5);
// These two have no variable fields, so the check is on the whole size rather than the fixed part.
// The numbers equal those of StatData and StatfsData, which shows that the named wrapper adds no
// bytes.
static_assert(qv_ssz::Codec<StatResponse>::fixed_size == 96);
static_assert(qv_ssz::Codec<StatfsResponse>::fixed_size == 72);

}  // namespace quorvelfs_proto::messages
