#include "platform/socket_error.h"

namespace platform {
namespace {

struct ErrorText {
  int code;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {kErrInterrupted, "Interrupted system call"},
    {kErrBadFile, "Bad file number"},
    {kErrAccess, "Permission denied"},
    {kErrFault, "Bad address"},
    {kErrInvalid, "Invalid argument"},
    {kErrTooManyFiles, "Too many open files"},
    {kErrWouldBlock, "Operation would block"},
    {kErrInProgress, "Operation now in progress"},
    {kErrAlready, "Operation already in progress"},
    {kErrNotSocket, "Socket operation on non-socket"},
    {kErrDestAddrRequired, "Destination address required"},
    {kErrMessageTooLong, "Message too long"},
    {kErrProtoType, "Protocol wrong type for socket"},
    {kErrNoProtoOpt, "Protocol not available"},
    {kErrProtoNoSupport, "Protocol not supported"},
    {kErrSockTypeNoSupport, "Socket type not supported"},
    {kErrOpNotSupported, "Operation not supported on socket"},
    {kErrPfNoSupport, "Protocol family not supported"},
    {kErrAfNoSupport, "Address family not supported by protocol family"},
    {kErrAddrInUse, "Address already in use"},
    {kErrAddrNotAvail, "Cannot assign requested address"},
    {kErrNetDown, "Network is down"},
    {kErrNetUnreach, "Network is unreachable"},
    {kErrNetReset, "Network dropped connection on reset"},
    {kErrConnAborted, "Software caused connection abort"},
    {kErrConnReset, "Connection reset by peer"},
    {kErrNoBufs, "No buffer space available"},
    {kErrIsConn, "Socket is already connected"},
    {kErrNotConn, "Socket is not connected"},
    {kErrShutdown, "Cannot send after socket shutdown"},
    {kErrTooManyRefs, "Too many references"},
    {kErrTimedOut, "Connection timed out"},
    {kErrConnRefused, "Connection refused"},
    {kErrLoop, "Too many levels of symbolic links"},
    {kErrNameTooLong, "File name too long"},
    {kErrHostDown, "Host is down"},
    {kErrHostUnreach, "No route to host"},
    {kErrSysNotReady, "Network subsystem is unavailable"},
    {kErrVerNotSupported, "Winsock version out of range"},
    {kErrNotInitialised, "Socket interface not initialized"},
};

}  // namespace

std::string DescribeSocketError(int code) {
  for (const auto& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return "Other Winsock error (" + std::to_string(code) + ")";
}

}  // namespace platform
