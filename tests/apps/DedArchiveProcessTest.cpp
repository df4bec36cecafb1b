// The real dedicated server against hostile archives, listings that try to leave the game folders
// and the game folder chosen on the command line.

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Writes a one-member archive with Python's zipfile, then makes the member's local and central
// records claim another uncompressed size.
const char *const lyingZipScript = R"PY(
import struct, sys, zipfile
path, name, text, method, claim = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
with zipfile.ZipFile(path, 'w') as z:
    z.writestr(name, text.encode(), zipfile.ZIP_DEFLATED if method == 'deflated' else zipfile.ZIP_STORED)
data = bytearray(open(path, 'rb').read())
local, central = data.find(b'PK\x03\x04'), data.find(b'PK\x01\x02')
struct.pack_into('<I', data, local + 22, claim)
struct.pack_into('<I', data, central + 24, claim)
open(path, 'wb').write(data)
)PY";

class DedArchiveProcessTest : public ::testing::Test {
protected:
	// The server on the demo install with a save folder of its own; input is typed on standard input.
	CommandResult Run(const std::string &args, const std::string &input = "") {
		return RunServer(tmp.Path(), args, input);
	}

	ScopedTempDir tmp{"ded-archive"};
};

TEST_F(DedArchiveProcessTest, AMemberClaimingMoreThanItStoresIsSkippedAndStartUpGoesOn) {
	struct Case {
		const char *name;
		const char *method;
		const char *claim;
	};
	const Case cases[] = {
		{"default.cfg", "stored", "2147483647"},
		{"default.cfg", "stored", "2147483646"},
		{"default.cfg", "deflated", "2147483646"},
		// Read whole while the archive loads.
		{"addon.conf", "deflated", "2147483646"},
		{"addon.conf", "stored", "1000000"},
	};
	const std::string pk4 = tmp.Path() + "/basevlq/zz_hostile.pk4";
	std::filesystem::create_directories(tmp.Path() + "/basevlq");
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " " + c.method + " " + c.claim);
		ASSERT_EQ(RunPython(lyingZipScript, {pk4, c.name, "echo hostile member ran\n", c.method, c.claim}).status, 0);
		const CommandResult run = Run("+quit");
		EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
		EXPECT_NE(run.out.find("'" + std::string(c.name) + "' in pk4 '" + pk4 + "' claims " + c.claim + " bytes from "),
		          std::string::npos)
		    << run.out;
		EXPECT_NE(run.out.find("--- Common Initialization Complete ---"), std::string::npos) << run.out;
		EXPECT_EQ(run.out.find("hostile member ran"), std::string::npos) << run.out;
		EXPECT_EQ(run.out.find("heap limit"), std::string::npos) << run.out;
	}
}

TEST_F(DedArchiveProcessTest, ListingsStayInsideTheGameFolders) {
	// A folder beside the game folder that a climbing listing would reach.
	tmp.Write("outside/secret.conf", "");
	tmp.Write("basevlq/inside/visible.conf", "");
	const CommandResult run =
	    Run("", "dir ../outside .conf\ndir inside/../../outside .conf\ndirtree .. .conf\ndir ..\\\\outside .conf\n"
	            "dir //outside .conf\ndir inside .conf\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(run.out.find("secret.conf"), std::string::npos) << run.out;
	for (const char *folder : {"../outside", "inside/../../outside", ".."}) {
		EXPECT_NE(run.out.find("Refusing to list '" + std::string(folder) + "'"), std::string::npos) << folder << run.out;
	}
	// A folder that stays inside is still listed.
	EXPECT_NE(run.out.find("visible.conf\n1 files\n"), std::string::npos) << run.out;
}

TEST_F(DedArchiveProcessTest, TheGameFolderFromTheCommandLineIsTheOneMounted) {
	tmp.Write("mymod/autoexec.cfg", "echo mymod autoexec ran\n");
	tmp.Write("mymod/mod.json", ModManifestJson("My Mod"));
	struct Case {
		std::string args;
		std::string paths;   // the start-up report of what is mounted
		std::string fsGame;  // what the cvars say once start-up is over
		std::string fsGameBase;
	};
	// The refused folder is replaced at start-up; the command line must not bring it back later.
	const Case cases[] = {
		{"+set fs_game mymod", "fs_game='mymod' fs_game_base=''", "mymod", ""},
		{"+set fs_game_base mymod", "fs_game='basevlq' fs_game_base='mymod'", "basevlq", "mymod"},
		{"+set fs_game rkxp", "fs_game='basevlq' fs_game_base=''", "basevlq", ""},
		{"+set fs_game mymod +set fs_game_base rkxp", "fs_game='mymod' fs_game_base=''", "mymod", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args);
		const CommandResult run = Run(c.args, "fs_game\nfs_game_base\nquit\n");
		EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
		EXPECT_NE(run.out.find(c.paths + "\n"), std::string::npos) << run.out;
		EXPECT_EQ(run.out.find("mymod autoexec ran") != std::string::npos, c.args.find("mymod") != std::string::npos)
		    << run.out;
		EXPECT_NE(run.out.find("\"fs_game\" is:\"" + c.fsGame + "\""), std::string::npos) << run.out;
		EXPECT_NE(run.out.find("\"fs_game_base\" is:\"" + c.fsGameBase + "\""), std::string::npos) << run.out;
	}
}

} // namespace

