/*
 * Turns an errno value into text in two forms, a short message and a structured one that also
 * names the error's kind. Both take their wording from the same strerror_r lookup, so they agree
 * on the message for a code.
 */
#include "service/os_error.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "service/log_forms.h"

namespace parcelora {

namespace {

std::string system_message(int code) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

// EACCES and EPERM share one name, and a code not listed, such as EIO, gives Uncategorized; the
// number printed beside the kind still tells them apart.
std::string_view kind_name(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EROFS: return "ReadOnlyFilesystem";
    case EINVAL: return "InvalidInput";
    case ENAMETOOLONG: return "InvalidFilename";
    case EFBIG: return "FileTooLarge";
    case EINTR: return "Interrupted";
    default: return "Uncategorized";
  }
}

}  // namespace

std::string os_error_message(int code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_debug(int code) {
  return "Os { code: " + std::to_string(code) + ", kind: " + std::string(kind_name(code)) +
         ", message: " + quoted_form(system_message(code)) + " }";
}

}  // namespace parcelora
