#pragma once
// The names items go by that are kept as whole paths (QuorvelFsItem), by
// those paths. A name kept in a directory item moves with that item; one
// kept whole does not, so a directory's rename must move those below it.
// Found here by their paths, they cost the rename what lies below the
// directory, not every item the kernel holds.
//
// An entry may outlive its name: the item may go by another, or end. A
// rename that comes across such an entry lets it go, and once the entries
// have doubled since the last sweep, a sweep lets every such one go: they
// stay within a small multiple of the names kept whole, and each noted name
// pays for its share of the sweeps.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "quorvelfs_fskit/item.hpp"

namespace quorvelfs_fskit {

class WholePathNames {
 public:
  // `item` goes by the whole path `path_bytes`.
  void note(const std::shared_ptr<QuorvelFsItem>& item, std::string path_bytes);
  // Every name kept whole strictly below the directory `from` moves below
  // `to`, as a rename of that directory moves the names below it.
  void move_below(std::string_view from, std::string_view to);
  // How many entries are kept, those that outlived their names included.
  [[nodiscard]] std::size_t size() const;

 private:
  // Fewer entries than this are never swept.
  static constexpr std::size_t kLeastSwept = 64;

  // Lets go of every entry whose item ended or no longer goes by its path.
  void sweep();

  mutable std::mutex mutex_;
  std::multimap<std::string, std::weak_ptr<QuorvelFsItem>, std::less<>> entries_;
  std::size_t kept_by_last_sweep_ = 0;
};

}  // namespace quorvelfs_fskit
