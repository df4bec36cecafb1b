/*
 * Draws shadow volumes into the stencil buffer, scales or lifts the finished view with blended
 * full-view quads, and lays fog and blend lights over the drawn surfaces. The shadow, fog and
 * blend passes set GL state once and then walk a surface chain with a per-surface callback. The
 * callbacks take their light, planes and switches from backEnd and from this file's globals, so
 * they give right results only while their pass is running. GL matrices, texture units and cull
 * mode are shared by all of it, which is why the passes undo much of what they set.
 */
#include "renderer/draw/view/ClassicLighting.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/FogTexGen.h"
#include "renderer/draw/view/StencilShadow.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// World-space planes that RB_FogPass fills before it walks its chains; RB_T_BasicFog turns them
// into each space's local coordinates. They depend on the current light and view, so they hold
// nothing useful between fog passes.
kaPlane fogTexGenPlanes[4] = {};

// Decided at the start of every stencil shadow pass.
bool rb_twoSidedStencilThisPass = false;
// True only while a debug view of the volumes is on and its fragment program could be bound.
// DebugColor must then send its colour to that program as well.
bool rb_shadowDebugColorProgramThisPass = false;
// The space whose local light origin the shadow vertex program holds; null: none loaded.
const viewEntity_s *rb_shadowLightOriginSpace = nullptr;

namespace {

const int SHADOW_LIGHT_ORIGIN_PARM = 4;
// Bit of capPlaneBits that stops the eye test in ShadowIndexCount from dropping a volume's caps.
const uint32_t CAPS_ALWAYS_NEEDED = 0x40;

// The pass and each surface ask this separately, so the enable and the bounds agree only if the
// cvar stays the same during the pass. The pointer check guards the call in RB_T_Shadow.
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
	// Starts from the full volume, caps included, which counts right wherever the view is. The
	// cases below only take indexes away.
	int count = tri->numIndexes;
	external = false;
	const int mode = r_useExternalShadows.GetInteger();
	// Mode 2 drops the caps but leaves external false, so the depth-fail draws still run.
	if (mode == 2) {
		count = tri->numIndexesWithoutCaps;
	} else if (mode != 0) {
		const viewLight_s *light = backEnd.vLight;
		// With the low flag bit clear the volume is drawn capless and external without looking at
		// the light or its eye test.
		if ((surf->surfFlags & 1) == 0) {
			count = tri->numIndexesWithoutCaps;
			external = true;
		} else if (light != nullptr && !light->eyeInsideVolume && (tri->capPlaneBits & CAPS_ALWAYS_NEEDED) == 0) {
			// The eye is outside the volume. Which caps go depends on shared plane bits:
			// capPlaneBits 0x05 with nearShadowPlanes 0x04 share 0x04, so only the front caps are
			// dropped; with nearShadowPlanes 0x02 nothing is shared and all caps are dropped.
			external = true;
			count = (tri->capPlaneBits & uint32_t(light->nearShadowPlanes)) != 0 ? tri->numIndexesWithoutFrontCaps
			                                                                      : tri->numIndexesWithoutCaps;
		}
	}
	// A count the volume does not hold would read past its indexes.
	count = std::clamp(count, 0, tri->numIndexes);
	// Nothing was left out, so the volume gets the full set of draws. For example, a count of 48
	// for a volume of 36 indexes is clamped to 36 and ends up here.
	if (count == tri->numIndexes) {
		external = false;
	}
	return count;
}

