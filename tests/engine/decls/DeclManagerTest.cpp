/*
 * Drives the global declManagerLocal through start-up, file scans, reloads, level loads and
 * lookups, and checks the records, their stored text and the log. A test usually writes decl files
 * with Put, calls Init to scan them, and then fetches records by type and name; files written
 * later are picked up by a reload or by registering their folder. The manager, the console
 * variables and the captured log are shared state, so tests clear the log before looking for new
 * warnings and set changed variables back. Several small decl classes replace Parse to call back
 * into the manager.
 */
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/materials/Material.h"
#include "support/MaterialBuilder.h"
#include "support/DeclFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::string Canonical(const char *name, int size = 1024) {
	char out[1024];
	// Filling the buffer makes a missing terminator show up as trailing x characters. The size
	// passed on may be smaller than the buffer but must not exceed its 1024 bytes.
	std::memset(out, 'x', sizeof(out));
	kaDeclManagerLocal::MakeNameCanonical(name, out, size);
	return out;
}

TEST(DeclNames, AreCanonical) {
	// Names are lower-cased, backslashes become slashes, and the name is cut at its last dot, even
	// when a slash follows: "a.b/c" becomes "a". The size counts the terminator, so "ABCDEF" with
	// size 4 keeps three letters and size 1 leaves nothing.
	const struct {
		const char *name;
		int size;
		const char *expected;
	} cases[] = {
	    {"Textures\\Base\\Wall.TGA", 1024, "textures/base/wall"},
	    {"textures/base/wall", 1024, "textures/base/wall"},
	    {"a.b/c", 1024, "a"},
	    {"models/x.y.z", 1024, "models/x.y"},
	    {".hidden", 1024, ""},
	    {"", 1024, ""},
	    {"ABC", 1, ""},
	    {"ABCDEF", 4, "abc"},
	    {"AB.CDEF", 4, "ab"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Canonical(c.name, c.size), c.expected) << c.name << " / " << c.size;
	}
}

// Returns the text stored in the record. After a guide expansion or a fetched stub this differs
// from the bytes in the declaration's file.
std::string ManagerText(const kaDeclLocal *decl) {
	std::string text(static_cast<size_t>(decl->GetTextLength()) + 1, '\0');
	decl->GetText(text.data());
	text.resize(static_cast<size_t>(decl->GetTextLength()));
	return text;
}

bool ManagerAnyWarningHas(const std::vector<std::string> &warnings, const std::string &part) {
	for (const std::string &w : warnings) {
		if (w.find(part) != std::string::npos) {
			return true;
		}
	}
	return false;
}

class DeclManagerTest : public DeclFixture {};

TEST_F(DeclManagerTest, StartUpScansTheEngineFoldersInOrder) {
	Put("materials/walls.mtr", "textures/base/wall { diffusemap x }\n");
	Put("materials/sub/deep.mtr", "textures/deep { }\n");
	Put("sound/a.sndshd", "snd_a { }\n");
	Put("sound/sub/b.sndshd", "snd_b { }\n");
	declManagerLocal.Init();

	const std::string out = Common().Output();
	const char *lines[] = {"----- Initializing Decls -----", "of material\n", "of skin\n", "of sound\n",
	                       "of materialType\n", "of lipSync\n", "of playback\n", "of effect\n",
	                       "------------------------------\n"};
	// Each search starts where the previous match began, so the lines must appear in this order.
	// The line feed in the patterns keeps "of material" from matching "of materialType".
	size_t at = 0;
	for (const char *line : lines) {
		const size_t found = out.find(line, at);
		ASSERT_NE(found, std::string::npos) << line << "\n" << out;
		at = found;
	}
	// This is the highest registered number plus one, not a count of types: number 5 is
	// unregistered, and registering 20 further down raises the result to 21.
	EXPECT_EQ(declManagerLocal.GetNumDeclTypes(), 19);
	EXPECT_EQ(declManagerLocal.GetDeclTypeFromName("MATERIAL"), DECL_MATERIAL);
	// MAX_DECL_TYPES doubles as the answer for an unknown type name.
	EXPECT_EQ(declManagerLocal.GetDeclTypeFromName("nothing"), MAX_DECL_TYPES);

	// Materials come from subfolders too; sound shaders only from the top folder.
	EXPECT_NE(Record(DECL_MATERIAL, "textures/deep"), nullptr);
	EXPECT_NE(Record(DECL_SOUND, "snd_a"), nullptr);
	EXPECT_EQ(Record(DECL_SOUND, "snd_b"), nullptr);

	// The load report gave every record its object, still unparsed.
	const kaDecl *wall = declManagerLocal.FindDeclWithoutParsing(DECL_MATERIAL, "Textures\\Base\\Wall.TGA", false);
	ASSERT_NE(wall, nullptr);
	EXPECT_EQ(wall->GetState(), DECL_STATE_UNPARSED);

	// An empty or missing name finds the record of "_emptyName", lower-cased.
	const kaDecl *empty = declManagerLocal.FindType(DECL_MATERIAL, "");
	ASSERT_NE(empty, nullptr);
	EXPECT_STREQ(empty->GetName(), "_emptyname");
	EXPECT_EQ(declManagerLocal.FindType(DECL_MATERIAL, nullptr), empty);
}

