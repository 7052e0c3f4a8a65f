// The loopback REST client: which pid files name a usable endpoint, how the
// head of an answer is judged, and how chunked bodies are decoded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include "qv_background/activity_feed/chunked_reader.hpp"
#include "qv_background/activity_feed/http_get.hpp"
#include "qv_background/activity_feed/rest_endpoint.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_server/paths.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "raw_http_server.hpp"

namespace qv_background::activity_feed {
namespace {

using testing::RawHttpServer;

// ---- Endpoints ------------------------------------------------------------

class EndpointTest : public ::testing::Test {
 protected:
  // Overwrites any earlier pid file. Everything but pid and host is fixed and well formed, so
  // those two alone decide whether an endpoint is found. The temporary stream is closed, and the
  // file complete, when the statement ends.
  std::filesystem::path write_pid_file(std::uint64_t pid, std::string_view host) {
    std::ofstream(pid_file_) << R"({"pid": )" << pid
                             << R"(, "version": "v", "started_at": "2024-01-01T00:00:00Z", )"
                             << R"("control_sock": "/tmp/none.sock", "rest": {"host": ")" << host
                             << R"(", "port": 4100}})";
    return pid_file_;
  }
  // Holds the daemon's instance lock, as a running daemon does.
  qv_base::UniqueFd hold_instance_lock() {
    const auto path = qv_server::paths::instance_lock_path(pid_file_);
    qv_base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    EXPECT_TRUE(fd.valid());
    // A flock belongs to the open file description, not to the process. The code under test
    // opening the same file therefore finds it locked, although it runs in this very process. The
    // lock lasts as long as the returned descriptor, so the caller has to keep it.
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
  }

  // Has to stay above pid_file_, whose initializer uses it.
  qv_testkit::TempDir dir_{"qv-rest-endpoint"};
  std::filesystem::path pid_file_ = dir_.path() / "server.pid";
};

// Hosts are accepted by their spelling, not by what a resolver would make of them. The long form
// of ::1 and other 127.x.x.x addresses pass, while "LOCALHOST", the short form "127.1" and the
// IPv4-mapped address do not.
TEST_F(EndpointTest, OnlyHostsOfThisMachineAreUsed) {
  const struct {
    std::string_view host;
    bool used;
  } cases[] = {
      {"127.0.0.1", true},    {"127.0.0.2", true}, {"0:0:0:0:0:0:0:1", true},
      {"::1", true},          {"localhost", true}, {"LOCALHOST", false},
      {"[::1]", false},       {"0.0.0.0", false},  {"127.1", false},
      {"example.com", false}, {"10.0.0.1", false}, {"::ffff:127.0.0.1", false},
  };
  for (const auto& c : cases) {
    // The pid of the test itself is certainly alive, so only the host can make the lookup fail.
    write_pid_file(static_cast<std::uint64_t>(::getpid()), c.host);
    const auto endpoint = running_daemon_rest_endpoint(pid_file_);
    EXPECT_EQ(endpoint.has_value(), c.used) << c.host;
    if (endpoint) {
      EXPECT_EQ(endpoint->host, c.host);
      EXPECT_EQ(endpoint->port, 4100);
    }
  }
}

// Either proof is enough. Pid 0 must not count by itself: kill(0, 0) addresses the caller's own
// process group and would succeed. 2147483648 is 2^31, one more than a signed 32-bit pid_t can
// hold, so it would turn negative and name a process group instead of a process.
TEST_F(EndpointTest, ADaemonCountsAsRunningByItsLockOrALivePid) {
  const struct {
    std::string_view name;
    std::uint64_t pid;
    bool lock_held;
    bool used;
  } cases[] = {
      {"pid 0 without the lock", 0, false, false},
      {"pid 0 with the lock", 0, true, true},
      {"this process", static_cast<std::uint64_t>(::getpid()), false, true},
      // Read as a pid_t it is -1, and kill(-1, 0) succeeds: it must not
      // make any corrupt pid file look like a running daemon.
      {"pid 4294967295", 4294967295u, false, false},
      {"pid 2147483648", 2147483648u, false, false},
  };
  for (const auto& c : cases) {
    write_pid_file(c.pid, "127.0.0.1");
    // Lives for one iteration; its end releases the lock, so the next case starts without it.
    std::optional<qv_base::UniqueFd> lock;
    if (c.lock_held)
      lock.emplace(hold_instance_lock());
    EXPECT_EQ(running_daemon_rest_endpoint(pid_file_).has_value(), c.used) << c.name;
  }
}

