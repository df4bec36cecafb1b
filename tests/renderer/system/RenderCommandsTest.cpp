// The renderer's command table against tests/fixtures/renderer/commands.tsv, and the answers of
// the commands whose bodies are the render system's own.

#include <algorithm>
#include <cstdarg>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"
#include "support/ForwardingCmdSystem.h"
#include "support/TestPaths.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One AddCommand call as the renderer made it. The name and help text are copied into strings, so
// a record stays readable whatever becomes of the caller's buffers, and the two function pointers
// are kept for comparing and calling later.
struct registration_t {
	std::string name;
	cmdFunction_t function;
	int flags;
	std::string help;
	argCompletion_t completion;
};

// One request to list files. The variable argument list is gone once the call returns, so its
// extensions are copied out here in the order they were passed.
struct folderCompletion_t {
	std::string folder;
	int stripFolder;
	std::vector<std::string> extensions;
};

// Records what the renderer registers and how its completions list files.
class RecordingCmdSystem : public ForwardingCmdSystem {
public:
	// Stores the call and does not pass it on, so a command registered through this object cannot
	// be run from it. Both name and help must be non-null, because each one initialises a
	// std::string.
	void AddCommand(const char *name, cmdFunction_t function, int flags, const char *help,
	                argCompletion_t completion) override {
		added.push_back({name, function, flags, help, completion});
	}
	// The arguments and the callback are ignored, so no file is ever looked up; only the request
	// is noted. The variable part must be C strings followed by a null pointer, which is the only
	// thing that ends the loop below.
	void ArgCompletion_FolderExtension(const kaCmdArgs &, void (*)(const char *), const char *folder,
	                                   int stripFolder, ...) override {
		folderCompletion_t call{folder, stripFolder, {}};
		va_list extensions;
		// va_start has to name the last fixed parameter, so this line changes whenever the
		// signature does.
		va_start(extensions, stripFolder);
		for (const char *e = va_arg(extensions, const char *); e != nullptr; e = va_arg(extensions, const char *)) {
			call.extensions.push_back(e);
		}
		va_end(extensions);
		folders.push_back(call);
	}

	// In the order of the calls, which is what lets the table test compare by index.
	std::vector<registration_t> added;
	std::vector<folderCompletion_t> folders;
};

// A completion needs somewhere to send its lines; this drops them when only the folder request
// matters.
void Ignore(const char *) {}

// Points cmdSystem at another command system for the life of the object.
class ScopedCmdSystem {
public:
	// The old pointer is saved before the global is overwritten. The object owns neither system,
	// so the installed one must outlive it.
	explicit ScopedCmdSystem(kaCmdSystem *installed) : saved(cmdSystem) { cmdSystem = installed; }
	~ScopedCmdSystem() { cmdSystem = saved; }

private:
	kaCmdSystem *saved;
};

class RenderCommandsTest : public LibTest {
protected:
	// Runs one console line and returns what it printed. Both logs are emptied first, so the
	// result holds nothing from an earlier command. They are not emptied afterwards, so a test can
	// still read Common().warnings for the same line. CMD_EXEC_NOW is needed because the output is
	// read as soon as the call returns.
	std::string Run(const char *line) {
		Common().prints.clear();
		Common().warnings.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}

	// GoogleTest builds a new fixture object for each test, so every test starts with its own
	// instance of this.
	ScopedConsoleSystems console;
};

