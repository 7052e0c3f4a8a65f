#pragma once
// Entries of the engine's handle table: open files and directory listings.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/handle_shares.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core::vfs {

// The listing state of a directory handle: computed once, on the first read,
// then served from memory.
struct DirListing {
  std::string path;
  BranchId branch;
  std::uint32_t pid = 0;
  std::optional<std::vector<DirEntry>> entries;  // none while pending
  std::uint64_t position = 0;
};

// An open file: what the caller asked for, and whether the node lost its
// last name while open. A read-only open of a file only the lower tree
// holds reads the lower file in place (`lower`, with no node) until the
// branch gets a copy of it: copying every file a reader opens would cost a
// whole-file copy per open. The copy, once made, is what the handle reads
// from then on (HandleTable::adopt_node), so it sees the writes made
// through other handles.
struct FileHandle {
  OpenOptions options;
  bool deleted = false;
  std::shared_ptr<const qv_base::UniqueFd> lower;
};

struct DirectoryHandle {
  DirListing listing;
  bool deleted = false;
};

struct Handle {
  using File = FileHandle;
  using Directory = DirectoryHandle;

  std::uint64_t id = 0;
  std::uint32_t pid = 0;
  ShareOwner owner;  // whose share the handle counts against
  BranchId branch;
  NodeId node = 0;
  std::string path;  // names the file in change events; empty without events
  std::variant<File, Directory> kind;

  [[nodiscard]] File* file() { return std::get_if<File>(&kind); }
  [[nodiscard]] const File* file() const { return std::get_if<File>(&kind); }
  // Whether the handle holds a descriptor of a lower file.
  [[nodiscard]] bool holds_descriptor() const {
    const File* open_file = file();
    return open_file != nullptr && open_file->lower != nullptr;
  }
  [[nodiscard]] bool deleted() const {
    return std::visit([](const auto& k) { return k.deleted; }, kind);
  }
};

}  // namespace quorvelfs_core::vfs
