// The view drawing's depth fill on the real context (Mesa's llvmpipe): a draw-view command over a
// window holding a colour leaves black and the surfaces' depth where opaque (and perforated ones
// without alpha-tested stages) are, nothing where translucent, GUI-only, disabled or cacheless
// surfaces are, the stencil at its clear value with the stencil function reset, and a subview
// surface divided by the overbright factor. A perforated surface fills only where its alpha-tested
// stage passes; with a clip plane unit 1 generates the notch's coordinate in each space; the
// filtered fill writes the full fill's depth on what it accepts.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace depthfilldisplay {

const char depthFillScenario[] = "VELMOR_DEPTH_FILL_SCENARIO";
const int WIDTH = 64, HEIGHT = 48, BANDS = 8, BAND = WIDTH / BANDS;
// The quads' depth in normalised device coordinates, and the window depth it becomes.
const float QUAD_Z = 0.2f, QUAD_DEPTH = 0.6f;
// The window's colour before the view: 0.25, 0.5 and 0.75 of 255, rounded.
const float BACKDROP[3] = {0.25f, 0.5f, 0.75f};
const int BACKDROP_BYTES[3] = {64, 128, 191};

kaScreenRect DfRect(int left, int bottom, int right, int top) {
	kaScreenRect r{};
	r.left = static_cast<int16_t>(left);
	r.bottom = static_cast<int16_t>(bottom);
	r.right = static_cast<int16_t>(right);
	r.top = static_cast<int16_t>(top);
	return r;
}

std::vector<int> DfInts(GLenum which, int n) {
	std::vector<int> v(static_cast<size_t>(n), -1);
	glGetIntegerv(which, v.data());
	return v;
}

// What one vertical band of the window holds, and what the fill must leave there.
enum bandKind_t {
	BAND_OPAQUE,
	BAND_TRANSLUCENT,
	BAND_PERFORATED,
	BAND_GUI_ONLY,
	BAND_CONDITION_OFF,
	BAND_NO_AMBIENT_CACHE,
	BAND_POLYGON_OFFSET,
	BAND_SUBVIEW
};

// One surface a band: a clockwise quad (the view culls GL's front faces) under identity matrices.
struct dfBand_t {
	kaMaterial material;
	float registers[2] = {1.0f, 0.0f};
	kaDrawVert verts[4] = {};
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	vertCache_s ambient{};
	srfTriangles_s tri{};
	drawSurf_s surf{};
};

struct dfScene_t {
	dfBand_t bands[BANDS];
	drawSurf_s *list[BANDS] = {};
	viewEntity_s world{};
	viewDef_s view{};

