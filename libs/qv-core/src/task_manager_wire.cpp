/*
 * Converts TaskManagerMessage to and from SSZ bytes, builds its length-prefixed frames, prints it
 * for diagnostics and makes the errors of frame input and output. The message wraps a variant
 * whose index equals the SSZ selector, and both the name table and the debug output rest on that.
 * Decoding failures come back as values, which FrameIoError::undecodable can turn into a frame
 * error.
 */
#include "qv_core/task_manager_wire.hpp"

#include <qv_rest_api_contract/debug.hpp>

#include <array>
#include <ostream>
#include <sstream>

namespace qv_core::task_manager_wire {
namespace {

// Indexed by selector, which is also the variant index.
constexpr std::array<std::string_view, std::variant_size_v<TaskManagerMessage::Union>>
    kVariantNames{
        "SessionEvent",     "Input",           "PtyOutput",       "Resize",
        "CommandChunk",     "U32At5",          "Signal",          "ExitCode",
        "SessionFileEvent", "RegisterSession", "SessionEventSeq", "BytesAt11",
        "U64At12",          "U64At13",         "RegisterRunner",  "BytesAt15",
        "U64At16",          "BytesAt17",       "PromptOperation", "CommandChunkAt19",
        "U8At20",           "U8At21",          "U8At22",          "RegisterRecorderControl",
        "U8At24",           "U8At25"};

template <std::size_t... I>
constexpr bool selectors_follow_variant_order(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, TaskManagerMessage::Union>::ssz_selector == I) && ...);
}
static_assert(selectors_follow_variant_order(
                  std::make_index_sequence<std::variant_size_v<TaskManagerMessage::Union>>{}),
              "variant_name() indexes its table by variant index");

using Codec = qv_ssz::Codec<TaskManagerMessage::Union>;

}  // namespace

// The caller chooses the kind, so the same text can serve different operations. The length is 64
// bits wide, so a value far above the limit is still reported exactly.
FrameIoError FrameIoError::too_long(FrameIoErrorKind kind, std::uint64_t length) {
  return {kind,
          "task-manager frame length " + std::to_string(length) + " exceeds maximum " +
              std::to_string(kMaxFrameBodySize),
          {}};
}

FrameIoError FrameIoError::undecodable(const qv_ssz::DecodeError& error) {
  return {FrameIoErrorKind::invalid_data,
          "invalid task-manager message: " + qv_ssz::to_string(error),
          {}};
}

FrameIoError FrameIoError::unexpected_eof() {
  return {FrameIoErrorKind::unexpected_eof, "stream ended inside a task-manager frame", {}};
}

FrameIoError FrameIoError::write_zero() {
  return {FrameIoErrorKind::write_zero, "stream accepted no bytes of a task-manager frame", {}};
}

// The only maker here that fills in the error code; the others leave it default-constructed
// because no system call failed.
FrameIoError FrameIoError::from_os(std::error_code error) {
  return {FrameIoErrorKind::os, error.message(), error};
}

std::expected<TaskManagerMessage, qv_ssz::DecodeError> TaskManagerMessage::from_ssz_bytes(
    ByteView body) {
  auto value = Codec::decode(body);
  if (!value) {
    return std::unexpected(std::move(value).error());
  }
  return TaskManagerMessage{std::move(*value)};
}

void TaskManagerMessage::encode_ssz(Bytes& out) const {
  Codec::encode(value, out);
}

// The length prefix is little-endian, and a peer must read it in that order. encode_ssz above
// appends the message without asking for a frame.
Bytes TaskManagerMessage::to_length_prefixed_bytes() const {
  return qv_ssz::encode_frame_of(value, qv_ssz::ByteOrder::little_endian);
}

// at() checks the index, so a variant left without a value by an exception throws
// std::out_of_range here instead of reading past the table.
std::string_view TaskManagerMessage::variant_name() const {
  return kVariantNames.at(value.index());
}

std::ostream& operator<<(std::ostream& out, const TaskManagerMessage& message) {
  out << message.variant_name() << '(';
  std::visit(
      [&](const auto& alternative) {
        using Payload = std::remove_cvref_t<decltype(alternative.value)>;
        // SessionEvent is printed with its own stream operator, the other payloads with
        // write_debug. The choice is made at compile time, so each alternative needs to support
        // only the branch it takes. The result looks like Resize(...), with the payload between
        // the parentheses.
        if constexpr (std::is_same_v<Payload, qv_rest_api_contract::types::SessionEvent>) {
          out << alternative.value;
        } else {
          qv_rest_api_contract::write_debug(out, alternative.value);
        }
      },
      message.value);
  return out << ')';
}

std::string debug_string(const TaskManagerMessage& message) {
  std::ostringstream out;
  out << message;
  return out.str();
}

}  // namespace qv_core::task_manager_wire
