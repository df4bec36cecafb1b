// The renderer module host booting real modules: the host program runs over the engine's cvar,
// command and file systems from a folder of its own, beside the modules each case chooses.

#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs the renderer host program as a child process beside chosen test modules and judges it by
// its printed text and exit code. Each case calls Install to lay out a fresh run folder, may write
// a saved configuration, and hands Run a list of actions for the program, followed by engine
// options. Output and errors arrive in one string, which the cases search, count in, or compare by
// position where order matters. The save folder lies beside the run folder and outlasts Install,
// so a saved configuration carries over to later runs of the same case.
const std::string processHostDir = std::string(VELMOR_BINARY_DIR) + "/tests/renderer-host";
const std::string processDemoDir = std::string(VELMOR_BINARY_DIR) + "/demo";

// A name picks a library from the build folder: good_gl stands for test-renderer-good_gl.so. An
// empty name leaves that file out of the run folder, which is how a case makes a module load fail.
struct HostModules {
	std::string vulkan; // the test module built as the Vulkan file, empty for none
	std::string gl;
};

// Cuts at each newline and drops it. "a\n\nb\n" gives "a", "" and "b": the blank line is kept, the
// final newline adds no entry, and an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string &text) {
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size()) {
		const size_t end = text.find('\n', start);
		// Without a closing newline the length stays npos, so substr takes the rest of the text
		// and the next statement moves start to the end, which stops the loop.
		lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		start = end == std::string::npos ? text.size() : end + 1;
	}
	return lines;
}

// Counts matches that do not overlap, because the search resumes behind each one: "aa" is found
// once in "aaa". The needle must not be empty, since an empty one would match at the same place
// forever.
size_t Count(const std::string &text, const std::string &needle) {
	size_t count = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
		count++;
	}
	return count;
}

// Owns the temporary folder that holds both the run folder and the save folder. gtest builds a new
// fixture for each test, so tests share no files, while the loop passes inside one test do.
class RendererHostProcessTest : public ::testing::Test {
protected:
	RendererHostProcessTest() : tmp("renderer-host") {}

	// Copies the program and the chosen modules, under the names the host looks for, into the folder.
	void Install(const HostModules &modules) {
		namespace fs = std::filesystem;
		// Cases that loop install several times into the same folder. Without the removal, the
		// Vulkan file of one pass would still be there for a pass that asks for none.
		fs::remove_all(Dir());
		fs::create_directories(Dir());
		fs::copy_file(processHostDir + "/velmor-renderer-host", Dir() + "/velmor-renderer-host",
		              fs::copy_options::overwrite_existing);
		if (!modules.vulkan.empty()) {
			// Any test module can be put under the Vulkan name, even one that reports itself as
			// 'gl', as diagnostics_only does in the probe case.
			fs::copy_file(processHostDir + "/test-renderer-" + modules.vulkan + ".so", Dir() + "/renderer-vk_x64.so",
			              fs::copy_options::overwrite_existing);
		}
		if (!modules.gl.empty()) {
			fs::copy_file(processHostDir + "/test-renderer-" + modules.gl + ".so", Dir() + "/renderer-gl_x64.so",
			              fs::copy_options::overwrite_existing);
		}
	}

	// The space in the folder name sends a path with a space through the host's module loading,
	// and it is one reason why Run has to quote the program path.
	std::string Dir() const { return tmp.Path() + "/run dir"; }
	std::string ConfigPath() const { return tmp.Path() + "/save/basevlq/velMorConfig.cfg"; }
	// Replaces the saved settings the next Run starts from, so it has to be called before that
	// Run.
	void WriteConfig(const std::string &text) const { WriteFile(ConfigPath(), text); }

	CommandResult Run(const std::string &actions, const std::string &engineArgs = "") {
		std::filesystem::create_directories(Dir());
		std::filesystem::create_directories(tmp.Path() + "/save/basevlq");
		// Starting in / means the modules cannot be found by way of the working directory. The
		// timeout turns a hang into a failing exit code, and 2>&1 merges both streams so that
		// searches see warnings and errors as well as normal output.
		return RunCommand("cd / && timeout 60 " + ShellQuote(Dir() + "/velmor-renderer-host") + " " + actions +
		                  " -- +set fs_basepath " + ShellQuote(processDemoDir) + " +set fs_savepath " +
		                  ShellQuote(tmp.Path() + "/save") + " " + engineArgs + " </dev/null 2>&1");
	}

