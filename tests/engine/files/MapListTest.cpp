// The numbered map list over map declarations and add-on archives, level shots, and the map-path
// operations add-on staging uses. Archives are written by Python's zipfile.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "engine/common/Exception.h"
#include "support/DeclFixture.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

std::string MapListValue(const kaDict *dict, const char *key) {
	const kaKeyValue *kv = dict != nullptr ? dict->FindKey(key) : nullptr;
	return kv != nullptr ? kv->Value().c_str() : "<none>";
}

// Maps come from two sources here: declarations written by DefineMaps and the addon.conf of
// archives mounted by AddPak. Both must be set up before a test asks the file system for maps.
class MapListTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// The base fixture has to be up first; RegisterDeclFolder in DefineMaps then works on the
		// initialised manager.
		declManagerLocal.Init();
	}

	// Loads an archive written below the scratch folder, on the search chain or among the add-on
	// packs kept off it.
	pack_t *AddPak(const std::string &name, const std::vector<std::string> &members, bool onChain) {
		const std::string path = root + "/" + name;
		// Each member is written as "name=content", so "maps/plain.map=p" is a file holding the
		// single letter p.
		WriteTestPak(path, members);
		pack_t *pak = fsl.LoadZipFile(path.c_str());
		// A fatal assertion would need a function returning void, so this one reports the failure
		// and goes on.
		EXPECT_NE(pak, nullptr) << name;
		searchNode_t *node = new searchNode_t;
		node->pack = pak;
		onChain ? fsl.AppendSearchNode(node) : fsl.AppendAddonPackNode(node);
		return pak;
	}

	void DefineMaps(const std::string &text) {
		// The file is written before its folder is registered, since registering is the last step
		// before maps are asked for.
		Put("def/maps.mapdef", text);
		declManagerLocal.RegisterDeclFolder("def", ".mapdef", DECL_MAPDEF);
	}

	// The buffer has one '#' more than the size passed on. If that character changes, the call
	// wrote past its limit.
	std::string Levelshot(const char *map, int size = 1024) {
		std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
		fsl.FindMapScreenshot(map, buffer.data(), size);
		EXPECT_EQ(buffer[static_cast<size_t>(size)], '#');
		return buffer.data();
	}
};

TEST_F(MapListTest, DeclarationsComeFirstThenTheAddonEntriesOfTheChainThenOfTheAddonList) {
	DefineMaps("mapDef game/first { \"name\" \"First\" \"size\" \"4\" }\n"
	           "mapDef game/second { \"name\" \"Second\" }\n"
	           "mapDef game/third { }\n");
	AddPak("a_off.pk4", {"addon.conf=addonDef { } mapDef maps/off.map { \"name\" \"Off\" }"}, false);
	AddPak("b_plain.pk4", {"maps/plain.map=p"}, true);
	AddPak("c_chain.pk4",
	       {"addon.conf=addonDef { } mapDef maps/one.map { \"name\" \"One\" } mapDef maps/two.map { \"name\" \"Two\" }"},
	       true);
	// A definition that failed to parse declares nothing.
	AddPak("d_broken.pk4", {"addon.conf=addonDef { 12 } mapDef maps/broken.map { }"}, true);

	// Three declarations, then One and Two from the chain, then Off. b_plain.pk4 has no definition
	// and adds nothing. Off is loaded first but comes last, at index 5.
	ASSERT_EQ(fsl.GetNumMaps(), 6);
	const kaDict *first = fsl.GetMapDecl(0);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(MapListValue(first, "path"), "game/first");
	EXPECT_EQ(MapListValue(first, "name"), "First");
	EXPECT_EQ(MapListValue(first, "size"), "4");
	const std::vector<std::pair<int, std::string>> names = {
		{1, "Second"}, {3, "One"}, {4, "Two"}, {5, "Off"}};
	// Because the dictionary is shared, each value must be read before the next call.
	for (const auto &[index, name] : names) {
		const kaDict *map = fsl.GetMapDecl(index);
		// One shared dictionary, overwritten by each call.
		EXPECT_EQ(map, first);
		EXPECT_EQ(MapListValue(map, "name"), name) << index;
	}
	// The previous call filled in "Off". This map has no name, so the old value must be gone and
	// not show through.
	EXPECT_EQ(MapListValue(fsl.GetMapDecl(2), "name"), "<none>");
	EXPECT_EQ(MapListValue(fsl.GetMapDecl(4), "path"), "maps/two.map");
	// One past the end gives null, while a negative index is an error that throws.
	EXPECT_EQ(fsl.GetMapDecl(6), nullptr);
	EXPECT_THROW(fsl.GetMapDecl(-1), kaException);
	EXPECT_EQ(Common().errors.back(), "kaFileSystemLocal::GetMapDecl -1: not found\n");
}

