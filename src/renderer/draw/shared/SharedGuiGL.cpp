/*
 * Draws the view's recorded GUI, either the root view or the GUIs inside a world view, with
 * fixed-function OpenGL. RB_DrawSharedGuiViewForScope finds the domain's record and runs
 * guiPreflight_c over it, which checks the record against the live view and fills the global
 * rbSharedGuiGLPreparedView. Draw then walks that prepared view without checking again, so it must
 * only run after a preflight that passed. A refusal returns false, and the preflight's own
 * refusals go to the domain with a packed detail. The RB_SharedGuiGL helpers hold the checks, the
 * mapping from pass values to GL state, and the setup and cleanup around each pass.
 */
#include "renderer/draw/shared/SharedDomainGL.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/classic/domains/ClassicPassDomain.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewRecords.h"

// Single global instance: the preflight writes it and Draw reads it, so one view is handled at a
// time. Its contents stay in place after a draw until the next call clears them.
rbSharedGuiGLPreparedView_s rbSharedGuiGLPreparedView;
// Called through a pointer after the draw, so another function can take its place; the default is
// the domain's own recorder.
rbSharedGuiGLRecordOwned_t rbSharedGuiGLRecordOwned = R_ClassicGuiDomain_RecordOwned;

namespace {

const int INDEX_BYTES = 4;
const int64_t MAX_TRANSLATION = (int64_t(1) << 31) - 1;

// Edges are inclusive, so left 0 and right 639 make 640 columns and left == right is one column.
// An empty rectangle with right = left - 1 is refused. The operands are widened to 64 bits so the
// subtraction cannot overflow.
bool OrderedScissor(const kaScreenRect &r) {
	return r.right >= r.left && r.top >= r.bottom && int64_t(r.right) - r.left + 1 < RB_SHARED_GL_MAX_EXTENT &&
	       int64_t(r.top) - r.bottom + 1 < RB_SHARED_GL_MAX_EXTENT;
}

// A NaN fails both comparisons and is refused. Float cannot hold 2147483647, so the upper bound
// rounds to 2147483648 and that value still passes.
bool TranslationInRange(float v) { return v >= -float(RB_SHARED_GL_MAX_EXTENT) && v <= float(MAX_TRANSLATION); }

bool CountsEqual(const classicPassDomainCounts_s &a, const classicPassDomainCounts_s &b) {
	return RB_SharedGuiGLCountsEqual(a, b);
}

bool NoCounts(const classicPassDomainCounts_s &c) { return RB_SharedGuiGLCountsEqual(c, classicPassDomainCounts_s{}); }

const void *CacheAddress(const vertCache_s *cache) { return vertexCache.Position(cache); }

bool HasStageColorStream(const drawSurf_s *surf) { return surf->stageColorCache != nullptr; }

// One preflight of one record. The steps run in a fixed order, the first failure ends the run, and
// its packed detail is kept in failure. The class writes straight into the global prepared view
// through p, so the caller must clear that view before the run and again after a failure.
class guiPreflight_c {
public:
	guiPreflight_c(const viewDef_s *view, const classicGuiDomainView_s *record, int scope)
	    : view(view), record(record), inWorld(scope == CGDS_IN_WORLD), p(rbSharedGuiGLPreparedView) {}

	// The order matters: ViewContract bounds the counts and pointers that the later steps loop
	// over and index with, and Totals can compare only once Draws has counted everything. The
	// detail is written only on failure.
	bool Run(int32_t &detail) {
		if (!ViewContract() || !ViewState() || !Capabilities() || !ViewCopies() || !Draws() || !Totals()) {
			detail = failure;
			return false;
		}
		return true;
	}

private:
	// Returns false so that a check can end with "return Fail(...)". A draw or pass left at -1
	// becomes 0 in the packed detail, meaning the failure belongs to no single draw or pass.
	bool Fail(int category, int draw = -1, int pass = -1) {
		failure = RB_SharedGuiGLFailureDetail(category, draw, pass);
		return false;
	}

	bool ViewContract() {
		const classicGuiDomainView_s &r = *record;
		bool bad = r.head.view != view || r.surfaces < 0 || r.surfaces > RB_SHARED_GUI_MAX_SURFACES ||
		           r.drawable < 0 || r.noop < 0 || r.drawable + r.noop != r.surfaces || r.drawCount < 0 ||
		           r.drawCount > RB_SHARED_GUI_MAX_DRAWS || r.passCount < 0 || r.passCount > RB_SHARED_GUI_MAX_PASSES ||
		           (view->surfaceCount > 0 && view->surfaces == nullptr);
		// An in-world record covers only some of the view's surfaces, so the view may hold more
		// than the record. A root record must account for the exact number, and its view has no
		// entities.
		if (inWorld) {
			bad = bad || view->entities == nullptr || view->surfaceCount < r.surfaces;
		} else {
			bad = bad || view->entities != nullptr || view->surfaceCount != r.surfaces;
		}
		return !bad || Fail(RBSG_VIEW_CONTRACT);
	}

	// Refuses views whose state this drawer does not reproduce: outline surfaces, the overdraw and
	// single-triangle debug modes, or a render target outside the allowed set. A root view must
	// also have no world and no lights.
	bool ViewState() {
		bool bad = !ClassicPassDomain_PlainViewKind(view) || view->outlineSurfaceCount != 0 ||
		           !RB_SharedDomainTargetAllowed() || r_showOverDraw.GetInteger() != 0 ||
		           r_singleTriangle.GetInteger() != 0;
		if (!inWorld) {
			bad = bad || view->world != nullptr || view->lights != nullptr;
		}
		return !bad || Fail(RBSG_VIEW_STATE);
	}

	bool Capabilities() {
		const bool bad = glConfig.maxTextureUnits < 1 || glConfig.maxTextureCoords < 1 ||
		                 glConfig.maxTextureImageUnits < 1 || !glConfig.isInitialized || globalImages == nullptr;
		return !bad || Fail(RBSG_GL_CAPS);
	}

