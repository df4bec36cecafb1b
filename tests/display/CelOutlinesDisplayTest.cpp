// The outline and player-visibility overlays on the real context (Mesa's llvmpipe), read back:
// the fallback shell's line width at three distances, a target without stencil, the rim light and
// the outline groups (also through a wall and from the through-world list), and the world outline
// against finishes_ref.py's edge rule with its debug view.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/NpyFiles.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/CelOutlines.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderModels.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace celoutlinesdisplay {

const char coScenario[] = "VELMOR_CEL_OUTLINES_SCENARIO";
const int CO_WIDTH = 640, CO_HEIGHT = 480;
const float CO_NEAR = 1.0f, CO_FAR = 4000.0f;

class CoMaterial : public kaMaterial {
public:
	~CoMaterial() override { FreeData(); }
};

// Closed triangles in model space with outward normals, wound for front-sided culling, their
// ambient cache over the vertexes themselves.
struct CoMesh {
	std::vector<kaDrawVert> verts;
	std::vector<glIndex_t> indexes;
	vertCache_s ambient{};
	srfTriangles_s tri{};

	void Finish() {
		ambient.clientMemory = reinterpret_cast<uint8_t *>(verts.data());
		tri.numVerts = static_cast<int>(verts.size());
		tri.verts = verts.data();
		tri.numIndexes = static_cast<int>(indexes.size());
		tri.indexes = indexes.data();
		tri.vertexCacheEntry = &ambient;
		tri.bounds.Clear();
		for (const kaDrawVert &v : verts) {
			tri.bounds.AddPoint(v.xyz);
		}
	}
	// Front faces are the clockwise ones on screen.
	void Triangle(int a, int b, int c) {
		for (int i : {a, c, b}) {
			indexes.push_back(static_cast<glIndex_t>(i));
		}
	}
};

void CoSphere(CoMesh &mesh, float radius) {
	const int rings = 24, segments = 48;
	for (int i = 0; i <= rings; i++) {
		const float theta = static_cast<float>(M_PI) * static_cast<float>(i) / rings;
		for (int j = 0; j <= segments; j++) {
			const float phi = 2.0f * static_cast<float>(M_PI) * static_cast<float>(j) / segments;
			kaDrawVert v{};
			v.normal = kaVec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
			v.xyz = v.normal * radius;
			mesh.verts.push_back(v);
		}
	}
	for (int i = 0; i < rings; i++) {
		for (int j = 0; j < segments; j++) {
			const int a = i * (segments + 1) + j, b = a + segments + 1;
			// (a, b, a + 1) turns outward counter-clockwise.
			mesh.Triangle(a, b, a + 1);
			mesh.Triangle(a + 1, b, b + 1);
		}
	}
	mesh.Finish();
}

// A box of half sides `half` about the origin: its corners lie at the bounds' radius.
void CoBox(CoMesh &mesh, const kaVec3 &half) {
	for (int axis = 0; axis < 3; axis++) {
		for (float side : {-1.0f, 1.0f}) {
			kaVec3 n(0.0f, 0.0f, 0.0f), u(0.0f, 0.0f, 0.0f), w(0.0f, 0.0f, 0.0f);
			n[axis] = side;
			u[(axis + 1) % 3] = 1.0f;
			w[(axis + 2) % 3] = side;
			const int base = static_cast<int>(mesh.verts.size());
			const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
			for (const auto &c : corners) {
				kaDrawVert v{};
				v.normal = n;
				const kaVec3 corner = n + u * c[0] + w * c[1];
				v.xyz = kaVec3(corner.x * half.x, corner.y * half.y, corner.z * half.z);
				mesh.verts.push_back(v);
			}
			// u x w = n: the corners turn counter-clockwise seen from outside.
			mesh.Triangle(base, base + 1, base + 2);
			mesh.Triangle(base, base + 2, base + 3);
		}
	}
	mesh.Finish();
}

// A square facing the viewer, half side `half`, in the plane z = 0.
void CoWall(CoMesh &mesh, float half) {
	const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
	for (const auto &c : corners) {
		kaDrawVert v{};
		v.normal = kaVec3(0.0f, 0.0f, 1.0f);
		v.xyz = kaVec3(c[0] * half, c[1] * half, 0.0f);
		mesh.verts.push_back(v);
	}
	mesh.Triangle(0, 1, 2);
	mesh.Triangle(0, 2, 3);
	mesh.Finish();
}

