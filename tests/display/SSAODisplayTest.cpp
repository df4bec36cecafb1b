// Ambient occlusion on the real context (Mesa's llvmpipe) with the demo's program: the world-depth
// snapshot holds the depth of the plain world and entity surfaces only (not effects, the weapon, a
// model depth hack, sky, GUI, translucent, post-process, subview, portal-sky or suppressed
// surfaces, nor remote-view or single-view entities). A classic wall with a native PBR panel in
// front gets an indirect field of the scene target's size that marks the panel, and the main pass
// composites through it: the wall darkened by the field, the panel left as it was. The depth of a
// box on a floor in front of a wall is drawn into a scene target, and for every method the raw
// occlusion (mode 3) and the blurred one (two mode-5 passes) read back from "_ssaoOcclusion" equal
// ssao_ref.py's transcription of the program within 2e-3 (of the span its copies with taps nudged
// by a thousandth of a pixel give, where float rounding may move a tap across a texel edge); a wall
// facing the camera stays open.
// The main pass then darkens the scene by the occlusion: multiplied into the target with
// "_currentRender" untouched, replaced by a darkened copy under the reference composition, and
// the occlusion alone in the debug view.
// In a child of its own, the demo's PBR panel, admitted by the native PBR path, behind a classic
// block: its environment pass samples the field (darker in the block's halo than without it), and
// the field composite leaves the panel's pixels as the pass drew them instead of darkening them
// again.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/PBRMaterialFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace ssaodisplay {

const char sdScenario[] = "VELMOR_SSAO_DISPLAY_SCENARIO";
const int SD_W = 160, SD_H = 120;
const float SD_NEAR = 3.0f;

std::string SdDemoText(const std::string &file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/" + file, std::ios::binary);
	EXPECT_TRUE(in.good()) << file;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// An infinite perspective projection of 60 degrees vertically, column-major.
void SdProjection(float P[16]) {
	const float f = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
	for (int i = 0; i < 16; i++) {
		P[i] = 0.0f;
	}
	P[0] = f * SD_H / SD_W;
	P[5] = f;
	P[10] = -1.0f;
	P[11] = -1.0f;
	P[14] = -2.0f * SD_NEAR;
}

void SdQuad(const float a[3], const float b[3], const float c[3], const float d[3]) {
	glVertex3fv(a);
	glVertex3fv(b);
	glVertex3fv(c);
	glVertex3fv(d);
}

// The depth of the scene (eye space, the camera looking down -z): a floor, a wall facing the
// camera and, unless wallOnly, a box standing on the floor.
void SdDrawDepth(const float P[16], bool wallOnly) {
	glViewport(0, 0, SD_W, SD_H);
	glDisable(GL_SCISSOR_TEST);
	glDepthMask(GL_TRUE);
	glClearDepth(1.0);
	glClear(GL_DEPTH_BUFFER_BIT);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);
	glDisable(GL_CULL_FACE);
	glUseProgramObjectARB(0);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(P);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glBegin(GL_QUADS);
	if (wallOnly) {
		const float w0[3] = {-400, -400, -150}, w1[3] = {400, -400, -150}, w2[3] = {400, 400, -150},
		            w3[3] = {-400, 400, -150};
		SdQuad(w0, w1, w2, w3);
	} else {
		const float f0[3] = {-400, -40, -10}, f1[3] = {400, -40, -10}, f2[3] = {400, -40, -300}, f3[3] = {-400, -40, -300};
		SdQuad(f0, f1, f2, f3);
		const float w0[3] = {-400, -40, -300}, w1[3] = {400, -40, -300}, w2[3] = {400, 300, -300}, w3[3] = {-400, 300, -300};
		SdQuad(w0, w1, w2, w3);
		// The box: x -40..10, y -40..-5, z -200..-160; its front, top and two sides.
		const float b[8][3] = {{-40, -40, -160}, {10, -40, -160}, {10, -5, -160}, {-40, -5, -160},
		                       {-40, -40, -200}, {10, -40, -200}, {10, -5, -200}, {-40, -5, -200}};
		SdQuad(b[0], b[1], b[2], b[3]);
		SdQuad(b[3], b[2], b[6], b[7]);
		SdQuad(b[1], b[5], b[6], b[2]);
		SdQuad(b[4], b[0], b[3], b[7]);
	}
	glEnd();
	glFinish();
}

std::vector<float> SdRead(kaRenderTexture *target, int width, int height, GLenum format, int channels) {
	std::vector<float> pixels(static_cast<size_t>(width * height * channels));
	EXPECT_TRUE(target->MakeCurrent());
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, width, height, format, GL_FLOAT, pixels.data());
	return pixels;
}

void SdWrite(const std::vector<float> &pixels, const std::string &path) {
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size() * sizeof(float)));
}