	// Run after the contract check. It catches a view whose rectangles or projection changed since
	// the record copied them.
	bool ViewCopies() {
		const classicGuiDomainView_s &r = *record;
		return RB_SharedGuiGLViewCopiesMatch(view, r.viewport, r.scissor, r.projection) || Fail(RBSG_VIEW_STATE);
	}

	// The last claimed surface index is carried from draw to draw, starting at -1 so that index 0
	// is accepted first.
	bool Draws() {
		int previous = -1;
		for (int i = 0; i < record->drawCount; i++) {
			const classicGuiDomainDraw_s *draw = R_ClassicGuiDomain_ViewDraw(record, i);
			if (!Draw(draw, i, previous)) {
				return false;
			}
		}
		return true;
	}

	// Ties a recorded draw to its live surface, then sorts it into no-op or drawable. Each surface
	// may be claimed once and in rising order. With the totals check this means a root view of 3
	// surfaces must have draws for exactly 0, 1 and 2.
	bool Draw(const classicGuiDomainDraw_s *draw, int i, int &previous) {
		if (draw == nullptr) {
			return Fail(RBSG_DRAW, i);
		}
		const int index = draw->surfaceIndex;
		// The bound by RB_SHARED_GUI_MAX_SURFACES comes before the read of claimed, which is
		// indexed by the surface number. The pointer comparison refuses a record whose surface
		// list no longer matches the view's.
		if (index < 0 || index >= view->surfaceCount || index >= RB_SHARED_GUI_MAX_SURFACES || index <= previous ||
		    p.claimed[index] != 0 || draw->drawSurf != view->surfaces[index]) {
			return Fail(RBSG_DRAW, i);
		}
		const drawSurf_s *surf = draw->drawSurf;
		// The view's list also holds surfaces that are not GUIs, so the flag is required here. A
		// null surface is refused too, which means the null-surface no-op can only pass in a root
		// view.
		if (inWorld && (surf == nullptr || (surf->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI) == 0)) {
			return Fail(RBSG_DRAW, i);
		}
		p.claimed[index] = 1;
		previous = index;
		if (draw->sourceClass != CGSS_DRAWABLE) {
			return Noop(*draw, i);
		}
		return Drawable(*draw, i);
	}

	// A no-op must carry a class from the no-op range, and the null-surface class must be used
	// exactly when the pointer is null. It adds to noopDraws but takes no slot in the prepared
	// draws.
	bool Noop(const classicGuiDomainDraw_s &draw, int i) {
		const int c = draw.sourceClass;
		if (c < CGSS_NOOP_NULL_SURFACE || c > CGSS_NOOP_EMPTY_GEOMETRY ||
		    (c == CGSS_NOOP_NULL_SURFACE) != (draw.drawSurf == nullptr)) {
			return Fail(RBSG_DRAW, i);
		}
		// The domain lets a no-op surface take the packet the capture gave it, so the packets after it
		// stay in step; it never has passes.
		if (draw.passCount != 0 || draw.guiPassCount != 0 || draw.worldPassCount != 0 || !NoCounts(draw.counts)) {
			return Fail(RBSG_DRAW, i);
		}
		noopDraws++;
		return true;
	}

	// Checks the geometry, the optional per-stage colours and every pass of one surface, and
	// builds its prepared draw. The draw counts only once numDraws is raised at the end; until
	// then its slot is scratch space.
	bool Drawable(const classicGuiDomainDraw_s &draw, int i) {
		const drawSurf_s *surf = draw.drawSurf;
		const srfTriangles_s *tri = surf != nullptr ? surf->triangles : nullptr;
		const classicPassDomainPacketCopy_s &packet = draw.packet;
		// The null test on the triangles must come before the geometry check, which dereferences
		// them. The generation test refuses a draw recorded against a different material
		// generation than its view.
		if (draw.drawPacket < 0 || !packet.hasPacket || tri == nullptr ||
		    draw.materialGeneration != record->materialGeneration) {
			return Fail(RBSG_GEOMETRY, i);
		}
		switch (RB_SharedGuiGLCheckDrawGeometry(surf, packet)) {
		case RBSG_GEOMETRY_OK:
			break;
		case RBSG_GEOMETRY_INVALID:
			return Fail(RBSG_GEOMETRY, i);
		case RBSG_GEOMETRY_VERTEX_CACHE:
			return Fail(RBSG_VERTEX_CACHE, i);
		default:
			return Fail(RBSG_INDEXES, i);
		}
		const int verts = tri->numVerts;
		if (HasStageColorStream(surf)) {
			const int64_t base = int64_t(surf->stageColorOffset);
			const int64_t stride = surf->stageColorStride, stages = surf->stageColorCount;
			const int64_t end = base + stride * stages;
			// Each stage holds 4 colour bytes per vertex, so the stride must cover all vertices.
			// With 100 vertices, offset 64, stride 400 and 3 stages, end is 64 + 1200 = 1264 and
			// the cache must hold at least that many bytes.
			if (surf->stageColorOffset > uint64_t(INT32_MAX) || stride < int64_t(verts) * 4 || stages < 1 ||
			    end < 1 || end > INT32_MAX || !RB_SharedGuiGLCacheValid(surf->stageColorCache, false, end)) {
				return Fail(RBSG_VERTEX_CACHE, i);
			}
			R_TouchVertexCache(surf->stageColorCache);
		}
		// Comparing with the space left, instead of adding to numPasses, keeps the test free of
		// overflow. It ensures the whole draw fits in the pool before any of its passes is
		// written.
		if (draw.passCount < 0 || draw.passCount > RB_SHARED_GUI_MAX_DRAW_PASSES ||
		    draw.passCount > RB_SHARED_GUI_MAX_PASSES - p.numPasses) {
			return Fail(RBSG_PASS_POOL, i);
		}
		// ViewContract capped drawCount, and each recorded draw adds at most one prepared draw, so
		// numDraws stays below RB_SHARED_GUI_MAX_DRAWS here.
		rbSharedGuiGLPreparedDraw_s &prepared = p.draws[p.numDraws];
		prepared.draw = &draw;
		prepared.surf = surf;
		prepared.tri = tri;
		// The passes of a draw lie next to each other in the shared pool, so a first index and a
		// count are enough for Draw to find them.
		prepared.firstPass = p.numPasses;
		prepared.numPasses = 0;
		classicPassDomainCounts_s counted = {};
		for (int pass = 0; pass < draw.passCount; pass++) {
			if (!Pass(draw, i, pass, counted)) {
				return false;
			}
			prepared.numPasses++;
		}
		// The passes are counted afresh from their own values and must give the counts recorded
		// for the draw. A difference means the record disagrees with itself.
		if (!CountsEqual(counted, draw.counts)) {
			return Fail(RBSG_COUNTS, i);
		}
		ClassicPassDomain_AddCounts(viewCounts, counted);
		p.numDraws++;
		drawableDraws++;
		return true;
	}

