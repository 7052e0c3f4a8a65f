// The calls that replace where an engine keeps contents or what it shows
// under its own tree: they need the engine alone, and switch a content
// store only while no file holds content.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>

#include "ffi_test_support.hpp"
#include "quorvelfs_core/bump_allocator/backend.hpp"
#include "quorvelfs_core/device_allocator/backend.hpp"
#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "quorvelfs_ffi/attribute_record.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"

namespace quorvelfs_ffi::testing {
namespace {

namespace fs = std::filesystem;
using quorvelfs_core::BranchId;
using quorvelfs_core::storage::backend_as;
using BumpBackend = quorvelfs_core::bump_allocator::BumpAllocatorBackend;
using DeviceBackend = quorvelfs_core::device_allocator::DeviceAllocatorBackend;
using InMemoryBackend = quorvelfs_core::storage::InMemoryBackend;

constexpr std::uint64_t kCapacity = 1 << 20;
// Divides kCapacity evenly: 1048576 / 4096 = 256 blocks.
constexpr std::uint64_t kSwitchBlock = 4096;

// A qf_mkdir held inside the engine, between its change and its return,
// until released.
class HeldCall {
 public:
  // The sink has to be in place before the call starts, or the call would run through without
  // stopping. The handle must be live, since the engine looked up is used unchecked. That lookup's
  // reference ends with the statement, so afterwards the running call is what keeps the engine in
  // use.
  explicit HeldCall(std::uint64_t handle) {
    engine_registry().get_core(handle)->event_sinks().add(1, sink_);
    running_ =
        std::async(std::launch::async, [handle] { return qf_mkdir(handle, kPid, "/held", 0755); });
    // Returns once the call has reached the sink. Without this wait, an exclusive call made next
    // could run before qf_mkdir has taken hold of the engine, and would succeed.
    sink_->entered_.get_future().wait();
  }
  // A copy would share the sink, and releasing its promise a second time throws.
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;
  // Lets the call go when the test has not done so, also when a failed ASSERT leaves the scope
  // early. A future from std::async waits for its task when destroyed, so without the release the
  // test would hang. After release(), get() has left the future invalid and nothing more is done.
  ~HeldCall() {
    if (running_.valid())
      static_cast<void>(release());
  }

  // Lets the call finish and gives its result. The promise must be set before get(), which would
  // otherwise wait for ever. Call it at most once, since neither the promise nor the future can be
  // used twice.
  std::int32_t release() {
    sink_->release_.set_value();
    return running_.get();
  }

 private:
  std::shared_ptr<BlockingSink> sink_ = std::make_shared<BlockingSink>();
  // Declared after sink_, so it is destroyed first and the sink outlives the wait for the task.
  std::future<std::int32_t> running_;
};

// Opening the stream creates the file, or empties an existing one, because resize_file needs a
// file that is already there. Growing it to kCapacity fills it with zero bytes.
fs::path make_device_file(const fs::path& path) {
  std::ofstream(path).close();
  fs::resize_file(path, kCapacity);
  return path;
}

// Reads the file through the host, not through the engine, so a test can see what really reached
// the backing file. A file that cannot be opened gives an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StorageSwitchTest : public EngineTest {
 protected:
  // backend_as gives null when the store is of another type. The engine is looked up on every
  // call, so the answer follows a handle_ that a test has replaced.
  [[nodiscard]] bool in_memory() const {
    return backend_as<InMemoryBackend>(engine()->storage()) != nullptr;
  }
  [[nodiscard]] bool bump_allocated() const {
    return backend_as<BumpBackend>(engine()->storage()) != nullptr;
  }

  // Writes from offset 0 and creates the file if needed. A failing ASSERT leaves this helper but
  // not the calling test, which goes on.
  void write_file(const std::string& path, std::string_view bytes) {
    std::uint64_t file = 0;
    ASSERT_EQ(qf_open(handle_, kPid, path.c_str(), R"({"write":true,"create":true})", &file), 0);
    std::uint32_t written = 0;
    ASSERT_EQ(qf_write(handle_, kPid, file, 0, reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<std::uint32_t>(bytes.size()), &written),
              0);
    ASSERT_EQ(qf_close(handle_, kPid, file), 0);
  }

