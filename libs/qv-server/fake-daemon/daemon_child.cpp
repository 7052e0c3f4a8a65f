/*
 * Plays the part of a daemon whose start can be made to succeed, fail or hang through environment
 * variables. run_daemon_child records the start, reads its knobs, takes the instance lock,
 * listens, writes the pid file, signals readiness and then serves a script. The order matters to
 * clients: when the pid file or the signal appears, the sockets are already open, unless a knob
 * says otherwise. Knobs cut this sequence short at chosen points.
 */
#include "daemon_child.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "qv_base/utf8.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "rest_server.hpp"
#include "socket_server.hpp"

// Declared outside the namespaces because it has to name the C library's global variable.
extern char** environ;

namespace qv_server::fake_daemon {
namespace {

// The defaults describe an ordinary start; a knob that is not given keeps its value here.
struct Knobs {
  // Starts up to this number exit early: with 2, the first and second exit and the third goes on.
  // Without a starts journal each start counts as the first, so any value above 0 ends them all.
  std::uint64_t exit_before_ready = 0;
  bool never_signal = false;
  bool no_pid_file = false;
  bool no_listen = false;
  bool ignore_sigterm = false;
  std::string version = "fake-daemon";
  std::optional<std::string> channel;
  std::optional<std::string> checkout_id;
  std::string log_text;
  std::optional<qv_json::Value> rest;
};

// Keeps a variable that is set but empty apart from one that is not set.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

int fail(const std::string& why) {
  std::cerr << "qv_fake_unified_daemon: " << why << '\n';
  return 1;
}

std::expected<Knobs, std::string> read_knobs() {
  Knobs knobs;
  const auto text = environment("QV_FAKE_DAEMON_START");
  if (!text)
    return knobs;
  const auto parsed = qv_json::parse(*text);
  if (!parsed || !parsed->is_object())
    return std::unexpected("QV_FAKE_DAEMON_START is not a JSON object: " + *text);
  // A missing key leaves the default untouched.
  const auto flag = [&](std::string_view key, bool& into) {
    if (const auto* value = parsed->find(key))
      into = value->as_bool();
  };
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const auto* value = parsed->find(key);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value->as_string());
  };
  if (const auto* value = parsed->find("exit_before_ready"))
    knobs.exit_before_ready = value->as_unsigned();
  flag("never_signal", knobs.never_signal);
  flag("no_pid_file", knobs.no_pid_file);
  flag("no_listen", knobs.no_listen);
  flag("ignore_sigterm", knobs.ignore_sigterm);
  knobs.version = text_of("version").value_or(knobs.version);
  knobs.channel = text_of("channel");
  knobs.checkout_id = text_of("checkout_id");
  knobs.log_text = text_of("log_text").value_or("");
  if (const auto* value = parsed->find("rest"))
    knobs.rest = *value;
  return knobs;
}

// Appends this start to the starts journal; returns how many starts it
// holds now, this one included.
std::uint64_t journal_start(const std::vector<std::string>& args) {
  const auto path = environment("QV_FAKE_DAEMON_STARTS");
  if (!path)
    return 1;
  // Each start is one line, so the line count is the number of earlier starts. A journal that does
  // not exist yet counts as 0.
  std::uint64_t earlier = 0;
  {
    std::ifstream in(*path);
    for (std::string line; std::getline(in, line);)
      ++earlier;
  }
  qv_json::Value line = qv_json::Value::object();
  line.push("pid", static_cast<std::uint64_t>(::getpid()));
  // Equal to the pid when this process leads its own session, which tells a reader whether it was
  // detached.
  line.push("sid", static_cast<std::uint64_t>(::getsid(0)));
  qv_json::Value argv = qv_json::Value::array();
  // Arguments and environment entries may be arbitrary bytes, while JSON text must be valid
  // Unicode.
  for (const auto& arg : args)
    argv.push(qv_base::utf8_lossy(arg));
  line.push("args", std::move(argv));
  qv_json::Value env = qv_json::Value::array();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Only the first equals sign separates: "A=b=c" gives "A" and "b=c". An entry without one
    // becomes a name with an empty value.
    const std::size_t equals = text.find('=');
    qv_json::Value pair = qv_json::Value::array();
    pair.push(qv_base::utf8_lossy(text.substr(0, equals)));
    pair.push(qv_base::utf8_lossy(equals == std::string_view::npos ? "" : text.substr(equals + 1)));
    env.push(std::move(pair));
  }
  line.push("env", std::move(env));
  std::ofstream(*path, std::ios::app) << qv_json::to_compact(line) << '\n';
  return earlier + 1;
}

