#pragma once
// How well a typed query matches a candidate name; lower is better.
//
//   fuzzy_score("cla", {{"claude"}})            == 3    (prefix: length left over)
//   fuzzy_score("read", {{"docs/readme.md"}})   == 25   (base name: 21 + last "/")
//   fuzzy_score("adm", {{"readme"}})            == 42   (substring: 40 + where)
//   fuzzy_score("rdm", {{"readme"}})            == 87   (in order: 80 + character indexes)
//
// The query is trimmed of Unicode white space; query and candidates are
// compared with ASCII letters lowered. A blank query scores 0 at once.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv_background::view_model {

// One query, prepared once and scored against many candidates. Not safe to
// share between threads: scoring reuses one buffer for the lowered candidate.
class FuzzyQuery {
 public:
  explicit FuzzyQuery(std::string_view query);

  // Nothing when `candidate` does not match.
  [[nodiscard]] std::optional<std::size_t> score(std::string_view candidate);
  // The best score over `candidates`; nothing when none matches.
  [[nodiscard]] std::optional<std::size_t> best(std::span<const std::string_view> candidates);

 private:
  // Finds each query character in `lowered`, in order, into
  // `matched_offsets_`; false when one is missing.
  [[nodiscard]] bool match_in_order(std::string_view lowered);
  // 80 plus the character indexes of `matched_offsets_`.
  [[nodiscard]] std::size_t in_order_score(std::string_view lowered, bool ascii) const;

  std::string query_;  // trimmed and lowered
  bool query_is_utf8_ = true;
  // Where each character of `query_` lies, so that copies stay valid.
  struct CharSpan {
    std::size_t offset;
    std::size_t length;
  };
  [[nodiscard]] std::string_view query_char(const CharSpan& span) const {
    return std::string_view(query_).substr(span.offset, span.length);
  }
  std::vector<CharSpan> query_chars_;
  // Scratch space reused across candidates, so scoring allocates nothing
  // once warm.
  std::string lowered_;
  std::vector<std::size_t> matched_offsets_;
};

[[nodiscard]] std::optional<std::size_t> fuzzy_score(std::string_view query,
                                                     std::span<const std::string_view> candidates);

}  // namespace qv_background::view_model
