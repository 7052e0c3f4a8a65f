#pragma once
// The names of lower directories by their case-folded form, for a volume
// that compares names without regard to case over a lower layer that tells
// them apart. Whether a new name is another spelling of a lower one is asked
// at every make of a name the lower layer lacks as spelled; listing the
// directory each time would cost its size per make. A directory's names are
// kept while the engine runs, as what the lower layer lacks is
// (LowerAbsences), and read again when the directory's modification time
// says the lower layer changed it.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"

namespace quorvelfs_core::vfs {

class LowerSpellings {
 public:
  // At most this many directories are kept; past it they are all let go.
  static constexpr std::size_t kMostDirectories = 4096;

  // The names of the lower `directory` equal to `name` without regard to
  // case, in byte order; none when the directory cannot be listed.
  [[nodiscard]] std::vector<std::string> spellings(const LowerFs& lower, std::string_view directory,
                                                   std::string_view name) const;
  // For a new lower layer.
  void clear();

 private:
  struct Listed {
    Timespec modified;
    std::unordered_map<std::string, std::vector<std::string>> by_folded_name;
  };
  // Asked from const lookups; the names are the engine's own state.
  mutable Guarded<std::map<std::string, Listed, std::less<>>> directories_;
};

}  // namespace quorvelfs_core::vfs