// Mode 3 shows external volumes green and the others red. The other modes colour by how much of
// the volume is drawn, with red kept for volumes that carry the always-needed cap bit.
void DebugColor(const srfTriangles_s *tri, int count, bool external) {
	float r, g, b;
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
	// The light scale multiplies the framebuffer by the overbright, so the colour is divided by it
	// first: 1.0 at an overbright of 2 is drawn as 0.5 and comes back as 1.0. An overbright of 0
	// counts as 1 to avoid dividing by zero.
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

// Sets the state shared by all volumes of one light, walks the chain with RB_T_Shadow and leaves
// the stencil test ready for the light's interactions. With shadows off or an empty chain it
// returns before touching anything, so the stencil function stays whatever the caller had.
void RB_StencilShadowPassSided(const drawSurf_s *shadowChain, bool twoSided) {
	if (!r_shadows.GetBool() || shadowChain == nullptr) {
		return;
	}
	RB_LogComment("---------- RB_StencilShadowPass ----------\n");
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	// Put back as found: the interaction passes keep the array off, and turning it on for them
	// would leave it pointing at the last depth-filled surface's vertexes, which their draws would
	// then fetch past the end.
	const bool texCoordArray = glIsEnabled(GL_TEXTURE_COORD_ARRAY) == GL_TRUE;
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);

	const int show = r_showShadows.GetInteger();
	// Normally the volumes write neither colour, alpha nor depth and change only the stencil.
	// Debug mode 2 adds them up on screen, so overlaps get brighter; the other debug modes draw
	// lines that ignore depth.
	GL_State(show == 0 ? GLS_NO_DEPTH_WRITE | GLS_NO_COLOR | GLS_NO_ALPHA : show == 2 ? GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE
	                                                             : GLS_DEPTH_ALWAYS | GLS_LINE_MODE);
	rb_shadowDebugColorProgramThisPass = show != 0 && RB_ARB2_BindStencilShadowDebugProgram();

	const bool offset = PolygonOffsetThisPass();
	if (offset) {
		glPolygonOffset(r_shadowPolygonFactor.GetFloat(), r_shadowPolygonOffset.GetFloat());
		glEnable(GL_POLYGON_OFFSET_FILL);
	}
	// The stencil test lets every fragment through, so the depth test alone picks between the
	// second and third stencil operation.
	glStencilFunc(GL_ALWAYS, 1, 255);
	const bool depthBounds = DepthBoundsThisPass();
	if (depthBounds) {
		glEnable(GL_DEPTH_BOUNDS_TEST_EXT);
	}
	// One draw mixes both face sides in index order, so a count may dip below its start before it
	// rises. With an 8 bit stencil, 0 minus 1 plus 1 returns to 0 when wrapping, but ends at 1
	// when clamping at 0.
	rb_twoSidedStencilThisPass = twoSided && glStencilOpSeparate != nullptr && tr.stencilIncr == GL_INCR_WRAP;
	// The cache is keyed by space only. The next pass may be for another light, and the same space
	// would then wrongly keep the old light's origin.
	rb_shadowLightOriginSpace = nullptr;

	RB_RenderDrawSurfChainWithFunction(shadowChain, RB_T_Shadow);

	if (rb_shadowDebugColorProgramThisPass) {
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
	}
	// The single-sided path ends culling back faces and the two-sided path culls none, so the
	// usual mode is set again here.
	GL_Cull(CULL_FRONT);
	if (offset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	if (depthBounds) {
		glDisable(GL_DEPTH_BOUNDS_TEST_EXT);
	}
	if (texCoordArray) {
		glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	}
	// A pixel passes while 128 is greater than or equal to its stencil value: 128 passes, and one
	// unmatched increment to 129 fails.
	glStencilFunc(GL_GEQUAL, 128, 255);
	glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
	rb_twoSidedStencilThisPass = false;
	rb_shadowDebugColorProgramThisPass = false;
}

// Draws one volume with the state RB_StencilShadowPassSided has set. The vertex program needs the
// light origin in the surface's local space, so it is loaded again only when the space changes.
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
			R_GlobalPointToLocal(surf->entity->modelMat, backEnd.vLight->globalOrigin, local);
			glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, SHADOW_LIGHT_ORIGIN_PARM, local.x, local.y, local.z, 0.0f);
			rb_shadowLightOriginSpace = surf->entity;
		}
	}
	if (!packed) {
		if (tri->shadowCacheEntry == nullptr) {
			return;
		}
		// The buffer is bound first because glVertexPointer takes its offset relative to the
		// buffer bound at that moment.
		vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->shadowCacheEntry->bufferName));
		glVertexPointer(4, GL_FLOAT, sizeof(shadowCache_s), vertexCache.Position(tri->shadowCacheEntry));
	}

	bool external = false;
	const int count = ShadowIndexCount(surf, tri, external);

	if (DepthBoundsThisPass()) {
		const float lo = std::clamp(surf->clipRect.depthMin, 0.0f, 1.0f);
		// GL rejects bounds whose minimum exceeds the maximum, so hi never falls below lo: 0.4 and
		// 0.3 become 0.4 and 0.4, while 0.4 and 1.2 become 0.4 and 1.
		const float hi = lo > surf->clipRect.depthMax ? lo : std::min(surf->clipRect.depthMax, 1.0f);
		glDepthBoundsEXT(lo, hi);
	}

	// Debug drawing shows both face sides and counts nothing. The stencil test and cull mode are
	// put back for the next surface.
	if (r_showShadows.GetInteger() != 0) {
		DebugColor(tri, count, external);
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
		// A mirrored view turns the winding of every triangle around, so the two sides swap their
		// operations.
		const bool mirrored = backEnd.viewDef != nullptr && backEnd.viewDef->mirrored;
		const GLenum back = mirrored ? GL_FRONT : GL_BACK;
		const GLenum front = mirrored ? GL_BACK : GL_FRONT;
		// The first draw changes the count whether depth passes or fails, and the second cancels
		// the passing part, which leaves a depth-fail count. Take a pixel at 128 inside the
		// volume: the nearer back-side face passes for -1 then +1, the farther front-side face
		// fails for +1, giving 129. An external volume needs only the second draw: +1 for the
		// nearer face, nothing for the hidden one, again 129.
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
	// The same counts with one face side per draw: four draws for a full volume, two for an
	// external one.
	if (!external) {
		glStencilOp(GL_KEEP, decr, decr);
		GL_Cull(CULL_FRONT);
		RB_DrawShadowElementsWithCounters(surf, count);
		glStencilOp(GL_KEEP, incr, incr);
		GL_Cull(CULL_BACK);
		RB_DrawShadowElementsWithCounters(surf, count);
	}
	glStencilOp(GL_KEEP, GL_KEEP, incr);
	GL_Cull(CULL_FRONT);
	RB_DrawShadowElementsWithCounters(surf, count);
	glStencilOp(GL_KEEP, GL_KEEP, decr);
	GL_Cull(CULL_BACK);
	RB_DrawShadowElementsWithCounters(surf, count);
}

