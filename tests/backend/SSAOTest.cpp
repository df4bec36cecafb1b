// Ambient occlusion over the recording GL layer: the request and resolution policy as one table (what
// reaches the snapshot and the passes, the occlusion size, the sample count and method information
// the program gets), the snapshot's surface filter as a table, the snapshot's target choice (a
// multisampled scene target gets a private depth target whose copy waits for the same frame and
// view; the reference snapshot and a single-sample target copy at once; nothing passing keeps the
// record invalid; the cel world outline stops the classic/PBR split), the indirect field and its
// answer to the PBR path, and the single unfiltered pass without an occlusion target.
#include <GL/glew.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "renderer/classic/CelShading.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"

namespace VELMOR_FILE_SCOPE {

namespace ssao {

// SetUp gives each name the location 20 plus its index here, so ssaoMode, at index 11, gets 31. A
// uniform missing from this list has no entry in names, and its uploads are dropped without a
// message.
const char *const UNIFORMS[] = {"invTexSize",     "projectionInfo", "depthProjection", "projectionScale", "ssaoRadius",
                                "ssaoBias",       "ssaoIntensity",  "ssaoPower",       "ssaoMaxDistance", "ssaoSampleCount",
                                "ssaoDebugView",  "ssaoMode",       "fieldInvSize",    "ssaoMultiply",    "halfInfo",
                                "blurAxis",       "aoInfo",         "Scene",           "DepthBuffer",     "FinalDepthBuffer",
                                "ClassicDepthBuffer", "AOField"};
// The settings SetUp saves and TearDown puts back. The policy table also returns to the saved
// values before each row, so a cvar that a test changes has to be listed here or its value leaks
// into later tests.
const char *const CVARS[] = {"r_ssao",        "r_ssaoRadius",     "r_ssaoIntensity", "r_ssaoSamples",
                             "r_ssaoResolution", "r_ssaoMethod",  "r_ssaoDebug",     "r_ssaoMultiBounceAlbedo",
                             "r_skipPostProcess", "r_glSSAOReferenceComposition", "r_glSSAOReferenceSnapshot",
                             "r_celShadingWorld"};

// SetUp clears names but not this map. A value therefore stays until the same uniform is uploaded
// again, even across rows and tests, and a check has to follow a pass that is known to have
// uploaded it.
std::map<std::string, std::vector<double>> uploads; // the last value of each uniform, by location name
// Location to name, the reverse of the recorder's uniformLocations; SetUp fills both with the same
// numbers. Upload and Draws read it to turn a location back into a name.
std::map<int, std::string> names;

// Stores the first count floats under the uniform's name and replaces the earlier value. A
// location that SetUp did not hand out, such as the -1 of an unknown uniform, is ignored.
void Upload(GLint location, int count, const GLfloat *v) {
	const auto it = names.find(location);
	if (it != names.end()) {
		uploads[it->second].assign(v, v + count);
	}
}
// These three take the place of the entry points and write to uploads alone, so the calls do not
// show in the recorder's list. A test that has to tell passes apart installs RecordUniform1f
// instead.
void GLAPIENTRY Uniform1f(GLint location, GLfloat v) { Upload(location, 1, &v); }
// The array length is ignored: one vector of two floats is kept, as one of four is below.
void GLAPIENTRY Uniform2fv(GLint location, GLsizei, const GLfloat *v) { Upload(location, 2, v); }
void GLAPIENTRY Uniform4fv(GLint location, GLsizei, const GLfloat *v) { Upload(location, 4, v); }

// Sets up a 3D view with one opaque quad that passes the world filter, stub shaders and numbered
// uniform locations. The tests change one condition at a time, capture the snapshot, run the
// passes, and then read the call list, the uploads and the rbSSAO globals. Those globals outlive a
// test, so both SetUp and TearDown shut the targets down.
class SSAOTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		R_SelectImageStorage(&R_GLImageStorage());
		for (const char *name : CVARS) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		// The sources can be empty shaders because the uniform locations come from the recorder's
		// table filled below, not from what a shader declares.
		fs.AddFile("glprogs/ssao.vs", "void main() {}\n");
		fs.AddFile("glprogs/ssao.fs", "void main() {}\n");
		savedGeneration = tr.glContextGeneration;
		tr.glContextGeneration = 5;
		// Drops whatever an earlier test left in the file-wide target state, so that the first
		// capture of this test builds its own images.
		RB_ShutdownSSAOTargets();
		names.clear();
		for (int i = 0; i < int(sizeof(UNIFORMS) / sizeof(UNIFORMS[0])); i++) {
			recGL::State().uniformLocations[UNIFORMS[i]] = 20 + i;
			names[20 + i] = UNIFORMS[i];
		}
		glUniform1fARB = Uniform1f;
		glUniform2fvARB = Uniform2fv;
		glUniform4fvARB = Uniform4fv;
		savedGlsl = glConfig.hasGlsl;
		glConfig.hasGlsl = true;
		// Multisampled textures for the snapshot's private target.
		savedCaps = glConfig.backendCaps;
		glConfig.backendCaps.majorVersion = 3;
		glConfig.backendCaps.minorVersion = 3;
		glConfig.maxTextureSize = 16384;
		View(640, 480);
		view.projectionMat[0] = 1.3f;
		view.projectionMat[5] = 1.7f;
		view.projectionMat[10] = -1.0f;
		view.projectionMat[11] = -1.0f;
		view.projectionMat[14] = -6.0f;
		backEnd.viewDef = &view;
		// The frame a snapshot is stamped with. It must not be -1, the value that
		// rbSSAOWorldDepthFrame holds while there is no valid snapshot.
		backEnd.frameCount = 11;
		quad.Wire(surf, &entity, &material, nullptr);
		MaterialBuilder(material).AddStage();
		material.coverage = COVERAGE_OPAQUE;
		// Inside the range the world filter accepts: 2 and 99 pass, 1 and 100 do not. Tests that
		// need a surface to fail move the sort to 100.
		material.sort = 2.0f;
		list[0] = &surf;
		cvarSystem->SetCVarBool("r_ssao", true);
		// Empties the captured console output, so the test of the "first SSAO pass" line counts
		// what was printed after this point.
		Common().Clear();
	}
	void TearDown() override {
		// Comes first, while the context generation is still the one the targets were made under
		// and the recorder is still set up to take the calls.
		RB_ShutdownSSAOTargets();
		// The tests install hooks that read their own static pointer; a hook left in place would
		// go on deciding ownership in later tests.
		glPBRHooks.surfaceOwned = nullptr;
		material.FreeData();
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		glConfig.hasGlsl = savedGlsl;
		glConfig.backendCaps = savedCaps;
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		backEnd.currentRenderTargets[0] = nullptr;
		BackEndImagesTest::TearDown();
	}
	void View(int width, int height) {
		// The rectangle's far corner is inclusive, hence the minus one: 640 by 480 runs from 0, 0
		// to 639, 479.
		view.viewportRect = {0, 0, int16_t(width - 1), int16_t(height - 1), 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		// A view with no entities counts as 2D and gets no occlusion, so this also makes the view
		// a 3D one again after a row has cleared the pointer.
		view.entities = &entity;
	}
	static void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }

