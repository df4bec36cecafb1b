// The ARB program table on the real context (Mesa's llvmpipe), with programs from
// tests/fixtures/glprogs served by a memory file system: what the driver is handed, what it answers,
// and what the table, the binds and the report make of it.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "display/DisplayChild.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Selects the child's scenario: "table" runs TableScenario, "half" the corridor with half of the
// simple pair, and any other value the corridor without it.
const char arbTableScenario[] = "VELMOR_ARB_TABLE_SCENARIO";

// Binary mode keeps the bytes as they are on disk. The tests compare driver text and error offsets
// exactly, and a translated line ending would shift both.
std::string ArbFixture(const char *name) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/glprogs/" + name, std::ios::binary);
	EXPECT_TRUE(in.good()) << name;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int ArbCount(const std::string &text, const std::string &what) {
	int n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

// What the driver holds under that name.
std::string DriverText(GLenum target, GLuint id) {
	// The query works on the bound program, so this call replaces the target's current binding and
	// leaves the queried program bound.
	glBindProgramARB(target, id);
	GLint length = 0;
	glGetProgramivARB(target, GL_PROGRAM_LENGTH_ARB, &length);
	std::string text(static_cast<size_t>(length), '\0');
	if (length > 0) {
		glGetProgramStringARB(target, GL_PROGRAM_STRING_ARB, text.data());
	}
	return text;
}

// R_LoadARBProgram takes a slot, not a GL id. The entry pointer points into progs, so subtracting
// the array's start gives the slot: fragment id 11 sits in slot 3. A pair that is not in the table
// gives -1.
int EntrySlot(uint32_t target, uint32_t id) {
	const progDef_t *prog = R_ARBProgramEntry(target, id);
	return prog != nullptr ? static_cast<int>(prog - progs) : -1;
}

// A fragment program as large in temporaries as the driver allows: the zero floor's one more cannot load.
std::string FullOfTemporaries() {
	GLint most = 0;
	glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_TEMPORARIES_ARB, &most);
	EXPECT_GT(most, 0);
	std::string text = "!!ARBfp1.0\nTEMP t0";
	// t0 is already declared, so the loop starts at 1 and the total is exactly the limit. With a
	// limit of 3 the line reads "TEMP t0, t1, t2", and the floor's own temporary would be the
	// fourth.
	for (int i = 1; i < most; i++) {
		text += ", t" + std::to_string(i);
	}
	return text + ";\nMOV t0, fragment.color;\nMOV result.color, t0;\nEND\n";
}