  // Returns at most the first 256 bytes, so it suits only the short contents used here. EXPECT is
  // used because ASSERT cannot appear in a function that returns a value.
  std::string read_file(const std::string& path) {
    std::uint64_t file = 0;
    EXPECT_EQ(qf_open(handle_, kPid, path.c_str(), R"({"read":true})", &file), 0) << path;
    std::string bytes(256, '\0');
    std::uint32_t count = 0;
    EXPECT_EQ(qf_read(handle_, kPid, file, 0, reinterpret_cast<uint8_t*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()), &count),
              0);
    EXPECT_EQ(qf_close(handle_, kPid, file), 0);
    // Cuts off the zero bytes beyond what the read delivered, so that the result compares equal to
    // the text written.
    bytes.resize(count);
    return bytes;
  }

  qv_testkit::TempDir scratch_{"qf-storage"};
};

// Each exclusive call, what it needs, and how its change shows.
struct ExclusiveCase {
  const char* name;
  // Makes the exclusive call with arguments that are valid for it, so a refusal can only come from
  // the state of the engine or from the handle.
  std::function<std::int32_t(std::uint64_t handle, const fs::path& scratch)> call;
  // True once the change is visible in the engine. It is asked after the refused call as well as
  // after the accepted one.
  std::function<bool(FsCore& engine)> changed;
};

const ExclusiveCase kExclusiveCases[] = {
    {"qf_set_backstore",
     [](std::uint64_t handle, const fs::path& scratch) {
       // The temporary path lives until the end of the full expression, so its c_str() stays valid
       // during the call. Each use of the case empties the file and sizes it again.
       return qf_set_backstore(handle, make_device_file(scratch / "device.raw").c_str(),
                               kSwitchBlock);
     },
     [](FsCore& engine) { return backend_as<BumpBackend>(engine.storage()) != nullptr; }},
    {"qf_set_backstore_create",
     [](std::uint64_t handle, const fs::path& scratch) {
       // The variable must stay set until the call has returned; a local object ensures that, as
       // it is destroyed after the return value is computed.
       const qv_testkit::ScopedEnv dir("QUORVELFS_BUMP_BACKING_DIR", scratch.string());
       return qf_set_backstore_create(handle, kCapacity, kSwitchBlock);
     },
     [](FsCore& engine) { return backend_as<BumpBackend>(engine.storage()) != nullptr; }},
    {"qf_set_backstore_create_in_dir",
     [](std::uint64_t handle, const fs::path& scratch) {
       return qf_set_backstore_create_in_dir(handle, kCapacity, kSwitchBlock, scratch.c_str());
     },
     [](FsCore& engine) { return backend_as<BumpBackend>(engine.storage()) != nullptr; }},
    {"qf_set_overlay_root",
     [](std::uint64_t handle, const fs::path& scratch) {
       // Changes what the engine shows beneath its own tree, so the check looks at lower() instead
       // of the content store.
       return qf_set_overlay_root(handle, scratch.c_str());
     },
     [](FsCore& engine) { return engine.lower() != nullptr; }},
    {"qf_init_device_allocator",
     [](std::uint64_t handle, const fs::path&) {
       return qf_init_device_allocator(handle, kCapacity, kSwitchBlock);
     },
     [](FsCore& engine) { return backend_as<DeviceBackend>(engine.storage()) != nullptr; }},
};

TEST_F(StorageSwitchTest, AnEngineInUseRefusesAtOnceAndSwitchesOnceTheCallReturns) {
  for (const ExclusiveCase& c : kExclusiveCases) {
    SCOPED_TRACE(c.name);
    // Every case starts on a new engine. Three of them install the same kind of store, so on a
    // shared engine the check for "nothing changes" would fail from the second case on.
    qf_fs_destroy(handle_);
    ASSERT_EQ(qf_fs_create("{}", &handle_), 0);
    const qv_testkit::TempDir scratch("qf-exclusive");
    {
      HeldCall held(handle_);
      // The refusal has to come at once: a call that waited for the engine would hang here,
      // because the held call is released further down.
      EXPECT_EQ(c.call(handle_, scratch.path()), 22);
      EXPECT_FALSE(c.changed(*engine())) << "nothing changes while refused";
      EXPECT_EQ(held.release(), 0);
    }
    // release() has waited for the task to end, so the engine is free again. The held call made a
    // directory and no file content, which is why the content stores can still be switched.
    EXPECT_EQ(c.call(handle_, scratch.path()), 0);
    EXPECT_TRUE(c.changed(*engine()));
    // Handles are counted upwards, so one 1000 further on has not been issued. It gives the same
    // 22 as an engine in use.
    EXPECT_EQ(c.call(handle_ + 1000, scratch.path()), 22);
  }
}