namespace {

// Streams one deflated member of the given size, blank lines, into a new archive: a few hundred
// kilobytes on disk for hundreds of megabytes inflated.
const char *const bombZipScript = R"PY(
import sys, zipfile
path, name, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
block = b' ' * 1048575 + b'\n'
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    with z.open(name, 'w', force_zip64=False) as member:
        left = size
        while left > 0:
            piece = block[:min(left, len(block))]
            member.write(piece)
            left -= len(piece)
)PY";

// The peak resident size /usr/bin/time reported for the run, in KiB, or -1.
long PeakKiB(const std::string &out) {
	const size_t at = out.rfind("VELMOR_PEAK_KIB=");
	return at == std::string::npos ? -1 : std::stol(out.substr(at + 16));
}

// A text member read whole that inflates far past any text of a game is not read: the server warns
// naming it and starts in a bounded amount of memory, measured on the process.
TEST(DedArchiveBombProcessTest, ATextMemberThatInflatesPastItsCapIsNotReadAndTheServerStaysSmall) {
	const struct {
		const char *name;
		long long size;
		const char *warning; // where a size query meets the member first, it names no archive
		bool judgesStart;    // whether start-up goes on after an unreadable guide is not asked here
	} cases[] = {
	    {"def/zz.def", 768ll << 20, "in a pk4", true},
	    {"materials/zz.mtr", 256ll << 20, "in a pk4", true},
	    {"autoexec.cfg", 256ll << 20, "in a pk4", true},
	    {"guides/zz.guide", 256ll << 20, "in pk4 '", false},
	};
	for (const auto &c : cases) {
		ScopedTempDir tmp{"ded-bomb"};
		const std::string pk4 = tmp.Path() + "/basevlq/zz_bomb.pk4";
		std::filesystem::create_directories(tmp.Path() + "/basevlq");
		ASSERT_EQ(RunPython(bombZipScript, {pk4, c.name, std::to_string(c.size)}).status, 0) << c.name;
		ASSERT_LT(std::filesystem::file_size(pk4), 2u << 20) << c.name;
		const CommandResult run =
		    RunServer(tmp.Path(), "+quit", "", dedPath, "/usr/bin/time -f VELMOR_PEAK_KIB=%M");
		if (c.judgesStart) {
			EXPECT_TRUE(ExitedWith(run, 0)) << c.name << "\n" << run.out;
		}
		EXPECT_NE(run.out.find("'" + std::string(c.name) + "' " + c.warning), std::string::npos) << c.name << "\n" << run.out;
		EXPECT_NE(run.out.find(" is " + std::to_string(c.size) + " bytes, more than a text file may hold"),
		          std::string::npos)
		    << c.name << "\n" << run.out;
		const long peak = PeakKiB(run.out);
		EXPECT_GT(peak, 0) << run.out;
		EXPECT_LT(peak, 256 * 1024) << c.name;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
