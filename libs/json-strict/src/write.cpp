#include "qv_json/write.hpp"

#include <cmath>

#include "float_text.hpp"

namespace qv_json {
namespace {

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void write(const Value& value) {
    switch (value.kind()) {
      case Kind::null:
        out_ += "null";
        return;
      case Kind::boolean:
        out_ += value.as_bool() ? "true" : "false";
        return;
      case Kind::unsigned_integer:
        out_ += std::to_string(value.as_unsigned());
        return;
      case Kind::signed_integer:
        out_ += std::to_string(value.as_signed());
        return;
      case Kind::floating:
        out_ += std::isfinite(value.as_float()) ? detail::float_text(value.as_float()) : "null";
        return;
      case Kind::string:
        append_quoted(out_, value.as_string());
        return;
      case Kind::array:
        write_array(value.as_array());
        return;
      case Kind::object:
        write_object(value.as_object());
        return;
    }
  }

  std::string take() && { return std::move(out_); }

 private:
  void write_array(const Array& elements) {
    if (elements.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    ++depth_;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i > 0)
        out_.push_back(',');
      new_line();
      write(elements[i]);
    }
    --depth_;
    new_line();
    out_.push_back(']');
  }

  void write_object(const Object& members) {
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    ++depth_;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0)
        out_.push_back(',');
      new_line();
      append_quoted(out_, members[i].key);
      out_ += pretty_ ? ": " : ":";
      write(members[i].value);
    }
    --depth_;
    new_line();
    out_.push_back('}');
  }

  void new_line() {
    if (!pretty_)
      return;
    out_.push_back('\n');
    out_.append(depth_ * 2, ' ');
  }

  bool pretty_;
  std::size_t depth_ = 0;
  std::string out_;
};

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string to_compact(const Value& value) {
  Writer writer(false);
  writer.write(value);
  return std::move(writer).take();
}

std::string to_pretty(const Value& value) {
  Writer writer(true);
  writer.write(value);
  return std::move(writer).take();
}

}  // namespace qv_json
