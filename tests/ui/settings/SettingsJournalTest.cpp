// The schema-1 settings journal: what an encode checks first, what a decode refuses, the SYSTEM
// reader's upgrade of a journal written against an older catalog, and the record that holds a
// journal of either schema.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/settings/SettingsEffectCatalogs.h"
#include "ui/settings/journal/JournalFormat.h"
#include "ui/settings/journal/JournalRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::SettingsCatalog;
using velmor::ui::SettingsEffectCatalog;
using velmor::ui::SettingsJournalRecord;
using velmor::ui::SettingsRecoveryJournal;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
namespace journal = velmor::ui::journal;

// The message shared by the cases in which the patch is not exactly the difference between
// baseline and target. The encoding and the decoding test both expect it, so the two directions
// are held to the same rule.
const char *const BAD_PATCH = "Settings journal patch does not match its snapshots";

// Keeps only the kind of each setting, since the journal functions take a key-to-kind catalog and
// know nothing of effects here.
SettingsCatalog Kinds(const SettingsEffectCatalog &effects) {
	SettingsCatalog catalog;
	for (const auto &[key, field] : effects) {
		catalog.emplace(key, field.kind);
	}
	return catalog;
}

// Makes a value of the given kind that depends on n, so that two snapshots can be told apart. With
// n = 0 the values are 0.0, false and "v0"; with n = 7 they are 7.0, true and "v7". Bools have
// just two values, so two numbers of the same parity give equal ones.
StateValue Value(uint64_t kind, int n) {
	if (kind == 0) {
		return StateValue(static_cast<double>(n));
	}
	if (kind == 1) {
		return StateValue(n % 2 == 1);
	}
	return StateValue("v" + std::to_string(n));
}

// Every setting of the catalog as it is now.
StateValues Snapshot(const SettingsCatalog &catalog, int n = 0) {
	StateValues values;
	for (const auto &[key, kind] : catalog) {
		values.emplace(key, Value(kind, n));
	}
	return values;
}

// A valid journal over the catalog that changes r_mode to 2.
SettingsRecoveryJournal Journal(const SettingsCatalog &catalog) {
	SettingsRecoveryJournal j;
	j.state = 0;
	j.attempt = "0123456789abcdef0123456789abcdef";
	j.baseline = Snapshot(catalog);
	j.target = j.baseline;
	j.target["r_mode"] = StateValue(2.0);
	j.patch = {{"r_mode", StateValue(2.0)}};
	j.displayRestore = {{"mode", StateValue(0.0)}};
	j.displayTarget = {{"mode", StateValue(2.0)}};
	j.placement = {{"x", StateValue(10.0)}, {"y", StateValue(20.0)}};
	return j;
}

// Encodes a journal that is expected to be valid. The check does not stop the caller, so after a
// failure the test goes on with whatever text was left and may report further errors that follow
// from the first.
std::string Encoded(const SettingsRecoveryJournal &j, const SettingsCatalog &catalog) {
	std::string text;
	std::string error;
	EXPECT_TRUE(velmor::ui::EncodeSettingsJournal(j, catalog, text, error)) << error;
	return text;
}

// Compares the journals field by field. A field added to the journal has to be added here too, or
// the round-trip and "left unchanged" checks will not notice when it is lost.
bool SameJournal(const SettingsRecoveryJournal &a, const SettingsRecoveryJournal &b) {
	return a.state == b.state && a.attempt == b.attempt && a.baseline == b.baseline && a.target == b.target &&
	       a.patch == b.patch && a.displayRestore == b.displayRestore && a.displayTarget == b.displayTarget &&
	       a.placement == b.placement;
}

// The version 7 catalog, built on the first call and shared by the tests. It is const, so a test
// that needs a variant copies it first.
const SettingsCatalog &Current() {
	static const SettingsCatalog catalog = Kinds(velmor::ui::SettingsEffectCatalogV7());
	return catalog;
}

