// Material-stage GLSL programs over the recording GL layer: validation and sharing by source key,
// the per-context generation, failures, the built-in parameter bindings, texture slots and their
// order, the uniform cache and the stock Gaussian tables (against a NumPy transcription).

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BackEndFixture.h"
#include "lib/text/CmdArgs.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The uniform uploads, values included (the recorders keep only the pointers).
struct glslTestUpload {
	// Short name of the entry point, "1fv" to "4fv" or "1i". It separates a sampler set to 2 from
	// a float set to 2.0, whose recorded values are equal.
	std::string call;
	int location;
	// Copied during the call, because the pointer handed to GL may name a temporary that is gone
	// by the time a test looks. A vec4 array of 15 gives 60 floats here.
	std::vector<float> values;
};
std::vector<glslTestUpload> glslTestUploads;

void GLAPIENTRY GlslTestUniform1fv(GLint location, GLsizei count, const GLfloat *v) {
	glslTestUploads.push_back({"1fv", location, std::vector<float>(v, v + count)});
}
void GLAPIENTRY GlslTestUniform2fv(GLint location, GLsizei count, const GLfloat *v) {
	// count is the number of vectors, not floats, so count 1 copies two values. The 3fv and 4fv
	// versions scale the same way.
	glslTestUploads.push_back({"2fv", location, std::vector<float>(v, v + 2 * count)});
}
void GLAPIENTRY GlslTestUniform3fv(GLint location, GLsizei count, const GLfloat *v) {
	glslTestUploads.push_back({"3fv", location, std::vector<float>(v, v + 3 * count)});
}
void GLAPIENTRY GlslTestUniform4fv(GLint location, GLsizei count, const GLfloat *v) {
	glslTestUploads.push_back({"4fv", location, std::vector<float>(v, v + 4 * count)});
}
// The integer is stored as a float so that one values vector serves every kind of upload.
void GLAPIENTRY GlslTestUniform1i(GLint location, GLint v) {
	glslTestUploads.push_back({"1i", location, {float(v)}});
}

const char glslTestVertex[] = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";
const char glslTestFragment[] = "#version 120\nuniform sampler2D map;\nvoid main() { gl_FragColor = vec4(1.0); }\n";

// Gives each test a GLSL context of known generation, four small source files and three blank
// stages. Shared entries, the link counter, the settings and the file system pointer are globals
// that outlive a test, so TearDown has to put back or release what SetUp and the test body
// changed.
class GLSLStageProgramsTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		glConfig.hasGlsl = true;
		savedGeneration = tr.glContextGeneration;
		// A fixed number, so a test can expect 5 in a stage's glslDeviceGeneration and imitate a
		// lost context by moving on to 6.
		tr.glContextGeneration = 5;
		savedFileSystem = fileSystem;
		// Points at a member of the fixture, so TearDown must restore the old pointer before this
		// object dies.
		fileSystem = &fs;
		fs.AddFile("glprogs/pair.vs", glslTestVertex);
		fs.AddFile("glprogs/pair.fs", glslTestFragment);
		fs.AddFile("glprogs/other.vs", "#version 120\nvoid main() { gl_Position = vec4(0.0); }\n");
		fs.AddFile("glprogs/other.fs", glslTestFragment);
		// The names that Stage() declares, at locations that differ from each other and from 0. A
		// sampler missing from this map, such as "gone" in the failure test, makes validation
		// fail.
		recGL::State().uniformLocations = {{"map", 3}, {"uTint", 7}};
		// Has to come after the base SetUp and recGL's own setup, or the recorders that drop the
		// values could be left in place.
		glUniform1fvARB = GlslTestUniform1fv;
		glUniform2fvARB = GlslTestUniform2fv;
		glUniform3fvARB = GlslTestUniform3fv;
		glUniform4fvARB = GlslTestUniform4fv;
		glUniform1iARB = GlslTestUniform1i;
		glslTestUploads.clear();
		// The counter runs on from test to test, so tests compare against this starting value
		// instead of expecting absolute numbers.
		linksBefore = rbGLSLProgramLinks;
	}
	void TearDown() override {
		// Runs over all three stages whether or not the test used them, so freeing a zeroed or
		// already freed stage must do nothing. It also runs before the saved generation returns:
		// under another generation the programs would be forgotten and not deleted.
		for (newShaderStage_t &stage : stages) {
			RB_FreeGLSLProgram(&stage);
		}
		// The loop above reaches the stages array alone. rbSoftParticleStage and rbCRTStage, which
		// one test fills in, lie outside it.
		RB_FreeBuiltinMaterialGLSLPrograms();
		// Both settings are switched off by some test; left off, they would change the link and
		// upload counts of later ones.
		cvarSystem->SetCVarBool("r_glslSharePrograms", true);
		cvarSystem->SetCVarBool("r_glslSkipRedundantUniforms", true);
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		BackEndImagesTest::TearDown();
	}
	// Overwrites slot i without freeing it. If the slot holds a program, call RB_FreeGLSLProgram
	// on it first, or its reference to the shared entry is lost and the entry stays alive. Other
	// slots are untouched, so references to them remain valid.
	newShaderStage_t &Stage(int i, const char *program, bool shareable = true) {
		newShaderStage_t &stage = stages[i];
		stage = newShaderStage_t{};
		stage.hasGlslProgram = true;
		std::strcpy(stage.glslProgramName, program);
		stage.glslShareable = shareable;
		stage.numShaderParms = 1;
		std::strcpy(stage.shaderParmNames[0], "uTint");
		stage.numShaderTextures = 1;
		std::strcpy(stage.shaderTextureNames[0], "map");
		return stage;
	}
	std::string List() {
		// Drops all earlier console text so that the result is the listing alone. Check any load
		// messages or warnings before calling this.
		Common().Clear();
		R_ListGLSLPrograms_f(kaCmdArgs());
		return Common().Output();
	}
	// Counts the filled slots, because a released entry can leave a null in the list and Num()
	// would then be too high.
	int Entries() const {
		int n = 0;
		for (int i = 0; i < rbSharedGLSLPrograms.Num(); i++) {
			n += rbSharedGLSLPrograms[i] != nullptr;
		}
		return n;
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	int linksBefore = 0;
	newShaderStage_t stages[3] = {};
};