TEST_F(DeclManagerTest, TypeNumbersOutsideTheTablesAreRefused) {
	declManagerLocal.Init();
	Common().Clear();
	declManagerLocal.RegisterDeclType("table", DECL_TABLE, kaDeclAllocator<kaDeclPlain>);
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "type 'table' already exists"));

	// 32 is the first number past the tables, 40 lies well beyond them, and -1 checks the lower
	// end.
	for (const int bad : {32, 40, -1}) {
		Common().Clear();
		declManagerLocal.RegisterDeclType("far", bad, kaDeclAllocator<kaDeclPlain>);
		EXPECT_EQ(Common().warnings.size(), 1u) << bad;
		// A refused registration must not make the tables grow.
		EXPECT_EQ(declManagerLocal.GetNumDeclTypes(), 19) << bad;
		EXPECT_TRUE(declManagerLocal.IsBadType(bad));
		// Registering a bad number only warns, but using one is a fatal error.
		EXPECT_THROW(declManagerLocal.GetNumDecls(bad), kaFatalErrorForTest);
		EXPECT_THROW(declManagerLocal.FindType(bad, "x"), kaFatalErrorForTest);
	}
	// Numbers inside the tables but unregistered are bad types too.
	EXPECT_THROW(declManagerLocal.GetDeclNameFromType(5), kaFatalErrorForTest);
	declManagerLocal.RegisterDeclType("moduleThing", 20, kaDeclAllocator<kaDeclPlain>);
	EXPECT_EQ(declManagerLocal.GetNumDeclTypes(), 21);
	// A type registered after Init is flagged as a module type, while the built-in material type
	// is not.
	EXPECT_TRUE(declManagerLocal.ModuleTypeFlag(20));
	EXPECT_FALSE(declManagerLocal.ModuleTypeFlag(DECL_MATERIAL));
}

TEST_F(DeclManagerTest, InitStopsWithoutAWorkingEffectAllocator) {
	struct Case {
		kaDecl *(*allocator)();
		const char *message;
	};
	// The three ways an allocator can be unusable: not set, returning null, and returning an
	// object of the wrong class. Each has its own message.
	const Case cases[] = {
	    {nullptr, "DECL_EFFECT allocator is not installed. AttachVUZ must run before declManager->Init()."},
	    {[]() -> kaDecl * { return nullptr; }, "DECL_EFFECT allocator returned NULL."},
	    {kaDeclAllocator<kaDeclPlain>, "DECL_EFFECT allocator returned a non-VUZ decl instance."},
	};
	for (const Case &c : cases) {
		vuzAllocDeclEffect = c.allocator;
		try {
			declManagerLocal.Init();
			// Reached only if Init returned normally, which would mean the bad allocator was
			// accepted.
			ADD_FAILURE() << c.message;
		} catch (const kaFatalErrorForTest &e) {
			EXPECT_EQ(e.message, c.message);
		}
		// Clears away the start-up that was broken off, so the next case begins from a stopped
		// manager.
		declManagerLocal.Shutdown();
	}
}

// Joins the spans of the records the file defines, in file order.
std::string JoinSpans(const kaDeclFile *file, const std::string &text) {
	std::vector<const kaDeclLocal *> records;
	for (const kaDeclLocal *d = file->decls; d != nullptr; d = d->nextInFile) {
		// A file's list can also hold records that the latest scan did not define, such as removed
		// declarations; their spans would spoil the joined text.
		if (d->definedThisScan) {
			records.push_back(d);
		}
	}
	// Sorting by offset makes the result independent of the order in which the list links its
	// records.
	std::sort(records.begin(), records.end(),
	          [](const kaDeclLocal *a, const kaDeclLocal *b) { return a->sourceOffset < b->sourceOffset; });
	std::string joined;
	for (const kaDeclLocal *d : records) {
		// Offsets count bytes of the file as scanned, so the caller must pass that same text, not
		// an expanded form of it.
		joined += text.substr(static_cast<size_t>(d->sourceOffset), static_cast<size_t>(d->sourceLength));
	}
	return joined;
}

TEST_F(DeclManagerTest, ScanCutsAFileIntoSpansAndWarnsWithFileAndLine) {
	const std::string text =
	    "// walls\n"
	    "textures/a { diffusemap a }\n"
	    "table tab1 { { 0, 1 } }\n"
	    "\n"
	    "{ stray }\n"
	    "textures/a { second }\n"
	    "material textures/b\n"
	    "{\n"
	    "\tqer_editorimage b\n"
	    "}\n"
	    "  /* tail */ ";
	Put("materials/a.mtr", text);
	declManagerLocal.Init();

	const kaDeclLocal *a = Record(DECL_MATERIAL, "textures/a");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(ManagerText(a), "{ diffusemap a }");
	EXPECT_EQ(a->sourceLine, 1);
	// An explicit type word wins over the folder's default type.
	ASSERT_NE(Record(DECL_TABLE, "tab1"), nullptr);
	EXPECT_EQ(Record(DECL_MATERIAL, "tab1"), nullptr);
	EXPECT_EQ(ManagerText(Record(DECL_TABLE, "tab1")), "{ { 0, 1 } }");
	EXPECT_EQ(ManagerText(Record(DECL_MATERIAL, "textures/b")), "{\n\tqer_editorimage b\n}");

	// The spans of the three kept declarations, joined, give the file up to its last brace except
	// the dropped parts.
	const kaDeclFile *file = a->sourceFile;
	// The stray body and the second textures/a are left out, which is why the part for textures/b
	// begins with the line feed that follows them.
	const std::string joined = JoinSpans(file, text);
	EXPECT_EQ(joined, "// walls\ntextures/a { diffusemap a }\ntable tab1 { { 0, 1 } }"
	                  "\nmaterial textures/b\n{\n\tqer_editorimage b\n}");

	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "file materials/a.mtr, line 5: Missing decl name"));
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings,
	                          "file materials/a.mtr, line 6: material 'textures/a' previously defined at materials/a.mtr:1"));
}