/*
	The light scale and the forced ambient: full-view quads blended onto what was drawn.
*/

namespace {

// The interaction programs the forced-ambient floor checks.
const uint32_t AMBIENT_VP_INTERACTION = 1, AMBIENT_FP_INTERACTION = 11;
const uint32_t AMBIENT_VP_TEST = 10, AMBIENT_FP_TEST = 14;
const uint32_t AMBIENT_VP_SIMPLE = 19, AMBIENT_FP_SIMPLE = 20;
// What a view without working interaction programs is lifted to, so it is not black.
const float AMBIENT_FLOOR = 0.2f;

// The view's scissor, placed as the surface walkers place it, becomes the current one.
void LightingViewScissor(const viewDef_s *view) {
	if (!r_useScissor.GetBool() || view == nullptr) {
		return;
	}
	int x = 0, y = 0;
	// The viewport offset applies only when no render target is bound.
	if (backEnd.currentRenderTargets[0] == nullptr) {
		x = tr.viewportOffset[0];
		y = tr.viewportOffset[1];
	}
	const kaScreenRect &rect = view->clipRect;
	// The rectangle's edges are inclusive, hence the + 1: left 0 and right 639 give a width of
	// 640.
	glScissor(x + view->viewportRect.left + rect.left, y + view->viewportRect.bottom + rect.bottom,
	          rect.right - rect.left + 1, rect.top - rect.bottom + 1);
	backEnd.currentScissor = rect;
}

// Maps the unit square onto the viewport for DrawViewQuad. It expects the model-view matrix mode
// on entry and leaves a pushed projection matrix, so every call needs its EndViewQuads.
void BeginViewQuads(int stateBits) {
	LightingViewScissor(backEnd.viewDef);
	glLoadIdentity();
	// The model-view matrix no longer holds any surface's space.
	backEnd.currentSpace = nullptr;
	glMatrixMode(GL_PROJECTION);
	glPushMatrix();
	glLoadIdentity();
	glOrtho(0, 1, 0, 1, -1, 1);
	GL_State(stateBits);
	GL_Cull(CULL_TWO_SIDED);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
}

void DrawViewQuad() {
	glBegin(GL_QUADS);
	glVertex2f(0.0f, 0.0f);
	glVertex2f(0.0f, 1.0f);
	glVertex2f(1.0f, 1.0f);
	glVertex2f(1.0f, 0.0f);
	glEnd();
}

// Undoes the projection, depth test and cull mode. The stencil test stays off and the model-view
// matrix stays at identity, so later drawing must set what it needs.
void EndViewQuads() {
	glMatrixMode(GL_PROJECTION);
	glPopMatrix();
	glEnable(GL_DEPTH_TEST);
	glMatrixMode(GL_MODELVIEW);
	GL_Cull(CULL_FRONT);
}

} // namespace

