// The content key the level-load cache ties every item to, checked against the text a Python script
// builds from the archives themselves (zipfile's directory, the CRC-32s folded through openssl's
// MD4, the file sizes), and the changes that must give another key.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cache/LevelLoadCache.h"
#include "engine/files/FileSystemLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// argv: game, base, then "p" path addonSearched, "d" gameDir, or "pure" path, each as words.
const char *const KEY_SCRIPT = R"(import os, sys, struct, subprocess, zipfile
def checksum(path):
    crcs = b''.join(struct.pack('<I', i.CRC) for i in zipfile.ZipFile(path).infolist() if i.file_size)
    d = subprocess.run(['openssl', 'dgst', '-md4', '-provider', 'legacy', '-provider', 'default', '-binary'],
                       input=crcs, capture_output=True, check=True).stdout
    w = struct.unpack('<4I', d)
    return w[0] ^ w[1] ^ w[2] ^ w[3]
args = sys.argv[1:]
out = 'game=%s|base=%s|' % (args[0], args[1])
pure = ''
i = 0
rest = args[2:]
while rest:
    kind = rest.pop(0)
    if kind == 'p':
        path, addon = rest.pop(0), rest.pop(0)
        out += 'p%d=%s:%08x:%d:%d:%s|' % (i, os.path.basename(path).lower(), checksum(path),
                                           os.path.getsize(path), len(zipfile.ZipFile(path).infolist()), addon)
        i += 1
    elif kind == 'd':
        out += 'd%d=%s|' % (i, rest.pop(0).lower())
        i += 1
    else:
        pure += '%08x,' % checksum(rest.pop(0))
print(out + 'pure=' + pure)
)";

// Each test builds a search chain by hand; the order of the AddDir and AddPak calls is the order
// of the chain, and so of the numbered parts of the key.
class ContentKeyTest : public LocalFileSystemTest {
protected:
	ContentKeyTest() : LocalFileSystemTest("content-key") {}

	void TearDown() override {
		// The pure list holds plain pointers to packs that also hang in the chain, so it is
		// emptied before the chain is cleared. The variables are static and outlive the fixture,
		// hence the reset below.
		fsl.purePacks.Clear();
		fsl.ClearSearchChain();
		kaFileSystemLocal::fs_game.SetString("basevlq");
		kaFileSystemLocal::fs_game_base.SetString("");
	}

	// Only the node is made, no folder on disk: the key takes just the name from a directory.
	void AddDir(const char *gameDir) {
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = root.c_str();
		node->dir->gameDir = gameDir;
		fsl.AppendSearchNode(node);
	}

	pack_t *AddPak(const std::string &relative, const std::vector<std::string> &members) {
		const std::string path = root + "/" + relative;
		// EXPECT is used because the ASSERT macros need a function returning void. The caller
		// therefore has to check the result for null.
		EXPECT_NE(WriteTestPak(path, members), 0u);
		pack_t *pak = fsl.LoadZipFile(path.c_str());
		EXPECT_NE(pak, nullptr) << path;
		if (pak != nullptr) {
			searchNode_t *node = new searchNode_t;
			node->pack = pak;
			fsl.AppendSearchNode(node);
		}
		return pak;
	}

	std::string Key() {
		kaStr key;
		fsl.BuildLevelLoadContentKey(key);
		return key.c_str();
	}

	std::string ScriptKey(const std::vector<std::string> &args) {
		const std::vector<std::string> lines = PythonLines(KEY_SCRIPT, args);
		// A real key starts with "game=", so the placeholder can never match one, and a failed
		// script shows up as such in the comparison.
		return lines.size() == 1 ? lines[0] : "<script failed>";
	}
};

