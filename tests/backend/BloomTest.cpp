// The bloom, tone-mapping and auto-exposure pass over the recording GL layer: its entry conditions
// and pyramid sizes as one table against bloom_reference.py, the passes' targets, sources and
// uniforms, the exposure over a run of frames against the reference (late and synchronous reads),
// the read-back buffers and their failures, the composite's units and sRGB rule, the silent partial
// failures, the shutdown and the graphics report's line.
#include <GL/glew.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/Bloom.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace bloom {

// SetUp gives these names a vertex and a fragment source in the fake file system. A test takes a
// stage out by removing one of its two files again.
const char *const PROGRAMS[] = {"bloom_extract", "bloom_downsample", "bloom_blur", "hdr_luminance", "bloom"};
// A name's position here fixes its location: SetUp hands out 10 plus the index, so "invTexSize" is
// 10 and "bloomThreshold" is 11. NameOf turns a recorded location back into its name, which works
// because no two names share a location. The order itself carries no meaning.
const char *const UNIFORMS[] = {
    "invTexSize",      "bloomThreshold",  "bloomSoftKnee", "blurAxis",      "blurRadius",     "sourceIsColor",
    "bloomIntensity",  "bloomEnabled",    "toneMapEnabled", "hdrExposure",  "hdrWhitePoint",  "hdrLift",
    "hdrPostGamma",    "hdrGain",         "hdrVibrance",   "hdrSaturation", "hdrContrast",    "hdrHighlightDesaturation",
    "hdrGamutCompression", "hdrDebugView", "bloomWeight0", "bloomWeight1",  "bloomWeight2",   "bloomWeight3",
    "bloomWeight4",    "hdrLinearScene",  "Scene",         "BloomTex0",     "BloomTex1",      "BloomTex2",
    "BloomTex3",       "BloomTex4"};
// SetUp saves the values of these cvars and TearDown writes them back. The entry-condition table
// also resets them before each row, so a cvar that a new row sets must be listed here or its value
// reaches the rows after it.
const char *const CVARS[] = {"r_bloom", "r_bloomIntensity", "r_bloomMipCount", "r_bloomRadius", "r_hdrToneMap",
                             "r_hdrDebugView", "r_hdrAutoExposure", "r_hdrAutoExposureAsync", "r_hdrExposure",
                             "r_hdrMinExposure", "r_hdrMaxExposure", "r_hdrKeyValue", "r_skipPostProcess",
                             "r_hdrWhitePoint", "r_hdrLift", "r_hdrGamutCompression"};

// The two-component uploads with their values (the recorders keep only the pointer).
void GLAPIENTRY RecordUniform2fv(GLint location, GLsizei, const GLfloat *v) {
	// The count is ignored and one pair is stored, so an array upload would show its first element
	// alone.
	recGL::Append("glUniform2fvARB", {location, double(v[0]), double(v[1])});
}

// One quad drawn: the program, framebuffer and viewport it drew with, the textures of its units and
// the uniforms uploaded since its program was bound (by name).
struct pass_t {
	int64_t program = 0;
	int64_t framebuffer = 0;
	// In the order of glViewport's arguments: x, y, width, height.
	int viewport[4] = {};
	// Units without a texture have no entry once Passes has finished a quad, so at() on an empty
	// unit throws instead of giving 0.
	std::map<int, int64_t> units;
	// One value for a float uniform, two for a vector uniform.
	std::map<std::string, std::vector<double>> uniforms;
};

