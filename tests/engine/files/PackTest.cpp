// Pk4 archives: the member index and its buckets, the pack checksum, which game directory an archive
// lies in, dropping duplicate mounts, run-time appends and the add-on definition inside an archive.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "lib/dict/Dict.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Builds small zip archives with Python, or bare pack_t objects in memory, and checks how the file
// system indexes, refuses, finds and mounts them. MakeZip writes an archive under root,
// LoadZipFile turns it into a pack_t, and ReadMember or PackHasFile looks names up in that pack.
// Tests of the search chain mostly skip the archive and hang FakePack results on search nodes.
// Tests work through fsl and read the warnings and output that Common() collects, so those that
// compare messages over several passes call Common().Clear() in between. A pack that a test loads
// itself is released with FreePack.
class PackTest : public LocalFileSystemTest {
protected:
	PackTest() : LocalFileSystemTest("pack") {}

	// Writes an archive with Python's zipfile; body runs with z open for writing.
	std::string MakeZip(const std::string &relative, const std::string &body) {
		// The body is pasted in at the script's top level, so its statements must start in the
		// first column. Warnings are off because zipfile complains about duplicate names, which
		// some archives here hold on purpose.
		const std::string path = root + "/" + relative;
		fs::create_directories(fs::path(path).parent_path());
		const std::string script = "import sys, zipfile, warnings\nwarnings.simplefilter('ignore')\n"
		                           "z = zipfile.ZipFile(sys.argv[1], 'w')\n" +
		                           body + "\nz.close()\n";
		// EXPECT, since an ASSERT macro cannot leave a function that returns a value. The path is
		// returned even when Python failed.
		EXPECT_EQ(RunPython(script, {path}).status, 0);
		return path;
	}

	// Reads the first match in the name's bucket, so among duplicates the one nearest the head
	// answers. A failure comes back as a word in angle brackets, and the caller's string
	// comparison then shows which step went wrong.
	std::string ReadMember(pack_t *pak, const char *name) {
		for (fileInPack_s *m = pak->hashTable[fsl.HashFileName(name)]; m != nullptr; m = m->next) {
			if (!fsl.FilenameCompare(m->name.c_str(), name)) {
				kaFile *f = fsl.ReadFileFromZip(pak, m, name);
				if (f == nullptr) {
					return "<unopened>";
				}
				std::string text(static_cast<size_t>(f->Length()), '\0');
				const int got = f->Read(text.data(), f->Length());
				delete f;
				return got == static_cast<int>(text.size()) ? text : "<read error>";
			}
		}
		return "<missing>";
	}

	// Makes a pack with no archive behind it, for tests that look only at path and checksum. It
	// comes from new: the caller either hangs it on a search node or, if it stays outside the
	// chain, hands it to FreePack.
	static pack_t *FakePack(const char *osPath, uint32_t checksum) {
		pack_t *pak = new pack_t;
		pak->osPath = osPath;
		pak->checksum = checksum;
		return pak;
	}
};

TEST_F(PackTest, HashFileNameBuckets) {
	// Each byte before the first '.' weighs (byte) * (119 + index), lower-cased, '\' as '/'.
	const struct {
		const char *name;
		int bucket;
	} cases[] = {
		{"", 0},
		{"a", 279},   // 97 * 119 = 11543, AND 1023
		{"A", 279},
		{"maps/e1.map", 847},
		{"MAPS\\E1.proc", 847},
		{"maps/e1", 847},
		{".hidden", 0},
		{"textures/base_wall/lfwall27d.tga", 923},
		{"sound/vo/intro.ogg", 511},
	};
	// For the maps/e1 rows the weighted bytes add up to 76623, and 76623 AND 1023 is 847. Nothing
	// from the first '.' on is counted, so maps/e1.map, maps/e1.proc and maps/e1 share a bucket,
	// and a lookup has to compare the full name after hashing.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(fsl.HashFileName(c.name), c.bucket);
	}
}

