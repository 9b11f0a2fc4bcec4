#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "upload/new_file.h"

namespace kelvane::upload {

NewFileResult moveWithoutReplacing(const std::string& from, const std::string& to,
                                   std::string* error) {
  // link() fails on an existing name: the one step that cannot overwrite.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return NewFileResult::Written;
  }
  if (errno == EEXIST) return NewFileResult::Exists;
  if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV) {
    // A file system without hard links (FAT, some network and cloud drives): checked, then
    // renamed.
    if (::access(to.c_str(), F_OK) == 0) return NewFileResult::Exists;
    if (::rename(from.c_str(), to.c_str()) == 0) return NewFileResult::Written;
  }
  if (error) *error = to + ": " + std::strerror(errno);
  return NewFileResult::Failed;
}

}  // namespace kelvane::upload