TEST_F(MapListTest, LevelShotsComeFromTheDeclarationTheLoadingScreensOrTheAddonArchives) {
	DefineMaps("mapDef game/declared { \"loadimage\" \"gfx/custom/declared_shot.tga\" }\n"
	           "mapDef game/blank { \"loadimage\" \"\" }\n");
	// These three are loose standard pictures. declared.tga exists so that the declaration has
	// something to win against, and blank.tga serves the declaration whose loadimage is empty.
	Put("gfx/guis/loadscreens/declared.tga", "standard");
	Put("gfx/guis/loadscreens/blank.tga", "standard");
	Put("gfx/guis/loadscreens/loose.tga", "standard");
	AddPak("chain.pk4", {"addon.conf=addonDef { }", "gfx/guis/loadscreens/onchain.tga=in an archive on the chain"},
	       true);
	// This archive is off the chain, so its picture cannot be opened by its own path; the answer
	// is the path of a copy made under guis/assets/splash/addon.
	AddPak("off.pk4", {"addon.conf=addonDef { }", "gfx/guis/loadscreens/offchain.tga=picture"}, false);
	const struct {
		const char *map;
		const char *answer;
	} cases[] = {
		// The declaration wins even over a standard picture.
		{"maps/game/declared.map", "gfx/custom/declared_shot.tga"},
		{"MAPS\\game\\declared", "gfx/custom/declared_shot.tga"},
		{"maps/game/blank.map", "gfx/guis/loadscreens/blank.tga"},
		{"maps/loose.map", "gfx/guis/loadscreens/loose.tga"},
		{"maps/x/onchain.map", "gfx/guis/loadscreens/onchain.tga"},
		{"maps/nothing.map", "gfx/guis/loadscreens/generic.tga"},
		{"", "gfx/guis/loadscreens/generic.tga"},
		{nullptr, "gfx/guis/loadscreens/generic.tga"},
		{"maps/game/offchain.map", "guis/assets/splash/addon/offchain.tga"},
		// Only the file name of the map names the picture and its copy.
		{"..\\..\\..\\offchain.map", "guis/assets/splash/addon/offchain.tga"},
		{"maps/../../offchain", "guis/assets/splash/addon/offchain.tga"},
	};
	// generic.tga is the answer when nothing matches, and for an empty or null map, although the
	// test writes no such file.
	for (const auto &c : cases) {
		EXPECT_EQ(Levelshot(c.map), c.answer) << (c.map != nullptr ? c.map : "null");
	}
	// Every answer is cut to fit.
	EXPECT_EQ(Levelshot("maps/game/offchain.map", 10), "guis/asse");
	EXPECT_EQ(Levelshot("maps/game/declared.map", 1), "");

	EXPECT_EQ(ReadFileBytes(PathOf("guis/assets/splash/addon/offchain.tga")), "picture");
	// Nothing else was written anywhere below the scratch folder.
	int files = 0;
	// Counts real files of that name. The one inside off.pk4 does not count, so a total of 1 means
	// that the names with ".." made no copy elsewhere.
	for (const auto &entry : fs::recursive_directory_iterator(root)) {
		files += entry.is_regular_file() && entry.path().filename() == "offchain.tga";
	}
	EXPECT_EQ(files, 1);
}

