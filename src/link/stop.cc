/*
 * Writes the stop line, then ends the process with kStoppedStatus.
 */
#include "link/stop.h"

#include "platform/console.h"
#include "platform/env.h"

void stopProgram(std::string_view line) {
  platform::WriteLine(line);
  platform::EndProcess(kStoppedStatus);
}
