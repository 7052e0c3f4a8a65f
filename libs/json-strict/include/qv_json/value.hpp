#pragma once
// The parsed JSON document every reader of the system works on.
//
// A `Value` is one JSON value with the byte range it came from, so readers can
// report where in the text a fault lies. Objects keep their members in
// document order, duplicates included: refusing or resolving a repeated key is
// the reader's decision, not the parser's. Integers keep their exact value
// (`Unsigned` for 0..2^64-1, `Signed` for negative integers down to -2^63);
// every other number, and integers outside those ranges, is a `Float`.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv_json {

class Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,
  signed_integer,
  floating,
  string,
  array,
  object
};

// Byte offsets into the parsed text: `begin` is the first byte of the value,
// `end` one past its last byte. Values built in code have both zero.
struct SourceRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

class Value {
 public:
  // Constructors are defined after Member, which a Value holds through
  // Object and which must be complete wherever the variant is built.
  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(std::uint64_t u);
  Value(std::int64_t i);  // stored as Unsigned when non-negative
  Value(unsigned u);
  Value(int i);
  Value(double f);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  [[nodiscard]] static Value array();
  [[nodiscard]] static Value object();

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::null; }
  [[nodiscard]] bool is_bool() const noexcept { return kind() == Kind::boolean; }
  [[nodiscard]] bool is_string() const noexcept { return kind() == Kind::string; }
  [[nodiscard]] bool is_array() const noexcept { return kind() == Kind::array; }
  [[nodiscard]] bool is_object() const noexcept { return kind() == Kind::object; }
  [[nodiscard]] bool is_number() const noexcept {
    return kind() == Kind::unsigned_integer || kind() == Kind::signed_integer ||
           kind() == Kind::floating;
  }

  // Accessors; each requires the matching kind.
  [[nodiscard]] bool as_bool() const { return std::get<bool>(data_); }
  [[nodiscard]] std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  [[nodiscard]] std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  [[nodiscard]] double as_float() const { return std::get<double>(data_); }
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(data_); }
  [[nodiscard]] std::string& as_string() { return std::get<std::string>(data_); }
  [[nodiscard]] const Array& as_array() const { return std::get<Array>(data_); }
  [[nodiscard]] Array& as_array() { return std::get<Array>(data_); }
  [[nodiscard]] const Object& as_object() const { return std::get<Object>(data_); }
  [[nodiscard]] Object& as_object() { return std::get<Object>(data_); }

  // First member named `key`, or nullptr (also for non-objects).
  [[nodiscard]] const Value* find(std::string_view key) const;

  // Appends a member (the value must be an object) and returns *this, so a
  // writer lists its keys in the order it declares them.
  Value& push(std::string key, Value value);
  // Appends an element (the value must be an array).
  Value& push(Value element);

  [[nodiscard]] SourceRange source() const noexcept { return source_; }
  void set_source(SourceRange range) noexcept { source_ = range; }

  // Structural equality: kinds and contents, members in order; source ranges
  // are ignored. 1 and 1.0 differ, as they do in the text.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
  SourceRange source_;
};

struct Member {
  std::string key;
  Value value;
  // Offset just past the key's closing quote and the blanks after it (where
  // the colon stands); zero for members built in code.
  std::size_t key_end = 0;

  friend bool operator==(const Member& a, const Member& b) {
    return a.key == b.key && a.value == b.value;
  }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(std::uint64_t u) : data_(u) {}
inline Value::Value(unsigned u) : data_(std::uint64_t{u}) {}
inline Value::Value(int i) : Value(std::int64_t{i}) {}
inline Value::Value(double f) : data_(f) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;
inline Value Value::array() {
  return Value(Array{});
}
inline Value Value::object() {
  return Value(Object{});
}

}  // namespace qv_json
