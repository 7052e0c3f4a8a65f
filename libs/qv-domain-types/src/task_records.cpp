/*
 * Reads task lists and their records from JSON by way of constexpr field tables that pair each
 * JSON key with a pointer to the member it fills. The two public list functions go through
 * read_list, which has the library read a whole vector, and the qv_json_read overloads supply the
 * reading of one element. DeliveryStatus is the exception to the plain record pattern: it is an
 * enum whose variant name is found first and whose content is then read by that variant's own
 * table.
 */
#include "qv_domain_types/task_records.hpp"

#include "qv_json/external_enum.hpp"
#include "qv_json/read.hpp"

namespace qv_domain_types::task {
namespace {

// The quoted key is independent of the C++ member name, so renaming a member leaves the JSON
// format alone. repository_id is the one entry declared with defaulted_field.
constexpr qv_json::FieldSpec<TaskInfo> kTaskInfoFields[] = {
    qv_json::field<&TaskInfo::id>("id"),
    qv_json::field<&TaskInfo::title>("title"),
    qv_json::field<&TaskInfo::status>("status"),
    qv_json::field<&TaskInfo::repository>("repository"),
    qv_json::field<&TaskInfo::branch>("branch"),
    qv_json::field<&TaskInfo::created_at>("created_at"),
    qv_json::field<&TaskInfo::models>("models"),
    qv_json::defaulted_field<&TaskInfo::repository_id>("repository_id")};
constexpr qv_json::RecordSpec<TaskInfo> kTaskInfo{"struct TaskInfo", kTaskInfoFields};

constexpr qv_json::FieldSpec<TaskExecution> kTaskExecutionFields[] = {
    qv_json::field<&TaskExecution::id>("id"),
    qv_json::field<&TaskExecution::repository>("repository"),
    qv_json::field<&TaskExecution::branch>("branch"),
    qv_json::field<&TaskExecution::agents>("agents"),
    qv_json::field<&TaskExecution::state>("state"),
    qv_json::field<&TaskExecution::timestamp>("timestamp"),
    qv_json::field<&TaskExecution::activity>("activity"),
    qv_json::field<&TaskExecution::delivery_status>("delivery_status"),
    qv_json::field<&TaskExecution::working_dir>("working_dir")};
constexpr qv_json::RecordSpec<TaskExecution> kTaskExecution{"struct TaskExecution",
                                                            kTaskExecutionFields};

constexpr qv_json::FieldSpec<DeliveryStatus::PullRequestCreated> kPrCreatedFields[] = {
    qv_json::field<&DeliveryStatus::PullRequestCreated::pr_number>("pr_number"),
    qv_json::field<&DeliveryStatus::PullRequestCreated::title>("title")};
constexpr qv_json::RecordSpec<DeliveryStatus::PullRequestCreated> kPrCreated{
    "struct variant DeliveryStatus::PullRequestCreated", kPrCreatedFields};

constexpr qv_json::FieldSpec<DeliveryStatus::PullRequestMerged> kPrMergedFields[] = {
    qv_json::field<&DeliveryStatus::PullRequestMerged::pr_number>("pr_number")};
constexpr qv_json::RecordSpec<DeliveryStatus::PullRequestMerged> kPrMerged{
    "struct variant DeliveryStatus::PullRequestMerged", kPrMergedFields};

// The order is a contract with the DeliveryStatus reader below, which tells the variants apart by
// index: 0, 1 and 2 from top to bottom. The descriptions come from the record specs, so those have
// to be defined first.
constexpr qv_json::ExternalVariant kDeliveryVariants[] = {
    {"BranchCreated", ""},
    {"PullRequestCreated", kPrCreated.description},
    {"PullRequestMerged", kPrMerged.description}};

// T needs a qv_json_read overload that lookup can find from its own namespace, as TaskInfo and
// TaskExecution have.
template <class T>
std::expected<std::vector<T>, qv_json::Error> read_list(std::string_view json) {
  return qv_json::read_text<std::vector<T>>(json);
}

}  // namespace

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   TaskInfo& out) {
  return qv_json::read_record(reader, value, kTaskInfo, out);
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   TaskExecution& out) {
  return qv_json::read_record(reader, value, kTaskExecution, out);
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   DeliveryStatus& out) {
  // The result is built in a local and moved to out only at the end, so a failed read leaves the
  // caller's object as it was.
  DeliveryStatus status;
  const auto index = QV_TRY(qv_json::read_external_enum(
      reader, value, kDeliveryVariants,
      [&](std::size_t variant, const qv_json::Value& content) -> qv_json::Result<void> {
        // Each record is read into its own local first, so a half-read one never reaches status.
        // The else branch takes every index but 1 as PullRequestMerged; a fourth variant would
        // need a branch of its own.
        if (variant == 1) {
          DeliveryStatus::PullRequestCreated created;
          QV_TRY(qv_json::read_record(reader, content, kPrCreated, created));
          status.value = std::move(created);
        } else {
          DeliveryStatus::PullRequestMerged merged;
          QV_TRY(qv_json::read_record(reader, content, kPrMerged, merged));
          status.value = merged;
        }
        return {};
      }));
  // BranchCreated carries no record, so the callback has no branch for it and the returned index
  // alone selects the value.
  if (index == 0)
    status.value = DeliveryStatus::BranchCreated{};
  out = std::move(status);
  return {};
}

std::expected<std::vector<TaskInfo>, qv_json::Error> read_task_infos(std::string_view json) {
  return read_list<TaskInfo>(json);
}

std::expected<std::vector<TaskExecution>, qv_json::Error> read_task_executions(
    std::string_view json) {
  return read_list<TaskExecution>(json);
}

}  // namespace qv_domain_types::task
