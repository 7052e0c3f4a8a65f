/*
 * Polls a condition until it holds or a time limit passes, and builds on that to wait for a file
 * and read it.
 */
#include "qv_testkit/eventually.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace qv_testkit {

bool eventually(const std::function<bool()>& condition, std::chrono::nanoseconds limit) {
  constexpr auto kInterval = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Checked after the condition, so a limit of zero still tries it once.
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(kInterval);
  }
  return true;
}

std::string file_once_written(const std::filesystem::path& path, std::chrono::nanoseconds limit) {
  if (!eventually([&] { return std::filesystem::exists(path); }, limit)) {
    // Not fatal: the caller goes on with an empty string.
    ADD_FAILURE() << "nothing wrote " << path;
    return {};
  }
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

}  // namespace qv_testkit
