#include <qv_core/control_plane_wire.hpp>

#include <qv_base/quoted.hpp>

#include <string>

namespace qv_core::control_plane_wire {
namespace {

template <class Record>
constexpr bool is_redacted(std::string_view field_name) {
  if constexpr (requires { Record::debug_redacted; }) {
    return std::ranges::find(Record::debug_redacted, field_name) != Record::debug_redacted.end();
  }
  return false;
}

template <class Record>
constexpr bool is_quoted(std::string_view field_name) {
  if constexpr (requires { Record::debug_quoted; }) {
    return std::ranges::find(Record::debug_quoted, field_name) != Record::debug_quoted.end();
  }
  return false;
}

void append_bytes(std::string& out, const Bytes& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0)
      out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

template <class Record>
void append_field(std::string& out, std::string_view name, const auto& value) {
  using Value = std::remove_cvref_t<decltype(value)>;
  out += name;
  out += ": ";
  if constexpr (std::same_as<Value, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::same_as<Value, Bytes>) {
    if (is_redacted<Record>(name)) {
      out += "[REDACTED; " + std::to_string(value.size()) + " bytes]";
    } else if (is_quoted<Record>(name)) {
      out += qv_base::quoted(
          std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    } else {
      append_bytes(out, value);
    }
  } else {
    out += std::to_string(value);
  }
}

template <class Record>
void append_record(std::string& out, const Record& record) {
  out += Record::debug_name;
  out += " { ";
  bool first = true;
  qv_ssz::for_each_field(record, [&](std::string_view name, const auto& value) {
    if (!first)
      out += ", ";
    first = false;
    append_field<Record>(out, name, value);
  });
  out += " }";
}

}  // namespace

std::uint64_t ControlRequest::request_id() const {
  return std::visit([](const auto& request) { return request.request_id; }, value);
}

std::string_view ControlRequest::variant_name() const {
  return std::visit([](const auto& request) { return request.variant_name; }, value);
}

void ControlRequest::encode_ssz(Bytes& out) const {
  qv_ssz::encode_to(value, out);
}

Bytes ControlRequest::to_length_prefixed_bytes() const {
  return qv_ssz::encode_frame_of(value, qv_ssz::ByteOrder::little_endian);
}

std::expected<ControlResponse, qv_ssz::DecodeError> ControlResponse::from_ssz_bytes(
    ByteView bytes) {
  auto decoded = qv_ssz::decode<Union>(bytes);
  if (!decoded)
    return std::unexpected(std::move(decoded).error());
  return ControlResponse{std::move(*decoded)};
}

std::string_view ControlResponse::variant_name() const {
  return std::visit([](const auto& response) { return response.variant_name; }, value);
}

std::optional<std::uint64_t> ControlResponse::request_id() const {
  return std::visit(
      [](const auto& response) -> std::optional<std::uint64_t> {
        if constexpr (requires { response.request_id; }) {
          return response.request_id;
        } else {
          return std::nullopt;
        }
      },
      value);
}

std::string debug_string(const ControlResponse& response) {
  return std::visit(
      [](const auto& variant) {
        using Body = typename std::remove_cvref_t<decltype(variant)>::body_type;
        std::string out(variant.variant_name);
        out += '(';
        if constexpr (std::same_as<Body, PongBody>) {
          out += std::to_string(variant.request_id);
        } else {
          append_record<Body>(out, static_cast<const Body&>(variant));
        }
        out += ')';
        return out;
      },
      response.value);
}

}  // namespace qv_core::control_plane_wire