// Runs the pass against fake shader files and recorded GL. No shader is executed here: a test
// feeds the measured luminance in through readPixelValues, and reads the outcome from the replayed
// quads and from the pass's own globals.
class BloomTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		// The base comes first because it selects the recording image storage, which the next step
		// replaces, and because it sets up the registry and the cleared backEnd that the rest of
		// this method fills in.
		BackEndImagesTest::SetUp();
		// Textures as GL objects, so that binding them reaches the call list.
		R_SelectImageStorage(&R_GLImageStorage());
		for (const char *name : CVARS) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		savedGeneration = tr.glContextGeneration;
		// A fixed generation to start from; the shutdown test raises it to act as a new context.
		tr.glContextGeneration = 3;
		// The pass keeps its targets, buffers and exposure in globals, so whatever an earlier test
		// left there is dropped before this one starts.
		RB_ShutdownScenePostProcess();
		for (const char *name : PROGRAMS) {
			AddProgram(name);
		}
		for (int i = 0; i < int(sizeof(UNIFORMS) / sizeof(UNIFORMS[0])); i++) {
			recGL::State().uniformLocations[UNIFORMS[i]] = 10 + i;
		}
		glUniform2fvARB = RecordUniform2fv;
		glConfig.hasGlsl = true;
		glConfig.hasPixelBuffers = true;
		glConfig.maxTextureSize = 16384;
		View(640, 480);
		// backEnd points into the fixture from here on. The base's TearDown clears backEnd before
		// the fixture's members are destroyed, so the pointer does not outlive the view.
		backEnd.viewDef = &view;
		backEnd.frameCount = 8;
		// Automatic exposure depends on this record: without the hand-off the exposure stays at 1
		// and no luminance level is drawn.
		SetHandoff(true);
		Common().Clear();
	}
	void TearDown() override {
		// Shut down while the image registry and the fake file system are still in place; the
		// base's TearDown, which takes the registry down, has to come last.
		RB_ShutdownScenePostProcess();
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		SetHandoff(false);
		BackEndImagesTest::TearDown();
	}

	void AddProgram(const std::string &name) {
		fs.AddFile(("glprogs/" + name + ".vs").c_str(), "void main() {}\n");
		fs.AddFile(("glprogs/" + name + ".fs").c_str(), "void main() {}\n");
	}
	void View(int width, int height) {
		// The rectangle's corners are inclusive, hence the minus one: 640 x 480 becomes 0, 0, 639,
		// 479. The 16-bit corners limit a size to 32768.
		view.viewportRect = {0, 0, int16_t(width - 1), int16_t(height - 1), 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.entities = &entity;
	}
	static void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }

	// The stage's program object, once validated.
	static int64_t Program(const newShaderStage_t &stage) { return stage.glslProgramObject; }

	static std::string NameOf(int64_t location) {
		for (const auto &[name, at] : recGL::State().uniformLocations) {
			if (at == location) {
				return name;
			}
		}
		return "?";
	}
	// Forgets the calls; what the back end's units hold now is where the passes' replay starts (its
	// texture cache leaves out the binds that would repeat it).
	static void ClearCalls() {
		recGL::Clear();
		startUnit = backEnd.currentTextureUnit;
		startUnits.clear();
		for (int unit = 0; unit < MAX_TRACKED_TEXTURE_UNITS; unit++) {
			startUnits[unit] = backEnd.textureUnits[unit].current2DMap;
		}
	}
	// Every quad drawn since the calls were cleared.
	static std::vector<pass_t> Passes() {
		// Replays the calls as a small state machine. Framebuffer, viewport, units and program
		// carry over from quad to quad, and glBegin takes a snapshot of them. The framebuffer
		// starts at 0 and the viewport at zeros, whatever was bound before ClearCalls, so a quad
		// drawn without binding its target again would show as the window's.
		std::vector<pass_t> passes;
		pass_t current;
		current.units = startUnits;
		int unit = startUnit;
		for (const recGLCall_t &call : recGL::Calls()) {
			const std::string name = call.name;
			if (name == "glBindFramebuffer") {
				current.framebuffer = call.Int(1);
			} else if (name == "glViewport") {
				for (int i = 0; i < 4; i++) {
					current.viewport[i] = int(call.Int(i));
				}
			} else if (name == "glActiveTextureARB") {
				unit = int(call.Int(0) - GL_TEXTURE0);
			} else if (name == "glBindTexture") {
				current.units[unit] = call.Int(1);
			} else if (name == "glUseProgramObjectARB") {
				current.program = call.Int(0);
				// Dropping the uniforms at a program bind keeps one pass's values from showing up
				// in the next, so a pass that forgets an upload is noticed.
				current.uniforms.clear();
			} else if (name == "glUniform1fARB") {
				current.uniforms[NameOf(call.Int(0))] = {call.Number(1)};
			} else if (name == "glUniform2fvARB") {
				current.uniforms[NameOf(call.Int(0))] = {call.Number(1), call.Number(2)};
			} else if (name == "glBegin") {
				// The empty units are removed from the copy; the running state keeps them for the
				// quads that follow.
				pass_t drawn = current;
				for (auto it = drawn.units.begin(); it != drawn.units.end();) {
					it = it->second == 0 ? drawn.units.erase(it) : std::next(it);
				}
				passes.push_back(drawn);
			}
		}
		return passes;
	}
	static double Uniform(const pass_t &pass, const char *name, int component = 0) {
		const auto it = pass.uniforms.find(name);
		// NaN equals nothing and lies near nothing, so a uniform that was not uploaded fails its
		// comparison, even one against 0.
		return it == pass.uniforms.end() ? std::nan("") : it->second.at(component);
	}
	// -1 matches no texture name, so a null image cannot pass for the unbound texture 0.
	static int64_t Tex(const kaImage *image) { return image != nullptr ? image->texnum : -1; }
	static int64_t Framebuffer(const kaRenderTexture *target) { return target != nullptr ? target->GetDeviceHandle() : -1; }

	// The exposure the composite of the last run used: hdrExposure over r_hdrExposure.
	static double CompositeExposure() {
		// The composite is the last quad of a run. Its uniform is the manual exposure times the
		// adapted one, so with r_hdrExposure at 1.5 and an upload of 3 this gives back 2. Without
		// a quad the result is NaN, which fails the caller's comparison.
		const std::vector<pass_t> passes = Passes();
		return passes.empty() ? std::nan("") : Uniform(passes.back(), "hdrExposure") / r_hdrExposure.GetFloat();
	}
	// One frame: the pyramid's last level holds logLuminance, the view's time is time.
	double Frame(float logLuminance, float time) {
		// The calls are cleared first, so counts and passes looked at after Frame cover this one
		// frame. The luminance is a natural logarithm: std::log(0.09f) stands for an average of
		// 0.09.
		ClearCalls();
		recGL::State().readPixelValues = {logLuminance};
		view.shaderTimeSec = time;
		RB_STD_Bloom();
		return CompositeExposure();
	}
	void AutoExposure(bool async) {
		Set("r_hdrToneMap", "1");
		Set("r_hdrAutoExposure", "1");
		Set("r_hdrAutoExposureAsync", async ? "1" : "0");
	}

	static std::vector<std::string> Reference(const std::vector<std::string> &args, const std::string &input = "") {
		// Runs the Python reference once with the input on its standard input and returns its
		// output by lines. The status check is a non-fatal EXPECT, since gtest's fatal assertions
		// need a void function; callers therefore assert the number of lines before they index
		// them. The -B switch keeps Python from writing bytecode files beside the fixtures.
		ScopedTempDir dir("bloom-reference");
		std::string command = "/usr/bin/python3 -B " +
		                      ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/bloom_reference.py");
		for (const std::string &arg : args) {
			command += " " + ShellQuote(arg);
		}
		command += " < " + ShellQuote(dir.Write("frames.txt", input));
		const CommandResult run = RunCommand(command);
		EXPECT_EQ(run.status, 0) << command;
		std::vector<std::string> lines;
		std::istringstream in(run.out);
		for (std::string line; std::getline(in, line);) {
			lines.push_back(line);
		}
		return lines;
	}

	// The executor's record as a frame whose visible scene went to the post passes leaves it.
	static void SetHandoff(bool on) {
		// Sets the four flags together. TearDown uses this to leave them off, not to restore what
		// they held before the test.
		auto &visible = R_ModernGLExecutor_MutableStatsForTest().modernVisible;
		visible.req = visible.exec = visible.composedFlag = visible.postHandoff = on;
	}
	static inline int startUnit = 0;
	static inline std::map<int, int64_t> startUnits;
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	std::map<std::string, std::string> savedCVars;
	viewDef_s view{};
	viewEntity_s entity{};
};

