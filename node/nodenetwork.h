// What the engine reports, printed: the one place where the node meets the engine's
// report calls.
#pragma once

#include "engine/network.h"

class NodeNetwork : public Network {
 public:
  using Network::Network;
  using Network::NotifyUser;

  void NotifyUser(const wxString& text) override;
  // The peer we joined runs another version: printed, and no join is tried again.
  void OnOutOfDate(const wxString& text) override;

  bool outofdate = false;
};
