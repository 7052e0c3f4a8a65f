#pragma once
// Messages on a session socket: `TaskManagerMessage`, an SSZ union of 26
// selectors, each sent as one frame of a 4-byte little-endian body length and
// the union encoding. Bodies above 16 MiB are refused on reading as on writing.
//
//   const TaskManagerMessage exit{TaskManagerMessage::ExitCode{0}};
//   exit.to_length_prefixed_bytes() == {5, 0, 0, 0, 7, 0, 0, 0, 0}
//
// Selector 0 carries the SSZ session event. A byte-string payload is every
// byte after the selector; a number must fill the rest of the body exactly;
// records are SSZ containers. Fields named by kind and position get their
// meaning from the peer. Asynchronous reading and writing over asio streams
// is in task_manager_wire_io.hpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <variant>

#include <qv_rest_api_contract/types/session_event.hpp>
#include <qv_ssz/ssz.hpp>

namespace qv_core::task_manager_wire {

using qv_ssz::Bytes;
using qv_ssz::ByteView;

// Session-socket payloads are read like session-event records: an input that
// ends inside a record's fixed part is a wrong length before any offset.
template <class T>
constexpr bool ssz_fixed_part_first(const T*) {
  return true;
}

// Largest body a frame may carry, on reading as on writing (exactly this
// size is allowed): 16 MiB.
inline constexpr std::size_t kMaxFrameBodySize = 16 * 1024 * 1024;

// Selector 3: the new terminal size. Body exactly 4 bytes.
struct TerminalSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;

  static constexpr std::string_view debug_name = "TerminalSize";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("columns", &TerminalSize::columns),
                                                qv_ssz::field("rows", &TerminalSize::rows)};
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// Selectors 4 and 19: bytes read from a child's output. Fixed part 9 bytes.
struct CommandChunkPayload {
  Bytes text_a{};           // empty in every chunk the snapshots daemon sends
  std::uint8_t stream = 0;  // 0 = standard output, 1 = standard error
  Bytes data{};             // the bytes read

  static constexpr std::string_view debug_name = "CommandChunkPayload";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &CommandChunkPayload::text_a),
                 qv_ssz::field("stream", &CommandChunkPayload::stream),
                 qv_ssz::field("data", &CommandChunkPayload::data)};
  friend bool operator==(const CommandChunkPayload&, const CommandChunkPayload&) = default;
};

// Selector 14. Fixed part 14 bytes.
struct RegisterRunnerPayload {
  Bytes text_a{};
  std::uint16_t number_a = 0;
  std::uint64_t number_b = 0;

  static constexpr std::string_view debug_name = "RegisterRunnerPayload";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &RegisterRunnerPayload::text_a),
                 qv_ssz::field("number_a", &RegisterRunnerPayload::number_a),
                 qv_ssz::field("number_b", &RegisterRunnerPayload::number_b)};
  friend bool operator==(const RegisterRunnerPayload&, const RegisterRunnerPayload&) = default;
};

// Selector 9. Fixed part 12 bytes.
struct RegisterSessionPayload {
  Bytes text_a{};
  std::uint64_t number_a = 0;

  static constexpr std::string_view debug_name = "RegisterSessionPayload";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &RegisterSessionPayload::text_a),
                 qv_ssz::field("number_a", &RegisterSessionPayload::number_a)};
  friend bool operator==(const RegisterSessionPayload&, const RegisterSessionPayload&) = default;
};

// Selector 10. Fixed part 12 bytes.
struct SessionEventSeqPayload {
  std::uint64_t number_a = 0;
  Bytes text_a{};

  static constexpr std::string_view debug_name = "SessionEventSeqPayload";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &SessionEventSeqPayload::number_a),
                 qv_ssz::field("text_a", &SessionEventSeqPayload::text_a)};
  friend bool operator==(const SessionEventSeqPayload&, const SessionEventSeqPayload&) = default;
};

// Selector 8. Fixed part 14 bytes.
struct SessionFileEventPayload {
  Bytes text_a{};
  std::uint8_t number_a = 0;
  Bytes text_b{};
  bool flag = false;
  Bytes text_c{};

  static constexpr std::string_view debug_name = "SessionFileEventPayload";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionFileEventPayload::text_a),
                 qv_ssz::field("number_a", &SessionFileEventPayload::number_a),
                 qv_ssz::field("text_b", &SessionFileEventPayload::text_b),
                 qv_ssz::field("flag", &SessionFileEventPayload::flag),
                 qv_ssz::field("text_c", &SessionFileEventPayload::text_c)};
  friend bool operator==(const SessionFileEventPayload&, const SessionFileEventPayload&) = default;
};

// Selector 18. Fixed part 8 bytes.
struct PromptOperationPayload {
  Bytes text_a{};
  Bytes text_b{};

  static constexpr std::string_view debug_name = "PromptOperationPayload";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &PromptOperationPayload::text_a),
                 qv_ssz::field("text_b", &PromptOperationPayload::text_b)};
  friend bool operator==(const PromptOperationPayload&, const PromptOperationPayload&) = default;
};

// Selector 23. Fixed part 12 bytes.
struct RegisterRecorderControlPayload {
  Bytes text_a{};
  Bytes text_b{};
  Bytes text_c{};

  static constexpr std::string_view debug_name = "RegisterRecorderControlPayload";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &RegisterRecorderControlPayload::text_a),
                 qv_ssz::field("text_b", &RegisterRecorderControlPayload::text_b),
                 qv_ssz::field("text_c", &RegisterRecorderControlPayload::text_c)};
  friend bool operator==(const RegisterRecorderControlPayload&,
                         const RegisterRecorderControlPayload&) = default;
};

