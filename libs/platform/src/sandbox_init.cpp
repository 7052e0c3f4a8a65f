/*
 * Appends requested sandbox profiles to a journal file and parses such a file back into records.
 * from_environment opens the journal or leaves it unset, and sandbox_init then writes a header
 * line with pid and byte count, the profile, and a closing line feed. read_init_journal parses
 * with the same prefix and field constants, so the writer and the reader have to change together.
 * A scripted variant counts its calls and returns a preset result.
 */
#include "qv_platform/sandbox_init.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "qv_base/fixed_text.hpp"
#include "qv_base/read_all.hpp"

namespace qv_platform::sandbox {
namespace {

constexpr std::string_view kRecordPrefix = "sandbox_init pid=";
constexpr std::string_view kBytesField = " bytes=";

// writev until everything is out; false on any failure.
bool write_record(int fd, iovec* parts, int count) noexcept {
  while (count > 0) {
    const ssize_t put = ::writev(fd, parts, count);
    if (put < 0 && errno == EINTR)
      continue;
    // Zero progress counts as failure too, so the loop cannot spin.
    if (put <= 0)
      return false;
    auto left = static_cast<std::size_t>(put);
    // writev may stop partway. With parts of 30, 100 and 1 bytes and 50 written, the first part is
    // dropped, left falls to 20 and the second part shrinks to 80. The >= also steps over a part
    // of length zero, such as an empty profile.
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

std::expected<JournalSandboxInit, qv_base::ErrorChain> JournalSandboxInit::from_environment() {
  const char* path = std::getenv(kInitJournalVariable);
  if (path == nullptr || *path == '\0')
    return JournalSandboxInit();
  // O_APPEND puts each write at the current end, so processes sharing the journal do not overwrite
  // one another's records.
  qv_base::UniqueFd journal(
      ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!journal) {
    return std::unexpected(qv_base::ErrorChain::caused_by(
        std::string("cannot open the sandbox journal ") + path, std::strerror(errno)));
  }
  return JournalSandboxInit(std::move(journal));
}

std::vector<int> JournalSandboxInit::descriptors() const {
  if (!journal_)
    return {};
  // The caller borrows the descriptor; journal_ still owns and closes it.
  return {journal_.get()};
}

int JournalSandboxInit::sandbox_init(const char* profile, std::uint64_t flags,
                                     const char** error) const noexcept {
  if (error != nullptr)
    *error = nullptr;
  if (flags != 0) {
    if (error != nullptr)
      *error = "named profiles are not available here";
    return -1;
  }
  // Without a journal the call succeeds and leaves no trace. The profile is not looked at until
  // after this point, where it must be a non-null C string.
  if (!journal_)
    return 0;
  const std::size_t length = std::strlen(profile);
  qv_base::FixedText<64> header;
  header.append(kRecordPrefix)
      .append_decimal(::getpid())
      .append(kBytesField)
      .append_decimal(length)
      .append_char('\n');
  char line_feed = '\n';
  iovec parts[] = {{const_cast<char*>(header.data()), header.size()},
                   {const_cast<char*>(profile), length},
                   {&line_feed, 1}};
  if (!write_record(journal_.get(), parts, 3)) {
    if (error != nullptr)
      *error = "cannot record the sandbox profile";
    return -1;
  }
  return 0;
}

std::expected<std::vector<JournalRecord>, qv_base::ErrorChain> read_init_journal(
    const std::filesystem::path& path) {
  qv_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return std::unexpected(
        qv_base::ErrorChain::caused_by("cannot open " + path.string(), std::strerror(errno)));
  const auto content = qv_base::read_all(fd.get());
  if (!content)
    return std::unexpected(qv_base::ErrorChain("cannot read " + path.string()));
  std::vector<JournalRecord> records;
  std::string_view rest = *content;
  // Parsing ends at the first text that does not fit the format. The records before it are still
  // returned, and a cut-off tail raises no error.
  while (rest.starts_with(kRecordPrefix)) {
    rest.remove_prefix(kRecordPrefix.size());
    JournalRecord record;
    std::size_t length = 0;
    auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), record.pid);
    if (parsed.ec != std::errc{})
      break;
    rest.remove_prefix(static_cast<std::size_t>(parsed.ptr - rest.data()));
    if (!rest.starts_with(kBytesField))
      break;
    rest.remove_prefix(kBytesField.size());
    parsed = std::from_chars(rest.data(), rest.data() + rest.size(), length);
    if (parsed.ec != std::errc{} || parsed.ptr == rest.data() + rest.size() || *parsed.ptr != '\n')
      break;
    rest.remove_prefix(static_cast<std::size_t>(parsed.ptr - rest.data()) + 1);
    if (rest.size() < length + 1 || rest[length] != '\n')
      break;
    // Cut by the recorded length and not at a line feed, so a profile may span several lines.
    record.profile = std::string(rest.substr(0, length));
    rest.remove_prefix(length + 1);
    records.push_back(std::move(record));
  }
  return records;
}

int ScriptedSandboxInit::sandbox_init(const char* /*profile*/, std::uint64_t /*flags*/,
                                      const char** error) const noexcept {
  calls_.fetch_add(1);
  if (error != nullptr)
    *error = result_ == 0 ? nullptr : error_;
  return result_;
}

}  // namespace qv_platform::sandbox