	// The modes drawn since the calls were cleared, in order.
	static std::vector<int> Modes(const std::vector<double> &modes) {
		return std::vector<int>(modes.begin(), modes.end());
	}

	// A render texture over a colour and a depth of that size and sample count, made current.
	kaRenderTexture *SceneTarget(int samples, int width = 640) {
		// A sample count of 0 asks for a single-sample image. The scratch names stay the same from
		// call to call, while the width and the sample count change with the row.
		kaImage *color = RB_TargetScratchImage("_testSceneColor", FMT_RGBA16F, width, 480, samples, TF_NEAREST, TD_DEFAULT);
		kaImage *depth =
		    RB_TargetScratchImage("_testSceneDepth", FMT_DEPTH_STENCIL, width, 480, samples, TF_NEAREST, TD_DEPTH);
		EXPECT_NE(color, nullptr);
		EXPECT_NE(depth, nullptr);
		kaRenderTexture *target = tr.CreateRenderTexture(color, depth, nullptr, nullptr);
		EXPECT_TRUE(target->MakeCurrent());
		// The snapshot code reads the scene target from this slot and has to put it back after
		// drawing elsewhere. The caller owns the returned target, and clears the slot before
		// destroying it so that no dangling pointer stays behind.
		backEnd.currentRenderTargets[0] = target;
		return target;
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	bool savedGlsl = false;
	decltype(glConfig.backendCaps) savedCaps{};
	// Besides the restore in TearDown, this serves as the set of defaults each policy row starts
	// from.
	std::map<std::string, std::string> savedCVars;
	viewDef_s view{};
	viewEntity_s entity{};
	quadTriangles_t quad;
	kaMaterial material;
	drawSurf_s surf{};
	drawSurf_s *list[1] = {};
};

// The modes of the draws since the last clear, from the uploads of ssaoMode at each quad.
struct drawLog_t {
	// Runs parallel to uniforms: entry i of both describes the same draw. The mode is -1 when no
	// ssaoMode had been recorded before that draw.
	std::vector<int> modes;
	std::vector<std::map<std::string, std::vector<double>>> uniforms;
};

// Rebuilds the state at each draw from the recorded calls. It sees nothing but glUniform1fARB, so
// RecordUniform1f has to be installed before the passes run, and the list cleared first to leave
// out earlier draws. Vector uniforms such as halfInfo are not in the log and are read from
// uploads.
drawLog_t Draws() {
	// Each pass ends its uniforms with aoInfo and then draws; the recorder keeps the last values only,
	// so the passes are told apart by replaying the call list.
	drawLog_t log;
	// Carried over from draw to draw, as GL keeps a uniform until it is set again. With ssaoMode
	// set to 3, 5 and 4 and a glBegin after each, plus one more glBegin after the 5, the modes
	// come out as 3, 5, 5, 4.
	std::map<std::string, std::vector<double>> current;
	for (const recGLCall_t &call : recGL::Calls()) {
		if (std::string(call.name) == "glBegin") {
			// A glBegin stands for one draw, and the copy freezes the values in force at that
			// moment; uniforms set later belong to the next entry.
			log.uniforms.push_back(current);
			const auto mode = current.find("ssaoMode");
			log.modes.push_back(mode != current.end() ? int(mode->second[0]) : -1);
		} else if (std::string(call.name) == "glUniform1fARB") {
			const auto it = names.find(int(call.Int(0)));
			if (it != names.end()) {
				current[it->second] = {call.Number(1)};
			}
		}
	}
	return log;
}

void GLAPIENTRY RecordUniform1f(GLint location, GLfloat v) {
	// Appended under the entry point's own name, which is the name Draws looks for. The upload
	// that follows keeps the last-value map in step, so a test can use both.
	recGL::Append("glUniform1fARB", {location, double(v)});
	Upload(location, 1, &v);
}

// Each row starts from the saved cvars and a fresh view, applies its changes, then runs the
// capture and the passes. In the expected modes 3 draws the occlusion, 5 is a blur pass, run
// twice, and 4 is the composite; the unblurred row lacks both 5s.
TEST_F(SSAOTest, RequestAndResolutionPolicyFollowTheirCvarsAndTheView) {
	glUniform1fARB = RecordUniform1f;
	struct row_t {
		const char *name;
		std::vector<std::pair<const char *, const char *>> cvars;
		int width;
		// A plain function pointer, so the lambdas in the table cannot capture and get what they
		// change as arguments.
		void (*viewSetup)(viewDef_s &view, viewEntity_s &entity);
		bool glsl;
		std::vector<int> modes; // empty: no snapshot and no pass
		int occlusionWidth;
		float sampleCount, rotation, albedo;
	};
	const auto plain = [](viewDef_s &, viewEntity_s &) {};
	// The occlusion is half as wide as the view, rounded up, so 1279 gives 640; resolution 2 or 32
	// samples makes it full size, while 31 samples stay at 320. The rotation steps by quarters
	// with the frame: tr.frameCount 6 gives 6 & 3 = 2 and so 0.5. It is worked out when the table
	// is built, so the count must not move while the rows run.
	const row_t rows[] = {
	    // The radius's range keeps it at 4 or more, so it never turns the effect off from the console.
	    {"radius 0 is held at 4", {{"r_ssaoRadius", "0"}}, 640, plain, true, {3, 5, 5, 4}, 320, 20, 0, 0},
	    {"intensity 0", {{"r_ssaoIntensity", "0"}}, 640, plain, true, {}, 0, 0, 0, 0},
	    {"skip post process", {{"r_skipPostProcess", "1"}}, 640, plain, true, {}, 0, 0, 0, 0},
	    {"no GLSL", {}, 640, plain, false, {}, 0, 0, 0, 0},
	    {"portal sky view", {}, 640, [](viewDef_s &v, viewEntity_s &) { v.viewFlags |= 0x40; }, true, {}, 0, 0, 0, 0},
	    {"subview", {}, 640, [](viewDef_s &v, viewEntity_s &) { v.subview = true; }, true, {}, 0, 0, 0, 0},
	    {"2D view", {}, 640, [](viewDef_s &v, viewEntity_s &) { v.entities = nullptr; }, true, {}, 0, 0, 0, 0},
	    {"method 3 full and unblurred", {{"r_ssaoMethod", "3"}, {"r_ssaoResolution", "2"}}, 640, plain, true, {3, 4}, 640, 20, 0, 0},
	    {"method 1 with 20 samples at half, rounded up", {{"r_ssaoMethod", "1"}}, 1279, plain, true, {3, 5, 5, 4}, 640, 20, 0, 0},
	    {"32 samples at full", {{"r_ssaoSamples", "32"}}, 640, plain, true, {3, 5, 5, 4}, 640, 32, 0, 0},
	    {"31 samples at half", {{"r_ssaoSamples", "31"}}, 640, plain, true, {3, 5, 5, 4}, 320, 31, 0, 0},
	    {"HBAO rotates in a jittered view", {{"r_ssaoMethod", "1"}}, 640, [](viewDef_s &v, viewEntity_s &) { v.temporalJittered = true; }, true, {3, 5, 5, 4}, 320, 20, float(tr.frameCount & 3) * 0.25f, 0},
	    {"SSAO never rotates", {{"r_ssaoMethod", "0"}}, 640, [](viewDef_s &v, viewEntity_s &) { v.temporalJittered = true; }, true, {3, 5, 5, 4}, 320, 20, 0, 0},
	    {"GTAO's albedo is at most 1", {{"r_ssaoMethod", "2"}, {"r_ssaoMultiBounceAlbedo", "1.5"}}, 640, plain, true, {3, 5, 5, 4}, 320, 20, 0, 1},
	    {"GTAO's albedo", {{"r_ssaoMethod", "2"}, {"r_ssaoMultiBounceAlbedo", "0.3"}}, 640, [](viewDef_s &v, viewEntity_s &) { v.temporalJittered = true; }, true, {3, 5, 5, 4}, 320, 20, float(tr.frameCount & 3) * 0.25f, 0.3f},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// Without this a refused row would still find the image of the row before it, and the null
		// check on rbSSAOWorldDepthImage would fail.
		RB_ShutdownSSAOTargets();
		for (const char *name : CVARS) {
			// The order matters: saved values first, then the effect switched on, then the row's
			// own settings, which may override either.
			Set(name, savedCVars[name].c_str());
		}
		Set("r_ssao", "1");
		for (const auto &[name, value] : row.cvars) {
			Set(name, value);
		}
		// Clears flags the last row set, such as subview or temporalJittered. The row's change has
		// to come after View, which would otherwise put back the entities that the 2D row removes.
		view = viewDef_s{};
		View(row.width, 480);
		view.projectionMat[0] = 1.3f;
		view.projectionMat[5] = 1.7f;
		view.projectionMat[14] = -6.0f;
		row.viewSetup(view, entity);
		glConfig.hasGlsl = row.glsl;
		backEnd.currentDepthCopied = 0;
		kaRenderTexture *scene = SceneTarget(0, row.width);
		// Leaves out the calls that made the scene target. Clear is used and not Reset because it
		// keeps the recorder's table, where the uniform locations are.
		recGL::Clear();
		RB_CaptureSSAOWorldDepthImage(list, 1);
		EXPECT_EQ(rbSSAOWorldDepthImage != nullptr, !row.modes.empty()) << "the snapshot's image";
		RB_STD_SSAO();
		// Read before the shutdown below, which releases the image.
		const int occlusionWidth = rbSSAOOcclusionImage != nullptr ? rbSSAOOcclusionImage->opts.width : 0;
		RB_ShutdownSSAOTargets();
		backEnd.currentRenderTargets[0] = nullptr;
		tr.DestroyRenderTexture(scene);
		const drawLog_t draws = Draws();
		EXPECT_EQ(draws.modes, row.modes);
		if (row.modes.empty()) {
			EXPECT_EQ(recGL::Count("glBegin"), 0);
			// A refused row uploads nothing, so uploads still holds the values of an earlier row
			// and the checks below would read those.
			continue;
		}
		EXPECT_EQ(occlusionWidth, row.occlusionWidth);
		// A narrower occlusion target means half size in both directions, and 480 lines become
		// 240. The row 1279 wide therefore expects a halfInfo of 640, 240, 1279, 480: occlusion
		// size first, then view size.
		const double occlusionHeight = row.occlusionWidth < row.width ? 240.0 : 480.0;
		EXPECT_EQ(uploads["halfInfo"], (std::vector<double>{double(row.occlusionWidth), occlusionHeight, double(row.width), 480.0}));
		EXPECT_EQ(uploads["ssaoSampleCount"], std::vector<double>{row.sampleCount});
		ASSERT_EQ(uploads["aoInfo"].size(), 4u);
		// The second component of aoInfo is the rotation and the third the albedo. Both began as
		// floats, so they are compared as floats: 0.3 as a double would not match exactly.
		EXPECT_FLOAT_EQ(float(uploads["aoInfo"][1]), row.rotation);
		EXPECT_FLOAT_EQ(float(uploads["aoInfo"][2]), row.albedo);
		// The composite multiplies: the scene copy is not taken.
		EXPECT_EQ(draws.uniforms.back().at("ssaoMultiply"), std::vector<double>{1.0});
	}
}

// Each row makes one change to a surface that passes, so a failing row points at a single rule.
// The sort rows mark the limits: 1 and 100 are out, 99 is in, and so is the 2 the surface starts
// with.
TEST_F(SSAOTest, TheWorldFilterLeavesOutEverythingButPlainWorldSurfaces) {
	kaRenderEntityLocal def;
	renderView_s remote{};
	struct row_t {
		const char *name;
		void (*change)(drawSurf_s &, viewEntity_s &, kaMaterial &, kaRenderEntityLocal &, renderView_s &);
		bool world;
	};
	const row_t rows[] = {
	    {"a plain world surface", [](drawSurf_s &, viewEntity_s &, kaMaterial &, kaRenderEntityLocal &, renderView_s &) {}, true},
	    {"an entity's plain surface", [](drawSurf_s &, viewEntity_s &e, kaMaterial &, kaRenderEntityLocal &d, renderView_s &) { e.def = &d; }, true},
	    {"an effects surface", [](drawSurf_s &s, viewEntity_s &, kaMaterial &, kaRenderEntityLocal &, renderView_s &) { s.surfFlags = drawSurf_s::DSF_EFFECT; }, false},
	    {"the view weapon", [](drawSurf_s &, viewEntity_s &e, kaMaterial &, kaRenderEntityLocal &, renderView_s &) { e.depthHackInView = true; }, false},
	    {"a model depth hack of 0.5", [](drawSurf_s &, viewEntity_s &e, kaMaterial &, kaRenderEntityLocal &, renderView_s &) { e.modelDepthHack = 0.5f; }, false},
	    {"no geometry", [](drawSurf_s &s, viewEntity_s &, kaMaterial &, kaRenderEntityLocal &, renderView_s &) { s.triangles = nullptr; }, false},
	    {"a GUI surface", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.entityGui = 1; }, false},
	    {"translucent", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.coverage = COVERAGE_TRANSLUCENT; }, false},
	    {"sort 100", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.sort = 100.0f; }, false},
	    {"sort -4", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.sort = -4.0f; }, false},
	    {"sort 1", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.sort = 1.0f; }, false},
	    {"sort 99 stays", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.sort = 99.0f; }, true},
	    {"suppressInSubview", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.suppressInSubview = true; }, false},
	    {"portalSky", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.portalSky = true; }, false},
	    {"skybox", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.stages[0].texture.texgen = TEXGEN_SKYBOX; }, false},
	    {"wobbleSky", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.stages[0].texture.texgen = TEXGEN_WOBBLE_SKY; }, false},
	    {"a reflecting cube stays", [](drawSurf_s &, viewEntity_s &, kaMaterial &m, kaRenderEntityLocal &, renderView_s &) { m.stages[0].texture.texgen = TEXGEN_REFLECT_CUBE; }, true},
	    {"a remote render view", [](drawSurf_s &, viewEntity_s &e, kaMaterial &, kaRenderEntityLocal &d, renderView_s &r) { e.def = &d; d.parms.remoteView = &r; }, false},
	    {"a single-view entity", [](drawSurf_s &, viewEntity_s &e, kaMaterial &, kaRenderEntityLocal &d, renderView_s &) { e.def = &d; d.parms.onlyInViewId = 3; }, false},
	    {"a weapon in some view", [](drawSurf_s &, viewEntity_s &e, kaMaterial &, kaRenderEntityLocal &d, renderView_s &) { e.def = &d; d.parms.weaponInViewId = 3; }, false},
	    {"an entity's depth hack", [](drawSurf_s &, viewEntity_s &e, kaMaterial &, kaRenderEntityLocal &d, renderView_s &) { e.def = &d; d.parms.depthHack = 0.5f; }, false},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// A copy that is pointed at its own entity and material below, so a row's change does not
		// reach the fixture's surface or the next row.
		drawSurf_s s = surf;
		viewEntity_s e{};
		kaMaterial m;
		// The skybox, wobble sky and cube rows write to stages[0], so the material needs a stage
		// before the change runs.
		MaterialBuilder(m).AddStage();
		m.coverage = COVERAGE_OPAQUE;
		m.sort = 2.0f;
		// Shared by the rows, so parameters such as onlyInViewId would carry over without this.
		// The remote view needs no reset, since a row uses its address alone.
		def = kaRenderEntityLocal();
		s.entity = &e;
		s.surfMaterial = &m;
		row.change(s, e, m, def, remote);
		EXPECT_EQ(RB_SSAOWorldDepthSurfFilter(&s), row.world);
		// With no PBR block on the material there is nothing to split: the classic filter agrees
		// with the world filter, and the native one refuses the surface.
		EXPECT_EQ(RB_SSAOClassicWorldDepthSurfFilter(&s), row.world);
		EXPECT_FALSE(RB_SSAONativePBRWorldDepthSurfFilter(&s));
		// The GUI row set this with no GUI behind it, so it goes back to 0 before the material's
		// data is freed.
		m.entityGui = 0;
		m.FreeData();
	}
	// A PBR block splits the world by ownership.
	static const drawSurf_s *owned = nullptr;
	// The hook is a plain function pointer; the lambda can read owned without a capture because
	// that is static. Changing owned then moves the surface between the two halves.
	glPBRHooks.surfaceOwned = [](const drawSurf_s *s) { return s == owned; };
	material.pbr.hasPBR = true;
	owned = &surf;
	EXPECT_TRUE(RB_SSAOWorldDepthSurfFilter(&surf));
	EXPECT_FALSE(RB_SSAOClassicWorldDepthSurfFilter(&surf));
	EXPECT_TRUE(RB_SSAONativePBRWorldDepthSurfFilter(&surf));
	// A PBR block alone is not enough: when the hook does not claim the surface, it falls to the
	// classic half.
	owned = nullptr;
	EXPECT_TRUE(RB_SSAOClassicWorldDepthSurfFilter(&surf));
	EXPECT_FALSE(RB_SSAONativePBRWorldDepthSurfFilter(&surf));
	material.pbr.hasPBR = false;
}

