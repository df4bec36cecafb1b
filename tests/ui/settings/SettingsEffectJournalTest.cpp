// The settings effect journal (schema 2): what the encoder proves, what the decoder refuses, the
// window placement rules, the record holding it, and agreement with the Python writer on fixtures
// (one of them over frames of the engine's own image-recovery encoder) and random records.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "renderer/images/policy/ImageRecoveryEnvelope.h"
#include "renderer/images/policy/ImageRecoveryRecord.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/settings/SettingsEffectCatalogs.h"
#include "ui/settings/journal/JournalFormat.h"
#include "ui/settings/journal/SettingsEffectJournal.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::SettingsCatalog;
using velmor::ui::SettingsEffectRecoveryJournal;
using velmor::ui::SettingsJournalRecord;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
namespace journal = velmor::ui::journal;

// Exactly 32 lower-case hex characters. FrameOf replaces 32 bytes with this text, so another
// length would shift the fields behind it, and the case that puts an 'A' at the front expects the
// encoder to refuse it.
const char *const ATTEMPT = "00112233445566778899aabbccddeeff";
// These four messages are compared as whole strings, so rewording one in the encoder or decoder
// means changing it here too.
const char *const DOMAINS = "Settings effect journal has missing or surplus domain metadata";
const char *const SIZES = "Settings effect placement dimensions are invalid";
const char *const WINDOW = "Settings effect placement contradicts catalog window dimensions";
const char *const SCHEMA = "Invalid settings effect journal schema or plan";
const std::string FOLDER = std::string(VELMOR_FIXTURES_DIR) + "/ui/settings_effect_journals/";

// Reduces the version 7 catalog to key and kind, the form the plan builder, encoder and decoder
// take. It is built on the first call and the reference stays valid for the whole run.
const SettingsCatalog &Current() {
	static const SettingsCatalog catalog = [] {
		SettingsCatalog kinds;
		for (const auto &[key, field] : velmor::ui::SettingsEffectCatalogV7()) {
			kinds.emplace(key, field.kind);
		}
		return kinds;
	}();
	return catalog;
}

// Writes the nine fields of one side, so one call with "baseline." and one with "target." give the
// eighteen a placement must have. Without normalValid the normal width and height are 0, which is
// accepted only because the flag is false.
void Place(StateValues &placement, const std::string &prefix, double width, double height, bool normalValid) {
	const double values[] = {10, -20, width, height, 10, -20, normalValid ? width : 0, normalValid ? height : 0};
	const char *const fields[] = {"x", "y", "width", "height", "normalX", "normalY", "normalWidth", "normalHeight"};
	for (size_t i = 0; i < 8; i++) {
		placement[prefix + fields[i]] = StateValue(values[i]);
	}
	placement[prefix + "normalValid"] = StateValue(normalValid);
}

