/*
 * Turns a list of in-game players into a compact byte block and back, and carries that block
 * inside a network message. The sending side builds the record with AddPlayer and hands it to
 * WriteToMessage, which encodes it, dropping entries from the end if a limit demands it. The
 * receiving side calls ReadFromMessage, which checks the frame and lets Decode check the block,
 * after which EntryUserInfo turns an entry back into user information. Both directions share
 * ValidEntry and the count limits, so what one side writes the other accepts.
 */
#include "engine/net/ConnectRoster.h"

#include <cstring>

#include "engine/common/Common.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"

namespace {

// Client number, flags and team ahead of the name.
const int ENTRY_FIXED_BYTES = 3;
// The least an entry takes: the fixed bytes and an empty name.
const int ENTRY_MIN_BYTES = ENTRY_FIXED_BYTES + 1;

const char *TEAM_KRAVOK = "Kravok";
const char *TEAM_OTHER = "Marine";
const char *SPECTATE = "Spectate";
const char *PLAY = "Play";

bool CountInRange(int count) {
	return count >= 0 && count <= kaConnectRoster::MAX_ENTRIES;
}

} // namespace

void kaConnectRoster::Clear(roster_t &roster) {
	std::memset(&roster, 0, sizeof(roster));
}

bool kaConnectRoster::ValidEntry(const entry_t &entry) {
	// memchr proves that the name ends inside its array, which EntryBytes needs before it may call
	// strlen.
	return entry.clientNum <= MAX_CLIENT_NUM && entry.flags <= FLAGS_ALL && entry.team <= 1 &&
	       std::memchr(entry.name, 0, NAME_SIZE) != nullptr;
}

int kaConnectRoster::EntryBytes(const entry_t &entry) {
	// The name "Bob" takes 3 fixed bytes, 3 letters and the zero: 7 bytes.
	return ENTRY_FIXED_BYTES + static_cast<int>(std::strlen(entry.name)) + 1;
}

int kaConnectRoster::Encode(const roster_t &roster, uint8_t *buffer, int capacity) {
	if (buffer == nullptr || capacity <= 2 || !CountInRange(roster.numEntries) ||
	    !CountInRange(roster.connectingCount)) {
		return 0;
	}
	// The whole length is worked out and each entry checked before the first byte is written, so a
	// refused record leaves the buffer untouched. Two entries of 7 bytes give 3 + 14 = 17.
	int length = HEADER_BYTES;
	for (int i = 0; i < roster.numEntries; i++) {
		if (!ValidEntry(roster.entries[i])) {
			return 0;
		}
		length += EntryBytes(roster.entries[i]);
	}
	if (length > capacity) {
		return 0;
	}
	buffer[0] = VERSION;
	buffer[1] = roster.connectingCount;
	buffer[2] = static_cast<uint8_t>(roster.numEntries);
	int at = HEADER_BYTES;
	for (int i = 0; i < roster.numEntries; i++) {
		const entry_t &entry = roster.entries[i];
		const int nameBytes = EntryBytes(entry) - ENTRY_FIXED_BYTES;
		buffer[at++] = entry.clientNum;
		buffer[at++] = entry.flags;
		buffer[at++] = entry.team;
		std::memcpy(buffer + at, entry.name, static_cast<size_t>(nameBytes));
		at += nameBytes;
	}
	return at;
}

int kaConnectRoster::EncodeWithin(roster_t &roster, uint8_t *buffer, int capacity, int limit) {
	// The first pass needs a capacity that holds the full block, since a 0 from it ends the call
	// before any entry is dropped. WriteToMessage passes MAX_BLOCK_BYTES, which fits the largest
	// valid record.
	const int full = Encode(roster, buffer, capacity);
	if (full == 0) {
		return 0;
	}
	const int budget = limit < capacity ? limit : capacity;
	if (full <= budget) {
		return full;
	}
	// The record is known valid now, so only the length decides.
	int length = full;
	// With two 7-byte entries and a budget of 12, the length goes from 17 to 10 and one entry
	// stays. A budget below the header empties the record, and the final Encode then returns 0.
	while (roster.numEntries > 0 && length > budget) {
		roster.numEntries--;
		length -= EntryBytes(roster.entries[roster.numEntries]);
	}
	return Encode(roster, buffer, budget);
}

bool kaConnectRoster::Decode(const uint8_t *bytes, int length, roster_t &roster) {
	Clear(roster);
	if (bytes == nullptr || length <= 2 || bytes[0] != VERSION || !CountInRange(bytes[1]) ||
	    !CountInRange(bytes[2])) {
		return false;
	}
	// Entries are read into a local record and copied out at the very end, so a block that turns
	// bad halfway leaves the caller's record cleared instead of half filled.
	roster_t read;
	Clear(read);
	read.connectingCount = bytes[1];
	read.numEntries = bytes[2];
	int at = HEADER_BYTES;
	for (int i = 0; i < read.numEntries; i++) {
		if (length - at < ENTRY_MIN_BYTES) {
			return false;
		}
		entry_t &entry = read.entries[i];
		entry.clientNum = bytes[at];
		entry.flags = bytes[at + 1];
		entry.team = bytes[at + 2];
		at += ENTRY_FIXED_BYTES;
		// The search for the zero stops at the end of the block or of the name array, whichever
		// comes first, so the copy below can neither read past the input nor overrun entry.name.
		const int searched = length - at < NAME_SIZE ? length - at : NAME_SIZE;
		const void *end = std::memchr(bytes + at, 0, static_cast<size_t>(searched));
		if (end == nullptr) {
			return false;
		}
		const int nameBytes = static_cast<int>(static_cast<const uint8_t *>(end) - (bytes + at)) + 1;
		std::memcpy(entry.name, bytes + at, static_cast<size_t>(nameBytes));
		at += nameBytes;
		if (!ValidEntry(entry)) {
			return false;
		}
	}
	// Leftover bytes after the last entry make the block invalid; with no entries the length must
	// be exactly HEADER_BYTES.
	if (at != length) {
		return false;
	}
	roster = read;
	return true;
}

