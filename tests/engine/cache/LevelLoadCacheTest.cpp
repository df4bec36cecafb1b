// The level-load cache through the file system: generated caches written and read back under the
// content key, the gates of restricted and pure play, the session calls and the loose-directory
// cache they switch, and the stored entries, which a Python script reads on its own and which are
// refused when anything in them disagrees with the request.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cache/LevelLoadCache.h"
#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/files/File_Memory.h"
#include "engine/cvars/CVarSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

const generatedCacheKind_t COLLISION = GENERATED_CACHE_COLLISION;

class LevelLoadCacheTest : public LocalFileSystemTest {
protected:
	LevelLoadCacheTest() : LocalFileSystemTest("level-cache") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		MountSaveRoot("base");
		cacheRoot = root + "/cache";
		kaFileSystemLocal::fs_cachepath.SetString(cacheRoot.c_str());
		fsl.levelLoadCache = new kaLevelLoadCacheManager(&fsl);
	}

	void TearDown() override {
		kaFileSystemLocal::fs_restrict.SetBool(false);
		kaFileSystemLocal::fs_caseSensitiveOS.SetBool(true);
		kaFileSystemLocal::fs_cachepath.SetString("");
		fsl.purePacks.Clear();
		fsl.SetLooseDirectoryCacheActive(false);
		fsl.ClearSearchChain();
	}

	// The payload stored for the request, or "<none>".
	std::string Read(const char *name, unsigned int version = 2, const char *variant = "v") {
		kaFile *f = fsl.OpenGeneratedCacheRead(COLLISION, name, version, variant);
		if (f == nullptr) {
			return "<none>";
		}
		EXPECT_EQ(f->Tell(), 0);
		std::string bytes(static_cast<size_t>(f->Length()), '\0');
		EXPECT_EQ(f->Read(bytes.data(), f->Length()), f->Length());
		fsl.CloseFile(f);
		return bytes;
	}

	bool Write(const char *name, const std::string &payload, unsigned int version = 2, const char *variant = "v") {
		return fsl.WriteGeneratedCache(COLLISION, name, version, variant, payload.data(),
		                               static_cast<unsigned int>(payload.size()));
	}

	// Every file below a folder, relative to it.
	static std::vector<std::string> FilesBelow(const std::string &folder) {
		std::vector<std::string> files;
		if (fs::exists(folder)) {
			for (const auto &entry : fs::recursive_directory_iterator(folder)) {
				if (entry.is_regular_file()) {
					files.push_back(fs::relative(entry.path(), folder).string());
				}
			}
		}
		return files;
	}

	pack_t *AddPak(const std::string &relative, const std::vector<std::string> &members) {
		const std::string path = root + "/" + relative;
		EXPECT_NE(WriteTestPak(path, members), 0u);
		pack_t *pak = fsl.LoadZipFile(path.c_str());
		EXPECT_NE(pak, nullptr);
		if (pak != nullptr) {
			searchNode_t *node = new searchNode_t;
			node->pack = pak;
			fsl.AppendSearchNode(node);
		}
		return pak;
	}

	std::string cacheRoot;
};

TEST_F(LevelLoadCacheTest, PayloadIsReadBackUnderTheSameKeyAndMissedAfterAnArchiveIsAdded) {
	const std::string payload("VLMC\0\x01\xff payload", 15);
	ASSERT_TRUE(Write("maps/m.map", payload));
	EXPECT_EQ(Read("maps/m.map"), payload);
	// Every part of the request picks the entry.
	EXPECT_EQ(Read("maps/m.map", 3), "<none>");
	EXPECT_EQ(Read("maps/m.map", 2, "w"), "<none>");
	EXPECT_EQ(Read("maps/other.map"), "<none>");
	EXPECT_EQ(fsl.OpenGeneratedCacheRead(GENERATED_CACHE_WORLDS, "maps/m.map", 2, "v"), nullptr);

	// Rewriting replaces; nothing staged is left behind.
	ASSERT_TRUE(Write("maps/m.map", "second"));
	EXPECT_EQ(Read("maps/m.map"), "second");
	const std::vector<std::string> files = FilesBelow(cacheRoot);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(files[0].rfind("base/generated/collision/", 0), 0u) << files[0];

	AddPak("base/pak000.pk4", {"a.txt=a"});
	EXPECT_EQ(Read("maps/m.map"), "<none>");
	ASSERT_TRUE(Write("maps/m.map", "under the new key"));
	EXPECT_EQ(Read("maps/m.map"), "under the new key");

	fsl.DiscardGeneratedCache(COLLISION, "maps/m.map", 2, "v");
	EXPECT_EQ(Read("maps/m.map"), "<none>");
	EXPECT_EQ(FilesBelow(cacheRoot).size(), 1u); // the entry of the old key stays until overwritten
}

