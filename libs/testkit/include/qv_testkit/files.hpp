#pragma once
// Whole-file reads and writes for test fixtures.
//
//   qv_testkit::write_file(dir.path() / "config.toml", "x = 1\n");
//   EXPECT_EQ(qv_testkit::read_file(dir.path() / "config.toml"), "x = 1\n");

#include <filesystem>
#include <string>
#include <string_view>

namespace qv_testkit {

// The file's bytes; empty when it cannot be read, so that the comparison that
// follows fails and shows what was expected.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Replaces the file's bytes with `bytes`, creating the file but not its
// directory. Throws std::filesystem::filesystem_error naming the path when it
// cannot be written: a fixture that is not in place cannot test anything.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qv_testkit