std::map<std::string, double> SdCheck(const std::string &dir, const std::string &params, const std::string &extra) {
	const std::string reference = std::string(VELMOR_FIXTURES_DIR) + "/draw/ssao_ref.py";
	const CommandResult run = RunCommand("/usr/bin/python3 -B " + ShellQuote(reference) + " check " + ShellQuote(dir) +
	                                     " " + ShellQuote(params) + " " + extra);
	EXPECT_EQ(run.status, 0) << run.out;
	// "raw max=v" reads as "raw:max", "interiorMin=v" as "interiorMin".
	std::map<std::string, double> values;
	std::istringstream in(run.out);
	for (std::string line; std::getline(in, line);) {
		const size_t space = line.find(' '), eq = line.find('=');
		if (eq == std::string::npos) {
			continue;
		}
		const std::string key = space == std::string::npos || space > eq
		                            ? line.substr(0, eq)
		                            : line.substr(0, space) + ":" + line.substr(space + 1, eq - space - 1);
		values[key] = std::atof(line.substr(eq + 1).c_str());
	}
	return values;
}

struct sdFixture_t {
	kaImage *color = nullptr, *depth = nullptr, *depthCopy = nullptr;
	kaRenderTexture *target = nullptr;
	viewEntity_s entity{};
	viewDef_s view{};
};

// Draws the scene's depth and copies it into the depth image the passes read; its values, bottom
// row first, are written to dir/depth.f32.
void SdPrepareDepth(sdFixture_t &f, bool wallOnly, const std::string &dir) {
	RB_RestorePostProcessTarget(f.target, SD_W, SD_H);
	SdDrawDepth(f.view.projectionMat, wallOnly);
	SdWrite(SdRead(f.target, SD_W, SD_H, GL_DEPTH_COMPONENT, 1), dir + "/depth.f32");
	ASSERT_TRUE(f.depthCopy->CopyDepthbuffer(0, 0, SD_W, SD_H));
	backEnd.forceGlState = 1;
	GL_State(0);
}

void SdOcclusionRows(sdFixture_t &f, const std::string &root) {
	for (const bool wallOnly : {false, true}) {
		for (int method = 0; method < 4; method++) {
			SCOPED_TRACE(testing::Message() << "method " << method << (wallOnly ? " facing wall" : " box on a floor"));
			const std::string dir = root + "/" + std::to_string(method) + (wallOnly ? "w" : "b");
			ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir)).status, 0);
			r_ssaoMethod.SetInteger(method);
			SdPrepareDepth(f, wallOnly, dir);
			float halfInfo[4] = {};
			RB_RestorePostProcessTarget(f.target, SD_W, SD_H);
			ASSERT_TRUE(RB_DrawSSAOOcclusion(f.depthCopy, f.depthCopy, SD_W, SD_H, halfInfo));
			const int ow = static_cast<int>(halfInfo[0]), oh = static_cast<int>(halfInfo[1]);
			EXPECT_EQ(ow, method == 3 ? SD_W : SD_W / 2);
			SdWrite(SdRead(rbSSAOOcclusionRenderTexture, ow, oh, GL_RGBA, 4), dir + "/blurred.f32");
			// The raw occlusion alone, drawn as the occlusion step draws it.
			ASSERT_TRUE(rbSSAOOcclusionRenderTexture->MakeCurrent());
			backEnd.currentRenderTargets[0] = rbSSAOOcclusionRenderTexture;
			glViewport(0, 0, ow, oh);
			RB_DrawSSAOPass(SSAO_MODE_OCCLUSION, nullptr, f.depthCopy, f.depthCopy, nullptr, nullptr, ow, oh, ow, oh,
			                false, halfInfo, true, nullptr);
			SdWrite(SdRead(rbSSAOOcclusionRenderTexture, ow, oh, GL_RGBA, 4), dir + "/raw.f32");
			EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

			float aoInfo[4];
			R_SSAOMethodInfo(false, aoInfo);
			std::ostringstream params;
			params << "{\"width\": " << SD_W << ", \"height\": " << SD_H << ", \"occlusionWidth\": " << ow
			       << ", \"occlusionHeight\": " << oh << ", \"projection\": [";
			for (int i = 0; i < 16; i++) {
				params << (i ? ", " : "") << f.view.projectionMat[i];
			}
			params << "], \"radius\": " << r_ssaoRadius.GetFloat() << ", \"bias\": " << r_ssaoBias.GetFloat()
			       << ", \"intensity\": " << r_ssaoIntensity.GetFloat() << ", \"power\": " << r_ssaoPower.GetFloat()
			       << ", \"maxDistance\": " << r_ssaoMaxDistance.GetFloat()
			       << ", \"samples\": " << r_ssaoSamples.GetInteger() << ", \"method\": " << method
			       << ", \"rotation\": " << aoInfo[1] << ", \"albedo\": " << aoInfo[2]
			       << ", \"filtered\": " << (R_SSAOFiltered() ? "true" : "false") << "}";
			const std::string paramsPath = dir + "/params.json";
			std::ofstream(paramsPath) << params.str();
			const std::map<std::string, double> values = SdCheck(dir, paramsPath, wallOnly ? "--interior 6" : "");
			ASSERT_EQ(values.count("raw:max"), 1u);
			EXPECT_LE(values.at("raw:max"), 2e-3);
			EXPECT_LE(values.at("blurred:max"), 2e-3);
			if (wallOnly) {
				EXPECT_GE(values.at("interiorMin"), 0.98);
			}
			for (const auto &[name, value] : values) {
				std::cout << "method " << method << (wallOnly ? " wall " : " box ") << name << " " << value << "\n";
			}
		}
	}
	r_ssaoMethod.SetInteger(0);
}

