/*
 * Feeds altered campaign texts to the global arenaCampaign and checks what it loads, refuses,
 * repairs and prints, then tests the parsing, token and map helpers directly. Most loading tests
 * take the valid text of ArenaDefinitionText, swap one piece with Replace and pass the result to
 * Load, which stores it in the fixture's own file system and loads it from there. The campaign
 * object, the cvars and two file system pointers are shared globals, so the fixture frees the
 * campaign state before and after a test and puts the pointers back last. The map tests build on
 * the same fixture and add map declarations to it.
 */
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "lib/dict/Dict.h"
#include "support/ArenaFixture.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The entire console output of a good load. Tests compare it for equality, so one extra line, even
// a harmless one, makes them fail.
const char *const LOADED = "arena campaign: loaded 5 tiers and 20 matches from arena/velmor_campaign.cfg\n";

// Changes the first occurrence only. Replacing "fragLimit 10" therefore spoils just the first
// match of the first tier, which is the one that the expected messages name.
std::string Replace(std::string text, const std::string &find, const std::string &with) {
	const size_t at = text.find(find);
	// EXPECT and not ASSERT, because gtest's fatal checks work only in functions that return void.
	// The test is marked as failed, and the condition below keeps npos away from replace(), which
	// would throw.
	EXPECT_NE(at, std::string::npos) << "fixture text lacks: " << find;
	if (at != std::string::npos) {
		text.replace(at, find.size(), with);
	}
	return text;
}

// Runs the campaign against a file system that the test fills itself. A test begins without a
// state record, and its first Load creates one.
class ArenaDefinitionTest : public LibTest {
protected:
	void SetUp() override {
		// Static cvars such as ui_arenaProgress have to be registered before a test sets or reads
		// them.
		kaCVar::RegisterStaticVars();
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		// The library keeps a file system pointer of its own beside the engine's, so both are
		// swapped and both are restored.
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		// arenaCampaign outlives the single test, so a record left by an earlier one is dropped
		// here; otherwise the first Load would reload instead of calling Init.
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
	}

	void TearDown() override {
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		// The pointers go back after the campaign has shut down, and before the fs member they
		// point to is destroyed with the fixture.
		kaLib::fileSystem = savedLibFileSystem;
		fileSystem = savedFileSystem;
	}

	// Loads the text as the campaign file; the first load makes the state record.
	bool Load(const std::string &text) {
		fs.AddFile(ARENA_CAMPAIGN_FILE, text);
		// Leaves the output and warnings of this load alone to be checked.
		Common().Clear();
		// Init creates the record and loads the file in one go, so success is read from the
		// record's loaded flag.
		if (arenaCampaign.State() == nullptr) {
			arenaCampaign.Init();
			return arenaCampaign.State() != nullptr && arenaCampaign.State()->loaded;
		}
		// Later calls load into the same record, which lets a test follow one text with another
		// and see what survives.
		return arenaCampaign.LoadCampaign();
	}

	std::string Warnings() const { return scoped.fake.WarningLines(); }

	ScopedConsoleSystems console;
	ArenaFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
};

