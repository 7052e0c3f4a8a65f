/*
 * Checks which ZFS dataset names and Btrfs paths an allowlist admits, mostly by comparing whole
 * refusal texts. A name or path is first checked for its form, then against the configured
 * entries; with no entries it is refused unless the list is unrestricted. Datasets are compared as
 * text, while Btrfs paths are resolved through links first and the resolved path is returned. The
 * hint inside a refusal depends on the QV_DEV_MODE environment variable, so tests that compare
 * that hint set it themselves.
 */
#include "qv_fs_snapshots_daemon/server/allowlists.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using qv_fs_snapshots_daemon::server::Allowlists;
using qv_fs_snapshots_daemon::server::canonicalize_best_effort;
using qv_fs_snapshots_daemon::server::decode_zfs_wire_target;
namespace fs = std::filesystem;

// Stands in the refusal when the daemon is not in development mode; the text is compared in full,
// so a changed word in the daemon's message has to be changed here too.
constexpr std::string_view kProductionZfsHint =
    "This daemon only operates on the datasets its operator allowed. To allow this one, add it to "
    "services.quorvel.snapshotDaemon.allowedZfsDatasets (NixOS), or pass --allowed-zfs-dataset in "
    "a drop-in for qv-fs-snapshots-daemon.service (native packages), then restart the daemon.";
constexpr std::string_view kClosing =
    " Removing every flag does NOT disable restrictions: with no allowlist the daemon fails "
    "CLOSED and rejects every operation, unless it was started with --unrestricted or in dev mode "
    "(QV_DEV_MODE=1). Prefer widening the allowlist over opting into default-open.";

std::string fail_closed(std::string_view kind, std::string_view name) {
  return "Refusing " + std::string(kind) + " operation on '" + std::string(name) +
         "': no allowlist is configured and the daemon is not running in unrestricted mode. In "
         "production the daemon fails closed \u2014 pass --allowed-zfs-dataset / "
         "--allowed-btrfs-path to confine operations to specific datasets/paths, or pass "
         "--unrestricted to explicitly opt into the legacy default-open behaviour (only safe "
         "behind a trusted socket ACL).";
}

struct DatasetCase {
  std::string dataset;
  std::string refusal;  // empty: passes
};

TEST(ZfsDatasetCheck, AdmitsAnEntryItsSnapshotsDescendantsAndDashSiblingsOnly) {
  // The expected tail holds the production hint, so a QV_DEV_MODE inherited from the caller's
  // environment must not reach this test.
  const qv_testkit::ScopedEnv production("QV_DEV_MODE", nullptr);
  const Allowlists lists{.zfs_datasets = {"pool/ws"}};
  const std::string restricted_tail =
      "' is not within any allowed dataset. Allowed dataset prefixes: [pool/ws].\n\n" +
      std::string(kProductionZfsHint) + std::string(kClosing);
  // What follows the entry pool/ws decides: nothing, '@', '/' or '-' passes, while the x of
  // pool/wsx does not. The parent pool is refused as well, since being a prefix of the entry gives
  // no right to it.
  const DatasetCase cases[] = {
      {"pool/ws", ""},
      {"pool/ws@s1", ""},
      {"pool/ws/a", ""},
      {"pool/ws-2", ""},
      {"pool/wsx", "Dataset restriction: ZFS dataset 'pool/wsx" + restricted_tail},
      {"pool", "Dataset restriction: ZFS dataset 'pool" + restricted_tail},
      {"other/ws", "Dataset restriction: ZFS dataset 'other/ws" + restricted_tail},
  };
  for (const auto& [dataset, refusal] : cases) {
    const auto checked = lists.validate_zfs_dataset(dataset);
    EXPECT_EQ(checked.has_value(), refusal.empty()) << dataset;
    if (!checked) {
      EXPECT_EQ(checked.error().text(), refusal) << dataset;
    }
  }
}