TEST_F(RenderCommandsTest, TheCommandsAreRegisteredInTheTablesOrder) {
	// Declared before the scope object so that it is destroyed after it: cmdSystem is pointed back
	// at the old system while the recorder still exists.
	RecordingCmdSystem recording;
	ScopedCmdSystem installed(&recording);
	R_InitCommands();

	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/renderer/commands.tsv");
	std::vector<std::vector<std::string>> rows;
	for (std::string line; std::getline(in, line);) {
		if (line.empty() || line[0] == '#') {
			continue;
		}
		std::vector<std::string> f;
		std::istringstream fields(line);
		// Reading up to each tab yields no field for an empty last column, so a row ending in a
		// tab comes out one short and misses the count of four.
		for (std::string field; std::getline(fields, field, '\t');) {
			f.push_back(field);
		}
		EXPECT_EQ(f.size(), 4u) << line;
		rows.push_back(f);
	}
	ASSERT_EQ(rows.size(), 87u);
	// An ASSERT rather than an EXPECT, since the loop below uses one index for both vectors.
	ASSERT_EQ(recording.added.size(), rows.size());
	int selfTests = 0;
	for (size_t i = 0; i < rows.size(); i++) {
		const registration_t &r = recording.added[i];
		SCOPED_TRACE(rows[i][0]);
		EXPECT_EQ(r.name, rows[i][0]);
		EXPECT_EQ(r.flags, std::stoi(rows[i][1]));
		EXPECT_EQ(r.help, rows[i][3]);
		EXPECT_NE(r.function, nullptr);
		// A dash in the third column stands for no completion. Any other text only demands that
		// there is one; which one it is goes unchecked.
		EXPECT_EQ(r.completion != nullptr, rows[i][2] != "-");
		// All self-test commands share a single handler, so comparing the function pointer is
		// enough to count them.
		selfTests += r.function == R_RunSelfTest_f ? 1 : 0;
	}
	EXPECT_EQ(selfTests, rendererSelfTestCount);
	// The number is pinned as well as compared, so a new self-test row needs this line and the 87
	// above changed along with the fixture.
	EXPECT_EQ(rendererSelfTestCount, 46);

	// cmdSystem still points at the recorder here, so a completion that lists files lands in its
	// folder list. Completions that offer fixed values leave no trace there, which is why only two
	// entries are expected.
	for (const registration_t &r : recording.added) {
		if (r.completion != nullptr) {
			kaCmdArgs args;
			args.TokenizeString(r.name.c_str(), false);
			r.completion(args, Ignore);
		}
	}
	ASSERT_EQ(recording.folders.size(), 2u);
	EXPECT_EQ(recording.folders[0].folder, "/");
	EXPECT_EQ(recording.folders[0].extensions, (std::vector<std::string>{".tga", ".dds", ".jpg", ".pcx"}));
	EXPECT_EQ(recording.folders[1].folder, "video/");
	EXPECT_EQ(recording.folders[1].extensions, std::vector<std::string>{".roq"});
}

// The self-test commands report as their row says.
TEST_F(RenderCommandsTest, SelfTestsReportByTheirRow) {
	// With no recorder installed, the commands go to the fixture's command system and can be run
	// by name.
	R_InitCommands();
	EXPECT_EQ(Run("rendererTierSelfTest"), "RendererTierSelect self-test passed (12 cases)\n");

	// The replacement body below is a lambda without captures, so it can only reach a variable
	// with static storage.
	static bool outcome;
	struct rowCase_t {
		const char *command;
		bool passes;
		const char *printed;
		const char *warned;
	};
	// A null last column marks a case that must pass. The tier test's passing line is printed by
	// its own body, as the run above shows, so replacing that body leaves nothing; the PBR row's
	// passing line comes from the row and still appears.
	const rowCase_t cases[] = {
		{"rendererTierSelfTest", true, "", nullptr},
		{"rendererTierSelfTest", false, "", "Renderer tier selector self-test failed"},
		{"rendererPBRMaterialSelfTest", true, "RendererPBRMaterial self-test passed\n", nullptr},
		{"rendererPBRMaterialSelfTest", false, "", "Renderer PBR material parser self-test failed"},
	};
	for (const rowCase_t &c : cases) {
		SCOPED_TRACE(c.command);
		const rendererSelfTest_t *row = nullptr;
		for (int i = 0; i < rendererSelfTestCount; i++) {
			// Keeps the row found so far when the names differ, so a command that is missing from
			// the table leaves the pointer null for the check below.
			row = std::string(rendererSelfTests[i].command) == c.command ? &rendererSelfTests[i] : row;
		}
		ASSERT_NE(row, nullptr);
		outcome = c.passes;
		// Only a copy gets the replaced body; the shared table keeps its real one for the other
		// tests.
		rendererSelfTest_t withTest = *row;
		withTest.run = [] { return outcome; };
		kaCmdArgs args;
		args.TokenizeString(c.command, false);
		// The row is run directly and not through Run, so the logs have to be emptied by hand.
		Common().prints.clear();
		Common().warnings.clear();
		R_RunSelfTestRow(withTest, args);
		if (c.warned == nullptr) {
			EXPECT_EQ(Common().Output(), c.printed);
			EXPECT_TRUE(Common().warnings.empty());
		} else {
			EXPECT_EQ(Common().Output().find("passed"), std::string::npos);
			EXPECT_TRUE(Common().Warned(c.warned)) << Common().WarningLines();
		}
	}
}