void RB_STD_LightScale() {
	if (backEnd.overBright == 1.0f || r_skipLightScale.GetBool()) {
		return;
	}
	RB_LogComment("---------- RB_STD_LightScale ----------\n");
	// Destination colour times source plus source colour times destination: 2 x f for a quad of f.
	BeginViewQuads(GLS_SRC_DST_COLOR | GLS_DST_SRC_COLOR);
	const float overBright = backEnd.overBright;
	float v = 1.0f;
	for (int quads = 0; std::fabs(v - overBright) > 0.01f && quads < LIGHT_SCALE_MAX_QUADS; quads++) {
		// One quad can at most double the picture, so larger factors take several. For an
		// overbright of 3, f is 1 and v becomes 2, then f is 0.75 and v becomes 3, and the loop
		// ends. For 0.5 a single quad with f = 0.25 is enough.
		const float f = std::min(1.0f, overBright / v / 2.0f);
		glColor4f(f, f, f, 1.0f);
		DrawViewQuad();
		v *= f * 2.0f;
	}
	EndViewQuads();
}

float RB_STD_ForceAmbientValue() {
	float floor = 0.0f;
	if (tr.backEndRenderer == BACKEND_ARB2) {
		uint32_t vp = AMBIENT_VP_INTERACTION, fp = AMBIENT_FP_INTERACTION;
		// The programs checked must be the pair the interactions would use, so the test program
		// comes before the simple one.
		if (r_testARBProgram.GetBool()) {
			vp = AMBIENT_VP_TEST;
			fp = AMBIENT_FP_TEST;
		} else if (RB_UseSimpleInteractionShader()) {
			vp = AMBIENT_VP_SIMPLE;
			fp = AMBIENT_FP_SIMPLE;
		}
		const bool valid =
		    R_IsARBProgramValid(GL_VERTEX_PROGRAM_ARB, vp) && R_IsARBProgramValid(GL_FRAGMENT_PROGRAM_ARB, fp);
		if (glConfig.bypassesInteractions || !valid) {
			floor = AMBIENT_FLOOR;
		}
	}
	const float asked = r_forceAmbient.GetFloat();
	// The cvar counts only above the floor and up to 1: with a floor of 0.2, 0.1 gives 0.2 and 1.5
	// gives 1. Without a floor, a negative setting gives 0.
	return asked > floor ? std::min(asked, 1.0f) : floor;
}

void RB_STD_ForceAmbient(float value) {
	RB_LogComment("---------- RB_STD_ForceAmbient ----------\n");
	// One minus destination colour times source plus the destination: dst + v x (1 - dst).
	BeginViewQuads(GLS_SRC_ONE_MINUS_DST_COLOR | GLS_DST_ONE);
	// With a value of 0.2, a channel at 0.5 becomes 0.5 + 0.2 x 0.5 = 0.6, and one already at 1
	// stays there.
	glColor4f(value, value, value, 1.0f);
	DrawViewQuad();
	// The current colour is lasting GL state and would otherwise tint later draws that set none.
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	EndViewQuads();
}

/*
	Fog and blend lights.
*/

