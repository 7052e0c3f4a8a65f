#pragma once
// The JSON records the metadata store keeps: a node version in `objects`,
// a branch in `branches`, a snapshot in `snapshots`.
//
// Writing gives one compact object, fields in a fixed order, every field
// present (an absent optional as null), maps sorted by key. Reading takes
// the object form (unknown keys skipped, a repeated field refused, optional
// fields may be missing) or an array of all field values in field order.
// Ids are not in the text: they live in the row's key column.
//
// Every failure is a record error, "QuorvelFS store record: <why>"; a text
// that is not valid UTF-8 is refused on writing, since no reader would take
// the record back.

#include <string>
#include <string_view>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/types.hpp"

namespace quorvelfs_core::persist {

// The node's record; its id and open host file are not written.
[[nodiscard]] FsResult<std::string> encode_node(const Node& node);
// The node stored under `id`.
[[nodiscard]] FsResult<Node> decode_node(NodeId id, std::string_view text);

// The branch's record; the id goes into the row's key.
[[nodiscard]] FsResult<std::string> encode_branch(const Branch& branch);
// The branch `id`. A parent snapshot that is not 16 bytes in hexadecimal is
// "bad scope key s:<text>".
[[nodiscard]] FsResult<Branch> decode_branch(BranchId id, std::string_view text);

[[nodiscard]] FsResult<std::string> encode_snapshot(const Snapshot& snapshot);
[[nodiscard]] FsResult<Snapshot> decode_snapshot(std::string_view text);

}  // namespace quorvelfs_core::persist