// Any declared name is found by that name, type words too: in a file of materials "video { }" is
// the material video; an explicit type word before a type word still declares that type.
TEST_F(DeclManagerTest, TypeWordsNameDeclarationsOfTheFoldersType) {
	const std::vector<std::string> words = {"video", "table", "material", "skin", "sound", "effect", "audio", "pda"};
	std::string text;
	for (const std::string &word : words) {
		text += word + " { diffusemap " + word + " }\n";
	}
	// "table video" is a table named video, so it does not clash with the material video.
	// "material table" is a second material named table, so it is dropped with a warning.
	text += "table video { { 0, 1 } }\nmaterial table { x }\n";
	Put("materials/words.mtr", text);
	declManagerLocal.Init();
	for (const std::string &word : words) {
		const kaDeclLocal *decl = Record(DECL_MATERIAL, word.c_str());
		ASSERT_NE(decl, nullptr) << word;
		EXPECT_EQ(ManagerText(decl), "{ diffusemap " + word + " }") << word;
		EXPECT_EQ(decl->GetName(), word);
	}
	EXPECT_NE(Record(DECL_TABLE, "video"), nullptr);
	EXPECT_FALSE(ManagerAnyWarningHas(Common().warnings, "Missing decl name"));
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "material 'table' previously defined"));
}

TEST_F(DeclManagerTest, SpansOfAFileWithoutDroppedPartsRebuildIt) {
	// "guideless" begins with the word guide but must be read as a plain name. Comments between
	// declarations belong to the span of the declaration after them.
	const std::string text = "/* head */ a { x }\n\nb\n{\n y { z } \n}\n// c\nguideless { }";
	Put("materials/whole.mtr", text + "\n// after the last brace\n");
	declManagerLocal.Init();
	// The text passed in leaves out the closing comment of the file: nothing after the last brace
	// belongs to a span.
	EXPECT_EQ(JoinSpans(Record(DECL_MATERIAL, "a")->sourceFile, text + "\n"), text);
}

TEST_F(DeclManagerTest, FilesWithoutDefaultTypeAndUndefinedTypes) {
	declManagerLocal.Init();
	declManagerLocal.RegisterDeclType("ghost", DECL_UNDEFINED, kaDeclAllocator<kaDeclPlain>);
	Put("misc/a.txt", "bare { x }\nghost g { table t2 { } }\ntable t1 { }\n");
	// MAX_DECL_TYPES as the folder's type means there is no default, so each declaration must name
	// its own type.
	declManagerLocal.RegisterDeclFolder("misc", ".txt", MAX_DECL_TYPES);
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "line 1: No type"));
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "line 1: Missing decl name"));
	// The body of a type-16 declaration is skipped, so the table inside it is not defined.
	EXPECT_EQ(Record(DECL_TABLE, "t2"), nullptr);
	EXPECT_EQ(Record(DECL_UNDEFINED, "g"), nullptr);
	EXPECT_NE(Record(DECL_TABLE, "t1"), nullptr);
}

TEST_F(DeclManagerTest, FirstOnlyFilesAndEffectAliases) {
	Put("playbacks/a.playback", "playbacks/b { one }\nplaybacks/c { two }\n");
	Put("effects/x.fx", "effects/y { boom }\neffects/z { more }\n");
	declManagerLocal.Init();

	// In a playback file just the first declaration is kept. A name that differs from the file's
	// is warned about, but the record is still made.
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "playbacks/b must be in a file of the same name"));
	EXPECT_NE(Record(DECL_PLAYBACK, "playbacks/b"), nullptr);
	EXPECT_EQ(Record(DECL_PLAYBACK, "playbacks/c"), nullptr);

	// An effect under another name is not warned about. Its text is also stored under the file's
	// own name, so effects/x.fx defines both effects/y and effects/x.
	EXPECT_FALSE(ManagerAnyWarningHas(Common().warnings, "effects/y must be"));
	const kaDeclLocal *y = Record(DECL_EFFECT, "effects/y");
	const kaDeclLocal *x = Record(DECL_EFFECT, "effects/x");
	ASSERT_NE(y, nullptr);
	ASSERT_NE(x, nullptr);
	EXPECT_EQ(ManagerText(x), "{ boom }");
	EXPECT_EQ(ManagerText(y), ManagerText(x));
	EXPECT_EQ(Record(DECL_EFFECT, "effects/z"), nullptr);

	// A forced reload reads the whole file but keeps the alias defined.
	Common().Clear();
	declManagerLocal.Reload(true);
	EXPECT_EQ(Record(DECL_EFFECT, "effects/x")->GetState(), DECL_STATE_UNPARSED);
	EXPECT_EQ(ManagerText(Record(DECL_EFFECT, "effects/x")), "{ boom }");
	EXPECT_NE(Record(DECL_EFFECT, "effects/z"), nullptr);
}

