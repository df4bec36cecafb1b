// Volumetric lighting on the real context (Mesa's llvmpipe): a synthetic view (a known perspective
// projection and model-view, a depth buffer the test draws: a near block, a far wall and sky) and one
// light with constant projection and falloff images and known planes, bounds and colour. The scatter
// target read back equals volumetric_ref.py's march within half-float rounding inside the light's
// scissor and is zero outside it; the composited scene equals the reference's bilateral upsample and
// transmittance within 2/255, the debug view shows the scatter alone, and a view whose every light
// was skipped still darkens by the haze. The GL state after the passes is what it was before, the
// programs build once per context, and a build that fails is warned once and counted.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/JsonNumber.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/WindowDepthQuad.h"

namespace VELMOR_FILE_SCOPE {

namespace volumetricdisplay {

using velmorTest::JsonNumber;

// Names the environment variable that ties the two tests at the end together: the parent sets it
// for the child run, and the child skips itself when it is absent. Only its presence counts, not
// its value.
const char vdScenario[] = "VELMOR_VOLUMETRIC_DISPLAY_SCENARIO";
// The 4:3 shape matches the projection in Make, whose y scale of about 1.334 is 64/48 times its x
// scale of 1. Change one and the other must follow.
const int VD_W = 64, VD_H = 48;

std::string VdReference() { return std::string(VELMOR_FIXTURES_DIR) + "/draw/volumetric_ref.py"; }

std::string JsonArray(const float *values, int count) {
	std::string out = "[";
	for (int i = 0; i < count; i++) {
		out += (i ? "," : "") + JsonNumber(values[i]);
	}
	return out + "]";
}

// Rows of pixels bottom first, each pixel `channels` floats, as nested JSON arrays.
std::string JsonImage(const std::vector<float> &pixels, int width, int height, int channels) {
	std::string out = "[";
	for (int y = 0; y < height; y++) {
		out += y ? ",[" : "[";
		for (int x = 0; x < width; x++) {
			// Finds the pixel's first float in a tightly packed image: with width 64 and 4
			// channels, x = 2 and y = 1 start at (64 + 2) * 4 = 264.
			out += (x ? "," : "") + JsonArray(&pixels[size_t((y * width + x) * channels)], channels);
		}
		out += "]";
	}
	return out + "]";
}

// Leaves the target it read bound and does not touch backEnd.currentRenderTargets, so after
// reading the scatter target a caller has to make the scene current again before the next pass
// draws.
std::vector<float> ReadColor(kaRenderTexture *target, int width, int height) {
	std::vector<float> pixels(size_t(width * height * 4));
	EXPECT_TRUE(target->MakeCurrent());
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
	return pixels;
}

// A constant single-level image for the light's projection and falloff.
kaImage *ConstantImage(const char *name, float r, float g, float b) {
	kaImage *image = RB_TargetScratchImage(name, FMT_RGBA16F, 4, 4, 0, TF_NEAREST, TD_DEFAULT);
	EXPECT_NE(image, nullptr) << name;
	if (image == nullptr) {
		return nullptr;
	}
	std::vector<float> texels(4 * 4 * 4);
	// Every texel gets the same value, so the lookup gives that colour wherever the coordinates
	// fall inside the image. That is why SceneJson can describe these images to the reference as a
	// single texel.
	for (int i = 0; i < 16; i++) {
		texels[size_t(i * 4)] = r;
		texels[size_t(i * 4 + 1)] = g;
		texels[size_t(i * 4 + 2)] = b;
		texels[size_t(i * 4 + 3)] = 1.0f;
	}
	// The upload goes to whatever is bound on the active unit, so the unit is selected and the
	// image bound before glTexSubImage2D.
	GL_SelectTexture(0);
	image->Bind();
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_FLOAT, texels.data());
	return image;
}

// Owns the synthetic scene, light and view of the whole scenario. Make comes first and once;
// DrawScene then repaints the target before each view, and ReadDepth and SceneJson describe it to
// the reference. The view and light hold pointers to sibling members, and backEnd.viewDef points
// at the view, so the fixture must stay where it is until the teardown clears that pointer.
struct vdFixture_t {
	kaImage *color = nullptr, *depth = nullptr, *projection = nullptr, *falloff = nullptr;
	kaRenderTexture *scene = nullptr;
	kaMaterial material;
	// Register 0 is the stage's condition and 1 to 3 its red, green and blue. SceneJson hands the
	// same three to the reference as the light colour, with alpha 1.
	float registers[4] = {1.0f, 0.8f, 0.5f, 0.3f};
	srfTriangles_s frustum{};
	viewEntity_s entity{};
	viewLight_s light;
	viewDef_s view;

