/*
 * Draws a light's casters into the six faces of a cube target, either clearing and drawing all
 * four chains or copying a cached cube and adding the last two chains on top. The target is bound
 * once with its faces as layers when the program and driver allow it, and face by face otherwise.
 * RB_PointShadowMapBeginCasterState sets the program, uniforms and projection shared by all faces;
 * the face loop then changes only what differs per face, and RestorePointState gives GL back to
 * the view. Target, program and light come from globals, which must be set before the pass starts.
 */
#include "renderer/classic/shadowmaps/PointShadowMap.h"

#include <GL/glew.h>

#include <algorithm>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Fills a column-major perspective matrix with a 90 degree field of view, so six of them cover the
// whole sphere. For a far distance of 1000 the near plane is 10 with depth clamping and 4 without;
// for 20 it is 0.5 either way.
void RB_PointShadowMapProjection(float farDistance, bool depthClamp, float out[16]) {
	// Without depth clamping casters behind the near plane are clipped away, so the near plane
	// stays closer to the light.
	const float nearDistance = std::clamp(farDistance * 0.01f, 0.5f, depthClamp ? 16.0f : 4.0f);
	// Keeps far at least twice near, so the divisions below never see zero. A far distance of 0
	// gives near 0.5 and far 1.
	const float far = std::max(farDistance, nearDistance * 2.0f);
	std::fill(out, out + 16, 0.0f);
	out[0] = 1.0f;
	out[5] = 1.0f;
	out[10] = -(far + nearDistance) / (far - nearDistance);
	// Makes w the distance in front of the eye, which looks down negative z. With near 4 and far
	// 1000, a point at z = -4 gets z/w = -1 and one at z = -1000 gets 1.
	out[11] = -1.0f;
	out[14] = -2.0f * far * nearDistance / (far - nearDistance);
}

namespace {

int Uniform(pointShadowCasterUniform_t which) {
	return g_pointShadowCasterProgram.uniforms[which];
}

void Uniform1f(pointShadowCasterUniform_t which, float value) {
	GL_Uniform1f(Uniform(which), value);
}

void Uniform1i(pointShadowCasterUniform_t which, int value) {
	GL_Uniform1i(Uniform(which), value);
}

void UseProgram(uint32_t program) {
	if (glUseProgramObjectARB != nullptr) {
		glUseProgramObjectARB(program);
	} else if (glUseProgram != nullptr) {
		glUseProgram(program);
	}
}

// Falls back to the default framebuffer when the view has no target of its own or that target
// cannot be bound.
void BindViewTarget() {
	kaRenderTexture *viewTarget = backEnd.currentRenderTargets[0];
	if (viewTarget == nullptr || !viewTarget->MakeCurrent()) {
		kaRenderTexture::BindNull();
	}
}

// A loaded entry point alone is not taken as support; the version or the extension must confirm
// it.
bool CopyImageAvailable() {
	return glCopyImageSubData != nullptr &&
	       (glConfig.glVersion >= 4.3f || GLCapabilityProbe_HasExtension("GL_ARB_copy_image"));
}

// Two absent images match, so depth-only cubes can be compared; one absent image never matches a
// present one.
bool SameImageShape(const kaImage *a, const kaImage *b) {
	if (a == nullptr || b == nullptr) {
		return a == b;
	}
	return a->opts.format == b->opts.format && a->opts.width == b->opts.width && a->opts.height == b->opts.height;
}

// A cube copy moves attachments one to one, so the slot must hold what the current target holds.
bool SlotAttachmentsMatch(const kaRenderTexture *slot, const kaRenderTexture *target) {
	if (slot->NumColorImages() != target->NumColorImages()) {
		return false;
	}
	for (int i = 0; i < slot->NumColorImages(); i++) {
		if (!SameImageShape(slot->GetColorImage(i), target->GetColorImage(i))) {
			return false;
		}
	}
	return SameImageShape(slot->GetDepthImage(), target->GetDepthImage());
}

// Decides whether a cached cube may be the base of a compose pass. The slot must be a different
// target from the one drawn into, as a copy onto itself is meaningless, and of the same edge, as
// faces are copied texel for texel.
bool ComposeAllowed(const pointShadowMapCacheEntry_t *slot, const kaRenderTexture *target) {
	return slot != nullptr && r_shadowMapPointCompose.GetBool() && glBlitFramebuffer != nullptr &&
	       glBindFramebuffer != nullptr && RB_ShadowMapPointCacheEntryStorageValid(slot) && target != nullptr &&
	       slot->renderTexture != nullptr && slot->renderTexture != target &&
	       slot->faceSize == target->GetWidth();
}

void SetFaceRect(int size) {
	glViewport(0, 0, size, size);
	glScissor(0, 0, size, size);
}

// Needed for each face: the model-view matrix has changed, so a surface whose space equals the
// last one drawn must still load its matrix again.
void ResetSpaceAndWinding() {
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
}

struct savedPointState_t {
	bool blend;
	bool stencil;
	int faceCulling;
	float clearColor[4];
	// Whether this pass turned depth clamping on, not whether it was on before.
	bool depthClamp;
};

// The framebuffer is bound before the viewport is restored, and the back end's records are reset
// last, so that the next state calls are issued and not skipped as redundant.
void RestorePointState(const savedPointState_t &saved) {
	if (saved.depthClamp) {
		glDisable(GL_DEPTH_CLAMP);
	}
	glEnable(GL_CULL_FACE);
	UseProgram(0);
	glClearColor(saved.clearColor[0], saved.clearColor[1], saved.clearColor[2], saved.clearColor[3]);
	BindViewTarget();
	RB_ShadowMapRestoreViewViewport();
	// The light loop draws its receivers with the view's projection next.
	if (backEnd.viewDef != nullptr) {
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(backEnd.viewDef->projectionMat);
		glMatrixMode(GL_MODELVIEW);
	}
	if (saved.blend) {
		glEnable(GL_BLEND);
	} else {
		glDisable(GL_BLEND);
	}
	if (saved.stencil) {
		glEnable(GL_STENCIL_TEST);
	} else {
		glDisable(GL_STENCIL_TEST);
	}
	if (saved.faceCulling != CULL_UNKNOWN) {
		// The back end still believes the saved mode; make GL agree with it again.
		const int cull = saved.faceCulling;
		backEnd.faceCulling = CULL_UNKNOWN;
		GL_Cull(cull);
	}
	ResetSpaceAndWinding();
	g_shadowMapCasterWindingMirrored = false;
	backEnd.currentScissor.Clear();
	backEnd.currentTextureUnit = -1;
	GL_ClearStateDelta();
	GL_SelectTexture(0);
}

} // namespace

