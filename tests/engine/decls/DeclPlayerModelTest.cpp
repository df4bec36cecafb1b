/*
 * Checks how player model declarations are parsed, defaulted, printed and passed to the game
 * module for media caching. The tests share one block of declaration text, which the fixture
 * writes to a file and registers with the global declaration manager. A declaration is parsed at
 * its first lookup, so the moment of that lookup decides which warnings appear and whether its
 * media are cached.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/decls/DeclPlayerModel.h"
#include "support/DeclFixture.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Keys = std::map<std::string, std::string>;

class DeclPlayerModelTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		declManagerLocal.Init();
	}
	// The file is written first because registering the folder is what reads it; nothing later
	// scans for new files.
	void Define(const std::string &text) {
		Put("def/test.playermodel", text);
		declManagerLocal.RegisterDeclFolder("def", ".playermodel", DECL_PLAYERMODEL);
	}
	const moDeclPlayerModel *Find(const char *name) {
		return static_cast<const moDeclPlayerModel *>(declManagerLocal.FindType(DECL_PLAYERMODEL, name));
	}
};

// Each declaration covers one case. In marine, the upper-case MODEL still fills its field while
// SND_loud is dropped, and snd_pain comes twice. The entry named cut must stay last: its brace is
// never closed, so it would swallow whatever followed.
const char *const models = "marine {\n"
                           "  \"MODEL\" \"body\" \"def_head\" \"head\" \"def_head_ui\" \"uihead\" "
                           "\"skin\" \"sk\"\n"
                           "  \"team\" \"marine\" \"description\" \"a marine\" \"head_offset\" ( 1 -2 "
                           "3.5 )\n"
                           "  \"snd_pain\" \"ouch\" \"SND_loud\" \"ignored\" \"snd_Jump\" \"hup\" "
                           "\"other\" \"x\" \"snd_pain\" \"argh\"\n"
                           "}\n"
                           "plain { \"model\" \"m2\" }\n"
                           "headless { \"def_head\" \"h\" }\n"
                           "unquoted { model \"m\" }\n"
                           "cut { \"model\" \"m\" \"skin\"";

TEST_F(DeclPlayerModelTest, KeysFillTheFieldsAndOnlyLowerCaseSoundKeysAreKept) {
	Define(models);
	const moDeclPlayerModel *marine = Find("marine");
	ASSERT_EQ(marine->GetState(), DECL_STATE_PARSED);
	EXPECT_EQ(marine->GetModel(), "body");
	EXPECT_EQ(marine->GetHead(), "head");
	EXPECT_EQ(marine->GetMenuHead(), "uihead");
	EXPECT_EQ(marine->GetSkin(), "sk");
	EXPECT_EQ(marine->GetTeam(), "marine");
	EXPECT_EQ(marine->GetDescription(), "a marine");
	EXPECT_EQ(marine->GetHeadOffset(), kaVec3(1.0f, -2.0f, 3.5f));
	ASSERT_EQ(marine->GetSounds().GetNumKeyVals(), 2);
	// The second snd_pain replaces the value in place, ouch becoming argh, so the count stays 2
	// and snd_Jump keeps index 1.
	EXPECT_EQ(marine->GetSounds().FindKey("snd_pain")->Value(), "argh");
	EXPECT_STREQ(marine->GetSounds().GetKeyVal(1)->Key().c_str(), "snd_Jump");
	EXPECT_EQ(Find("plain")->GetHeadOffset(), kaVec3(0.0f, 0.0f, 0.0f));

	// Drops what loading and parsing printed, because the comparison below is for the exact text.
	Common().Clear();
	marine->Print();
	EXPECT_EQ(Common().Output(), "model = body\nhead = head\nui head = uihead\nskin = sk\nteam = marine\n"
	                             "description = a marine\nsounds (count) = 2\nsnd_pain = argh\nsnd_Jump = "
	                             "hup\n");
}

TEST_F(DeclPlayerModelTest, FaultsWarnAndDefault) {
	struct Case {
		const char *name;
		const char *warning;
	};
	const Case cases[] = {
	    {"headless", "playerModel decl 'headless' without model declaration"},
	    {"unquoted", "Expected quoted string, but found 'model'"},
	    {"cut", "Unexpected end of file"},
	};
	Define(models);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const moDeclPlayerModel *decl = Find(c.name);
		// A faulty declaration is still returned, filled from the default text, so callers get a
		// usable model name.
		EXPECT_EQ(decl->GetState(), DECL_STATE_DEFAULTED);
		EXPECT_EQ(decl->GetModel(), "model_player_marine");
		std::string warnings;
		for (const std::string &w : Common().warnings) {
			warnings += w + "\n";
		}
		EXPECT_NE(warnings.find(std::string("file def/test.playermodel, line ")), std::string::npos) << warnings;
		EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
	}
	// Only the missing model still counts as a parse.
	kaStr errors;
	const std::string headless = "{ \"def_head\" \"h\" }";
	// Validate judges the text it is given, not the object it is called on: plain has a model of
	// its own, yet this text fails.
	EXPECT_FALSE(Find("plain")->Validate(headless.c_str(), static_cast<int>(headless.size()), errors));
	const std::string good = "{ \"model\" \"m\" }";
	EXPECT_TRUE(Find("plain")->Validate(good.c_str(), static_cast<int>(good.size()), errors));
}

TEST_F(DeclPlayerModelTest, MediaAreCachedOnceAfterTheSuppressionScope) {
	Define(models);
	RecordingGame module;
	const moDeclPlayerModel *marine = nullptr;
	{
		kaSuppressPlayerModelMediaCaching outer;
		{
			kaSuppressPlayerModelMediaCaching inner;
			marine = Find("marine");
		}
		// The inner scope has ended but the outer one has not, so this parse must stay uncached
		// too. A plain on/off flag cleared by the inner scope would fail here.
		Find("plain");
	}
	EXPECT_TRUE(module.precached.empty());

	// Null is accepted and records nothing, so the single entry below comes from marine.
	DeclPlayerModel_CacheMediaForDecl(nullptr);
	DeclPlayerModel_CacheMediaForDecl(marine);
	ASSERT_EQ(module.precached.size(), 1u);
	EXPECT_EQ(module.precached[0], (Keys{{"model", "body"},
	                                     {"def_head", "head"},
	                                     {"def_head_ui", "uihead"},
	                                     {"skin", "sk"},
	                                     {"snd_pain", "argh"},
	                                     {"snd_Jump", "hup"}}));

	// Outside any scope a parse caches at once, unless told not to.
	declManagerLocal.Shutdown();
	// Restarting the manager makes the next lookups parse afresh.
	declManagerLocal.Init();
	Define(models);
	// The last argument turns caching off for this lookup, so the count stays 1.
	declManagerLocal.FindType(DECL_PLAYERMODEL, "plain", true, true);
	EXPECT_EQ(module.precached.size(), 1u);
	Find("marine");
	ASSERT_EQ(module.precached.size(), 2u);
	EXPECT_EQ(module.precached[1].at("model"), "body");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
