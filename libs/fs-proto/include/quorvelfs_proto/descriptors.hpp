/*
 * Defines messages as plain structs that own their data, each with an ssz_fields tuple that tells
 * the qv_ssz codec which members to write and in what order. Byte strings, optionals and lists
 * leave a 4-byte offset in the fixed part and put their content after it, and the static_assert
 * behind each struct pins the size of that fixed part. Simpler messages are aliases of record
 * templates that take the message name as an argument. The file operations at the end are wrapped
 * in numbered alternatives and gathered into a request and a response variant, whose order must
 * follow those numbers.
 */
#pragma once
// Payloads of the descriptor operations (open, duplicate), directory handles,
// directory-descriptor operations, shared opens and session close, and the nested
// `FsRequest` and `FsResponse` unions carried by the `Fs` variants.

#include <variant>

#include "quorvelfs_proto/shared_layouts.hpp"

namespace quorvelfs_proto::messages {

using FdOpenExtra = U32U64Record<"FdOpenExtra">;
// On the wire the path offset comes first, then the two integers, then the offset of the optional
// extra. That last offset is written even when extra is absent, so the fixed part does not change
// size.
struct FdOpenRequest {
  Bytes text_a{};              // path
  std::uint32_t number_a = 0;  // open flags
  std::uint32_t number_b = 0;  // mode
  std::optional<FdOpenExtra> extra{};

  static constexpr std::string_view debug_name = "FdOpenRequest";
  // The order of this tuple is the wire order. Swapping number_a and number_b here would keep the
  // size at 16 and pass the assertion below, yet the two sides would read each other's values in
  // the wrong field.
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &FdOpenRequest::text_a),
                                                qv_ssz::field("number_a", &FdOpenRequest::number_a),
                                                qv_ssz::field("number_b", &FdOpenRequest::number_b),
                                                qv_ssz::field("extra", &FdOpenRequest::extra)};
  friend bool operator==(const FdOpenRequest&, const FdOpenRequest&) = default;
};
// Offset 4, two integers of 4 each and another offset 4 make 16, so the path starts at byte 16.
static_assert(fixed_part_size<FdOpenRequest> == 16);
// text_a: path of the directory.
using DirOpenRequest = BytesFlagRecord<"DirOpenRequest">;
// The path offset sits between the integers, at byte 4, and number_b follows at byte 8. The path
// is the only field of variable length, so it runs from byte 16 to the end of the message.
struct DirfdOpenDirRequest {
  std::uint32_t number_a = 0;  // directory descriptor
  Bytes text_a{};              // path
  std::uint64_t number_b = 0;

  static constexpr std::string_view debug_name = "DirfdOpenDirRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &DirfdOpenDirRequest::number_a),
                 qv_ssz::field("text_a", &DirfdOpenDirRequest::text_a),
                 qv_ssz::field("number_b", &DirfdOpenDirRequest::number_b)};
  friend bool operator==(const DirfdOpenDirRequest&, const DirfdOpenDirRequest&) = default;
};
static_assert(fixed_part_size<DirfdOpenDirRequest> == 16);
// number_a: directory descriptor; text_a: path.
using DirfdSetCwdRequest = U32BytesRecord<"DirfdSetCwdRequest">;
// Holds the same kinds of field as DirfdOpenDirRequest but in another order: number_b is at byte 4
// and the path offset at byte 12.
struct DirfdResolvePathRequest {
  std::uint32_t number_a = 0;  // directory descriptor
  std::uint64_t number_b = 0;
  Bytes text_a{};  // path

  static constexpr std::string_view debug_name = "DirfdResolvePathRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &DirfdResolvePathRequest::number_a),
                 qv_ssz::field("number_b", &DirfdResolvePathRequest::number_b),
                 qv_ssz::field("text_a", &DirfdResolvePathRequest::text_a)};
  friend bool operator==(const DirfdResolvePathRequest&, const DirfdResolvePathRequest&) = default;
};
// 4 + 8 + 4 is 16, the same as for DirfdOpenDirRequest, so this check cannot tell the two layouts
// apart. Only the order in ssz_fields does.
static_assert(fixed_part_size<DirfdResolvePathRequest> == 16);
using CloseSessionRequest = BytesRecord<"CloseSessionRequest">;
using ReleaseSharedOpenRequest = U64U64BytesRecord<"ReleaseSharedOpenRequest">;
struct ShareOpenRequest {
  Bytes text_a{};  // path
  std::uint8_t number_a = 0;
  std::uint64_t number_b = 0;
  bool flag = false;

