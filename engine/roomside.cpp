// A room side: its making and freeing, its seams, and what it reports.
#include "engine/roomside.h"

#include "engine/network.h"
#include "engine/observer.h"
#include "net/peertree.h"
#include "net/trace.h"

RoomSide::RoomSide(Network& main, const UserPtr& localuser, RoomPtr shownroom)
    : room(std::move(shownroom)), network(main) {
  me = std::make_shared<User>();
  CopyRecord(*me, *localuser);
  // The room's record keeps a new record's configured mark, whatever the network's
  // record says.
  me->noconfig = true;
  me->maxdirectpeers = parlivox::kMaxRoomPeers;
  OnAddUser(localuser);
}

RoomSide::~RoomSide() {
  // Freed without being left (the engine goes first at exit): the view must let go.
  if (view) view->OnRoomGone(*this);
  view = nullptr;
  // Records may point back at each other (a link's picture of its own links holds
  // this member): break the circles so that every record is freed with the room.
  ReleaseRecords();
}

void RoomSide::SetObserver(Observer* observer) { view = observer; }

Observer& RoomSide::Obs() const { return view ? *view : network.Reports(); }

parlivox::Transport& RoomSide::Net() const { return network.Net(); }

long long RoomSide::Now() const { return network.Now(); }

void RoomSide::NotifyUser(const wxString& text) {
  PARLIVOX_TRACE(me->name + wxS("/room"), text);
  Obs().OnRoomLog(*this, text);
}

void RoomSide::ShowLine(const wxString& line) { Obs().OnChatLine(*this, line); }

std::vector<parlivox::Transport::Target> RoomSide::VoiceTargets() const {
  std::vector<parlivox::Transport::Target> links;
  if (closing) return links;
  for (const UserPtr& peer : me->directpeers) {
    const parlivox::Endpoint to = parlivox::EndpointOf(peer->addr);
    if (!to.Ok()) continue;  // unresolved: never send to "any address"
    links.push_back(parlivox::Transport::Target{to, peer->session});
  }
  return links;
}

void RoomSide::PublishVoiceLinks() { Obs().OnVoiceLinks(*this, VoiceTargets()); }