TEST_F(RenderCommandsTest, TheRenderSystemsOwnCommandsAnswer) {
	R_InitCommands();
	// The global is swapped twice, for no render system and for one that has no device; both must
	// give the same sentence. It is put back before the remaining commands run.
	kaRenderSystem *const saved = renderSystem;
	renderSystem = nullptr;
	EXPECT_EQ(Run("gfxInfo"), "gfxInfo: graphics device is unavailable\n");
	FakeRenderSystem idle;
	renderSystem = &idle;
	EXPECT_EQ(Run("gfxInfo extra words"), "gfxInfo: graphics device is unavailable\n");
	renderSystem = saved;

	EXPECT_EQ(Run("touchGui"), "USAGE: touchGui <guiName>\n");
	// A quoted empty name counts as a missing one.
	EXPECT_EQ(Run("touchGui \"\""), "USAGE: touchGui <guiName>\n");
	EXPECT_EQ(Run("touchGui guis/mainmenu.gui"), "touchGui guis/mainmenu.gui\n");
	// The manager keeps a touched GUI until the next level load; the test frees what it made.
	if (kaUserInterface *touched = uiManager->FindGui("guis/mainmenu.gui", false, false, true)) {
		uiManager->DeAlloc(touched);
	}
	EXPECT_EQ(Run("reportImageDuplication"), "");
	EXPECT_EQ(Run("reloadSurface"), "No primary view.\n");
	// Reload is off by default: the library says why, the command that the reload did not complete.
	EXPECT_EQ(Run("rendererShaderLibraryReload"), "Modern GL shader library reload skipped: r_rendererShaderReload is 0\n");
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"Renderer shader-library reload did not complete"});
	// Brings the table to a known state, so the figures in the dump do not depend on what ran
	// earlier in the process.
	R_MaterialResourceTable_Shutdown();
	EXPECT_EQ(Run("rendererMaterialResourceTableDump"),
	          "MaterialResourceTable dump: prepared=0 available=0 records=0 classicRecords=0 source=0 draws=0 "
	          "textures=0 table=0/0 desc=0 overflow=0 fallback=0 missing=0 defaulted=0 unsupported=0 debugTrunc=0 "
	          "source='' status='shutdown'\n"
	          "PBR summary: records=0 resourceReady=0 modernReady=0 packed=0 separate=0 fallback=0 approximate=0 "
	          "missingFallback=0 mapsMissing=0/0/0\n"
	          "GUI pass summary: referenced=0 eligible=0 fallback=0 passes=0/4096 poolOverflow=0\n"
	          "World ambient pass summary: referenced=0 eligible=0 fallback=0 passes=0/4096 poolOverflow=0\n");
	// After a shutdown the dump holds no handles, only its summary.
	R_RenderGraphResources_Shutdown();
	const std::string dump = Run("rendererRenderGraphResourceDump");
	// Searching backwards from position 0 can match only at the start, so this is a prefix test.
	// The figures after the prefix are left open.
	EXPECT_EQ(dump.rfind("RenderGraphResource dump: prepared=", 0), 0u) << dump;
	EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1) << dump;

	// The frame counter is global, so it is put back afterwards. A request made in frame 10 still
	// holds in frame 13 and has lapsed in frame 14.
	const int savedFrame = tr.frameCount;
	tr.frameCount = 10;
	EXPECT_EQ(Run("pbrProbeSettle"), "");
	tr.frameCount = 13;
	EXPECT_TRUE(R_PBRProbes_SettleRequested());
	tr.frameCount = 14;
	EXPECT_FALSE(R_PBRProbes_SettleRequested());
	tr.frameCount = savedFrame;
	EXPECT_EQ(Run("screenshot"), "screenshot: bad dimensions 0 x 0\n"); // no window
	// Without a device there is nothing to restart.
	EXPECT_EQ(Run("vid_restart"), "");
	EXPECT_EQ(Run("vid_restart partial windowed"), "");
}

// Splits a fixture into rows of tab-separated fields, leaving out blank lines and those starting
// with #. A file that cannot be opened gives an empty result instead of an error, so callers check
// the row count before they index.
std::vector<std::vector<std::string>> ReadTable(const std::string &name) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/renderer/" + name);
	std::vector<std::vector<std::string>> rows;
	for (std::string line; std::getline(in, line);) {
		if (line.empty() || line[0] == '#') {
			continue;
		}
		std::vector<std::string> f;
		std::istringstream fields(line);
		for (std::string field; std::getline(fields, field, '\t');) {
			f.push_back(field);
		}
		rows.push_back(f);
	}
	return rows;
}