	bool Make() {
		color = RB_TargetScratchImage("_testVolumetricScene", FMT_RGBA8, VD_W, VD_H, 0, TF_NEAREST, TD_DEFAULT);
		depth = RB_TargetScratchImage("_testVolumetricSceneDepth", FMT_DEPTH_STENCIL, VD_W, VD_H, 0, TF_NEAREST,
		                              TD_DEPTH);
		projection = ConstantImage("_testVolumetricProjection", 1.0f, 0.75f, 0.5f);
		falloff = ConstantImage("_testVolumetricFalloff", 0.5f, 1.0f, 1.0f);
		if (color == nullptr || depth == nullptr || projection == nullptr || falloff == nullptr) {
			return false;
		}
		scene = tr.CreateRenderTexture(color, depth, nullptr, nullptr);
		if (scene == nullptr || !scene->EnsureDeviceHandle()) {
			return false;
		}
		shaderStage_t &stage = MaterialBuilder(material).AddStage(projection, STAGE_AMBIENT);
		stage.conditionRegister = 0;
		stage.colorRegisters[0] = 1;
		stage.colorRegisters[1] = 2;
		stage.colorRegisters[2] = 3;
		light.lightMaterial = &material;
		light.registers = registers;
		light.attenuationImage = falloff;
		light.globalOrigin = kaVec3(-20.0f, 30.0f, -300.0f);
		// Smaller than the 64 x 48 view on every side, which leaves a border where the scatter
		// must stay zero. Edges are inclusive, as in the viewport rectangle below, which ends at
		// VD_W - 1.
		light.clipRect = {10, 5, 50, 40, 0.0f, 1.0f};
		// S and T cover x and y in (-100, 100), Q is 1, the falloff runs along -z over 1000 units.
		light.projectionPlanes[0] = kaPlane(1.0f / 200.0f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 1.0f / 200.0f, 0.0f, 0.5f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -1.0f / 1000.0f, 0.0f);
		// The box lies wholly inside the projection: S runs from 0.2 at x = -60 to 0.75 at x = 50,
		// T from 0.3 to 0.725, and the falloff coordinate from 0.02 at z = -20 to 0.9 at z = -900.
		frustum.bounds[0] = kaVec3(-60.0f, -40.0f, -900.0f);
		frustum.bounds[1] = kaVec3(50.0f, 45.0f, -20.0f);
		light.frustumGeometry = &frustum;
		view.lights = &light;
		view.entities = &entity;
		view.viewportRect = {0, 0, VD_W - 1, VD_H - 1, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		// A perspective of 90 x 73.7 degrees looking down -z from the origin, near 4 and far 4096.
		const float n = 4.0f, f = 4096.0f, sx = 1.0f, sy = 1.0f / std::tan(73.7f * 3.14159265f / 360.0f);
		float p[16] = {};
		// Column-major order, as OpenGL takes it, so p[11] is the -1 that makes w equal to -z and
		// p[14] is the depth offset. With near 4 and far 4096, p[10] is about -1.00196 and p[14]
		// about -8.0078.
		p[0] = sx;
		p[5] = sy;
		p[10] = -(f + n) / (f - n);
		p[11] = -1.0f;
		p[14] = -2.0f * f * n / (f - n);
		std::copy(std::begin(p), std::end(p), view.projectionMat);
		view.request.origin = kaVec3(0.0f, 0.0f, 0.0f);
		view.request.axis[0] = kaVec3(0.0f, 0.0f, -1.0f);
		backEnd.viewDef = &view;
		// Both scales stay at 1 because the reference is given the stage's registers as the light
		// colour with no further factor.
		backEnd.lightScale = 1.0f;
		backEnd.overBright = 1.0f;
		return true;
	}

	// The scene: grey-blue colour; depth: sky above row 36, a far wall (window depth 0.999) on the
	// left half and a near block (0.99) on the right half below it.
	void DrawScene() {
		ASSERT_TRUE(scene->MakeCurrent());
		backEnd.currentRenderTargets[0] = scene;
		glViewport(0, 0, VD_W, VD_H);
		// A clear obeys the scissor, the colour mask and the depth mask, and the previous view may
		// have left any of them set, so all three are opened before glClear.
		glDisable(GL_SCISSOR_TEST);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glDepthMask(GL_TRUE);
		glClearColor(0.6f, 0.5f, 0.7f, 1.0f);
		// The quads below stop at row 36, so this clear value is what remains above them as the
		// sky's depth.
		glClearDepth(1.0);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		// With no program bound the fixed-function pipeline draws the quads, and the orthographic
		// matrix makes one unit one pixel.
		glUseProgramObjectARB(0);
		glMatrixMode(GL_PROJECTION);
		glLoadIdentity();
		glOrtho(0.0, VD_W, 0.0, VD_H, -1.0, 1.0);
		glMatrixMode(GL_MODELVIEW);
		glLoadIdentity();
		// OpenGL writes no depth while the depth test is off, so it is enabled with GL_ALWAYS,
		// which lets each quad replace what is there. The colour mask then keeps the quads out of
		// the colour image.
		glEnable(GL_DEPTH_TEST);
		glDisable(GL_CULL_FACE);
		glDepthFunc(GL_ALWAYS);
		glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
		// Through this projection, window depth 0.999 is about 2025 units from the eye and 0.99
		// about 365. The wall therefore stands behind the light's box, which ends at 900, while
		// the block on the right cuts the march short inside it.
		DrawWindowDepthQuad(0.0f, 32.0f, 0.0f, 36.0f, 0.999f);
		DrawWindowDepthQuad(32.0f, 64.0f, 0.0f, 36.0f, 0.99f);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glDepthFunc(GL_LEQUAL);
		glFinish();
		// The back end's own start state for the passes that follow.
		RB_SetDefaultGLState();
		// Bound again after the state reset, with viewport and scissor at full size, because this
		// is the state VdScenario snapshots and expects to find after the passes.
		backEnd.currentRenderTargets[0] = scene;
		ASSERT_TRUE(scene->MakeCurrent());
		glViewport(0, 0, VD_W, VD_H);
		glScissor(0, 0, VD_W, VD_H);
	}

	// The depth as drawn, which the view's rows all share.
	std::vector<float> ReadDepth() {
		std::vector<float> values(size_t(VD_W * VD_H));
		EXPECT_TRUE(scene->MakeCurrent());
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(0, 0, VD_W, VD_H, GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
		return values;
	}

	// What the reference needs of the view and the light, as JSON members.
	std::string SceneJson(const std::vector<float> &depthValues) const {
		float params0[4], params1[4];
		// Packs the settings that BeginView left in rbVolumetricView. The divisor and target size
		// below come from there too, so this method is valid only after BeginView has run for the
		// view being described.
		R_Volumetric_PackViewParams(rbVolumetricView.settings, params0, params1);
		// Filled from the fixture's own planes and registers, not from anything the pass computed,
		// so a pass that reads the material stage or the planes wrongly disagrees with the
		// reference.
		const volumetricLightStage_s stage = {nullptr,
		                                      {light.projectionPlanes[0][0], light.projectionPlanes[0][1],
		                                       light.projectionPlanes[0][2], light.projectionPlanes[0][3]},
		                                      {light.projectionPlanes[1][0], light.projectionPlanes[1][1],
		                                       light.projectionPlanes[1][2], light.projectionPlanes[1][3]},
		                                      {light.projectionPlanes[2][0], light.projectionPlanes[2][1],
		                                       light.projectionPlanes[2][2], light.projectionPlanes[2][3]},
		                                      {light.projectionPlanes[3][0], light.projectionPlanes[3][1],
		                                       light.projectionPlanes[3][2], light.projectionPlanes[3][3]},
		                                      {registers[1], registers[2], registers[3], 1.0f}};
		// Repeats the view origin and forward axis that Make sets; the two have to change
		// together.
		const float eye[3] = {0.0f, 0.0f, 0.0f}, forward[3] = {0.0f, 0.0f, -1.0f};
		const float lo[3] = {frustum.bounds[0].x, frustum.bounds[0].y, frustum.bounds[0].z};
		const float hi[3] = {frustum.bounds[1].x, frustum.bounds[1].y, frustum.bounds[1].z};
		const float origin[4] = {light.globalOrigin.x, light.globalOrigin.y, light.globalOrigin.z, 1.0f};
		// The same colours Make gives to ConstantImage for the projection and the falloff.
		const float proj[3] = {1.0f, 0.75f, 0.5f}, fall[3] = {0.5f, 1.0f, 1.0f};
		// The members are written without outer braces, so each caller can open the object, append
		// its own members such as the scissor, scatter or result, and close it.
		std::ostringstream out;
		out << "\"projectionMatrix\":" << JsonArray(view.projectionMat, 16)
		    << ",\"modelViewMatrix\":" << JsonArray(view.worldEntity.modelViewMat, 16)
		    << ",\"eye\":" << JsonArray(eye, 3) << ",\"forward\":" << JsonArray(forward, 3)
		    << ",\"params0\":" << JsonArray(params0, 4) << ",\"params1\":" << JsonArray(params1, 4)
		    << ",\"divisor\":" << rbVolumetricView.settings.divisor << ",\"viewport\":[" << VD_W << "," << VD_H
		    << "],\"target\":[" << rbVolumetricView.targetWidth << "," << rbVolumetricView.targetHeight
		    << "],\"depth\":" << JsonImage(depthValues, VD_W, VD_H, 1) << ",\"boundsMin\":" << JsonArray(lo, 3)
		    << ",\"boundsMax\":" << JsonArray(hi, 3) << ",\"projS\":" << JsonArray(stage.projS, 4)
		    << ",\"projT\":" << JsonArray(stage.projT, 4) << ",\"projQ\":" << JsonArray(stage.projQ, 4)
		    << ",\"falloffS\":" << JsonArray(stage.falloff, 4) << ",\"lightColor\":" << JsonArray(stage.color, 4)
		    << ",\"lightOrigin\":" << JsonArray(origin, 4) << ",\"projection\":[[" << JsonArray(proj, 3)
		    << "]],\"falloff\":[[" << JsonArray(fall, 3) << "]]";
		return out.str();
	}
};

// Hands one captured case to the Python reference, which does the comparing: a non-zero exit
// status fails the test, with the script's output as the message. The output is also returned so
// that the caller can look into its figures.
std::string Check(const std::string &mode, const std::string &json, const std::string &dir, const std::string &name) {
	const std::string path = dir + "/" + name + ".json";
	// The unnamed stream is destroyed at the end of this statement, which flushes and closes the
	// file before the script opens it.
	std::ofstream(path) << json;
	// The row names contain spaces, hence the quoting of the path. The -B flag keeps Python from
	// writing bytecode files beside the fixtures.
	const CommandResult run =
	    RunCommand("/usr/bin/python3 -B " + ShellQuote(VdReference()) + " " + mode + " " + ShellQuote(path));
	EXPECT_EQ(run.status, 0) << name << ": " << run.out;
	std::cout << name << ": " << run.out;
	return run.out;
}

int Integer(GLenum name) {
	GLint value = 0;
	glGetIntegerv(name, &value);
	return value;
}

struct glSnapshot_t {
	GLint viewport[4], scissor[4];
	bool scissorTest, stencilTest, depthTest;
	float projection[16];
	// Floats are compared exactly: a matrix that was put back reads the same bit for bit, and a
	// tolerance would only hide one that was computed anew.
	bool operator==(const glSnapshot_t &o) const {
		return std::equal(std::begin(viewport), std::end(viewport), std::begin(o.viewport)) &&
		       std::equal(std::begin(scissor), std::end(scissor), std::begin(o.scissor)) &&
		       scissorTest == o.scissorTest && stencilTest == o.stencilTest && depthTest == o.depthTest &&
		       std::equal(std::begin(projection), std::end(projection), std::begin(o.projection));
	}
};

glSnapshot_t Snapshot() {
	glSnapshot_t s{};
	glGetIntegerv(GL_VIEWPORT, s.viewport);
	glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
	s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
	s.stencilTest = glIsEnabled(GL_STENCIL_TEST);
	s.depthTest = glIsEnabled(GL_DEPTH_TEST);
	glGetFloatv(GL_PROJECTION_MATRIX, s.projection);
	return s;
}

// Runs everything on one device in one context, and the order matters: the full-resolution row
// supplies the scatter both shadow sections compare with, and the build counts at the end rely on
// all earlier views having shared the context.
void VdScenario(FakeCommon &common) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	globalImages->Init();
	RB_SetDefaultGLState();
	ASSERT_TRUE(glConfig.hasGlsl130);
	cvarSystem->SetCVarBool("r_rendererModernQuality", true);
	cvarSystem->SetCVarBool("r_rendererFroxelVolumetrics", true);
	cvarSystem->SetCVarString("r_froxelVolumetricDensity", "0.002");
	cvarSystem->SetCVarString("r_volumetricIntensity", "4");

	vdFixture_t fx;
	ASSERT_TRUE(fx.Make());
	ScopedTempDir dir("volumetric-display");
	std::string programLog;
	std::vector<float> unshadowed; // the full-resolution row's scatter

	// The resolution is both the cvar's value and the divisor used for the expected scissor. The
	// stencil flag makes the injection skip the only light, leaving the composite with haze alone.
	const struct {
		const char *name;
		int resolution;
		bool debug, stencil;
	} rows[] = {
	    {"full resolution", 1, false, false},
	    {"half resolution", 2, false, false},
	    {"debug view", 2, true, false},
	    {"every light skipped", 2, false, true},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		cvarSystem->SetCVarInteger("r_volumetricResolution", row.resolution);
		cvarSystem->SetCVarBool("r_volumetricDebug", row.debug);
		// Clear drops the captured output, so it is saved first; the check that each program
		// loaded once needs the log of all the rows.
		programLog += common.Output();
		common.Clear();
		tr.frameCount++;
		fx.DrawScene();
		const std::vector<float> depthValues = fx.ReadDepth();
		// Read before the passes because the composite draws over the scene, and the reference
		// needs the colours as they were.
		const std::vector<float> scenePixels = ReadColor(fx.scene, VD_W, VD_H);
		ASSERT_TRUE(fx.scene->MakeCurrent());
		// Taken after the readbacks and with the scene bound, so that it differs from the later
		// snapshots only by what the passes changed. It is compared once after the injection and
		// again after the composite.
		const glSnapshot_t before = Snapshot();
		const int cullBefore = backEnd.faceCulling;

		RB_Volumetric_GL_BeginView(&fx.view);
		ASSERT_TRUE(rbVolumetricView.settings.effective) << rbVolumetricView.settings.reason;
		RB_Volumetric_GL_InjectLight(&fx.light, nullptr, row.stencil, false);
		EXPECT_EQ(rbVolumetricView.stats.outcomes[row.stencil ? VOLUMETRIC_SKIPPED_STENCIL : VOLUMETRIC_UNSHADOWED], 1);
		EXPECT_TRUE(Snapshot() == before);
		EXPECT_EQ(backEnd.currentRenderTargets[0], fx.scene);

		const int tw = rbVolumetricView.targetWidth, th = rbVolumetricView.targetHeight;
		// Stays all zero for the skipped light: nothing was injected, so the reference composites
		// an empty scatter and expects only the haze's darkening.
		std::vector<float> scatter(size_t(tw * th * 4), 0.0f);
		if (!row.stencil) {
			scatter = ReadColor(rbVolumetricScatterTarget, tw, th);
			if (row.resolution == 1) {
				unshadowed = scatter;
			}
			const int d = row.resolution;
			const kaScreenRect &r = fx.light.clipRect;
			// The low edges round down and the high edges round up, so the smaller target covers
			// the whole rectangle. For 10, 5, 50, 40 at divisor 2 this gives 10/2 = 5, 5/2 = 2,
			// 51/2 = 25 and 41/2 = 20; at divisor 1 the values are unchanged.
			const int x0 = r.left / d, y0 = r.bottom / d;
			const int x1 = std::min((r.right + d - 1) / d, tw - 1), y1 = std::min((r.top + d - 1) / d, th - 1);
			std::ostringstream json;
			json << "{" << fx.SceneJson(depthValues) << ",\"scissor\":[" << x0 << "," << y0 << "," << x1 << "," << y1
			     << "],\"scatter\":" << JsonImage(scatter, tw, th, 4) << "}";
			const std::string out = Check("inject", json.str(), dir.Path(), std::string("inject-") + row.name);
			// Two black images would agree with each other, so the script must also report lit
			// pixels. The text searched for has to match its output to the letter, space and comma
			// included.
			EXPECT_EQ(out.find("\"lit\": 0,"), std::string::npos) << "the light lit no target pixel";
			// ReadColor left the scatter target bound, and the composite is to draw into the
			// scene.
			ASSERT_TRUE(fx.scene->MakeCurrent());
		}

		RB_Volumetric_GL_Composite();
		// OpenGL keeps an error until it is asked for, so this also catches one raised earlier in
		// the row, by the injection or a readback.
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
		// The GL state after the pass: as before, the state word 0, unit 0, no program.
		EXPECT_TRUE(Snapshot() == before);
		EXPECT_EQ(backEnd.faceCulling, cullBefore);
		EXPECT_EQ(backEnd.glStateBits, 0);
		EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
		EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
		EXPECT_EQ(rg_volumetricStats[0].effective, true);
		EXPECT_EQ(rg_volumetricStats[0].targetWidth, tw);

		const std::vector<float> result = ReadColor(fx.scene, VD_W, VD_H);
		std::ostringstream json;
		json << "{" << fx.SceneJson(depthValues) << ",\"scatter\":" << JsonImage(scatter, tw, th, 4)
		     << ",\"scene\":" << JsonImage(scenePixels, VD_W, VD_H, 4) << ",\"result\":"
		     << JsonImage(result, VD_W, VD_H, 4) << "}";
		Check("composite", json.str(), dir.Path(), std::string("composite-") + row.name);
	}
	// A projected one-cascade map looking down -z from the eye's plane over x and y in (-100, 100): a
	// caster at depth 0.15 (z = -150) over the half x < 0. The haze behind it along the map's rays is
	// dark, as the reference's shadow test has it; the map's sampler state is what it was.
	{
		SCOPED_TRACE("projected shadow map");
		// The map is as wide as the view but need not be: the reference receives its texels with
		// the rows that map into it.
		const int S = 64;
		kaImage *shadow = RB_TargetScratchImage("_testVolumetricShadow", FMT_DEPTH, S, S, 0, TF_LINEAR, TD_DEPTH);
		ASSERT_NE(shadow, nullptr);
		std::vector<float> stored(size_t(S * S));
		for (int y = 0; y < S; y++) {
			for (int x = 0; x < S; x++) {
				stored[size_t(y * S + x)] = x < S / 2 ? 0.15f : 1.0f;
			}
		}
		GL_SelectTexture(0);
		shadow->Bind();
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, S, S, GL_DEPTH_COMPONENT, GL_FLOAT, stored.data());
		// Depth comparison and linear filtering are set on purpose, so that the check after the
		// passes can tell whether the pass put back the sampler state it found.
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
		volumetricShadowParams_s params{};
		params.kind = VOLUMETRIC_SHADOW_PROJECTED;
		params.shadowImage = shadow;
		params.cascadeCount = 1;
		// The point (-50, 0, -300) maps to (-0.5, 0, 0.3), which is column 16 of 64. The depth
		// stored there is 0.15, less than 0.3, so the point is in shadow; at x = 50 the stored 1.0
		// leaves it lit.
		const float rows[4][4] = {{0.01f, 0, 0, 0}, {0, 0.01f, 0, 0}, {0, 0, -0.001f, 0}, {0, 0, 0, 1}};
		std::memcpy(params.cascadeRows[0], rows, sizeof(rows));
		const float rect[4] = {0, 0, 1, 1};
		std::memcpy(params.atlasRects[0], rect, sizeof(rect));
		// Far beyond the far plane at 4096, so the single cascade covers the whole march.
		params.splitDepths[0] = 1e6f;
		params.biases[0] = 0.001f;

		// Full resolution again, so that this scatter matches the saved unshadowed one pixel for
		// pixel.
		cvarSystem->SetCVarInteger("r_volumetricResolution", 1);
		cvarSystem->SetCVarBool("r_volumetricDebug", false);
		tr.frameCount++;
		fx.DrawScene();
		const std::vector<float> depthValues = fx.ReadDepth();
		ASSERT_TRUE(fx.scene->MakeCurrent());
		RB_Volumetric_GL_BeginView(&fx.view);
		RB_Volumetric_GL_InjectLight(&fx.light, &params, false, false);
		EXPECT_EQ(rbVolumetricView.stats.outcomes[VOLUMETRIC_SHADOW_MAPPED], 1);
		const std::vector<float> scatter = ReadColor(rbVolumetricScatterTarget, VD_W, VD_H);
		ASSERT_TRUE(fx.scene->MakeCurrent());
		RB_Volumetric_GL_Composite();

		GL_SelectTexture(0);
		shadow->Bind();
		GLint compare = 0, minFilter = 0, magFilter = 0;
		glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &compare);
		glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
		glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
		EXPECT_EQ(compare, GL_COMPARE_REF_TO_TEXTURE);
		EXPECT_EQ(minFilter, GL_LINEAR);
		EXPECT_EQ(magFilter, GL_LINEAR);
		globalImages->BindNull();