// A valid journal whose changes plan exactly the domains of mask (each by one setting of its class).
SettingsEffectRecoveryJournal Journal(uint32_t mask) {
	SettingsEffectRecoveryJournal j;
	j.attempt = ATTEMPT;
	for (const auto &[key, kind] : Current()) {
		// Kind 0 is a number, kind 1 a boolean, and other kinds are stored as text. The baseline
		// values differ from those the target gets below, so a setting picked by the mask really
		// changes.
		j.baseline.emplace(key, kind == 0 ? StateValue(0.0) : kind == 1 ? StateValue(false) : StateValue(std::string("v0")));
	}
	// Must equal the width and height passed to Place below, since a placement is refused when its
	// size differs from the snapshot's. Set before the copy to target, so both snapshots agree and
	// the size stays out of the patch.
	j.baseline["r_windowWidth"] = StateValue(1280.0);
	j.baseline["r_windowHeight"] = StateValue(720.0);
	j.target = j.baseline;
	// One setting for each domain bit. Mask 5, for example, changes r_mode and s_useEAXReverb and
	// leaves the other three at their baseline values.
	const std::pair<uint32_t, const char *> keys[] = {
	    {1, "r_mode"}, {2, "image_downSize"}, {4, "s_useEAXReverb"}, {8, "r_lightGridPreload"}, {16, "r_renderer"}};
	// Changed whatever the mask is, so the patch always has an entry that belongs to none of the
	// mask's domains.
	j.target["r_brightness"] = StateValue(0.5);
	for (const auto &[bit, key] : keys) {
		if ((mask & bit) != 0) {
			const uint64_t kind = Current().at(key);
			j.target[key] = kind == 0 ? StateValue(1.0) : kind == 1 ? StateValue(true) : StateValue(std::string("v1"));
		}
	}
	// The patch is derived by comparing the snapshots rather than written by hand, because the
	// encoder refuses one that holds more or less than their differences.
	for (const auto &[key, value] : j.target) {
		if (!(value == j.baseline.at(key))) {
			j.patch.emplace(key, value);
		}
	}
	std::string error;
	// The plan comes from the production builder, so a journal is consistent with its catalog
	// until a test case alters it.
	EXPECT_TRUE(velmor::ui::BuildSettingsEffectPlan(j.baseline, j.target, Current(), j.plan, error)) << error;
	const StateValues meta = {{"value", StateValue(1.0)}};
	// 0x13 is 1 | 2 | 16: image and resource changes need the display maps and the placement as
	// well as their own maps. Audio (4) and deferred (8) must leave them empty, as surplus
	// metadata is refused like missing metadata.
	if ((mask & 0x13) != 0) {
		j.displayRestore = j.displayTarget = meta;
		Place(j.placement, "baseline.", 1280, 720, true);
		Place(j.placement, "target.", 1280, 720, true);
	}
	if ((mask & 2) != 0) {
		j.imageRestore = j.imageTarget = meta;
	}
	// Mask 16 therefore fills the display, placement and resource maps but not the image ones.
	if ((mask & 16) != 0) {
		j.resourceRestore = j.resourceTarget = meta;
	}
	if ((mask & 4) != 0) {
		j.audioRestore = j.audioTarget = meta;
	}
	if ((mask & 8) != 0) {
		j.deferredRestore = j.deferredTarget = meta;
	}
	return j;
}

// The order is the same for each journal, which lets Same compare by index. A map added to the
// journal has to be added here, or Same would not notice a difference in it. The pointers are good
// only while j lives.
std::vector<const StateValues *> Maps(const SettingsEffectRecoveryJournal &j) {
	return {&j.baseline,      &j.target,         &j.patch,          &j.displayRestore,  &j.displayTarget,
	        &j.placement,     &j.imageRestore,   &j.imageTarget,    &j.resourceRestore, &j.resourceTarget,
	        &j.audioRestore,  &j.audioTarget,    &j.deferredRestore, &j.deferredTarget};
}

// Compares the scalar fields first, then the contents of the maps rather than their addresses.
bool Same(const SettingsEffectRecoveryJournal &a, const SettingsEffectRecoveryJournal &b) {
	if (a.state != b.state || a.attempt != b.attempt || !(a.plan == b.plan)) {
		return false;
	}
	const auto left = Maps(a);
	const auto right = Maps(b);
	for (size_t i = 0; i < left.size(); i++) {
		if (*left[i] != *right[i]) {
			return false;
		}
	}
	return true;
}

// A frame whose framing holds, as the envelope needs it.
std::string FrameOf(size_t size, uint32_t kind) {
	// The size must be at least 60: the header fields written below end at byte 56 and the
	// checksum takes the last four.
	std::string bytes(size, '\x5a');
	// Stores 32 bits with the low byte first whatever the host's byte order: 4000 is 0x0FA0 and
	// becomes A0 0F 00 00.
	const auto store = [&bytes](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++) {
			bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
		}
	};
	bytes.replace(0, 8, "VLQIMG01");
	store(8, kind);
	store(12, static_cast<uint32_t>(size));
	bytes.replace(16, 32, ATTEMPT);
	store(48, 0);
	store(52, 0);
	// Has to come last, because the checksum covers all bytes before it, including the header
	// fields just stored.
	store(size - 4, velmor::imageRecovery::CRC(std::string_view(bytes).substr(0, size - 4)));
	return bytes;
}