// Why reading or writing a frame failed, in the terms of a stream I/O error.
enum class FrameIoErrorKind : std::uint8_t {
  invalid_input,   // a body to write is above the maximum; nothing was written
  invalid_data,    // an announced length above the maximum, or a body that does not decode
  unexpected_eof,  // the stream ended inside the length word or the body
  write_zero,      // the stream accepted no bytes
  os,              // the read or write itself failed: see `os_error`
};

struct FrameIoError {
  FrameIoErrorKind kind{};
  std::string message;
  std::error_code os_error;

  // "task-manager frame length {length} exceeds maximum 16777216", as
  // invalid_input when writing and invalid_data when reading.
  static FrameIoError too_long(FrameIoErrorKind kind, std::uint64_t length);
  // invalid_data: "invalid task-manager message: {decode error}".
  static FrameIoError undecodable(const qv_ssz::DecodeError& error);
  static FrameIoError unexpected_eof();
  static FrameIoError write_zero();
  static FrameIoError from_os(std::error_code error);

  friend bool operator==(const FrameIoError&, const FrameIoError&) = default;
};

struct TaskManagerMessage {
  // Selectors the snapshots daemon acts on are named by their role; the
  // others, which it drops, by payload kind and selector.
  using SessionEvent = qv_ssz::Alt<0, qv_rest_api_contract::types::SessionEvent, "SessionEvent">;
  using Input = qv_ssz::Alt<1, Bytes, "Input">;  // for the child's terminal or standard input
  using PtyOutput = qv_ssz::Alt<2, Bytes, "PtyOutput">;  // read from the child's pseudo-terminal
  using Resize = qv_ssz::Alt<3, TerminalSize, "Resize">;
  using CommandChunk =
      qv_ssz::Alt<4, CommandChunkPayload, "CommandChunk">;  // read from a child's pipe
  using U32At5 = qv_ssz::Alt<5, std::uint32_t, "U32At5">;
  using Signal = qv_ssz::Alt<6, std::uint32_t, "Signal">;  // signal number for the child
  using ExitCode =
      qv_ssz::Alt<7, std::uint32_t, "ExitCode">;  // 0 to 255, or 4294967295 after a signal
  using SessionFileEvent = qv_ssz::Alt<8, SessionFileEventPayload, "SessionFileEvent">;
  using RegisterSession = qv_ssz::Alt<9, RegisterSessionPayload, "RegisterSession">;
  using SessionEventSeq = qv_ssz::Alt<10, SessionEventSeqPayload, "SessionEventSeq">;
  using BytesAt11 = qv_ssz::Alt<11, Bytes, "BytesAt11">;
  using U64At12 = qv_ssz::Alt<12, std::uint64_t, "U64At12">;
  using U64At13 = qv_ssz::Alt<13, std::uint64_t, "U64At13">;
  using RegisterRunner = qv_ssz::Alt<14, RegisterRunnerPayload, "RegisterRunner">;
  using BytesAt15 = qv_ssz::Alt<15, Bytes, "BytesAt15">;
  using U64At16 = qv_ssz::Alt<16, std::uint64_t, "U64At16">;
  using BytesAt17 = qv_ssz::Alt<17, Bytes, "BytesAt17">;
  using PromptOperation = qv_ssz::Alt<18, PromptOperationPayload, "PromptOperation">;
  using CommandChunkAt19 = qv_ssz::Alt<19, CommandChunkPayload, "CommandChunkAt19">;
  using U8At20 = qv_ssz::Alt<20, std::uint8_t, "U8At20">;
  using U8At21 = qv_ssz::Alt<21, std::uint8_t, "U8At21">;
  using U8At22 = qv_ssz::Alt<22, std::uint8_t, "U8At22">;
  using RegisterRecorderControl =
      qv_ssz::Alt<23, RegisterRecorderControlPayload, "RegisterRecorderControl">;
  using U8At24 = qv_ssz::Alt<24, std::uint8_t, "U8At24">;
  using U8At25 = qv_ssz::Alt<25, std::uint8_t, "U8At25">;

  using Union =
      std::variant<SessionEvent, Input, PtyOutput, Resize, CommandChunk, U32At5, Signal, ExitCode,
                   SessionFileEvent, RegisterSession, SessionEventSeq, BytesAt11, U64At12, U64At13,
                   RegisterRunner, BytesAt15, U64At16, BytesAt17, PromptOperation, CommandChunkAt19,
                   U8At20, U8At21, U8At22, RegisterRecorderControl, U8At24, U8At25>;

  Union value;

  // Decodes one body (selector byte and payload, without the length word).
  // Refuses an empty body (out-of-bounds byte 0), a selector of 26 or more
  // (bad selector) and whatever the payload's own rules refuse.
  static std::expected<TaskManagerMessage, qv_ssz::DecodeError> from_ssz_bytes(ByteView body);

  // Appends the body to `out`. Cannot fail.
  void encode_ssz(Bytes& out) const;
  // The complete frame: length word, then body. Applies no size limit.
  Bytes to_length_prefixed_bytes() const;

  std::uint8_t selector() const { return qv_ssz::selector_of(value); }
  std::string_view variant_name() const;

  friend bool operator==(const TaskManagerMessage&, const TaskManagerMessage&) = default;
};

// `Input("ls\n")`, `Resize(TerminalSize { columns: 80, rows: 24 })`.
std::string debug_string(const TaskManagerMessage& message);
std::ostream& operator<<(std::ostream& out, const TaskManagerMessage& message);

}  // namespace qv_core::task_manager_wire