TEST_F(ArenaDefinitionTest, ValidLadderLoadsEveryTierAndMatch) {
	ASSERT_TRUE(Load(ArenaDefinitionText()));
	EXPECT_EQ(Common().Output(), LOADED);
	EXPECT_TRUE(Common().warnings.empty()) << Warnings();

	const arenaCampaignState_t *state = arenaCampaign.State();
	EXPECT_EQ(state->version, 1);
	ASSERT_EQ(state->tiers.Num(), 5);
	EXPECT_STREQ(state->tiers[2].name.c_str(), "#str_820");
	EXPECT_STREQ(state->tiers[2].description.c_str(), "#str_821");

	int tier = 0;
	int match = 0;
	// A token is 1 + 4 * tier + match, both counted from 0. Tier 2, match 1 gives 1 + 8 + 1 = 10.
	const arenaMatch_t *m = ArenaMatchForToken(state, 1 + 4 * 2 + 1, &tier, &match);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(tier, 2);
	EXPECT_EQ(match, 1);
	// The fixture's names carry their place: #str_9210 belongs to tier 2, match 1, with a final 0
	// for the name and 1 for the description, and Bot21_0 is the first bot of that match.
	EXPECT_STREQ(m->name.c_str(), "#str_9210");
	EXPECT_STREQ(m->description.c_str(), "#str_9211");
	EXPECT_STREQ(m->map.c_str(), "mp/arena2_1");
	EXPECT_STREQ(m->gameType.c_str(), "Duel");
	EXPECT_EQ(m->baseSkill, 3);
	EXPECT_EQ(m->fragLimit, 10);
	EXPECT_EQ(m->timeLimit, 8);
	EXPECT_EQ(m->roundLimit, 5);
	EXPECT_EQ(m->scoreLimit, 5);
	ASSERT_EQ(m->bots.Num(), 1);
	EXPECT_STREQ(m->bots[0].name.c_str(), "Bot21_0");
	EXPECT_EQ(m->bots[0].skillOffset, -1);

	const arenaMatch_t *dm = ArenaMatchForToken(state, 1);
	ASSERT_NE(dm, nullptr);
	ASSERT_EQ(dm->bots.Num(), 3);
	EXPECT_EQ(dm->bots[1].skillOffset, 0);
	EXPECT_EQ(dm->bots[2].skillOffset, 1);
}

// Covers both ends of the valid range and the values just outside it. Token 12, for example, gives
// tier (12 - 1) / 4 = 2 and match (12 - 1) % 4 = 3, the last place in its tier.
TEST_F(ArenaDefinitionTest, TokensNameMatchesOneToTwentyWithTheBossLast) {
	ASSERT_TRUE(Load(ArenaDefinitionText()));
	const arenaCampaignState_t *state = arenaCampaign.State();
	const struct {
		int token;
		int tier;
		int match;
	} cases[] = {{1, 0, 0}, {4, 0, 3}, {5, 1, 0}, {12, 2, 3}, {20, 4, 3}, {0, -1, -1}, {21, -1, -1}, {-3, -1, -1}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.token);
		// Starts at 99, a value no token yields, so the checks show that an unknown token sets
		// both outputs to -1 and does not merely leave them alone.
		int tier = 99;
		int match = 99;
		const arenaMatch_t *m = ArenaMatchForToken(state, c.token, &tier, &match);
		EXPECT_EQ(m != nullptr, c.tier >= 0);
		EXPECT_EQ(tier, c.tier);
		EXPECT_EQ(match, c.match);
		if (m != nullptr) {
			EXPECT_EQ(m->map, kaStr(("mp/arena" + std::to_string(c.tier) + "_" + std::to_string(c.match)).c_str()));
		}
	}
	// A null state is answered with null, and the two output pointers may be left out.
	EXPECT_EQ(ArenaMatchForToken(nullptr, 1), nullptr);
}

// One way to spoil the valid text. A case swaps find for with, or uses with as the whole text when
// find is empty; if cut is set, the outcome is then shortened.
struct BrokenCase {
	const char *what;
	std::string find; // replaced in the valid text; empty for a text built apart
	std::string with;
	const char *message; // a warning holding this text
	const char *cut;     // when set, the text ends just before it
};

