// Writing below the writable roots: the path check and its exact reasons, whole-file writes that
// report a full disk, appends, the mode-dispatching open, removal, promotion, copies and
// temporary files.

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Exercises the file system object fsl on real folders below a temporary root and checks return
// values, warnings and the bytes left on disk. A table pins the verdict and reason text of
// FS_ValidateRelativeWritePath. The fixture cases start from fresh save and install roots and read
// results back with plain streams through Contents, so a wrong write is not masked by fsl's own
// reading. Refusals are checked twice over, by the result and by what must still be untouched. One
// test reruns this binary under strace to see the order of system calls.
struct PathCase {
	const char *path;
	const char *reason; // null: accepted
};

// The reasons are compared as text, so these strings must match what the check returns letter for
// letter.
const char *const EMPTY = "path is empty";
const char *const ROOTED = "path is rooted";
const char *const SEPARATOR = "path contains an OS path separator or volume marker";
const char *const CHARACTER = "path contains a non-portable filename character";
const char *const EMPTY_SEGMENT = "path contains an empty segment";
const char *const DOT_SEGMENT = "path contains a dot directory segment";
const char *const NORMALIZED = "path segment starts or ends in a character normalized by Windows";
const char *const DEVICE = "path contains a Windows device name";

// The literal "a\x01" "b" is split because a hex escape swallows every hex digit after it: "\x01b"
// would be the single byte 1b. A leading backslash counts as rooted, a later one as a separator.
// Device names match the segment up to its first dot, ignoring case, so "sub/nul.tar.gz" fails
// while "cons.txt" and "com10" pass. The bytes b9, b2 and b3 are superscript digits in Latin-1,
// and with c2 in front in UTF-8; Windows takes them as COM and LPT numbers. In "con\\x" the
// backslash is met before the segment ends, so the separator is reported.
const PathCase PATH_CASES[] = {
	{"", EMPTY},
	{"/a", ROOTED},
	{"\\a", ROOTED},
	{":a", SEPARATOR},
	{"a\\b", SEPARATOR},
	{"a:b", SEPARATOR},
	{"a\x01" "b", CHARACTER},
	{"a\x1f", CHARACTER},
	{"a\"b", CHARACTER},
	{"a*", CHARACTER},
	{"a<b", CHARACTER},
	{"a>b", CHARACTER},
	{"a?b", CHARACTER},
	{"a|b", CHARACTER},
	{"a//b", EMPTY_SEGMENT},
	{"a/", EMPTY_SEGMENT},
	{".", DOT_SEGMENT},
	{"..", DOT_SEGMENT},
	{"a/./b", DOT_SEGMENT},
	{"a/../../b", DOT_SEGMENT},
	{"a.", NORMALIZED},
	{" a", NORMALIZED},
	{"a ", NORMALIZED},
	{". ", NORMALIZED},
	{"maps/b./c", NORMALIZED},
	{"con.txt", DEVICE},
	{"CON", DEVICE},
	{"Prn.cfg", DEVICE},
	{"aux", DEVICE},
	{"sub/nul.tar.gz", DEVICE},
	{"COM1.x", DEVICE},
	{"lpt9", DEVICE},
	{"com\xb9", DEVICE},
	{"LPT\xb2.txt", DEVICE},
	{"com\xb3", DEVICE},
	{"com\xc2\xb9.log", DEVICE},
	{"lpt\xc2\xb2", DEVICE},
	{"Com\xc2\xb3", DEVICE},
	// The first problem from the left decides.
	{"a./b\\c", NORMALIZED},
	{"con\\x", SEPARATOR},
	{"con/a*", DEVICE},
	{"a*/..", CHARACTER},
	{"a//b:c", EMPTY_SEGMENT},
	{"../a:b", DOT_SEGMENT},
	// Accepted.
	{".a", nullptr},
	{"...abc", nullptr},
	{"maps/caf\xc3\xa9/\xe5\x9c\xb0\xe5\x9b\xbe.map", nullptr},
	{"\x80\xff", nullptr},
	{"com0", nullptr},
	{"com10", nullptr},
	{"lpt\xb4", nullptr},
	{"cons.txt", nullptr},
	{"console", nullptr},
	{"a/b.c/d.txt", nullptr},
	{"a.b", nullptr},
	{"a\x7f", nullptr},
};