TEST_F(EndpointTest, UnreadablePidFilesNameNoEndpoint) {
  EXPECT_FALSE(running_daemon_rest_endpoint(pid_file_));  // missing
  std::ofstream(pid_file_) << "{not json";
  EXPECT_FALSE(running_daemon_rest_endpoint(pid_file_));
  // Valid JSON with a live pid, so the missing "rest" entry is the sole reason for finding no
  // endpoint.
  std::ofstream(pid_file_) << R"({"pid": )" << ::getpid()
                           << R"(, "version": "v", "started_at": "x", "control_sock": "/s"})";
  EXPECT_FALSE(running_daemon_rest_endpoint(pid_file_)) << "no rest entry";
}

// ---- Heads ----------------------------------------------------------------

constexpr std::string_view kEventStream = "text/event-stream";

// How one request ended. fetch() sets exactly one member: the decoded body, the reason the daemon
// counts as unavailable, or the text of a failure.
struct Outcome {
  std::optional<std::string> body = std::nullopt;
  std::optional<std::string> unavailable = std::nullopt;
  std::optional<std::string> failed = std::nullopt;
};

// Sorts the result of open_get. Unavailable means a well-formed head with an unsuitable status or
// type; Failed means that no usable head was obtained. A body that breaks off with an error is
// also a failure, marked by the prefix "body: ".
Outcome fetch(RawHttpServer& server, std::string_view accept = kEventStream,
              const HttpTimings& timings = {}) {
  auto body = open_get("127.0.0.1", server.port(), "/api/v1/metrics/tokens", accept, timings);
  if (!body) {
    if (const auto* unavailable = std::get_if<Unavailable>(&body.error()))
      return {.unavailable = unavailable->text};
    return {.failed = std::get<Failed>(body.error()).error.with_causes()};
  }
  const auto text = body->read_to_string();
  if (!text)
    return {.failed = "body: " + text.error().to_string()};
  return {.body = *text};
}

TEST(OpenGet, SendsSixRequestLines) {
  RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}");
  auto body = open_get("127.0.0.1", server.port(), "/api/v1/feedback-deliveries?channel=tray",
                       "application/json");
  ASSERT_TRUE(body);
  // request() joins the server's thread, which ends because this server closes after its reply.
  // The small reply waits in the client's socket, so the body can still be read afterwards. The
  // sixth line is the empty one that ends the head.
  EXPECT_EQ(server.request(),
            "GET /api/v1/feedback-deliveries?channel=tray HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "Accept: application/json\r\n"
                "Cache-Control: no-cache\r\n"
                "Connection: close\r\n"
                "\r\n");
  EXPECT_EQ(body->read_to_string().value_or("?"), "{}");
}

