/*
 * Builds a real folder tree in a temporary folder and runs opens, removals, renames and durable
 * replacements against it, to show which paths are accepted below a root and which errno value the
 * others give. The first test keeps its operations in a table of lambdas that share one tree, so a
 * later entry can meet what an earlier one left. After every entry it also looks at the files
 * outside the root, because a correct error code alone would not prove that nothing was touched
 * there. The second test is plain text work: it picks the root for a full path from a list.
 */
#include "lib/storage/RootedPath.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "lib/storage/DurableFile.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;

// Every kind of change below a root, against a link at the name, a folder link leading out, one
// staying inside and plain folders; the durable writer given a root takes the same way.
TEST(RootedPathTest, EveryChangeRefusesLinksLeadingOutAndFollowsThoseStayingInside) {
	ScopedTempDir tmp{"rooted"};
	const std::string root = tmp.Path() + "/root";
	const std::string outside = tmp.Path() + "/outside";
	fs::create_directories(root + "/real");
	tmp.Write("outside/target", "kept");
	tmp.Write("outside/dir/victim", "kept");
	fs::create_symlink(outside + "/target", root + "/sym");
	fs::create_symlink(outside + "/dir", root + "/linkdir");
	fs::create_symlink(root + "/real", root + "/inlink");
	// Two links in a row: inlink/chaindir/f goes to real/chaindir, from there to linkdir and so to
	// outside/dir/f. Only a check that follows the whole chain sees that it leaves the root.
	fs::create_symlink(root + "/linkdir", root + "/real/chaindir");
	const auto write = [&](const std::string &relative) {
		int fd = -1;
		const int e = velmor::OpenFileBelowRoot(root, root + "/" + relative, O_WRONLY | O_CREAT | O_TRUNC, 0644, true, fd);
		if (fd >= 0) {
			close(fd);
		}
		return e;
	};
	const auto durable = [&](const std::string &relative) {
		std::string error;
		// The writer reports only success or failure here, so any failure is turned into ELOOP to
		// fit the table; the error text is dropped.
		return velmor::DurableReplaceExact(root + "/" + relative, "new", error, root) ? 0 : ELOOP;
	};
	const auto seed = [&](const std::string &relative) { tmp.Write("root/" + relative, "x"); };
	struct Case {
		const char *what;
		std::function<int()> run;
		int error;
	};
	// The order of the entries matters. The refused rename into linkdir must leave root/staged in
	// place, since the later rename through inlink moves that same file without seeding it again.
	const Case cases[] = {
	    {"write at a link", [&] { return write("sym"); }, ELOOP},
	    {"write through a folder link", [&] { return write("linkdir/f"); }, ELOOP},
	    {"write making folders through a folder link", [&] { return write("linkdir/deeper/f"); }, ELOOP},
	    {"write through a chain leading out", [&] { return write("inlink/chaindir/f"); }, ELOOP},
	    {"write through a link staying inside", [&] { return write("inlink/f"); }, 0},
	    {"write making folders", [&] { return write("made/on/f"); }, 0},
	    {"write climbing out", [&] { return write("real/../../outside/target"); }, EINVAL},
	    {"remove not below the root", [&] { return velmor::RemoveFileBelowRoot(root, outside + "/target"); }, EXDEV},
	    {"append at a link", [&] {
		     int fd = -1;
		     const int e = velmor::OpenFileBelowRoot(root, root + "/sym", O_WRONLY | O_APPEND, 0, false, fd);
		     // The comma expression closes the descriptor and still yields e, so an open that
		     // wrongly succeeds is reported without leaking it.
		     return fd >= 0 ? (close(fd), e) : e;
	     }, ELOOP},
	    {"remove a link", [&] { return velmor::RemoveFileBelowRoot(root, root + "/sym"); }, ELOOP},
	    {"remove through a folder link", [&] { return velmor::RemoveFileBelowRoot(root, root + "/linkdir/victim"); },
	     ELOOP},
	    {"remove through a link staying inside", [&] {
		     seed("real/gone");
		     return velmor::RemoveFileBelowRoot(root, root + "/inlink/gone");
	     }, 0},
	    {"rename into a folder link", [&] {
		     seed("staged");
		     return velmor::RenameFileBelowRoot(root, root + "/staged", root + "/linkdir/final", true);
	     }, ELOOP},
	    {"rename out of a folder link", [&] {
		     return velmor::RenameFileBelowRoot(root, root + "/linkdir/victim", root + "/stolen", true);
	     }, ELOOP},
	    {"rename of a link", [&] { return velmor::RenameFileBelowRoot(root, root + "/sym", root + "/moved", true); },
	     ELOOP},
	    {"rename through a link staying inside", [&] {
		     // The folder new does not exist yet under real, so this also needs the rename to make
		     // missing folders of the target.
		     return velmor::RenameFileBelowRoot(root, root + "/staged", root + "/inlink/new/final", true);
	     }, 0},
	    {"durable write through a folder link", [&] { return durable("linkdir/x.cfg"); }, ELOOP},
	    {"durable write making folders through a folder link", [&] { return durable("linkdir/deeper/y.cfg"); }, ELOOP},
	    {"durable write at a link", [&] { return durable("sym"); }, ELOOP},
	    {"durable write through a link staying inside", [&] { return durable("inlink/z.cfg"); }, 0},
	    {"durable write making folders", [&] { return durable("fresh/w.cfg"); }, 0},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(c.run(), c.error) << c.what;
		// Checked inside the loop so that a failure names the entry that caused the change, not
		// just the end state.
		EXPECT_EQ(ReadFileBytes(outside + "/target"), "kept") << c.what;
		EXPECT_EQ(ReadFileBytes(outside + "/dir/victim"), "kept") << c.what;
		EXPECT_FALSE(fs::exists(outside + "/dir/deeper")) << c.what;
		EXPECT_FALSE(fs::exists(outside + "/dir/f")) << c.what;
		EXPECT_TRUE(fs::is_symlink(root + "/sym")) << c.what;
	}
	EXPECT_TRUE(fs::is_regular_file(root + "/real/f"));
	EXPECT_TRUE(fs::is_regular_file(root + "/made/on/f"));
	EXPECT_TRUE(fs::is_regular_file(root + "/real/new/final"));
	EXPECT_EQ(ReadFileBytes(root + "/real/z.cfg"), "new");
	EXPECT_EQ(ReadFileBytes(root + "/fresh/w.cfg"), "new");
	EXPECT_FALSE(fs::exists(root + "/real/gone"));
	EXPECT_FALSE(fs::exists(root + "/stolen"));
}