TEST_F(StorageSwitchTest, ARefusalNamesTheHandleInItsDiagnosticEvent) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  {
    // No release() here: leaving the block runs the destructor, which lets the call finish before
    // the events are examined.
    HeldCall held(handle_);
    EXPECT_EQ(qf_init_device_allocator(handle_, kCapacity, kSwitchBlock), 22);
  }
  // Kept in a variable because the iterator found below points into it.
  const auto events = capture.events();
  const auto refusal = std::ranges::find_if(events, [](const qv_trace::CapturedEvent& event) {
    return event.message.starts_with("qf_init_device_allocator:");
  });
  ASSERT_NE(refusal, events.end());
  // The field is compared as decimal text, the form in which the captured event gives it.
  EXPECT_EQ(refusal->field("handle"), std::to_string(handle_));
}

TEST_F(StorageSwitchTest, ArgumentsAreCheckedBeforeTheEngine) {
  // No call is running on this engine and no file holds content, so these refusals come from the
  // arguments alone.
  EXPECT_EQ(qf_set_backstore_create_in_dir(handle_, kCapacity, kSwitchBlock, ""), 22);
  EXPECT_EQ(qf_set_backstore_create_in_dir(handle_, kCapacity, kSwitchBlock, nullptr), 22);
  EXPECT_EQ(qf_set_backstore(handle_, nullptr, kSwitchBlock), 22);
  // The byte 0xFF cannot occur in UTF-8, so the path is not valid text.
  EXPECT_EQ(qf_set_backstore(handle_, "/\xff", kSwitchBlock), 22);
  EXPECT_EQ(qf_set_overlay_root(handle_, nullptr), 22);
  // Sizes the device allocator cannot work with.
  for (const auto& [capacity, block] : {std::pair<std::uint64_t, std::uint64_t>{0, kSwitchBlock},
                                        {kCapacity, 0},
                                        {kCapacity, 3000}}) {
    // In the last pair the block size is neither a power of two nor a divisor of the capacity:
    // 1048576 = 349 * 3000 + 1576.
    EXPECT_EQ(qf_init_device_allocator(handle_, capacity, block), 22);
  }
  EXPECT_TRUE(in_memory());
  EXPECT_TRUE(fs::is_empty(scratch_.path()));
  // The engine judges an empty device path.
  EXPECT_NE(qf_set_backstore(handle_, "", kSwitchBlock), 0);
  // The exact number for an empty path is left open above; what counts is that the failed call
  // leaves the old store in place.
  EXPECT_TRUE(in_memory());
}

TEST_F(StorageSwitchTest, AnExistingFileBecomesTheBackingFile) {
  EXPECT_EQ(qf_set_backstore(handle_, (scratch_.path() / "missing").c_str(), kSwitchBlock), 22)
      << "a file that cannot be opened is an I/O error";
  EXPECT_TRUE(in_memory());
  const fs::path device = make_device_file(scratch_.path() / "device.raw");
  // The failed attempt before this one does not prevent a later switch on the same engine.
  ASSERT_EQ(qf_set_backstore(handle_, device.c_str(), kSwitchBlock), 0);
  write_file("/kept", "bytes on the device");
  EXPECT_EQ(read_file("/kept"), "bytes on the device");
  // The text is found unaltered in the host's file, which shows that the engine's contents go
  // there and do not merely read back from memory.
  EXPECT_NE(file_bytes(device).find("bytes on the device"), std::string::npos);
}

