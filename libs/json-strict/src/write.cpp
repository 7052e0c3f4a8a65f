/*
 * Turns a value tree into JSON text, compact or indented by two spaces. Both entry points run one
 * Writer, which recurses through arrays and objects and appends to a single string; the layouts
 * differ only in line breaks and the space after a colon. Strings and member keys share one
 * quoting routine, which also serves callers outside the writer. Recursion follows the nesting of
 * the value, with no depth limit here.
 */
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
        // JSON has no text for infinities or NaN, so they are written as null and do not read back
        // as numbers.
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

  // Moves the text out, so it can be called only on an rvalue writer, as its last use.
  std::string take() && { return std::move(out_); }

 private:
  void write_array(const Array& elements) {
    write_entries('[', ']', elements, [this](const Value& element) { write(element); });
  }

  void write_object(const Object& members) {
    write_entries('{', '}', members, [this](const Member& member) {
      append_quoted(out_, member.key);
      out_ += pretty_ ? ": " : ":";
      write(member.value);
    });
  }

  // Lists and objects share their layout: an empty one on one line, else each
  // entry on its own line, one level deeper, when pretty.
  template <class Entries, class WriteEntry>
  void write_entries(char open, char close, const Entries& entries, WriteEntry write_entry) {
    out_.push_back(open);
    if (entries.empty()) {
      out_.push_back(close);
      return;
    }
    // Raised before the entries and lowered before the closing bracket, so the bracket lines up
    // with the line that opened the list or object.
    ++depth_;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0)
        out_.push_back(',');
      new_line();
      write_entry(entries[i]);
    }
    --depth_;
    new_line();
    out_.push_back(close);
  }

  // Does nothing in compact mode, which lets write_entries call it without asking about the
  // layout.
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
        // The cast matters where plain char is signed: bytes of multi-byte UTF-8 characters would
        // be negative and be escaped as controls. With it they are copied unchanged.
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