TEST_F(GLSLStageProgramsTest, StagesNamingOnePairShareOneLinkedProgram) {
	newShaderStage_t &a = Stage(0, "pair.vs");
	// Named by the other file and with its folder, yet it must resolve to the same two sources as
	// "pair.vs" and so to the same key.
	newShaderStage_t &b = Stage(1, "glprogs/pair.fs");
	// Objects are created in the order vertex shader, fragment shader, program, each taking the
	// next name. With nextName at 10 they are 10, 11 and 12, so the program is nextName + 2. It
	// must be read before validation creates them.
	const uint32_t program = recGL::State().nextName + 2;
	ASSERT_TRUE(R_ValidateGLSLProgram(&a)) << Common().WarningLines();
	ASSERT_TRUE(R_ValidateGLSLProgram(&b)) << Common().WarningLines();
	EXPECT_EQ(recGL::Count("glLinkProgramARB"), 1);
	EXPECT_EQ(rbGLSLProgramLinks, linksBefore + 1);
	EXPECT_EQ(a.glslSharedIndex, b.glslSharedIndex);
	EXPECT_EQ(a.shaderParmLocations[0], 7);
	// b linked nothing itself but still needs its own locations filled in from the shared program.
	EXPECT_EQ(b.shaderTextureLocations[0], 3);
	// The five attribute slots are bound before the link.
	const recGLCalls attributes = recGL::Named("glBindAttribLocationARB");
	ASSERT_EQ(attributes.size(), 5u);
	const int slots[] = {0, 8, 9, 10, 11};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(attributes[size_t(i)].Int(0), program);
		EXPECT_EQ(attributes[size_t(i)].Int(1), slots[i]);
	}
	// In GL an attribute binding takes effect at the next link, so one made afterwards would leave
	// the program with locations chosen by the driver.
	EXPECT_LT(recGL::Find("glBindAttribLocationARB"), recGL::Find("glLinkProgramARB"));
	const std::string loaded = "Loaded GLSL program 'pair.vs' (glprogs/pair.vs, glprogs/pair.fs)\n";
	EXPECT_NE(Common().Output().find(loaded), std::string::npos) << Common().Output();
	// Sharing an existing entry is silent; the message belongs to the link, not to each stage.
	EXPECT_EQ(Common().Output().find("Loaded GLSL program 'glprogs/pair.fs'"), std::string::npos);

	// Answered from the stage's flags for the rest of the generation.
	recGL::Clear();
	EXPECT_TRUE(R_ValidateGLSLProgram(&a));
	EXPECT_TRUE(recGL::Calls().empty());

	const std::string list = List();
	// The eight hex digits are matched by shape alone, so editing the test sources does not break
	// this line.
	EXPECT_TRUE(std::regex_search(list, std::regex("^    2 stages  glprogs/pair\\.vs \\+ glprogs/pair\\.fs #[0-9a-f]{8}: "
	                                               "0 uniform writes, 0 skipped\n")))
	    << list;
	// One program but two holders. The total of links is taken from the live counter because
	// earlier tests have added to it.
	EXPECT_NE(list.find("1 material GLSL programs held by 2 stages; " + std::to_string(rbGLSLProgramLinks) +
	                    " programs linked since start-up\n"),
	          std::string::npos)
	    << list;

	// One fragment file with another vertex file is another key.
	newShaderStage_t &c = Stage(2, "other.vs");
	ASSERT_TRUE(R_ValidateGLSLProgram(&c));
	EXPECT_NE(c.glslSharedIndex, a.glslSharedIndex);
	EXPECT_EQ(Entries(), 2);

	// A new context: everything links again, and the dead objects are forgotten, not deleted.
	tr.glContextGeneration = 6;
	recGL::Clear();
	EXPECT_TRUE(R_ValidateGLSLProgram(&a));
	EXPECT_TRUE(R_ValidateGLSLProgram(&b));
	// The first stage links for generation 6 and the second finds that new entry, so sharing
	// survives the change of context.
	EXPECT_EQ(recGL::Count("glLinkProgramARB"), 1);
	// Names from a lost context mean nothing in the new one, where the same number may belong to a
	// live object. Deleting them could destroy that object.
	EXPECT_EQ(recGL::Count("glDeleteObjectARB"), 0);
	EXPECT_EQ(a.glslDeviceGeneration, 6);

	// The last stage off an entry of this context deletes its three objects.
	RB_FreeGLSLProgram(&c); // generation 5: forgotten
	EXPECT_EQ(recGL::Count("glDeleteObjectARB"), 0);
	RB_FreeGLSLProgram(&a);
	// b still holds the entry, so a letting go must not delete anything yet.
	EXPECT_EQ(recGL::Count("glDeleteObjectARB"), 0);
	RB_FreeGLSLProgram(&b);
	EXPECT_EQ(recGL::Count("glDetachObjectARB"), 2);
	// Two shaders and one program; the two shaders are detached first.
	EXPECT_EQ(recGL::Count("glDeleteObjectARB"), 3);
	// The entries of generation 5 must be gone as well, although nothing was deleted in GL for
	// them.
	EXPECT_EQ(Entries(), 0);
	EXPECT_FALSE(b.glslValidated);
	// Zero means that the stage holds no shared entry. Real indices start at 1, which is why the
	// cache test subtracts 1 to reach the list.
	EXPECT_EQ(b.glslSharedIndex, 0);
}

