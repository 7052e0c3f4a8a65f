/*
 * Forks a child that runs a DaemonServer and ties it to the test process by pipes: one carries the
 * start report, two carry one-byte requests and answers for memory measurements. The constructor
 * prepares the directories, waits until no other thread runs, forks, and returns only once the
 * child has said "ready". After that the test reaches the child through its socket and learns what
 * it did from the files in its directory and from /proc. The free functions are the client side:
 * they give up root in a fork, connect, send, and collect replies.
 */
#include "peer_daemon.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"
#include "qv_logging/formatting_subscriber.hpp"
#include "qv_platform/socket_rights.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/pipe.hpp"
#include "qv_testkit/sole_thread.hpp"
#include "qv_trace/filter.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

namespace fs = std::filesystem;

// How long the threads of earlier tests may take to end; they end as soon
// as what they waited for went with their test.
constexpr std::chrono::seconds kLeftThreadsPatience{60};

// The child opens its logs and the parent reads them through this one function, so both agree on
// the names.
fs::path log_path(const fs::path& directory, LogFormat format) {
  return directory / (format == LogFormat::json ? "daemon.json" : "daemon.log");
}

using qv_testkit::read_file;

// A write may take only part of the bytes, so the rest is tried again: of 10 bytes with 4 taken,
// the next turn offers 6. Empty input succeeds without a write.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// Both log files at once, as a daemon with two outputs would write them.
class BothFormats final : public qv_trace::Subscriber {
 public:
  BothFormats(std::string_view filter, int plaintext_fd, int json_fd)
      : plaintext_(parsed(filter), {.format = qv_logging::RecordFormat::plaintext},
                   writer(plaintext_fd)),
        json_(parsed(filter), {.format = qv_logging::RecordFormat::json}, writer(json_fd)) {}

  [[nodiscard]] bool enabled(qv_trace::Level level, std::string_view target) const override {
    // Both formatters are built from the same filter text, so asking one answers for both.
    return plaintext_.enabled(level, target);
  }
  void event(const qv_trace::Event& event) override {
    plaintext_.event(event);
    json_.event(event);
  }
  void enter(const qv_trace::SpanRecord&) override {}
  void exit(const qv_trace::SpanRecord&) override {}

 private:
  static qv_trace::Filter parsed(std::string_view filter) {
    return qv_trace::Filter::parse(filter).value();
  }
  static qv_logging::redacting_writer::RedactingMakeWriter writer(int fd) {
    // The writer captures the bare descriptor and does not own it, so the descriptor must stay
    // open as long as the subscriber. serve() declares the descriptors before the subscriber for
    // that reason.
    return qv_logging::redacting_writer::RedactingMakeWriter(
        [fd](std::string_view bytes) -> std::expected<void, std::error_code> {
          if (!write_all(fd, bytes))
            return std::unexpected(std::error_code(errno, std::system_category()));
          return {};
        });
  }

  qv_logging::FormattingSubscriber plaintext_;
  qv_logging::FormattingSubscriber json_;
};