	// Turns one evaluated pass into a prepared pass: identity and values first, then the GL state,
	// then the texture and disposition. Skipped passes also take a pool slot, which is why
	// numPasses can be compared with the record's passCount.
	bool Pass(const classicGuiDomainDraw_s &draw, int i, int index, classicPassDomainCounts_s &counted) {
		const rendererEvaluatedMaterialPass_s *pass = R_ClassicGuiDomain_DrawPass(&draw, index);
		const uint32_t wantedClass = inWorld ? 0u : 4u;
		if (pass == nullptr || pass->category != wantedClass || pass->reserved != 0 ||
		    !(pass->variant == 0 || pass->variant == 1 || (!inWorld && pass->variant == 5)) ||
		    !RB_SharedGuiGLPassValuesValid(*pass, index)) {
			return Fail(RBSG_PASS, i, index);
		}
		rbSharedGuiGLPreparedPass_s &prepared = p.passes[p.numPasses];
		prepared.pass = pass;
		// The depth test is expected exactly for in-world GUIs, and a pass that disagrees is
		// refused. Separate alpha blending is allowed here, but only in the one form the state
		// builder knows.
		if (!RB_SharedGuiGLBuildPassState(*pass, true, inWorld, prepared.stateBits, prepared.cullType,
		                                  prepared.alphaFunc)) {
			return Fail(RBSG_PASS, i, index);
		}
		switch (RB_SharedGuiGLFinishPreparedPass(*pass, R_ClassicGuiDomain_DrawPassTexture(&draw, index), prepared, counted,
		                                         p.drawnPasses, p.skippedPasses)) {
		case RBSG_PASS_OK:
			break;
		case RBSG_PASS_TEXTURE:
			return Fail(RBSG_TEXTURE, i, index);
		case RBSG_PASS_VERTEX_COLOR:
			return Fail(RBSG_VERTEX_COLOR, i, index);
		default:
			return Fail(RBSG_PASS, i, index);
		}
		p.numPasses++;
		return true;
	}

	// Last step: the tallies gathered by the earlier steps must equal the record's totals. Since
	// drawable + noop already equals surfaces, this also makes the number of draws equal the
	// number of surfaces.
	bool Totals() {
		const classicGuiDomainView_s &r = *record;
		const bool bad = drawableDraws != r.drawable || noopDraws != r.noop || p.numPasses != r.passCount ||
		                 drawableDraws + noopDraws != r.drawCount || !CountsEqual(viewCounts, r.counts);
		return !bad || Fail(RBSG_COUNTS);
	}

	const viewDef_s *view;
	const classicGuiDomainView_s *record;
	bool inWorld;
	rbSharedGuiGLPreparedView_s &p;
	int32_t failure = 0;
	int32_t drawableDraws = 0, noopDraws = 0;
	classicPassDomainCounts_s viewCounts = {};
};

// Resets the counters and the claim marks only. Old entries stay in the draw and pass arrays, but
// with the counts at 0 no loop reaches them.
void ClearPrepared(const classicGuiDomainView_s *record) {
	rbSharedGuiGLPreparedView_s &p = rbSharedGuiGLPreparedView;
	p.record = record;
	p.numDraws = p.numPasses = p.drawnPasses = p.skippedPasses = 0;
	std::memset(p.claimed, 0, sizeof(p.claimed));
}

// Draws the prepared view in record order and relies on the preflight for every pointer and range.
void Draw(const viewDef_s *view, bool inWorld) {
	const rbSharedGuiGLPreparedView_s &p = rbSharedGuiGLPreparedView;
	const classicGuiDomainView_s *record = p.record;
	backEnd.viewDef = view;
	backEnd.depthFunc = GLS_DEPTH_EQUAL;
	// Only the root view resets the copy flags and runs RB_BeginDrawingView. An in-world GUI draws
	// with the view setup already in force.
	if (inWorld) {
		backEnd.pc.c_surfaces += record->surfaces;
		RB_LogComment("---------- RB_DrawSharedInWorldGuiView ----------\n");
	} else {
		backEnd.currentRenderCopied = 0;
		backEnd.currentDepthCopied = 0;
		backEnd.pc.c_surfaces += view->surfaceCount;
		RB_LogComment("---------- RB_DrawSharedGuiView ----------\n");
		RB_BeginDrawingView();
	}
	RB_SharedGuiGLBeginPasses(inWorld);

	for (int d = 0; d < p.numDraws; d++) {
		const rbSharedGuiGLPreparedDraw_s &draw = p.draws[d];
		RB_SharedGuiGLBeginDraw(view, draw.draw->packet.transform, draw.surf, draw.tri);
		for (int k = 0; k < draw.numPasses; k++) {
			const rbSharedGuiGLPreparedPass_s &pass = p.passes[draw.firstPass + k];
			// Skipped passes were prepared so that they could be counted, so they have to be
			// filtered out here.
			if (pass.pass->skipReason == RENDERER_PASS_DRAW) {
				RB_SharedGuiGLDrawPass(draw.surf, draw.tri, pass);
			}
		}
	}
	RB_SharedGuiGLRestoreState(inWorld);
}

} // namespace

