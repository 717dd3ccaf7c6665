// SPDX-License-Identifier: GPL-3.0-or-later
#include "errors.h"

#include <cerrno>
#include <string>
#include <utility>

#include "tarnwick/platform/text.h"

namespace tarnwick::platform::posix {

namespace {
// Each thread has its own detail string, so a failure explained on one thread never shows in
// another thread's lastErrorDetail().
thread_local std::string errorDetail;
}

void setErrorDetail(std::string detail) {
    // The string is moved in, so the caller's argument is taken without a copy.
    errorDetail = std::move(detail);
}

// After this, lastErrorDetail() returns an empty string until the next setErrorDetail on this
// thread.
void clearErrorDetail() {
    errorDetail.clear();
}

// errno 0 gives Success, and EACCES and EPERM both give AccessDenied. EIO, E2BIG and every errno
// not listed give ReadFault.
DWORD errorFromErrno(int err) {
    switch (err) {
    case 0:
        return error::Success;
    case ENOENT:
        return error::FileNotFound;
    case ENOTDIR:
        return error::PathNotFound;
    case EACCES:
    case EPERM:
        return error::AccessDenied;
    case EBADF:
        return error::InvalidHandle;
    case ENOMEM:
        return error::NotEnoughMemory;
    case EROFS:
        return error::WriteProtect;
    case EIO:
    case E2BIG:
        return error::ReadFault;
    case EBUSY:
        return error::SharingViolation;
    case ENOTSUP:
        return error::NotSupported;
    case EINVAL:
        return error::InvalidParameter;
    case ENAMETOOLONG:
        return error::InvalidName;
    case ENOTEMPTY:
        return error::DirNotEmpty;
    default:
        return error::ReadFault;
    }
}

// A refusal that leaves errno at 0 maps to Success in errorFromErrno and becomes
// UnexplainedFailure here; every other code passes through unchanged.
DWORD failureFromErrno(int err) {
    const DWORD code = errorFromErrno(err);
    return code == error::Success ? error::UnexplainedFailure : code;
}

// Covers the codes this layer produces, with no trailing period. Other codes go to
// applicationErrorMessage, and when that returns empty, to "Unknown error" plus the code in
// decimal.
std::u16string errorMessage(DWORD code) {
    const char* text = nullptr;
    switch (code) {
    case error::Success:
        text = "The operation completed successfully";
        break;
    case error::FileNotFound:
        text = "The system cannot find the file specified";
        break;
    case error::PathNotFound:
        text = "The system cannot find the path specified";
        break;
    case error::AccessDenied:
        text = "Access is denied";
        break;
    case error::InvalidHandle:
        text = "The handle is invalid";
        break;
    case error::NotEnoughMemory:
        text = "Not enough memory resources are available to process this command";
        break;
    case error::NoMoreFiles:
        text = "There are no more files";
        break;
    case error::WriteProtect:
        text = "The media is write protected";
        break;
    case error::NotReady:
        text = "The device is not ready";
        break;
    case error::WriteFault:
        text = "The system cannot write to the specified device";
        break;
    case error::ReadFault:
        text = "The system cannot read from the specified device";
        break;
    case error::SharingViolation:
        text = "The process cannot access the file because it is being used by another process";
        break;
    case error::HandleEof:
        text = "Reached the end of the file";
        break;
    case error::NotSupported:
        text = "The request is not supported";
        break;
    case error::InvalidParameter:
        text = "The parameter is incorrect";
        break;
    case error::InvalidName:
        text = "The filename, directory name, or volume label syntax is incorrect";
        break;
    case error::FileExists:
        text = "The file exists";
        break;
    case error::DirNotEmpty:
        text = "The directory is not empty";
        break;
    default:
        if (std::u16string own = applicationErrorMessage(code); !own.empty()) {
            return own;
        }
        // For example, code 1234 with no application text becomes "Unknown error 1234".
        return fromUtf8("Unknown error " + std::to_string(code));
    }
    return fromUtf8(text);
}

} // namespace tarnwick::platform::posix

namespace tarnwick::platform {

// Returns a copy of this thread's detail, so later setErrorDetail calls leave a string already
// returned unchanged.
std::string lastErrorDetail() {
    return platform::posix::errorDetail;
}

} // namespace tarnwick::platform