TEST_F(LevelLoadCacheTest, RestrictBlocksReadsOnlyAndAPureListBlocksBoth) {
	pack_t *pak = AddPak("base/pak000.pk4", {"a.txt=a"});
	ASSERT_NE(pak, nullptr);
	struct gate_t {
		bool restrict;
		bool pure;
		bool reads;
		bool writes;
	};
	for (const gate_t &gate : {gate_t{false, false, true, true}, gate_t{true, false, false, true},
	                           gate_t{false, true, false, false}, gate_t{true, true, false, false}}) {
		SCOPED_TRACE(testing::Message() << "restrict " << gate.restrict << " pure " << gate.pure);
		kaFileSystemLocal::fs_restrict.SetBool(gate.restrict);
		fsl.purePacks.Clear();
		if (gate.pure) {
			fsl.purePacks.Append(pak);
		}
		EXPECT_EQ(fsl.GeneratedCacheReadsRefused(), !gate.reads);
		EXPECT_EQ(fsl.GeneratedCacheReadsEnabled(COLLISION), gate.reads);
		EXPECT_EQ(fsl.GeneratedCacheWritesEnabled(COLLISION), gate.writes);
		EXPECT_EQ(Write("maps/m.map", "payload"), gate.writes);
		// The entry is there (written now or before, under the same key) when writes are allowed.
		EXPECT_EQ(Read("maps/m.map"), gate.reads ? "payload" : "<none>");
		if (gate.writes && !gate.reads) {
			kaFileSystemLocal::fs_restrict.SetBool(false);
			EXPECT_EQ(Read("maps/m.map"), "payload") << "written while restricted";
		}
		fsl.DiscardGeneratedCache(COLLISION, "maps/m.map", 2, "v"); // never gated
		kaFileSystemLocal::fs_restrict.SetBool(false);
		fsl.purePacks.Clear();
		EXPECT_EQ(Read("maps/m.map"), "<none>");
	}
}

TEST_F(LevelLoadCacheTest, WithoutAManagerEveryHookAnswersNoneOrFalse) {
	delete fsl.levelLoadCache;
	fsl.levelLoadCache = nullptr;
	EXPECT_FALSE(fsl.GeneratedCacheReadsEnabled(COLLISION));
	EXPECT_FALSE(fsl.GeneratedCacheWritesEnabled(COLLISION));
	EXPECT_FALSE(Write("maps/m.map", "payload"));
	EXPECT_EQ(Read("maps/m.map"), "<none>");
	fsl.DiscardGeneratedCache(COLLISION, "maps/m.map", 2, "v");
	fsl.BeginLevelLoadCache("maps/m", "singleplayer", "", "settings");
	fsl.RecordLevelLoadResource(LEVEL_LOAD_RESOURCE_NONE, "a", "b", 0, 3);
	fsl.FinishLevelLoadCache(true);
	FS_ReleaseLevelLoadCache(); // fileSystemLocal's, which has no session either
	fsl.CancelLevelLoadCache();
	kaFile *file = new kaFile_Memory("x", "abc", 3);
	EXPECT_EQ(fsl.UsePreloadedLevelLoadSource("x", file), file);
	delete file;
	EXPECT_EQ(fsl.UsePreloadedLevelLoadSource("x", nullptr), nullptr);
	EXPECT_TRUE(FilesBelow(cacheRoot).empty());
}