// Everything one drawn thing needs: the mesh, its entity and definition, its surface.
struct CoObject {
	FakeRenderModelBase model;
	CoMesh mesh;
	kaRenderEntityLocal def;
	viewEntity_s entity;
	drawSurf_s surf;

	// Placed in eye space at `eye`, turned by the rows of `rotation` (identity when null). World
	// space is eye space here, so the view origin is 0.
	void Place(const kaVec3 &eye, const CoMaterial &material, const float (*rotation)[3] = nullptr) {
		for (int col = 0; col < 3; col++) {
			for (int row = 0; row < 3; row++) {
				const float r = rotation != nullptr ? rotation[row][col] : (row == col ? 1.0f : 0.0f);
				entity.modelViewMat[col * 4 + row] = r;
				entity.modelMat[col * 4 + row] = r;
			}
		}
		for (int i = 0; i < 3; i++) {
			entity.modelViewMat[12 + i] = eye[i];
			entity.modelMat[12 + i] = eye[i];
		}
		entity.eyeDistanceSq = eye * eye;
		entity.def = &def;
		def.parms.hModel = &model;
		def.referenceBounds = mesh.tri.bounds;
		surf.triangles = &mesh.tri;
		surf.entity = &entity;
		surf.surfMaterial = &material;
		surf.clipRect = {0, 0, CO_WIDTH - 1, CO_HEIGHT - 1, 0.0f, 1.0f};
	}
	void Outline(const float rgba[4], float width, int flags) {
		for (int i = 0; i < 4; i++) {
			def.parms.visColorA[i] = rgba[i];
		}
		def.parms.visWidth = width;
		def.parms.visFlags = flags;
	}
};

