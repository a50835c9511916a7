// Departure of peers: termination signals, dropping a departed direct peer and
// repairing the tree through the grandparent or the root pair.
#include "app/ParlivoxFrm.h"
#include "net/wire.h"
#include "net/peertree.h"

namespace {

// The root pair broke: a configured neighbour becomes our daddy, and we its.
void PromoteConfiguredPeer(ParlivoxFrm& f) {
  const UserPtr& me = f.me;
  me->daddy = f.GetConfiguredPeer();
  if (!me->daddy) return;
  // A detached copy: the new daddy's record must never alias the local user.
  me->daddy->daddy = RecordCopy(*me);
  wire::Compose(P_DADDY, wire::Record{*me->daddy}).SendToAll(me->directpeers);
}

// Our parent left: join its parent, keeping our own children.
void RejoinGrandparent(ParlivoxFrm& f, const User& grandparent) {
  f.NotifyUser(wxS("Reconnecting..."));
  f.JoinNetwork(grandparent.addr);
}

}  // namespace

void ParlivoxFrm::SendTerminationSignals() {
  Packet packet = wire::Compose(P_END_SESSION);
  for (const UserPtr& p : me->directpeers) {
    NotifyUser(wxS("Sending out termination signals..."));
    packet.Send(*p);
  }
}

void ParlivoxFrm::OnEndSession(Packet&, Session* s, const UserPtr& user, const wxIPV4address&) {
  NotifyUser(wxS("Remote user has disconnected..."));
  s->End();
  // A join still waiting for its answer is over as well.
  if (!IsDirectPeer(*me, user.get())) ForgetPendingJoin(pendingjoins, s->peerip, s->peerport);
  DropDirectPeer(*me, user.get());

  wire::Compose(P_REMOVED_PEER, wire::Id{user->id}).SendToAll(me->directpeers, user.get());

  if (!me->daddy || !me->daddy->daddy) return;
  if (me->daddy != user) {
    NotifyUser(wxS("It isn't my job to reconnect..."));
    return;
  }
  if (user->daddy->id == me->id)
    PromoteConfiguredPeer(*this);
  else
    RejoinGrandparent(*this, *user->daddy);
}

void ParlivoxFrm::OnRemovedPeer(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::Id removed;
  if (!wire::Read(packet, removed)) return;
  user->RemoveDirectPeer(removed.id);
}
