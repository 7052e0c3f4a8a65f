#pragma once
// Changes the process's current directory for one scope and goes back to the
// earlier one afterwards, for code that reads or resolves against it.
//
//   qv_testkit::ScopedCurrentDir inside(repo.path());
//
// The current directory is process-wide: tests that use this must not run
// code on other threads meanwhile.

#include <filesystem>

namespace qv_testkit {

class ScopedCurrentDir {
 public:
  // Throws std::filesystem::filesystem_error when `dir` cannot be entered.
  explicit ScopedCurrentDir(const std::filesystem::path& dir);
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;
  ~ScopedCurrentDir();

 private:
  std::filesystem::path previous_;
};

}  // namespace qv_testkit