// A 90 degree vertical field of view over the window: 240 pixels per unit of x / distance.
void CoView(viewDef_s &view, viewEntity_s *entities) {
	view.viewportRect = {0, 0, CO_WIDTH - 1, CO_HEIGHT - 1, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.entities = entities;
	view.request.fovY = 90.0f;
	view.request.viewID = 1;
	float *p = view.projectionMat;
	std::fill(p, p + 16, 0.0f);
	p[0] = static_cast<float>(CO_HEIGHT) / CO_WIDTH;
	p[5] = 1.0f;
	p[10] = -(CO_FAR + CO_NEAR) / (CO_FAR - CO_NEAR);
	p[11] = -1.0f;
	p[14] = -2.0f * CO_FAR * CO_NEAR / (CO_FAR - CO_NEAR);
	backEnd.viewDef = &view;
}

// The current target cleared to dark blue and far depth, the state reset.
void CoClear() {
	RB_SetDefaultGLState();
	glViewport(0, 0, CO_WIDTH, CO_HEIGHT);
	glDisable(GL_SCISSOR_TEST);
	glDepthMask(GL_TRUE);
	glClearColor(0.0f, 0.0f, 0.2f, 1.0f);
	glClearDepth(1.0);
	glClearStencil(128);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
}

// An object drawn in a flat grey with its depth, as the scene leaves it.
void CoDrawSolid(const CoObject &object, float grey) {
	const viewDef_s *view = backEnd.viewDef;
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(view->projectionMat);
	glMatrixMode(GL_MODELVIEW);
	glLoadMatrixf(object.entity.modelViewMat);
	GL_SelectTexture(0);
	globalImages->whiteImage->Bind();
	GL_State(0);
	GL_Cull(CULL_FRONT);
	glColor4f(grey, grey, grey, 1.0f);
	RB_RenderTriangleSurface(&object.mesh.tri);
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	backEnd.currentSpace = nullptr;
}

// The current target's pixels, bottom-up as GL holds them.
struct CoPixels {
	std::vector<uint8_t> rgba;
	int At(int x, int y, int c) const { return rgba[static_cast<size_t>((y * CO_WIDTH + x) * 4 + c)]; }
};

CoPixels CoRead(bool window) {
	CoPixels out;
	out.rgba.resize(static_cast<size_t>(CO_WIDTH * CO_HEIGHT * 4));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(window ? GL_BACK : GL_COLOR_ATTACHMENT0);
	glReadPixels(0, 0, CO_WIDTH, CO_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
	return out;
}

// Pixels that changed between two reads, split by a mask of pixels (true: over the model).
struct CoChange {
	int over = 0, beside = 0;
};

std::vector<bool> CoMask(const CoPixels &with, const CoPixels &without) {
	std::vector<bool> mask(static_cast<size_t>(CO_WIDTH * CO_HEIGHT));
	for (int y = 0; y < CO_HEIGHT; y++) {
		for (int x = 0; x < CO_WIDTH; x++) {
			bool differs = false;
			for (int c = 0; c < 3; c++) {
				differs = differs || std::abs(with.At(x, y, c) - without.At(x, y, c)) > 2;
			}
			mask[static_cast<size_t>(y * CO_WIDTH + x)] = differs;
		}
	}
	return mask;
}

CoChange CoCompare(const CoPixels &before, const CoPixels &after, const std::vector<bool> &model) {
	const std::vector<bool> changed = CoMask(after, before);
	CoChange out;
	for (int y = 0; y < CO_HEIGHT; y++) {
		for (int x = 0; x < CO_WIDTH; x++) {
			if (!changed[static_cast<size_t>(y * CO_WIDTH + x)]) {
				continue;
			}
			if (model[static_cast<size_t>(y * CO_WIDTH + x)]) {
				out.over++;
				continue;
			}
			out.beside++;
		}
	}
	return out;
}

std::string CoOracle(const std::string &args) {
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/draw/finishes_ref.py";
	const CommandResult run = RunCommand("/usr/bin/python3 -B " + ShellQuote(script) + " " + args);
	EXPECT_EQ(run.status, 0) << args;
	return run.out;
}

std::string CoDemoText(const std::string &file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/" + file, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

struct CoScene {
	CoMaterial material;
	viewDef_s view;
	CoScene() {
		MaterialBuilder(material).AddStage();
		material.coverage = COVERAGE_OPAQUE;
		material.sort = 2.0f;
		material.cullType = CULL_FRONT;
	}
};

const float coRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};

// The enlarged shell (no outline program) of a thin square slab turned so that a corner, which
// lies at the bounds' radius, points across the screen: the shell's corner runs past the model's
// by the requested width in pixels at every distance, as the oracle's scale gives it.
void TheFallbackShellHoldsItsWidthInPixelsAtAnyDistance() {
	const float radius = 40.0f, thickness = 0.5f, width = 5.0f;
	const float half = std::sqrt((radius * radius - thickness * thickness) / 2.0f), c = 1.0f / std::sqrt(2.0f);
	// The corner (1, 1, 0) becomes eye x.
	const float rotation[3][3] = {{c, c, 0}, {-c, c, 0}, {0, 0, 1}};
	glConfig.hasGlsl = false;
	for (const float distance : {100.0f, 400.0f, 1600.0f}) {
		SCOPED_TRACE(distance);
		CoScene scene;
		CoObject cube;
		CoBox(cube.mesh, kaVec3(half, half, thickness));
		cube.Place(kaVec3(0.0f, 0.0f, -distance), scene.material, rotation);
		cube.Outline(coRed, width, 0);
		CoView(scene.view, &cube.entity);
		CoClear();
		CoDrawSolid(cube, 0.5f);
		drawSurf_s *list[1] = {&cube.surf};
		RB_STD_DrawPlayerVisibilityEffects(list, 1);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		const CoPixels pixels = CoRead(true);
		int modelEnd = -1, shellEnd = -1;
		for (int y = 0; y < CO_HEIGHT; y++) {
			for (int x = CO_WIDTH / 2; x < CO_WIDTH; x++) {
				if (pixels.At(x, y, 1) > 100) {
					modelEnd = std::max(modelEnd, x);
				} else if (pixels.At(x, y, 0) > 200) {
					shellEnd = std::max(shellEnd, x);
				}
			}
		}
		const double scale = std::atof(CoOracle("shell 40 90 " + std::to_string(distance) + " 480 5").c_str());
		const double expected = (scale - 1.0) * radius * 240.0 / distance;
		ASSERT_GT(modelEnd, CO_WIDTH / 2);
		// Whole pixels against a line of real width: within one pixel, beyond the oracle's rounding.
		EXPECT_NEAR(shellEnd - modelEnd, expected, 1.001);
		EXPECT_NEAR(shellEnd - modelEnd, width, 1.001);
		std::printf("fallback shell at %.0f: model to %d, line %d pixels, oracle %.3f\n", distance, modelEnd,
		            shellEnd - modelEnd, expected);
	}
	glConfig.hasGlsl = true;
}

void CoAllocTarget(kaImage &image, textureFormat_t format) {
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = format;
	opts.width = CO_WIDTH;
	opts.height = CO_HEIGHT;
	opts.numLevels = 1;
	image.AllocImage(opts, TF_NEAREST, TR_CLAMP);
}

// Pixels of one colour: a channel above 200 and the other two below 60.
int CoCountPure(const CoPixels &pixels, int channel, int cx, int cy, int fromRadius, int toRadius) {
	int n = 0;
	for (int y = 0; y < CO_HEIGHT; y++) {
		for (int x = 0; x < CO_WIDTH; x++) {
			const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
			if (d2 < fromRadius * fromRadius || d2 >= toRadius * toRadius || pixels.At(x, y, channel) <= 200) {
				continue;
			}
			bool others = true;
			for (int c = 0; c < 3; c++) {
				others = others && (c == channel || pixels.At(x, y, c) < 60);
			}
			n += others ? 1 : 0;
		}
	}
	return n;
}

// A sphere in the view with a normal outline and another one, half behind a wall, that only the
// through-world list names: on the window (stencil) the first gets its line outside and none over
// it, the second a line all around it, over the wall too; on a render texture without stencil the first
// line is drawn unmasked and still stays off the model (its shell's back faces lie behind the
// model), and the through-world list draws nothing. With and without the outline program; the cel
// model outline of the first sphere likewise.
void WithoutStencilTheShellDrawsUnmaskedAndTheThroughWorldListNever() {
	kaImage color("co_target_color"), depth("co_target_depth");
	CoAllocTarget(color, FMT_RGBA8);
	CoAllocTarget(depth, FMT_DEPTH);
	kaRenderTexture target(&color, &depth);
	ASSERT_TRUE(target.MakeCurrent());
	kaRenderTexture::BindNull();
	const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
	struct coCase_t {
		const char *what;
		bool window, program, cel;
	} cases[] = {
	    {"window, program", true, true, false},          {"window, fallback", true, false, false},
	    {"no stencil, program", false, true, false},     {"no stencil, fallback", false, false, false},
	    {"no stencil, cel outline, program", false, true, true},
	    {"no stencil, cel outline, fallback", false, false, true},
	};
	for (const coCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		CoScene scene;
		CoObject sphere, hidden, wall;
		CoSphere(sphere.mesh, 20.0f);
		CoSphere(hidden.mesh, 20.0f);
		CoWall(wall.mesh, 40.0f);
		// Centres on screen: (380, 240) radius 24, and (256, 240) radius 16, its left half behind the
		// wall; the scene holds no depth of it.
		sphere.Place(kaVec3(50.0f, 0.0f, -200.0f), scene.material);
		hidden.Place(kaVec3(-80.0f, 0.0f, -300.0f), scene.material);
		wall.Place(kaVec3(-80.0f, 0.0f, -150.0f), scene.material);
		if (!c.cel) {
			sphere.Outline(coRed, 4.0f, 0);
		}
		hidden.Outline(green, 4.0f, 2);
		const drawSurf_s *throughWorld[1] = {&hidden.surf};
		CoView(scene.view, &sphere.entity);
		scene.view.outlineSurfaces = throughWorld;
		scene.view.outlineSurfaceCount = 1;
		cvarSystem->SetCVarBool("r_celShading", c.cel);
		cvarSystem->SetCVarString("r_celOutlineColor", "255 0 0 255");
		cvarSystem->SetCVarFloat("r_celOutlineWidth", 4.0f);
		glConfig.hasGlsl = c.program;
		if (c.window) {
			kaRenderTexture::BindNull();
			backEnd.currentRenderTargets[0] = nullptr;
		} else {
			ASSERT_TRUE(target.MakeCurrent());
			backEnd.currentRenderTargets[0] = &target;
		}
		CoClear();
		CoDrawSolid(wall, 0.3f);
		CoDrawSolid(sphere, 0.5f);
		const CoPixels before = CoRead(c.window);
		drawSurf_s *list[1] = {&sphere.surf};
		if (c.cel) {
			RB_STD_DrawCelOutlines(list, 1);
		} else {
			RB_STD_DrawPlayerVisibilityEffects(list, 1);
		}
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		const CoPixels after = CoRead(c.window);
		std::vector<bool> model(static_cast<size_t>(CO_WIDTH * CO_HEIGHT));
		for (int y = 0; y < CO_HEIGHT; y++) {
			for (int x = 0; x < CO_WIDTH; x++) {
				model[static_cast<size_t>(y * CO_WIDTH + x)] = std::abs(before.At(x, y, 1) - 128) <= 2;
			}
		}
		const CoChange change = CoCompare(before, after, model);
		EXPECT_EQ(change.over, 0);
		EXPECT_GT(change.beside, 100);
		EXPECT_GT(CoCountPure(after, 0, 380, 240, 24, 31), 100);
		EXPECT_EQ(CoCountPure(after, 0, 380, 240, 31, 2000), 0);
		// The hidden sphere's line: only with stencil, on the wall around it and not over it.
		const int ring = CoCountPure(after, 1, 256, 240, 17, 24);
		if (c.window) {
			EXPECT_GT(ring, 100);
		} else {
			EXPECT_EQ(CoCountPure(after, 1, 0, 0, 0, 2000), 0);
		}
		EXPECT_EQ(CoCountPure(after, 1, 256, 240, 0, 15), 0);
	}
	glConfig.hasGlsl = true;
	cvarSystem->SetCVarBool("r_celShading", false);
	kaRenderTexture::BindNull();
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.viewDef = nullptr;
}

std::vector<float> CoReadDepth() {
	std::vector<float> depth(static_cast<size_t>(CO_WIDTH * CO_HEIGHT));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, CO_WIDTH, CO_HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	return depth;
}

// The world outline over a floor sloping away, a box turned to show two faces meeting at a
// vertical crease, and a model (not in the world's depth) over the box's right corner: the window
// afterwards equals the oracle's edge rule applied to the colour and both depths as they were,
// within 1 per channel; the edges only darken, the floor's slope alone draws none, and none is
// drawn where the model covers the world. Also at half opacity, and the debug view (the edges on
// white).
void TheWorldOutlineDarkensTheDepthStepsAsTheRuleSays() {
	CoScene scene;
	CoObject floor, box, model;
	CoWall(floor.mesh, 300.0f);
	CoBox(box.mesh, kaVec3(30.0f, 30.0f, 30.0f));
	CoSphere(model.mesh, 8.0f);
	const float c = 1.0f / std::sqrt(2.0f);
	// The floor climbs away from the viewer at 45 degrees: the window's lowest rows see it 150 units
	// away, its far edge is 99 pixels above the centre.
	const float slope[3][3] = {{1, 0, 0}, {0, c, c}, {0, -c, c}};
	floor.Place(kaVec3(0.0f, 0.0f, -300.0f), scene.material, slope);
	// The box's front edge 58 units away at the centre column, its right corner at (422, 240).
	const float turn[3][3] = {{c, 0, c}, {0, 1, 0}, {-c, 0, c}};
	box.Place(kaVec3(0.0f, 0.0f, -100.0f), scene.material, turn);
	// The model, 43 pixels across, centred on that corner.
	model.Place(kaVec3(19.1f, 0.0f, -45.0f), scene.material);
	CoView(scene.view, &model.entity);
	rbFinishedDepthFrame = -1;
	cvarSystem->SetCVarBool("r_celShadingWorld", true);
	cvarSystem->SetCVarString("r_celShadingWorldWidth", "2");
	cvarSystem->SetCVarString("r_celShadingWorldDepthThreshold", "0.0015");
	cvarSystem->SetCVarString("r_celOutlineColor", "40 20 0 255");
	const struct {
		const char *alpha, *crease;
		bool debug;
	} rows[] = {{"1", "0.4", false}, {"0.5", "0.4", false}, {"1", "0.4", true}};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.alpha) + " " + row.crease + (row.debug ? " debug" : ""));
		cvarSystem->SetCVarString("r_celShadingWorldAlpha", row.alpha);
		cvarSystem->SetCVarString("r_celShadingWorldNormalThreshold", row.crease);
		cvarSystem->SetCVarBool("r_celShadingWorldDebug", row.debug);
		CoClear();
		CoDrawSolid(floor, 0.8f);
		CoDrawSolid(box, 0.6f);
		// The world-only snapshot, as the view takes it before the models.
		kaImage *snapshot = RB_EnsureSSAODepthScratchImage(rbCelWorldDepthImage, "_celWorldDepth", CO_WIDTH, CO_HEIGHT);
		ASSERT_NE(snapshot, nullptr);
		ASSERT_TRUE(snapshot->CopyDepthbuffer(0, 0, CO_WIDTH, CO_HEIGHT));
		rbCelWorldDepthFrame = backEnd.frameCount;
		rbCelWorldDepthWidth = CO_WIDTH;
		rbCelWorldDepthHeight = CO_HEIGHT;
		const std::vector<float> world = CoReadDepth();
		CoDrawSolid(model, 0.4f);
		const CoPixels before = CoRead(true);
		const std::vector<float> depth = CoReadDepth();
		RB_STD_CelWorldOutline();
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		const CoPixels after = CoRead(true);

		ScopedTempDir dir("cel-world-outline");
		const std::string shape2 = "(" + std::to_string(CO_HEIGHT) + ", " + std::to_string(CO_WIDTH) + ")";
		const std::string shape3 = "(" + std::to_string(CO_HEIGHT) + ", " + std::to_string(CO_WIDTH) + ", 4)";
		displaytest::WriteNpy(dir.Path() + "/scene.npy", "|u1", shape3, before.rgba.data(), before.rgba.size());
		displaytest::WriteNpy(dir.Path() + "/world.npy", "<f4", shape2, world.data(), world.size() * sizeof(float));
		displaytest::WriteNpy(dir.Path() + "/depth.npy", "<f4", shape2, depth.data(), depth.size() * sizeof(float));
		const float *p = scene.view.projectionMat;
		char args[512];
		std::snprintf(args, sizeof(args), "%.9g %.9g %.9g %.9g %.9g %.9g 2 0.0015 %s %d %.9g %.9g 0 %s", p[0],
		              p[5], p[8], p[9], p[10], p[14], row.crease, row.debug ? 1 : 0, 40.0 / 255.0, 20.0 / 255.0, row.alpha);
		const std::string edges = CoOracle("world-edge " + ShellQuote(dir.Path() + "/scene.npy") + " " +
		                                   ShellQuote(dir.Path() + "/world.npy") + " " +
		                                   ShellQuote(dir.Path() + "/depth.npy") + " " +
		                                   ShellQuote(dir.Path() + "/out.npy") + " " + args);
		const std::vector<uint8_t> want = displaytest::ReadNpyData(dir.Path() + "/out.npy");
		ASSERT_EQ(want.size(), after.rgba.size());
		// The box's outline and crease and the floor's far edge, less what the model covers.
		EXPECT_GT(std::atoi(edges.c_str() + edges.find('=') + 1), 1500) << edges;
		int worst = 0, darker = 0, lighter = 0;
		for (size_t i = 0; i < want.size(); i++) {
			if (i % 4 == 3) {
				continue;
			}
			worst = std::max(worst, std::abs(static_cast<int>(after.rgba[i]) - static_cast<int>(want[i])));
			darker += after.rgba[i] + 2 < before.rgba[i] ? 1 : 0;
			// Over the world's greys; the black-blue beyond the floor is darker than the colour.
			lighter += before.rgba[i - i % 4] >= 100 && after.rgba[i] > before.rgba[i] + 2 ? 1 : 0;
		}
		EXPECT_LE(worst, 1);
		if (!row.debug) {
			EXPECT_GT(darker, 1500);
			EXPECT_EQ(lighter, 0);
			// The floor's rows nearest the viewer, only sloping; and where the model covers the box's
			// corner.
			for (int y = 10; y < 60; y++) {
				for (int x = 0; x < CO_WIDTH; x += 7) {
					EXPECT_EQ(after.At(x, y, 0), before.At(x, y, 0)) << x << "," << y;
				}
			}
			for (int y = 230; y < 250; y++) {
				for (int x = 412; x < 432; x++) {
					EXPECT_EQ(after.At(x, y, 0), before.At(x, y, 0)) << x << "," << y;
				}
			}
		}
	}
	cvarSystem->SetCVarBool("r_celShadingWorld", false);
	cvarSystem->SetCVarBool("r_celShadingWorldDebug", false);
	cvarSystem->SetCVarString("r_celOutlineColor", "0 0 0 255");
	backEnd.viewDef = nullptr;
}