TEST_F(MapListTest, AnAddonPictureIsCopiedOnceAndAgainWhenItsCopyDiffersInLength) {
	AddPak("off.pk4", {"addon.conf=addonDef { }", "gfx/guis/loadscreens/offchain.tga=picture"}, false);
	const std::string copy = PathOf("guis/assets/splash/addon/offchain.tga");
	ASSERT_EQ(Levelshot("offchain"), "guis/assets/splash/addon/offchain.tga");
	ASSERT_EQ(ReadFileBytes(copy), "picture");

	// An old stamp shows whether the copy is written again.
	const fs::file_time_type old = fs::last_write_time(copy) - std::chrono::hours(24 * 365);
	// A rewrite would set the current time, so a stamp still a year old proves that the copy was
	// left alone.
	fs::last_write_time(copy, old);
	EXPECT_EQ(Levelshot("offchain"), "guis/assets/splash/addon/offchain.tga");
	EXPECT_EQ(fs::last_write_time(copy), old);

	// Three bytes against the seven of "picture": the length differs, which is what triggers a new
	// copy.
	WriteFile(copy, "pic");
	// Writing the file renewed its stamp; setting it back leaves the length as the difference to
	// notice.
	fs::last_write_time(copy, old);
	// Remembered folder listings would otherwise still stand after the change on disk.
	fsl.ClearDirCache();
	EXPECT_EQ(Levelshot("offchain"), "guis/assets/splash/addon/offchain.tga");
	EXPECT_EQ(ReadFileBytes(copy), "picture");
}

TEST_F(MapListTest, MapReferencesNormalise) {
	const struct {
		const char *text;
		bool ok;
		const char *out;
	} cases[] = {
		{"\"GAME\\M05_Bio\"", true, "maps/game/m05_bio.map"},
		{"  \tmaps/Test.MAP \t\r\n", true, "maps/test.map"},
		{"Maps/X.map", true, "maps/x.map"},
		{"m1 extra", true, "maps/m1.map"},
		{"m1\t2", true, "maps/m1.map"},
		{"\"Quoted\" ", true, "maps/quoted.map"},
		{"maps/v1.2/m", true, "maps/v1.2/m.map"},
		{"", false, ""},
		{nullptr, false, ""},
		{"   ", false, ""},
		{"\"\"", false, ""},
		{".map", false, ""},
	};
	for (const auto &c : cases) {
		// Starts out filled, so a refused reference must be seen to empty it.
		kaStr out("left over");
		// "GAME\M05_Bio" in quotes loses them, turns its backslash round, goes to lower case and
		// gains "maps/" and ".map". Text after inner white space is cut off, and the dot in "v1.2"
		// belongs to a folder, so ".map" is still added.
		EXPECT_EQ(fsl.NormalizeMapPath(c.text, out), c.ok) << (c.text != nullptr ? c.text : "null");
		EXPECT_STREQ(out.c_str(), c.out) << (c.text != nullptr ? c.text : "null");
	}
}

TEST_F(MapListTest, AnAddonArchiveProvidesTheMapsItHoldsOrDeclares) {
	// held.map is a member and declared.map is named in addon.conf alone; either is enough. The
	// definition with an empty name must not make the empty map count as provided.
	const pack_t *addon =
	    AddPak("addon.pk4", {"addon.conf=addonDef { } mapDef maps/game/declared.map { } mapDef \"\" { }",
	                         "maps/game/held.map=h"},
	           false);
	const pack_t *plain = AddPak("plain.pk4", {"maps/game/held.map=h"}, true);
	const struct {
		const char *map;
		bool provided;
	} cases[] = {
		{"maps/game/held.map", true}, {"MAPS/Game/Held.map", true},  {"maps/game/declared.map", true},
		{"maps\\GAME\\declared.map", true}, {"maps/game/other.map", false}, {"", false}, {nullptr, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(fsl.AddonPackProvidesMap(addon, c.map), c.provided) << (c.map != nullptr ? c.map : "null");
	}
	// It holds the same member but has no addon.conf, so it is not an add-on archive.
	EXPECT_FALSE(fsl.AddonPackProvidesMap(plain, "maps/game/held.map"));
	EXPECT_FALSE(fsl.AddonPackProvidesMap(nullptr, "maps/game/held.map"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
