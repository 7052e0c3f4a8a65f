/*
 * Turns an argv into one shell command line with a fixed quoting for each word. Each word is cut
 * greedily into chunks, each as long as one quoting style can carry, and the chunks are written
 * side by side, which a shell reads as one word. Words are joined by single spaces.
 */
#include "qv_fs_snapshots_daemon/server/canonical_command.hpp"

#include "qv_fs_snapshots_daemon/launch_records.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

bool bare_carries(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))
    return true;
  switch (byte) {
    case '@':
    case '+':
    case '-':
    case '.':
    case '/':
    case ':':
    case ']':
    case '_':
      return true;
    default:
      return false;
  }
}

// A backslash is left to double quotes, where write_chunk escapes it: a\b becomes "a\\b".
bool single_quotes_carry(unsigned char byte) {
  return byte != '\'' && byte != '\\';
}

bool double_quotes_carry(unsigned char byte) {
  return byte != '!' && byte != '$' && byte != '`';
}

// The styles still able to carry every byte of the chunk grown so far.
struct OpenStyles {
  bool bare = true;
  bool single = true;
  bool dual = true;

  [[nodiscard]] bool any() const { return bare || single || dual; }
  // Styles are only ever lost along a chunk, so one still open at its end carries all of its
  // bytes.
  [[nodiscard]] OpenStyles after(unsigned char byte) const {
    if (byte == '^')  // only ever the first byte of a chunk
      return {false, false, false};
    return {bare && bare_carries(byte), single && single_quotes_carry(byte),
            dual && double_quotes_carry(byte)};
  }
};

// Takes the plainest style left: bare, then single quotes, then double.
void write_chunk(std::string& out, std::string_view chunk, OpenStyles styles) {
  if (styles.bare) {
    out.append(chunk);
  } else if (styles.single) {
    out.append("'").append(chunk).append("'");
  } else {
    out.push_back('"');
    for (const char byte : chunk) {
      if (byte == '"' || byte == '$' || byte == '\\' || byte == '`')
        out.push_back('\\');
      out.push_back(byte);
    }
    out.push_back('"');
  }
}

}  // namespace

std::expected<std::string, qv_base::ErrorChain> shell_quote_word(std::string_view word) {
  if (word.empty())
    return "''";
  if (word.find('\0') != std::string_view::npos)
    return std::unexpected(qv_base::ErrorChain("cannot shell-quote string containing nul byte"));
  std::string out;
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t end = start;
    OpenStyles styles;
    // A caret goes in single quotes and opens its own chunk: a^b becomes a'^b'.
    if (word[start] == '^') {
      styles = {.bare = false, .single = true, .dual = false};
      ++end;
    }
    while (end < word.size()) {
      const OpenStyles next = styles.after(static_cast<unsigned char>(word[end]));
      // The byte that closes every style starts the next chunk. For it's $5, the apostrophe leaves
      // only double quotes and the dollar sign ends them, giving "it's "'$5'. Every byte but the
      // caret, handled above, has some style open at a chunk's start, so each round advances.
      if (!next.any())
        break;
      styles = next;
      ++end;
    }
    write_chunk(out, word.substr(start, end - start), styles);
    start = end;
  }
  return out;
}

std::expected<std::string, qv_base::ErrorChain> canonical_command_from_argv_bytes(
    const std::vector<types::ByteString>& argv) {
  if (argv.empty())
    return std::unexpected(qv_base::ErrorChain("argv is empty"));
  auto words = types::argv_to_strings(argv);
  if (!words)
    return std::unexpected(words.error());
  std::string command;
  for (const auto& word : *words) {
    auto quoted = shell_quote_word(word);
    if (!quoted)
      return std::unexpected(
          qv_base::ErrorChain("failed to canonicalize argv: " + quoted.error().with_causes()));
    // Empty only before the first word, since even an empty word is quoted as two characters.
    if (!command.empty())
      command.push_back(' ');
    command.append(*quoted);
  }
  return command;
}

}  // namespace qv_fs_snapshots_daemon::server