// The sizes matter because a key count chooses the catalog. Versions 4 and 5 are equal in size and
// differ in the effects of r_swapInterval, so those effects are pinned as well.
TEST(SettingsJournal, TheCatalogsHaveTheirSizes) {
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV1().size(), 53u);
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV2().size(), 55u);
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV3().size(), 74u);
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV4().size(), 76u);
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV5().size(), 76u);
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV6().size(), 77u);
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV7().size(), 78u);
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV4().at("r_swapInterval").effects, 1u);
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV5().at("r_swapInterval").effects, 0u);
	EXPECT_EQ(velmor::ui::SettingsEffectCatalogV7().at("r_renderApi").effects, 64u);
}

TEST(SettingsJournal, EncodingChecksFirst) {
	// The messages also fix the order of the checks. A target without r_mode no longer fits the
	// patch, and a baseline brightness of 2e12 is a difference the patch does not list, yet both
	// get the catalog or value message: the snapshots are checked before the patch.
	struct Case {
		const char *name;
		std::function<void(SettingsRecoveryJournal &)> change;
		const char *message;
	} cases[] = {
	    {"target equal to baseline", [](SettingsRecoveryJournal &j) { j.target = j.baseline; }, BAD_PATCH},
	    {"one change too many", [](SettingsRecoveryJournal &j) { j.patch["r_bloom"] = StateValue(false); }, BAD_PATCH},
	    {"one change too few",
	     [](SettingsRecoveryJournal &j) {
		     // Now two settings differ, r_mode and r_bloom, while the patch still names only
		     // r_mode.
		     j.target["r_bloom"] = StateValue(true);
	     },
	     BAD_PATCH},
	    {"a change with the baseline value", [](SettingsRecoveryJournal &j) { j.patch["r_mode"] = StateValue(0.0); },
	     BAD_PATCH},
	    {"an empty placement", [](SettingsRecoveryJournal &j) { j.placement.clear(); },
	     "Missing or invalid settings recovery metadata"},
	    {"a bad metadata key", [](SettingsRecoveryJournal &j) { j.displayTarget["a b"] = StateValue(1.0); },
	     "Missing or invalid settings recovery metadata"},
	    {"an upper-case attempt",
	     [](SettingsRecoveryJournal &j) { j.attempt = "0123456789ABCDEF0123456789abcdef"; },
	     "Invalid persistent settings attempt identity"},
	    {"31 digits", [](SettingsRecoveryJournal &j) { j.attempt.pop_back(); },
	     "Invalid persistent settings attempt identity"},
	    {"all zeros", [](SettingsRecoveryJournal &j) { j.attempt = std::string(32, '0'); },
	     "Invalid persistent settings attempt identity"},
	    {"another state", [](SettingsRecoveryJournal &j) { j.state = 2; }, "Unknown settings journal state"},
	    {"a setting of another kind", [](SettingsRecoveryJournal &j) { j.baseline["r_mode"] = StateValue(true); },
	     "Settings journal catalog keys or types changed"},
	    {"a setting missing", [](SettingsRecoveryJournal &j) { j.target.erase("r_mode"); },
	     "Settings journal catalog changed"},
	    {"a value out of range", [](SettingsRecoveryJournal &j) { j.baseline["r_brightness"] = StateValue(2e12); },
	     "Invalid settings journal key or value"},
	};
	for (const Case &c : cases) {
		SettingsRecoveryJournal j = Journal(Current());
		c.change(j);
		// A refused encode must not touch the output text, which is checked after each case.
		std::string text = "kept";
		std::string error;
		EXPECT_FALSE(velmor::ui::EncodeSettingsJournal(j, Current(), text, error)) << c.name;
		EXPECT_EQ(error, c.message) << c.name;
		EXPECT_EQ(text, "kept");
	}
	// Grows the catalog from 78 keys to 1025. The loop goes by the size and not by the number of
	// passes, so a name that was already there could not leave it short.
	SettingsCatalog huge = Current();
	for (int i = 0; huge.size() < 1025; i++) {
		huge.emplace("z" + std::to_string(i), 0);
	}
	// Tries a catalog with no keys and the one with 1025 against a journal of 78 settings; both
	// get the same message.
	for (const SettingsCatalog &catalog : {SettingsCatalog(), huge}) {
		std::string text;
		std::string error;
		EXPECT_FALSE(velmor::ui::EncodeSettingsJournal(Journal(Current()), catalog, text, error));
		EXPECT_EQ(error, "Settings journal catalog changed");
	}
}