// Written whole under a temporary name and renamed, so a client never reads
// half a pid file.
bool write_pid_file(const std::string& path, const Knobs& knobs, const std::string& socket,
                    std::optional<std::uint16_t> rest_port) {
  qv_json::Value record = qv_json::Value::object();
  record.push("pid", static_cast<std::uint64_t>(::getpid()));
  record.push("version", knobs.version);
  record.push("started_at", "2024-01-01T00:00:00Z");
  record.push("control_sock", socket);
  if (rest_port) {
    qv_json::Value rest = qv_json::Value::object();
    rest.push("host", "127.0.0.1");
    rest.push("port", static_cast<std::uint64_t>(*rest_port));
    record.push("rest", std::move(rest));
  }
  if (knobs.channel)
    record.push("channel", *knobs.channel);
  if (knobs.checkout_id)
    record.push("checkout_id", *knobs.checkout_id);
  // The same directory keeps the rename within one file system, where it replaces an older pid
  // file in a single step. The block below closes the stream before that.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary);
    out << qv_json::to_compact(record);
    if (!out)
      return false;
  }
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

// pause() returns after a handled signal, hence the loop. As this never returns, the caller's lock
// stays held.
[[noreturn]] void idle_forever() {
  while (true)
    ::pause();
}

}  // namespace

int run_daemon_child(const std::vector<std::string>& args) {
  // Comes before anything that can fail, so starts with bad knobs or a planned early exit are
  // counted too.
  const std::uint64_t start = journal_start(args);
  const auto knobs = read_knobs();
  if (!knobs)
    return fail(knobs.error());
  // Written before the early exit, so that a failing start leaves its log text as well.
  std::cerr << knobs->log_text << std::flush;
  if (start <= knobs->exit_before_ready)
    return 3;
  // Takes effect before the pid file exists, so a client that learns the pid there cannot send
  // SIGTERM too early.
  if (knobs->ignore_sigterm)
    std::signal(SIGTERM, SIG_IGN);

  const auto pid_file = environment("QV_DAEMON_PID_FILE");
  const auto socket_path = environment("QV_DAEMON_CONTROL_SOCK");
  if (!pid_file || !socket_path)
    return fail("QV_DAEMON_PID_FILE and QV_DAEMON_CONTROL_SOCK must be set");
  // A file of its own, because the pid file is replaced by renaming and a lock on it would stay
  // with the old file.
  const std::string lock_path = *pid_file + ".instance-lock";
  // Held until the process ends, as the real daemon holds it.
  const qv_base::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  // Fails at once instead of waiting when another process has the lock.
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
    return fail("another daemon holds " + lock_path);
  // Hangs with the lock held but with no socket, pid file or ready signal.
  if (knobs->no_pid_file)
    idle_forever();

  std::optional<qv_base::UniqueFd> listener;
  if (!knobs->no_listen) {
    auto listening = listen_on(*socket_path);
    if (!listening)
      return fail(listening.error().with_causes());
    listener = *std::move(listening);
  }
  std::optional<std::uint16_t> rest_port;
  if (knobs->rest) {
    const auto port = start_rest_server(*knobs->rest);
    if (!port)
      return fail(port.error().with_causes());
    rest_port = *port;
  }
  if (!write_pid_file(*pid_file, *knobs, *socket_path, rest_port))
    return fail("cannot write the pid file " + *pid_file);
  if (!knobs->never_signal)
    signal_ready();
  // Here the pid file is written, yet nothing accepts connections on the control socket.
  if (!listener)
    idle_forever();

  // Read only after the ready signal, so an unreadable script text ends a daemon that had already
  // reported itself ready. With no script named, an empty one is served.
  Script script;
  if (const auto script_path = environment("QV_FAKE_DAEMON_SCRIPT")) {
    std::ifstream in(*script_path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_script(text.str());
    if (!parsed)
      return fail(*script_path + ": " + parsed.error().with_causes());
    script = *std::move(parsed);
  }
  std::optional<std::filesystem::path> journal;
  if (const auto journal_path = environment("QV_FAKE_DAEMON_JOURNAL"))
    journal = *journal_path;
  // Serving comes back only with a reason for stopping, so every return from it is a failure.
  return fail(serve_forever(*listener, script, journal));
}

}  // namespace qv_server::fake_daemon
