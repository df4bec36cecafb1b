/*
 * Counts a light's shadow volumes into the stencil buffer. The pass sets blending, polygon offset,
 * depth bounds and stencil state once, walks the chain with RB_T_Shadow, and leaves a stencil test
 * that lets later drawing through only where the count is not above 128. For each surface
 * RB_T_Shadow points GL at the volume's vertexes, picks an index count and issues between one and
 * four draws. The rb_ globals carry the pass's decisions to the surfaces, so they are set before
 * the chain is walked.
 */
#include "renderer/draw/view/StencilShadow.h"

#include <GL/glew.h>

#include <algorithm>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// Decided at the start of every stencil shadow pass.
bool rb_twoSidedStencilThisPass = false;
// True only while a debug view draws with its colour program bound; DebugColor then feeds the
// program as well as the fixed-function colour.
bool rb_shadowDebugColorProgramThisPass = false;
// The space whose local light origin the shadow vertex program holds; null: none loaded.
const viewEntity_s *rb_shadowLightOriginSpace = nullptr;

namespace {

// An environment parameter is shared by all vertex programs, so the origin needs loading only when
// the space changes.
const int SHADOW_LIGHT_ORIGIN_PARM = 4;
// A bit of capPlaneBits. A surface with flag bit 0 set and this bit in its volume keeps all its
// caps, except in mode 2.
const uint32_t CAPS_ALWAYS_NEEDED = 0x40;

// Asked once by the pass, which enables the test, and again for each surface, which sets its own
// range.
bool DepthBoundsThisPass() {
	return glConfig.hasDepthBounds && r_useDepthBoundsTest.GetBool() && glDepthBoundsEXT != nullptr;
}

bool PolygonOffsetThisPass() {
	return r_shadowPolygonFactor.GetFloat() != 0.0f || r_shadowPolygonOffset.GetFloat() != 0.0f;
}

bool ShadowVertexProgramThisPass() {
	return tr.backEndRenderer == BACKEND_ARB2 && tr.backEndUsesARB2Programs && glConfig.hasVertexPrograms &&
	       r_useShadowVertexProgram.GetBool();
}

// The index count a volume is drawn with and whether its caps are left out (external: the view
// cannot be inside it, so the depth-pass draws alone count it right).
int ShadowIndexCount(const drawSurf_s *surf, const srfTriangles_s *tri, bool &external) {
	int count = tri->numIndexes;
	external = false;
	const int mode = r_useExternalShadows.GetInteger();
	// Mode 2 drops the caps of every volume but leaves external false, so the extra draws of a
	// non-external volume still run.
	if (mode == 2) {
		count = tri->numIndexesWithoutCaps;
	} else if (mode != 0) {
		const viewLight_s *light = backEnd.vLight;
		if ((surf->surfFlags & 1) == 0) {
			count = tri->numIndexesWithoutCaps;
			// Stands only if the caps really were left out; the check after the clamp takes it
			// back otherwise.
			external = true;
		} else if (light != nullptr && !light->eyeInsideVolume && (tri->capPlaneBits & CAPS_ALWAYS_NEEDED) == 0) {
			external = true;
			// With the eye outside the light's volume, a cap plane shared with nearShadowPlanes
			// costs only the front caps; with none shared, all caps go.
			count = (tri->capPlaneBits & uint32_t(light->nearShadowPlanes)) != 0 ? tri->numIndexesWithoutFrontCaps
			                                                                      : tri->numIndexesWithoutCaps;
		}
	}
	// A count the volume does not hold would read past its indexes.
	count = std::clamp(count, 0, tri->numIndexes);
	// A volume drawn with all its indexes is never external. With 36 indexes and a cap-less count
	// of 36, it goes through the full set of draws.
	if (count == tri->numIndexes) {
		external = false;
	}
	return count;
}

void DebugColor(const srfTriangles_s *tri, int count, bool external) {
	float r, g, b;
	// View 3 shows only the external choice: green for external, red for not. The other views
	// colour by how many caps are drawn.
	if (r_showShadows.GetInteger() == 3) {
		r = external ? 0.1f : 1.0f;
		g = external ? 1.0f : 0.1f;
		b = 0.1f;
	} else if ((tri->capPlaneBits & CAPS_ALWAYS_NEEDED) != 0) {
		r = 1.0f;
		g = count == tri->numIndexes ? 0.1f : 0.4f;
		b = 0.1f;
	} else if (count == tri->numIndexes) {
		r = 0.1f, g = 1.0f, b = 0.1f;
	} else if (count == tri->numIndexesWithoutFrontCaps) {
		r = 0.1f, g = 1.0f, b = 0.6f;
	} else {
		r = 0.6f, g = 1.0f, b = 0.1f;
	}
	// Divides the overbright scale out, so at 2.0 a full green is sent as 0.5. Zero counts as 1 to
	// avoid dividing by zero.
	const float o = backEnd.overBright != 0.0f ? backEnd.overBright : 1.0f;
	const float color[3] = {r / o, g / o, b / o};
	glColor3fv(color);
	if (rb_shadowDebugColorProgramThisPass && glProgramLocalParameter4fARB != nullptr) {
		glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 0, color[0], color[1], color[2], 1.0f);
	}
}

} // namespace

