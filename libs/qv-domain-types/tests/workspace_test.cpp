/*
 * Checks where the snapshot daemon's socket and FUSE runtime directory are placed, and how a clone
 * name becomes a single path component. The path tests set environment variables through a local
 * guard, so the default lookups see a known state and earlier values return afterwards. The
 * component tests take a result apart from its end, where a hyphen and a digest of fixed length
 * follow the cleaned name.
 */
#include "qv_domain_types/workspace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qv_domain_types::workspace {
namespace {

// Sets (or unsets) one environment variable for the life of the guard and
// restores the previous value afterwards.
class ScopedEnv {
 public:
  // The old value is copied into a string before the variable is changed, since setenv may
  // invalidate the pointer that getenv returned.
  ScopedEnv(std::string_view name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name_.c_str()))
      previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    // A variable that was set but empty is put back as empty and not removed, because previous_
    // then holds an empty string.
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A copy would restore the variable a second time, possibly while the original guard is still
  // active.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Held as an owned string because the C functions need a terminated name, which a string_view
  // does not promise.
  std::string name_;
  std::optional<std::string> previous_;
};

TEST(DaemonPaths, PlatformDefaults) {
  const DaemonPaths paths = DaemonPaths::for_current_platform();
  EXPECT_EQ(paths.system_dir, "/var/run/quorvel");
  EXPECT_EQ(paths.socket_name, "qv-fs-snapshots-daemon");
  EXPECT_EQ(paths.fuse_base_dir, "/tmp");
  EXPECT_EQ(paths.fuse_dir_name, "quorvelfs-fuse");
}

// The first two members are the environment, where nullopt means unset and "" means set but empty.
// The last two are the paths expected from it.
struct OverrideCase {
  std::optional<std::string> socket_env;
  std::optional<std::string> fuse_env;
  std::string socket_path;
  std::string fuse_runtime_dir;
};