void TableScenario(FakeCommon &fake) {
	FakeFileSystem fs;
	// Of the files the built-in table names, this is the only one served, so the other entries
	// show what a missing file does. It must be in place before the bring-up, which loads the
	// whole table.
	fs.AddFile("glprogs/interaction.vfp", ArbFixture("interaction_packed.vfp"));
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	R_ResetARBProgramTableForTest();

	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// Copied now, because fake.Clear() later empties the recorded output.
	const std::string startup = fake.Output();

	// The 48 built-in entries, in slot order, loaded once by the start-up.
	std::string table;
	// Each slot becomes a line of target letter, id and file name, such as "v10 test.vfp" for slot
	// 0. One comparison then covers order, ids and names together.
	for (int slot = 0; slot < R_NumARBPrograms(); slot++) {
		table += (progs[slot].target == ARB_VERTEX_PROGRAM_TARGET ? "v" : "f") + std::to_string(progs[slot].programId) +
		         " " + progs[slot].fileName + "\n";
	}
	EXPECT_EQ(table,
	          "v10 test.vfp\nf14 test.vfp\nv1 interaction.vfp\nf11 interaction.vfp\nv3 bumpyEnvironment.vfp\n"
	          "f13 bumpyEnvironment.vfp\nv15 ambientLight.vfp\nf16 ambientLight.vfp\nv5 shadow.vp\n"
	          "v4 R200_interaction.vp\nv6 nv20_bumpAndLight.vp\nv7 nv20_diffuseColor.vp\nv8 nv20_specularColor.vp\n"
	          "v9 nv20_diffuseAndSpecularColor.vp\nv2 environment.vfp\nf12 environment.vfp\nv17 arbVP_glasswarp.txt\n"
	          "f18 arbFP_glasswarp.txt\nv19 SimpleInteraction.vfp\nf20 SimpleInteraction.vfp\nv21 md5rinteraction.vp\n"
	          "v22 md5rinteraction1.vp\nv23 md5rinteraction4.vp\nv24 md5rsimple.vp\nv25 md5rsimple1.vp\n"
	          "v26 md5rsimple4.vp\nv27 md5rstdtex.vp\nv28 md5rstdtex1.vp\nv29 md5rstdtex4.vp\nv30 md5rskybox.vp\n"
	          "v31 md5rskybox1.vp\nv32 md5rskybox4.vp\nv33 md5renvnormal.vp\nv34 md5renvnormal1.vp\n"
	          "v35 md5renvnormal4.vp\nv36 md5renvreflect.vp\nv37 md5renvreflect1.vp\nv38 md5renvreflect4.vp\n"
	          "v39 md5renvbump.vp\nv40 md5renvbump1.vp\nv41 md5renvbump4.vp\nv42 md5rshadow.vp\nv43 md5rshadow1.vp\n"
	          "v44 md5rshadow4.vp\nv45 md5rbasicfog.vp\nv46 md5rbasicfog1.vp\nv47 md5rbasicfog4.vp\n"
	          "f251 stencilShadowDebug.fp\n");
	EXPECT_NE(startup.find("----- R_ReloadARBPrograms -----\n"), std::string::npos) << startup;
	EXPECT_NE(startup.find("glprogs/shadow.vp: File not found\n"), std::string::npos);
	EXPECT_NE(startup.find("builtin/stencilShadowDebug.fp\n"), std::string::npos);
	EXPECT_NE(startup.find("glprogs/interaction.vfp: interaction color mode = packed env16.xy (auto=packed env16.xy, "
	                       "override=auto)\n"),
	          std::string::npos);
	EXPECT_NE(startup.find("glprogs/interaction.vfp: colour floored at zero\n"), std::string::npos) << startup;
	EXPECT_NE(startup.find("renderer startup ARB interaction selection: family=interaction vertex=1 fragment=11 "
	                       "colorMode=packed env16.xy auto=packed env16.xy override=auto\n"),
	          std::string::npos);
	EXPECT_TRUE(R_IsARBProgramValid(ARB_VERTEX_PROGRAM_TARGET, 1));
	EXPECT_TRUE(R_IsARBProgramValid(ARB_FRAGMENT_PROGRAM_TARGET, 11));
	EXPECT_TRUE(R_IsARBProgramValid(ARB_FRAGMENT_PROGRAM_TARGET, 251));
	EXPECT_FALSE(R_ARBProgramUsesSceneDepthReject(11));
	EXPECT_NE(DriverText(GL_FRAGMENT_PROGRAM_ARB, 11).find("MAX result.color.xyz, vlqColorBeforeZeroFloor, 0.0;"),
	          std::string::npos);
	// A built-in entry keeps its fixed id even when its file is missing, and the entry records the
	// reason. An appended name without a file gets id 0 instead, as missing.vp shows below.
	EXPECT_EQ(R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 5)->programId, 5u);
	EXPECT_STREQ(R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 5)->failureReason, "file not found");
	// The missing files were only printed during start-up. None of them counts as a warning.
	EXPECT_TRUE(fake.warnings.empty()) << fake.WarningLines();

	// Appended entries: one id for one base name and target, the id slot + 51 once a load reaches GL.
	const char vertexText[] = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
	fs.AddFile("glprogs/foo.vp", vertexText);
	fs.AddFile("glprogs/foo.vfp", ArbFixture("simple_interaction.vfp"));
	const uint32_t foo = R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "foo.vp");
	// The 48 built-in entries fill slots 0 to 47, so the first appended name takes slot 48 and
	// gets id 48 + 51 = 99.
	EXPECT_EQ(foo, 48u + 51u);
	// Letter case and extension play no part in the match, so FOO.vfp finds the foo.vp entry. The
	// same base name for the fragment target is a separate entry with id 100.
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "FOO.vfp"), foo);
	const uint32_t fooFragment = R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, "foo.vfp");
	EXPECT_EQ(fooFragment, 49u + 51u);
	// sizeof counts the closing zero as well, so subtracting 2 drops that and the last newline.
	// The driver's copy ends at END.
	EXPECT_EQ(DriverText(GL_VERTEX_PROGRAM_ARB, foo), std::string(vertexText, sizeof(vertexText) - 2));
	// This matches the built-in test.vfp in slot 0, so its id 10 comes back and no slot is added.
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "test.vp"), 10u);

	// A missing file takes a slot but no id; binding id 0 is "not registered", not "invalid".
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "missing.vp"), 0u);
	// The two foo entries took slots 48 and 49 and missing.vp took 50, which makes 51 entries.
	EXPECT_EQ(R_NumARBPrograms(), 51);
	EXPECT_EQ(progs[50].programId, 0u);
	fake.Clear();
	// The last argument is true here, and the bind warns. With false and r_shaderReport at 0, an
	// unknown id further down stays silent.
	EXPECT_FALSE(R_BindARBProgram(ARB_VERTEX_PROGRAM_TARGET, 0, "probe", true));
	ASSERT_EQ(fake.warnings.size(), 1u) << fake.WarningLines();
	EXPECT_NE(fake.warnings[0].find("Skipping probe: ARB vertex program id 0 is not registered"), std::string::npos)
	    << fake.warnings[0];

	// Only the text from the header to the first "END" reaches the driver.
	fs.AddFile("glprogs/framed.fp", ArbFixture("framed.fp"));
	const uint32_t framed = R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, "framed.fp");
	EXPECT_TRUE(R_IsARBProgramValid(ARB_FRAGMENT_PROGRAM_TARGET, framed));
	EXPECT_EQ(DriverText(GL_FRAGMENT_PROGRAM_ARB, framed), "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND");

	// A program the driver refuses: Mesa's own words and position.
	fs.AddFile("glprogs/broken.fp", ArbFixture("broken.fp"));
	fake.Clear();
	const uint32_t broken = R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, "broken.fp");
	// A refused program still has a nonzero id, which lets a bind tell "invalid" from "not
	// registered". The check also has to stop the test before the entry is dereferenced below.
	ASSERT_NE(broken, 0u);
	const progDef_t &bad = *R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, broken);
	EXPECT_FALSE(bad.valid);
	EXPECT_STREQ(bad.failureReason,
	             "GL_PROGRAM_ERROR_STRING_ARB: line 4, char 1: error: syntax error, unexpected IDENTIFIER");
	EXPECT_EQ(bad.errorPosition, 39);
	// The log quotes the program from the reported offset on. Offset 39 is the last letter of the
	// line before FOO, so the excerpt opens with "r;".
	EXPECT_NE(fake.Output().find("glprogs/broken.fp\nGL_PROGRAM_ERROR_STRING_ARB: line 4, char 1: error: syntax "
	                             "error, unexpected IDENTIFIER\nerror at 39:\nr;\nFOO result.color, a;\nEND\n"),
	          std::string::npos)
	    << fake.Output();

	// r_shaderReport 2: an invalid program warns once per load, an unknown id on every bind.
	cvarSystem->SetCVarInteger("r_shaderReport", 2);
	fake.Clear();
	// Three rounds separate the two rules: the broken program must give one warning in total, the
	// unknown id 240 one per round and so three. The null user name appears in the message as "ARB
	// program use".
	for (int i = 0; i < 3; i++) {
		EXPECT_FALSE(R_BindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, broken, nullptr, false));
		EXPECT_FALSE(R_BindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, 240, "probe", false));
	}
	EXPECT_TRUE(R_BindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, framed, "probe", false));
	EXPECT_EQ(ArbCount(fake.WarningLines(),
	                   "Skipping ARB program use: ARB fragment program 'glprogs/broken.fp' is invalid "
	                   "(GL_PROGRAM_ERROR_STRING_ARB: line 4, char 1: error: syntax error, unexpected IDENTIFIER, "
	                   "errorPosition=39)"),
	          1)
	    << fake.WarningLines();
	EXPECT_EQ(ArbCount(fake.WarningLines(), "Skipping probe: ARB fragment program id 240 is not registered"), 3);
	// Reloading makes the broken program due for a warning again. Of the two binds that follow,
	// only the first may report it.
	R_ReloadARBPrograms_f(kaCmdArgs());
	fake.Clear();
	EXPECT_FALSE(R_BindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, broken, nullptr, false));
	EXPECT_FALSE(R_BindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, broken, nullptr, false));
	EXPECT_EQ(ArbCount(fake.WarningLines(), "program 'glprogs/broken.fp' is invalid"), 1) << fake.WarningLines();
	cvarSystem->SetCVarInteger("r_shaderReport", 0);
	fake.Clear();
	EXPECT_FALSE(R_BindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, 240, "probe", false));
	EXPECT_TRUE(fake.warnings.empty());

	// The heat-haze reject goes in, and the stage code learns the program needs the scene depth.
	fs.AddFile("glprogs/heatHazeWithMask.vfp", ArbFixture("heatHaze.vfp"));
	// The fixture is served under the name heatHazeWithMask.vfp, and the log line expected below
	// carries that served name.
	fake.Clear();
	const uint32_t haze = R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, "heatHazeWithMask.vfp");
	EXPECT_NE(fake.Output().find("glprogs/heatHazeWithMask.vfp: heat-haze depth test added\n"), std::string::npos)
	    << fake.Output();
	EXPECT_TRUE(R_ARBProgramUsesSceneDepthReject(haze));
	// The driver's own copy reads the depth from texture unit 7. This proves that the rewritten
	// text was loaded, not merely that the flag was set.
	EXPECT_NE(DriverText(GL_FRAGMENT_PROGRAM_ARB, haze).find("TEX vlqHazeDepth, vlqHazeScreen, texture[7], 2D;"),
	          std::string::npos);

	// Fragment program 11 whose zero floor the driver refuses loads again unchanged, and is valid.
	const std::string crowded = FullOfTemporaries();
	fs.AddFile("glprogs/interaction.vfp", "!!ARBvp1.0\nOPTION ARB_position_invariant;\nMAD result.color, vertex.color, "
	                                      "program.env[16].x, program.env[16].y;\nEND\n" + crowded);
	// Only the fragment slot is loaded again. Vertex program 1 keeps the program it got at
	// start-up, although the file now holds a new vertex half as well.
	const int slot11 = EntrySlot(ARB_FRAGMENT_PROGRAM_TARGET, 11);
	fake.Clear();
	R_LoadARBProgram(slot11);
	EXPECT_TRUE(progs[slot11].valid) << fake.Output();
	EXPECT_FALSE(progs[slot11].usesSceneDepthReject);
	// Exactly one warning, and the entry is valid: the refused floor is reported, but the
	// successful second load leaves no failure behind.
	ASSERT_EQ(fake.warnings.size(), 1u) << fake.Output();
	EXPECT_NE(fake.warnings[0].find("R_LoadARBProgram: the driver rejected the colour zero floor for "
	                                "glprogs/interaction.vfp ("),
	          std::string::npos)
	    << fake.warnings[0];
	EXPECT_NE(fake.warnings[0].find("); loading it unchanged, so a light behind a surface can darken it on a float "
	                                "scene target"),
	          std::string::npos);
	// The driver holds the original program without a MAX line. Dropping one character from the
	// expected text removes the newline after END, which the cut leaves out.
	EXPECT_EQ(DriverText(GL_FRAGMENT_PROGRAM_ARB, 11), crowded.substr(0, crowded.size() - 1));

	// A vector-mode interaction program refuses the packed request, and keeps its own mode.
	fs.AddFile("glprogs/interaction.vfp", ArbFixture("interaction_vector.vfp"));
	// The request for packed mode is in force only while vertex program 1 loads, and is put back
	// to 0 at once so that it cannot affect later steps.
	cvarSystem->SetCVarInteger("r_interactionColorMode", 1);
	fake.Clear();
	R_LoadARBProgram(EntrySlot(ARB_VERTEX_PROGRAM_TARGET, 1));
	cvarSystem->SetCVarInteger("r_interactionColorMode", 0);
	ASSERT_EQ(fake.warnings.size(), 1u) << fake.Output();
	EXPECT_NE(fake.warnings[0].find("r_interactionColorMode=1 (packed env16.xy) is incompatible with interaction.vfp "
	                                "(vector env16/env17); forcing compatible mode"),
	          std::string::npos)
	    << fake.warnings[0];
	// The load stores both results in globals. The mode follows the program text, while the
	// override still holds the requested 1 even though the cvar is 0 again by now.
	EXPECT_EQ(g_interactionVertexProgramColorMode, INTERACTION_COLOR_MODE_VECTOR);
	EXPECT_EQ(g_interactionVertexProgramOverride, 1);

	// The report: one line per entry, the summary, the family and the eight GLSL programs.
	fake.Clear();
	R_ReportShaderPrograms_f(kaCmdArgs());
	const std::string report = fake.Output();
	EXPECT_NE(report.find("ARB vertex   id=  1 required=yes status=valid path=glprogs/interaction.vfp\n"),
	          std::string::npos)
	    << report;
	EXPECT_NE(report.find("ARB fragment id=251 required=no status=valid path=builtin/stencilShadowDebug.fp\n"),
	          std::string::npos);
	EXPECT_NE(report.find("ARB vertex   id=  5 required=no status=invalid path=glprogs/shadow.vp reason=file not "
	                      "found\n"),
	          std::string::npos);
	EXPECT_NE(report.find("path=glprogs/broken.fp reason=GL_PROGRAM_ERROR_STRING_ARB: line 4, char 1: error: syntax "
	                      "error, unexpected IDENTIFIER errorPosition=39\n"),
	          std::string::npos);
	EXPECT_NE(report.find("rescueMode=off\nARB interaction family: interaction\n"), std::string::npos);
	EXPECT_EQ(ArbCount(report, ": unloaded\n"), 8);
	// Each entry's line holds " required=" once, so this count shows that no slot is left out or
	// listed twice, including those whose load failed.
	EXPECT_EQ(ArbCount(report, " required="), R_NumARBPrograms());

	// The 201st name is the table's one error; nothing is written for it.
	for (int i = R_NumARBPrograms(); i < MAX_GLPROGS; i++) {
		R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, ("filler" + std::to_string(i) + ".vp").c_str());
	}
	EXPECT_EQ(R_NumARBPrograms(), MAX_GLPROGS);
	// filler60.vp was entered by the loop above, so a full table still finds it. It returns 0
	// because its file is missing, and raises no error because it needs no new slot.
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "filler60.vp"), 0u);
	// The error arrives as an exception. Catching it here lets the count be checked and the device
	// shut down afterwards. Reaching ADD_FAILURE means that the table took the name without
	// complaint.
	try {
		R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "onetoomany.vp");
		ADD_FAILURE() << "a full table took one more";
	} catch (const kaException &e) {
		EXPECT_NE(std::string(e.GetError()).find("R_FindARBProgram: MAX_GLPROGS"), std::string::npos) << e.GetError();
	}
	EXPECT_EQ(R_NumARBPrograms(), MAX_GLPROGS);

	// OpenGL goes down before the device is released, and the table is reset after that. The old
	// file system is put back before fs, a local object, is destroyed, since the global would
	// otherwise point at a dead one.
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	R_ResetARBProgramTableForTest();
	fileSystem = savedFileSystem;
}