bool kaConnectRoster::AddPlayer(roster_t &roster, int clientNum, bool isBot, const kaDict *userInfo) {
	if (!CountInRange(roster.numEntries) || roster.numEntries == MAX_ENTRIES || clientNum < 0 ||
	    clientNum > MAX_CLIENT_NUM) {
		return false;
	}
	const kaKeyValue *name = userInfo != nullptr ? userInfo->FindKey("ui_name") : nullptr;
	const kaKeyValue *team = userInfo != nullptr ? userInfo->FindKey("ui_team") : nullptr;
	const kaKeyValue *spectate = userInfo != nullptr ? userInfo->FindKey("ui_spectate") : nullptr;
	// The count goes up only after the checks above, so a refused player leaves the record as it
	// was.
	entry_t &entry = roster.entries[roster.numEntries++];
	// Clearing the entry gives a player without a name an empty one, which ValidEntry accepts.
	std::memset(&entry, 0, sizeof(entry));
	entry.clientNum = static_cast<uint8_t>(clientNum);
	entry.flags = static_cast<uint8_t>((isBot ? FLAG_BOT : 0) |
	                                   (spectate != nullptr && kaStr::Icmp(spectate->Value().c_str(), SPECTATE) == 0
	                                        ? FLAG_SPECTATOR
	                                        : 0));
	// A missing team, or any text other than TEAM_KRAVOK, becomes 0, which EntryUserInfo turns
	// into TEAM_OTHER.
	entry.team = team != nullptr && kaStr::Icmp(team->Value().c_str(), TEAM_KRAVOK) == 0 ? 1 : 0;
	if (name != nullptr) {
		kaStr::Copynz(entry.name, name->Value().c_str(), NAME_SIZE);
	}
	return true;
}

void kaConnectRoster::EntryUserInfo(const entry_t &entry, kaDict &userInfo) {
	char name[NAME_SIZE];
	kaStr::Copynz(name, entry.name, NAME_SIZE);
	// Keys already in the dictionary are dropped, so one dictionary can serve for entry after
	// entry.
	userInfo.Clear();
	userInfo.Set("ui_name", name);
	userInfo.Set("ui_team", entry.team == 1 ? TEAM_KRAVOK : TEAM_OTHER);
	userInfo.Set("ui_spectate", (entry.flags & FLAG_SPECTATOR) != 0 ? SPECTATE : PLAY);
}

int kaConnectRoster::WriteToMessage(kaBitMsg &msg, roster_t &roster, int limit) {
	int budget = MAX_BLOCK_BYTES;
	if (limit != NO_LIMIT) {
		// With a limit of 1000 and 900 bytes already in the message, 1000 - 900 - 6 leaves 94 for
		// the block. The 64-bit type keeps the subtraction from overflowing.
		const int64_t left = static_cast<int64_t>(limit) - msg.GetSize() - FRAME_BYTES;
		budget = left < MAX_BLOCK_BYTES ? static_cast<int>(left) : MAX_BLOCK_BYTES;
		if (budget <= 0) {
			common->DPrintf("connect roster: not sent (%d bytes, %d free)\n", 0, msg.GetRemainingSpace());
			return 0;
		}
	}
	uint8_t block[MAX_BLOCK_BYTES];
	const int length = EncodeWithin(roster, block, MAX_BLOCK_BYTES, budget);
	const int freeBytes = msg.GetRemainingSpace();
	// Room for tag, length and block is checked before the first write, so the message cannot end
	// in a partial frame.
	if (length < 1 || length + FRAME_BYTES > freeBytes) {
		common->DPrintf("connect roster: not sent (%d bytes, %d free)\n", length, freeBytes);
		return 0;
	}
	msg.WriteBits(static_cast<int>(TAG), 32);
	msg.WriteBits(length, -16);
	msg.WriteData(block, length);
	common->DPrintf("connect roster: %d players and %d connecting in %d bytes\n", roster.numEntries,
		roster.connectingCount, length);
	return length;
}

bool kaConnectRoster::ReadFromMessage(const kaBitMsg &msg, roster_t &roster) {
	Clear(roster);
	// The size is tested first, so a message too short for a frame is not read at all.
	if (msg.GetRemainingReadBits() < FRAME_BYTES * 8 || static_cast<uint32_t>(msg.ReadBits(32)) != TAG) {
		common->DPrintf("connect roster: none from this server\n");
		return false;
	}
	const int length = msg.ReadBits(-16);
	// The upper bound protects the local block buffer and also keeps length * 8 from overflowing.
	if (length < 1 || length > MAX_BLOCK_BYTES || length * 8 > msg.GetRemainingReadBits()) {
		common->DPrintf("connect roster: a %d-byte block does not fit the message\n", length);
		return false;
	}
	uint8_t block[MAX_BLOCK_BYTES];
	const int got = msg.ReadData(block, length);
	if (got != length || msg.IsReadOverflowed() || !Decode(block, length, roster)) {
		common->DPrintf("connect roster: a malformed %d-byte block was ignored\n", length);
		return false;
	}
	common->DPrintf("connect roster: %d players and %d connecting\n", roster.numEntries, roster.connectingCount);
	return true;
}
