/*
 * Keeps received chat lines with a scroll position, and sent lines with a browsing cursor. The
 * position is an anchor of message serial and byte offset, not a row number, so it survives new
 * messages and a new wrapping. Callers pass in the rows they have wrapped; ResolveTop and Scroll
 * turn the anchor into a row index and write it back.
 */
#include "ui/widgets/ChatHistory.h"

namespace vlqchat {

size_t History::CutLength(std::string_view text) {
	if (text.size() <= MAX_TEXT) {
		return text.size();
	}
	size_t length = MAX_TEXT;
	// Steps back while the first dropped byte is a UTF-8 continuation byte. A three-byte character
	// starting at byte 4095 is dropped whole, giving 4095.
	while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
		length--;
	}
	return length;
}

void History::Append(std::string_view text, bool team) {
	if (text.empty()) {
		return;
	}
	if (messages.size() >= MAX_MESSAGES) {
		messages.pop_front();
	}
	serial++;
	Message message;
	message.serial = serial;
	message.text.assign(text.substr(0, CutLength(text)));
	message.team = team;
	messages.push_back(std::move(message));
}

namespace {

bool After(const Row &row, uint64_t serial, uint64_t offset) {
	return row.serial > serial || (row.serial == serial && row.offset > offset);
}

size_t MaxStart(size_t n, int visible) {
	return static_cast<size_t>(visible) < n ? n - static_cast<size_t>(visible) : 0;
}

} // namespace

size_t History::ResolveTop(const std::vector<Row> &rows, int visible) {
	const size_t n = rows.size();
	if (n == 0) {
		return 0;
	}
	const size_t maxStart = MaxStart(n, visible < 0 ? 0 : visible);
	size_t start;
	if (following) {
		start = maxStart;
	} else if (n == 1) {
		start = 0;
	} else {
		// Picks the last row not after the anchor. With offsets 0, 40 and 80 in one message,
		// anchor 50 gives the row at 40. An anchor older than every row gives row 0.
		start = n - 1;
		for (size_t i = 1; i < n; i++) {
			if (After(rows[i], anchorSerial, anchorOffset)) {
				start = i - 1;
				break;
			}
		}
		if (start > maxStart) {
			start = maxStart;
		}
	}
	anchorSerial = rows[start].serial;
	anchorOffset = rows[start].offset;
	return start;
}

void History::Scroll(const std::vector<Row> &rows, int visible, int delta) {
	if (visible <= 0 || rows.empty()) {
		return;
	}
	const long long maxStart = static_cast<long long>(MaxStart(rows.size(), visible));
	long long target = static_cast<long long>(ResolveTop(rows, visible)) + delta;
	if (target > maxStart) {
		target = maxStart;
	}
	if (target < 0) {
		target = 0;
	}
	// Reaching the last page resumes following; so does any scroll when all rows fit.
	following = target == maxStart;
	anchorSerial = rows[static_cast<size_t>(target)].serial;
	anchorOffset = rows[static_cast<size_t>(target)].offset;
}

void SentHistory::Commit(const std::string &text) {
	bool visible = false;
	for (char c : text) {
		if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
			visible = true;
			break;
		}
	}
	// Blank lines and a repeat of the newest entry are not stored, but browsing still ends.
	if (visible && (entries.empty() || entries.back() != text)) {
		if (entries.size() >= MAX_ENTRIES) {
			entries.pop_front();
		}
		entries.push_back(text);
	}
	unsent.clear();
	cursor = entries.size();
}

std::string SentHistory::Recall(int direction, const std::string &current) {
	if (cursor > entries.size()) {
		cursor = entries.size();
	}
	// The typed line is saved only when leaving the live position, so stepping back past the
	// newest entry restores it. Edits to a recalled entry are not kept.
	if (cursor == entries.size()) {
		unsent = current;
	}
	if (direction < 0 && cursor > 0) {
		cursor--;
	} else if (direction > 0 && cursor < entries.size()) {
		cursor++;
	}
	return cursor == entries.size() ? unsent : entries[cursor];
}

} // namespace vlqchat