TEST_F(SSAOTest, TheSnapshotTargetFollowsTheSceneTargetsSamplesAndTheReferenceSwitch) {
	struct row_t {
		const char *name;
		int samples;
		bool referenceSnapshot;
		bool anySurface;
		bool privateTarget;
	};
	const row_t rows[] = {
	    {"four samples: a private target, copied when read", 4, false, true, true},
	    {"four samples under the reference snapshot: copied at once", 4, true, true, false},
	    {"one sample: copied at once", 0, false, true, false},
	    {"nothing passes the filter", 4, false, false, false},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		RB_ShutdownSSAOTargets();
		Set("r_glSSAOReferenceSnapshot", row.referenceSnapshot ? "1" : "0");
		kaRenderTexture *scene = SceneTarget(row.samples);
		// A sort of 100 fails the world filter, which leaves the snapshot with no surface to draw.
		material.sort = row.anySurface ? 2.0f : 100.0f;
		recGL::Clear();
		RB_CaptureSSAOWorldDepthImage(list, 1);
		EXPECT_EQ(backEnd.currentRenderTargets[0], scene); // put back
		// With a private target the frame is stamped at capture, although the copy is still
		// pending; -1 means that nothing was drawn.
		EXPECT_EQ(rbSSAOWorldDepthFrame, row.anySurface ? backEnd.frameCount : -1);
		EXPECT_EQ(rbSSAOWorldDepthPending != nullptr, row.privateTarget);
		EXPECT_EQ(recGL::Count("glBlitFramebuffer"), row.anySurface && !row.privateTarget ? 1 : 0);
		if (row.privateTarget) {
			ASSERT_NE(rbSSAOWorldDepthRenderTexture, nullptr);
			EXPECT_STREQ(rbSSAOWorldDepthRenderTexture->GetDepthImage()->GetName(), "_ssaoWorldDepthTarget");
			EXPECT_EQ(rbSSAOWorldDepthRenderTexture->GetDepthImage()->opts.numSamples, 4);
			// The private target shares the scene's colour image and differs in its depth alone.
			EXPECT_EQ(rbSSAOWorldDepthRenderTexture->GetColorImage(0), scene->GetColorImage(0));
			kaRenderTexture *made = rbSSAOWorldDepthRenderTexture;
			// Another view asks: the pending copy is dropped, not made for it.
			viewDef_s other = view;
			// The copy has the same contents at another address, so this holds only if views are
			// told apart by pointer.
			backEnd.viewDef = &other;
			recGL::Clear();
			RB_ResolveSSAOWorldDepth();
			EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 0);
			EXPECT_EQ(rbSSAOWorldDepthPending, nullptr);
			backEnd.viewDef = &view;
			// The same view in the same frame: copied once, and the target is reused next time.
			RB_CaptureSSAOWorldDepthImage(list, 1);
			EXPECT_EQ(rbSSAOWorldDepthRenderTexture, made);
			recGL::Clear();
			RB_ResolveSSAOWorldDepth();
			// The second call must find nothing pending, which is why one blit is expected for two
			// calls.
			RB_ResolveSSAOWorldDepth();
			EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 1);
			EXPECT_EQ(backEnd.currentRenderTargets[0], scene);
		}
		// The private target refers to the scene's colour image, so it is let go before the scene
		// target is destroyed.
		RB_ShutdownSSAOTargets();
		backEnd.currentRenderTargets[0] = nullptr;
		tr.DestroyRenderTexture(scene);
	}
	material.sort = 2.0f;
}

