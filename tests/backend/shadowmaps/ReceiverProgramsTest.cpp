// The receiver program loaders over the recording GL layer: the strings a shader gets in their
// order, the info-log reader's bounds, the PBR frees beside the stock records, the uniform lookups
// in table order, the colour-cube decision and the uniform setters.

#include <GL/glew.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "lib/text/CmdArgs.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// What the last glShaderSourceARB handed over: each string as GL would read it.
std::vector<std::string> rpCapturedStrings;
// Runs parallel to rpCapturedStrings: -1 stands for a string that GL reads up to its terminating
// zero, and any other value is an exact character count.
std::vector<int> rpCapturedLengths;

// Each call replaces what the previous one left, so a test sees just the last upload. The text is
// copied because a caller may release its memory once glShaderSourceARB has returned.
void GLAPIENTRY RpCaptureShaderSource(GLhandleARB, GLsizei count, const GLcharARB **strings, const GLint *lengths) {
	rpCapturedStrings.clear();
	rpCapturedLengths.clear();
	for (GLsizei i = 0; i < count; i++) {
		// A null length array means that every string is zero-terminated, the same as a negative
		// entry for one string. Both are stored as -1, so the tests need not tell them apart.
		const int length = lengths != nullptr ? lengths[i] : -1;
		rpCapturedLengths.push_back(length);
		rpCapturedStrings.push_back(length < 0 ? std::string(strings[i]) : std::string(strings[i], size_t(length)));
	}
}

// One row per glUniform4fv call, as {location, x, y, z, w}, in call order. It grows until a test
// takes the rows out.
std::vector<std::vector<double>> rpCapturedRows;

// Reads one vec4 and ignores the count, so it fits callers that upload a single vector per call.
void GLAPIENTRY RpCaptureUniform4fv(GLint location, GLsizei, const GLfloat *v) {
	rpCapturedRows.push_back({double(location), v[0], v[1], v[2], v[3]});
}

// The program records, the attempt marks and the generation counters are globals that outlive a
// test. SetUp saves the counters and the file system pointer, and TearDown frees the programs
// before it puts these back.
class ReceiverProgramsTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		glConfig.hasGlsl = true;
		savedVideoGeneration = tr.videoRestartCount;
		savedContextGeneration = tr.glContextGeneration;
		// A fixed generation that differs from the 0 and -1 which freed records carry, so a
		// cleared record cannot pass for a current one. ThePBRFreesLeaveTheStockRecordsByteForByte
		// relies on the literal 40.
		tr.videoRestartCount = 40;
		savedFileSystem = fileSystem;
		// The loaders now find only the files a test adds, which makes a missing shader source
		// easy to stage.
		fileSystem = &fs;
	}
	void TearDown() override {
		// These insertion texts are globals too. Left set, they would slip into the shader sources
		// of the next test that loads a receiver program.
		g_receiverProgramDefines = g_receiverProgramVertexLibrary = g_receiverProgramFragmentLibrary = nullptr;
		RB_ShadowMapFreeProgram();
		RB_PointShadowMapFreeProgram();
		RB_MaterialInteractionFreeProgram();
		RB_ShadowMapFreePBRPrograms();
		fileSystem = savedFileSystem;
		tr.videoRestartCount = savedVideoGeneration;
		tr.glContextGeneration = savedContextGeneration;
		BackEndTest::TearDown();
	}
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedVideoGeneration = 0;
	int32_t savedContextGeneration = 0;
};

