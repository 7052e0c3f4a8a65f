/*
 * Parses the text keys that name scopes: "b:" with a branch number in hex, or "s:" with a snapshot
 * id as hex bytes. The prefix picks the parser, and each failure ends in one error that quotes the
 * key.
 */
#include "quorvelfs_core/persist/scope_key.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "quorvelfs_core/persist/errors.hpp"
#include "qv_base/hex.hpp"

namespace quorvelfs_core::persist {
namespace {

constexpr std::string_view kBranchPrefix = "b:";
constexpr std::string_view kSnapshotPrefix = "s:";

// Leading zeros are free; only the value must fit.
std::optional<std::uint64_t> parse_hex_u64(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = qv_base::hex_digit_value(c);
    // The next digit shifts in four bits, so the value so far must fit in 60: sixteen digits f
    // pass, a seventeenth is refused.
    if (digit < 0 || value > (UINT64_MAX >> 4))
      return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::optional<SnapshotId> parse_snapshot_bytes(std::string_view text) {
  SnapshotId id;
  // Unlike a branch number, the id has a fixed length of two digits per byte, with no sign.
  if (text.size() != 2 * id.bytes.size())
    return std::nullopt;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    const int high = qv_base::hex_digit_value(text[2 * i]);
    const int low = qv_base::hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return id;
}

}  // namespace

FsResult<Scope> parse_scope_key(std::string_view key) {
  if (key.starts_with(kBranchPrefix)) {
    if (const auto value = parse_hex_u64(key.substr(kBranchPrefix.size())))
      return Scope::branch(BranchId{*value});
  } else if (key.starts_with(kSnapshotPrefix)) {
    if (const auto id = parse_snapshot_bytes(key.substr(kSnapshotPrefix.size())))
      return Scope::snapshot(*id);
  }
  return std::unexpected(store_err("bad scope key " + std::string(key)));
}

}  // namespace quorvelfs_core::persist