// Before a depth fill of the world alone, the snapshot is that fill's depth, copied once it is done;
// anything else the fill would draw, a multisampled target or no fill to follow keeps its own draw.
TEST_F(SSAOTest, BeforeAFillOfTheWorldAloneTheSnapshotIsTheFillsOwnDepth) {
	struct row_t {
		const char *name;
		int samples;
		bool fillFollows;
		bool weapon;
		// True where the capture draws nothing and leaves the depth to be taken from the fill that
		// follows.
		bool deferred;
	};
	const row_t rows[] = {
	    {"one sample and a fill of the world: the fill's depth", 0, true, false, true},
	    {"no fill follows: drawn at once", 0, false, false, false},
	    {"the fill also draws the view weapon: drawn at once", 0, true, true, false},
	    {"four samples: the private target", 4, true, false, false},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		RB_ShutdownSSAOTargets();
		kaRenderTexture *scene = SceneTarget(row.samples);
		entity.depthHackInView = row.weapon;
		// A second, world surface beside the one under test, so that a snapshot always has one.
		drawSurf_s world = surf;
		viewEntity_s worldEntity = entity;
		// The entity was copied after the weapon flag was set, so the flag has to be cleared again
		// for this surface to stay a world surface.
		worldEntity.depthHackInView = false;
		world.entity = &worldEntity;
		drawSurf_s *surfaces[2] = {&world, &surf};
		recGL::Clear();
		RB_CaptureSSAOWorldDepthImage(surfaces, 2, row.fillFollows);
		// A fill of its own masks the colour; the copy is a blit, or waits in the private target.
		EXPECT_EQ(recGL::Count("glColorMask") > 0, !row.deferred);
		// The two rows drawn at once copy straight away. The deferred row has no depth to copy
		// yet, and the four-sample row copies when the depth is read.
		EXPECT_EQ(recGL::Count("glBlitFramebuffer"), row.deferred || row.samples > 1 ? 0 : 1);
		EXPECT_EQ(rbSSAOWorldDepthPending != nullptr, row.samples > 1);
		// A deferred snapshot is not valid until it is taken, so its frame stays at -1. The
		// four-sample row has drawn its depth already and is stamped.
		EXPECT_EQ(rbSSAOWorldDepthFrame, row.deferred ? -1 : backEnd.frameCount);
		if (row.deferred) {
			// Another view's fill does not take it.
			viewDef_s other = view;
			backEnd.viewDef = &other;
			RB_TakeDeferredSSAOWorldDepth();
			backEnd.viewDef = &view;
			EXPECT_EQ(rbSSAOWorldDepthFrame, -1);
			// Asked for again, so that the check below does not depend on what the refused take
			// left of the first request.
			RB_CaptureSSAOWorldDepthImage(surfaces, 2, true);
			recGL::Clear();
			// The fill has to run before the take, which copies the depth that the scene target
			// holds at that moment.
			RB_STD_FillDepthBuffer(surfaces, 2);
			RB_TakeDeferredSSAOWorldDepth();
			EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 1);
			EXPECT_EQ(rbSSAOWorldDepthFrame, backEnd.frameCount);
			EXPECT_EQ(rbSSAOWorldDepthWidth, 640);
			// Taken once.
			rbSSAOWorldDepthFrame = -1;
			// The frame was set back to -1 by hand, so a second copy would show itself by stamping
			// it again.
			RB_TakeDeferredSSAOWorldDepth();
			EXPECT_EQ(rbSSAOWorldDepthFrame, -1);
		}
		RB_ShutdownSSAOTargets();
		backEnd.currentRenderTargets[0] = nullptr;
		tr.DestroyRenderTexture(scene);
	}
	entity.depthHackInView = false;
}