// Lists sizes as "8x6 4x3", with "-" for a null image. The stride picks one image per level:
// rbBloomImages holds two a level, so a stride of 2 from index 0 gives the even entries and from
// index 1 the odd ones.
std::string Sizes(kaImage *const *images, int count, int stride) {
	std::string out;
	for (int i = 0; i < count; i++) {
		const kaImage *image = images[i * stride];
		out += (out.empty() ? "" : " ") +
		       (image != nullptr ? std::to_string(image->opts.width) + "x" + std::to_string(image->opts.height) : "-");
	}
	return out;
}

// A bloom level costs three quads, a luminance level one and the composite one more. The row with
// both has 11 + 5 * 3 + 1 = 27. Its luminance chain starts at half of 1920 and halves rounding up:
// 960, 480, 240, 120, 60, 30, 15, 8, 4, 2, 1, which makes 11 levels.
TEST_F(BloomTest, EntryConditionsAndPyramidSizesFollowTheirCvarsAndTheReference) {
	struct row_t {
		const char *name;
		std::vector<std::pair<const char *, const char *>> cvars;
		int width, height;
		bool glsl, mainView;
		// -1: nothing at all reaches GL; else the quads drawn (pyramid passes and the composite).
		int quads;
		int bloomLevels; // drawn bloom levels (0: bloomEnabled 0)
		int lumLevels;
	};
	const row_t rows[] = {
	    {"skip post process", {{"r_skipPostProcess", "1"}, {"r_bloom", "1"}, {"r_hdrToneMap", "1"}}, 640, 480, true, true, -1, 0, 0},
	    {"intensity at the floor counts as off", {{"r_bloom", "1"}, {"r_bloomIntensity", "0.00005"}}, 640, 480, true, true, -1, 0, 0},
	    {"all off", {}, 640, 480, true, true, -1, 0, 0},
	    {"no GLSL", {{"r_bloom", "1"}}, 640, 480, false, true, -1, 0, 0},
	    {"not the main scene", {{"r_bloom", "1"}}, 640, 480, true, false, -1, 0, 0},
	    {"floor intensity with tone mapping composites alone", {{"r_bloom", "1"}, {"r_bloomIntensity", "0.00005"}, {"r_hdrToneMap", "1"}}, 640, 480, true, true, 1, 0, 0},
	    {"the debug view alone composites", {{"r_hdrDebugView", "2"}}, 640, 480, true, true, 1, 0, 0},
	    {"three bloom levels", {{"r_bloom", "1"}, {"r_bloomMipCount", "3"}}, 1920, 1080, true, true, 10, 3, 0},
	    {"five bloom levels and the exposure", {{"r_bloom", "1"}, {"r_hdrToneMap", "1"}, {"r_hdrAutoExposure", "1"}}, 1920, 1080, true, true, 27, 5, 11},
	    {"a mip count above five draws five", {{"r_bloom", "1"}, {"r_bloomMipCount", "9"}}, 33, 17, true, true, 16, 5, 0},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// Starting from nothing makes the level counts and images checked below this row's own,
		// not leftovers of a larger row before it.
		RB_ShutdownScenePostProcess();
		for (const char *name : CVARS) {
			Set(name, savedCVars[name].c_str());
		}
		for (const auto &[name, value] : row.cvars) {
			Set(name, value);
		}
		glConfig.hasGlsl = row.glsl;
		// View leaves the flags alone, so setting them before it is fine. The 0x40 bit is what
		// makes this view count as something other than the main scene.
		view.viewFlags = row.mainView ? 0 : 0x40;
		View(row.width, row.height);
		ClearCalls();
		RB_STD_Bloom();
		if (row.quads < 0) {
			// The streamed front() is evaluated when the expectation fails, which means when the
			// list has an entry, so it is not called on an empty list.
			EXPECT_TRUE(recGL::Calls().empty()) << recGL::Calls().front();
			continue;
		}
		const std::vector<pass_t> passes = Passes();
		ASSERT_EQ(int(passes.size()), row.quads);
		const pass_t &composite = passes.back();
		EXPECT_EQ(composite.program, Program(rbBloomCompositeStage));
		EXPECT_EQ(Uniform(composite, "bloomEnabled"), row.bloomLevels > 0 ? 1.0 : 0.0);
		EXPECT_EQ(rbHDRExposureLevelCount, row.lumLevels);

		// The cvar is passed as set, so for the row with 9 the reference receives 9 and must
		// itself stop at five levels for the sizes to agree. It answers in three lines, starting
		// with "lum", "bloom" and "weights".
		const std::vector<std::string> want =
		    Reference({"pyramid", std::to_string(row.width), std::to_string(row.height),
		               std::to_string(r_bloomMipCount.GetInteger())});
		ASSERT_EQ(want.size(), 3u);
		if (row.lumLevels > 0) {
			EXPECT_EQ("lum " + Sizes(rbHDRExposureImages, row.lumLevels, 1), want[0]);
		}
		if (row.bloomLevels > 0) {
			EXPECT_EQ("bloom " + Sizes(rbBloomImages, row.bloomLevels, 2), want[1]);
			// The second image of a level's pair is the blur's intermediate and has to match the
			// first in size.
			EXPECT_EQ(Sizes(rbBloomImages + 1, row.bloomLevels, 2), Sizes(rbBloomImages, row.bloomLevels, 2));
		}
		// The weights: the reference's for the levels drawn, 0 for the others, and "_black" on their units.
		std::istringstream weights(want[2].substr(std::string("weights ").size()));
		// Goes over the slots beyond the drawn levels too, because the composite samples five
		// bloom textures whatever the level count. Unit 0 holds the scene, so slot n sits on unit
		// n + 1 and takes image 2 * n.
		for (int slot = 0; slot < BLOOM_MAX_LEVELS; slot++) {
			double weight = 0;
			ASSERT_TRUE(weights >> weight);
			const std::string uniform = "bloomWeight" + std::to_string(slot);
			EXPECT_NEAR(Uniform(composite, uniform.c_str()), row.bloomLevels > 0 ? weight : 0.0, 1e-7) << uniform;
			const kaImage *bound = slot < row.bloomLevels ? rbBloomImages[2 * slot] : globalImages->blackImage;
			EXPECT_EQ(composite.units.at(slot + 1), Tex(bound)) << "unit " << slot + 1;
		}
		EXPECT_EQ(composite.units.at(0), Tex(globalImages->currentRenderImage));
	}
}

