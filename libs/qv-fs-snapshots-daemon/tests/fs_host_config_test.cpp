/*
 * Checks how a mount request becomes a JSON configuration document and how that document reaches
 * the disk. The first tests compare serialized text with expected text, in full for the request
 * backstores and in fragments for other forms. The remaining tests persist a config and then look
 * at the result, the file's content and, where links or failed steps are involved, what else is
 * left in the directory. They work in temporary directories on real files; the last one passes in
 * a host-call double to make single steps fail.
 */
#include "qv_fs_snapshots_daemon/fs_host_config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv_platform/host_calls.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_fs_snapshots_daemon::types {
namespace {

// Copies the characters without a terminating zero, as the request types hold paths as byte
// strings.
ByteString bytes(std::string_view text) {
  return ByteString(text.begin(), text.end());
}

// Splices its arguments in as raw JSON, so a string needs its own quotes and a number is passed as
// bare digits. A nested backstore must carry the indentation of its place: with the key at two
// spaces, its members start at four and its closing brace at two. The comparison is byte for byte,
// so whitespace and member order here are part of what is tested, as is the lack of a final
// newline.
std::string document_with(std::string_view writeback, std::string_view uid, std::string_view gid,
                          std::string_view backstore) {
  return R"({
  "case_sensitivity": "Sensitive",
  "memory": {
    "max_bytes_in_memory": 68719476736,
    "spill_directory": null
  },
  "limits": {
    "max_open_handles": 65536,
    "max_branches": 1000,
    "max_snapshots": 10000
  },
  "cache": {
    "attr_ttl_ms": 1000,
    "entry_ttl_ms": 1000,
    "negative_ttl_ms": 1000,
    "enable_readdir_plus": true,
    "auto_cache": true,
    "writeback_cache": )" +
         std::string(writeback) + R"(,
    "direct_io": true,
    "enable_passthrough": true
  },
  "enable_xattrs": true,
  "enable_ads": false,
  "track_events": false,
  "security": {
    "enforce_posix_permissions": true,
    "default_uid": )" +
         std::string(uid) + R"(,
    "default_gid": )" +
         std::string(gid) + R"(,
    "enable_windows_acl_compat": false,
    "root_bypass_permissions": false
  },
  "backstore": )" +
         std::string(backstore) + R"(,
  "overlay": {
    "enabled": false,
    "lower_root": null,
    "copyup_mode": "Lazy",
    "visible_subdir": null,
    "materialization": "Lazy",
    "require_reflink": false,
    "path_policy": {
      "workspace_roots": [],
      "writable_carveouts": [],
      "overlay_paths": [],
      "blacklisted_paths": [],
      "default_outside_policy": "ReadOnly"
    }
  },
  "interpose": {
    "enabled": false,
    "max_copy_bytes": 67108864,
    "require_reflink": false,
    "allow_windows_reparse": false,
    "safety_net_subst": true
  }
})";
}

// The mount point is fixed because it has no place in the expected document; only the four
// parameters show up there.
QuorvelFsFuseMountRequest mount_request(QuorvelFsFuseBackstore backstore, bool writeback,
                                        std::uint32_t uid, std::uint32_t gid) {
  QuorvelFsFuseMountRequest request;
  request.mount_point = bytes("/Volumes/qv");
  request.uid = uid;
  request.gid = gid;
  request.writeback_cache = writeback;
  request.backstore = std::move(backstore);
  return request;
}

// `expected_backstore` is the JSON fragment handed to document_with(). It is a std::string because
// one case builds it at run time from the path of the held directory.
struct BackstoreCase {
  const char* name;
  QuorvelFsFuseBackstore backstore;
  bool writeback;
  std::string expected_backstore;
};

// The held directory must outlive the loop, since each conversion gets a pointer to it, including
// the cases whose output does not mention it. The uid 501 and gid 20 differ so that swapping them
// would show, and the host fs case is the one that turns writeback on, so both values of that flag
// are covered.
TEST(FsHostConfig, DocumentForEveryRequestBackstoreIsByteExact) {
  const qv_testkit::TempDir store;
  auto host = qv_platform::posix_host_calls();
  const auto held =
      qv_fs_snapshots_daemon::hold_directory(*host, store.path(), O_RDONLY | O_CLOEXEC);
  // Stops the test here on failure, because the cases below dereference `held`.
  ASSERT_TRUE(held) << held.error();
  const BackstoreCase cases[] = {
      {"in memory", InMemoryBackstore{}, false, R"("InMemory")"},
      // The request's HostFs becomes the Persistent form on the held root,
      // named by its /proc path and never by the request's path.
      {"host fs", HostFsBackstore{{bytes("/tmp/store"), true}}, true,
       "{\n    \"Persistent\": {\n      \"root\": \"" + held->tool_path + "\"\n    }\n  }"},
      {"ram disk", RamDiskBackstore{{512}}, false,
       "{\n    \"RamDisk\": {\n      \"size_mb\": 512\n    }\n  }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = serialize_fs_host_config(
        fs_host_config_for_mount(mount_request(c.backstore, c.writeback, 501, 20), &*held));
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(*text,
              document_with(c.writeback ? "true" : "false", "501", "20", c.expected_backstore));
  }
}

