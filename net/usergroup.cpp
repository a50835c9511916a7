// UserGroup operations.
#include "net/usergroup.h"

// When the id is already listed, the older record stays. `user` must not be null.
void UserGroup::AddUser(UserPtr user) {
  for (const UserPtr& u : *this)
    if (u->id == user->id) return;
  push_back(std::move(user));
}

void UserGroup::RemoveUser(unsigned id) {
  for (auto it = begin(); it != end(); ++it) {
    if ((*it)->id == id) {
      erase(it);
      return;
    }
  }
}

// Port and IP must both match, so peers sharing one IP are told apart.
UserPtr UserGroup::GetUser(wxIPV4address& addr) {
  for (const UserPtr& u : *this)
    if (u->addr.IPAddress() == addr.IPAddress() && u->addr.Service() == addr.Service()) return u;
  return nullptr;
}