TEST(DaemonPaths, EnvironmentOverridesOnlyWhenNonEmptyUtf8) {
  // Relative overrides are taken as they are. Invalid UTF-8 falls back to the default, whether it
  // is a stray 0xff or the lead byte 0xc3 followed by "(", while a well-formed two-byte character
  // is kept.
  const OverrideCase cases[] = {
      {std::nullopt, std::nullopt, "/var/run/quorvel/qv-fs-snapshots-daemon",
       "/var/run/quorvel/fuse-runtime"},
      {"", "", "/var/run/quorvel/qv-fs-snapshots-daemon", "/var/run/quorvel/fuse-runtime"},
      {"/tmp/my.sock", "/srv/fuse", "/tmp/my.sock", "/srv/fuse"},
      {"relative.sock", "rt", "relative.sock", "rt"},
      {"/tmp/bad\xff.sock", "/srv/\xc3(", "/var/run/quorvel/qv-fs-snapshots-daemon",
       "/var/run/quorvel/fuse-runtime"},
      {"/tmp/caf\xc3\xa9.sock", std::nullopt, "/tmp/caf\xc3\xa9.sock",
       "/var/run/quorvel/fuse-runtime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socket_path + " / " + c.fuse_runtime_dir);
    // The guards end with each pass of the loop, so one row's overrides do not reach the next.
    const ScopedEnv socket(kSnapshotsDaemonSocketEnv, c.socket_env);
    const ScopedEnv fuse(kFuseRuntimeDirEnv, c.fuse_env);
    EXPECT_EQ(get_default_socket_path(), c.socket_path);
    EXPECT_EQ(get_default_fuse_runtime_dir(), c.fuse_runtime_dir);
  }
}

TEST(DaemonPaths, FuseRuntimeDirIsRelativeWithoutSystemDir) {
  const ScopedEnv fuse(kFuseRuntimeDirEnv, std::nullopt);
  DaemonPaths paths = DaemonPaths::for_current_platform();
  // With no system directory the name stands alone, without a leading slash that would turn it
  // into an absolute path.
  paths.system_dir.clear();
  EXPECT_EQ(paths.fuse_runtime_dir(), "fuse-runtime");
}

TEST(DaemonPaths, SystemWideSocketIsDecidedByWholeComponents) {
  // Repeated slashes and "." are ignored, and the directory itself counts as well as what lies
  // below it. "/var/run/quorvel2/sock" shares the leading characters but not the whole component,
  // so it is refused, as is a path without a leading slash.
  const std::pair<const char*, bool> cases[] = {
      {"/var/run/quorvel/qv-fs-snapshots-daemon", true},
      {"/private/var/run/quorvel/qv-fs-snapshots-daemon", true},
      {"/run/quorvelfsd/sock", true},
      {"/var/run/quorvelfsd/sock", true},
      {"/var/run/quorvel", true},
      {"/var/run/quorvel/", true},
      {"//var//run/./quorvel/sock", true},
      {"/private/var/run", false},
      {"/tmp/qv-fs-snapshots-daemon", false},
      {"/var/run/quorvel2/sock", false},
      {"/run/quorvelfsd-old/sock", false},
      {"var/run/quorvel/sock", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(is_system_wide_snapshots_socket(path), expected) << path;
  }
}

constexpr std::string_view kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ZfsCloneMountComponent, EmptyNameIsHyphenAndDigestOfNothing) {
  // Nothing is left before the hyphen, yet the digest still gives a usable component.
  EXPECT_EQ(zfs_clone_mount_component(""), "-" + std::string(kEmptySha256));
}

TEST(ZfsCloneMountComponent, KnownDigestAndKeptCharacters) {
  // SHA-256("abc") is the classic test vector.
  EXPECT_EQ(zfs_clone_mount_component("abc"),
            "abc-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // All seven characters are kept, and the eighth in the expected text is the separator before the
  // digest.
  const std::string component = zfs_clone_mount_component("Az09._-");
  EXPECT_EQ(component.substr(0, 8), "Az09._--");
}

TEST(ZfsCloneMountComponent, AwkwardCharactersBecomeOneUnderscoreEach) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"pool/ws@snap", "pool_ws_snap"},
      {"a b\tc", "a_b_c"},
      {"caf\xc3\xa9", "caf_"},                 // one two-byte character
      {"\xe2\x82\xac\xf0\x9f\x98\x80", "__"},  // three- and four-byte characters
      {"x\xff\x80y", "x__y"},                  // stray bytes count one each
  };
  for (const auto& [name, sanitised] : cases) {
    const std::string component = zfs_clone_mount_component(name);
    // The last 65 characters are the hyphen and 64 hex digits. Counting from the end works for any
    // length of name: "caf_" gives 4 + 65 = 69 characters, so the first 4 are compared.
    EXPECT_EQ(component.substr(0, component.size() - 65), sanitised) << name;
    EXPECT_EQ(component[component.size() - 65], '-');
    EXPECT_EQ(component.find('/'), std::string::npos);
  }
}

TEST(ZfsCloneMountComponent, NamesThatSanitiseAlikeStayDistinct) {
  const std::string slash = zfs_clone_mount_component("pool/a@b");
  const std::string other = zfs_clone_mount_component("pool_a_b");
  // Both start with "pool_a_b-", eight characters and the separator, so only the digest of the
  // original name tells them apart.
  EXPECT_EQ(slash.substr(0, 9), other.substr(0, 9));
  EXPECT_NE(slash, other);
}

TEST(ZfsCloneMountComponent, LongNamesAreCutTo96Characters) {
  const std::string name(100, 'q');
  const std::string component = zfs_clone_mount_component(name);
  // 96 kept characters, one hyphen and 64 hex digits make 161, the upper limit for any name.
  EXPECT_EQ(component.size(), 96u + 1 + 64);
  EXPECT_EQ(component.substr(0, 97), std::string(96, 'q') + "-");
  // The digest covers the whole name, not the cut copy.
  EXPECT_NE(component, zfs_clone_mount_component(std::string(96, 'q')));

  // 600 lead bytes with no continuation bytes: the limit has to hold for malformed input too.
  const std::string wide = zfs_clone_mount_component(std::string(200 * 3, '\xe2'));
  EXPECT_LE(wide.size(), 161u);
}

}  // namespace
}  // namespace qv_domain_types::workspace
