// The lower layer's visibility through whiteouts and opaque directories:
// one on the path or on any ancestor of it, however far up, hides it; one
// on a name that merely starts the same does not.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs_test_support.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::kDefault;
using testing::make_core;

// One row of the table: the names to hide, the path to ask about and the expected answer. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct LowerVisibilityCase {
  const char* name;
  std::vector<std::string> whiteouts;
  std::vector<std::string> opaque;
  const char* path;
  bool visible;
};

class LowerVisibilityAtDepthTest : public ::testing::TestWithParam<LowerVisibilityCase> {};

TEST_P(LowerVisibilityAtDepthTest, AWhiteoutOrOpaqueDirectoryHidesItselfAndAllBelowIt) {
  const qv_testkit::TempDir dir;
  // The lower root stays empty, yet some cases expect "/a/b/c" to be visible: lower_visible
  // answers whether anything hides the path, not whether a lower file is there.
  std::filesystem::create_directories(dir.path() / "lower");
  FsConfig config;
  config.overlay.enabled = true;
  config.overlay.lower_root = dir.path() / "lower";
  const std::unique_ptr<FsCore> core = make_core(config);
  Resolver& resolver = core->resolver();
  for (const std::string& whiteout : GetParam().whiteouts)
    resolver.record_whiteout(kDefault, whiteout);
  // Whiteouts are recorded one by one, opaque directories as a whole list. Both must be in place
  // before the single query below.
  resolver.mark_opaque(kDefault, GetParam().opaque);
  EXPECT_EQ(resolver.lower_visible(kDefault, GetParam().path), GetParam().visible);
}

// The sibling cases guard against plain string prefix matching: "/a/b" begins the text of
// "/a/bc/d" but is not an ancestor of it, so the path stays visible. In "opaque_far_above" the
// whiteout of "/x" is unrelated, and "/a" alone hides a path six levels further down. With
// "trailing_slash", "/a/b" must still be found above "/a/b/c/".
INSTANTIATE_TEST_SUITE_P(
    Cases, LowerVisibilityAtDepthTest,
    ::testing::Values(
        LowerVisibilityCase{"nothing_hidden", {}, {}, "/a/b/c", true},
        LowerVisibilityCase{"whiteout_of_the_path", {"/a/b/c"}, {}, "/a/b/c", false},
        LowerVisibilityCase{"whiteout_of_the_top", {"/a"}, {}, "/a/b/c/d/e", false},
        LowerVisibilityCase{"whiteout_of_a_sibling_prefix", {"/a/b"}, {}, "/a/bc/d", true},
        LowerVisibilityCase{"whiteout_below_the_path", {"/a/b/c"}, {}, "/a/b", true},
        LowerVisibilityCase{"opaque_parent", {}, {"/a/b"}, "/a/b/c", false},
        LowerVisibilityCase{"opaque_far_above", {"/x"}, {"/a"}, "/a/b/c/d/e/f/g", false},
        LowerVisibilityCase{"opaque_sibling_prefix", {}, {"/a/b"}, "/a/bb/c", true},
        LowerVisibilityCase{"trailing_slash", {"/a/b"}, {}, "/a/b/c/", false},
        LowerVisibilityCase{"top_level_name", {"/q"}, {}, "/a", true}),
    [](const ::testing::TestParamInfo<LowerVisibilityCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvelfs_core::vfs