// GLSL lets nothing but comments and white space stand before #version, so the defines cannot
// simply go at the front. Without a version line they do go first. A last line with no line break
// gets one, or "#version 120" and "#define C 3" would run together. Empty or null defines leave
// the text as it was.
TEST_F(GLSLStageProgramsTest, DefinesGoAfterTheVersionLine) {
	const struct {
		const char *text, *defines, *want;
	} rows[] = {
	    {"#version 130\nvoid main() {}\n", "#define A 1\n", "#version 130\n#define A 1\nvoid main() {}\n"},
	    // Comments may come before the version line.
	    {"// note\n#version 120\nx\n", "#define B 2\n", "// note\n#version 120\n#define B 2\nx\n"},
	    {"#version 120", "#define C 3\n", "#version 120\n#define C 3\n"},
	    {"void main() {}\n", "#define D 4\n", "#define D 4\nvoid main() {}\n"},
	    {"#version 130\nx\n", "", "#version 130\nx\n"},
	    {"#version 130\nx\n", nullptr, "#version 130\nx\n"},
	};
	for (const auto &row : rows) {
		EXPECT_STREQ(RB_GLSLTextWithDefines(row.text, row.defines).c_str(), row.want) << row.text;
	}
}

// The builds of one effect stage: one link per case and context, the stage drawing with the one
// selected, a new start past a dozen cases, and every build deleted with the stage's fields cleared.
TEST_F(GLSLStageProgramsTest, EffectBuildsLinkOncePerCaseAndTheStageHoldsTheSelectedOne) {
	// Not shareable, because the effect keeps its own list of builds and swaps their program in
	// and out of the stage.
	newShaderStage_t &stage = Stage(0, "pair.vs", false);
	ASSERT_TRUE(RB_SelectEffectVariant(stage, rbSSAOVariants, "#define CASE 1\n")) << Common().WarningLines();
	const uint32_t first = stage.glslProgramObject;
	EXPECT_NE(first, 0u);
	// The locations must come along with the program, since the stage draws with whichever build
	// was selected last.
	EXPECT_EQ(stage.shaderParmLocations[0], 7);
	ASSERT_TRUE(RB_SelectEffectVariant(stage, rbSSAOVariants, "#define CASE 2\n"));
	const uint32_t second = stage.glslProgramObject;
	EXPECT_NE(second, first);
	EXPECT_EQ(rbGLSLProgramLinks, linksBefore + 2);
	ASSERT_TRUE(RB_SelectEffectVariant(stage, rbSSAOVariants, "#define CASE 1\n"));
	EXPECT_EQ(stage.glslProgramObject, first);
	// Three selections but two links: case 1, case 2, then case 1 again out of the list.
	EXPECT_EQ(rbGLSLProgramLinks, linksBefore + 2);
	// The stage's answer stands for the build it holds.
	EXPECT_TRUE(R_ValidateGLSLProgram(&stage));
	EXPECT_EQ(rbGLSLProgramLinks, linksBefore + 2);

	// A new context links the case again.
	tr.glContextGeneration = 6;
	// The define text is the same as before, so what forces the third link is the generation
	// alone.
	ASSERT_TRUE(RB_SelectEffectVariant(stage, rbSSAOVariants, "#define CASE 1\n"));
	EXPECT_EQ(rbGLSLProgramLinks, linksBefore + 3);
	EXPECT_EQ(stage.glslDeviceGeneration, 6);

	// Past a dozen cases the builds start over and every case still draws.
	for (int i = 0; i < 14; i++) {
		const std::string defines = "#define MORE " + std::to_string(i) + "\n";
		ASSERT_TRUE(RB_SelectEffectVariant(stage, rbSSAOVariants, defines.c_str())) << i;
		EXPECT_NE(stage.glslProgramObject, 0u);
	}
	recGL::Clear();
	RB_FreeEffectVariants(stage, rbSSAOVariants);
	// A lower bound: one build accounts for three objects, and how many builds are still held
	// depends on where the restart fell.
	EXPECT_GE(recGL::Count("glDeleteObjectARB"), 3);
	EXPECT_EQ(stage.glslProgramObject, 0u);
	EXPECT_FALSE(stage.glslValidated);
}

TEST_F(GLSLStageProgramsTest, WithoutSharingEveryStageGetsItsOwnEntryAfterAReload) {
	// Built-in stages are used here because the reload command has to find the stages it
	// invalidates, and it reaches these two. The fixture's own stages belong to no material.
	newShaderStage_t &a = rbSoftParticleStage;
	newShaderStage_t &b = rbCRTStage;
	for (newShaderStage_t *stage : {&a, &b}) {
		*stage = newShaderStage_t{};
		stage->hasGlslProgram = true;
		stage->glslShareable = true;
		// A bare name without extension also resolves to the .vs and .fs pair.
		std::strcpy(stage->glslProgramName, "pair");
	}
	ASSERT_TRUE(R_ValidateGLSLProgram(&a));
	ASSERT_TRUE(R_ValidateGLSLProgram(&b));
	EXPECT_EQ(Entries(), 1);
	cvarSystem->SetCVarBool("r_glslSharePrograms", false);
	EXPECT_TRUE(R_ValidateGLSLProgram(&a)); // takes effect only for programs linked afterwards
	EXPECT_EQ(Entries(), 1);
	Common().Clear();
	R_ReloadGLSLPrograms_f(kaCmdArgs());
	// Zero authored stages, as the two built-in ones are invalidated without being part of that
	// count.
	EXPECT_NE(Common().Output().find("GLSL material programs: invalidated 0 authored stages; reload on use\n"),
	          std::string::npos);
	EXPECT_FALSE(a.glslValidated);
	// The entries are dropped by the command itself; the next validation then builds new ones
	// under the changed setting.
	EXPECT_EQ(Entries(), 0);
	recGL::Clear();
	ASSERT_TRUE(R_ValidateGLSLProgram(&a));
	ASSERT_TRUE(R_ValidateGLSLProgram(&b));
	// Same sources and same key text, yet two links, because each stage now has an entry to
	// itself.
	EXPECT_EQ(recGL::Count("glLinkProgramARB"), 2);
	EXPECT_EQ(Entries(), 2);
	// An unshared entry is told apart in the listing by the address of its stage.
	EXPECT_NE(List().find("stage 0x"), std::string::npos);

	// A stage that does not share owns its program, deleted with it in its own context.
	newShaderStage_t &own = Stage(0, "pair", false);
	recGL::Clear();
	const uint32_t program = recGL::State().nextName + 2;
	ASSERT_TRUE(R_ValidateGLSLProgram(&own));
	EXPECT_EQ(own.glslProgramObject, program);
	EXPECT_EQ(own.glslSharedIndex, 0);
	// Still the two entries from above: a stage that owns its program is not in the shared list at
	// all, which is also why its index is 0.
	EXPECT_EQ(Entries(), 2);
	R_FreeGLSLProgram(&own);
	EXPECT_EQ(recGL::Named("glDeleteObjectARB").back(), (recGLCall_t{"glDeleteObjectARB", {program}}));
	EXPECT_EQ(own.glslProgramObject, 0u);
}