TEST_F(ContentKeyTest, KeyOfAChainIsTheTextBuiltFromItsArchives) {
	// Mixed case is deliberate: the fs_game value enters the key as written, while folder and
	// archive names are lowered. The key runs
	// game=MyMod|base=basevlq|d0=mymod|p1=zz_mod.pk4:...:3:0|d2=basevlq|p3=pak0.pk4:... and so on,
	// with one counter shared by folders and archives.
	kaFileSystemLocal::fs_game.SetString("MyMod");
	kaFileSystemLocal::fs_game_base.SetString("basevlq");
	AddDir("MyMod");
	// The empty member counts as one of the three entries but adds no CRC to the checksum, which
	// covers the other two.
	pack_t *modPak = AddPak("MyMod/Zz_Mod.PK4", {"maps/m.map=mod map", "empty.txt=", "def/a.def=a"});
	AddDir("BaseVLQ");
	pack_t *runtime = AddPak("basevlq/pak0.pk4", {"default.cfg=bind x y"});
	pack_t *addon = AddPak("tzbase/addon_one.pk4", {"addon.conf=addon { }", "maps/a.map=a"});
	ASSERT_NE(addon, nullptr);
	addon->addonSearched = true;
	ASSERT_NE(modPak, nullptr);
	ASSERT_NE(runtime, nullptr);
	// Added in the opposite order to the chain, so the pure part must follow this list: the
	// runtime archive's checksum first, then the mod's.
	fsl.purePacks.Append(runtime);
	fsl.purePacks.Append(modPak);

	const std::string key = Key();
	EXPECT_EQ(key, ScriptKey({"MyMod", "basevlq", "d", "MyMod", "p", root + "/MyMod/Zz_Mod.PK4", "0", "d", "BaseVLQ",
	                          "p", root + "/basevlq/pak0.pk4", "0", "p", root + "/tzbase/addon_one.pk4", "1", "pure",
	                          root + "/basevlq/pak0.pk4", "pure", root + "/MyMod/Zz_Mod.PK4"}));
	// Nothing of the checkout's or the temporary folder's path enters the key.
	EXPECT_EQ(key.find(root), std::string::npos);
}

TEST_F(ContentKeyTest, AnyChangeToWhatTheChainOffersChangesTheKey) {
	AddDir("basevlq");
	pack_t *pak = AddPak("tzbase/pak000.pk4", {"a.txt=a"});
	ASSERT_NE(pak, nullptr);
	const std::string before = Key();
	EXPECT_EQ(before, Key()); // rebuilt the same for an unchanged chain

	// Each change comes with its exact reverse, so it is tested alone against the same starting
	// key.
	struct change_t {
		const char *what;
		std::function<void()> apply;
		std::function<void()> undo;
	};
	const std::vector<change_t> changes = {
	    {"fs_game", [] { kaFileSystemLocal::fs_game.SetString("othermod"); },
	     [] { kaFileSystemLocal::fs_game.SetString("basevlq"); }},
	    {"fs_game_base", [] { kaFileSystemLocal::fs_game_base.SetString("tzxbase"); },
	     [] { kaFileSystemLocal::fs_game_base.SetString(""); }},
	    {"add-on state", [pak] { pak->addonSearched = true; }, [pak] { pak->addonSearched = false; }},
	    {"pure list", [this, pak] { fsl.purePacks.Append(pak); }, [this] { fsl.purePacks.Clear(); }},
	    {"content", [pak] { pak->checksum ^= 1; }, [pak] { pak->checksum ^= 1; }},
	};
	// The check after undo also catches a key that was remembered instead of built anew. For
	// "content" the same XOR serves both ways, as flipping the lowest bit twice restores the
	// checksum; the archive on disk never changes.
	for (const change_t &change : changes) {
		change.apply();
		EXPECT_NE(Key(), before) << change.what;
		change.undo();
		EXPECT_EQ(Key(), before) << change.what;
	}

	// Comes last because it has no undo: the chain keeps the second archive, which adds a p2 part
	// after d0 and p1.
	AddPak("tzbase/pak001.pk4", {"b.txt=b"});
	EXPECT_NE(Key(), before) << "one more archive";
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