TEST_F(DeclManagerTest, OverrideFilesAndStockRedeclarationsAreNotWarnedAbout) {
	// Both files define monster. The definition from a_velmor.def is kept, and the second one is
	// passed over without a warning, so health stays 10.
	Put("def/a_velmor.def", "entityDef monster { \"health\" \"10\" }\n");
	Put("def/b.def", "entityDef monster { \"health\" \"99\" }\nentityDef other { }\n");
	Put("materials/mapobjects_mp2.mtr", "models/mapobjects/multiplayer/jump_pad/pad { a }\ntextures/x { a }\n");
	Put("materials/mappack1.mtr", "models/mapobjects/multiplayer/jump_pad/pad { b }\ntextures/x { b }\n");
	declManagerLocal.Init();
	// Start-up scanned the two material files and may have logged their duplicates; clearing
	// leaves just what the def folder adds.
	Common().Clear();
	declManagerLocal.RegisterDeclFolder("def", ".def", DECL_ENTITYDEF);

	EXPECT_FALSE(ManagerAnyWarningHas(Common().warnings, "previously defined")) << Common().Output();
	EXPECT_EQ(ManagerText(Record(DECL_ENTITYDEF, "monster")), "{ \"health\" \"10\" }");
	EXPECT_NE(Record(DECL_ENTITYDEF, "other"), nullptr);

	// Of the two material files, only the stock pair's pad prefix is silent.
	Common().Clear();
	// The forced reload scans the file again and so repeats its duplicate check.
	declManagerLocal.ReloadFile("materials/mappack1.mtr", true);
	EXPECT_FALSE(ManagerAnyWarningHas(Common().warnings, "jump_pad"));
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "material 'textures/x' previously defined at materials/mapobjects_mp2.mtr:1"));
}

TEST_F(DeclManagerTest, ModCopiesLayerOverTheGameTheyShadow) {
	// Runs the same two folders with layering on and then off.
	for (const int layer : {1, 0}) {
		SCOPED_TRACE(layer);
		// The search chain must be empty before the folders are mounted again, or the second pass
		// would still search those of the first.
		declManagerLocal.Shutdown();
		fsl.ClearSearchChain();
		// The mod's folder stands before the game's in the search chain.
		MountSaveRoot("mymod");
		MountGameDir("basevlq");
		cvarSystem->SetCVarString("fs_game", "mymod");
		cvarSystem->SetCVarString("fs_game_base", "");
		decl_layerModFiles.SetInteger(layer);
		ASSERT_EQ(decl_layerModFiles.GetInteger(), layer);

		Put("materials/walls.mtr", "textures/shared { mod }\ntextures/modonly { mod }\n", "mymod");
		Put("materials/walls.mtr", "textures/shared { game }\ntextures/gameonly { game }\n", "basevlq");
		declManagerLocal.Init();

		// The mod's copy wins in both modes; layering just decides whether the game's copy of the
		// same file is read as well.
		EXPECT_EQ(ManagerText(Record(DECL_MATERIAL, "textures/shared")), "{ mod }");
		EXPECT_NE(Record(DECL_MATERIAL, "textures/modonly"), nullptr);
		// With layering off, the mod's file hides the game's file entirely, and declarations found
		// only there are lost.
		EXPECT_EQ(Record(DECL_MATERIAL, "textures/gameonly") != nullptr, layer == 1);
		EXPECT_FALSE(ManagerAnyWarningHas(Common().warnings, "previously defined"));
	}
	// These variables are global and would otherwise carry over into later tests.
	cvarSystem->SetCVarString("fs_game", "");
	decl_layerModFiles.SetInteger(1);
}

TEST_F(DeclManagerTest, ReloadsFollowTheFileOnDisk) {
	Put("materials/a.mtr", "one { 1 }\ntwo { 2 }\n");
	declManagerLocal.Init();
	kaDeclLocal *two = Record(DECL_MATERIAL, "two");
	ASSERT_NE(two, nullptr);

	// Unchanged on disk: nothing is read again.
	two->declState = DECL_STATE_PARSED;
	// The state set by hand is the marker here: a new scan would put the record back to unparsed.
	declManagerLocal.ReloadFile("materials/a.mtr", false);
	EXPECT_EQ(two->GetState(), DECL_STATE_PARSED);

	// A declaration removed from the file is made default and keeps its place at the file's end.
	Put("materials/a.mtr", "one { 1 }\n");
	declManagerLocal.ReloadFile("materials/a.mtr", true);
	EXPECT_EQ(two->GetState(), DECL_STATE_DEFAULTED);
	// "one { 1 }" and its line feed take 10 bytes, so offset 10 is the end of the new file, and a
	// length of 0 marks an empty span there.
	EXPECT_EQ(two->sourceOffset, 10);
	EXPECT_EQ(two->sourceLength, 0);
	// The record is reused, not replaced, so pointers held by callers stay valid across a reload.
	EXPECT_EQ(Record(DECL_MATERIAL, "two"), two);

	// A file removed after start-up is only warned about, and its declarations stay.
	Common().Clear();
	std::filesystem::remove(PathOf("materials/a.mtr"));
	declManagerLocal.Reload(true);
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "couldn't load materials/a.mtr"));
	EXPECT_EQ(ManagerText(Record(DECL_MATERIAL, "one")), "{ 1 }");
	EXPECT_NE(Record(DECL_MATERIAL, "one")->GetState(), DECL_STATE_DEFAULTED);

	// The first scan of a listed file that cannot be read still stops the engine.
	kaDeclFile missing("materials/gone.mtr", DECL_MATERIAL);
	// This file object has never been loaded, unlike the one above, which had been read before it
	// was removed.
	EXPECT_THROW(missing.LoadAndParse(false), kaFatalErrorForTest);
}

