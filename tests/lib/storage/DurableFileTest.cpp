/*
 * Exercises the durable file operations (read, create, replace, move, remove and an advisory
 * lease) against scratch folders, checking return codes, exact error texts and what is left on
 * disk. Most tests call an operation directly and then inspect the folder by independent means
 * such as stat or a raw read. The trace test instead starts this same binary again under strace
 * with an environment variable set; a static initializer sees the variable, runs a fixed scenario
 * and exits, and the parent then checks the logged system calls and their order. The crash test
 * kills forked writers at varying moments and reads back what survived. Both of those rely on
 * process-wide state: the environment, process ids and the temporary-name counter.
 */
#include "lib/storage/DurableFile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace velmor;

namespace {

// Names in a folder, sorted.
std::vector<std::string> Entries(const std::string &dir) {
	std::vector<std::string> names;
	for (const auto &e : fs::directory_iterator(dir)) {
		names.push_back(e.path().filename().string());
	}
	// Directory iteration order is unspecified, so sorting is what lets tests compare the result
	// with a literal list. The order is bytewise, which puts names with a leading dot before names
	// that start with a letter.
	std::sort(names.begin(), names.end());
	return names;
}

// Rebuilds the temporary name that the storage code forms for this process, so that a test can
// occupy it beforehand. It must stay in step with the real format, or the collision test would
// block names nobody asks for.
std::string TempName(std::uint64_t sequence) {
	return ".velmor-durable-" + std::to_string(getpid()) + "-" + std::to_string(sequence) + ".tmp";
}

// The traced half of DurableFileTrace: when the test starts this binary under strace with the
// folder in the environment, it runs every operation once between marker opens and exits before
// any test runs.
void RunTraceScenario(const std::string &dir) {
	// The marker file does not exist and O_CREAT is absent, so the open fails and leaves nothing
	// in the folder. It still shows up in the strace log, which is all that is wanted: it
	// separates one step's system calls from the next.
	auto mark = [&](const char *name) { ::open((dir + "/@" + name).c_str(), O_RDONLY); };
	std::string error, contents;
	bool ok = true, moved = false;
	mark("create");
	// The non-short-circuiting &= keeps the scenario going after a failed step, so the log still
	// has the later segments. Steps depend on each other: the file created here is the one moved
	// and then removed below.
	ok &= DurableCreateExact(dir + "/created", "one", error) == 0;
	mark("replace");
	ok &= DurableReplaceExact(dir + "/config.cfg", "two", error);
	mark("move");
	ok &= DurableMoveExact(dir + "/created", dir + "/moved", moved, error);
	mark("read");
	ok &= DurableReadExact(dir + "/config.cfg", 100, contents, error) == 1 && contents == "two";
	mark("remove");
	ok &= DurableRemoveExact(dir + "/moved", error);
	mark("lease");
	DurableFileLease lease;
	ok &= lease.TryAcquire(dir + "/lock", error);
	mark("end");
	// _exit skips static destructors and never returns to the initializer that called this, so
	// main and the test runner do not start. The status tells the parent test whether each step
	// succeeded.
	_exit(ok ? 0 : 1);
}

// Initialized before main, which is how the scenario gets in ahead of the test runner. Without the
// variable this does nothing; with it, the call below does not return.
[[maybe_unused]] const bool traceScenario = [] {
	if (const char *dir = getenv("VELMOR_DURABLE_TRACE_DIR")) {
		RunTraceScenario(dir);
	}
	return false;
}();

// The framework builds a new fixture object for each test, so the folder and both strings start
// fresh. Tests put "stale" into a string when they need proof that a call overwrote or cleared it.
class DurableFileTest : public ::testing::Test {
protected:
	std::string P(const std::string &relative) const { return tmp.Path() + "/" + relative; }

	ScopedTempDir tmp{"durable"};
	std::string error;
	std::string contents;
};

} // namespace