TEST(SettingsEffectJournal, TheEncoderProvesPlanDomainsAndPlacement) {
	// Packs a valid target envelope first and then spoils it, so the damaged chunk is the only
	// thing wrong. The frame has 4000 bytes so that the envelope reaches chunk.0001; at() would
	// throw if it did not.
	const auto damageChunk = [](SettingsEffectRecoveryJournal &j) {
		ASSERT_TRUE(velmor::ui::PackSettingsImageRecovery(FrameOf(4000, 2), 2, ATTEMPT, j.imageTarget));
		std::string chunk = std::get<std::string>(j.imageTarget.at("chunk.0001"));
		// Swapping to 'B' when the character is already 'A' guarantees a real change, and the
		// chunk keeps its length.
		chunk[7] = chunk[7] == 'A' ? 'B' : 'A';
		j.imageTarget["chunk.0001"] = StateValue(chunk);
	};
	struct Case {
		const char *name;
		uint32_t mask;
		std::function<void(SettingsEffectRecoveryJournal &)> change;
		const char *message; // empty: the journal is written
	} cases[] = {
	    {"audio with display metadata", 4, [](auto &j) { j.displayRestore["mode"] = StateValue(1.0); }, DOMAINS},
	    {"images without a target", 2, [](auto &j) { j.imageTarget.clear(); }, DOMAINS},
	    {"resources without display maps", 16, [](auto &j) { j.displayTarget.clear(); }, DOMAINS},
	    {"resources without their own", 16, [](auto &j) { j.resourceRestore.clear(); }, DOMAINS},
	    {"resources with a short placement", 16, [](auto &j) { j.placement.erase("target.x"); },
	     "Settings effect placement requires exactly eighteen fields"},
	    {"resources with everything", 16, [](auto &) {}, ""},
	    {"width 319", 1,
	     [](auto &j) {
		     // The target snapshot and the patch get 319 too, so only the size limit is broken.
		     // The next case changes the placement alone and still expects the size message, which
		     // fixes that the limits are checked before the comparison with the snapshots.
		     j.placement["target.width"] = StateValue(319.0);
		     j.target["r_windowWidth"] = StateValue(319.0);
		     j.patch["r_windowWidth"] = StateValue(319.0);
	     },
	     SIZES},
	    {"height 16385", 1, [](auto &j) { j.placement["baseline.height"] = StateValue(16385.0); }, SIZES},
	    {"a normal width of 0 that counts", 1, [](auto &j) { j.placement["baseline.normalWidth"] = StateValue(0.0); },
	     SIZES},
	    {"a normal width of 0 that does not", 1,
	     [](auto &j) {
		     // With the flag off, normal sizes of 0 and -3 are accepted, and the round trip below
		     // must bring them back unchanged.
		     j.placement["baseline.normalValid"] = StateValue(false);
		     j.placement["baseline.normalWidth"] = StateValue(0.0);
		     j.placement["baseline.normalHeight"] = StateValue(-3.0);
	     },
	     ""},
	    {"x 10.5", 1, [](auto &j) { j.placement["baseline.x"] = StateValue(10.5); },
	     "Settings effect placement is not an exact integer"},
	    {"x 2^31", 1, [](auto &j) { j.placement["target.x"] = StateValue(2147483648.0); },
	     "Settings effect placement is not an exact integer"},
	    {"x -2^31", 1, [](auto &j) { j.placement["target.x"] = StateValue(-2147483648.0); }, ""},
	    {"y as text", 1, [](auto &j) { j.placement["target.y"] = StateValue(std::string("0")); },
	     "Invalid settings effect placement field"},
	    {"normalValid as 1", 1, [](auto &j) { j.placement["target.normalValid"] = StateValue(1.0); },
	     "Invalid settings effect normal placement"},
	    {"17 fields", 1, [](auto &j) { j.placement.erase("baseline.normalY"); },
	     "Settings effect placement requires exactly eighteen fields"},
	    {"19 fields", 1, [](auto &j) { j.placement["target.z"] = StateValue(0.0); },
	     "Settings effect placement requires exactly eighteen fields"},
	    {"18 fields, one of them foreign", 1,
	     [](auto &j) {
		     // One field goes and one comes, so the count stays at eighteen and the refusal has to
		     // come from looking up the field names.
		     j.placement.erase("target.normalY");
		     j.placement["target.z"] = StateValue(0.0);
	     },
	     "Invalid settings effect placement field"},
	    {"a width the settings do not have", 1, [](auto &j) { j.placement["target.width"] = StateValue(1920.0); },
	     WINDOW},
	    {"an envelope with a damaged chunk", 2, damageChunk, "Invalid versioned image recovery envelope"},
	    {"a restore envelope as the target", 2,
	     [](auto &j) { ASSERT_TRUE(velmor::ui::PackSettingsImageRecovery(FrameOf(300, 1), 1, ATTEMPT, j.imageTarget)); },
	     "Invalid versioned image recovery envelope"},
	    {"both envelopes", 2,
	     [](auto &j) {
		     // Kind 1 belongs in the restore map and kind 2 in the target map. The case before
		     // this one puts a kind 1 frame in the target map and is refused.
		     ASSERT_TRUE(velmor::ui::PackSettingsImageRecovery(FrameOf(300, 1), 1, ATTEMPT, j.imageRestore));
		     ASSERT_TRUE(velmor::ui::PackSettingsImageRecovery(FrameOf(9000, 2), 2, ATTEMPT, j.imageTarget));
	     },
	     ""},
	    {"a metadata key with a space", 8, [](auto &j) { j.deferredTarget["a b"] = StateValue(1.0); },
	     "Invalid settings journal key spelling"},
	    {"a plan that contradicts its changes", 1, [](auto &j) { j.plan.changeMask = 3; },
	     "Settings effect plan contradicts its catalog changes"},
	    {"a patch that contradicts the snapshots", 1, [](auto &j) { j.patch["r_bloom"] = StateValue(false); },
	     "Settings effect journal patch does not match its snapshots"},
	    {"an upper-case attempt", 1, [](auto &j) { j.attempt[0] = 'A'; }, "Invalid persistent settings attempt identity"},
	    {"state 2", 1, [](auto &j) { j.state = 2; }, "Unknown settings journal state"},
	};
	for (const Case &c : cases) {
		// Built anew for each case, so one change cannot leak into the next.
		SettingsEffectRecoveryJournal j = Journal(c.mask);
		c.change(j);
		// A marker that shows whether a refused journal left the caller's text alone.
		std::string text = "kept";
		std::string error;
		const bool ok = velmor::ui::EncodeSettingsEffectJournal(j, Current(), text, error);
		// Success counts as an empty message, so one comparison checks both the outcome and the
		// reason, and whatever error holds after a success is ignored.
		EXPECT_EQ(ok ? "" : error, c.message) << c.name;
		if (!ok) {
			EXPECT_EQ(text, "kept") << c.name;
			continue;
		}
		// An accepted journal must also survive decoding, with its maps, plan, state and attempt
		// unchanged.
		SettingsEffectRecoveryJournal read;
		EXPECT_TRUE(velmor::ui::DecodeEffect(text, Current(), read, error)) << c.name << ": " << error;
		EXPECT_TRUE(Same(read, j)) << c.name;
	}
}

