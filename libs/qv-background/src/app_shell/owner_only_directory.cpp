/*
 * Creates the directory that a file will be placed in, passing the owner-only mode to the host.
 */
#include "qv_background/app_shell/owner_only_directory.hpp"

#include <system_error>

#include "qv_base/utf8.hpp"

namespace qv_background {

std::expected<void, qv_base::ErrorChain> create_owner_only_parent(const std::filesystem::path& file,
                                                                  qv_platform::HostCalls& host) {
  const std::filesystem::path directory = file.parent_path();
  // A bare name such as "state.json" has no parent part, so there is nothing to create.
  if (directory.empty())
    return {};
  if (auto created = host.create_directories(directory, kOwnerOnlyDirectoryMode); !created)
    return std::unexpected(qv_base::ErrorChain::from_os(
        "creating " + qv_base::utf8_lossy(directory.native()),
        std::error_code(created.error().code, std::system_category())));
  return {};
}

}  // namespace qv_background