// Messages count tiers and matches from 1 while the fixture's names count from 0, so a fault at
// mp/arena3_2 is reported as tier 4 match 3.
TEST_F(ArenaDefinitionTest, EachInvalidDefinitionFailsWithItsMessage) {
	const std::string valid = ArenaDefinitionText();
	// Takes the place of the third bot in the first match: two bots before it, the same bot again
	// and 13 more make sixteen. Their names all differ, so it is the number of bots and not the
	// duplicate check that refuses the match.
	std::string crowd = "\t\t\t\tbot \"Bot00_2\" 1\n";
	for (int n = 0; n < 13; n++) {
		crowd += "\t\t\t\tbot \"Crowd" + std::to_string(n) + "\" 0\n";
	}
	// Some rows need a second look. 4294967306 is 2^32 + 10 and would pass as a limit of 10 if it
	// wrapped to 32 bits. Field names in messages are quoted as the file spells them, hence
	// 'NAME'. A file without its last brace has the right number of tiers but still gets the
	// message about the count, which then reads "expected 5 tiers, found 5".
	const BrokenCase cases[] = {
	    {"four tiers", "", ArenaDefinitionText(1, 4), "arena campaign: expected 5 tiers, found 4", nullptr},
	    {"six tiers", "", ArenaDefinitionText(1, 6), "arena campaign: expected 5 tiers, found 6", nullptr},
	    {"three matches", ArenaMatchText(2, 3), "", "arena campaign: tier 3 is incomplete (expected 4 matches)",
	     nullptr},
	    {"five matches", ArenaMatchText(1, 3), ArenaMatchText(1, 3) + ArenaMatchText(1, 0),
	     "arena campaign: tier 2 is incomplete (expected 4 matches)", nullptr},
	    {"plain tier name", "\"#str_830\"", "\"Fourth tier\"", "arena campaign: tier 4 is incomplete (expected 4 matches)",
	     nullptr},
	    {"duel with two bots", "bot \"Bot01_0\" -1\n", "bot \"Bot01_0\" -1\nbot \"Extra\" 0\n",
	     "arena campaign: invalid tier 1 match 2", nullptr},
	    {"team DM with two bots", "\t\t\t\tbot \"Bot02_2\" 1\n", "", "arena campaign: invalid tier 1 match 3", nullptr},
	    {"bots differing in case", "\"Bot00_1\"", "\"bOT00_0\"", "arena campaign: duplicate bot 'bOT00_0' in tier 1 match 1",
	     nullptr},
	    {"map with extension", "\"mp/arena3_2\"", "\"mp/arena3_2.map\"", "arena campaign: invalid tier 4 match 3", nullptr},
	    {"map climbing out", "\"mp/arena3_2\"", "\"mp/../../arena3_2\"", "arena campaign: invalid tier 4 match 3", nullptr},
	    {"map with a blank", "\"mp/arena3_2\"", "\"mp/arena 3_2\"", "arena campaign: invalid tier 4 match 3", nullptr},
	    {"frag limit 0", "fragLimit 10", "fragLimit 0", "arena campaign: invalid tier 1 match 1", nullptr},
	    {"time limit 61", "timeLimit 8", "timeLimit 61", "arena campaign: invalid tier 1 match 1", nullptr},
	    {"base skill 6", "baseSkill 1", "baseSkill 6", "arena campaign: invalid tier 1 match 1", nullptr},
	    {"score limit 10000", "scoreLimit 5", "scoreLimit 10000", "arena campaign: invalid tier 1 match 1", nullptr},
	    {"unknown game type", "\"Team DM\"", "\"CTF\"", "arena campaign: invalid tier 1 match 3", nullptr},
	    {"description not a key", "\"#str_9011\"", "\"#str_9x\"", "arena campaign: invalid tier 1 match 2", nullptr},
	    {"bot offset 2", "\"Bot00_0\" -1", "\"Bot00_0\" 2", "arena campaign: invalid bot in tier 1 match 1", nullptr},
	    {"bot name with slash", "\"Bot00_0\"", "\"Bot/00\"", "arena campaign: invalid bot in tier 1 match 1", nullptr},
	    {"sixteen bots", "\t\t\t\tbot \"Bot00_2\" 1\n", crowd, "arena campaign: invalid tier 1 match 1", nullptr},
	    {"version 0", "campaign 1", "campaign 0", "campaign version 0 is outside the supported range 1..999", nullptr},
	    {"version 1000", "campaign 1", "campaign 1000", "campaign version 1000 is outside the supported range 1..999",
	     nullptr},
	    {"wrapping number", "fragLimit 10", "fragLimit 4294967306", "out of range", nullptr},
	    {"word for a number", "baseSkill 1", "baseSkill one", "expected integer value, found 'one'", nullptr},
	    {"no campaign keyword", "campaign 1", "kampaign 1", "expected 'campaign'", nullptr},
	    {"unknown campaign field", "campaign 1 {\n", "campaign 1 {\nladder\n", "unknown campaign field 'ladder'", nullptr},
	    {"duplicate tier name", "name \"#str_800\"", "name \"#str_800\" NAME \"#str_800\"", "duplicate 'NAME' field",
	     nullptr},
	    {"unknown tier field", "name \"#str_800\"", "name \"#str_800\" colour \"red\"", "unknown tier field 'colour'",
	     nullptr},
	    {"tier without description", "\t\tdescription \"#str_801\"\n", "", "tier block is missing a name or description",
	     nullptr},
	    {"duplicate match field", "map \"mp/arena0_0\"", "map \"mp/arena0_0\" map \"mp/arena0_0\"", "duplicate 'map' field",
	     nullptr},
	    {"unknown match field", "timeLimit 8", "timeLimit 8 weather 3", "unknown match field 'weather'", nullptr},
	    {"match missing a field", "\t\t\tscoreLimit 5\n", "", "match block is missing one or more required fields",
	     nullptr},
	    {"unknown bots field", "bot \"Bot00_0\"", "robot \"Bot00_0\"", "unknown bots field 'robot'", nullptr},
	    {"unquoted map", "map \"mp/arena0_0\"", "map mp/arena0_0", "missing quoted string value for 'map'", nullptr},
	    {"unquoted bot", "bot \"Bot00_0\"", "bot Bot00_0", "missing quoted string value for 'bot'", nullptr},
	    {"trailing token", "", valid + "extra\n", "unexpected trailing token 'extra'", nullptr},
	    {"end in tier block", "", valid, "unexpected end of file in tier block", "\t\tmatch {\n\t\t\tname \"#str_9200\""},
	    {"end in match block", "", valid, "unexpected end of file in match block", "\t\t\tgameType \"Duel\""},
	    {"end in bots block", "", valid, "unexpected end of file in bots block", "\t\t\t\tbot \"Bot31_0\""},
	    {"end before the campaign closes", "", valid, "arena campaign: expected 5 tiers, found 5", "}\n\x01"},
	};
	for (const BrokenCase &c : cases) {
		SCOPED_TRACE(c.what);
		std::string text = c.find.empty() ? c.with : Replace(valid, c.find, c.with);
		if (c.cut != nullptr) {
			// "}\n\x01" stands for the campaign's closing brace, the last line of the file.
			const size_t at = std::string(c.cut) == "}\n\x01" ? text.rfind("}\n") : text.find(c.cut);
			ASSERT_NE(at, std::string::npos);
			// Keeps what comes before the mark, so the file ends inside the block named by the
			// expected message.
			text.resize(at);
		}
		// The first case goes through Init and the later ones through LoadCampaign on the same
		// record. Either way a refused text must leave the record in place but not loaded, without
		// tiers, so that looking up a token finds nothing.
		EXPECT_FALSE(Load(text));
		EXPECT_TRUE(Common().Warned(c.message)) << Warnings();
		EXPECT_FALSE(arenaCampaign.State()->loaded);
		EXPECT_EQ(arenaCampaign.State()->tiers.Num(), 0);
		EXPECT_EQ(ArenaMatchForToken(arenaCampaign.State(), 1), nullptr);
		EXPECT_EQ(Common().Output().find("loaded"), std::string::npos);
	}
}

