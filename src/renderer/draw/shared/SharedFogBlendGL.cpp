/*
 * Draws the fog and blend lights of a view from its domain record, with generated texture
 * coordinates on two texture units. A preflight walks lights, stages and primitives, compares them
 * with the live view and flattens the drawable ones into one global prepared view; the draw then
 * runs down that list without checking it again. Each preflight clears the prepared view and each
 * draw uses it up, so a draw must follow its own preflight with no other in between. The owned
 * route reports fallbacks and claims ownership, while the linear route does neither and can run
 * under the caller's program.
 */
#include "renderer/draw/shared/SharedFogBlendGL.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicPassDomain.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomain.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/shared/SharedDomainGL.h"
#include "renderer/draw/shared/SharedWorldAmbientGL.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

rbClassicFogBlendGLPreparedView_s rbClassicFogBlendGLPreparedView;
// The draw makes its ownership claim through this pointer, so a replacement with the same
// signature can answer in the domain's place.
rbClassicFogBlendGLRecordOwned_t rbClassicFogBlendGLRecordOwned = R_ClassicFogBlendDomain_RecordOwned;

namespace {

// The enter image is read half a texel of its 64 past the middle row.
const float FOG_ENTER_T = 0.5078125f;

bool FbFinite(const float *values, int count) { return RB_SharedGuiGLMatrixValid(values, count); }

// The edges are inclusive, so equal edges are valid and mean one pixel: left 10 and right 10 give
// a width of 1. The extents are computed in 64 bits because the difference of two int32 edges can
// overflow.
bool FbOrderedScissor(const int32_t s[4]) {
	return s[2] >= s[0] && s[3] >= s[1] && int64_t(s[2]) - s[0] + 1 < RB_SHARED_GL_MAX_EXTENT &&
	       int64_t(s[3]) - s[1] + 1 < RB_SHARED_GL_MAX_EXTENT;
}

// Resets the header and leaves the arrays as they are: with the counts at zero nothing reads their
// old entries, and with ready false the draw refuses.
void FbClearPrepared() {
	rbClassicFogBlendGLPreparedView_s &p = rbClassicFogBlendGLPreparedView;
	p.record = nullptr;
	p.view = nullptr;
	p.hash = 0;
	p.numLights = p.numStages = p.numPrimitives = p.numDrawable = 0;
	p.fogLights = p.blendLights = p.noopPrimitives = p.noopStages = p.noopLights = p.nonDrawLights = 0;
	p.ready = p.drawn = false;
}

// Serves one run. It adds to the counters of the global prepared view as it goes, so they must
// have been cleared first, and it stops at the first failure, keeping that failure's packed
// detail. A failed run leaves partial contents for the caller to clear.
class fogBlendPreflight_c {
public:
	fogBlendPreflight_c(const viewDef_s *view, const classicFogBlendDomainView_s *record, bool linear)
	    : view(view), r(*record), linear(linear), p(rbClassicFogBlendGLPreparedView) {}

	// The order matters: the view contract bounds the counts that the light walk loops over, and
	// the totals can be compared only after that walk. The detail is written only on failure.
	bool Run(int32_t &detail) {
		if (!ViewContract() || !ViewState() || !Capabilities() || !Lights() || !Totals()) {
			detail = failure;
			return false;
		}
		return true;
	}

private:
	// Returns false so that a check can end in one expression, as in "!bad || Fail(...)". Indexes
	// left at -1 add nothing to the packed detail.
	bool Fail(int reject, int light = -1, int stage = -1, int primitive = -1) {
		failure = RB_ClassicFogBlend_GLFailureDetail(reject, light, stage, primitive);
		return false;
	}

	bool ViewContract() {
		// The upper limits keep the walk inside the fixed prepared arrays. The two sums make sure
		// that each recorded primitive is either drawable or a no-op, and that the drawable ones
		// split fully into receivers, caps and blend draws.
		const bool bad = r.head.view != view || !r.head.ready || view->world == nullptr || r.numLights < 0 ||
		                 r.numLights > RB_FOG_BLEND_GL_MAX_LIGHTS || r.numSurfaces < 0 ||
		                 r.numSurfaces > RB_FOG_BLEND_GL_MAX_SURFACES || r.numStages < 0 ||
		                 r.numStages > RB_FOG_BLEND_GL_MAX_STAGES || r.numPrimitives < 0 ||
		                 r.numPrimitives > RB_FOG_BLEND_GL_MAX_PRIMITIVES ||
		                 r.drawablePrimitives + r.noopPrimitives != r.numPrimitives ||
		                 r.drawablePrimitives != r.fogReceivers + r.fogCaps + r.blendDraws;
		return !bad || Fail(RBFB_VIEW_CONTRACT);
	}

