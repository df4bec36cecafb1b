#include "renderer/draw/view/DepthFill.h"

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>

#include "engine/common/Common.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/interactions/ARB2StageTexturing.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/view/StageTexturing.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Whether any stage's condition holds; a surface without evaluated registers has none that does.
bool AnyStageEnabled(const drawSurf_s *surf) {
	const kaMaterial *material = surf->surfMaterial;
	if (surf->registers == nullptr) {
		return false;
	}
	for (int i = 0; i < material->GetNumStages(); i++) {
		if (surf->registers[material->GetStage(i)->conditionRegister] != 0.0f) {
			return true;
		}
	}
	return false;
}

// The sort value of a portal sky.
const float SORT_PORTAL_SKY = 1.0f;

void DrawDepthGeometry(const drawSurf_s *surf) {
	if (surf->triangles->packedMeshRef != nullptr) {
		RB_ARB2_MD5R_DrawDepthElements(surf);
	} else {
		RB_DrawElementsWithCounters(surf->triangles);
	}
}

// Unit 1 cuts away what lies behind the view's clip plane: "_alphaNotch" is looked up at
// s = plane distance + 0.5, and an alpha-tested stage drops what falls in its lower half.
void BeginClipPlaneTexGen(const viewDef_s *view) {
	if (view->numClipPlanes == 0) {
		return;
	}
	GL_SelectTexture(1);
	if (globalImages != nullptr && globalImages->alphaNotchImage != nullptr) {
		globalImages->alphaNotchImage->Bind();
	}
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glEnable(GL_TEXTURE_GEN_S);
	glTexCoord2f(1.0f, 0.5f);
}

void EndClipPlaneTexGen(const viewDef_s *view) {
	if (view->numClipPlanes == 0) {
		return;
	}
	GL_SelectTexture(1);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	glDisable(GL_TEXTURE_GEN_S);
	GL_SelectTexture(0);
}

// The state every surface of the fill starts from.
void BeginFill(const viewDef_s *view) {
	BeginClipPlaneTexGen(view);
	GL_SelectTexture(0);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat());
	GL_State(0);
	glEnable(GL_STENCIL_TEST);
	glStencilFunc(GL_ALWAYS, 1, 255);
}

// The alpha-tested stages of a perforated surface; false when none had its condition on, so the
// caller fills the surface as opaque.
bool DrawAlphaTestedStages(const drawSurf_s *surf, float color[4], kaDrawVert *ambientVertices) {
	const kaMaterial *material = surf->surfMaterial;
	const float *registers = surf->registers;
	const bool packed = surf->triangles->packedMeshRef != nullptr;
	bool alphaTested = false;
	glEnable(GL_ALPHA_TEST);
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (!stage->hasAlphaTest || registers[stage->conditionRegister] == 0.0f) {
			continue;
		}
		// A stage whose alpha is 0 cuts the whole surface away; it still counts, so the surface
		// is not filled as opaque either.
		alphaTested = true;
		const float alpha = registers[stage->colorRegisters[3]];
		if (!(alpha > 0.0f)) {
			continue;
		}
		color[3] = alpha;
		glColor4f(color[0], color[1], color[2], color[3]);
		glAlphaFunc(static_cast<GLenum>(stage->alphaFunc), registers[stage->alphaTestRegister]);
		kaImage *image = RB_GLPBR_DepthCoverageImage(surf, stage);
		if (image == nullptr) {
			image = stage->texture.image;
		}
		if (image != nullptr) {
			image->Bind();
		}
		if (RB_PrepareStageTexturing(stage, surf, ambientVertices, true)) {
			RB_DrawElementsWithCounters(surf->triangles);
		}
		if (packed) {
			RB_ARB2_DisableStageTexturing(stage, surf);
		} else {
			RB_FinishStageTexturing(stage, surf, ambientVertices);
		}
	}
	glDisable(GL_ALPHA_TEST);
	return alphaTested;
}

} // namespace

bool RB_UseAlphaToCoverage(const kaMaterial *material) {
	if (!r_msaaAlphaToCoverage.GetBool() || material == nullptr || material->Coverage() != COVERAGE_PERFORATED) {
		return false;
	}
	if (glConfig.glVersion < 1.3f && !GLCapabilityProbe_HasExtension("GL_ARB_multisample")) {
		return false;
	}
	const kaRenderTexture *target = backEnd.currentRenderTargets[0];
	if (target == nullptr || target->NumColorImages() < 1) {
		return false;
	}
	const kaImage *color = target->GetColorImage(0);
	return color != nullptr && color->opts.numSamples > 1;
}

bool RB_EnsurePackedClassicDrawCaches(const drawSurf_s *surf, bool needTangents) {
	if (surf == nullptr) {
		return true;
	}
	// The classic walkers' own check: builds a packed surface's frame caches when missing and
	// touches them.
	return RB_EnsurePackedRenderTriangleCaches(surf->triangles, needTangents, true);
}

