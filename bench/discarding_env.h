// An Env whose standard output goes nowhere, so a benchmark times the code
// that builds the trace, not the terminal or pipe behind it.
#pragma once

#include <string_view>

#include "platform/env.h"
#include "support/env_wrapper.h"

namespace bench {

class DiscardingEnv : public testing_support::EnvWrapper {
 public:
  // Installs itself as the current Env; the destructor puts back the default.
  DiscardingEnv() : EnvWrapper(platform::Env::Default()) { platform::SetEnv(this); }
  ~DiscardingEnv() override { platform::SetEnv(nullptr); }

  int WriteOutput(std::string_view) override { return platform::kSocketOk; }
};

}  // namespace bench