TEST(DurableFilePath, ParseTable) {
	struct Case {
		// An empty error marks a path that must parse, and only then are parent and leaf compared.
		// Rejected rows therefore give just the path and the message.
		std::string path, error = {}, parent = {}, leaf = {};
	};
	const std::string utf8 = "Invalid or overlong UTF-8 path";
	const std::string absolute = "Path must be absolute";
	const std::string parts = "Path must contain a file and no empty or dot components";
	// One slash plus 32699 letters makes 32700 bytes, the longest path accepted here. The table
	// adds one more byte to show that 32701 is refused.
	const std::string longest = "/" + std::string(32699, 'x');
	// The literals are split after \xA9 because the following c is a hex digit and would be read
	// as part of the escape. The path with an embedded NUL needs an explicit length of 4, or it
	// would end at "/a" and be valid. Three dots form an ordinary name, unlike one or two.
	const Case cases[] = {
		{"/a", "", "/", "a"},
		{"/x/y/z.cfg", "", "/x/y", "z.cfg"},
		{"/x/...", "", "/x", "..."},
		{"/x/.a", "", "/x", ".a"},
		{"/sp\xC3\xA9" "cial/\xE2\x82\xAC\xF0\x9F\x98\x80", "", "/sp\xC3\xA9" "cial", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
		{longest, "", "/", longest.substr(1)},
		{longest + "x", utf8},
		{"", utf8},
		{std::string("/a\0b", 4), utf8},
		{"/\xC0\x80", utf8},         // overlong NUL
		{"/\xE0\x80\xAF", utf8},     // overlong '/'
		{"/\xED\xA0\x80", utf8},     // surrogate
		{"/\xF4\x90\x80\x80", utf8}, // above U+10FFFF
		{"/\xF5\x80\x80\x80", utf8},
		{"/\xE2\x82", utf8}, // truncated
		{"/\x80", utf8},     // stray continuation
		{"/\xC3\x28", utf8},
		{"a/b", absolute},
		{"./a", absolute},
		{"/", parts},
		{"/a/", parts},
		{"/a//b", parts},
		{"/./a", parts},
		{"/a/.", parts},
		{"/a/../b", parts},
		{"/..", parts},
	};
	for (const Case &c : cases) {
		durable_detail::Path path;
		std::string error = "stale";
		const bool ok = durable_detail::ParsePath(c.path, path, error);
		// Shortened because the longest rows would otherwise put more than 32000 letters into a
		// failure message.
		SCOPED_TRACE(c.path.substr(0, 40));
		if (c.error.empty()) {
			ASSERT_TRUE(ok) << error;
			EXPECT_EQ(path.full, c.path);
			EXPECT_EQ(path.parent, c.parent);
			EXPECT_EQ(path.leaf, c.leaf);
		} else {
			EXPECT_FALSE(ok);
			EXPECT_EQ(error, c.error);
		}
	}
}

TEST(DurableFilePath, EveryOperationParsesFirst) {
	std::string error, contents;
	// Starts as true so that the check after the failed move proves the call resets it, even when
	// it stops at parsing.
	bool moved = true;
	EXPECT_EQ(DurableReadExact("rel", 10, contents, error), 2);
	EXPECT_EQ(error, "Path must be absolute");
	EXPECT_EQ(DurableCreateExact("/tmp/", "x", error), 2);
	EXPECT_EQ(error, "Path must contain a file and no empty or dot components");
	EXPECT_FALSE(DurableReplaceExact("/tmp/../x", "x", error));
	EXPECT_EQ(error, "Path must contain a file and no empty or dot components");
	// The source is well formed and only the destination is relative, so this shows that the
	// second path is parsed as well.
	EXPECT_FALSE(DurableMoveExact("/tmp/a", "tmp/b", moved, error));
	EXPECT_FALSE(moved);
	EXPECT_EQ(error, "Path must be absolute");
	EXPECT_FALSE(DurableRemoveExact("", error));
	EXPECT_EQ(error, "Invalid or overlong UTF-8 path");
	DurableFileLease lease;
	EXPECT_FALSE(lease.TryAcquire("/", error));
	EXPECT_EQ(error, "Path must contain a file and no empty or dot components");
	EXPECT_FALSE(lease.IsHeld());
}

TEST_F(DurableFileTest, ReplaceAndReadRoundTrip) {
	const std::string path = P("config.cfg");
	// Read results are 0 for absent, 1 for read and 2 for failure. Absence is not an error, so the
	// text stays empty, and a missing parent folder counts as absence too.
	EXPECT_EQ(DurableReadExact(path, 100, contents, error), 0);
	EXPECT_EQ(error, "");
	EXPECT_EQ(DurableReadExact(P("no/such/dir/file"), 100, contents, error), 0);
	EXPECT_EQ(error, "");

	// The literal spells out 11 bytes, and the length of 12 takes in its terminating NUL as well.
	// With NUL bytes in the middle and at the end plus a 0xff byte, any text or C-string handling
	// on the way would change the contents.
	const std::string binary("bind \"a\"\0\xff\n", 12);
	error = "stale";
	ASSERT_TRUE(DurableReplaceExact(path, binary, error)) << error;
	EXPECT_EQ(error, "");
	EXPECT_EQ(ReadFileBytes(path), binary);
	EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
	contents = "stale";
	// The budget equals the file size, 12 for 12 bytes, so the limit is inclusive. The empty file
	// below makes the same point with a budget of 0.
	ASSERT_EQ(DurableReadExact(path, binary.size(), contents, error), 1) << error;
	EXPECT_EQ(contents, binary);

	ASSERT_TRUE(DurableReplaceExact(path, "", error)) << error;
	EXPECT_TRUE(fs::exists(path));
	// Result 1 with empty contents keeps an empty file distinct from an absent one, which gives 0.
	EXPECT_EQ(DurableReadExact(path, 0, contents, error), 1);
	EXPECT_EQ(contents, "");

	// No temporary is left behind.
	EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"config.cfg"});
}

TEST_F(DurableFileTest, ParentFolderMayBeALinkButTheLeafMayNot) {
	fs::create_directory(P("real"));
	fs::create_directory_symlink(P("real"), P("linked"));
	ASSERT_TRUE(DurableReplaceExact(P("linked/a.cfg"), "through", error)) << error;
	EXPECT_EQ(ReadFileBytes(P("real/a.cfg")), "through");
	EXPECT_EQ(DurableReadExact(P("linked/a.cfg"), 100, contents, error), 1);

	tmp.Write("victim", "keep");
	fs::create_symlink(P("victim"), P("leaf"));
	EXPECT_EQ(DurableReadExact(P("leaf"), 100, contents, error), 2);
	// ELOOP is what open reports when O_NOFOLLOW meets a symbolic link as the last path component.
	// The read and the lease fail in the open itself, while replace, create and remove report a
	// type check instead.
	EXPECT_EQ(error, "File open failed (OS error " + std::to_string(ELOOP) + ")");
	EXPECT_EQ(contents, "");
	EXPECT_FALSE(DurableReplaceExact(P("leaf"), "evil", error));
	EXPECT_EQ(error, "Target is not a regular file");
	// A link in the way gives 2, not the 1 that means a file already exists, so a caller cannot
	// take it for an existing regular file.
	EXPECT_EQ(DurableCreateExact(P("leaf"), "evil", error), 2);
	EXPECT_EQ(error, "Target is not a regular file");
	EXPECT_FALSE(DurableRemoveExact(P("leaf"), error));
	EXPECT_EQ(error, "Target is not a regular file");
	DurableFileLease lease;
	EXPECT_FALSE(lease.TryAcquire(P("leaf"), error));
	EXPECT_EQ(error, "Cannot acquire durable file lease (OS error " + std::to_string(ELOOP) + ")");
	// Both ends are checked: the link's target keeps its contents, and the link itself has been
	// neither replaced nor removed.
	EXPECT_EQ(ReadFileBytes(P("victim")), "keep");
	EXPECT_TRUE(fs::is_symlink(P("leaf")));
}

