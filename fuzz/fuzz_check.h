// What the fuzz targets share: a property check that stops the run with the
// broken property named, and the product's output kept in a buffer.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "support/test_env.h"

// A broken property is a crash, so libFuzzer saves the input that shows it.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace fuzzing {

// The Env of every run: installed once, its captured output dropped before
// each input so it never grows across runs.
inline testing_support::TestEnv& CapturedEnv() {
  static testing_support::TestEnv* env = new testing_support::TestEnv;
  env->output.clear();
  env->input.clear();
  return *env;
}

}  // namespace fuzzing