TEST_F(DeclManagerTest, LevelLoadsPurgeWhatALevelUsed) {
	Put("materials/a.mtr", "menu { }\nlevel { }\n");
	declManagerLocal.Init();

	// Found outside a level load: kept across levels.
	const kaMaterial *menu = declManagerLocal.FindMaterial("menu");
	EXPECT_EQ(menu->GetState(), DECL_STATE_PARSED);

	declManagerLocal.BeginLevelLoad();
	const kaMaterial *level = declManagerLocal.FindMaterial("level");
	// The level's uses go to every image the material references: a stage image, and a program
	// stage's fragment maps and all sixteen shader textures.
	kaImage stageImage("stage"), fragmentMap("fragment"), shaderTexture("shader"), lastTexture("last");
	// Adds stages straight to the manager's own record, so the images are in place when the load
	// ends.
	MaterialBuilder built(*const_cast<kaMaterial *>(level));
	built.AddStage(&stageImage);
	built.AddStage();
	newShaderStage_t &program = built.AddProgram();
	program.numFragmentMaps = 1;
	program.fragmentMaps[0] = &fragmentMap;
	program.numShaderTextures = 1;
	program.shaderTextureImages[0] = &shaderTexture;
	// Slot 15 lies beyond numShaderTextures, which is 1. It shows that the walk goes over the
	// whole array and does not stop at the count.
	program.shaderTextureImages[15] = &lastTexture;
	declManagerLocal.FindMaterial("LEVEL.tga");
	declManagerLocal.MaterialByIndex(level->Index());
	// Three uses: the first FindMaterial, the lookup as "LEVEL.tga", which becomes the same name,
	// and the access by index.
	EXPECT_EQ(level->GetLevelUseCount(), 3);
	EXPECT_EQ(declManagerLocal.FindMaterial("menu"), menu);
	declManagerLocal.EndLevelLoad();
	// The first lookup came before these images were attached, so a count of 3 on each shows that
	// the material's total is handed on, not one use per lookup.
	for (const kaImage *image : {&stageImage, &fragmentMap, &shaderTexture, &lastTexture}) {
		EXPECT_EQ(image->useCount, 3) << image->GetName();
	}

	// The next level: what the last one used is unparsed again; the menu's material found during
	// the load is no longer kept.
	declManagerLocal.BeginLevelLoad();
	EXPECT_EQ(level->GetState(), DECL_STATE_UNPARSED);
	EXPECT_EQ(level->GetLevelUseCount(), 0);
	EXPECT_EQ(menu->GetState(), DECL_STATE_UNPARSED);
	declManagerLocal.FindMaterial("level");
	EXPECT_EQ(level->GetState(), DECL_STATE_PARSED);
	EXPECT_EQ(level->GetLevelUseCount(), 1);
	EXPECT_EQ(level->GetNumStages(), 0); // the re-parse freed the built stages
	declManagerLocal.EndLevelLoad();

	// A record made and found only outside level loads survives them parsed.
	const kaDecl *made = declManagerLocal.FindType(DECL_SKIN, "skins/madeByCode");
	// No file defines this skin. The lookup makes the record itself and gives it the default text.
	EXPECT_TRUE(made->IsImplicit());
	EXPECT_EQ(made->GetState(), DECL_STATE_DEFAULTED);
	declManagerLocal.BeginLevelLoad();
	EXPECT_EQ(made->GetState(), DECL_STATE_DEFAULTED);
	declManagerLocal.EndLevelLoad();
}

TEST_F(DeclManagerTest, UnknownNamesAndParseOnce) {
	Put("materials/a.mtr", "textures/foo { x }\n");
	declManagerLocal.Init();
	EXPECT_EQ(declManagerLocal.FindType(DECL_MATERIAL, "textures/unknown", false), nullptr);
	// A lookup that may not create a default leaves no record behind, so the count is still the
	// one from the file.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), 1 + 0);

	// Level 1 logs parses and level 2 also logs references, which lets the log show whether a
	// lookup parsed anything.
	decl_show.SetInteger(1);
	Common().Clear();
	const kaDecl *foo = declManagerLocal.FindType(DECL_MATERIAL, "Textures\\Foo.tga");
	EXPECT_STREQ(foo->GetName(), "textures/foo");
	EXPECT_NE(Common().Output().find("parsing material textures/foo"), std::string::npos);
	// The record is parsed by now, so the second lookup must not parse it again.
	Common().Clear();
	declManagerLocal.FindType(DECL_MATERIAL, "textures/foo");
	EXPECT_EQ(Common().Output().find("parsing"), std::string::npos);
	decl_show.SetInteger(2);
	EXPECT_EQ(decl_show.GetInteger(), 2);
	declManagerLocal.FindType(DECL_MATERIAL, "textures/foo");
	EXPECT_NE(Common().Output().find("referencing material textures/foo"), std::string::npos);
	decl_show.SetInteger(0);

	// Out of range: an error of the common object, not a crash.
	EXPECT_THROW(declManagerLocal.DeclByIndex(DECL_MATERIAL, 5), kaException);
}