// With an 8 x 6 view and two bloom levels the whole chain is short enough to spell out quad by
// quad: target, source, viewport and texel size.
TEST_F(BloomTest, ThePassesDrawEachLevelFromItsSourceIntoItsTarget) {
	Set("r_bloom", "1");
	Set("r_bloomMipCount", "2");
	Set("r_bloomRadius", "2");
	AutoExposure(false);
	View(8, 6);
	kaRenderTexture *sceneTarget = tr.CreateRenderTexture(
	    RB_TargetScratchImage("_testScene", FMT_RGBA16F, 8, 6, 0, TF_LINEAR, TD_DEFAULT), nullptr, nullptr, nullptr);
	ASSERT_TRUE(sceneTarget->EnsureDeviceHandle());
	// With a target current, the composite must return to it and not to the window, which the end
	// of the test checks.
	backEnd.currentRenderTargets[0] = sceneTarget;
	ClearCalls();
	RB_STD_Bloom();
	const std::vector<pass_t> passes = Passes();
	// Luminance 4x3, 2x2, 1x1; bloom levels 8x6 and 4x3 with three passes each; the composite.
	ASSERT_EQ(passes.size(), 10u);
	kaImage *scene = globalImages->currentRenderImage;
	// The order matters as much as the pairs. A luminance level reads the one before it. A bloom
	// level is blurred from its first image into its second and back, so the downsample into level
	// 1 reads level 0 after both blurs.
	const struct {
		const newShaderStage_t *stage;
		kaRenderTexture *target;
		kaImage *source;
		int width, height;
	} expected[] = {
	    {&rbHDRLuminanceStage, rbHDRExposureRenderTextures[0], scene, 4, 3},
	    {&rbHDRLuminanceStage, rbHDRExposureRenderTextures[1], rbHDRExposureImages[0], 2, 2},
	    {&rbHDRLuminanceStage, rbHDRExposureRenderTextures[2], rbHDRExposureImages[1], 1, 1},
	    {&rbBloomExtractStage, rbBloomRenderTextures[0], scene, 8, 6},
	    {&rbBloomBlurStage, rbBloomRenderTextures[1], rbBloomImages[0], 8, 6},
	    {&rbBloomBlurStage, rbBloomRenderTextures[0], rbBloomImages[1], 8, 6},
	    {&rbBloomDownsampleStage, rbBloomRenderTextures[2], rbBloomImages[0], 4, 3},
	    {&rbBloomBlurStage, rbBloomRenderTextures[3], rbBloomImages[2], 4, 3},
	    {&rbBloomBlurStage, rbBloomRenderTextures[2], rbBloomImages[3], 4, 3},
	};
	for (size_t i = 0; i < std::size(expected); i++) {
		SCOPED_TRACE(i);
		const pass_t &pass = passes[i];
		EXPECT_EQ(pass.program, Program(*expected[i].stage));
		EXPECT_EQ(pass.framebuffer, Framebuffer(expected[i].target));
		EXPECT_EQ(std::vector<int>(pass.viewport, pass.viewport + 4),
		          (std::vector<int>{0, 0, expected[i].width, expected[i].height}));
		EXPECT_EQ(pass.units.at(0), Tex(expected[i].source));
		const double sourceWidth = expected[i].source->opts.width, sourceHeight = expected[i].source->opts.height;
		// A blur works between two images of one size, so the target's texel is also the source's,
		// 1/8 by 1/6 at level 0. The other stages step in source texels: the 2 x 2 luminance pass
		// uses 1/4 and 1/3 of its 4 x 3 source.
		const bool blur = expected[i].stage == &rbBloomBlurStage;
		EXPECT_FLOAT_EQ(Uniform(pass, "invTexSize", 0), 1.0 / (blur ? expected[i].width : sourceWidth));
		EXPECT_FLOAT_EQ(Uniform(pass, "invTexSize", 1), 1.0 / (blur ? expected[i].height : sourceHeight));
	}
	// The first luminance pass converts scene colour; the later ones average values that are
	// luminance already and must not be converted again.
	EXPECT_EQ(Uniform(passes[0], "sourceIsColor"), 1.0);
	EXPECT_EQ(Uniform(passes[1], "sourceIsColor"), 0.0);
	EXPECT_FLOAT_EQ(Uniform(passes[3], "bloomThreshold"), r_bloomThreshold.GetFloat());
	EXPECT_FLOAT_EQ(Uniform(passes[3], "bloomSoftKnee"), r_bloomSoftKnee.GetFloat());
	// Horizontal then vertical; the radius widens by 0.65 a level.
	EXPECT_EQ(passes[4].uniforms.at("blurAxis"), (std::vector<double>{1, 0}));
	EXPECT_EQ(passes[5].uniforms.at("blurAxis"), (std::vector<double>{0, 1}));
	EXPECT_FLOAT_EQ(Uniform(passes[4], "blurRadius"), 2.0);
	// Quad 7 is the first blur of level 1: 2 * (1 + 0.65 * 1) = 3.3.
	EXPECT_FLOAT_EQ(Uniform(passes[7], "blurRadius"), 1.65 * 2.0);
	// The composite goes back to the scene target over the view, which stays recorded.
	const pass_t &composite = passes.back();
	EXPECT_EQ(composite.framebuffer, Framebuffer(sceneTarget));
	EXPECT_EQ(std::vector<int>(composite.viewport, composite.viewport + 4), (std::vector<int>{0, 0, 8, 6}));
	EXPECT_EQ(backEnd.currentRenderTargets[0], sceneTarget);
	// Drawing into a target leaves the window's sRGB switch alone.
	for (const recGLCall_t &call : recGL::Named("glDisable")) {
		EXPECT_NE(call.Int(0), GL_FRAMEBUFFER_SRGB);
	}
	// Cleared before the target is destroyed, so that backEnd does not keep a pointer to it. The
	// fixture's TearDown then empties the queue of pending deletes.
	backEnd.currentRenderTargets[0] = nullptr;
	tr.DestroyRenderTexture(sceneTarget);
}