TEST_F(DurableFileTest, SizeLimitAndReadBudget) {
	const std::string path = P("big");
	const std::string limit(DURABLE_FILE_LIMIT, 'L');
	// One byte past the limit, while the string above is exactly at it; together they pin the
	// bound as inclusive.
	const std::string over(DURABLE_FILE_LIMIT + 1, 'O');
	ASSERT_TRUE(DurableReplaceExact(path, limit, error)) << error;
	EXPECT_EQ(DurableReadExact(path, DURABLE_FILE_LIMIT, contents, error), 1) << error;
	EXPECT_EQ(contents, limit);

	EXPECT_FALSE(DurableReplaceExact(path, over, error));
	EXPECT_EQ(error, "Replacement exceeds durable-file limit");
	EXPECT_EQ(DurableCreateExact(P("new"), over, error), 2);
	EXPECT_EQ(error, "New file exceeds durable-file limit");
	// The budget itself is refused here, although the file at this path would fit into it.
	EXPECT_EQ(DurableReadExact(path, DURABLE_FILE_LIMIT + 1, contents, error), 2);
	EXPECT_EQ(error, "Read budget exceeds durable-file limit");
	// The file is one byte larger than this budget. The result is an error with empty contents,
	// not a shortened read.
	EXPECT_EQ(DurableReadExact(path, DURABLE_FILE_LIMIT - 1, contents, error), 2);
	EXPECT_EQ(error, "File exceeds read budget");
	EXPECT_EQ(contents, "");
	EXPECT_EQ(fs::file_size(path), DURABLE_FILE_LIMIT);
	EXPECT_FALSE(fs::exists(P("new")));
}

TEST_F(DurableFileTest, DocumentReplaceOutgrowsTheLimitAndKeepsPermissions) {
	const std::string path = P("golden.map");
	const std::string over(DURABLE_FILE_LIMIT + 1, 'O');
	// The mask is process-wide state, set to a known value so that the mode of a newly created
	// document can be predicted: 0666 without the bits of 027 is 0640.
	const mode_t mask = ::umask(027);
	ASSERT_TRUE(DurableReplaceDocumentExact(path, "new", error)) << error;
	::umask(mask);
	struct stat st {};
	ASSERT_EQ(::stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);

	// 0604 differs from both the 0640 of a new document and the private 0600, so finding it after
	// the replacement shows that the old file's mode was carried over.
	ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
	ASSERT_TRUE(DurableReplaceDocumentExact(path, over, error)) << error;
	ASSERT_EQ(::stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0604u);
	EXPECT_EQ(fs::file_size(path), over.size());
	// Configuration files stay private and bounded.
	EXPECT_FALSE(DurableReplaceExact(path, over, error));
	// The plain replacement does not carry over 0604: the file comes out as 0600.
	ASSERT_TRUE(DurableReplaceExact(path, "cfg", error)) << error;
	ASSERT_EQ(::stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DurableFileTest, ReadRefusesWhatIsNotARegularFile) {
	fs::create_directory(P("dir"));
	ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
	// A directory can be opened read-only, so the refusal has to come from a check of the file
	// type and not from a failed open.
	EXPECT_EQ(DurableReadExact(P("dir"), 100, contents, error), 2);
	EXPECT_EQ(error, "Target is not a regular file");
	// A pipe with no writer must not block the reader.
	EXPECT_EQ(DurableReadExact(P("fifo"), 100, contents, error), 2);
	EXPECT_EQ(error, "Target is not a regular file");
}

TEST_F(DurableFileTest, FailedReplaceKeepsTheOldFile) {
	const std::string path = tmp.Write("config.cfg", "old contents");
	// A file-size limit makes the write of the temporary fail halfway.
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	struct rlimit small = saved;
	// Only the soft limit is lowered, which lets the process raise it again afterwards. The
	// payload of 200000 bytes is far beyond 4096, so part of it can be written before the failure.
	small.rlim_cur = 4096;
	// By default SIGXFSZ ends the process when the limit is hit. Ignoring it turns the event into
	// a write error with EFBIG, which is the error expected below.
	sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	// Results are only stored while the limit is in force and are checked after it is lifted,
	// since the limit applies to any file this process writes, test output included.
	const bool ok = DurableReplaceExact(path, std::string(200000, 'n'), error);
	std::string createError;
	const int created = DurableCreateExact(P("fresh"), std::string(200000, 'n'), createError);
	setrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, savedHandler);

	EXPECT_FALSE(ok);
	EXPECT_EQ(error, "File write failed (OS error " + std::to_string(EFBIG) + ")");
	EXPECT_EQ(created, 2);
	EXPECT_EQ(createError, error);
	EXPECT_EQ(ReadFileBytes(path), "old contents");
	// The listing proves two things at once: the partly written temporaries are gone, and the
	// failed create did not leave a file called fresh.
	EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"config.cfg"});
}