TEST_F(PackTest, MembersAreNormalisedAndTheLaterDuplicateWins) {
	const std::string path = MakeZip("a/tzbase/pak000.pk4", R"(
z.writestr('Maps\\E1.MAP', b'first')
z.writestr('dir/', b'')
z.writestr('empty.txt', b'')
z.writestr('maps/e1.map', b'second', zipfile.ZIP_DEFLATED)
)");
	pack_t *pak = fsl.LoadZipFile(path.c_str());
	ASSERT_NE(pak, nullptr);
	// The count takes in both duplicates, the 'dir/' entry and the empty file.
	EXPECT_EQ(pak->numFiles, 4);
	EXPECT_EQ(pak->length, static_cast<int>(fs::file_size(path)));
	// The members array keeps the archive's order and the replaced duplicate: entry 0 is still the
	// 5 bytes of 'first', while a lookup by name further down reads 'second'.
	EXPECT_STREQ(pak->members[0].name.c_str(), "maps/e1.map");
	EXPECT_EQ(pak->members[0].size, 5u);
	EXPECT_FALSE(pak->isAddon);
	EXPECT_EQ(pak->addonInfo, nullptr);
	for (const char *name : {"maps/e1.map", "MAPS/E1.Map", "maps\\e1.map", "empty.txt", "dir/"}) {
		EXPECT_TRUE(fsl.PackHasFile(pak, name)) << name;
	}
	// The first two names fall into the same bucket as maps/e1.map, because they differ from it
	// only after the '.', so only the name comparison can turn them away.
	for (const char *name : {"maps/e1", "maps/e1.mapx", "", "e1.map"}) {
		EXPECT_FALSE(fsl.PackHasFile(pak, name)) << name;
	}
	EXPECT_FALSE(fsl.PackHasFile(pak, nullptr));
	EXPECT_FALSE(fsl.PackHasFile(nullptr, "maps/e1.map"));
	EXPECT_EQ(ReadMember(pak, "MAPS/e1.map"), "second");

	// Empty members leave the checksum alone, and compression does not enter it.
	const std::string same = MakeZip("b/same.pk4", R"(
z.writestr('other/name1', b'first', zipfile.ZIP_DEFLATED)
z.writestr('other/name2', b'second')
)");
	pack_t *other = fsl.LoadZipFile(same.c_str());
	ASSERT_NE(other, nullptr);
	// The member names differ as well, so equal checksums show that the names do not enter it
	// either.
	EXPECT_EQ(other->checksum, pak->checksum);
	fsl.FreePack(other);
	fsl.FreePack(pak);
}

// The name index must answer exactly as the walk of the name's bucket does, in the same order:
// later duplicates first, ':' comparing as '/', letter case and '\\' ignored.
TEST_F(PackTest, NameIndexAnswersAsTheBucketWalk) {
	const std::string path = MakeZip("a/tzbase/pak001.pk4", R"(
for i in range(300):
    z.writestr('models/m%d/body.md5mesh' % i, b'x')
z.writestr('dup/a.txt', b'1')
z.writestr('DUP\\A.TXT', b'2')
z.writestr('dup/a.txt', b'3')
z.writestr('cd:e/f.txt', b'4')
z.writestr('cd/e/f.txt', b'5')
z.writestr('../up.txt', b'6')
)");
	pack_t *pak = fsl.LoadZipFile(path.c_str());
	ASSERT_NE(pak, nullptr);
	// Set here by 'cd:e/f.txt', the member whose name holds a ':'.
	EXPECT_TRUE(pak->colonNames);
	// The reference answer: a plain scan of the bucket with a full comparison of each name, in
	// chain order.
	const auto walk = [&](const char *name) {
		std::vector<const fileInPack_s *> found;
		for (const fileInPack_s *m = pak->hashTable[fsl.HashFileName(name)]; m != nullptr; m = m->next) {
			if (!fsl.FilenameCompare(m->name.c_str(), name)) {
				found.push_back(m);
			}
		}
		return found;
	};
	// The answer under test: FindPackMember gives the first match and NextPackMember the following
	// ones, until null.
	const auto indexed = [&](const char *name) {
		std::vector<const fileInPack_s *> found;
		for (const fileInPack_s *m = fsl.FindPackMember(pak, name, fsl.HashFileName(name)); m != nullptr;
		     m = fsl.NextPackMember(m, name)) {
			found.push_back(m);
		}
		return found;
	};
	std::vector<std::string> queries = {"dup/a.txt", "Dup\\A.txt", "cd:e/f.txt", "cd/e/f.txt", "CD\\E:F.TXT", "cd/e:f.txt",
	                                    "cd:e:f.txt", "../up.txt", "missing", "dup/a.tx", "dup/a.txt2"};
	for (int i = 0; i < 300; i += 7) {
		queries.push_back("Models/M" + std::to_string(i) + "\\BODY.md5mesh");
		// Cutting the name to .md5 leaves the hash unchanged, so this query lands in a bucket that
		// does hold the full name and must still miss.
		queries.push_back("models/m" + std::to_string(i) + "/body.md5");
	}
	for (const std::string &q : queries) {
		SCOPED_TRACE(q);
		// The vectors hold member pointers, so this compares which entries were found and in what
		// order; equal names alone would not pass.
		EXPECT_EQ(indexed(q.c_str()), walk(q.c_str()));
		EXPECT_EQ(fsl.PackHasFile(pak, q.c_str()), !walk(q.c_str()).empty());
	}
	// Keeps the comparison above from passing on empty lists. The three spellings of dup/a.txt are
	// one name to the lookup, and the last one written, '3', is the one read.
	EXPECT_EQ(walk("dup/a.txt").size(), 3u);
	EXPECT_EQ(ReadMember(pak, "DUP/A.TXT"), "3");
	fsl.FreePack(pak);
}