TEST_F(BloomTest, TheCompositeUploadsItsUniformsBindsItsUnitsAndTurnsTheWindowsSRGBOff) {
	Set("r_hdrToneMap", "1");
	Set("r_hdrExposure", "2.5");
	Set("r_hdrWhitePoint", "7");
	Set("r_hdrLift", "-0.1");
	Set("r_hdrGamutCompression", "3");
	Set("r_hdrDebugView", "2");
	glConfig.hasSrgbFramebuffer = true;
	// Inclusive corners again: 10 to 109 and 20 to 219 give the 100 x 200 scissor expected below.
	view.clipRect = {10, 20, 109, 219, 0.0f, 1.0f};
	tr.viewportOffset[0] = 0;
	// Starts at 1 so that the 0 at the end shows that the pass reset it.
	backEnd.currentRenderCopied = 1;
	ClearCalls();
	RB_STD_Bloom();
	const std::vector<pass_t> passes = Passes();
	ASSERT_EQ(passes.size(), 1u);
	const pass_t &composite = passes[0];
	// Entries without a Set above rest on the values the cvars have when untouched, such as 0.35
	// for the highlight desaturation, so changing such a default means changing this table.
	// hdrExposure is the plain 2.5 because no automatic exposure multiplies it here.
	const std::map<std::string, double> uniforms = {
	    {"bloomIntensity", 0},   {"bloomEnabled", 0}, {"toneMapEnabled", 1}, {"hdrExposure", 2.5},
	    {"hdrWhitePoint", 7},    {"hdrLift", -0.1},   {"hdrPostGamma", 1},   {"hdrGain", 1},
	    {"hdrVibrance", 0},      {"hdrSaturation", 1}, {"hdrContrast", 1},  {"hdrHighlightDesaturation", 0.35},
	    {"hdrGamutCompression", 3}, {"hdrDebugView", 2}, {"hdrLinearScene", 0}};
	for (const auto &[name, value] : uniforms) {
		EXPECT_NEAR(Uniform(composite, name.c_str()), value, 1e-6) << name;
	}
	// Samplers on units 0..5 in their order.
	std::map<int64_t, int64_t> samplers;
	for (const recGLCall_t &call : recGL::Named("glUniform1iARB")) {
		samplers[call.Int(0)] = call.Int(1);
	}
	for (int unit = 0; unit < 6; unit++) {
		const std::string name = unit == 0 ? "Scene" : "BloomTex" + std::to_string(unit - 1);
		EXPECT_EQ(samplers[recGL::State().uniformLocations[name]], unit) << name;
	}
	// The pass covers the view's scissor; sRGB is off around the quad on the window.
	const recGLCalls scissors = recGL::Named("glScissor");
	ASSERT_FALSE(scissors.empty());
	EXPECT_EQ(scissors.back(), (recGLCall_t{"glScissor", {10, 20, 100, 200}}));
	const int quad = recGL::Find("glBegin");
	// Each ends as the index of the last sRGB disable on its side of the quad, or -1 if there was
	// none. The quad index is valid because one pass was asserted above.
	int before = -1, after = -1;
	for (int i = 0; i < int(recGL::Calls().size()); i++) {
		const recGLCall_t &call = recGL::Calls()[i];
		if (std::string(call.name) == "glDisable" && call.Int(0) == GL_FRAMEBUFFER_SRGB) {
			(i < quad ? before : after) = i;
		}
	}
	EXPECT_GE(before, 0);
	EXPECT_GT(after, quad);
	// Units 5 down to 0 emptied after the quad; the copy no longer matches the scene.
	std::vector<int64_t> emptied;
	int unit = 0;
	// A disable names no unit, so the active unit is followed alongside to tell which one it
	// applies to.
	for (size_t i = size_t(quad); i < recGL::Calls().size(); i++) {
		const recGLCall_t &call = recGL::Calls()[i];
		if (std::string(call.name) == "glActiveTextureARB") {
			unit = int(call.Int(0) - GL_TEXTURE0);
		} else if (std::string(call.name) == "glDisable" && call.Int(0) == GL_TEXTURE_2D) {
			emptied.push_back(unit);
		}
	}
	EXPECT_EQ(emptied, (std::vector<int64_t>{5, 4, 3, 2, 1, 0}));
	EXPECT_EQ(backEnd.currentRenderCopied, 0);
}

