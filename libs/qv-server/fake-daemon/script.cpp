// Reading the fake daemon's script (see fake_daemon.hpp for its form).

#include <utility>

#include "fake_daemon.hpp"
#include "qv_base/hex.hpp"
#include "qv_base/try.hpp"
#include "qv_json/parse.hpp"

namespace qv_server::fake_daemon {
namespace {

using qv_json::Value;

// `where` is the path to the offending value, built up by the callers: a bad variant in the second
// frame before the first PrepareSession reply is reported at
// "rules.PrepareSession[0].before[1].variant".
std::unexpected<qv_base::ErrorChain> fault(std::string_view where, std::string_view what) {
  return std::unexpected(qv_base::ErrorChain(std::string(where) + ": " + std::string(what)));
}

// Two digits make one byte, high digit first: "1f" gives 1 * 16 + 15 = 31. The length check comes
// first because the loop reads `hex[at + 1]` without a bounds check of its own.
std::expected<Bytes, qv_base::ErrorChain> bytes_of_hex(std::string_view where,
                                                       std::string_view hex) {
  if (hex.size() % 2 != 0)
    return fault(where, "an odd number of hexadecimal digits");
  Bytes bytes;
  for (std::size_t at = 0; at < hex.size(); at += 2) {
    const int high = qv_base::hex_digit_value(hex[at]);
    const int low = qv_base::hex_digit_value(hex[at + 1]);
    // hex_digit_value reports a character that is no digit as a negative number, which must be
    // caught before the cast to an unsigned byte.
    if (high < 0 || low < 0)
      return fault(where, "not a hexadecimal digit in \"" + std::string(hex) + "\"");
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::expected<std::string, qv_base::ErrorChain> text_at(std::string_view where,
                                                        const Value& value) {
  if (!value.is_string())
    return fault(where, "must be a string");
  return value.as_string();
}

// Checks only that the value is an object. The field names and their values pass through unchecked
// here and are first used when a reply or frame is built from them.
std::expected<Value, qv_base::ErrorChain> fields_at(std::string_view where, const Value& value) {
  if (!value.is_object())
    return fault(where, "must be an object of fields");
  return value;
}

std::expected<FrameSpec, qv_base::ErrorChain> parse_frame(const std::string& where,
                                                          const Value& value) {
  if (!value.is_object())
    return fault(where, "a frame must be an object");
  FrameSpec frame;
  for (const auto& member : value.as_object()) {
    const std::string key = where + "." + member.key;
    if (member.key == "variant") {
      frame.variant = QV_TRY(text_at(key, member.value));
    } else if (member.key == "fields") {
      frame.fields = QV_TRY(fields_at(key, member.value));
    } else if (member.key == "raw_hex") {
      frame.raw = QV_TRY(bytes_of_hex(key, QV_TRY(text_at(key, member.value))));
    } else {
      // An unknown key is an error rather than ignored, so a misspelt key in a test's script shows
      // up at once instead of silently changing what the daemon sends.
      return fault(key, "unknown key");
    }
  }
  // Checked after the loop because the keys may come in any order. A frame may have both keys;
  // bytes_of in serve.cpp then sends the raw bytes and leaves the variant unused.
  if (frame.variant.empty() && !frame.raw)
    return fault(where, "a frame needs \"variant\" or \"raw_hex\"");
  return frame;
}

std::expected<std::vector<FrameSpec>, qv_base::ErrorChain> parse_frames(const std::string& where,
                                                                        const Value& value) {
  if (!value.is_array())
    return fault(where, "must be an array of frames");
  std::vector<FrameSpec> frames;
  for (std::size_t i = 0; i < value.as_array().size(); ++i)
    frames.push_back(
        QV_TRY(parse_frame(where + "[" + std::to_string(i) + "]", value.as_array()[i])));
  return frames;
}

// The kind is compared before as_unsigned is called, so a string, a boolean or a negative number
// ends in an error that names its place.
std::expected<std::uint64_t, qv_base::ErrorChain> count_at(std::string_view where,
                                                           const Value& value) {
  if (value.kind() != qv_json::Kind::unsigned_integer)
    return fault(where, "must be an unsigned integer");
  return value.as_unsigned();
}

// No key is required: an empty object yields a default Rule, the same one that answer() in
// serve.cpp uses when no rule is left. A test can thus skip a request by putting {} in its place.
std::expected<Rule, qv_base::ErrorChain> parse_rule(const std::string& where, const Value& value) {
  if (!value.is_object())
    return fault(where, "a rule must be an object");
  Rule rule;
  for (const auto& member : value.as_object()) {
    const std::string key = where + "." + member.key;
    if (member.key == "variant") {
      rule.variant = QV_TRY(text_at(key, member.value));
    } else if (member.key == "fields") {
      rule.fields = QV_TRY(fields_at(key, member.value));
    } else if (member.key == "delay_ms") {
      rule.delay = std::chrono::milliseconds(QV_TRY(count_at(key, member.value)));
    } else if (member.key == "before") {
      rule.before = QV_TRY(parse_frames(key, member.value));
    } else if (member.key == "after") {
      rule.after = QV_TRY(parse_frames(key, member.value));
    } else if (member.key == "close") {
      if (!member.value.is_bool())
        return fault(key, "must be true or false");
      rule.close = member.value.as_bool();
    } else if (member.key == "raw_hex") {
      rule.raw = QV_TRY(bytes_of_hex(key, QV_TRY(text_at(key, member.value))));
    } else {
      return fault(key, "unknown key");
    }
  }
  return rule;
}

}  // namespace

// Hands out each rule once, in script order: with two rules for a variant, its first two requests
// get them and the third gets nullopt. The Script is shared by the connections that serve_forever
// accepts, so a new connection goes on where the last one stopped.
std::optional<Rule> Script::next_rule(std::string_view variant) {
  const auto rules_of = rules.find(variant);
  if (rules_of == rules.end() || rules_of->second.empty())
    return std::nullopt;
  // Moved out before pop_front, which destroys the element.
  Rule rule = std::move(rules_of->second.front());
  rules_of->second.pop_front();
  return rule;
}

// Stops at the first fault and returns no partial script, so a caller has either the whole script
// or an error.
std::expected<Script, qv_base::ErrorChain> parse_script(std::string_view json) {
  auto document = qv_json::parse(json);
  if (!document)
    return std::unexpected(qv_base::ErrorChain("script: " + document.error().to_string()));
  if (!document->is_object())
    return fault("script", "must be an object");
  Script script;
  for (const auto& member : document->as_object()) {
    if (member.key == "hold_replies") {
      script.hold_replies = QV_TRY(count_at(member.key, member.value));
    } else if (member.key == "rules") {
      if (!member.value.is_object())
        return fault("rules", "must be an object keyed by request variant");
      for (const auto& per_variant : member.value.as_object()) {
        const std::string where = "rules." + per_variant.key;
        // Rules are looked up by the request's variant name, so a rule under a name that no
        // request has would never be used. Refusing it here makes the mistake visible.
        if (!is_request_variant(per_variant.key))
          return fault(where, "no request variant has this name");
        if (!per_variant.value.is_array())
          return fault(where, "must be an array of rules");
        // An empty array still creates an entry; next_rule treats it like a missing one.
        auto& rules = script.rules[per_variant.key];
        for (std::size_t i = 0; i < per_variant.value.as_array().size(); ++i) {
          rules.push_back(QV_TRY(
              parse_rule(where + "[" + std::to_string(i) + "]", per_variant.value.as_array()[i])));
        }
      }
    } else {
      return fault(member.key, "unknown key");
    }
  }
  return script;
}

}  // namespace qv_server::fake_daemon