// Searches for fragments rather than comparing the whole text, so it pins spelling and layout only
// for the values set here. Fragments that span two members also fix their order and indentation.
TEST(FsHostConfig, VocabularyFormsTheDaemonDoesNotProduce) {
  FsHostConfig config;
  config.case_sensitivity = CaseSensitivity::kInsensitivePreserving;
  config.memory = {std::nullopt, "/var/spill"};
  config.backstore = FsHostBumpAllocatorBackstore{"/dev/disk4", 4096};
  config.overlay.lower_root = "/repo";
  config.overlay.copyup_mode = CopyupMode::kEager;
  config.overlay.materialization = OverlayMaterialization::kEager;
  config.overlay.path_policy.workspace_roots = {"/repo", "/repo2"};
  config.overlay.path_policy.default_outside_policy = OutsidePolicy::kDeny;
  const auto text = serialize_fs_host_config(config);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"case_sensitivity\": \"InsensitivePreserving\""), std::string::npos);
  EXPECT_NE(text->find("\"max_bytes_in_memory\": null,\n    \"spill_directory\": \"/var/spill\""),
            std::string::npos);
  EXPECT_NE(text->find("\"backstore\": {\n    \"BumpAllocator\": {\n      \"device_path\": "
                       "\"/dev/disk4\",\n      \"block_size\": 4096\n    }\n  }"),
            std::string::npos);
  EXPECT_NE(text->find("\"lower_root\": \"/repo\",\n    \"copyup_mode\": \"Eager\""),
            std::string::npos);
  EXPECT_NE(text->find("\"materialization\": \"Eager\""), std::string::npos);
  // A filled list puts each element on its own line, whereas the empty lists in document_with()
  // stay on one line as [].
  EXPECT_NE(text->find("\"workspace_roots\": [\n        \"/repo\",\n        \"/repo2\"\n      ]"),
            std::string::npos);
  EXPECT_NE(text->find("\"default_outside_policy\": \"Deny\""), std::string::npos);

  // A config holds one backstore at a time, so the second form needs its own serialization. The
  // quotes in the path must come out escaped, while its slashes stay as they are.
  config.backstore = FsHostHostFsBackstore{"/srv/\"quoted\"", true};
  const auto host_fs = serialize_fs_host_config(config);
  ASSERT_TRUE(host_fs.has_value());
  EXPECT_NE(host_fs->find("\"HostFs\": {\n      \"root\": \"/srv/\\\"quoted\\\"\",\n      "
                          "\"prefer_native_snapshots\": true\n    }"),
            std::string::npos);
}

using qv_testkit::read_file;

// An in-memory backstore needs no held directory, so nullptr is passed for it. The last check
// makes sure that persisting adds no newline of its own to the serialized text.
TEST(FsHostConfig, PersistReplacesTheFileWithTheWholeDocument) {
  const qv_testkit::TempDir dir;
  const auto path = dir.path() / "fs-config.json";
  std::ofstream(path) << std::string(10000, 'x');  // longer than the document: must be truncated
  const FsHostConfig config =
      fs_host_config_for_mount(mount_request(InMemoryBackstore{}, false, 0, 0), nullptr);
  ASSERT_TRUE(persist_fs_host_config(path, config).has_value());
  EXPECT_EQ(read_file(path), *serialize_fs_host_config(config));
  EXPECT_NE(read_file(path).back(), '\n');
}

