// A general list of peers with add-unless-present, remove and find-by-address.
#pragma once

#include <list>

#include "net/user.h"

class UserGroup : public std::list<UserPtr> {
 public:
  void AddUser(UserPtr user);
  void RemoveUser(unsigned id);
  UserPtr GetUser(wxIPV4address& addr);
};