// The rim strength the demo program gives at a window pixel over a smooth sphere of `radius` at
// eye `centre`: (1 - N.V) ^ power lifted by the floor; -1 where the pixel misses the sphere.
double CoRimStrength(int x, int y, const kaVec3 &centre, double radius, double power, double floor) {
	const double dx = ((x + 0.5) / (CO_WIDTH / 2.0) - 1.0) * CO_WIDTH / CO_HEIGHT;
	const double dy = (y + 0.5) / (CO_HEIGHT / 2.0) - 1.0, dz = -1.0;
	const double a = dx * dx + dy * dy + dz * dz;
	const double b = dx * centre.x + dy * centre.y + dz * centre.z;
	const double c = centre.x * centre.x + centre.y * centre.y + centre.z * centre.z - radius * radius;
	const double disc = b * b - a * c;
	if (disc < 0.0) {
		return -1.0;
	}
	const double t = (b - std::sqrt(disc)) / a;
	const double px = t * dx, py = t * dy, pz = t * dz, len = t * std::sqrt(a);
	const double facing = std::clamp(
	    -((px - centre.x) * px + (py - centre.y) * py + (pz - centre.z) * pz) / (radius * len), 0.0, 1.0);
	const double rim = std::pow(1.0 - facing, power);
	return rim + (1.0 - rim) * floor;
}