// Needs a loaded caster program. Leaves GL in model-view matrix mode, which the face loop relies
// on when it loads each face's matrix.
void RB_PointShadowMapBeginCasterState(const viewLight_s *light, const kaVec3 &origin, float farDistance,
                                       bool highPrecision, bool depthClamp, int cubeSize) {
	const glslProgramRecord_s &program = g_pointShadowCasterProgram;
	GL_SelectTexture(0);
	if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
		globalImages->whiteImage->Bind();
	}
	UseProgram(program.program);
	if (glConfig.hasVertexPrograms) {
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}
	if (glConfig.hasFragmentPrograms) {
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
	}
	GL_Uniform4f(Uniform(PS_CASTER_GLOBAL_LIGHT_ORIGIN), origin.x, origin.y, origin.z, 1.0f);
	Uniform1f(PS_CASTER_POINT_SHADOW_FAR, farDistance);
	Uniform1f(PS_CASTER_POINT_SHADOW_DEPTH_MODE, highPrecision ? 1.0f : 0.0f);
	RB_ShadowMapSetCasterDepthOffsetUniform(Uniform(PS_CASTER_DEPTH_OFFSET));
	Uniform1i(PS_CASTER_POINT_SHADOW_LAYER, 0);
	// Sampler unit 0, where the white image was bound above, so a surface without an alpha map
	// samples a defined texture.
	Uniform1i(PS_CASTER_ALPHA_MAP, 0);
	Uniform1f(PS_CASTER_ALPHA_REF, 0.0f);
	Uniform1f(PS_CASTER_ALPHA_SCALE, 1.0f);
	// Starting values for an opaque surface: no alpha test, reference 0 and scale 1.
	Uniform1f(PS_CASTER_ALPHA_TEST_ENABLED, 0.0f);
	Uniform1f(PS_CASTER_ALPHA_HASH_ENABLED, r_shadowMapHashedAlpha.GetBool() ? 1.0f : 0.0f);
	Uniform1f(PS_CASTER_ALPHA_HASH_STABLE, r_shadowMapStableAlphaHash.GetBool() ? 1.0f : 0.0f);
	RB_PointShadowMapSetAlphaTexCoordIdentity();
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LEQUAL);
	glDepthMask(GL_TRUE);
	glDisable(GL_BLEND);
	glDisable(GL_STENCIL_TEST);
	g_shadowMapCasterWindingMirrored = R_ShadowMapLightMirrorsCasterWinding(light);
	// The view drew between passes and moved GL's cull state: the first choice is always issued.
	g_shadowMapCasterCullApplied = -1;
	RB_ShadowMapApplyCasterCull(nullptr, nullptr, nullptr);
	g_pointShadowCasterTurnedAwayOffset = R_ShadowMapPointTurnedAwayCasterOffset(
	    farDistance, cubeSize, RB_PointShadowMapDepthCompareEnabled(), highPrecision);
	// A value no real offset is expected to equal, so the call below uploads the uniform and does
	// not trust the last pass's value.
	g_pointShadowCasterTurnedAwayApplied = -1.0f;
	RB_PointShadowMapApplyTurnedAwayOffset(false);
	if (depthClamp) {
		glEnable(GL_DEPTH_CLAMP);
	}
	// Texels that no caster covers keep 1.0 in every channel after the clear.
	glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
	float projection[16];
	RB_PointShadowMapProjection(farDistance, depthClamp, projection);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(projection);
	glMatrixMode(GL_MODELVIEW);
}