	bool ViewState() {
		// A linear run skips the test of the current render target; the remaining conditions hold
		// for both routes.
		bool bad = !ClassicPassDomain_PlainViewKind(view) ||
		           (view->viewFlags & ~RB_SHARED_GL_VIEW_FLAGS) != 0 || (!linear && !RB_SharedDomainTargetAllowed());
		bad = bad || r_skipFogLights.GetBool() || r_showOverDraw.GetInteger() != 0 ||
		      r_singleTriangle.GetInteger() != 0 || r_skipRender.GetBool() || r_skipRenderContext.GetBool();
		// The record was built for these switches; a change since means other primitives.
		bad = bad || r.skipBlend != r_skipBlendLights.GetBool() || r.useScissor != r_useScissor.GetBool();
		bad = bad || !RB_SharedGuiGLViewCopiesMatch(view, r.viewport, r.scissor, r.projection);
		return !bad || Fail(RBFB_VIEW_STATE);
	}

	bool Capabilities() {
		// Two units are the minimum because each primitive samples two images in one pass: fog and
		// fog enter, or projection and falloff.
		const bool bad = !glConfig.isInitialized || globalImages == nullptr || glConfig.maxTextureUnits < 2 ||
		                 glConfig.maxTextureImageUnits < 2 || glConfig.maxTextureCoords < 2;
		return !bad || Fail(RBFB_GL_CAPS);
	}

	bool Lights() {
		// Both cursors start at the view's own offsets into the pools, and the lights then have to
		// use up the ranges in order, without gaps or overlaps.
		nextStage = r.firstStage;
		nextPrimitive = r.firstPrimitive;
		for (int i = 0; i < r.numLights; i++) {
			if (!Light(i)) {
				return false;
			}
		}
		return true;
	}

	// A child range starts where the previous one ended and stays inside the view's.
	static bool FollowsOn(int first, int count, int &next, int viewFirst, int viewCount) {
		if (count < 0) {
			return false;
		}
		// An empty range passes whatever its start says and leaves the cursor where it was.
		if (count == 0) {
			return true;
		}
		if (first != next || first < viewFirst || int64_t(first) + count > int64_t(viewFirst) + viewCount) {
			return false;
		}
		// With the cursor at 10, a range starting at 10 with 3 entries moves it to 13; the next
		// non-empty range must start at 13, and 12 or 14 would be refused.
		next = first + count;
		return true;
	}

	// Checks the light's own fields first, then walks its stages and recounts what they hold.
	// Counters already raised when a later check fails do no harm, since a failed preflight clears
	// them.
	bool Light(int i) {
		const classicFogBlendDomainLight_s *light = R_ClassicFogBlendDomain_ViewLight(&r, i);
		if (light == nullptr) {
			return Fail(RBFB_LIGHT, i);
		}
		const classicFogBlendDomainLight_s &l = *light;
		int receiverSum = 0;
		bool receiversBad = false;
		for (int k = 0; k < CLASSIC_FOG_BLEND_NUM_RECEIVERS; k++) {
			receiversBad = receiversBad || l.receivers[k] < 0;
			receiverSum += l.receivers[k];
		}
		// The receiver counts are of the light's surfaces (a fog cap is no surface, a blend light
		// has one primitive per surface and stage).
		const bool bad = (l.kind != CFBK_FOG && l.kind != CFBK_BLEND) || l.disposition < CFBL_DRAW ||
		                 l.disposition > CFBL_MISSING_GLOBAL_CHAIN ||
		                 !FollowsOn(l.firstStage, l.numStages, nextStage, r.firstStage, r.numStages) ||
		                 !FollowsOn(l.firstPrimitive, l.numPrimitives, nextPrimitive, r.firstPrimitive,
		                            r.numPrimitives) ||
		                 l.drawablePrimitives < 0 || l.noopPrimitives < 0 ||
		                 l.drawablePrimitives + l.noopPrimitives != l.numPrimitives ||
		                 l.drawablePrimitives != l.fogReceivers + l.fogCaps + l.blendDraws ||
		                 !FbFinite(&l.lightProject[0][0], 16) || !FbFinite(l.fogPlane, 4) ||
		                 !FbFinite(&l.fogPlanes[0][0], 16) || !FbFinite(l.fogColor, 4) || receiversBad ||
		                 receiverSum != l.numSurfaces;
		if (bad) {
			return Fail(RBFB_LIGHT, i);
		}
		(l.kind == CFBK_FOG ? p.fogLights : p.blendLights)++;
		// A light that does not draw still has its stages walked below, because its no-op stages
		// and primitives are part of the totals compared at the end.
		if (l.disposition != CFBL_DRAW) {
			p.nonDrawLights++;
			p.noopLights++;
		}
		// The tallies are per light, and its first stage must start at the light's first
		// primitive.
		lightCounts = {};
		stageNext = l.firstPrimitive;
		for (int s = 0; s < l.numStages; s++) {
			if (!Stage(l, i, s)) {
				return false;
			}
		}
		// The sums above show only that the light's numbers agree with each other. This compares
		// them with what the walk really found.
		const bool countsOff = lightCounts.drawable != l.drawablePrimitives || lightCounts.noop != l.noopPrimitives ||
		                       lightCounts.primitives != l.numPrimitives || lightCounts.fogReceivers != l.fogReceivers ||
		                       lightCounts.fogCaps != l.fogCaps || lightCounts.blend != l.blendDraws ||
		                       lightCounts.activeStages != l.activeStages || lightCounts.noopStages != l.noopStages;
		if (countsOff) {
			return Fail(RBFB_COUNTS, i);
		}
		p.numLights++;
		return true;
	}

