// Opening and reading through a hand-built search chain of loose folders and pk4 archives: which
// node wins, the paths that are refused, size-only reads, stamps, the pure rules, add-on lookups,
// the loose-directory cache, the read counter and members whose data cannot be trusted.

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/files/File.h"
#include "engine/files/File_Permanent.h"
#include "engine/files/FileSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Python helpers for the archives: w() writes a deflated member, patch() forges the sizes or CRC
// a member's local and central headers claim, or overwrites its compressed data with garbage.
const char *const ZIP_PREAMBLE = R"(import sys, struct, zipfile, warnings
warnings.simplefilter('ignore')
path = sys.argv[1]
z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
def w(name, data):
    z.writestr(name, data)
def patch(name, size=None, crc=None, garbage=False):
    r = zipfile.ZipFile(path)
    info = r.getinfo(name)
    r.close()
    d = bytearray(open(path, 'rb').read())
    off = info.header_offset
    n, m = struct.unpack_from('<HH', d, off + 26)
    if garbage:
        start = off + 30 + n + m
        d[start:start + info.compress_size] = b'\xff' * info.compress_size
    eocd = d.rfind(b'PK\x05\x06')
    cd = struct.unpack_from('<I', d, eocd + 16)[0]
    while True:
        ln, le, lc = struct.unpack_from('<HHH', d, cd + 28)
        if d[cd + 46:cd + 46 + ln].decode() == name:
            break
        cd += 46 + ln + le + lc
    if size is not None:
        struct.pack_into('<I', d, off + 22, size)
        struct.pack_into('<I', d, cd + 24, size)
    if crc is not None:
        struct.pack_into('<I', d, off + 14, crc)
        struct.pack_into('<I', d, cd + 16, crc)
    open(path, 'wb').write(d)
)";

class ReadTest : public LocalFileSystemTest {
protected:
	ReadTest() : LocalFileSystemTest("read") {}
	void TearDown() override { fsl.ClearSearchChain(); }

	void Touch(const std::string &relative, const std::string &contents) { tmp.Write(relative, contents); }

	// Writes an archive; body holds w(...) lines, after holds patch(...) lines.
	std::string MakeZip(const std::string &relative, const std::string &body, const std::string &after = "") {
		const std::string path = root + "/" + relative;
		fs::create_directories(fs::path(path).parent_path());
		EXPECT_EQ(RunPython(ZIP_PREAMBLE + body + "\nz.close()\n" + after + "\n", {path}).status, 0);
		return path;
	}

	void AddDir(const std::string &relativeRoot, const char *gameDir) {
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = (root + "/" + relativeRoot).c_str();
		node->dir->gameDir = gameDir;
		fsl.AppendSearchNode(node);
	}

	pack_t *AddPak(const std::string &osPath) {
		pack_t *pak = fsl.LoadZipFile(osPath.c_str());
		EXPECT_NE(pak, nullptr) << osPath;
		if (pak != nullptr) {
			searchNode_t *node = new searchNode_t;
			node->pack = pak;
			fsl.AppendSearchNode(node);
		}
		return pak;
	}

	// The contents served for a path, or "<missing>".
	std::string Open(const char *path, const char *gameDir = nullptr) {
		kaFile *f = fsl.OpenFileRead(path, false, gameDir);
		if (f == nullptr) {
			return "<missing>";
		}
		const int length = f->Length();
		std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
		const int got = f->Read(text.data(), length);
		fsl.CloseFile(f);
		return got == length ? text : "<read error>";
	}
};

// A save folder with loose files in front of the base folder and its archive.
class ReadChainTest : public ReadTest {
protected:
	void SetUp() override {
		ReadTest::SetUp();
		Touch("save/base/maps/a.map", "loose a");
		Touch("save/base/default.cfg", "bind x y");
		pakPath = MakeZip("install/base/pak000.pk4",
		                  "w('maps/a.map', b'packed a')\nw('maps/only.map', b'packed only')\n"
		                  "w('maps/big.map', b'x' * 5000)\nw('maps/one.map', b'z')\n",
		                  "patch('maps/big.map', garbage=True)\npatch('maps/one.map', crc=0)");
		AddDir("save", "base");
		AddDir("install", "base");
		pak = AddPak(pakPath);
		ASSERT_NE(pak, nullptr);
	}