void RB_T_FillDepthBuffer(const drawSurf_s *surf) {
	if (surf == nullptr || surf->triangles == nullptr) {
		return;
	}
	const viewDef_s *view = backEnd.viewDef;
	const viewEntity_s *space = surf->entity;
	// The clip plane follows each space into its local coordinates.
	if (view != nullptr && view->numClipPlanes != 0 && space != nullptr && space != backEnd.currentSpace) {
		GL_SelectTexture(1);
		kaPlane plane;
		R_GlobalPlaneToLocal(space->modelMat, view->clipPlane, plane);
		plane[3] += 0.5f;
		glTexGenfv(GL_S, GL_OBJECT_PLANE, plane.ToFloatPtr());
		GL_SelectTexture(0);
	}
	const kaMaterial *material = surf->surfMaterial;
	if (material == nullptr || !material->IsDrawn()) {
		return;
	}
	// A portal sky keeps the far depth the ambient occlusion or the preserved scene target reads.
	if ((material->GetSort() == SORT_PORTAL_SKY || material->IsPortalSky()) &&
	    (RB_SSAORequestedForCurrentView() || RB_ShouldPreserveSceneRenderTargetFarDepth(view))) {
		return;
	}
	const srfTriangles_s *tri = surf->triangles;
	if (tri->numIndexes <= 0 || material->Coverage() == COVERAGE_TRANSLUCENT) {
		return;
	}
	if (!RB_EnsurePackedClassicDrawCaches(surf, false)) {
		return;
	}
	if (tri->vertexCacheEntry == nullptr) {
		common->Printf("RB_T_FillDepthBuffer: !tri->ambientCache\n");
		return;
	}
	const bool alphaToCoverage = RB_UseAlphaToCoverage(material);
	// A material drawn only for its GUI writes no depth.
	if (material->GetNumStages() <= 0 || !AnyStageEnabled(surf)) {
		return;
	}

	const bool polygonOffset = (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) != 0;
	if (polygonOffset) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset());
	}
	if (alphaToCoverage) {
		glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}

	// A subview surface divides what its subview drew by the overbright the light scale will
	// multiply back; every other surface is black until the lights add to it.
	const bool subview = material->GetSort() == MATERIAL_SORT_SUBVIEW;
	float color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
	if (subview) {
		GL_State(GLS_SRC_DST_COLOR | GLS_DST_ZERO);
		const float over = backEnd.overBright > 0.0f ? backEnd.overBright : 1.0f;
		color[0] = color[1] = color[2] = 1.0f / over;
	}

	const void *base = vertexCache.Position(tri->vertexCacheEntry);
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));

	const materialCoverage_t coverage = material->Coverage();
	bool opaque = coverage == COVERAGE_OPAQUE;
	if (coverage == COVERAGE_PERFORATED) {
		opaque = !DrawAlphaTestedStages(surf, color, static_cast<kaDrawVert *>(const_cast<void *>(base)));
	}
	if (opaque) {
		glColor4f(color[0], color[1], color[2], color[3]);
		// The colour is the vertex colour alone: a white texture would only multiply it by one, at
		// the price of a filtered read per pixel.
		if (globalImages != nullptr) {
			globalImages->BindNull();
		}
		DrawDepthGeometry(surf);
	}

	if (polygonOffset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	if (subview) {
		GL_State(0);
	}
	if (alphaToCoverage) {
		glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
}

void RB_STD_FillDepthBuffer(drawSurf_s **drawSurfs, int numDrawSurfs) {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr || view->entities == nullptr) {
		return;
	}
	RB_LogComment("---------- RB_STD_FillDepthBuffer ----------\n");
	BeginFill(view);
	RB_RenderDrawSurfListWithFunction(drawSurfs, numDrawSurfs, RB_T_FillDepthBuffer);
	EndClipPlaneTexGen(view);
}

int RB_STD_FillDepthBufferFiltered(drawSurf_s **surfs, int count, bool (*filter)(const drawSurf_s *)) {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr || view->entities == nullptr) {
		return 0;
	}
	BeginFill(view);
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	int filled = 0;
	for (int i = 0; surfs != nullptr && i < count; i++) {
		const drawSurf_s *surf = surfs[i];
		if (surf == nullptr || (filter != nullptr && !filter(surf)) || surf->entity == nullptr) {
			continue;
		}
		const viewEntity_s *space = surf->entity;
		if (space != backEnd.currentSpace) {
			glLoadMatrixf(space->modelViewMat);
		}
		bool hack = false;
		if (space->depthHackInView) {
			RB_EnterWeaponDepthHack();
			hack = true;
		}
		if (space->modelDepthHack != 0.0f) {
			RB_EnterModelDepthHack(space->modelDepthHack);
			hack = true;
		}
		RB_UpdateSurfaceScissor(surf->clipRect);
		RB_SetSurfaceWinding(space);
		RB_T_FillDepthBuffer(surf);
		if (hack) {
			RB_LeaveDepthHack();
		}
		backEnd.currentSpace = space;
		filled++;
	}
	EndClipPlaneTexGen(view);
	return filled;
}