TEST_F(DeclManagerTest, ObserversSeeTheLookupsOfTheirThread) {
	Put("materials/a.mtr", "m1 { }\nm2 { }\n");
	declManagerLocal.Init();
	std::vector<std::string> seen;
	{
		// Observers stack by scope. The innermost one is told first, then those around it, and
		// each one stops listening when its scope ends.
		kaDeclReferenceObserver outer(&seen, [](void *data, const kaDecl *decl) {
			static_cast<std::vector<std::string> *>(data)->push_back(std::string("outer:") + decl->GetName());
		});
		{
			kaDeclReferenceObserver inner(&seen, [](void *data, const kaDecl *decl) {
				static_cast<std::vector<std::string> *>(data)->push_back(std::string("inner:") + decl->GetName());
			});
			declManagerLocal.FindMaterial("m1");
		}
		// Index 1 is m2. The call that parses is reported to the observer, the one without parsing
		// is not.
		declManagerLocal.DeclByIndex(DECL_MATERIAL, 1, true);
		declManagerLocal.DeclByIndex(DECL_MATERIAL, 1, false);
	}
	declManagerLocal.FindMaterial("m2");
	// The last lookup of m2 came after both observers were gone, so it adds nothing.
	EXPECT_EQ(seen, (std::vector<std::string>{"inner:m1", "outer:m1", "outer:m2"}));
}

TEST_F(DeclManagerTest, PackedStubsReadTheirSourceFile) {
	const std::string source = "material textures/real { fetched }\n";
	Put("materials/real.mtr", source);
	declManagerLocal.Init();
	kaDeclLocal *real = Record(DECL_MATERIAL, "textures/real");
	ASSERT_NE(real, nullptr);

	// A stub holds an offset and a length into the source file. Here it covers the file from 0 and
	// leaves out the final line feed, 34 of 35 bytes.
	real->SetText(("{ STUB: 0 " + std::to_string(source.size() - 1) + " }").c_str());
	const uint32_t stubChecksum = real->checksum;
	real->ParseLocal(false);
	EXPECT_TRUE(real->textFromStub);
	EXPECT_EQ(ManagerText(real), "material textures/real { fetched }");
	// The fetched text does not change the checksum, which stays that of the stub.
	EXPECT_EQ(real->checksum, stubChecksum);
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "You should precache: textures/real"));

	// A stub reaching past the end of its file is parsed as it stands.
	real->SetText("{ STUB: 30 100 }");
	Common().Clear();
	real->ParseLocal(false);
	// The stub asks for bytes 30 to 130 of a file of 35, so the record keeps the stub as its text.
	EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, "Packed decl stub for textures/real is outside materials/real.mtr (100 bytes at 30)."));
	EXPECT_EQ(ManagerText(real), "{ STUB: 30 100 }");
}

// Its every parse makes the record default again, which parses again.
class SelfDefaulting : public kaDeclPlain {
public:
	bool Parse(const char *, const int, bool) override {
		base->MakeDefault();
		return false;
	}
};

TEST_F(DeclManagerTest, ADefaultThatKeepsDefaultingStopsTheEngine) {
	declManagerLocal.Init();
	declManagerLocal.RegisterDeclType("loop", 20, kaDeclAllocator<SelfDefaulting>);
	// Each default parses, and that parse makes a default again; the manager limits this nesting
	// and ends it with a fatal error.
	EXPECT_THROW(declManagerLocal.FindType(20, "x"), kaFatalErrorForTest);
	// The nesting count unwound with the error: an ordinary default works afterwards.
	const kaDecl *skin = declManagerLocal.FindType(DECL_SKIN, "plain");
	EXPECT_EQ(skin->GetState(), DECL_STATE_DEFAULTED);
}

} // namespace