TEST_F(PackTest, UnsafeNamesAreCountedAndChecksummedButNeverFound) {
	const std::string hostile = MakeZip("hostile.pk4", R"(
for n in ['ok.txt', '../evil.cfg', '/etc/abs.cfg', 'C:/win.cfg', 'a\\..\\..\\b.cfg', 'fine..name/x..y']:
    z.writestr(n, n.encode())
)");
	// The same contents in the same order under plain names. The original names are 6, 11, 12, 10,
	// 13 and 15 characters long, so 'n%d' gives six different names.
	const std::string tame = MakeZip("tame.pk4", R"(
for n in ['ok.txt', '../evil.cfg', '/etc/abs.cfg', 'C:/win.cfg', 'a\\..\\..\\b.cfg', 'fine..name/x..y']:
    z.writestr('n%d' % len(n), n.encode())
)");
	pack_t *pak = fsl.LoadZipFile(hostile.c_str());
	pack_t *safe = fsl.LoadZipFile(tame.c_str());
	ASSERT_NE(pak, nullptr);
	ASSERT_NE(safe, nullptr);
	EXPECT_EQ(pak->numFiles, 6);
	EXPECT_EQ(pak->checksum, safe->checksum);

	// In archive order. A '..' path component, a leading slash and a drive prefix are refused; two
	// dots inside a longer component, as in 'fine..name/x..y', are not.
	const bool expectUnsafe[] = {false, true, true, true, true, false};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(pak->members[i].refused, expectUnsafe[i]) << pak->members[i].name.c_str();
		EXPECT_EQ(fsl.PackHasFile(pak, pak->members[i].name.c_str()), !expectUnsafe[i]) << pak->members[i].name.c_str();
	}
	// Walks all buckets instead of asking by name, so a refused member filed under some other
	// bucket would show up as well. Two of the six entries remain.
	int indexed = 0;
	for (fileInPack_s *head : pak->hashTable) {
		for (fileInPack_s *m = head; m != nullptr; m = m->next) {
			EXPECT_FALSE(m->refused);
			indexed++;
		}
	}
	EXPECT_EQ(indexed, 2);
	EXPECT_EQ(ReadMember(pak, "fine..name/x..y"), "fine..name/x..y");
	fsl.FreePack(pak);
	fsl.FreePack(safe);
}

