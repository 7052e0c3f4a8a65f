#pragma once
// Directories the volume made where the lower tree has nothing: no name
// below one of them is looked for in the lower tree again. A tree unpacked
// into a new directory would otherwise ask the lower tree after every name
// it creates, and after each again when the kernel looks it up.
//
// What the lower tree lacks is the same in every branch, so one set serves
// them all. It is kept only while the engine runs: the lower tree is not
// changed behind a mounted volume, and a directory added to it all the same
// shows again from the next start.

#include <set>
#include <string>
#include <string_view>

#include "quorvelfs_core/vfs/guarded.hpp"

namespace quorvelfs_core::vfs {

class LowerAbsences {
 public:
  // Whether the lower tree is known to lack `key` (a normalised absolute
  // path, as whiteouts are keyed) or a directory above it.
  [[nodiscard]] bool covers(std::string_view key) const;
  void add(std::string key);
  // For a new lower tree, which may have any of them.
  void clear();

 private:
  // Asked from const lookups; the set is the engine's own state.
  mutable Guarded<std::set<std::string, std::less<>>> keys_;
};

}  // namespace quorvelfs_core::vfs