// Each failure invalidates the stage until the next context or reload; a shared entry that failed
// rejects the next stage of its key without linking again.
TEST_F(GLSLStageProgramsTest, FailuresInvalidateTheStageAndAFailedEntryIsNotLinkedAgain) {
	const struct {
		const char *what;
		const char *program;
		int failingObject; // 1 fragment shader, 2 program; 0 none
		const char *warning;
		// True when the fault lies in the shared program itself, so the entry stays listed as
		// failed. It is false when no sources were found, and when the program linked but lacks a
		// sampler this stage declares.
		bool failedEntry;
	} cases[] = {
	    {"missing sources", "absent", 0, "Couldn't find GLSL sources for program 'absent'", false},
	    {"fragment compile", "pair", 1, "GLSL fragment shader compile error in 'pair':\nbad fragment", true},
	    {"link", "pair", 2, "GLSL program link error in 'pair':\nbad link", true},
	    {"missing sampler", "pair", 0,
	     "GLSL program 'pair' is missing sampler uniform 'gone' declared by the material stage.", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Common().Clear();
		recGL::Clear();
		// Status overrides are keyed by object name, so one left from the previous case could make
		// an unrelated object fail.
		recGL::State().objectParameters.clear();
		newShaderStage_t &a = Stage(0, c.program);
		newShaderStage_t &b = Stage(1, c.program);
		if (c.failingObject != 0) {
			// The same creation order as before: with nextName at 10, the value 1 picks the
			// fragment shader 11 and 2 picks the program 12.
			const uint32_t object = recGL::State().nextName + uint32_t(c.failingObject);
			recGL::State().objectParameters[{object, c.failingObject == 2 ? GL_OBJECT_LINK_STATUS_ARB
			                                                              : GL_OBJECT_COMPILE_STATUS_ARB}] = 0;
			// Any length above 1 makes the log get read; 40 leaves ample room for either text.
			recGL::State().objectParameters[{object, GL_OBJECT_INFO_LOG_LENGTH_ARB}] = 40;
			recGL::State().infoLogs[object] = c.failingObject == 2 ? "bad link" : "bad fragment";
		}
		// Matched by the text of the table row, so renaming that row would quietly turn this case
		// into a success.
		if (std::strcmp(c.what, "missing sampler") == 0) {
			std::strcpy(a.shaderTextureNames[0], "gone");
			std::strcpy(b.shaderTextureNames[0], "gone");
		}
		EXPECT_FALSE(R_ValidateGLSLProgram(&a));
		EXPECT_TRUE(Common().Warned(c.warning)) << Common().WarningLines();
		// Validated means tried, not usable. The pair "validated but not valid", together with the
		// generation, lets later calls answer false without another attempt.
		EXPECT_TRUE(a.glslValidated);
		EXPECT_FALSE(a.glslValid);
		EXPECT_EQ(a.glslDeviceGeneration, 5);
		const int links = recGL::Count("glLinkProgramARB");
		EXPECT_FALSE(R_ValidateGLSLProgram(&b));
		// The missing sampler case is covered too: its program links, but the load message must
		// not appear for a stage that was rejected.
		EXPECT_EQ(Common().Output().find("Loaded GLSL program"), std::string::npos);
		if (c.failedEntry) {
			EXPECT_EQ(recGL::Count("glLinkProgramARB"), links) << "a failed entry links once per generation";
			EXPECT_NE(List().find(" (failed): 0 uniform writes"), std::string::npos);
		}
		EXPECT_FALSE(R_ValidateGLSLProgram(&a)); // answered from its flags
		// Both must be released before the next round, where Stage() overwrites the same slots.
		RB_FreeGLSLProgram(&a);
		RB_FreeGLSLProgram(&b);
		EXPECT_EQ(Entries(), 0);
	}

	// Without GLSL in the context the stage is marked tried and nothing reaches GL.
	glConfig.hasGlsl = false;
	recGL::Clear();
	newShaderStage_t &a = Stage(0, "pair");
	EXPECT_FALSE(R_ValidateGLSLProgram(&a));
	EXPECT_TRUE(a.glslValidated);
	EXPECT_TRUE(recGL::Calls().empty());
}

TEST_F(GLSLStageProgramsTest, InfoLogsOfEveryLength) {
	const struct {
		// The length reported by GL counts the closing zero. So 1 is an empty log, "log!" needs 5,
		// and 3 << 20 is 3145728 bytes, above the 1 MiB limit.
		int length;
		const char *warning;
	} cases[] = {
	    {-1, "GLSL program link error in 'p' (no info log)"},
	    {1, "GLSL program link error in 'p' (no info log)"},
	    {5, "GLSL program link error in 'p':\nlog!"},
	    {3 << 20, "GLSL program link error in 'p' has oversized info log (3145728 bytes), truncating"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.length);
		Common().Clear();
		recGL::State().objectParameters[{9u, GL_OBJECT_INFO_LOG_LENGTH_ARB}] = c.length;
		recGL::State().infoLogs[9] = "log!";
		// Called directly with an object name that was never created; the recorded length and text
		// for 9 are all it needs.
		RB_PrintGLSLInfoLog(9, "program link", "p");
		EXPECT_TRUE(Common().Warned(c.warning)) << Common().WarningLines();
	}
	const recGLCalls reads = recGL::Named("glGetInfoLogARB");
	// Lengths -1 and 1 must not ask GL for text, which leaves the reads for 5 and for 3 MiB, in
	// that order.
	ASSERT_EQ(reads.size(), 2u);
	EXPECT_EQ(reads[1].Int(1), 0x100000); // read no more than 1 MiB
}

TEST_F(GLSLStageProgramsTest, TheCacheSkipsOnlyTheSameKindAndBytes) {
	newShaderStage_t &a = Stage(0, "pair");
	ASSERT_TRUE(R_ValidateGLSLProgram(&a));
	const float v[4] = {1, 2, 3, 4};
	// Differs from v in the last component alone, so a comparison of fewer than four floats would
	// miss the change.
	const float w[4] = {1, 2, 3, 5};
	// Used as sampler unit 2 and as float 2.0, to show that the kind of upload is part of what the
	// cache compares.
	const float unit[1] = {2};
	const struct {
		const char *what;
		int location, components;
		const float *values;
		bool sampler;
		// The steps build on each other: each row's answer depends on what earlier rows left at
		// the same location, so they cannot be reordered freely.
		bool uploaded;
	} steps[] = {
	    {"first vec4", 4, 4, v, false, true},
	    {"same vec4", 4, 4, v, false, false},
	    {"changed w", 4, 4, w, false, true},
	    {"a vec3 of the same bytes", 4, 3, w, false, true},
	    {"sampler 2", 6, 1, unit, true, true},
	    {"float 2.0 where sampler 2 was", 6, 1, unit, false, true},
	    {"sampler 2 where the float was", 6, 1, unit, true, true},
	    {"sampler 2 again", 6, 1, unit, true, false},
	    {"location 1023 is cached", 1023, 2, v, false, true},
	    {"location 1023 again", 1023, 2, v, false, false},
	    {"location 1024 bypasses", 1024, 4, v, false, true},
	    {"location 1024 again", 1024, 4, v, false, true},
	    {"more than four components", 8, 9, v, false, true},
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.what);
		glslTestUploads.clear();
		if (s.sampler) {
			RB_GLSLStageSampler(&a, s.location, int(s.values[0]));
		} else {
			RB_GLSLStageUniform(&a, s.location, s.components, s.values);
		}
		ASSERT_EQ(glslTestUploads.size(), s.uploaded ? 1u : 0u);
		if (s.uploaded) {
			const char *const calls[] = {"1fv", "2fv", "3fv", "4fv"};
			// Nine components are expected to go out as a vec4: min(9, 4) - 1 is 3, which picks
			// "4fv". The array behind that row holds no more than four floats.
			EXPECT_EQ(glslTestUploads[0].call, s.sampler ? "1i" : calls[std::min(s.components, 4) - 1]);
			EXPECT_EQ(glslTestUploads[0].location, s.location);
		}
	}
	const rbSharedGLSLProgram_t *entry = rbSharedGLSLPrograms[a.glslSharedIndex - 1];
	// The loop sees ten uploads but the counter says 8, so an upload that bypasses the cache is
	// not necessarily counted. The three skips are the repeated vec4, the repeated sampler and the
	// second write to location 1023.
	EXPECT_EQ(entry->uniformWrites, 8);
	EXPECT_EQ(entry->skippedWrites, 3);
	EXPECT_EQ(entry->cachedKinds.size(), 1024u); // never above the cache's locations

	// Forgotten after a built-in upload, and unskipped with the setting off.
	glslTestUploads.clear();
	// The cache still holds this very vec3 at location 4, so without forgetting it the next call
	// would be skipped. That call gives one upload and the two made with the setting off give the
	// other two.
	RB_GLSLStageForgetUniform(&a, 4);
	RB_GLSLStageUniform(&a, 4, 3, w);
	cvarSystem->SetCVarBool("r_glslSkipRedundantUniforms", false);
	RB_GLSLStageUniform(&a, 4, 3, w);
	RB_GLSLStageUniform(&a, 4, 3, w);
	EXPECT_EQ(glslTestUploads.size(), 3u);
	// Negative locations and empty values upload nothing; a stage off the cache always uploads.
	RB_GLSLStageUniform(&a, -1, 4, v);
	RB_GLSLStageUniform(&a, 4, 0, v);
	cvarSystem->SetCVarBool("r_glslSkipRedundantUniforms", true);
	// The setting is on again and the second call repeats the first, so without an entry to
	// remember values the answer must be "changed" both times.
	EXPECT_TRUE(RB_SharedGLSLUniformChanged(nullptr, 4, 4, v));
	EXPECT_TRUE(RB_SharedGLSLUniformChanged(nullptr, 4, 4, v));
	EXPECT_EQ(glslTestUploads.size(), 3u);
}