// The rim light on the real context: added to the body as the program's falloff gives it (green
// over grey), nothing beside the body, and nothing where a nearer wall hides it.
void TheRimLightAddsItsFalloffOverTheVisibleBody() {
	const kaVec3 centre(0.0f, 0.0f, -200.0f);
	const struct {
		const char *power, *floor;
	} rows[] = {{"2", "0"}, {"2", "0.5"}, {"4", "0.25"}};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.power) + " " + row.floor);
		cvarSystem->SetCVarString("r_playerRimlightPower", row.power);
		cvarSystem->SetCVarString("r_playerRimlightFloor", row.floor);
		CoScene scene;
		CoObject sphere, wall;
		CoSphere(sphere.mesh, 20.0f);
		CoWall(wall.mesh, 40.0f);
		sphere.Place(centre, scene.material);
		// The wall hides the sphere's left half (the window's columns 128 to 320).
		wall.Place(kaVec3(-40.0f, 0.0f, -100.0f), scene.material);
		const float rim[4] = {0.0f, 1.0f, 0.0f, 1.0f};
		for (int i = 0; i < 4; i++) {
			sphere.def.parms.visColorB[i] = rim[i];
		}
		CoView(scene.view, &sphere.entity);
		CoClear();
		CoDrawSolid(sphere, 0.5f);
		CoDrawSolid(wall, 0.3f);
		const CoPixels before = CoRead(true);
		drawSurf_s *list[1] = {&sphere.surf};
		RB_STD_DrawPlayerVisibilityEffects(list, 1);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		const CoPixels after = CoRead(true);
		int compared = 0, worst = 0, changedElsewhere = 0;
		for (int y = 0; y < CO_HEIGHT; y++) {
			for (int x = 0; x < CO_WIDTH; x++) {
				const double strength = CoRimStrength(x, y, centre, 20.0, std::atof(row.power), std::atof(row.floor));
				const bool body = std::abs(before.At(x, y, 0) - 128) <= 1;
				const bool changed = after.At(x, y, 1) != before.At(x, y, 1);
				EXPECT_EQ(after.At(x, y, 0), before.At(x, y, 0));
				if (!body) {
					changedElsewhere += changed ? 1 : 0;
					continue;
				}
				// Inside the facets' reach of the silhouette the smooth sphere is the reference.
				const double inner = CoRimStrength(x + (x < 320 ? 2 : -2), y, centre, 20.0, 1.0, 0.0);
				if (strength < 0.0 || inner < 0.0) {
					continue;
				}
				const int want = std::min(255, static_cast<int>(std::lround(before.At(x, y, 1) + 255.0 * strength)));
				worst = std::max(worst, std::abs(after.At(x, y, 1) - want));
				compared++;
			}
		}
		EXPECT_EQ(changedElsewhere, 0);
		EXPECT_GT(compared, 600);
		EXPECT_LE(worst, 8);
	}
	cvarSystem->SetCVarString("r_playerRimlightPower", "2");
	cvarSystem->SetCVarString("r_playerRimlightFloor", "0");
	backEnd.viewDef = nullptr;
}

