/*
 * Judges a launch's argv and environment by their sizes alone and gives back the text of a
 * refusal, or nothing when they fit. The general check goes from the cheapest test to the dearest:
 * the argv count, then each string's length, then the summed weight of both lists. The launch
 * environment check applies its own two limits, on PATH and on the whole environment. Both weigh
 * an entry through the same two helpers, so their byte counts agree.
 */
#include "exec_bounds.hpp"

#include <algorithm>
#include <cstddef>

#include "qv_fs_snapshots_daemon/server/sandbox_launch.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

// What one string weighs as exec counts it: its bytes, its NUL, its pointer.
constexpr std::size_t exec_weight(std::size_t bytes) {
  // With 8-byte pointers an empty string weighs 0 + 1 + 8 = 9, so a total of 900 bytes allows at
  // most 100 strings.
  return bytes + 1 + sizeof(char*);
}

// "NAME=value" without its NUL.
std::size_t entry_bytes(const EnvEntrySize& entry) {
  return entry.name.size() + 1 + entry.value_bytes;
}

}  // namespace

std::optional<std::string> oversize_arguments(std::string_view subject, const ArgumentSizes& sizes,
                                              qv_platform::ExecLimits limits) {
  const std::string refused = std::string(subject) + " refused: ";
  // No more strings than could each take their least weight, the empty one.
  const std::size_t most_strings = limits.total_bytes / exec_weight(0);
  const std::size_t argv_count = sizes.argv_count();
  // Must come before the loop below, which it bounds: an argv with too many strings is refused
  // without one of them being measured.
  if (argv_count > most_strings) {
    return refused + "argv of " + std::to_string(argv_count) + " strings exceeds " +
           std::to_string(most_strings) + " strings";
  }
  // Needs string_bytes to be at least 1, as the unsigned subtraction would wrap at 0.
  const std::size_t longest = limits.string_bytes - 1;  // its NUL counts too
  std::size_t argv_weight = 0;
  for (std::size_t index = 0; index < argv_count; ++index) {
    const std::size_t bytes = sizes.argv_bytes(index);
    if (bytes > longest) {
      return refused + "argv[" + std::to_string(index) + "] of " + std::to_string(bytes) +
             " bytes exceeds " + std::to_string(longest) + " bytes";
    }
    argv_weight += exec_weight(bytes);
  }
  std::size_t env_weight = 0;
  // The environment has no count test of its own; too many entries show only in the summed weight.
  for (std::size_t index = 0; index < sizes.env_count(); ++index) {
    const std::size_t entry = entry_bytes(sizes.env_entry(index));
    if (entry > longest) {
      return refused + "environment entry " + std::to_string(index) + " of " +
             std::to_string(entry) + " bytes exceeds " + std::to_string(longest) + " bytes";
    }
    env_weight += exec_weight(entry);
  }
  // With 8-byte pointers, argv "ls" "-l" weighs 11 + 11 = 22 and "A=b" weighs 12, so 34 in all; a
  // total equal to the limit passes.
  if (argv_weight + env_weight > limits.total_bytes) {
    return refused + "argv of " + std::to_string(argv_weight) + " bytes with an environment of " +
           std::to_string(env_weight) + " bytes exceeds " + std::to_string(limits.total_bytes) +
           " bytes";
  }
  return std::nullopt;
}

std::optional<std::string> oversize_arguments(std::string_view subject,
                                              const std::vector<types::ByteString>& argv,
                                              const std::vector<types::EnvEntry>& env,
                                              qv_platform::ExecLimits limits) {
  return oversize_arguments(subject, DecodedArgumentSizes(argv, env), limits);
}

std::optional<std::string> oversize_launch_environment(const ArgumentSizes& sizes) {
  const std::string_view path_name = "PATH";
  for (std::size_t index = 0; index < sizes.env_count(); ++index) {
    const EnvEntrySize entry = sizes.env_entry(index);
    // The lengths must match too, so "PATHS" is passed over.
    if (!std::ranges::equal(entry.name, path_name,
                            [](std::uint8_t byte, char wanted) { return byte == wanted; }))
      continue;
    if (entry.value_bytes > kMaxLaunchPathBytes) {
      return "LaunchQuorvelFsSandbox refused: PATH of " + std::to_string(entry.value_bytes) +
             " bytes exceeds " + std::to_string(kMaxLaunchPathBytes) + " bytes";
    }
    break;  // the first PATH is the one the child searches
  }
  // PATH is weighed again here with the rest, so one within its own limit can still tip the total.
  std::size_t weight = 0;
  for (std::size_t index = 0; index < sizes.env_count(); ++index)
    weight += exec_weight(entry_bytes(sizes.env_entry(index)));
  if (weight > kMaxLaunchEnvironmentBytes) {
    return "LaunchQuorvelFsSandbox refused: environment of " + std::to_string(weight) +
           " bytes exceeds " + std::to_string(kMaxLaunchEnvironmentBytes) + " bytes";
  }
  return std::nullopt;
}

}  // namespace qv_fs_snapshots_daemon::server
