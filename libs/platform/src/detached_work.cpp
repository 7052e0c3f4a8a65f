#include "qv_platform/detached_work.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace qv_platform {
namespace {

std::atomic<std::size_t> running_jobs{0};

// One job's share of the count, given back however the job ends.
class RunningJob {
 public:
  RunningJob() noexcept { running_jobs.fetch_add(1); }
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;
  ~RunningJob() { running_jobs.fetch_sub(1); }
};

}  // namespace

void run_detached(std::function<void()> job) {
  auto counted = std::make_shared<RunningJob>();
  std::thread([counted = std::move(counted), job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
      // The job reports its own failures; nobody joins it to learn of them.
    }
    counted.reset();
  }).detach();
}

std::size_t detached_work_running() noexcept {
  return running_jobs.load();
}

void end_process_now(int status) noexcept {
  (void)std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace qv_platform