	// Prepares one stage and all its primitives. The stage slot is filled before the primitives
	// are checked, because each prepared primitive stores a pointer to it.
	bool Stage(const classicFogBlendDomainLight_s &l, int i, int s) {
		const classicFogBlendDomainLightStage_s *stage = R_ClassicFogBlendDomain_LightStage(&l, s);
		const bool fog = l.kind == CFBK_FOG;
		if (stage == nullptr) {
			return Fail(RBFB_STAGE, i, s);
		}
		const classicFogBlendDomainLightStage_s &st = *stage;
		// The light field is an index into the whole pool, hence the view's first light plus i. A
		// stage with primitives must start where the previous one ended and stay inside the
		// light's range.
		const bool bad = st.light != r.firstLight + i || st.disposition < CFBS_DRAW ||
		                 st.disposition > CFBS_MISSING_GLOBAL_CHAIN || st.numPrimitives < 0 ||
		                 st.drawablePrimitives + st.noopPrimitives != st.numPrimitives ||
		                 (st.numPrimitives > 0 && (st.firstPrimitive != stageNext ||
		                                           int64_t(stageNext) + st.numPrimitives >
		                                               int64_t(l.firstPrimitive) + l.numPrimitives)) ||
		                 !FbFinite(st.color, 4) || !FbFinite(&st.textureMatrix[0][0], 8) ||
		                 !FbFinite(&st.alphaReference, 1) || !FbFinite(&st.condition, 1) || st.fogStage != fog;
		if (bad) {
			return Fail(RBFB_STAGE, i, s);
		}
		if (p.numStages >= RB_FOG_BLEND_GL_MAX_STAGES) {
			return Fail(RBFB_STAGE, i, s);
		}
		// The array has a fixed place, so pointers into it stay valid. The count goes up only at
		// the end of the stage; until then the slot belongs to no finished stage.
		rbClassicFogBlendGLPreparedStage_s &prepared = p.stages[p.numStages];
		prepared = {&st, nullptr, nullptr, nullptr, nullptr};
		// The images stay null for a stage that does not draw, so its textures are not validated
		// and missing ones do not reject the view.
		if (st.disposition != CFBS_DRAW) {
			lightCounts.noopStages++;
			p.noopStages++;
		} else {
			lightCounts.activeStages++;
			if (!StageTextures(l, st, prepared)) {
				return Fail(RBFB_TEXTURES, i, s);
			}
		}
		// Starts at the lowest receiver class, so the first primitive may be of any class and
		// later ones may not go back to a lower one.
		int drawable = 0, noop = 0, previousReceiver = CFBR_GLOBAL;
		for (int k = 0; k < st.numPrimitives; k++) {
			if (!Primitive(l, st, prepared, i, s, st.firstPrimitive + k, previousReceiver, drawable, noop)) {
				return false;
			}
		}
		if (drawable != st.drawablePrimitives || noop != st.noopPrimitives) {
			return Fail(RBFB_COUNTS, i, s);
		}
		stageNext += st.numPrimitives;
		p.numStages++;
		return true;
	}

	bool StageTextures(const classicFogBlendDomainLight_s &l, const classicFogBlendDomainLightStage_s &st,
	                   rbClassicFogBlendGLPreparedStage_s &prepared) {
		// Handles kept in both the light and the stage must agree before they are resolved. The
		// projection image has no copy in the light, so it is only validated.
		if (l.kind == CFBK_FOG) {
			return st.fog == l.fogTexture && st.fogEnter == l.fogEnterTexture &&
			       RB_ClassicFogBlend_GLValidateTexture(st.fog, prepared.fog) &&
			       RB_ClassicFogBlend_GLValidateTexture(st.fogEnter, prepared.fogEnter);
		}
		return st.falloff == l.falloffTexture && RB_ClassicFogBlend_GLValidateTexture(st.image, prepared.projection) &&
		       RB_ClassicFogBlend_GLValidateTexture(st.falloff, prepared.falloff);
	}