TEST_F(ReceiverProgramsTest, TheShaderStringsComeInTheirOrder) {
	// Replaces the recorder's entry, because this test needs the text and the lengths of each
	// string and not merely the fact of the call.
	glShaderSourceARB = RpCaptureShaderSource;
	// version, define and library are arguments of RB_ReceiverShaderSource, while defines travels
	// through g_receiverProgramDefines. Null means that the text is absent.
	struct Case {
		const char *what;
		const char *text, *version, *define, *defines, *library;
		std::vector<std::string> strings;
		std::vector<int> lengths;
	};
	// The file's own first line is a slice of a longer text and so needs a length: "#version 120"
	// plus its newline is 13. A replacement version line is a string of its own and gets -1. The
	// order is first line, define, defines, rest of the file, library. The rest is passed even
	// when it is empty, and a file without a newline goes through whole with nothing inserted.
	const Case cases[] = {
	    {"no newline: one string", "#version 120 void main(){}", "#version 130\n", "#define A 1\n", "D\n", "L\n",
	     {"#version 120 void main(){}"}, {-1}},
	    {"the file alone", "#version 120\nbody\n", nullptr, nullptr, nullptr, "L\n", {"#version 120\n", "body\n"}, {13, -1}},
	    {"a define after the first line", "#version 120\nbody", nullptr, "#define A 1\n", nullptr, nullptr,
	     {"#version 120\n", "#define A 1\n", "body"}, {13, -1, -1}},
	    {"version in place of the first line", "#version 120\nbody", "#version 130\n", "#define A 1\n", nullptr, nullptr,
	     {"#version 130\n", "#define A 1\n", "body"}, {-1, -1, -1}},
	    {"all three insertion texts", "#version 120\nbody", nullptr, "#define A 1\n", "D\n", "L\n",
	     {"#version 120\n", "#define A 1\n", "D\n", "body", "L\n"}, {13, -1, -1, -1, -1}},
	    {"the library only with the defines", "#version 120\nbody", nullptr, nullptr, nullptr, "L\n",
	     {"#version 120\n", "body"}, {13, -1}},
	    {"a newline at the end alone", "\n", nullptr, nullptr, "D\n", nullptr, {"\n", "D\n", ""}, {1, -1, -1}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		g_receiverProgramDefines = c.defines;
		RB_ReceiverShaderSource(7, c.text, c.version, c.define, c.library);
		EXPECT_EQ(rpCapturedStrings, c.strings);
		EXPECT_EQ(rpCapturedLengths, c.lengths);
	}
}

TEST_F(ReceiverProgramsTest, TheInfoLogIsReadWithinItsBounds) {
	// reported is the log length that GL claims, and requested is the buffer size the reader
	// should then ask for.
	struct Case {
		int reported;
		const char *warning;
		int requested; // -1: not read
	};
	// GL counts the terminating zero in the log length, so 1 already means an empty log and
	// nothing is read. The cap is 1048576: that length is still read as normal, one more brings
	// the truncation warning, and the request stays at the cap. A length of 2 leaves room for one
	// character, so "bad" comes back as "b".
	const Case cases[] = {
	    {3000000, "GLSL fragment shader compile error in 'p' has oversized info log (3000000 bytes), truncating", 1048576},
	    {1048577, "has oversized info log (1048577 bytes), truncating", 1048576},
	    {1048576, "GLSL fragment shader compile error in 'p':\nbad", 1048576},
	    {1, "GLSL fragment shader compile error in 'p' (no info log)", -1},
	    {0, "(no info log)", -1},
	    {-1, "(no info log)", -1},
	    {2, "GLSL fragment shader compile error in 'p':\nb", 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.reported);
		// Both the recorded calls and the warnings start afresh in each round; otherwise the check
		// for exactly one read would count earlier rounds.
		recGL::Reset();
		Common().Clear();
		recGL::State().objectParameters[{5u, uint32_t(GL_OBJECT_INFO_LOG_LENGTH_ARB)}] = c.reported;
		recGL::State().infoLogs[5] = "bad";
		RB_ShadowMapPrintInfoLog(5, "fragment shader compile", "p");
		EXPECT_TRUE(Common().Warned(c.warning)) << Common().WarningLines();
		const recGLCalls reads = recGL::Named("glGetInfoLogARB");
		if (c.requested < 0) {
			EXPECT_TRUE(reads.empty());
		} else {
			ASSERT_EQ(reads.size(), 1u);
			// Argument 1 of glGetInfoLogARB is the maximum length, that is, the size of the
			// buffer.
			EXPECT_EQ(reads[0].Int(1), c.requested);
		}
	}
}

TEST_F(ReceiverProgramsTest, ThePBRFreesLeaveTheStockRecordsByteForByte) {
	// Gives a record three neighbouring names, so that a deleted number tells which object it was:
	// base 30 means program 30, vertex shader 31 and fragment shader 32.
	const auto filled = [](uint32_t base) {
		glslProgramRecord_s record = g_shadowMapProgram;
		record.program = base;
		record.vertexShader = base + 1;
		record.fragmentShader = base + 2;
		record.generation = tr.videoRestartCount;
		record.loaded = true;
		record.depthCompare = true;
		for (int i = 0; i < GLSL_PROGRAM_MAX_UNIFORMS; i++) {
			record.uniforms[i] = int(base) + i;
		}
		return record;
	};
	g_shadowMapProgram = filled(10);
	g_pointShadowMapProgram = filled(20);
	g_shadowMapPBRProgram = filled(30);
	g_pointShadowMapPBRProgram = filled(40);
	// This 40 is the current video generation from SetUp, not the base of the record above. It
	// marks both PBR builds as already attempted.
	g_shadowMapPBRAttempt = g_pointShadowMapPBRAttempt = 40;
	// Snapshots taken before the free. The comparison covers whole records, so a change to any
	// uniform slot or flag of the stock programs would show.
	const glslProgramRecord_s projected = g_shadowMapProgram, point = g_pointShadowMapProgram;
	RB_ShadowMapFreePBRPrograms();
	EXPECT_EQ(std::memcmp(&projected, &g_shadowMapProgram, sizeof(projected)), 0);
	EXPECT_EQ(std::memcmp(&point, &g_pointShadowMapProgram, sizeof(point)), 0);
	EXPECT_EQ(g_shadowMapPBRProgram.program, 0u);
	EXPECT_EQ(g_pointShadowMapPBRProgram.program, 0u);
	EXPECT_FALSE(g_shadowMapPBRProgram.loaded);
	// The attempt marks have to go back along with the records. Left at 40 they would still name
	// the current generation.
	EXPECT_EQ(g_shadowMapPBRAttempt, -1);
	EXPECT_EQ(g_pointShadowMapPBRAttempt, -1);
	std::vector<int64_t> deleted;
	for (const recGLCall_t &call : recGL::Named("glDeleteObjectARB")) {
		deleted.push_back(call.Int(0));
	}
	// Projected goes before point, and within each record the vertex shader, the fragment shader
	// and then the program. None of the stock names 10 to 12 or 20 to 22 may appear.
	EXPECT_EQ(deleted, (std::vector<int64_t>{31, 32, 30, 41, 42, 40}));
	// The stock frees clear them; the material record keeps -1 so that it builds again.
	RB_ShadowMapFreeProgram();
	RB_MaterialInteractionFreeProgram();
	EXPECT_EQ(g_shadowMapProgram.program, 0u);
	EXPECT_EQ(g_shadowMapProgram.generation, 0);
	EXPECT_EQ(g_materialInteractionProgram.generation, -1);
}

TEST_F(ReceiverProgramsTest, UniformsAreLookedUpInTableOrderAndAFailedMaterialBuildWaitsForTheNextGeneration) {
	fs.AddFile("glprogs/material_interaction.vs", "#version 120\nvoid main() { gl_Position = ftransform(); }\n");
	fs.AddFile("glprogs/material_interaction.fs", "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
	// Only two names have a location. The others are expected to come back as -1, which the
	// setters treat as a uniform to skip.
	recGL::State().uniformLocations = {{"uCelParams", 3}, {"uLocalLightOrigin", 9}};
	ASSERT_TRUE(RB_MaterialInteractionLoadProgram());
	EXPECT_NE(Common().Output().find("Loaded GLSL program 'glprogs/material_interaction'\n"), std::string::npos);
	std::vector<std::string> asked;
	for (const recGLCall_t &call : recGL::Named("glGetUniformLocationARB")) {
		asked.push_back(static_cast<const char *>(call.Arg(1).p));
	}
	// Compares the whole sequence, so a missing, repeated or reordered lookup fails. The order
	// matters because the table index is also the slot in the record's uniforms array.
	EXPECT_EQ(asked, std::vector<std::string>(rb_materialInteractionUniformNames,
	                                          rb_materialInteractionUniformNames + MI_UNIFORM_COUNT));
	// For example, uCelParams sits at index MI_CEL_PARAMS and must hold 3; a lookup stored one
	// slot off would put the 3 under another name.
	for (int i = 0; i < MI_UNIFORM_COUNT; i++) {
		const int want = i == MI_CEL_PARAMS ? 3 : i == MI_LOCAL_LIGHT_ORIGIN ? 9 : -1;
		EXPECT_EQ(g_materialInteractionProgram.uniforms[i], want) << rb_materialInteractionUniformNames[i];
	}
	// Each file went as one string.
	for (const recGLCall_t &call : recGL::Named("glShaderSourceARB")) {
		// Argument 1 is the string count. The material program takes no inserted texts, so its
		// first line is not split off.
		EXPECT_EQ(call.Int(1), 1);
	}

	// A failed build is not retried in the same video generation; the receivers are.
	tr.videoRestartCount++;
	fs.RemoveFile("glprogs/material_interaction.fs");
	Common().Clear();
	const char materialMissing[] = "Couldn't load enhanced material GLSL sources 'glprogs/material_interaction.vs' and "
	                               "'glprogs/material_interaction.fs'";
	const char projectedMissing[] =
	    "Couldn't load shadow-map GLSL sources 'glprogs/shadow_interaction.vs' and 'glprogs/shadow_interaction.fs'";
	const char pointMissing[] = "Couldn't load point shadow-map GLSL sources 'glprogs/shadow_point_interaction.vs' and "
	                            "'glprogs/shadow_point_interaction.fs'";
	// Three requests in one generation separate the two policies: the material loader warns once,
	// while each receiver loader warns every time.
	for (int request = 0; request < 3; request++) {
		EXPECT_FALSE(RB_MaterialInteractionLoadProgram());
		EXPECT_FALSE(RB_ShadowMapLoadProgram());
		EXPECT_FALSE(RB_PointShadowMapLoadProgram());
	}
	// Each comparison adds 0 or 1, so these count the warning lines that contain the given
	// message.
	int material = 0, projected = 0, point = 0;
	for (const std::string &line : Common().warnings) {
		material += line.find(materialMissing) != std::string::npos;
		projected += line.find(projectedMissing) != std::string::npos;
		point += line.find(pointMissing) != std::string::npos;
	}
	EXPECT_EQ(material, 1) << Common().WarningLines();
	EXPECT_EQ(projected, 3);
	EXPECT_EQ(point, 3);
	// The failed build stamps the record with the current generation, and that stamp is what holds
	// back the later requests.
	EXPECT_EQ(g_materialInteractionProgram.generation, tr.videoRestartCount);
	// The program report reads the failures of this video generation, whatever the context's.
	tr.glContextGeneration = 1;
	// Emptied so that the output holds the report alone, and so that the warning count at the end
	// of the test starts from zero.
	Common().Clear();
	R_ReportShaderPrograms_f(kaCmdArgs());
	const std::string report = Common().Output();
	for (const char *line : {"GLSL shadow projected: invalid\n", "GLSL shadow point: invalid\n",
	                         "GLSL material interaction: invalid\n"}) {
		EXPECT_NE(report.find(line), std::string::npos) << report;
	}
	// A new generation allows one more attempt. The source is still missing, so exactly one
	// warning follows.
	tr.videoRestartCount++;
	EXPECT_FALSE(RB_MaterialInteractionLoadProgram());
	EXPECT_EQ(Common().warnings.size(), 1u);
}

TEST_F(ReceiverProgramsTest, TheColourCubeDecisionAsOneTable) {
	glConfig.glVersion = 4.5f;
	const char *const samplers[] = {"r_shadowMapDebugOverlay",        "r_rendererSharedWorldInteraction",
	                                "r_rendererModernVisible",        "r_rendererModernVisibleDepth",
	                                "r_rendererModernDeferred",       "r_rendererForwardPlus"};
	// pointCompare and depthOnly are the cvar settings. needed is the expected answer of
	// RB_PointShadowMapColorCubeNeeded.
	struct Case {
		const char *what;
		bool depthOnly, pointCompare;
		int sampler;                  // index into samplers, -1 none
		bool depthOnlyRefusedNow;     // the record belongs to this generation and says unavailable
		bool depthOnlyRefusedEarlier; // the same refusal, of an earlier generation
		bool needed;
	};
	// The colour cube can be dropped only when depth-only cubes and point compare are both on, no
	// refusal stands for this generation and none of the six samplers is enabled. Each later row
	// breaks one of these conditions by itself, except the earlier refusal, which no longer
	// counts.
	const Case cases[] = {
	    {"nothing samples it", true, true, -1, false, false, false},
	    {"depth-only cubes off", false, true, -1, false, false, true},
	    {"point compare off", true, false, -1, false, false, true},
	    {"depth-only refused in this generation", true, true, -1, true, false, true},
	    {"refused in an earlier generation", true, true, -1, false, true, false},
	    {"debug overlay", true, true, 0, false, false, true},
	    {"shared world interaction", true, true, 1, false, false, true},
	    {"modern visible", true, true, 2, false, false, true},
	    {"modern visible depth", true, true, 3, false, false, true},
	    {"modern deferred", true, true, 4, false, false, true},
	    {"forward plus", true, true, 5, false, false, true},
	};
	// The fixture does not save this pair, so the test restores it itself.
	const bool savedAvailable = g_pointShadowMapDepthOnlyAvailable;
	const int32_t savedGeneration = g_pointShadowMapDepthOnlyAvailableGeneration;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", c.depthOnly);
		cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", c.pointCompare);
		// Writes all six cvars in every round, which also switches off the one the previous case
		// turned on. With -1 no index matches and all are off.
		for (int i = 0; i < 6; i++) {
			cvarSystem->SetCVarBool(samplers[i], i == c.sampler);
		}
		g_pointShadowMapDepthOnlyAvailable = !(c.depthOnlyRefusedNow || c.depthOnlyRefusedEarlier);
		// With the generation at 40, a current refusal is stamped 40 and an earlier one 39. Both
		// say unavailable, so the stamp alone decides between them.
		g_pointShadowMapDepthOnlyAvailableGeneration =
		    c.depthOnlyRefusedNow ? tr.videoRestartCount : c.depthOnlyRefusedEarlier ? tr.videoRestartCount - 1 : -1;
		EXPECT_EQ(RB_PointShadowMapColorCubeNeeded(), c.needed);
	}
	g_pointShadowMapDepthOnlyAvailable = savedAvailable;
	g_pointShadowMapDepthOnlyAvailableGeneration = savedGeneration;
}

TEST_F(ReceiverProgramsTest, TheSettersSetWhatTheyAreGiven) {
	// Collects the scalar uniform calls as (location, value) pairs in call order, so the
	// comparisons below check the order as well as the values.
	const auto floats = [] {
		std::vector<std::pair<int64_t, double>> out;
		for (const recGLCall_t &call : recGL::Named("glUniform1fARB")) {
			out.emplace_back(call.Int(0), call.Number(1));
		}
		return out;
	};
	// Enhancement: stock values, then the clamped cvars in the order enhanced, scale, boost, fresnel.
	cvarSystem->SetCVarBool("r_enhancedMaterials", true);
	cvarSystem->SetCVarFloat("r_enhancedMaterialNormalScale", 7.0f);
	cvarSystem->SetCVarFloat("r_enhancedMaterialSpecularBoost", -2.0f);
	cvarSystem->SetCVarFloat("r_enhancedMaterialFresnel", 0.25f);
	// The locations are scale 2, boost 3, fresnel 4 and enhanced 1. The final true asks for the
	// stock values, which win although r_enhancedMaterials is on.
	RB_MaterialInteractionSetEnhancementUniforms(2, 3, 4, 1, true);
	EXPECT_EQ(floats(), (std::vector<std::pair<int64_t, double>>{{1, 0.0}, {2, 1.0}, {3, 1.0}, {4, 0.0}}));
	recGL::Clear();
	RB_MaterialInteractionSetEnhancementUniforms(2, -1, 4, 1, false);
	// The scale of 7 is clamped to 2, and 0.25 is within range and passes unchanged. Location -1
	// drops the boost call without shifting the others.
	EXPECT_EQ(floats(), (std::vector<std::pair<int64_t, double>>{{1, 1.0}, {2, 2.0}, {4, 0.25}}));
	recGL::Clear();
	// Without GLSL the stock values are set again, even though the cvar is on and stock values
	// were not asked for.
	glConfig.hasGlsl = false;
	RB_MaterialInteractionSetEnhancementUniforms(2, 3, 4, 1, false);
	EXPECT_EQ(floats(), (std::vector<std::pair<int64_t, double>>{{1, 0.0}, {2, 1.0}, {3, 1.0}, {4, 0.0}}));

	// Cel: (1, bands, specular, softness) for a banded world surface, (0, bands, 0, 0) otherwise.
	kaMaterial opaque;
	MaterialBuilder(opaque).AddStage();
	srfTriangles_s tri{};
	tri.numIndexes = 3;
	viewEntity_s worldSpace;
	drawSurf_s surface;
	surface.entity = &worldSpace;
	surface.triangles = &tri;
	surface.surfMaterial = &opaque;
	cvarSystem->SetCVarInteger("r_celShadingSteps", 5);
	cvarSystem->SetCVarFloat("r_celShadingSoftness", 0.25f);
	cvarSystem->SetCVarBool("r_celShadingWorld", true);
	// Each expected call is the location 6 followed by the four components. Switching the bands
	// off zeroes the specular and softness components as well, but the step count of 5 stays.
	const struct {
		bool bands, specular;
		recGLCall_t want;
	} celCases[] = {
	    {true, true, {"glUniform4fARB", {6, 1.0, 5.0, 1.0, 0.25}}},
	    {true, false, {"glUniform4fARB", {6, 1.0, 5.0, 0.0, 0.25}}},
	    {false, true, {"glUniform4fARB", {6, 0.0, 5.0, 0.0, 0.0}}},
	};
	for (const auto &c : celCases) {
		cvarSystem->SetCVarBool("r_celShadingBands", c.bands);
		cvarSystem->SetCVarBool("r_celShadingSpecular", c.specular);
		recGL::Clear();
		RB_SetCelInteractionUniform(6, &surface);
		EXPECT_EQ(recGL::Named("glUniform4fARB"), (recGLCalls{c.want}));
	}
	opaque.FreeData();

	// Texture rows: identity without a matrix, the matrix's rows with one; -1 skipped.
	glUniform4fvARB = RpCaptureUniform4fv;
	// Takes the captured rows and leaves the list empty, so each check sees only the calls made
	// since the previous one.
	const auto rows = [] {
		std::vector<std::vector<double>> out;
		out.swap(rpCapturedRows);
		return out;
	};
	// A zeroed stage has no texture matrix, so the identity rows are written and the registers may
	// be null.
	shaderStage_t stage = {};
	RB_ShadowMapSetTexCoordUniforms(7, 8, nullptr, &stage);
	EXPECT_EQ(rows(), (std::vector<std::vector<double>>{{7, 1, 0, 0, 0}, {8, 0, 1, 0, 0}}));
	// The stage's matrix entries are indices into this array, not values: entry 2 reads 2.0 and
	// entry 3 reads 0.5.
	float registers[8] = {0.0f, 1.0f, 2.0f, 0.5f, 3.0f, 4.0f, 0.0f, 0.0f};
	stage.texture.hasMatrix = true;
	stage.texture.matrix[0][0] = 2; // registers: s = 2 s + 0.5 t + 3, t = 0.5 s + 1 t + 4
	stage.texture.matrix[0][1] = 3;
	stage.texture.matrix[0][2] = 4;
	stage.texture.matrix[1][0] = 3;
	stage.texture.matrix[1][1] = 1;
	stage.texture.matrix[1][2] = 5;
	float m[16];
	RB_GetShaderTextureMatrix(registers, &stage.texture, m);
	RB_ShadowMapSetTexCoordUniforms(-1, 8, registers, &stage);
	// The matrix is column-major, so its second row lies at 1, 5, 9 and 13, and its first row at
	// 0, 4, 8 and 12. The location of -1 leaves the t row as the only upload.
	EXPECT_EQ(rows(), (std::vector<std::vector<double>>{{8, m[1], m[5], m[9], m[13]}}));
	EXPECT_NE(m[0], 1.0f); // the matrix is not the identity
	RB_ShadowMapSetTexCoordUniforms(7, -1, registers, &stage);
	EXPECT_EQ(rows(), (std::vector<std::vector<double>>{{7, m[0], m[4], m[8], m[12]}}));

	// Texture binding: a name of -1 or 0 stays invalid; a width of 0 takes the upload width.
	kaImage image("_rpTest");
	image.opts.width = 256;
	image.opts.height = 128;
	struct Case {
		int texnum, width, height;
		bool usable, valid;
		int wantWidth, wantHeight;
	};
	// The fallback works per dimension and only for a valid binding: width 0 with height 32 gives
	// 256 by 32, and -5 counts as missing just like 0. An invalid binding keeps the size it was
	// given, so the first case stays 0 by 0. The last case has a good name but is marked unusable,
	// which alone makes it invalid.
	for (const Case &c : {Case{-1, 0, 0, true, false, 0, 0}, Case{0, 64, 64, true, false, 64, 64},
	                      Case{12, 0, 32, true, true, 256, 32}, Case{12, -5, 0, true, true, 256, 128},
	                      Case{12, 16, 16, false, false, 16, 16}}) {
		SCOPED_TRACE(c.texnum);
		image.texnum = c.texnum;
		rendererShadowTextureBinding_s binding;
		// Fills the binding with a junk pattern, so a field that the function fails to write does
		// not pass as a zero.
		std::memset(&binding, 0x5a, sizeof(binding));
		RB_ShadowMapFillTextureBinding(binding, &image, GL_TEXTURE_CUBE_MAP, c.width, c.height, c.usable);
		EXPECT_EQ(binding.bound, c.valid);
		EXPECT_EQ(binding.texture, c.valid ? uint32_t(c.texnum) : 0u);
		EXPECT_EQ(binding.target, uint32_t(GL_TEXTURE_CUBE_MAP));
		EXPECT_EQ(binding.width, c.wantWidth);
		EXPECT_EQ(binding.height, c.wantHeight);
	}
	// The number 12 was never created through this image, so the name is reset before the image
	// goes out of scope.
	image.texnum = kaImage::TEXTURE_NOT_LOADED;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