	// Takes the raw wait status apart: a program ended by a signal fails WIFEXITED, so a crash is
	// not mistaken for exit code 0. Cases that expect a fatal end test for code 3 themselves.
	static bool Clean(const CommandResult &run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

	ScopedTempDir tmp;
};

// The active API is read off the state line the program prints.
struct ApiCase {
	const char *setting;
	const char *expectState;
	const char *expectWarning; // empty: none about the name
	// Whether api='vulkan' must appear in the output. A request for OpenGL must not even try the
	// other module, although it is installed.
	bool vulkanTried;
};

// 'VK' shows that a short name in capitals is accepted, and 'glide' that an unknown name warns and
// goes on with the default, which here leads to Vulkan.
TEST_F(RendererHostProcessTest, TheRequestedNameChoosesTheApiAndItsLadder) {
	const ApiCase cases[] = {
	    {"VK", "requested=1 active=1 disposition=2", "", true},
	    {"opengl", "requested=0 active=0 disposition=2", "", false},
	    {"glide", "requested=1 active=1 disposition=2",
	     "WARNING: r_renderApi 'glide' is not a valid rendering API; using the platform default", true},
	};
	for (const ApiCase &c : cases) {
		SCOPED_TRACE(c.setting);
		Install({"good_vk", "good_gl"});
		const CommandResult run = Run("boot state", std::string("+set r_renderApi ") + c.setting);
		ASSERT_TRUE(Clean(run)) << run.out;
		EXPECT_NE(run.out.find(c.expectState), std::string::npos) << run.out;
		// Both sides are truth values, so this fails for a missing warning about 'glide' and
		// equally for an unwanted one about a valid name.
		EXPECT_EQ(run.out.find("WARNING: r_renderApi") != std::string::npos, c.expectWarning[0] != '\0') << run.out;
		if (c.expectWarning[0] != '\0') {
			EXPECT_NE(run.out.find(c.expectWarning), std::string::npos) << run.out;
		}
		EXPECT_EQ(run.out.find("api='vulkan'") != std::string::npos, c.vulkanTried) << run.out;
	}
}

// The request itself becomes OpenGL here (requested=0), so this is no fallback: the disposition
// stays 2 and the installed Vulkan module is left alone.
TEST_F(RendererHostProcessTest, BestTakesOpenGLWhileVRIsOn) {
	Install({"good_vk", "good_gl"});
	const CommandResult run = Run("boot state", "+set vr_enable 1");
	ASSERT_TRUE(Clean(run)) << run.out;
	EXPECT_NE(run.out.find("requested=0 active=0 disposition=2 name='best' actual='gl'"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("api='vulkan'"), std::string::npos) << run.out;
}

TEST_F(RendererHostProcessTest, AMissingVulkanModuleFallsBackToOpenGL) {
	Install({"", "good_gl"});
	const CommandResult run = Run("boot state gfxinfo");
	ASSERT_TRUE(Clean(run)) << run.out;
	EXPECT_NE(run.out.find("WARNING: renderer module '" + Dir() + "/renderer-vk_x64.so' failed to load"),
	          std::string::npos)
	    << run.out;
	// The request stays Vulkan while OpenGL is active. That difference, together with disposition
	// 3, separates a fallback from a request for OpenGL.
	EXPECT_NE(run.out.find("requested=1 active=0 disposition=3 name='best' actual='gl'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("reason: 'module load failed'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("WARNING: renderer API fallback: requested 'vulkan', active 'gl' (module load failed)"),
	          std::string::npos)
	    << run.out;
	// Matched as one block with its newlines, so the three gfxinfo lines must also follow each
	// other in this order.
	EXPECT_NE(run.out.find("Renderer API: requested=vulkan active=gl disposition=fallback\nRenderer module path: " +
	                       Dir() + "/renderer-gl_x64.so\nRenderer API fallback reason: module load failed\n"),
	          std::string::npos)
	    << run.out;
}

TEST_F(RendererHostProcessTest, NoModuleAtAllEndsFatallyNamingTheRequestAndEveryReason) {
	Install({"", ""});
	const CommandResult run = Run("boot state", "+set r_renderApi vk");
	// The fatal end has an exit code of its own, which tells it apart from a crash and from the
	// timeout.
	EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3) << run.out;
	// The same reason stands there twice, once for each of the two modules that could not be
	// loaded.
	EXPECT_NE(run.out.find("FATAL: no renderer path could be activated (requested 'vk'): module load failed; module "
	                       "load failed\n"),
	          std::string::npos)
	    << run.out;
	// The state action comes after boot, so its missing line shows that the program ended inside
	// boot.
	EXPECT_EQ(run.out.find("state:"), std::string::npos) << run.out;
}

TEST_F(RendererHostProcessTest, TheSavedSettingIsTheLastMatchingLineAndLaunchOptionsWin) {
	Install({"good_vk", "good_gl"});
	// The two r_renderApi lines disagree on purpose: the later gl has to win over the earlier
	// vulkan, also with another setting between them.
	WriteConfig("seta r_renderApi \"vulkan\"\nseta r_renderDevice \"0123\"\nseta r_renderApi \"gl\"\n");
	CommandResult run = Run("boot state cvar");
	ASSERT_TRUE(Clean(run)) << run.out;
	EXPECT_NE(run.out.find("requested=0 active=0 disposition=2 name='gl'"), std::string::npos) << run.out;
	// The device value keeps its leading zero, so it went through as text and not as a number.
	// After boot r_bootRenderDevice holds the same value.
	EXPECT_NE(run.out.find("r_renderApi='gl' r_renderDevice='0123' r_bootRenderDevice='0123'"), std::string::npos)
	    << run.out;

	// The saved file still ends with gl, so Vulkan becoming active here can only come from the
	// launch option.
	run = Run("boot state", "+set r_renderApi vulkan");
	ASSERT_TRUE(Clean(run)) << run.out;
	EXPECT_NE(run.out.find("requested=1 active=1 disposition=2 name='vulkan'"), std::string::npos) << run.out;
}

TEST_F(RendererHostProcessTest, ABootAfterTheFirstRefusesEveryModuleAndEndsFatally) {
	Install({"good_vk", "good_gl"});
	const CommandResult run = Run("boot shutdown boot state");
	EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3) << run.out;
	// The first boot loads one module. The second is refused before it opens a library, so the
	// count stays at 1, and the fatal line below repeats the refusal for both modules.
	EXPECT_EQ(Count(run.out, "Loading renderer module:"), 1u) << run.out;
	EXPECT_NE(run.out.find("WARNING: r_renderApi 'vulkan': renderer modules can only activate at engine startup; "
	                       "restart to apply"),
	          std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("FATAL: no renderer path could be activated (requested 'best'): renderer module activation "
	                       "requires an engine restart; renderer module activation requires an engine restart\n"),
	          std::string::npos)
	    << run.out;
}

struct FaultCase {
	const char *module;
	const char *warningAfterPath; // what follows "renderer module '<path>'"
	const char *reason;
	// The first three faults show before the host has an export table it accepts, so there is no
	// shutdown call. The other modules are refused after that point and must be shut down once.
	size_t shutdowns; // calls of the refused module's shutdown
};

// The OpenGL module is good in every pass, so whatever the Vulkan file does, the run has to end
// normally with gl active.
TEST_F(RendererHostProcessTest, EachFaultyModuleIsRefusedWithItsReasonAndLeavesNothingBehind) {
	const FaultCase cases[] = {
	    {"no_entry", " has no GetRenderAPI entry point", "missing GetRenderAPI entry point", 0},
	    {"null_export",
	     " cannot become the active renderer: module returned no export table; falling back to OpenGL. Use "
	     "rendererVkProbe to inspect it.",
	     "module returned no export table", 0},
	    {"version_35",
	     " test renderer module cannot become the active renderer: module render API version mismatch; falling back "
	     "to OpenGL. Use rendererVkProbe to inspect it.",
	     "module render API version mismatch", 0},
	    {"no_backend_name", " test renderer module cannot become the active renderer: module reported no backend name",
	     "module reported no backend name", 1},
	    {"diagnostics_only",
	     " test renderer module cannot become the active renderer: module is bring-up/diagnostics only",
	     "module is bring-up/diagnostics only", 1},
	    {"no_initialize_display",
	     " test renderer module cannot become the active renderer: module lacks version 15 device services",
	     "module lacks version 15 device services", 1},
	    {"selftest_empty", " found no usable device (no failure detail recorded) in ",
	     "device probe failed: no failure detail recorded", 1},
	    {"selftest_summary", " found no usable device (self-test device missing) in ",
	     "device probe failed: self-test device missing", 1},
	};
	for (const FaultCase &c : cases) {
		SCOPED_TRACE(c.module);
		Install({c.module, "good_gl"});
		const CommandResult run = Run("boot state completions stats shutdown completions stats");
		ASSERT_TRUE(Clean(run)) << run.out;
		// The expected text is joined straight onto the quote that closes the path, hence the
		// leading space in each entry of the table.
		EXPECT_NE(run.out.find("WARNING: renderer module '" + Dir() + "/renderer-vk_x64.so'" + c.warningAfterPath),
		          std::string::npos)
		    << run.out;
		// The closing quote and newline pin the end of the reason, so a longer message that merely
		// starts the same way does not match.
		EXPECT_NE(run.out.find(std::string("reason: '") + c.reason + "'\n"), std::string::npos) << run.out;
		EXPECT_NE(run.out.find("requested=1 active=0 disposition=3"), std::string::npos) << run.out;
		// The refused module's shutdown ran before the active one's.
		EXPECT_EQ(Count(run.out, "test module shutdown"), c.shutdowns + 1) << run.out;
		// The question is asked once with OpenGL active and once after shutdown. Neither the
		// refused module nor the retired one may have left a completion behind.
		EXPECT_EQ(Count(run.out, "foreign completions: 0\n"), 2u) << run.out;
		EXPECT_NE(run.out.find("process stats read"), std::string::npos) << run.out;
		// Every call of an entry point got the reserved import slots null, no sound system and the
		// user-interface manager.
		EXPECT_EQ(Count(run.out, "test module entry: version 36 reserved null sound (nil) ui set"),
		          Count(run.out, "test module entry:"))
		    << run.out;
	}
}

TEST_F(RendererHostProcessTest, AnActiveModuleOwnsTheGlobalsUntilItIsUnloaded) {
	Install({"good_vk", "good_gl"});
	// sentinel runs before boot. The state printed after shutdown must show 0x5e5e000 and
	// 0x5e5f000 in the globals, while the state printed between boot and shutdown must show the
	// module's own objects.
	const CommandResult run = Run("sentinel boot state exec:testModuleCommand shutdown state completions stats "
	                              "exec:testModuleCommand");
	ASSERT_TRUE(Clean(run)) << run.out;
	// The module's addresses cannot be known beforehand, so they are read from the line the module
	// prints and then looked for in the host's state line.
	std::smatch exported;
	ASSERT_TRUE(std::regex_search(run.out, exported,
	                              std::regex("test module export: renderSystem (0x[0-9a-f]+) modelManager (0x[0-9a-f]+)")))
	    << run.out;
	EXPECT_NE(run.out.find("epoch=2 moduleActive=1 renderSystem=" + exported[1].str() +
	                       " modelManager=" + exported[2].str()),
	          std::string::npos)
	    << run.out;
	// The command is run twice: here while the module is active, and again as the last action,
	// when it must be unknown.
	EXPECT_NE(run.out.find("test module command ran"), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "test module shutdown"), 1u) << run.out;
	// The unload and the shutdown both move the epoch on.
	EXPECT_NE(run.out.find("disposition=0 name='best' actual='vulkan' epoch=4 moduleActive=0 renderSystem=0x5e5e000 "
	                       "modelManager=0x5e5f000"),
	          std::string::npos)
	    << run.out;
	// The module's command went with it, rather than jumping into the unmapped library.
	EXPECT_NE(run.out.find("Unknown command 'testModuleCommand'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("foreign completions: 0\n"), std::string::npos) << run.out;
	// Reaching this line shows that the program carried on after the unknown command and came to
	// its normal end.
	EXPECT_NE(run.out.find("host program done"), std::string::npos) << run.out;
}

TEST_F(RendererHostProcessTest, AFailedVulkanStartupDeviceIsRetiredAndOpenGLTakesOver) {
	// vk_startup_fail passes boot and fails only when startup prepares the device. The recovery
	// therefore has to take down a module that was already active, unlike the refusals during
	// boot.
	Install({"vk_startup_fail", "good_gl"});
	const CommandResult run = Run("boot startup state");
	ASSERT_TRUE(Clean(run)) << run.out;
	const std::string prepared = "Renderer startup recovery: device preparation failed (test Vulkan device lost); "
	                             "releasing startup owners\n";
	const std::string unloaded = "Renderer startup recovery: failed Vulkan module unloaded after owner teardown\n";
	const std::string selected = "Renderer startup recovery: OpenGL selected after complete owner teardown\n";
	// Each search begins where the one before it matched, which turns three presence checks into a
	// check of order: preparation fails, the Vulkan module is unloaded, OpenGL is selected.
	const size_t at = run.out.find(prepared);
	ASSERT_NE(at, std::string::npos) << run.out;
	// This position also divides the log for the api= checks below. The first boot tried Vulkan as
	// well, so a search from the start of the output would find that attempt.
	const size_t recoveryAt = run.out.find(unloaded, at);
	ASSERT_NE(recoveryAt, std::string::npos) << run.out;
	EXPECT_NE(run.out.find(selected, recoveryAt), std::string::npos) << run.out;
	// The recovery boot tries OpenGL only.
	EXPECT_EQ(run.out.find("api='vulkan'", recoveryAt), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("api='gl'", recoveryAt), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("requested=1 active=0 disposition=3 name='best' actual='gl'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("reason: 'test Vulkan device lost'"), std::string::npos) << run.out;
	// No action shuts OpenGL down, so the single shutdown is that of the failed Vulkan module.
	EXPECT_EQ(Count(run.out, "test module shutdown"), 1u) << run.out;
}

TEST_F(RendererHostProcessTest, TheDeviceFailureResetAppendsOpenGLToTheSavedConfiguration) {
	Install({"good_vk", "good_gl"});
	// Its length tells the Python script where the appended text begins.
	const std::string original = "seta r_renderApi \"best\"\nseta com_showFPS \"1\"\n";
	WriteConfig(original);
	CommandResult run = Run("reset peek");
	ASSERT_TRUE(Clean(run)) << run.out;
	EXPECT_NE(run.out.find("reset: 1\n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("r_renderApi reset to gl in " + ConfigPath() +
	                       "; the next launch uses OpenGL unless a +set r_renderApi launch option selects vulkan again\n"),
	          std::string::npos)
	    << run.out;
	// peek follows reset in the same run, so the new setting can already be read back before the
	// next launch.
	EXPECT_NE(run.out.find("peek: 1 'gl'"), std::string::npos) << run.out;
	// Python reads the file as the next launch's configuration would be read: the last setting wins.
	const std::vector<std::string> lines = PythonLines(
	    "import shlex, sys\n"
	    "text = open(sys.argv[1]).read()\n"
	    "print(repr(text[len(sys.argv[2]):]))\n"
	    "last = None\n"
	    "for line in text.splitlines():\n"
	    "    words = shlex.split(line, comments=False) if not line.startswith('//') else []\n"
	    "    if len(words) >= 3 and words[0] == 'seta' and words[1] == 'r_renderApi':\n"
	    "        last = words[2]\n"
	    "print(last)\n",
	    {ConfigPath(), original});
	// One printed line holds the appended text and one the effective setting. repr writes newlines
	// as \n, which keeps the appended comment and setting on a single line.
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "'\\n// the Vulkan device could not start; the next launch uses OpenGL\\nseta r_renderApi \"gl\"\\n'");
	EXPECT_EQ(lines[1], "gl");

	// Once the file says OpenGL there is nothing to reset, and the file stays as it is.
	const std::string after = ReadFileBytes(ConfigPath());
	// Repeats the action on the file that the first run left, which now ends with the gl setting.
	// Comparing the bytes would also catch a second copy of the appended lines.
	run = Run("reset");
	ASSERT_TRUE(Clean(run)) << run.out;
	EXPECT_NE(run.out.find("reset: 0\n"), std::string::npos) << run.out;
	EXPECT_EQ(ReadFileBytes(ConfigPath()), after);
}

// An engine reload that honours the selection just saved: the launch option is spent, the module
// retired with its commands, and the next boot may load one again.
TEST_F(RendererHostProcessTest, ASelectionReloadRetiresTheModuleAndSpendsTheLaunchOption) {
	Install({"", "good_gl"});
	// The order carries the test. imagebusy makes the first finishreload fail, the module command
	// then shows that the module still works, and imageidle lets the second finishreload succeed.
	// The same command afterwards must be unknown, and the last boot starts from the saved
	// setting.
	const CommandResult run = Run("boot state exec:set\\ r_renderApi\\ vulkan usesaved cvar pending "
	                              "imagebusy finishreload imageidle exec:testModuleCommand finishreload state "
	                              "exec:testModuleCommand pending boot state cvar",
	                              "+set r_renderApi gl");
	ASSERT_TRUE(Clean(run)) << run.out;
	// Booted on the launch option's gl; the saved vulkan survives the spent option.
	EXPECT_NE(run.out.find("state: requested=0 active=0 disposition=2 name='gl' actual='gl'"), std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("r_renderApi='vulkan'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("reload pending: 1 selection pending: 1"), std::string::npos) << run.out;
	// With an image call in progress the module cannot be retired, and nothing is.
	EXPECT_NE(run.out.find("finish reload: 0\ntest module command ran"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("finish reload: 1"), std::string::npos) << run.out;
	// Only the second finishreload may shut the module down; a refused one that had already done
	// so would make the count 2.
	EXPECT_EQ(Count(run.out, "test module shutdown"), 1u) << run.out;
	// Retiring the module clears the active API at once, while the requested name still is the one
	// of the earlier boot. It changes to 'vulkan' only in the state after the next boot.
	EXPECT_NE(run.out.find("disposition=0 name='gl' actual='UNINITIALIZED'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("moduleActive=0"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Unknown command 'testModuleCommand'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("reload pending: 0"), std::string::npos) << run.out;
	// The next boot asks for vulkan, finds no module and falls back to a freshly loaded gl one.
	EXPECT_NE(run.out.find("state: requested=1 active=0 disposition=3 name='vulkan' actual='gl'"), std::string::npos)
	    << run.out;
	// The OpenGL module is entered once per boot. The Vulkan file is absent and adds no entry.
	EXPECT_EQ(Count(run.out, "test module entry"), 2u) << run.out;
}

// A Vulkan module loaded only to list devices, without the service, gives an empty answer and
// leaves the cache invalid.
TEST_F(RendererHostProcessTest, ADeviceQueryOfAVulkanModuleWithoutTheServiceIsEmpty) {
	Install({"good_vk", "good_gl"});
	// Neither action follows a boot. Each loads the Vulkan module for its own use and shuts it
	// down again, which makes the two shutdowns counted below, although the setting asks for gl.
	const CommandResult run = Run("devices vkprobe", "+set r_renderApi gl");
	ASSERT_TRUE(Clean(run)) << run.out;
	EXPECT_NE(run.out.find("devices: 0 zeroed 1 cache valid 0"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("rendererVkProbe: module 'vulkan' (test renderer module)\nrendererVkProbe: PASS\n"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(Count(run.out, "test module shutdown"), 2u) << run.out;
	EXPECT_NE(run.out.find("vkprobe: 1"), std::string::npos) << run.out;
}

// The image-recovery services across the real module boundary: every call under a video hold, a
// capture that claims more than its room or a module that throws or calls back into the host fails,
// and a lease from before a selection reload is refused.
TEST_F(RendererHostProcessTest, ImageRecoveryCallsAreGuardedAndTheirLeaseEndsWithTheModule) {
	Install({"", "good_gl"});
	// r_testImageService switches how the test module behaves between calls: long, throw, reenter,
	// fail, then ok. The two cold sizes lie on either side of the bound: 1179648 bytes are
	// accepted, and one byte more is refused.
	const CommandResult run =
	    Run("fakewindows boot imgprepare imgcapture:4 exec:set\\ r_testImageService\\ long imgcapture:4 "
	        "exec:set\\ r_testImageService\\ throw imgcapture:4 "
	        "exec:set\\ r_testImageService\\ reenter exec:set\\ r_testImageReenter\\ hostAction\\ imgcancel "
	        "imgcapture:4 exec:set\\ r_testImageService\\ fail imgprepare exec:set\\ r_testImageService\\ ok "
	        "imgcold:1179649 imgcold:1179648 usesaved finishreload boot imgcancel imgrelease imgcapture:4",
	        "+set r_renderApi gl");
	ASSERT_TRUE(Clean(run)) << run.out;
	std::vector<std::string> lines;
	for (const std::string &line : SplitLines(run.out)) {
		// The prefixes pick the calls, the video hold and the module's own reports out of the log.
		// 'test module c' takes in both the cancel line and the cold record line.
		for (const char *prefix : {"img", "video ", "test module image", "test module c", "finish reload"}) {
			if (line.rfind(prefix, 0) == 0) {
				lines.push_back(line);
				// A line is collected once, even if a prefix added later matched it too.
				break;
			}
		}
	}
	const std::string failed = "'Image recovery service failed or its owner changed'";
	// A call that reaches the module shows as retained, the module's report, released, and then
	// the program's result line. Where that pair is missing the host refused by itself, as for the
	// oversized cold input and the three calls after the second boot.
	const std::vector<std::string> expected = {
	    "video retained", "test module image service: prepare (ok)", "video released", "imgprepare: 1 '' lease=2:3333",
	    "video retained", "test module image service: capture (ok)", "video released",
	    "imgcapture: 1 '' length=4 out='VLQI'",
	    // More than the room given: nothing reaches the caller.
	    "video retained", "test module image service: capture (long)", "video released",
	    "imgcapture: 0 '' length=0 out='....'",
	    "video retained", "test module image service: capture (throw)", "video released",
	    "imgcapture: 0 " + failed + " length=0 out='....'",
	    // The module's call back into the host is refused inside, and the outer call fails.
	    "video retained", "test module image service: capture (reenter)",
	    "imgcancel: 0 'Reentrant image recovery service'", "video released",
	    "imgcapture: 0 " + failed + " length=0 out='....'",
	    // A preparation that filled its lease and failed is cancelled at once.
	    "video retained", "test module image service: prepare (fail)", "video released", "video retained",
	    "test module cancels lease 3333", "test module image service: cancel (fail)", "video released",
	    "imgprepare: 0 " + failed + " lease=2:3333",
	    "imgcold: 0 'Cold image recovery input exceeds its bound'",
	    "video retained", "test module cold record: 1179648 bytes", "test module image service: cold (ok)",
	    "video released", "imgcold: 1 ''",
	    "finish reload: 1",
	    "imgcancel: 0 'Image cancellation module ownership changed'",
	    "imgrelease: 0 'Completed image module ownership changed'",
	    "imgcapture: 0 'Image capture module ownership changed' length=0 out='....'",
	};
	// Comparing the whole sequence means that an extra, missing or misplaced hold fails the test,
	// not only a wrong result.
	EXPECT_EQ(lines, expected) << run.out;
}

// The self-test needs every engine door of the import table; the program has no sound system or
// UI manager until test objects stand behind them.
TEST_F(RendererHostProcessTest, TheModuleSelfTestPassesOnlyWithEveryEngineInterfaceBound) {
	Install({"", "good_gl"});
	// Both self-tests run under the same boot with only testobjects between them, so the change
	// from failure to pass comes from the objects it supplies.
	const CommandResult run = Run("boot exec:rendererModuleSelfTest testobjects exec:rendererModuleSelfTest",
	                              "+set r_renderApi gl");
	ASSERT_TRUE(Clean(run)) << run.out;
	// One string with its newlines: the three warnings of the first run must be followed directly
	// by the pass line of the second.
	const std::string failure = "WARNING: rendererModuleSelfTest: v2 import interface pointers incomplete\n"
	                            "WARNING: RendererModule self-test failed: 1 failure(s)\n"
	                            "WARNING: Renderer module self-test failed\n"
	                            "RendererModule self-test passed\n";
	EXPECT_NE(run.out.find(failure), std::string::npos) << run.out;
	// This prefix introduces a single failed check, so one match means that the first run failed
	// in one place and the second in none.
	EXPECT_EQ(Count(run.out, "rendererModuleSelfTest: "), 1u) << run.out;
}

struct ProbeCase {
	const char *vulkanModule; // empty: none
	// What must follow the loading line, in order. The test puts that line in front itself,
	// because it contains the run folder.
	std::vector<std::string> lines;
};

TEST_F(RendererHostProcessTest, TheVulkanProbeNamesWhatItFindsOfEachModule) {
	// A shutdown line belongs only to the entries whose export table got past the version check.
	// With no table or another version the probe ends without calling the module's shutdown.
	const ProbeCase cases[] = {
	    {"", {"rendererVkProbe: module not present or failed to load (build with -Dbuild_renderer_vk=true and stage it "
	          "next to the executable)"}},
	    {"no_entry", {"rendererVkProbe: module has no GetRenderAPI entry point"}},
	    {"null_export", {"rendererVkProbe: module rejected: module returned no export table"}},
	    {"version_35", {"rendererVkProbe: module rejected: module render API version mismatch"}},
	    {"no_backend_name", {"rendererVkProbe: module rejected: module reported no backend name", "test module shutdown"}},
	    // A module for diagnostics only is probed too.
	    {"diagnostics_only",
	     {"rendererVkProbe: module 'gl' (test renderer module)", "rendererVkProbe: PASS", "test module shutdown"}},
	};
	for (const ProbeCase &c : cases) {
		SCOPED_TRACE(c.vulkanModule);
		// The setting asks for gl, so boot leaves the Vulkan file alone and the probe is the first
		// to open it.
		Install({c.vulkanModule, "good_gl"});
		const CommandResult run =
		    Run("boot exec:rendererVkProbe exec:echo\\ probe\\ done exec:rendererDevices", "+set r_renderApi gl");
		ASSERT_TRUE(Clean(run)) << run.out;
		std::vector<std::string> expected = {"rendererVkProbe: loading '" + Dir() + "/renderer-vk_x64.so'"};
		expected.insert(expected.end(), c.lines.begin(), c.lines.end());
		std::vector<std::string> lines;
		bool probing = false;
		for (const std::string &line : SplitLines(run.out)) {
			// Once set the flag stays set, so everything printed before the probe's loading line
			// is ignored and the lines behind it are considered.
			probing = probing || line.rfind("rendererVkProbe: loading", 0) == 0;
			if (probing && (line.rfind("rendererVkProbe: ", 0) == 0 || line == "test module shutdown")) {
				lines.push_back(line);
			}
			// The echoed words close the collection, which keeps whatever rendererDevices prints
			// after them out of the comparison.
			if (line.rfind("probe done", 0) == 0) {
				break;
			}
		}
		EXPECT_EQ(lines, expected) << run.out;
		// The device list gives the same answer in every pass, also for the module that passes the
		// probe.
		EXPECT_NE(run.out.find("Rendering devices: Vulkan inventory unavailable\n"), std::string::npos) << run.out;
	}
}

// The host's commands go with the other renderer commands and come back with the next early boot.
TEST_F(RendererHostProcessTest, TheHostCommandsVanishWithARetiredModuleAndReturnWithTheNextBoot) {
	Install({"", "good_gl"});
	// The font self-test runs three times: under the first boot, after the module is retired, and
	// under the second boot. The other four commands are tried only in the gap between the boots.
	const CommandResult run = Run("boot exec:uiFontParitySelfTest usesaved finishreload exec:uiFontParitySelfTest "
	                              "exec:rendererDevices exec:rendererVkProbe exec:rendererModuleSelfTest "
	                              "exec:rendererDisplayProbe boot exec:uiFontParitySelfTest",
	                              "+set r_renderApi gl");
	ASSERT_TRUE(Clean(run)) << run.out;
	// Two passes for three attempts; the attempt in the gap must give the unknown command message
	// counted below.
	EXPECT_EQ(Count(run.out, "uiFontParitySelfTest passed: "), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "UI font parity self-test failed"), 0u) << run.out;
	for (const char *name : {"uiFontParitySelfTest", "rendererDevices", "rendererVkProbe", "rendererModuleSelfTest",
	                         "rendererDisplayProbe"}) {
		// Exactly one message per name: none would mean that the command outlived its module, and
		// two that it did not return or was missing from the start.
		EXPECT_EQ(Count(run.out, std::string("Unknown command '") + name + "'"), 1u) << name << "\n" << run.out;
	}
	const size_t reload = run.out.find("finish reload: 1");
	ASSERT_NE(reload, std::string::npos) << run.out;
	// Searching from the reload onward shows that rendererDevices did no work there, beyond being
	// reported as unknown.
	EXPECT_EQ(run.out.find("Rendering devices", reload), std::string::npos) << run.out;

	// A Vulkan start-up whose device failed is retired the same way.
	Install({"vk_startup_fail", "good_gl"});
	// prepare makes the device fail and retry retires the module, so the first font self-test
	// finds no command. The boot after it has to bring the command back.
	const CommandResult retired =
	    Run("boot prepare retry exec:uiFontParitySelfTest boot exec:uiFontParitySelfTest", "+set r_renderApi vulkan");
	ASSERT_TRUE(Clean(retired)) << retired.out;
	// The newline ties the unknown command to the moment straight after retry, before the second
	// boot could register it again.
	EXPECT_NE(retired.out.find("retry: 1\nUnknown command 'uiFontParitySelfTest'"), std::string::npos) << retired.out;
	EXPECT_EQ(Count(retired.out, "uiFontParitySelfTest passed: "), 1u) << retired.out;
	EXPECT_EQ(Count(retired.out, "UI font parity self-test failed"), 0u) << retired.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
