// Entry point of parlivox-node. The command line is read before anything starts:
// --help and --version answer at once, and a mistyped option never joins a network.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <wx/init.h>

#include "node/node.h"
#include "node/options.h"

#ifndef PARLIVOX_VERSION
#error "PARLIVOX_VERSION is set by the build from the project version"
#endif

namespace {

// The handler only writes the signal's number into a pipe that the loop polls.
int stopwrite = -1;

void OnStopSignal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  if (::write(stopwrite, &byte, 1) < 0) {
    // Full: a stop is already waiting.
  }
  errno = saved;
}

bool CatchStopSignals(int& stopread) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  stopread = fds[0];
  stopwrite = fds[1];
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) return false;
  // A closed standard output (a log reader that went away) must not end the node.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  NodeOptions options;
  std::string error;
  switch (ParseNodeOptions(argc, argv, options, error)) {
    case NodeCommand::Bad:
      std::fprintf(stderr, "parlivox-node: %s\n%s", error.c_str(), kNodeUsage);
      return 2;
    case NodeCommand::Help:
      std::fputs(kNodeUsage, stdout);
      std::fputs(kNodeHelp, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case NodeCommand::Version:
      std::printf("parlivox-node %s\n", PARLIVOX_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case NodeCommand::Run:
      break;
  }
  int stopread = -1;
  if (!CatchStopSignals(stopread)) {
    std::perror("parlivox-node: cannot catch SIGTERM and SIGINT");
    return 1;
  }
  // The toolkit's base (strings, addresses); no event loop runs.
  wxInitializer toolkit;
  if (!toolkit.IsOk()) {
    std::fputs("parlivox-node: cannot start the toolkit's base library\n", stderr);
    return 1;
  }
  Node node(options);
  if (!node.Bind(error)) {
    std::fprintf(stderr, "parlivox-node: %s\n", error.c_str());
    return 1;
  }
  return node.Run(stopread);
}