void RB_StencilShadowPass(const drawSurf_s *shadowChain) {
	RB_StencilShadowPassSided(shadowChain, r_useTwoSidedStencil.GetBool());
}

// With shadows off or an empty chain it returns before touching any GL state, so the caller's
// stencil test stays in force.
void RB_StencilShadowPassSided(const drawSurf_s *shadowChain, bool twoSided) {
	if (!r_shadows.GetBool() || shadowChain == nullptr) {
		return;
	}
	RB_LogComment("---------- RB_StencilShadowPass ----------\n");
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);

	const int show = r_showShadows.GetInteger();
	// View 0 writes neither colour nor depth, leaving the stencil as the only output; view 2 adds
	// the volumes up, and the others draw lines regardless of depth.
	GL_State(show == 0 ? GLS_NO_DEPTH_WRITE | GLS_NO_COLOR | GLS_NO_ALPHA : show == 2 ? GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE
	                                                             : GLS_DEPTH_ALWAYS | GLS_LINE_MODE);
	rb_shadowDebugColorProgramThisPass = show != 0 && RB_ARB2_BindStencilShadowDebugProgram();

	const bool offset = PolygonOffsetThisPass();
	if (offset) {
		glPolygonOffset(r_shadowPolygonFactor.GetFloat(), r_shadowPolygonOffset.GetFloat());
		glEnable(GL_POLYGON_OFFSET_FILL);
	}
	// The stencil test itself rejects nothing here, so the depth test alone decides which stencil
	// operation runs.
	glStencilFunc(GL_ALWAYS, 1, 255);
	const bool depthBounds = DepthBoundsThisPass();
	if (depthBounds) {
		glEnable(GL_DEPTH_BOUNDS_TEST_EXT);
	}
	// One draw mixes increments and decrements in any order, so wrapping is required: a clamped
	// count would lose steps at 0 or 255.
	rb_twoSidedStencilThisPass = twoSided && glStencilOpSeparate != nullptr && tr.stencilIncr == GL_INCR_WRAP;
	// The light may differ from the last pass's, so an origin loaded then cannot be reused even
	// for the same space.
	rb_shadowLightOriginSpace = nullptr;

	RB_RenderDrawSurfChainWithFunction(shadowChain, RB_T_Shadow);

	if (rb_shadowDebugColorProgramThisPass) {
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
	}
	GL_Cull(CULL_FRONT);
	if (offset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	if (depthBounds) {
		glDisable(GL_DEPTH_BOUNDS_TEST_EXT);
	}
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	// GL compares the reference with the stored value: 128 >= 127 and 128 >= 128 pass, 128 >= 129
	// fails.
	glStencilFunc(GL_GEQUAL, 128, 255);
	glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
	rb_twoSidedStencilThisPass = false;
	rb_shadowDebugColorProgramThisPass = false;
}