TEST_F(StorageSwitchTest, ANewBackingFileGoesWhereTheVariableSaysElseIntoTheTemporaryDirectory) {
  const fs::path named = scratch_.path() / "named";
  const fs::path temporary = scratch_.path() / "tmp";
  fs::create_directories(named);
  fs::create_directories(temporary);
  // Set for both cases, so the first also shows that the named directory wins over the temporary
  // one.
  const qv_testkit::ScopedEnv tmpdir("TMPDIR", temporary.string());
  const struct {
    const char* variable;
    fs::path expected_dir;
  } cases[] = {{named.c_str(), named}, {nullptr, temporary}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_dir);
    // The file written in one round would make the next switch fail with 16, so each round needs a
    // new engine.
    qf_fs_destroy(handle_);
    ASSERT_EQ(qf_fs_create("{}", &handle_), 0);
    const qv_testkit::ScopedEnv variable("QUORVELFS_BUMP_BACKING_DIR", c.variable);
    ASSERT_EQ(qf_set_backstore_create(handle_, kCapacity, kSwitchBlock), 0);
    EXPECT_TRUE(bump_allocated());
    write_file("/x", "in the new file");
    EXPECT_EQ(read_file("/x"), "in the new file");
    // Exactly one entry is expected, which also makes it valid to dereference a new iterator on
    // the next line.
    ASSERT_EQ(std::distance(fs::directory_iterator(c.expected_dir), fs::directory_iterator()), 1);
    const fs::path made = fs::directory_iterator(c.expected_dir)->path();
    // The file has its full size, 1048576 bytes, although only 15 bytes of text were written.
    EXPECT_EQ(fs::file_size(made), kCapacity);
    EXPECT_NE(file_bytes(made).find("in the new file"), std::string::npos);
    // Leaves the directory empty again, so the count of one does not depend on an earlier round.
    fs::remove(made);
  }
}

TEST_F(StorageSwitchTest, AContentStoreIsNotReplacedWhileAFileHoldsContent) {
  write_file("/kept", "old bytes");
  const fs::path device = make_device_file(scratch_.path() / "device.raw");
  // Only named, not created, so that the check below can tell whether a refused call made it.
  const fs::path dir = scratch_.path() / "backing";
  // The file is closed and no call is running, so the engine itself is free. What stands in the
  // way is the stored content, and that is reported as 16 (Busy) instead of 22.
  EXPECT_EQ(qf_set_backstore(handle_, device.c_str(), kSwitchBlock), 16);
  EXPECT_EQ(qf_set_backstore_create_in_dir(handle_, kCapacity, kSwitchBlock, dir.c_str()), 16);
  {
    const qv_testkit::ScopedEnv variable("QUORVELFS_BUMP_BACKING_DIR", dir.string());
    EXPECT_EQ(qf_set_backstore_create(handle_, kCapacity, kSwitchBlock), 16);
  }
  EXPECT_EQ(qf_init_device_allocator(handle_, kCapacity, kSwitchBlock), 16);
  EXPECT_TRUE(in_memory());
  // The refusal comes before any directory is made, so a refused call leaves nothing behind on the
  // host.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(read_file("/kept"), "old bytes");
}

