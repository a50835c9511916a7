/*
 * Turns the node's command line into NodeOptions, or into the reason why it is refused. One pass
 * over the arguments splits "--port=1" and "--port 1" alike and hands each value to the check for
 * ports, names or HOST:PORT. The first bad argument ends the pass, which can leave the options
 * partly filled, so they count only when NodeCommand::Run comes back.
 */
#include "node/options.h"

#include <cstring>
#include <wx/string.h>

#include "net/constants.h"

const char* const kNodeUsage =
    "Usage: parlivox-node [--port PORT] [--name NAME] [--connect HOST:PORT] [--room NAME]\n"
    "       parlivox-node --help | --version\n";

const char* const kNodeHelp =
    "A Parlivox peer without windows or sound: it keeps a network (and a room) up\n"
    "on a server, printing what happens on standard output, one line each.\n"
    "\n"
    "  --port PORT          UDP port to listen on (default: 3918, or the first free\n"
    "                       one up to 3927)\n"
    "  --name NAME          name shown to other peers (default: the host's name)\n"
    "  --connect HOST:PORT  join the network through the peer there; tried again,\n"
    "                       with a growing pause, for as long as it does not answer\n"
    "  --room NAME          make that room and keep it\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "SIGTERM or SIGINT makes it leave the network and exit.\n";

namespace {

// Decimal digits only, 1 to 65535; 0 when it is not a port.
uint16_t ParsePortText(const std::string& text) {
  // Signs and spaces, which stoul would accept, are refused here, and five digits cannot overflow
  // it. "65536" passes this line but fails the range below; "00080" gives 80.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long value = std::stoul(text);
  return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

// A name for the network: UTF-8, not blank, no control characters, not too long.
bool CheckName(const std::string& what, const std::string& text, std::string& error) {
  const wxString name = wxString::FromUTF8(text.data(), text.size());
  // FromUTF8 returns an empty string for invalid input, so an empty result from non-empty text
  // means bad UTF-8.
  if (name.empty() && !text.empty()) {
    error = what + " is not valid UTF-8";
    return false;
  }
  // Trimming a copy serves only to find blank names: the caller stores the text with its outer
  // spaces.
  wxString trimmed = name;
  trimmed.Trim(true).Trim(false);
  if (trimmed.empty()) {
    error = what + " must not be empty";
    return false;
  }
  for (wxUniChar c : name) {
    const auto v = c.GetValue();
    if (v < 0x20 || (v >= 0x7F && v < 0xA0)) {
      error = what + " must not hold control characters";
      return false;
    }
  }
  // Counts characters, not UTF-8 bytes: "é" counts once though it takes two bytes.
  if (name.length() > parlivox::kMaxNameChars) {
    error = what + " is longer than " + std::to_string(parlivox::kMaxNameChars) + " characters";
    return false;
  }
  return true;
}

bool ParseHostPort(const std::string& text, NodeOptions& o, std::string& error) {
  // The last colon splits: "::1:3918" gives host "::1", whose remaining colons mark it as IPv6 for
  // the test below. In ":3918" the colon is at 0 and there is no host.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    error = "--connect wants HOST:PORT, got '" + text + "'";
    return false;
  }
  const std::string host = text.substr(0, colon);
  if (host.find(':') != std::string::npos || host.find('[') != std::string::npos) {
    error = "--connect: peers are reached over IPv4; give a host name or a dotted address";
    return false;
  }
  if (host.find_first_of(" \t\r\n") != std::string::npos) {
    error = "--connect: '" + host + "' is not a host name";
    return false;
  }
  const uint16_t port = ParsePortText(text.substr(colon + 1));
  if (!port) {
    error = "--connect: the port must be a number from 1 to 65535, got '" + text.substr(colon + 1) + "'";
    return false;
  }
  // Stored only once both parts have passed, so a refused value changes neither.
  o.connecthost = host;
  o.connectport = port;
  return true;
}

}  // namespace

NodeCommand ParseNodeOptions(int argc, const char* const* argv, NodeOptions& o, std::string& error) {
  bool help = false, version = false;
  bool seenport = false, seenname = false, seenconnect = false, seenroom = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlinevalue = false;
    if (arg.rfind("--", 0) == 0) {
      // Only the first '=' splits: "--name=a=b" gives the value "a=b".
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlinevalue = true;
      }
    }
    if (arg == "--help" || arg == "--version") {
      if (inlinevalue) {
        error = arg + " takes no value";
        return NodeCommand::Bad;
      }
      (arg == "--help" ? help : version) = true;
      continue;
    }
    // Null doubles as "no such option". A new option needs a flag here and a branch below, or it
    // would be taken for --room.
    bool* seen = arg == "--port" ? &seenport : arg == "--name" ? &seenname : arg == "--connect" ? &seenconnect
                 : arg == "--room" ? &seenroom : nullptr;
    if (!seen) {
      // Quotes argv[i], since `arg` may have lost its "=value" part. An empty argument has '\0' at
      // [0] and is reported as unexpected.
      error = (arg[0] == '-' ? "unknown option '" : "unexpected argument '") + std::string(argv[i]) + "'";
      return NodeCommand::Bad;
    }
    if (*seen) {
      error = arg + " is given more than once";
      return NodeCommand::Bad;
    }
    *seen = true;
    // Tests the flag, not whether `value` is empty: "--port=" must be refused for its empty value,
    // not swallow the next argument.
    if (!inlinevalue) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return NodeCommand::Bad;
      }
      // Taken even when it starts with dashes: "--name --help" names the node "--help".
      value = argv[++i];
    }
    if (arg == "--port") {
      o.port = ParsePortText(value);
      if (!o.port) {
        error = "--port: the port must be a number from 1 to 65535, got '" + value + "'";
        return NodeCommand::Bad;
      }
    } else if (arg == "--name") {
      if (!CheckName("--name", value, error)) return NodeCommand::Bad;
      o.name = value;
    } else if (arg == "--connect") {
      if (!ParseHostPort(value, o, error)) return NodeCommand::Bad;
    } else {
      if (!CheckName("--room", value, error)) return NodeCommand::Bad;
      o.room = value;
    }
  }
  // Decided after the whole line has passed, so "--help --port x" is Bad; with both given, help
  // wins.
  if (help) return NodeCommand::Help;
  if (version) return NodeCommand::Version;
  return NodeCommand::Run;
}