TEST(WritePathCheck, GivesTheFirstProblemsReason) {
	for (const PathCase &c : PATH_CASES) {
		// A non-null start value proves that an accepted path sets the reason to null and does not
		// merely leave it alone.
		const char *reason = "unset";
		const bool ok = FS_ValidateRelativeWritePath(c.path, &reason);
		EXPECT_EQ(ok, c.reason == nullptr) << "'" << c.path << "'";
		if (c.reason == nullptr) {
			EXPECT_EQ(reason, nullptr) << "'" << c.path << "'";
		} else {
			// ASSERT leaves the test at once, so the rows after a refusal without a reason are not
			// run.
			ASSERT_NE(reason, nullptr) << "'" << c.path << "'";
			EXPECT_STREQ(reason, c.reason) << "'" << c.path << "'";
		}
		// The reason pointer is optional, and leaving it out must not change the verdict.
		EXPECT_EQ(FS_ValidateRelativeWritePath(c.path, nullptr), ok) << "'" << c.path << "'";
	}
	// A null path is refused with the same reason as an empty one.
	const char *reason = nullptr;
	EXPECT_FALSE(FS_ValidateRelativeWritePath(nullptr, &reason));
	EXPECT_STREQ(reason, EMPTY);
}

// Every file below a folder with its contents, for proving that a refused call changed nothing.
std::map<std::string, std::string> Snapshot(const std::string &folder) {
	// Keys are full paths and folders get a marker as their value, so a folder that was created or
	// removed, even an empty one, makes two snapshots differ just as a changed file does.
	std::map<std::string, std::string> files;
	for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder)) {
		std::string contents = "<dir>";
		if (e.is_regular_file()) {
			std::ifstream in(e.path(), std::ios::binary);
			std::ostringstream text;
			text << in.rdbuf();
			contents = text.str();
		}
		files[e.path().string()] = contents;
	}
	return files;
}

// A file that cannot be opened gives a marker, which keeps "not there" apart from "there but
// empty". Inserting an empty file's buffer sets the fail bit on the text stream, but str() still
// returns "".
std::string Contents(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		return "<missing>";
	}
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// A save root and an install root, each with the game folder "base", and "base" active.
class WriteTest : public LocalFileSystemTest {
protected:
	WriteTest() : LocalFileSystemTest("write") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot();
		install = root + "/install";
		fs::create_directories(install + "/base");
		// These settings are static members and outlive a single test, so both are set again here;
		// a CD path left by another test would add a further place to look in.
		kaFileSystemLocal::fs_basepath.SetString(install.c_str());
		kaFileSystemLocal::fs_cdpath.SetString("");
	}
	// Clearing the chain also puts fsl back into its uninitialised state, which
	// CallsBeforeInitialisationAreFatalExceptTheListedOnes uses on purpose.
	void TearDown() override { fsl.ClearSearchChain(); }

	std::string Saved(const std::string &relative) const { return Contents(save + "/base/" + relative); }

	std::string save;
	std::string install;
};

TEST_F(WriteTest, WriteFileLandsInTheActiveGameFolderByteForByte) {
	// The length is given because the text holds a zero byte: four letters, the zero, x, ff, CR
	// and LF make 9. The constructor without a length would stop after "bind". The CR LF pair
	// shows that no line ending is translated.
	const std::string data("bind\0x\xff\r\n", 9);
	EXPECT_EQ(fsl.WriteFile("cfg/Sub/a.cfg", data.data(), static_cast<int>(data.size())), 9);
	EXPECT_EQ(Saved("cfg/Sub/a.cfg"), data);

	// A root setting that is empty falls back to fs_savepath; a set one is used.
	kaFileSystemLocal::fs_cachepath.SetString("");
	EXPECT_EQ(fsl.WriteFile("b.txt", "12", 2, "fs_cachepath"), 2);
	EXPECT_EQ(Saved("b.txt"), "12");
	EXPECT_EQ(fsl.WriteFile("c.txt", "345", 3, "fs_basepath"), 3);
	EXPECT_EQ(Contents(install + "/base/c.txt"), "345");

	// Rewriting truncates; an empty write leaves an empty file.
	EXPECT_EQ(fsl.WriteFile("cfg/Sub/a.cfg", "", 0), 0);
	EXPECT_EQ(Saved("cfg/Sub/a.cfg"), "");
	// A null name or null data is a fatal error, unlike an unacceptable path, which only warns and
	// returns -1.
	EXPECT_THROW(fsl.WriteFile(nullptr, "x", 1), kaFatalErrorForTest);
	EXPECT_THROW(fsl.WriteFile("x", nullptr, 1), kaFatalErrorForTest);
}