	bool Primitive(const classicFogBlendDomainLight_s &l, const classicFogBlendDomainLightStage_s &st,
	               const rbClassicFogBlendGLPreparedStage_s &prepared, int i, int s, int pool, int &previousReceiver,
	               int &drawable, int &noop) {
		// The pool position is turned into one relative to the view: with a first primitive of 40,
		// pool entry 43 is index 3, which is also the number put in the failure detail.
		const int index = pool - r.firstPrimitive;
		const classicFogBlendDomainPrimitive_s *primitive = R_ClassicFogBlendDomain_ViewPrimitive(&r, index);
		if (primitive == nullptr) {
			return Fail(RBFB_COUNTS, i, s);
		}
		const classicFogBlendDomainPrimitive_s &pr = *primitive;
		if (pr.light != r.firstLight + i || pr.stage != l.firstStage + s) {
			return Fail(RBFB_COUNTS, i, s);
		}
		const bool fog = l.kind == CFBK_FOG;
		// The frustum class and the cap kind imply each other in a fog light, and a blend light
		// may have neither. As the highest class allowed, the frustum also puts a cap after the
		// stage's other receivers.
		const bool frustum = pr.receiver == CFBR_FRUSTUM;
		const bool kindFits = fog ? ((pr.kind == CFBP_FOG_RECEIVER && !frustum) || (pr.kind == CFBP_FOG_CAP && frustum))
		                          : (pr.kind == CFBP_BLEND_RECEIVER && !frustum);
		const bool bad = pr.receiver < CFBR_GLOBAL || pr.receiver > CFBR_FRUSTUM || pr.receiver < previousReceiver ||
		                 int(pr.disposition) != int(st.disposition) || !kindFits || !FbFinite(pr.modelMatrix, 16) ||
		                 !FbFinite(pr.modelViewMatrix, 16) || !FbFinite(&pr.blendPlanes[0][0], 16) ||
		                 !FbFinite(&pr.fogTexgen[0][0][0], 16);
		if (bad) {
			return Fail(RBFB_PRIMITIVE, i, s, index);
		}
		if (!FbOrderedScissor(pr.scissor)) {
			return Fail(RBFB_SCISSOR, i, s, index);
		}
		previousReceiver = pr.receiver;
		lightCounts.primitives++;
		// A no-op is counted and left before its geometry is looked at, so unusable geometry on it
		// does not reject the view. Its scissor and matrices have been checked all the same.
		if (pr.disposition != CFBD_DRAW) {
			noop++;
			lightCounts.noop++;
			p.noopPrimitives++;
			return true;
		}
		if (!Geometry(pr)) {
			return Fail(RBFB_GEOMETRY, i, s, index);
		}
		if (p.numDrawable >= RB_FOG_BLEND_GL_MAX_PRIMITIVES) {
			return Fail(RBFB_COUNTS, i, s, index);
		}
		// The slot becomes part of the list only when the count goes up below, after the state has
		// been mapped. A refused state therefore leaves no counted entry.
		rbClassicFogBlendGLPreparedPrimitive_s &out = p.primitives[p.numDrawable];
		out.primitive = &pr;
		out.stage = &prepared;
		out.geometry = pr.geometry;
		if (!State(st, pr, out)) {
			return Fail(RBFB_STATE, i, s, index);
		}
		p.numDrawable++;
		drawable++;
		lightCounts.drawable++;
		switch (pr.kind) {
		case CFBP_FOG_RECEIVER:
			lightCounts.fogReceivers++;
			break;
		case CFBP_FOG_CAP:
			lightCounts.fogCaps++;
			break;
		default:
			lightCounts.blend++;
			break;
		}
		return true;
	}

	// The recorded counts must equal those of the live triangles, so geometry that has changed
	// size since the record was built is refused. Indexes must form whole triangles.
	bool Geometry(const classicFogBlendDomainPrimitive_s &pr) {
		const srfTriangles_s *tri = pr.geometry;
		if (tri == nullptr || pr.numVertices < 1 || pr.numVertices != tri->numVerts || pr.numVertices >= RB_SHARED_GL_MAX_VERTS ||
		    pr.numIndexes < 1 || pr.numIndexes % 3 != 0 || pr.numIndexes != tri->numIndexes ||
		    pr.numIndexes >= RB_SHARED_GL_MAX_INDEXES || pr.reserved0 != 0 || pr.reserved1 != 0 || tri->deformedCopy) {
			return false;
		}
		// A surface must still point at the same triangles and have no deformed replacement. Only
		// a fog cap may come without a surface, as its geometry does not belong to one.
		if (pr.surface != nullptr) {
			if (pr.surface->triangles != tri || pr.surface->preDeformTriangles != nullptr ||
			    !RB_EnsurePackedClassicDrawCaches(pr.surface, false)) {
				return false;
			}
		} else if (pr.kind != CFBP_FOG_CAP) {
			return false;
		}
		return RB_SharedGuiGLCheckCaches(tri, pr.numVertices, pr.numIndexes) == RBSG_GEOMETRY_OK;
	}

