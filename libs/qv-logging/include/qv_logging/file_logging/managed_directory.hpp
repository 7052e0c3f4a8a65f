#pragma once
// A log directory held open, and the files inside it, safe against a user who
// controls the directory: the directory is reached by walk_directory (links
// followed only when the effective user or root controls them), every file
// is opened relative to the held descriptor and never through a link, must
// be a singly linked regular file, and is kept at mode 0600. Both the
// directory and a file can be checked again at any time against the path
// they were opened from.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_logging/error.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_logging::file_logging {

inline constexpr mode_t kPrivateFileMode = 0600;
// Attempts at creating a file while its directory entry keeps vanishing.
inline constexpr int kCreateAttempts = 16;

// Whether open_private_regular creates a missing file.
enum class CreateFile : bool { no, yes };

class ManagedDirectory {
 public:
  // Opens `directory` (respelled under /private where the host does so),
  // creating missing directories, and checks the result at once. The
  // effective uid is the trusted user of every walk; every host call goes
  // through `host`.
  [[nodiscard]] static Result<ManagedDirectory> open(
      const std::filesystem::path& directory,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());

  // The directory path as walked, for messages.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // The held directory, for reading it.
  [[nodiscard]] const qv_base::UniqueFd& descriptor() const noexcept { return directory_; }
  [[nodiscard]] qv_platform::HostCalls& host() const noexcept { return *host_; }
  [[nodiscard]] const std::shared_ptr<qv_platform::HostCalls>& shared_host() const noexcept {
    return host_;
  }
  // `name` inside the directory, for messages.
  [[nodiscard]] std::string shown(const std::string& name) const;

  // Opens `name` for appending (write-only, append, no-follow, close-on-exec,
  // created with mode 0600). Refuses anything but a singly linked regular
  // file, resets other permission bits to 0600, and checks that the
  // descriptor is still the directory's entry `name`.
  [[nodiscard]] Result<qv_base::UniqueFd> open_private_regular(const std::string& name,
                                                               CreateFile create) const;
  // Succeeds when `descriptor` is the directory's entry `name`, a singly
  // linked regular file.
  [[nodiscard]] Result<void> validate_file_identity(const std::string& name,
                                                    const qv_base::UniqueFd& descriptor) const;
  // Walks the path again from the start (every link check applies) and
  // succeeds when it still leads to the held directory.
  [[nodiscard]] Result<void> validate_directory_identity() const;
  // Removes the singly linked regular file `name`; a missing one is fine.
  [[nodiscard]] Result<void> remove_file_if_present(const std::string& name) const;
  // Renames within the directory, replacing an existing `to`.
  [[nodiscard]] Result<void> rename(const std::string& from, const std::string& to) const;

 private:
  ManagedDirectory(std::filesystem::path path, std::vector<std::string> components,
                   qv_base::UniqueFd root, std::string root_text, qv_base::UniqueFd directory,
                   uid_t trusted_uid, std::shared_ptr<qv_platform::HostCalls> host);

  [[nodiscard]] Result<void> check_name(const std::string& name) const;

  std::filesystem::path path_;
  std::vector<std::string> components_;
  qv_base::UniqueFd root_;  // "/" or ".", where every walk starts
  std::string root_text_;
  qv_base::UniqueFd directory_;
  uid_t trusted_uid_;
  std::shared_ptr<qv_platform::HostCalls> host_;
};

}  // namespace qv_logging::file_logging
