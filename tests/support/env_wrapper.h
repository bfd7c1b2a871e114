// An Env that forwards every call to another: the in-process Envs of tests,
// fuzz targets and benchmarks derive from it and override the pieces they
// fake. Header-only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace testing_support {

// Forwards every call to another Env; tests derive from it and override the
// pieces they fake.
class EnvWrapper : public platform::Env {
 public:
  explicit EnvWrapper(platform::Env* target) : target_(target) {}

  int StartSockets() override { return target_->StartSockets(); }
  int ReadInput(char* buffer, std::size_t capacity, std::size_t* count) override {
    return target_->ReadInput(buffer, capacity, count);
  }
  int WriteOutput(std::string_view bytes) override { return target_->WriteOutput(bytes); }
  std::chrono::nanoseconds MonotonicNow() override { return target_->MonotonicNow(); }
  void SleepFor(std::chrono::milliseconds duration) override { target_->SleepFor(duration); }
  [[noreturn]] void Exit(int status) override {
    target_->Exit(status);
    std::abort();  // an Exit that returned
  }
  int OpenDatagramSocket(platform::AddressFamily family,
                         std::unique_ptr<platform::DatagramSocket>* socket) override {
    return target_->OpenDatagramSocket(family, socket);
  }
  int LookupHost(const std::string& name, platform::SocketAddress* address) override {
    return target_->LookupHost(name, address);
  }
  void PlaySoundFile(const std::string& path) override { target_->PlaySoundFile(path); }

 private:
  platform::Env* target_;
};

}  // namespace testing_support
