#include "exec_bounds.hpp"

#include <cstddef>

namespace qv_fs_snapshots_daemon::server {
namespace {

// What one string weighs as exec counts it: its bytes, its NUL, its pointer.
constexpr std::size_t exec_weight(std::size_t bytes) {
  return bytes + 1 + sizeof(char*);
}

}  // namespace

std::optional<std::string> oversize_arguments(std::string_view subject,
                                              const std::vector<types::ByteString>& argv,
                                              const std::vector<types::EnvEntry>& env,
                                              qv_platform::ExecLimits limits) {
  const std::string refused = std::string(subject) + " refused: ";
  // No more strings than could each take their least weight, the empty one.
  const std::size_t most_strings = limits.total_bytes / exec_weight(0);
  if (argv.size() > most_strings) {
    return refused + "argv of " + std::to_string(argv.size()) + " strings exceeds " +
           std::to_string(most_strings) + " strings";
  }
  const std::size_t longest = limits.string_bytes - 1;  // its NUL counts too
  std::size_t argv_weight = 0;
  for (std::size_t index = 0; index < argv.size(); ++index) {
    if (argv[index].size() > longest) {
      return refused + "argv[" + std::to_string(index) + "] of " +
             std::to_string(argv[index].size()) + " bytes exceeds " + std::to_string(longest) +
             " bytes";
    }
    argv_weight += exec_weight(argv[index].size());
  }
  std::size_t env_weight = 0;
  for (std::size_t index = 0; index < env.size(); ++index) {
    const std::size_t entry = env[index].name.size() + 1 + env[index].value.size();
    if (entry > longest) {
      return refused + "environment entry " + std::to_string(index) + " of " +
             std::to_string(entry) + " bytes exceeds " + std::to_string(longest) + " bytes";
    }
    env_weight += exec_weight(entry);
  }
  if (argv_weight + env_weight > limits.total_bytes) {
    return refused + "argv of " + std::to_string(argv_weight) + " bytes with an environment of " +
           std::to_string(env_weight) + " bytes exceeds " + std::to_string(limits.total_bytes) +
           " bytes";
  }
  return std::nullopt;
}

}  // namespace qv_fs_snapshots_daemon::server
