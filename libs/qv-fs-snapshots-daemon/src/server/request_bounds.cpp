#include "request_bounds.hpp"

#include <expected>

#include "argument_sizes.hpp"
#include "exec_bounds.hpp"
#include "path_list_bounds.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_ssz/views.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using qv_ssz::RecordView;
using qv_ssz::VariableListView;

// The sizes of an argv and an environment still in a request's bytes. Each
// environment entry is split again when asked for; `of` has checked that
// every one splits.
class FramedArgumentSizes final : public ArgumentSizes {
 public:
  static std::optional<FramedArgumentSizes> of(qv_ssz::ByteView argv, qv_ssz::ByteView env) {
    auto argv_items = VariableListView::of(argv);
    auto env_items = VariableListView::of(env);
    if (!argv_items || !env_items)
      return std::nullopt;
    for (std::size_t index = 0; index < env_items->size(); ++index)
      if (!RecordView<types::EnvEntry>::of((*env_items)[index]))
        return std::nullopt;
    return FramedArgumentSizes(*argv_items, *env_items);
  }

  [[nodiscard]] std::size_t argv_count() const override { return argv_.size(); }
  [[nodiscard]] std::size_t argv_bytes(std::size_t index) const override {
    return argv_[index].size();
  }
  [[nodiscard]] std::size_t env_count() const override { return env_.size(); }
  [[nodiscard]] EnvEntrySize env_entry(std::size_t index) const override {
    const auto entry = RecordView<types::EnvEntry>::of(env_[index]);
    return {.name = entry->field(&types::EnvEntry::name),
            .value_bytes = entry->field(&types::EnvEntry::value).size()};
  }

 private:
  FramedArgumentSizes(VariableListView argv, VariableListView env) : argv_(argv), env_(env) {}

  VariableListView argv_;
  VariableListView env_;
};

// The argv and environment sizes of a launch record of type `Launch` in
// `payload`, when its offsets hold.
template <class Launch>
std::optional<FramedArgumentSizes> framed_sizes(qv_ssz::ByteView payload) {
  const auto launch = RecordView<Launch>::of(payload);
  if (!launch)
    return std::nullopt;
  return FramedArgumentSizes::of(launch->field(&Launch::argv), launch->field(&Launch::env));
}

// The first of a launch's path lists in `payload` that is too long; the
// lists' bytes come from their encoded size less their offsets, so no path
// is visited. Nothing when the offsets do not hold.
std::optional<std::string> oversize_framed_path_lists(qv_ssz::ByteView payload) {
  const auto launch = RecordView<types::MacosLaunchRequest>::of(payload);
  if (!launch)
    return std::nullopt;
  for (const LaunchPathList& list : kLaunchPathLists) {
    const qv_ssz::ByteView field = launch->field(list.member);
    const auto paths = VariableListView::of(field);
    if (!paths)
      return std::nullopt;
    const std::size_t offsets = paths->size() * qv_ssz::offset_size;
    if (auto refusal = oversize_path_list(list.name, paths->size(), field.size() - offsets))
      return refusal;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal_before_decoding(qv_ssz::ByteView body,
                                                   qv_platform::ExecLimits limits) {
  if (body.empty())
    return std::nullopt;
  const qv_ssz::ByteView payload = body.subspan(1);
  switch (body.front()) {
    case types::request::LaunchQuorvelFsSandbox::ssz_selector: {
      const auto sizes = framed_sizes<types::MacosLaunchRequest>(payload);
      if (!sizes)
        return std::nullopt;
      if (auto refusal = oversize_launch_environment(*sizes))
        return refusal;
      if (auto refusal = oversize_arguments("LaunchQuorvelFsSandbox", *sizes, limits))
        return refusal;
      return oversize_framed_path_lists(payload);
    }
    case types::request::RunElevated::ssz_selector: {
      const auto sizes = framed_sizes<types::RunElevatedRequest>(payload);
      if (!sizes)
        return std::nullopt;
      return oversize_arguments("RunElevated", *sizes, limits);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace qv_fs_snapshots_daemon::server