	std::string pakPath;
	pack_t *pak = nullptr;
};

TEST_F(ReadChainTest, LooseFileHidesTheMemberAndMarksNothing) {
	EXPECT_EQ(Open("maps/a.map"), "loose a");
	EXPECT_FALSE(pak->referenced);
	EXPECT_EQ(Open("/maps/a.map"), "loose a");
	EXPECT_EQ(Open("\\maps/a.map"), "loose a");

	kaFile *f = fsl.OpenFileReadFromPak("maps/a.map");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->GetContainerChecksum(), pak->checksum);
	fsl.CloseFile(f);
	EXPECT_TRUE(pak->referenced);
}

TEST_F(ReadChainTest, LooseAndArchiveReadsAreCounted) {
	kaFileSystem *saved = kaLib::fileSystem;
	kaLib::fileSystem = &fsl;
	fsl.ResetReadCount();
	const std::string loose = Open("maps/a.map");
	const std::string packed = Open("maps/only.map");
	kaLib::fileSystem = saved;
	EXPECT_EQ(fsl.GetReadCount(), static_cast<int>(loose.size() + packed.size()));
}

TEST_F(ReadChainTest, MemberIsServedAndReferencedUnlessAskedNot) {
	pack_t *found = nullptr;
	kaFile *f = fsl.OpenFileReadFlags("maps/only.map", FSFLAG_SEARCH_PAKS | FSFLAG_PURE_NOREF, &found);
	ASSERT_NE(f, nullptr);
	fsl.CloseFile(f);
	EXPECT_EQ(found, pak);
	EXPECT_FALSE(pak->referenced);
	EXPECT_EQ(Open("MAPS/Only.map"), "packed only");
	EXPECT_TRUE(pak->referenced);
	// Loose directories only.
	EXPECT_EQ(fsl.OpenFileReadFlags("maps/only.map", FSFLAG_SEARCH_DIRS, &found), nullptr);
	EXPECT_EQ(found, nullptr);
}

TEST_F(ReadChainTest, ClimbingAndArchiveSyntaxAreMissingWithoutAMessage) {
	Touch("save/base/a..b", "dots");
	Touch("save/base/maps::a.map", "colons");
	kaFileSystemLocal::fs_debug.SetInteger(1);
	for (const char *path : {"..", "../save/base/default.cfg", "maps/../default.cfg", "a..b", "maps::a.map",
	                         "pak000.pk4::maps/a.map", "/", "\\", ""}) {
		EXPECT_EQ(Open(path), "<missing>") << path;
		void *buffer = nullptr;
		EXPECT_EQ(fsl.ReadFile(path, &buffer), -1) << path;
		EXPECT_EQ(buffer, nullptr);
	}
	EXPECT_TRUE(Common().prints.empty()) << Common().Output();
	// An ordinary miss is reported with fs_debug.
	EXPECT_EQ(Open("maps/none.map"), "<missing>");
	EXPECT_NE(Common().Output().find("Can't find maps/none.map\n"), std::string::npos);
}

TEST_F(ReadChainTest, SizeOnlyReadAnswersFromTheDirectory) {
	// The data of this member is garbage: only the directory can answer.
	long stamp = 5;
	EXPECT_EQ(fsl.ReadFile("maps/big.map", nullptr, &stamp), 5000);
	EXPECT_EQ(stamp, 0);
	const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(std::string(5000, 'x').data()), 5000));
	EXPECT_EQ(fsl.ReadFileContentStamp("maps/big.map", nullptr, &stamp), 5000);
	EXPECT_EQ(stamp, -2 - static_cast<long>((5000ull << 32) | crc));
	EXPECT_EQ(fsl.ReadFile("maps/big.map", nullptr), 5000);

	// Reading it whole must fail rather than hand out garbage.
	void *buffer = nullptr;
	EXPECT_EQ(fsl.ReadFile("maps/big.map", &buffer, &stamp), -1);
	EXPECT_EQ(buffer, nullptr);
	EXPECT_EQ(stamp, -1);

	// A member of size 1 whose directory claims CRC 0.
	EXPECT_EQ(fsl.ReadFile("maps/one.map", nullptr, &stamp), 1);
	EXPECT_EQ(stamp, 0);
	EXPECT_EQ(fsl.ReadFileContentStamp("maps/one.map", nullptr, &stamp), 1);
	EXPECT_EQ(stamp, -2 - (1l << 32));
}