	explicit dfScene_t(bool withGui) {
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		view.viewportRect = DfRect(0, 0, WIDTH - 1, HEIGHT - 1);
		view.clipRect = view.viewportRect;
		view.entities = &world;
		for (int b = 0; b < BANDS; b++) {
			dfBand_t &band = bands[b];
			const float x0 = -1.0f + 2.0f * b / BANDS, x1 = -1.0f + 2.0f * (b + 1) / BANDS;
			const float corners[4][2] = {{x0, -1.0f}, {x0, 1.0f}, {x1, 1.0f}, {x1, -1.0f}};
			for (int i = 0; i < 4; i++) {
				band.verts[i].xyz = kaVec3(corners[i][0], corners[i][1], QUAD_Z);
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
			MaterialBuilder builder(m);
			m.coverage = COVERAGE_OPAQUE;
			m.sort = 2.0f;
			m.polygonOffset = 1.0f;
			if (b != BAND_GUI_ONLY) {
				shaderStage_t &stage = builder.AddStage();
				stage.conditionRegister = b == BAND_CONDITION_OFF ? 1 : 0;
				// Source zero, destination one: the view's shader passes leave the fill's result alone.
				stage.drawStateBits = GLS_SRC_ZERO | GLS_DST_ONE;
			} else if (withGui) {
				m.entityGui = 1;
			}
			switch (b) {
			case BAND_TRANSLUCENT: m.coverage = COVERAGE_TRANSLUCENT; break;
			case BAND_PERFORATED: m.coverage = COVERAGE_PERFORATED; break;
			case BAND_NO_AMBIENT_CACHE: band.tri.vertexCacheEntry = nullptr; break;
			case BAND_POLYGON_OFFSET: builder.Flags(MTL_POLYGON_OFFSET); break;
			case BAND_SUBVIEW: m.sort = MATERIAL_SORT_SUBVIEW; break;
			default: break;
			}
		}
		view.surfaces = list;
		view.surfaceCount = BANDS;
	}
	~dfScene_t() {
		for (dfBand_t &band : bands) {
			band.material.entityGui = 0;
			band.material.FreeData();
		}
	}
};

struct dfWindow_t {
	std::vector<uint8_t> rgba;
	std::vector<float> depth;
	std::vector<uint8_t> stencil;
	// At the centre of band b.
	const uint8_t *Pixel(int b) const { return &rgba[4 * (static_cast<size_t>(HEIGHT / 2) * WIDTH + b * BAND + BAND / 2)]; }
	float Depth(int b) const { return depth[static_cast<size_t>(HEIGHT / 2) * WIDTH + b * BAND + BAND / 2]; }
};

dfWindow_t DfReadWindow() {
	dfWindow_t w;
	w.rgba.resize(static_cast<size_t>(WIDTH) * HEIGHT * 4);
	w.depth.resize(static_cast<size_t>(WIDTH) * HEIGHT);
	w.stencil.resize(static_cast<size_t>(WIDTH) * HEIGHT);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, w.rgba.data());
	glReadPixels(0, 0, WIDTH, HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, w.depth.data());
	glReadPixels(0, 0, WIDTH, HEIGHT, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, w.stencil.data());
	return w;
}

// The window in the backdrop colour with depth 1 and stencil 5, so that what the view clears and
// writes shows.
void DfPrepareWindow() {
	RB_SetDefaultGLState();
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDepthMask(GL_TRUE);
	glStencilMask(0xff);
	glClearColor(BACKDROP[0], BACKDROP[1], BACKDROP[2], 1.0f);
	glClearDepth(1.0);
	glClearStencil(5);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);
}