TEST_F(ArenaDefinitionTest, LexerMessagesCarryTheFileAndLine) {
	EXPECT_FALSE(Load(Replace(ArenaDefinitionText(), "campaign 1", "campaign 0")));
	// One fault gives one warning. ASSERT stops the test here, because the next check reads the
	// first element.
	ASSERT_EQ(Common().warnings.size(), 1u) << Warnings();
	EXPECT_NE(Common().warnings[0].find("arena/velmor_campaign.cfg, line 1: campaign version 0"), std::string::npos)
	    << Common().warnings[0];
}

// The near neighbours of the refused texts. Team DM passes with three bots where two were too few,
// a bot may appear in two matches though not twice in one, and a time limit of 0 is valid while a
// frag limit of 0 is not.
TEST_F(ArenaDefinitionTest, AcceptedVariants) {
	const std::string valid = ArenaDefinitionText();
	// The accented name is written in Latin-1 bytes. Its final e is spelled \x65 because a hex
	// escape takes in every hex digit that follows, so a plain e after \xDF would become part of
	// that escape.
	const struct {
		const char *what;
		const char *find;
		const char *with;
	} cases[] = {
	    {"team DM with three bots", "\"DM\"", "\"Team DM\""},
	    {"same bot in two matches", "\"Bot01_0\"", "\"Bot00_0\""},
	    {"time limit 0", "timeLimit 8", "timeLimit 0"},
	    {"keywords in any case", "\t\tmatch {\n\t\t\tname", "\t\tMATCH {\n\t\t\tNaMe"},
	    {"fields in any order", "\t\tname \"#str_800\"\n\t\tdescription \"#str_801\"\n",
	     "\t\tdescription \"#str_801\"\n\t\tname \"#str_800\"\n"},
	    {"accented bot name with a blank", "\"Bot00_0\"", "\"J\xFCrgen der Gro\xDF\x65\""},
	    {"clan arena and red rover", "gameType \"Duel\"\n\t\t\tbaseSkill 1\n\t\t\tfragLimit 10\n\t\t\ttimeLimit 8\n"
	                                 "\t\t\troundLimit 5\n\t\t\tscoreLimit 5\n\t\t\tbots {\n",
	     "gameType \"red rover\"\n\t\t\tbaseSkill 1\n\t\t\tfragLimit 10\n\t\t\ttimeLimit 8\n"
	     "\t\t\troundLimit 5\n\t\t\tscoreLimit 5\n\t\t\tbots {\n"},
	    {"comments", "campaign 1 {\n", "// the ladder\ncampaign 1 { /* five tiers */\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_TRUE(Load(Replace(valid, c.find, c.with))) << Warnings();
		EXPECT_EQ(Common().Output(), LOADED);
	}
}

TEST_F(ArenaDefinitionTest, MissingFileLeavesTheCampaignUnusable) {
	fs.RemoveFile(ARENA_CAMPAIGN_FILE);
	Common().Clear();
	// Called directly, since Load would first put the file back. Init still creates the record,
	// but it stays unloaded, and a later LoadCampaign fails as well.
	arenaCampaign.Init();
	ASSERT_NE(arenaCampaign.State(), nullptr);
	EXPECT_FALSE(arenaCampaign.State()->loaded);
	EXPECT_TRUE(Common().Warned("arena campaign: could not load 'arena/velmor_campaign.cfg'")) << Warnings();
	EXPECT_FALSE(arenaCampaign.LoadCampaign());
	// A campaign object on which Init was never called; loading must fail and not reach for the
	// record.
	kaArenaCampaign fresh;
	EXPECT_FALSE(fresh.LoadCampaign()); // no state record
}

// Progress, best results and the browser selection belong to one campaign version. Loading the
// same version keeps them, and a valid file of another version clears them.
TEST_F(ArenaDefinitionTest, ANewCampaignVersionStartsAfresh) {
	ui_arenaProgress.SetInteger(0xF);
	ui_arenaBest.SetString("0:1:5:3:3 4:0:1:2:2");
	ui_arenaSelectedTier.SetInteger(1);
	ui_arenaSelectedMatch.SetInteger(2);
	ASSERT_TRUE(Load(ArenaDefinitionText(1)));
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0xF);
	EXPECT_STREQ(ui_arenaBest.GetString(), "0:1:5:3:3 4:0:1:2:2");
	EXPECT_EQ(ui_arenaSelectedTier.GetInteger(), 1);
	EXPECT_EQ(ui_arenaSelectedMatch.GetInteger(), 2);

	// A broken file of another version must not touch what the player has.
	EXPECT_FALSE(Load(Replace(ArenaDefinitionText(2), "fragLimit 10", "fragLimit 0")));
	// The version must therefore not be acted on until the whole text has been accepted. This text
	// says version 2 but fails on its frag limit, so the stored version stays at 1.
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0xF);
	EXPECT_EQ(ui_arenaProgressVersion.GetInteger(), 1);

	ASSERT_TRUE(Load(ArenaDefinitionText(2)));
	EXPECT_EQ(ui_arenaProgressVersion.GetInteger(), 2);
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0);
	EXPECT_STREQ(ui_arenaBest.GetString(), "");
	EXPECT_EQ(ui_arenaSelectedTier.GetInteger(), 0);
	EXPECT_EQ(ui_arenaSelectedMatch.GetInteger(), 0);
	// Starting afresh is expected behaviour and not a repair, so it must not warn.
	EXPECT_TRUE(Common().warnings.empty()) << Warnings();
}

