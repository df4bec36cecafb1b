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
#include "renderer/classic/programs/PackedMD5R.h"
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

void DrawDepthGeometry(const drawSurf_s *surf) {
	if (surf->triangles->packedMeshRef != nullptr) {
		RB_ARB2_MD5R_DrawDepthElements(surf);
	} else {
		RB_DrawElementsWithCounters(surf->triangles);
	}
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
	return RB_EnsurePackedRenderTriangleCaches(surf->triangles, needTangents, true);
}

void RB_T_FillDepthBuffer(const drawSurf_s *surf) {
	if (surf == nullptr || surf->triangles == nullptr) {
		return;
	}
	const kaMaterial *material = surf->surfMaterial;
	if (material == nullptr || !material->IsDrawn()) {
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

	const unsigned char *base = static_cast<const unsigned char *>(vertexCache.Position(tri->vertexCacheEntry));
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->vertexCacheEntry->vbo));
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), base + offsetof(kaDrawVert, xyz));
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), base + offsetof(kaDrawVert, st));

	// Perforated surfaces are drawn opaque for now: the alpha-tested stage textures that would cut
	// their holes come with the shader passes, so until then they fill their whole triangles.
	const materialCoverage_t coverage = material->Coverage();
	if (coverage == COVERAGE_OPAQUE || coverage == COVERAGE_PERFORATED) {
		glColor4f(color[0], color[1], color[2], color[3]);
		if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
			globalImages->whiteImage->Bind();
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

	GL_SelectTexture(0);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat());
	GL_State(0);
	glEnable(GL_STENCIL_TEST);
	glStencilFunc(GL_ALWAYS, 1, 255);

	RB_RenderDrawSurfListWithFunction(drawSurfs, numDrawSurfs, RB_T_FillDepthBuffer);
}