  static constexpr std::string_view debug_name = "ShareOpenRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &ShareOpenRequest::text_a),
                 qv_ssz::field("number_a", &ShareOpenRequest::number_a),
                 qv_ssz::field("number_b", &ShareOpenRequest::number_b),
                 qv_ssz::field("flag", &ShareOpenRequest::flag)};
  friend bool operator==(const ShareOpenRequest&, const ShareOpenRequest&) = default;
};
// SSZ packs fields without padding: 4 for the offset, 1 for number_a, 8 for number_b and 1 for
// flag make 14. number_b therefore starts at byte 5, and sizeof of the struct is no guide to the
// wire size.
static_assert(fixed_part_size<ShareOpenRequest> == 14);
// Responses.
using FdOpenResponse = U32Record<"FdOpenResponse">;
using FdDupResponse = U32Record<"FdDupResponse">;
using DirOpenResponse = U64Record<"DirOpenResponse">;
using ShareOpenResponse = U64Record<"ShareOpenResponse">;
using DirfdResolvePathResponse = BytesRecord<"DirfdResolvePathResponse">;
using CloseSessionResponse = BytesRecord<"CloseSessionResponse">;
using ReleaseSharedOpenResponse = U8Record<"ReleaseSharedOpenResponse">;
using SetSharedDeleteResponse = U8Record<"SetSharedDeleteResponse">;

// One element of DirReadResponse. The name and the optional Windows metadata vary in length, so an
// entry has no fixed size and the list that holds it needs an offset for each entry.
struct DirEntry {
  Bytes name{};
  std::uint8_t number_a = 0;
  std::uint64_t number_b = 0;
  std::uint8_t number_c = 0;
  std::uint64_t number_d = 0;
  std::uint32_t number_e = 0;
  std::optional<WindowsMetadata> windows{};

  static constexpr std::string_view debug_name = "DirEntry";
  // A new member must be added here as well as to the struct. Equality would compare it at once,
  // but the codec sees only what this tuple lists, so the member would come back with its default
  // value.
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("name", &DirEntry::name),
                                                qv_ssz::field("number_a", &DirEntry::number_a),
                                                qv_ssz::field("number_b", &DirEntry::number_b),
                                                qv_ssz::field("number_c", &DirEntry::number_c),
                                                qv_ssz::field("number_d", &DirEntry::number_d),
                                                qv_ssz::field("number_e", &DirEntry::number_e),
                                                qv_ssz::field("windows", &DirEntry::windows)};
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};
// Two offsets of 4, two single bytes, two integers of 8 and one of 4 make 30. The name starts at
// byte 30 and ends where the offset of windows points.
static_assert(fixed_part_size<DirEntry> == 30);
// With two entries the list begins with two offsets of its own, the first being 8, and the entries
// follow. An empty list adds no bytes, so the whole message is then the single offset 4.
struct DirReadResponse {
  std::vector<DirEntry> entries{};

  static constexpr std::string_view debug_name = "DirReadResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("entries", &DirReadResponse::entries)};
  friend bool operator==(const DirReadResponse&, const DirReadResponse&) = default;
};
static_assert(fixed_part_size<DirReadResponse> == 4);
// Holds integers only, so it has no offsets and every message of this type has the same length.
struct FdOpenWindowsResponse {
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  std::uint32_t number_c = 0;
  std::uint64_t number_d = 0;
  std::uint8_t number_e = 0;

  static constexpr std::string_view debug_name = "FdOpenWindowsResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &FdOpenWindowsResponse::number_a),
                 qv_ssz::field("number_b", &FdOpenWindowsResponse::number_b),
                 qv_ssz::field("number_c", &FdOpenWindowsResponse::number_c),
                 qv_ssz::field("number_d", &FdOpenWindowsResponse::number_d),
                 qv_ssz::field("number_e", &FdOpenWindowsResponse::number_e)};
  friend bool operator==(const FdOpenWindowsResponse&, const FdOpenWindowsResponse&) = default;
};
// 8 + 8 + 4 + 8 + 1 is 29, which here is the length of the whole message and not just of its fixed
// part.
static_assert(fixed_part_size<FdOpenWindowsResponse> == 29);
// Fails to compile once a byte string, list or optional is added. The size check alone could miss
// that: replacing number_c by a byte string trades 4 bytes for a 4-byte offset and still gives 29.
static_assert(qv_ssz::Codec<FdOpenWindowsResponse>::is_fixed_size);

// ---- The nested file union ----

struct FsOpenRequest {
  Bytes text_a{};  // path
  bool flag_a = false;
  bool flag_b = false;
  bool flag_c = false;

  static constexpr std::string_view debug_name = "FsOpenRequest";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &FsOpenRequest::text_a),
                                                qv_ssz::field("flag_a", &FsOpenRequest::flag_a),
                                                qv_ssz::field("flag_b", &FsOpenRequest::flag_b),
                                                qv_ssz::field("flag_c", &FsOpenRequest::flag_c)};
  friend bool operator==(const FsOpenRequest&, const FsOpenRequest&) = default;
};
// Each bool takes a whole byte, so 4 + 1 + 1 + 1 is 7. A path of two characters gives a message of
// 9 bytes: offset 7, three flags, then the path.
static_assert(fixed_part_size<FsOpenRequest> == 7);
struct FsCreateRequest {
  Bytes text_a{};  // path
  bool flag_a = false;
  bool flag_b = false;

