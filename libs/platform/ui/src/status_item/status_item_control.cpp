/*
 * Lets another process watch and operate the status bar: each change is appended to a journal file
 * as a line of JSON, and a Unix socket takes click and choose requests, also one JSON object a
 * line. The journal is written by the bar's observer, on whichever thread makes the change. The
 * requests are read on a thread of its own, which serves one connection at a time and answers each
 * line before the next. An eventfd ends that thread's waits when the control is destroyed.
 */
#include "qv_platform/ui/status_item_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "qv_base/quoted.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/peer.hpp"
#include "status_item/outside_access.hpp"

namespace qv_platform::ui::status_item {

namespace {

// A request line longer than this is not one of ours.
constexpr std::size_t kLongestRequest = 64 * 1024;

// The position of each name in these three tables is the value of its enumerator: entry_json goes
// from value to name, and carry_out casts a found position back to the enum. Reordering either
// side would silently change the meaning.
constexpr std::array<std::string_view, 3> kEntryKindNames = {"normal", "check", "separator"};
constexpr std::array<std::string_view, 3> kButtonNames = {"left", "right", "middle"};
constexpr std::array<std::string_view, 2> kStateNames = {"up", "down"};

UiError os_failure(std::string_view call, const std::filesystem::path& path) {
  return UiError::platform(std::string(call) + " " + qv_base::quoted(path.string()) + ": " +
                           std::strerror(errno));
}

// The 64-bit FNV-1a hash: each byte is mixed in by xor before the multiplication.
std::string fnv1a64_hex(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  std::string hex(16, '0');
  // Fills the digits from the last to the first, four bits at a time, so small values keep their
  // leading zeros and the text is always 16 digits long.
  for (std::size_t digit = 16; digit-- > 0; hash >>= 4)
    hex[digit] = "0123456789abcdef"[hash & 0xF];
  return hex;
}

qv_json::Value member_object(std::initializer_list<qv_json::Member> members) {
  qv_json::Value object = qv_json::Value::object();
  for (const qv_json::Member& member : members)
    object.as_object().push_back(member);
  return object;
}

// The members depend on the kind: a separator has only "kind", and "checked" appears for check
// entries alone.
qv_json::Value entry_json(const MenuEntry& entry) {
  const std::string_view kind = kEntryKindNames.at(static_cast<std::size_t>(entry.kind));
  if (entry.kind == MenuEntryKind::separator)
    return member_object({{"kind", kind}});
  qv_json::Value object = member_object(
      {{"kind", kind}, {"text", entry.text}, {"id", entry.id}, {"enabled", entry.enabled}});
  if (entry.kind == MenuEntryKind::check)
    object.as_object().push_back({"checked", entry.checked});
  return object;
}

// Describes the whole item as it was after the change, not just what changed. The icon is given by
// size and hash, which keeps the line short and still shows whether the picture differs.
std::string journal_line(const Change& change) {
  qv_json::Value menu = qv_json::Value::array();
  for (const MenuEntry& entry : change.item.menu)
    menu.as_array().push_back(entry_json(entry));
  const Icon& icon = change.item.icon;
  const qv_json::Value line =
      member_object({{"change", change_kind_name(change.kind)},
                     {"item", change.item.id},
                     {"tooltip", change.item.tooltip},
                     {"template", change.item.icon_is_template},
                     {"icon", member_object({{"width", icon.width()},
                                             {"height", icon.height()},
                                             {"fnv1a64", fnv1a64_hex(icon.rgba())}})},
                     {"menu", std::move(menu)}});
  return qv_json::to_compact(line) + "\n";
}

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name)
      return i;
  }
  return std::nullopt;
}

// A missing member and one that is not text give the same error.
std::expected<std::string, std::string> text_member(const qv_json::Value& request,
                                                    std::string_view key) {
  const qv_json::Value* value = request.find(key);
  if (value == nullptr || !value->is_string())
    return std::unexpected("the request needs the text member " + qv_base::quoted(key));
  return value->as_string();
}