bool RB_SharedGuiGLCountsEqual(const classicPassDomainCounts_s &a, const classicPassDomainCounts_s &b) {
	return a.activePasses == b.activePasses && a.drawPasses == b.drawPasses && a.inactivePasses == b.inactivePasses &&
	       a.activeNoopPasses == b.activeNoopPasses && a.noopPasses == b.noopPasses;
}

// The record's rectangles are stored as left, bottom, right, top. The projection is compared byte
// for byte, so 0.0 and -0.0 count as different while identical NaNs would match; the finite check
// after it refuses those.
bool RB_SharedGuiGLViewCopiesMatch(const viewDef_s *view, const int32_t viewport[4], const int32_t scissor[4],
                                   const float projection[16]) {
	auto same = [](const int32_t a[4], const kaScreenRect &r) {
		return a[0] == r.left && a[1] == r.bottom && a[2] == r.right && a[3] == r.top;
	};
	return same(viewport, view->viewportRect) && same(scissor, view->clipRect) &&
	       std::memcmp(projection, view->projectionMat, 16 * sizeof(float)) == 0 &&
	       RB_SharedGuiGLMatrixValid(projection, 16);
}

// Compares the packet's copied counts with the live triangles, so a surface changed since the
// capture is refused. Deformed surfaces are refused as well. The index count must be a whole
// number of triangles: 6 passes, 7 does not. The caller must make sure surf and its triangles are
// not null.
int RB_SharedGuiGLCheckDrawGeometry(const drawSurf_s *surf, const classicPassDomainPacketCopy_s &packet) {
	const srfTriangles_s *tri = surf->triangles;
	const int verts = packet.packetInts[0], indexes = packet.packetInts[1];
	if (tri->deformedCopy || surf->preDeformTriangles != nullptr || verts < 1 || verts != tri->numVerts ||
	    verts >= RB_SHARED_GL_MAX_VERTS || indexes < 1 || indexes % 3 != 0 || indexes != tri->numIndexes || indexes >= RB_SHARED_GL_MAX_INDEXES ||
	    !RB_SharedGuiGLMatrixValid(packet.transform, 16) || !OrderedScissor(surf->clipRect)) {
		return RBSG_GEOMETRY_INVALID;
	}
	// Must run before CheckCaches, which reads the surface's cache entries.
	if (!RB_EnsurePackedClassicDrawCaches(surf, false)) {
		return RBSG_GEOMETRY_VERTEX_CACHE;
	}
	return RB_SharedGuiGLCheckCaches(tri, verts, indexes);
}

// A missing vertex cache is a failure, but a missing index cache is allowed as long as the
// triangles still have their index array.
int RB_SharedGuiGLCheckCaches(const srfTriangles_s *tri, int verts, int indexes) {
	if (!RB_SharedGuiGLCacheValid(tri->vertexCacheEntry, false, int64_t(verts) * RB_SHARED_GL_VERTEX_BYTES)) {
		return RBSG_GEOMETRY_VERTEX_CACHE;
	}
	R_TouchVertexCache(tri->vertexCacheEntry);
	if (tri->indexCacheEntry != nullptr) {
		if (!RB_SharedGuiGLCacheValid(tri->indexCacheEntry, true, int64_t(indexes) * INDEX_BYTES)) {
			return RBSG_GEOMETRY_INDEXES;
		}
		R_TouchVertexCache(tri->indexCacheEntry);
	}
	// With index buffers switched off, the client array is needed even when an index cache exists.
	if ((tri->indexCacheEntry == nullptr || !r_useIndexBuffers.GetBool()) && tri->indexes == nullptr) {
		return RBSG_GEOMETRY_INDEXES;
	}
	return RBSG_GEOMETRY_OK;
}

// The pass must sit at the position it claims. Every float that later reaches GL must be finite,
// and the two translations of the 2x3 texture matrix, entries 2 and 5, must also lie in range.
bool RB_SharedGuiGLPassValuesValid(const rendererEvaluatedMaterialPass_s &pass, int index) {
	if (pass.passIndex != uint32_t(index) || pass.stageIndex < 0 || pass.vertexColour > 2 ||
	    !RB_SharedGuiGLPassDispositionValid(pass)) {
		return false;
	}
	const float scalars[4] = {pass.condition, pass.alphaRef, pass.polygonOffsetFactor, pass.polygonOffsetUnits};
	return RB_SharedGuiGLMatrixValid(scalars, 4) && RB_SharedGuiGLMatrixValid(pass.colour, 4) &&
	       RB_SharedGuiGLMatrixValid(pass.textureMatrix, 6) && TranslationInRange(pass.textureMatrix[2]) &&
	       TranslationInRange(pass.textureMatrix[5]);
}

// Checks the texture first, even for a skipped pass, so a skipped pass with a bad binding still
// fails the view. The drawn or skipped tally rises only when the pass is accepted.
int RB_SharedGuiGLFinishPreparedPass(const rendererEvaluatedMaterialPass_s &pass,
                                     const materialResourceTextureBinding_s *binding,
                                     rbSharedGuiGLPreparedPass_s &prepared, classicPassDomainCounts_s &counted,
                                     int32_t &drawn, int32_t &skipped) {
	if (!RB_SharedGuiGLTextureBindingValid(pass, binding)) {
		return RBSG_PASS_TEXTURE;
	}
	// The binding holds a const image, while drawing sets its sampler state and binds it through
	// this pointer.
	prepared.image = const_cast<kaImage *>(binding->image);
	prepared.filter = binding->filter;
	prepared.repeat = binding->repeat;
	if (!ClassicPassDomain_CountDisposition(pass, counted)) {
		return RBSG_PASS_DISPOSITION;
	}
	if (pass.skipReason != RENDERER_PASS_DRAW) {
		skipped++;
		return RBSG_PASS_OK;
	}
	// Asked only of passes that draw, so a skipped vertex-colour pass does not need the second
	// texture unit.
	if (pass.vertexColour != 0 && !RB_SharedGuiGLVertexColorCapable()) {
		return RBSG_PASS_VERTEX_COLOR;
	}
	drawn++;
	return RBSG_PASS_OK;
}