// Fills the scene target's colour, runs the main pass over the box's depth and returns the colour.
std::vector<float> SdComposite(sdFixture_t &f, const std::string &dir) {
	SdPrepareDepth(f, false, dir);
	RB_RestorePostProcessTarget(f.target, SD_W, SD_H);
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.8f, 0.6f, 0.4f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	backEnd.currentDepthCopied = 0;
	backEnd.currentRenderCopied = 0;
	RB_STD_SSAO();
	glFinish();
	return SdRead(f.target, SD_W, SD_H, GL_RGBA, 4);
}

std::vector<float> SdTexture(kaImage *image) {
	std::vector<float> pixels(static_cast<size_t>(image->opts.width * image->opts.height * 4));
	GL_SelectTexture(0);
	image->Bind();
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
	globalImages->BindNull();
	return pixels;
}

void SdCompositeRows(sdFixture_t &f, FakeCommon &common, const std::string &root) {
	const std::string dir = root + "/composite";
	ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir)).status, 0);
	common.Clear();
	// A marker in "_currentRender" that the multiply must leave.
	kaImage *current = globalImages->currentRenderImage;
	RB_RestorePostProcessTarget(f.target, SD_W, SD_H);
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	ASSERT_TRUE(current->CopyFramebuffer(0, 0, SD_W, SD_H));
	const std::vector<float> marker = SdTexture(current);

	const std::vector<float> multiplied = SdComposite(f, dir);
	EXPECT_NE(common.Output().find("OpenGL: first SSAO pass drew (SSAO, half resolution, filtered)\n"), std::string::npos)
	    << common.Output();
	const int ow = (SD_W + 1) / 2, oh = (SD_H + 1) / 2;
	const std::vector<float> occlusion = SdRead(rbSSAOOcclusionRenderTexture, ow, oh, GL_RGBA, 4);
	EXPECT_EQ(SdTexture(current), marker);
	double worst = 0.0;
	int darkened = 0;
	for (int y = 0; y < SD_H; y++) {
		for (int x = 0; x < SD_W; x++) {
			const float ao = occlusion[static_cast<size_t>(((y * oh / SD_H) * ow + x * ow / SD_W) * 4)];
			const float scene[3] = {0.8f, 0.6f, 0.4f};
			for (int c = 0; c < 3; c++) {
				worst = std::max(worst, std::fabs(static_cast<double>(multiplied[static_cast<size_t>((y * SD_W + x) * 4 + c)] -
				                                                       scene[c] * ao)));
			}
			darkened += ao < 0.9f ? 1 : 0;
		}
	}
	EXPECT_LE(worst, 1.0 / 255.0);
	EXPECT_GT(darkened, 50); // the box's contacts and the floor's crease darken

	cvarSystem->SetCVarBool("r_glSSAOReferenceComposition", true);
	const std::vector<float> copied = SdComposite(f, dir);
	cvarSystem->SetCVarBool("r_glSSAOReferenceComposition", false);
	worst = 0.0;
	for (size_t i = 0; i < copied.size(); i++) {
		worst = std::max(worst, std::fabs(static_cast<double>(copied[i] - multiplied[i])));
	}
	EXPECT_LE(worst, 1.0 / 255.0);
	EXPECT_NE(SdTexture(current), marker); // the copy went through "_currentRender"

	r_ssaoDebug.SetBool(true);
	const std::vector<float> debug = SdComposite(f, dir);
	r_ssaoDebug.SetBool(false);
	worst = 0.0;
	for (int y = 0; y < SD_H; y++) {
		for (int x = 0; x < SD_W; x++) {
			const float ao = occlusion[static_cast<size_t>(((y * oh / SD_H) * ow + x * ow / SD_W) * 4)];
			worst = std::max(worst, std::fabs(static_cast<double>(debug[static_cast<size_t>((y * SD_W + x) * 4)] - ao)));
		}
	}
	EXPECT_LE(worst, 1.0 / 255.0);
	const std::string line = "OpenGL: first SSAO pass drew";
	const std::string out = common.Output();
	EXPECT_EQ(out.find(line), out.rfind(line)) << out; // once
}

