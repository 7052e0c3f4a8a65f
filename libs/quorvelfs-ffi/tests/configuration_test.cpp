// Reading the engine configuration, and the order of the argument checks.

#include <string>

#include "ffi_test_support.hpp"

namespace quorvelfs_ffi::testing {
namespace {

// The three defaults are the limits expected when the JSON sets none, so a row spells out only
// what its text changes. A memory_limit of nullopt means no ceiling, which differs from 0.
struct ConfigCase {
  const char* name;
  const char* json;
  std::optional<std::uint64_t> memory_limit;
  std::uint32_t max_open_handles = 65536;
  std::uint32_t max_branches = 256;
  std::uint32_t max_snapshots = 4096;
};

// Every text here is valid JSON and must yield a working engine: a value of the wrong type or
// range falls back to its default instead of failing. The exception is an integer too wide for 32
// bits, which is cut: 4294967297 is 2^32 + 1, so 1 remains. The backstore rows ask for a device
// incompletely or in the wrong letter case, and stay in memory.
const ConfigCase kConfigCases[] = {
    {"EmptyObject", "{}", std::nullopt},
    {"Null", "null", std::nullopt},
    {"EmptyArray", "[]", std::nullopt},
    {"BareNumber", "42", std::nullopt},
    {"String", "\"max_open_handles\"", std::nullopt},
    {"AsTheVolumeSetsIt",
     R"({"max_memory_bytes": 67108864, "max_open_handles": 1024, "max_branches": 10,
         "max_snapshots": 10})",
     67108864, 1024, 10, 10},
    {"NegativeLimitKeepsDefault", R"({"max_open_handles": -1})", std::nullopt},
    {"FractionalLimitKeepsDefault", R"({"max_open_handles": 1.5})", std::nullopt},
    {"LimitTakesLow32Bits", R"({"max_open_handles": 4294967297})", std::nullopt, 1},
    {"LimitAsTextKeepsDefault", R"({"max_branches": "10"})", std::nullopt},
    {"LastOfRepeatedKeys", R"({"max_snapshots": 5, "max_snapshots": 6})", std::nullopt, 65536, 256,
     6},
    {"ZeroMemoryIsALimit", R"({"max_memory_bytes": 0})", 0},
    {"NegativeMemoryIsNoLimit", R"({"max_memory_bytes": -5})", std::nullopt},
    {"UnknownKeysIgnored", R"({"colour": "blue", "max_branches": 3})", std::nullopt, 65536, 3},
    {"BumpAllocatorWithoutDevicePath", R"({"backstore": {"type": "bump_allocator"}})",
     std::nullopt},
    {"BumpAllocatorWithEmptyDevicePath",
     R"({"backstore": {"type": "bump_allocator", "device_path": ""}})", std::nullopt},
    {"BumpAllocatorInOtherCase",
     R"({"backstore": {"type": "Bump_Allocator", "device_path": "/dev/null"}})", std::nullopt},
    {"BackstoreNotAnObject", R"({"backstore": "bump_allocator"})", std::nullopt},
};

class ConfigurationTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigurationTest, CreatesAnInMemoryEngineWithTheseSettings) {
  const ConfigCase& expected = GetParam();
  std::uint64_t handle = 0;
  ASSERT_EQ(qf_fs_create(expected.json, &handle), 0);
  const auto engine = engine_registry().get_core(handle);
  ASSERT_NE(engine, nullptr);
  const auto& config = engine->config();
  EXPECT_TRUE(std::holds_alternative<quorvelfs_core::backstore_config::InMemory>(config.backstore));
  EXPECT_EQ(config.memory.max_bytes_in_memory, expected.memory_limit);
  // The limit must also reach the content store, not just the stored configuration.
  EXPECT_EQ(engine->storage().capacity_bytes(), expected.memory_limit);
  EXPECT_EQ(config.limits.max_open_handles, expected.max_open_handles);
  EXPECT_EQ(config.limits.max_branches, expected.max_branches);
  EXPECT_EQ(config.limits.max_snapshots, expected.max_snapshots);
  EXPECT_EQ(config.case_sensitivity, quorvelfs_core::CaseSensitivity::InsensitivePreserving);
  EXPECT_FALSE(config.overlay.enabled);
  EXPECT_TRUE(config.track_events);
  qf_fs_destroy(handle);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Json, ConfigurationTest, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike a merely odd value, text that does not parse, or a complete backstore request whose
// device cannot be opened, fails the whole creation with 22.
TEST(ConfigurationRefusalTest, MalformedTextOrAFailedEngineIssuesNoHandle) {
  const char* refused[] = {
      "{max_open_handles: 5}",  // keys without quotes
      "{} {}",                  // a value followed by more
      "",                       // nothing at all
      "{\"a\": \"\xff\"}",      // not UTF-8
      R"({"backstore": {"type": "bump_allocator", "device_path": "/nonexistent/quorvelfs"}})",
  };
  for (const char* json : refused) {
    // The 99 is a marker: finding it unchanged shows that a failed creation does not write to the
    // caller's handle.
    std::uint64_t handle = 99;
    EXPECT_EQ(qf_fs_create(json, &handle), 22) << json;
    EXPECT_EQ(handle, 99u) << json;
  }
  EXPECT_EQ(qf_fs_create(nullptr, nullptr), 22);
  std::uint64_t handle = 0;
  EXPECT_EQ(qf_fs_create(nullptr, &handle), 22);
  EXPECT_EQ(qf_fs_create("{}", nullptr), 22);
}

// Zero is enforced as a real ceiling, not read as "unlimited". Creating the file and extending it
// to 4096 bytes succeed, and the first written byte fails with 28, the code for NoSpace.
TEST(ConfigurationLimitTest, AZeroMemoryLimitRefusesTheFirstStorage) {
  std::uint64_t handle = 0;
  ASSERT_EQ(qf_fs_create(R"({"max_memory_bytes": 0})", &handle), 0);
  ASSERT_EQ(qf_mknod(handle, kPid, "/file", 0100644, 0), 0);
  // A truncation leaves a hole, which stores nothing; a byte needs room.
  EXPECT_EQ(qf_truncate(handle, kPid, "/file", 4096), 0);
  std::uint64_t file = 0;
  ASSERT_EQ(qf_open(handle, kPid, "/file", R"({"write":true})", &file), 0);
  std::uint32_t written = 0;
  const std::uint8_t byte = 'x';
  EXPECT_EQ(qf_write(handle, kPid, file, 0, &byte, 1, &written), 28);
  ASSERT_EQ(qf_close(handle, kPid, file), 0);
  qf_fs_destroy(handle);
}

// Each call gets a null pointer, an invalid byte and an unknown handle in
// turn and in combination: all give 22 before the engine is reached, so
// nothing is written and the engine's own answer (2 for the missing file)
// never shows.
struct CheckCase {
  const char* name;
  bool null_pointer;
  bool invalid_utf8;
  bool unknown_handle;
};

// The combined rows make sure that several bad arguments at once still give the same 22 as one
// alone.
const CheckCase kCheckCases[] = {
    {"NullPointer", true, false, false},
    {"InvalidUtf8", false, true, false},
    {"UnknownHandle", false, false, true},
    {"NullPointerAndInvalidUtf8", true, true, false},
    {"InvalidUtf8AndUnknownHandle", false, true, true},
    {"AllThree", true, true, true},
};

// WithParamInterface adds only the parameter, because EngineTest already brings the
// ::testing::Test base.
class CheckOrderTest : public EngineTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckOrderTest, FirstFailingCheckDecidesBeforeTheEngine) {
  const CheckCase& check = GetParam();
  const std::uint64_t handle = check.unknown_handle ? handle_ + 1000 : handle_;
  const char* name = check.invalid_utf8 ? "user.\xff" : "user.name";
  std::uint8_t buffer[16] = {};
  // A marker again: 55 must survive, since a refused call may not report a length.
  std::uint64_t length = 55;
  EXPECT_EQ(qf_xattr_get(handle, kPid, "/missing", name, check.null_pointer ? nullptr : buffer,
                         sizeof buffer, &length),
            22);
  EXPECT_EQ(length, 55u);

  const char* path = check.invalid_utf8 ? "/made\xff" : "/made";
  // The null case uses qf_symlink because it takes two texts, so a null target and an invalid path
  // can meet in one call; qf_mkdir has only the path.
  const std::int32_t made = check.null_pointer ? qf_symlink(handle, kPid, nullptr, path)
                                               : qf_mkdir(handle, kPid, path, 0755);
  EXPECT_EQ(made, 22);
  // Only the branches directory is listed, so neither call above left an entry behind.
  EXPECT_EQ(list("/"), std::vector<std::string>{"branches"});
}

INSTANTIATE_TEST_SUITE_P(Checks, CheckOrderTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the test above: with every argument valid, the same lookup gives the engine's
// 2. That shows the 22s there came from the argument checks and not from the missing file.
TEST_F(EngineTest, ChecksPassThenTheEngineAnswers) {
  std::uint8_t buffer[16] = {};
  std::uint64_t length = 0;
  EXPECT_EQ(qf_xattr_get(handle_, kPid, "/missing", "user.name", buffer, sizeof buffer, &length),
            2);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