bool RB_SharedGuiGLVertexColorCapable() {
	return glConfig.maxTextureUnits >= 2 && glConfig.maxTextureCoords >= 2 && glConfig.maxTextureImageUnits >= 2 &&
	       RB_SharedGuiGLWhiteImageUsable();
}

// The handle must still resolve to this very binding, which refuses a stale one. The filter (0 to
// 2) and repeat (0 to 5) limits matter because DrawPass casts both to enums without a further
// check.
bool RB_SharedGuiGLTextureBindingValid(const rendererEvaluatedMaterialPass_s &pass,
                                       const materialResourceTextureBinding_s *binding) {
	if (binding == nullptr || pass.binding == 0 ||
	    R_MaterialResourceTable_ResolveTextureResource(pass.binding) != binding ||
	    binding->resourceHandle != pass.binding) {
		return false;
	}
	const kaImage *image = binding->image;
	// The binding's array flag only says a texture-array handle exists for it; the image itself must
	// still be a plain 2D texture, checked below.
	if (image == nullptr || binding->stage != pass.stageIndex || binding->textureName == 0 || !binding->loaded ||
	    binding->defaulted || binding->filter < 0 || binding->filter > 2 || binding->repeat < 0 ||
	    binding->repeat > 5) {
		return false;
	}
	// The image must still own the GL texture name the binding recorded; an image given another
	// name since then is refused.
	return image->texnum == int32_t(binding->textureName) && !image->defaulted && image->opts.textureType == TT_2D &&
	       image->opts.width > 0;
}

// Packs category x 1,000,000 + (draw + 1) x 256 + (pass + 1), where a negative draw or pass gives
// 0. Category 7, draw 2, pass 0 gives 7,000,000 + 768 + 1 = 7,000,769. The draw part is capped at
// 9999 and the pass part at 255.
int32_t RB_SharedGuiGLFailureDetail(int category, int draw, int pass) {
	const int64_t drawPart = draw < 0 ? 0 : std::min<int64_t>(int64_t(draw) + 1, 9999);
	const int64_t passPart = pass < 0 ? 0 : std::min<int64_t>(int64_t(pass) + 1, 255);
	return int32_t(int64_t(category) * 1000000 + drawPart * 256 + passPart);
}

// With no target or the scene texture in slot 0, slot 1 must be empty. Any other target is allowed
// only when both slots hold the same one.
bool RB_SharedDomainTargetAllowed() {
	const kaRenderTexture *current = backEnd.currentRenderTargets[0];
	const kaRenderTexture *companion = backEnd.currentRenderTargets[1];
	if (current != nullptr && current != rbSceneRenderTexture) {
		return companion == current;
	}
	return companion == nullptr;
}

// Despite the name it serves any float array. An empty array is valid even when the pointer is
// null; NaN and infinity are refused.
bool RB_SharedGuiGLMatrixValid(const float *values, int count) {
	if (count <= 0) {
		return true;
	}
	if (values == nullptr) {
		return false;
	}
	for (int i = 0; i < count; i++) {
		if (!std::isfinite(values[i])) {
			return false;
		}
	}
	return true;
}

// The table is indexed by the factor's number, so its order must follow the renderer's blend
// factors. The result is ORed in, so the caller must start from cleared bits, and on failure bits
// is left as it was.
bool RB_SharedGuiGLMapSourceBlend(uint32_t factor, int &bits) {
	static const int table[] = {GLS_SRC_ZERO,      GLS_SRC_ONE,           GLS_SRC_SRC_COLOR,
	                            GLS_SRC_ONE_MINUS_SRC_COLOR, GLS_SRC_DST_COLOR, GLS_SRC_ONE_MINUS_DST_COLOR,
	                            GLS_SRC_SRC_ALPHA, GLS_SRC_ONE_MINUS_SRC_ALPHA, GLS_SRC_DST_ALPHA,
	                            GLS_SRC_ONE_MINUS_DST_ALPHA, GLS_SRC_ALPHA_SATURATE};
	if (factor >= sizeof(table) / sizeof(table[0])) {
		return false;
	}
	bits |= table[factor];
	return true;
}

// Factors 4 and 5 hit the -1 entries, and factor 10 lies past the 10 entries of the table, so all
// three are refused.
bool RB_SharedGuiGLMapDestinationBlend(uint32_t factor, int &bits) {
	// Destination colour, its inverse and alpha saturate have no destination form.
	static const int table[] = {GLS_DST_ZERO,      GLS_DST_ONE,           GLS_DST_SRC_COLOR, GLS_DST_ONE_MINUS_SRC_COLOR,
	                            -1,                -1,                    GLS_DST_SRC_ALPHA, GLS_DST_ONE_MINUS_SRC_ALPHA,
	                            GLS_DST_DST_ALPHA, GLS_DST_ONE_MINUS_DST_ALPHA};
	if (factor >= sizeof(table) / sizeof(table[0]) || table[factor] < 0) {
		return false;
	}
	bits |= table[factor];
	return true;
}