TEST_F(LevelLoadCacheTest, KindsTheCacheDoesNotKeepAndOversizedRequestsAreRefused) {
	const std::string big(LEVEL_CACHE_MAX_NAME + 1, 'n');
	EXPECT_FALSE(fsl.GeneratedCacheReadsEnabled(GENERATED_CACHE_NONE));
	EXPECT_TRUE(fsl.GeneratedCacheWritesEnabled(GENERATED_CACHE_IMAGES));
	EXPECT_FALSE(fsl.GeneratedCacheWritesEnabled(static_cast<generatedCacheKind_t>(5)));
	EXPECT_FALSE(fsl.WriteGeneratedCache(GENERATED_CACHE_NONE, "m", 1, "v", "x", 1));
	EXPECT_FALSE(Write(big.c_str(), "payload"));
	EXPECT_FALSE(Write("m", "payload", 2, std::string(LEVEL_CACHE_MAX_VARIANT + 1, 'v').c_str()));
	EXPECT_FALSE(Write(nullptr, "payload"));
	EXPECT_EQ(Read(nullptr), "<none>");
	// The size is refused before the bytes behind it are touched.
	EXPECT_FALSE(fsl.WriteGeneratedCache(COLLISION, "m", 2, "v", "x", LEVEL_CACHE_MAX_PAYLOAD + 1));
	EXPECT_TRUE(FilesBelow(cacheRoot).empty());
	// Empty payloads and names at the limit are kept.
	ASSERT_TRUE(Write(std::string(LEVEL_CACHE_MAX_NAME, 'n').c_str(), ""));
	EXPECT_EQ(Read(std::string(LEVEL_CACHE_MAX_NAME, 'n').c_str()), "");
}

TEST_F(LevelLoadCacheTest, NamesNeverBecomePathsBelowTheCacheRoot) {
	for (const char *name : {"../../../escape", "/etc/passwd", "..\\..\\x", "a/../../b", "con", "x\ny|\"*"}) {
		ASSERT_TRUE(Write(name, name)) << name;
		EXPECT_EQ(Read(name), name);
	}
	EXPECT_EQ(FilesBelow(root + "/save").size(), 0u);
	for (const std::string &file : FilesBelow(root)) {
		EXPECT_EQ(file.rfind("cache/base/generated/collision/", 0), 0u) << file;
	}
}

// The entry's layout, read by a script of its own: every field, the key's and the payload's
// SHA-256, and the payload's length against what the file holds.
const char *const ENTRY_SCRIPT = R"(import sys, struct, hashlib
d = open(sys.argv[1], 'rb').read()
assert d[:4] == b'VLLC', d[:4]
envelope, kind, version, n = struct.unpack_from('<4I', d, 4)
name = d[20:20 + n]; p = 20 + n
(v,) = struct.unpack_from('<I', d, p); variant = d[p + 4:p + 4 + v]; p += 4 + v
keyDigest = d[p:p + 32]; (size,) = struct.unpack_from('<Q', d, p + 32); payloadDigest = d[p + 40:p + 72]
payload = d[p + 72:]
assert len(payload) == size
assert keyDigest == hashlib.sha256(sys.argv[2].encode()).digest()
assert payloadDigest == hashlib.sha256(payload).digest()
print(envelope, kind, version, name.decode(), variant.decode(), payload.hex())
)";