TEST_F(WriteTest, RefusedPathsLeaveTheTreeUnchanged) {
	// The victims sit where the climbing paths would land. From save/base, "../victim" is
	// save/victim, while "a/../../../victim" goes into a, back to base, up to save, then to the
	// root's own victim.
	tmp.Write("victim", "keep");
	tmp.Write("save/victim", "keep");
	tmp.Write("save/base/staged", "staged");
	// Taken after the set-up files are written, so any difference later comes from the calls
	// below.
	const auto before = Snapshot(root);

	EXPECT_EQ(fsl.WriteFile("../victim", "x", 1), -1);
	EXPECT_EQ(fsl.WriteFile("a/../../../victim", "x", 1), -1);
	EXPECT_EQ(fsl.OpenFileWrite("/tmp/escape"), nullptr);
	EXPECT_EQ(fsl.OpenFileAppend("..\\victim"), nullptr);
	// Append mode is passed on to OpenFileAppend, which is why the fifth warning carries that
	// function's name.
	EXPECT_EQ(fsl.OpenFileByMode("../victim", FS_MODE_APPEND), nullptr);
	EXPECT_FALSE(fsl.RemoveFileChecked("../victim"));
	fsl.RemoveFile("../../victim");
	// There is no install/victim to lose, so for this call the warning is the evidence of the
	// refusal, not the snapshot.
	fsl.RemoveFile("../victim", "fs_basepath");
	EXPECT_FALSE(fsl.PromoteFile("staged", "../victim"));
	EXPECT_FALSE(fsl.PromoteFile("../victim", "staged"));

	EXPECT_EQ(Snapshot(root), before);
	// One entry for each of the ten calls, in call order. The fourth is spread over two literals
	// that the compiler joins, so no comma belongs between them.
	const std::vector<std::string> expected = {
		"kaFileSystemLocal::WriteFile: refusing unsafe relative path (path contains a dot directory segment)",
		"kaFileSystemLocal::WriteFile: refusing unsafe relative path (path contains a dot directory segment)",
		"kaFileSystemLocal::OpenFileWrite: refusing unsafe relative path (path is rooted)",
		"kaFileSystemLocal::OpenFileAppend: refusing unsafe relative path (path contains an OS path separator or "
		"volume marker)",
		"kaFileSystemLocal::OpenFileAppend: refusing unsafe relative path (path contains a dot directory segment)",
		"kaFileSystemLocal::RemoveFileChecked: refusing unsafe relative path (path contains a dot directory segment)",
		"kaFileSystemLocal::RemoveFile: refusing unsafe relative path (path contains a dot directory segment)",
		"kaFileSystemLocal::RemoveFile: refusing unsafe relative path (path contains a dot directory segment)",
		"kaFileSystemLocal::PromoteFile: refusing unsafe qpath (path contains a dot directory segment)",
		"kaFileSystemLocal::PromoteFile: refusing unsafe qpath (path contains a dot directory segment)",
	};
	EXPECT_EQ(Common().warnings, expected);
}

// A full disk that shows only when the buffered tail is flushed is a failure, not success. A file
// size limit stands in for the full disk: writes past it fail as they would on one.
TEST_F(WriteTest, WriteFileAndCopyReportADiskThatFillsUp) {
	// With the limit at 100 bytes this one fits and must still succeed, which shows that the limit
	// itself does not break ordinary writes.
	const std::string small(80, 's');
	const std::string large(1000, 'l');   // fits the stdio buffer: fwrite succeeds, the flush fails
	const std::string huge(100000, 'h');  // fails in the write itself
	// The copy's source has to be written before the limit is lowered, since its 1000 bytes would
	// not fit afterwards.
	tmp.Write("big.bin", large);

	// The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
	// limit returns an error that the code under test can report.
	signal(SIGXFSZ, SIG_IGN);
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	struct rlimit limit = saved;
	// Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
	// again without privileges.
	limit.rlim_cur = 100;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	// Results are stored and checked only after the limit is lifted, because gtest's own messages
	// could hit the limit too when output goes to a file.
	const int smallResult = fsl.WriteFile("small.bin", small.data(), static_cast<int>(small.size()));
	const int largeResult = fsl.WriteFile("large.bin", large.data(), static_cast<int>(large.size()));
	const int hugeResult = fsl.WriteFile("huge.bin", huge.data(), static_cast<int>(huge.size()));
	std::string copyError;
	// CopyFile reports the failure by throwing. It is caught here so that the line restoring the
	// limit is still reached.
	try {
		fsl.CopyFile((root + "/big.bin").c_str(), (root + "/copy.bin").c_str());
	} catch (const kaFatalErrorForTest &e) {
		copyError = e.message;
	}
	setrlimit(RLIMIT_FSIZE, &saved);

	EXPECT_EQ(smallResult, 80);
	EXPECT_EQ(Saved("small.bin"), small);
	EXPECT_EQ(largeResult, -1);
	EXPECT_EQ(hugeResult, -1);
	// The last warning is still the one for huge.bin although the copy ran later: the copy speaks
	// through its fatal error, not through a warning.
	EXPECT_EQ(Common().warnings.back(), "kaFileSystemLocal::WriteFile: could not write 'huge.bin'");
	EXPECT_EQ(copyError, "short write in kaFileSystemLocal::CopyFile()\n");
}