namespace {

// Its parse looks up the declaration its text names, as entity definitions do with their models.
class Nesting : public kaDeclPlain {
public:
	bool Parse(const char *text, const int length, bool noCaching) override {
		// Runs the plain parse first, so the lookup of the named record happens in the middle of
		// this record's own parse.
		kaDeclPlain::Parse(text, length, noCaching);
		const std::string body(text, static_cast<size_t>(length));
		const size_t open = body.find('{');
		// Takes what lies between "{ " and " }". For "{ inner }" the braces are at 0 and 8, so the
		// 8 - 0 - 3 = 5 characters from position 2 remain.
		const std::string inner = body.substr(open + 2, body.rfind('}') - open - 3);
		if (!inner.empty()) {
			declManager->FindType(GetType(), inner.c_str());
		}
		return true;
	}
};

TEST_F(DeclManagerTest, NestedParsesAreIndentedAndPlaybackForwardsTolerateNone) {
	declManagerLocal.Init();
	// The type must be registered before its folder, because registering the folder scans the
	// files and needs the type.
	declManagerLocal.RegisterDeclType("nest", 21, kaDeclAllocator<Nesting>);
	Put("nest/a.nest", "outer { inner }\ninner { }\n");
	declManagerLocal.RegisterDeclFolder("nest", ".nest", 21);
	decl_show.SetInteger(1);
	Common().Clear();
	declManagerLocal.FindType(21, "outer");
	decl_show.SetInteger(0);
	// The inner line follows directly and is indented by four spaces, one nesting level, because
	// it is logged while outer is still being parsed.
	EXPECT_NE(Common().Output().find("parsing nest outer\n    parsing nest inner\n"), std::string::npos)
	    << Common().Output();

	EXPECT_FALSE(declManagerLocal.StartPlaybackRecord(nullptr));
	EXPECT_FALSE(declManagerLocal.SetPlaybackData(nullptr, 10, 0, nullptr));
	// Unlike the other three calls, reading from no playback returns true.
	EXPECT_TRUE(declManagerLocal.GetPlaybackData(nullptr, 0, 10, 5, nullptr));
	EXPECT_FALSE(declManagerLocal.FinishPlayback(nullptr));
}

} // namespace

namespace {

TEST_F(DeclManagerTest, GuidedDeclarationsStoreTheirExpansion) {
	// A guide supplies the whole body of a declaration, with the outer braces kept. An inline
	// guide is replaced within a body, and its own braces are dropped.
	Put("guides/base.guide", "guide wall( image, scale ) { { diffusemap image scale } }\n"
	                         "inlineGuide bump( image ) { bumpmap image }\n");
	const std::string text = "guide material textures/g wall( g1, 2 )\ntextures/h { a inlineGuide bump( h1 ) b }\n";
	Put("materials/g.mtr", text);
	declManagerLocal.Init();
	EXPECT_NE(Common().Output().find("Loading guides.... 2 loaded\n"), std::string::npos);
	EXPECT_EQ(ManagerText(Record(DECL_MATERIAL, "textures/g")), "{ { diffusemap g1 2 } }");
	EXPECT_EQ(ManagerText(Record(DECL_MATERIAL, "textures/h")), "{ a bumpmap h1 b }");
	// The spans still cover the file as written.
	EXPECT_EQ(JoinSpans(Record(DECL_MATERIAL, "textures/g")->sourceFile, text), text.substr(0, text.size() - 1));
}

} // namespace

