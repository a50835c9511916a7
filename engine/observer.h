// What the protocol engine reports to whoever shows it: the windows of the program, or
// a headless peer that prints it. Every method does nothing unless overridden, so an
// observer takes only what it shows. The engine calls these on the thread that drives
// it, from inside its handlers: an observer shows or records, and never calls back into
// the engine from here, except where a method says it may.
#pragma once

#include <cstdint>
#include <vector>
#include <wx/string.h>

#include "net/seams.h"

class RoomSide;
class SpeexFrame;

class Observer {
 public:
  virtual ~Observer() = default;

  // --- the network ---------------------------------------------------------------
  // A line for the main log.
  virtual void OnLog(const wxString& line) { (void)line; }
  // The peer we join says our version is out of date (a notice the user must see).
  virtual void OnOutOfDate(const wxString& text) { OnLog(text); }
  // A room was added to the directory, or removed, or its record changed.
  virtual void OnDirectoryChanged() {}

  // --- a room the user is in (each RoomSide reports to its own observer) ----------
  // A notice of the room, for its log.
  virtual void OnRoomLog(RoomSide& room, const wxString& line) {
    (void)room;
    (void)line;
  }
  // A chat line, shown as it is.
  virtual void OnChatLine(RoomSide& room, const wxString& line) {
    (void)room;
    (void)line;
  }
  // Members came or went (RoomSide::Members()).
  virtual void OnMembersChanged(RoomSide& room) { (void)room; }
  // The room join went through, or the room was made here: its window is shown.
  virtual void OnRoomJoined(RoomSide& room) { (void)room; }
  // The room was left (the user closed it, the join failed, or the program leaves):
  // its window closes. No call about this room follows; the engine frees it later.
  virtual void OnRoomClosed(RoomSide& room) { (void)room; }
  // The engine frees a room that was never left (it goes first at exit): forget it.
  virtual void OnRoomGone(RoomSide& room) { (void)room; }
  // One voice frame received, already passed on along the room tree: to be played
  // under `speaker`, the id the frame carries (which is also who is talking now).
  virtual void OnVoice(RoomSide& room, uint32_t speaker, const SpeexFrame& frame) {
    (void)room;
    (void)speaker;
    (void)frame;
  }
  // The room's links changed: captured voice goes to these from now on (none once
  // the room is left).
  virtual void OnVoiceLinks(RoomSide& room, const std::vector<parlivox::Transport::Target>& links) {
    (void)room;
    (void)links;
  }
};
