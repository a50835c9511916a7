// Sessions: one conversation with one remote peer, and the handlers bound to them.
#pragma once

#include <cstdint>
#include <list>
#include <wx/string.h>

#include "net/user.h"

#include "net/packet.h"

namespace parlivox {
class Transport;
}
class Session;

// Receives the datagrams of the sessions bound to it (room windows).
class SessionHandler {
 public:
  virtual ~SessionHandler() = default;
  virtual void OnPacket(Packet& packet, Session& session);
  std::list<Session*> sessions;  // the live sessions bound here, in binding order
};

class Session {
 public:
  // Null: a peer link of the main window. Otherwise the room window the session is
  // bound to, valid while the session is not ended: a window ends every session bound
  // to it before it is destroyed, and ended sessions are never dispatched, so the
  // pointer is not read after that.
  SessionHandler* handler = nullptr;
  UserPtr user;                       // the remote peer
  parlivox::Transport* transport = nullptr;  // where its goodbye goes out (set when made)
  bool trash = false;                 // ended: its datagrams are dropped
  uint16_t number = 0;                // this side's number for the conversation
  bool roomjoin = false;              // opened to ask for a room join, never a network link
  long long since = 0;                // when the session was made (ms of the local clock)
  bool recordsent = false;            // a room link: this side's P_PEER_RECORD went out on it
  long long nudged = 0;               // a room link: when P_SEEN_ADDRESS last went out on it
  // Room messages that came on a room-join session before its acceptance did (the
  // network may reorder them); handed to the room window once it is bound.
  std::list<Packet> early;
  // Where the peer was reached when the session was set up; datagrams for this
  // session from any other address are dropped.
  wxString peerip;
  uint16_t peerport = 0;
  // Something arrived from the peer's address. Until then a session we opened may
  // learn that address from the peer's first answer (a multi-homed peer, or one
  // reached at an alias, answers from another of its addresses).
  bool heard = false;
  long long heardat = 0;              // when the last datagram from the peer came (ms)

  Session() = default;
  void SetSessionHandler(SessionHandler* h);
  // Sends P_END_SESSION to the peer, then marks the session ended.
  void End();
  // Marks the session ended without sending anything.
  void Retire();

 private:
  // An ended session leaves its handler's list: its number may later go to a new
  // session, and nothing may still point at this one then.
  void Unbind();
};