namespace {

// The enter image's coordinates sit half a texel of its 64 texels past the middle.
const float FOG_ENTER_OFFSET = 0.5078125f;

// The plane goes to the active texture unit, so callers select the unit first.
void LoadObjectPlane(GLenum coord, const kaPlane &plane) { glTexGenfv(coord, GL_OBJECT_PLANE, plane.ToFloatPtr()); }

// Unit 1's current texture coordinate: glTexCoord sets unit 0's whichever unit is active.
void UnitOneTexCoord(float s, float t) {
	if (glMultiTexCoord2f != nullptr) {
		glMultiTexCoord2f(GL_TEXTURE1, s, t);
	}
}

// A missing image unbinds the unit, so the texture of an earlier draw is not sampled in its place.
void BindLightingImage(const kaImage *image) {
	if (image != nullptr) {
		const_cast<kaImage *>(image)->Bind();
	} else if (globalImages != nullptr) {
		globalImages->BindNull();
	}
}

// Unit 0 projects the stage's image with generated S, T and Q, and unit 1 multiplies in the
// light's falloff along S. RB_T_BlendLight supplies the planes for each space. The caller must
// have set a current light with a material.
void RB_BlendLight() {
	const viewLight_s *light = backEnd.vLight;
	const kaMaterial *material = light->lightMaterial;
	const float *registers = light->registers;
	RB_LogComment("---------- RB_BlendLight ----------\n");

	GL_SelectTexture(1);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glEnable(GL_TEXTURE_GEN_S);
	// The falloff is read along its middle row.
	UnitOneTexCoord(0.0f, 0.5f);
	BindLightingImage(light->attenuationImage);

	GL_SelectTexture(0);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glEnable(GL_TEXTURE_GEN_S);
	glEnable(GL_TEXTURE_GEN_T);
	glEnable(GL_TEXTURE_GEN_Q);

	// Without evaluated registers no stage's condition holds.
	for (int i = 0; registers != nullptr && i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (registers[stage->conditionRegister] == 0.0f) {
			continue;
		}
		// The equal depth test limits the blend to surfaces already in the depth buffer, so hidden
		// ones add nothing.
		GL_State(stage->drawStateBits | GLS_DEPTH_EQUAL | GLS_NO_DEPTH_WRITE);
		BindLightingImage(stage->texture.image);
		if (stage->texture.hasMatrix) {
			RB_LoadShaderTextureMatrix(registers, &stage->texture);
		}
		for (int c = 0; c < 4; c++) {
			backEnd.fogPass.color[c] = registers[stage->colorRegisters[c]];
		}
		const float *color = backEnd.fogPass.color;
		glColor4f(color[0], color[1], color[2], color[3]);
		RB_RenderDrawSurfChainWithFunction(light->globalInteractions, RB_T_BlendLight);
		RB_RenderDrawSurfChainWithFunction(light->localInteractions, RB_T_BlendLight);
		// The texture matrix belongs to unit 0 and would carry over into the next stage. The mode
		// goes back to model-view because surface drawing loads its matrices there.
		if (stage->texture.hasMatrix) {
			GL_SelectTexture(0);
			glMatrixMode(GL_TEXTURE);
			glLoadIdentity();
			glMatrixMode(GL_MODELVIEW);
		}
	}

	GL_SelectTexture(1);
	glDisable(GL_TEXTURE_GEN_S);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	GL_SelectTexture(0);
	glDisable(GL_TEXTURE_GEN_S);
	glDisable(GL_TEXTURE_GEN_T);
	glDisable(GL_TEXTURE_GEN_Q);
}

} // namespace

void RB_STD_FogAllLights() {
	const viewDef_s *view = backEnd.viewDef;
	if (r_skipFogLights.GetBool() || r_showOverDraw.GetInteger() != 0 || view == nullptr || view->xray) {
		return;
	}
	RB_LogComment("---------- RB_STD_FogAllLights ----------\n");
	// Fog and blend lights also cover shadowed pixels, so the counts left by the last shadow pass
	// must not reject anything. The test is turned on again after the last light.
	glDisable(GL_STENCIL_TEST);
	for (const viewLight_s *light = view->lights; light != nullptr; light = light->next) {
		// The passes and their callbacks read the light from here, not from a parameter.
		backEnd.vLight = light;
		const kaMaterial *material = light->lightMaterial;
		if (material == nullptr) {
			continue;
		}
		if (material->IsFogLight()) {
			RB_FogPass(light->globalInteractions, light->localInteractions);
			glDisable(GL_STENCIL_TEST);
		} else if (material->IsBlendLight()) {
			if (light->globalInteractions != nullptr && !r_skipBlendLights.GetBool()) {
				RB_BlendLight();
			}
			glDisable(GL_STENCIL_TEST);
		}
	}
	glEnable(GL_STENCIL_TEST);
}

