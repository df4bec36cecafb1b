// The recovery journal's text shared by both schemas: the checksum, the quoting and number texts the
// body uses, the map rules, and a reader that takes only the exact text the writer gives.

#include "ui/settings/journal/JournalFormat.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::StateValue;
using velmor::ui::StateValues;
namespace journal = velmor::ui::journal;

// Holds text, numbers and a true, with a line feed and UTF-8 in one text. A test below moves the
// "schema":1 entry by its exact spelling, so a change here has to keep that entry between two
// others.
const StateValues SMALL = {{"attempt", StateValue(std::string(32, 'a'))},
                           {"baseline.r_mode", StateValue(3.0)},
                           {"baseline.ui_name", StateValue(std::string("line\nfeed \xc3\xa9"))},
                           {"schema", StateValue(1.0)},
                           {"state", StateValue(std::string("pending"))},
                           {"target.r_fullscreen", StateValue(true)}};

std::string Written(const StateValues &entries) {
	std::string text;
	std::string error;
	EXPECT_TRUE(journal::WriteJournal(entries, 1, text, error)) << error;
	return text;
}

// The text read back through the shared steps and written again.
std::string ReadBack(const std::string &text) {
	StateValues entries;
	std::string error;
	// Reading tests the header, size, checksum and payload, writing renders the entries afresh,
	// and the last step compares that with the input. The text returned is the first failure, or
	// "read".
	if (!journal::ReadJournal(text, 1, entries, error)) {
		return error;
	}
	std::string again;
	if (!journal::WriteJournal(entries, 1, again, error) || !journal::CanonicalJournal(text, again, 1, error)) {
		return error;
	}
	return "read";
}

// A body given by hand, with its header and a checksum that matches it.
std::string WithChecksum(const std::string &body) {
	// A matching checksum carries a bad body past the checksum test, so the payload and spelling
	// rules are what refuse it.
	return journal::HeaderLine(1) + journal::Checksum(body) + "\n" + body;
}

TEST(JournalFormat, TheWritersTexts) {
	// The usual CRC-32 check value for these nine digits, in lowercase hex.
	EXPECT_EQ(journal::Checksum("123456789"), "cbf43926");
	EXPECT_EQ(journal::Checksum(""), "00000000");
	EXPECT_EQ(journal::Quote("a\"b\\c\n\t\x7f\xc3\xa9\x01"), "\"a\\\"b\\\\c\\u000a\\u0009\x7f\xc3\xa9\\u0001\"");
	const std::string text = Written({{"a", StateValue(-0.0)},
	                                  {"b", StateValue(0.1)},
	                                  {"c", StateValue(1920.0)},
	                                  {"d", StateValue(0.5)},
	                                  {"e", StateValue(std::string("x\ny\xc3\xa9"))},
	                                  {"f", StateValue(false)}});
	// One entry to a line. Negative zero loses its sign, 1920 gets no decimals and 0.1 takes 17
	// significant digits.
	const std::string body = "{\n\"a\":0,\n\"b\":0.10000000000000001,\n\"c\":1920,\n\"d\":0.5,\n"
	                         "\"e\":\"x\\u000ay\xc3\xa9\",\n\"f\":false\n}\n";
	EXPECT_EQ(text, "velMor settings recovery 1\n" + journal::Checksum(body) + "\n" + body);
	std::string schema2;
	std::string error;
	ASSERT_TRUE(journal::WriteJournal({{"a", StateValue(true)}}, 2, schema2, error));
	EXPECT_EQ(schema2.substr(0, 27), "velMor settings recovery 2\n");
	// Past the entry budget nothing is written.
	StateValues many;
	for (int i = 0; i < 4097; i++) {
		many.emplace("k" + std::to_string(i), StateValue(1.0));
	}
	std::string kept = "kept";
	EXPECT_FALSE(journal::WriteJournal(many, 1, kept, error));
	EXPECT_EQ(error, "Settings journal exceeds its flattened entry budget");
	EXPECT_EQ(kept, "kept");
	// The schema number picks the wording of the error; the same map is refused under both.
	EXPECT_FALSE(journal::WriteJournal(many, 2, kept, error));
	EXPECT_EQ(error, "Settings effect journal exceeds its flattened entry budget");
}

