/*
 * Turns a stored field value into text by visiting its variant, with one overload for each kind of
 * value.
 */
#include "qv_trace/field.hpp"

#include <charconv>

namespace qv_trace {
namespace {

struct TextForm {
  std::string operator()(const std::string& text) const { return text; }
  std::string operator()(std::int64_t number) const { return std::to_string(number); }
  std::string operator()(std::uint64_t number) const { return std::to_string(number); }
  std::string operator()(bool flag) const { return flag ? "true" : "false"; }
  std::string operator()(double number) const {
    // The shortest form that reads back as the same double fits in 32 characters, so the
    // conversion cannot run out of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
  }
};

}  // namespace

std::string Value::to_string() const {
  return std::visit(TextForm{}, storage_);
}

}  // namespace qv_trace