TEST(SettingsEffectJournal, TheDecoderReadsOnlyTheFixedEntriesItWrites) {
	const SettingsEffectRecoveryJournal written = Journal(1);
	std::string text;
	std::string error;
	ASSERT_TRUE(velmor::ui::EncodeSettingsEffectJournal(written, Current(), text, error)) << error;
	StateValues flattened;
	// Flattens the text to key and value entries, so a case can alter a single one, including
	// entries the encoder would not write.
	ASSERT_TRUE(journal::ReadJournal(text, 2, flattened, error));
	const auto set = [](const char *key, StateValue value) {
		// The value is captured by copy because the closure is called after set has returned. The
		// key is captured as a pointer, which holds because the cases pass string literals.
		return [key, value](StateValues &e) { e[key] = value; };
	};
	const auto text_ = [](const char *s) { return StateValue(std::string(s)); };
	struct Case {
		const char *name;
		std::function<void(StateValues &)> change;
		const char *message;
	} cases[] = {
	    {"version 0", set("plan.version", StateValue(0.0)), SCHEMA},
	    {"version 8", set("plan.version", StateValue(8.0)), SCHEMA},
	    {"domain mask 32", set("plan.domainMask", StateValue(32.0)), SCHEMA},
	    {"change mask 3.5", set("plan.changeMask", StateValue(3.5)), SCHEMA},
	    {"change mask -1", set("plan.changeMask", StateValue(-1.0)), SCHEMA},
	    {"schema 1", set("schema", StateValue(1.0)), SCHEMA},
	    {"no strategy", [](StateValues &e) { e.erase("plan.rendererStrategy"); }, SCHEMA},
	    {"the attempt a number", set("attempt", StateValue(1.0)), SCHEMA},
	    {"all three texts unknown",
	     [&](StateValues &e) {
		     // This case and the two after it fix the order of the checks. With three unknown
		     // texts the state is reported, with the state valid the completion is, and the
		     // strategy comes last.
		     e["state"] = text_("done");
		     e["plan.completion"] = text_("none");
		     e["plan.rendererStrategy"] = text_("gl");
	     },
	     "Unknown settings effect commit state"},
	    {"completion and strategy unknown",
	     [&](StateValues &e) {
		     e["plan.completion"] = text_("none");
		     e["plan.rendererStrategy"] = text_("gl");
	     },
	     "Unknown settings effect completion"},
	    {"strategy unknown", set("plan.rendererStrategy", text_("gl")), "Unknown settings effect renderer strategy"},
	    {"an unknown map", set("plan.extra", StateValue(1.0)), "Unknown settings effect journal map"},
	    {"an unknown field", set("extra", StateValue(1.0)), "Unknown settings effect journal field"},
	    {"a plan the catalog contradicts", set("plan.version", StateValue(6.0)),
	     "Settings effect plan contradicts its catalog changes"},
	    {"a patch the snapshots contradict", set("patch.r_bloom", StateValue(false)),
	     "Settings effect journal patch does not match its snapshots"},
	    {"a state the encoder writes so", set("state", text_("pending")), ""},
	};
	for (const Case &c : cases) {
		StateValues entries = flattened;
		c.change(entries);
		std::string damaged;
		// Writing the altered entries through the format layer gives the text a matching checksum,
		// so a refusal comes from the entries themselves and not from the framing.
		ASSERT_TRUE(journal::WriteJournal(entries, 2, damaged, error));
		// Starts out equal to the written journal, so the comparison below serves both outcomes: a
		// refusal must not touch it, and the accepted case must decode to the same content.
		SettingsEffectRecoveryJournal kept = written;
		const bool ok = velmor::ui::DecodeEffect(damaged, Current(), kept, error);
		EXPECT_EQ(ok ? "" : error, c.message) << c.name;
		EXPECT_TRUE(Same(kept, written)) << c.name;
	}
}

