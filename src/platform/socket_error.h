// Socket results, numbered and described as Windows Sockets does on every OS,
// so a trace reads the same everywhere: "10060,Connection timed out".
//
// On Windows these are the numbers the OS itself returns; env_posix.cc maps
// errno values onto them. socket_error.cc holds the text of each.
#pragma once

#include <string>

namespace platform {

inline constexpr int kSocketOk = 0;

inline constexpr int kErrInterrupted = 10004;
inline constexpr int kErrBadFile = 10009;
inline constexpr int kErrAccess = 10013;
inline constexpr int kErrFault = 10014;
inline constexpr int kErrInvalid = 10022;
inline constexpr int kErrTooManyFiles = 10024;
inline constexpr int kErrWouldBlock = 10035;
inline constexpr int kErrInProgress = 10036;
inline constexpr int kErrAlready = 10037;
inline constexpr int kErrNotSocket = 10038;
inline constexpr int kErrDestAddrRequired = 10039;
inline constexpr int kErrMessageTooLong = 10040;
inline constexpr int kErrProtoType = 10041;
inline constexpr int kErrNoProtoOpt = 10042;
inline constexpr int kErrProtoNoSupport = 10043;
inline constexpr int kErrSockTypeNoSupport = 10044;
inline constexpr int kErrOpNotSupported = 10045;
inline constexpr int kErrPfNoSupport = 10046;
inline constexpr int kErrAfNoSupport = 10047;
inline constexpr int kErrAddrInUse = 10048;
inline constexpr int kErrAddrNotAvail = 10049;
inline constexpr int kErrNetDown = 10050;
inline constexpr int kErrNetUnreach = 10051;
inline constexpr int kErrNetReset = 10052;
inline constexpr int kErrConnAborted = 10053;
inline constexpr int kErrConnReset = 10054;
inline constexpr int kErrNoBufs = 10055;
inline constexpr int kErrIsConn = 10056;
inline constexpr int kErrNotConn = 10057;
inline constexpr int kErrShutdown = 10058;
inline constexpr int kErrTooManyRefs = 10059;
inline constexpr int kErrTimedOut = 10060;
inline constexpr int kErrConnRefused = 10061;
inline constexpr int kErrLoop = 10062;
inline constexpr int kErrNameTooLong = 10063;
inline constexpr int kErrHostDown = 10064;
inline constexpr int kErrHostUnreach = 10065;
inline constexpr int kErrSysNotReady = 10091;
inline constexpr int kErrVerNotSupported = 10092;
inline constexpr int kErrNotInitialised = 10093;

// The description of a code: "Connection timed out"; for a code without one,
// "Other Winsock error (<code>)".
std::string DescribeSocketError(int code);

}  // namespace platform
