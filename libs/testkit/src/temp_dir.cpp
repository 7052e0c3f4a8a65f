/*
 * Creates a uniquely named directory and deletes it with its contents when its owner goes. An
 * empty path marks an object that owns nothing, which is how a move hands over the duty to delete.
 */
#include "qv_testkit/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace qv_testkit {
namespace {

std::filesystem::path temp_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0')
    return tmpdir;
  return "/tmp";
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable string, which
  // afterwards holds the real path.
  std::string pattern = (temp_root() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("cannot create temporary directory", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  // Tests compare paths the system reports back (cwd, /proc), so resolve any
  // symlinked $TMPDIR once here.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The directory held so far has to go first, since overwriting path_ would lose track of it.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  remove();
}

void TempDir::remove() noexcept {
  if (path_.empty())
    return;
  // Tests may leave read-only subdirectories behind; make them writable so
  // remove_all can empty them.
  std::error_code ec;
  // The walk enters a directory only on the increment after visiting it, so the permissions added
  // in the body are in place by then.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows symlinks; without the second test a link could change the mode of a
    // directory outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace qv_testkit