TEST(SettingsJournal, DecodingTakesOnlyTheEncodersText) {
	const SettingsRecoveryJournal written = Journal(Current());
	const std::string text = Encoded(written, Current());
	SettingsRecoveryJournal read;
	std::string error;
	ASSERT_TRUE(velmor::ui::DecodeSettingsJournal(text, Current(), read, error)) << error;
	EXPECT_TRUE(SameJournal(read, written));
	EXPECT_TRUE(error.empty());

	// Texts with a correct checksum whose fixed entries are wrong.
	StateValues flattened;
	// Opens the text into one flat map, where the fixed entries have plain names such as "schema"
	// and the settings carry their map's name in front, as in "patch.r_bloom". The cases edit this
	// map, and WriteJournal then seals it again, so the refusal comes from the content and not
	// from the checksum.
	ASSERT_TRUE(journal::ReadJournal(text, 1, flattened, error));
	// An empty message marks a case that must be read. That is the last one, which sets the schema
	// to the 1 it already stands for and so shows that opening and resealing alone do no harm. A
	// state of the wrong type is refused with the schema message, while a text that names no known
	// state has a message of its own.
	struct Case {
		const char *name;
		std::function<void(StateValues &)> change;
		const char *message;
	} cases[] = {
	    {"schema 2", [](StateValues &e) { e["schema"] = StateValue(2.0); }, "Unknown settings journal schema"},
	    {"state true", [](StateValues &e) { e["state"] = StateValue(true); }, "Unknown settings journal schema"},
	    {"no attempt", [](StateValues &e) { e.erase("attempt"); }, "Unknown settings journal schema"},
	    {"another state text", [](StateValues &e) { e["state"] = StateValue(std::string("done")); },
	     "Unknown settings journal commit state"},
	    {"an unknown field", [](StateValues &e) { e["extra"] = StateValue(1.0); }, "Unknown settings journal field"},
	    {"an unknown map", [](StateValues &e) { e["other.x"] = StateValue(1.0); }, "Unknown settings journal map"},
	    {"a patch entry too many", [](StateValues &e) { e["patch.r_bloom"] = StateValue(false); }, BAD_PATCH},
	    {"a state the encoder writes otherwise", [](StateValues &e) { e["schema"] = StateValue(1.0); }, ""},
	};
	for (const Case &c : cases) {
		StateValues entries = flattened;
		c.change(entries);
		std::string damaged;
		ASSERT_TRUE(journal::WriteJournal(entries, 1, damaged, error));
		// Starts as a full journal so that a refused decode which had filled in some of the fields
		// would show up in the comparison.
		SettingsRecoveryJournal kept = written;
		const bool ok = velmor::ui::DecodeSettingsJournal(damaged, Current(), kept, error);
		EXPECT_EQ(ok, c.message[0] == '\0') << c.name;
		EXPECT_EQ(error, c.message) << c.name;
		EXPECT_TRUE(SameJournal(kept, written)) << c.name;
	}
	// Another catalog than the one written with.
	EXPECT_FALSE(velmor::ui::DecodeSettingsJournal(text, Kinds(velmor::ui::SettingsEffectCatalogV3()), read, error));
	// The text holds 78 settings and the version 3 catalog has 74, so the catalog passed to the
	// decoder must be the one the journal was written with.
	EXPECT_EQ(error, "Settings journal catalog changed");
}

