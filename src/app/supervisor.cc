#include "app/supervisor.h"

#include "alarm/alarm.h"
#include "app/link_setup.h"
#include "commands/commands.h"
#include "link/exchange.h"
#include "platform/console.h"
#include "platform/env.h"

int runSupervisor() {
  initializeComm();
  while (isSwitchOn()) {
    if (isMotionDetected()) {
      ledOn();
      playSound();
    } else {
      ledOff();
    }
    sendAliveMsg();
    platform::env()->SleepFor(CYCLEPAUSE);
  }
  ledOff();
  UDP->CloseSocket();
  releaseLink();
  return 0;
}

__attribute__((noinline)) void boardwatchMain() {
  if (platform::env()->StartSockets() != platform::kSocketOk) {
    platform::ReportUnhandledFailure("ESocketInterfaceError",
                                     "Error loading Socket interface (ws2_32.dll)!",
                                     reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  }
  platform::EndProcess(runSupervisor());
}
