// Writing the configuration: its format, the automatic write and its retries, the "writeConfig"
// command, the save-root paths and values that must not run as commands when read back.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/input/KeyInput.h"
#include "lib/text/CmdArgs.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Drives the configuration writer through its entry points and judges it by the bytes left on
// disk, the texts printed or warned, and the archive flag of the variable system. That flag is the
// shared state: changing an archived variable sets it, a successful write clears it, and the
// automatic write does nothing without it. The fixture points the global file systems at its own
// mounted save root, and the tests pass times in milliseconds by hand, so retry delays run without
// waiting. Reading a written file back as console text shows that values survive and run nothing,
// which the counter below records.
int trapCalls = 0;

void Trap_f(const kaCmdArgs &) {
	trapCalls++;
}

class CommonLocalConfigTest : public LocalFileSystemTest {
protected:
	CommonLocalConfigTest() : LocalFileSystemTest("config") {}

	// The globals are saved before they are replaced, so TearDown can put them back. Clearing the
	// archive flag comes last: whatever the earlier steps changed, a test starts with nothing
	// waiting to be written.
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot();
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		// The engine and the library each hold their own file system pointer, so both must be
		// switched; replacing one would leave users of the other on the previous file system.
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl;
		kaKeyInput::Init();
		Com_InitCommands();
		trapCalls = 0;
		cvarSystem->ClearModifiedFlags(CVAR_ARCHIVE);
	}

	// Key input shuts down while the test's file system is still installed; the search chain is
	// cleared only after the globals have stopped pointing at it.
	void TearDown() override {
		kaKeyInput::Shutdown();
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		fsl.ClearSearchChain();
	}

	std::string Settings() const { return save + "/basevlq/"; }
	std::string ConfigPath() const { return Settings() + "velMorConfig.cfg"; }

	// The flags are one set for the whole variable system, so this tells that some archived
	// variable changed, not which one.
	bool Dirty() const { return (cvarSystem->GetModifiedFlags() & CVAR_ARCHIVE) != 0; }

	// Appends and executes at once, so a command's output and files are there when this returns.
	void Run(const char *text) {
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, text);
		cmdSystem->ExecuteCommandBuffer();
	}

	std::string save;
	// Its start-up is never run, so WriteConfiguration stays held back here and the tests call
	// WriteConfigurationAt with a time of their own.
	kaCommonLocal local;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
};