TEST_F(WriteTest, AppendKeepsAndExtends) {
	ASSERT_EQ(fsl.WriteFile("log/a.txt", "abc", 3), 3);
	kaFile *f = fsl.OpenFileAppend("log/a.txt");
	ASSERT_NE(f, nullptr);
	// An append handle reports the size already in the file, so the length goes from 3 to 6 with
	// the next write.
	EXPECT_EQ(f->Length(), 3);
	EXPECT_STREQ(f->GetName(), "log/a.txt");
	EXPECT_EQ(f->Write("def", 3), 3);
	EXPECT_EQ(f->Length(), 6);
	fsl.CloseFile(f);
	EXPECT_EQ(Saved("log/a.txt"), "abcdef");

	// Missing files are created, with their folders.
	f = fsl.OpenFileAppend("new/dir/b.txt", true);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->Length(), 0);
	f->Write("x", 1);
	// Read while the handle is still open, so the byte can only be there if the write was flushed
	// at once.
	EXPECT_EQ(Saved("new/dir/b.txt"), "x"); // sync flushes each write
	fsl.CloseFile(f);
}

// A link planted in the save folder must not aim a write or an append outside it; links that stay
// inside, and a root that is itself reached through a link, still work.
TEST_F(WriteTest, WritesAndAppendsFollowNoLinkOutOfTheRoot) {
	const std::string outside = root + "/outside";
	tmp.Write("outside/target", "kept");
	fs::create_directories(outside + "/dir");
	fs::create_directories(save + "/base/real");
	fs::create_symlink(outside + "/target", save + "/base/sym");
	fs::create_symlink(outside + "/dir", save + "/base/linkdir");
	fs::create_symlink(save + "/base/real", save + "/base/inlink");
	// Two hops: the link's direct target lies inside the save root and only the second link leads
	// out. A check of the first hop alone would accept it.
	fs::create_symlink(save + "/base/sym", save + "/base/real/chain");
	fs::create_symlink(save + "/base/linkdir", save + "/base/real/chaindir");
	// The two names differ where a link stays inside: "inlink/g" has to turn up as "real/g".
	struct Case {
		const char *path;
		const char *written; // below save/base, null when refused
	};
	const Case cases[] = {
		{"sym", nullptr},
		{"linkdir/f", nullptr},
		{"linkdir/new/f", nullptr},
		{"real/chain", nullptr},
		{"inlink/chaindir/f", nullptr},
		{"plain", "plain"},
		{"real/f", "real/f"},
		{"inlink/g", "real/g"},
		{"made/on/the/way", "made/on/the/way"},
	};
	for (const Case &c : cases) {
		// Both sides are truth values: the write must return 1 exactly when the row names a
		// resulting file.
		EXPECT_EQ(fsl.WriteFile(c.path, "w", 1) == 1, c.written != nullptr) << c.path;
		// Append runs on the same name after the write. The write leaves "w" and the append adds
		// "a", so "wa" proves that both reached the same file.
		kaFile *f = fsl.OpenFileAppend(c.path);
		EXPECT_EQ(f != nullptr, c.written != nullptr) << c.path;
		if (f != nullptr) {
			f->Write("a", 1);
			fsl.CloseFile(f);
		}
		if (c.written != nullptr) {
			EXPECT_EQ(Saved(c.written), "wa") << c.path;
		}
	}
	// A promotion renames: neither name may lead out either.
	ASSERT_EQ(fsl.WriteFile("staged", "s", 1), 1);
	// The refused promotion must leave the staged file in place, because the accepted one two
	// lines down still needs it.
	EXPECT_FALSE(fsl.PromoteFile("staged", "linkdir/final"));
	EXPECT_FALSE(fsl.PromoteFile("linkdir/new/staged", "final"));
	EXPECT_TRUE(fsl.PromoteFile("staged", "inlink/final"));
	EXPECT_EQ(Saved("real/final"), "s");
	EXPECT_EQ(Contents(outside + "/target"), "kept");
	// An empty folder also shows that "linkdir/new/f" did not get its parent folder made before
	// the refusal.
	EXPECT_TRUE(fs::is_empty(outside + "/dir"));
	// The link must survive as a link; replacing it with a regular file would also have kept the
	// outside target intact.
	EXPECT_TRUE(fs::is_symlink(save + "/base/sym"));

	fs::create_symlink(save, root + "/savelink");
	// Here the root is spelled through a link and ends in a slash, while inlink points to the
	// folder by its direct path. Comparing the two paths as text would wrongly refuse this write.
	kaFileSystemLocal::fs_cachepath.SetString((root + "/savelink/").c_str());
	EXPECT_EQ(fsl.WriteFile("inlink/cached", "c", 1, "fs_cachepath"), 1);
	EXPECT_EQ(Saved("real/cached"), "c");
}

