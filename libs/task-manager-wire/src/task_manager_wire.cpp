/*
 * Converts task-manager messages to and from their union bytes, frames them, renders them as text
 * and builds the errors that frame reading and writing report. Decoding and body encoding share
 * one codec over the union, so both follow the same list of alternatives. The size limit appears
 * here only in an error text: callers compare the length themselves before they build that error.
 */
#include "qv_task_manager_wire/task_manager_wire.hpp"

#include <qv_ssz/debug.hpp>

#include <ostream>

namespace qv_core::task_manager_wire {
namespace {

using Codec = qv_ssz::Codec<TaskManagerMessage::Union>;

}  // namespace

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

FrameIoError FrameIoError::from_os(std::error_code error) {
  // Keeps the code beside its text, so callers can compare the code instead of parsing the
  // message.
  return {FrameIoErrorKind::os, error.message(), error};
}

std::expected<TaskManagerMessage, qv_ssz::DecodeError> TaskManagerMessage::from_ssz_bytes(
    ByteView body) {
  auto value = Codec::decode(body);
  if (!value) {
    // The decode error is passed on unchanged; read_from later wraps it with `undecodable`.
    return std::unexpected(std::move(value).error());
  }
  return TaskManagerMessage{std::move(*value)};
}

void TaskManagerMessage::encode_ssz(Bytes& out) const {
  Codec::encode(value, out);
}

Bytes TaskManagerMessage::to_length_prefixed_bytes() const {
  return qv_ssz::encode_frame_of(value, qv_ssz::ByteOrder::little_endian);
}

std::string_view TaskManagerMessage::variant_name() const {
  return qv_ssz::alternative_name(value);
}

std::ostream& operator<<(std::ostream& out, const TaskManagerMessage& message) {
  // Uses the same text mode as `debug_string`, so both give the same form.
  qv_ssz::write_debug(out, message.value, qv_ssz::DebugBytes::text);
  return out;
}

std::string debug_string(const TaskManagerMessage& message) {
  return qv_ssz::debug_string(message.value, qv_ssz::DebugBytes::text);
}

}  // namespace qv_core::task_manager_wire