TEST(OpenGet, JudgesTheHead) {
  // 70 KiB on one line exceeds the 65536 bytes allowed for the whole head. The limit named in the
  // expected error is what remains after the status line: "HTTP/1.1 200 OK\r\n" takes 17 bytes,
  // and 65536 - 17 = 65519.
  const std::string big_header = "X-Padding: " + std::string(70 * 1024, 'a') + "\r\n";
  const struct {
    std::string_view name;
    std::string reply;
    Outcome expected;
  } cases[] = {
      {"HTTP/1.0 is accepted",
       "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\n\r\nhello",
       {.body = "hello"}},
      {"404 with the right type",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/event-stream\r\n\r\n",
       {.unavailable = "HTTP 404"}},
      {"upper case with a charset",
       "HTTP/1.1 200 OK\r\nCONTENT-TYPE:  TEXT/EVENT-STREAM; CHARSET=UTF-8 \r\n\r\nx",
       {.body = "x"}},
      {"a prefix-only type",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event\r\n\r\n",
       {.unavailable = "response is not text/event-stream"}},
      {"no type at all",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       {.unavailable = "response is not text/event-stream"}},
      {"the last of two types counts (wrong)",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Type: text/html\r\n\r\n",
       {.unavailable = "response is not text/event-stream"}},
      {"the last of two types counts (right)",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Type: text/event-stream\r\n\r\ny",
       {.body = "y"}},
      {"gzip, chunked selects the chunked form",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: gzip, chunked\r\n"
       "\r\n3\r\nabc\r\n0\r\n\r\n",
       {.body = "abc"}},
      {"the status is tested before the type",
       "HTTP/1.1 503 Busy\r\n\r\n",
       {.unavailable = "HTTP 503"}},
      {"a head ending at the end of the stream",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n",
       {.body = ""}},
      {"lines without a colon are ignored",
       "HTTP/1.1 200 OK\r\nnonsense\r\nContent-Type: text/event-stream\r\n\r\nz",
       {.body = "z"}},
      {"a status line without a number",
       "HTTP/1.1 OK\r\n\r\n",
       {.failed = R"(malformed HTTP status line "HTTP/1.1 OK\r\n")"}},
      {"a status above 65535",
       "HTTP/1.1 70000 Big\r\n\r\n",
       {.failed = R"(malformed HTTP status line "HTTP/1.1 70000 Big\r\n")"}},
      {"nothing at all", "", {.failed = R"(malformed HTTP status line "")"}},
      {"a head of more than 64 KiB",
       "HTTP/1.1 200 OK\r\n" + big_header + "Content-Type: text/event-stream\r\n\r\n",
       {.failed =
            "reading the HTTP response head (at most 65536 bytes): line longer than 65519 bytes"}},
      {"a head that is not UTF-8",
       "HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n",
       {.failed = "reading the HTTP response head (at most 65536 bytes): stream did not contain "
                  "valid UTF-8"}},
  };
  for (const auto& c : cases) {
    // One server per case, as each serves a single connection.
    RawHttpServer server(c.reply);
    const Outcome got = fetch(server);
    // All three members are compared, so a case also fails when the right text turns up under the
    // wrong kind of outcome.
    EXPECT_EQ(got.body, c.expected.body) << c.name;
    EXPECT_EQ(got.unavailable, c.expected.unavailable) << c.name;
    EXPECT_EQ(got.failed, c.expected.failed) << c.name;
  }
}

TEST(OpenGet, ARefusedConnectionFails) {
  std::uint16_t port = 0;
  {
    // Borrows a free port from the kernel and gives it up again at the end of the block, so that
    // nothing listens there when the client connects.
    RawHttpServer closed("");
    port = closed.port();
  }
  const auto body = open_get("127.0.0.1", port, "/", "application/json");
  ASSERT_FALSE(body);
  // A refused connection has to be Failed, not Unavailable, since no answer was received to judge.
  // The text comes from the system and is not compared.
  ASSERT_TRUE(std::holds_alternative<Failed>(body.error()));
}

TEST(OpenGet, SilenceEndsAtTheReceiveTimeOut) {
  // A short receive limit keeps both halves quick; the connect limit plays no part, as the server
  // accepts at once.
  const HttpTimings quick{.connect = std::chrono::seconds(3),
                          .receive = std::chrono::milliseconds(200)};
  {
    // Silence before the first byte: the time-out strikes while the head is being read, so
    // open_get itself fails. fetch() has dropped its connection by the time it returns, which lets
    // the holding server finish at the end of the block.
    RawHttpServer server("", RawHttpServer::AfterReply::HoldUntilClientCloses);
    const Outcome head = fetch(server, kEventStream, quick);
    ASSERT_TRUE(head.failed);
    EXPECT_TRUE(head.failed->starts_with("reading the HTTP response head (at most 65536 bytes): "))
        << *head.failed;
  }
  RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n",
                       RawHttpServer::AfterReply::HoldUntilClientCloses);
  // Silence after the head: opening succeeds and the time-out shows up in a later read. `body` is
  // declared after `server` and so destroyed first, closing the connection. In the other order the
  // server's destructor would wait for a client that is still connected.
  auto body = open_get("127.0.0.1", server.port(), "/", kEventStream, quick);
  ASSERT_TRUE(body);
  std::string line;
  // "data: 1\n" is 8 bytes, so the count includes the line feed.
  ASSERT_EQ(body->read_line(line).value_or(0), 8u);
  const auto silent = body->read_line(line);
  ASSERT_FALSE(silent);
  // The time-out arrives as WouldBlock, which lets a caller tell silence from a stream that ended.
  EXPECT_EQ(silent.error().kind(), qv_base::IoErrorKind::WouldBlock);
}