// Every self-test row against the table: its place, kind and texts. No renderer self-test is a
// stand-in any more; the GPU-driven and visible-frame tests pass without a device.
TEST_F(RenderCommandsTest, EverySelfTestCommandRunsAsTheTableSays) {
	R_InitCommands();
	const std::vector<std::vector<std::string>> rows = ReadTable("selftests.tsv");
	ASSERT_EQ(rows.size(), static_cast<size_t>(rendererSelfTestCount));
	for (size_t i = 0; i < rows.size(); i++) {
		const std::vector<std::string> &f = rows[i];
		// The columns are command, kind, a dash, failure text and passing text. Since an empty
		// last field is dropped on reading, the last column needs some text in every row, even one
		// that is not announced.
		ASSERT_EQ(f.size(), 5u);
		SCOPED_TRACE(f[0]);
		const rendererSelfTest_t &row = rendererSelfTests[i];
		EXPECT_EQ(row.command, f[0]);
		EXPECT_NE(row.run, nullptr);
		EXPECT_EQ(row.failure, f[3]);
		EXPECT_EQ(row.passed != nullptr, f[1] == "announced");
		if (row.passed != nullptr) {
			// The row's text carries its line break, which a line-based fixture cannot hold, so it
			// is added here.
			EXPECT_EQ(row.passed, f[4] + "\n");
		}
		EXPECT_EQ(f[2], "-");
	}
	const std::pair<const char *, const char *> devicelessPasses[] = {
	    {"rendererGpuDrivenSelfTest",
	     "RendererGpuDriven self-test passed (resources=0 compute=0 skipped=1 tier lacks GL43 GPU-driven features)\n"},
	    {"rendererModernVisibleSelfTest", "RendererModernVisible self-test passed (disabled)\n"},
	};
	for (const auto &[command, line] : devicelessPasses) {
		SCOPED_TRACE(command);
		EXPECT_EQ(Run(command), line);
		EXPECT_TRUE(Common().warnings.empty());
	}
	// Both shader-library names run the same test.
	const rendererSelfTest_t *shaderLibrary[2] = {};
	for (int i = 0; i < rendererSelfTestCount; i++) {
		const std::string name = rendererSelfTests[i].command;
		if (name == "rendererShaderLibrarySelfTest" || name == "rendererModernGLShaderLibrarySelfTest") {
			// The first match goes to slot 0 and a later one to slot 1, so a filled slot 1 means
			// that both names were found.
			shaderLibrary[shaderLibrary[0] == nullptr ? 0 : 1] = &rendererSelfTests[i];
		}
	}
	ASSERT_NE(shaderLibrary[1], nullptr);
	EXPECT_EQ(shaderLibrary[0]->run, shaderLibrary[1]->run);
}

// The completion callback receives only the line and no context pointer, so the lines are gathered
// in a namespace-scope vector. It must be cleared before each completion that is to be checked.
std::vector<std::string> completed;
void Collect(const char *line) {
	completed.push_back(line);
}

// Each cvar's value completion offers the command followed by every value of its instance.
TEST_F(RenderCommandsTest, TheCvarCompletionsOfferTheirInstancesValues) {
	// Registers the statically declared cvars, which the lookups by name below depend on.
	kaCVar::RegisterStaticVars();
	const std::vector<std::vector<std::string>> rows = ReadTable("completions.tsv");
	ASSERT_EQ(rows.size(), 35u);
	for (const std::vector<std::string> &f : rows) {
		SCOPED_TRACE(f[0]);
		std::vector<std::string> expected;
		if (f[1] == "int") {
			// Both ends belong to the range: a row with 0 and 2 expects the name followed by 0, 1
			// and 2, in that order.
			for (int v = std::stoi(f[2]); v <= std::stoi(f[3]); v++) {
				expected.push_back(f[0] + " " + std::to_string(v));
			}
		} else {
			// Other rows list their values one by one from the third column on.
			for (size_t i = 2; i < f.size(); i++) {
				expected.push_back(f[0] + " " + f[i]);
			}
		}
		kaCVar *cvar = cvarSystem->Find(f[0].c_str());
		ASSERT_NE(cvar, nullptr);
		ASSERT_NE(cvar->GetValueCompletion(), nullptr);
		kaCmdArgs args;
		// The command name is the first argument, and the completion puts it in front of each
		// value.
		args.TokenizeString(f[0].c_str(), false);
		completed.clear();
		cvar->GetValueCompletion()(args, Collect);
		EXPECT_EQ(completed, expected);
	}
	// Without a first argument the lines begin with a blank.
	kaCVar *preset = cvarSystem->Find("r_rendererBenchmarkPreset");
	ASSERT_NE(preset, nullptr);
	kaCmdArgs none;
	completed.clear();
	preset->GetValueCompletion()(none, Collect);
	EXPECT_EQ(completed, (std::vector<std::string>{" low", " baseline", " modern", " high-end"}));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
