/*
 * Keeps the installed Env and a count of SetEnv calls; env() falls back to Env::Default() while
 * none is installed, including after SetEnv(nullptr).
 */
#include "platform/env.h"

#include <cstdlib>

namespace platform {
namespace {
Env* current = nullptr;
unsigned long installations = 0;
}  // namespace

Env* env() { return current != nullptr ? current : Env::Default(); }

void SetEnv(Env* replacement) {
  current = replacement;
  ++installations;
}

unsigned long EnvInstallations() { return installations; }

void EndProcess(int status) {
  env()->Exit(status);
  std::abort();  // an Exit that returned
}

}  // namespace platform
