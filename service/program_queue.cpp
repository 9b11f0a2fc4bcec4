#include "service/program_queue.h"

#include <utility>

namespace kelvane {

bool ProgramQueue::addAll(std::vector<ProgramJob> jobs) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ProgramJob& job : jobs) {
    if (jobs_.count(job.deviceNr)) return false;
  }
  for (ProgramJob& job : jobs) {
    const int device = job.deviceNr;
    jobs_[device] = std::move(job);
  }
  return true;
}

std::optional<ProgramJob> ProgramQueue::take(int deviceNr) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = jobs_.find(deviceNr);
  if (found == jobs_.end()) return std::nullopt;
  ProgramJob job = std::move(found->second);
  jobs_.erase(found);
  return job;
}

bool ProgramQueue::waiting(int deviceNr) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.count(deviceNr) != 0;
}

}  // namespace kelvane
