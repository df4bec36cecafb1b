#pragma once

#include <cstdint>

#include "renderer/system/RendererContracts.h"

/*
	The OpenGL drawer of the classic domains' prepared GUI records (root 2D views and the in-world
	GUI surfaces of a 3D view). Each record is re-checked whole against the live view, its caches and
	the context before the first GL call; a refusal is recorded with the domain (reason and packed
	detail) and the classic path draws the view instead, so a view is never split between the two.
	The pass mapping tables here are shared with the world-ambient drawer. Render thread only.
*/

class kaImage;
struct classicGuiDomainDraw_s;
struct classicGuiDomainView_s;
struct classicPassDomainCounts_s;
struct classicPassDomainPacketCopy_s;
struct materialResourceTextureBinding_s;
struct drawSurf_s;
struct srfTriangles_s;
struct vertCache_s;
struct viewDef_s;

static const int RB_SHARED_GUI_MAX_DRAWS = 4096;
static const int RB_SHARED_GUI_MAX_PASSES = 8192;
static const int RB_SHARED_GUI_MAX_SURFACES = 4096;
static const int RB_SHARED_GUI_MAX_DRAW_PASSES = 256;
// The geometry limits every shared drawer checks: the vertex stride, vertex and index counts below
// these, and scissor extents below 2^31.
static const int RB_SHARED_GL_VERTEX_BYTES = 64;
static const int RB_SHARED_GL_MAX_VERTS = 1 << 25;
static const int RB_SHARED_GL_MAX_INDEXES = 1 << 29;
static const int64_t RB_SHARED_GL_MAX_EXTENT = int64_t(1) << 31;
// The only view flags a 3D view drawn from a record may carry.
static const uint32_t RB_SHARED_GL_VIEW_FLAGS = 0x94;

// The categories of the packed failure detail (category x 1,000,000 + draw x 256 + pass).
enum rbSharedGuiGLCategory_t : int32_t {
	RBSG_VIEW_CONTRACT = 1,
	RBSG_VIEW_STATE = 2,
	RBSG_GL_CAPS = 3,
	RBSG_DRAW = 4,
	RBSG_GEOMETRY = 5,
	RBSG_VERTEX_CACHE = 6,
	RBSG_INDEXES = 7,
	RBSG_PASS_POOL = 8,
	RBSG_PASS = 9,
	RBSG_TEXTURE = 10,
	RBSG_VERTEX_COLOR = 11,
	RBSG_COUNTS = 12
};

// Depth test, depth write and depth function of an evaluated pass.
struct rendererDepthState_s {
	bool depthTest;
	bool depthWrite;
	uint32_t depthFunc;
};

// The GL form of one evaluated pass.
struct rbSharedGuiGLPreparedPass_s {
	const rendererEvaluatedMaterialPass_s *pass;
	kaImage *image;
	int32_t filter, repeat;
	int32_t stateBits; // for GL_State
	int32_t cullType;  // for GL_Cull
	uint32_t alphaFunc;
};

struct rbSharedGuiGLPreparedDraw_s {
	const classicGuiDomainDraw_s *draw;
	const drawSurf_s *surf;
	const srfTriangles_s *tri;
	int32_t firstPass, numPasses;
};

// Filled by the preflight of one call; nothing in it outlives the call. Only the header and the
// claimed table are cleared: the arrays are written before they are read.
struct rbSharedGuiGLPreparedView_s {
	const classicGuiDomainView_s *record;
	int32_t numDraws, numPasses, drawnPasses, skippedPasses;
	uint8_t claimed[RB_SHARED_GUI_MAX_SURFACES];
	rbSharedGuiGLPreparedDraw_s draws[RB_SHARED_GUI_MAX_DRAWS];
	rbSharedGuiGLPreparedPass_s passes[RB_SHARED_GUI_MAX_PASSES];
};

extern rbSharedGuiGLPreparedView_s rbSharedGuiGLPreparedView;

