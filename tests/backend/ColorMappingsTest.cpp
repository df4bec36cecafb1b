// The whole-picture finishes over the recording GL layer: when the colour mappings, the CRT look and
// the underwater view draw and what they send, the order at the swap, and the built-in program's
// build, messages and release.
#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "backend/UniformUploads.h"
#include "engine/files/File_Memory.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/ColorMappings.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace finishes {

// Install gives each name the location 30 plus its place in this list, so gamma, at index 2, gets
// 32. The program test puts that number back by hand after erasing it, so a name inserted ahead of
// gamma has to be matched there.
const char *const UNIFORMS[] = {"Scene",          "brightness",      "gamma",         "invTexSize",
                                "crtAmount",      "scanlineStrength", "maskStrength", "curvature",
                                "chromaticAberration", "timeSeconds", "texScale",      "depthProjection",
                                "underwaterAmount", "underwaterTint", "fogParams",     "effectParams0",
                                "effectParams1",  "SceneDepth"};
// Settings that SetUp records and TearDown writes back. A test that changes another setting has to
// add it here, or the value leaks into the tests that run after it.
const char *const CVARS[] = {"r_brightness", "r_gamma",          "r_crt",          "r_crtAmount",
                             "r_crtScanlineStrength", "r_skipPostProcess", "r_underwater", "r_underwaterWarp",
                             "r_underwaterVisibility", "r_frontBuffer"};

// Fixture that swaps the engine's globals for known ones: a fake file system, a fixed context
// generation, an in-memory render log and a small view with one entity. The tests take a pass's
// name in that log as the sign that it drew, and read what it sent from uniformUploads::values.
class ColorMappingsTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		R_SelectImageStorage(&R_GLImageStorage());
		for (const char *name : CVARS) {
			saved[name] = cvarSystem->GetCVarString(name);
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		// The CRT and underwater programs get placeholder sources here. The colour mapping program
		// needs none, since its sources are built in.
		for (const char *name : {"crt", "underwater"}) {
			fs.AddFile((std::string("glprogs/") + name + ".vs").c_str(), "void main() {}\n");
			fs.AddFile((std::string("glprogs/") + name + ".fs").c_str(), "void main() {}\n");
		}
		savedGeneration = tr.glContextGeneration;
		// A fixed generation gives the program test a known start from which to play a new
		// context.
		tr.glContextGeneration = 7;
		uniformUploads::Install(UNIFORMS, int(sizeof(UNIFORMS) / sizeof(UNIFORMS[0])), 30);
		glConfig.hasGlsl = true;
		glConfig.maxTextureSize = 16384;
		savedLog = tr.logFile;
		tr.logFile = &log;
		savedUnderwater[0] = tr.underwaterFraction;
		savedUnderwater[1] = tr.underwaterVisibilityScale;
		// Rectangle edges are inclusive: 0 to 319 and 0 to 199 make a window of 320 by 200, the
		// aspect the underwater test expects in fogParams.
		view.viewportRect = {0, 0, 319, 199, 0.0f, 1.0f};
		view.clipRect = {0, 0, 319, 199, 0.0f, 1.0f};
		view.entities = &entity;
		// These two projection entries are what the underwater pass sends as depthProjection.
		view.projectionMat[10] = -1.0f;
		view.projectionMat[14] = -6.0f;
		backEnd.viewDef = &view;
		// Effect time comes from the frame count, so 120 frames at a sixtieth of a second make 2
		// seconds whatever the machine's speed.
		backEnd.frameCount = 120;
		uniformUploads::values.clear();
		Common().Clear();
	}
	void TearDown() override {
		// Goes first, while the generation is still the one the program was built in. After the
		// generation is put back, the handles would count as another context's and be forgotten
		// without being deleted.
		RB_FreeColorMappingProgram();
		tr.logFile = savedLog;
		tr.underwaterFraction = savedUnderwater[0];
		tr.underwaterVisibilityScale = savedUnderwater[1];
		for (const auto &[name, value] : saved) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		BackEndImagesTest::TearDown();
	}
	static void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }
	// An unused log may have no buffer yet, and std::string must not be built from a null pointer,
	// hence the substitute.
	std::string Log() {
		return std::string(log.GetDataPtr() != nullptr ? log.GetDataPtr() : "", static_cast<size_t>(log.Length()));
	}
	// Drops what has been recorded so that the next checks see one call only. The built program,
	// the settings and the values planted in recGL::State() survive, which is why a test can plant
	// a failure before calling this.
	void Fresh() {
		log.Clear();
		recGL::Clear();
		uniformUploads::values.clear();
		Common().Clear();
	}
	static bool Has(const std::string &text, const char *needle) { return text.find(needle) != std::string::npos; }
	// Counts the lines that hold the text, so a line holding it twice still counts once.
	static int Count(const std::vector<std::string> &lines, const char *needle) {
		int n = 0;
		for (const std::string &line : lines) {
			n += Has(line, needle) ? 1 : 0;
		}
		return n;
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int savedGeneration = 0;
	std::map<std::string, std::string> saved;
	kaFile_Memory log{"finishes.log"};
	kaFile *savedLog = nullptr;
	float savedUnderwater[2] = {};
	viewDef_s view;
	viewEntity_s entity;
};

