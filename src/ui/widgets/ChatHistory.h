#pragma once

// The multiplayer chat's histories: the received lines every chat window shows, and the lines sent
// on one channel that the input line can browse back through.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vlqchat {

// One received line.
struct Message {
	uint64_t serial = 0;
	std::string text;
	bool team = false;
};

// One wrapped display line of a message; rows are ordered by (serial, offset).
struct Row {
	uint64_t serial = 0;
	uint64_t offset = 0;
	std::string text;
	bool team = false;
};

class History {
public:
	static constexpr size_t MAX_MESSAGES = 64;
	// Longer lines are cut, on a character boundary.
	static constexpr size_t MAX_TEXT = 4096;

	std::deque<Message> messages;
	// Moved by every append and reset, so windows know their rows are stale.
	uint64_t serial = 0;
	bool following = true;
	uint64_t anchorSerial = 0;
	uint64_t anchorOffset = 0;

	void Append(std::string_view text, bool team);
	// Moves the top row of a view of `visible` rows by delta rows (negative: older).
	void Scroll(const std::vector<Row> &rows, int visible, int delta);
	// The top row of such a view, which the anchor then names; 0 without rows.
	size_t ResolveTop(const std::vector<Row> &rows, int visible);

	// Length of text kept by Append: at most MAX_TEXT bytes, not ending inside a character.
	static size_t CutLength(std::string_view text);
};

class SentHistory {
public:
	static constexpr size_t MAX_ENTRIES = 32;

	std::deque<std::string> entries;
	// Equal to the entry count while not browsing.
	size_t cursor = 0;
	std::string unsent;

	// Stores a sent line (not a blank one, not the newest again) and ends browsing.
	void Commit(const std::string &text);
	// Browses by direction (-1 older, +1 newer); the text for the input line.
	std::string Recall(int direction, const std::string &current);
};

} // namespace vlqchat