// Fills the back end with values that are all recognisable, so a binding that reads the wrong
// field, row or matrix shows up as a wrong number. The surface, interaction and back end refer to
// members of this fixture and copy none of them.
class GLSLStageBindingsTest : public GLSLStageProgramsTest {
protected:
	void SetUp() override {
		GLSLStageProgramsTest::SetUp();
		// The corners are inclusive: 649 - 10 + 1 = 640 wide and 499 - 20 + 1 = 480 high.
		view.viewportRect = kaScreenRect{10, 20, 649, 499, 0.0f, 1.0f};
		view.request.origin = kaVec3(1, 2, 3);
		for (int i = 0; i < 16; i++) {
			// Each element carries its own index, which shows the layout: a row is made of
			// elements 0, 4, 8 and 12, so the first projection row reads 1, 5, 9, 13.
			view.projectionMat[i] = float(i + 1);
			space.modelMat[i] = float(100 + i);
			other.modelMat[i] = float(200 + i);
		}
		surf.entity = &space;
		backEnd.viewDef = &view;
		// Deliberately not the surface's own space, so the tests can tell which of the two a model
		// matrix row came from: the 100s or the 200s.
		backEnd.currentSpace = &other;
		backEnd.postProcessSourceSize = kaVec4(0.25f, 0.5f, 4, 2);
		backEnd.postProcessColorSpace = kaVec4(1, 0, 0, 2);
		backEnd.smaaQuality = kaVec4(0.1f, 8, 16, 25);
		inter = drawInteraction_t{};
		inter.surface = &surf;
		inter.diffuseColor = kaVec4(0.5f, 0.25f, 1, 1);
		inter.specularColor = kaVec4(0.75f, 0.5f, 0.25f, 1);
		// The opposite of the material stage's setting below, so the vertex colour bindings reveal
		// whether the interaction or the stage was consulted.
		inter.vertexColor = VERTEX_COLOR_INVERSE_MODULATE;
		inter.localLightOrigin = kaVec4(1, 2, 3, 0);
		inter.localViewOrigin = kaVec4(4, 5, 6, 1);
		for (int i = 0; i < 4; i++) {
			inter.lightProjection[i] = kaVec4(float(i), 1, 2, 3);
		}
		for (int i = 0; i < 2; i++) {
			// The tens tell the three matrices apart and y tells their two rows apart.
			inter.bumpMatrix[i] = kaVec4(10, float(i), 0, 0);
			inter.diffuseMatrix[i] = kaVec4(20, float(i), 0, 0);
			inter.specularMatrix[i] = kaVec4(30, float(i), 0, 0);
		}
		materialStage = shaderStage_t{};
		materialStage.vertexColor = VERTEX_COLOR_MODULATE;
	}
	viewDef_s view;
	viewEntity_s space, other;
	drawSurf_s surf;
	drawInteraction_t inter;
	shaderStage_t materialStage;
};