// Removals, explicit writes and copies take the same way down from the root as writes do: a link at
// the name or a folder link leading out is refused, one that stays inside works.
TEST_F(WriteTest, RemovalsExplicitWritesAndCopiesFollowNoLinkOutOfTheRoot) {
	const std::string outside = root + "/outside";
	const std::string base = save + "/base";
	tmp.Write("outside/target", "kept");
	tmp.Write("outside/dir/victim", "kept");
	// Three files, because each of the three removal calls that stay inside uses up its own.
	tmp.Write("save/base/real/gone", "x");
	tmp.Write("save/base/real/gone2", "x");
	tmp.Write("save/base/real/gone3", "x");
	tmp.Write("source", "copied");
	fs::create_symlink(outside + "/target", base + "/sym");
	fs::create_symlink(outside + "/dir", base + "/linkdir");
	fs::create_symlink(base + "/real", base + "/inlink");
	// What run reports depends on the call. RemoveFile returns nothing, so its refused rows simply
	// give true and leave the proof to the checks in the loop. The refused CopyFile rows give true
	// if something outside was changed, so false is the wanted answer there.
	struct Case {
		const char *what;
		std::function<bool()> run; // true when the operation reports success
		bool succeeds;
		std::string made; // a file the operation must leave, below save/base; empty for none
	};
	const std::string source = root + "/source";
	const Case cases[] = {
	    {"RemoveFileChecked through a folder link", [&] { return fsl.RemoveFileChecked("linkdir/victim"); }, false, ""},
	    {"RemoveFileChecked of a link", [&] { return fsl.RemoveFileChecked("sym"); }, false, ""},
	    {"RemoveFileChecked inside", [&] { return fsl.RemoveFileChecked("inlink/gone"); }, true, ""},
	    {"RemoveFile through a folder link", [&] { fsl.RemoveFile("linkdir/victim"); return true; }, true, ""},
	    {"RemoveFile of a link", [&] { fsl.RemoveFile("sym"); return true; }, true, ""},
	    {"RemoveFile inside", [&] { fsl.RemoveFile("inlink/gone2"); return !fs::exists(base + "/real/gone2"); }, true,
	     ""},
	    {"RemoveExplicitFile through a folder link",
	     [&] { return fsl.RemoveExplicitFile((base + "/linkdir/victim").c_str()) == 0; }, false, ""},
	    {"RemoveExplicitFile of a link", [&] { return fsl.RemoveExplicitFile((base + "/sym").c_str()) == 0; }, false,
	     ""},
	    {"RemoveExplicitFile inside", [&] { return fsl.RemoveExplicitFile((base + "/inlink/gone3").c_str()) == 0; },
	     true, ""},
	    {"OpenExplicitFileWrite through a folder link",
	     [&] {
		     // The folder "deeper" does not exist outside. The loop's check for it catches parents
		     // being made through the link before the open is refused.
		     kaFile *f = fsl.OpenExplicitFileWrite((base + "/linkdir/deeper/new").c_str());
		     fsl.CloseFile(f);
		     return f != nullptr;
	     },
	     false, ""},
	    {"OpenExplicitFileWrite of a link",
	     [&] {
		     kaFile *f = fsl.OpenExplicitFileWrite((base + "/sym").c_str());
		     fsl.CloseFile(f);
		     return f != nullptr;
	     },
	     false, ""},
	    {"OpenExplicitFileWrite inside",
	     [&] {
		     kaFile *f = fsl.OpenExplicitFileWrite((base + "/inlink/made").c_str());
		     fsl.CloseFile(f);
		     return f != nullptr;
	     },
	     true, "real/made"},
	    {"CopyFile through a folder link",
	     [&] {
		     // The result tells whether the copy escaped, not whether it worked.
		     fsl.CopyFile(source.c_str(), (base + "/linkdir/deeper/copy").c_str());
		     return fs::exists(outside + "/dir/deeper");
	     },
	     false, ""},
	    {"CopyFile onto a link",
	     [&] {
		     fsl.CopyFile(source.c_str(), (base + "/sym").c_str());
		     return Contents(outside + "/target") != "kept";
	     },
	     false, ""},
	    {"CopyFile inside",
	     [&] {
		     fsl.CopyFile(source.c_str(), (base + "/inlink/copy").c_str());
		     return Contents(base + "/real/copy") == "copied";
	     },
	     true, "real/copy"},
	};
	for (const Case &c : cases) {
		// The outside files are checked again after every row, so a failure names the operation
		// that caused it and not just the test.
		EXPECT_EQ(c.run(), c.succeeds) << c.what;
		EXPECT_EQ(Contents(outside + "/target"), "kept") << c.what;
		EXPECT_EQ(Contents(outside + "/dir/victim"), "kept") << c.what;
		EXPECT_FALSE(fs::exists(outside + "/dir/deeper")) << c.what;
		EXPECT_TRUE(fs::is_symlink(base + "/sym")) << c.what;
		if (!c.made.empty()) {
			EXPECT_TRUE(fs::is_regular_file(base + "/" + c.made)) << c.what;
		}
	}
	// The return values alone do not prove that these files went away. The third one, gone2, was
	// already looked up inside its own row.
	EXPECT_FALSE(fs::exists(base + "/real/gone"));
	EXPECT_FALSE(fs::exists(base + "/real/gone3"));
}