// The error must arise while serializing, before the file is touched, so the old content has to
// survive each round.
TEST(FsHostConfig, InvalidUtf8PathFailsWithoutTouchingTheFile) {
  const qv_testkit::TempDir dir;
  const auto path = dir.path() / "fs-config.json";
  std::ofstream(path) << "previous";
  // Three ways to be invalid: 0xff never occurs in UTF-8, 0xc3 starts a two-byte sequence that is
  // cut off, and ed a0 80 has the shape of a three-byte sequence but encodes the surrogate U+D800,
  // which UTF-8 forbids. A check of lead and continuation bytes alone would miss the third.
  const char* bad_roots[] = {"/tmp/\xff", "/tmp/\xc3", "/tmp/\xed\xa0\x80"};
  for (const char* root : bad_roots) {
    FsHostConfig config;
    config.backstore = FsHostPersistentBackstore{root};
    const auto result = persist_fs_host_config(path, config);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, FsHostConfigError::Kind::kSerialize);
    EXPECT_EQ(result.error().message,
              "failed to serialize config: path contains invalid UTF-8 characters");
    EXPECT_EQ(read_file(path), "previous");
  }
}

// The parent directory does not exist and must not be created on the way: the call has to report
// the system's error, with the full path in its message.
TEST(FsHostConfig, WriteFailureNamesThePath) {
  const qv_testkit::TempDir dir;
  const auto path = dir.path() / "missing" / "fs-config.json";
  const auto result = persist_fs_host_config(path, FsHostConfig{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FsHostConfigError::Kind::kIo);
  EXPECT_EQ(result.error().io_error, std::errc::no_such_file_or_directory);
  EXPECT_NE(result.error().message.find(path.string()), std::string::npos);
}

// Sorted because directory iteration has no fixed order. Names starting with a dot are listed too,
// so a leftover temporary file cannot go unnoticed.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The daemon writes the file as root into a directory others may have written
// to: a link planted at its name must neither redirect the write nor survive.
TEST(FsHostConfig, ALinkPlantedAtTheFileIsReplacedAndItsTargetLeftAlone) {
  namespace fs = std::filesystem;
  // Writing through the link would do different damage in each round: an existing target would be
  // overwritten, while a missing one would be created. Hence the later check that `outside` exists
  // exactly when it did before.
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "link to a file" : "dangling link");
    const qv_testkit::TempDir dir;
    const auto outside = dir.path() / "outside";
    if (target_exists)
      std::ofstream(outside) << "keep";
    // The link gets a directory of its own, so the final listing shows what persisting left there
    // without `outside` among the names.
    fs::create_directory(dir.path() / "run");
    const auto path = dir.path() / "run" / "fs-config.json";
    fs::create_symlink(outside, path);

    // Under this mask a file created with mode 0644 ends up as 0600, so the 0644 expected below
    // shows that the mode does not depend on the caller's umask. The mask belongs to the whole
    // process, so it is restored before the first assertion that can leave the test.
    const ::mode_t umask_before = ::umask(077);
    const auto persisted = persist_fs_host_config(path, FsHostConfig{});
    ::umask(umask_before);
    ASSERT_TRUE(persisted.has_value()) << persisted.error().message;
    EXPECT_EQ(fs::exists(outside), target_exists);
    if (target_exists) {
      EXPECT_EQ(read_file(outside), "keep");
    }
    // symlink_status() does not follow links, so a link still in place would be reported as such;
    // status() on the next line would look at its target instead.
    EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
    EXPECT_EQ(read_file(path), *serialize_fs_host_config(FsHostConfig{}));
    EXPECT_EQ(names_in(dir.path() / "run"), std::vector<std::string>{"fs-config.json"});
  }
}

// Fails one step per round. If persisting did not use one of these calls, the armed failure would
// not strike and the round would end at ASSERT_FALSE. A failing rename comes when the new content
// is already written, so the directory listing also proves that the new file is cleaned up.
TEST(FsHostConfig, AFailedStepKeepsTheOldFileAndLeavesNoNewOne) {
  using qv_platform::HostCall;
  for (const HostCall call :
       {HostCall::Openat, HostCall::Write, HostCall::Fchmod, HostCall::Renameat2}) {
    SCOPED_TRACE(qv_platform::call_name(call));
    const qv_testkit::TempDir dir;
    const auto path = dir.path() / "fs-config.json";
    std::ofstream(path) << "previous";
    // Made anew for each round, so a failure armed in one cannot carry over into the next.
    qv_testkit::HostCallsTwin host;
    host.fail_next(call, EIO);

    const auto result = persist_fs_host_config(host, path, FsHostConfig{});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, FsHostConfigError::Kind::kIo);
    EXPECT_EQ(result.error().io_error, std::errc::io_error);
    EXPECT_NE(result.error().message.find(path.string()), std::string::npos);
    EXPECT_EQ(read_file(path), "previous");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"fs-config.json"});
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::types
