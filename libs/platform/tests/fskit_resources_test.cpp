// The FSKit stand-in's image-file block device and per-thread caller.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "qv_platform/fskit/audit_token.hpp"
#include "qv_platform/fskit/image_block_device.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_platform::fskit {
namespace {

// The image holds 3 * 512 + 100 = 1636 bytes. The block count rounds down to 3, while reads go by
// byte offset and still reach the 100 bytes after the last whole block.
TEST(ImageBlockDevice, HasTheImagesWholeBlocksAndReadsUpToItsEnd) {
  qv_testkit::TempDir dir;
  const auto image = dir.path() / "volume.img";
  std::string bytes(3 * 512 + 100, 'x');
  bytes.replace(0, 5, "start");
  std::ofstream(image, std::ios::binary) << bytes;

  const auto device = ImageBlockDevice::open(posix_host_calls(), image, 512);
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ((*device)->block_count(), 3u);
  EXPECT_EQ((*device)->block_size(), 512u);
  EXPECT_EQ((*device)->bsd_name(), "volume.img");

  std::string buffer(8, '\0');
  EXPECT_EQ((*device)->read(buffer, 0), 8u);
  EXPECT_EQ(buffer.substr(0, 5), "start");
  // Starts at 1636 - 3 = 1633 with room for 8 bytes, so only the 3 that are left come back.
  // Starting past the end, as below, is a read of 0 bytes and not an error.
  EXPECT_EQ((*device)->read(buffer, bytes.size() - 3), 3u);
  EXPECT_EQ((*device)->read(buffer, bytes.size() + 10), 0u);
}

TEST(ImageBlockDevice, AMissingImageFailsWithItsPath) {
  const auto device = ImageBlockDevice::open(posix_host_calls(), "/nonexistent/disk.img");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().code, ENOENT);
  EXPECT_EQ(device.error().path, "/nonexistent/disk.img");
}

TEST(CallerScope, NamesTheCallerOfThisThreadOnlyAndNests) {
  EXPECT_FALSE(current_audit_token());
  FixedCaller outer(AuditToken{10, 1, 100, 100});
  const CallerScope outer_scope(outer);
  {
    FixedCaller inner(AuditToken{20, 2, 200, 200});
    const CallerScope inner_scope(inner);
    EXPECT_EQ(current_audit_token()->pid, 20);
    // The new thread has no caller although two scopes are open on this one.
    std::thread([] { EXPECT_FALSE(current_audit_token()); }).join();
  }
  // Leaving the inner block brings the outer caller back instead of clearing it.
  EXPECT_EQ(current_audit_token()->pid, 10);
}

}  // namespace
}  // namespace qv_platform::fskit
