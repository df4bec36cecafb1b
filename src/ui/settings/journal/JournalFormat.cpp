/*
 * Turns a flat map of settings values into checksummed journal text and back. Writing builds the
 * body first and then puts the header and checksum lines in front of it; reading checks header,
 * then checksum, and only then parses the body. Append makes the flat map by prefixing keys, and
 * SplitJournalMaps undoes that after a read. The schema number picks both the header line and the
 * set of messages. The text or map handed back is assigned only after the checks have passed.
 */
#include "ui/settings/journal/JournalFormat.h"

#include <algorithm>
#include <cstdio>
#include <variant>

#include <zlib.h>

#include "ui/retained/document/StateValueText.h"
#include "ui/retained/document/Value.h"
#include "ui/settings/SettingsNumberText.h"

namespace velmor::ui::journal {

namespace {

constexpr size_t KEY_LIMIT = 113;
constexpr uint64_t MAP_BYTE_LIMIT = 1048576;
constexpr uint64_t EFFECT_ENTRY_LIMIT = 512;
constexpr size_t EFFECT_KEY_LIMIT = 96;
constexpr uint64_t EFFECT_BYTE_LIMIT = 65536;

const char *const MAP_ENTRIES = "Settings journal map exceeds its entry budget";
const char *const KEY_OR_VALUE = "Invalid settings journal key or value";
const char *const KEY_SPELLING = "Invalid settings journal key spelling";
const char *const MAP_BYTES = "Settings journal exceeds its byte budget";
const char *const EFFECT_BUDGET = "Settings effect metadata exceeds its key or byte budget";

// The strings fill JournalMessages by position, so their order must follow the struct's fields:
// header, checksum, payload, entryBudget, number, byteBudget, field, map, canonical. Two swapped
// lines would still compile and report the wrong failure.
const JournalMessages SCHEMA_1 = {
    "Invalid settings journal header or byte budget",
    "Settings journal checksum mismatch",
    "Invalid typed settings journal payload",
    "Settings journal exceeds its flattened entry budget",
    "Cannot serialize settings journal number",
    "Settings journal exceeds its byte budget",
    "Unknown settings journal field",
    "Unknown settings journal map",
    "Settings journal is not canonical",
};

const JournalMessages SCHEMA_2 = {
    "Invalid settings effect journal header or byte budget",
    "Settings effect journal checksum mismatch",
    "Invalid typed settings effect journal payload",
    "Settings effect journal exceeds its flattened entry budget",
    "Cannot serialize settings effect journal number",
    "Settings effect journal exceeds its byte budget",
    "Unknown settings effect journal field",
    "Unknown settings effect journal map",
    "Settings effect journal is not canonical",
};

bool KeySpelling(std::string_view key) {
	return std::all_of(key.begin(), key.end(), [](char c) {
		return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
		       c == '_';
	});
}

// Text counts at its length and a number or boolean at a flat 8, so the key "volume" with a number
// costs 6 + 8 = 14 bytes. Quotes, escapes and prefixes are not counted here; WriteJournal measures
// the finished text.
uint64_t EntryBytes(const std::string &key, const StateValue &value) {
	const std::string *text = std::get_if<std::string>(&value);
	return key.size() + (text != nullptr ? text->size() : 8);
}

bool Fail(std::string &error, const char *message) {
	error = message;
	return false;
}

// One value as the body spells it; false for a number that has no text.
bool ValueText(const StateValue &value, std::string &out) {
	if (const bool *b = std::get_if<bool>(&value)) {
		out = *b ? "true" : "false";
		return true;
	}
	if (const std::string *text = std::get_if<std::string>(&value)) {
		out = Quote(*text);
		return true;
	}
	const double number = std::get<double>(value);
	// Zero of either sign is written as zero.
	return SettingsNumberText(number == 0.0 ? 0.0 : number, SettingsNumberFormat::Precise, out);
}

} // namespace

// A schema other than 2 gets the first line. Both lines are 27 bytes long, which
// JOURNAL_HEADER_BYTES relies on.
const std::string &HeaderLine(int schema) {
	static const std::string one = "velMor settings recovery 1\n";
	static const std::string two = "velMor settings recovery 2\n";
	return schema == 2 ? two : one;
}

const JournalMessages &Messages(int schema) {
	return schema == 2 ? SCHEMA_2 : SCHEMA_1;
}

std::string Checksum(std::string_view body) {
	uLong crc = crc32(0L, Z_NULL, 0);
	// zlib takes at most a uInt at a time.
	size_t at = 0;
	while (at < body.size()) {
		const uInt part = static_cast<uInt>(std::min<size_t>(body.size() - at, 1u << 30));
		crc = crc32(crc, reinterpret_cast<const Bytef *>(body.data() + at), part);
		at += part;
	}
	// Eight digits and the terminator; %08lx pads a small CRC with leading zeros, so the checksum
	// line keeps its fixed width.
	char text[9];
	std::snprintf(text, sizeof(text), "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
	return text;
}

std::string Quote(std::string_view text) {
	static const char hex[] = "0123456789abcdef";
	std::string out;
	out.reserve(text.size() + 2);
	out.push_back('"');
	for (const char c : text) {
		// As a signed char, a byte from 0x80 up would be negative and pass for a control
		// character; unsigned, it stays raw.
		const unsigned char b = static_cast<unsigned char>(c);
		if (c == '"' || c == '\\') {
			out.push_back('\\');
			out.push_back(c);
		} else if (b < 0x20) {
			out += "\\u00";
			out.push_back(hex[b >> 4]);
			out.push_back(hex[b & 15]);
		} else {
			out.push_back(c);
		}
	}
	out.push_back('"');
	return out;
}

bool ValidMap(const StateValues &map, uint64_t limit, std::string &error) {
	if (map.size() > limit) {
		return Fail(error, MAP_ENTRIES);
	}
	uint64_t bytes = 0;
	for (const auto &[key, value] : map) {
		if (key.empty() || key.size() > KEY_LIMIT || !ValidStateValue(StateValue(key)) || !ValidStateValue(value)) {
			return Fail(error, KEY_OR_VALUE);
		}
		if (!KeySpelling(key)) {
			return Fail(error, KEY_SPELLING);
		}
		bytes += EntryBytes(key, value);
		if (bytes > MAP_BYTE_LIMIT) {
			return Fail(error, MAP_BYTES);
		}
	}
	return true;
}

bool EffectMap(const StateValues &map, std::string &error) {
	if (!ValidMap(map, EFFECT_ENTRY_LIMIT, error)) {
		return false;
	}
	uint64_t bytes = 0;
	// ValidMap has already accepted the keys and values, so only the tighter limits remain: a
	// 100-byte key passes there and fails here.
	for (const auto &[key, value] : map) {
		bytes += EntryBytes(key, value);
		if (key.size() > EFFECT_KEY_LIMIT || bytes > EFFECT_BYTE_LIMIT) {
			return Fail(error, EFFECT_BUDGET);
		}
	}
	return true;
}

void Append(StateValues &entries, std::string_view prefix, const StateValues &map) {
	for (const auto &[key, value] : map) {
		std::string name(prefix);
		name += key;
		entries.emplace(std::move(name), value);
	}
}

void AppendEffect(StateValues &entries, std::string_view prefix, const StateValues &map) {
	Append(entries, prefix, map);
}

// Copying the message may itself run out of memory. Swallowing that here lets the catch blocks
// that call this return false instead of throwing again.
bool EffectFail(std::string &error, const char *message) {
	try {
		error = message;
	} catch (...) {
		error.clear();
	}
	return false;
}

bool WriteJournal(const StateValues &flattened, int schema, std::string &text, std::string &error) {
	const JournalMessages &m = Messages(schema);
	if (flattened.size() > JOURNAL_ENTRY_LIMIT) {
		return Fail(error, m.entryBudget);
	}
	std::string body = "{\n";
	std::string value;
	bool first = true;
	for (const auto &[key, entry] : flattened) {
		if (!ValueText(entry, value)) {
			return Fail(error, m.number);
		}
		if (!first) {
			body += ",\n";
		}
		first = false;
		body += Quote(key);
		body += ':';
		body += value;
		// The body alone already past the budget: nothing more is built.
		if (body.size() > JOURNAL_TEXT_LIMIT) {
			return Fail(error, m.byteBudget);
		}
	}
	body += "\n}\n";
	std::string whole = HeaderLine(schema) + Checksum(body) + "\n" + body;
	// The header and checksum lines add 36 bytes, so a body that passed in the loop can still be
	// too long as a whole.
	if (whole.size() > JOURNAL_TEXT_LIMIT) {
		return Fail(error, m.byteBudget);
	}
	text = std::move(whole);
	error.clear();
	return true;
}

bool ReadJournal(const std::string &text, int schema, StateValues &entries, std::string &error) {
	const JournalMessages &m = Messages(schema);
	// Bytes 0 to 26 are the header line, 27 to 34 the checksum digits, 35 a line feed, and the
	// body starts at 36. The size tests come first so that reading byte 35 stays in range.
	if (text.size() > JOURNAL_TEXT_LIMIT || text.size() <= JOURNAL_BODY_OFFSET ||
	    text.compare(0, JOURNAL_HEADER_BYTES, HeaderLine(schema)) != 0 || text[JOURNAL_BODY_OFFSET - 1] != '\n') {
		return Fail(error, m.header);
	}
	const std::string_view whole(text);
	const std::string_view body = whole.substr(JOURNAL_BODY_OFFSET);
	if (whole.substr(JOURNAL_HEADER_BYTES, 8) != Checksum(body)) {
		return Fail(error, m.checksum);
	}
	StateValues read;
	std::vector<Diagnostic> diagnostics;
	if (!ParseStateValues(std::string(body), read, diagnostics)) {
		return Fail(error, m.payload);
	}
	entries = std::move(read);
	error.clear();
	return true;
}

bool SplitJournalMaps(const StateValues &entries, const std::vector<std::string_view> &fixed,
                      const std::vector<std::string_view> &maps, std::map<std::string, StateValues> &out,
                      int schema, std::string &error) {
	const JournalMessages &m = Messages(schema);
	std::map<std::string, StateValues> split;
	for (const auto &[key, value] : entries) {
		// Fixed fields are skipped before the split, because one such as plan.version has a full
		// stop and would be refused as an unknown map named plan.
		if (std::find(fixed.begin(), fixed.end(), key) != fixed.end()) {
			continue;
		}
		const size_t stop = key.find('.');
		if (stop == std::string::npos) {
			return Fail(error, m.field);
		}
		const std::string_view name = std::string_view(key).substr(0, stop);
		if (std::find(maps.begin(), maps.end(), name) == maps.end()) {
			return Fail(error, m.map);
		}
		// Only the first full stop separates: placement.baseline.x goes to map placement under the
		// key baseline.x. A map with no entries in the text gets no element in the result.
		split[std::string(name)].emplace(key.substr(stop + 1), value);
	}
	out = std::move(split);
	error.clear();
	return true;
}

bool CanonicalJournal(const std::string &read, const std::string &written, int schema, std::string &error) {
	if (read != written) {
		return Fail(error, Messages(schema).canonical);
	}
	error.clear();
	return true;
}

} // namespace velmor::ui::journal
