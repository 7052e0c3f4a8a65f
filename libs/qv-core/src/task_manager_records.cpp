/*
 * Turns JSON text into the task manager's records. A public reader passes the text to
 * read_whole_text, mostly along with a function for the top-level value; that function picks an
 * enum variant or unwraps an envelope, and the fields are then read through constexpr record
 * tables. The hand-written readers build a local value and touch `out` only after all of it has
 * been read, so a failure on the way, passed up by QV_TRY, leaves `out` as it was. The Codec
 * specializations stand between the tables they refer to and the functions that rely on them, so
 * the order of the sections matters.
 */
#include <qv_core/task_manager_records.hpp>

#include <array>
#include <cstdint>

#include "json_reading.hpp"

namespace qv_core::task_manager {

using qv_json::ExternalVariant;
using qv_json::Reader;
using qv_json::Result;
using qv_json::Value;

}  // namespace qv_core::task_manager

// ---- Record descriptions ------------------------------------------------------

namespace qv_core::task_manager {
namespace {

constexpr qv_json::FieldSpec<TaskLaunchResult::Success> kLaunchSuccessFields[] = {
    qv_json::field<&TaskLaunchResult::Success::session_ids>("session_ids"),
    qv_json::field<&TaskLaunchResult::Success::working_dirs>("working_dirs")};
constexpr qv_json::RecordSpec<TaskLaunchResult::Success> kLaunchSuccess{
    "struct variant TaskLaunchResult::Success", kLaunchSuccessFields};

constexpr qv_json::FieldSpec<TaskLaunchResult::Failure> kLaunchFailureFields[] = {
    qv_json::field<&TaskLaunchResult::Failure::error>("error")};
constexpr qv_json::RecordSpec<TaskLaunchResult::Failure> kLaunchFailure{
    "struct variant TaskLaunchResult::Failure", kLaunchFailureFields};

// Draft saving and task stopping are both read into a SuccessOrFailure, so one field table serves
// both. The two specs below differ only in the type name they carry.
constexpr qv_json::FieldSpec<SuccessOrFailure::Failure> kFailureFields[] = {
    qv_json::field<&SuccessOrFailure::Failure::error>("error")};
constexpr qv_json::RecordSpec<SuccessOrFailure::Failure> kSaveDraftFailure{
    "struct variant SaveDraftResult::Failure", kFailureFields};
constexpr qv_json::RecordSpec<SuccessOrFailure::Failure> kTaskStopFailure{
    "struct variant TaskStopResult::Failure", kFailureFields};

// An OS string of a Unix system: {"Unix": [bytes]}.
Result<void> read_unix_os_string(const Reader& reader, const Value& value, std::string& out) {
  // The callback gets the position in this table as `index`, so reordering the rows means changing
  // the test for 1 below.
  static constexpr ExternalVariant kVariants[] = {{"Unix", "newtype variant"},
                                                  {"Windows", "newtype variant"}};
  QV_TRY(qv_json::read_external_enum(
      reader, value, kVariants, [&](std::size_t index, const Value& content) -> Result<void> {
        // "Windows" is listed so that it counts as a known variant, but its content is never read:
        // it is refused with a message of its own.
        if (index == 1) {
          return std::unexpected(
              reader.custom("cannot deserialize Windows OS string on Unix", content));
        }
        // The string arrives as numbers, one for each byte: {"Unix": [108, 115]} gives "ls". The
        // bytes are copied unchanged with no UTF-8 check here, because a Unix argument may hold
        // bytes that are not valid text.
        std::vector<std::uint8_t> bytes;
        QV_TRY(qv_json::Codec<std::vector<std::uint8_t>>::read(reader, content, bytes));
        out.assign(bytes.begin(), bytes.end());
        return {};
      }));
  return {};
}

// Reads an array of OS strings, keeping their order. An empty array gives an empty argv, and one
// bad element fails the whole read.
Result<void> read_argv(const Reader& reader, const Value& value, std::vector<std::string>& out) {
  if (!value.is_array())
    return std::unexpected(reader.invalid_type(value, "a sequence"));
  // Sized up front so that each element can be read straight into its slot.
  std::vector<std::string> argv(value.as_array().size());
  for (std::size_t i = 0; i < argv.size(); ++i) {
    QV_TRY(read_unix_os_string(reader, value.as_array()[i], argv[i]));
  }
  out = std::move(argv);
  return {};
}

// Each pair is an array of exactly two texts.
Result<void> read_pairs(const Reader& reader, const Value& value,
                        std::vector<std::pair<std::string, std::string>>& out) {
  // What an error says was expected of an element that is not an array or has fewer than two
  // entries.
  constexpr std::string_view kPair = "a tuple of size 2";
  if (!value.is_array())
    return std::unexpected(reader.invalid_type(value, "a sequence"));
  std::vector<std::pair<std::string, std::string>> pairs(value.as_array().size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Value& pair = value.as_array()[i];
    if (!pair.is_array())
      return std::unexpected(reader.invalid_type(pair, kPair));
    const auto& elements = pair.as_array();
    // The texts that are present are read before the length is judged, so a wrong first text is
    // reported ahead of a wrong count. [] fails with length 0, ["A"] reads "A" and then fails with
    // length 1, and ["A", "b", "c"] reads two texts and then fails as 3 elements where 2 were
    // expected.
    if (elements.size() >= 1)
      QV_TRY(qv_json::Codec<std::string>::read(reader, elements[0], pairs[i].first));
    if (elements.size() >= 2)
      QV_TRY(qv_json::Codec<std::string>::read(reader, elements[1], pairs[i].second));
    if (elements.size() < 2) {
      return std::unexpected(reader.invalid_length(elements.size(), kPair, pair));
    }
    if (elements.size() > 2)
      return std::unexpected(reader.extra_elements(elements.size(), 2, pair));
  }
  out = std::move(pairs);
  return {};
}

// Two fields need their own readers: `agent_argv` holds OS strings in the {"Unix": [...]} form
// rather than plain texts, and `env` holds its variables as a list of pairs rather than as an
// object, which keeps their order and any repeated name.
constexpr qv_json::FieldSpec<PreparedSession> kPreparedSessionFields[] = {
    qv_json::field<&PreparedSession::session_id>("session_id"),
    qv_json::field<&PreparedSession::recorder_socket_path>("recorder_socket_path"),
    qv_json::field_with<&PreparedSession::agent_argv, &read_argv>("agent_argv"),
    qv_json::field_with<&PreparedSession::env, &read_pairs>("env"),
    qv_json::field<&PreparedSession::working_dir>("working_dir"),
    qv_json::field<&PreparedSession::workspace_path>("workspace_path")};
constexpr qv_json::RecordSpec<PreparedSession> kPreparedSession{"struct PreparedSession",
                                                                kPreparedSessionFields};

constexpr qv_json::FieldSpec<TaskLaunchCommand> kTaskLaunchCommandFields[] = {
    qv_json::field<&TaskLaunchCommand::session_id>("session_id"),
    qv_json::field<&TaskLaunchCommand::command>("command")};
constexpr qv_json::RecordSpec<TaskLaunchCommand> kTaskLaunchCommand{"struct TaskLaunchCommand",
                                                                    kTaskLaunchCommandFields};

}  // namespace
}  // namespace qv_core::task_manager

