#include "history/runner.h"

namespace history {

int RunLoop(const RunConfig& config, RunSteps* steps) {
  for (;;) {
    const RunOutcome run = steps->RunOnce();
    if (!config.restart || run.last) return run.status;
    if (const std::optional<int> stopped = steps->Pause(kRestartPause)) return *stopped;
    if (config.check_before_restart) {
      if (const int status = config.check_before_restart(); status != 0) return status;
    }
  }
}

}  // namespace history