bool IsBackdrop(const uint8_t *p) {
	return p[0] == BACKDROP_BYTES[0] && p[1] == BACKDROP_BYTES[1] && p[2] == BACKDROP_BYTES[2];
}
bool IsBlack(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

void TheDrawViewCommandFillsTheDepthOfWhatHidesTheLights(FakeCommon &fake) {
	dfScene_t scene(true);
	DfPrepareWindow();
	fake.prints.clear();
	drawViewCommand_t cmd{};
	cmd.commandId = BECMD_DRAW_VIEW;
	cmd.viewDef = &scene.view;
	// With the interaction programs counted valid the view gets no forced-ambient floor.
	progDef_t *pair[2] = {R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 1), R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 11)};
	bool wasValid[2] = {false, false};
	for (int i = 0; i < 2; i++) {
		if (pair[i] != nullptr) {
			wasValid[i] = pair[i]->valid;
			pair[i]->valid = true;
		}
	}
	RB_DrawView(&cmd);
	for (int i = 0; i < 2; i++) {
		if (pair[i] != nullptr) {
			pair[i]->valid = wasValid[i];
		}
	}
	const dfWindow_t w = DfReadWindow();

	struct expected_t {
		bandKind_t band;
		bool drawn;
	};
	const expected_t rows[] = {
	    {BAND_OPAQUE, true},         {BAND_TRANSLUCENT, false},      {BAND_PERFORATED, true},
	    {BAND_GUI_ONLY, false},      {BAND_CONDITION_OFF, false},    {BAND_NO_AMBIENT_CACHE, false},
	    {BAND_POLYGON_OFFSET, true}, {BAND_SUBVIEW, true},
	};
	for (const expected_t &row : rows) {
		SCOPED_TRACE(static_cast<int>(row.band));
		const uint8_t *p = w.Pixel(row.band);
		if (!row.drawn) {
			EXPECT_TRUE(IsBackdrop(p)) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
			EXPECT_EQ(w.Depth(row.band), 1.0f);
		} else if (row.band == BAND_SUBVIEW) {
			// No light makes the view overbright: the subview's colour is multiplied by 1.
			EXPECT_TRUE(IsBackdrop(p)) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
			EXPECT_NEAR(w.Depth(row.band), QUAD_DEPTH, 1e-5f);
		} else if (row.band == BAND_POLYGON_OFFSET) {
			EXPECT_TRUE(IsBlack(p));
			// r_offsetunits -600 pulls it well in front of the same quad without the offset.
			EXPECT_LT(w.Depth(row.band), w.Depth(BAND_OPAQUE) - 1e-5f);
		} else {
			EXPECT_TRUE(IsBlack(p)) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
			EXPECT_NEAR(w.Depth(row.band), QUAD_DEPTH, 1e-5f);
		}
	}
	// The whole band, not just its centre.
	int black = 0;
	for (int y = 0; y < HEIGHT; y++) {
		for (int x = 0; x < BAND; x++) {
			black += IsBlack(&w.rgba[4 * (static_cast<size_t>(y) * WIDTH + x)]);
		}
	}
	EXPECT_EQ(black, BAND * HEIGHT);
	// The view cleared the stencil to 128 and the fill left it there; the lights' passes leave the
	// function passing at that value.
	int cleared = 0;
	for (uint8_t s : w.stencil) {
		cleared += s == 128;
	}
	EXPECT_EQ(cleared, WIDTH * HEIGHT);
	EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_EQ(DfInts(GL_STENCIL_FUNC, 1)[0], GL_ALWAYS);
	EXPECT_EQ(DfInts(GL_STENCIL_REF, 1)[0], 128);
	EXPECT_EQ(DfInts(GL_STENCIL_VALUE_MASK, 1)[0], 255);
	// GL_State(0) at the end: less-or-equal depth with writes, blending one and zero.
	EXPECT_EQ(DfInts(GL_DEPTH_FUNC, 1)[0], GL_LEQUAL);
	EXPECT_EQ(DfInts(GL_DEPTH_WRITEMASK, 1)[0], GL_TRUE);
	EXPECT_EQ(DfInts(GL_BLEND_SRC_RGB, 1)[0], GL_ONE);
	EXPECT_EQ(DfInts(GL_BLEND_DST_RGB, 1)[0], GL_ZERO);
	EXPECT_EQ(backEnd.glStateBits, 0);
	EXPECT_EQ(backEnd.depthFunc, GLS_DEPTH_EQUAL);
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	// The surface without its ambient cache says so.
	EXPECT_NE(fake.Output().find("RB_T_FillDepthBuffer: !tri->ambientCache\n"), std::string::npos) << fake.Output();
	backEnd.viewDef = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void ASubviewSurfaceIsDividedByTheOverbrightAndTheFillLeavesItsStencilFunction() {
	dfScene_t scene(false);
	DfPrepareWindow();
	backEnd.viewDef = &scene.view;
	RB_BeginDrawingView();
	backEnd.overBright = 2.0f;
	RB_STD_FillDepthBuffer(scene.list, BANDS);
	const dfWindow_t w = DfReadWindow();
	const uint8_t *p = w.Pixel(BAND_SUBVIEW);
	for (int c = 0; c < 3; c++) {
		EXPECT_NEAR(p[c], BACKDROP_BYTES[c] / 2.0, 1.0) << c;
	}
	EXPECT_NEAR(w.Depth(BAND_SUBVIEW), QUAD_DEPTH, 1e-5f);
	EXPECT_TRUE(IsBlack(w.Pixel(BAND_OPAQUE)));
	// The subview's blend is undone for the next surface.
	EXPECT_EQ(backEnd.glStateBits, 0);
	EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_EQ(DfInts(GL_STENCIL_FUNC, 1)[0], GL_ALWAYS);
	EXPECT_EQ(DfInts(GL_STENCIL_REF, 1)[0], 1);
	EXPECT_EQ(DfInts(GL_STENCIL_VALUE_MASK, 1)[0], 255);
	EXPECT_EQ(DfInts(GL_ACTIVE_TEXTURE, 1)[0], GL_TEXTURE0);
	EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
	// A 2D view has no entities and fills nothing.
	DfPrepareWindow();
	scene.view.entities = nullptr;
	RB_STD_FillDepthBuffer(scene.list, BANDS);
	EXPECT_TRUE(IsBackdrop(DfReadWindow().Pixel(BAND_OPAQUE)));
	backEnd.overBright = 1.0f;
	backEnd.viewDef = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Reads unit's 2D target, texture generation of S and its object plane, keeping the selected unit.
struct dfUnit_t {
	int binding = -1;
	bool enabled2D = false, genS = false;
	float plane[4] = {};
};
dfUnit_t DfReadUnit(int unit) {
	GLint active = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	glActiveTexture(GL_TEXTURE0 + unit);
	dfUnit_t u;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &u.binding);
	u.enabled2D = glIsEnabled(GL_TEXTURE_2D);
	u.genS = glIsEnabled(GL_TEXTURE_GEN_S);
	glGetTexGenfv(GL_S, GL_OBJECT_PLANE, u.plane);
	glActiveTexture(static_cast<GLenum>(active));
	return u;
}

