/*
 * Compares, finds, adds and removes directory children by name, either byte for byte or ignoring
 * case. Folding lowercases each code point alone through ICU, with a shorter route for names that
 * are pure ASCII. Both routes must give the same folded text, since a name of one sort can match a
 * name of the other. Adding and removing first look up the spelling already stored, then act on
 * that key.
 */
#include "quorvelfs_core/vfs/casefold.hpp"
#include "qv_base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace quorvelfs_core::vfs::casefold {
namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends the full lowercase mapping of one code point. Lowercasing the
// character on its own keeps the mapping free of context (no final-sigma
// rule), which is what makes the fold per-character.
void append_lowercase(std::string& out, UChar32 code_point) {
  // Two UTF-16 units hold any code point, as one beyond U+FFFF needs a surrogate pair.
  std::array<UChar, 2> source{};
  int32_t source_length = 0;
  UBool error_in_append = false;
  U16_APPEND(source.data(), source_length, 2, code_point, error_in_append);
  std::array<UChar, 8> lowered{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t lowered_length =
      u_strToLower(lowered.data(), lowered.size(), source.data(), source_length, "", &status);
  if (U_FAILURE(status) || error_in_append) {
    // No mapping could be made: the character stands for itself.
    std::array<char, 4> bytes{};
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes.data(), length, code_point);
    out.append(bytes.data(), length);
    return;
  }
  // One character can lowercase to several: U+0130 becomes "i" followed by U+0307, so the loop
  // runs twice for it.
  for (int32_t i = 0; i < lowered_length;) {
    UChar32 mapped = 0;
    U16_NEXT(lowered.data(), i, lowered_length, mapped);
    std::array<char, 4> bytes{};
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes.data(), length, mapped);
    out.append(bytes.data(), length);
  }
}

std::string fold_unicode(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  // U8_NEXT moves offset past what it read, so the loop has no step of its own and start marks
  // where the sequence began.
  for (int32_t offset = 0; offset < length;) {
    const int32_t start = offset;
    UChar32 code_point = 0;
    U8_NEXT(bytes, offset, length, code_point);
    if (code_point < 0) {
      // Not valid UTF-8: keep the offending bytes as they are.
      out.append(name.substr(start, offset - start));
    } else {
      append_lowercase(out, code_point);
    }
  }
  return out;
}

}  // namespace

bool names_equal_ignore_case(std::string_view a, std::string_view b) {
  if (a == b)
    return true;
  // Both names must be ASCII for the short route. The Kelvin sign U+212A lowercases to a plain
  // "k", so a mixed pair can still be equal and has to be folded in full.
  if (is_ascii(a) && is_ascii(b)) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
             return qv_base::ascii_lower(x) == qv_base::ascii_lower(y);
           });
  }
  return fold_unicode(a) == fold_unicode(b);
}

std::string fold_key(std::string_view name, bool ignore_case) {
  if (!ignore_case)
    return std::string(name);
  if (is_ascii(name)) {
    std::string folded(name);
    std::ranges::transform(folded, folded.begin(), qv_base::ascii_lower);
    return folded;
  }
  return fold_unicode(name);
}

const DirChildren::value_type* find_entry(const DirChildren& children, std::string_view name,
                                          bool ignore_case) {
  if (ignore_case)
    return children.find_exact_or_folded(name);
  const auto exact = children.find(name);
  // The result points into children itself, so it must not be used once that entry is erased.
  return exact == children.end() ? nullptr : &*exact;
}

std::optional<NodeId> insert(DirChildren& children, std::string name, NodeId child,
                             bool ignore_case) {
  std::optional<NodeId> previous;
  // The old entry goes first because emplace leaves an existing key untouched. With case ignored,
  // adding "readme" over "README" keeps only the new spelling and returns the old node's id.
  if (std::optional<std::string> stored = find_key_owned(children, name, ignore_case)) {
    previous = children.at(*stored);
    children.erase(*stored);
  }
  children.emplace(std::move(name), child);
  return previous;
}

std::optional<NodeId> remove(DirChildren& children, std::string_view name, bool ignore_case) {
  std::optional<std::string> stored = find_key_owned(children, name, ignore_case);
  if (!stored)
    return std::nullopt;
  // The id is read before the erase, which destroys the entry holding it.
  const NodeId removed = children.at(*stored);
  children.erase(*stored);
  return removed;
}

}  // namespace quorvelfs_core::vfs::casefold
