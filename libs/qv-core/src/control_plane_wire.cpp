/*
 * Converts control-plane requests to SSZ bytes and response bytes back to values, and answers
 * questions that apply to whichever alternative is held, such as its name or request id. A request
 * leaves through one of the encode calls; reply bytes enter through from_ssz_bytes, which passes
 * any decode error on to the caller.
 */
#include <qv_core/control_plane_wire.hpp>

#include <qv_ssz/debug.hpp>

#include <string>

namespace qv_core::control_plane_wire {

std::uint64_t ControlRequest::request_id() const {
  // Every request alternative must have a request_id in its payload, or this lambda does not
  // compile.
  return std::visit([](const auto& request) { return request.value.request_id; }, value);
}

std::string_view ControlRequest::variant_name() const {
  return qv_ssz::alternative_name(value);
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
  return qv_ssz::alternative_name(value);
}

std::optional<std::uint64_t> ControlResponse::request_id() const {
  return std::visit(
      [](const auto& response) -> std::optional<std::uint64_t> {
        using Payload = typename std::remove_cvref_t<decltype(response)>::payload_type;
        // Chosen at compile time from the payload type alone, so any alternative with a bare
        // 64-bit payload is read as an id.
        if constexpr (std::same_as<Payload, std::uint64_t>) {
          return response.value;  // Pong carries the request id alone
        } else if constexpr (requires { response.value.request_id; }) {
          return response.value.request_id;
        } else {
          return std::nullopt;
        }
      },
      value);
}

std::string debug_string(const ControlResponse& response) {
  return qv_ssz::debug_string(response.value);
}

}  // namespace qv_core::control_plane_wire