TEST_F(ArenaDefinitionTest, LoadingRepairsStoredProgressOfTheSameVersion) {
	// Bit 3 alone says that the last match of tier 0 was won without the three before it. Such a
	// mask cannot come from play, so it is repaired to 0, and one of the two best results is
	// dropped along with it.
	ui_arenaProgress.SetInteger(0x8);
	ui_arenaBest.SetString("3:1:12:4:3 0:0:5:9:3");
	ASSERT_TRUE(Load(ArenaDefinitionText()));
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0);
	EXPECT_STREQ(ui_arenaBest.GetString(), "0:0:5:9:3");
	// Both warnings give the old and the new value, so the log still shows what was stored before
	// the repair.
	EXPECT_TRUE(Common().Warned("arena campaign: repaired non-canonical progress mask 0x8 to 0x0"));
	EXPECT_TRUE(Common().Warned("arena campaign: repaired best results '3:1:12:4:3 0:0:5:9:3' to '0:0:5:9:3' (1 entries dropped)"));
}

// The text must be an optional minus sign followed by digits and nothing else: a plus sign,
// blanks, trailing letters or a sign without digits are refused.
TEST_F(ArenaDefinitionTest, BoundedIntegersNeverOverflow) {
	// 4294967297 is 2^32 + 1 and would look like a valid 1 after wrapping. -2147483648 must pass
	// although its magnitude is one more than INT_MAX, so negating a parsed int would not do. The
	// thirty-digit 7 shows that leading zeros do no harm, so length alone is no reason to refuse.
	const struct {
		const char *text;
		int min;
		int max;
		bool ok;
		int value; // checked when the parse got to the end
		bool stored;
	} cases[] = {
	    {"-9999", -9999, 9999, true, -9999, true},
	    {"9999", -9999, 9999, true, 9999, true},
	    {"0", 0, 2, true, 0, true},
	    {"-1", 0, 2, false, 0, false},
	    {"+1", 0, 2, false, 0, false},
	    {" 1", 0, 2, false, 0, false},
	    {"1 ", 0, 2, false, 0, false},
	    {"1a", 0, 2, false, 0, false},
	    {"", 0, 2, false, 0, false},
	    {"-", -5, 5, false, 0, false},
	    {"--1", -5, 5, false, 0, false},
	    {"3", 0, 2, false, 0, false},
	    {"3", 5, 9, false, 3, true}, // in magnitude but under min: stored, refused
	    {"-0", -5, 5, true, 0, true},
	    {"2147483647", INT_MIN, INT_MAX, true, INT_MAX, true},
	    {"-2147483648", INT_MIN, INT_MAX, true, INT_MIN, true},
	    {"2147483648", INT_MIN, INT_MAX, false, 0, false},
	    {"-2147483649", INT_MIN, INT_MAX, false, 0, false},
	    {"4294967297", INT_MIN, INT_MAX, false, 0, false},
	    {"999999999999999999999999999999", INT_MIN, INT_MAX, false, 0, false},
	    {"-999999999999999999999999999999", INT_MIN, INT_MAX, false, 0, false},
	    {"000000000000000000000000000007", 0, 9, true, 7, true},
	    {"7", -10, -5, false, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		// 12345 marks an output that was not written. Most refusals leave it alone, but 3 in the
		// range 5 to 9 is stored and then refused, so a caller must go by the return value and not
		// by the output.
		int out = 12345;
		EXPECT_EQ(ArenaParseBoundedInteger(c.text, c.min, c.max, out), c.ok);
		EXPECT_EQ(out, c.stored ? c.value : 12345);
	}
	int out = 0;
	EXPECT_FALSE(ArenaParseBoundedInteger(nullptr, 0, 1, out));
}

TEST_F(ArenaDefinitionTest, KeysAndSafeTokens) {
	// The prefix is case-sensitive and needs at least one digit after it, with digits up to the
	// end. The last two keys are 32 and 33 characters long, and the limit lies between them.
	const struct {
		const char *text;
		bool key;
	} keys[] = {{"#str_1", true},       {"#str_42045", true},  {"#str_", false},     {"#str_12a", false},
	            {"#STR_1", false},      {"str_1234", false},   {"#str_-1", false},
	            {"#str_012345678901234567890123456", true}, {"#str_0123456789012345678901234567", false}};
	for (const auto &c : keys) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(ArenaStringIsLocalizationKey(c.text), c.key);
	}
	EXPECT_FALSE(ArenaStringIsLocalizationKey(nullptr));

	// 96 characters pass and 97 do not. Both strings consist of plain letters, so the length is
	// what decides.
	const std::string longest(96, 'a');
	const std::string tooLong(97, 'a');
	// The two flags allow a slash and a blank; dots, backslashes, quotes and tabs are refused even
	// with both set. Accented Latin-1 letters such as \xFC and \xC9 pass, but \xD7, the
	// multiplication sign that sits among them, does not.
	const struct {
		const char *text;
		bool slash;
		bool space;
		bool safe;
	} tokens[] = {
	    {"mp/arena_1", true, false, true},   {"mp/arena_1.map", true, false, false}, {"mp/arena_1", false, false, false},
	    {"a..b", true, true, false},         {"../x", true, true, false},           {"Bot One", false, true, true},
	    {"Bot One", true, false, false},     {"Bot-9_x", false, false, true},       {"J\xFCrgen", false, false, true},
	    {"\xC9mile", false, false, true},    {"x\xD7y", false, false, false},       {"a\tb", true, true, false},
	    {"a\\b", true, true, false},         {"a\"b", true, true, false},           {"", true, true, false},
	    {longest.c_str(), false, false, true}, {tooLong.c_str(), false, false, false},
	};
	for (const auto &c : tokens) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(ArenaStringIsSafeToken(c.text, c.slash, c.space), c.safe);
	}
	EXPECT_FALSE(ArenaStringIsSafeToken(nullptr, true, true));

	// Game types are matched without regard to case, the same way the campaign file may spell
	// them.
	const struct {
		const char *type;
		const char *key;
	} types[] = {{"DM", "#str_42200"},         {"duel", "#str_42201"}, {"Team DM", "#str_42202"}, {"RED ROVER", "#str_42203"},
	             {"Clan Arena", "#str_42204"}, {"CTF", ""},            {"", ""}};
	for (const auto &c : types) {
		EXPECT_STREQ(ArenaGameTypeStringKey(c.type), c.key) << c.type;
	}
	// Runs from -1 to 4, hence the index m + 1. The last match of a tier, 3, has a key of its own.
	// A number below the range gets the key of match 0, and one above it gets that of match 2, not
	// that of the last match.
	const char *const roles[] = {"#str_42088", "#str_42088", "#str_42089", "#str_42090", "#str_42024", "#str_42090"};
	for (int m = -1; m <= 4; m++) {
		EXPECT_STREQ(ArenaMatchRoleKey(m), roles[m + 1]) << m;
	}
	// Difficulties count from 1 but their keys from 0: difficulty 1 is #str_42060 and 5 is
	// #str_42064.
	for (int d = 1; d <= 5; d++) {
		EXPECT_STREQ(ArenaDifficultyStringKey(d), ("#str_4206" + std::to_string(d - 1)).c_str());
	}
}

