/*
 * Wraps message text in a custom OsError inside an FsError; two helpers put a fixed prefix before
 * the text, while store_err passes it unchanged.
 */
#include "quorvelfs_core/persist/errors.hpp"

namespace quorvelfs_core::persist {

FsError db_err(std::string_view database_text) {
  return FsError::io(OsError::custom("QuorvelFS store: " + std::string(database_text)));
}

FsError json_err(std::string_view message) {
  return FsError::io(OsError::custom("QuorvelFS store record: " + std::string(message)));
}

FsError store_err(std::string message) {
  return FsError::io(OsError::custom(std::move(message)));
}

}  // namespace quorvelfs_core::persist