qv_base::UniqueFd open_for_append(const fs::path& path) {
  return qv_base::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

#if defined(__SANITIZE_ADDRESS__)
// Hands what the address sanitizer keeps of freed memory back to the
// system, so that a resident size measures what the program holds.
extern "C" void __sanitizer_purge_allocator();
void settle_memory() {
  __sanitizer_purge_allocator();
}
#elif defined(__SANITIZE_THREAD__)
// Hands back the thread sanitizer's shadow of the memory the daemon touched,
// freed requests included, which a resident size would count as the
// daemon's. The sanitizer forgets the accesses it had seen, so a race whose
// two sides straddle a measurement goes unreported: only these tests measure.
extern "C" void __tsan_flush_memory();
void settle_memory() {
  __tsan_flush_memory();
}
#else
void settle_memory() {}
#endif

// Answers each byte on `requests` with one on `answers` once the memory
// has settled, on the daemon's own runtime thread.
asio::awaitable<void> answer_memory_requests(int requests, int answers) {
  // The descriptor object takes ownership of `requests`, hence the release() at the call;
  // `answers` is only borrowed from serve(), whose frame outlives io.run().
  asio::posix::stream_descriptor channel(co_await asio::this_coro::executor, requests);
  std::array<char, 1> byte{};
  for (;;) {
    std::error_code error;
    // Waiting here suspends only this coroutine, so the server keeps running on the same
    // io_context. A closed pipe arrives in `error` and ends the loop instead of throwing.
    co_await asio::async_read(channel, asio::buffer(byte),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error)
      co_return;
    // Settling comes before the answer, because the parent reads the resident size as soon as the
    // byte arrives.
    settle_memory();
    if (!write_all(answers, "m"))
      co_return;
  }
}

// The daemon's life in the child: it reports "ready" (or why not) on
// `report_fd`, then serves until it is killed.
[[noreturn]] void serve(const fs::path& directory, const fs::path& socket,
                        server::DaemonOptions options, std::string_view log_filter, int report_fd,
                        qv_testkit::Pipe memory_requests, qv_testkit::Pipe memory_answers) {
  // A fake tool reads its standard input to the end: never the test's.
  const qv_base::UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const qv_base::UniqueFd output = open_for_append(directory / "output");
  // dup2 leaves close-on-exec off on the new descriptors, so tools the daemon starts inherit these
  // three streams, while the originals close at exec. Exiting here reports nothing, and the parent
  // then sees an empty report.
  if (::dup2(nothing.get(), 0) < 0 || ::dup2(output.get(), 1) < 0 || ::dup2(output.get(), 2) < 0)
    ::_exit(3);
  const qv_base::UniqueFd plaintext = open_for_append(log_path(directory, LogFormat::plaintext));
  const qv_base::UniqueFd json = open_for_append(log_path(directory, LogFormat::json));
  BothFormats subscriber(log_filter, plaintext.get(), json.get());
  // Installed before the server is created, so that events from its creation reach the logs too.
  const qv_trace::ScopedSubscriber installed(subscriber);

  // Made after the fork, so no Asio state is shared with the parent.
  asio::io_context io;
  auto server = server::DaemonServer::create(io.get_executor(), socket,
                                             server::DaemonState::new_with_options(options));
  if (!server) {
    (void)write_all(report_fd, "failed: " + server.error().text());
    ::_exit(2);
  }
  (void)write_all(report_fd, "ready");
  ::close(report_fd);
  // The child drops its copies of the parent's ends. If it kept this write end, its own read of
  // requests could never see the end of the pipe.
  memory_requests.write_end.reset();
  memory_answers.read_end.reset();
  asio::co_spawn(io, server->run(), asio::detached);
  asio::co_spawn(
      io,
      answer_memory_requests(memory_requests.read_end.release(), memory_answers.write_end.get()),
      asio::detached);
  // Both coroutines make progress only inside this call. Should it return, _exit ends the child
  // without unwinding into the test code it was forked from.
  io.run();
  ::_exit(0);
}

}  // namespace

PeerDaemon::PeerDaemon(const fs::path& directory, server::DaemonOptions options,
                       std::string_view log_filter)
    : directory_(directory), socket_(directory / "run" / "daemon.sock") {
  fs::create_directories(socket_.parent_path());
  // Nobody needs to pass through this directory to reach the socket, but is given only the `run`
  // directory below it, not the one holding the logs.
  fs::permissions(directory_, fs::perms(0755));
  if (::chown(socket_.parent_path().c_str(), kNobody, kNobody) != 0)
    throw std::runtime_error("chown of the socket directory: " + std::string(std::strerror(errno)));

  // A thread an earlier test left running (a close that waited for a FUSE
  // server until its mount went, say) may hold the allocator's or the
  // sanitizer's lock at the fork, and the daemon would wait for it for ever.
  if (const auto alone = qv_testkit::await_sole_thread(kLeftThreadsPatience); !alone)
    throw std::runtime_error("the daemon cannot be forked: " + alone.error());
  // The pipes must exist before the fork, for both processes to hold their ends.
  qv_testkit::Pipe report = qv_testkit::make_pipe();
  qv_testkit::Pipe memory_requests = qv_testkit::make_pipe();
  qv_testkit::Pipe memory_answers = qv_testkit::make_pipe();
  pid_ = ::fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed for the daemon process");
  if (pid_ == 0) {
    report.read_end.reset();
    // serve() never returns, so the child never reaches the parent's half below.
    serve(directory_, socket_, std::move(options), log_filter, report.write_end.release(),
          std::move(memory_requests), std::move(memory_answers));
  }
  // Without this the parent would hold a write end itself, and the read loop below would never see
  // the end of the report.
  report.write_end.reset();
  memory_requests_ = std::move(memory_requests.write_end);
  memory_answers_ = std::move(memory_answers.read_end);
  std::string said;
  std::array<char, 512> chunk{};
  // Reads up to the end of the pipe, which comes when the child closes its end or dies, so a crash
  // at startup cannot hang the test.
  for (ssize_t count; (count = ::read(report.read_end.get(), chunk.data(), chunk.size())) != 0;) {
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      break;
    said.append(chunk.data(), static_cast<std::size_t>(count));
  }
  if (said != "ready") {
    // A constructor that throws gets no destructor call, so the child must be killed and reaped
    // here.
    kill();
    throw std::runtime_error("the daemon did not start: " + said);
  }
}

