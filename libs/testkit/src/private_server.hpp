#pragma once
// What the testkit's private servers (the X server, kitty) share: reading
// back the log a server wrote, as the reason a test skips, and stopping one.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qv_testkit/process_census.hpp"

namespace qv_testkit::internal {

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks the server to end and collects it; one still running after `limit`
// is killed and collected.
inline void stop_server(pid_t pid, std::chrono::nanoseconds limit = std::chrono::seconds(10)) {
  ::kill(pid, SIGTERM);
  static_cast<void>(reap_child_within(pid, limit));
}

}  // namespace qv_testkit::internal