// Unit 1 as the first surface of a filtered fill finds it.
dfUnit_t dfUnitAtFirstSurface;
int dfSurfacesSeen = 0;
bool DfRecordUnitAndAcceptMovedBands(const drawSurf_s *surf) {
	if (dfSurfacesSeen++ == 0) {
		dfUnitAtFirstSurface = DfReadUnit(1);
	}
	return surf->entity->modelMat[12] != 0.0f;
}

// The world's clip plane in the moved space's coordinates, worked here from the space's rotation
// rows and translation, plus the 0.5 that puts the plane on the notch's edge.
void DfExpectedNotchPlane(const viewEntity_s &space, const kaPlane &world, float out[4]) {
	const float *m = space.modelMat;
	for (int j = 0; j < 3; j++) {
		out[j] = world[0] * m[j * 4 + 0] + world[1] * m[j * 4 + 1] + world[2] * m[j * 4 + 2];
	}
	out[3] = world[0] * m[12] + world[1] * m[13] + world[2] * m[14] + world[3] + 0.5f;
}

void WithAClipPlaneUnitOneCutsAlongItInEachSpaceAndTheFillLeavesItsState() {
	dfScene_t scene(false);
	// The second half of the bands in a space turned a quarter about z and moved; its geometry
	// still draws where it did (only its model-view matters for that), a little nearer.
	viewEntity_s moved{};
	const float turned[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, -3, 2, 1};
	for (int i = 0; i < 16; i++) {
		moved.modelMat[i] = turned[i];
		moved.modelViewMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
	}
	moved.modelViewMat[14] = 0.1f;
	for (int b = BANDS / 2; b < BANDS; b++) {
		scene.bands[b].surf.entity = &moved;
	}
	scene.view.numClipPlanes = 1;
	scene.view.clipPlane = kaPlane(0.6f, 0.0f, 0.8f, -0.3f);
	float expected[4];
	DfExpectedNotchPlane(moved, scene.view.clipPlane, expected);

	const float factor = r_offsetFactor.GetFloat(), units = r_offsetUnits.GetFloat();
	r_offsetFactor.SetFloat(0.25f);
	r_offsetUnits.SetFloat(-300.0f);
	DfPrepareWindow();
	backEnd.viewDef = &scene.view;
	RB_BeginDrawingView();
	RB_STD_FillDepthBuffer(scene.list, BANDS);

	// The last surface's space left its plane; unit 1 is given back.
	const dfUnit_t after = DfReadUnit(1);
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(after.plane[i], expected[i], 1e-5f) << i;
	}
	EXPECT_FALSE(after.genS);
	EXPECT_FALSE(after.enabled2D);
	// The state the lights start from.
	EXPECT_EQ(DfInts(GL_ACTIVE_TEXTURE, 1)[0], GL_TEXTURE0);
	EXPECT_EQ(DfInts(GL_CLIENT_ACTIVE_TEXTURE, 1)[0], GL_TEXTURE0);
	EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
	EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_EQ(DfInts(GL_STENCIL_FUNC, 1)[0], GL_ALWAYS);
	EXPECT_EQ(DfInts(GL_STENCIL_REF, 1)[0], 1);
	EXPECT_EQ(DfInts(GL_STENCIL_VALUE_MASK, 1)[0], 255);
	EXPECT_EQ(DfInts(GL_DEPTH_FUNC, 1)[0], GL_LEQUAL);
	EXPECT_EQ(DfInts(GL_DEPTH_WRITEMASK, 1)[0], GL_TRUE);
	EXPECT_EQ(DfInts(GL_COLOR_WRITEMASK, 4), (std::vector<int>{1, 1, 1, 1}));
	EXPECT_FALSE(glIsEnabled(GL_BLEND) && (DfInts(GL_BLEND_SRC_RGB, 1)[0] != GL_ONE ||
	                                       DfInts(GL_BLEND_DST_RGB, 1)[0] != GL_ZERO));
	EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	float offset[2] = {};
	glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offset[0]);
	glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offset[1]);
	EXPECT_FLOAT_EQ(offset[0], 0.25f);
	EXPECT_FLOAT_EQ(offset[1], -300.0f);
	float modelView[16];
	glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
	for (int i = 0; i < 16; i++) {
		EXPECT_FLOAT_EQ(modelView[i], moved.modelViewMat[i]) << i;
	}

	// During the fill unit 1 holds the notch with S generated; the filtered fill sets the plane
	// for the spaces it accepts.
	dfSurfacesSeen = 0;
	RB_BeginDrawingView();
	glTexGenfv(GL_S, GL_OBJECT_PLANE, kaPlane(0, 0, 0, 0).ToFloatPtr());
	EXPECT_EQ(RB_STD_FillDepthBufferFiltered(scene.list, BANDS, DfRecordUnitAndAcceptMovedBands), BANDS / 2);
	EXPECT_EQ(dfUnitAtFirstSurface.binding, static_cast<int>(globalImages->alphaNotchImage->texnum));
	EXPECT_TRUE(dfUnitAtFirstSurface.enabled2D);
	EXPECT_TRUE(dfUnitAtFirstSurface.genS);
	const dfUnit_t filtered = DfReadUnit(1);
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(filtered.plane[i], expected[i], 1e-5f) << i;
	}
	EXPECT_FALSE(filtered.genS);
	r_offsetFactor.SetFloat(factor);
	r_offsetUnits.SetFloat(units);
	backEnd.viewDef = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

