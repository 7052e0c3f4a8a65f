// The control file of a volume served through a real FUSE mount: frames
// written and read back whole, in pieces and at any offset, the faults of a
// short frame, responses too long for the volume, and processes that use the
// file at once each reading their own response.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "control_messages.hpp"
#include "mounted_volume.hpp"
#include "quorvelfs_ffi/engine_registry.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/skip.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace response = messages::response;

// The control file of a mounted volume, opened read-write without truncating.
class ControlFile {
 public:
  // Each object holds an open of its own, and the tests rely on a response belonging to the open
  // that asked for it. A failed open is recorded without ending the test, since a constructor
  // cannot use the fatal assertions.
  explicit ControlFile(const MountedVolume& mounted)
      : fd_(::open((mounted.mount_point() / ".quorvelfs/control").c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_TRUE(fd_) << std::strerror(errno);
  }

  // The count written, or -errno.
  ssize_t write(const std::string& bytes) const {
    // One pwrite at offset 0 hands over the request and leaves the descriptor's position alone, so
    // a second request on the same open starts at 0 again.
    const ssize_t written = ::pwrite(fd_.get(), bytes.data(), bytes.size(), 0);
    return written < 0 ? -errno : written;
  }
  // A single pread, cut to the count received. Both end of file and a failure give an empty
  // string; only the failure is also recorded against the test.
  std::string read(std::size_t length = 8192, off_t offset = 0) const {
    std::string bytes(length, '\0');
    const ssize_t got = ::pread(fd_.get(), bytes.data(), bytes.size(), offset);
    EXPECT_GE(got, 0) << std::strerror(errno);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  qv_base::UniqueFd fd_;
};

class ControlFileTest : public ::testing::Test {
 protected:
  // The skip returns before anything is mounted, and the test body then does not run, so tests may
  // dereference mounted_ unchecked. Each test gets a fixture, and so a mount, of its own.
  void SetUp() override {
    if (const auto missing = qv_testkit::missing_fuse())
      GTEST_SKIP() << *missing;
    mounted_.emplace(64);
  }
  std::optional<MountedVolume> mounted_;
};

TEST_F(ControlFileTest, FourZeroBytesStoreTheFramedDecodeError) {
  const ControlFile control(*mounted_);
  // Four zero bytes are a complete prefix announcing a payload of length 0. The write therefore
  // succeeds, and the fault arrives as a response, unlike the short frames that fail with EINVAL.
  ASSERT_EQ(control.write(std::string(4, '\0')), 4);
  const std::string frame = control.read();
  const auto answer = response_of_frame(frame);
  ASSERT_TRUE(answer) << frame.size() << " bytes";
  EXPECT_NE(answer->get_if<response::Error>(), nullptr) << answer->name();
}

TEST_F(ControlFileTest, TrailingBytesAreIgnoredAndCounted) {
  const ControlFile control(*mounted_);
  const std::string written = request_frame(branch_list_request()) + "trailing junk";
  ASSERT_EQ(control.write(written), static_cast<ssize_t>(written.size()));
  const auto answer = response_of_frame(control.read());
  ASSERT_TRUE(answer);
  const auto* listed = answer->get_if<response::BranchList>();
  ASSERT_NE(listed, nullptr) << answer->name();
  EXPECT_EQ(listed->value.branches.size(), 1u);  // the default branch
}

TEST_F(ControlFileTest, AFrameIsNeverAssembledFromTwoWrites) {
  const ControlFile control(*mounted_);
  // A frame whose payload is itself a whole frame: its length alone is
  // refused, and the payload written next is taken as a frame of its own.
  const std::string inner = request_frame(branch_list_request());
  // Announces inner.size() bytes but carries none of them.
  const std::string outer = length_prefix(static_cast<std::uint32_t>(inner.size()));
  EXPECT_EQ(control.write(outer), -EINVAL);
  EXPECT_EQ(control.read(), "");
  ASSERT_EQ(control.write(inner), static_cast<ssize_t>(inner.size()));
  const auto answer = response_of_frame(control.read());
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->get_if<response::BranchList>(), nullptr) << answer->name();

  // Three bytes cannot even hold the four-byte length prefix.
  EXPECT_EQ(control.write("abc"), -EINVAL);
}

TEST_F(ControlFileTest, NothingIsReadBeforeAWriteNorAfterAReopen) {
  {
    // The inner scope closes this descriptor before the file is opened again, so the second open
    // starts after the first has ended.
    const ControlFile control(*mounted_);
    EXPECT_EQ(control.read(), "");
    ASSERT_GT(control.write(request_frame(snapshot_list_request())), 0);
    EXPECT_FALSE(control.read().empty());
  }
  const ControlFile reopened(*mounted_);
  EXPECT_EQ(reopened.read(), "");
}

TEST_F(ControlFileTest, TheFrameReadsInPiecesAndAgainUntilTheNextWrite) {
  const ControlFile control(*mounted_);
  ASSERT_GT(control.write(request_frame(branch_list_request())), 0);
  const std::string whole = control.read();
  // More than the prefix must be there, or the read at offset 4 below would compare two empty
  // strings.
  ASSERT_GT(whole.size(), 4u);
  EXPECT_EQ(control.read(4, 0), whole.substr(0, 4));
  EXPECT_EQ(control.read(8192, 4), whole.substr(4));
  EXPECT_EQ(control.read(8192, static_cast<off_t>(whole.size())), "");
  EXPECT_EQ(control.read(), whole);
}

TEST_F(ControlFileTest, AListingLongerThanTheFirstBufferIsAnsweredWhole) {
  // The engine is reached directly in this process, so the branches are made without any request
  // through the control file.
  const auto engine = quorvelfs_ffi::engine_registry().get_core(mounted_->volume().core_handle());
  const auto snapshot = engine->snapshot_create(std::nullopt);
  ASSERT_TRUE(snapshot);
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(engine->branch_create_from_snapshot_with_policy(*snapshot, std::nullopt,
                                                                std::nullopt, std::nullopt));
  const ControlFile control(*mounted_);
  const std::string written = request_frame(branch_list_request());
  ASSERT_EQ(control.write(written), static_cast<ssize_t>(written.size()));
  const std::string frame = control.read();
  // The frame must also fit the 8192 bytes read() asks for: a longer one would be cut, and
  // response_of_frame refuses a size that differs from the prefix plus 4.
  EXPECT_GT(frame.size(), 4096u);
  const auto answer = response_of_frame(frame);
  ASSERT_TRUE(answer);
  const auto* listed = answer->get_if<response::BranchList>();
  ASSERT_NE(listed, nullptr) << answer->name();
  EXPECT_EQ(listed->value.branches.size(), 101u) << "the default branch and the hundred";
}

TEST_F(ControlFileTest, ProcessesUsingTheFileAtOnceEachReadTheirOwnResponse) {
  const std::string path = mounted_->mount_point() / ".quorvelfs/control";
  // Built before the fork, because a child of a threaded process must not allocate: another thread
  // may have held the allocator's lock.
  const std::string child_request = request_frame(snapshot_list_request());
  // Three one-way pipes set the order: the child reports its write on wrote, waits on go, and
  // returns the frame it read on answer.
  int wrote[2];
  int go[2];
  int answer[2];
  ASSERT_EQ(::pipe(wrote), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Plain system calls only: the parent's serving threads are not here.
    const int fd = ::open(path.c_str(), O_RDWR);
    const bool sent = fd >= 0 && ::pwrite(fd, child_request.data(), child_request.size(), 0) ==
                                     static_cast<ssize_t>(child_request.size());
    // The byte is sent after a failure too, as 0, so the parent fails its check on sent instead of
    // waiting.
    char byte = sent ? 1 : 0;
    (void)!::write(wrote[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);
    char frame[8192];
    // Uses the descriptor open since before the parent's exchange. If this fails nothing is sent,
    // and the parent reports 0 bytes.
    const ssize_t got = fd >= 0 ? ::pread(fd, frame, sizeof frame, 0) : -1;
    if (got > 0)
      (void)!::write(answer[1], frame, static_cast<std::size_t>(got));
    ::_exit(0);
  }
  ::close(wrote[1]);
  ::close(go[0]);
  ::close(answer[1]);
  char sent = 0;
  // Blocks until the child's request is written. With the parent's own write end closed, a child
  // that dies early gives 0 here rather than a hang.
  ASSERT_EQ(::read(wrote[0], &sent, 1), 1);
  ASSERT_EQ(sent, 1);

  // Our open, request, read and close land between the child's write and
  // its read.
  {
    const ControlFile control(*mounted_);
    ASSERT_GT(control.write(request_frame(branch_list_request())), 0);
    const auto ours = response_of_frame(control.read());
    ASSERT_TRUE(ours);
    EXPECT_NE(ours->get_if<response::BranchList>(), nullptr) << ours->name();
  }
  (void)!::write(go[1], &sent, 1);
  std::string childs;
  char chunk[8192];
  // Ends when the child exits and its write end closes; this needs the parent's copy of answer[1]
  // closed above.
  for (ssize_t got; (got = ::read(answer[0], chunk, sizeof chunk)) > 0;)
    childs.append(chunk, static_cast<std::size_t>(got));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(wrote[0]);
  ::close(go[1]);
  ::close(answer[0]);

  const auto theirs = response_of_frame(childs);
  ASSERT_TRUE(theirs) << childs.size() << " bytes";
  // The two processes asked for different listings, so a response delivered to the wrong one shows
  // by its type.
  EXPECT_NE(theirs->get_if<response::SnapshotList>(), nullptr) << theirs->name();
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
