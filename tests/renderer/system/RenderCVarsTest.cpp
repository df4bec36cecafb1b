// The renderer's cvar registry against its transcription in tests/fixtures/renderer: every
// declaration as registered, the value rules of its ranges and lists, and the cheat protection.

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/text/CmdArgs.h"
#include "renderer/system/RenderCVars.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullSession.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Compares the registered renderer variables with a tab-separated table and drives them through
// the console to see which values and changes are accepted. ReadRegistry turns each line of the
// table into a row, and the tests look the row's name up in cvarSystem and compare flags, range,
// value list and completion. Console() runs one command at once and returns what it printed, so an
// empty result means the change was accepted without a message. SetUp registers the static
// variables first, as the lookups find nothing without that.
struct registryRow_t {
	std::string name, value, type;
	bool saved, readOnly, cheat, cheatExempt;
	float min, max;
	std::vector<std::string> list;
	std::string completion, description;
};

// Keeps empty fields, so column numbers stay right: "a\t\tb" gives three parts. Empty text gives
// no parts at all.
std::vector<std::string> Split(const std::string &text, char separator) {
	std::vector<std::string> parts;
	std::string part;
	std::istringstream in(text);
	while (std::getline(in, part, separator)) {
		parts.push_back(part);
	}
	// getline reports no field after a final separator, so "a\t" would give one part. The empty
	// last one is added here, which keeps a row with an empty description at its full count.
	if (!text.empty() && text.back() == separator) {
		parts.push_back("");
	}
	return parts;
}

// Skips blank lines and lines starting with '#'. A file that cannot be opened gives no rows rather
// than an error, so a caller has to check for an empty result or a total.
std::vector<registryRow_t> ReadRegistry() {
	std::vector<registryRow_t> rows;
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/renderer/cvar_registry.tsv");
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#') {
			continue;
		}
		const std::vector<std::string> f = Split(line, '\t');
		EXPECT_EQ(f.size(), 12u) << line;
		// EXPECT_EQ reports a bad row but carries on, so this test keeps the indexing below within
		// bounds. An ASSERT cannot be used here because the function returns a value.
		if (f.size() != 12) {
			continue;
		}
		registryRow_t row{f[0], f[1], f[2], f[3] == "1", f[4] == "1", f[5] == "1", f[6] == "1",
		                  std::strtof(f[7].c_str(), nullptr), std::strtof(f[8].c_str(), nullptr), {}, f[10], f[11]};
		// A lone "-" means the variable has no value list. Splitting it would give a list with "-"
		// as its one entry.
		if (f[9] != "-") {
			row.list = Split(f[9], ' ');
		}
		rows.push_back(row);
	}
	return rows;
}

// Global because the completion functions take a plain function pointer, which cannot carry a
// vector of its own.
std::vector<std::string> offered;

void Offer(const char *line) {
	offered.push_back(line);
}

// Returns the lines a completion function offers for the given command line. The list is emptied
// first, so calls do not add up.
std::vector<std::string> Complete(argCompletion_t completion, const char *argument0) {
	offered.clear();
	kaCmdArgs args;
	args.TokenizeString(argument0, false);
	completion(args, Offer);
	return offered;
}

// A multiplayer game in which nobody allowed cheats.
class MultiplayerSession : public NullSession {
public:
	bool IsMultiplayer() override { return true; }
};

class RenderCVarsTest : public LibTest {
protected:
	void SetUp() override { kaCVar::RegisterStaticVars(); }

	// Earlier prints are dropped and the command runs immediately, not at the next frame, so the
	// returned text belongs to this line alone.
	std::string Console(const std::string &line) {
		Common().prints.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line.c_str());
		return Common().Output();
	}

	ScopedConsoleSystems console;
};