TEST_F(BloomTest, TheExposureOverAHundredFramesEqualsTheReference) {
	for (const bool async : {true, false}) {
		SCOPED_TRACE(async ? "late read" : "synchronous read");
		RB_ShutdownScenePostProcess();
		AutoExposure(async);
		Set("r_hdrExposure", "1.5");
		std::string input;
		std::vector<std::pair<float, float>> frames;
		float time = 3.0f;
		for (int i = 0; i < 100; i++) {
			// The sine keeps the value between -7 and -1, and every ninth frame from 4 on is
			// lifted by 4.5, so the adaptation is driven both up and down and by sudden jumps.
			const float logLuminance = -4.0f + 3.0f * std::sin(0.37f * float(i)) + (i % 9 == 4 ? 4.5f : 0.0f);
			// Mostly a 60 Hz step, with a pause of more than a second at 40 and time running back at 70.
			time += i == 40 ? 1.5f : (i == 70 ? -2.0f : 1.0f / 60.0f + 0.01f * float(i % 3));
			frames.emplace_back(logLuminance, time);
			char line[64];
			// Nine significant digits bring a float back exactly, so the reference works from the
			// very numbers that Frame receives.
			std::snprintf(line, sizeof(line), "%.9g %.9g\n", logLuminance, time);
			input += line;
		}
		std::vector<std::string> args = {"exposure"};
		if (async) {
			args.push_back("--async");
		}
		const std::vector<std::string> want = Reference(args, input);
		ASSERT_EQ(want.size(), frames.size());
		for (size_t i = 0; i < frames.size(); i++) {
			SCOPED_TRACE(i);
			const double exposure = Frame(frames[i].first, frames[i].second);
			double e = 0, a = 0, t = 0;
			// A line holds the exposure used, the average luminance and the target. They are
			// compared with relative tolerances, since they span several orders of magnitude.
			std::istringstream(want[i]) >> e >> a >> t;
			EXPECT_NEAR(exposure, e, 1e-5 * e);
			EXPECT_NEAR(rbHDRLastAverageLuminance, a, 1e-5 * a);
			EXPECT_NEAR(rbHDRLastTargetExposure, t, 1e-5 * t);
			if (async && i == 0) {
				// The first call only primes a buffer and keeps the exposure so far.
				EXPECT_FALSE(rbHDRExposureInitialized);
				EXPECT_TRUE(rbHDRExposureReadbackPrimed[0]);
				EXPECT_FALSE(rbHDRExposureReadbackPrimed[1]);
				EXPECT_EQ(exposure, 1.0);
			}
			if (i == 1) {
				EXPECT_TRUE(rbHDRExposureInitialized);
			}
			if (i == 40 || i == 70) {
				// The pause and the step back snap to the target.
				EXPECT_FLOAT_EQ(float(exposure), rbHDRLastTargetExposure);
			}
		}
		// The late reads went through the two buffers, the synchronous ones into memory.
		EXPECT_EQ(recGL::Count("glMapBufferARB"), async ? 1 : 0);
		// 640 x 480 starts at 320 and goes 160, 80, 40, 20, 10, 5, 3, 2, 1: ten levels.
		EXPECT_EQ(rbHDRExposureLevelCount, 10);
	}
}

TEST_F(BloomTest, TheReadValueIsClampedAndTheLimitsSwapped) {
	AutoExposure(false);
	Set("r_hdrKeyValue", "0.18");
	// The target is the key value over the average, held between the limits. In range: 0.18 / 0.09
	// = 2. An average at the floor of 0.0001 asks for 1800 and gets 8. NaN counts as an average of
	// 1, so 0.18 is raised to 0.25. With limits 4 and 2 exchanged, 0.18 / 0.9 = 0.2 becomes 2 and
	// 0.18 / 0.009 = 20 becomes 4.
	const struct {
		const char *name;
		float logLuminance;
		const char *minimum, *maximum;
		float average, target;
	} rows[] = {
	    {"NaN", std::nanf(""), "0.25", "8", 1.0f, 0.25f},
	    {"below -16", -17.0f, "0.25", "8", 0.0001f, 8.0f},
	    {"above 16", 17.0f, "0.25", "8", std::exp(16.0f), 0.25f},
	    {"infinite", INFINITY, "0.25", "8", std::exp(16.0f), 0.25f},
	    {"raised to the floor", -9.5f, "0.25", "8", 0.0001f, 8.0f},
	    {"in range", std::log(0.09f), "0.25", "8", 0.09f, 2.0f},
	    {"swapped limits, too bright", std::log(0.9f), "4", "2", 0.9f, 2.0f},
	    {"swapped limits, too dark", std::log(0.009f), "4", "2", 0.009f, 4.0f},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		// Without this the exposure would adapt from the previous row's value, and the check that
		// it equals the target would fail.
		RB_ShutdownScenePostProcess();
		Set("r_hdrMinExposure", row.minimum);
		Set("r_hdrMaxExposure", row.maximum);
		const double exposure = Frame(row.logLuminance, 2.0f);
		EXPECT_FLOAT_EQ(rbHDRLastAverageLuminance, row.average);
		EXPECT_FLOAT_EQ(rbHDRLastTargetExposure, row.target);
		EXPECT_FLOAT_EQ(float(exposure), row.target); // the first frame snaps
	}
}