TEST(ZfsDatasetCheck, MalformedNamesFailBeforeTheAllowlistEvenUnrestricted) {
  // An unrestricted list admits any well-formed name, so each refusal below can only come from the
  // check of the form.
  const Allowlists unrestricted{.unrestricted = true};
  // A leading slash is reported as such and not as an empty component, so that test comes first. A
  // trailing slash counts as an empty last component. The three bytes in the last row form one
  // UTF-8 character, and the message shows it whole.
  const DatasetCase cases[] = {
      {"", "ZFS dataset name is empty"},
      {"/pool/ws",
       "ZFS dataset '/pool/ws' must not start with '/'; dataset names are not "
       "absolute paths."},
      {"pool//ws", "ZFS dataset 'pool//ws' contains an empty component (double slash)."},
      {"pool/ws/", "ZFS dataset 'pool/ws/' contains an empty component (double slash)."},
      {"pool/./ws",
       "ZFS dataset 'pool/./ws' contains a '.'/'..' component; traversal is not "
       "allowed."},
      {"pool/../ws",
       "ZFS dataset 'pool/../ws' contains a '.'/'..' component; traversal is not "
       "allowed."},
      {"pool/w s", "ZFS dataset 'pool/w s' contains an illegal character ' '."},
      {"pool/\xEF\xBF\xBD",
       "ZFS dataset 'pool/\xEF\xBF\xBD' contains an illegal character "
       "'\xEF\xBF\xBD'."},
  };
  for (const auto& [dataset, refusal] : cases) {
    const auto checked = unrestricted.validate_zfs_dataset(dataset);
    ASSERT_FALSE(checked.has_value()) << dataset;
    EXPECT_EQ(checked.error().text(), refusal);
  }
}

TEST(ZfsDatasetCheck, EmptyAllowlistFailsClosedUnlessUnrestricted) {
  EXPECT_EQ(Allowlists{}.validate_zfs_dataset("pool/ws").error().text(),
            fail_closed("ZFS dataset", "pool/ws"));
  EXPECT_TRUE(Allowlists{.unrestricted = true}.validate_zfs_dataset("pool/ws").has_value());
  qv_testkit::TempDir dir;
  EXPECT_EQ(Allowlists{}.validate_btrfs_path(dir.path().string()).error().text(),
            fail_closed("Btrfs path", dir.path().string()));
  EXPECT_EQ(Allowlists{.unrestricted = true}.validate_btrfs_path(dir.path().string()).value(),
            fs::canonical(dir.path()));
}

TEST(ZfsDatasetCheck, DevelopmentModeSwitchesTheHint) {
  const qv_testkit::ScopedEnv development("QV_DEV_MODE", "TRUE");
  // Neither path exists, so both stand in the message as they were written.
  const auto refused = Allowlists{.btrfs_paths = {"/nonexistent-root/ws"}}.validate_btrfs_path(
      "/nonexistent-root/other");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "Dataset restriction: Btrfs path '/nonexistent-root/other' is not within any allowed "
            "path. Allowed path prefixes: [/nonexistent-root/ws].\n\nThis development daemon "
            "restricts snapshot operations to the test filesystems. If you're writing a test, "
            "ensure it uses the test filesystem created by 'just create-test-filesystems'. Tests "
            "should create repos inside the test Btrfs subvolume rather than creating separate "
            "Btrfs loop devices.\n\nTo change the allowed paths, modify the --allowed-btrfs-path "
            "flags in scripts/start-qv-fs-snapshots-daemon.sh." +
                std::string(kClosing));
}

TEST(ZfsChildDatasetCheck, OnlyStrictChildrenWithoutSnapshotSuffix) {
  const Allowlists lists{.zfs_datasets = {"pool/ws"}};
  EXPECT_TRUE(lists.validate_zfs_child_dataset("pool/ws/child").has_value());
  EXPECT_EQ(
      lists.validate_zfs_child_dataset("pool/ws").error().text(),
      "ZFS filesystem create target \"pool/ws\" must be a strict child of an allowed dataset");
  // validate_zfs_dataset admits pool/ws-2 through its dash; creating a file system is stricter and
  // needs a '/' after the entry.
  EXPECT_EQ(lists.validate_zfs_child_dataset("pool/ws-2").error().text(),
            "ZFS filesystem create target \"pool/ws-2\" must be a strict child of an allowed "
            "dataset");
  EXPECT_EQ(lists.validate_zfs_child_dataset("pool/ws/c@s").error().text(),
            "ZFS filesystem create target \"pool/ws/c@s\" must not contain a snapshot suffix");
  EXPECT_TRUE(Allowlists{.unrestricted = true}.validate_zfs_child_dataset("any/name").has_value());
}