TEST_F(PackTest, ForgedEntryCountIsRefused) {
	// 100 bytes of nothing, then an end record whose central directory there claims 65535 entries.
	const std::string path = root + "/forged.pk4";
	std::string bytes(100, '\0');
	const unsigned char record[22] = {'P', 'K', 5, 6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0};
	bytes.append(reinterpret_cast<const char *>(record), sizeof(record));
	std::ofstream(path, std::ios::binary) << bytes;
	// The file is 122 bytes long, while 65535 central directory entries of at least 46 bytes each
	// would need 3014610. No pack comes back, so there is nothing to free.
	EXPECT_EQ(fsl.LoadZipFile(path.c_str()), nullptr);
	EXPECT_EQ(Common().warnings,
	          (std::vector<std::string>{"PK4 '" + path + "' claims 65535 files, more than its size can hold"}));
}

TEST_F(PackTest, AnEndRecordThatUnderCountsIsReported) {
	const std::string body = R"(
for i in range(5):
    z.writestr('m%d.txt' % i, b'member %d' % i, zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
)";
	// The archive really holds 5 members; the pass with 5 writes the true count back and must stay
	// silent.
	for (int count : {4, 0, 5}) {
		SCOPED_TRACE(count);
		Common().Clear();
		const std::string path = MakeZip("count" + std::to_string(count) + ".pk4", body);
		// Both count fields of the end record (this disk's and the total).
		ASSERT_EQ(RunPython("import struct, sys\nd = bytearray(open(sys.argv[1], 'rb').read())\n"
		                    "e = d.rfind(b'PK\\x05\\x06')\nstruct.pack_into('<HH', d, e + 8, int(sys.argv[2]), "
		                    "int(sys.argv[2]))\nopen(sys.argv[1], 'wb').write(d)\n",
		                    {path, std::to_string(count)})
		              .status,
		          0);
		pack_t *pak = fsl.LoadZipFile(path.c_str());
		ASSERT_NE(pak, nullptr);
		// Unlike an impossible count, one that is too low still loads, and the pack goes by the
		// end record: a claim of 4 gives 4 files, and a claim of 0 gives an empty pack, not null.
		EXPECT_EQ(pak->numFiles, count);
		if (count == 5) {
			EXPECT_TRUE(Common().warnings.empty());
		} else {
			EXPECT_EQ(Common().warnings, (std::vector<std::string>{"PK4 '" + path + "' counts " + std::to_string(count) +
			                                                       " files but its central directory holds 5"}));
		}
		fsl.FreePack(pak);
	}
}

TEST_F(PackTest, MemberSizesBeyondWhatIsStoredAreRefused) {
	// Each archive holds one member whose claimed size is patched after writing.
	struct Case {
		const char *method;
		long long claim; // -1 keeps the true size
		bool refused;
	};
	// The member's true size is 10, so 11 and 9 miss it by one on either side. 2147483646 still
	// fits a signed 32-bit int, and the few compressed bytes stored could not expand to it.
	const Case cases[] = {
		{"ZIP_STORED", -1, false},
		{"ZIP_STORED", 11, true}, // stored sizes must match
		{"ZIP_STORED", 9, true},
		{"ZIP_DEFLATED", -1, false},
		{"ZIP_DEFLATED", 2147483646, true},
		{"ZIP_BZIP2", 2147483646, true}, // never opened, but its size is still answered
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.claim));
		Common().Clear();
		const std::string path = MakeZip("claim.pk4", std::string("z.writestr('data/a.txt', b'0123456789', zipfile.") +
		                                                   c.method + ")");
		if (c.claim >= 0) {
			// Offset 24 of a central directory header is the uncompressed size. The local header
			// in front of the data keeps the true one, so the refusal rests on the central
			// directory.
			ASSERT_EQ(RunPython("import struct, sys\nd = bytearray(open(sys.argv[1], 'rb').read())\n"
			                    "struct.pack_into('<I', d, d.find(b'PK\\x01\\x02') + 24, int(sys.argv[2]))\n"
			                    "open(sys.argv[1], 'wb').write(d)\n",
			                    {path, std::to_string(c.claim)})
			              .status,
			          0);
		}
		pack_t *pak = fsl.LoadZipFile(path.c_str());
		ASSERT_NE(pak, nullptr);
		// A refused member still counts as a file of the pack; it is the lookup that no longer
		// finds it.
		ASSERT_EQ(pak->numFiles, 1);
		EXPECT_EQ(pak->members[0].refused, c.refused);
		EXPECT_EQ(fsl.PackHasFile(pak, "data/a.txt"), !c.refused);
		EXPECT_EQ(Common().warnings.size(), c.refused ? 1u : 0u);
		if (!c.refused) {
			EXPECT_EQ(ReadMember(pak, "data/a.txt"), "0123456789");
		}
		fsl.FreePack(pak);
	}
}

