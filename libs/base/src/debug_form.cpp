/*
 * Renders errors as struct-like debug text, either on one line or spread over indented lines. The
 * two I/O error forms take the same name and ready-formatted values from io_error_fields and
 * differ only in layout. Their output can serve as the payload of the tuple functions, which add
 * one wrapping level.
 */
#include "qv_base/debug_form.hpp"

#include <utility>
#include <vector>

#include "qv_base/quoted.hpp"

namespace qv_base {
namespace {

struct Field {
  std::string_view name;
  std::string value;  // in its debug form
};

// The fields of an I/O error's debug form.
std::pair<std::string_view, std::vector<Field>> io_error_fields(const IoError& error) {
  // With an OS code, only the code and its system message are shown; a call and path set by at()
  // appear only in the Custom form, through to_string().
  if (const auto os = error.os_error()) {
    return {"Os",
            {{"code", std::to_string(os->value())}, {"message", qv_base::quoted(os->message())}}};
  }
  return {"Custom", {{"message", qv_base::quoted(error.to_string())}}};
}

}  // namespace

std::string debug_tuple(std::string_view name, std::string_view payload) {
  std::string text(name);
  text += '(';
  text += payload;
  text += ')';
  return text;
}

std::string debug_tuple_alternate(std::string_view name, std::string_view payload) {
  std::string text(name);
  text += "(\n    ";
  for (const char c : payload) {
    text += c;
    // Indenting after each newline shifts a nested multi-line payload as a whole.
    if (c == '\n')
      text += "    ";
  }
  text += ",\n)";
  return text;
}

std::string io_error_debug(const IoError& error) {
  const auto [name, fields] = io_error_fields(error);
  std::string text(name);
  text += " {";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    text += i == 0 ? " " : ", ";
    text += fields[i].name;
    text += ": ";
    text += fields[i].value;
  }
  text += " }";
  return text;
}

std::string io_error_debug_alternate(const IoError& error) {
  const auto [name, fields] = io_error_fields(error);
  std::string text(name);
  text += " {\n";
  for (const Field& field : fields) {
    text += "    ";
    text += field.name;
    text += ": ";
    text += field.value;
    text += ",\n";
  }
  text += '}';
  return text;
}

}  // namespace qv_base