// The field exists only where the capture split the view into classic and PBR surfaces. The test
// goes through two captures without a split, then one with a split, and last asks for the field
// from another view and another frame.
TEST_F(SSAOTest, TheFieldIsDrawnForASplitViewAndAnsweredOnlyForItsFrameAndView) {
	static const drawSurf_s *owned = nullptr;
	glPBRHooks.surfaceOwned = [](const drawSurf_s *s) { return s == owned; };
	material.pbr.hasPBR = true;
	kaRenderTexture *scene = SceneTarget(0);
	kaImage *image = nullptr;
	float invSize[2] = {-1.0f, -1.0f};

	// The cel world outline stops the split, so no field.
	owned = &surf;
	Set("r_celShadingWorld", "1");
	// Makes sure that the cvar really turned the outline on; otherwise the missing field below
	// would prove nothing about it.
	ASSERT_TRUE(R_CelWorldOutlineEnabled());
	RB_CaptureSSAOWorldDepthImage(list, 1);
	EXPECT_EQ(rbSSAOWorldDepthFrame, backEnd.frameCount); // the snapshot is still taken, unsplit
	RB_PrepareSSAOIndirectField();
	EXPECT_EQ(rbSSAOIndirectView, nullptr);
	EXPECT_FALSE(RB_SSAOIndirectField(&image, invSize));
	Set("r_celShadingWorld", "0");

	// Only classic surfaces: no split either.
	owned = nullptr;
	RB_CaptureSSAOWorldDepthImage(list, 1);
	RB_PrepareSSAOIndirectField();
	EXPECT_EQ(rbSSAOIndirectView, nullptr);
	EXPECT_FALSE(RB_SSAOIndirectField(&image, invSize));
	// A refused request leaves the caller's pointer as it was, here the null it started with.
	EXPECT_EQ(image, nullptr);

	owned = &surf;
	RB_CaptureSSAOWorldDepthImage(list, 1);
	// The capture itself records the view that was split, before the field is prepared, and keeps
	// a separate classic depth for it.
	EXPECT_EQ(rbSSAOIndirectView, &view);
	ASSERT_NE(rbSSAOClassicDepthImage, nullptr);
	recGL::Clear();
	RB_PrepareSSAOIndirectField();
	// An assertion rather than an expectation, because the image is dereferenced just below.
	ASSERT_TRUE(RB_SSAOIndirectField(&image, invSize));
	EXPECT_EQ(image, rbSSAOFieldImage);
	EXPECT_STREQ(image->GetName(), "_ssaoField");
	EXPECT_EQ(image->opts.width, 640);
	EXPECT_EQ(image->opts.height, 480);
	EXPECT_FLOAT_EQ(invSize[0], 1.0f / 640.0f);
	EXPECT_FLOAT_EQ(invSize[1], 1.0f / 480.0f);
	EXPECT_EQ(recGL::Count("glClearColor"), 2); // (1, 1, 0, 1), then the saved colour
	EXPECT_EQ(backEnd.currentRenderTargets[0], scene);

	// The main pass composites through the field instead of multiplying.
	glUniform1fARB = RecordUniform1f;
	recGL::Clear();
	RB_STD_SSAO();
	const drawLog_t draws = Draws();
	// One draw in mode 2 with ssaoMultiply at 0, where an unsplit view draws 3, 5, 5, 4 and its
	// composite has ssaoMultiply at 1.
	EXPECT_EQ(draws.modes, (std::vector<int>{2}));
	EXPECT_EQ(draws.uniforms.back().at("ssaoMultiply"), std::vector<double>{0.0});

	// Another view or frame gets no field.
	viewDef_s other = view;
	backEnd.viewDef = &other;
	EXPECT_FALSE(RB_SSAOIndirectField(&image, invSize));
	backEnd.viewDef = &view;
	// The view is the right one again here, so the frame alone causes the refusal.
	backEnd.frameCount++;
	EXPECT_FALSE(RB_SSAOIndirectField(&image, invSize));
	backEnd.frameCount--;

	material.pbr.hasPBR = false;
	RB_ShutdownSSAOTargets();
	backEnd.currentRenderTargets[0] = nullptr;
	tr.DestroyRenderTexture(scene);
}

