/*
 * Checks that a TempDir makes a fresh directory for its owner alone, under TMPDIR when that is
 * set, and removes the whole tree on destruction. Moving one hands over the duty to remove it.
 */
#include "qv_testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace qv_testkit {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, CreatesAPrivateDirectoryAndRemovesItWithItsContents) {
  fs::path kept;
  {
    TempDir dir;
    kept = dir.path();
    ASSERT_TRUE(fs::is_directory(kept));
    EXPECT_TRUE(kept.is_absolute());
    // Exactly 0700: a bit for group or others would fail the comparison.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(kept / "a" / "b");
    std::ofstream(kept / "a" / "b" / "file") << "x";
    // A read-only subdirectory must not stop the clean-up.
    fs::permissions(kept / "a", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, TwoDirectoriesDiffer) {
  TempDir first;
  TempDir second;
  EXPECT_NE(first.path(), second.path());
}

TEST(TempDir, MoveTransfersOwnership) {
  TempDir source("moved");
  const fs::path path = source.path();
  EXPECT_NE(path.filename().string().find("moved-"), std::string::npos);
  {
    TempDir target = std::move(source);
    EXPECT_EQ(target.path(), path);
    EXPECT_TRUE(source.path().empty());
    EXPECT_TRUE(fs::exists(path));
  }
  // `source` is still alive here, so it was the destructor of `target` that removed the directory.
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, HonoursTmpdir) {
  TempDir outer;
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", outer.path().c_str(), 1);
  // Declared after `outer` and so destroyed before it, while its parent still exists.
  TempDir inner;
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(inner.path().parent_path(), outer.path());
}

}  // namespace
}  // namespace qv_testkit