TEST_F(BloomTest, WithoutTheHandOffTheExposureIsOneAndNoPyramidIsDrawn) {
	AutoExposure(false);
	// Adapts to 2 first, so that the 1 seen later proves the old exposure is not carried into a
	// frame without the hand-off.
	Frame(std::log(0.09f), 1.0f);
	ASSERT_FLOAT_EQ(rbHDRAdaptedExposure, 2.0f);
	SetHandoff(false);
	const double exposure = Frame(std::log(0.9f), 1.1f);
	EXPECT_EQ(exposure, 1.0);
	EXPECT_EQ(rbHDRLastAverageLuminance, 1.0f);
	EXPECT_EQ(rbHDRLastTargetExposure, 1.0f);
	EXPECT_EQ(Passes().size(), 1u);
	EXPECT_EQ(recGL::Count("glReadPixels"), 0);
	EXPECT_EQ(rbHDRExposureLevelCount, 0);
}

GLuint secondBufferName = 0;
// Stands in for glGenBuffersARB: the first name is 41 and the second is whatever the test chose,
// with 0 meaning no buffer. It writes two names without looking at n.
void GLAPIENTRY RefuseSecondBuffer(GLsizei n, GLuint *names) {
	recGL::Append("glGenBuffersARB", {n});
	names[0] = 41;
	names[1] = secondBufferName;
}

TEST_F(BloomTest, ReadBackFailuresFallBackWithoutLosingTheExposure) {
	AutoExposure(true);
	// A refused second buffer deletes the first and reads synchronously that frame; the next frame
	// tries again.
	const auto recordedGen = glGenBuffersARB;
	glGenBuffersARB = RefuseSecondBuffer;
	secondBufferName = 0;
	EXPECT_FLOAT_EQ(float(Frame(std::log(0.09f), 1.0f)), 2.0f);
	EXPECT_EQ(recGL::Named("glDeleteBuffersARB").size(), 1u);
	EXPECT_EQ(rbHDRExposureReadbackPBOs[0], 0u);
	EXPECT_EQ(rbHDRExposureReadbackPBOs[1], 0u);
	ASSERT_EQ(recGL::Named("glReadPixels").size(), 1u);
	// Argument 6 is the pixel pointer. With a pack buffer bound GL takes it as an offset into that
	// buffer, so null means the buffer's start, and a real address means client memory.
	EXPECT_NE(recGL::Named("glReadPixels")[0].Arg(6).p, nullptr); // into memory
	glGenBuffersARB = recordedGen;
	Frame(std::log(0.045f), 1.05f);
	EXPECT_NE(rbHDRExposureReadbackPBOs[0], 0u);
	EXPECT_EQ(recGL::Named("glReadPixels")[0].Arg(6).p, nullptr); // into the bound buffer
	EXPECT_FLOAT_EQ(rbHDRAdaptedExposure, 2.0f);                  // primed only: not adapted

	// A buffer that does not map leaves the exposure as it was.
	recGL::State().mapFails = true;
	// The failed map must not be followed by an unmap, and the exposure of 2 has to survive.
	Frame(std::log(0.045f), 1.1f);
	EXPECT_FLOAT_EQ(rbHDRAdaptedExposure, 2.0f);
	EXPECT_EQ(recGL::Count("glUnmapBufferARB"), 0);
	recGL::State().mapFails = false;
	// The next call maps the buffer read two frames ago and adapts towards 4.
	Frame(std::log(0.045f), 1.15f);
	// The target is 0.18 / 0.045 = 4. After a step of 0.05 seconds the exposure is on its way
	// there, so the test asks for movement and not for a value.
	EXPECT_GT(rbHDRAdaptedExposure, 2.0f);
	EXPECT_EQ(recGL::Count("glUnmapBufferARB"), 1);

	// Without pixel-buffer objects the read is synchronous.
	glConfig.hasPixelBuffers = false;
	recGL::Clear();
	// The jump from 1.15 to 5 seconds is long enough to snap, so the exposure lands exactly on
	// 0.18 / 0.18 = 1.
	Frame(std::log(0.18f), 5.0f);
	EXPECT_FLOAT_EQ(rbHDRAdaptedExposure, 1.0f);
	EXPECT_EQ(recGL::Count("glMapBufferARB"), 0);
	// A synchronous read with someone else's pack buffer bound still reads into memory.
	glConfig.hasPixelBuffers = true;
	Set("r_hdrAutoExposureAsync", "0");
	// Any non-zero name will do as the foreign buffer. If it stayed bound during the read, the
	// address would be taken as an offset and the average of 0.09 checked below would not arrive.
	recGL::State().packBuffer = 99;
	Frame(std::log(0.09f), 5.1f);
	EXPECT_LT(rbHDRAdaptedExposure, 2.0f);
	EXPECT_GT(rbHDRAdaptedExposure, 1.0f);
	EXPECT_FLOAT_EQ(rbHDRLastAverageLuminance, 0.09f);
}