		const kaScreenRect &r = fx.light.clipRect;
		std::ostringstream json;
		// With a divisor of 1 the scissor is the light's rectangle itself, clamped to the view,
		// with no rounding.
		json << "{" << fx.SceneJson(depthValues) << ",\"scissor\":[" << r.left << "," << r.bottom << ","
		     << std::min<int>(r.right, VD_W - 1) << "," << std::min<int>(r.top, VD_H - 1)
		     << "],\"scatter\":" << JsonImage(scatter, VD_W, VD_H, 4) << ",\"shadow\":{\"cascadeCount\":1,"
		     << "\"rows\":[" << "[" << JsonArray(rows[0], 4) << "," << JsonArray(rows[1], 4) << ","
		     << JsonArray(rows[2], 4) << "," << JsonArray(rows[3], 4) << "]],\"atlasRect\":[" << JsonArray(rect, 4)
		     << "],\"split\":[1e6,0,0,0],\"bias\":[0.001,0,0,0]},\"shadowMap\":"
		     << JsonImage(stored, S, S, 1) << "}";
		const std::string out = Check("inject", json.str(), dir.Path(), "inject-projected shadow");
		EXPECT_EQ(out.find("\"lit\": 0,"), std::string::npos);
		// Against the same light unshadowed: the caster's side lost haze where its rays run behind
		// it, the other side kept all of it (within the half float's rounding of another program).
		ASSERT_EQ(unshadowed.size(), scatter.size());
		int cut = 0;
		for (int y = 0; y < VD_H; y++) {
			for (int x = 0; x < VD_W; x++) {
				const size_t i = size_t((y * VD_W + x) * 4);
				// The eye sits at x = 0, so a ray through the right half of the screen never
				// enters x < 0, where the caster's shadow lies, and its scatter must not change.
				// The small absolute term keeps the tolerance above zero where both values are
				// zero.
				if (x >= VD_W / 2) {
					EXPECT_NEAR(scatter[i], unshadowed[i], 2e-3f * unshadowed[i] + 1e-6f) << x << " " << y;
				} else {
					EXPECT_LE(scatter[i], unshadowed[i] * (1.0f + 2e-3f) + 1e-6f) << x << " " << y;
					// Counts pixels that lost more than a tenth of their red. Outside the scissor
					// both values are zero, and 0 < 0 adds nothing. Without the minimum below, a
					// shadow test with no effect would still satisfy the comparisons.
					cut += scatter[i] < 0.9f * unshadowed[i] ? 1 : 0;
				}
			}
		}
		EXPECT_GT(cut, 20);
	}

