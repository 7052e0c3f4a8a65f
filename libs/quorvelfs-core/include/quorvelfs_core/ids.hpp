#pragma once
// Identifiers of nodes, contents, branches and snapshots, with their text forms.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace quorvelfs_core {

// Number of a node, unique across all branches and snapshots of an engine.
using NodeId = std::uint64_t;
// Id of one content blob inside the storage backend that issued it.
using ContentId = std::uint64_t;

// The root directory of a fresh engine; new nodes count up from here.
inline constexpr NodeId kRootNodeId = 3;

// A writable view. Branch 0 is the default branch every engine has.
struct BranchId {
  std::uint64_t value = 0;

  static constexpr BranchId default_branch() { return BranchId{0}; }

  // Exactly 16 lowercase hex digits, zero-padded.
  [[nodiscard]] std::string to_string() const;
  // "BranchId(<decimal>)".
  [[nodiscard]] std::string debug() const;
  // Parses the canonical text form; the error is one message naming the
  // first rule the text breaks.
  static std::expected<BranchId, qv_base::ErrorChain> parse(std::string_view text);

  friend auto operator<=>(const BranchId&, const BranchId&) = default;
};

// A frozen view: 8 bytes of creation time in milliseconds then 8 random
// bytes, both big-endian, so the text forms sort by creation time.
struct SnapshotId {
  std::array<std::uint8_t, 16> bytes{};

  static SnapshotId from_parts(std::uint64_t created_at_unix_ms, std::uint64_t random);

  // 32 lowercase hex digits.
  [[nodiscard]] std::string to_string() const;
  static std::expected<SnapshotId, qv_base::ErrorChain> parse(std::string_view text);

  friend auto operator<=>(const SnapshotId&, const SnapshotId&) = default;
};

}  // namespace quorvelfs_core

template <>
struct std::hash<quorvelfs_core::BranchId> {
  std::size_t operator()(const quorvelfs_core::BranchId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};

template <>
struct std::hash<quorvelfs_core::SnapshotId> {
  std::size_t operator()(const quorvelfs_core::SnapshotId& id) const noexcept {
    std::size_t hash = 0;
    for (std::uint8_t byte : id.bytes)
      hash = hash * 131 + byte;
    return hash;
  }
};
