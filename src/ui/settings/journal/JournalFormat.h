#pragma once

// The text of a settings recovery journal, shared by both of its schemas: a header line, the CRC-32
// of the body, and the body as one flat JSON object whose entries are the record flattened. A text
// is read only when writing the decoded record gives the same bytes again, so a damaged, truncated
// or hand-edited file is refused whole.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/retained/state/State.h"

namespace velmor::ui::journal {

constexpr size_t JOURNAL_TEXT_LIMIT = 4194304;
constexpr size_t JOURNAL_ENTRY_LIMIT = 4096;
constexpr size_t JOURNAL_HEADER_BYTES = 27;
constexpr size_t JOURNAL_BODY_OFFSET = 36;

// The header line of schema 1 or 2.
const std::string &HeaderLine(int schema);

// The messages one schema's codec gives for the failures the two schemas share.
struct JournalMessages {
	const char *header;
	const char *checksum;
	const char *payload;
	const char *entryBudget;
	const char *number;
	const char *byteBudget;
	const char *field;
	const char *map;
	const char *canonical;
};
const JournalMessages &Messages(int schema);

// The body's CRC-32 (zlib's) as 8 lower-case hexadecimal digits.
std::string Checksum(std::string_view body);
// The text in double quotes: '"' and '\' escaped with a backslash, bytes below 0x20 as \u00xx,
// every other byte raw.
std::string Quote(std::string_view text);

// An attempt's identity: 32 lower-case hexadecimal digits, not all "0".
bool ValidAttempt(const std::string &attempt);
// What both schemas answer for a bad attempt identity or commit state.
inline const char *const BAD_ATTEMPT = "Invalid persistent settings attempt identity";
inline const char *const BAD_STATE = "Unknown settings journal state";

// At most limit entries, each key 1 to 113 bytes of A-Z a-z 0-9 '-' '.' '_', valid keys and values,
// and keys plus value sizes within 1 MiB; false with the first fault's message.
bool ValidMap(const StateValues &map, uint64_t limit, std::string &error);
// ValidMap with 512 entries, then keys of at most 96 bytes and a 64 KiB byte budget.
bool EffectMap(const StateValues &map, std::string &error);

// Adds prefix + key for every entry of map, keeping an entry already present.
void Append(StateValues &entries, std::string_view prefix, const StateValues &map);
void AppendEffect(StateValues &entries, std::string_view prefix, const StateValues &map);
// Stores the message and returns false; the error is left empty when even that fails.
bool EffectFail(std::string &error, const char *message);

// The whole text of a flattened record: the header line of the schema, the checksum line and the
// body. False, text untouched, past 4096 entries or 4 MiB.
bool WriteJournal(const StateValues &flattened, int schema, std::string &text, std::string &error);
// The body's entries of a text with the schema's header, a line feed at byte 35 and the exact
// checksum; false, entries untouched, otherwise.
bool ReadJournal(const std::string &text, int schema, StateValues &entries, std::string &error);
// The entries that are not fixed, split at their first full stop into the schema's maps; false
// for a key without a full stop or a map the schema does not have.
bool SplitJournalMaps(const StateValues &entries, const std::vector<std::string_view> &fixed,
                      const std::vector<std::string_view> &maps, std::map<std::string, StateValues> &out,
                      int schema, std::string &error);
// The text written again from the decoded record must be the text read.
bool CanonicalJournal(const std::string &read, const std::string &written, int schema, std::string &error);

} // namespace velmor::ui::journal
