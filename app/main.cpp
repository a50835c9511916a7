// Entry point of the parlivox executable. The command line is read before the toolkit
// starts: --help and --version must answer on a terminal with no display, and a
// mistyped option must not open the main window.
#include <cstdio>
#include <cstring>

#include "app/ParlivoxApp.h"

#ifndef PARLIVOX_VERSION
#error "PARLIVOX_VERSION is set by the build from the project version"
#endif

wxIMPLEMENT_APP_NO_MAIN(ParlivoxFrmApp);

namespace {

constexpr const char* kUsage = "Usage: parlivox [--help] [--version]\n";

// The exit status when the command line settles the run by itself, or -1 when the
// program should go on and open its window.
int ReadCommandLine(int argc, char** argv) {
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      help = true;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      version = true;
    } else {
      std::fprintf(stderr, "parlivox: %s '%s'\n%s",
                   argv[i][0] == '-' ? "unknown option" : "unexpected argument", argv[i], kUsage);
      return 2;
    }
  }
  if (help) {
    std::fputs(kUsage, stdout);
    std::fputs("Voice and text chat in rooms, peer to peer, without a server.\n"
               "\n"
               "  --help     print this help and exit\n"
               "  --version  print the version and exit\n",
               stdout);
    return 0;
  }
  if (version) {
    std::printf("parlivox %s\n", PARLIVOX_VERSION);
    return 0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int settled = ReadCommandLine(argc, argv);
  if (settled >= 0) return std::fflush(stdout) == 0 ? settled : 1;
  // What the toolkit's own main does: no assertion dialogs in a release build.
  wxDISABLE_DEBUG_SUPPORT();
  return wxEntry(argc, argv);
}