TEST_F(GLSLStageBindingsTest, EveryBuiltInBindingUploadsItsValue) {
	// Twice the viewport in each direction, so the scale in binding 39 comes out as 640 / 1280 =
	// 480 / 960 = 0.5.
	registry.currentRenderImage->opts.width = 1280;
	registry.currentRenderImage->opts.height = 960;
	// Must run before the case table is built, because table() copies the Gaussian arrays at that
	// moment and the bindings upload them later.
	RB_UpdateStockGLSLShaderConstantCache();
	// Flattens 15 vectors into 60 floats. The recorded upload has that length only if the binding
	// sends the whole array.
	const auto table = [](const kaVec4 *t) {
		std::vector<float> f;
		for (int i = 0; i < 15; i++) {
			f.insert(f.end(), {t[i].x, t[i].y, t[i].z, t[i].w});
		}
		return f;
	};
	using F = std::vector<float>;
	const struct {
		int binding;
		const char *call;
		F value;          // with the interaction
		bool withoutInteraction; // still uploads without it (to the same value unless noted below)
	} cases[] = {
	    {1, "4fv", {1, 2, 3, 0}, false},
	    {2, "4fv", {4, 5, 6, 1}, false},
	    {3, "4fv", {0, 1, 2, 3}, false},
	    {4, "4fv", {1, 1, 2, 3}, false},
	    {5, "4fv", {2, 1, 2, 3}, false},
	    {6, "4fv", {3, 1, 2, 3}, false},
	    {7, "4fv", {10, 0, 0, 0}, false},
	    {8, "4fv", {10, 1, 0, 0}, false},
	    {9, "4fv", {20, 0, 0, 0}, false},
	    {10, "4fv", {20, 1, 0, 0}, false},
	    {11, "4fv", {30, 0, 0, 0}, false},
	    {12, "4fv", {30, 1, 0, 0}, false},
	    {13, "4fv", {-1, -1, -1, -1}, true}, // the stage's modulate without the interaction
	    {14, "4fv", {1, 1, 1, 1}, true},
	    {15, "4fv", {0.5f, 0.25f, 1, 1}, false},
	    {16, "4fv", {0.75f, 0.5f, 0.25f, 1}, false},
	    {17, "4fv", {1, 2, 3, 1}, true},
	    {18, "4fv", {1, 0, 0, 0}, true},
	    {19, "4fv", {0, 1, 0, 0}, true},
	    {20, "4fv", {0, 0, 1, 0}, true},
	    {21, "4fv", {1, 5, 9, 13}, true},
	    {22, "4fv", {2, 6, 10, 14}, true},
	    {23, "4fv", {3, 7, 11, 15}, true},
	    {24, "4fv", {4, 8, 12, 16}, true},
	    {25, "4fv", {100, 104, 108, 112}, true}, // the current space's row without the interaction
	    {26, "4fv", {101, 105, 109, 113}, true},
	    {27, "4fv", {102, 106, 110, 114}, true},
	    {28, "4fv", table(rbStockGaussianSampleOffsets), true},
	    {29, "4fv", table(rbStockGaussianSampleOffsetsHorizontal), true},
	    {30, "4fv", table(rbStockGaussianSampleOffsetsVertical), true},
	    {31, "4fv", table(rbStockGaussianSampleWeights), true},
	    {32, "4fv", table(rbStockGaussianSampleWeights2), true},
	    {33, "2fv", {0.25f, 0.5f}, true},
	    {34, "2fv", {4, 2}, true},
	    {35, "4fv", {1, 0, 0, 2}, true},
	    {36, "4fv", {0.1f, 8, 16, 25}, true},
	    {37, "2fv", {10, 20}, true},
	    {38, "2fv", {640, 480}, true},
	    {39, "2fv", {0.5f, 0.5f}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.binding);
		glslTestUploads.clear();
		ASSERT_TRUE(RB_BindGLSLShaderParm(c.binding, 9, &materialStage, &inter));
		ASSERT_EQ(glslTestUploads.size(), 1u);
		EXPECT_EQ(glslTestUploads[0].call, c.call);
		EXPECT_EQ(glslTestUploads[0].location, 9);
		EXPECT_EQ(glslTestUploads[0].values, c.value);
		glslTestUploads.clear();
		// For most bindings the return value is what is compared here; the values are looked at
		// again just for those whose source changes.
		EXPECT_EQ(RB_BindGLSLShaderParm(c.binding, 9, &materialStage, nullptr), c.withoutInteraction);
		if (c.binding == 13 || c.binding == 14 || (c.binding >= 25 && c.binding <= 27)) {
			ASSERT_EQ(glslTestUploads.size(), 1u);
			const F modulate13 = {1, 1, 1, 1}, modulate14 = {0, 0, 0, 0};
			// For binding 25 this is 200, 204, 208, 212, the first row of the current space. With
			// an interaction the row came from the surface's entity instead.
			const F row = {float(200 + c.binding - 25), float(204 + c.binding - 25), float(208 + c.binding - 25),
			               float(212 + c.binding - 25)};
			EXPECT_EQ(glslTestUploads[0].values, c.binding == 13 ? modulate13 : c.binding == 14 ? modulate14 : row);
		}
	}
	// No binding, an unknown one, a negative location, no view, no space: nothing.
	for (int binding : {0, 40, -3}) {
		EXPECT_FALSE(RB_BindGLSLShaderParm(binding, 9, &materialStage, &inter)) << binding;
	}
	EXPECT_FALSE(RB_BindGLSLShaderParm(17, -1, &materialStage, &inter));
	// With neither a stage nor an interaction there is no vertex colour mode to take the value
	// from.
	EXPECT_FALSE(RB_BindGLSLShaderParm(13, 9, nullptr, nullptr));
	backEnd.currentSpace = nullptr;
	EXPECT_FALSE(RB_BindGLSLShaderParm(25, 9, &materialStage, nullptr));
	// An empty viewport counts 1 x 1; without "_currentRender" the scale is 1.
	view.viewportRect = kaScreenRect{5, 5, 4, 4, 0.0f, 1.0f};
	globalImages->currentRenderImage = nullptr;
	glslTestUploads.clear();
	EXPECT_TRUE(RB_BindGLSLShaderParm(38, 9, &materialStage, nullptr));
	EXPECT_TRUE(RB_BindGLSLShaderParm(39, 9, &materialStage, nullptr));
	ASSERT_EQ(glslTestUploads.size(), 2u);
	EXPECT_EQ(glslTestUploads[0].values, (F{1, 1}));
	EXPECT_EQ(glslTestUploads[1].values, (F{1, 1}));
	backEnd.viewDef = nullptr;
	EXPECT_FALSE(RB_BindGLSLShaderParm(17, 9, &materialStage, &inter));
}