TEST_F(RenderCVarsTest, EveryDeclarationIsRegisteredAsTranscribed) {
	const std::vector<registryRow_t> rows = ReadRegistry();
	ASSERT_FALSE(rows.empty());
	for (const registryRow_t &row : rows) {
		SCOPED_TRACE(row.name);
		const kaCVar *cvar = cvarSystem->Find(row.name.c_str());
		ASSERT_NE(cvar, nullptr);
		EXPECT_STREQ(cvar->GetName(), row.name.c_str());
		// The default is compared, not the current value, which may have been changed since
		// registration.
		kaStr reset;
		ASSERT_TRUE(CVar_ReadDefault(row.name.c_str(), reset));
		EXPECT_STREQ(reset.c_str(), row.value.c_str());
		EXPECT_STREQ(cvar->GetDescription(), row.description.c_str());

		const int flags = cvar->GetFlags();
		// A string has no type bit of its own, so any other type name in the table maps to 0 and
		// the check below then requires all three bits to be clear.
		const int type = row.type == "boolean"   ? int(CVAR_BOOL)
		                 : row.type == "integer" ? int(CVAR_INTEGER)
		                 : row.type == "float"   ? int(CVAR_FLOAT)
		                                         : 0;
		EXPECT_EQ(flags & (CVAR_BOOL | CVAR_INTEGER | CVAR_FLOAT), type);
		EXPECT_EQ(flags & (CVAR_RENDERER | CVAR_STATIC), CVAR_RENDERER | CVAR_STATIC);
		EXPECT_EQ((flags & CVAR_ARCHIVE) != 0, row.saved);
		EXPECT_EQ((flags & CVAR_ROM) != 0, row.readOnly);
		EXPECT_EQ((flags & CVAR_NOCHEAT) != 0, row.cheatExempt);
		// Cheat protection is the registration's: whatever is neither saved, read-only nor exempt.
		EXPECT_EQ((flags & CVAR_CHEAT) != 0, !row.saved && !row.readOnly && !row.cheatExempt);
		// Masks out every flag known here. Whatever remains is a flag the table has no column for.
		// CVAR_MODIFIED is let through because it describes the value's state, not the
		// declaration.
		EXPECT_EQ(flags & ~(CVAR_BOOL | CVAR_INTEGER | CVAR_FLOAT | CVAR_RENDERER | CVAR_STATIC | CVAR_ARCHIVE |
		                    CVAR_ROM | CVAR_NOCHEAT | CVAR_CHEAT | CVAR_MODIFIED),
		          0);
		EXPECT_EQ(cvar->GetMinValue(), row.min);
		EXPECT_EQ(cvar->GetMaxValue(), row.max);

		std::vector<std::string> allowed;
		// The list ends with a null pointer, and a variable without a list may have a null list.
		// Both give an empty vector, matching a "-" row.
		for (const char **s = cvar->GetValueStrings(); s != nullptr && *s != nullptr; s++) {
			allowed.push_back(*s);
		}
		EXPECT_EQ(allowed, row.list);

		const argCompletion_t completion = cvar->GetValueCompletion();
		// The first word chooses the kind of completion and the rest are its arguments, such as
		// the two bounds of an integer range or the name of a string table.
		const std::vector<std::string> kind = Split(row.completion, ' ');
		if (kind[0] == "none") {
			EXPECT_EQ(completion, nullptr);
		} else if (kind[0] == "boolean") {
			EXPECT_EQ(completion, &kaCmdSystem::ArgCompletion_Boolean);
		} else if (kind[0] == "decl") {
			EXPECT_EQ(completion, &kaCmdSystem::ArgCompletion_Decl<DECL_MATERIAL>);
		} else {
			// Integer and string completions are compared by what they offer, not by address: the
			// expected lines are built here and the function is run to produce its own.
			ASSERT_NE(completion, nullptr);
			std::vector<std::string> expected;
			if (kind[0] == "integer") {
				// Both ends are included: "integer 0 2" expects the variable's name followed by 0,
				// 1 and 2.
				for (int i = std::atoi(kind[1].c_str()); i <= std::atoi(kind[2].c_str()); i++) {
					expected.push_back(row.name + " " + std::to_string(i));
				}
			} else {
				const char **strings = kind[1] == "r_rendererArgs"                  ? r_rendererArgs
				                       : kind[1] == "r_glTierArgs"                  ? r_glTierArgs
				                       : kind[1] == "r_rendererBenchmarkPresetArgs" ? r_rendererBenchmarkPresetArgs
				                                                                    : r_multiSamplesArgs;
				for (const char **s = strings; *s != nullptr; s++) {
					expected.push_back(row.name + " " + *s);
				}
			}
			EXPECT_EQ(Complete(completion, row.name.c_str()), expected);
		}
	}
}