	static bool State(const classicFogBlendDomainLightStage_s &st, const classicFogBlendDomainPrimitive_s &pr,
	                  rbClassicFogBlendGLPreparedPrimitive_s &out) {
		out.stateBits = 0;
		out.cullType = CULL_FRONT;
		out.alphaFunc = GL_ALWAYS;
		// Only one pair of blend factors goes into the state bits, so separate alpha factors could
		// not be expressed and must equal the colour ones.
		if (st.colorOp != CFB_BLEND_OP_ADD || st.alphaOp != CFB_BLEND_OP_ADD || st.srcAlpha != st.srcColor ||
		    st.dstAlpha != st.dstColor) {
			return false;
		}
		// The blend flag must be the opposite of opaque: factors one and zero with blending on are
		// refused, and so is any other pair with blending off.
		const bool opaque = st.srcColor == CFB_BLEND_ONE && st.dstColor == CFB_BLEND_ZERO;
		if (st.blendEnable == opaque || st.srcColor < 0 || st.dstColor < 0) {
			return false;
		}
		int bits = 0;
		// The mapping functions take unsigned values, so negative fields are refused before their
		// cast value is looked up. The bits gather in a local and reach the output only when every
		// part has mapped.
		const rendererDepthState_s depth = {pr.depthTest, pr.depthWrite, uint32_t(pr.depthCompare)};
		if (!RB_SharedGuiGLMapSourceBlend(uint32_t(st.srcColor), bits) ||
		    !RB_SharedGuiGLMapDestinationBlend(uint32_t(st.dstColor), bits) || pr.depthCompare < 0 ||
		    !RB_SharedWorldAmbientGLMapDepth(depth, bits) || pr.cull < 0 ||
		    !RB_SharedGuiGLMapCull(uint32_t(pr.cull), out.cullType) || st.colorMask < 0 ||
		    !RB_SharedGuiGLMapColourMask(uint32_t(st.colorMask), bits)) {
			return false;
		}
		// The compare operator is read only with the alpha test on; otherwise the function stays
		// at always pass.
		if (st.alphaTest && (st.alphaCompare < 0 || !RB_SharedGuiGLMapAlphaCompare(uint32_t(st.alphaCompare), out.alphaFunc))) {
			return false;
		}
		out.stateBits = bits;
		return true;
	}

	// The last comparison covers the whole view. Per-light counts can all be right while the
	// view's header disagrees, and the ownership claim later depends on these totals.
	bool Totals() {
		const bool bad = p.numLights != r.numLights || p.numStages != r.numStages ||
		                 p.fogLights != r.fogLights || p.blendLights != r.blendLights || p.noopLights != r.noopLights ||
		                 p.noopStages != r.noopStages || p.numDrawable != r.drawablePrimitives ||
		                 p.noopPrimitives != r.noopPrimitives || fogReceivers() != r.fogReceivers ||
		                 fogCaps() != r.fogCaps || blend() != r.blendDraws;
		return !bad || Fail(RBFB_COUNTS);
	}

	// Counts from the prepared list itself, so the result reflects what the draw will go through
	// and not a separate tally.
	int Count(int kind) const {
		int n = 0;
		for (int k = 0; k < p.numDrawable; k++) {
			n += p.primitives[k].primitive->kind == kind ? 1 : 0;
		}
		return n;
	}
	int fogReceivers() const { return Count(CFBP_FOG_RECEIVER); }
	int fogCaps() const { return Count(CFBP_FOG_CAP); }
	int blend() const { return Count(CFBP_BLEND_RECEIVER); }

	struct lightCounts_s {
		int primitives, drawable, noop, fogReceivers, fogCaps, blend, activeStages, noopStages;
	};

