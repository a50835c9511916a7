// Joining the network and keeping the peer tree: join requests, acceptance,
// redirection, addresses, direct peers, daddies and the reachability probe.
#include "app/ParlivoxFrm.h"
#include "net/heads.h"
#include "net/packet.h"

void ParlivoxFrm::JoinNetwork(const wxIPV4address&) {}
UserPtr ParlivoxFrm::GetConfiguredPeer() { return nullptr; }
void ParlivoxFrm::OnVersionOutOfDate(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnReachable(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnJoinNetworkRequest(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnProbeUser(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnJoinAccepted(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnJoinRedirect(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnYourAddress(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnDirectPeer(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnUserInfo(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnDaddy(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnConfigured(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