bool DfAcceptSomeBands(const drawSurf_s *surf) {
	const kaMaterial *m = surf->surfMaterial;
	// The opaque, translucent, perforated and polygon-offset bands.
	return m->GetNumStages() > 0 && m->GetStage(0)->conditionRegister == 0 && m->GetSort() != MATERIAL_SORT_SUBVIEW &&
	       surf->triangles->vertexCacheEntry != nullptr;
}

void TheFilteredFillWritesTheFullFillsDepthOnTheSurfacesItAccepts() {
	dfScene_t scene(false);
	backEnd.viewDef = &scene.view;
	DfPrepareWindow();
	RB_BeginDrawingView();
	RB_STD_FillDepthBuffer(scene.list, BANDS);
	const dfWindow_t full = DfReadWindow();

	DfPrepareWindow();
	RB_BeginDrawingView();
	EXPECT_EQ(RB_STD_FillDepthBufferFiltered(scene.list, BANDS, DfAcceptSomeBands), 4);
	const dfWindow_t filtered = DfReadWindow();
	const bool accepted[BANDS] = {true, true, true, false, false, false, true, false};
	int mismatches = 0;
	for (int y = 0; y < HEIGHT; y++) {
		for (int x = 0; x < WIDTH; x++) {
			const size_t i = static_cast<size_t>(y) * WIDTH + x;
			const float want = accepted[x / BAND] ? full.depth[i] : 1.0f;
			mismatches += filtered.depth[i] != want;
		}
	}
	EXPECT_EQ(mismatches, 0);
	// The accepted opaque band did write depth, so the comparison saw something.
	EXPECT_NEAR(filtered.Depth(BAND_OPAQUE), QUAD_DEPTH, 1e-5f);
	backEnd.viewDef = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void APerforatedSurfaceFillsOnlyWhereItsAlphaTestedStagePasses() {
	dfScene_t scene(false);
	// The notch is alpha 0 left of s = 0.5 and 1 right of it, sampled nearest; s runs 0 to 1
	// across the band.
	dfBand_t &band = scene.bands[BAND_PERFORATED];
	const float s[4] = {0.0f, 0.0f, 1.0f, 1.0f};
	for (int i = 0; i < 4; i++) {
		band.verts[i].st = kaVec2(s[i], i == 1 || i == 2 ? 1.0f : 0.0f);
	}
	band.registers[1] = 0.5f;
	shaderStage_t *stage = &band.material.stages[0];
	stage->hasAlphaTest = true;
	stage->alphaFunc = GL_GREATER;
	stage->alphaTestRegister = 1;
	stage->colorRegisters[3] = 0;
	stage->texture.image = globalImages->alphaNotchImage;
	DfPrepareWindow();
	backEnd.viewDef = &scene.view;
	RB_BeginDrawingView();
	RB_STD_FillDepthBuffer(scene.list, BANDS);
	const dfWindow_t w = DfReadWindow();
	for (int y = 0; y < HEIGHT; y++) {
		for (int x = 0; x < BAND; x++) {
			const size_t i = static_cast<size_t>(y) * WIDTH + BAND_PERFORATED * BAND + x;
			const bool cut = x < BAND / 2;
			EXPECT_EQ(cut ? IsBackdrop(&w.rgba[4 * i]) : IsBlack(&w.rgba[4 * i]), true) << x << "," << y;
			if (cut) {
				EXPECT_EQ(w.depth[i], 1.0f) << x << "," << y;
			} else {
				EXPECT_NEAR(w.depth[i], QUAD_DEPTH, 1e-5f) << x << "," << y;
			}
		}
	}
	EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
	EXPECT_TRUE(IsBlack(w.Pixel(BAND_OPAQUE)));
	backEnd.viewDef = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void DepthFillScenario(FakeCommon &fake) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_EQ(glConfig.stencilBits, 8);
	// The view's light-grid depth capture loads its program from files, and this child has no file
	// system; the fill is what it checks.
	r_useLightGrid.SetBool(false);
	// "_white" and "_alphaNotch" come with the registry's start.
	globalImages->Init();
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	TheDrawViewCommandFillsTheDepthOfWhatHidesTheLights(fake);
	ASubviewSurfaceIsDividedByTheOverbrightAndTheFillLeavesItsStencilFunction();
	WithAClipPlaneUnitOneCutsAlongItInEachSpaceAndTheFillLeavesItsState();
	TheFilteredFillWritesTheFullFillsDepthOnTheSurfacesItAccepts();
	APerforatedSurfaceFillsOnlyWhereItsAlphaTestedStagePasses();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace depthfilldisplay

TEST(DepthFillDisplayChild, Run) {
	if (std::getenv(depthfilldisplay::depthFillScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the depth fill test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	depthfilldisplay::DepthFillScenario(common.fake);
}

TEST(DeviceBringUp, TheDepthFillWritesBlackDepthAndLeavesTheStencilReset) {
	displaytest::RunChildTest(depthfilldisplay::depthFillScenario, "1", "DepthFillDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