// One request line, carried out on the bar; the error says what was wrong.
std::expected<void, std::string> carry_out(StatusBar& bar, std::string_view line) {
  // Text that is not JSON and JSON that is not an object are refused alike; an empty line falls
  // under this too.
  const auto request = qv_json::parse(line);
  if (!request || !request->is_object())
    return std::unexpected("a request is one JSON object a line");
  const auto op = text_member(*request, "op");
  const auto item = text_member(*request, "item");
  if (!op)
    return std::unexpected(op.error());
  if (!item)
    return std::unexpected(item.error());
  std::expected<void, UiError> done;
  if (*op == "click") {
    const auto button = text_member(*request, "button");
    const auto state = text_member(*request, "state");
    // A missing member and an unknown name both end up as nullopt, so one message covers every bad
    // click.
    const auto button_index = button ? index_of(kButtonNames, *button) : std::nullopt;
    const auto state_index = state ? index_of(kStateNames, *state) : std::nullopt;
    if (!button_index || !state_index)
      return std::unexpected(
          "a click needs \"button\" (left, right or middle) and \"state\" (up or down)");
    // Runs the program's event handler on the serving thread; the reply is sent only after it
    // returns.
    done = bar.click(*item, static_cast<MouseButton>(*button_index),
                     static_cast<ButtonState>(*state_index));
  } else if (*op == "choose") {
    const auto entry = text_member(*request, "id");
    if (!entry)
      return std::unexpected(entry.error());
    done = bar.choose(*item, *entry);
  } else {
    return std::unexpected("unknown op " + qv_base::quoted(*op) + ": click or choose");
  }
  if (!done)
    return std::unexpected(done.error().message);
  return {};
}

// An error goes through the JSON writer because its text may hold quotes, which must be escaped.
std::string reply_line(const std::expected<void, std::string>& outcome) {
  if (outcome)
    return "{\"ok\":true}\n";
  return qv_json::to_compact(member_object({{"ok", false}, {"error", outcome.error()}})) + "\n";
}

}  // namespace

// What the observer and the serving thread share. Both keep a reference to it, so it lives on the
// heap at a fixed address while its owner changes hands. The thread is declared last and is
// therefore destroyed first, before the descriptors and the mutex it may use.
struct StatusItemControl::Serving {
  StatusBar& bar;
  std::filesystem::path control_path;
  qv_base::UniqueFd journal;
  qv_base::UniqueFd listener;
  qv_base::UniqueFd stop;
  std::mutex journal_mutex;
  std::jthread thread;

  Serving(StatusBar& status_bar, std::filesystem::path path)
      : bar(status_bar), control_path(std::move(path)) {}

  // The line is built before the lock is taken and then written whole under it, so lines do not
  // mix.
  void append_to_journal(const Change& change) {
    const std::string line = journal_line(change);
    const std::scoped_lock lock(journal_mutex);
    // A journal that cannot be written loses lines; the item works on.
    [[maybe_unused]] const auto written = posix_host_calls()->write_all(journal.get(), line);
  }

  // Waits for `fd` or the stop; false once stopped.
  [[nodiscard]] bool wait_readable(int fd) const {
    // Waits without a time limit. A signal only restarts the wait, while any other failure of poll
    // counts as a stop.
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop.get(), POLLIN, 0}}};
    while (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno != EINTR)
        return false;
    }
    // The stop wins when both are ready. A hang-up on `fd` counts as readable; the read that
    // follows then finds the end.
    return fds[1].revents == 0;
  }

  // While one client is served, others wait in the listen queue. A failed accept only goes back to
  // waiting.
  void serve() {
    while (wait_readable(listener.get())) {
      const qv_base::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection)
        continue;
      const auto peer = peer::getpeereid(connection.get());
      // Only a peer with this process's effective user is served; for any other, leaving the loop
      // body closes the connection.
      if (!peer || peer->effective_uid != ::geteuid())
        continue;
      serve_connection(connection.get());
    }
  }

  // Collects bytes until a line is complete, since a read may end anywhere: after {"op":"cl
  // nothing is carried out, and the rest of the line, up to its newline, completes the request.
  // One read may also bring several lines, which are answered in order.
  void serve_connection(int fd) {
    std::string pending;
    std::array<char, 4096> buffer{};
    while (wait_readable(fd)) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR)
        continue;
      // The client has closed its end or the read failed; a last line without its newline is
      // dropped.
      if (got <= 0)
        return;
      pending.append(buffer.data(), static_cast<std::size_t>(got));
      for (std::size_t end = pending.find('\n'); end != std::string::npos;
           end = pending.find('\n')) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!posix_host_calls()->send_all(fd, reply_line(carry_out(bar, line))))
          return;
      }
      // Complete lines are already taken out here, so only the unfinished rest is measured. This
      // bounds what a client that sends no newline can make the process hold.
      if (pending.size() > kLongestRequest)
        return;
    }
  }
};

StatusItemControl::StatusItemControl(std::unique_ptr<Serving> serving)
    : serving_(std::move(serving)) {}