// Map declarations whose keys each case sets apart.
class ArenaMapTest : public ArenaDefinitionTest {
protected:
	// Adds a declaration together with an empty map file, so a test for a missing file has to
	// remove it again. Set keys through the returned reference at once, since adding another
	// declaration may move this one.
	kaDict &Decl(const char *path) {
		kaDict decl;
		decl.Set("path", path);
		fs.maps.push_back(decl);
		fs.AddFile((std::string("maps/") + path + ".map").c_str(), "");
		return fs.maps.back();
	}
	// Fills in just the map and the game type, which are what the map tests vary.
	static arenaMatch_t Match(const char *map, const char *gameType) {
		arenaMatch_t match;
		match.map = map;
		match.gameType = gameType;
		return match;
	}
};

// A DM key covers DM and Duel, and a Team DM key covers Team DM, Clan Arena and Red Rover; neither
// stands in for the other, and a value of 0 counts as not set. Paths are compared without regard
// to case.
TEST_F(ArenaMapTest, SupportDependsOnTheDeclarationsGameTypeKeyAndTheMapFile) {
	// Leaves the declarations below as the only ones that can be found.
	fs.maps.clear();
	Decl("mp/none");
	Decl("mp/dm").Set("DM", "1");
	Decl("mp/team").Set("Team DM", "1");
	Decl("mp/off").Set("DM", "0");
	Decl("mp/nofile").Set("DM", "1");
	// The declaration stays, so this map is still reported as declared even though the match
	// cannot run on it.
	fs.RemoveFile("maps/mp/nofile.map");
	const struct {
		const char *map;
		const char *type;
		bool supported;
		bool declared;
	} cases[] = {
	    {"mp/none", "DM", false, true},        {"mp/dm", "DM", true, true},         {"mp/dm", "duel", true, true},
	    {"mp/dm", "Team DM", false, true},     {"mp/team", "Duel", false, true},    {"mp/team", "Clan Arena", true, true},
	    {"mp/team", "Red Rover", true, true},  {"MP/TEAM", "Team DM", true, true},  {"mp/off", "DM", false, true},
	    {"mp/nofile", "DM", false, true},      {"mp/missing", "DM", false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.map) + " " + c.type);
		// A pointer that is neither null nor usable; it is compared with null and not followed.
		// For mp/missing it shows that the function itself writes null when there is no
		// declaration.
		const kaDict *decl = reinterpret_cast<const kaDict *>(1);
		EXPECT_EQ(ArenaMapSupportsMatch(Match(c.map, c.type), &decl), c.supported);
		EXPECT_EQ(decl != nullptr, c.declared);
	}
}