TEST_F(SSAOTest, WithoutAnOcclusionTargetOneUnfilteredPassDrawsAndSaysSoOnce) {
	glUniform1fARB = RecordUniform1f;
	// Made while framebuffers are still accepted, since SceneTarget expects MakeCurrent to
	// succeed.
	kaRenderTexture *scene = SceneTarget(0);
	// Every framebuffer made from now on is refused: the occlusion targets cannot be used.
	recGL::State().framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
	// The second run has to draw just as the first did, but without printing the line again.
	for (int run = 0; run < 2; run++) {
		recGL::Clear();
		backEnd.currentDepthCopied = 0;
		RB_STD_SSAO();
		const drawLog_t draws = Draws();
		EXPECT_EQ(draws.modes, (std::vector<int>{0}));
		EXPECT_EQ(draws.uniforms.back().at("ssaoMultiply"), std::vector<double>{1.0});
	}
	const std::string line = "OpenGL: first SSAO pass drew (unfiltered: no occlusion target)\n";
	const std::string out = Common().Output();
	EXPECT_NE(out.find(line), std::string::npos) << out;
	// The first and the last match are at the same position, so the line was printed exactly once
	// in the two runs.
	EXPECT_EQ(out.find(line), out.rfind(line));
	recGL::State().framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
	backEnd.currentRenderTargets[0] = nullptr;
	tr.DestroyRenderTexture(scene);
}

} // namespace ssao

}  // namespace VELMOR_FILE_SCOPE
