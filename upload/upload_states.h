// Where each workout's upload stands, kept on disk so that a restart neither loses a waiting
// upload nor sends one twice: one small file per workout, <id>.upload, in the folder given
// (the workout folder's uploads/). Each is written whole under a temporary name and moved
// into place.
//
// File: one line, "kelvane-upload 1 <stage> <attempts> <next try, Unix seconds> <detail>"
// (detail: the service's activity id, or why it was refused; may be empty).
//
// Not thread-safe: the delivery thread writes; others read their own copy of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::upload {

enum class UploadStage { Queued, Uploaded, Refused };

struct UploadState {
  UploadStage stage = UploadStage::Queued;
  int attempts = 0;
  std::int64_t nextTryUnix = 0;  // a queued upload waits until then
  std::string detail;
};

// "queued", "uploaded", "refused" (as the /workouts list and the command line write them).
const char* stageName(UploadStage stage);

class UploadStates {
 public:
  explicit UploadStates(std::string folder);

  std::optional<UploadState> read(const std::string& id) const;
  bool write(const std::string& id, const UploadState& state, std::string* error);
  // The ids whose upload waits, oldest id first.
  std::vector<std::string> queued() const;
  const std::string& folder() const { return folder_; }

 private:
  std::string pathOf(const std::string& id) const;

  std::string folder_;
};

}  // namespace kelvane::upload
