#include "qv_core/autostart/windows_run.hpp"

#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "text.hpp"

namespace qv_core::resident::autostart {
namespace {

// One word in double quotes. Backslashes are literal except directly before
// a double quote, where Windows reads 2n of them as n and 2n+1 as n plus a
// literal quote; so such runs are doubled, and an embedded quote gets one more.
std::string quote_word(std::string_view word) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += c;
    }
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::expected<std::string, Failure> render_windows_run_value(const AutostartSpec& spec) {
  std::string value;
  for (const std::string& word : QV_TRY(spec.argv())) {
    if (!value.empty())
      value += ' ';
    value += quote_word(word);
  }
  return value;
}

std::optional<std::vector<std::string>> parse_windows_run_argv(std::string_view text) {
  const std::string_view line = qv_base::trim_ascii(text);
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // the word has characters or a double quote
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      std::size_t run = 0;
      while (i + run < line.size() && line[i + run] == '\\')
        ++run;
      const bool before_quote = i + run < line.size() && line[i + run] == '"';
      if (!before_quote) {
        word.append(run, '\\');
      } else {
        word.append(run / 2, '\\');
        if (run % 2 == 1) {
          word += '"';
          ++run;  // the escaped quote is consumed with the run
        }
      }
      i += run - 1;
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (qv_base::is_ascii_white_space(c) && !quoted) {
      if (in_word)
        words.push_back(std::exchange(word, {}));
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word)
    words.push_back(std::move(word));
  if (words.empty())
    return std::nullopt;
  return words;
}

std::optional<std::string> parse_reg_query_value(std::string_view output, std::string_view name) {
  for (const std::string_view line : text::trimmed_lines(output)) {
    if (!line.starts_with(name))
      continue;
    for (const std::string_view type :
         {std::string_view("REG_SZ"), std::string_view("REG_EXPAND_SZ")}) {
      if (const auto at = line.find(type); at != std::string_view::npos) {
        return std::string(qv_base::trim_ascii(line.substr(at + type.size())));
      }
    }
  }
  return std::nullopt;
}

}  // namespace qv_core::resident::autostart