// The root scope (a 2D view without view entities) and the in-world scope of a 3D view. True when
// the shared drawer drew the view (whatever the ownership report answered); false when the classic
// path must draw it.
bool RB_DrawSharedGuiView(const viewDef_s *view);
bool RB_DrawSharedInWorldGuiView(const viewDef_s *view);
bool RB_DrawSharedGuiViewForScope(const viewDef_s *view, int scope);

// Whether a shared drawer may draw into the current target: a foreign render texture only with
// itself as the companion, the scene target or the default one only without a companion.
bool RB_SharedDomainTargetAllowed();

// The ownership claim the GUI drawer makes after drawing; tests put in one that refuses.
typedef bool (*rbSharedGuiGLRecordOwned_t)(const viewDef_s *view, int backend, int32_t drawPasses,
                                           int32_t noopPasses);
extern rbSharedGuiGLRecordOwned_t rbSharedGuiGLRecordOwned;

// category x 1,000,000 + min(draw + 1, 9999) x 256 + min(pass + 1, 255); a negative index adds nothing.
int32_t RB_SharedGuiGLFailureDetail(int category, int draw, int pass);

// --- Mapping tables (shared with the world-ambient drawer) -------------------------------------

// Every float finite.
bool RB_SharedGuiGLMatrixValid(const float *values, int count);
// OR the factor's GL_State bits into bits; false for a factor outside the table.
bool RB_SharedGuiGLMapSourceBlend(uint32_t factor, int &bits);
bool RB_SharedGuiGLMapDestinationBlend(uint32_t factor, int &bits);
// The GL comparison of a compare operator; false outside 0..7.
bool RB_SharedGuiGLMapAlphaCompare(uint32_t op, uint32_t &glFunc);
// Depth write and function (less-or-equal, always, equal) into bits; the test flag is not looked at.
bool RB_SharedGuiGLMapDepthFunction(const rendererDepthState_s &depth, int &bits);
// Cull 1, 2, 0 to GL_Cull types 0, 1, 2.
bool RB_SharedGuiGLMapCull(uint32_t cull, int &cullType);
// Each clear bit of a mask up to 15 sets its channel's mask-off bit.
bool RB_SharedGuiGLMapColourMask(uint32_t mask, int &bits);
// Colour factors (source alpha, one minus source alpha) with alpha factors (one, one minus source alpha).
bool RB_SharedGuiGLPremultipliedAlpha(const rendererEvaluatedMaterialPass_s &pass);
// The blend, depth, cull, mask and alpha state of a pass: add operations only, a blend flag that is
// off exactly for (one, zero), alpha factors equal to the colour factors unless separate alpha is
// allowed and the pass is premultiplied, and the depth test as required. False when any part fails.
bool RB_SharedGuiGLBuildPassState(const rendererEvaluatedMaterialPass_s &pass, bool allowSeparateAlpha,
                                  bool depthTest, int &stateBits, int &cullType, uint32_t &alphaFunc);
// Enabled exactly with a non-zero condition, and a disposition that agrees with it.
bool RB_SharedGuiGLPassDispositionValid(const rendererEvaluatedMaterialPass_s &pass);
// The cache entry holds bytes of the asked kind in a usable place.
bool RB_SharedGuiGLCacheValid(const vertCache_s *entry, bool indexKind, int64_t bytes);
// The column-major texture matrix of the pass's two rows; translations beyond +-40 keep their fraction.
void RB_SharedGuiGLTextureMatrix(const float rows[6], float out[16]);
// Whether the white image can be bound on the second unit.
bool RB_SharedGuiGLWhiteImageUsable();

// All five disposition sums equal.
bool RB_SharedGuiGLCountsEqual(const classicPassDomainCounts_s &a, const classicPassDomainCounts_s &b);
// A record's copies of the viewport, scissor and projection equal the view's, and are finite.
bool RB_SharedGuiGLViewCopiesMatch(const viewDef_s *view, const int32_t viewport[4], const int32_t scissor[4],
                                   const float projection[16]);