// Values within a small distance of 1 count as the identity: 1.00005 is off by 0.00005 and draws
// nothing. A brightness of 40 arrives as 2 because the setting's range cuts it before the pass's
// own limit of 16 can matter.
TEST_F(ColorMappingsTest, ColourMappingsDrawOnlyAwayFromTheIdentityAndSendTheClampedValues) {
	const struct {
		const char *brightness, *gamma;
		bool drawn;
		float b, g;
	} rows[] = {
	    {"1", "1", false, 0, 0},
	    {"1.00005", "1.00005", false, 0, 0},
	    {"1.5", "1", true, 1.5f, 1.0f},
	    {"1", "2", true, 1.0f, 2.0f},
	    {"40", "1", true, 2.0f, 1.0f}, // the setting's own range
	};
	for (const auto &row : rows) {
		Set("r_brightness", row.brightness);
		Set("r_gamma", row.gamma);
		Fresh();
		RB_ApplyColorMappingsToBackBuffer();
		const std::string what = std::string(row.brightness) + " " + row.gamma;
		EXPECT_EQ(Has(Log(), "RB_ApplyColorMappingsToBackBuffer"), row.drawn) << what;
		// Immediate mode and vertex arrays both count as drawing, so the check doesn't depend on
		// how the quad is issued.
		EXPECT_EQ(recGL::Count("glBegin") + recGL::Count("glDrawArrays") > 0, row.drawn) << what;
		if (row.drawn) {
			EXPECT_EQ(uniformUploads::values["brightness"], std::vector<double>{row.b}) << what;
			EXPECT_EQ(uniformUploads::values["gamma"], std::vector<double>{row.g}) << what;
			// The whole window is copied, from the default framebuffer.
			const recGLCalls copies = recGL::Named({"glCopyTexSubImage2D", "glCopyTexImage2D"});
			ASSERT_FALSE(copies.empty()) << what;
			EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
		}
	}
}

// Calls the clamp directly, since the settings would cut most of these values first. Brightness is
// held to 0 to 16 and gamma to 0.001 to 3. A NaN ends at the lower bound of each and an infinity
// at the upper.
TEST_F(ColorMappingsTest, ThePassClampsWhatTheSettingsRangeLetsThrough) {
	const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	const struct {
		float brightness, gamma;
		bool drawn;
		float b, g;
	} rows[] = {
	    {40.0f, 1.0f, true, 16.0f, 1.0f},   // clamped: drawn even where the result is the same white
	    {1.0f, 0.0002f, true, 1.0f, 0.001f}, // raised
	    {-3.0f, 1.0f, true, 0.0f, 1.0f},     {nan, nan, true, 0.0f, 0.001f},
	    {inf, inf, true, 16.0f, 3.0f},       {1.00005f, 0.99995f, false, 1.00005f, 0.99995f},
	};
	for (const auto &row : rows) {
		// Starts outside both ranges, so a result left unwritten would show. Both outputs are
		// filled in even when the answer is that nothing needs drawing, as the last row checks.
		float b = -1.0f, g = -1.0f;
		EXPECT_EQ(RB_ColorMappingParms(row.brightness, row.gamma, b, g), row.drawn) << row.brightness;
		EXPECT_EQ(b, row.b) << row.brightness;
		EXPECT_EQ(g, row.g) << row.gamma;
	}
}