TEST_F(GLSLStageBindingsTest, TextureKindsResolveWithTheirFallbacks) {
	newShaderStage_t &stage = Stage(0, "pair");
	stage.numShaderTextures = 7;
	kaImage *own = registry.AllocImage("own");
	kaImage *falloff = registry.AllocImage("falloff");
	kaImage *lightImage = registry.AllocImage("light");
	// One kind per slot; 9 is not a known kind and must resolve to null even though the slot has
	// an image.
	const int kinds[] = {0, 1, 2, 3, 4, 5, 9};
	for (int i = 0; i < 7; i++) {
		stage.shaderTextureKinds[i] = kinds[i];
		// Every slot gets the same image, so any result other than this one proves that the kind
		// decided.
		stage.shaderTextureImages[i] = own;
	}
	// Lower case on purpose. While flatDiffuseFlags is still zero the name has no effect and slot
	// 0 gives its own image.
	std::strcpy(stage.shaderTextureNames[0], "diffusemap");
	inter.lightFalloffImage = falloff;
	inter.lightImage = lightImage;
	const struct {
		int slot;
		kaImage *withInteraction, *without;
	} cases[] = {
	    {0, own, own}, {1, falloff, registry.whiteImage}, {2, lightImage, registry.whiteImage},
	    {3, registry.ambientNormalMap, registry.ambientNormalMap},
	    {4, registry.normalCubeMapImage, registry.normalCubeMapImage},
	    {5, registry.specularTableImage, registry.specularTableImage},
	    {6, nullptr, nullptr}, {7, nullptr, nullptr}, {-1, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.slot);
		EXPECT_EQ(RB_ResolveGLSLShaderTextureImage(&stage, c.slot, &inter), c.withInteraction);
		EXPECT_EQ(RB_ResolveGLSLShaderTextureImage(&stage, c.slot, nullptr), c.without);
	}
	// "DiffuseMap" (any case) on a flat-diffuse surface samples white.
	space.flatDiffuseFlags = 1;
	EXPECT_EQ(RB_ResolveGLSLShaderTextureImage(&stage, 0, &inter), registry.whiteImage);
	// The flag is reached through the interaction's surface, so without an interaction the stage's
	// own image stays.
	EXPECT_EQ(RB_ResolveGLSLShaderTextureImage(&stage, 0, nullptr), own);
	// The intrinsic images missing: "_default".
	registry.ambientNormalMap = registry.normalCubeMapImage = registry.specularTableImage = nullptr;
	// The fallback differs from that of the light images, which turn white.
	for (int slot : {3, 4, 5}) {
		EXPECT_EQ(RB_ResolveGLSLShaderTextureImage(&stage, slot, nullptr), registry.defaultImage) << slot;
	}
}