TEST(SettingsJournal, TheSystemReaderUpgradesAnOlderJournal) {
	const SettingsCatalog v3 = Kinds(velmor::ui::SettingsEffectCatalogV3());
	const SettingsRecoveryJournal old = Journal(v3);
	const std::string text = Encoded(old, v3);
	// Values made with 7 differ from the journal's, which were made with 0, so each check below
	// can tell which side a value came from.
	const StateValues current = Snapshot(Current(), 7);
	SettingsRecoveryJournal read;
	std::string error;
	ASSERT_TRUE(velmor::ui::DecodeSystemSettingsJournal(text, current, read, error)) << error;
	// The 74 settings of version 3 become 78. The four new ones get the current value in both
	// baseline and target, so they are no change and the patch stays as it was written.
	EXPECT_EQ(read.baseline.size(), 78u);
	EXPECT_EQ(read.patch, old.patch);
	for (const char *added : {"r_renderApi", "r_renderDevice", "r_shadowMapCharacterSelfShadow", "r_ssaoMethod"}) {
		EXPECT_EQ(read.baseline.at(added), current.at(added)) << added;
		EXPECT_EQ(read.target.at(added), current.at(added)) << added;
	}
	// A setting the journal already had keeps its recorded value, here 0 and not the 7 of the
	// current read. Recovery would otherwise lose the state it is meant to go back to.
	EXPECT_EQ(read.baseline.at("r_mode"), old.baseline.at("r_mode"));
	// A current journal reads as it is.
	const std::string now = Encoded(Journal(Current()), Current());
	ASSERT_TRUE(velmor::ui::DecodeSystemSettingsJournal(now, current, read, error)) << error;
	// With no setting to add, nothing is taken from the current read, although its values are all
	// made with 7.
	EXPECT_TRUE(SameJournal(read, Journal(Current())));

	// An incomplete or mistyped current read is refused before the text is looked at.
	StateValues missing = current;
	missing.erase("r_mode");
	SettingsRecoveryJournal kept = old;
	// The text is unreadable on purpose: getting the message about the current read proves that
	// this check comes first.
	EXPECT_FALSE(velmor::ui::DecodeSystemSettingsJournal("not a journal", missing, kept, error));
	EXPECT_EQ(error, "SYSTEM recovery needs a complete current catalog read");
	StateValues mistyped = current;
	// The key is there and the count is right, but the value is a number where the catalog has
	// another kind. This gets a different message from a missing key.
	mistyped["r_fullscreen"] = StateValue(1.0);
	EXPECT_FALSE(velmor::ui::DecodeSystemSettingsJournal("not a journal", mistyped, kept, error));
	EXPECT_EQ(error, "SYSTEM recovery current catalog keys, types or values changed");
	// A text no catalog reads keeps the last catalog's message.
	EXPECT_FALSE(velmor::ui::DecodeSystemSettingsJournal(text.substr(0, text.size() - 1), current, kept, error));
	EXPECT_EQ(error, "Settings journal checksum mismatch");
	// None of the three refusals may have changed the caller's journal.
	EXPECT_TRUE(SameJournal(kept, old));
}