TEST_F(PackTest, EmptyArchiveHasTheChecksumOfNoCrcs) {
	// The member has no bytes, so it adds no CRC and the digest is taken over nothing. The four
	// words below fold to 0xc6f640b7.
	const std::string path = MakeZip("empty.pk4", "z.writestr('nothing', b'')");
	pack_t *pak = fsl.LoadZipFile(path.c_str());
	ASSERT_NE(pak, nullptr);
	// MD4 of no bytes, 31d6cfe0 d16ae931 b73c59d7 e0c089c0, folded by XOR of its little-endian words.
	EXPECT_EQ(pak->checksum, 0xe0cfd631u ^ 0x31e96ad1u ^ 0xd7593cb7u ^ 0xc089c0e0u);
	fsl.FreePack(pak);
}

TEST_F(PackTest, GameDirectoryOfAnArchive) {
	const struct {
		const char *osPath;
		const char *gameDir;
		bool isGameDirPack;
		bool directlyIn;    // FS_PakPathIsInGameDir
	} cases[] = {
		{"/games/velmor/tzbase/pak000.pk4", "tzbase", true, true},
		{"/games/velmor/TZBase/pak000.pk4", "tzBASE", true, true},
		{"C:\\Games\\TZBASE\\pak000.pk4", "tzbase", true, true},
		{"/games/tzbase/maps/pak000.pk4", "tzbase", true, false},
		{"/games/tzbase2/pak000.pk4", "tzbase", false, false},
		{"/games/tzbase2/pak000.pk4", "tzbase2", true, true},
		{"/games/xtzbase/pak000.pk4", "tzbase", false, false},
		{"tzbase/pak000.pk4", "tzbase", true, true},
		{"TZBASE/pak000.pk4", "tzbase", true, true},
		{"pak000.pk4", "tzbase", false, false},
		{"/games/mymod/pak000.pk4", "tzbase", false, false},
		{"/games/tzbase/pak000.pk4", "", false, false},
	};
	// IsGameDirPack accepts the directory higher up in the path, as in tzbase/maps/pak000.pk4,
	// while FS_PakPathIsInGameDir wants it right above the archive. Both compare whole components
	// without regard to case, so neither tzbase2 nor xtzbase passes for tzbase, and an empty
	// gameDir matches nothing.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.osPath) + " in " + c.gameDir);
		pack_t pak;
		pak.osPath = c.osPath;
		EXPECT_EQ(fsl.IsGameDirPack(&pak, c.gameDir), c.isGameDirPack);
		EXPECT_EQ(FS_PakPathIsInGameDir(c.osPath, c.gameDir), c.directlyIn);
		// The base game is tzbase whatever gameDir the row asks about, so the rows for tzbase2 and
		// the empty name are checked against tzbase here too.
		EXPECT_EQ(fsl.IsBaseGamePack(&pak), fsl.IsGameDirPack(&pak, "tzbase"));
	}
	pack_t pak;
	pak.osPath = "/games/tzbase/pak000.pk4";
	EXPECT_FALSE(fsl.IsGameDirPack(&pak, nullptr));
	EXPECT_FALSE(fsl.IsGameDirPack(nullptr, "tzbase"));
	EXPECT_FALSE(FS_PakPathIsInGameDir(nullptr, "tzbase"));
	EXPECT_FALSE(FS_PakPathIsInGameDir("/games/tzbase/pak000.pk4", nullptr));
}

