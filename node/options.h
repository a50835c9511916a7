// The command line of parlivox-node.
#pragma once

#include <cstdint>
#include <string>

struct NodeOptions {
  uint16_t port = 0;        // 0: the first free of the usual ports
  std::string name;         // empty: the host's name
  std::string connecthost;  // empty: join no one, wait to be joined
  uint16_t connectport = 0;
  std::string room;         // empty: keep no room
};

enum class NodeCommand { Run, Help, Version, Bad };

// Reads argv into `options`. On Bad, `error` says what is wrong, in one line.
NodeCommand ParseNodeOptions(int argc, const char* const* argv, NodeOptions& options, std::string& error);

extern const char* const kNodeUsage;
extern const char* const kNodeHelp;