TEST_F(WriteTest, OpenByModeDispatchesToItsRoots) {
	tmp.Write("save/base/r.txt", "read me");
	kaFile *f = fsl.OpenFileByMode("r.txt", FS_MODE_READ);
	ASSERT_NE(f, nullptr);
	// Zero-filled and one byte longer than the read, so the seven characters stay terminated for
	// the string comparison.
	char text[8] = {};
	EXPECT_EQ(f->Read(text, 7), 7);
	EXPECT_STREQ(text, "read me");
	fsl.CloseFile(f);

	f = fsl.OpenFileByMode("w.txt", FS_MODE_WRITE);
	ASSERT_NE(f, nullptr);
	f->Write("w", 1);
	fsl.CloseFile(f);
	EXPECT_EQ(Saved("w.txt"), "w");

	// Appending goes below the install root.
	f = fsl.OpenFileByMode("a.txt", FS_MODE_APPEND);
	ASSERT_NE(f, nullptr);
	f->Write("a", 1);
	fsl.CloseFile(f);
	EXPECT_EQ(Contents(install + "/base/a.txt"), "a");
	// The same name must not appear in the save folder, where write mode would have put it.
	EXPECT_EQ(Saved("a.txt"), "<missing>");

	// A value outside the three modes used above is fatal and does not fall back to one of them.
	EXPECT_THROW(fsl.OpenFileByMode("x.txt", static_cast<fsMode_t>(3)), kaFatalErrorForTest);
}

TEST_F(WriteTest, CallsBeforeInitialisationAreFatalExceptTheListedOnes) {
	// Undoes the mount made in SetUp, so each call below meets a file system that is not
	// initialised.
	fsl.ClearSearchChain();
	EXPECT_THROW(fsl.WriteFile("a", "x", 1), kaFatalErrorForTest);
	EXPECT_THROW(fsl.OpenFileWrite("a"), kaFatalErrorForTest);
	EXPECT_THROW(fsl.OpenFileAppend("a"), kaFatalErrorForTest);
	EXPECT_THROW(fsl.OpenExplicitFileRead("/x"), kaFatalErrorForTest);
	EXPECT_THROW(fsl.PromoteFile("a", "b"), kaFatalErrorForTest);
	// This call does not throw. It returns false and says why in a warning.
	EXPECT_FALSE(fsl.RemoveFileChecked("a"));
	EXPECT_EQ(Common().warnings.back(), "kaFileSystemLocal::RemoveFileChecked: filesystem is not initialized");
	kaFile *f = fsl.MakeTemporaryFile();
	EXPECT_NE(f, nullptr);
	// Deleted directly and not handed to fsl, which is uninitialised at this point.
	delete f;
}

TEST_F(WriteTest, RemoveFileCheckedCountsAMissingFileAsRemoved) {
	tmp.Write("save/base/old.sav", "x");
	EXPECT_TRUE(fsl.RemoveFileChecked("old.sav"));
	EXPECT_EQ(Saved("old.sav"), "<missing>");
	// Removing twice succeeds twice, and so does a name whose folder never existed. What counts is
	// that the file is absent afterwards, and no warning is given.
	EXPECT_TRUE(fsl.RemoveFileChecked("old.sav"));
	EXPECT_TRUE(fsl.RemoveFileChecked("never/was.sav"));
	EXPECT_TRUE(Common().warnings.empty());

	kaFileSystemLocal::fs_cachepath.SetString("");
	// WriteFile falls back to fs_savepath when the named root is unset; a checked removal refuses,
	// so it cannot delete from a root the caller did not name.
	EXPECT_FALSE(fsl.RemoveFileChecked("a", "fs_cachepath"));
	EXPECT_FALSE(fsl.RemoveFileChecked("a", ""));
	kaFileSystemLocal::fs_savepath.SetString("");
	// The root's name is matched without regard to case, and the warning gives it in lower case.
	EXPECT_FALSE(fsl.RemoveFileChecked("a", "FS_SAVEPATH"));
	const std::vector<std::string> expected = {
		"kaFileSystemLocal::RemoveFileChecked: writable root 'fs_cachepath' is unset",
		"kaFileSystemLocal::RemoveFileChecked: writable root is empty",
		"kaFileSystemLocal::RemoveFileChecked: fs_savepath is unset",
	};
	EXPECT_EQ(Common().warnings, expected);

	// A folder in the way is a failure that names the error.
	kaFileSystemLocal::fs_savepath.SetString(save.c_str());
	tmp.Write("save/base/full/inner", "x");
	EXPECT_FALSE(fsl.RemoveFileChecked("full"));
	// rfind with position 0 tests only for a prefix, so the error number, which may differ between
	// systems, is left open.
	EXPECT_EQ(Common().warnings.back().rfind("Could not remove 'full' from 'fs_savepath' (error ", 0), 0u);
}