// A specialization must be declared in a namespace that encloses the template, so
// qv_core::task_manager is closed here and opened again below. The record tables stay reachable by
// their qualified names although they sit in an unnamed namespace of this source file.
template <>
struct qv_json::Codec<qv_core::task_manager::PreparedSession>
    : qv_json::RecordCodec<qv_core::task_manager::kPreparedSession> {};
// read_launch_commands passes no reader of its own, so the elements of its list depend on this
// codec.
template <>
struct qv_json::Codec<qv_core::task_manager::TaskLaunchCommand>
    : qv_json::RecordCodec<qv_core::task_manager::kTaskLaunchCommand> {};

namespace qv_core::task_manager {
namespace {

// Both variants carry a record, so the callback sets the result in either case. Its index follows
// the order of kVariants: 0 is Success, and 1 falls to the else branch.
Result<void> read_launch_result(const Reader& reader, const Value& value, TaskLaunchResult& out) {
  static constexpr ExternalVariant kVariants[] = {
      {"Success", "struct variant TaskLaunchResult::Success"},
      {"Failure", "struct variant TaskLaunchResult::Failure"}};
  TaskLaunchResult result;
  QV_TRY(qv_json::read_external_enum(
      reader, value, kVariants, [&](std::size_t index, const Value& content) -> Result<void> {
        if (index == 0) {
          TaskLaunchResult::Success success;
          QV_TRY(qv_json::read_record(reader, content, kLaunchSuccess, success));
          result.value = std::move(success);
        } else {
          TaskLaunchResult::Failure failure;
          QV_TRY(qv_json::read_record(reader, content, kLaunchFailure, failure));
          result.value = std::move(failure);
        }
        return {};
      }));
  out = std::move(result);
  return {};
}

// Shared by the draft and stop results. `variants` must list Success first and Failure second, as
// both callers do: the callback takes whatever content it is given for a Failure record, and index
// 0 is taken for Success afterwards.
Result<void> read_success_or_failure(const Reader& reader, const Value& value,
                                     std::span<const ExternalVariant> variants,
                                     const qv_json::RecordSpec<SuccessOrFailure::Failure>& failure,
                                     SuccessOrFailure& out) {
  SuccessOrFailure result;
  const auto index = QV_TRY(qv_json::read_external_enum(
      reader, value, variants, [&](std::size_t, const Value& content) -> Result<void> {
        SuccessOrFailure::Failure read_failure;
        QV_TRY(qv_json::read_record(reader, content, failure, read_failure));
        result.value = std::move(read_failure);
        return {};
      }));
  // Success has no record to read, so it is set from the index alone, once the enum has been read
  // without error.
  if (index == 0)
    result.value = SuccessOrFailure::Success{};
  out = std::move(result);
  return {};
}

}  // namespace

ReadResult<TaskLaunchResult> read_task_launch_result(std::string_view json) {
  return qv_core::detail::read_whole_text<TaskLaunchResult>(json, &read_launch_result);
}

ReadResult<SaveDraftResult> read_save_draft_result(std::string_view json) {
  // Being static, the table can be named inside the lambda without a capture. The lambda adds the
  // variant table and the failure spec, which the shared reader takes as extra arguments.
  static constexpr ExternalVariant kVariants[] = {
      {"Success", ""}, {"Failure", "struct variant SaveDraftResult::Failure"}};
  return qv_core::detail::read_whole_text<SaveDraftResult>(
      json, [](const Reader& reader, const Value& value, SaveDraftResult& out) {
        return read_success_or_failure(reader, value, kVariants, kSaveDraftFailure, out);
      });
}

ReadResult<TaskStopResult> read_task_stop_result(std::string_view json) {
  // Has the same shape as the table for drafts; only the type name in the Failure text differs,
  // and it matches the one in kTaskStopFailure.
  static constexpr ExternalVariant kVariants[] = {
      {"Success", ""}, {"Failure", "struct variant TaskStopResult::Failure"}};
  return qv_core::detail::read_whole_text<TaskStopResult>(
      json, [](const Reader& reader, const Value& value, TaskStopResult& out) {
        return read_success_or_failure(reader, value, kVariants, kTaskStopFailure, out);
      });
}

ReadResult<Envelope<PreparedSession>> read_prepared_session_envelope(std::string_view json) {
  return qv_core::detail::read_whole_text<Envelope<PreparedSession>>(
      json, [](const Reader& reader, const Value& value, Envelope<PreparedSession>& out) {
        // `read` is a template in this codec, so its argument is spelled out to select the one
        // function whose address is passed.
        return qv_core::detail::read_envelope(
            reader, value, out, &qv_json::Codec<PreparedSession>::read<PreparedSession>);
      });
}

ReadResult<std::vector<TaskLaunchCommand>> read_launch_commands(std::string_view json) {
  return qv_core::detail::read_whole_text<std::vector<TaskLaunchCommand>>(json);
}

ReadResult<Envelope<void>> read_unit_envelope(std::string_view json) {
  return qv_core::detail::read_whole_text<Envelope<void>>(
      json, [](const Reader& reader, const Value& value, Envelope<void>& out) {
        // An Envelope<void> has no payload type, so there is no payload reader to pass.
        return qv_core::detail::read_envelope(reader, value, out, nullptr);
      });
}

}  // namespace qv_core::task_manager