TEST_F(LevelLoadCacheTest, StoredEntriesMatchAnIndependentReaderAndRefuseEveryDisagreement) {
	ASSERT_TRUE(Write("maps/m.map", std::string("pay\0load", 8), 7, "cm-payload=1;owner=x"));
	const std::vector<std::string> files = FilesBelow(cacheRoot);
	ASSERT_EQ(files.size(), 1u);
	const std::string entry = cacheRoot + "/" + files[0];
	kaStr key;
	fsl.BuildLevelLoadContentKey(key);
	EXPECT_EQ(PythonLines(ENTRY_SCRIPT, {entry, key.c_str()}),
	          std::vector<std::string>{"1 3 7 maps/m.map cm-payload=1;owner=x 706179006c6f6164"});

	const std::string good = ReadFileBytes(entry);
	ASSERT_FALSE(good.empty());
	EXPECT_EQ(Read("maps/m.map", 7, "cm-payload=1;owner=x"), std::string("pay\0load", 8));
	const size_t nameAt = 20;
	struct damage_t {
		const char *what;
		std::string bytes;
	};
	auto flip = [&good](size_t at) {
		std::string d = good;
		d[at] = static_cast<char>(d[at] ^ 0x20);
		return d;
	};
	auto putLength = [&good](size_t at, uint64_t value, int width) {
		std::string d = good;
		for (int i = 0; i < width; i++) {
			d[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
		}
		return d;
	};
	// The key digest, the payload length and the payload digest sit just before the 8-byte payload.
	const size_t keyDigestAt = good.size() - 8 - 72;
	const std::vector<damage_t> damages = {
	    {"magic", flip(0)},
	    {"envelope version", flip(4)},
	    {"kind", flip(8)},
	    {"payload version", flip(12)},
	    {"name length larger", putLength(16, 0x7FFFFFFF, 4)},
	    {"name length smaller", putLength(16, 3, 4)},
	    {"name", flip(nameAt)},
	    {"variant", flip(nameAt + 10 + 4)},
	    {"key digest", flip(keyDigestAt)},
	    {"payload length larger", putLength(keyDigestAt + 32, 0xFFFFFFFFFFull, 8)},
	    {"payload length smaller", putLength(keyDigestAt + 32, 7, 8)},
	    {"payload digest", flip(keyDigestAt + 40)},
	    {"payload", flip(good.size() - 1)},
	    {"truncated", good.substr(0, good.size() - 1)},
	    {"one byte more", good + "x"},
	    {"header only", good.substr(0, 30)},
	    {"empty", ""},
	};
	for (const damage_t &damage : damages) {
		WriteFile(entry, damage.bytes);
		EXPECT_EQ(Read("maps/m.map", 7, "cm-payload=1;owner=x"), "<none>") << damage.what;
	}
	WriteFile(entry, good);
	EXPECT_EQ(Read("maps/m.map", 7, "cm-payload=1;owner=x"), std::string("pay\0load", 8));
}

TEST_F(LevelLoadCacheTest, SessionKeepsTheLooseDirectoryCacheOnUntilReleaseOrCancel) {
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	kaFileSystemLocal::fs_cacheLooseDirectories.SetBool(true);

	fsl.BeginLevelLoadCache("maps/m", "singleplayer", "", "level-load-settings-v2;");
	EXPECT_TRUE(fsl.LooseDirectoryCacheActive());
	EXPECT_TRUE(fsl.levelLoadCache->SessionActive());
	EXPECT_EQ(fsl.levelLoadCache->SessionMapName(), "maps/m");
	kaStr key;
	fsl.BuildLevelLoadContentKey(key);
	EXPECT_EQ(fsl.levelLoadCache->SessionContentKey(), key);

	// Resource kinds this build does not name pass through (collision records use 5).
	fsl.RecordLevelLoadResource(static_cast<levelLoadResourceType_t>(5), "maps/m.map", "key", 0, 3);

	// A lookup in a missing folder after Finish is still answered from the cache.
	EXPECT_EQ(fsl.OpenFileRead("nofolder/x.txt", false), nullptr);
	const int checks = fsl.GetLooseDirectoryChecks();
	EXPECT_GT(checks, 0);
	fsl.FinishLevelLoadCache(true);
	EXPECT_FALSE(fsl.levelLoadCache->SessionActive());
	EXPECT_TRUE(fsl.LooseDirectoryCacheActive());
	EXPECT_EQ(fsl.OpenFileRead("nofolder/x.txt", false), nullptr);
	EXPECT_EQ(fsl.GetLooseDirectoryChecks(), checks);
	EXPECT_GT(fsl.GetLooseDirectoryOpensSkipped(), 0);

	cvarSystem->SetCVarBool("com_showLevelLoadTimes", true);
	Common().Clear();
	fsl.ReleaseLevelLoadCache();
	EXPECT_FALSE(fsl.LooseDirectoryCacheActive());
	EXPECT_NE(Common().Output().find("Loose search directories: 2 opens skipped, 1 directory checks\n"),
	          std::string::npos)
	    << Common().Output();

	// Files opened during a load pass through the cache as they were opened. Cancel ends the load
	// too, session and cache alike; a second release prints nothing.
	tmp.Write("save/base/maps/real.txt", "real");
	fsl.BeginLevelLoadCache("maps/m", "multiplayer", "", "");
	kaFile *f = fsl.OpenFileRead("maps/real.txt", false);
	ASSERT_NE(f, nullptr);
	char text[8] = {};
	EXPECT_EQ(f->Read(text, 4), 4);
	EXPECT_STREQ(text, "real");
	fsl.CloseFile(f);
	fsl.CancelLevelLoadCache();
	EXPECT_FALSE(fsl.LooseDirectoryCacheActive());
	EXPECT_FALSE(fsl.levelLoadCache->SessionActive());
	Common().Clear();
	fsl.ReleaseLevelLoadCache();
	EXPECT_EQ(Common().Output(), "");
	cvarSystem->SetCVarBool("com_showLevelLoadTimes", false);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
