#pragma once
// Helpers of the metadata-store tests: stores in scratch directories, and
// the `sqlite3` command-line tool as the independent reader and writer of
// their database files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvelfs_core/persist/store.hpp"
#include "qv_base/try.hpp"
#include "qv_testkit/sound_tools.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::persist::testing {

inline constexpr std::string_view kFingerprint = "case=Sensitive;lower=None;visible=None";

// The default branch and the key its record is stored under.
inline const BranchId kMain = BranchId::default_branch();
inline constexpr std::string_view kMainKey = "b:0000000000000000";

inline std::string error_text(const FsError& error) {
  return error.os_error() ? error.os_error()->text() : error.display();
}

// Runs `sql` on the store's database with the sqlite3 tool; its output.
inline std::string sqlite(const std::filesystem::path& directory, std::string_view sql) {
  return qv_testkit::run_tool({"sqlite3", (directory / "meta.sqlite").string(), std::string(sql)})
      .value_or("<sqlite3 failed>");
}

inline Store open_store(const std::filesystem::path& directory,
                        std::string_view fingerprint = kFingerprint) {
  auto opened = Store::open(directory, fingerprint);
  if (!opened)
    throw std::runtime_error("open failed: " + error_text(opened.error()));
  return std::move(opened->store);
}

inline Node file_node(NodeId id, std::initializer_list<std::pair<std::string, ContentId>> streams) {
  Node node;
  node.id = id;
  Node::File file;
  for (const auto& [name, blob] : streams)
    file.streams[name] = Node::Stream{blob, 1, true};
  node.kind = std::move(file);
  node.nlink = 1;
  return node;
}

inline Node dir_node(NodeId id, DirChildren children = {}) {
  Node node;
  node.id = id;
  node.kind = Node::Dir{std::move(children)};
  node.nlink = 2;
  return node;
}

// A store with the default branch (no base), as a new engine leaves it.
inline Store new_store_with_default_branch(const std::filesystem::path& directory) {
  Store store = open_store(directory);
  Branch branch;
  branch.root = kRootNodeId;
  if (auto created = store.bootstrap(kFingerprint, branch, {}, 4); !created)
    throw std::runtime_error("bootstrap failed: " + error_text(created.error()));
  return store;
}

// Writes `changes` and `released` in one committed transaction.
inline FsResult<void> commit_objects(Store& store, std::vector<NodeTables::Change> changes,
                                     std::vector<ReleasedBlob> released = {}) {
  Store::Transaction transaction = QV_TRY(store.txn());
  QV_TRY(store.write_objects(changes, released));
  return transaction.commit();
}

}  // namespace quorvelfs_core::persist::testing
