#pragma once
// Small file helpers and a report recorder for the logging tests.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv_logging/report.hpp"

namespace qv_logging::testing {

// A uid that owns nothing on the machine, for files chowned away from root.
inline constexpr uid_t kForeignUid = 4242;

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The permission bits of `path` itself (links are not followed).
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

inline std::set<std::string> names_in(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// Collects reports; safe to call from the writer thread.
class ReportLog {
 public:
  Reporter reporter() {
    return [this](std::string_view message) {
      const std::lock_guard held(mutex_);
      lines_.emplace_back(message);
    };
  }
  std::vector<std::string> lines() const {
    const std::lock_guard held(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace qv_logging::testing
