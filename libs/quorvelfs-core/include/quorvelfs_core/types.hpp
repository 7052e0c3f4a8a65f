#pragma once
// The plain records shared by the engine and its storage. They are values:
// copying one copies its maps; the node tables share them by reference.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvelfs_core/dir_children.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/path_policy.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core {

enum class CaseSensitivity : std::uint8_t { Sensitive = 0, InsensitivePreserving = 1 };
enum class MaterializationMode : std::uint8_t { Lazy = 0, Eager = 1 };

// Debug forms: the variant names.
[[nodiscard]] std::string_view to_string(CaseSensitivity value);
[[nodiscard]] std::string_view to_string(MaterializationMode value);

// A registered caller identity.
struct User {
  std::vector<std::uint32_t> groups;  // in registration order
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;

  friend bool operator==(const User&, const User&) = default;
};

// The kind of a special file; the device number matters for Char and Block.
struct Special {
  enum class Kind : std::uint8_t { Fifo, Char, Block, Socket };
  Kind kind = Kind::Fifo;
  std::uint64_t device = 0;

  friend bool operator==(const Special&, const Special&) = default;
};

// Index of each entry of `Node::times`, `Node::nsecs` and `Attributes::times`.
enum TimeIndex : std::size_t { kAccessTime = 0, kModifyTime = 1, kChangeTime = 2, kBirthTime = 3 };

struct Node {
  // One data stream of a file. `is_private` is true while this node is the
  // only holder of the blob (its persisted form is the inverse, "shared").
  struct Stream {
    ContentId blob = 0;
    std::uint64_t size = 0;
    bool is_private = true;
    friend bool operator==(const Stream&, const Stream&) = default;
  };
  // Streams by name; the empty name is the main data stream.
  struct File {
    static inline const std::string kMainStream;
    std::map<std::string, Stream> streams;
    friend bool operator==(const File&, const File&) = default;
  };
  // Children by their exact stored name (bytes), indexed by folded name
  // for case-insensitive look-ups.
  struct Dir {
    DirChildren children;
    friend bool operator==(const Dir&, const Dir&) = default;
  };
  struct Link {
    std::string target;  // bytes exactly as given
    std::uint8_t kind = 0;
    friend bool operator==(const Link&, const Link&) = default;
  };
  using Kind = std::variant<File, Dir, Link>;

  NodeId id = 0;
  std::optional<std::uint64_t> stable_ino;
  std::optional<std::uint64_t> host_identity;
  std::optional<Special> special;
  Kind kind = Dir{};
  std::map<std::string, std::string> xattrs;  // values are bytes
  std::map<std::uint32_t, std::string> acls;
  std::array<std::int64_t, 4> times{};
  std::array<std::uint32_t, 4> nsecs{};
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t flags = 0;
  std::uint32_t nlink = 0;
  // An open host file backing the node; shared by copies, closed with the
  // last of them, never persisted.
  std::shared_ptr<const qv_base::UniqueFd> host_file;

  [[nodiscard]] bool is_dir() const { return std::holds_alternative<Dir>(kind); }
  [[nodiscard]] bool is_file() const { return std::holds_alternative<File>(kind); }
  [[nodiscard]] bool is_link() const { return std::holds_alternative<Link>(kind); }
  // A file node that is no special file.
  [[nodiscard]] bool is_regular_file() const { return is_file() && !special; }
  [[nodiscard]] File* file() { return std::get_if<File>(&kind); }
  [[nodiscard]] const File* file() const { return std::get_if<File>(&kind); }
  [[nodiscard]] Dir* dir() { return std::get_if<Dir>(&kind); }
  [[nodiscard]] const Dir* dir() const { return std::get_if<Dir>(&kind); }
  [[nodiscard]] const Link* link() const { return std::get_if<Link>(&kind); }

  friend bool operator==(const Node&, const Node&) = default;
};

struct Branch {
  BranchId id;
  std::optional<std::string> name;
  std::optional<std::string> workspace_prefix;
  std::optional<PathPolicyConfig> path_policy;
  std::set<std::string> whiteouts;    // paths hidden from the lower layer
  std::set<std::string> opaque_dirs;  // directories whose lower contents are hidden
  NodeId root = 0;
  std::optional<SnapshotId> parent_snapshot;
  MaterializationMode materialization_mode = MaterializationMode::Lazy;
  bool sealed_from_lower = false;

  friend bool operator==(const Branch&, const Branch&) = default;
};

struct Snapshot {
  std::optional<std::string> name;
  NodeId root = 0;
  bool implicit = false;
  bool sealed_from_lower = false;
  std::set<std::string> whiteouts;
  std::set<std::string> opaque_dirs;
  std::uint64_t created_at_unix_ms = 0;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

enum class ShareMode : std::uint8_t { Read = 0, Write = 1 };

struct OpenOptions {
  std::vector<ShareMode> share;
  std::optional<std::string> stream;  // a data stream other than the main one
  bool read = false;
  bool write = false;
  bool create = false;
  bool truncate = false;
  bool append = false;
};

// One time of an attribute record. Seconds are signed: a time before 1970
// is as much a file's time as any other.
struct Timespec {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const Timespec&, const Timespec&) = default;
};

// The attribute record of an upper node, a lower object or a backstore entry.
struct Attributes {
  std::optional<Special> special;
  std::uint64_t size = 0;
  std::array<Timespec, 4> times{};  // indexed by TimeIndex
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t nlink = 0;
  std::uint32_t mode = 0;
  bool is_dir = false;
  bool is_symlink = false;
  // The host's inode number of a lower object, which the volume's identity
  // of it keeps in its low bits (lower_origin); none for everything else.
  std::optional<std::uint64_t> lower_inode;
  // Owner, group, other; each read, write, execute (mode bits 0o400 .. 0o001).
  std::array<bool, 9> permissions{};

  // Sets `mode` and the nine permission flags derived from it.
  void set_mode(std::uint32_t new_mode);

  friend bool operator==(const Attributes&, const Attributes&) = default;
};

}  // namespace quorvelfs_core
