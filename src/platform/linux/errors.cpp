/*
 * Translates Linux errno values into the Windows-style codes of the error namespace, and turns
 * such codes back into UTF-16 message text. Failures from the Linux layer therefore carry the same
 * codes and wording callers see elsewhere. errorFromErrno folds many errno values onto a few
 * codes, and errorMessage is a fixed table keyed by code.
 */
#include "errors.h"

#include <cerrno>
#include <string>

#include "tarnwick/platform/text.h"

namespace tarnwick::platform::linux_layer {

// Several errno values share one code. EACCES and EPERM both give AccessDenied, and EIO, E2BIG and
// every errno not listed give ReadFault. The result is therefore always one of the thirteen codes
// below, each of which has its own text in errorMessage.
DWORD errorFromErrno(int err) {
    switch (err) {
    // Zero means no error and maps to Success rather than falling through to the ReadFault
    // default.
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

// Looks the code up in a fixed table. The table also covers codes that only the platform layer
// sets itself, such as NoMoreFiles, HandleEof and NotReady.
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
    case error::BadNetName:
        text = "The network name cannot be found";
        break;
    case error::InvalidParameter:
        text = "The parameter is incorrect";
        break;
    case error::InvalidName:
        text = "The filename, directory name, or volume label syntax is incorrect";
        break;
    case error::DirNotEmpty:
        text = "The directory is not empty";
        break;
    case error::Busy:
        text = "The requested resource is in use";
        break;
    case error::BadDevice:
        text = "The specified device name is invalid";
        break;
    case error::NoNetwork:
        text = "The network is not present or not started";
        break;
    case error::FileCorrupt:
        text = "The file or directory is corrupted and unreadable";
        break;
    // Any other code is shown as a decimal number, for example 1234 gives "Unknown error 1234".
    // This path returns directly and skips the shared conversion below.
    default:
        return fromUtf8("Unknown error " + std::to_string(code));
    }
    // The table texts are plain ASCII, which fromUtf8 carries into UTF-16 unit for unit.
    return fromUtf8(text);
}

} // namespace tarnwick::platform::linux_layer
