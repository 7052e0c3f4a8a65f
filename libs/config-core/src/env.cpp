/*
 * Turns environment variables whose names start with "qv_", in any letter case, into a flat
 * configuration layer. Each name is lowercased, stripped of the prefix and rewritten by
 * kebab_case, then collected in a map sorted by key. The keys are read as path expressions and set
 * into one nested value, which flatten_keys finally reduces to dotted keys. For example,
 * QV_A.B_C=x ends as "a.b-c" holding the string "x". Values stay strings here, and one conflict
 * between keys fails the whole overlay.
 */
#include "config_core/env.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <variant>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace config_core::env {

namespace {

using qv_json::Member;
using qv_json::Object;
using qv_json::Value;

bool is_letter(char c) {
  // The cast matters: isalpha is undefined for a negative char, which a UTF-8 byte can be.
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_separator(char c) {
  return c == '_' || c == '-' || c == ' ';
}

// One step of a path expression: a table entry or an array index.
using PathStep = std::variant<std::string, std::size_t>;

// "a.b[0].c" as steps; none when the key is not a path expression (empty, an
// empty segment, or brackets that do not hold a decimal index).
std::optional<std::vector<PathStep>> parse_path_expression(std::string_view key) {
  std::vector<PathStep> steps;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    std::string_view segment =
        key.substr(start, dot == std::string_view::npos ? key.npos : dot - start);
    const std::size_t bracket = segment.find('[');
    const std::string_view name = segment.substr(0, bracket);
    // Also reached by a trailing dot, as in "a.", and by a key that starts with a bracket, as in
    // "[0]".
    if (name.empty())
      return std::nullopt;
    steps.emplace_back(std::string(name));
    segment.remove_prefix(name.size());
    while (!segment.empty()) {
      const std::size_t close = segment.find(']');
      // After the name only bracket groups may follow: "a[0]b" fails on the "b", and close == 1
      // means an empty "[]".
      if (segment.front() != '[' || close == std::string_view::npos || close == 1)
        return std::nullopt;
      const std::string_view digits = segment.substr(1, close - 1);
      // Six digits cap the index at 999999, which bounds the padding set_path may allocate and
      // keeps the sum below from overflowing.
      if (!std::ranges::all_of(digits, is_digit) || digits.size() > 6)
        return std::nullopt;
      std::size_t index = 0;
      for (const char digit : digits)
        index = index * 10 + static_cast<std::size_t>(digit - '0');
      steps.emplace_back(index);
      segment.remove_prefix(close + 1);
    }
    if (dot == std::string_view::npos)
      return steps;
    start = dot + 1;
  }
}

Value* member_of(Object& object, std::string_view key) {
  const auto found = std::ranges::find(object, key, &Member::key);
  return found == object.end() ? nullptr : &found->value;
}

// Sets `value` at `steps` below `root`, creating tables and arrays (padded
// with nulls) on the way; fails when a step meets a value of the other kind.
std::expected<void, qv_base::ErrorChain> set_path(Value& root, const std::vector<PathStep>& steps,
                                                  std::string value, std::string_view key) {
  // Walks down one level per step. A null is a place nothing has filled yet, so it may become a
  // table or an array; a value already there must match the step's kind.
  Value* at = &root;
  for (const PathStep& step : steps) {
    if (const auto* name = std::get_if<std::string>(&step)) {
      if (at->is_null())
        *at = Value::object();
      if (!at->is_object())
        return std::unexpected(
            qv_base::ErrorChain("environment overlay: the key \"" + std::string(key) +
                                "\" needs a table where another QV_ variable set a value"));
      Value* child = member_of(at->as_object(), *name);
      if (child == nullptr)
        child = &at->as_object().emplace_back(Member{*name, Value()}).value;
      // The pointer stays good because later steps only grow containers below this child, not the
      // object that holds it.
      at = child;
    } else {
      const std::size_t index = std::get<std::size_t>(step);
      if (at->is_null())
        *at = Value::array();
      if (!at->is_array())
        return std::unexpected(
            qv_base::ErrorChain("environment overlay: the key \"" + std::string(key) +
                                "\" needs a list where another QV_ variable set a value"));
      auto& elements = at->as_array();
      // Only grows: setting index 2 in an empty list gives three elements, the first two null, and
      // a smaller index later leaves the length alone.
      if (elements.size() <= index)
        elements.resize(index + 1);
      at = &elements[index];
    }
  }
  if (at->is_object() || at->is_array())
    return std::unexpected(qv_base::ErrorChain("environment overlay: the key \"" +
                                               std::string(key) +
                                               "\" names a table another QV_ variable fills"));
  *at = Value(std::move(value));
  return {};
}

void insert_or_assign(Object& object, std::string key, Value value) {
  // The binary search needs members already in key order, and inserting at the place it finds
  // keeps them so.
  const auto place = std::ranges::lower_bound(object, key, std::less<>{}, &Member::key);
  if (place != object.end() && place->key == key)
    place->value = std::move(value);
  else
    object.insert(place, Member{std::move(key), std::move(value)});
}

}  // namespace