TEST_F(GLSLStageBindingsTest, TwelveSlotsBindHighOnesFirstAndAnUnavailableUnitWarnsOnce) {
	newShaderStage_t &stage = Stage(0, "pair");
	ASSERT_TRUE(R_ValidateGLSLProgram(&stage));
	// Raised after validation, which saw a single declared sampler. The remaining slots are filled
	// in by hand, with locations that give away their slot.
	stage.numShaderTextures = 16;
	kaImage *image = registry.AllocImage("slotImage");
	for (int i = 0; i < 16; i++) {
		stage.shaderTextureImages[i] = image;
		stage.shaderTextureLocations[i] = 20 + i;
	}
	std::vector<int> order;
	for (int i = 0; i < 12; i++) {
		order.push_back(RB_GLSLShaderTextureBindOrder(12, i));
	}
	// With 12 slots the first four steps give 8 + i and the others i - 4. Counts that fit in the
	// low eight keep their natural order, as 3 slots do below.
	EXPECT_EQ(order, (std::vector<int>{8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7}));
	EXPECT_EQ(RB_GLSLShaderTextureBindOrder(3, 2), 2);

	glslTestUploads.clear();
	for (int slot : order) {
		RB_BindGLSLShaderTexture(&stage, slot, image, true);
	}
	// Each slot's sampler names its own unit, once: binding again is a cache hit.
	ASSERT_EQ(glslTestUploads.size(), 12u);
	for (size_t i = 0; i < 12; i++) {
		EXPECT_EQ(glslTestUploads[i].location, 20 + order[i]);
		// The first pair is location 28 with unit 8.
		EXPECT_EQ(glslTestUploads[i].values[0], float(order[i]));
	}
	RB_BindGLSLShaderTexture(&stage, 3, image, true);
	EXPECT_EQ(glslTestUploads.size(), 12u);
	// The sampler upload was skipped, but the unit must still be selected, or the image would go
	// to whichever unit was current before.
	EXPECT_EQ(backEnd.currentTextureUnit, 3);

	// A context with 10 image units: slots 10 and up are skipped, with one warning per run.
	glConfig.maxTextureImageUnits = 10;
	Common().Clear();
	recGL::Clear();
	for (int round = 0; round < 2; round++) {
		RB_BindGLSLShaderTexture(&stage, 10, image, false);
		RB_BindGLSLShaderTexture(&stage, 15, image, false);
	}
	EXPECT_TRUE(recGL::Calls().empty());
	// Searches for the text before the unit number, so a warning for slot 10 and one for slot 15
	// would both be counted. Four refused binds must give one in all.
	const int warned = int(std::count_if(Common().warnings.begin(), Common().warnings.end(), [](const std::string &w) {
		return w.find("GLSL program 'pair' samples texture unit ") != std::string::npos;
	}));
	EXPECT_EQ(warned, 1);
	// Tracked units select and unbind; beyond the image units nothing happens.
	RB_UnbindGLSLShaderTexture(5, true);
	EXPECT_EQ(backEnd.currentTextureUnit, 5);
	recGL::Clear();
	RB_UnbindGLSLShaderTexture(12, false);
	EXPECT_TRUE(recGL::Calls().empty());
	EXPECT_EQ(backEnd.currentTextureUnit, 5);
}

TEST_F(GLSLStageBindingsTest, StockGaussianTablesMatchNumPyAndFollowTheViewportSize) {
	const struct {
		kaScreenRect rect;
		// The second rectangle is empty, 2 - 3 + 1 = 0, and counts as 1 x 1 here too.
		int w, h;
	} cases[] = {{{0, 0, 639, 479, 0, 1}, 640, 480}, {{3, 3, 2, 2, 0, 1}, 1, 1}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.w);
		view.viewportRect = c.rect;
		RB_UpdateStockGLSLShaderConstantCache();
		EXPECT_EQ(rbStockGaussianViewportWidth, c.w);
		EXPECT_EQ(rbStockGaussianViewportHeight, c.h);
		// Needs python3 with NumPy at this path. The script gets the size and prints the expected
		// numbers.
		const CommandResult run = RunCommand("/usr/bin/python3 " +
		                                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/glprogs/stock_gaussian.py") +
		                                     " " + std::to_string(c.w) + " " + std::to_string(c.h));
		ASSERT_EQ(run.status, 0) << run.out;
		std::istringstream in(run.out);
		// In the order in which the script prints them. The numbers carry no labels, so both sides
		// must change together: 5 tables of 15 vectors of 4 lanes, 300 numbers in all.
		const kaVec4 *const tables[] = {rbStockGaussianSampleOffsets, rbStockGaussianSampleWeights,
		                                rbStockGaussianSampleOffsetsHorizontal, rbStockGaussianSampleOffsetsVertical,
		                                rbStockGaussianSampleWeights2};
		for (int t = 0; t < 5; t++) {
			for (int i = 0; i < 15; i++) {
				for (int lane = 0; lane < 4; lane++) {
					double want = 0;
					ASSERT_TRUE(in >> want);
					EXPECT_NEAR(tables[t][i][lane], want, 1e-6) << "table " << t << " vector " << i << " lane " << lane;
				}
			}
		}
	}
	// The same size again leaves the tables alone; a new one recomputes them.
	rbStockGaussianSampleOffsets[0] = kaVec4(7, 7, 7, 7);
	RB_UpdateStockGLSLShaderConstantCache();
	EXPECT_EQ(rbStockGaussianSampleOffsets[0].x, 7.0f);
	view.viewportRect = kaScreenRect{0, 0, 319, 239, 0, 1};
	RB_UpdateStockGLSLShaderConstantCache();
	EXPECT_FLOAT_EQ(rbStockGaussianSampleOffsets[0].x, 0.0f);
	// The size is now 320 x 240, so the first offset lies two pixels down the height: -2 / 240.
	// This also shows that the marker is gone.
	EXPECT_FLOAT_EQ(rbStockGaussianSampleOffsets[0].y, -2.0f / 240.0f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