TEST_F(PackTest, FindGamePackByNameWalksTheChain) {
	for (const char *p : {"/save/mymod/pak001.pk4", "/save/tzbase/Pak001.pk4", "/base/tzbase/pak001.pk4"}) {
		searchNode_t *node = new searchNode_t;
		node->pack = FakePack(p, 1);
		fsl.AppendSearchNode(node);
	}
	// The mymod pack comes first in the chain and has the right file name but the wrong directory,
	// so it is passed over. Of the two tzbase packs the earlier one wins, and letter case does not
	// matter.
	pack_t *found = fsl.FindBaseGamePackByName("PAK001.PK4");
	ASSERT_NE(found, nullptr);
	EXPECT_STREQ(found->osPath.c_str(), "/save/tzbase/Pak001.pk4");
	EXPECT_EQ(fsl.FindGamePackByName("pak001.pk4", "mymod"), fsl.GetSearchChain()->pack);
	EXPECT_EQ(fsl.FindGamePackByName("pak002.pk4", "tzbase"), nullptr);
	EXPECT_EQ(fsl.FindGamePackByName("pak001.pk4", "other"), nullptr);
}

TEST_F(PackTest, DropMountedPakCopies) {
	searchNode_t *first = new searchNode_t;
	first->dir = new directory_t;
	fsl.AppendSearchNode(first);
	const char *mounted[] = {"/save/tzbase/pak000.pk4", "/save/mymod/pak000.pk4", "/cd/TZBASE/PAK000.pk4",
	                         "/save/tzbase/pak001.pk4"};
	// Against the incoming pak000.pk4 with checksum 7, the first pack matches in directory, name
	// and checksum and is dropped. The second lies in another game directory, the third has
	// checksum 8 and only earns a warning, and the fourth has another name, so its equal checksum
	// does not matter.
	const uint32_t checksums[] = {7, 7, 8, 7};
	for (int i = 0; i < 4; i++) {
		searchNode_t *node = new searchNode_t;
		node->pack = FakePack(mounted[i], checksums[i]);
		fsl.AppendSearchNode(node);
	}
	// Never put on the chain, so the test frees it itself at the end.
	pack_t *incoming = FakePack("/base/tzbase/pak000.pk4", 7);
	kaFileSystemLocal::fs_debug.SetInteger(1);
	fsl.DropMountedPakCopies(incoming, "tzbase");

	std::vector<std::string> left;
	// Starts past the head, which holds a directory and no pack whose path could be read.
	for (searchNode_t *node = fsl.GetSearchChain()->next; node != nullptr; node = node->next) {
		left.push_back(node->pack->osPath.c_str());
	}
	EXPECT_EQ(left, (std::vector<std::string>{"/save/mymod/pak000.pk4", "/cd/TZBASE/PAK000.pk4",
	                                           "/save/tzbase/pak001.pk4"}));
	EXPECT_EQ(Common().warnings,
	          (std::vector<std::string>{"/cd/TZBASE/PAK000.pk4 and /base/tzbase/pak000.pk4 have the same name but "
	                                    "different contents; using /base/tzbase/pak000.pk4"}));
	EXPECT_NE(Common().Output().find("Dropping pk4 /save/tzbase/pak000.pk4: identical to /base/tzbase/pak000.pk4\n"),
	          std::string::npos);

	// Quiet without fs_debug.
	Common().Clear();
	kaFileSystemLocal::fs_debug.SetInteger(0);
	searchNode_t *again = new searchNode_t;
	again->pack = FakePack("/home/tzbase/pak000.pk4", 7);
	fsl.AppendSearchNode(again);
	fsl.DropMountedPakCopies(incoming, "tzbase");
	EXPECT_EQ(Common().Output().find("Dropping"), std::string::npos);
	int count = 0;
	for (searchNode_t *node = fsl.GetSearchChain(); node != nullptr; node = node->next) {
		count++;
	}
	// The directory node and the three packs kept above. A fifth node would mean the new copy was
	// not dropped, so the silence does not come from a skipped drop.
	EXPECT_EQ(count, 4);
	fsl.FreePack(incoming);
}