TEST_F(RenderCVarsTest, ValuesFollowTheRangesAndLists) {
	struct valueCase_t {
		const char *name, *set, *expected;
	};
	// A number outside its range goes to the nearest bound, as 250 becomes 200 for
	// r_screenFraction. A word matching a list entry in another case takes the list's spelling,
	// and an unknown word falls back to a default such as "best" or "auto". Variables without a
	// range keep what they are given, as -42 for r_singleEntity.
	const valueCase_t cases[] = {
		{"r_renderer", "ARB2", "arb2"},
		{"r_renderer", "quake", "best"},
		{"r_rendererBenchmarkPreset", "ultra", "low"},
		{"r_rendererBenchmarkPreset", "HIGH-END", "high-end"},
		{"r_glTier", "gl99", "auto"},
		// Unbounded: the display normaliser corrects it, saying so.
		{"r_multiSamples", "32", "32"},
		{"r_multiSamples", "3", "3"},
		{"r_multiSamples", "-4", "-4"},
		{"r_postAA", "9", "4"},
		{"r_screenFraction", "5", "10"},
		{"r_screenFraction", "250", "200"},
		{"r_gamma", "9", "3"},
		{"r_vkDevice", "-7", "-1"},
		{"r_bloomMipCount", "0", "1"},
		{"r_bloomMipCount", "9", "5"},
		{"r_ssaoSamples", "64", "32"},
		{"r_hdrLift", "1", "0.25"},
		{"r_hdrVibrance", "-2", "-1"},
		{"r_celOutlineColor", "12 34 56 not-a-number", "12 34 56 not-a-number"},
		{"r_shadowMapAtlasSize", "1024", "2048"},
		{"r_shadowMapPointSize", "4096", "2048"},
		{"r_shadowMapFilterTaps", "7", "7"},
		{"r_lightGridBakeWorkers", "-5", "-1"},
		{"r_useInteractionScissors", "-2", "-2"},
		{"r_useInteractionScissors", "2", "2"},
		{"r_useInteractionScissors", "-3", "-2"},
		{"r_useCulling", "3", "2"},
		{"r_singleLight", "123456", "123456"},
		{"r_singleEntity", "-42", "-42"},
		{"r_singleSurface", "7", "7"},
		{"r_debugArrowStep", "200", "120"},
		{"r_skipParticles", "5", "1"},
	};
	for (const valueCase_t &c : cases) {
		Console(std::string("set ") + c.name + " " + c.set);
		EXPECT_STREQ(cvarSystem->GetCVarString(c.name), c.expected) << c.name << " " << c.set;
	}
	// A list gives the entry's index as the integer value.
	Console("set r_renderer modern");
	EXPECT_EQ(r_renderer.GetInteger(), 2);
}