// Opens everything that can fail before it touches the bar: the observer and the thread come last,
// so an error leaves the bar without either. Changes made before this call are not journaled.
std::expected<std::unique_ptr<StatusItemControl>, UiError> StatusItemControl::start(
    StatusBar& bar, const OutsideAccessPaths& paths) {
  auto serving = std::make_unique<Serving>(bar, paths.control);
  // Append mode keeps the lines of earlier runs; the mode applies only when the file is created.
  auto journal =
      posix_host_calls()->open(paths.journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (!journal)
    return std::unexpected(UiError::platform(journal.error().text()));
  serving->journal = std::move(*journal);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string control = paths.control.string();
  // The path must leave room for its closing NUL: with the 108 bytes of Linux's sun_path, 107
  // characters fit.
  if (control.empty() || control.size() >= sizeof address.sun_path)
    return std::unexpected(UiError::invalid_value(
        "control socket path " + qv_base::quoted(control) + " is empty or too long"));
  std::memcpy(address.sun_path, control.c_str(), control.size() + 1);

  // A socket left by an earlier process is replaced; any other file stays.
  if (const auto old = posix_host_calls()->lstat(paths.control); old && S_ISSOCK(old->st_mode)) {
    // bind refuses a path that exists, so the old socket has to go first.
    if (auto removed = posix_host_calls()->unlink(paths.control); !removed)
      return std::unexpected(UiError::platform(removed.error().text()));
  }
  serving->listener = qv_base::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!serving->listener)
    return std::unexpected(os_failure("socket for", paths.control));
  // bind creates the socket file, which is why the failures after this point unlink it.
  if (::bind(serving->listener.get(), reinterpret_cast<const sockaddr*>(&address),
             sizeof address) != 0)
    return std::unexpected(os_failure("bind", paths.control));
  // Peers are checked one by one as well; the mode keeps others from even
  // connecting.
  if (auto mode = posix_host_calls()->fchmodat(kCurrentDirectory, paths.control, 0600, 0); !mode) {
    [[maybe_unused]] const auto removed = posix_host_calls()->unlink(paths.control);
    return std::unexpected(UiError::platform(mode.error().text()));
  }
  if (::listen(serving->listener.get(), 8) != 0) {
    [[maybe_unused]] const auto removed = posix_host_calls()->unlink(paths.control);
    return std::unexpected(os_failure("listen", paths.control));
  }
  // Becomes readable at the first write, which wakes the thread from either of its waits.
  serving->stop = qv_base::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!serving->stop) {
    [[maybe_unused]] const auto removed = posix_host_calls()->unlink(paths.control);
    return std::unexpected(os_failure("eventfd for", paths.control));
  }

  Serving& live = *serving;
  // Set before the thread starts, so that a change caused by the very first request reaches the
  // journal.
  bar.observe([&live](const Change& change) { live.append_to_journal(change); });
  live.thread = std::jthread([&live] { live.serve(); });
  return std::unique_ptr<StatusItemControl>(new StatusItemControl(std::move(serving)));
}

// Takes things down in the order their use requires. The observer goes first: it runs under the
// bar's mutex, which observe also takes, so once that returns no append is under way. Then the
// thread is woken and joined, and only after that are the socket file removed and the descriptors
// closed.
StatusItemControl::~StatusItemControl() {
  serving_->bar.observe(nullptr);
  const std::uint64_t one = 1;
  // Nothing reads this value back, so the eventfd stays readable: it ends the wait inside a
  // connection and then the one for the next connection. Without it the join below could wait for
  // ever.
  [[maybe_unused]] const ssize_t written = ::write(serving_->stop.get(), &one, sizeof one);
  serving_->thread = {};  // joins
  [[maybe_unused]] const auto removed = posix_host_calls()->unlink(serving_->control_path);
}

// Only the first call in the process does anything, whichever bar it is given; a failed start is
// not tried again.
void start_outside_access_from_environment(StatusBar& bar) {
  static std::once_flag once;
  std::call_once(once, [&bar] {
    const char* journal = std::getenv(std::string(kJournalVariable).c_str());
    const char* control = std::getenv(std::string(kControlVariable).c_str());
    // Both variables are needed; one alone, or an empty one, counts as not set and starts nothing.
    if (journal == nullptr || control == nullptr || *journal == '\0' || *control == '\0')
      return;
    auto started = StatusItemControl::start(bar, {journal, control});
    if (!started) {
      std::fprintf(stderr, "qv_platform::ui status item: %s\n", started.error().message.c_str());
      return;
    }
    // Serves until the process ends.
    static std::unique_ptr<StatusItemControl> for_the_process = std::move(*started);
  });
}

}  // namespace qv_platform::ui::status_item