TEST_F(WriteTest, RemoveFileUnderSavepathAlsoRemovesTheCDCopy) {
	// The same name in three roots, each with its own text, shows exactly which copies a removal
	// takes. Without a named root it takes the save and CD copies and leaves the install copy.
	tmp.Write("cd/base/x.cfg", "cd");
	tmp.Write("save/base/x.cfg", "save");
	tmp.Write("install/base/x.cfg", "install");
	kaFileSystemLocal::fs_cdpath.SetString((root + "/cd").c_str());
	fsl.RemoveFile("x.cfg");
	EXPECT_EQ(Contents(root + "/cd/base/x.cfg"), "<missing>");
	EXPECT_EQ(Saved("x.cfg"), "<missing>");
	EXPECT_EQ(Contents(install + "/base/x.cfg"), "install");
	fsl.RemoveFile("x.cfg", "fs_basepath");
	EXPECT_EQ(Contents(install + "/base/x.cfg"), "<missing>");

	tmp.Write("gone", "x");
	EXPECT_EQ(fsl.RemoveExplicitFile((root + "/gone").c_str()), 0);
	// Unlike RemoveFileChecked, the explicit removal reports a file that is already gone as a
	// failure.
	EXPECT_EQ(fsl.RemoveExplicitFile((root + "/gone").c_str()), -1);
}

// WritePromoteSyscalls runs this test by its name and searches the trace for demos/a.mvd.part, so
// the test's name and these paths must be changed in both places together.
TEST_F(WriteTest, PromoteReplacesTheFinalFileAndRefusesIdenticalNames) {
	tmp.Write("save/base/demos/a.mvd", "old");
	ASSERT_EQ(fsl.WriteFile("demos/a.mvd.part", "new content", 11), 11);
	EXPECT_TRUE(fsl.PromoteFile("demos/a.mvd.part", "demos/a.mvd"));
	EXPECT_EQ(Saved("demos/a.mvd"), "new content");
	EXPECT_EQ(Saved("demos/a.mvd.part"), "<missing>");

	// Folders of the final name are made; the staged name may live elsewhere.
	ASSERT_EQ(fsl.WriteFile("stage.tmp", "z", 1), 1);
	EXPECT_TRUE(fsl.PromoteFile("stage.tmp", "deep/er/final.bin"));
	EXPECT_EQ(Saved("deep/er/final.bin"), "z");
	EXPECT_TRUE(Common().warnings.empty());

	// The names differ only in case and count as one. On a file system that ignores case they
	// would be the same file.
	EXPECT_FALSE(fsl.PromoteFile("demos/A.mvd", "demos/a.MVD"));
	EXPECT_EQ(Common().warnings.back(), "kaFileSystemLocal::PromoteFile: staged and final qpaths are identical");
	EXPECT_FALSE(fsl.PromoteFile("missing.part", "demos/a.mvd"));
	// Error 2 is ENOENT: the staged file does not exist. The final file must keep its content
	// after such a failure.
	EXPECT_EQ(Common().warnings.back(), "Could not atomically promote 'missing.part' to 'demos/a.mvd' (error 2)");
	EXPECT_EQ(Saved("demos/a.mvd"), "new content");
}