// The Parts' own totals, counted from the registered records: they check the transcription
// independently of the fixture's flag columns.
TEST_F(RenderCVarsTest, TheRegisteredFlagsGiveTheRegistrysTotals) {
	std::map<std::string, int> combinations;
	int ranged = 0;
	int cheatProtected = 0;
	int registered = 0;
	for (const registryRow_t &row : ReadRegistry()) {
		const kaCVar *cvar = cvarSystem->Find(row.name.c_str());
		ASSERT_NE(cvar, nullptr) << row.name;
		registered++;
		const int flags = cvar->GetFlags();
		EXPECT_EQ(flags & (CVAR_RENDERER | CVAR_STATIC), CVAR_RENDERER | CVAR_STATIC) << row.name;
		// Builds a key from the type and then the flags in a fixed order: exempt, read-only,
		// saved. A boolean with CVAR_NOCHEAT and CVAR_ARCHIVE becomes "boolean exempt saved". The
		// keys of the expected map must follow the same order.
		std::string key = (flags & CVAR_BOOL)      ? "boolean"
		                  : (flags & CVAR_INTEGER) ? "integer"
		                  : (flags & CVAR_FLOAT)   ? "float"
		                                           : "string";
		key += (flags & CVAR_NOCHEAT) ? " exempt" : "";
		key += (flags & CVAR_ROM) ? " read-only" : "";
		key += (flags & CVAR_ARCHIVE) ? " saved" : "";
		combinations[key]++;
		// A variable counts as ranged only when its minimum is below its maximum, so equal bounds
		// mean it is unbounded.
		ranged += cvar->GetMinValue() < cvar->GetMaxValue() ? 1 : 0;
		cheatProtected += (flags & CVAR_CHEAT) != 0 ? 1 : 0;
	}
	// The same total as the expected map: 247 booleans, 106 integers, 120 floats and 13 strings. A
	// variable added to the table changes this number and one entry of the map.
	EXPECT_EQ(registered, 486);
	// Registration decides the cheat bit, so the two variables declared cheat count with their
	// neighbours: r_skipSpecular with the saved booleans, r_rendererSharedFaultInject with the
	// plain integers.
	const std::map<std::string, int> expected = {
		{"boolean", 154},
		{"boolean saved", 89 + 1},
		{"boolean exempt", 2},
		{"boolean exempt saved", 1},
		{"integer", 60 + 1},
		{"integer saved", 43},
		{"integer read-only", 1},
		{"integer exempt saved", 1},
		{"float", 27},
		{"float saved", 92},
		{"float exempt saved", 1},
		{"string", 6},
		{"string saved", 6},
		{"string read-only", 1},
	};
	EXPECT_EQ(combinations, expected);
	// r_multiSamples is left unbounded so that its normaliser can say the correction it makes.
	EXPECT_EQ(ranged, 191);
	// Exactly the four groups with no word after their type: 154 booleans, 61 integers, 27 floats
	// and 6 strings.
	EXPECT_EQ(cheatProtected, 248);
	EXPECT_EQ(cvarSystem->Find("r_skipSpecular")->GetFlags() & CVAR_CHEAT, 0);
	EXPECT_NE(cvarSystem->Find("r_rendererSharedFaultInject")->GetFlags() & CVAR_CHEAT, 0);
}

TEST_F(RenderCVarsTest, ObjectsAreNamedLikeTheirVariables) {
	// The object and the registered name differ in case here, so a lookup by the object's spelling
	// is not what this checks.
	EXPECT_STREQ(r_offsetFactor.GetName(), "r_offsetfactor");
	EXPECT_STREQ(r_offsetUnits.GetName(), "r_offsetunits");
	// The back end's view drawing and the front end's effect culling declare theirs in their own units.
	EXPECT_STREQ(r_glslSharePrograms.GetName(), "r_glslSharePrograms");
	EXPECT_STREQ(vuz_frameCounters.GetName(), "vuz_frameCounters");
	EXPECT_EQ(r_shadowMapTranslucentFilterRadius.GetFloat(), -1.0f);
	// The text stays as declared, "-1.0", and is not rewritten from the float value.
	EXPECT_STREQ(r_shadowMapTranslucentFilterRadius.GetString(), "-1.0");
}

