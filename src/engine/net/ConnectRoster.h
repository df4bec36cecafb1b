#pragma once

#include <cstdint>

class kaBitMsg;
class kaDict;

/*
==============================================================
	kaConnectRoster: the players already in the game, sent at the end of a connect response so
	that the client can show them while it loads.

	Block: version 1, connecting count, entry count (one byte each), then per entry client
	number, flags and team (one byte each) and the name with its terminating zero. In a message
	the block follows the tag "VLQR" (32 bits) and its length (signed 16 bits).
==============================================================
*/
class kaConnectRoster {
public:
	static const int MAX_ENTRIES = 32;
	static const int MAX_CLIENT_NUM = 31;
	static const int NAME_SIZE = 48; // with the terminating zero
	static const int VERSION = 1;
	static const int HEADER_BYTES = 3;
	static const int MAX_BLOCK_BYTES = HEADER_BYTES + MAX_ENTRIES * (3 + NAME_SIZE);
	// The tag and length before the block in a message.
	static const int FRAME_BYTES = 6;
	static const uint32_t TAG = 0x564C5152u; // "VLQR", 'V' most significant
	static const int NO_LIMIT = -1;

	enum {
		FLAG_BOT = 1,
		FLAG_SPECTATOR = 2,
		FLAGS_ALL = FLAG_BOT | FLAG_SPECTATOR
	};

	struct entry_t {
		uint8_t clientNum;
		uint8_t flags;
		uint8_t team; // 1: "Kravok"
		char name[NAME_SIZE];
	};

	struct roster_t {
		uint8_t connectingCount;
		int32_t numEntries;
		entry_t entries[MAX_ENTRIES];
	};

	static void Clear(roster_t &roster);

	// The block's length, or 0 when the record is invalid or the block does not fit.
	static int Encode(const roster_t &roster, uint8_t *buffer, int capacity);
	// Like Encode, but drops entries from the end of the record (changing it) until the block also
	// fits limit. 0 when the record is invalid or not even the entry-less block fits.
	static int EncodeWithin(roster_t &roster, uint8_t *buffer, int capacity, int limit);
	// Refuses any block that is not exactly what Encode writes for a valid record; the record is
	// left cleared then.
	static bool Decode(const uint8_t *bytes, int length, roster_t &roster);

	// Appends the entry of an in-game player from its user information (null: none); false when
	// the roster is full or the slot out of range.
	static bool AddPlayer(roster_t &roster, int clientNum, bool isBot, const kaDict *userInfo);
	// The user information the loading screen shows for an entry.
	static void EntryUserInfo(const entry_t &entry, kaDict &userInfo);

	// Frames the block at the end of msg, shrinking the record to fit. With a limit on the whole
	// message (not NO_LIMIT) the block gets what the limit leaves. Returns the block's length, 0
	// when nothing was written.
	static int WriteToMessage(kaBitMsg &msg, roster_t &roster, int limit);
	// Takes a framed block from msg. False, with the record cleared, when the message carries none
	// or a bad one; neither is an error of the message it ends.
	static bool ReadFromMessage(const kaBitMsg &msg, roster_t &roster);

private:
	static bool ValidEntry(const entry_t &entry);
	static int EntryBytes(const entry_t &entry);
};