// Seen from the system calls: the staged content is synced before the rename makes it the final
// file, and the folder after it, so a power cut cannot leave the final name on an empty file.
TEST(WritePromoteSyscalls, SyncsTheFileBeforeTheRenameAndTheFolderAfter) {
	if (RunCommand("command -v strace >/dev/null").status != 0) {
		GTEST_SKIP() << "strace is not installed";
	}
	ScopedTempDir tmp("write-strace");
	const std::string trace = tmp.Path() + "/trace";
	// The leak checker cannot run under ptrace.
	const CommandResult run = RunCommand(
		"ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + ShellQuote(trace) + " -e trace=openat,fsync,rename,renameat,renameat2 " +
		ShellQuote(fs::read_symlink("/proc/self/exe").string()) +
		" --gtest_filter=WriteTest.PromoteReplacesTheFinalFileAndRefusesIdenticalNames >/dev/null 2>&1");
	// By default gtest also exits with 0 when the filter matches nothing. In that case the search
	// for the rename below is what fails.
	ASSERT_EQ(run.status, 0);
	std::vector<std::string> calls;
	std::ifstream in(trace);
	for (std::string line; std::getline(in, line);) {
		calls.push_back(line);
	}
	// The file descriptor an openat of a path ending in suffix returned at index i, or "".
	auto openedFd = [&](size_t i, const std::string &suffix) -> std::string {
		// Only read-only opens match, so the handle that wrote the file is passed over. From a
		// line ending in demos/a.mvd.part", O_RDONLY|O_CLOEXEC) = 7 the text after the last " = "
		// gives "7". A failed open gives "-1" with its error text, which matches no fsync.
		const size_t at = calls[i].find(suffix + "\", O_RDONLY");
		const size_t eq = calls[i].rfind(" = ");
		return calls[i].find("openat(") != std::string::npos && at != std::string::npos && eq != std::string::npos
		           ? calls[i].substr(eq + 3)
		           : "";
	};
	// strace starts lines with the pid and pads the result column.
	auto Synced = [](const std::string &call, const std::string &fd) {
		// The brackets make the number exact, so 7 does not match 70. A successful call ends in "
		// = 0", while a failed one ends in error text.
		return call.find("fsync(" + fd + ")") != std::string::npos && call.size() > 4 && call.compare(call.size() - 4, 4, " = 0") == 0;
	};
	// The size of the list stands for "not found", since no valid index reaches it.
	size_t renameAt = calls.size();
	for (size_t i = 0; i < calls.size(); i++) {
		// The rename names the file within its opened folder.
		if (calls[i].find("rename") != std::string::npos && calls[i].find("a.mvd.part\", ") != std::string::npos) {
			renameAt = i;
			break;
		}
	}
	ASSERT_LT(renameAt, calls.size()) << "no rename of the staged file";
	EXPECT_NE(calls[renameAt].find(" = 0"), std::string::npos) << calls[renameAt];
	bool fileSynced = false;
	// Each open of the staged file is paired with a later fsync of the same descriptor, and both
	// must come before the rename.
	for (size_t i = 0; i < renameAt && !fileSynced; i++) {
		const std::string fd = openedFd(i, "demos/a.mvd.part");
		for (size_t j = i + 1; !fd.empty() && j < renameAt; j++) {
			fileSynced = fileSynced || Synced(calls[j], fd);
		}
	}
	EXPECT_TRUE(fileSynced) << "the staged file is not synced before the rename";
	bool folderSynced = false;
	// The search starts behind the rename, so the folder must be both opened and synced after it.
	// The O_DIRECTORY flag tells a folder open from that of a file.
	for (size_t i = renameAt + 1; i < calls.size() && !folderSynced; i++) {
		const std::string fd = calls[i].find("O_DIRECTORY") != std::string::npos ? openedFd(i, "/demos") : "";
		for (size_t j = i + 1; !fd.empty() && j < calls.size(); j++) {
			folderSynced = folderSynced || Synced(calls[j], fd);
		}
	}
	EXPECT_TRUE(folderSynced) << "the folder is not synced after the rename";
}

TEST_F(WriteTest, ExplicitPathsAndCopies) {
	// Neither parent folder exists yet, so the open has to create both.
	const std::string out = root + "/elsewhere/deep/out.bin";
	kaFile *f = fsl.OpenExplicitFileWrite(out.c_str());
	ASSERT_NE(f, nullptr);
	EXPECT_STREQ(f->GetFullPath(), out.c_str());
	f->Write("payload", 7);
	fsl.CloseFile(f);

	f = fsl.OpenExplicitFileRead(out.c_str());
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->Length(), 7);
	EXPECT_EQ(fsl.OpenExplicitFileRead((root + "/none").c_str()), nullptr);

	// This overload copies from an open file and leaves closing it to the caller; the one used
	// further down takes two paths.
	fsl.CopyFile(f, (root + "/copies/one.bin").c_str());
	EXPECT_EQ(Contents(root + "/copies/one.bin"), "payload");
	EXPECT_EQ(f->Tell(), 7); // the source was read whole and stays open
	fsl.CloseFile(f);

	fsl.CopyFile(out.c_str(), (root + "/copies/two/two.bin").c_str());
	EXPECT_EQ(Contents(root + "/copies/two/two.bin"), "payload");
	tmp.Write("empty", "");
	fsl.CopyFile((root + "/empty").c_str(), (root + "/copies/empty").c_str());
	EXPECT_EQ(Contents(root + "/copies/empty"), "");
	// A missing source does nothing; an uncreatable destination is said.
	fsl.CopyFile((root + "/none").c_str(), (root + "/copies/none").c_str());
	EXPECT_EQ(Contents(root + "/copies/none"), "<missing>");
	// The destination is an existing folder, so no file can be created there. This is printed as a
	// message and not thrown.
	fsl.CopyFile(out.c_str(), (root + "/copies").c_str());
	EXPECT_NE(Common().Output().find("could not create destination file\n"), std::string::npos);
	EXPECT_NE(Common().Output().find("copy " + out + " to " + root + "/copies/two/two.bin\n"), std::string::npos);
}

TEST_F(WriteTest, TemporaryFileReadsBackWhatWasWritten) {
	kaFile *f = fsl.MakeTemporaryFile();
	ASSERT_NE(f, nullptr);
	EXPECT_STREQ(f->GetName(), "<tempfile>");
	EXPECT_EQ(f->Length(), 0);
	EXPECT_EQ(f->Write("scratch", 7), 7);
	// The write left the position at 7, behind the data, so without going back the read would find
	// nothing.
	EXPECT_EQ(f->Seek(0, FS_SEEK_SET), 0);
	char text[8] = {};
	EXPECT_EQ(f->Read(text, 7), 7);
	EXPECT_STREQ(text, "scratch");
	fsl.CloseFile(f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