TEST_F(StorageSwitchTest, TheOverlayRootShowsAHostDirectoryWithLowerOnlyIds) {
  const fs::path lower = scratch_.path() / "lower";
  fs::create_directories(lower / "dir");
  std::ofstream(lower / "host.txt") << "from the host";
  // A root that does not exist is refused and leaves the engine without a lower tree, so the valid
  // call that follows starts from a clean state.
  EXPECT_EQ(qf_set_overlay_root(handle_, (scratch_.path() / "missing").c_str()), 22);
  EXPECT_EQ(engine()->lower(), nullptr);
  ASSERT_EQ(qf_set_overlay_root(handle_, lower.c_str()), 0);

  Record record;
  ASSERT_EQ(getattr("/host.txt", record), 0);
  // "from the host" is 13 bytes long, so the size comes from the host's file.
  EXPECT_EQ(record.size, 13u);
  EXPECT_EQ(read_file("/host.txt"), "from the host");

  const auto branch = make_branch();
  const auto id_of = [&](const std::string& path) {
    std::uint64_t id = 0;
    EXPECT_EQ(qf_resolve_id(handle_, kPid, path.c_str(), &id, nullptr), 0) << path;
    return id;
  };
  const std::uint64_t in_default = id_of("/dir");
  // Bit 63 is set in the id of an entry that exists only in the lower tree.
  EXPECT_NE(in_default & (std::uint64_t{1} << 63), 0u);
  EXPECT_EQ(id_of("/dir"), in_default) << "the same for the same branch and path";
  struct ::stat host {};
  // lstat gives the inode of the entry itself, the number the ids below are built from.
  ASSERT_EQ(::lstat((lower / "dir").c_str(), &host), 0);
  const std::uint64_t host_inode = host.st_ino;
  EXPECT_EQ(in_default, lower_only_id(BranchId::default_branch(), "/dir", host_inode));
  const std::uint64_t in_branch = id_of(branch_path(branch, "/dir"));
  EXPECT_NE(in_branch & (std::uint64_t{1} << 63), 0u);
  // The path given is the one inside the branch, "/dir", without the prefix that branch_path adds
  // for the lookup.
  EXPECT_EQ(in_branch, lower_only_id(branch, "/dir", host_inode));
  // The low 32 bits are those of the host's inode: an inode of 0x100000005 would show as 5 there.
  EXPECT_EQ(in_branch & 0xFFFF'FFFF, host_inode & 0xFFFF'FFFF)
      << "every branch shows the host's inode number, which git's index keeps";
  // Same directory and same inode, so the difference comes from the branch.
  EXPECT_NE(in_branch, in_default);
}

TEST_F(StorageSwitchTest, ALowerFileKeepsItsIdThroughItsCopyUpAndUnderEveryNameItGets) {
  const fs::path lower = scratch_.path() / "lower";
  fs::create_directories(lower / "ll");
  std::ofstream(lower / "ll" / "linked") << "lower";
  ASSERT_EQ(qf_set_overlay_root(handle_, lower.c_str()), 0);
  const auto id_of = [&](const std::string& path) {
    std::uint64_t id = 0;
    EXPECT_EQ(qf_resolve_id(handle_, kPid, path.c_str(), &id, nullptr), 0) << path;
    return id;
  };
  // Taken while the file exists only in the lower tree; every later step is compared with this
  // value.
  const std::uint64_t before = id_of("/ll/linked");
  // Each step leaves the file at its id, whichever name it is asked by.
  const struct {
    const char* step;
    // Changes the volume, or does nothing where the step merely asks by another name.
    std::function<void()> make;
    const char* path;
  } steps[] = {
      {"a write copies it up",
       [&] {
         std::uint64_t file = 0;
         // Opened for writing without "create", since the file is already there through the lower
         // tree.
         ASSERT_EQ(qf_open(handle_, kPid, "/ll/linked", R"({"write":true})", &file), 0);
         std::uint32_t written = 0;
         ASSERT_EQ(qf_write(handle_, kPid, file, 0, reinterpret_cast<const std::uint8_t*>("UP"), 2,
                            &written),
                   0);
         ASSERT_EQ(qf_close(handle_, kPid, file), 0);
       },
       "/ll/linked"},
      {"the default branch's directory shows it", [] {}, "/branches/0000000000000000/ll/linked"},
      {"a link gives it a second name",
       [&] { ASSERT_EQ(qf_link(handle_, kPid, "/ll/linked", "/ll/linked2"), 0); }, "/ll/linked2"},
      {"the first name is still its own", [] {}, "/ll/linked"},
      {"a rename moves the second name",
       [&] { ASSERT_EQ(qf_rename(handle_, kPid, "/ll/linked2", "/moved"), 0); }, "/moved"},
  };
  // The order matters, as each step builds on those before it: the rename moves the name that the
  // link made.
  for (const auto& [step, make, path] : steps) {
    make();
    EXPECT_EQ(id_of(path), before) << step;
  }
  // "UP" replaced the first two bytes of "lower" and "wer" remained, so the copy took over the
  // whole old content. The new name reads the same file.
  EXPECT_EQ(read_file("/moved"), "UPwer");
  // A file made in the volume is another file.
  write_file("/ll/made", "made");
  // Guards against an id that stays equal merely because every file gets the same one.
  EXPECT_NE(id_of("/ll/made"), before);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