	// A point light's colour cube with one depth per face (single channel, far 1000): the face
	// towards +z, the eye, holds a caster 100 units out, the others nothing. The haze beyond it is dark where the
	// reference's cube test says so, and the cube's sampler state is kept.
	{
		SCOPED_TRACE("point shadow cube");
		const int S = 16;
		kaImageOpts opts;
		opts.textureType = TT_CUBIC;
		opts.format = FMT_RGBA16F;
		opts.width = opts.height = S;
		opts.numLevels = 1;
		kaImage *cube = globalImages->ScratchImage("_testVolumetricCube", &opts, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
		ASSERT_TRUE(cube != nullptr && cube->IsLoaded());
		// Faces follow OpenGL's order from GL_TEXTURE_CUBE_MAP_POSITIVE_X, so index 4 is +z. Its
		// 0.1 times the far distance of 1000 puts the caster 100 units from the light: straight
		// towards the eye from z = -300, haze at z = -250 is lit and at z = -150 dark.
		const float faces[6] = {1.0f, 1.0f, 1.0f, 1.0f, 0.1f, 1.0f};
		GL_SelectTexture(0);
		cube->Bind();
		for (int f = 0; f < 6; f++) {
			const std::vector<float> texels(size_t(S * S * 4), faces[f]);
			glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, 0, 0, S, S, GL_RGBA, GL_FLOAT, texels.data());
		}
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
		volumetricShadowParams_s params{};
		params.kind = VOLUMETRIC_SHADOW_POINT;
		params.shadowImage = cube;
		params.pointFarDistance = 1000.0f;
		params.pointBias = 0.001f;
		params.pointSingleChannel = 1.0f;

		// The resolution of 1 and the disabled debug view carry over from the shadow map section,
		// which keeps the sizes equal for the comparison below.
		tr.frameCount++;
		fx.DrawScene();
		const std::vector<float> depthValues = fx.ReadDepth();
		ASSERT_TRUE(fx.scene->MakeCurrent());
		RB_Volumetric_GL_BeginView(&fx.view);
		RB_Volumetric_GL_InjectLight(&fx.light, &params, false, false);
		EXPECT_EQ(rbVolumetricView.stats.outcomes[VOLUMETRIC_SHADOW_MAPPED], 1);
		const std::vector<float> scatter = ReadColor(rbVolumetricScatterTarget, VD_W, VD_H);
		ASSERT_TRUE(fx.scene->MakeCurrent());
		RB_Volumetric_GL_Composite();
		GL_SelectTexture(0);
		cube->Bind();
		GLint minFilter = 0;
		glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, &minFilter);
		EXPECT_EQ(minFilter, GL_LINEAR);
		globalImages->BindNull();