bool RB_SharedGuiGLMapAlphaCompare(uint32_t op, uint32_t &glFunc) {
	static const uint32_t table[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
	if (op >= sizeof(table) / sizeof(table[0])) {
		return false;
	}
	glFunc = table[op];
	return true;
}

// Less-or-equal adds no bit because it is what the state word means by default. Function 3 without
// depth write therefore adds GLS_NO_DEPTH_WRITE alone.
bool RB_SharedGuiGLMapDepthFunction(const rendererDepthState_s &depth, int &bits) {
	int add = depth.depthWrite ? 0 : GLS_NO_DEPTH_WRITE;
	switch (depth.depthFunc) {
	case 3: // less-or-equal
		break;
	case 7:
		add |= GLS_DEPTH_ALWAYS;
		break;
	case 2:
		add |= GLS_DEPTH_EQUAL;
		break;
	default:
		return false;
	}
	bits |= add;
	return true;
}

bool RB_SharedGuiGLMapCull(uint32_t cull, int &cullType) {
	switch (cull) {
	case 1:
		cullType = CULL_FRONT;
		return true;
	case 2:
		cullType = CULL_BACK;
		return true;
	case 0:
		cullType = CULL_TWO_SIDED;
		return true;
	default:
		return false;
	}
}

// A set mask bit means the channel is written, while the state bits switch channels off, so the
// sense is inverted. Mask 15 adds nothing and mask 7 adds only GLS_NO_ALPHA.
bool RB_SharedGuiGLMapColourMask(uint32_t mask, int &bits) {
	if (mask > 15) {
		return false;
	}
	static const int off[4] = {GLS_NO_RED, GLS_NO_GREEN, GLS_NO_BLUE, GLS_NO_ALPHA};
	for (int c = 0; c < 4; c++) {
		if ((mask & (1u << c)) == 0) {
			bits |= off[c];
		}
	}
	return true;
}

// Colour is weighted by source alpha, but alpha itself is added in full, so coverage builds up in
// the target. Source alpha 0.5 over 0.5 gives 0.5 + 0.5 x 0.5 = 0.75, where the colour factors
// would give 0.25 + 0.25 = 0.5.
bool RB_SharedGuiGLPremultipliedAlpha(const rendererEvaluatedMaterialPass_s &pass) {
	return pass.srcBlend == RENDERER_BLEND_SRC_ALPHA && pass.dstBlend == RENDERER_BLEND_ONE_MINUS_SRC_ALPHA &&
	       pass.srcAlphaBlend == RENDERER_BLEND_ONE && pass.dstAlphaBlend == RENDERER_BLEND_ONE_MINUS_SRC_ALPHA;
}

// Builds the GL_State word, cull type and alpha function of a pass, or refuses what they cannot
// express. On failure stateBits stays 0, but cullType and alphaFunc may already hold new values,
// so use them only when this returns true.
bool RB_SharedGuiGLBuildPassState(const rendererEvaluatedMaterialPass_s &pass, bool allowSeparateAlpha, bool depthTest,
                                  int &stateBits, int &cullType, uint32_t &alphaFunc) {
	stateBits = 0;
	cullType = CULL_FRONT;
	alphaFunc = GL_ALWAYS;
	if (pass.blendOp != 0 || pass.alphaBlendOp != 0) {
		return false;
	}
	const bool separate = allowSeparateAlpha && RB_SharedGuiGLPremultipliedAlpha(pass);
	// Outside the one premultiplied form, alpha must use the same factors as colour, since the
	// mapped bits carry a single pair.
	if (!separate && (pass.srcAlphaBlend != pass.srcBlend || pass.dstAlphaBlend != pass.dstBlend)) {
		return false;
	}
	const bool opaque = pass.srcBlend == RENDERER_BLEND_ONE && pass.dstBlend == RENDERER_BLEND_ZERO;
	// Blending must be off for ONE/ZERO and on for every other pair. Equal flags mean that the
	// pass contradicts itself.
	if (pass.blendEnabled == opaque) {
		return false;
	}
	int bits = 0;
	if (!RB_SharedGuiGLMapSourceBlend(pass.srcBlend, bits) || !RB_SharedGuiGLMapDestinationBlend(pass.dstBlend, bits)) {
		return false;
	}
	if (pass.depthTest != depthTest) {
		return false;
	}
	const rendererDepthState_s depth = {pass.depthTest, pass.depthWrite, pass.depthFunc};
	if (!RB_SharedGuiGLMapDepthFunction(depth, bits) || !RB_SharedGuiGLMapCull(pass.cull, cullType)) {
		return false;
	}
	if (separate) {
		bits |= GLS_RETAINED_ALPHA;
	}
	if (!RB_SharedGuiGLMapColourMask(pass.colourMask, bits) || !RB_SharedGuiGLMapAlphaCompare(pass.alphaFunc, alphaFunc)) {
		return false;
	}
	stateBits = bits;
	return true;
}

// A pass is enabled exactly when its condition is not zero. Only the condition skip may belong to
// a disabled pass; drawing and the other skips need an enabled one.
bool RB_SharedGuiGLPassDispositionValid(const rendererEvaluatedMaterialPass_s &pass) {
	if (pass.enabled != (pass.condition != 0.0f)) {
		return false;
	}
	switch (pass.skipReason) {
	case RENDERER_PASS_DRAW:
	case RENDERER_PASS_SKIP_ZERO_ONE:
	case RENDERER_PASS_SKIP_ADD_BLACK:
	case RENDERER_PASS_SKIP_ALPHA_TRANSPARENT:
		return pass.enabled;
	case RENDERER_PASS_SKIP_CONDITION:
		return !pass.enabled;
	default:
		return false;
	}
}

// The entry must be of the requested kind and hold at least the given bytes. Its data lives in one
// place: client memory when there is no buffer name, otherwise a GL buffer with no client pointer.
bool RB_SharedGuiGLCacheValid(const vertCache_s *entry, bool indexKind, int64_t bytes) {
	if (entry == nullptr || bytes <= 0 || entry->state == 0 || (entry->isIndex != 0) != indexKind ||
	    entry->offset < 0 || int64_t(entry->size) < bytes) {
		return false;
	}
	if (entry->bufferName == 0) {
		return entry->clientMemory != nullptr;
	}
	return glConfig.hasVertexBuffers && entry->clientMemory == nullptr;
}

// Spreads the 2x3 matrix over a column-major 4x4, giving s' = r0 s + r1 t + r2 and t' = r3 s + r4
// t + r5. Translations of up to 40 either way stay whole: 40.0 is kept, 40.25 becomes 0.25 and
// -41.5 becomes -0.5.
void RB_SharedGuiGLTextureMatrix(const float rows[6], float out[16]) {
	for (int i = 0; i < 16; i++) {
		out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
	}
	// Far translations keep only their fraction: a scroll that ran for hours stays precise.
	auto wrap = [](float v) { return (v < -40.0f || v > 40.0f) ? v - std::trunc(v) : v; };
	out[0] = rows[0];
	out[4] = rows[1];
	out[12] = wrap(rows[2]);
	out[1] = rows[3];
	out[5] = rows[4];
	out[13] = wrap(rows[5]);
}

bool RB_SharedGuiGLWhiteImageUsable() {
	const kaImage *white = globalImages != nullptr ? globalImages->whiteImage : nullptr;
	return white != nullptr && white->texnum != -1 && white->texnum != 0 && !white->defaulted &&
	       white->opts.textureType == TT_2D;
}

// Points the colour array at the surface's per-stage colours when it has them for this stage,
// otherwise at the colours inside the vertices. FinishPass must follow the draw to undo the array
// and the texture environments.
void RB_SharedGuiGLPrepareVertexColor(const drawSurf_s *surf, const srfTriangles_s *tri,
                                      const rendererEvaluatedMaterialPass_s &pass) {
	bool perStage = false;
	// The stages lie one stride apart. With offset 1000, stride 400 and stage 2 the colours start
	// at byte 1800, tightly packed at 4 bytes each. A stage beyond the stored count falls back to
	// the vertex colours.
	if (surf->stageColorCache != nullptr && pass.stageIndex < surf->stageColorCount && surf->stageColorStride > 0) {
		const void *base = R_VertexCacheOffset(CacheAddress(surf->stageColorCache),
		                                       size_t(surf->stageColorOffset) +
		                                           size_t(pass.stageIndex) * size_t(surf->stageColorStride));
		glColorPointer(4, GL_UNSIGNED_BYTE, 0, base);
		perStage = true;
	} else {
		glColorPointer(4, GL_UNSIGNED_BYTE, RB_SHARED_GL_VERTEX_BYTES,
		               R_VertexCacheOffset(CacheAddress(tri->vertexCacheEntry), 12));
	}
	glEnableClientState(GL_COLOR_ARRAY);
	if (pass.vertexColour == 2) {
		GL_SelectTexture(0);
		RB_InverseModulateTexEnv();
	}
	const float *c = pass.colour;
	// The constant colour stage is skipped for per-stage colours, to which the pass colour is not
	// applied, and for plain white, where multiplying would change nothing.
	if (perStage || (c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f && c[3] == 1.0f)) {
		return;
	}
	RB_ConstantColorTextureUnit(c);
}

// Returns to modelview mode because BeginDraw loads its matrix into whichever mode is current.
void RB_SharedGuiGLLoadTextureMatrix(const rendererEvaluatedMaterialPass_s &pass) {
	float m[16];
	RB_SharedGuiGLTextureMatrix(pass.textureMatrix, m);
	glMatrixMode(GL_TEXTURE);
	glLoadMatrixf(m);
	glMatrixMode(GL_MODELVIEW);
}

// Undoes what DrawPass switched on, so the next pass starts from the same state. It expects unit 0
// to be active, since the texture matrix it resets belongs to the active unit.
void RB_SharedGuiGLFinishPass(const rendererEvaluatedMaterialPass_s &pass) {
	glMatrixMode(GL_TEXTURE);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
	if (pass.alphaTest) {
		glDisable(GL_ALPHA_TEST);
	}
	if (pass.polygonOffset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	// Vertex-colour passes may have changed the environment of both units, so each goes back to
	// modulate. Unit 0 is selected last and stays active for the next pass.
	if (pass.vertexColour != 0) {
		glDisableClientState(GL_COLOR_ARRAY);
		GL_SelectTexture(1);
		GL_TexEnv(GL_MODULATE);
		globalImages->BindNull();
		GL_SelectTexture(0);
		GL_TexEnv(GL_MODULATE);
	}
}

// Sets what all passes of a surface share: modelview matrix, scissor and the position and texture
// coordinate arrays. The colour array is left to each pass.
void RB_SharedGuiGLBeginDraw(const viewDef_s *view, const float modelView[16], const drawSurf_s *surf,
                             const srfTriangles_s *tri) {
	glLoadMatrixf(modelView);
	if (r_useScissor.GetBool()) {
		const kaScreenRect &s = surf->clipRect;
		backEnd.currentScissor = s;
		// The clip rectangle is relative to the viewport, so the viewport's origin is added. Its
		// edges are inclusive, hence the + 1: left 10 and right 19 give a width of 10.
		glScissor(view->viewportRect.left + s.left, view->viewportRect.bottom + s.bottom, s.right + 1 - s.left,
		          s.top + 1 - s.bottom);
	}
	const void *verts = CacheAddress(tri->vertexCacheEntry);
	glVertexPointer(3, GL_FLOAT, RB_SHARED_GL_VERTEX_BYTES, verts);
	glTexCoordPointer(2, GL_FLOAT, RB_SHARED_GL_VERTEX_BYTES, R_VertexCacheOffset(verts, 56));
}

// Sets up, draws and cleans up one prepared pass; BeginDraw must have run for the same surface.
void RB_SharedGuiGLDrawPass(const drawSurf_s *surf, const srfTriangles_s *tri, const rbSharedGuiGLPreparedPass_s &p) {
	const rendererEvaluatedMaterialPass_s &pass = *p.pass;
	GL_Cull(p.cullType);
	if (pass.vertexColour != 0) {
		RB_SharedGuiGLPrepareVertexColor(surf, tri, pass);
	} else {
		glDisableClientState(GL_COLOR_ARRAY);
		glColor4fv(pass.colour);
	}
	// Binding and the texture matrix act on the active unit, so unit 0 is selected after the
	// colour setup, whichever unit that left active.
	GL_SelectTexture(0);
	p.image->SetSamplerState(textureFilter_t(p.filter), textureRepeat_t(p.repeat));
	p.image->Bind();
	GL_State(p.stateBits);
	// GLEW leaves this pointer null where the driver lacks the function, and calling it then would
	// crash.
	if (glBlendEquation != nullptr) {
		glBlendEquation(GL_FUNC_ADD);
	}
	if (pass.alphaTest) {
		glEnable(GL_ALPHA_TEST);
		glAlphaFunc(p.alphaFunc, pass.alphaRef);
	}
	if (pass.polygonOffset) {
		glPolygonOffset(pass.polygonOffsetFactor, pass.polygonOffsetUnits);
		glEnable(GL_POLYGON_OFFSET_FILL);
	}
	RB_SharedGuiGLLoadTextureMatrix(pass);
	RB_DrawElementsWithCounters(tri);
	RB_SharedGuiGLFinishPass(pass);
}

void RB_SharedGuiGLRestoreTexturing() {
	glDisable(GL_ALPHA_TEST);
	glDisable(GL_POLYGON_OFFSET_FILL);
	glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	glDisableClientState(GL_COLOR_ARRAY);
	glEnableClientState(GL_VERTEX_ARRAY);
	GL_SelectTexture(0);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glMatrixMode(GL_TEXTURE);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
	GL_TexEnv(GL_MODULATE);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	if (glBlendEquation != nullptr) {
		glBlendEquation(GL_FUNC_ADD);
	}
	glEnable(GL_BLEND);
	glEnable(GL_SCISSOR_TEST);
}

// Leaves a known state for whatever draws next. Depth testing follows the scope: on with the equal
// test after in-world GUIs, off after a root view.
void RB_SharedGuiGLRestoreState(bool inWorld) {
	RB_SharedGuiGLRestoreTexturing();
	if (inWorld) {
		glEnable(GL_DEPTH_TEST);
		GL_State(GLS_DEPTH_EQUAL);
	} else {
		glDisable(GL_DEPTH_TEST);
		GL_State(0);
	}
	glDisable(GL_STENCIL_TEST);
	GL_Cull(CULL_FRONT);
	// BeginDraw loads matrices without updating currentSpace, so the remembered space no longer
	// describes what GL holds and is dropped.
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
}

// Brings GL to the baseline the passes assume. Programs are switched off because a bound one would
// replace the fixed-function texturing and colour that the passes set up.
void RB_SharedGuiGLBeginPasses(bool depthTest) {
	if (glConfig.hasGlsl && glUseProgram != nullptr) {
		glUseProgram(0);
	}
	if (glConfig.hasVertexPrograms) {
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}
	if (glConfig.hasFragmentPrograms) {
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
	}
	glEnable(GL_BLEND);
	if (glBlendEquation != nullptr) {
		glBlendEquation(GL_FUNC_ADD);
	}
	GL_SelectTexture(0);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);
	glDisable(GL_ALPHA_TEST);
	glDisable(GL_POLYGON_OFFSET_FILL);
	if (depthTest) {
		glEnable(GL_DEPTH_TEST);
		glMatrixMode(GL_MODELVIEW);
	} else {
		glDisable(GL_DEPTH_TEST);
	}
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
}

bool RB_DrawSharedGuiView(const viewDef_s *view) { return RB_DrawSharedGuiViewForScope(view, CGDS_ROOT); }

bool RB_DrawSharedInWorldGuiView(const viewDef_s *view) { return RB_DrawSharedGuiViewForScope(view, CGDS_IN_WORLD); }

// Returns true once the view has been drawn and false when nothing was drawn here. The prepared
// view is cleared first, so an early return leaves no entries from an earlier view.
bool RB_DrawSharedGuiViewForScope(const viewDef_s *view, int scope) {
	ClearPrepared(nullptr);
	const int notReady = CGDF_BACKEND_NOT_READY;
	if (view == nullptr) {
		// With no record there is no detail to pass on; 1000000 is what the packer gives for
		// category 1 with no draw or pass.
		R_ClassicGuiDomain_RecordBackendFallback(nullptr, CLASSIC_DOMAIN_GL, notReady, 1000000);
		return false;
	}
	const classicGuiDomainView_s *record =
	    scope == CGDS_IN_WORLD ? R_ClassicGuiDomain_FindInWorldView(view) : R_ClassicGuiDomain_FindRootView(view);
	if (record == nullptr) {
		R_ClassicGuiDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, notReady, 1000000);
		return false;
	}
	// A record already marked as fallen back returns without a second report, which leaves the
	// first reason in place.
	if (record->scope != scope || record->head.state[CLASSIC_DOMAIN_GL] == CLASSIC_DOMAIN_FALLBACK) {
		return false;
	}
	if (!record->head.ready) {
		// The domain's own failure is passed on when it has one, so that the report names the
		// cause and not just that the record was not ready.
		const int reason = record->head.failure != CGDF_NONE ? record->head.failure : notReady;
		R_ClassicGuiDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, reason, record->head.failureDetail);
		return false;
	}
	ClearPrepared(record);
	int32_t detail = 0;
	guiPreflight_c preflight(view, record, scope);
	if (!preflight.Run(detail)) {
		// A failed preflight leaves a partly filled view behind, so the counts go back to 0 before
		// the refusal is reported.
		ClearPrepared(nullptr);
		R_ClassicGuiDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, CGDF_BACKEND_REJECTED, detail);
		return false;
	}
	const bool inWorld = scope == CGDS_IN_WORLD;
	Draw(view, inWorld);
	const rbSharedGuiGLPreparedView_s &p = rbSharedGuiGLPreparedView;
	// Comes after the draw, so a refusal can only warn. The result stays true because the view is
	// already in the target.
	if (!rbSharedGuiGLRecordOwned(view, CLASSIC_DOMAIN_GL, p.drawnPasses, p.skippedPasses)) {
		common->Warning("RB_DrawSharedGuiView: GL ownership coverage rejected after committed draw");
	}
	return true;
}