TEST(SettingsEffectJournal, APlacementOverSnapshotsWithoutTheWindowSizeContradictsThem) {
	StateValues placement;
	Place(placement, "baseline.", 1280, 720, true);
	// The target's normal size is not valid here, and the placement still passes, since the
	// comparison with the window settings concerns width and height.
	Place(placement, "target.", 1280, 720, false);
	const StateValues window = {{"r_windowWidth", StateValue(1280.0)}, {"r_windowHeight", StateValue(720.0)}};
	std::string error;
	EXPECT_TRUE(velmor::ui::Placement2(placement, window, window, error)) << error;
	const StateValues noHeight = {{"r_windowWidth", StateValue(1280.0)}};
	// The text "1280" does not count as the number 1280, so a width of the wrong type is treated
	// like an absent one.
	const StateValues textWidth = {{"r_windowWidth", StateValue(std::string("1280"))},
	                               {"r_windowHeight", StateValue(720.0)}};
	// A height missing on either side, a width of the wrong type, and two empty snapshots. Both
	// sides have to carry the window size, so one good snapshot does not make up for the other.
	for (const auto &[baseline, target] : {std::pair(noHeight, window), std::pair(window, noHeight),
	                                       std::pair(window, textWidth), std::pair(StateValues(), StateValues())}) {
		EXPECT_FALSE(velmor::ui::Placement2(placement, baseline, target, error));
		EXPECT_EQ(error, WINDOW);
	}
}