TEST(JournalFormat, TheReaderTakesOnlyTheWritersText) {
	const std::string text = Written(SMALL);
	EXPECT_EQ(ReadBack(text), "read");
	std::string upper = text;
	// The header line is 27 bytes, the checksum takes bytes 27 to 34, its line feed is byte 35 and
	// the body starts at 36. Raising the case changes the text if the checksum has a letter in it,
	// which the row using it relies on.
	for (size_t i = 27; i < 35; i++) {
		upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
	}
	const std::string body = text.substr(36);
	std::string spaced = body;
	spaced.insert(spaced.find(':') + 1, " ");
	// Puts schema first, skipping the body's own brace and line feed, then erases the old entry.
	// The 12 bytes are a comma, a line feed and "schema":1; the leading comma keeps the search
	// from matching the copy at the front.
	std::string reordered = "{\n\"schema\":1,\n" + body.substr(2);
	reordered.erase(reordered.rfind(",\n\"schema\":1"), 12);
	// The first four bodies hold readable values in a spelling the writer would not give, such as
	// 1.0 for 1, so they fail at the last comparison. A repeated key or an array fails while the
	// payload is read. The trailing space falls under the checksum.
	struct Case {
		std::string text;
		const char *outcome;
	} cases[] = {
	    {WithChecksum(spaced), "Settings journal is not canonical"},
	    {WithChecksum(reordered), "Settings journal is not canonical"},
	    {WithChecksum("{\n\"a\":1.0\n}\n"), "Settings journal is not canonical"},
	    {WithChecksum("{\n\"a\":\"\\n\"\n}\n"), "Settings journal is not canonical"},
	    {WithChecksum("{\n\"a\":1,\n\"a\":2\n}\n"), "Invalid typed settings journal payload"},
	    {WithChecksum("{\n\"a\":[1]\n}\n"), "Invalid typed settings journal payload"},
	    {upper, "Settings journal checksum mismatch"},
	    {text + " ", "Settings journal checksum mismatch"},
	    {"velMor settings recovery 2\n" + text.substr(27), "Invalid settings journal header or byte budget"},
	    {text.substr(0, 35) + " " + text.substr(36), "Invalid settings journal header or byte budget"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(ReadBack(c.text), c.outcome) << c.text;
	}
	// Every cut: inside the first 37 bytes the header and size check, inside the body the checksum.
	for (size_t length = 0; length < text.size(); length++) {
		// At 36 bytes the checksum line is whole but the body is empty, and that still counts as a
		// header failure; 37 is the shortest text whose checksum is compared.
		EXPECT_EQ(ReadBack(text.substr(0, length)), length < 37 ? "Invalid settings journal header or byte budget"
		                                                          : "Settings journal checksum mismatch")
		    << length;
	}
	// A refused text leaves the entries as they were.
	StateValues entries = SMALL;
	std::string error;
	EXPECT_FALSE(journal::ReadJournal(upper, 1, entries, error));
	EXPECT_EQ(entries, SMALL);
	// Over 4 MiB is refused before anything else is looked at.
	EXPECT_EQ(ReadBack(text + std::string(4194304, ' ')), "Invalid settings journal header or byte budget");
}

TEST(JournalFormat, MapRules) {
	struct Case {
		StateValues map;
		// The greatest number of entries the caller allows; the row with two entries and a limit
		// of 1 fails on it.
		uint64_t limit;
		const char *message; // empty: accepted
	} cases[] = {
	    {{{std::string(113, 'k'), StateValue(1.0)}}, 1024, ""},
	    {{{std::string(114, 'k'), StateValue(1.0)}}, 1024, "Invalid settings journal key or value"},
	    {{{"", StateValue(1.0)}}, 1024, "Invalid settings journal key or value"},
	    {{{"a/b", StateValue(1.0)}}, 1024, "Invalid settings journal key spelling"},
	    {{{"a b", StateValue(1.0)}}, 1024, "Invalid settings journal key spelling"},
	    {{{"a", StateValue(1e13)}}, 1024, "Invalid settings journal key or value"},
	    {{{"a", StateValue(std::string("\xff"))}}, 1024, "Invalid settings journal key or value"},
	    {{{"a", StateValue(1.0)}, {"b", StateValue(1.0)}}, 1, "Settings journal map exceeds its entry budget"},
	    {{{"a", StateValue(std::string(65536, 'x'))}}, 1024, ""},
	};
	for (const Case &c : cases) {
		std::string error;
		EXPECT_EQ(journal::ValidMap(c.map, c.limit, error), c.message[0] == '\0') << c.message;
		EXPECT_EQ(error, c.message);
	}
	StateValues baseline;
	for (int i = 0; i < 1025; i++) {
		baseline.emplace("s" + std::to_string(i), StateValue(true));
	}
	std::string error;
	EXPECT_FALSE(journal::ValidMap(baseline, 1024, error));
	EXPECT_EQ(error, "Settings journal map exceeds its entry budget");
	// The running byte budget: sixteen texts of 65,536 bytes and their keys pass 1 MiB.
	StateValues large;
	// One such text passes in the table above, so the refusal comes from the sum: 16 x 65,536 is
	// exactly 1 MiB before the keys are added.
	for (int i = 0; i < 16; i++) {
		large.emplace("t" + std::to_string(i), StateValue(std::string(65536, 'x')));
	}
	EXPECT_FALSE(journal::ValidMap(large, 1024, error));
	EXPECT_EQ(error, "Settings journal exceeds its byte budget");
	// Effect metadata: 96-byte keys and 64 KiB.
	EXPECT_TRUE(journal::EffectMap({{std::string(96, 'k'), StateValue(1.0)}}, error));
	// Stricter than the general map rules, which accept a key of 113 bytes and a text of 65,536.
	EXPECT_FALSE(journal::EffectMap({{std::string(97, 'k'), StateValue(1.0)}}, error));
	EXPECT_EQ(error, "Settings effect metadata exceeds its key or byte budget");
	EXPECT_FALSE(journal::EffectMap({{"a", StateValue(std::string(65536, 'x'))}}, error));
	EXPECT_EQ(error, "Settings effect metadata exceeds its key or byte budget");
}

TEST(JournalFormat, FlatteningAndSplitting) {
	StateValues entries = {{"baseline.a", StateValue(2.0)}};
	// baseline.a is already there, and the appended 1.0 does not replace its 2.0.
	journal::Append(entries, "baseline.", {{"a", StateValue(1.0)}, {"b.c", StateValue(true)}});
	journal::AppendEffect(entries, "placement.", {{"x", StateValue(1.0)}});
	EXPECT_EQ(entries, (StateValues{{"baseline.a", StateValue(2.0)},
	                                {"baseline.b.c", StateValue(true)},
	                                {"placement.x", StateValue(1.0)}}));
	entries.emplace("schema", StateValue(1.0));
	std::map<std::string, StateValues> maps;
	std::string error;
	// A key listed as a plain field stays out of the maps; the others split at the first dot, so
	// baseline.b.c becomes b.c in baseline.
	ASSERT_TRUE(journal::SplitJournalMaps(entries, {"schema"}, {"baseline", "placement"}, maps, 1, error));
	EXPECT_EQ(maps["baseline"], (StateValues{{"a", StateValue(2.0)}, {"b.c", StateValue(true)}}));
	EXPECT_EQ(maps["placement"], (StateValues{{"x", StateValue(1.0)}}));
	EXPECT_FALSE(journal::SplitJournalMaps(entries, {}, {"baseline", "placement"}, maps, 1, error));
	EXPECT_EQ(error, "Unknown settings journal field");
	EXPECT_FALSE(journal::SplitJournalMaps(entries, {"schema"}, {"baseline"}, maps, 2, error));
	EXPECT_EQ(error, "Unknown settings effect journal map");
	// The placement map from the earlier success survives both refusals.
	EXPECT_EQ(maps["placement"].size(), 1u);
	std::string message = "old";
	// Stores the message and returns false, so a caller can fail in one return statement.
	EXPECT_FALSE(journal::EffectFail(message, "Settings effect journal allocation failed"));
	EXPECT_EQ(message, "Settings effect journal allocation failed");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
