/*
 * Cuts and joins paths as plain text, without asking the file system.
 */
#include "app/program_paths.h"

namespace kelvane {

std::string directoryPart(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos) return path;
  // A file in the root, "/kelvane", gives an empty text, which pathInFolder joins back as "/name".
  return path.substr(0, separator);
}

std::string exeDirectory() {
  return directoryPart(executablePath());
}

std::string pathInFolder(const std::string& folder, const std::string& fileName) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
    return folder + fileName;
  }
  return folder + "/" + fileName;
}

}  // namespace kelvane