// The root a full path lies below is the longest that holds it; otherwise its own folder.
TEST(RootedPathTest, TheRootOfAFullPathIsTheLongestHoldingIt) {
	// The trailing slash of the third root is not part of the answer: the expected root is
	// /srv/game/save, at index 2.
	const std::string roots[] = {"/srv/game", "", "/srv/game/save/", "/"};
	const struct {
		const char *path;
		const char *root;
		int index;
	} cases[] = {
	    {"/srv/game/save/basevlq/x.cfg", "/srv/game/save", 2},
	    {"/srv/game/basevlq/x.cfg", "/srv/game", 0},
	    {"/srv/gamex/y", "/", 3},
	    {"relative/file", "relative", -1},
	};
	// A root must end at a folder boundary: /srv/gamex/y starts with the text /srv/game but falls
	// to "/", index 3. A path that no root holds gives index -1 and its own folder.
	for (const auto &c : cases) {
		EXPECT_EQ(velmor::WritableRootOf(c.path, roots, 4), c.root) << c.path;
		EXPECT_EQ(velmor::WritableRootIndexOf(c.path, roots, 4), c.index) << c.path;
	}
	// With a count of 3 the last root, "/", is out of reach, so the path's own folder is returned.
	EXPECT_EQ(velmor::WritableRootOf("/a/b", roots, 3), "/a");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