// The Apple corridor forced on a 2.1 context: without the simple pair the lights are only missing;
// with half of it the start-up stops.
void CorridorScenario(FakeCommon &fake, bool half) {
	FakeFileSystem fs;
	if (half) {
		fs.AddFile("glprogs/SimpleInteraction.vfp", ArbFixture("simple_interaction_vertex_only.vfp"));
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	R_ResetARBProgramTableForTest();
	// The cvars are registered so that the switch can be set ahead of the bring-up, which is where
	// the corridor is chosen and its programs are loaded.
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarBool("r_forceAppleGL21InteractionCorridor", true);
	bool videoHeld = false;
	char error[256] = {};
	// Stays empty unless the bring-up throws, so the checks below can tell a completed start-up
	// from a stopped one.
	std::string raised;
	try {
		EXPECT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	} catch (const kaException &e) {
		raised = e.GetError();
	}
	// The output is read after the catch, because the corridor's messages are expected in both
	// cases, whether or not the start-up was stopped.
	const std::string out = fake.Output();
	EXPECT_NE(out.find(": r_appleARB2Interactions 0 uses automatic stock GLSL interactions with simple ARB "
	                   "per-surface fallback\n"),
	          std::string::npos)
	    << out;
	EXPECT_NE(out.find("glprogs/interaction.vfp: skipped by renderer driver quirk; using SimpleInteraction.vfp\n"),
	          std::string::npos);
	if (half) {
		EXPECT_EQ(raised, "Unsupported Apple OpenGL 2.1 compatibility path: required SimpleInteraction.vfp ARB programs "
		                  "failed to load (vertex: unavailable, fragment: missing !!ARBfp header). The ARB2 interaction "
		                  "renderer cannot safely continue on this driver path.");
		// The vertex program did load under its fixed id 19, so it is the missing fragment half
		// that stops the start-up.
		EXPECT_TRUE(R_IsARBProgramValid(ARB_VERTEX_PROGRAM_TARGET, 19));
	} else {
		EXPECT_EQ(raised, "");
		EXPECT_EQ(ArbCount(fake.WarningLines(), "Apple OpenGL 2.1 compatibility path: SimpleInteraction.vfp is not "
		                                        "installed, so interaction rendering is unavailable."),
		          1)
		    << fake.WarningLines();
		// With neither half installed the start-up completes and leaves the ARB2 path enabled. The
		// missing lights show up as a single warning.
		EXPECT_TRUE(glConfig.arb2PathEnabled);
	}
	// The bring-up may have thrown before the device was ready, so OpenGL is shut down only if the
	// initialized flag is set. The release below runs either way, with whatever videoHeld says.
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	cvarSystem->SetCVarBool("r_forceAppleGL21InteractionCorridor", false);
	R_ResetARBProgramTableForTest();
	fileSystem = savedFileSystem;
}

} // namespace