// The world-depth snapshot over the window: sixteen bands of one depth, of which only the plain
// world surface and the plain entity's are the world; the others are what the snapshot leaves out.
const int SNAP_BANDS = 16, SNAP_W = 64, SNAP_H = 48, SNAP_BAND = SNAP_W / SNAP_BANDS;
const float SNAP_Z = 0.2f, SNAP_DEPTH = 0.6f;

struct snapBand_t {
	kaMaterial material;
	float registers[2] = {1.0f, 0.0f};
	kaDrawVert verts[4] = {};
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	vertCache_s ambient{};
	srfTriangles_s tri{};
	drawSurf_s surf{};
	viewEntity_s space{};
	kaRenderEntityLocal def;
};

struct snapScene_t {
	snapBand_t bands[SNAP_BANDS];
	drawSurf_s *list[SNAP_BANDS] = {};
	viewEntity_s world{};
	viewDef_s view{};
	renderView_s remote{};

	snapScene_t() {
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		view.viewportRect = {0, 0, SNAP_W - 1, SNAP_H - 1, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.entities = &world;
		for (int b = 0; b < SNAP_BANDS; b++) {
			snapBand_t &band = bands[b];
			const float x0 = -1.0f + 2.0f * b / SNAP_BANDS, x1 = -1.0f + 2.0f * (b + 1) / SNAP_BANDS;
			const float corners[4][2] = {{x0, -1.0f}, {x0, 1.0f}, {x1, 1.0f}, {x1, -1.0f}};
			for (int i = 0; i < 4; i++) {
				band.verts[i].xyz = kaVec3(corners[i][0], corners[i][1], SNAP_Z);
			}
			band.ambient.clientMemory = reinterpret_cast<uint8_t *>(band.verts);
			band.tri.numVerts = 4;
			band.tri.verts = band.verts;
			band.tri.numIndexes = 6;
			band.tri.indexes = band.indexes;
			band.tri.vertexCacheEntry = &band.ambient;
			band.surf.triangles = &band.tri;
			band.surf.entity = &world;
			band.surf.surfMaterial = &band.material;
			band.surf.registers = band.registers;
			band.surf.clipRect = view.clipRect;
			list[b] = &band.surf;
			kaMaterial &m = band.material;
			shaderStage_t &stage = MaterialBuilder(m).AddStage();
			m.coverage = COVERAGE_OPAQUE;
			m.sort = 2.0f;
			band.space.def = &band.def;
			band.def.parms = renderEntity_s{};
			switch (b) {
			case 1: band.surf.surfFlags = drawSurf_s::DSF_EFFECT; break;
			case 2: band.space.depthHackInView = true; band.surf.entity = &band.space; break;
			case 3: band.space.modelDepthHack = 0.5f; band.surf.entity = &band.space; break;
			case 4: stage.texture.texgen = TEXGEN_SKYBOX; break;
			case 5: stage.texture.texgen = TEXGEN_WOBBLE_SKY; break;
			case 6: m.entityGui = 1; break;
			case 7: m.coverage = COVERAGE_TRANSLUCENT; break;
			case 8: m.sort = 100.0f; break;
			case 9: m.sort = -4.0f; break;
			case 10: m.sort = 1.0f; break;
			case 11: m.suppressInSubview = true; break;
			case 12: m.portalSky = true; break;
			case 13: band.def.parms.remoteView = &remote; band.surf.entity = &band.space; break;
			case 14: band.def.parms.onlyInViewId = 2; band.surf.entity = &band.space; break;
			case 15: band.surf.entity = &band.space; break; // a plain entity
			default: break;
			}
		}
		view.surfaces = list;
		view.surfaceCount = SNAP_BANDS;
	}
	~snapScene_t() {
		for (snapBand_t &band : bands) {
			band.material.entityGui = 0;
			band.material.FreeData();
		}
	}
};

std::vector<float> SdDepthTexels(kaImage *image) {
	std::vector<float> texels(static_cast<size_t>(image->opts.width * image->opts.height));
	GL_SelectTexture(0);
	image->Bind();
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
	globalImages->BindNull();
	return texels;
}

void SdSnapshotRows() {
	snapScene_t scene;
	backEnd.viewDef = &scene.view;
	backEnd.currentRenderTargets[0] = nullptr;
	kaRenderTexture::BindNull();
	R_SetDefaultDrawAndReadBuffers();
	RB_SetDefaultGLState();
	RB_BeginDrawingView();
	RB_CaptureSSAOWorldDepthImage(scene.list, SNAP_BANDS);
	ASSERT_EQ(rbSSAOWorldDepthFrame, backEnd.frameCount);
	ASSERT_NE(rbSSAOWorldDepthImage, nullptr);
	ASSERT_EQ(rbSSAOWorldDepthImage->opts.width, SNAP_W);
	const std::vector<float> depth = SdDepthTexels(rbSSAOWorldDepthImage);
	int wrong = 0;
	for (int y = 0; y < SNAP_H; y++) {
		for (int x = 0; x < SNAP_W; x++) {
			const int band = x / SNAP_BAND;
			const float want = band == 0 || band == 15 ? SNAP_DEPTH : 1.0f;
			const float got = depth[static_cast<size_t>(y * SNAP_W + x)];
			wrong += std::fabs(got - want) > 1e-5f ? 1 : 0;
			if (y == SNAP_H / 2 && x % SNAP_BAND == SNAP_BAND / 2 && std::fabs(got - want) > 1e-5f) {
				ADD_FAILURE() << "band " << band << " depth " << got << " instead of " << want;
			}
		}
	}
	EXPECT_EQ(wrong, 0);
	// Nothing of the world: no record.
	RB_CaptureSSAOWorldDepthImage(scene.list + 1, SNAP_BANDS - 2);
	EXPECT_EQ(rbSSAOWorldDepthFrame, -1);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Two squares of the scene facing the camera, as the view's only surfaces: band 0 of half-size w at
// z = back, band 1 of half-size p at z = front.
void SdTwoSquares(snapScene_t &scene, const viewDef_s &view, float back, float front, float w, float p) {
	scene.view = view;
	scene.view.entities = &scene.world;
	scene.view.surfaces = scene.list;
	scene.view.surfaceCount = 2;
	const float signs[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
	for (int i = 0; i < 4; i++) {
		scene.bands[0].verts[i].xyz = kaVec3(signs[i][0] * w, signs[i][1] * w, back);
		scene.bands[1].verts[i].xyz = kaVec3(signs[i][0] * p, signs[i][1] * p, front);
	}
	scene.bands[1].surf.surfFlags = 0;
	for (snapBand_t &band : scene.bands) {
		band.surf.clipRect = view.clipRect;
	}
}

// Snapshot, depth fill and indirect field of the scene's view in the scene target, as the view
// drawer makes them; the field must be the target's size, and its texels are read into field.
void SdPrepareField(sdFixture_t &f, snapScene_t &scene, std::vector<float> &field) {
	RB_SetDefaultGLState();
	RB_RestorePostProcessTarget(f.target, SD_W, SD_H);
	RB_BeginDrawingView();
	RB_CaptureSSAOWorldDepthImage(scene.list, 2);
	ASSERT_EQ(rbSSAOIndirectView, &scene.view);
	RB_STD_FillDepthBuffer(scene.list, 2);
	RB_PrepareSSAOIndirectField();
	kaImage *image = nullptr;
	float invSize[2] = {};
	ASSERT_TRUE(RB_SSAOIndirectField(&image, invSize));
	ASSERT_EQ(image, rbSSAOFieldImage);
	EXPECT_EQ(image->opts.width, SD_W);
	EXPECT_EQ(image->opts.height, SD_H);
	EXPECT_FLOAT_EQ(invSize[0], 1.0f / SD_W);
	EXPECT_FLOAT_EQ(invSize[1], 1.0f / SD_H);
	field = SdRead(rbSSAOFieldRenderTexture, SD_W, SD_H, GL_RGBA, 4);
}

// The indirect field over the scene target: a classic wall with a native PBR panel in front of it.
// The field is the scene target's size, holds the occlusion in red and tells the panel apart in
// green; the main pass composites through it, darkening the wall around the panel by the field and
// leaving the panel (whose own ambient term took the occlusion) as it was.
void SdFieldRows(sdFixture_t &f) {
	snapScene_t scene;
	// Band 0 the wall across the view, band 1 the panel over its middle third, nearer.
	const float panel = -138.0f, p = 30.0f;
	SdTwoSquares(scene, f.view, -150.0f, panel, 200.0f, p);
	scene.bands[1].material.pbr.hasPBR = true;
	static const drawSurf_s *owned = nullptr;
	owned = &scene.bands[1].surf;
	glPBRHooks.surfaceOwned = [](const drawSurf_s *surf) { return surf == owned; };
	backEnd.viewDef = &scene.view;
	backEnd.frameCount++;

	std::vector<float> field;
	ASSERT_NO_FATAL_FAILURE(SdPrepareField(f, scene, field));

	RB_RestorePostProcessTarget(f.target, SD_W, SD_H);
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.8f, 0.6f, 0.4f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	backEnd.currentDepthCopied = 0;
	backEnd.currentRenderCopied = 0;
	RB_STD_SSAO();
	glFinish();
	const std::vector<float> composite = SdRead(f.target, SD_W, SD_H, GL_RGBA, 4);

	// The panel covers the pixels whose centres lie within its square's projection.
	const float scale = 0.5f * SD_H * f.view.projectionMat[5] * p / -panel;
	int panelPixels = 0, wallPixels = 0, darkened = 0, misclassified = 0;
	double worstPanel = 0.0, worstWall = 0.0;
	const float colour[3] = {0.8f, 0.6f, 0.4f};
	for (int y = 0; y < SD_H; y++) {
		for (int x = 0; x < SD_W; x++) {
			const float dx = std::fabs(x + 0.5f - SD_W / 2.0f), dy = std::fabs(y + 0.5f - SD_H / 2.0f);
			const size_t i = static_cast<size_t>(y * SD_W + x) * 4;
			const bool inside = dx < scale - 1.0f && dy < scale - 1.0f;
			const bool outside = dx > scale + 1.0f || dy > scale + 1.0f;
			for (int c = 0; c < 3; c++) {
				if (inside) {
					worstPanel = std::max(worstPanel, std::fabs(double(composite[i + c] - colour[c])));
				} else if (outside) {
					worstWall = std::max(worstWall, std::fabs(double(composite[i + c] - colour[c] * field[i])));
				}
			}
			if (inside) {
				panelPixels++;
				misclassified += field[i + 1] != 0.0f ? 1 : 0;
			} else if (outside) {
				wallPixels++;
				misclassified += field[i + 1] != 1.0f ? 1 : 0;
				darkened += field[i] < 0.9f ? 1 : 0;
			}
		}
	}
	EXPECT_GT(panelPixels, 100);
	EXPECT_GT(wallPixels, panelPixels);
	EXPECT_EQ(misclassified, 0) << "G at the centre " << field[(static_cast<size_t>(SD_H / 2) * SD_W + SD_W / 2) * 4 + 1];
	EXPECT_GT(darkened, 20); // the wall's halo around the panel
	EXPECT_LE(worstPanel, 2.0 / 255.0);
	EXPECT_LE(worstWall, 2.0 / 255.0);

	glPBRHooks.surfaceOwned = nullptr;
	scene.bands[1].material.pbr.hasPBR = false;
	backEnd.viewDef = &f.view;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The demo's PBR panel as the wall behind a classic block, really admitted by the native PBR path:
// its environment pass samples the field (the block's halo darkens it), and the main pass composites
// through the field, so the panel keeps its field-darkened brightness instead of being darkened a
// second time.
std::string SdDemoMaterial(const std::string &name) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/materials/demo.mtr", std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	const std::string all = text.str();
	const size_t at = all.find("\n" + name + "\n");
	EXPECT_NE(at, std::string::npos) << name;
	if (at == std::string::npos) {
		return std::string();
	}
	const size_t open = all.find('{', at);
	int depth = 0;
	for (size_t i = open; i < all.size(); i++) {
		depth += all[i] == '{' ? 1 : all[i] == '}' ? -1 : 0;
		if (depth == 0) {
			// The surface type asks the declaration manager, which this child runs without; it plays
			// no part in the drawing.
			std::string body = all.substr(open, i + 1 - open);
			const size_t type = body.find("materialType");
			if (type != std::string::npos) {
				body.erase(type, body.find('\n', type) - type);
			}
			return body;
		}
	}
	return std::string();
}

void SdNativePanelRows(sdFixture_t &f, FakeCommon &common) {
	pbrTest::parsedMaterial_t panel("textures/demo/pbr_panel", SdDemoMaterial("textures/demo/pbr_panel"));
	ASSERT_TRUE(panel.parsed) << common.WarningLines();
	ASSERT_TRUE(panel.material.Pbr().hasPBR);
	for (int slot = 0; slot < PBR_TEXTURE_SLOTS; slot++) {
		if (panel.material.Pbr().Slot(slot).present) {
			panel.material.Pbr().Slot(slot).image->Bind();
		}
	}
	std::vector<float> registers(panel.material.ExpressionRegisters(),
	                             panel.material.ExpressionRegisters() + panel.material.GetNumRegisters());
	snapScene_t scene;
	// Band 0 the panel across the view, band 1 a classic block over its middle third, nearer.
	const float block = -138.0f, p = 30.0f;
	SdTwoSquares(scene, f.view, -150.0f, block, 200.0f, p);
	for (kaDrawVert &v : scene.bands[0].verts) {
		v.normal = kaVec3(0.0f, 0.0f, 1.0f);
		v.tangents[0] = kaVec3(1.0f, 0.0f, 0.0f);
		v.tangents[1] = kaVec3(0.0f, 1.0f, 0.0f);
		v.st = kaVec2(v.xyz.x / 64.0f, v.xyz.y / 64.0f);
		v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
	}
	drawSurf_s &pbrSurf = scene.bands[0].surf;
	pbrSurf.surfMaterial = &panel.material;
	pbrSurf.registers = registers.data();
	kaScenePacketFrame frame;
	frame.Clear();
	frame.FindOrAddMaterialRecord(&pbrSurf);
	pbrTest::PrepareResourceTable(frame);
	renderFeatureSet_s features{};
	features.modern = true;
	R_ModernSpecularProbeAtlas_Init(glConfig.backendCaps, features);
	cvarSystem->SetCVarBool("r_pbrAnalyticEnvironment", true);
	backEnd.viewDef = &scene.view;
	backEnd.currentSpace = nullptr;
	backEnd.frameCount++;
	RB_GLPBR_BeginView();
	ASSERT_TRUE(RB_GLPBR_SurfaceOwned(&pbrSurf)) << g_glPBRStats.lastDecline << common.WarningLines();
	ASSERT_FALSE(RB_GLPBR_SurfaceOwned(&scene.bands[1].surf));

	// The panel's environment pass over the filled depth, black elsewhere.
	const auto drawPanel = [&]() {
		RB_SetDefaultGLState();
		RB_RestorePostProcessTarget(f.target, SD_W, SD_H);
		RB_BeginDrawingView();
		RB_STD_FillDepthBuffer(scene.list, 2);
		glDisable(GL_SCISSOR_TEST);
		glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		glEnable(GL_SCISSOR_TEST);
		RB_GLPBR_DrawEnvironment(&pbrSurf);
		glFinish();
		return SdRead(f.target, SD_W, SD_H, GL_RGBA, 4);
	};
	// No field yet in this frame: the panel's own ambient occlusion alone.
	const uint32_t drawsBefore = g_glPBRStats.environmentDraws;
	const std::vector<float> plain = drawPanel();
	ASSERT_GT(g_glPBRStats.environmentDraws, drawsBefore) << common.WarningLines();

	std::vector<float> field;
	ASSERT_NO_FATAL_FAILURE(SdPrepareField(f, scene, field));

	const std::vector<float> lit = drawPanel();
	backEnd.currentDepthCopied = 0;
	backEnd.currentRenderCopied = 0;
	RB_RestorePostProcessTarget(f.target, SD_W, SD_H);
	RB_STD_SSAO();
	glFinish();
	const std::vector<float> composite = SdRead(f.target, SD_W, SD_H, GL_RGBA, 4);

	// The block covers the pixels whose centres lie within its square's projection.
	const float scale = 0.5f * SD_H * f.view.projectionMat[5] * p / -block;
	int panelPixels = 0, haloPixels = 0, sampled = 0, notPBR = 0, lighter = 0, twice = 0;
	double worstComposite = 0.0;
	for (int y = 0; y < SD_H; y++) {
		for (int x = 0; x < SD_W; x++) {
			const float dx = std::fabs(x + 0.5f - SD_W / 2.0f), dy = std::fabs(y + 0.5f - SD_H / 2.0f);
			if (dx <= scale + 1.0f && dy <= scale + 1.0f) {
				continue;
			}
			const size_t i = static_cast<size_t>(y * SD_W + x) * 4;
			panelPixels++;
			notPBR += field[i + 1] != 0.0f ? 1 : 0;
			const bool halo = field[i] < 0.8f;
			haloPixels += halo ? 1 : 0;
			float darkening = 0.0f, doubled = 0.0f;
			for (int c = 0; c < 3; c++) {
				lighter += lit[i + c] > plain[i + c] + 2.0f / 255.0f ? 1 : 0;
				darkening = std::max(darkening, plain[i + c] - lit[i + c]);
				doubled = std::max(doubled, lit[i + c] - lit[i + c] * field[i]);
				worstComposite = std::max(worstComposite, std::fabs(double(composite[i + c] - lit[i + c])));
			}
			sampled += halo && darkening > 4.0f / 255.0f ? 1 : 0;
			twice += halo && doubled > 4.0f / 255.0f ? 1 : 0;
		}
	}
	const size_t centre = (static_cast<size_t>(SD_H / 4) * SD_W + SD_W / 2) * 4;
	EXPECT_GT(panelPixels, 1000);
	EXPECT_EQ(notPBR, 0) << "G " << field[centre + 1];
	EXPECT_GT(haloPixels, 20);
	EXPECT_EQ(lighter, 0);
	EXPECT_GT(sampled, haloPixels / 2) << "the panel did not take the field's occlusion; plain " << plain[centre]
	                                   << " lit " << lit[centre];
	// A doubly darkened panel would differ from the lit one by this much; the composite must not.
	EXPECT_GT(twice, haloPixels / 2);
	EXPECT_LE(worstComposite, 2.0 / 255.0);

	cvarSystem->SetCVarBool("r_pbrAnalyticEnvironment", false);
	RB_GLPBR_Shutdown();
	R_ModernSpecularProbeAtlas_Shutdown();
	R_MaterialResourceTable_Shutdown();
	backEnd.viewDef = &f.view;
	backEnd.currentSpace = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The demo panel's rows run in a child of their own (panelOnly), the others in another.
void SdScenario(FakeCommon &common, bool panelOnly) {
	FakeFileSystem fs;
	for (const char *file : {"ssao.vs", "ssao.fs"}) {
		fs.AddFile((std::string("glprogs/") + file).c_str(), SdDemoText(file));
	}
	// The native PBR receivers are built from the shadow-mapped interaction's sources.
	displaytest::AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	for (const char *image : {"pbr_albedo", "pbr_normal", "pbr_orm", "pbr_height"}) {
		std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/textures/demo/" + image + ".png",
		                 std::ios::binary);
		std::ostringstream bytes;
		bytes << in.rdbuf();
		fs.AddFile((std::string("textures/demo/") + image + ".png").c_str(), bytes.str());
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	globalImages->Init();
	RB_SetDefaultGLState();
	ASSERT_TRUE(glConfig.hasGlsl);

	sdFixture_t f;
	f.color = RB_TargetScratchImage("_testSSAOScene", FMT_RGBA16F, SD_W, SD_H, 0, TF_NEAREST, TD_DEFAULT);
	f.depth = RB_TargetScratchImage("_testSSAOSceneDepth", FMT_DEPTH_STENCIL, SD_W, SD_H, 0, TF_NEAREST, TD_DEPTH);
	f.depthCopy = RB_TargetScratchImage("_testSSAODepth", FMT_DEPTH, SD_W, SD_H, 0, TF_NEAREST, TD_DEPTH);
	ASSERT_NE(f.color, nullptr);
	ASSERT_NE(f.depth, nullptr);
	ASSERT_NE(f.depthCopy, nullptr);
	f.target = tr.CreateRenderTexture(f.color, f.depth, nullptr, nullptr);
	ASSERT_NE(f.target, nullptr);
	ASSERT_TRUE(f.target->EnsureDeviceHandle());
	f.view.viewportRect = {0, 0, SD_W - 1, SD_H - 1, 0.0f, 1.0f};
	f.view.clipRect = f.view.viewportRect;
	f.view.entities = &f.entity;
	SdProjection(f.view.projectionMat);
	backEnd.viewDef = &f.view;
	r_ssao.SetBool(true);

	if (panelOnly) {
		SdNativePanelRows(f, common);
	} else {
		ScopedTempDir dir("ssao-display");
		SdSnapshotRows();
		backEnd.viewDef = &f.view;
		SdOcclusionRows(f, dir.Path());
		SdCompositeRows(f, common, dir.Path());
		SdFieldRows(f);
	}
	EXPECT_EQ(rbSSAOStage.glslProgramObject != 0, true);
	// Every sampler sits on its unit: Mesa drops a sampler the program never reads.
	const char *const samplers[] = {"Scene", "DepthBuffer", "FinalDepthBuffer", "ClassicDepthBuffer", "AOField"};
	for (int unit = 0; unit < 5; unit++) {
		const GLint location = glGetUniformLocation(rbSSAOStage.glslProgramObject, samplers[unit]);
		ASSERT_GE(location, 0) << samplers[unit];
		GLint bound = -1;
		glGetUniformiv(rbSSAOStage.glslProgramObject, location, &bound);
		EXPECT_EQ(bound, unit) << samplers[unit];
	}

	r_ssao.SetBool(false);
	RB_RestorePostProcessTarget(nullptr, SD_W, SD_H);
	backEnd.viewDef = nullptr;
	RB_ShutdownSSAOTargets();
	RB_FreeBuiltinMaterialGLSLPrograms();
	tr.DestroyRenderTexture(f.target);
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace ssaodisplay

TEST(SSAODisplayChild, Run) {
	if (std::getenv(ssaodisplay::sdScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the ambient occlusion display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ssaodisplay::SdScenario(common.fake, std::string(std::getenv(ssaodisplay::sdScenario)) == "panel");
}

TEST(DeviceBringUp, TheOcclusionOfEveryMethodEqualsTheReferenceAndTheCompositeDarkensTheScene) {
	displaytest::RunChildTest(ssaodisplay::sdScenario, "1", "SSAODisplayChild.Run");
}

TEST(DeviceBringUp, TheDemoPBRPanelTakesTheOcclusionFieldAndTheCompositeDoesNotDarkenItTwice) {
	displaytest::RunChildTest(ssaodisplay::sdScenario, "panel", "SSAODisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