TEST_F(ColorMappingsTest, TheProgramIsBuiltOncePerGenerationAndMissingUniformsFreeIt) {
	Set("r_gamma", "2");
	RB_ApplyColorMappingsToBackBuffer();
	// The second call has to reuse the program: one message and one link are expected for the
	// pair.
	RB_ApplyColorMappingsToBackBuffer();
	const char *loaded = "Loaded built-in GLSL program 'builtin/final_color_mapping'";
	EXPECT_EQ(Count(Common().prints, loaded), 1);
	EXPECT_EQ(recGL::Count("glLinkProgramARB"), 1);
	const uint32_t program = rbColorMappingProgram;
	// A new context: the old handles are forgotten, not deleted, and the program is built again.
	tr.glContextGeneration++;
	Fresh();
	RB_ApplyColorMappingsToBackBuffer();
	EXPECT_EQ(recGL::Count("glDeleteObjectARB"), 0);
	EXPECT_EQ(recGL::Count("glLinkProgramARB"), 1);
	EXPECT_EQ(Count(Common().prints, loaded), 1);
	EXPECT_NE(rbColorMappingProgram, 0u);
	// Freed in its own generation: both shaders detached and deleted, then the program.
	Fresh();
	RB_FreeColorMappingProgram();
	EXPECT_EQ(recGL::Count("glDetachObjectARB"), 2);
	EXPECT_EQ(recGL::Count("glDeleteObjectARB"), 3);
	EXPECT_EQ(rbColorMappingProgram, 0u);
	EXPECT_EQ(rbColorMappingGammaLocation, -1);
	(void)program;

	// The program was freed just above, so the next call must build again and look the locations
	// up again, this time without finding gamma.
	recGL::State().uniformLocations.erase("gamma");
	Fresh();
	RB_ApplyColorMappingsToBackBuffer();
	EXPECT_TRUE(Common().Warned("GLSL builtin/final_color_mapping is missing required uniforms"));
	EXPECT_EQ(rbColorMappingProgram, 0u);
	EXPECT_FALSE(Has(Log(), "RB_ApplyColorMappingsToBackBuffer"));

	// A compile failure prints the shader's log and leaves nothing built.
	recGL::State().uniformLocations["gamma"] = 32;
	// Object names are handed out in sequence, so the failure can be planted before the build on
	// the name the fragment shader will get. A build that created another object ahead of that
	// shader would move the failure elsewhere.
	recGL::State().objectParameters[{recGL::State().nextName + 1, GL_OBJECT_COMPILE_STATUS_ARB}] = 0;
	Fresh();
	RB_ApplyColorMappingsToBackBuffer();
	EXPECT_TRUE(Common().Warned("fragment shader compile")) << Common().WarningLines();
	EXPECT_EQ(rbColorMappingProgram, 0u);
}

TEST_F(ColorMappingsTest, WithoutGLSLTheColourMappingsWarnOnce) {
	glConfig.hasGlsl = false;
	Set("r_brightness", "1.5");
	RB_ApplyColorMappingsToBackBuffer();
	// No Fresh between the calls, so the warnings of both add up in one list and a repeated one
	// would make the count 2.
	RB_ApplyColorMappingsToBackBuffer();
	EXPECT_EQ(Count(Common().warnings, "r_brightness/r_gamma require GLSL on this platform backend because native gamma "
	                               "ramps are unavailable"),
	          1);
	EXPECT_FALSE(Has(Log(), "RB_ApplyColorMappingsToBackBuffer"));
}

// The threshold itself is excluded: 0.001 draws nothing and 0.002 does. An amount of 1.5 is sent
// as 1, and r_skipPostProcess turns the pass off even at full strength.
TEST_F(ColorMappingsTest, TheCRTDrawsAboveItsThresholdAndSendsClampedSettings) {
	Set("r_crt", "1");
	Set("r_crtScanlineStrength", "0.4");
	const struct {
		const char *amount, *skip;
		bool drawn;
		float sent;
	} rows[] = {
	    {"0.0005", "0", false, 0}, {"0.001", "0", false, 0}, {"-1", "0", false, 0},
	    {"0.002", "0", true, 0.002f}, {"1.5", "0", true, 1.0f}, {"1", "1", false, 0},
	};
	for (const auto &row : rows) {
		Set("r_crtAmount", row.amount);
		Set("r_skipPostProcess", row.skip);
		Fresh();
		RB_ApplyCRTToBackBuffer();
		EXPECT_EQ(Has(Log(), "RB_ApplyCRTToBackBuffer"), row.drawn) << row.amount << " " << row.skip;
		if (row.drawn) {
			EXPECT_EQ(uniformUploads::values["crtAmount"], std::vector<double>{row.sent}) << row.amount;
			EXPECT_EQ(uniformUploads::values["scanlineStrength"], std::vector<double>{0.4f});
			EXPECT_EQ(uniformUploads::values["timeSeconds"], std::vector<double>{120 * 0.016666668f});
		}
	}
	Set("r_crt", "0");
	// The last row left this at 1, which alone would stop the CRT. It has to be 0 for the check to
	// prove that r_crt does.
	Set("r_skipPostProcess", "0");
	Fresh();
	RB_ApplyCRTToBackBuffer();
	EXPECT_FALSE(Has(Log(), "RB_ApplyCRTToBackBuffer"));
}

