#include "upload/upload_states.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "workouts/private_file.h"
#include "workouts/workout_folder.h"

namespace kelvane::upload {
namespace {

constexpr const char* kMagic = "kelvane-upload";
constexpr const char* kExtension = ".upload";

std::optional<UploadStage> stageNamed(const std::string& name) {
  if (name == "queued") return UploadStage::Queued;
  if (name == "uploaded") return UploadStage::Uploaded;
  if (name == "refused") return UploadStage::Refused;
  return std::nullopt;
}

// A detail fit for the one line: printable ASCII, at most 200 characters.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= 200) break;
    out += (c >= 0x20 && c < 0x7f) ? c : ' ';
  }
  return out;
}

}  // namespace

const char* stageName(UploadStage stage) {
  switch (stage) {
    case UploadStage::Queued: return "queued";
    case UploadStage::Uploaded: return "uploaded";
    case UploadStage::Refused: return "refused";
  }
  return "";
}

UploadStates::UploadStates(std::string folder) : folder_(std::move(folder)) {}

std::string UploadStates::pathOf(const std::string& id) const {
  return (std::filesystem::u8path(folder_) / (id + kExtension)).u8string();
}

std::optional<UploadState> UploadStates::read(const std::string& id) const {
  if (!workouts::isWorkoutId(id)) return std::nullopt;
  std::ifstream in(std::filesystem::u8path(pathOf(id)), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  std::istringstream words(line);
  std::string magic, stage;
  int version = 0;
  UploadState state;
  if (!(words >> magic >> version >> stage >> state.attempts >> state.nextTryUnix) ||
      magic != kMagic || version != 1) {
    return std::nullopt;
  }
  const std::optional<UploadStage> named = stageNamed(stage);
  if (!named) return std::nullopt;
  state.stage = *named;
  std::getline(words >> std::ws, state.detail);
  return state;
}

bool UploadStates::write(const std::string& id, const UploadState& state, std::string* error) {
  if (!workouts::isWorkoutId(id)) {
    if (error) *error = "not a workout id";
    return false;
  }
  if (!workouts::makePrivateFolder(folder_, error)) return false;
  const std::string path = pathOf(id);
  const std::string temporary = path + ".new";
  std::error_code code;
  std::filesystem::remove(std::filesystem::u8path(temporary), code);
  auto file = workouts::createPrivateFile(temporary, error);
  if (!file) return false;
  const std::string line = std::string(kMagic) + " 1 " + stageName(state.stage) + " " +
                           std::to_string(state.attempts) + " " +
                           std::to_string(state.nextTryUnix) + " " + oneLine(state.detail) + "\n";
  if (!file->append(line, error)) return false;
  file->sync();
  file.reset();
  std::filesystem::rename(std::filesystem::u8path(temporary), std::filesystem::u8path(path), code);
  if (code) {
    // A system whose rename does not replace (Windows): the old state goes first.
    code.clear();
    std::filesystem::remove(std::filesystem::u8path(path), code);
    std::filesystem::rename(std::filesystem::u8path(temporary), std::filesystem::u8path(path),
                            code);
  }
  if (code) {
    if (error) *error = code.message();
    return false;
  }
  return true;
}

std::vector<std::string> UploadStates::queued() const {
  std::vector<std::string> ids;
  std::error_code code;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::u8path(folder_), code)) {
    const std::string name = entry.path().filename().u8string();
    if (name.size() <= std::string(kExtension).size() ||
        name.compare(name.size() - 7, 7, kExtension) != 0) {
      continue;
    }
    const std::string id = name.substr(0, name.size() - 7);
    const std::optional<UploadState> state = read(id);
    if (state && state->stage == UploadStage::Queued) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace kelvane::upload
