#pragma once
// A private scratch directory for one test, removed with everything in it when
// the owner goes away.
//
//   qv_testkit::TempDir dir;
//   write_file(dir.path() / "config.toml", "...");

#include <filesystem>
#include <string_view>

namespace qv_testkit {

class TempDir {
 public:
  // Creates a fresh directory "<prefix>-XXXXXX" under $TMPDIR (or /tmp when
  // unset or empty). Throws std::filesystem::filesystem_error on failure: a
  // test without its scratch space cannot go on.
  explicit TempDir(std::string_view prefix = "qv-test");
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // Absolute path of the directory; empty after it was moved from.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace qv_testkit