	const viewDef_s *view;
	const classicFogBlendDomainView_s &r;
	bool linear;
	rbClassicFogBlendGLPreparedView_s &p;
	int32_t failure = 0;
	// Where the next light's stages and primitives, and the next stage's primitives, must start.
	int nextStage = 0, nextPrimitive = 0, stageNext = 0;
	lightCounts_s lightCounts = {};
};

// The view's record with a ready preflight, or false with nothing recorded.
bool FbRunPreflight(const viewDef_s *view, const classicFogBlendDomainView_s *record, bool linear, int32_t &detail) {
	fogBlendPreflight_c preflight(view, record, linear);
	if (!preflight.Run(detail)) {
		FbClearPrepared();
		return false;
	}
	// The header is filled only after a full pass. The stored hash lets the draw notice a record
	// whose contents were rebuilt at the same address.
	rbClassicFogBlendGLPreparedView_s &p = rbClassicFogBlendGLPreparedView;
	p.record = record;
	p.view = view;
	p.hash = record->head.hash;
	p.numPrimitives = record->numPrimitives;
	p.ready = true;
	return true;
}

void FbLoadPlane(GLenum coord, const float plane[4]) {
	glTexGenf(coord, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
	glTexGenfv(coord, GL_OBJECT_PLANE, plane);
}

// The unit's coordinate array and every texgen off, then the image with its own sampler state.
void FbBeginUnit(int unit, kaImage *image) {
	// The unit is selected first because the calls below act on the current unit. Callers then
	// enable just the generated coordinates they need.
	GL_SelectTexture(unit);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisable(GL_TEXTURE_GEN_S);
	glDisable(GL_TEXTURE_GEN_T);
	glDisable(GL_TEXTURE_GEN_R);
	glDisable(GL_TEXTURE_GEN_Q);
	image->SetSamplerState(image->filter, image->repeat);
	image->Bind();
	GL_TexEnv(GL_MODULATE);
}

// Goes back to the model-view mode, because the draw loop loads each primitive's matrix without
// selecting a mode.
void FbIdentityTextureMatrix() {
	glMatrixMode(GL_TEXTURE);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
}

// The entry point is null where the driver does not provide it, and the coordinate is then left as
// it is.
void FbUnitOneTexCoord(float s, float t) {
	if (glMultiTexCoord2f != nullptr) {
		glMultiTexCoord2f(GL_TEXTURE1, s, t);
	}
}

// Multiplies the projected light image by the falloff image and the stage colour. Unit 1 is set up
// first so that unit 0 is the selected one at the end, where the texture matrix is loaded.
void DrawBlendPrimitive(const classicFogBlendDomainPrimitive_s &pr, const rbClassicFogBlendGLPreparedStage_s &ps) {
	const classicFogBlendDomainLightStage_s &st = *ps.stage;
	FbBeginUnit(1, ps.falloff);
	glEnable(GL_TEXTURE_GEN_S);
	FbLoadPlane(GL_S, pr.blendPlanes[3]);
	FbUnitOneTexCoord(0.0f, 0.5f);
	FbBeginUnit(0, ps.projection);
	glEnable(GL_TEXTURE_GEN_S);
	glEnable(GL_TEXTURE_GEN_T);
	// Generating Q makes the lookup projective: S 6 and T 2 with Q 4 read the image at (1.5, 0.5).
	glEnable(GL_TEXTURE_GEN_Q);
	FbLoadPlane(GL_S, pr.blendPlanes[0]);
	FbLoadPlane(GL_T, pr.blendPlanes[1]);
	FbLoadPlane(GL_Q, pr.blendPlanes[2]);
	float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// The matrix is column-major and works before the division by Q, so the offset is put in the
	// fourth column, where it is multiplied by Q. A scale of 2 and offset of 0.5 turn S 6, Q 4
	// into (12 + 2) / 4 = 3.5, the same as 2 x 1.5 + 0.5.
	if (st.hasTextureMatrix) {
		m[0] = st.textureMatrix[0][0];
		m[4] = st.textureMatrix[0][1];
		m[12] = st.textureMatrix[0][3];
		m[1] = st.textureMatrix[1][0];
		m[5] = st.textureMatrix[1][1];
		m[13] = st.textureMatrix[1][3];
	}
	glMatrixMode(GL_TEXTURE);
	glLoadMatrixf(m);
	glMatrixMode(GL_MODELVIEW);
	glColor4fv(st.color);
}

// Both images take S and T from the primitive's own planes, with identity texture matrices so that
// no earlier matrix shifts them.
void DrawFogPrimitive(const classicFogBlendDomainPrimitive_s &pr, const rbClassicFogBlendGLPreparedStage_s &ps) {
	FbBeginUnit(0, ps.fog);
	FbIdentityTextureMatrix();
	glEnable(GL_TEXTURE_GEN_S);
	glEnable(GL_TEXTURE_GEN_T);
	FbLoadPlane(GL_S, pr.fogTexgen[0][0]);
	FbLoadPlane(GL_T, pr.fogTexgen[0][1]);
	glTexCoord2f(0.5f, 0.5f);
	FbBeginUnit(1, ps.fogEnter);
	FbIdentityTextureMatrix();
	glEnable(GL_TEXTURE_GEN_S);
	glEnable(GL_TEXTURE_GEN_T);
	FbLoadPlane(GL_S, pr.fogTexgen[1][0]);
	FbLoadPlane(GL_T, pr.fogTexgen[1][1]);
	// The enter plane's S is constant: the view origin's distance to the fog's entry plane.
	FbUnitOneTexCoord(pr.fogTexgen[1][0][3], FOG_ENTER_T);
	GL_SelectTexture(0);
	// The stage's alpha is replaced by 1, which leaves the alpha of the result to the two
	// modulated images.
	const float *c = ps.stage->color;
	glColor4f(c[0], c[1], c[2], 1.0f);
}

void FbRestoreState() {
	// Counts down so that unit 0 is the selected one afterwards.
	for (int unit = 1; unit >= 0; unit--) {
		GL_SelectTexture(unit);
		RB_ClearUnitTexGenAndMatrix();
		globalImages->BindNull();
	}
	glDisable(GL_ALPHA_TEST);
	glDisableClientState(GL_COLOR_ARRAY);
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	if (glBlendEquation != nullptr) {
		glBlendEquation(GL_FUNC_ADD);
	}
	GL_Cull(CULL_FRONT);
	// The draw turned the stencil test off. Forgetting the current space keeps a later drawer from
	// taking the last primitive's matrix for its own.
	glEnable(GL_STENCIL_TEST);
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
}

} // namespace

// The indexes are stored plus one, so 0 means none, and are clamped at 255, 1023 and 4095. Reject
// 3 with light 0, stage 1 and primitive 4 gives 300000000 + 1000000 + 2 x 4096 + 5 = 301008197.
// Adding in 64 bits keeps the largest int from wrapping.
int32_t RB_ClassicFogBlend_GLFailureDetail(int reject, int light, int stage, int primitive) {
	const int64_t l = std::clamp<int64_t>(int64_t(light) + 1, 0, 255);
	const int64_t s = std::clamp<int64_t>(int64_t(stage) + 1, 0, 1023);
	const int64_t n = std::clamp<int64_t>(int64_t(primitive) + 1, 0, 4095);
	return int32_t(int64_t(reject) * 100000000 + l * 1000000 + s * 4096 + n);
}

// The image is null after any failure, so a caller cannot pick up an earlier one.
bool RB_ClassicFogBlend_GLValidateTexture(uint64_t handle, kaImage *&image) {
	image = nullptr;
	if (handle == 0) {
		return false;
	}
	const classicFogBlendDomainTexture_s *entry = R_ClassicFogBlendDomain_ResolveTexture(handle);
	if (entry == nullptr || entry->handle != handle || entry->image == nullptr || !entry->loaded ||
	    entry->defaulted || entry->dynamic || entry->textureObject < 0) {
		return false;
	}
	const kaImage *img = entry->image;
	// The entry is then compared with the live image: a different texture object or identity stamp
	// means the image is no longer the one that was recorded.
	if (img->texnum != entry->textureObject || img->defaulted || img->opts.textureType != TT_2D ||
	    ClassicDomain_ImageIdentityStamp(img) != entry->identityStamp) {
		return false;
	}
	image = const_cast<kaImage *>(img);
	return true;
}

bool RB_ClassicFogBlend_GLPreflight(const viewDef_s *view, const classicFogBlendDomainView_s *record,
                                    int32_t &detail, bool linear) {
	// Clearing comes before the null test, so even a call without a view or record leaves nothing
	// that can be drawn. This function reports only through detail; recording a fallback is up to
	// the caller.
	FbClearPrepared();
	detail = 0;
	if (view == nullptr || record == nullptr) {
		detail = RB_ClassicFogBlend_GLFailureDetail(RBFB_VIEW_CONTRACT, -1, -1, -1);
		return false;
	}
	return FbRunPreflight(view, record, linear, detail);
}

bool RB_ClassicFogBlend_PreflightView(const viewDef_s *view) {
	FbClearPrepared();
	const int notReady = CFBF_BACKEND_NOT_READY;
	const classicFogBlendDomainView_s *record = view != nullptr ? R_ClassicFogBlendDomain_FindView(view) : nullptr;
	if (record == nullptr) {
		R_ClassicFogBlendDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, notReady, 100000000);
		return false;
	}
	// The fallback is already on record for this backend, so it is not reported a second time.
	if (record->head.state[CLASSIC_DOMAIN_GL] == CLASSIC_DOMAIN_FALLBACK) {
		return false;
	}
	if (!record->head.ready) {
		// A record that failed while being built passes on its own reason and detail; the general
		// not-ready reason is used only when it names none.
		const int reason = record->head.failure != CFBF_NONE ? record->head.failure : notReady;
		R_ClassicFogBlendDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, reason, record->head.failureDetail);
		return false;
	}
	int32_t detail = 0;
	if (!RB_ClassicFogBlend_GLPreflight(view, record, detail, false)) {
		R_ClassicFogBlendDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, CFBF_BACKEND_REJECTED, detail);
		return false;
	}
	return true;
}