void RB_T_BlendLight(const drawSurf_s *surf) {
	const srfTriangles_s *tri = surf != nullptr ? surf->triangles : nullptr;
	const viewLight_s *light = backEnd.vLight;
	if (tri == nullptr || light == nullptr || surf->entity == nullptr) {
		return;
	}
	// The planes come first: the walker counts the space as current even when the surface is
	// skipped, and the next surface of the space draws with what was loaded here.
	if (surf->entity != backEnd.currentSpace) {
		kaPlane local[4];
		for (int i = 0; i < 4; i++) {
			R_GlobalPlaneToLocal(surf->entity->modelMat, light->projectionPlanes[i], local[i]);
		}
		// Planes 0 to 2 give the projected S, T and Q on unit 0, and plane 3 gives the falloff's S
		// on unit 1. Unit 0 is selected again because RB_BlendLight's matrix and image changes
		// rely on it.
		GL_SelectTexture(0);
		LoadObjectPlane(GL_S, local[0]);
		LoadObjectPlane(GL_T, local[1]);
		LoadObjectPlane(GL_Q, local[2]);
		GL_SelectTexture(1);
		LoadObjectPlane(GL_S, local[3]);
		GL_SelectTexture(0);
	}
	if (!RB_EnsurePackedClassicDrawCaches(surf, false)) {
		return;
	}
	if (tri->vertexCacheEntry != nullptr) {
		vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->vertexCacheEntry->bufferName));
		const unsigned char *base = static_cast<const unsigned char *>(vertexCache.Position(tri->vertexCacheEntry));
		glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
	} else if (tri->shadowCacheEntry != nullptr) {
		// Only positions are needed, so the shadow vertexes can stand in; the stride steps over
		// their fourth component.
		vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->shadowCacheEntry->bufferName));
		glVertexPointer(3, GL_FLOAT, sizeof(shadowCache_s), vertexCache.Position(tri->shadowCacheEntry));
	} else {
		// No vertices to draw from.
		return;
	}
	RB_DrawElementsWithCounters(tri);
}

void RB_FogPass(const drawSurf_s *chain1, const drawSurf_s *chain2) {
	RB_LogComment("---------- RB_FogPass ----------\n");
	const viewLight_s *light = backEnd.vLight;
	const viewDef_s *view = backEnd.viewDef;
	const srfTriangles_s *frustum = light != nullptr ? light->frustumGeometry : nullptr;
	// A missing light gives a null frustum, so this check also covers the uses of light below.
	if (frustum == nullptr || frustum->vertexCacheEntry == nullptr || view == nullptr) {
		return;
	}
	// The colour comes from the first stage; a fog material without one, or without evaluated
	// registers, has none to fog with.
	const shaderStage_t *stage = light->lightMaterial->GetStage(0);
	if (stage == nullptr || light->registers == nullptr) {
		return;
	}
	// A temporary surface on the stack, placed in the world's space, lets the frustum go through
	// the same walker as the chains. It is valid only during this call.
	drawSurf_s frustumSurf{};
	frustumSurf.triangles = frustum;
	frustumSurf.entity = &view->worldEntity;
	frustumSurf.clipRect = view->clipRect;

	for (int c = 0; c < 4; c++) {
		backEnd.fogPass.color[c] = light->registers[stage->colorRegisters[c]];
	}
	glColor4f(backEnd.fogPass.color[0], backEnd.fogPass.color[1], backEnd.fogPass.color[2], 1.0f);
	// The alpha is the fog's distance to opaque; up to 1 (and an unset one) the default distance.
	const float alpha = backEnd.fogPass.color[3];
	// View depth is negative ahead of the eye, so a negative scale makes the coordinate grow with
	// distance. An alpha of 1000 gives -0.0005, and a point 1000 units away gets 0.5, plus the 0.5
	// added in RB_T_BasicFog, which is 1.0.
	const float a = alpha > 1.0f ? -0.5f / alpha : -0.001f;
	backEnd.fogPass.alphaScale = a;

	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_NO_DEPTH_WRITE | GLS_DEPTH_EQUAL);
	// Generated texture coordinates belong to the fixed pipeline; a vertex program still enabled
	// would bypass them.
	if (glUseProgram != nullptr) {
		glUseProgram(0);
	}
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	if (glBindProgramARB != nullptr) {
		glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
		glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
	}

	GL_SelectTexture(0);
	GL_TexEnv(GL_MODULATE);
	BindLightingImage(globalImages != nullptr ? globalImages->fogImage : nullptr);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);
	glDisable(GL_TEXTURE_GEN_R);
	glDisable(GL_TEXTURE_GEN_Q);
	glEnable(GL_TEXTURE_GEN_S);
	glEnable(GL_TEXTURE_GEN_T);
	glTexCoord2f(0.5f, 0.5f);
	// The view depth and the view's horizontal axis, as planes in world space.
	const float *mv = view->worldEntity.modelViewMat;
	// The matrix is stored by columns, so elements 2, 6, 10 and 14 form the row that yields view
	// depth, and 0, 4, 8 and 12 the row for the horizontal axis.
	fogTexGenPlanes[0] = kaPlane(a * mv[2], a * mv[6], a * mv[10], a * mv[14]);
	fogTexGenPlanes[1] = kaPlane(a * mv[0], a * mv[4], a * mv[8], a * mv[12]);

	GL_SelectTexture(1);
	GL_TexEnv(GL_MODULATE);
	BindLightingImage(globalImages != nullptr ? globalImages->fogEnterImage : nullptr);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisable(GL_TEXTURE_GEN_R);
	glDisable(GL_TEXTURE_GEN_Q);
	glEnable(GL_TEXTURE_GEN_S);
	glEnable(GL_TEXTURE_GEN_T);
	fogTexGenPlanes[2] = 0.001f * light->capPlane;
	// The eye's scaled distance from the cap plane is the same for the whole view, so it goes into
	// a plane with no normal, which yields a constant S. An eye 100 units on the positive side
	// gives 0.1 and S = 0.6078125.
	const float s = fogTexGenPlanes[2].Normal() * view->request.origin + fogTexGenPlanes[2][3];
	fogTexGenPlanes[3] = kaPlane(0.0f, 0.0f, 0.0f, FOG_ENTER_OFFSET + s);
	UnitOneTexCoord(FOG_ENTER_OFFSET + s, FOG_ENTER_OFFSET);
	GL_SelectTexture(0);

	RB_RenderDrawSurfChainWithFunction(chain1, RB_T_BasicFog);
	RB_RenderDrawSurfChainWithFunction(chain2, RB_T_BasicFog);
	// The light's frustum from inside: its back faces fog what lies beyond the surfaces drawn.
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_NO_DEPTH_WRITE);
	// The equal depth test is dropped for the frustum, since its faces need not match any stored
	// depth.
	GL_Cull(CULL_BACK);
	RB_RenderDrawSurfChainWithFunction(&frustumSurf, RB_T_BasicFog);
	GL_Cull(CULL_FRONT);

	GL_SelectTexture(1);
	glDisable(GL_TEXTURE_GEN_S);
	glDisable(GL_TEXTURE_GEN_T);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	GL_SelectTexture(0);
	glDisable(GL_TEXTURE_GEN_S);
	glDisable(GL_TEXTURE_GEN_T);
}

