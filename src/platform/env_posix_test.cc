// The POSIX sound player: which program it starts, on which file, and that
// nothing is left behind.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace {

constexpr auto kPlayerWait = std::chrono::seconds(5);

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// A folder under /tmp holding a fake "aplay" that notes its argument, first
// on PATH while the fixture lives.
class SoundPlayer : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/boardwatch-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    played_ = dir_ + "/played";
    WriteFile(
        dir_ + "/aplay",
        "#!/bin/sh\necho \"$1\" > " + played_ + ".part\nmv " + played_ + ".part " + played_ + "\n",
        0755);
    old_path_ = getenv("PATH");
    setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    std::system(("rm -rf " + dir_).c_str());
  }

  // What the fake player was started with, or "" when it was not by the end
  // of the wait.
  std::string WaitForPlayer() {
    const auto give_up = std::chrono::steady_clock::now() + kPlayerWait;
    while (access(played_.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadFile(played_);
  }

  std::string dir_;
  std::string played_;
  std::string old_path_;
};

TEST_F(SoundPlayer, PlaysTheFileOnTheDriveLettersRootAndLeavesNoChild) {
  const std::string wav = dir_ + "/klaxon.wav";
  WriteFile(wav, "RIFF", 0644);
  platform::Env::Default()->PlaySoundFile("c:" + wav);
  EXPECT_EQ(WaitForPlayer(), wav + "\n");
  // The player runs as a grandchild that nobody waits for; the child between
  // was reaped at once.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SoundPlayer, StartsNothingWhenTheFileIsMissing) {
  platform::Env::Default()->PlaySoundFile("c:" + dir_ + "/missing.wav");
  // The player would have been started before the call returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(access(played_.c_str(), F_OK), 0);
}

}  // namespace
