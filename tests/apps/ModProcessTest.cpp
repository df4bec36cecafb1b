// The dedicated server's start-up over copies of the demo install: the engine's runtime folder needs
// a compatible manifest, and a game directory named on the command line must be a usable mod.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// Starts the real server on a throwaway copy of the demo install and judges it by exit status and
// printed text. Each test gets a fresh copy from SetUp, edits manifests or adds mod folders in it,
// then calls Run, so the files must be in place before that call. A bad manifest in the runtime
// folder ends the start with status 1, while a bad fs_game only costs a warning and the server
// goes on with basevlq.
class ModProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_FALSE(tmp.Path().empty());
		install = tmp.Path() + "/install";
		std::filesystem::copy(demoPath, install, std::filesystem::copy_options::recursive);
		// The working directory is a root too: an empty one of our own.
		std::filesystem::create_directories(tmp.Path() + "/cwd");
	}

	// The arguments go into the shell line unquoted so that several can be passed at once; a
	// caller must quote a value that needs it. Standard input is empty, and a run stopped by
	// timeout exits with 124, which matches neither status the tests expect.
	CommandResult Run(const std::string &args) {
		return RunCommand("cd " + ShellQuote(tmp.Path() + "/cwd") + " && timeout 600 " + ShellQuote(dedPath) +
		                  " +set fs_basepath " + ShellQuote(install) + " +set fs_savepath " +
		                  ShellQuote(tmp.Path() + "/save") + " " + args + " </dev/null 2>&1");
	}

	ScopedTempDir tmp{"ded-mods"};
	std::string install;
};

// Ends in a blank line because the reason is printed straight after it; the test appends that
// reason to form one expected string.
const char *const RUNTIME_REFUSED = "FATAL: velMor runtime directory 'basevlq' is missing a compatible mod.json.\n\n";

} // namespace

TEST_F(ModProcessTest, TheDemoRunsOnItsOwnManifest) {
	const CommandResult run = Run("+quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("--- Common Initialization Complete ---"), std::string::npos) << run.out;
}

TEST_F(ModProcessTest, TheRuntimeFolderWithoutACompatibleManifestStopsTheServer) {
	// 4294967296 is 2 to the 32nd: wrapped to 32 bits it would read as 0.0.0 and pass as old
	// enough, so it has to be refused as invalid.
	const struct {
		const char *manifest; // null: none at all
		std::string reason;
	} cases[] = {
		{nullptr, "missing mod.json"},
		{"0.16.0", "velMor requires velMor 0.16.0 or newer but this build is 0.15.0"},
		{"4294967296.0.0", "velMor has invalid required velMor version '4294967296.0.0' (expected major.minor.patch)"},
		{"", ""},
	};
	for (const auto &c : cases) {
		std::string reason = c.reason;
		const std::string manifest = install + "/basevlq/mod.json";
		// Clears the copied manifest or the previous case's one; the null case then writes
		// nothing.
		std::filesystem::remove(manifest);
		if (c.manifest != nullptr && c.manifest[0] != '\0') {
			WriteFile(manifest, ModManifestJson("velMor", c.manifest));
		} else if (c.manifest != nullptr) {
			// The empty string selects a manifest cut off before its brace. Its reason holds the
			// temporary path, so it is built here and not in the table.
			WriteFile(manifest, "{\"name\": \"velMor\"");
			reason = manifest + ": manifest ended before closing '}'";
		}
		SCOPED_TRACE(reason);
		const CommandResult run = Run("+quit");
		EXPECT_TRUE(ExitedWith(run, 1)) << run.out;
		ExpectInOrder(run.out, {"----- content search diagnostics -----", RUNTIME_REFUSED + reason + "\n"});
		EXPECT_EQ(run.out.find("--- Common Initialization Complete ---"), std::string::npos) << run.out;
	}
}

TEST_F(ModProcessTest, AnUnusableGameDirectoryIsIgnoredAndTheServerRunsOnTheRuntimeFolder) {
	// A usable mod beside them, for contrast.
	WriteFile(install + "/goodmod/mod.json", ModManifestJson("Good"));
	WriteFile(install + "/newmod/mod.json", ModManifestJson("Newer", "0.16.0"));
	// The path with ../ leads to the usable goodmod folder, so its refusal is about the form of
	// the name and not about a missing mod.
	const struct {
		const char *game;
		std::string warning; // empty: the mod is used
	} cases[] = {
		{"COM1", "Ignoring fs_game 'COM1': mod directory must be one portable directory segment"},
		{"../install/goodmod", "Ignoring fs_game '../install/goodmod': mod directory must be one portable directory "
		                       "segment"},
		{"nomod", "Ignoring fs_game 'nomod': missing mod.json"},
		{"newmod", "Ignoring fs_game 'newmod': Newer requires velMor 0.16.0 or newer but this build is 0.15.0"},
		{"goodmod", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.game);
		const CommandResult run = Run("+set fs_game " + ShellQuote(c.game) + " +fs_game +quit");
		EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
		if (c.warning.empty()) {
			EXPECT_EQ(run.out.find("Ignoring fs_game"), std::string::npos) << run.out;
			EXPECT_NE(run.out.find("\"fs_game\" is:\"" + std::string(c.game) + "\""), std::string::npos) << run.out;
			EXPECT_NE(run.out.find(install + "/" + c.game + "\n"), std::string::npos) << run.out;
		} else {
			EXPECT_NE(run.out.find(c.warning + "\n"), std::string::npos) << run.out;
			EXPECT_NE(run.out.find("\"fs_game\" is:\"basevlq\""), std::string::npos) << run.out;
		}
		EXPECT_NE(run.out.find("--- Common Initialization Complete ---"), std::string::npos) << run.out;
	}
}

TEST_F(ModProcessTest, ControlBytesOfAModsNameReachStandardOutputNeutralised) {
	// The required version is newer than the build, which makes the server print the name in its
	// refusal. Each control byte becomes one question mark and the printable rest stays: BEL
	// followed by ESC gives the two in a row.
	WriteFile(install + "/evil/mod.json",
	          "{\"name\": \"\\u001b]0;owned\\u0007\\u001b[2JEvil\\r\", \"version\": \"1.0\", \"releaseDate\": "
	          "\"2026-11-22\", \"website\": \"https://example.invalid/\", \"author\": \"tests\", "
	          "\"requiredvelMorVersion\": \"0.16.0\"}\n");
	const CommandResult run = Run("+set fs_game evil +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Ignoring fs_game 'evil': ?]0;owned??[2JEvil? requires velMor 0.16.0"), std::string::npos)
	    << run.out;
	for (const char control : {'\033', '\007', '\r'}) {
		// Searches the whole output, not just the warning; the cast prints a failing byte as a
		// number instead of sending it raw to the terminal.
		EXPECT_EQ(run.out.find(control), std::string::npos) << static_cast<int>(control);
	}
}

}  // namespace VELMOR_FILE_SCOPE