// Returns false when the pass cannot start or when a face or chain fails. A false result after
// drawing has begun may leave the cube partly filled, so the caller must not use it.
bool RB_RenderPointShadowMapIntoCurrentTarget(const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c,
                                              const drawSurf_s *d, shadowMapRenderMode_t mode,
                                              pointShadowMapCacheEntry_t *cacheSlot) {
	kaRenderTexture *target = g_pointShadowMapRenderTexture;
	const glslProgramRecord_s &program = g_pointShadowCasterProgram;
	if (target == nullptr || !program.loaded || program.program == 0) {
		return false;
	}
	const bool compose = mode == SHADOW_MAP_RENDER_COMPOSE;
	// Refused before any GL state or counter has changed, so the caller can fall back to a full
	// render.
	if (compose && !ComposeAllowed(cacheSlot, target)) {
		return false;
	}
	const int size = target->GetWidth();

	savedPointState_t saved = {};
	saved.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
	saved.stencil = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
	saved.faceCulling = backEnd.faceCulling;
	saved.clearColor[0] = saved.clearColor[1] = saved.clearColor[2] = saved.clearColor[3] = 0.0f;
	glGetFloatv(GL_COLOR_CLEAR_VALUE, saved.clearColor);

	const bool highPrecision = r_shadowMapPointHighPrecision.GetBool();
	if (compose) {
		g_shadowMapStats.passesComposed++;
	} else {
		g_shadowMapStats.passesRendered++;
		if (backEnd.viewDef != nullptr && backEnd.viewDef->subview) {
			g_shadowMapStats.subviewUpdates++;
		}
		g_shadowMapStats.pointFacesRendered += 6;
		if (highPrecision) {
			g_shadowMapStats.highPrecisionCubes++;
		}
		if (RB_PointShadowMapDepthCompareEnabled()) {
			g_shadowMapStats.depthCompareCubes++;
		}
	}

	// A negative location means the linked program does not have the layer uniform, so it could
	// not be told which face to draw.
	bool layered = program.layered && Uniform(PS_CASTER_POINT_SHADOW_LAYER) >= 0;
	if (layered && compose) {
		// A blit from a layered framebuffer reads only its first layer, so a layered compose needs
		// direct image copies, and those need matching attachments.
		layered = CopyImageAvailable() && SlotAttachmentsMatch(cacheSlot->renderTexture, target);
	}
	if (layered) {
		layered = target->MakeCurrentLayered();
	}
	if (!layered) {
		// Binding a face here also lets the failure check below judge the target on the
		// face-by-face path.
		target->MakeCurrent(0);
	}

	const bool hasColor = target->NumColorImages() > 0;
	// Only the framebuffer binding has changed so far, so rebinding the view's target is enough to
	// undo it.
	if (target->IsFailed()) {
		if (!hasColor) {
			common->Warning("Depth-only point shadow cube target is incomplete; keeping the colour cube for this "
			                "video generation");
			g_pointShadowMapDepthOnlyAvailable = false;
			// The verdict is stored with the restart count, so it can lapse when video restarts.
			g_pointShadowMapDepthOnlyAvailableGeneration = tr.videoRestartCount;
		}
		BindViewTarget();
		return false;
	}

	const viewLight_s *light = backEnd.vLight;
	const kaVec3 origin = light != nullptr ? light->globalOrigin : kaVec3(0.0f, 0.0f, 0.0f);
	const float farDistance = R_ShadowMapPointFarDistance(light);
	saved.depthClamp = RB_ShadowMapDepthClampAvailable();

	RB_PointShadowMapBeginCasterState(light, origin, farDistance, highPrecision, saved.depthClamp, size);
	// The blit may ask only for buffers the cube has; a depth-only cube leaves colour out.
	const GLbitfield copyMask = hasColor ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_DEPTH_BUFFER_BIT;

	bool result = true;
	if (layered) {
		SetFaceRect(size);
		if (compose) {
			kaRenderTexture *slotTarget = cacheSlot->renderTexture;
			// One copy moves all six faces, so it is done once, before the loop draws over them.
			for (int i = 0; i < target->NumColorImages(); i++) {
				RB_PointShadowMapCopyCubeImage(slotTarget->GetColorImage(i), target->GetColorImage(i), size, size);
			}
			if (target->GetDepthImage() != nullptr) {
				RB_PointShadowMapCopyCubeImage(slotTarget->GetDepthImage(), target->GetDepthImage(), size, size);
			}
		} else {
			// Clearing a layered framebuffer clears every layer, so all six faces are emptied here
			// at once.
			glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		}
	}

	for (int face = 0; face < 6; face++) {
		float faceMatrix[16];
		RB_PointShadowMapBuildModelViewMatrix(origin, face, faceMatrix);
		glLoadMatrixf(faceMatrix);
		ResetSpaceAndWinding();
		if (layered) {
			Uniform1i(PS_CASTER_POINT_SHADOW_LAYER, face);
			if (!compose) {
				// The draw stands to the left of &&, so a chain is still drawn after an earlier
				// one has failed; the result only remembers the failure.
				result = RB_PointShadowMapDrawCasterChain(a, faceMatrix, face) && result;
				result = RB_PointShadowMapDrawCasterChain(b, faceMatrix, face) && result;
			}
		} else if (!compose) {
			if (!target->MakeCurrent(face)) {
				result = false;
				// Leaves the loop and does not return, so the state is still restored below.
				break;
			}
			SetFaceRect(size);
			glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
			result = RB_PointShadowMapDrawCasterChain(a, faceMatrix, face) && result;
			result = RB_PointShadowMapDrawCasterChain(b, faceMatrix, face) && result;
		} else {
			kaRenderTexture *slotTarget = cacheSlot->renderTexture;
			// The target is bound last, so it is the one left for drawing; only the read side is
			// then pointed at the slot.
			if (!slotTarget->MakeCurrent(face) || !target->MakeCurrent(face)) {
				result = false;
				break;
			}
			// Comes before the blit because the scissor rectangle clips blits as well as draws.
			SetFaceRect(size);
			glBindFramebuffer(GL_READ_FRAMEBUFFER, slotTarget->GetDeviceHandle());
			glBlitFramebuffer(0, 0, size, size, 0, 0, size, size, copyMask, GL_NEAREST);
			// Read and draw point at the same target again before the casters are drawn.
			glBindFramebuffer(GL_READ_FRAMEBUFFER, target->GetDeviceHandle());
		}
		// A static-only pass stops after the first two chains, which gives the cube a later
		// compose can copy.
		if (mode == SHADOW_MAP_RENDER_STATIC_ONLY) {
			continue;
		}
		result = RB_PointShadowMapDrawCasterChain(c, faceMatrix, face) && result;
		result = RB_PointShadowMapDrawCasterChain(d, faceMatrix, face) && result;
	}

	RestorePointState(saved);
	return result;
}

// The entry for callers without a target of their own: the resources are made ready first. Callers
// that have already installed one use the function above directly.
bool RB_RenderPointShadowMap(const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d,
                             shadowMapRenderMode_t mode, pointShadowMapCacheEntry_t *cacheSlot) {
	if (!RB_PointShadowMapEnsureResources()) {
		return false;
	}
	return RB_RenderPointShadowMapIntoCurrentTarget(a, b, c, d, mode, cacheSlot);
}
