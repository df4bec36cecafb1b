/*
 * Checks how definition text becomes the key/value dictionary of a kaDeclEntityDef. A typical test
 * writes text through Define, which registers the folder, then asks Find for a name and compares
 * the dictionary, the declaration state or the recorded warnings. All of them work on the one
 * global declManagerLocal, which SetUp initializes, so tests that loop over cases shut it down and
 * start it again for each case. Inheritance, malformed text, the add-on loading screen and media
 * caching are covered in turn.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/decls/DeclEntityDef.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonStartup.h"
#include "support/DeclFixture.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Keys = std::map<std::string, std::string>;

// Flattens the dictionary into a sorted map so that whole contents compare in one step. The order
// of the keys is lost here, so tests that care about order ask GetKeyVal by index.
Keys KeysOf(const kaDict &dict) {
	Keys keys;
	for (int i = 0; i < dict.GetNumKeyVals(); i++) {
		keys[dict.GetKeyVal(i)->Key().c_str()] = dict.GetKeyVal(i)->Value().c_str();
	}
	return keys;
}

bool AnyWarningHas(const std::vector<std::string> &warnings, const std::string &text) {
	for (const std::string &w : warnings) {
		if (w.find(text) != std::string::npos) {
			return true;
		}
	}
	return false;
}

class DeclEntityDefTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		declManagerLocal.Init();
	}
	void TearDown() override {
		// The cvar is global state, so a value left on by a loading screen case would otherwise
		// reach the next test.
		cvarSystem->SetCVarBool("fs_emberfallActive", false);
		DeclFixture::TearDown();
	}

	// Writes the definitions into a file of the "def" folder and scans it.
	void Define(const std::string &text, const char *extension = ".def") {
		Put(std::string("def/test") + extension, text);
		// Wrapping ".def" in std::string makes this compare characters instead of pointers. Any
		// other extension registers the folder with DECL_MAPDEF.
		declManagerLocal.RegisterDeclFolder("def", extension,
		                                    extension == std::string(".def") ? DECL_ENTITYDEF : DECL_MAPDEF);
	}
	const kaDeclEntityDef *Find(const char *name, declType_t type = DECL_ENTITYDEF, bool noCaching = false) {
		// The cast relies on the requested type being stored as a kaDeclEntityDef, so pass only
		// DECL_ENTITYDEF or DECL_MAPDEF.
		return static_cast<const kaDeclEntityDef *>(declManagerLocal.FindType(type, name, true, noCaching));
	}
};

// Any key that starts with "inherit", in any case, names a parent and is gone from the result.
// Here "shared" comes from first because it is listed before second, "deep" arrives from grand
// through first, and only second supplies "armor". The written classname "impostor" gives way to
// the definition's own name.
TEST_F(DeclEntityDefTest, OwnKeysWinOverParentsAndAnEarlierParentOverALaterOne) {
	Define("entityDef child {\n"
	       "  \"INHERIT_a\" \"first\"\n"
	       "  \"health\" \"50\"\n"
	       "  \"classname\" \"impostor\"\n"
	       "  \"Inherit\" \"second\"\n"
	       "}\n"
	       "entityDef first { \"health\" \"100\" \"shared\" \"from first\" "
	       "\"inherit\" \"grand\" }\n"
	       "entityDef second { \"health\" \"200\" \"armor\" \"5\" \"shared\" "
	       "\"from second\" }\n"
	       "entityDef grand { \"deep\" \"1\" }\n");
	const kaDeclEntityDef *child = Find("child");
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->GetState(), DECL_STATE_PARSED);
	const Keys expected = {
	    {"health", "50"}, {"classname", "child"}, {"shared", "from first"}, {"deep", "1"}, {"armor", "5"}};
	EXPECT_EQ(KeysOf(child->dict), expected);
	// The own keys keep their places ahead of the inherited ones.
	EXPECT_STREQ(child->dict.GetKeyVal(0)->Key().c_str(), "health");
	EXPECT_STREQ(child->dict.GetKeyVal(1)->Key().c_str(), "classname");
}

TEST_F(DeclEntityDefTest, AMissingParentIsInheritedAsADefaultedDefinition) {
	Define("entityDef orphan { \"inherit\" \"nowhere\" \"x\" \"1\" }\n"
	       "entityDef flagged { \"inherit\" \"nowhere\" \"DEFAULTED\" \"0\" }\n");
	// The DEFAULTED key comes down from the parent like any other key, while orphan itself keeps
	// its own classname. In flagged the key is already present, so its "0" stays.
	EXPECT_EQ(KeysOf(Find("orphan")->dict), (Keys{{"x", "1"}, {"classname", "orphan"}, {"DEFAULTED", "1"}}));
	EXPECT_EQ(Find("nowhere")->GetState(), DECL_STATE_DEFAULTED);
	EXPECT_EQ(Find("flagged")->dict.FindKey("DEFAULTED")->Value(), "0");
}

TEST_F(DeclEntityDefTest, ADefinitionThatInheritsItselfOrItsChildEnds) {
	Define("entityDef self { \"inherit\" \"self\" \"a\" \"1\" }\n"
	       "entityDef ping { \"inherit\" \"pong\" \"p\" \"1\" }\n"
	       "entityDef pong { \"inherit\" \"ping\" \"q\" \"2\" }\n");
	EXPECT_EQ(KeysOf(Find("self")->dict), (Keys{{"a", "1"}, {"classname", "self"}}));
	// A cycle ends: pong, parsed inside ping, sees what ping had read so far.
	const Keys ping = KeysOf(Find("ping")->dict);
	EXPECT_EQ(ping.at("p"), "1");
	EXPECT_EQ(ping.at("q"), "2");
	EXPECT_EQ(ping.at("classname"), "ping");
	EXPECT_EQ(KeysOf(Find("pong")->dict).at("p"), "1");
}

// Bad syntax throws away even the pairs already read: the second case loses "a" and keeps just
// DEFAULTED and classname. A repeated key only warns, and the later value wins under the first
// spelling, so "a" becomes "3".
TEST_F(DeclEntityDefTest, MalformedTextWarnsAndDefaults) {
	struct Case {
		const char *text;
		const char *warning;
		bool defaulted;
		Keys keys;
	};
	const Case cases[] = {
	    {"entityDef e { bare \"v\" }",
	     "Expected quoted string, but found 'bare'",
	     true,
	     {{"DEFAULTED", "1"}, {"classname", "e"}}},
	    {"entityDef e { \"a\" \"1\" \"b\"", "Unexpected end of file", true, {{"DEFAULTED", "1"}, {"classname", "e"}}},
	    {"entityDef e { \"a\" \"1\" \"b\" \"2\" \"A\" \"3\" }",
	     "'A' already defined",
	     false,
	     {{"a", "3"}, {"b", "2"}, {"classname", "e"}}},
	};
	// The check after the loop looks at the e left by the last case, so the repeated key case has
	// to stay last.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		// Each case defines e anew in the same file, so the manager starts over, and clearing the
		// output keeps one case's warnings from satisfying the next.
		declManagerLocal.Shutdown();
		Common().Clear();
		declManagerLocal.Init();
		Define(c.text);
		const kaDeclEntityDef *e = Find("e");
		EXPECT_TRUE(AnyWarningHas(Common().warnings, std::string("file def/test.def, line 1: ") + c.warning))
		    << Common().Output();
		EXPECT_EQ(e->GetState() == DECL_STATE_DEFAULTED, c.defaulted);
		EXPECT_EQ(KeysOf(e->dict), c.keys);
		kaStr errors;
		// Validate is given the same text and must accept exactly the cases that did not default.
		EXPECT_EQ(e->Validate(c.text, static_cast<int>(strlen(c.text)), errors), !c.defaulted);
	}
	// A repeated key keeps its first place.
	EXPECT_STREQ(Find("e")->dict.GetKeyVal(0)->Key().c_str(), "a");
}

TEST_F(DeclEntityDefTest, TheAddOnLoadingScreenReplacesTheExpectedOneOnlyWhenActiveAndInstalled) {
	struct Case {
		bool active;
		const char *installed; // add-on image file, or null
		const char *type;
		const char *loadimage;
		const char *expected;
	};
	const char *addOn = "gfx/guis/loadscreens/emberfall/m05_bio";
	// The lexer reads the backslashes as slashes.
	const char *original = "gfx\\guis\\loadscreens\\m06_prison2.tga";
	// The swap needs everything at once: the cvar on, a .tga or .dds of the add-on image, a
	// mapDef, and a loadimage naming m06_prison2. That name matches with or without its extension
	// and in any case. Each remaining row breaks one condition and expects the image it wrote,
	// with slashes.
	const Case cases[] = {
	    {false, ".tga", "mapDef", original, "gfx/guis/loadscreens/m06_prison2.tga"},
	    {true, nullptr, "mapDef", original, "gfx/guis/loadscreens/m06_prison2.tga"},
	    {true, ".tga", "mapDef", original, addOn},
	    {true, ".dds", "mapDef", "GFX/guis/loadscreens/M06_PRISON2", addOn},
	    {true, ".png", "mapDef", original, "gfx/guis/loadscreens/m06_prison2.tga"},
	    {true, ".tga", "mapDef", "gfx/guis/loadscreens/m05_bio", "gfx/guis/loadscreens/m05_bio"},
	    {true, ".tga", "entityDef", original, "gfx/guis/loadscreens/m06_prison2.tga"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.type) + " " + c.loadimage + " " + (c.installed ? c.installed : "none") +
		             (c.active ? " active" : ""));
		declManagerLocal.Shutdown();
		// An image put there by an earlier case would still count as installed, so the folder is
		// emptied first.
		std::filesystem::remove_all(PathOf("gfx"));
		declManagerLocal.Init();
		cvarSystem->SetCVarBool("fs_emberfallActive", c.active);
		if (c.installed != nullptr) {
			Put(std::string(addOn) + c.installed, "image");
		}
		Define(std::string(c.type) + " game/m05_bio { \"loadimage\" \"" + c.loadimage + "\" }\n", ".mapdef");
		// The keyword in the text decides the type, not the folder's default, so an entityDef
		// inside a .mapdef file is looked up as DECL_ENTITYDEF.
		const declType_t type = std::string(c.type) == "mapDef" ? DECL_MAPDEF : DECL_ENTITYDEF;
		EXPECT_EQ(Find("game/m05_bio", type)->dict.FindKey("loadimage")->Value(), c.expected);
	}
}

TEST_F(DeclEntityDefTest, MediaAreCachedThroughTheGameModuleUnlessToldOtherwise) {
	Define("entityDef a { \"model\" \"m\" \"inherit\" \"b\" }\n"
	       "entityDef b { \"snd\" \"s\" }\n"
	       "entityDef quiet { \"model\" \"q\" }\n"
	       "entityDef tool { \"model\" \"t\" }\n"
	       "entityDef early { \"model\" \"e\" }\n");
	// Without a game module the parse simply asks nobody.
	EXPECT_EQ(Find("early")->GetState(), DECL_STATE_PARSED);
	// Created only after early was parsed, so that parse leaves no record here.
	RecordingGame module;
	Find("a");
	// The parent is parsed, and cached, inside its child's parse.
	ASSERT_EQ(module.precached.size(), 2u);
	EXPECT_EQ(module.precached[0], (Keys{{"snd", "s"}, {"classname", "b"}}));
	// The child is handed over after merging, so its record already holds the inherited "snd".
	EXPECT_EQ(module.precached[1], (Keys{{"model", "m"}, {"classname", "a"}, {"snd", "s"}}));

	declManagerLocal.FindType(DECL_ENTITYDEF, "quiet", true, true);
	// com_editors is a global that outlives the test, so its value is put back right after the
	// lookup.
	const uint32_t savedEditors = com_editors;
	com_editors = 0x2000;
	declManagerLocal.FindType(DECL_ENTITYDEF, "tool");
	com_editors = savedEditors;
	// Neither quiet, looked up with noCaching, nor tool, parsed while com_editors was nonzero,
	// added a record.
	EXPECT_EQ(module.precached.size(), 2u);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