// Loads the fog planes when the space changes, then draws the surface. It relies on RB_FogPass
// having filled the planes and enabled coordinate generation on both units.
void RB_T_BasicFog(const drawSurf_s *surf) {
	const srfTriangles_s *tri = surf != nullptr ? surf->triangles : nullptr;
	if (tri == nullptr || surf->entity == nullptr) {
		return;
	}
	if (surf->entity != backEnd.currentSpace) {
		const float *model = surf->entity->modelMat;
		kaPlane local;
		GL_SelectTexture(0);
		R_GlobalPlaneToLocal(model, fogTexGenPlanes[0], local);
		local[3] += 0.5f;
		LoadObjectPlane(GL_S, local);
		// A plane without a normal keeps T at 0.5, so the fog image is read along its middle and
		// only depth moves the lookup.
		LoadObjectPlane(GL_T, kaPlane(0.0f, 0.0f, 0.0f, 0.5f));
		GL_SelectTexture(1);
		R_GlobalPlaneToLocal(model, fogTexGenPlanes[2], local);
		// The offset is added here for T only, because plane 3, used for S below, already contains
		// it. A point 200 units on the negative side of the cap plane gets T = 0.5078125 - 0.2 =
		// 0.3078125.
		local[3] += FOG_ENTER_OFFSET;
		LoadObjectPlane(GL_T, local);
		R_GlobalPlaneToLocal(model, fogTexGenPlanes[3], local);
		LoadObjectPlane(GL_S, local);
		GL_SelectTexture(0);
	}
	if (tri->packedMeshRef != nullptr) {
		RB_ARB2_MD5R_DrawBasicFog(surf);
	} else {
		RB_T_RenderTriangleSurface(surf);
	}
}