// Splits at separators and wherever a letter meets a digit, then joins the lowercased words with
// "-". "http2_port" gives "http", "2", "port" and so "http-2-port". Repeated, leading and trailing
// separators vanish because empty words are not kept; dots and brackets pass through for the path
// parser.
std::string kebab_case(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  const auto finish_word = [&] {
    if (!word.empty())
      words.push_back(std::exchange(word, {}));
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (is_separator(c)) {
      finish_word();
      continue;
    }
    if (!word.empty()) {
      const char previous = word.back();
      if ((is_letter(previous) && is_digit(c)) || (is_digit(previous) && is_letter(c)))
        finish_word();
    }
    word.push_back(qv_base::ascii_lower(c));
  }
  finish_word();
  std::string key;
  for (const std::string& each : words) {
    if (!key.empty())
      key.push_back('-');
    key += each;
  }
  return key;
}

void flatten_keys(const Value& map, Value& out, std::string_view prefix) {
  if (!map.is_object())
    return;
  std::vector<const Member*> members;
  // Sorting pointers gives a fixed visiting order without copying or reordering the source object.
  for (const Member& member : map.as_object())
    members.push_back(&member);
  std::ranges::stable_sort(members, std::less<>{},
                           [](const Member* m) -> const std::string& { return m->key; });
  for (const Member* member : members) {
    std::string key = prefix.empty() ? member->key : std::string(prefix) + "." + member->key;
    // Only objects are opened up. An array is stored whole, tables inside it included, so
    // "a.b[0].c" comes out as the key "a.b" with a one-element list. An empty object leaves no
    // key.
    if (member->value.is_object())
      flatten_keys(member->value, out, key);
    else
      insert_or_assign(out.as_object(), std::move(key), member->value);
  }
}

std::expected<Value, qv_base::ErrorChain> env_overlay(const Environment& environment) {
  // Later variables replace earlier ones with the same key.
  std::map<std::string, std::string, std::less<>> entries;
  for (const auto& [name, value] : environment.variables) {
    // Variables that are not valid UTF-8 are skipped without an error.
    if (!qv_base::is_valid_utf8(name) || !qv_base::is_valid_utf8(value))
      continue;
    const std::string lowered = qv_base::to_ascii_lower(name);
    if (!lowered.starts_with("qv_"))
      continue;
    // Different spellings can meet here: QV_A_B and qv_a-b both become "a-b", and the one listed
    // last wins.
    entries.insert_or_assign(kebab_case(std::string_view(lowered).substr(3)), value);
  }

  Value nested = Value::object();
  for (auto& [key, value] : entries) {
    if (const auto steps = parse_path_expression(key)) {
      auto set = set_path(nested, *steps, std::move(value), key);
      if (!set)
        return std::unexpected(std::move(set.error()));
    } else {
      // A key that is no path expression, such as "a..b", is kept as one literal top-level name.
      insert_or_assign(nested.as_object(), key, Value(std::move(value)));
    }
  }
  Value overlay = Value::object();
  flatten_keys(nested, overlay);
  return overlay;
}

std::expected<Value, qv_base::ErrorChain> env_overlay() {
  return env_overlay(Environment::of_process());
}

}  // namespace config_core::env