  static constexpr std::string_view debug_name = "FsCreateRequest";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &FsCreateRequest::text_a),
                                                qv_ssz::field("flag_a", &FsCreateRequest::flag_a),
                                                qv_ssz::field("flag_b", &FsCreateRequest::flag_b)};
  friend bool operator==(const FsCreateRequest&, const FsCreateRequest&) = default;
};
// One flag fewer than FsOpenRequest, so the path starts at byte 6 instead of 7.
static_assert(fixed_part_size<FsCreateRequest> == 6);
// number_a: handle; number_b: offset; text_a: the data.
using FsWriteRequest = U64U64BytesRecord<"FsWriteRequest">;
using FsMkdirRequest = BytesRecord<"FsMkdirRequest">;
using FsUnlinkRequest = BytesRecord<"FsUnlinkRequest">;
using FsGetAttrRequest = BytesRecord<"FsGetAttrRequest">;
using FsReadDirRequest = BytesRecord<"FsReadDirRequest">;

// Element of FsEntriesResponse, with a layout of its own: it lacks the optional metadata of
// DirEntry and orders its integers differently, so the two entry types cannot stand in for each
// other on the wire.
struct FsDirEntry {
  Bytes name{};
  std::uint8_t number_a = 0;
  std::uint8_t number_b = 0;
  std::uint64_t number_c = 0;

  static constexpr std::string_view debug_name = "FsDirEntry";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("name", &FsDirEntry::name),
                                                qv_ssz::field("number_a", &FsDirEntry::number_a),
                                                qv_ssz::field("number_b", &FsDirEntry::number_b),
                                                qv_ssz::field("number_c", &FsDirEntry::number_c)};
  friend bool operator==(const FsDirEntry&, const FsDirEntry&) = default;
};
// 4 + 1 + 1 + 8 is 14. The length of the name is not stored: it is what remains of the entry after
// byte 14.
static_assert(fixed_part_size<FsDirEntry> == 14);
// Payload of the Entries alternative, number 4 of FsResponse. An SSZ union puts one selector byte
// before its payload, so a reply with no entries is the byte 4 followed by the 4-byte offset 4,
// five bytes in all.
struct FsEntriesResponse {
  std::vector<FsDirEntry> entries{};

  static constexpr std::string_view debug_name = "FsEntriesResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("entries", &FsEntriesResponse::entries)};
  friend bool operator==(const FsEntriesResponse&, const FsEntriesResponse&) = default;
};
// The list offset is the whole fixed part, whatever the number of entries.
static_assert(fixed_part_size<FsEntriesResponse> == 4);
namespace fs_request {
using FsOpen = qv_ssz::Alt<0, FsOpenRequest, "FsOpen">;
using FsCreate = qv_ssz::Alt<1, FsCreateRequest, "FsCreate">;
using FsOp2 = qv_ssz::Alt<2, U64Record<"FsOp2">, "FsOp2">;
using FsOp3 = qv_ssz::Alt<3, U64U64U64Record<"FsOp3">, "FsOp3">;
using FsWrite = qv_ssz::Alt<4, FsWriteRequest, "FsWrite">;
using FsMkdir = qv_ssz::Alt<5, FsMkdirRequest, "FsMkdir">;
using FsUnlink = qv_ssz::Alt<6, FsUnlinkRequest, "FsUnlink">;
using FsGetAttr = qv_ssz::Alt<7, FsGetAttrRequest, "FsGetAttr">;
using FsReadDir = qv_ssz::Alt<8, FsReadDirRequest, "FsReadDir">;
using FsOp9 = qv_ssz::Alt<9, U64U64Record<"FsOp9">, "FsOp9">;
}  // namespace fs_request

using FsRequest =
    std::variant<fs_request::FsOpen, fs_request::FsCreate, fs_request::FsOp2, fs_request::FsOp3,
                 fs_request::FsWrite, fs_request::FsMkdir, fs_request::FsUnlink,
                 fs_request::FsGetAttr, fs_request::FsReadDir, fs_request::FsOp9>;

namespace fs_response {
using FsReply0 = qv_ssz::Alt<0, U64Record<"FsReply0">, "FsReply0">;
using FsReply1 = qv_ssz::Alt<1, BytesRecord<"FsReply1">, "FsReply1">;
using FsReply2 = qv_ssz::Alt<2, U64Record<"FsReply2">, "FsReply2">;
using FsReply3 = qv_ssz::Alt<3, U64U8U8Record<"FsReply3">, "FsReply3">;
using Entries = qv_ssz::Alt<4, FsEntriesResponse, "Entries">;
using FsReply5 = qv_ssz::Alt<5, qv_ssz::Unit, "FsReply5">;
// The layout of ErrorResponse.
using Failure = qv_ssz::Alt<6, ErrorRecord<"Failure">, "Failure">;
}  // namespace fs_response

using FsResponse = std::variant<fs_response::FsReply0, fs_response::FsReply1, fs_response::FsReply2,
                                fs_response::FsReply3, fs_response::Entries, fs_response::FsReply5,
                                fs_response::Failure>;

}  // namespace quorvelfs_proto::messages