// Records nothing and does not look at the record's backend state, so a view that has fallen back
// on the owned route can still be drawn here if its record is ready.
bool RB_ClassicFogBlend_PreflightLinearView(const viewDef_s *view) {
	FbClearPrepared();
	const classicFogBlendDomainView_s *record = view != nullptr ? R_ClassicFogBlendDomain_FindView(view) : nullptr;
	if (record == nullptr || !record->head.ready) {
		return false;
	}
	int32_t detail = 0;
	return RB_ClassicFogBlend_GLPreflight(view, record, detail, true);
}

bool RB_ClassicFogBlend_GLDrawPreparedView(const viewDef_s *view, bool recordOwnership, uint32_t program,
                                           int mvpLocation, int fogFlagLocation) {
	rbClassicFogBlendGLPreparedView_s &p = rbClassicFogBlendGLPreparedView;
	const classicFogBlendDomainView_s *record = view != nullptr ? R_ClassicFogBlendDomain_FindView(view) : nullptr;
	// The record is looked up again and must be the one prepared, with the same hash. This also
	// refuses a second draw from one preflight.
	if (!p.ready || p.drawn || p.view != view || p.record == nullptr || p.record != record ||
	    p.record->head.hash != p.hash) {
		common->Warning("RB_ClassicFogBlend_DrawOwnedView: committed view lost its prepared transaction");
		return false;
	}
	// Set before the first GL call, so the prepared view counts as used even when the ownership
	// claim fails later.
	p.drawn = true;
	RB_LogComment("---------- RB_ClassicFogBlend_DrawOwnedView ----------\n");
	if (glConfig.hasGlsl && glUseProgram != nullptr) {
		glUseProgram(program);
	}
	if (glConfig.hasVertexPrograms) {
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}
	if (glConfig.hasFragmentPrograms) {
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
	}
	glEnable(GL_DEPTH_TEST);
	glEnable(GL_BLEND);
	if (glBlendEquation != nullptr) {
		glBlendEquation(GL_FUNC_ADD);
	}
	glDisable(GL_STENCIL_TEST);
	glDisableClientState(GL_COLOR_ARRAY);
	glEnableClientState(GL_VERTEX_ARRAY);
	const bool useProgram = program != 0 && glConfig.hasGlsl;
	int32_t fogReceivers = 0, fogCaps = 0, blend = 0;
	for (int k = 0; k < p.numDrawable; k++) {
		const rbClassicFogBlendGLPreparedPrimitive_s &prepared = p.primitives[k];
		const classicFogBlendDomainPrimitive_s &pr = *prepared.primitive;
		// Caps count as fog here, since only a blend receiver uses the projection and falloff
		// images.
		const bool fog = pr.kind != CFBP_BLEND_RECEIVER;
		glLoadMatrixf(pr.modelViewMatrix);
		if (useProgram) {
			float mvp[16];
			// A program gets the combined matrix as a uniform. Negative locations are skipped, so
			// it need not have both uniforms.
			myGlMultMatrix(pr.modelViewMatrix, view->projectionMat, mvp);
			if (mvpLocation >= 0) {
				glUniformMatrix4fv(mvpLocation, 1, GL_FALSE, mvp);
			}
			if (fogFlagLocation >= 0) {
				glUniform1f(fogFlagLocation, fog ? 1.0f : 0.0f);
			}
		}
		if (p.record->useScissor) {
			// The edges are relative to the viewport and inclusive: with the viewport at 100,
			// edges 10 and 19 give x 110 and width 10. The back end's copy is kept in step with
			// the GL scissor.
			const int32_t *s = pr.scissor;
			backEnd.currentScissor.left = int16_t(s[0]);
			backEnd.currentScissor.bottom = int16_t(s[1]);
			backEnd.currentScissor.right = int16_t(s[2]);
			backEnd.currentScissor.top = int16_t(s[3]);
			glScissor(view->viewportRect.left + s[0], view->viewportRect.bottom + s[1], s[2] + 1 - s[0],
			          s[3] + 1 - s[1]);
		}
		const srfTriangles_s *tri = prepared.geometry;
		// The buffer is bound first because the vertex pointer refers to the buffer bound when it
		// is set. Only positions are supplied, as texture coordinates are generated or constant.
		vertexCache.BindArrayBuffer(uint32_t(tri->vertexCacheEntry->bufferName));
		glVertexPointer(3, GL_FLOAT, RB_SHARED_GL_VERTEX_BYTES, vertexCache.Position(tri->vertexCacheEntry));
		GL_State(prepared.stateBits);
		GL_Cull(prepared.cullType);
		const classicFogBlendDomainLightStage_s &st = *prepared.stage->stage;
		if (st.alphaTest) {
			glEnable(GL_ALPHA_TEST);
			glAlphaFunc(prepared.alphaFunc, st.alphaReference);
		} else {
			glDisable(GL_ALPHA_TEST);
		}
		if (fog) {
			DrawFogPrimitive(pr, *prepared.stage);
			(pr.kind == CFBP_FOG_CAP ? fogCaps : fogReceivers)++;
		} else {
			DrawBlendPrimitive(pr, *prepared.stage);
			blend++;
		}
		RB_DrawElementsWithCounters(tri);
	}
	// State is put back before the claim, so it is the same whether ownership is claimed, refused
	// or not asked for.
	FbRestoreState();
	if (!recordOwnership) {
		return true;
	}
	// The drawn counts come from this loop and the no-op counts from the preflight. False here
	// does not mean that nothing was drawn: the primitives are already in the target.
	if (!rbClassicFogBlendGLRecordOwned(view, CLASSIC_DOMAIN_GL, fogReceivers, fogCaps, blend, p.noopPrimitives,
	                                    p.noopStages, p.noopLights)) {
		common->Warning("RB_ClassicFogBlend_DrawOwnedView: GL ownership coverage rejected after committed draw "
		                "(lights=%d stages=%d primitives=%d fogReceivers=%d fogCaps=%d blend=%d noopPrimitives=%d "
		                "noopStages=%d noopLights=%d hash=%llu)",
		                p.numLights, p.numStages, p.numPrimitives, fogReceivers, fogCaps, blend, p.noopPrimitives,
		                p.noopStages, p.noopLights, (unsigned long long)p.hash);
		return false;
	}
	return true;
}

bool RB_ClassicFogBlend_DrawOwnedView(const viewDef_s *view) {
	// Program 0 selects the fixed pipeline, and the negative locations go unused.
	return RB_ClassicFogBlend_GLDrawPreparedView(view, true, 0, -1, -1);
}

bool RB_ClassicFogBlend_DrawLinearView(const viewDef_s *view, uint32_t program, int mvpLocation, int fogFlagLocation) {
	// This route may run outside the view's normal drawing, so it sets the back end's view and
	// loads the projection itself. The current space is forgotten before and after, because the
	// matrices on either side belong to different drawing.
	const viewDef_s *saved = backEnd.viewDef;
	backEnd.viewDef = view;
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	if (view != nullptr) {
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(view->projectionMat);
		glMatrixMode(GL_MODELVIEW);
	}
	// A null view also gets here and is refused by the draw, so the program reset and the restore
	// below run in every case.
	const bool drawn = RB_ClassicFogBlend_GLDrawPreparedView(view, false, program, mvpLocation, fogFlagLocation);
	if (glConfig.hasGlsl && glUseProgram != nullptr) {
		glUseProgram(0);
	}
	backEnd.viewDef = saved;
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	return drawn;
}
