/*
 * Implements integer construction, member lookup, chained appending and equality for JSON values.
 */
#include "qv_json/value.hpp"

namespace qv_json {

// Non-negative integers are stored unsigned, so a signed 5 and an unsigned 5 have the same kind;
// the signed kind from here means below zero.
Value::Value(std::int64_t i) {
  if (i >= 0) {
    data_ = static_cast<std::uint64_t>(i);
  } else {
    data_ = i;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object())
    return nullptr;
  // Scans in order, so the first of several equal keys wins.
  for (const Member& member : as_object()) {
    if (member.key == key)
      return &member.value;
  }
  return nullptr;
}

Value& Value::push(std::string key, Value value) {
  as_object().push_back(Member{std::move(key), std::move(value)});
  return *this;
}

Value& Value::push(Value element) {
  as_array().push_back(std::move(element));
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  return a.data_ == b.data_;
}

}  // namespace qv_json