TEST(SettingsJournal, TheRecordHoldsEitherSchema) {
	const std::string text = Encoded(Journal(Current()), Current());
	SettingsJournalRecord record;
	std::string error;
	std::string out = "kept";
	// A record that has not been filled holds neither schema, so there is nothing to encode.
	EXPECT_FALSE(velmor::ui::EncodeSettingsJournalRecord(record, Current(), out, error));
	EXPECT_EQ(error, "Settings journal record is empty");
	ASSERT_TRUE(velmor::ui::DecodeSettingsJournalRecord(text, Current(), record, error)) << error;
	// Kind 0 is the schema-1 journal. This has to hold before Settings() is used below.
	ASSERT_EQ(record.Kind(), 0);
	ASSERT_TRUE(velmor::ui::EncodeSettingsJournalRecord(record, Current(), out, error));
	EXPECT_EQ(out, text);
	// Remembers where the held journal is. A refused decode must leave the record alone, so the
	// same pointer has to come back after each case.
	const SettingsRecoveryJournal *held = record.Settings();
	// The header line is 27 bytes with its line break, so 26 bytes cut off the break and the
	// header is unknown. With 30 bytes the header is whole, the schema 1 reader takes over and
	// refuses the rest. Changing the digit to 2 sends the same body to the other schema's reader,
	// which answers with its own message; a 3 has no reader.
	struct Case {
		std::string text;
		const char *message;
	} cases[] = {
	    {"", "Unknown settings journal schema header"},
	    {text.substr(0, 26), "Unknown settings journal schema header"},
	    {"velMor settings recovery 3\n" + text.substr(27), "Unknown settings journal schema header"},
	    {text.substr(0, 30), "Invalid settings journal header or byte budget"},
	    {"velMor settings recovery 2\n" + text.substr(27), "Invalid settings effect journal schema or plan"},
	};
	for (const Case &c : cases) {
		EXPECT_FALSE(velmor::ui::DecodeSettingsJournalRecord(c.text, Current(), record, error)) << c.message;
		EXPECT_EQ(error, c.message);
		EXPECT_EQ(record.Settings(), held);
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A value is a pair of a kind letter and its content. Numbers come as text and go through strtod,
// so they do not depend on how the JSON reader handles numbers. Any letter other than n or b is
// read as text.
StateValue OracleValue(const Json::Value &value) {
	const std::string kind = value[0].asString();
	if (kind == "n") {
		return StateValue(std::strtod(value[1].asCString(), nullptr));
	}
	if (kind == "b") {
		return StateValue(value[1].asBool());
	}
	return StateValue(value[1].asString());
}

// A map that is absent from the JSON arrives as a null value, which has no member names, and so
// gives an empty map.
StateValues OracleMap(const Json::Value &map) {
	StateValues out;
	for (const std::string &key : map.getMemberNames()) {
		out.emplace(key, OracleValue(map[key]));
	}
	return out;
}

SettingsCatalog OracleCatalog(const Json::Value &catalog) {
	SettingsCatalog out;
	for (const std::string &key : catalog.getMemberNames()) {
		out.emplace(key, catalog[key].asUInt64());
	}
	return out;
}

// Copies the record as it stands and checks nothing, so a bad record reaches the encoder or
// decoder under test unchanged.
SettingsRecoveryJournal OracleJournal(const Json::Value &record) {
	SettingsRecoveryJournal j;
	j.state = record["state"].asUInt();
	j.attempt = record["attempt"].asString();
	const Json::Value &maps = record["maps"];
	j.baseline = OracleMap(maps["baseline"]);
	j.target = OracleMap(maps["target"]);
	j.patch = OracleMap(maps["patch"]);
	j.displayRestore = OracleMap(maps["displayRestore"]);
	j.displayTarget = OracleMap(maps["displayTarget"]);
	j.placement = OracleMap(maps["placement"]);
	return j;
}

// A parse failure is reported but does not stop the test; the caller then works with whatever
// value was left.
Json::Value ParseJson(const std::string &text) {
	Json::CharReaderBuilder builder;
	Json::Value out;
	std::string errors;
	std::istringstream in(text);
	EXPECT_TRUE(Json::parseFromStream(builder, in, &out, &errors)) << errors;
	return out;
}

// Two digits make one byte, so "0a41" gives a line break and "A". An odd digit at the end is
// ignored, and std::stoi throws on a pair such as "zz".
std::string Unhex(const std::string &hex) {
	std::string bytes;
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return bytes;
}

TEST(SettingsJournal, TheFixtureJournalsReadAsThePythonWriterSays) {
	const std::string folder = std::string(VELMOR_FIXTURES_DIR) + "/ui/settings_journals/";
	const Json::Value manifest = ParseJson(ReadFileBytes(folder + "manifest.json"));
	ASSERT_TRUE(manifest.isArray());
	int files = 0;
	for (const Json::Value &entry : manifest) {
		const std::string name = entry["file"].asString();
		const std::string text = ReadFileBytes(folder + name);
		const SettingsCatalog catalog = OracleCatalog(entry["catalog"]);
		// An entry with a record is checked in the writing direction too: our encoder has to give
		// the very bytes of the file.
		if (entry.isMember("record")) {
			std::string ours;
			std::string error;
			EXPECT_TRUE(velmor::ui::EncodeSettingsJournal(OracleJournal(entry["record"]), catalog, ours, error))
			    << name << ": " << error;
			EXPECT_EQ(ours, text) << name;
		}
		SettingsRecoveryJournal read;
		std::string error;
		const bool ok = velmor::ui::DecodeSettingsJournal(text, catalog, read, error);
		const std::string outcome = entry["outcome"].asString();
		// The manifest holds either "ok" or the full error message, so changing the wording of a
		// decoder error breaks this test.
		EXPECT_EQ(ok ? "ok" : error, outcome) << name;
		// The entry carries a current read, so the journal must also pass the SYSTEM reader. Such
		// an entry needs a record as well, because the patch is compared with it. The upgrade must
		// keep that patch, reach the size of the current read and take r_ssaoMethod from it.
		if (entry.isMember("system")) {
			const StateValues current = OracleMap(entry["system"]);
			ASSERT_TRUE(velmor::ui::DecodeSystemSettingsJournal(text, current, read, error)) << error;
			EXPECT_EQ(read.baseline.size(), current.size());
			EXPECT_EQ(read.patch, OracleJournal(entry["record"]).patch);
			EXPECT_EQ(read.target.at("r_ssaoMethod"), current.at("r_ssaoMethod"));
		}
		files++;
	}
	std::printf("fixture journals read as the Python writer says: %d\n", files);
	// Keeps the test from passing on a manifest that has become empty or very short.
	EXPECT_GT(files, 100);
}

TEST(SettingsJournal, RandomRecordsAgreeWithThePythonWriter) {
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/settings_journal_reference.py", {"random"});
	// Stops here if the script failed, since its output could not be compared with anything.
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string line;
	int records = 0;
	int agreed = 0;
	while (std::getline(lines, line)) {
		// A line is the record as JSON, a space and the expected text in hex. The JSON may have
		// spaces of its own and hex has none, so the last space is the one that divides them. Hex
		// also keeps the line breaks of a journal from splitting the line.
		const size_t space = line.rfind(' ');
		ASSERT_NE(space, std::string::npos);
		const Json::Value record = ParseJson(line.substr(0, space));
		const std::string expected = Unhex(line.substr(space + 1));
		const SettingsCatalog catalog = OracleCatalog(record["catalog"]);
		const SettingsRecoveryJournal journal = OracleJournal(record);
		std::string ours;
		std::string error;
		const bool written = velmor::ui::EncodeSettingsJournal(journal, catalog, ours, error);
		SettingsRecoveryJournal read;
		std::string readError;
		// Decodes the Python text and not our own, so a mistake made alike in our encoder and
		// decoder cannot hide itself.
		const bool decoded = velmor::ui::DecodeSettingsJournal(expected, catalog, read, readError);
		records++;
		// A record agrees only if both directions do: the same bytes written, and the same journal
		// read back.
		if (written && ours == expected && decoded && SameJournal(read, journal)) {
			agreed++;
		} else if (records - agreed <= 5) {
			// Only the first five disagreements are printed. records already includes the current
			// one, so the difference is 1 at the first failure and 6 at the sixth, which is just
			// counted and still fails the total below.
			ADD_FAILURE() << line.substr(0, 300) << "\n" << error << " / " << readError << "\nours:\n" << ours
			              << "\nPython:\n"
			              << expected;
		}
	}
	std::printf("random records written as the Python writer writes them: %d of %d\n", agreed, records);
	EXPECT_EQ(agreed, records);
	// Without the exact count, a script that ended early or printed nothing would pass, since 0 of
	// 0 also agree.
	EXPECT_EQ(records, 2000);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
