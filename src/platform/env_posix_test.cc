// The POSIX sound player: which program it starts, on which file, with which
// descriptors, and that nothing is left behind.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace {

constexpr auto kPlayerWait = std::chrono::seconds(5);
// How long a test that expects no player looks for one. A player that was
// started anyway would have been forked before PlaySoundFile returned.
constexpr auto kNoPlayerWait = std::chrono::milliseconds(200);
const std::vector<std::string> kAllPlayers = {"pw-play", "paplay", "aplay"};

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

// Every "%" in text replaced by dir.
std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
    text.replace(at, 1, dir);
    at += dir.size();
  }
  return text;
}

// Sets an environment variable for the life of the object (nullopt: unsets
// it), then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// A scratch folder under /tmp, which is also the current folder while the
// fixture lives: bin/ for fake players, run/ for a session's runtime folder,
// the WAV and the record the fake players write.
class SoundPlayer : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/boardwatch-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    record_ = dir_ + "/record";
    wav_ = dir_ + "/klaxon.wav";
    WriteFile(wav_, "RIFF", 0644);
    ASSERT_EQ(mkdir((dir_ + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/run").c_str(), 0700), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    for (int fd : sockets_) close(fd);
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    std::system(("rm -rf " + dir_).c_str());
  }

  // A fake player at path: it notes its path and arguments, where its
  // descriptors 0, 1 and 2 lead, and which descriptors it holds, then ends.
  // It lists its descriptors through ls, which inherits them all (none is
  // close-on-exec unless its starter marked it so) and adds one of its own
  // to read the list: with nothing but 0-2 inherited, ls shows "0 1 2 3".
  void AddPlayer(const std::string& path) {
    WriteFile(path,
              "#!/bin/sh\n"
              "PATH=/usr/bin:/bin\n"
              "std=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) "
              "$(readlink /proc/$$/fd/2)\"\n"
              "fds=$(ls /proc/self/fd | tr '\\n' ' ')\n"
              "printf '%s\\n' \"$0 $*\" \"$std\" \"$fds\" > " +
                  record_ + ".part\n" + "mv " + record_ + ".part " + record_ + "\n",
              0755);
  }

  // A listening Unix socket at path, as a sound server makes.
  void AddSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockets_.push_back(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 1), 0);
  }

  // What a fake player recorded, or "" when none ran by the end of the wait.
  std::string WaitForRecord(std::chrono::milliseconds wait) {
    const auto give_up = std::chrono::steady_clock::now() + wait;
    while (access(record_.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadFile(record_);
  }

  // The record of player run on file with /dev/null on 0-2 and nothing else.
  static std::string CleanRecord(const std::string& player, const std::string& file) {
    return player + " " + file + "\n/dev/null /dev/null /dev/null\n0 1 2 3 \n";
  }

  std::string dir_;
  std::string record_;
  std::string wav_;
  std::string old_cwd_;
  std::vector<int> sockets_;
};

TEST_F(SoundPlayer, PlaysTheFileOnTheDriveLettersRootAndLeavesNoChild) {
  AddPlayer(dir_ + "/bin/aplay");
  ScopedEnv path("PATH", dir_ + "/bin");
  platform::Env::Default()->PlaySoundFile("c:" + wav_);
  EXPECT_EQ(WaitForRecord(kPlayerWait), CleanRecord(dir_ + "/bin/aplay", wav_));
  // The player runs as a grandchild that nobody waits for; the child between
  // was reaped at once.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Which player runs for a runtime folder, PATH and the players found there.
// In paths, "%" stands for the scratch folder, which is the current folder.
struct ChoiceCase {
  const char* name;
  std::vector<std::string> players;  // fake players, in bin/ unless a path is given
  std::vector<std::string> decoys;   // in bin/: "name/" a folder, "name" a file without x
  bool pipewire_socket;              // run/pipewire-0 is a socket
  bool pipewire_file;                // run/pipewire-0 is a regular file
  bool pulse_socket;                 // run/pulse/native is a socket
  std::optional<std::string> runtime_dir;
  std::string path;
  std::string expected;  // the player that runs
  friend void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }
};

class PlayerChoice : public SoundPlayer, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(PlayerChoice, StartsThePlayerThatCanWorkHere) {
  const ChoiceCase& c = GetParam();
  for (const std::string& player : c.players) {
    AddPlayer(player.find('/') == std::string::npos ? dir_ + "/bin/" + player
                                                    : Expand(player, dir_));
  }
  for (const std::string& decoy : c.decoys) {
    std::string path = dir_ + "/bin/" + decoy;
    if (decoy.ends_with('/')) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else {
      WriteFile(path, "#!/bin/sh\n", 0644);
    }
  }
  if (c.pipewire_socket) AddSocket(dir_ + "/run/pipewire-0");
  if (c.pipewire_file) WriteFile(dir_ + "/run/pipewire-0", "", 0644);
  if (c.pulse_socket) {
    ASSERT_EQ(mkdir((dir_ + "/run/pulse").c_str(), 0700), 0);
    AddSocket(dir_ + "/run/pulse/native");
  }
  ScopedEnv runtime("XDG_RUNTIME_DIR",
                    c.runtime_dir ? std::optional(Expand(*c.runtime_dir, dir_)) : std::nullopt);
  ScopedEnv path("PATH", Expand(c.path, dir_));
  platform::Env::Default()->PlaySoundFile(wav_);
  EXPECT_EQ(WaitForRecord(kPlayerWait), CleanRecord(Expand(c.expected, dir_), wav_));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PlayerChoice,
    testing::Values(
        ChoiceCase{
            "PipeWire", kAllPlayers, {}, true, false, true, "%/run", "%/bin", "%/bin/pw-play"},
        ChoiceCase{"PipeWireWithoutPwPlayThenPulse",
                   {"paplay", "aplay"},
                   {},
                   true,
                   false,
                   true,
                   "%/run",
                   "%/bin",
                   "%/bin/paplay"},
        ChoiceCase{"PipeWireWithoutPwPlayNoPulse",
                   {"paplay", "aplay"},
                   {},
                   true,
                   false,
                   false,
                   "%/run",
                   "%/bin",
                   "%/bin/aplay"},
        ChoiceCase{"PulseWithoutPaplay",
                   {"pw-play", "aplay"},
                   {},
                   false,
                   false,
                   true,
                   "%/run",
                   "%/bin",
                   "%/bin/aplay"},
        ChoiceCase{
            "NoSockets", kAllPlayers, {}, false, false, false, "%/run", "%/bin", "%/bin/aplay"},
        ChoiceCase{"PipeWireNameOnARegularFile",
                   kAllPlayers,
                   {},
                   false,
                   true,
                   true,
                   "%/run",
                   "%/bin",
                   "%/bin/paplay"},
        ChoiceCase{"RuntimeDirUnset",
                   kAllPlayers,
                   {},
                   true,
                   false,
                   true,
                   std::nullopt,
                   "%/bin",
                   "%/bin/aplay"},
        ChoiceCase{
            "RuntimeDirEmpty", kAllPlayers, {}, true, false, true, "", "%/bin", "%/bin/aplay"},
        // It would name the right folder from the current one, but does not count.
        ChoiceCase{"RuntimeDirRelative",
                   kAllPlayers,
                   {},
                   true,
                   false,
                   true,
                   "run",
                   "%/bin",
                   "%/bin/aplay"},
        ChoiceCase{"EmptyPathElementsAreNotTheCurrentFolder",
                   {"%/pw-play", "%/paplay", "%/aplay", "aplay"},
                   {},
                   true,
                   false,
                   true,
                   "%/run",
                   "::%/bin:",
                   "%/bin/aplay"},
        ChoiceCase{"RelativePathElementsAreSkipped",
                   {"%/pw-play", "%/paplay", "%/aplay", "pw-play", "aplay"},
                   {},
                   true,
                   false,
                   true,
                   "%/run",
                   ".:bin:./bin:%/bin",
                   "%/bin/pw-play"},
        ChoiceCase{"FoldersAndFilesWithoutExecuteAreNotPlayers",
                   {"aplay"},
                   {"pw-play/", "paplay"},
                   true,
                   false,
                   true,
                   "%/run",
                   "%/bin",
                   "%/bin/aplay"},
        ChoiceCase{"FirstPathFolderThatHoldsIt",
                   {"%/pw-play", "pw-play"},
                   {},
                   true,
                   false,
                   false,
                   "%/run",
                   "/nonexistent:%/bin:%",
                   "%/bin/pw-play"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// Standard descriptors closed before the call, and descriptors left open
// without close-on-exec: the player still gets /dev/null on 0-2 and only that.
struct DescriptorCase {
  const char* name;
  std::vector<int> closed;  // closed while the sound starts
  bool leaks;               // a socket, a pipe and a file open without close-on-exec
  friend void PrintTo(const DescriptorCase& c, std::ostream* out) { *out << c.name; }
};

class PlayerDescriptors : public SoundPlayer, public testing::WithParamInterface<DescriptorCase> {};

TEST_P(PlayerDescriptors, AreDevNullOnZeroToTwoAndNothingElse) {
  AddPlayer(dir_ + "/bin/aplay");
  ScopedEnv path("PATH", dir_ + "/bin");
  std::vector<int> open_fds;
  if (GetParam().leaks) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    open_fds = {socket(AF_UNIX, SOCK_DGRAM, 0), pipe_fds[0], pipe_fds[1],
                open(wav_.c_str(), O_RDONLY)};
    for (int fd : open_fds) ASSERT_GE(fd, 0);
  }
  std::vector<std::pair<int, int>> saved;  // (standard descriptor, its copy)
  for (int fd : GetParam().closed) {
    saved.emplace_back(fd, fcntl(fd, F_DUPFD_CLOEXEC, 10));
    close(fd);
  }
  platform::Env::Default()->PlaySoundFile(wav_);
  for (auto [fd, copy] : saved) {
    dup2(copy, fd);
    close(copy);
  }
  for (int fd : open_fds) close(fd);
  EXPECT_EQ(WaitForRecord(kPlayerWait), CleanRecord(dir_ + "/bin/aplay", wav_));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, PlayerDescriptors,
    testing::Values(DescriptorCase{"WithOpenSocketPipeAndFile", {}, true},
                    DescriptorCase{"WithoutStdin", {0}, false},
                    DescriptorCase{"WithoutAnyStandardDescriptor", {0, 1, 2}, true}),
    [](const testing::TestParamInfo<DescriptorCase>& info) { return info.param.name; });

// Nothing plays, and the call returns quietly, when there is nothing to play
// or nothing to play it with.
struct NothingCase {
  const char* name;
  const char* file;  // "%" the scratch folder; klaxon.wav exists there
  std::optional<std::string> path;
  friend void PrintTo(const NothingCase& c, std::ostream* out) { *out << c.name; }
};

class NoPlayer : public SoundPlayer, public testing::WithParamInterface<NothingCase> {};

TEST_P(NoPlayer, StartsNothing) {
  for (const std::string& player : kAllPlayers)
    AddPlayer(dir_ + "/" + player);  // the current folder
  AddPlayer(dir_ + "/bin/aplay");
  ASSERT_EQ(mkfifo((dir_ + "/fifo.wav").c_str(), 0644), 0);
  ScopedEnv path("PATH",
                 GetParam().path ? std::optional(Expand(*GetParam().path, dir_)) : std::nullopt);
  platform::Env::Default()->PlaySoundFile(Expand(GetParam().file, dir_));
  EXPECT_EQ(WaitForRecord(kNoPlayerWait), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoPlayer,
    testing::Values(NothingCase{"FileMissing", "c:%/missing.wav", "%/bin"},
                    // A player would block on it for good.
                    NothingCase{"FileIsAFifo", "%/fifo.wav", "%/bin"},
                    NothingCase{"FileIsAFolder", "%/bin", "%/bin"},
                    NothingCase{"PathHasNoPlayer", "%/klaxon.wav", "/nonexistent:%/run"},
                    NothingCase{"PathOnlyEmptyAndRelative", "%/klaxon.wav", ":.:bin:"},
                    NothingCase{"PathUnset", "%/klaxon.wav", std::nullopt}),
    [](const testing::TestParamInfo<NothingCase>& info) { return info.param.name; });

}  // namespace