// A sphere behind a wall that hides it whole, with the outline program and without: a normal
// outline draws nothing; either through-wall bit draws the line over the wall around it and
// nothing over its own silhouette. A second sphere in plain view keeps its normal line meanwhile,
// so both groups run in one call.
void AThroughWallOutlineShowsThroughTheWallAndANormalOneDoesNot() {
	const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
	for (const bool program : {true, false}) {
		for (const int flags : {0, 1, 2}) {
			SCOPED_TRACE(std::string(program ? "program" : "fallback") + " flags " + std::to_string(flags));
			glConfig.hasGlsl = program;
			CoScene scene;
			CoObject hidden, shown, wall;
			CoSphere(hidden.mesh, 20.0f);
			CoSphere(shown.mesh, 20.0f);
			CoWall(wall.mesh, 40.0f);
			// Screen centres (256, 240) radius 16 behind the wall, and (380, 240) radius 24.
			hidden.Place(kaVec3(-80.0f, 0.0f, -300.0f), scene.material);
			shown.Place(kaVec3(50.0f, 0.0f, -200.0f), scene.material);
			wall.Place(kaVec3(-64.0f, 0.0f, -150.0f), scene.material);
			hidden.Outline(green, 4.0f, flags);
			shown.Outline(coRed, 4.0f, 0);
			CoView(scene.view, &hidden.entity);
			CoClear();
			CoDrawSolid(hidden, 0.5f);
			CoDrawSolid(shown, 0.5f);
			CoDrawSolid(wall, 0.3f);
			drawSurf_s *list[2] = {&hidden.surf, &shown.surf};
			RB_STD_DrawPlayerVisibilityEffects(list, 2);
			EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
			const CoPixels after = CoRead(true);
			const int ring = CoCountPure(after, 1, 256, 240, 17, 24);
			if (flags == 0) {
				EXPECT_EQ(CoCountPure(after, 1, 0, 0, 0, 2000), 0);
			} else {
				EXPECT_GT(ring, 100);
				EXPECT_EQ(CoCountPure(after, 1, 256, 240, 0, 15), 0);
				EXPECT_EQ(CoCountPure(after, 1, 256, 240, 24, 2000), 0);
			}
			EXPECT_GT(CoCountPure(after, 0, 380, 240, 24, 31), 100);
			EXPECT_EQ(CoCountPure(after, 0, 380, 240, 0, 23), 0);
		}
	}
	glConfig.hasGlsl = true;
	backEnd.viewDef = nullptr;
}