// The two paths differ only in case and so name the same map. The loadimage key tells which of the
// declarations was returned.
TEST_F(ArenaMapTest, TheFirstDeclarationWithThePathWins) {
	fs.maps.clear();
	Decl("mp/twin").Set("loadimage", "first");
	Decl("mp/Twin").Set("loadimage", "second");
	const kaDict *decl = ArenaFindMapDecl("MP/twin");
	ASSERT_NE(decl, nullptr);
	EXPECT_EQ(decl->FindKey("loadimage")->Value(), "first");
	EXPECT_EQ(ArenaFindMapDecl("mp/other"), nullptr);
}

// Answers a screenshot request with a picture chosen by the test and notes which map was asked
// for.
class ScreenshotFileSystem : public ArenaFileSystem {
public:
	void FindMapScreenshot(const char *mapPath, char *buffer, int size) override {
		asked = mapPath;
		// Copynz keeps within the given size and ends the copy with a zero, so the caller's buffer
		// cannot overrun.
		kaStr::Copynz(buffer, shot.c_str(), size);
	}
	std::string asked;
	std::string shot = "levelshots/arena";
};

// The keys are added from the weakest to the strongest: mp_thumb is used while it stands alone,
// and loadimage then takes over although mp_thumb is still set.
TEST_F(ArenaMapTest, LevelshotsPreferLoadImageThenThumbnailThenScreenshot) {
	ScreenshotFileSystem shots;
	fileSystem = &shots;
	const arenaMatch_t match = Match("mp/arena0_0", "DM");
	kaDict decl;
	// Without a declaration the generic picture is used, even though the file system would have
	// offered a screenshot.
	EXPECT_EQ(ArenaLevelshot(match, nullptr), ARENA_GENERIC_LEVELSHOT);
	decl.Set("mp_thumb", "thumb");
	EXPECT_EQ(ArenaLevelshot(match, &decl), "thumb");
	decl.Set("loadimage", "load");
	EXPECT_EQ(ArenaLevelshot(match, &decl), "load");
	// Emptied but still passed in: a declaration with neither key is what leads to the screenshot
	// search, which is asked for the map's path without a folder prefix or extension.
	decl.Clear();
	EXPECT_EQ(ArenaLevelshot(match, &decl), "levelshots/arena");
	EXPECT_EQ(shots.asked, "mp/arena0_0");
	shots.shot = "";
	EXPECT_EQ(ArenaLevelshot(match, &decl), ARENA_GENERIC_LEVELSHOT);
	// shots is a local object, so the pointer has to go back before the test returns; TearDown
	// still shuts the campaign down through the global file system.
	fileSystem = &fs;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