TEST_F(RenderCVarsTest, ThePublishedValuesRefuseTheConsole) {
	for (const auto &[name, value] : {std::pair{"r_multiSamplesEffective", "-1"}, std::pair{"r_actualRenderer", "UNINITIALIZED"}}) {
		// Naming a variable with a value is an attempt to set it. A read-only one answers with
		// this message and keeps its value.
		EXPECT_EQ(Console(std::string(name) + " 4"), std::string(name) + " is read only.\n");
		EXPECT_STREQ(cvarSystem->GetCVarString(name), value);
	}
	// The renderer itself publishes through the object.
	r_multiSamplesEffective.SetInteger(4);
	EXPECT_STREQ(cvarSystem->GetCVarString("r_multiSamplesEffective"), "4");
}

TEST_F(RenderCVarsTest, OnlyExemptOrSavedVariablesChangeInMultiplayerWithoutCheats) {
	MultiplayerSession multiplayer;
	// session is global and multiplayer a local, so the old pointer must be back before the test
	// returns. A failed ASSERT would return early and leave session pointing at a destroyed
	// object, so the checks in between are EXPECTs.
	kaSession *const saved = session;
	session = &multiplayer;
	for (const auto &[name, value] : {std::pair{"r_displayRefresh", "60"}, std::pair{"r_hiddenWindow", "1"},
	                                  std::pair{"cl_gunfov", "90"}, std::pair{"cl_gunfov_adjust", "0"},
	                                  std::pair{"r_mode", "3"}}) {
		EXPECT_EQ(Console(std::string("set ") + name + " " + value), "") << name;
		EXPECT_STREQ(cvarSystem->GetCVarString(name), value);
	}
	EXPECT_EQ(Console("set r_useCombinerDisplayLists 0"), "");
	EXPECT_FALSE(r_useCombinerDisplayLists.GetBool());
	EXPECT_EQ(Console("set r_skipSky 1"), "");
	EXPECT_TRUE(r_skipSky.GetBool());
	// Neither saved nor exempt, so registration gave it the cheat bit and multiplayer refuses the
	// change. r_skipSky above goes through without a message.
	EXPECT_EQ(Console("set r_skipAmbient 1"), "r_skipAmbient cannot be changed in multiplayer.\n");
	EXPECT_FALSE(r_skipAmbient.GetBool());
	EXPECT_EQ(Console("set r_finish 1"), "r_finish cannot be changed in multiplayer.\n");
	EXPECT_EQ(Console("set r_rendererSharedFaultInject 1"),
	          "r_rendererSharedFaultInject cannot be changed in multiplayer.\n");
	EXPECT_FALSE(r_finish.GetBool());
	EXPECT_EQ(r_rendererSharedFaultInject.GetInteger(), 0);
	session = saved;
}

TEST_F(RenderCVarsTest, ADeclarationAfterStartUpRegistersAtOnce) {
	// SetUp has already registered the static variables, so this one must enter the registry from
	// its own constructor.
	kaCVar late("r_lateDeclaration", "7", CVAR_RENDERER | CVAR_INTEGER, "declared after registration", 0, 10);
	const kaCVar *found = cvarSystem->Find("r_lateDeclaration");
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->GetInteger(), 7);
	// The declaration names only the renderer and integer flags. The cheat bit was added by
	// registration, since it is neither saved, read-only nor exempt.
	EXPECT_NE(found->GetFlags() & CVAR_CHEAT, 0);
	Console("set r_lateDeclaration 12");
	// The console sets it by name and the check reads the object, so both share one value. 12 is
	// above the maximum and becomes 10.
	EXPECT_EQ(late.GetInteger(), 10);
}

TEST_F(RenderCVarsTest, AStringCompletionWithoutACommandOffersBlankLedLines) {
	// The command line is empty, so no variable name stands before the space and each line is a
	// blank followed by the entry.
	const std::vector<std::string> lines = Complete(kaCmdSystem::ArgCompletion_String<r_glTierArgs>, "");
	ASSERT_EQ(lines.size(), 7u);
	EXPECT_EQ(lines.front(), " auto");
	EXPECT_EQ(lines.back(), " gl46");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
