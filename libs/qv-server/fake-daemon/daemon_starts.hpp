#pragma once
// The starts of the fake daemon as it journals them in the file
// QV_FAKE_DAEMON_STARTS names (daemon_child.hpp): one JSON line per start,
// written before anything else the start does.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/error_chain.hpp"

namespace qv_server::fake_daemon {

// One start of the fake daemon.
struct DaemonStart {
  pid_t pid = 0;
  pid_t sid = 0;
  std::vector<std::string> args = {};                         // without argv[0]
  std::vector<std::pair<std::string, std::string>> env = {};  // in the order it got them

  // Every value `name` has in the environment, in order (a variable can
  // stand more than once).
  [[nodiscard]] std::vector<std::string> values_of(std::string_view name) const;
  // The first value of `name`, which is the one getenv reads.
  [[nodiscard]] std::optional<std::string> env_value(std::string_view name) const;
};

// The starts journalled in `journal`, oldest first; none when the file does
// not exist yet. Fails naming the first line that is not a start record.
[[nodiscard]] std::expected<std::vector<DaemonStart>, qv_base::ErrorChain> read_daemon_starts(
    const std::filesystem::path& journal);

}  // namespace qv_server::fake_daemon
