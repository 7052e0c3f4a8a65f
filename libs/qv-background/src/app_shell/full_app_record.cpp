/*
 * Remembers the app binary's path, taken from the environment, in a file beside the daemon's pid
 * file. write_full_app_record() returns failures, while record_full_app_binary() logs them so that
 * its callers carry on.
 */
#include "qv_background/app_shell/full_app_record.hpp"

#include <fcntl.h>

#include <string>
#include <system_error>

#include "qv_background/app_shell/daemon_files.hpp"
#include "qv_background/app_shell/owner_only_directory.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_base/utf8.hpp"
#include "shown_path.hpp"

namespace qv_background {
namespace {

constexpr std::string_view kAppBinaryVariable = "QV_BACKGROUND_APP_BIN";

}  // namespace

std::expected<void, qv_base::ErrorChain> write_full_app_record(const EnvironmentLookup& environment,
                                                               qv_platform::HostCalls& host) {
  const auto app_binary = environment(kAppBinaryVariable);
  // An unset or empty variable is a success with nothing to do, and a record written earlier stays
  // as it is.
  if (!app_binary || app_binary->empty())
    return {};
  const auto record =
      beside_daemon_pid_file(tier1_daemon_pid_file_path(environment), kFullAppRecordFileName);
  // Must come before the open: O_CREAT makes the file but not its directory.
  if (auto created = create_owner_only_parent(record, host); !created)
    return std::unexpected(std::move(created).error());
  // Checked before the open, since O_TRUNC would already have emptied an earlier record by the
  // time a bad path was refused.
  if (!qv_base::is_valid_utf8(*app_binary))
    return std::unexpected(
        qv_base::ErrorChain("app path is not valid UTF-8: " + qv_base::utf8_lossy(*app_binary)));

  // Called on the spot, so that a failed open and a failed write share the one error report below.
  const auto written = [&]() -> qv_platform::HostResult<void> {
    // The mode applies only when the file is created, and the process umask is taken off it. An
    // existing record keeps its permissions.
    auto file = host.open(record, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!file)
      return std::unexpected(file.error());
    return host.write_all(file->get(), *app_binary);
  }();
  if (!written)
    return std::unexpected(qv_base::ErrorChain::from_os(
        "writing " + shown_path(record),
        std::error_code(written.error().code, std::system_category())));
  return {};
}

void record_full_app_binary() {
  record_full_app_binary(process_environment(), *qv_platform::posix_host_calls());
}

void record_full_app_binary(const EnvironmentLookup& environment, qv_platform::HostCalls& host) {
  if (auto recorded = write_full_app_record(environment, host); !recorded)
    write_diagnostic("qv-background could not remember the app location: " +
                     recorded.error().with_causes());
}

}  // namespace qv_background