TEST_F(BloomTest, MissingPartsAreSkippedSilentlyAndTheRestStillDraws) {
	Set("r_bloom", "1");
	Set("r_hdrToneMap", "1");
	Set("r_hdrAutoExposure", "1");
	// No extract program: tone mapping alone, bloomEnabled 0, every bloom unit on "_black".
	fs.RemoveFile("glprogs/bloom_extract.fs");
	ClearCalls();
	RB_STD_Bloom();
	std::vector<pass_t> passes = Passes();
	ASSERT_FALSE(passes.empty());
	const pass_t &composite = passes.back();
	EXPECT_EQ(composite.program, Program(rbBloomCompositeStage));
	EXPECT_EQ(Uniform(composite, "bloomEnabled"), 0.0);
	// The intensity is still uploaded as set; bloomEnabled and the zero weights are what turn
	// bloom off in the composite.
	EXPECT_GT(Uniform(composite, "bloomIntensity"), 0.0);
	for (int unit = 1; unit <= 5; unit++) {
		EXPECT_EQ(composite.units.at(unit), Tex(globalImages->blackImage));
		EXPECT_EQ(Uniform(composite, ("bloomWeight" + std::to_string(unit - 1)).c_str()), 0.0);
	}
	// No luminance program: the exposure so far.
	RB_ShutdownScenePostProcess();
	AddProgram("bloom_extract");
	fs.RemoveFile("glprogs/hdr_luminance.fs");
	EXPECT_EQ(Frame(0.0f, 1.0f), 1.0);
	EXPECT_EQ(recGL::Count("glReadPixels"), 0);
	EXPECT_FALSE(Passes().empty());
	// No composite program, or no "_currentRender": nothing at all.
	RB_ShutdownScenePostProcess();
	fs.RemoveFile("glprogs/bloom.fs");
	ClearCalls();
	RB_STD_Bloom();
	EXPECT_TRUE(recGL::Calls().empty());
	RB_ShutdownScenePostProcess();
	AddProgram("bloom");
	kaImage *const currentRender = globalImages->currentRenderImage;
	globalImages->currentRenderImage = nullptr;
	ClearCalls();
	RB_STD_Bloom();
	EXPECT_EQ(recGL::Count("glCopyTexImage2D"), 0);
	EXPECT_TRUE(Passes().empty());
	// Put back before the next run, which has to recover without a shutdown in between.
	globalImages->currentRenderImage = currentRender;
	RB_STD_Bloom();
	EXPECT_FALSE(Passes().empty());
}

TEST_F(BloomTest, TargetsFollowTheViewportAndTheShutdownForgetsEverything) {
	Set("r_bloom", "1");
	AutoExposure(true);
	Frame(-1.0f, 1.0f);
	// Late reads need two frames: the first fills a buffer, the second maps it and initializes the
	// exposure that the report prints.
	Frame(-1.0f, 1.1f);
	kaImage *level0 = rbBloomImages[0];
	ASSERT_NE(level0, nullptr);
	View(320, 240);
	Frame(-1.0f, 1.2f);
	// A new view size resizes the existing image in place, so the pointer taken earlier stays
	// good.
	EXPECT_EQ(rbBloomImages[0], level0);
	EXPECT_EQ(rbBloomImages[0]->opts.width, 320);
	EXPECT_EQ(rbBloomRenderTextures[0]->GetWidth(), 320);
	EXPECT_EQ(rbHDRExposureImages[0]->opts.width, 160);
	EXPECT_EQ(rbHDRExposureLevelCount, 9);

	Common().Clear();
	RB_HDRPrintGfxInfo();
	char line[256];
	// Built from the live globals with the report's own precision, so the test pins the wording
	// and the level count but not the adapted numbers. Effective equals adapted while automatic
	// exposure is running.
	std::snprintf(line, sizeof(line),
	              "OpenGL HDR: linear=0 toneMap=1 auto=1 initialized=1 luminance=%.7f target=%.7f adapted=%.7f "
	              "effective=%.7f levels=9 async=1\n",
	              double(rbHDRLastAverageLuminance), double(rbHDRLastTargetExposure), double(rbHDRAdaptedExposure),
	              double(rbHDRAdaptedExposure));
	EXPECT_EQ(Common().Output(), line);

	const uint32_t buffers[2] = {rbHDRExposureReadbackPBOs[0], rbHDRExposureReadbackPBOs[1]};
	recGL::Clear();
	RB_ShutdownScenePostProcess();
	std::vector<int64_t> deleted;
	for (const recGLCall_t &call : recGL::Named("glDeleteBuffersARB")) {
		deleted.push_back(call.Int(0));
	}
	EXPECT_EQ(deleted.size(), 2u);
	for (kaRenderTexture *target : rbBloomRenderTextures) {
		EXPECT_EQ(target, nullptr);
	}
	for (kaRenderTexture *target : rbHDRExposureRenderTextures) {
		EXPECT_EQ(target, nullptr);
	}
	EXPECT_EQ(rbHDRExposureReadbackPBOs[0], 0u);
	EXPECT_NE(buffers[0], 0u);
	EXPECT_FALSE(rbHDRExposureInitialized);
	// -1 marks that no adaptation has happened yet.
	EXPECT_EQ(rbHDRLastAdaptationTime, -1.0f);
	Common().Clear();
	SetHandoff(false);
	RB_HDRPrintGfxInfo();
	// The cvar is still 1 here; auto reads 0 because the hand-off is off.
	EXPECT_EQ(Common().Output(), "OpenGL HDR: linear=0 toneMap=1 auto=0 initialized=0 luminance=1.0000000 "
	                             "target=1.0000000 adapted=1.0000000 effective=1.0000000 levels=0 async=1\n");

	// Buffers of an earlier context are forgotten, never deleted in this one.
	SetHandoff(true);
	Frame(-1.0f, 2.0f);
	tr.glContextGeneration++;
	recGL::Clear();
	Frame(-1.0f, 2.1f);
	RB_ShutdownScenePostProcess();
	// Counted from the start of the last Frame: the two deletes are the pair made in the new
	// context. Deleting the old pair as well would give four.
	EXPECT_EQ(recGL::Count("glDeleteBuffersARB"), 2);
}

} // namespace bloom

}  // namespace VELMOR_FILE_SCOPE
