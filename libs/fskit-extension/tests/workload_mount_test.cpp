// Real tools on a mounted volume, in memory and offloaded: a git clone, a
// C project built in parallel, and an untar of an awkward tree, each
// compared with what the same tools make on the host. Skipped where FUSE
// or a tool is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quorvelfs_fskit/mount_command.hpp"
#include "qv_testkit/skip.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// Runs `command` and expects it to succeed; answers its output.
std::string must(const std::string& command) {
  const ShellResult result = shell(command);
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

class Workload : public ::testing::TestWithParam<VolumeKind> {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_FUSE();
    for (const char* tool : {"git", "make", "cc", "tar", "diff", "sha256sum"}) {
      if (!qv_testkit::find_program(tool))
        GTEST_SKIP() << tool << " is not on PATH";
    }
    volume_.emplace(GetParam());
    ASSERT_TRUE(volume_->serving()) << volume_->output();
  }

  [[nodiscard]] fs::path mnt() const { return volume_->mount_point(); }
  [[nodiscard]] fs::path host() const { return volume_->scratch(); }

  std::optional<ServedVolume> volume_;
};

TEST_P(Workload, AGitCloneWithHistoryIsWholeAndClean) {
  const fs::path origin = host() / "origin";
  write_file(origin / "README", "first\n");
  const std::string git =
      "git -c user.name=T -c user.email=t@example.invalid -C " + sh_quoted(origin);
  must("git init -q -b main " + sh_quoted(origin));
  must(git + " add README && " + git + " commit -q -m one");
  write_file(origin / "tools" / "run.sh", "#!/bin/sh\necho ran from the volume\n", fs::perms(0755));
  fs::create_symlink("tools/run.sh", origin / "run");
  must(git + " add -A && " + git + " commit -q -m two");
  write_file(origin / "README", "second\n");
  must(git + " commit -q -am three");

  const fs::path clone = mnt() / "clone";
  must("git clone -q " + sh_quoted(origin) + " " + sh_quoted(clone));
  must("git -C " + sh_quoted(clone) + " fsck --full --strict");
  EXPECT_EQ(must("git -C " + sh_quoted(clone) + " status --porcelain"), "");
  EXPECT_EQ(must("git -C " + sh_quoted(clone) + " rev-list --count HEAD"), "3\n");
  EXPECT_EQ(must(sh_quoted(clone / "tools" / "run.sh")), "ran from the volume\n");
  EXPECT_EQ(must(sh_quoted(clone / "run")), "ran from the volume\n");
  EXPECT_EQ(fs::read_symlink(clone / "run"), "tools/run.sh");
}

TEST_P(Workload, ACProjectBuildsInParallelAndThenIsUpToDate) {
  const fs::path project = mnt() / "project";
  write_file(project / "gen.sh", "echo '#define GREETING \"hello from a generated header\"'\n");
  write_file(project / "util.h", "const char* greeting(void);\n");
  write_file(project / "util.c",
             "#include \"generated.h\"\n#include \"util.h\"\n"
             "const char* greeting(void) { return GREETING; }\n");
  write_file(project / "main.c",
             "#include <stdio.h>\n#include \"util.h\"\n"
             "int main(void) { puts(greeting()); return 0; }\n");
  write_file(project / "Makefile",
             "app: main.o util.o\n\t$(CC) -o $@ main.o util.o\n"
             "main.o: main.c util.h\n"
             "util.o: util.c util.h generated.h\n"
             "generated.h: gen.sh\n\tsh gen.sh > $@\n");

  must("make -s -C " + sh_quoted(project) + " -j4");
  EXPECT_EQ(must(sh_quoted(project / "app")), "hello from a generated header\n");
  // Up to date: `make -q` answers 0 without running anything.
  must("make -q -C " + sh_quoted(project));
}

// A tree with what archives carry that trips file systems: deep paths,
// 255-byte names, a big directory, links of both kinds and odd modes.
void make_awkward_tree(const fs::path& root) {
  fs::path deep = root / "deep";
  for (int level = 0; level < 40; ++level)
    deep /= "level" + std::to_string(level);
  write_file(deep / "bottom.txt", "at the bottom\n");
  write_file(root / "long" / std::string(255, 'n'), "a name of 255 bytes\n");
  fs::create_directory(root / "long" / std::string(254, 'd'));
  for (int i = 0; i < 3000; ++i)
    write_file(root / "wide" / ("entry-" + std::to_string(i)), std::to_string(i * 7919) + "\n");
  write_file(root / "modes" / "private", "0600\n", fs::perms(0600));
  write_file(root / "modes" / "tool", "#!/bin/sh\n", fs::perms(0755));
  write_file(root / "modes" / "group", "0640\n", fs::perms(0640));
  fs::create_directory(root / "modes" / "closed");
  fs::permissions(root / "modes" / "closed", fs::perms(0700));
  // Modes a umask of 022 strips, which a copy must give back itself.
  write_file(root / "modes" / "shared", "0666\n", fs::perms(0666));
  fs::create_directory(root / "modes" / "open");
  fs::permissions(root / "modes" / "open", fs::perms(0777));
  write_file(root / "links" / "target.bin", std::string(70000, 'x') + "end\n");
  fs::create_symlink("target.bin", root / "links" / "relative");
  fs::create_symlink("/nowhere/at/all", root / "links" / "dangling");
  fs::create_hard_link(root / "links" / "target.bin", root / "links" / "hard");
  fs::create_hard_link(root / "links" / "target.bin", root / "wide" / "hard-too");
}

// What a listing shows of each entry under `root`: path, type, mode and
// link target, sorted; the root itself left out.
std::string entries_of(const fs::path& root) {
  return must("cd " + sh_quoted(root) +
              " && find . -mindepth 1 -printf '%p %y %m %l\\n' | LC_ALL=C sort");
}

TEST_P(Workload, AnUntarredTreeMatchesItsSource) {
  const fs::path source = host() / "source";
  make_awkward_tree(source);
  must("tar -C " + sh_quoted(source) + " -cf " + sh_quoted(host() / "tree.tar") + " .");
  const fs::path copy = mnt() / "copy";
  fs::create_directory(copy);
  must("tar -C " + sh_quoted(copy) + " -xpf " + sh_quoted(host() / "tree.tar"));

  // Compares every file's bytes, the set of names and the link targets.
  must("diff -r --no-dereference " + sh_quoted(source) + " " + sh_quoted(copy));
  EXPECT_EQ(entries_of(copy), entries_of(source));
  // The hard links are one file on the volume too.
  EXPECT_EQ(fs::hard_link_count(copy / "links" / "hard"), 3u);
  EXPECT_TRUE(fs::equivalent(copy / "links" / "hard", copy / "wide" / "hard-too"));
}

// `cp -a` sets a copy's permissions through a POSIX ACL where it may, and
// answers with a failure where it cannot give them.
TEST_P(Workload, ACopyThatKeepsEverythingMatchesItsSource) {
  const fs::path source = host() / "source";
  make_awkward_tree(source);
  const fs::path copy = mnt() / "copy";
  must("umask 022 && cp -a " + sh_quoted(source) + " " + sh_quoted(copy));

  must("diff -r --no-dereference " + sh_quoted(source) + " " + sh_quoted(copy));
  EXPECT_EQ(entries_of(copy), entries_of(source));
  EXPECT_EQ(fs::hard_link_count(copy / "links" / "hard"), 3u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, Workload,
                         ::testing::Values(VolumeKind::in_memory, VolumeKind::offloaded),
                         [](const auto& info) { return kind_name(info.param); });

}  // namespace
}  // namespace quorvelfs_fskit::testing