TEST_F(ReadChainTest, WholeReadsAndStamps) {
	void *buffer = nullptr;
	long stamp = 0;
	ASSERT_EQ(fsl.ReadFile("default.cfg", &buffer, &stamp), 8);
	EXPECT_STREQ(static_cast<char *>(buffer), "bind x y");
	struct stat st;
	ASSERT_EQ(stat((root + "/save/base/default.cfg").c_str(), &st), 0);
	EXPECT_EQ(stamp, static_cast<long>(st.st_mtime));
	fsl.FreeFile(buffer);
	// A loose file's content stamp is its time; without a buffer only the length comes back.
	EXPECT_EQ(fsl.ReadFileContentStamp("default.cfg", nullptr, &stamp), 8);
	EXPECT_EQ(stamp, static_cast<long>(st.st_mtime));

	ASSERT_EQ(fsl.ReadFileContentStamp("maps/only.map", &buffer, &stamp), 11);
	EXPECT_STREQ(static_cast<char *>(buffer), "packed only");
	const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>("packed only"), 11));
	EXPECT_EQ(stamp, -2 - static_cast<long>((11ull << 32) | crc));
	fsl.FreeFile(buffer);

	buffer = &stamp;
	stamp = 7;
	EXPECT_EQ(fsl.ReadFile("maps/none.map", &buffer, &stamp), -1);
	EXPECT_EQ(buffer, nullptr);
	EXPECT_EQ(stamp, -1);
	EXPECT_EQ(fsl.ReadFile("maps/none.map", nullptr, &stamp), -1);
	EXPECT_EQ(stamp, -1);
}

// A loose file is read through a descriptor with a buffer of its own: small reads, seeks inside
// and outside what is buffered, reads past the end and a file that grows are what a stream gives.
TEST_F(ReadChainTest, LooseFileReadsSeeksAndTellsAsAStream) {
	std::string content;
	for (int i = 0; i < 10000; i++) {
		content += static_cast<char>('a' + (i * 7 + i / 26) % 26);
	}
	Touch("save/base/maps/long.dat", content);
	kaFile *f = fsl.OpenFileRead("maps/long.dat", false);
	ASSERT_NE(f, nullptr);
	EXPECT_STREQ(f->GetFullPath(), (root + "/save/base/maps/long.dat").c_str());
	auto read = [&](int length) {
		std::string got(static_cast<size_t>(length), '\0');
		got.resize(static_cast<size_t>(f->Read(got.data(), length)));
		return got;
	};
	const struct {
		fsOrigin_t origin;
		long offset;
		int length;
		int expectedFrom; // where the bytes read should come from; -1 for a refused seek
		int expectedLength;
	} steps[] = {
		{FS_SEEK_SET, 0, 3, 0, 3},        // a small read fills the buffer
		{FS_SEEK_CUR, 5, 4, 8, 4},        // forward inside the buffer
		{FS_SEEK_CUR, -10, 2, 2, 2},      // back inside the buffer
		{FS_SEEK_SET, 9000, 2000, 9000, 1000}, // outside it, and a read that runs off the end
		{FS_SEEK_END, 100, 10, 9900, 10}, // counted back from the end
		{FS_SEEK_SET, 0, 6000, 0, 6000},  // a long read passes the buffer by
		{FS_SEEK_CUR, 0, 1, 6000, 1},
		{FS_SEEK_SET, 0, 10, 0, 10},      // the buffer filled again,
		{FS_SEEK_CUR, 0, 4086, 10, 4086}, // emptied by a read of what it holds,
		{FS_SEEK_CUR, 0, 5000, 4096, 5000}, // a long read past it,
		{FS_SEEK_SET, 6000, 4, 6000, 4},  // and a seek back within as far as it once reached
		{FS_SEEK_SET, 12000, 5, 12000, 0}, // past the end reads nothing
		{FS_SEEK_CUR, -20000, 1, -1, 0},   // before the start is refused
	};
	for (const auto &step : steps) {
		SCOPED_TRACE(step.offset);
		const int before = f->Tell();
		if (step.expectedFrom < 0) {
			EXPECT_EQ(f->Seek(step.offset, step.origin), -1);
			EXPECT_EQ(f->Tell(), before);
			continue;
		}
		ASSERT_EQ(f->Seek(step.offset, step.origin), 0);
		EXPECT_EQ(f->Tell(), step.expectedFrom);
		const std::string got = read(step.length);
		EXPECT_EQ(got, step.expectedFrom < 10000 ? content.substr(static_cast<size_t>(step.expectedFrom),
		                                                          static_cast<size_t>(step.expectedLength))
		                                         : std::string());
		EXPECT_EQ(f->Tell(), step.expectedFrom + step.expectedLength);
	}
	EXPECT_EQ(f->Length(), 10000);
	struct stat st;
	ASSERT_EQ(stat((root + "/save/base/maps/long.dat").c_str(), &st), 0);
	EXPECT_EQ(f->Timestamp(), static_cast<int64_t>(st.st_mtime));

	// Bytes added by another writer after the end was reached are read on (the end is not sticky);
	// the length stays what it was when first asked, the native length is the size now.
	ASSERT_EQ(f->Seek(0, FS_SEEK_END), 0);
	EXPECT_EQ(read(1), "");
	{
		std::FILE *out = std::fopen((root + "/save/base/maps/long.dat").c_str(), "ab");
		ASSERT_NE(out, nullptr);
		std::fputs("tail", out);
		std::fclose(out);
	}
	EXPECT_EQ(read(4), "tail");
	EXPECT_EQ(f->Length(), 10000);
	ASSERT_NE(dynamic_cast<kaFile_Permanent *>(f), nullptr);
	EXPECT_EQ(dynamic_cast<kaFile_Permanent *>(f)->NativeLength(), 10004);
	EXPECT_TRUE(f->Sync());
	fsl.CloseFile(f);

}