TEST(SettingsEffectJournal, TheRecordHoldsAnEffectJournal) {
	// 0x1f sets the five domain bits, so none of the fourteen maps is empty in this journal.
	const SettingsEffectRecoveryJournal written = Journal(0x1f);
	std::string text;
	std::string error;
	ASSERT_TRUE(velmor::ui::EncodeSettingsEffectJournal(written, Current(), text, error)) << error;
	SettingsJournalRecord record;
	ASSERT_TRUE(velmor::ui::DecodeSettingsJournalRecord(text, Current(), record, error)) << error;
	// Kind 1 is the effect journal. The check is an ASSERT because the next line dereferences
	// Effect().
	ASSERT_EQ(record.Kind(), 1);
	EXPECT_TRUE(Same(*record.Effect(), written));
	std::string again;
	ASSERT_TRUE(velmor::ui::EncodeSettingsJournalRecord(record, Current(), again, error)) << error;
	// Encoding what was decoded must give the same bytes, not merely an equivalent journal.
	EXPECT_EQ(again, text);
	// A damaged text leaves the record as it was.
	EXPECT_FALSE(velmor::ui::DecodeSettingsJournalRecord(text.substr(0, text.size() - 2), Current(), record, error));
	// The text was cut by two characters, and the checksum is what reports it. The record still
	// holds kind 1 from the earlier decode.
	EXPECT_EQ(error, "Settings effect journal checksum mismatch");
	EXPECT_EQ(record.Kind(), 1);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

#include <fstream>

namespace VELMOR_FILE_SCOPE {

namespace {

// A value is a pair of tag and payload. Numbers travel as text and are converted by strtod, so
// ["n", "0.5"] becomes 0.5 without passing through the JSON parser's own number handling. Tags
// other than "n" and "b" are read as text.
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

StateValues OracleMap(const Json::Value &map) {
	StateValues out;
	for (const std::string &key : map.getMemberNames()) {
		out.emplace(key, OracleValue(map[key]));
	}
	return out;
}

// Records bring their own catalog of key and kind, so the tests that use it do not depend on the
// settings in Current().
SettingsCatalog OracleCatalog(const Json::Value &catalog) {
	SettingsCatalog out;
	for (const std::string &key : catalog.getMemberNames()) {
		out.emplace(key, catalog[key].asUInt64());
	}
	return out;
}

SettingsEffectRecoveryJournal OracleJournal(const Json::Value &record) {
	SettingsEffectRecoveryJournal j;
	j.state = record["state"].asUInt();
	j.attempt = record["attempt"].asString();
	const Json::Value &plan = record["plan"];
	// Filled by position, so this order must follow the member order of the plan type.
	j.plan = {plan["version"].asUInt(), plan["changeMask"].asUInt(), plan["domainMask"].asUInt(),
	          plan["completion"].asUInt(), plan["rendererStrategy"].asUInt()};
	const Json::Value &maps = record["maps"];
	// Runs in parallel with targets below: the name at an index must belong to the map at the same
	// index, or two maps would be swapped. A name absent from the JSON reads as null and gives an
	// empty map.
	const char *const names[] = {"baseline",        "target",         "patch",          "displayRestore",
	                             "displayTarget",   "placement",      "imageRestore",   "imageTarget",
	                             "resourceRestore", "resourceTarget", "audioRestore",   "audioTarget",
	                             "deferredRestore", "deferredTarget"};
	StateValues *targets[] = {&j.baseline,        &j.target,         &j.patch,        &j.displayRestore,
	                          &j.displayTarget,   &j.placement,      &j.imageRestore, &j.imageTarget,
	                          &j.resourceRestore, &j.resourceTarget, &j.audioRestore, &j.audioTarget,
	                          &j.deferredRestore, &j.deferredTarget};
	for (size_t i = 0; i < std::size(names); i++) {
		*targets[i] = OracleMap(maps[names[i]]);
	}
	return j;
}

Json::Value ParseJson(const std::string &text) {
	Json::CharReaderBuilder builder;
	Json::Value out;
	std::string errors;
	std::istringstream in(text);
	// A parse failure is recorded but does not stop the caller, which goes on with whatever out
	// holds.
	EXPECT_TRUE(Json::parseFromStream(builder, in, &out, &errors)) << errors;
	return out;
}

// The texts run to tens of kilobytes each: no substrings per byte.
std::string Unhex(const std::string &hex) {
	// Takes lower-case digits only. '0' to '9' sort below 'a', so one comparison tells the two
	// ranges apart.
	const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
	std::string bytes(hex.size() / 2, '\0');
	for (size_t i = 0; i < bytes.size(); i++) {
		// "4f" gives 4 * 16 + 15 = 79, one byte.
		bytes[i] = static_cast<char>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
	}
	return bytes;
}

// An inventory as the renderer records it: unloaded images and declared materials, enough of them
// that the target's envelope takes several chunks.
std::string EncoderFrame(uint32_t direction, int images) {
	// The content depends only on the arguments and the loop indexes. It has to, because the
	// encoded bytes are compared with committed files.
	velmor::imageRecovery::Data data;
	data.direction = direction;
	data.attempt = ATTEMPT;
	for (int i = 0; i < velmor::imageRecovery::DEPENDENCY_COUNT; i++) {
		data.dependencies[i] = std::to_string(i % 3);
	}
	char name[64];
	for (int i = 0; i < images; i++) {
		velmor::imageRecovery::Image image;
		std::snprintf(name, sizeof(name), "textures/demo/wall_%03d", i);
		image.name = name;
		// Cycles through the usages 0 to 3, while the flags take the image's index and so differ
		// between images.
		image.usage = i % 4;
		image.flags = static_cast<uint32_t>(i);
		data.images.push_back(image);
	}
	for (int i = 0; i < 6; i++) {
		velmor::imageRecovery::Material material;
		std::snprintf(name, sizeof(name), "textures/demo/wall_%02d", i);
		material.name = name;
		material.file = "materials/demo.mtr";
		material.state = 1;
		material.line = 10 * i;
		data.materials.push_back(material);
	}
	std::string bytes;
	std::string error;
	EXPECT_TRUE(velmor::imageRecovery::Encode(data, bytes, error)) << error;
	return bytes;
}

// The committed frames the Python writer builds its envelope fixture over are the encoder's own.
// VELMOR_WRITE_EFFECT_FRAMES=1 writes them again (then rerun the writer's "effect" command).
TEST(SettingsEffectJournal, TheFixtureFramesAreTheImageRecoveryEncoders) {
	// Direction 1 is the restore frame and direction 2 the target frame. The 160 images are what
	// makes the target large enough for several chunks.
	const std::pair<const char *, std::string> frames[] = {{"frame-restore.bin", EncoderFrame(1, 12)},
	                                                       {"frame-target.bin", EncoderFrame(2, 160)}};
	for (const auto &[file, frame] : frames) {
		if (std::getenv("VELMOR_WRITE_EFFECT_FRAMES") != nullptr) {
			// The temporary stream is closed at the end of this statement, so the comparison below
			// already reads the new file.
			std::ofstream(FOLDER + file, std::ios::binary) << frame;
		}
		EXPECT_EQ(ReadFileBytes(FOLDER + file), frame) << file;
	}
	EXPECT_GT(frames[1].second.size(), 3072u) << "the target's envelope should take more than one chunk";
}

TEST(SettingsEffectJournal, TheFixtureJournalsReadAsThePythonWriterSays) {
	const Json::Value manifest = ParseJson(ReadFileBytes(FOLDER + "manifest.json"));
	ASSERT_TRUE(manifest.isArray());
	int files = 0;
	for (const Json::Value &entry : manifest) {
		const std::string name = entry["file"].asString();
		const std::string text = ReadFileBytes(FOLDER + name);
		const SettingsCatalog catalog = OracleCatalog(entry["catalog"]);
		std::string error;
		// Entries with a record are checked both ways: our encoder must produce the fixture byte
		// for byte, and decoding the fixture must give the record. Entries without one only have
		// their outcome checked.
		if (entry.isMember("record")) {
			const SettingsEffectRecoveryJournal written = OracleJournal(entry["record"]);
			std::string ours;
			EXPECT_TRUE(velmor::ui::EncodeSettingsEffectJournal(written, catalog, ours, error)) << name << ": " << error;
			EXPECT_EQ(ours, text) << name;
			SettingsJournalRecord record;
			ASSERT_TRUE(velmor::ui::DecodeSettingsJournalRecord(text, catalog, record, error)) << name << ": " << error;
			ASSERT_EQ(record.Kind(), 1) << name;
			EXPECT_TRUE(Same(*record.Effect(), written)) << name;
		}
		SettingsEffectRecoveryJournal read;
		const bool ok = velmor::ui::DecodeEffect(text, catalog, read, error);
		// The manifest gives "ok" or the exact refusal message, so the Python side and the decoder
		// must agree on the wording too.
		EXPECT_EQ(ok ? "ok" : error, entry["outcome"].asString()) << name;
		files++;
	}
	std::printf("effect fixture journals read as the Python writer says: %d\n", files);
}

TEST(SettingsEffectJournal, RandomRecordsAgreeWithThePythonWriter) {
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/settings_journal_reference.py", {"effect-random"});
	// Stops here if the script failed, before its output is taken for records.
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string line;
	int records = 0;
	int agreed = 0;
	int envelopes = 0;
	while (std::getline(lines, line)) {
		// A line is the record as JSON, a space, and the expected text in hex. The JSON may
		// contain spaces but the hex does not, so the last space is the separator.
		const size_t space = line.rfind(' ');
		ASSERT_NE(space, std::string::npos);
		const Json::Value record = ParseJson(line.substr(0, space));
		const std::string expected = Unhex(line.substr(space + 1));
		const SettingsCatalog catalog = OracleCatalog(record["catalog"]);
		const SettingsEffectRecoveryJournal written = OracleJournal(record);
		// Counts the maps with a "codec" entry, so a record adds 0, 1 or 2.
		envelopes += written.imageRestore.count("codec") + written.imageTarget.count("codec");
		// The decoder takes only the text the encoder writes for what it read, so a text read back as
		// the record it was written from is the text our encoder writes for that record.
		SettingsEffectRecoveryJournal read;
		std::string readError;
		const bool decoded = velmor::ui::DecodeEffect(expected, catalog, read, readError);
		records++;
		if (decoded && Same(read, written)) {
			agreed++;
		} else if (records - agreed <= 5) {
			// Details are printed for the first five disagreements only; records already includes
			// the current one. Later ones still fail the count at the end.
			std::string ours;
			std::string error;
			// The result is ignored because this call only gathers material for the message: error
			// tells why our encoder refused, if it did.
			velmor::ui::EncodeSettingsEffectJournal(written, catalog, ours, error);
			ADD_FAILURE() << line.substr(0, 300) << "\n" << error << " / " << readError << "\nours:\n"
			              << ours.substr(0, 2000) << "\nPython:\n"
			              << expected.substr(0, 2000);
		}
	}
	std::printf("random effect records written as the Python writer writes them: %d of %d (%d image envelopes)\n",
	            agreed, records, envelopes);
	EXPECT_EQ(agreed, records);
	// Also catches a run without output, where the comparison above would pass as 0 of 0.
	EXPECT_GT(envelopes, 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
