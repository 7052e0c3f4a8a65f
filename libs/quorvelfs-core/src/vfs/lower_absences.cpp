#include "quorvelfs_core/vfs/lower_absences.hpp"

namespace quorvelfs_core::vfs {

bool LowerAbsences::covers(std::string_view key) const {
  const auto keys = keys_.lock();
  if (keys->empty())
    return false;
  // The key itself and each directory above it, shortest first: "/a",
  // "/a/b", "/a/b/c".
  for (std::size_t end = key.find('/', 1);; end = key.find('/', end + 1)) {
    if (keys->contains(key.substr(0, end)))
      return true;
    if (end == std::string_view::npos)
      return false;
  }
}

void LowerAbsences::add(std::string key) {
  keys_.lock()->insert(std::move(key));
}

void LowerAbsences::clear() {
  keys_.lock()->clear();
}

}  // namespace quorvelfs_core::vfs