TEST_F(CommonLocalConfigTest, AutomaticWriteFormat) {
	kaCVar saved("t_cfgSaved", "1", CVAR_ARCHIVE, "");
	kaCVar plain("t_cfgPlain", "1", 0, "");
	kaCVar secret("t_cfgSecret", "pw", CVAR_ARCHIVE | CVAR_PRIVATE, "");
	Run("bind b \"echo hi\"\n");
	saved.SetString("two words");
	ASSERT_TRUE(Dirty());

	local.WriteConfigurationAt(0);
	EXPECT_FALSE(Dirty());
	const std::string text = ReadFileBytes(ConfigPath());
	// Searching backwards from position 0 can match only at the very start, so this means "begins
	// with".
	EXPECT_EQ(text.rfind("unbindall\r\nbind \"b\" \"echo hi\"\r\n", 0), 0u) << text;
	EXPECT_NE(text.find("\r\nseta t_cfgSaved \"two words\"\r\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("t_cfgPlain"), std::string::npos);
	EXPECT_EQ(text.find("t_cfgSecret"), std::string::npos);
	// Every line, the last included, ends in CR LF and nothing else.
	ASSERT_GE(text.size(), 2u);
	EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
	// Checks both directions: a bare line feed fails the first test and a bare carriage return the
	// second.
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\n') {
			EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << i;
		}
		if (text[i] == '\r') {
			EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << i;
		}
	}
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(CommonLocalConfigTest, WritesOnlyWhenAnArchivedValueChanged) {
	kaCVar saved("t_cfgSaved", "1", CVAR_ARCHIVE, "");
	saved.SetString("2");
	local.WriteConfigurationAt(0);
	ASSERT_TRUE(fs::exists(ConfigPath()));
	// Backdating by an hour makes a rewrite visible even when it would store the same bytes or
	// fall within one tick of the file clock.
	const fs::file_time_type old = fs::last_write_time(ConfigPath()) - std::chrono::hours(1);
	fs::last_write_time(ConfigPath(), old);
	const std::string before = ReadFileBytes(ConfigPath());

	local.WriteConfigurationAt(5000);
	EXPECT_EQ(fs::last_write_time(ConfigPath()), old);

	// The common object writes nothing before its start-up finished.
	saved.SetString("3");
	local.WriteConfiguration();
	EXPECT_EQ(fs::last_write_time(ConfigPath()), old);
	EXPECT_EQ(ReadFileBytes(ConfigPath()), before);

	// The change to "3" was skipped above but not lost: the flag stayed set, so this call writes
	// it.
	local.WriteConfigurationAt(10000);
	EXPECT_NE(ReadFileBytes(ConfigPath()).find("seta t_cfgSaved \"3\"\r\n"), std::string::npos);
}

TEST_F(CommonLocalConfigTest, WriteConfigCommand) {
	struct Case {
		const char *command;
		const char *written; // below the settings folder; null when nothing is written
		const char *output;
	};
	// An extension is added only when the last segment has none: "c.d/e" becomes "c.d/e.cfg"
	// because the dot belongs to the folder. Reserved names are refused in any letter case and
	// also as a folder, and the "Writing" line is printed before the name is checked.
	const Case cases[] = {
	    {"writeConfig a/b\n", "a/b.cfg", "Writing a/b.cfg.\n"},
	    {"writeConfig c.d/e\n", "c.d/e.cfg", "Writing c.d/e.cfg.\n"},
	    {"writeConfig keep.txt\n", "keep.txt", "Writing keep.txt.\n"},
	    {"writeConfig \"ui-settings-recovery.dat/x\"\n", nullptr,
	     "Writing ui-settings-recovery.dat/x.cfg.\n"
	     "Couldn't write configuration: configuration filename is reserved for settings recovery.\n"},
	    {"writeConfig \".SETTINGS-RECOVERY.LOCK\"\n", nullptr,
	     "Writing .SETTINGS-RECOVERY.LOCK.\n"
	     "Couldn't write configuration: configuration filename is reserved for settings recovery.\n"},
	    {"writeConfig ../out\n", nullptr,
	     "Writing ../out.cfg.\n"
	     "Couldn't write configuration: invalid configuration filename: path contains a dot directory segment.\n"},
	    {"writeConfig\n", nullptr, "Usage: writeconfig <filename>\n"},
	    {"writeConfig a b\n", nullptr, "Usage: writeconfig <filename>\n"},
	};
	for (const Case &c : cases) {
		Common().prints.clear();
		Run(c.command);
		EXPECT_EQ(Common().Output(), c.output) << c.command;
		if (c.written != nullptr) {
			EXPECT_EQ(ReadFileBytes(Settings() + c.written).rfind("unbindall\r\n", 0), 0u) << c.command;
		}
	}
	// From the settings folder, "../out" would land directly in the save root.
	EXPECT_FALSE(fs::exists(save + "/out.cfg"));
	EXPECT_FALSE(fs::exists(Settings() + "ui-settings-recovery.dat"));
}

TEST_F(CommonLocalConfigTest, OversizedLineKeepsTheOldFile) {
	kaCVar saved("t_cfgSaved", "1", CVAR_ARCHIVE, "");
	local.WriteConfigurationAt(0);
	const std::string before = ReadFileBytes(ConfigPath());
	saved.SetString(std::string(5000, 'x').c_str());
	kaStr error;
	EXPECT_FALSE(local.WriteConfigToFileChecked("velMorConfig.cfg", false, error));
	EXPECT_STREQ(error.c_str(), "configuration serialization failed or exceeded its size limit");
	EXPECT_EQ(ReadFileBytes(ConfigPath()), before);
}

TEST_F(CommonLocalConfigTest, ValuesCannotBreakOutOfTheirLine) {
	cmdSystem->AddCommand("t_trap", Trap_f, CMD_FL_SYSTEM, "");
	kaCVar name("t_cfgName", "", CVAR_ARCHIVE | CVAR_USERINFO, "");
	// As a peer could send it: quotes and line breaks that would end the value and run t_trap.
	name.SetString("x\";t_trap;\"\nt_trap\r");
	kaKeyInput::SetBinding('b', "say \"hi\"\nt_trap");
	local.WriteConfigurationAt(0);
	const std::string text = ReadFileBytes(ConfigPath());
	// Each quote becomes an apostrophe and each line break a space, one character for one. The
	// semicolons stay, since inside the quoted value they separate no commands.
	EXPECT_NE(text.find("\r\nseta t_cfgName \"x';t_trap;' t_trap \"\r\n"), std::string::npos) << text;
	EXPECT_NE(text.find("\r\nbind \"b\" \"say 'hi' t_trap\"\r\n"), std::string::npos) << text;

	// Emptied first, so the value compared below can only have come from running the file's text.
	name.SetString("");
	Run(text.c_str());
	EXPECT_EQ(trapCalls, 0);
	EXPECT_STREQ(name.GetString(), "x';t_trap;' t_trap ");
	EXPECT_STREQ(kaKeyInput::GetBinding('b'), "say 'hi' t_trap");
}

TEST_F(CommonLocalConfigTest, FailedAutomaticWritesWarnOncePerReasonAndKeepRetrying) {
	kaCVar saved("t_cfgSaved", "1", CVAR_ARCHIVE, "");
	saved.SetString("2");
	const std::string relative = "relative/save";
	kaFileSystemLocal::fs_savepath.SetString(relative.c_str());
	const std::string absoluteWarning =
	    "Couldn't write configuration: configuration save root must be an absolute native path.";

	// The time 0 fails and warns, 16 falls within the one-second wait, and 1000 tries again but
	// stays silent because the reason is the same.
	local.WriteConfigurationAt(0);
	local.WriteConfigurationAt(16);
	local.WriteConfigurationAt(1000);
	EXPECT_EQ(Common().warnings, std::vector<std::string>{absoluteWarning});
	// A failed write must leave the flag set, or the change would never be retried.
	EXPECT_TRUE(Dirty());

	// A pending recovery journal blocks the automatic write, a new reason is reported once more.
	kaFileSystemLocal::fs_savepath.SetString(save.c_str());
	tmp.Write("save/basevlq/ui-settings-recovery.dat", "journal");
	local.WriteConfigurationAt(2000);
	local.WriteConfigurationAt(3000);
	EXPECT_EQ(Common().warnings,
	          (std::vector<std::string>{absoluteWarning, "Couldn't write configuration: settings recovery journal "
	                                                     "blocks configuration writes."}));
	EXPECT_TRUE(Dirty());
	EXPECT_FALSE(fs::exists(ConfigPath()));

	// Within a second of the last failure nothing is tried, even though it would now succeed.
	fs::remove(Settings() + "ui-settings-recovery.dat");
	// The wait counts from the latest failure, even a silent one: 3500 is 1500 after the failure
	// at 2000 but only 500 after that at 3000. At 4000 the full second has passed, and the write
	// goes through.
	local.WriteConfigurationAt(3500);
	EXPECT_FALSE(fs::exists(ConfigPath()));
	local.WriteConfigurationAt(4000);
	EXPECT_TRUE(fs::exists(ConfigPath()));
	EXPECT_FALSE(Dirty());

	// After a success the same reason is news again.
	saved.SetString("3");
	kaFileSystemLocal::fs_savepath.SetString(relative.c_str());
	local.WriteConfigurationAt(5000);
	EXPECT_EQ(Common().warnings.size(), 3u);
	EXPECT_EQ(Common().warnings.back(), absoluteWarning);
}

TEST_F(CommonLocalConfigTest, TheSettingsServiceMayWritePastAJournal) {
	kaCVar saved("t_cfgSaved", "1", CVAR_ARCHIVE, "");
	saved.SetString("2");
	tmp.Write("save/basevlq/ui-settings-recovery.dat", "journal");
	kaStr error;
	EXPECT_FALSE(Common_WriteSettingsConfiguration(false, error));
	// The reason is returned bare; the automatic write and the command put "Couldn't write
	// configuration: " before it and a full stop after it.
	EXPECT_STREQ(error.c_str(), "settings recovery journal blocks configuration writes");
	EXPECT_TRUE(Dirty());
	EXPECT_TRUE(Common_WriteSettingsConfiguration(true, error));
	// The same string still held the refusal, so success has to empty it.
	EXPECT_STREQ(error.c_str(), "");
	EXPECT_FALSE(Dirty());
	EXPECT_NE(ReadFileBytes(ConfigPath()).find("seta t_cfgSaved \"2\"\r\n"), std::string::npos);
	// Writing past the journal leaves the journal itself untouched.
	EXPECT_EQ(ReadFileBytes(Settings() + "ui-settings-recovery.dat"), "journal");
}

TEST_F(CommonLocalConfigTest, SettingsPersistencePaths) {
	struct Case {
		std::string root;
		const char *journal; // null: fails with error
		const char *error;
	};
	// One trailing slash is accepted and not doubled, so "/a/b" and "/a/b/" give the same paths,
	// while an empty segment in the middle is refused.
	const Case cases[] = {
	    {"/", "/basevlq/ui-settings-recovery.dat", ""},
	    {"/a/b", "/a/b/basevlq/ui-settings-recovery.dat", ""},
	    {"/a/b/", "/a/b/basevlq/ui-settings-recovery.dat", ""},
	    {"", nullptr, "configuration save root is empty or oversized"},
	    {"/" + std::string(32768, 'a'), nullptr, "configuration save root is empty or oversized"},
	    {"a/b", nullptr, "configuration save root must be an absolute native path"},
	    {"/a//b", nullptr, "invalid configuration save root: path contains an empty segment"},
	    {"/a/../b", nullptr, "invalid configuration save root: path contains a dot directory segment"},
	};
	for (const Case &c : cases) {
		kaFileSystemLocal::fs_savepath.SetString(c.root.c_str());
		kaStr journal;
		kaStr lock;
		kaStr error;
		EXPECT_EQ(Common_SettingsPersistencePaths(journal, lock, error), c.journal != nullptr) << c.root;
		EXPECT_STREQ(error.c_str(), c.error) << c.root;
		if (c.journal != nullptr) {
			EXPECT_STREQ(journal.c_str(), c.journal);
			// Cuts after the last slash, giving "/a/b/basevlq/" for the second case: the lock must
			// lie beside the journal.
			const std::string dir = std::string(c.journal).substr(0, std::string(c.journal).rfind('/') + 1);
			EXPECT_EQ(std::string(lock.c_str()), dir + ".settings-recovery.lock");
		}
	}
	// The fatal text below names the journal by its full path, so the save root must be the
	// fixture's again.
	kaFileSystemLocal::fs_savepath.SetString(save.c_str());

	kaStr error;
	EXPECT_THROW(Common_SettingsRecoveryFatal("startup", "bad record"), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors,
	          std::vector<std::string>{"Settings startup recovery failed: bad record. Recovery data was retained. "
	                                   "Delete " + Settings() + "ui-settings-recovery.dat to start with your last "
	                                                            "saved settings."});
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
