// Protocol numbers, buffer sizes and the few site settings of Parlivox.
#pragma once

#include <cstdint>

namespace parlivox {

// Protocol version sent in every join request; peers of another version are refused.
constexpr uint32_t kVersion = 0;

// A datagram (session number included) is at most this many bytes.
constexpr unsigned kMaxDatagram = 1000;
// The packet's data area; a message (head and fields) must fit in kMaxMessage.
constexpr unsigned kDataSize = 1000;
constexpr unsigned kMaxMessage = kMaxDatagram - 2;

// The UDP port tried first, and how many ports (from it upwards) are tried.
constexpr uint16_t kFirstPort = 3918;
constexpr int kPortAttempts = 10;

// Session numbers are 16 bits on the wire.
constexpr unsigned kMaxSessions = 65536;

// Fan-out of the peer tree and of a room tree.
constexpr int kMaxNetworkPeers = 999;
constexpr int kMaxRoomPeers = 3;

// The private event type of room commands (make, join, closed); no toolkit event
// uses 0. Event tables keep a reference to their event type, so this must be an
// object with static storage, never a literal.
constexpr int kRoomCommandEvent = 0;
// Event ids shared by the main window and the secondary windows.
constexpr int ID_SOCKET = 101;
constexpr int ID_LISTENER = 100;
constexpr int ID_MAKEROOM = 105;
constexpr int ID_JOINROOM = 106;
constexpr int ID_ROOMCLOSE = 107;
constexpr int ID_HOUSEKEEPING = 108;

// Datagrams get lost and nothing acknowledges them, so the steps of a join that
// must arrive are sent again until they are answered, this often, and given up
// (with an error in the log) after this long.
constexpr int kHousekeepingMs = 250;
constexpr int kResendMs = 700;
constexpr int kGiveUpMs = 6000;
// A member whose father, the room's owner, left waits this long for the heir's
// announcement before it asks the heir (as its father pictured him) directly.
constexpr int kInheritWaitMs = 2000;
// A room join sent on to a member that does not answer within this long (three
// requests) goes back to the room's address, at most kRedirectReturns times; the member
// may have left in the same moment it was picked.
constexpr int kRedirectWaitMs = 2100;
constexpr int kRedirectReturns = 3;
// Members who left are told to every new link for this long, so that a part of the
// room that was cut off while they left drops them too.
constexpr int kDepartedMemoryMs = 60000;
// Word that a member came or went is sent on again, as things then stand, this many
// times kResendMs apart after it was news here; a new link is sent the member list
// again the same way. One lost datagram would otherwise leave a member unlisted, or a
// departed one listed, for the rest of the room's life.
constexpr int kMemberEchoes = 2;
// A relayed room message (voice, text, member word) that comes again within this long
// on another link is a copy that went round a circle of links, and is dropped.
constexpr int kDuplicateWindowMs = 500;
constexpr int kListEchoes = 4;
// For this long after a link was made, a member it lists that left is not believed:
// the far end may not have heard of the departure yet, and its list and this one's
// note of the departure cross on the wire. What it says later, having heard, is taken.
constexpr int kFreshLinkMs = 1500;
// And for this long after a member's departure was noted here, no link is believed
// that it is in the room: word sent before the departure may still be on its way, and
// would bring it back for good. A member that did come back is told again later (the
// repeats above), and that is taken.
constexpr int kDepartureHoldMs = 1000;
// A room link that has carried nothing for this long is asked for its peer's record
// (kResendMs apart); one that stays silent kGiveUpMs more is taken for gone, as if its
// peer had said goodbye: its goodbye may be what was lost, or the peer may have died.
constexpr int kSilentLinkMs = 3000;
// A direct peer of the network whose link has carried nothing for this long is asked
// for its record (kResendMs apart); one that stays silent kGiveUpMs more is taken for
// gone, as if it had said goodbye: its goodbye may be what was lost, or it died. Longer
// than a room link's wait: a peer may have many neighbours, and when all is quiet each
// link costs a question and an answer this often.
constexpr int kSilentPeerMs = 10000;
// A repair of the tree that found no peer it knows answering, while peers still hang
// below this one, tries them all again after this pause, doubled after every round that
// fails up to the longest: they may be cut off for a while, not gone.
constexpr int kRepairRetryFirstMs = 2000;
constexpr int kRepairRetryLongestMs = 30000;
// And gives up after this long: whoever it lost is gone for good.
constexpr int kRepairGiveUpMs = 600000;
// A peer whose last neighbour went stays in the network this long before it counts
// itself alone: that neighbour's children, who take this peer for their grandparent,
// come to it once they notice (a silent neighbour takes kSilentPeerMs + kGiveUpMs).
constexpr int kLonelyWaitMs = kSilentPeerMs + 2 * kGiveUpMs;
// After a goodbye they hear it at the same moment and come at once: a short wait does.
constexpr int kLonelyAfterGoodbyeMs = 2000;
// How many addresses a peer remembers having sent to first (to tell an answer through
// the way our own datagram opened from proof that it can be reached unasked).
constexpr unsigned kContactsRemembered = 4096;
// How many peers heard of a peer keeps for a repair of last resort (each costs a join
// attempt of kGiveUpMs in every round of the repair).
constexpr unsigned kHeardOfRemembered = 12;
// How long after losing its parent a peer takes none of the parent's other children
// with a lower id than its own (they look for a new parent at the same moment).
constexpr int kOrphansMs = 60000;
// A peer passes its parent's P_DADDY on to its children (naming its own parent, as
// always), at most once in this time: a change of parent anywhere above tells the whole
// subtree. Below a tree it ends at the leaves; in a circle it comes back for ever.
constexpr int kDaddyPassMs = 1000;
// A peer with children whose parent changed and which then, within kCircleEchoMs,
// hears the same P_DADDY from the new parent many times in a row, each within
// kCircleEchoGapMs of the one before (its own word coming back round, as steady as the
// passing on), has closed a circle with its join. Words from changes above come now and
// then, never in such a row for long; but a circle above us (closed by another) sends
// such a row too. So the peer first holds back what it would pass on for kCircleTestMs:
// a circle through it dies with that, and nothing more comes after the first
// kCircleEchoGapMs. Only then does it leave that parent and repair elsewhere. Its own
// word comes back within a round of the circle, so only a row whose first word came
// within kCircleOwnRowMs of taking the parent is counted: a peer that took its parent
// earlier and hangs below a circle closed since would hold back at the moment its
// closer does, see the row stop as well and leave a parent it needs. The row it waits
// for is kCircleEchoes long plus kCircleEchoSpread times a number drawn below
// kCircleEchoDraws: peers that count the same row (the one that closed the circle and
// others that took a parent on it just then) hold back at different times, and the one
// whose holding back does not stop the row stays.
constexpr int kCircleEchoes = 6;
constexpr int kCircleOwnRowMs = 2000;
constexpr int kCircleEchoSpread = 4;
constexpr unsigned kCircleEchoDraws = 4;
constexpr int kCircleEchoGapMs = 2 * kDaddyPassMs;
constexpr int kCircleEchoMs = 40000;
constexpr int kCircleTestMs = 2 * kCircleEchoGapMs;
// The members linked to a member who left stay or rejoin the room. This long after, a
// member that pictured them linked to the leaver takes them off its own list unless
// linked to them itself: one that left at the same moment (its goodbye met a closed
// window) is gone; one that is still in the room is listed again by the next word of it
// from a link. The room is not told: it is a guess.
constexpr int kReturnWaitMs = 4000;
// The room list is asked for again while the directory stays empty after a network
// join or the room list's "Update" (the request or every answer may have been lost):
// this many more times, this far apart. Then the room list window says that no rooms
// are known.
constexpr int kRoomListAsks = 4;
// A room record naming an owner that was replaced is taken for an old one that is still
// on its way for this long; after that the owner may have taken the room again.
constexpr int kReplacedOwnerMs = 10000;
// An owner tells the network again, this often, where its room takes joins: a peer that
// missed the announcement (lost on the way, or sent while the network was cut) learns it
// then. A peer passes on a record it already knew at most once in half this time, so the
// repeat reaches every peer and can never circle.
constexpr int kRoomRepeatMs = 30000;
constexpr int kRoomListAskMs = 1000;

// A headless node whose join was given up (or whose network fell apart) tries again
// after this pause, doubled after every attempt that fails up to the longest; a join
// that goes through starts the next series from the shortest again.
constexpr int kRejoinFirstMs = 5000;
constexpr int kRejoinLongestMs = 300000;
// Names a node is given on its command line (its user name, a room's name), in
// characters: short enough that every record carrying one fits in a datagram.
constexpr unsigned kMaxNameChars = 64;
// Cleaning of the microphone's signal before it is sent (on unless the user turns it
// off): how far steady noise is pushed down, in dB, and how much the automatic gain may
// raise a quiet voice, in dB. kAgcLevel is the loudness the gain aims at, in sample
// units: 16000 brings a voice to about 18 dB below full scale.
// The cleaner holds back one step of sound (its analysis windows overlap by a step), so
// it works in 10 ms steps, two per frame: half the delay of whole frames. Its finer time
// costs spectral detail, made up for by pushing noise 5 dB further down than a 20 ms
// step needs for the same pauses (offline, spoken words over white noise: pauses -47.8
// against -49.3 dBFS, words 2.4 dB louder, segmental SNR 10.1 against 10.6 dB).
constexpr int kCleanStepSamples = 80;
constexpr int kNoiseSuppressDb = -30;
constexpr int kAgcMaxGainDb = 12;
constexpr int kAgcLevel = 16000;
// The user's settings file keeps the noise suppression switch under this key.
constexpr const char* kNoiseSuppressionKey = "Voice/NoiseSuppression";

// Site settings. They point at hosts the user controls; change them here.
// Host shown in the main window's "Remote Host:" box at start.
constexpr const char* kDefaultRemoteHost = "localhost";
// Host serving the advertisement page "/ads/ad.php?version=1" (may carry ":port").
constexpr const char* kAdHost = "localhost";
// Site named in the "out of date" notice.
constexpr const char* kUpdateSite = "localhost";

}  // namespace parlivox