TEST_F(DurableFileTest, TemporaryNameCollisionsAreBounded) {
	const std::string path = tmp.Write("config.cfg", "old");
	// The counter gives the number for the next temporary name, so taking that many consecutive
	// names from here blocks each attempt of a single call. Another writer in this process running
	// in between would shift the numbers.
	const std::uint64_t next = durable_detail::tempSequence.load();
	for (int i = 0; i < durable_detail::TEMP_NAME_ATTEMPTS; i++) {
		tmp.Write(TempName(next + i), "someone else's");
	}
	EXPECT_FALSE(DurableReplaceExact(path, "new", error));
	EXPECT_EQ(error, "Temporary file collision budget exhausted");
	EXPECT_EQ(ReadFileBytes(path), "old");
	// The names belong to other files, so a collision must neither overwrite nor clean them up.
	// The count on the next line confirms that all of them are still there beside the target.
	EXPECT_EQ(ReadFileBytes(P(TempName(next))), "someone else's");
	EXPECT_EQ(Entries(tmp.Path()).size(), 1u + durable_detail::TEMP_NAME_ATTEMPTS);

	// One free name among the taken ones is enough.
	const std::uint64_t again = durable_detail::tempSequence.load();
	// Read afresh above because the test counts on the failed call having moved the counter past
	// the names it tried. The loop stops one short, so the last permitted attempt finds a free
	// name.
	for (int i = 0; i + 1 < durable_detail::TEMP_NAME_ATTEMPTS; i++) {
		tmp.Write(TempName(again + i), "taken");
	}
	EXPECT_TRUE(DurableReplaceExact(path, "new", error)) << error;
	EXPECT_EQ(ReadFileBytes(path), "new");
}

TEST_F(DurableFileTest, CreateOnlyWhenAbsent) {
	const std::string path = P("save.dat");
	error = "stale";
	// Create results are 0 for created, 1 for already there and 2 for failure. The 1 comes with an
	// empty error text and leaves the existing contents alone.
	EXPECT_EQ(DurableCreateExact(path, "first", error), 0);
	EXPECT_EQ(error, "");
	EXPECT_EQ(ReadFileBytes(path), "first");
	EXPECT_EQ(DurableCreateExact(path, "second", error), 1);
	EXPECT_EQ(error, "");
	EXPECT_EQ(ReadFileBytes(path), "first");

	fs::create_directory(P("folder"));
	EXPECT_EQ(DurableCreateExact(P("folder"), "x", error), 2);
	EXPECT_EQ(error, "Target is not a regular file");
	// A missing parent folder is an error here, whereas reading and removing treat it as an absent
	// file.
	EXPECT_EQ(DurableCreateExact(P("missing/save.dat"), "x", error), 2);
	EXPECT_EQ(error, "Cannot open parent directory (OS error " + std::to_string(ENOENT) + ")");
	EXPECT_EQ(Entries(tmp.Path()), (std::vector<std::string>{"folder", "save.dat"}));
}

TEST_F(DurableFileTest, MoveNeverReplaces) {
	tmp.Write("a", "A");
	tmp.Write("b", "B");
	bool moved = true;
	EXPECT_FALSE(DurableMoveExact(P("a"), P("b"), moved, error));
	EXPECT_EQ(error, "Move destination is occupied");
	EXPECT_FALSE(moved);
	// Moving a file onto itself counts as an occupied destination and not as a successful no-op.
	EXPECT_FALSE(DurableMoveExact(P("a"), P("a"), moved, error));
	EXPECT_EQ(error, "Move destination is occupied");
	EXPECT_FALSE(DurableMoveExact(P("none"), P("c"), moved, error));
	EXPECT_EQ(error, "Move source is missing");
	fs::create_directory(P("sub"));
	// The destination name is free, so the refusal comes purely from the differing parent folders.
	EXPECT_FALSE(DurableMoveExact(P("a"), P("sub/a"), moved, error));
	EXPECT_EQ(error, "Durable move must stay within one directory");
	EXPECT_FALSE(DurableMoveExact(P("sub"), P("c"), moved, error));
	EXPECT_EQ(error, "Target is not a regular file");
	EXPECT_FALSE(moved);
	EXPECT_EQ(ReadFileBytes(P("a")), "A");
	EXPECT_EQ(ReadFileBytes(P("b")), "B");

	error = "stale";
	EXPECT_TRUE(DurableMoveExact(P("a"), P("c"), moved, error)) << error;
	EXPECT_TRUE(moved);
	EXPECT_EQ(error, "");
	EXPECT_FALSE(fs::exists(P("a")));
	EXPECT_EQ(ReadFileBytes(P("c")), "A");
}