void RB_T_Shadow(const drawSurf_s *surf) {
	const srfTriangles_s *tri = surf != nullptr ? surf->triangles : nullptr;
	if (tri == nullptr) {
		return;
	}
	const bool packed = tri->packedMeshRef != nullptr;
	if (ShadowVertexProgramThisPass()) {
		if (packed) {
			// The packed draw loads its own origin, so what the program holds is unknown after it.
			rb_shadowLightOriginSpace = nullptr;
		} else if (surf->entity != rb_shadowLightOriginSpace && surf->entity != nullptr && backEnd.vLight != nullptr &&
		           glProgramEnvParameter4fARB != nullptr) {
			kaVec3 local;
			// The program works in the surface's own space, so the global origin is transformed
			// once for each run of surfaces sharing an entity.
			R_GlobalPointToLocal(surf->entity->modelMat, backEnd.vLight->globalOrigin, local);
			glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, SHADOW_LIGHT_ORIGIN_PARM, local.x, local.y, local.z, 0.0f);
			rb_shadowLightOriginSpace = surf->entity;
		}
	}
	if (!packed) {
		// A volume without cached vertexes is skipped; drawing on would use the previous surface's
		// vertex pointer.
		if (tri->shadowCacheEntry == nullptr) {
			return;
		}
		vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->shadowCacheEntry->vbo));
		glVertexPointer(4, GL_FLOAT, sizeof(shadowCache_s), vertexCache.Position(tri->shadowCacheEntry));
	}

	bool external = false;
	const int count = ShadowIndexCount(surf, tri, external);

	if (DepthBoundsThisPass()) {
		// GL rejects a range whose lower bound exceeds the upper. A rectangle of 0.6 to 0.4
		// becomes 0.6 to 0.6, and one of -0.2 to 1.5 becomes 0 to 1.
		const float lo = std::clamp(surf->clipRect.depthMin, 0.0f, 1.0f);
		const float hi = lo > surf->clipRect.depthMax ? lo : std::min(surf->clipRect.depthMax, 1.0f);
		glDepthBoundsEXT(lo, hi);
	}

	if (r_showShadows.GetInteger() != 0) {
		DebugColor(tri, count, external);
		// The debug views draw each volume once with both sides visible and leave the stencil
		// counts alone.
		glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
		glDisable(GL_STENCIL_TEST);
		GL_Cull(CULL_TWO_SIDED);
		RB_DrawShadowElementsWithCounters(surf, count);
		GL_Cull(CULL_FRONT);
		glEnable(GL_STENCIL_TEST);
		return;
	}

	const GLenum incr = static_cast<GLenum>(tr.stencilIncr);
	const GLenum decr = static_cast<GLenum>(tr.stencilDecr);
	if (rb_twoSidedStencilThisPass) {
		GL_Cull(CULL_TWO_SIDED);
		// A mirrored view reverses the winding, so the operations of the two faces are swapped.
		const bool mirrored = backEnd.viewDef != nullptr && backEnd.viewDef->mirrored;
		const GLenum back = mirrored ? GL_FRONT : GL_BACK;
		const GLenum front = mirrored ? GL_BACK : GL_FRONT;
		// The same counting as the one-sided path below, with each pair of culled draws folded
		// into one.
		if (!external) {
			glStencilOpSeparate(back, GL_KEEP, decr, decr);
			glStencilOpSeparate(front, GL_KEEP, incr, incr);
			RB_DrawShadowElementsWithCounters(surf, count);
		}
		glStencilOpSeparate(back, GL_KEEP, GL_KEEP, incr);
		glStencilOpSeparate(front, GL_KEEP, GL_KEEP, decr);
		RB_DrawShadowElementsWithCounters(surf, count);
		return;
	}
	// These two draws count on depth pass and fail alike, and the last two take the depth-pass
	// part back. A face culled in by CULL_FRONT gives -1 then +1 = 0 where depth passes, and keeps
	// -1 where it fails. What remains is the depth-fail count, which stays right with the eye
	// inside the volume.
	if (!external) {
		glStencilOp(GL_KEEP, decr, decr);
		GL_Cull(CULL_FRONT);
		RB_DrawShadowElementsWithCounters(surf, count);
		glStencilOp(GL_KEEP, incr, incr);
		GL_Cull(CULL_BACK);
		RB_DrawShadowElementsWithCounters(surf, count);
	}
	// For an external volume these are the only draws, giving the plain depth-pass count.
	glStencilOp(GL_KEEP, GL_KEEP, incr);
	GL_Cull(CULL_FRONT);
	RB_DrawShadowElementsWithCounters(surf, count);
	glStencilOp(GL_KEEP, GL_KEEP, decr);
	GL_Cull(CULL_BACK);
	RB_DrawShadowElementsWithCounters(surf, count);
}
