// Departure of peers: termination signals, dropping a departed direct peer and
// repairing the tree through the grandparent or the root pair.
#include "app/ParlivoxFrm.h"
#include "net/heads.h"
#include "net/packet.h"

void ParlivoxFrm::SendTerminationSignals() {}
void ParlivoxFrm::OnEndSession(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnRemovedPeer(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