// What RB_SharedGuiGLCheckDrawGeometry found wrong with a drawable draw.
enum rbSharedGuiGLGeometryCheck_t : int32_t {
	RBSG_GEOMETRY_OK = 0,
	RBSG_GEOMETRY_INVALID = 1,      // deformed, counts off the packet's, matrix or scissor
	RBSG_GEOMETRY_VERTEX_CACHE = 2, // the packed caches or the vertex entry
	RBSG_GEOMETRY_INDEXES = 3       // the index entry, or no indexes to draw from
};
// The surface's geometry against the draw's packet copy, then its caches (touched when usable).
int RB_SharedGuiGLCheckDrawGeometry(const drawSurf_s *surf, const classicPassDomainPacketCopy_s &packet);
// The vertex entry (verts x 64 bytes) and the index entry or CPU indexes, each touched when usable;
// RBSG_GEOMETRY_VERTEX_CACHE, _INDEXES or _OK.
int RB_SharedGuiGLCheckCaches(const srfTriangles_s *tri, int verts, int indexes);
// Index, stage, vertex-colour mode, disposition and every value finite, translations in range.
bool RB_SharedGuiGLPassValuesValid(const rendererEvaluatedMaterialPass_s &pass, int index);
// The pass's texture handle resolves to this binding, and the binding's image is a loaded 2D texture.
bool RB_SharedGuiGLTextureBindingValid(const rendererEvaluatedMaterialPass_s &pass,
                                       const materialResourceTextureBinding_s *binding);
// What RB_SharedGuiGLFinishPreparedPass found wrong with a pass.
enum rbSharedGuiGLPassCheck_t : int32_t {
	RBSG_PASS_OK = 0,
	RBSG_PASS_TEXTURE = 1,
	RBSG_PASS_DISPOSITION = 2,
	RBSG_PASS_VERTEX_COLOR = 3
};
// The pass's texture into the prepared pass, its disposition into the counts, and one more drawn
// pass (which a vertex colour must be able to draw) or skipped one.
int RB_SharedGuiGLFinishPreparedPass(const rendererEvaluatedMaterialPass_s &pass,
                                     const materialResourceTextureBinding_s *binding,
                                     rbSharedGuiGLPreparedPass_s &prepared, classicPassDomainCounts_s &counted,
                                     int32_t &drawn, int32_t &skipped);
// Two texture units, coordinate sets and image units, and the white image.
bool RB_SharedGuiGLVertexColorCapable();

// --- Drawing helpers (shared with the world-ambient drawer) -------------------------------------

// The colour source of a vertex-coloured pass and, for modes 1 and 2, the texture environments.
void RB_SharedGuiGLPrepareVertexColor(const drawSurf_s *surf, const srfTriangles_s *tri,
                                      const rendererEvaluatedMaterialPass_s &pass);
void RB_SharedGuiGLLoadTextureMatrix(const rendererEvaluatedMaterialPass_s &pass);
void RB_SharedGuiGLFinishPass(const rendererEvaluatedMaterialPass_s &pass);
void RB_SharedGuiGLRestoreState(bool inWorld);
// The part of the restore every pass drawer shares: no alpha test, offset or coverage, unit 0 with
// modulate and no texture, identity texture matrix, white, blending and scissor on.
void RB_SharedGuiGLRestoreTexturing();
// Programs off, blending (add) on, vertex and coordinate arrays on unit 0, colour array, alpha test
// and offset off, the depth test as asked; no entity space.
void RB_SharedGuiGLBeginPasses(bool depthTest);
// The per-pass draw of one prepared pass over the geometry bound: cull, colour, image, state, draw.
void RB_SharedGuiGLDrawPass(const drawSurf_s *surf, const srfTriangles_s *tri, const rbSharedGuiGLPreparedPass_s &p);
// Model-view matrix, scissor and vertex arrays of a draw.
void RB_SharedGuiGLBeginDraw(const viewDef_s *view, const float modelView[16], const drawSurf_s *surf,
                             const srfTriangles_s *tri);
