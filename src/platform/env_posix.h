// What env_posix.cc offers besides Env::Default().
#pragma once

#include "platform/env.h"

namespace platform {

// The Windows-socket-style code for an errno value a socket call gave; a
// value with no counterpart is returned as it is.
int SocketErrorFromErrno(int error);

}  // namespace platform