// The CRT has to come first so that the colour mappings apply to its result as well. Drawing to
// the front buffer leaves out both passes.
TEST_F(ColorMappingsTest, TheSwapRunsTheCRTThenTheColourMappingsAndSkipPostProcessKeepsOnlyTheMappings) {
	Set("r_crt", "1");
	Set("r_crtAmount", "1");
	Set("r_gamma", "2");
	const struct {
		const char *skip, *front;
		bool crt, mappings;
	} rows[] = {{"0", "0", true, true}, {"1", "0", false, true}, {"0", "1", false, false}};
	for (const auto &row : rows) {
		Set("r_skipPostProcess", row.skip);
		Set("r_frontBuffer", row.front);
		Fresh();
		RB_SwapBuffers(nullptr);
		const std::string text = Log();
		// The log grows in call order, so the offsets of the two names give the order of the
		// passes. They are compared only when both were found.
		const size_t crt = text.find("RB_ApplyCRTToBackBuffer"), mappings = text.find("RB_ApplyColorMappingsToBackBuffer");
		EXPECT_EQ(crt != std::string::npos, row.crt) << row.skip << row.front;
		EXPECT_EQ(mappings != std::string::npos, row.mappings) << row.skip << row.front;
		if (row.crt && row.mappings) {
			EXPECT_LT(crt, mappings);
		}
	}
}

// The warp sent is 0.0035 for each unit of the setting, held to 0 to 4: 2 gives 0.007, 9 counts as
// 4 and gives 0.014, and -1 gives 0. An amount of 0.0008 is still too small to draw.
TEST_F(ColorMappingsTest, TheUnderwaterViewSendsItsParametersAndForgetsTheCapturedColour) {
	const struct {
		float amount;
		const char *warp;
		bool drawn;
		float sentWarp;
	} rows[] = {{0.0f, "1", false, 0}, {0.0008f, "1", false, 0}, {0.5f, "2", true, 0.007f},
	            {0.5f, "0", true, 0.0f},  {0.5f, "9", true, 0.014f}, {1.0f, "-1", true, 0.0f}};
	// The visibility setting multiplies the scale below, so 2 times 300 gives the fog distance of
	// 600 expected in fogParams.
	Set("r_underwaterVisibility", "2");
	// Two channels lie outside 0 to 1 on purpose: 1.5 has to arrive as 1 and -0.5 as 0.
	tr.underwaterColor = kaVec3(0.2f, 1.5f, -0.5f);
	tr.underwaterVisibilityScale = 300.0f;
	for (const auto &row : rows) {
		tr.underwaterFraction = row.amount;
		Set("r_underwaterWarp", row.warp);
		Fresh();
		// Marked as captured before each call, so the 0 checked at the end of the loop can only
		// come from the pass.
		backEnd.currentRenderCopied = 1;
		RB_STD_Underwater();
		EXPECT_EQ(Has(Log(), "RB_STD_Underwater"), row.drawn) << row.amount << " " << row.warp;
		if (!row.drawn) {
			EXPECT_EQ(recGL::Count("glBegin") + recGL::Count("glDrawArrays"), 0);
			continue;
		}
		ASSERT_EQ(uniformUploads::values["effectParams0"].size(), 4u);
		EXPECT_FLOAT_EQ(uniformUploads::values["effectParams0"][0], row.sentWarp) << row.warp;
		EXPECT_EQ(uniformUploads::values["underwaterAmount"], std::vector<double>{row.amount});
		EXPECT_EQ(uniformUploads::values["underwaterTint"], (std::vector<double>{0.2f, 1.0f, 0.0f}));
		EXPECT_EQ(uniformUploads::values["depthProjection"], (std::vector<double>{-1.0f, -6.0f}));
		// The fog distance, whether the depth was captured, the viewport's aspect.
		EXPECT_EQ(uniformUploads::values["fogParams"], (std::vector<double>{600.0f, 1.0f, 320.0f / 200.0f, 0.0f}));
		EXPECT_EQ(backEnd.currentRenderCopied, 0);
	}
	// Off, or with post-processing skipped: nothing.
	tr.underwaterFraction = 1.0f;
	for (const char *cvar : {"r_underwater", "r_skipPostProcess"}) {
		// Both settings go back to the working state first, so each round has one reason for the
		// pass to be off: r_underwater at 0, or r_skipPostProcess at 1.
		Set("r_underwater", "1");
		Set("r_skipPostProcess", "0");
		Set(cvar, strcmp(cvar, "r_underwater") == 0 ? "0" : "1");
		Fresh();
		RB_STD_Underwater();
		EXPECT_FALSE(Has(Log(), "RB_STD_Underwater")) << cvar;
		EXPECT_FALSE(RB_UnderwaterViewAvailable()) << cvar;
	}
}

} // namespace finishes

}  // namespace VELMOR_FILE_SCOPE
