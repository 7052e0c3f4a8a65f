// Direct writes with buffered readers beside them, as databases and
// xfstests mix them: one thread writes a file's region again and again with
// asynchronous O_DIRECT writes (io_submit), each round's pages holding the
// round's number, while readers read the region through the page cache.
// Every read must show, page by page, a round the file has held: none older
// than the last write completed before the read began. After each completed
// write a buffered read must show that write.
//
//   quorvelfs_direct_write_readers FILE ROUNDS
//
// Prints "<rounds> rounds, no stale read" and exits 0, or names the first
// stale read and exits 1.

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kPages = 16;
constexpr std::size_t kRegionBytes = kPageBytes * kPages;
constexpr int kReaders = 3;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "direct_write_readers: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// Page-aligned memory, as O_DIRECT wants it.
class AlignedRegion {
 public:
  AlignedRegion() {
    void* mapped =
        ::mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
      fail("mmap");
    bytes_ = static_cast<std::uint8_t*>(mapped);
  }
  AlignedRegion(const AlignedRegion&) = delete;
  AlignedRegion& operator=(const AlignedRegion&) = delete;
  ~AlignedRegion() { ::munmap(bytes_, kRegionBytes); }

  [[nodiscard]] std::uint8_t* data() const { return bytes_; }

  void fill(std::uint32_t round) const {
    for (std::size_t at = 0; at < kRegionBytes; at += sizeof round)
      std::memcpy(bytes_ + at, &round, sizeof round);
  }

  // The round page `page` holds; none when its words disagree (a torn page).
  [[nodiscard]] std::optional<std::uint32_t> round_of_page(std::size_t page) const {
    std::uint32_t first = 0;
    std::memcpy(&first, bytes_ + page * kPageBytes, sizeof first);
    for (std::size_t at = 0; at < kPageBytes; at += sizeof first) {
      std::uint32_t word = 0;
      std::memcpy(&word, bytes_ + page * kPageBytes + at, sizeof word);
      if (word != first)
        return std::nullopt;
    }
    return first;
  }

 private:
  std::uint8_t* bytes_ = nullptr;
};

// One asynchronous I/O context, for writes waited for one at a time.
class AioContext {
 public:
  AioContext() {
    if (::syscall(SYS_io_setup, 1, &context_) != 0)
      fail("io_setup");
  }
  AioContext(const AioContext&) = delete;
  AioContext& operator=(const AioContext&) = delete;
  ~AioContext() { ::syscall(SYS_io_destroy, context_); }

  void write(int fd, const AlignedRegion& region) const {
    iocb request{};
    request.aio_fildes = static_cast<std::uint32_t>(fd);
    request.aio_lio_opcode = IOCB_CMD_PWRITE;
    request.aio_buf = reinterpret_cast<std::uint64_t>(region.data());
    request.aio_nbytes = kRegionBytes;
    request.aio_offset = 0;
    iocb* requests[] = {&request};
    if (::syscall(SYS_io_submit, context_, 1, requests) != 1)
      fail("io_submit");
    io_event done{};
    while (::syscall(SYS_io_getevents, context_, 1, 1, &done, nullptr) != 1) {
      if (errno != EINTR)
        fail("io_getevents");
    }
    if (done.res != static_cast<std::int64_t>(kRegionBytes)) {
      errno = done.res < 0 ? static_cast<int>(-done.res) : EIO;
      fail("asynchronous write");
    }
  }

 private:
  aio_context_t context_ = 0;
};

void read_region(int fd, const AlignedRegion& into) {
  std::size_t got = 0;
  while (got < kRegionBytes) {
    const ssize_t count =
        ::pread(fd, into.data() + got, kRegionBytes - got, static_cast<off_t>(got));
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      fail("buffered read");
    got += static_cast<std::size_t>(count);
  }
}

class StaleReads {
 public:
  void report(const std::string& text) {
    const std::lock_guard lock(mutex_);
    if (!first_)
      first_ = text;
  }
  [[nodiscard]] std::optional<std::string> first() {
    const std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> first_;
};

// Checks that every page of `read` holds a round in [oldest, newest].
void check_pages(const AlignedRegion& read, std::uint32_t oldest, std::uint32_t newest,
                 std::string_view who, StaleReads& stale) {
  for (std::size_t page = 0; page < kPages; ++page) {
    const auto round = read.round_of_page(page);
    if (!round || *round < oldest || *round > newest) {
      stale.report(std::string(who) + " read page " + std::to_string(page) + " as round " +
                   (round ? std::to_string(*round) : std::string("(torn)")) +
                   " when the file held rounds " + std::to_string(oldest) + " to " +
                   std::to_string(newest));
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE ROUNDS\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const auto rounds = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const int writer = ::open(path, O_RDWR | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
  if (writer < 0)
    fail(std::string("open ") + path);
  const AlignedRegion written;
  const AioContext aio;
  const auto write_round = [&](std::uint32_t round) {
    written.fill(round);
    aio.write(writer, written);
  };
  write_round(0);

  std::atomic<std::uint32_t> submitted{0};
  std::atomic<std::uint32_t> completed{0};
  std::atomic<bool> done{false};
  StaleReads stale;
  std::vector<std::thread> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        fail("open for reading");
      const AlignedRegion read;
      const std::string who = "reader " + std::to_string(reader);
      while (!done.load()) {
        const std::uint32_t oldest = completed.load();
        read_region(fd, read);
        check_pages(read, oldest, submitted.load(), who, stale);
      }
      ::close(fd);
    });
  }

  const int checker = ::open(path, O_RDONLY | O_CLOEXEC);
  if (checker < 0)
    fail("open for checking");
  const AlignedRegion checked;
  for (std::uint32_t round = 1; round <= rounds && !stale.first(); ++round) {
    submitted.store(round);
    write_round(round);
    completed.store(round);
    read_region(checker, checked);
    check_pages(checked, round, round, "the read after write " + std::to_string(round), stale);
  }
  done.store(true);
  for (std::thread& reader : readers)
    reader.join();
  ::close(checker);
  ::close(writer);

  if (const auto first = stale.first()) {
    std::printf("stale: %s\n", first->c_str());
    return 1;
  }
  std::printf("%u rounds, no stale read\n", rounds);
  return 0;
}