		const kaScreenRect &r = fx.light.clipRect;
		std::ostringstream json;
		json << "{" << fx.SceneJson(depthValues) << ",\"scissor\":[" << r.left << "," << r.bottom << ","
		     << std::min<int>(r.right, VD_W - 1) << "," << std::min<int>(r.top, VD_H - 1)
		     << "],\"scatter\":" << JsonImage(scatter, VD_W, VD_H, 4)
		     << ",\"point\":{\"far\":1000,\"bias\":0.001,\"single\":1,\"faces\":[";
		for (int f = 0; f < 6; f++) {
			// A face's texels are all alike, so the reference gets one constant pair for each face
			// instead of an image.
			json << (f ? "," : "") << "[" << JsonNumber(faces[f]) << ",0]";
		}
		json << "]}}";
		const std::string out = Check("inject", json.str(), dir.Path(), "inject-point shadow");
		EXPECT_EQ(out.find("\"lit\": 0,"), std::string::npos);
		ASSERT_EQ(unshadowed.size(), scatter.size());
		int cut = 0;
		// Steps over the red channel of the whole target, since this shadow does not follow one
		// half of the screen as the projected one does.
		for (size_t i = 0; i < scatter.size(); i += 4) {
			cut += scatter[i] < 0.9f * unshadowed[i] ? 1 : 0;
		}
		EXPECT_GT(cut, 20);
	}

	// The programs built once in this context; no warning.
	EXPECT_EQ(common.WarningLines(), "");

	// A build that fails warns once, skips every light and the composite, and builds again in the
	// next context.
	const std::string log = programLog + common.Output();
	// The log was copied just above because Clear drops it. The shutdown and the raised generation
	// stand for a new context, and the failure switch is set before the next view makes the
	// programs build.
	RB_Volumetric_GL_Shutdown();
	tr.glContextGeneration++;
	rbVolumetricForceCompileFailure = true;
	common.Clear();
	// The second frame shows that a failed build is not tried again in the same context: the
	// warning must still occur only once. The count of 2 in both frames shows that the outcomes
	// start afresh with each view.
	for (int frame = 0; frame < 2; frame++) {
		tr.frameCount++;
		fx.DrawScene();
		RB_Volumetric_GL_BeginView(&fx.view);
		RB_Volumetric_GL_InjectLight(&fx.light, nullptr, false, false);
		RB_Volumetric_GL_InjectLight(&fx.light, nullptr, false, false);
		EXPECT_EQ(rbVolumetricView.stats.outcomes[VOLUMETRIC_SKIPPED_FAILED], 2);
		RB_Volumetric_GL_Composite();
		EXPECT_STREQ(rg_volumetricStats[0].decline, "composite-unavailable");
	}
	const std::string warnings = common.WarningLines();
	const std::string prefix = "GLSL fragment shader compile failed for builtin/volumetric_inject: ";
	EXPECT_NE(warnings.find(prefix), std::string::npos) << warnings;
	// Searches again from one past the first match, so a second warning fails the test. Had the
	// first search found nothing, npos + 1 would wrap to 0 and the line above would already have
	// failed.
	EXPECT_EQ(warnings.find(prefix, warnings.find(prefix) + 1), std::string::npos) << warnings;
	EXPECT_NE(warnings.find("GLSL fragment shader compile failed for builtin/volumetric_composite: "),
	          std::string::npos)
	    << warnings;
	// Lifting the switch is paired with another new generation, since the failure holds for the
	// context it happened in. The output is cleared so that it holds only what this last context
	// loads.
	rbVolumetricForceCompileFailure = false;
	tr.glContextGeneration++;
	common.Clear();
	tr.frameCount++;
	fx.DrawScene();
	RB_Volumetric_GL_BeginView(&fx.view);
	RB_Volumetric_GL_InjectLight(&fx.light, nullptr, false, false);
	RB_Volumetric_GL_Composite();
	EXPECT_EQ(rg_volumetricStats[0].outcomes[VOLUMETRIC_UNSHADOWED], 1);
	EXPECT_TRUE(rg_volumetricStats[0].effective);
	for (const char *name : rbVolumetricProgramNames) {
		const std::string line = std::string("Loaded built-in GLSL program '") + name + "'\n";
		// Once in the first context, for all its views; the unshadowed two again in the next.
		const size_t first = log.find(line);
		EXPECT_NE(first, std::string::npos) << name;
		EXPECT_EQ(log.find(line, first + 1), std::string::npos) << name;
		// Compares pointers, not text, which works because name is itself an element of the same
		// array.
		const bool rebuilt = name == rbVolumetricProgramNames[VOLUMETRIC_PROGRAM_INJECT] ||
		                     name == rbVolumetricProgramNames[VOLUMETRIC_PROGRAM_COMPOSITE];
		// The last view had one unshadowed light, so the inject and composite programs must have
		// been loaded again and the shadowed ones must not: a program is built only when a view
		// needs it.
		EXPECT_EQ(common.Output().find(line) != std::string::npos, rebuilt) << name;
	}

	// Teardown runs from user to owner: the back end lets go of the target and of the view, which
	// lives on this stack frame, then the render texture is destroyed and its pending delete
	// processed, then the images go, and the device is released last.
	RB_Volumetric_GL_Shutdown();
	kaRenderTexture::BindNull();
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.viewDef = nullptr;
	tr.DestroyRenderTexture(fx.scene);
	fx.material.FreeData();
	tr.ProcessPendingRenderTextureDeletes();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace volumetricdisplay

// The body proper, meant for a process started by the test below. In an ordinary run of the whole
// suite the variable is unset and this test reports itself as skipped.
TEST(VolumetricDisplayChild, Run) {
	if (std::getenv(volumetricdisplay::vdScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the volumetric display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	volumetricdisplay::VdScenario(common.fake);
}

TEST(DeviceBringUp, TheVolumetricMarchAndCompositeEqualTheReferenceAndLeaveTheGLStateAsTheyFoundIt) {
	// The last argument is the child's suite and test name joined by a dot, so renaming that test
	// means changing this string too.
	displaytest::RunChildTest(volumetricdisplay::vdScenario, "1", "VolumetricDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