// ---- Chunked bodies -------------------------------------------------------

class StringSource final : public ByteSource {
 public:
  // Serves the wire bytes from memory, so chunk decoding can be tested without a socket.
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<std::size_t, qv_base::IoError> read(std::span<char> buffer) override {
    // Once all bytes are handed out the count is 0, which readers take as the end of the stream,
    // just like a closed connection.
    const std::size_t count = std::min(buffer.size(), bytes_.size() - offset_);
    std::copy_n(bytes_.data() + offset_, count, buffer.data());
    offset_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

// Stacks the readers: raw bytes, a buffer in which size lines can be found, the chunk decoder, and
// a buffer that collects the decoded body. Each layer owns the one below it, so the whole chain
// ends with `body`.
std::expected<std::string, qv_base::IoError> decode(std::string wire) {
  BufferedReader inner(std::make_unique<StringSource>(std::move(wire)));
  BufferedReader body(std::make_unique<ChunkedReader>(std::move(inner)));
  return body.read_to_string();
}

// 1a is hexadecimal for 1 * 16 + 10 = 26, the length of data26. Blanks around the whole line are
// trimmed before the extension is cut off at ";", so "  1a  " is fine while "1a ;" leaves "1a "
// and fails. The last case is 16^16 = 2^64, one more than 64 bits can hold.
TEST(ChunkedReader, ReadsChunkSizes) {
  const std::string data26(26, 'd');
  const struct {
    std::string_view size_line;
    std::optional<std::string> error;
  } cases[] = {
      {"1a", std::nullopt},
      {"1A", std::nullopt},
      {"1a;name=value", std::nullopt},
      {"+1a", std::nullopt},
      {"  1a  ", std::nullopt},
      {"1a ;", R"(bad chunk size "1a ")"},
      {"", R"(bad chunk size "")"},
      {"-1a", R"(bad chunk size "-1a")"},
      {"0x1a", R"(bad chunk size "0x1a")"},
      {"10000000000000000", R"(bad chunk size "10000000000000000")"},
  };
  for (const auto& c : cases) {
    const auto body = decode(std::string(c.size_line) + "\r\n" + data26 + "\r\n0\r\n\r\n");
    if (c.error) {
      ASSERT_FALSE(body) << c.size_line;
      EXPECT_EQ(body.error().to_string(), *c.error);
      // The kind matters as well as the text: a bad size is broken data, not a failed connection.
      EXPECT_EQ(body.error().kind(), qv_base::IoErrorKind::InvalidData);
    } else {
      EXPECT_EQ(body.value_or("?"), data26) << c.size_line;
    }
  }
}

// A close is a normal end of the body either within a chunk's data or where a size line is due.
// The two bytes after a chunk must arrive, but their values aren't checked: "XY" passes for a line
// end, while a lone "\r" is an error.
TEST(ChunkedReader, EndsOnTheLastChunkOrTheConnection) {
  const struct {
    std::string_view name;
    std::string wire;
    std::optional<std::string> body;
  } cases[] = {
      {"nothing is read after the last chunk", "2\r\nab\r\n0\r\n\r\nGARBAGE\r\n", "ab"},
      {"closing bytes are skipped unseen", "2\r\nabXY3\r\ncde\r\n0\r\n", "abcde"},
      {"a close inside a chunk ends the body", "5\r\nab", "ab"},
      {"a close before a size line ends the body", "2\r\nab\r\n", "ab"},
      {"a close before the closing bytes fails", "2\r\nab\r", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto body = decode(c.wire);
    // An error is mapped to an empty optional. The last case thus expects the read as a whole to
    // fail, even though "ab" had already been decoded.
    EXPECT_EQ(body ? std::optional(*body) : std::nullopt, c.body) << c.name;
  }
}

// The same rule through a real connection and open_get: size 10 is hexadecimal and announces 16
// bytes, but only the 5 of ": cut" arrive before the close. They are kept and follow the first
// chunk's "data".
TEST(ChunkedReader, AChunkedAnswerEndsAtACloseInsideAChunk) {
  RawHttpServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\ndata\r\n10\r\n: cut");
  EXPECT_EQ(fetch(server).body, "data: cut");
}

}  // namespace
}  // namespace qv_background::activity_feed