PeerDaemon::~PeerDaemon() {
  kill();
}

void PeerDaemon::kill() {
  // Makes a second call harmless, such as the destructor's after a test's own kill. It also keeps
  // -1 away from ::kill, where it would mean every process the caller may signal.
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGKILL);
  // Reaping leaves no zombie and means the daemon is gone when this returns.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may be given to another process, so it is forgotten.
  pid_ = -1;
}

std::string PeerDaemon::log(LogFormat format) const {
  return read_file(log_path(directory_, format));
}

std::string PeerDaemon::output() const {
  return read_file(directory_ / "output");
}

std::size_t PeerDaemon::resident_bytes() const {
  char answer = 0;
  // The one-byte exchange makes the measurement wait until the daemon has settled its memory.
  if (!write_all(memory_requests_.get(), "m") || ::read(memory_answers_.get(), &answer, 1) != 1)
    throw std::runtime_error("the daemon did not settle its memory");
  std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
  std::size_t size_pages = 0;
  std::size_t resident_pages = 0;
  // The first two fields of statm are total and resident size in pages: with 4096-byte pages, 2560
  // resident pages give 10485760 bytes.
  statm >> size_pages >> resident_pages;
  return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool drop_to_nobody() {
  // The user goes last, because changing the groups needs the privilege that setuid gives up. The
  // chain stops at the first failure.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
         ::geteuid() == kNobody;
}

std::string as_nobody(const std::function<std::string()>& script) {
  // Only the child loses root, so the test process keeps its own. What the script changes in
  // captured variables stays in the child; just the string comes back.
  qv_testkit::ForkedCall call([&] {
    if (!drop_to_nobody())
      return std::string("<could not drop to nobody>");
    return script();
  });
  return call.result();
}

std::string round_trip(const fs::path& socket, std::string_view bytes) {
  const qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return std::string("<connect: ") + std::strerror(errno) + ">";
  const timeval bound{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  (void)::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply;
  std::array<char, 4096> chunk{};
  // The daemon's close, an error and a timeout all end the loop alike, so the reply may be partial
  // or empty. The 60 s bound starts anew with each read.
  for (ssize_t count; (count = ::read(fd.get(), chunk.data(), chunk.size())) > 0;)
    reply.append(chunk.data(), static_cast<std::size_t>(count));
  return reply;
}

qv_base::UniqueFd send_with_descriptors(const fs::path& socket, std::string_view bytes,
                                        std::span<const int> descriptors) {
  qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      qv_platform::send_with_rights(fd.get(), bytes, descriptors).value_or(0) != bytes.size())
    return {};
  return fd;
}

// The connection stays the caller's and is not closed here, so it fits a descriptor from
// send_with_descriptors.
std::string read_reply(int connection) {
  const timeval bound{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  std::string reply;
  std::array<char, 4096> chunk{};
  for (ssize_t count; (count = ::read(connection, chunk.data(), chunk.size())) > 0;)
    reply.append(chunk.data(), static_cast<std::size_t>(count));
  return reply;
}

// Matches do not overlap, since each search resumes after the last match: "aa" in "aaaa" is found
// at 0 and 2, giving 2. `text` must not be empty, as the search advances by its length.
std::size_t occurrences(std::string_view haystack, std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(text); at != std::string_view::npos;
       at = haystack.find(text, at + text.size()))
    ++count;
  return count;
}

}  // namespace qv_fs_snapshots_daemon::peer_testing