TEST_F(ReadChainTest, PureRules) {
	pack_t *other = AddPak(MakeZip("install/base/pak001.pk4", "w('maps/pure.map', b'pure')"));
	ASSERT_NE(other, nullptr);
	fsl.purePacks.Append(other);

	EXPECT_EQ(Open("default.cfg"), "bind x y"); // configuration files stay loose
	EXPECT_EQ(Open("maps/a.map"), "<missing>");  // neither the loose copy nor the archive outside the list
	EXPECT_EQ(Open("maps/pure.map"), "pure");
	pak->pureStatus = pureStatusNever;
	EXPECT_EQ(Open("maps/a.map"), "packed a");
	EXPECT_FALSE(fsl.loadedFileFromDir);

	// The restrict setting alone keeps loose files to the same allowed list.
	fsl.purePacks.Clear();
	kaFileSystemLocal::fs_restrict.SetBool(true);
	EXPECT_EQ(Open("maps/a.map"), "packed a");
	EXPECT_EQ(Open("default.cfg"), "bind x y");
}

// The chain serves the install's copy first; what a write under the save root left is opened from
// there, under the same pure rules as any loose file.
TEST_F(ReadTest, TheWrittenCopyIsTheOneUnderTheWriteRoot) {
	Touch("install/base/maps/a.map", "installed");
	Touch("save/base/maps/a.map", "written");
	Touch("save/base/default.cfg", "bind x y");
	AddDir("install", "base");
	AddDir("save", "base");
	kaFileSystemLocal::fs_savepath.SetString((root + "/save").c_str());
	fsl.SetActiveGameDir("base");
	const auto written = [&](const char *path) {
		kaFile *f = fsl.OpenWrittenFileRead(path, "fs_devpath");
		if (f == nullptr) {
			return std::string("<missing>");
		}
		std::string text(static_cast<size_t>(f->Length()), '\0');
		f->Read(text.data(), f->Length());
		fsl.CloseFile(f);
		return text;
	};
	EXPECT_EQ(Open("maps/a.map"), "installed");
	EXPECT_EQ(written("maps/a.map"), "written");
	for (const char *path : {"maps/none.map", "../save/base/maps/a.map", "maps//a.map", "/maps/a.map", ""}) {
		EXPECT_EQ(written(path), "<missing>") << path;
	}

	kaFileSystemLocal::fs_restrict.SetBool(true);
	EXPECT_EQ(written("maps/a.map"), "<missing>");
	EXPECT_EQ(written("default.cfg"), "bind x y");
	kaFileSystemLocal::fs_restrict.SetBool(false);
	fsl.pendingPureChecksums.Append(1);
	EXPECT_EQ(written("default.cfg"), "<missing>");
	fsl.pendingPureChecksums.Clear();
	kaFileSystemLocal::fs_savepath.SetString("");
	EXPECT_EQ(written("maps/a.map"), "<missing>");
}