// The fallback for file systems without a no-replace rename must not replace either.
TEST_F(DurableFileTest, LinkFallbackNeverReplaces) {
	tmp.Write("a", "A");
	tmp.Write("b", "B");
	// The low-level helpers take an open folder and bare names, so no path is resolved again
	// between their steps. They return 0 or an errno value.
	const int dir = ::open(tmp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(dir, 0);
	EXPECT_EQ(durable_detail::MoveByLink(dir, "a", "b"), EEXIST);
	EXPECT_EQ(durable_detail::MoveByLink(dir, "none", "c"), ENOENT);
	EXPECT_EQ(ReadFileBytes(P("a")), "A");
	EXPECT_EQ(ReadFileBytes(P("b")), "B");
	EXPECT_EQ(durable_detail::MoveByLink(dir, "a", "c"), 0);
	EXPECT_EQ(durable_detail::RenameNoReplace(dir, "c", "b"), EEXIST);
	::close(dir);
	EXPECT_EQ(Entries(tmp.Path()), (std::vector<std::string>{"b", "c"}));
	EXPECT_EQ(ReadFileBytes(P("c")), "A");
	// Linking gives the file two names for a moment. A count of 1 shows that the old name was
	// dropped and that this is not merely a second link to the same file.
	EXPECT_EQ(fs::hard_link_count(P("c")), 1u);
}

TEST_F(DurableFileTest, Remove) {
	tmp.Write("a", "A");
	error = "stale";
	EXPECT_TRUE(DurableRemoveExact(P("a"), error));
	EXPECT_EQ(error, "");
	EXPECT_FALSE(fs::exists(P("a")));
	// Removal is about the end state: a file that is already gone, or whose folder does not exist,
	// counts as success with an empty error.
	EXPECT_TRUE(DurableRemoveExact(P("a"), error));
	EXPECT_TRUE(DurableRemoveExact(P("no/such/folder/a"), error));
	EXPECT_EQ(error, "");
	fs::create_directory(P("dir"));
	EXPECT_FALSE(DurableRemoveExact(P("dir"), error));
	EXPECT_EQ(error, "Target is not a regular file");
	EXPECT_TRUE(fs::is_directory(P("dir")));
}

TEST_F(DurableFileTest, LeaseExcludesOthers) {
	const std::string lock = P(".settings.lock");
	// The flock tool opens the file by itself and, with -n, exits with a nonzero status at once if
	// the lock is taken. Status 0 therefore means the lock was free at that moment.
	const std::string otherProcess = "flock -n " + ShellQuote(lock) + " true";
	{
		DurableFileLease lease;
		EXPECT_FALSE(lease.IsHeld());
		ASSERT_TRUE(lease.TryAcquire(lock, error)) << error;
		EXPECT_TRUE(lease.IsHeld());
		EXPECT_EQ((fs::status(lock).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
		EXPECT_NE(RunCommand(otherProcess).status, 0);

		// A second acquire on a holder fails without giving up the lock it already has.
		EXPECT_FALSE(lease.TryAcquire(lock, error));
		EXPECT_EQ(error, "Durable file lease is already held by this instance");
		EXPECT_TRUE(lease.IsHeld());

		// flock locks belong to the open file description and not to the process, so a second
		// lease with its own open conflicts even inside one process.
		DurableFileLease second;
		EXPECT_FALSE(second.TryAcquire(lock, error));
		EXPECT_EQ(error, "Durable file lease is busy or unsupported (OS error " + std::to_string(EWOULDBLOCK) + ")");
		EXPECT_FALSE(second.IsHeld());

		lease.Release();
		EXPECT_FALSE(lease.IsHeld());
		EXPECT_EQ(RunCommand(otherProcess).status, 0);
		// Held until the end of the scope, so that the check after the brace tests the destructor
		// and not Release.
		ASSERT_TRUE(second.TryAcquire(lock, error)) << error;
		EXPECT_NE(RunCommand(otherProcess).status, 0);
	}
	// Destroying the lease lets go, and the lock file stays.
	EXPECT_EQ(RunCommand(otherProcess).status, 0);
	EXPECT_TRUE(fs::exists(lock));

	fs::create_directory(P("dir"));
	DurableFileLease onDir;
	EXPECT_FALSE(onDir.TryAcquire(P("dir"), error));
	// EISDIR arises because the lease opens its file for writing. The read of a directory gets
	// past the open and fails on the type check instead.
	EXPECT_EQ(error, "Cannot acquire durable file lease (OS error " + std::to_string(EISDIR) + ")");
}

TEST_F(DurableFileTest, LeaseRemovesTemporariesOfDeadWritersOnly) {
	// Supplies a process id that is known to have existed and ended.
	const pid_t dead = fork();
	ASSERT_GE(dead, 0);
	if (dead == 0) {
		_exit(0);
	}
	// Reaping matters: until waitpid returns, the exited child remains a zombie whose id still
	// exists in the process table.
	ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
	auto temp = [](long pid, const std::string &rest) { return ".velmor-durable-" + std::to_string(pid) + rest; };
	const std::vector<std::string> removed = {temp(dead, "-0.tmp"), temp(dead, "-17.tmp")};
	// Besides names of live processes, these are near misses for the dead one: a sequence that is
	// not a number, extra text after the suffix, no sequence, a doubled dash and a missing leading
	// dot. Each must survive, so the sweep has to match the whole name.
	const std::vector<std::string> kept = {
		temp(getpid(), "-5.tmp"),  // this process may be writing it now
		temp(getppid(), "-5.tmp"), // so may any other live process
		temp(dead, "-x.tmp"),      temp(dead, "-1.tmpx"), temp(dead, ".tmp"), temp(dead, "--1.tmp"),
		"velmor-durable-" + std::to_string(dead) + "-1.tmp", "config.cfg",
	};
	for (const std::string &name : removed) {
		std::ofstream(P(name)) << "partial";
	}
	for (const std::string &name : kept) {
		std::ofstream(P(name)) << "keep";
	}
	// Only regular files are removed: a folder or a link by that name is left alone.
	fs::create_directory(P(temp(dead, "-2.tmp")));
	fs::create_symlink(P("config.cfg"), P(temp(dead, "-3.tmp")));

	DurableFileLease lease;
	// The sweep is part of acquiring the lease; nothing else is called between creating the files
	// and listing them.
	ASSERT_TRUE(lease.TryAcquire(P("lock"), error)) << error;
	std::vector<std::string> expected = kept;
	expected.push_back("lock");
	expected.push_back(temp(dead, "-2.tmp"));
	expected.push_back(temp(dead, "-3.tmp"));
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(Entries(tmp.Path()), expected);
	// The link named like a leftover pointed at this file, so intact contents show that the sweep
	// did not act through it.
	EXPECT_EQ(ReadFileBytes(P("config.cfg")), "keep");
}

namespace {

// One logged system call. Arguments keep strace's spelling, with quotes around strings and flags
// joined by bars, so expected values must be written the same way. The result is the bare number,
// -1 for a failure, without the errno name.
struct Call {
	long pid = 0;
	std::string name;
	std::vector<std::string> args;
	long result = 0;
};

// strace -f lines: "<pid> name(arg, arg, ...) = result ...". Our paths hold no ", ".
std::vector<Call> ParseTrace(const std::string &text) {
	// For 12 openat(AT_FDCWD, "/t/f", O_RDONLY) = 3 the groups are 12, openat, the argument text
	// and 3. Lines of another shape, such as signals, exits or calls logged as unfinished, do not
	// match and are skipped.
	static const std::regex line(R"(^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
	std::vector<Call> calls;
	std::istringstream in(text);
	std::string l;
	while (std::getline(in, l)) {
		std::smatch m;
		if (!std::regex_search(l, m, line)) {
			continue;
		}
		Call c;
		c.pid = std::stol(m[1]);
		c.name = m[2];
		c.result = std::stol(m[4]);
		const std::string args = m[3];
		for (std::size_t start = 0;;) {
			const std::size_t end = args.find(", ", start);
			// On the last argument end is npos, and substr cuts the oversized count down to the
			// rest of the text. A call without arguments thus yields one empty entry, so args has
			// at least one element.
			c.args.push_back(args.substr(start, end - start));
			if (end == std::string::npos) {
				break;
			}
			start = end + 2;
		}
		calls.push_back(c);
	}
	return calls;
}

// Compares whole names after splitting at the bars, because a substring search would find O_DIRECT
// inside O_DIRECTORY. Additional flags are allowed.
bool HasFlags(const std::string &flags, std::initializer_list<const char *> wanted) {
	std::vector<std::string> have;
	std::istringstream in(flags);
	for (std::string f; std::getline(in, f, '|');) {
		have.push_back(f);
	}
	for (const char *w : wanted) {
		if (std::find(have.begin(), have.end(), w) == have.end()) {
			return false;
		}
	}
	return true;
}

// Adds quotes as strace prints them but escapes nothing, so it suits only paths made of plain
// characters.
std::string Q(const std::string &s) {
	return "\"" + s + "\"";
}

} // namespace

TEST(DurableFileTrace, SystemCallsFlagsAndOrder) {
	// Tries a real trace of a trivial command, since strace may be installed and still be
	// forbidden to attach, as in some containers.
	if (RunCommand("strace -f -o /dev/null true 2>/dev/null").status != 0) {
		GTEST_SKIP() << "strace is missing or cannot trace here";
	}
	ScopedTempDir tmp("durable-trace");
	fs::create_directory(tmp.Path() + "/real");
	fs::create_directory_symlink(tmp.Path() + "/real", tmp.Path() + "/link");
	// The target exists beforehand, so the replace step has to swap out a real file and not merely
	// create one.
	WriteFile(tmp.Path() + "/real/config.cfg", "one");
	const std::string dir = tmp.Path() + "/link"; // the parent may be reached through a link
	const std::string log = tmp.Path() + "/trace.log";
	const std::string self = fs::read_symlink("/proc/self/exe").string();
	// strace shortens strings to 32 characters by default, which would break the path comparisons,
	// hence -s 4096. The variable reaches the traced binary through the inherited environment and
	// selects the scenario.
	const CommandResult run = RunCommand("VELMOR_DURABLE_TRACE_DIR=" + ShellQuote(dir) + " strace -f -s 4096 -o " +
	                                     ShellQuote(log) +
	                                     " -e trace=openat,fsync,renameat,renameat2,linkat,unlinkat,flock " +
	                                     ShellQuote(self));
	// strace passes on the exit status of the traced program, so 0 means that the scenario's own
	// checks held as well.
	ASSERT_EQ(run.status, 0) << ReadFileBytes(log);
	const std::vector<Call> all = ParseTrace(ReadFileBytes(log));

	// The calls between the marker of a step and the next marker.
	auto segment = [&](const std::string &step) {
		std::vector<Call> calls;
		bool inside = false;
		for (const Call &c : all) {
			if (c.name == "openat" && c.args.size() > 1 && c.args[1].find("/@") != std::string::npos) {
				// Each marker switches collection on or off, and the continue keeps the marker
				// itself out. Calls before the first marker, such as the loader opening libraries,
				// belong to no step.
				inside = c.args[1] == Q(dir + "/@" + step);
				continue;
			}
			if (inside) {
				calls.push_back(c);
			}
		}
		return calls;
	};
	// Index of the first call at or after from that matches; calls.size() when none does.
	auto find = [](const std::vector<Call> &calls, std::size_t from, const std::string &name,
	               const std::function<bool(const Call &)> &match) {
		for (std::size_t i = from; i < calls.size(); i++) {
			if (calls[i].name == name && match(calls[i])) {
				return i;
			}
		}
		return calls.size();
	};
	auto parentOpen = [&](const Call &c) {
		// O_NOFOLLOW is deliberately not asked for, because the folder in this test is itself
		// reached through a link.
		return c.args[0] == "AT_FDCWD" && c.args[1] == Q(dir) && HasFlags(c.args[2], {"O_RDONLY", "O_DIRECTORY", "O_CLOEXEC"}) &&
		       c.result >= 0;
	};
	// Descriptor numbers are reused after a close, so a match means something only when the search
	// starts after the open that returned the number.
	auto fdIs = [](long fd) { return [fd](const Call &c) { return c.args[0] == std::to_string(fd); }; };
	// Opens the temporary; returns its fd and quoted name through the out parameters.
	auto tempOpen = [](long dirFd, long &fd, std::string &name) {
		// The references are filled in only on a full match, so later checks can follow this one
		// file by descriptor and name. The name keeps its quotes and can be compared with logged
		// arguments directly. The process id within it must be that of the calling process.
		return [dirFd, &fd, &name](const Call &c) {
			static const std::regex temp(R"re("\.velmor-durable-(\d+)-\d+\.tmp")re");
			std::smatch m;
			if (c.args.size() != 4 || c.args[0] != std::to_string(dirFd) || !std::regex_match(c.args[1], m, temp) ||
			    std::stol(m[1]) != c.pid || !HasFlags(c.args[2], {"O_RDWR", "O_CREAT", "O_EXCL", "O_NOFOLLOW", "O_CLOEXEC"}) ||
			    c.args[3] != "0600" || c.result < 0) {
				return false;
			}
			fd = c.result;
			name = c.args[1];
			return true;
		};
	};

	{
		// The order is the guarantee: the contents reach the disk before the final name exists,
		// and the folder is synced last so that the name survives too. linkat fails if the name is
		// taken, which is why create publishes by linking and not by a plain rename, as the last
		// check confirms.
		SCOPED_TRACE("create");
		const std::vector<Call> calls = segment("create");
		std::size_t i = find(calls, 0, "openat", parentOpen);
		ASSERT_LT(i, calls.size());
		const long d = calls[i].result;
		long t = -1;
		std::string name;
		// Each search stores its index and the next one starts just after it, so the chain checks
		// the order and not only the presence of the calls.
		ASSERT_LT(i = find(calls, i + 1, "openat", tempOpen(d, t, name)), calls.size());
		ASSERT_LT(i = find(calls, i + 1, "fsync", fdIs(t)), calls.size());
		const std::vector<std::string> link = {std::to_string(d), name, std::to_string(d), Q("created"), "0"};
		ASSERT_LT(i = find(calls, i + 1, "linkat", [&](const Call &c) { return c.args == link && c.result == 0; }), calls.size());
		const std::vector<std::string> unlink = {std::to_string(d), name, "0"};
		ASSERT_LT(i = find(calls, i + 1, "unlinkat", [&](const Call &c) { return c.args == unlink; }), calls.size());
		ASSERT_LT(i = find(calls, i + 1, "fsync", fdIs(d)), calls.size());
		EXPECT_EQ(find(calls, 0, "renameat", [](const Call &) { return true; }), calls.size());
	}
	{
		SCOPED_TRACE("replace");
		const std::vector<Call> calls = segment("replace");
		std::size_t i = find(calls, 0, "openat", parentOpen);
		ASSERT_LT(i, calls.size());
		const long d = calls[i].result;
		long t = -1;
		std::string name;
		ASSERT_LT(i = find(calls, i + 1, "openat", tempOpen(d, t, name)), calls.size());
		ASSERT_LT(i = find(calls, i + 1, "fsync", fdIs(t)), calls.size());
		// Renaming over the target swaps the name in one step, so there is no moment without a
		// file. Syncing the temporary must come first, or a crash could leave the new name on
		// unwritten data.
		const std::vector<std::string> rename = {std::to_string(d), name, std::to_string(d), Q("config.cfg")};
		ASSERT_LT(i = find(calls, i + 1, "renameat", [&](const Call &c) { return c.args == rename && c.result == 0; }), calls.size());
		ASSERT_LT(i = find(calls, i + 1, "fsync", fdIs(d)), calls.size());
	}
	{
		SCOPED_TRACE("move");
		const std::vector<Call> calls = segment("move");
		std::size_t i = find(calls, 0, "openat", parentOpen);
		ASSERT_LT(i, calls.size());
		const long d = calls[i].result;
		// The no-replace flag makes the kernel check and move in one step, with no gap in which
		// another file could take the destination. The contents do not change, so only the folder
		// needs a sync.
		const std::vector<std::string> rename = {std::to_string(d), Q("created"), std::to_string(d), Q("moved"), "RENAME_NOREPLACE"};
		ASSERT_LT(i = find(calls, i + 1, "renameat2", [&](const Call &c) { return c.args == rename && c.result == 0; }), calls.size());
		ASSERT_LT(i = find(calls, i + 1, "fsync", fdIs(d)), calls.size());
		EXPECT_EQ(find(calls, 0, "renameat", [](const Call &) { return true; }), calls.size());
	}
	{
		SCOPED_TRACE("read");
		const std::vector<Call> calls = segment("read");
		// O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOFOLLOW
		// refuses a link at the leaf.
		EXPECT_LT(find(calls, 0, "openat", [&](const Call &c) {
			          return c.args[0] == "AT_FDCWD" && c.args[1] == Q(dir + "/config.cfg") &&
			                 HasFlags(c.args[2], {"O_RDONLY", "O_NONBLOCK", "O_NOFOLLOW", "O_CLOEXEC"}) && c.result >= 0;
		          }),
		          calls.size());
	}
	{
		SCOPED_TRACE("remove");
		const std::vector<Call> calls = segment("remove");
		std::size_t i = find(calls, 0, "openat", parentOpen);
		ASSERT_LT(i, calls.size());
		const long d = calls[i].result;
		// The flag value 0 means that a name is unlinked and not a directory removed. The folder
		// sync afterwards makes the removal itself durable.
		const std::vector<std::string> unlink = {std::to_string(d), Q("moved"), "0"};
		ASSERT_LT(i = find(calls, i + 1, "unlinkat", [&](const Call &c) { return c.args == unlink && c.result == 0; }), calls.size());
		ASSERT_LT(i = find(calls, i + 1, "fsync", fdIs(d)), calls.size());
	}
	{
		SCOPED_TRACE("lease");
		const std::vector<Call> calls = segment("lease");
		std::size_t i = find(calls, 0, "openat", [&](const Call &c) {
			return c.args.size() == 4 && c.args[0] == "AT_FDCWD" && c.args[1] == Q(dir + "/lock") &&
			       HasFlags(c.args[2], {"O_RDWR", "O_CREAT", "O_NONBLOCK", "O_NOFOLLOW", "O_CLOEXEC"}) && c.args[3] == "0600" &&
			       c.result >= 0;
		});
		ASSERT_LT(i, calls.size());
		// LOCK_NB makes a held lock an immediate failure instead of a wait. The descriptor must be
		// the one that opened the lock file.
		const std::vector<std::string> lock = {std::to_string(calls[i].result), "LOCK_EX|LOCK_NB"};
		EXPECT_LT(find(calls, i + 1, "flock", [&](const Call &c) { return c.args == lock && c.result == 0; }), calls.size());
	}
	// Every file the steps opened, other than the folder itself, refused a link at the leaf.
	for (const char *step : {"create", "replace", "move", "read", "remove", "lease"}) {
		for (const Call &c : segment(step)) {
			if (c.name == "openat" && c.args[1] != Q(dir)) {
				EXPECT_TRUE(HasFlags(c.args[2], {"O_NOFOLLOW", "O_CLOEXEC"})) << step << ": " << c.args[1] << " " << c.args[2];
			}
		}
	}
	// The created file was moved and then removed, so only the replaced file and the lock remain.
	// No temporary and no marker file may appear.
	EXPECT_EQ(Entries(tmp.Path() + "/real"), (std::vector<std::string>{"config.cfg", "lock"}));
}

// A process killed at any moment of a replacement leaves the old or the new contents, never a
// missing, empty or mixed file.
TEST(DurableFileCrash, KilledReplacementLeavesOldOrNew) {
	ScopedTempDir tmp("durable-crash");
	const std::string path = tmp.Path() + "/config.cfg";
	// Different sizes and different bytes, so any mixture shows.
	std::string first(3 * 1024 * 1024 + 17, 'a');
	std::string second(2 * 1024 * 1024 + 5, 'b');
	// Stamps the first byte of each 4096-byte block with a letter that advances by one per block,
	// A at 0, B at 4096 and A again at block 26. A block from the wrong place would then show,
	// which uniform bytes would hide.
	for (std::size_t i = 0; i < first.size(); i += 4096) {
		first[i] = static_cast<char>('A' + (i / 4096) % 26);
	}
	std::string error;
	ASSERT_TRUE(DurableReplaceExact(path, first, error)) << error;

	// The fixed seed repeats the same delays on each run, but where in a replacement the kill
	// lands still depends on scheduling.
	std::mt19937 random(20240615);
	int sawSecond = 0;
	for (int kill = 0; kill < 30; kill++) {
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			std::string childError;
			// Even rounds write the second contents and odd ones the first. The file starts out
			// with the first, so the child's opening replacement is a real change. The loop ends
			// only by a kill or by a failed replacement.
			for (unsigned n = 0;; n++) {
				if (!DurableReplaceExact(path, (n & 1) ? first : second, childError)) {
					_exit(3);
				}
			}
		}
		// Waits between 500 and 40499 microseconds, so that kills fall at different points of the
		// child's loop.
		usleep(500 + random() % 40000);
		::kill(child, SIGKILL);
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		// A child that left by itself was not interrupted, so its round would prove nothing.
		ASSERT_TRUE(WIFSIGNALED(status)) << "the replacing child stopped by itself with " << status;

		std::string contents;
		ASSERT_EQ(DurableReadExact(path, DURABLE_FILE_LIMIT, contents, error), 1) << "kill " << kill << ": " << error;
		ASSERT_TRUE(contents == first || contents == second) << "kill " << kill << ": mixed file of " << contents.size() << " bytes";
		// Counted for the test report only. Timing decides which contents a kill leaves, so no
		// particular number can be demanded.
		sawSecond += contents == second;
		// Only temporaries of the killed writers may sit beside the file.
		for (const std::string &name : Entries(tmp.Path())) {
			// Leftovers pile up over the rounds, because no lease is taken in this folder until
			// the loop is done.
			if (name != "config.cfg") {
				EXPECT_TRUE(name.rfind(".velmor-durable-", 0) == 0 && name.ends_with(".tmp")) << name;
			}
		}
	}
	RecordProperty("second_contents_seen", sawSecond);

	// The next lease of the folder sweeps what the killed writers left.
	DurableFileLease lease;
	// The killed children have all been reaped by now, so their process ids no longer mark a live
	// writer and their temporaries can be swept.
	ASSERT_TRUE(lease.TryAcquire(tmp.Path() + "/lock", error)) << error;
	EXPECT_EQ(Entries(tmp.Path()), (std::vector<std::string>{"config.cfg", "lock"}));
}

}  // namespace VELMOR_FILE_SCOPE
