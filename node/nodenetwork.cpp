/*
 * Traces and prints the engine's reports; a version refusal also sets a flag.
 */
#include "node/nodenetwork.h"

#include "net/trace.h"
#include "node/output.h"

void NodeNetwork::NotifyUser(const wxString& text) {
  // While `me` is null, the trace carries an empty name.
  PARLIVOX_TRACE(me ? me->name : wxString(), text);
  PrintLine(text);
}

void NodeNetwork::OnOutOfDate(const wxString& text) {
  outofdate = true;
  NotifyUser(wxS("Error: ") + text);
}
