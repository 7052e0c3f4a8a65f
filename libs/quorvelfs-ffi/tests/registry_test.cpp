// Engine handles: issued once each, never reused, and a destroyed handle
// refuses new calls while the calls already running finish.

#include <future>
#include <thread>

#include "ffi_test_support.hpp"

namespace quorvelfs_ffi::testing {
namespace {

TEST(EngineRegistryTest, HandlesCountUpFromOneAndAreNeverReissued) {
  EngineRegistry registry;
  EXPECT_EQ(registry.add(FsCore::create({}).value()), 1u);
  EXPECT_EQ(registry.add(FsCore::create({}).value()), 2u);
  registry.remove(2);
  EXPECT_EQ(registry.get_core(2), nullptr);
  EXPECT_EQ(registry.add(FsCore::create({}).value()), 3u);
}

TEST(EngineRegistryTest, ExclusiveAccessOnlyWhileNoCallHoldsTheEngine) {
  EngineRegistry registry;
  const EngineHandle handle = registry.add(FsCore::create({}).value());
  const auto changed = [](FsCore&) { return true; };
  EXPECT_EQ(registry.with_sole_reference(handle, changed), std::optional<bool>(true));
  {
    const auto running_call = registry.get_core(handle);
    const auto copy_of_it = running_call;
    EXPECT_EQ(registry.with_sole_reference(handle, changed), std::nullopt);
  }
  EXPECT_EQ(registry.with_sole_reference(handle, changed), std::optional<bool>(true));
  EXPECT_EQ(registry.with_sole_reference(handle + 1, changed), std::nullopt);
}

// A change must see everything the last call before it did to the engine.
// `part` stands for a part of the engine a change replaces: a plain value,
// so only the registry orders the call's read of it before the change's
// write. Without that order ThreadSanitizer reports the two as a race; the
// other builds cannot tell.
TEST(EngineRegistryTest, AChangeComesAfterWhatTheLastCallReadOfTheEngine) {
  EngineRegistry registry;
  const EngineHandle handle = registry.add(FsCore::create({}).value());
  int part = 1;
  int read_by_call = 0;
  std::promise<void> holding;
  std::thread call([&] {
    const auto engine = registry.get_core(handle);
    holding.set_value();
    read_by_call = part;
  });
  holding.get_future().wait();
  // The change can only pass once the call has let go of the engine.
  while (!registry.with_sole_reference(handle, [&](FsCore&) { return part = 2; }))
    std::this_thread::yield();
  call.join();
  EXPECT_EQ(read_by_call, 1);
  EXPECT_EQ(part, 2);
}

TEST(CreateDestroyTest, ConsecutiveHandlesAndAFailedCreateConsumesNone) {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ASSERT_EQ(qf_fs_create("{}", &first), 0);
  EXPECT_NE(first, 0u);
  std::uint64_t untouched = 77;
  EXPECT_EQ(qf_fs_create("{not json", &untouched), 22);
  EXPECT_EQ(untouched, 77u);
  ASSERT_EQ(qf_fs_create("{}", &second), 0);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(qf_fs_destroy(first), 0);
  EXPECT_EQ(qf_fs_destroy(first), 0);
  EXPECT_EQ(qf_fs_destroy(second), 0);
  EXPECT_EQ(qf_fs_destroy(0), 0);
  EXPECT_EQ(qf_fs_destroy(~std::uint64_t{0}), 0);
}

TEST_F(EngineTest, CallsAfterDestroyAreRefusedWhileARunningCallFinishes) {
  const auto sink = std::make_shared<BlockingSink>();
  engine()->event_sinks().add(1, sink);
  auto entered = sink->entered_.get_future();
  std::future<std::int32_t> running =
      std::async(std::launch::async, [&] { return qf_mkdir(handle_, kPid, "/held", 0755); });
  entered.wait();

  EXPECT_EQ(qf_fs_destroy(handle_), 0);
  Record record;
  EXPECT_EQ(getattr("/", record), 22);
  EXPECT_EQ(qf_mkdir(handle_, kPid, "/later", 0755), 22);

  sink->release_.set_value();
  EXPECT_EQ(running.get(), 0);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
