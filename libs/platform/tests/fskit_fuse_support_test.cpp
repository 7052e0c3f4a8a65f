// What the FUSE side of the FSKit stand-in keeps per mount: the items the
// kernel knows, and who each request comes from.

#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "qv_platform/fskit/known_items.hpp"
#include "qv_platform/fskit/proc_caller.hpp"

namespace qv_platform::fskit {
namespace {

TEST(KnownItems, HoldAnItemUntilTheKernelForgetsItsLastLookup) {
  const auto root = std::make_shared<Item>();
  KnownItems known(root);
  const auto item = std::make_shared<Item>();

  EXPECT_EQ(known.find(KnownItems::kRootInode), root);
  EXPECT_EQ(known.find(40), nullptr);
  known.remember(40, item);
  known.remember(40, item);
  known.remember(40, item);
  EXPECT_EQ(known.find(40), item);
  EXPECT_EQ(known.forget(40, 2), nullptr);
  EXPECT_EQ(known.find(40), item);
  EXPECT_EQ(known.forget(40, 1), item);  // the last lookup hands the item back
  EXPECT_EQ(known.find(40), nullptr);
  EXPECT_EQ(known.forget(40, 1), nullptr);  // a stray forget changes nothing

  known.remember(KnownItems::kRootInode, item);
  EXPECT_EQ(known.forget(KnownItems::kRootInode, 1), nullptr);
  EXPECT_EQ(known.find(KnownItems::kRootInode), root);
}

TEST(ProcCaller, NamesTheProcessOfARequestingThreadAndItsStart) {
  const auto host = posix_host_calls();
  const auto started = process_start_ticks(*host, ::getpid());
  ASSERT_TRUE(started);

  // A thread whose name holds the characters that trip naive parsers.
  std::promise<std::optional<AuditToken>> token;
  std::thread([&] {
    ::prctl(PR_SET_NAME, "x) 1 2 (y");
    ProcCaller caller(host, ::gettid(), 1000, 1001);
    token.set_value(caller.audit_token());
  }).join();
  const auto seen = token.get_future().get();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (AuditToken{::getpid(), static_cast<std::uint32_t>(*started), 1000, 1001}));
}

TEST(ProcCaller, AnUnknownThreadHasNoToken) {
  EXPECT_FALSE(ProcCaller(posix_host_calls(), 0, 0, 0).audit_token());
  EXPECT_FALSE(ProcCaller(posix_host_calls(), 0x3FFFFFFF, 0, 0).audit_token());
}

}  // namespace
}  // namespace qv_platform::fskit