// The parents name this test by string and pass the scenario through the environment. Without the
// variable, as in an ordinary run of the whole binary, it skips before touching the device.
TEST(ARBProgramTableDisplayChild, Run) {
	const char *scenario = std::getenv(arbTableScenario);
	if (scenario == nullptr) {
		GTEST_SKIP() << "runs only as the child of the ARB program table tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	// The scenarios receive the fake inside ScopedFakeCommon, whose recorded output and warnings
	// they check, so common has to outlive the call.
	if (std::string(scenario) == "table") {
		TableScenario(common.fake);
	} else {
		CorridorScenario(common.fake, std::string(scenario) == "half");
	}
}

// Each scenario gets a child run of its own, so a start-up stopped halfway cannot affect the
// other. The Mesa variable makes the driver report version 2.1, the version this corridor is meant
// for.
TEST(DeviceBringUp, TheAppleCorridorOnA21ContextNeedsTheWholeSimplePairOrNone) {
	for (const char *scenario : {"missing", "half"}) {
		displaytest::RunChildTest(arbTableScenario, scenario, "ARBProgramTableDisplayChild.Run",
		                          "MESA_GL_VERSION_OVERRIDE=2.1");
	}
}

// No version override is passed here, so the table is tested on the context as the driver offers
// it.
TEST(DeviceBringUp, TheARBProgramTableLoadsBindsAndReportsOnTheRealContext) {
	displaytest::RunChildTest(arbTableScenario, "table", "ARBProgramTableDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