void CelOutlinesScenario(FakeCommon &common) {
	(void)common;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error), CO_WIDTH, CO_HEIGHT)) << error;
	globalImages->Init();
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	ASSERT_TRUE(glConfig.hasGlsl);
	ASSERT_EQ(glConfig.stencilBits, 8);
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	for (const char *name : {"player_outline.vs", "player_outline.fs", "player_rimlight.vs", "player_rimlight.fs",
	                         "celoutline.vs", "celoutline.fs"}) {
		fs.AddFile((std::string("glprogs/") + name).c_str(), CoDemoText(name));
	}
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	TheFallbackShellHoldsItsWidthInPixelsAtAnyDistance();
	WithoutStencilTheShellDrawsUnmaskedAndTheThroughWorldListNever();
	tr.ProcessPendingRenderTextureDeletes();
	TheWorldOutlineDarkensTheDepthStepsAsTheRuleSays();
	TheRimLightAddsItsFalloffOverTheVisibleBody();
	AThroughWallOutlineShowsThroughTheWallAndANormalOneDoesNot();
	backEnd.viewDef = nullptr;
	RB_FreeGLSLProgram(&rbPlayerOutlineStage);
	RB_FreeGLSLProgram(&rbPlayerRimlightStage);
	RB_FreeGLSLProgram(&rbCelOutlineStage);
	fileSystem = savedFileSystem;
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace celoutlinesdisplay

TEST(CelOutlinesDisplayChild, Run) {
	if (std::getenv(celoutlinesdisplay::coScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the outlines test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	celoutlinesdisplay::CelOutlinesScenario(common.fake);
}

TEST(DeviceBringUp, TheOutlinesAndPlayerOverlaysDrawWhereTheyBelong) {
	displaytest::RunChildTest(celoutlinesdisplay::coScenario, "1", "CelOutlinesDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
