#include "history/runner.h"

namespace history {

int RunLoop(const RunConfig& config, RunSteps* steps) {
  // The input file was found unusable and said so; over once a run gets it.
  bool unusable_said = false;
  for (bool first = true;; first = false) {
    if (!first) {
      if (const std::optional<int> stopped = steps->Pause(kRestartPause)) return *stopped;
    }
    // The first run's file was checked before the filter started.
    std::optional<std::string> unusable;
    if (!first && config.check_before_restart) unusable = config.check_before_restart();
    if (!unusable) {
      RunOutcome run = steps->RunOnce();
      unusable = std::move(run.input_unusable);
      if (!unusable) {
        unusable_said = false;
        if (!config.restart || run.last) return run.status;
        continue;
      }
    }
    if (!unusable_said) steps->InputUnusable(*unusable);
    unusable_said = true;
    if (!config.restart) return kFilterFailed;
  }
}

std::string DescribeUnusableInput(const RunConfig& config, std::string_view why) {
  std::string text = config.input_path + ": " + std::string(why);
  if (config.restart) text += "; boardwatch runs again once it is right";
  return text;
}

}  // namespace history