TEST_F(ReadTest, LooseFilesAPureRestartWouldRefuseAreRecorded) {
	struct flagCase_t {
		const char *path;
		bool file;
		bool image;
	};
	const flagCase_t cases[] = {
		{"default.cfg", false, false},
		{"screenshots/shot0001.png", false, false},
		{"generated/images/wall_64x128.bimage", false, true},
		{"guis/assets/generated/loadscreens/map_1920X1080.tga", false, true},
		{"generated/images/wall_64.bimage", true, false},
		{"generated/images/sub/wall_64x64.bimage", true, false},
		{"generated/images/_64x64.bimage", true, false},
		{"maps/a.map", true, false},
	};
	AddDir("save", "base");
	for (const flagCase_t &c : cases) {
		Touch(std::string("save/base/") + c.path, "x");
		fsl.loadedFileFromDir = false;
		fsl.loadedGeneratedImageFromDir = false;
		EXPECT_EQ(Open(c.path), "x") << c.path;
		EXPECT_EQ(fsl.loadedFileFromDir, c.file) << c.path;
		EXPECT_EQ(fsl.loadedGeneratedImageFromDir, c.image) << c.path;
	}

	// During a pure restart such a file is fatal; an allowed one is not.
	fsl.loadedFileFromDir = false;
	fsl.pendingPureChecksums.Append(0x1234u);
	EXPECT_EQ(Open("default.cfg"), "x");
	EXPECT_THROW(Open("maps/a.map"), kaFatalErrorForTest);
}

