#pragma once
// The errors of the metadata store. Every one is an `Io` error, so callers
// that only tell failures apart by kind see a store failure as I/O.

#include <string>
#include <string_view>

#include "quorvelfs_core/error.hpp"

namespace quorvelfs_core::persist {

// A database failure: "QuorvelFS store: <the database's own text>".
[[nodiscard]] FsError db_err(std::string_view database_text);
// A record that cannot be written or read: "QuorvelFS store record: <why>".
[[nodiscard]] FsError json_err(std::string_view message);
// A store refusal whose text stands alone ("bad scope key ...").
[[nodiscard]] FsError store_err(std::string message);

}  // namespace quorvelfs_core::persist