namespace {

TEST_F(DeclManagerTest, AListedFileThatCannotBeOpenedIsSkippedWithAWarning) {
	const struct {
		const char *what;
		const char *name;
		bool link;  // a link to nothing, else a file holding a declaration
	} cases[] = {
	    {"backslash in the name", "back\\slash.mtr", false},
	    {"dangling link", "dangling.mtr", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The sound file is there to show that the scan goes on after the one that cannot be
		// opened.
		Put("materials/good.mtr", "textures/good { ok }\n");
		const std::string path = PathOf(std::string("materials/") + c.name);
		if (c.link) {
			std::filesystem::create_symlink(PathOf("materials/missing"), path);
		} else {
			Put(std::string("materials/") + c.name, "textures/odd { odd }\n");
		}
		EXPECT_NO_THROW(declManagerLocal.Init());
		EXPECT_TRUE(ManagerAnyWarningHas(Common().warnings, std::string("materials/") + c.name)) << Common().Output();
		EXPECT_EQ(ManagerText(Record(DECL_MATERIAL, "textures/good")), "{ ok }");
		declManagerLocal.Shutdown();
		Common().Clear();
		std::filesystem::remove(path);
		// The folder listing is cached; without clearing it the next case could still see the file
		// just removed.
		fsl.ClearDirCache();
	}
}

TEST_F(DeclManagerTest, GuideExpansionsOfOneScanHaveACapInTotal) {
	// Each call expands to about 4 MB, under the cap of one expansion; twelve pass the cap of a scan.
	std::string definition;
	// The body names the parameter 4000 times and the argument has 1000 characters, so one
	// expansion has about 4000 * 1001 = 4004000 characters.
	for (int i = 0; i < 4000; i++) {
		definition += "p ";
	}
	Put("guides/big.guide",
	    "guide big( p ) { " + definition + "}\ninlineGuide ibig( p ) { " + definition + "}\n");
	const std::string argument(1000, 'x');
	const struct {
		const char *what;
		std::string call;
	} cases[] = {
	    {"guided", "guide material textures/g%d big( " + argument + " )\n"},
	    {"inline", "textures/g%d { inlineGuide ibig( " + argument + " ) }\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::string text;
		for (int i = 0; i < 12; i++) {
			// Works on a copy, because replace changes the string and the pattern is needed for
			// all twelve calls.
			std::string call = c.call;
			text += call.replace(call.find("%d"), 2, std::to_string(i));
		}
		text += "textures/after { plain }\n";
		Put("materials/g.mtr", text);
		declManagerLocal.Init();
		size_t warned = 0;
		for (const std::string &warning : Common().warnings) {
			// Adds the result of the comparison, 1 for a match and 0 otherwise.
			warned += warning.find("guides of one load expand past") != std::string::npos;
		}
		// One warning for the whole load, not one for each call refused after the cap is reached.
		EXPECT_EQ(warned, 1u) << Common().Output();
		EXPECT_GT(ManagerText(Record(DECL_MATERIAL, "textures/g0")).size(), 4000000u);
		// A refused call is not expanded, so the record stays close to the size of its argument of
		// 1000 characters.
		EXPECT_LT(ManagerText(Record(DECL_MATERIAL, "textures/g11")).size(), 2000u);
		// Reaching the cap stops the expansions but not the scan, so plain declarations after it
		// are still defined.
		EXPECT_EQ(ManagerText(Record(DECL_MATERIAL, "textures/after")), "{ plain }");
		declManagerLocal.Shutdown();
		Common().Clear();
	}
}

// Start-up scans folder after folder; the cap holds for all of them together, and a reload gets
// a budget of its own.
TEST_F(DeclManagerTest, GuideExpansionsOfOneStartUpHaveACapInTotalAcrossFolders) {
	std::string definition;
	for (int i = 0; i < 4000; i++) {
		definition += "p ";
	}
	Put("guides/big.guide", "inlineGuide ibig( p ) { " + definition + "}\n");
	const std::string argument(1000, 'x');
	// Six calls of about 4 MB in each of two folders: each folder stays under the cap, both pass it.
	const struct {
		const char *file;
		const char *prefix;
		declType_t type;
	} folders[] = {{"materials/g.mtr", "textures/g", DECL_MATERIAL}, {"skins/g.skin", "skins/g", DECL_SKIN}};
	for (const auto &f : folders) {
		std::string text;
		for (int i = 0; i < 6; i++) {
			text += std::string(f.prefix) + std::to_string(i) + " { inlineGuide ibig( " + argument + " ) }\n";
		}
		Put(f.file, text);
	}
	// Counts the cap warnings in the log as it stands at the time of the call, so it can be used
	// again after a clear.
	const auto warnings = [this] {
		size_t warned = 0;
		for (const std::string &warning : Common().warnings) {
			warned += warning.find("guides of one load expand past") != std::string::npos;
		}
		return warned;
	};
	declManagerLocal.Init();
	EXPECT_EQ(warnings(), 1u) << Common().Output();
	// Materials are scanned before skins. Their six calls still fit into the budget, so the cap is
	// reached among the skins, and the last of those stays unexpanded.
	EXPECT_GT(ManagerText(Record(DECL_MATERIAL, "textures/g5")).size(), 4000000u);
	EXPECT_LT(ManagerText(Record(DECL_SKIN, "skins/g5")).size(), 2000u);
	// Outside start-up and its scans nothing is charged.
	declManagerLocal.BeginLevelLoad();
	declManagerLocal.EndLevelLoad();
	Common().Clear();
	declManagerLocal.Reload(true);
	// The reload expands everything again from a fresh budget, so it may reach the cap once more
	// but warn no more than once.
	EXPECT_LE(warnings(), 1u) << Common().Output();
	declManagerLocal.Shutdown();
	Common().Clear();
}

TEST_F(DeclManagerTest, PackedIndexesMoveNamedRecordsAsideEvenWithAnEmptyName) {
	declManagerLocal.Init();
	// ".x" is made canonical to the empty name: a real record all the same.
	kaDeclLocal *unnamed = declManagerLocal.FindTypeWithoutParsing(DECL_SKIN, ".x", true);
	// Keeps the public object as well, to check that it survives when its record is moved.
	const kaDecl *held = declManagerLocal.DeclByIndex(DECL_SKIN, unnamed->Index(), false);
	ASSERT_EQ(unnamed->Index(), 0);

	// The last argument asks for a fixed index. Slot 0 is taken by a real record, which is moved
	// to the end, index 1, and not overwritten.
	kaDeclLocal *packed = declManagerLocal.FindTypeWithoutParsing(DECL_SKIN, "skins/packed", true, 0);
	EXPECT_EQ(packed->Index(), 0);
	EXPECT_EQ(unnamed->Index(), 1);
	// The move changes the index but keeps the object, so pointers handed out earlier still belong
	// to the same record.
	EXPECT_EQ(unnamed->self, held);
	// ".y" also becomes the empty name, so it finds the moved record.
	EXPECT_EQ(declManagerLocal.FindTypeWithoutParsing(DECL_SKIN, ".y", false), unnamed);

	// Gaps below a recorded index are placeholders, and a record taking the slot replaces them.
	declManagerLocal.FindTypeWithoutParsing(DECL_SKIN, "skins/far", true, 4);
	// Indexes 0 and 1 are in use, so a record at 4 needs placeholders at 2 and 3, five slots in
	// all.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_SKIN), 5);
	EXPECT_TRUE(declManagerLocal.RecordByIndex(DECL_SKIN, 2)->placeholder);
	declManagerLocal.FindTypeWithoutParsing(DECL_SKIN, "skins/mid", true, 2);
	// Filling a gap replaces the placeholder in its slot and does not add a new one.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_SKIN), 5);
	EXPECT_STREQ(declManagerLocal.RecordByIndex(DECL_SKIN, 2)->GetName(), "skins/mid");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