TEST(FileAllowedFromDirTest, OnlyTheListedKinds) {
	const std::pair<const char *, bool> cases[] = {
		{"default.cfg", true},        {"x.dat", true},
		{"game.so", true},            {"a/b.scriptcfg", true},
		{"DEFAULT.CFG", false},       {"default.cfg.bak", false},
		{"savegames/q.save", true},   {"savegames/q.tga", true},
		{"savegames/q.png", false},   {"screenshots/s.png", true},
		{"maps/game/m.tga", true},    {"maps/game/m.map", false},
		{"guis/assets/splash/addon/x.tga", true},
		{"maps/a.map", false},        {"", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(kaFileSystemLocal::FileAllowedFromDir(c.first), c.second) << c.first;
	}
	EXPECT_FALSE(kaFileSystemLocal::FileAllowedFromDir(nullptr));
}

TEST_F(ReadTest, GameDirAndAddonCampaignMenus) {
	Touch("root/tzxbase/guis/mainmenu.gui", "addon menu");
	Touch("root/tzxbase/guis/hud.gui", "addon hud");
	Touch("root/tzxbase/guis/menu/options.gui", "addon options");
	Touch("root/tzbase/guis/mainmenu.gui", "base menu");
	Touch("root/tzbase/guis/hud.gui", "base hud");
	AddDir("root", "tzxbase");
	AddDir("root", "tzbase");
	pack_t *addonPak = AddPak(MakeZip("root/tzxbase/pak000.pk4", "w('guis/menu/options.gui', b'packed options')"));
	ASSERT_NE(addonPak, nullptr);

	EXPECT_EQ(Open("guis/mainmenu.gui"), "addon menu");
	EXPECT_EQ(Open("guis/hud.gui", "tzbase"), "base hud");
	EXPECT_EQ(Open("guis/menu/options.gui", "tzbase"), "<missing>");

	kaFileSystemLocal::fs_emberfallActive.SetBool(true);
	EXPECT_EQ(Open("guis/mainmenu.gui"), "base menu");
	EXPECT_EQ(Open("GUIS/MainMenu.gui"), "base menu");
	EXPECT_EQ(Open("guis/hud.gui"), "addon hud");
	EXPECT_EQ(Open("guis/menu/options.gui"), "<missing>"); // neither the folder nor the archive
}

TEST_F(ReadTest, BinaryOnlySearchSkipsArchivesWithoutBinaryConf) {
	pack_t *plain = AddPak(MakeZip("base/pak000.pk4", "w('game.so', b'plain')"));
	pack_t *binary = AddPak(MakeZip("base/pak001.pk4", "w('game.so', b'binary')\nw('binary.conf', b'1')"));
	ASSERT_NE(plain, nullptr);
	ASSERT_NE(binary, nullptr);
	pack_t *found = nullptr;
	kaFile *f = fsl.OpenFileReadFlags("game.so", FSFLAG_SEARCH_PAKS | FSFLAG_BINARY_ONLY, &found);
	ASSERT_NE(f, nullptr);
	fsl.CloseFile(f);
	EXPECT_EQ(found, binary);
	EXPECT_EQ(plain->binaryStatus, BINARY_NO);
	EXPECT_EQ(binary->binaryStatus, BINARY_YES);
	EXPECT_EQ(Open("game.so"), "plain");
}

TEST_F(ReadTest, FindFileAndOrigin) {
	Touch("base/loose.txt", "l");
	AddDir("", "base");
	pack_t *plain = AddPak(MakeZip("base/pak000.pk4", "w('maps/shipped.map', b's')"));
	pack_t *addon = AddPak(MakeZip("base/pak001.pk4", "w('maps/extra.map', b'e')"));
	ASSERT_NE(plain, nullptr);
	ASSERT_NE(addon, nullptr);
	addon->isAddon = true;

	EXPECT_EQ(fsl.FindFile("loose.txt", true), 1);
	EXPECT_EQ(fsl.FindFile("maps/shipped.map", true), 1);
	EXPECT_EQ(fsl.FindFile("maps/none.map", true), 0);
	EXPECT_TRUE(fsl.pendingAddonChecksums.Num() == 0);

	// Found only in an add-on archive not yet searched: scheduled once.
	EXPECT_EQ(fsl.FindFile("maps/extra.map", true), 2);
	EXPECT_EQ(fsl.FindFile("maps/extra.map", true), 2);
	ASSERT_EQ(fsl.pendingAddonChecksums.Num(), 1);
	EXPECT_EQ(fsl.pendingAddonChecksums[0], addon->checksum);
	EXPECT_EQ(fsl.FindFile("maps/extra.map", false), 2);
	addon->addonSearched = true;
	EXPECT_EQ(fsl.FindFile("maps/extra.map", true), 1);

	plain->referenced = false;
	EXPECT_EQ(fsl.GetFileOrigin("loose.txt"), 2);
	EXPECT_EQ(fsl.GetFileOrigin("maps/shipped.map"), 2);
	EXPECT_EQ(fsl.GetFileOrigin("maps/none.map"), 0);
	EXPECT_EQ(fsl.GetFileOrigin(""), 0);
	EXPECT_EQ(fsl.GetFileOrigin(nullptr), 0);
	EXPECT_FALSE(plain->referenced);
}

TEST_F(ReadTest, LooseDirectoryCacheSkipsMissingFolders) {
	Touch("bare/base/default.cfg", "c");
	Touch("full/base/maps/m.map", "map");
	AddDir("bare", "base");
	AddDir("full/", "base");

	// Case-sensitive hosts resolve case per open: the cache stays off.
	fsl.SetLooseDirectoryCacheActive(true);
	EXPECT_EQ(Open("maps/m.map"), "map");
	EXPECT_EQ(fsl.GetLooseDirectoryChecks(), 0);

	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	fsl.SetLooseDirectoryCacheActive(true);
	EXPECT_EQ(Open("maps/m.map"), "map");
	EXPECT_EQ(fsl.GetLooseDirectoryChecks(), 2); // bare/base/maps and full/base/maps
	EXPECT_EQ(fsl.GetLooseDirectoryOpensSkipped(), 1);
	// Keys fold case and separators: nothing new is asked of the OS.
	EXPECT_EQ(Open("maps\\m.map"), "map");
	EXPECT_EQ(Open("MAPS/none.map"), "<missing>");
	EXPECT_EQ(fsl.GetLooseDirectoryChecks(), 2);
	EXPECT_EQ(fsl.GetLooseDirectoryOpensSkipped(), 3);
	EXPECT_EQ(Open("default.cfg"), "c"); // no directory component: nothing to check
	EXPECT_EQ(fsl.GetLooseDirectoryChecks(), 2);

	// A folder the engine creates during the load is not missing any more.
	fsl.CreateOSPath((root + "/bare/base/maps/m.map").c_str());
	Touch("bare/base/maps/m.map", "bare map");
	EXPECT_EQ(Open("maps/m.map"), "bare map");
	EXPECT_EQ(fsl.GetLooseDirectoryChecks(), 3);

	fsl.SetLooseDirectoryCacheActive(false);
	EXPECT_EQ(fsl.GetLooseDirectoryChecks(), 0);
	EXPECT_FALSE(fsl.LooseDirectoryMissing(fsl.GetSearchChain()->dir, "none/x.map"));
}

TEST_F(ReadTest, ReadCountSaturates) {
	fsl.AddToReadCount(100);
	fsl.AddToReadCount(0);
	fsl.AddToReadCount(-5);
	EXPECT_EQ(fsl.GetReadCount(), 100);
	fsl.AddToReadCount(INT_MAX - 50);
	EXPECT_EQ(fsl.GetReadCount(), INT_MAX);
	fsl.AddToReadCount(INT_MAX);
	EXPECT_EQ(fsl.GetReadCount(), INT_MAX);
	fsl.ResetReadCount();
	EXPECT_EQ(fsl.GetReadCount(), 0);
}

TEST_F(ReadTest, MembersWhoseDataCannotBeTrustedReadAsMissing) {
	struct badMember_t {
		const char *name;
		const char *patch;
	};
	// 1000 real bytes behind each claim.
	const badMember_t cases[] = {
		{"short.map", "patch('short.map', size=100000)"},
		{"less.map", "patch('less.map', size=999)"},
		{"crc.map", "patch('crc.map', crc=0x12345678)"},
	};
	std::string body;
	std::string after;
	for (const badMember_t &c : cases) {
		body += std::string("w('") + c.name + "', bytes(range(250)) * 4)\n";
		after += std::string(c.patch) + "\n";
	}
	body += "w('good.map', bytes(range(250)) * 4)\n";
	AddPak(MakeZip("base/pak000.pk4", body, after));
	ASSERT_NE(fsl.GetSearchChain(), nullptr) << testing::PrintToString(Common().warnings);

	void *buffer = nullptr;
	ASSERT_EQ(fsl.ReadFile("good.map", &buffer), 1000);
	fsl.FreeFile(buffer);
	for (const badMember_t &c : cases) {
		buffer = nullptr;
		long stamp = 0;
		EXPECT_EQ(fsl.ReadFile(c.name, &buffer, &stamp), -1) << c.name;
		EXPECT_EQ(buffer, nullptr) << c.name;
		EXPECT_EQ(stamp, -1) << c.name;
	}
}

TEST_F(ReadTest, UseWithoutAChainAndNullArgumentsAreFatal) {
	void *buffer = nullptr;
	EXPECT_THROW(fsl.ReadFile("default.cfg", &buffer), kaFatalErrorForTest);
	EXPECT_THROW(fsl.OpenFileRead("default.cfg"), kaFatalErrorForTest);
	AddDir("", "base");
	EXPECT_THROW(fsl.OpenFileRead(nullptr), kaFatalErrorForTest);
	EXPECT_THROW(fsl.FreeFile(nullptr), kaFatalErrorForTest);
	EXPECT_EQ(fsl.ReadFile(nullptr, &buffer), -1);
	EXPECT_EQ(fsl.ReadFile("", &buffer), -1);
	fsl.CloseFile(nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
