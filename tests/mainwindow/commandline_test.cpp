// The program's command line, answered before any window: run as a user would run it
// from a terminal that has no display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Runs the program with `args` (shell words) and no display of any kind.
Outcome Parlivox(const std::string& args) {
  const std::string base = "/tmp/parlivox-cmdline-" + std::to_string(getpid());
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(PARLIVOX_PROGRAM) + " " + args +
                              " >" + base + ".out 2>" + base + ".err </dev/null";
  Outcome run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = Slurp(base + ".out");
  run.err = Slurp(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return run;
}

const std::string kUsage = "Usage: parlivox [--help] [--version]\n";

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
  Outcome help = Parlivox("--help");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  Outcome version = Parlivox("--version");
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "parlivox 0.1\n");
  EXPECT_EQ(version.err, "");

  // Both: the help, which names the version option too.
  Outcome both = Parlivox("--version --help");
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out, help.out);
}

TEST(CommandLine, AnythingElseIsRefusedWithTheUsageAndStatus2) {
  const struct {
    const char* args;
    const char* said;
  } cases[] = {
      {"--bogus", "parlivox: unknown option '--bogus'\n"},
      {"-h", "parlivox: unknown option '-h'\n"},
      {"--help=yes", "parlivox: unknown option '--help=yes'\n"},
      {"--help --bogus", "parlivox: unknown option '--bogus'\n"},  // nothing is half done
      {"room.txt", "parlivox: unexpected argument 'room.txt'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome run = Parlivox(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string(c.said) + kUsage);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