TEST_F(PackTest, AddZipFile) {
	kaFileSystemLocal::fs_savepath.SetString(root.c_str());
	std::ofstream(root + "/junk.pk4") << "this is no archive";
	MakeZip("mod/x.zip", "z.writestr('a', b'a')");
	MakeZip("x.pk4", "z.writestr('a', b'a')");
	// x.pk4 and mod/x.zip are good archives under root, so '/x.pk4', '\x.pk4' and 'mod/x.zip' are
	// turned down for how they are written, not for want of a file.
	for (const char *name : {"junk.pk4", "../x.pk4", "mod/../../x.pk4", "/x.pk4", "\\x.pk4", "mod/x.zip", ".pk4",
	                         "missing.pk4"}) {
		SCOPED_TRACE(name);
		Common().Clear();
		EXPECT_EQ(fsl.AddZipFile(name), 0u);
		ASSERT_FALSE(Common().warnings.empty());
		// Only the last warning is compared, as a more specific one may come before it.
		EXPECT_EQ(Common().warnings.back(), std::string("AddZipFile ") + name + " failed\n");
	}
	EXPECT_EQ(fsl.GetSearchChain(), nullptr);

	// With a directory node at the head, the appended pack must turn up as its next node.
	searchNode_t *first = new searchNode_t;
	first->dir = new directory_t;
	fsl.AppendSearchNode(first);
	Common().Clear();
	const uint32_t checksum = fsl.AddZipFile("x.pk4");
	// Zero is what the failing names above returned, so success has to give something else.
	EXPECT_NE(checksum, 0u);
	ASSERT_NE(first->next, nullptr);
	pack_t *pak = first->next->pack;
	EXPECT_TRUE(pak->newlyDownloaded);
	EXPECT_EQ(pak->checksum, checksum);
	EXPECT_EQ(pak->osPath, (root + "/x.pk4").c_str());
	char expected[512];
	std::snprintf(expected, sizeof(expected), "Appended pk4 %s/x.pk4 with checksum 0x%x\n", root.c_str(), checksum);
	EXPECT_NE(Common().Output().find(expected), std::string::npos);
}

TEST_F(PackTest, AddonDefinitionInsideAnArchive) {
	const std::string path = MakeZip("addon.pk4", R"(
z.writestr('maps/extra.map', b'{}')
z.writestr('Addon.Conf', b'addonDef {\n "0x1234abcd"\n "ff"\n}\nmapDef maps/extra.map {\n "name" "Extra"\n}\n', zipfile.ZIP_DEFLATED)
)");
	pack_t *pak = fsl.LoadZipFile(path.c_str());
	ASSERT_NE(pak, nullptr);
	EXPECT_TRUE(pak->isAddon);
	ASSERT_NE(pak->addonInfo, nullptr);
	// Both spellings are read as hexadecimal, with or without the 0x: 'ff' gives 255.
	ASSERT_EQ(pak->addonInfo->depends.Num(), 2);
	EXPECT_EQ(static_cast<uint32_t>(pak->addonInfo->depends[0]), 0x1234abcdu);
	EXPECT_EQ(pak->addonInfo->depends[1], 0xff);
	ASSERT_EQ(pak->addonInfo->mapDecls.Num(), 1);
	const kaDict *decl = pak->addonInfo->mapDecls[0];
	// The block in the archive sets only 'name'; 'path' comes from the name after mapDef. The
	// ASSERTs stop the test before a missing key is dereferenced below.
	ASSERT_NE(decl->FindKey("path"), nullptr);
	ASSERT_NE(decl->FindKey("name"), nullptr);
	EXPECT_STREQ(decl->FindKey("path")->Value().c_str(), "maps/extra.map");
	EXPECT_STREQ(decl->FindKey("name")->Value().c_str(), "Extra");
	fsl.FreePack(pak);

	// A broken definition still marks the archive as an add-on, without information.
	const std::string broken = MakeZip("broken.pk4", "z.writestr('addon.conf', b'addonDef { 1234 }')");
	pak = fsl.LoadZipFile(broken.c_str());
	ASSERT_NE(pak, nullptr);
	EXPECT_TRUE(pak->isAddon);
	EXPECT_EQ(pak->addonInfo, nullptr);
	fsl.FreePack(pak);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
