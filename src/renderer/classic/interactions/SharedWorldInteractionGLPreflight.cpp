/*
 * Decides whether the shared stream can draw a classic interaction view, and prepares the data for
 * that draw. The offer clears the global prepared view, finds the view's record, runs the
 * preflight and hands over to the draw; a false answer leaves the view to the classic loop. The
 * preflight compares the record with the view, cvars, GL capabilities, programs and images, then
 * walks lights, surfaces, primitives, casters and map passes in record order while filling the
 * prepared arrays. Running totals serve as the next array index and are finally compared with the
 * record's counts. The map transaction comes last, because it renders.
 */
#include "renderer/classic/interactions/SharedWorldInteractionGL.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/draw/shared/SharedDomainGL.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/shadows/SharedWorldInteractionStream.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewRecords.h"

// One instance is reused for all offers. Its entries hold pointers into the view record and the
// geometry caches, so they mean something only until the next clear or until those are released.
rbSharedWorldInteractionGLPreparedView_s rbSharedWorldInteractionGLPreparedView;

namespace {

// These ids are looked up in the ARB program table by Programs; a view is refused if an entry it
// needs is absent or not valid.
const int INTERACTION_VERTEX_PROGRAM = 1;
const int INTERACTION_FRAGMENT_PROGRAM = 11;
const int STENCIL_SHADOW_VERTEX_PROGRAM = 5;
// The only view flags a view the stream draws may carry.
const uint32_t ALLOWED_VIEW_FLAGS = 0x94;
// Vertex and index byte sizes must fit a signed 32-bit count.
const int MAX_SURFACE_VERTS = 33554431;   // INT32_MAX / 64
const int MAX_INDEXES = 536870911;        // INT32_MAX / 4
const int MAX_SHADOW_VERTS = 134217727;   // INT32_MAX / 16
// The limits above rest on these sizes: 33554431 vertices of 64 bytes take 2147483584 bytes, which
// still fits in an int32, while one vertex more would reach 2^31.
const int DRAW_VERTEX_BYTES = 64;
const int SHADOW_VERTEX_BYTES = 16;
const int INDEX_BYTES = 4;
// The surface's geometry reference: vertex count, reserved, index count, reserved.
const int GEOMETRY_VERTEX_COUNT = 0, GEOMETRY_RESERVED_A = 1, GEOMETRY_INDEX_COUNT = 2, GEOMETRY_RESERVED_B = 3;

// The map chains each receiver's pass renders, and the supplement chains its stencil part uses.
const int passMapChains[2][4] = {{CIDC_MAP_GLOBAL_STATIC, CIDC_MAP_GLOBAL_DYNAMIC, -1, -1},
                                 {CIDC_MAP_GLOBAL_STATIC, CIDC_MAP_LOCAL_STATIC, CIDC_MAP_GLOBAL_DYNAMIC,
                                  CIDC_MAP_LOCAL_DYNAMIC}};
// Row 0 belongs to local receivers and row 1 to global ones. The value -1 fills an unused slot and
// never equals a real chain, as chains are numbered from 0.
const int passSupplementChains[2][2] = {{CIDC_SUPPLEMENT_GLOBAL, -1}, {CIDC_SUPPLEMENT_GLOBAL, CIDC_SUPPLEMENT_LOCAL}};
const int receiverStencilChains[2][2] = {{CIDC_STENCIL_GLOBAL, -1}, {CIDC_STENCIL_GLOBAL, CIDC_STENCIL_LOCAL}};

// Whether some receiver of the light draws the chain's volumes (stencil receivers their stencil
// chains, hybrid ones their supplement chains): only those count as the light's volumes, as the
// planner counts them and the draw draws them. A mapped light keeps its other casters unused.
bool ChainDrawsVolumes(const classicInteractionDomainLight_s &light, int chain) {
	for (int receiver = 0; receiver < CLASSIC_INTERACTION_NUM_RECEIVERS; receiver++) {
		const classicInteractionDomainShadowMode_t mode = light.receiverShadowMode[receiver];
		if (mode != CIDS_STENCIL && mode != CIDS_HYBRID) {
			continue;
		}
		// Only the local receiver uses row 0. The other receivers, translucent ones included, are
		// shadowed by both global and local casters and use row 1.
		const int row = receiver == CIDR_LOCAL ? 0 : 1;
		const int *chains = mode == CIDS_STENCIL ? receiverStencilChains[row] : passSupplementChains[row];
		if (chains[0] == chain || chains[1] == chain) {
			return true;
		}
	}
	return false;
}

// How far the previous offer filled the taken flags: the next clear stops there.
struct clearExtent_s {
	int32_t lights, surfaces, primitives, casters;
};
// Starts at the full array sizes, so the first clear covers the flags completely. Afterwards
// Records stores the counts of the view it walks.
clearExtent_s takenExtent = {RB_SHARED_INTERACTION_MAX_LIGHTS, RB_SHARED_INTERACTION_MAX_SURFACES,
                             RB_SHARED_INTERACTION_MAX_PRIMITIVES, RB_SHARED_INTERACTION_MAX_SHADOW_CASTERS};

// Packs a reject reason with the place where it arose. An index left at -1 means that the reason
// does not belong to a particular light or element.
int Detail(int reason, int light = -1, int first = -1, int second = -1) {
	return RB_SharedWorldInteractionGLFailureDetail(reason, light, first, second);
}

// A NaN on either side makes the comparison false, so callers that test for not Near reject it
// without a separate check.
bool Near(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

bool Finite(const float *values, int n) { return RB_SharedWorldInteractionGLFiniteArray(values, n); }

// The record stores left, bottom, right, top in this order, so element 1 is compared with the
// bottom edge and element 3 with the top.
bool SameRect(const int32_t a[4], const kaScreenRect &r) {
	return a[0] == r.left && a[1] == r.bottom && a[2] == r.right && a[3] == r.top;
}

bool ProgramValid(uint32_t target, int id) {
	const progDef_t *entry = R_ARBProgramEntry(target, uint32_t(id));
	return entry != nullptr && entry->valid;
}

// An unknown depth counts as 8 bits, and the cap of 30 keeps the shift in ViewContract within a
// signed int. With 8 bits the expected stencil reference is 1 << 7 = 128.
int StencilBits() {
	const int bits = glConfig.stencilBits < 1 ? 8 : std::min(glConfig.stencilBits, 30);
	return bits;
}

// Where a cache's data lies for the draw: a GL buffer's offset, or the CPU block plus the offset.
const void *CacheAddress(const vertCache_s *cache) {
	// With a GL buffer bound, vertex and index pointers are byte offsets into it, so the bare
	// offset is returned as a pointer. That holds only if the cache has a buffer and vertex
	// buffers are enabled.
	const uintptr_t offset = uintptr_t(cache->offset);
	if (cache->bufferName != 0 && r_useVertexBuffers.GetBool()) {
		return reinterpret_cast<const void *>(offset);
	}
	return R_VertexCacheOffset(cache->clientMemory, offset);
}

// The index data a draw of the triangles uses: the GL index buffer when allowed and present, else
// the triangles' own indexes.
bool ResolveIndexes(const srfTriangles_s *tri, int numIndexes, const vertCache_s **cache, const void **data,
                    bool *useIndexBuffer) {
	*cache = nullptr;
	*data = nullptr;
	*useIndexBuffer = false;
	vertCache_s *indexCache = tri->indexCacheEntry;
	if (indexCache != nullptr) {
		// A present but unusable index cache rejects the surface even when index buffers are
		// switched off; there is no fallback to the CPU indexes in that case.
		if (!RB_SharedWorldInteractionGLCacheValid(indexCache, true, int64_t(numIndexes) * INDEX_BYTES)) {
			return false;
		}
		// Touched even when the CPU indexes end up being used, so the cache counts as used in this
		// frame either way.
		R_TouchVertexCache(indexCache);
	}
	if (r_useIndexBuffers.GetBool() && indexCache != nullptr) {
		*cache = indexCache;
		*data = CacheAddress(indexCache);
		*useIndexBuffer = true;
		return true;
	}
	// Without a usable index buffer the triangles must carry their own indexes. The caller turns a
	// false answer into its own reject reason.
	if (tri->indexes == nullptr) {
		return false;
	}
	*data = tri->indexes;
	return true;
}

// Holds the state of one preflight: the view, its record, the prepared view to fill and the
// running totals. It is built for a single Run, since the totals start at zero only on
// construction.
class preflight_c {
public:
	preflight_c(const viewDef_s *viewDef, const classicInteractionDomainView_s *view)
	    : viewDef(viewDef), view(view), p(rbSharedWorldInteractionGLPreparedView) {}

	bool Run(int32_t *detail) {
		int32_t d = 0;
		// The order matters because the steps build on each other: ViewContract bounds the counts
		// Records uses as indexes, and Capabilities makes sure globalImages exists before
		// IntrinsicImages reads it. The first failure stops the chain and its detail is the one
		// reported.
		if (!ViewContract(&d) || !ViewState(&d) || !Capabilities(&d) || !Programs(&d) || !IntrinsicImages(&d) ||
		    !Records(&d)) {
			*detail = d;
			return false;
		}
		// Filled only once the records have passed. The map transaction writes its own detail when
		// it fails.
		p.view = view;
		p.viewDef = viewDef;
		p.viewHash = view->head.hash;
		return RB_SharedWorldInteractionGLPreflightMapTransaction(viewDef, &p, detail);
	}

private:
	// Checks that the record belongs to this view and that its counts are in range and add up, for
	// example 70 drawn and 30 no-op primitives for 100 in all. The later steps index fixed arrays
	// with these counts and do not check them again.
	bool ViewContract(int32_t *detail) {
		const classicInteractionDomainView_s &v = *view;
		const int bits = StencilBits();
		const bool bad =
		    v.head.view != viewDef || !v.head.ready || viewDef->world == nullptr || v.numLights < 0 ||
		    v.numLights > RB_SHARED_INTERACTION_MAX_LIGHTS || v.numSurfaces < 0 ||
		    v.numSurfaces > RB_SHARED_INTERACTION_MAX_SURFACES || v.numPrimitives < 0 ||
		    v.numPrimitives > RB_SHARED_INTERACTION_MAX_PRIMITIVES || v.numShadowCasters < 0 ||
		    v.numShadowCasters > RB_SHARED_INTERACTION_MAX_SHADOW_CASTERS || v.drawPrimitives < 0 ||
		    v.noopPrimitives < 0 || v.drawPrimitives + v.noopPrimitives != v.numPrimitives || v.activeCasters < 0 ||
		    v.noopCasters < 0 || v.activeCasters + v.noopCasters != v.numShadowCasters || v.shadowVolumes < 0 ||
		    v.externalVolumes < 0 || v.externalVolumes > v.shadowVolumes || v.numShadowMapPasses < 0 ||
		    v.numShadowMapPasses > RB_SHARED_INTERACTION_MAX_MAP_PASSES || v.hybridPasses < 0 ||
		    v.hybridPasses > v.numShadowMapPasses || int(v.shadowMode) < 0 || int(v.shadowMode) > CIDS_HYBRID ||
		    v.stencilReference != (1 << (bits - 1));
		if (bad) {
			*detail = Detail(RBSWI_REJECT_VIEW_CONTRACT);
			return false;
		}
		return true;
	}

	// Collects the state under which the stream must leave the view to the classic loop. The
	// record was made earlier, so its copies of cvars, rectangles and matrices are compared with
	// the current values; a setting changed in between rejects the view.
	bool ViewState(int32_t *detail) {
		const classicInteractionDomainView_s &v = *view;
		const viewDef_s &d = *viewDef;
		// The mask lets through only bits inside 0x94: flags of 0x90 pass, while 0x01 or 0x98
		// leave a bit over and are refused.
		bool bad = d.subview || d.mirrored || d.xray || d.parentView != nullptr || d.subviewSource != nullptr ||
		           d.numClipPlanes != 0 || d.request.viewID < 0 || (d.viewFlags & ~ALLOWED_VIEW_FLAGS) != 0 ||
		           !RB_SharedDomainTargetAllowed();
		bad = bad || r_skipRender.GetBool() || r_skipRenderContext.GetBool() || r_skipInteractions.GetBool() ||
		      r_skipBump.GetBool() || r_skipDiffuse.GetBool() || r_skipSpecular.GetBool() ||
		      r_skipTranslucent.GetBool() || r_singleTriangle.GetBool() || r_showOverDraw.GetInteger() != 0 ||
		      r_showShadows.GetInteger() != 0 || r_shadowMapDebugMode.GetInteger() > 0;
		// Recorded map passes or casters are refused when the matching shadow cvar has been turned
		// off since; a view without them does not depend on these cvars.
		bad = bad || (v.numShadowMapPasses > 0 && !r_useShadowMap.GetBool()) ||
		      (v.numShadowCasters > 0 && !r_shadows.GetBool());
		bad = bad || r_celShading.GetBool() || r_celShadingWorld.GetBool() ||
		      (glConfig.hasGlsl && r_enhancedMaterials.GetBool()) ||
		      (g_appleGL21AutomaticInteractionPath && !glConfig.bypassesInteractions) ||
		      RB_UseSimpleInteractionShader() || r_testARBProgram.GetBool() || r_interactionColorMode.IsModified();
		// The projection must match byte for byte, unlike the scales below, which are allowed a
		// small tolerance. The finite test is still needed because two identical NaN matrices
		// would compare equal.
		bad = bad || !SameRect(v.viewport, d.viewportRect) || !SameRect(v.scissor, d.clipRect) ||
		      std::memcmp(v.projectionMatrix, d.projectionMat, sizeof(v.projectionMatrix)) != 0 ||
		      !Finite(v.projectionMatrix, 16) || !std::isfinite(v.lightScale) || !std::isfinite(v.overBright) ||
		      !std::isfinite(v.shadowPolygonFactor) || !std::isfinite(v.shadowPolygonUnits);
		bad = bad || !Near(v.lightScale, backEnd.lightScale, 1e-5f) || !Near(v.overBright, backEnd.overBright, 1e-5f);
		bad = bad || v.useScissor != r_useScissor.GetBool() ||
		      v.useShadowVertexProgram != r_useShadowVertexProgram.GetBool() ||
		      v.useTwoSidedStencil != r_useTwoSidedStencil.GetBool() ||
		      v.useDepthBoundsTest != r_useDepthBoundsTest.GetBool() ||
		      v.stencilTranslucentShadows != r_stencilTranslucentShadows.GetBool();
		// The record keeps the units negated: with the cvar they cancel.
		bad = bad || !Near(v.shadowPolygonFactor, r_shadowPolygonFactor.GetFloat(), 1e-5f) ||
		      std::fabs(v.shadowPolygonUnits + r_shadowPolygonOffset.GetFloat()) > 1e-5f;
		if (bad) {
			*detail = Detail(RBSWI_REJECT_STATE);
			return false;
		}
		return true;
	}

	// The entry points are tested along with the capability flags, because GLEW leaves a function
	// pointer null if it was not loaded. Depth bounds are demanded only from a view that uses
	// them.
	bool Capabilities(int32_t *detail) {
		const bool bad =
		    !glConfig.isInitialized || glConfig.bypassesInteractions || !glConfig.hasVertexPrograms ||
		    !glConfig.hasFragmentPrograms || globalImages == nullptr || glConfig.maxTextureUnits < 7 ||
		    glConfig.maxTextureImageUnits < 7 || glBindProgramARB == nullptr ||
		    glProgramEnvParameter4fvARB == nullptr || glEnableVertexAttribArrayARB == nullptr ||
		    glDisableVertexAttribArrayARB == nullptr || glVertexAttribPointerARB == nullptr ||
		    (view->useDepthBoundsTest && (!glConfig.hasDepthBounds || glDepthBoundsEXT == nullptr));
		if (bad) {
			*detail = Detail(RBSWI_REJECT_GL_CAPS);
			return false;
		}
		return true;
	}

	bool Programs(int32_t *detail) {
		bool bad = r_testARBProgram.GetBool() || RB_UseSimpleInteractionShader() ||
		           !ProgramValid(ARB_VERTEX_PROGRAM_TARGET, INTERACTION_VERTEX_PROGRAM) ||
		           !ProgramValid(ARB_FRAGMENT_PROGRAM_TARGET, INTERACTION_FRAGMENT_PROGRAM);
		// The shadow vertex program is a condition only for views recorded with it. Other views
		// can be drawn without its table entry being valid.
		if (!bad && view->useShadowVertexProgram) {
			bad = !tr.backEndUsesARB2Programs || !ProgramValid(ARB_VERTEX_PROGRAM_TARGET, STENCIL_SHADOW_VERTEX_PROGRAM);
		}
		if (bad) {
			*detail = Detail(RBSWI_REJECT_PROGRAMS);
			return false;
		}
		return true;
	}

	// These images come from the renderer, not from a material, so they are checked once per view.
	// PreparePrimitive later picks one of the two cube maps without testing it again.
	bool IntrinsicImages(int32_t *detail) {
		if (!RB_SharedWorldInteractionGLIntrinsicImageValid(globalImages->normalCubeMapImage, TT_CUBIC) ||
		    !RB_SharedWorldInteractionGLIntrinsicImageValid(globalImages->ambientNormalMap, TT_CUBIC) ||
		    !RB_SharedWorldInteractionGLIntrinsicImageValid(globalImages->specularTableImage, TT_2D)) {
			*detail = Detail(RBSWI_REJECT_INTRINSIC_IMAGE);
			return false;
		}
		return true;
	}

	// --- records -----------------------------------------------------------------------------

	bool Records(int32_t *detail) {
		const classicInteractionDomainView_s &v = *view;
		// Recorded before the first flag is set, so a walk that stops halfway still tells the next
		// clear how far flags may have been written.
		takenExtent = {v.numLights, v.numSurfaces, v.numPrimitives, v.numShadowCasters};
		// Lights are walked in record order. The totals in t carry over from one light to the
		// next, which ties each light's elements to their position in the view.
		for (int l = 0; l < v.numLights; l++) {
			if (!Light(l, detail)) {
				return false;
			}
		}
		// 10. The view's totals.
		const bool bad = t.surfaces != v.numSurfaces || t.primitives != v.numPrimitives ||
		                 t.draw != v.drawPrimitives || t.noop != v.noopPrimitives || t.casters != v.numShadowCasters ||
		                 t.active != v.activeCasters || t.noopCasters != v.noopCasters ||
		                 t.volumes != v.shadowVolumes || t.external != v.externalVolumes ||
		                 t.shadowedLights != v.shadowedLights || t.passes != v.numShadowMapPasses ||
		                 t.hybrid != v.hybridPasses || !SameCounts(t.receiverSurfaces, v.receiverSurfaces) ||
		                 !SameCounts(t.receiverPrimitives, v.receiverPrimitives);
		if (bad) {
			*detail = Detail(RBSWI_REJECT_TOTALS);
			return false;
		}
		// The checked totals become the counts that the map transaction and the draw read. They
		// are written only after the comparison, so a rejected view does not publish partial
		// numbers.
		int32_t *c = p.counts;
		c[RBSWI_COUNT_LIGHTS] = v.numLights;
		c[RBSWI_COUNT_SURFACES] = t.surfaces;
		c[RBSWI_COUNT_PRIMITIVES] = t.primitives;
		c[RBSWI_COUNT_DRAW_PRIMITIVES] = t.draw;
		c[RBSWI_COUNT_NOOP_PRIMITIVES] = t.noop;
		c[RBSWI_COUNT_SHADOW_CASTERS] = t.casters;
		c[RBSWI_COUNT_ACTIVE_CASTERS] = t.active;
		c[RBSWI_COUNT_NOOP_CASTERS] = t.noopCasters;
		c[RBSWI_COUNT_SHADOW_VOLUMES] = t.volumes;
		c[RBSWI_COUNT_EXTERNAL_VOLUMES] = t.external;
		c[RBSWI_COUNT_SHADOWED_LIGHTS] = t.shadowedLights;
		c[RBSWI_COUNT_ALPHA_STAGES] = t.alphaStages;
		c[RBSWI_COUNT_MAP_PASSES] = t.passes;
		c[RBSWI_COUNT_HYBRID_PASSES] = t.hybrid;
		// Two-sided stencil needs the cvar, the separate stencil function and wrapping increments
		// together. If one is missing, the view is still accepted with the flag off.
		p.twoSidedStencil = v.useTwoSidedStencil && glStencilOpSeparate != nullptr && tr.stencilIncr == GL_INCR_WRAP;
		return true;
	}

	static bool SameCounts(const int32_t a[3], const int32_t b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

	// 1-9. One light and everything under it.
	bool Light(int l, int32_t *detail) {
		const classicInteractionDomainView_s &v = *view;
		const classicInteractionDomainLight_s *light = R_ClassicInteractionDomain_ViewLight(view, l);
		auto fail = [&](int reason, int first = -1, int second = -1) {
			*detail = Detail(reason, l, first, second);
			return false;
		};
		// Counts are compared with what the view has left, not added up first, which avoids
		// overflow. With 100 surfaces in the view and 90 walked, a light claiming 11 is refused.
		if (light == nullptr || p.lightTaken[l] || light->viewLight == nullptr || light->numSurfaces < 0 ||
		    light->numSurfaces > v.numSurfaces - t.surfaces || light->numPrimitives < 0 ||
		    light->numPrimitives > v.numPrimitives - t.primitives) {
			return fail(RBSWI_REJECT_LIGHT);
		}
		p.lightTaken[l] = true;
		rbSharedWorldInteractionGLPreparedLight_s &pl = p.lights[l];
		pl.light = light;
		// The clear does not reset the light array, so the runs are emptied here. A first index of
		// -1 means that the run has not started, which the run checks for primitives and Append
		// rely on.
		for (int r = 0; r < CLASSIC_INTERACTION_NUM_RECEIVERS; r++) {
			pl.firstPrimitive[r] = -1;
			pl.numPrimitives[r] = 0;
		}
		for (int c = 0; c < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; c++) {
			pl.firstShadowCaster[c] = pl.firstMapCaster[c] = -1;
			pl.numShadowCasters[c] = pl.numMapCasters[c] = 0;
		}
		pl.mapPass[0] = pl.mapPass[1] = -1;

		// Counts for this light alone, kept next to the view totals so that a mismatch is reported
		// for the light where it occurs.
		lightCounts_s lc = {};
		for (int s = 0; s < light->numSurfaces; s++) {
			if (!Surface(l, *light, s, pl, lc, detail)) {
				return false;
			}
		}
		// 6. The light's surface and primitive counts.
		if (lc.surfaces != light->numSurfaces || lc.primitives != light->numPrimitives ||
		    lc.draw != light->drawPrimitives || lc.noop != light->noopPrimitives ||
		    !SameCounts(lc.receiverSurfaces, light->receiverSurfaces) ||
		    !SameCounts(lc.receiverPrimitives, light->receiverPrimitives)) {
			return fail(RBSWI_REJECT_TOTALS);
		}
		// The modes are read from the record as enums and are checked before Caster and MapPass
		// choose chains and passes by them.
		for (int r = 0; r < CLASSIC_INTERACTION_NUM_RECEIVERS; r++) {
			if (int(light->receiverShadowMode[r]) < 0 || int(light->receiverShadowMode[r]) > CIDS_HYBRID) {
				return fail(RBSWI_REJECT_SHADOW_MODE);
			}
		}
		// 7. Shadow chains.
		for (int c = 0; c < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; c++) {
			const int count = light->numShadowCasters[c];
			if (count < 0 || count > v.numShadowCasters - t.casters) {
				return fail(RBSWI_REJECT_SHADOW_CHAIN, c);
			}
			// Casters are taken chain by chain, which keeps each chain's prepared casters next to
			// each other as Append demands.
			for (int i = 0; i < count; i++) {
				if (!Caster(l, *light, c, i, pl, lc, detail)) {
					return false;
				}
			}
		}
		// 8. Shadow-map passes.
		for (int r = 0; r < 2; r++) {
			// Runs after the casters, but compares the pass with the light's recorded chain
			// counts. Receiver 0 comes first, so its pass always gets the lower index.
			if (!MapPass(l, *light, r, pl, detail)) {
				return false;
			}
		}
		// 9. The light's caster totals.
		if (lc.casters != light->shadowCasters || lc.active != light->activeCasters ||
		    lc.noopCasters != light->noopCasters || lc.volumes != light->shadowVolumes ||
		    lc.external != light->externalVolumes) {
			return fail(RBSWI_REJECT_TOTALS);
		}
		// Counts a light as shadowed as soon as it has one caster, even if that caster turned out
		// to be a no-op.
		t.shadowedLights += lc.casters > 0 ? 1 : 0;
		return true;
	}

	struct lightCounts_s {
		int32_t surfaces, primitives, draw, noop;
		int32_t receiverSurfaces[3], receiverPrimitives[3];
		int32_t casters, active, noopCasters, volumes, external;
	};

	// Checks one surface, resolves the geometry its draws read, then walks its primitives. View
	// and light counters rise as soon as the surface is accepted, but a later failure needs no
	// undo, because it rejects the whole view.
	bool Surface(int l, const classicInteractionDomainLight_s &light, int s, rbSharedWorldInteractionGLPreparedLight_s &pl,
	             lightCounts_s &lc, int32_t *detail) {
		const int vs = t.surfaces; // the view's next surface
		auto fail = [&](int reason, int second = -1) {
			*detail = Detail(reason, l, vs, second);
			return false;
		};
		const classicInteractionDomainSurface_s *surface = R_ClassicInteractionDomain_LightSurface(&light, s);
		// Records name their light by its place in the shared pool: with the view's first light at
		// 10, its light 2 must appear as 12.
		const int lightPool = view->firstLight + l;
		// The light's surface s must be the very object at the view's next position. This forces
		// the lists of the lights to follow one another without gaps or repeats, and the taken
		// flag guards against a second visit.
		if (surface == nullptr || surface != R_ClassicInteractionDomain_ViewSurface(view, vs) || p.surfaceTaken[vs] ||
		    surface->drawSurf == nullptr || surface->viewLight != light.viewLight || surface->light != lightPool ||
		    int(surface->receiver) < 0 || int(surface->receiver) > CIDR_TRANSLUCENT || surface->numPrimitives < 0 ||
		    surface->numPrimitives > view->numPrimitives - t.primitives || surface->drawPrimitives < 0 ||
		    surface->noopPrimitives < 0 || surface->drawPrimitives + surface->noopPrimitives != surface->numPrimitives) {
			return fail(RBSWI_REJECT_SURFACE);
		}
		p.surfaceTaken[vs] = true;
		const int receiver = surface->receiver;
		t.surfaces++;
		t.receiverSurfaces[receiver]++;
		lc.surfaces++;
		lc.receiverSurfaces[receiver]++;

		// 3. Geometry.
		const drawSurf_s *drawSurf = surface->drawSurf;
		const srfTriangles_s *tri = drawSurf->triangles;
		const int32_t *g = surface->geometryFields;
		// The recorded counts must still equal those of the triangles, so geometry changed since
		// recording is refused. The indexes must form whole triangles: 36 passes, 35 does not.
		if (tri == nullptr || drawSurf->entity == nullptr || g[GEOMETRY_VERTEX_COUNT] < 1 ||
		    g[GEOMETRY_INDEX_COUNT] < 1 || g[GEOMETRY_INDEX_COUNT] % 3 != 0 || g[GEOMETRY_VERTEX_COUNT] != tri->numVerts ||
		    g[GEOMETRY_INDEX_COUNT] != tri->numIndexes || tri->numVerts > MAX_SURFACE_VERTS ||
		    tri->numIndexes > MAX_INDEXES || g[GEOMETRY_RESERVED_A] != 0 || g[GEOMETRY_RESERVED_B] != 0) {
			return fail(RBSWI_REJECT_GEOMETRY);
		}
		// 4. Caches the draws read.
		surfaceData_s data = {};
		// A surface with only no-op primitives needs no caches and keeps empty data. Should one of
		// its primitives be drawn after all, the count check at the end rejects the surface.
		if (surface->drawPrimitives > 0) {
			vertCache_s *vertexCache = tri->vertexCacheEntry;
			if (!RB_SharedWorldInteractionGLCacheValid(vertexCache, false, int64_t(tri->numVerts) * DRAW_VERTEX_BYTES)) {
				return fail(RBSWI_REJECT_VERTEX_CACHE);
			}
			// Marks the cache as used before its address is kept, as the draw reads it only after
			// the whole preflight.
			R_TouchVertexCache(vertexCache);
			data.vertexCache = vertexCache;
			data.vertexData = CacheAddress(vertexCache);
			if (!ResolveIndexes(tri, tri->numIndexes, &data.indexCache, &data.indexData, &data.useIndexBuffer)) {
				return fail(RBSWI_REJECT_INDEX_CACHE);
			}
		}
		// 5. Primitives.
		int drawn = 0, noop = 0;
		for (int i = 0; i < surface->numPrimitives; i++) {
			const int vp = t.primitives;
			const classicInteractionDomainPrimitive_s *primitive = R_ClassicInteractionDomain_SurfacePrimitive(surface, i);
			if (!Primitive(l, light, vs, *surface, primitive, vp, detail)) {
				return false;
			}
			p.primitiveTaken[vp] = true;
			t.primitives++;
			t.receiverPrimitives[receiver]++;
			lc.primitives++;
			lc.receiverPrimitives[receiver]++;
			// A no-op primitive is counted but gets no prepared entry. From here on the view's
			// primitive index and the draw index can differ: after 10 primitives with 3 no-ops the
			// next draw index is 7.
			if (primitive->disposition != CIDP_DRAW) {
				noop++;
				t.noop++;
				lc.noop++;
				continue;
			}
			const int index = t.draw;
			// The prepared primitives of a receiver must form one unbroken run within the light. A
			// run that starts at 4 and holds 3 can only go on at 7; a receiver that returns after
			// another one has drawn is rejected.
			if (pl.firstPrimitive[receiver] < 0) {
				pl.firstPrimitive[receiver] = index;
			} else if (pl.firstPrimitive[receiver] + pl.numPrimitives[receiver] != index) {
				*detail = Detail(RBSWI_REJECT_TOTALS, l, vp);
				return false;
			}
			rbSharedWorldInteractionGLPreparedPrimitive_s &pp = p.primitives[index];
			// The entry is filled in place, but the counters rise only if its textures could be
			// resolved.
			if (!PreparePrimitive(*primitive, *tri, data, pp)) {
				*detail = Detail(RBSWI_REJECT_TEXTURE, l, vp);
				return false;
			}
			pl.numPrimitives[receiver]++;
			drawn++;
			t.draw++;
			lc.draw++;
		}
		// 6. The surface's own counts.
		if (drawn != surface->drawPrimitives || noop != surface->noopPrimitives) {
			return fail(RBSWI_REJECT_TOTALS);
		}
		return true;
	}

	// The resolved geometry of one surface, worked out once and copied into each of its drawn
	// primitives.
	struct surfaceData_s {
		const vertCache_s *vertexCache;
		const void *vertexData;
		const vertCache_s *indexCache;
		const void *indexData;
		bool useIndexBuffer;
	};

	bool Primitive(int l, const classicInteractionDomainLight_s &light, int vs,
	               const classicInteractionDomainSurface_s &surface, const classicInteractionDomainPrimitive_s *primitive,
	               int vp, int32_t *detail) {
		auto fail = [&]() {
			*detail = Detail(RBSWI_REJECT_PRIMITIVE, l, vp);
			return false;
		};
		// The null test and the identity test must come before the reference below. The primitive
		// has to be both the surface's next one and the view's next one.
		if (primitive == nullptr || primitive != R_ClassicInteractionDomain_ViewPrimitive(view, vp) ||
		    p.primitiveTaken[vp]) {
			return fail();
		}
		const classicInteractionDomainPrimitive_s &m = *primitive;
		const drawSurf_s *drawSurf = surface.drawSurf;
		const viewEntity_s *entity = drawSurf->entity;
		const srfTriangles_s *tri = drawSurf->triangles;
		const int32_t *inst = surface.instanceFields;
		static const int32_t fixedWords[6] = {1, 1, 0, 1, 1, 0};
		// Each primitive repeats facts of its surface, light and entity, and all copies have to
		// agree. Matrices are compared as bytes with the entity's current ones, so an entity moved
		// after recording is refused. Less-or-equal depth must go with translucent receivers and
		// with no others.
		const bool bad =
		    m.drawSurf != drawSurf || m.viewLight != light.viewLight || m.light != view->firstLight + l ||
		    m.surface != view->firstSurface + vs || m.receiver != surface.receiver ||
		    std::memcmp(m.modelMatrix, entity->modelMat, sizeof(m.modelMatrix)) != 0 ||
		    std::memcmp(m.modelViewMatrix, entity->modelViewMat, sizeof(m.modelViewMatrix)) != 0 ||
		    int(m.receiver) < 0 || int(m.receiver) > CIDR_TRANSLUCENT || int(m.disposition) < 0 ||
		    int(m.disposition) > CIDP_NOOP_BLACK || int(m.depth) < 0 || int(m.depth) > CIDD_LESS_OR_EQUAL ||
		    m.cull < 0 || m.cull > 2 || tri->numVerts < 1 || tri->numIndexes < 1 || tri->numIndexes % 3 != 0 ||
		    inst[2] < inst[0] || inst[3] < inst[1] || !m.fixedFlag ||
		    std::memcmp(m.fixedState, fixedWords, sizeof(fixedWords)) != 0 || !Finite(m.polygonOffset, 2) ||
		    !Finite(m.diffuseColor, 4) || !Finite(m.specularColor, 4) || !Finite(m.localLightOrigin, 4) ||
		    !Finite(m.localViewOrigin, 4) || !Finite(m.lightProjection, 16) || !Finite(m.bumpMatrix, 8) ||
		    !Finite(m.diffuseMatrix, 8) || !Finite(m.specularMatrix, 8) || !Finite(m.modelMatrix, 16) ||
		    !Finite(m.modelViewMatrix, 16) ||
		    ((m.depth == CIDD_LESS_OR_EQUAL) != (m.receiver == CIDR_TRANSLUCENT));
		return bad ? fail() : true;
	}

	// Turns a checked record into what the draw needs. It keeps the record's address, not a copy,
	// so the record has to outlive the draw.
	bool PreparePrimitive(const classicInteractionDomainPrimitive_s &m, const srfTriangles_s &tri,
	                      const surfaceData_s &data, rbSharedWorldInteractionGLPreparedPrimitive_s &pp) {
		pp.primitive = &m;
		pp.vertexCache = data.vertexCache;
		pp.vertexData = data.vertexData;
		pp.indexCache = data.indexCache;
		pp.indexData = data.indexData;
		pp.useIndexBuffer = data.useIndexBuffer;
		pp.numVerts = tri.numVerts;
		pp.numIndexes = tri.numIndexes;
		// Notes whether the triangles borrow their vertex or index arrays from a source surface.
		// Equal pointers are the test, so copies with the same content do not count as shared.
		const srfTriangles_s *source = tri.sourceSurface;
		pp.sharedVertices = source != nullptr && source->verts == tri.verts;
		pp.sharedIndexes = source != nullptr && source->indexes == tri.indexes;
		pp.lightProjectionImage = RB_SharedWorldInteractionGLResolveTexture(m.lightProjectionTexture);
		pp.lightFalloffImage = RB_SharedWorldInteractionGLResolveTexture(m.lightFalloffTexture);
		pp.bumpImage = RB_SharedWorldInteractionGLResolveTexture(m.bumpTexture);
		pp.diffuseImage = RB_SharedWorldInteractionGLResolveTexture(m.diffuseTexture);
		pp.specularImage = RB_SharedWorldInteractionGLResolveTexture(m.specularTexture);
		// All five textures must resolve. One missing image fails the primitive, and with it the
		// view, instead of being replaced.
		if (pp.lightProjectionImage == nullptr || pp.lightFalloffImage == nullptr || pp.bumpImage == nullptr ||
		    pp.diffuseImage == nullptr || pp.specularImage == nullptr) {
			return false;
		}
		pp.normalCubeImage = m.ambientLight ? globalImages->ambientNormalMap : globalImages->normalCubeMapImage;
		// Lights are added to the frame, hence one plus one blending without depth writes. The
		// equal test applies to CIDD_EQUAL; other primitives leave the depth bits at 0.
		pp.glStateBits = uint64_t(GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE |
		                          (m.depth == CIDD_EQUAL ? GLS_DEPTH_EQUAL : 0));
		// GL_Cull's numbering: front-sided 0, back-sided 1, two-sided 2.
		static const int32_t cullTypes[3] = {2, 0, 1};
		// The recorded value is an index into the table, so 0 becomes 2, 1 becomes 0 and 2 becomes
		// 1. Primitive has already limited it to 0 to 2.
		pp.cullType = cullTypes[m.cull];
		return true;
	}

	// Checks one caster and sorts it into a map caster, a no-op or a drawn volume. The caster
	// counters rise for all three, while only the last kind takes a place in shadowCasters.
	bool Caster(int l, const classicInteractionDomainLight_s &light, int chain, int i,
	            rbSharedWorldInteractionGLPreparedLight_s &pl, lightCounts_s &lc, int32_t *detail) {
		const int vc = t.casters;
		auto fail = [&](int reason) {
			*detail = Detail(reason, l, vc);
			return false;
		};
		const classicInteractionDomainShadowCaster_s *caster = R_ClassicInteractionDomain_LightShadowCaster(&light, chain, i);
		const bool mapChain = chain >= CIDC_MAP_GLOBAL_STATIC && chain <= CIDC_MAP_LOCAL_TRANSLUCENT;
		// Chain and source have to agree: map chains need source 3 and the mapCaster flag, volume
		// chains a source from 0 to 2 without the flag. A caster filed under the wrong chain is
		// refused here.
		if (caster == nullptr || caster != R_ClassicInteractionDomain_ViewShadowCaster(view, vc) || p.casterTaken[vc] ||
		    caster->viewLight != light.viewLight || caster->light != view->firstLight + l ||
		    caster->drawSurf == nullptr || caster->chain != chain ||
		    (mapChain ? (caster->volumeSource != 3 || !caster->mapCaster)
		              : (caster->volumeSource < 0 || caster->volumeSource > 2 || caster->mapCaster)) ||
		    !Finite(caster->localLightOrigin, 4) || !Finite(caster->modelMatrix, 16) ||
		    !Finite(caster->modelViewMatrix, 16) || !Finite(caster->bounds, 6)) {
			return fail(RBSWI_REJECT_CASTER);
		}
		p.casterTaken[vc] = true;
		t.casters++;
		lc.casters++;
		if (mapChain) {
			return MapCaster(l, chain, *caster, vc, pl, lc, detail);
		}
		// The flag knows two values. With 1 the caster must be a valid no-op and needs no
		// geometry, with 0 it must have a volume, and other values are refused.
		if (caster->noVolume == 1) {
			if (!R_ClassicInteractionDomain_ShadowCasterNoopValid(caster)) {
				return fail(RBSWI_REJECT_CASTER);
			}
			t.noopCasters++;
			lc.noopCasters++;
			return true;
		}
		if (caster->noVolume != 0) {
			return fail(RBSWI_REJECT_CASTER);
		}
		// The geometry the volume is drawn from.
		const srfTriangles_s *tri = caster->drawSurf->triangles;
		// The source selects how much of the volume is drawn: 0 all indexes, 1 those without front
		// caps, 2 those without any caps. Missing triangles give -1, and the test below refuses
		// them before reading further.
		const int chosen = caster->volumeSource == 0   ? (tri != nullptr ? tri->numIndexes : -1)
		                   : caster->volumeSource == 1 ? (tri != nullptr ? tri->numIndexesWithoutFrontCaps : -1)
		                                               : (tri != nullptr ? tri->numIndexesWithoutCaps : -1);
		if (tri == nullptr || caster->geometry != tri ||
		    caster->numVerts != tri->numVerts || caster->numIndexes != tri->numIndexes ||
		    caster->shadowIndexes != chosen || caster->shadowIndexes < 1 || caster->numVerts < 1 ||
		    caster->numVerts > MAX_SHADOW_VERTS || caster->shadowIndexes > MAX_INDEXES) {
			return fail(RBSWI_REJECT_CASTER_GEOMETRY);
		}
		vertCache_s *shadowCache = tri->shadowCacheEntry;
		if (!RB_SharedWorldInteractionGLCacheValid(shadowCache, false, int64_t(caster->numVerts) * SHADOW_VERTEX_BYTES)) {
			return fail(RBSWI_REJECT_CASTER_VERTEX_CACHE);
		}
		R_TouchVertexCache(shadowCache);
		// The slot is only borrowed until the counter rises further down. The steps in between may
		// fail without leaving a counted but unfinished entry.
		const int index = p.numPreparedShadowCasters;
		rbSharedWorldInteractionGLPreparedShadowCaster_s &pc = p.shadowCasters[index];
		pc.caster = caster;
		pc.vertexCache = shadowCache;
		pc.vertexData = CacheAddress(shadowCache);
		if (!ResolveIndexes(tri, caster->shadowIndexes, &pc.indexCache, &pc.indexData, &pc.useIndexBuffer)) {
			return fail(RBSWI_REJECT_CASTER_INDEX_CACHE);
		}
		pc.numVerts = caster->numVerts;
		pc.numIndexes = caster->shadowIndexes;
		if (!Append(pl.firstShadowCaster[chain], pl.numShadowCasters[chain], index)) {
			return fail(RBSWI_REJECT_TOTALS);
		}
		p.numPreparedShadowCasters++;
		t.active++;
		lc.active++;
		// A caster can be prepared and active without counting as a volume, for instance when the
		// receivers of its chain use a plain map. The counted flag only matters for volumes that
		// are drawn.
		if (ChainDrawsVolumes(light, chain)) {
			t.volumes++;
			lc.volumes++;
			t.external += caster->counted ? 1 : 0;
			lc.external += caster->counted ? 1 : 0;
		}
		return true;
	}

	// Casters of one chain are one run of the prepared array.
	static bool Append(int32_t &first, int32_t &count, int index) {
		// A run starts at the first index it is given and then accepts only the next one: first 12
		// with 3 casters takes 15 and refuses 16. The draw can therefore rely on first and count
		// alone.
		if (first < 0) {
			first = index;
		} else if (first + count != index) {
			return false;
		}
		count++;
		return true;
	}

	// Map casters draw the surface's ordinary triangles with full draw vertices, not shadow
	// volumes. Hence the 64-byte vertex size and the requirement that shadowIndexes equals the
	// full index count.
	bool MapCaster(int l, int chain, const classicInteractionDomainShadowCaster_s &caster, int vc,
	               rbSharedWorldInteractionGLPreparedLight_s &pl, lightCounts_s &lc, int32_t *detail) {
		auto fail = [&](int reason, int second = -1) {
			*detail = Detail(reason, l, vc, second);
			return false;
		};
		// A map caster marks a no-op by having no shadow indexes, while volume casters use the
		// noVolume flag. It is counted, but gets no prepared entry.
		if (caster.shadowIndexes == 0) {
			if (!R_ClassicInteractionDomain_ShadowCasterNoopValid(&caster)) {
				return fail(RBSWI_REJECT_CASTER);
			}
			t.noopCasters++;
			lc.noopCasters++;
			return true;
		}
		const srfTriangles_s *tri = caster.drawSurf->triangles;
		if (tri == nullptr || caster.geometry != tri ||
		    caster.numVerts != tri->numVerts || caster.numIndexes != tri->numIndexes ||
		    caster.shadowIndexes != tri->numIndexes || caster.numVerts < 1 || caster.numVerts > MAX_SURFACE_VERTS ||
		    caster.numIndexes < 1 || caster.numIndexes % 3 != 0 || caster.numIndexes > MAX_INDEXES) {
			return fail(RBSWI_REJECT_MAP_CASTER);
		}
		vertCache_s *vertexCache = tri->vertexCacheEntry;
		if (!RB_SharedWorldInteractionGLCacheValid(vertexCache, false, int64_t(caster.numVerts) * DRAW_VERTEX_BYTES)) {
			return fail(RBSWI_REJECT_MAP_CASTER);
		}
		R_TouchVertexCache(vertexCache);
		const int index = p.numPreparedMapCasters;
		rbSharedWorldInteractionGLPreparedMapCaster_s &pm = p.mapCasters[index];
		pm.caster = &caster;
		pm.vertexCache = vertexCache;
		pm.vertexData = CacheAddress(vertexCache);
		if (!ResolveIndexes(tri, caster.numIndexes, &pm.indexCache, &pm.indexData, &pm.useIndexBuffer)) {
			return fail(RBSWI_REJECT_MAP_CASTER);
		}
		pm.numVerts = caster.numVerts;
		pm.numIndexes = caster.numIndexes;
		// The stages of all casters share one array. A caster remembers where its run begins, or
		// -1 if it has none, and the count grows with each accepted stage.
		pm.firstAlphaStage = caster.numAlphaStages > 0 ? t.alphaStages : -1;
		pm.numAlphaStages = 0;
		const int casterPool = view->firstShadowCaster + vc;
		for (int a = 0; a < caster.numAlphaStages; a++) {
			const classicInteractionDomainShadowAlphaStage_s *stage = R_ClassicInteractionDomain_ShadowAlphaStage(&caster, a);
			// The limit on the shared array is tested for each stage before the write. Each stage
			// must name this caster by its pool index and use one of the three supported
			// comparisons.
			if (stage == nullptr || t.alphaStages >= RB_SHARED_INTERACTION_MAX_ALPHA_STAGES ||
			    stage->caster != casterPool || stage->stage < 0 ||
			    (stage->alphaFunction != GL_LESS && stage->alphaFunction != GL_EQUAL &&
			     stage->alphaFunction != GL_GREATER) ||
			    !std::isfinite(stage->alphaReference) || !std::isfinite(stage->alphaGate) || !(stage->alphaGate > 0.0f) ||
			    !std::isfinite(stage->alphaHashScale) || !Finite(stage->textureMatrix, 8)) {
				return fail(RBSWI_REJECT_ALPHA_STAGE, a);
			}
			// The stage needs its texture for the alpha test, so an unresolved image rejects the
			// caster; the stage is not skipped.
			const kaImage *image = RB_SharedWorldInteractionGLResolveTexture(stage->texture);
			if (image == nullptr) {
				return fail(RBSWI_REJECT_ALPHA_STAGE, a);
			}
			p.alphaStages[t.alphaStages].stage = stage;
			p.alphaStages[t.alphaStages].image = image;
			t.alphaStages++;
			pm.numAlphaStages++;
		}
		if (!Append(pl.firstMapCaster[chain], pl.numMapCasters[chain], index)) {
			return fail(RBSWI_REJECT_TOTALS);
		}
		// Counted only after stages and run are complete. DrawPassCasters uses this counter as the
		// upper bound of what it may read.
		p.numPreparedMapCasters++;
		t.active++;
		lc.active++;
		return true;
	}

	// Compares a receiver's map pass with its mode, the light's casters and the current cvars, and
	// reserves a prepared pass. Rendering is left to the map transaction, which finds the pass
	// through the index stored in the light.
	bool MapPass(int l, const classicInteractionDomainLight_s &light, int receiver,
	             rbSharedWorldInteractionGLPreparedLight_s &pl, int32_t *detail) {
		auto fail = [&](int reason) {
			*detail = Detail(reason, l);
			return false;
		};
		const classicInteractionDomainShadowMode_t mode = light.receiverShadowMode[receiver];
		const bool wanted = mode == CIDS_PROJECTED || mode == CIDS_POINT || mode == CIDS_HYBRID;
		const classicInteractionDomainShadowMapPass_s *pass =
		    light.shadowMapPass[receiver] >= 0 ? R_ClassicInteractionDomain_LightShadowMapPass(&light, receiver) : nullptr;
		// Mode and pass must imply each other: a map mode without a pass is refused, and so is a
		// pass without a map mode. An index that leads to no pass is refused too.
		if (wanted != (pass != nullptr) || (pass == nullptr && light.shadowMapPass[receiver] >= 0)) {
			return fail(RBSWI_REJECT_TOTALS);
		}
		if (pass == nullptr) {
			return true;
		}
		if (t.passes >= RB_SHARED_INTERACTION_MAX_MAP_PASSES) {
			return fail(RBSWI_REJECT_TOTALS);
		}
		const classicInteractionDomainShadowMapPass_s &m = *pass;
		const bool point = m.lightClass == 1;
		// The mode is derived a second time from the pass itself. A stencil use of 2 means hybrid
		// whatever the light's class; otherwise class 1 gives a point map and the rest a projected
		// one.
		const int expectedMode = m.stencilUse == 2 ? CIDS_HYBRID : (point ? CIDS_POINT : CIDS_PROJECTED);
		int mapCasters = 0, supplementCasters = 0;
		// Adds up the casters the pass should render. If receiver 1 has chains with 4, 2, 3 and 1
		// casters, the record must say 10.
		for (int chain : passMapChains[receiver]) {
			mapCasters += chain >= 0 ? light.numShadowCasters[chain] : 0;
		}
		for (int chain : passSupplementChains[receiver]) {
			supplementCasters += chain >= 0 ? light.numShadowCasters[chain] : 0;
		}
		// The planner's flag combinations: the third flag is the first or hybrid.
		const bool hybrid = m.stencilUse == 2;
		// The pass must have been planned with the current settings, so changed culling, polygon
		// offset or alpha hashing cvars reject it. A hybrid pass also needs at least one
		// supplement caster, as it would otherwise have no stencil part.
		bool bad = m.viewLight != light.viewLight || m.receiver != receiver || (m.mapReceiver != 0 && m.mapReceiver != 1) ||
		           (m.stencilUse != 1 && m.stencilUse != 2) || int(m.mode) != expectedMode || int(m.mode) != int(mode) ||
		           m.receiverBit != receiver + 1 || m.mapCasters != mapCasters ||
		           m.supplementCasters != supplementCasters || (hybrid && m.supplementCasters < 1) ||
		           m.planHandle == 0 || m.generation == 0 || m.hash == 0 || m.flags[2] != (m.flags[0] || hybrid) ||
		           m.cullingMode != R_ShadowMapCasterCullingMode() ||
		           !Near(m.polygonFactor, r_shadowMapPolygonFactor.GetFloat(), 1e-5f) ||
		           !Near(m.polygonUnits, r_shadowMapPolygonOffset.GetFloat(), 1e-5f) ||
		           m.hashedAlpha != r_shadowMapHashedAlpha.GetBool() ||
		           m.stableAlphaHash != r_shadowMapStableAlphaHash.GetBool();
		if (!bad && point) {
			const classicInteractionPointSettings_s &ps = m.pointSettings;
			const int driverMax = glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : 2048;
			// The upper limit never falls below 128, because std::clamp requires its low bound not
			// to exceed the high one. A driver maximum of 16384 gives 2048, 1024 gives 1024, and a
			// request of 4096 ends at that limit.
			const int largest = driverMax < 2048 ? std::max(driverMax, 128) : 2048;
			const int faceSize = std::clamp(r_shadowMapPointSize.GetInteger(), 128, largest);
			bad = ps.faces != 6 || ps.faceSize != faceSize ||
			      (ps.depthCompare != 0) != RB_PointShadowMapDepthCompareEnabled() ||
			      (ps.highPrecision != 0) != (r_shadowMapPointHighPrecision.GetInteger() != 0) ||
			      !Near(ps.farDistance, R_ShadowMapPointFarDistance(light.viewLight), 1e-4f) || !Finite(ps.origin, 3);
		} else if (!bad) {
			const char *reason = nullptr;
			// The valid flag is tested before the contract check. The reason text is required by
			// the call but not passed on; the reject code stands for it.
			bad = !m.projectedState.valid ||
			      !RB_ShadowMapValidateProjectedStateContract(light.viewLight, m.projectedState, &reason);
		}
		if (bad) {
			return fail(RBSWI_REJECT_TOTALS);
		}
		const int index = t.passes;
		rbSharedWorldInteractionGLPreparedMapPass_s &pp = p.mapPasses[index];
		// The pass array is not covered by the clear, so an old pass could still be marked ready.
		// Zeroing it makes sure that an alias cannot pick up the previous view's map.
		std::memset(&pp, 0, sizeof(pp));
		pp.pass = pass;
		pp.point = point;
		// Zero would be a real light index. With -1 the pass stays without a cache key until the
		// transaction sets the true one.
		pp.lightIndex = -1;
		pl.mapPass[receiver] = index;
		t.passes++;
		t.hybrid += hybrid ? 1 : 0;
		return true;
	}

	// The view's running totals. Several double as the position of the next element, so they must
	// rise exactly once for each accepted one.
	struct totals_s {
		int32_t surfaces, primitives, draw, noop;
		int32_t receiverSurfaces[3], receiverPrimitives[3];
		int32_t casters, active, noopCasters, volumes, external, shadowedLights;
		int32_t alphaStages, passes, hybrid;
	};

	const viewDef_s *viewDef;
	const classicInteractionDomainView_s *view;
	// Refers to the global prepared view, so what the steps write is visible to the draw without
	// copying, and stays there after a failure until the next clear.
	rbSharedWorldInteractionGLPreparedView_s &p;
	totals_s t = {};
};

// Records why the GL backend gave the view back. The offer calls it on its failing ways out,
// except when the record already says fallback.
void Fallback(const viewDef_s *viewDef, int reason, int detail) {
	R_ClassicInteractionDomain_RecordBackendFallback(viewDef, CLASSIC_DOMAIN_GL, reason, detail);
}

} // namespace

void RB_SharedWorldInteractionGLClearPreparedView() {
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	// Everything before the taken flags is the header; the record arrays are written before they
	// are read, so only the flags the previous view set need clearing.
	std::memset(&p, 0, offsetof(rbSharedWorldInteractionGLPreparedView_s, lightTaken));
	// Clears only the flags the last walk can have set: after a view with 12 lights, 12 flags are
	// reset. The clamp keeps the size within the array whatever the stored extent says.
	std::memset(p.lightTaken, 0, size_t(std::clamp(takenExtent.lights, 0, RB_SHARED_INTERACTION_MAX_LIGHTS)));
	std::memset(p.surfaceTaken, 0, size_t(std::clamp(takenExtent.surfaces, 0, RB_SHARED_INTERACTION_MAX_SURFACES)));
	std::memset(p.primitiveTaken, 0,
	            size_t(std::clamp(takenExtent.primitives, 0, RB_SHARED_INTERACTION_MAX_PRIMITIVES)));
	std::memset(p.casterTaken, 0, size_t(std::clamp(takenExtent.casters, 0, RB_SHARED_INTERACTION_MAX_SHADOW_CASTERS)));
	// The flags are now zero, so a further clear without a walk in between has nothing to do.
	// Records sets the extent anew.
	takenExtent = {0, 0, 0, 0};
}

// Expects a prepared view that was just cleared, because the taken flags and prepared counts start
// from what is there. It does not clear the view itself; the offer does so first.
bool RB_ARB2_SharedInteractionPreflight(const viewDef_s *viewDef, const classicInteractionDomainView_s *view,
                                        int32_t *detail) {
	int32_t scratch = 0;
	// The steps write through detail without testing it, so a caller that passes null is given a
	// local variable instead.
	int32_t *out = detail != nullptr ? detail : &scratch;
	*out = 0;
	if (viewDef == nullptr || view == nullptr) {
		*out = RB_SharedWorldInteractionGLFailureDetail(RBSWI_REJECT_VIEW_CONTRACT, -1, -1, -1);
		return false;
	}
	preflight_c preflight(viewDef, view);
	return preflight.Run(out);
}

// True means that the view has been drawn and the classic loop must leave it alone; false means
// that the classic loop still has to draw it.
bool RB_ARB2_OfferSharedInteractionView(const viewDef_s *viewDef) {
	// Cleared before the first return, so an offer that ends early does not leave the previous
	// view's data marked as prepared.
	RB_SharedWorldInteractionGLClearPreparedView();
	const classicInteractionDomainView_s *view = R_ClassicInteractionDomain_FindView(viewDef);
	if (view == nullptr) {
		Fallback(viewDef, CIDF_BACKEND_NOT_READY, CIDF_DETAIL_NO_VIEW_RECORD);
		return false;
	}
	// Already reported as drawn classically: the classic loop draws it without a second record.
	if (view->head.state[CLASSIC_DOMAIN_GL] == CLASSIC_DOMAIN_FALLBACK) {
		return false;
	}
	if (!view->head.ready) {
		// The failure noted when the record was built is passed on; only a record that is not
		// ready and gives no reason is reported as not ready.
		const int failure = view->head.failure != CIDF_NONE ? view->head.failure : CIDF_BACKEND_NOT_READY;
		Fallback(viewDef, failure, view->head.failureDetail);
		return false;
	}
	int32_t detail = 0;
	if (!RB_ARB2_SharedInteractionPreflight(viewDef, view, &detail)) {
		Fallback(viewDef, CIDF_BACKEND_REJECTED, detail);
		return false;
	}
	// Set only after the whole preflight, map transaction included, and before the draw is called.
	rbSharedWorldInteractionGLPreparedView.prepared = true;
	if (RB_ARB2_DrawSharedInteractionView(viewDef, view)) {
		return true;
	}
	// Only a draw that refused before drawing answers false; the classic loop then draws the view.
	Fallback(viewDef, CIDF_BACKEND_REJECTED,
	         RB_SharedWorldInteractionGLFailureDetail(RBSWI_REJECT_TOTALS, -1, -1, -1));
	return false;
}