TEST(BtrfsPathCheck, ComparesResolvedPathsComponentByComponent) {
  qv_testkit::TempDir root;
  fs::create_directories(root.path() / "srv/data/ws");
  fs::create_directory_symlink(root.path() / "srv/data", root.path() / "data");
  // The entry is spelled through the link data, which leads to srv/data. A path given through
  // srv/data must match it all the same, so both sides have to be resolved before they are
  // compared.
  const std::string entry = (root.path() / "data/ws").string();
  const Allowlists lists{.btrfs_paths = {entry}};

  const auto through_target = lists.validate_btrfs_path((root.path() / "srv/data/ws/new").string());
  ASSERT_TRUE(through_target.has_value()) << through_target.error();
  // The last name, new, does not exist: the existing part is resolved and the missing name is
  // appended to it.
  EXPECT_EQ(*through_target, fs::canonical(root.path()) / "srv/data/ws/new");
  EXPECT_TRUE(lists.validate_btrfs_path(entry).has_value());
  EXPECT_TRUE(lists.validate_btrfs_path(entry + "/x/./y").has_value());

  const auto sibling = lists.validate_btrfs_path(entry + "x");
  ASSERT_FALSE(sibling.has_value());
  EXPECT_TRUE(
      sibling.error().text().starts_with("Dataset restriction: Btrfs path '" + entry + "x'"));
  EXPECT_EQ(lists.validate_btrfs_path(entry + "/../../etc").error().text(),
            "Btrfs path '" + entry +
                "/../../etc' contains a '..' component; parent-directory traversal is not "
                "allowed.");
  EXPECT_EQ(Allowlists{.unrestricted = true}.validate_btrfs_path("/a/../b").error().text(),
            "Btrfs path '/a/../b' contains a '..' component; parent-directory traversal is not "
            "allowed.");
  // The dots in a..b are part of a name and not a '..' component, so the path reaches the
  // allowlist and is refused there.
  EXPECT_TRUE(lists.validate_btrfs_path((root.path() / "srv/a..b").string())
                  .error()
                  .text()
                  .starts_with("Dataset restriction"));
}

TEST(CanonicalizeBestEffort, ResolvesTheDeepestExistingAncestor) {
  qv_testkit::TempDir root;
  // The scratch directory may itself lie behind a link, so expected paths start from its resolved
  // form.
  const fs::path real = fs::canonical(root.path());
  fs::create_directory(root.path() / "dir");
  fs::create_directory_symlink(root.path() / "dir", root.path() / "link");
  EXPECT_EQ(canonicalize_best_effort(root.path() / "link"), real / "dir");
  // Of link/a/b only link exists: it becomes dir, and a/b is put back behind it.
  EXPECT_EQ(canonicalize_best_effort(root.path() / "link/a/b"), real / "dir/a/b");
  // Nothing of this path exists, so it comes back unchanged and is not made absolute.
  EXPECT_EQ(canonicalize_best_effort("relative-nowhere/x"), fs::path("relative-nowhere/x"));
}

TEST(DecodeZfsWireTarget, RefusesInvalidUtf8WithTheLabel) {
  const qv_fs_snapshots_daemon::types::ByteString valid{'p', '/', 'w'};
  // The byte 0xFF never occurs in valid UTF-8. The label given by the caller ends the message,
  // telling which value was bad.
  const qv_fs_snapshots_daemon::types::ByteString invalid{'p', 0xFF};
  EXPECT_EQ(decode_zfs_wire_target(valid, "owned ZFS source").value(), "p/w");
  EXPECT_EQ(decode_zfs_wire_target(invalid, "owned ZFS source").error().text(),
            "invalid UTF-8 owned ZFS source");
}

}  // namespace
