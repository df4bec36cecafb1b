#include "renderer/shadows/ShadowMapPassServices.h"

#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/images/Image.h"
#include <GL/glew.h>

#include <cstddef>
#include <cstring>

#include "renderer/classic/DrawSurfaces.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

// Until the shadow-map planner lands these are its least forms: every switch off and casters drawn
// whole (alpha-tested stages without their test).

bool g_shadowMapCasterWindingMirrored = false;
int g_shadowMapCasterCullApplied = -1;

bool RB_ShadowMapGpuTimerQueriesAvailable() {
	return false;
}

const char *RB_ShadowMapDebugModeName(int) {
	return "off";
}

namespace {

void SetRow(int location, const float *m, int row) {
	if (location >= 0) {
		glUniform4fARB(location, m[row], m[4 + row], m[8 + row], m[12 + row]);
	}
}

const float identityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A caster surface the drawers can draw: indexes and cached vertices.
bool CasterDrawable(const srfTriangles_s *tri) {
	return tri != nullptr && tri->numIndexes > 0 && tri->vertexCacheEntry != nullptr;
}

// The model rows give the caster programs the world position; row0 is the first of three
// consecutive uniform slots.
void SetModelRows(const glslProgramRecord_s &program, int row0, const float *m) {
	for (int row = 0; row < 3; row++) {
		SetRow(program.uniforms[row0 + row], m, row);
	}
}

// Positions and texture coordinates from the surface's cached vertices, then the draw.
void DrawCachedCaster(const srfTriangles_s *tri) {
	const unsigned char *positions = static_cast<const unsigned char *>(vertexCache.Position(tri->vertexCacheEntry));
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->vertexCacheEntry->vbo));
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), positions + offsetof(kaDrawVert, xyz));
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), positions + offsetof(kaDrawVert, st));
	RB_DrawElementsWithCounters(tri);
}

} // namespace

bool RB_ShadowMapDrawCasterChain(const drawSurf_s *chain, int cascade, bool) {
	const glslProgramRecord_s &program = g_shadowMapCasterProgram;
	const int k = cascade < 0 ? 0 : (cascade >= SHADOW_MAP_MAX_CASCADES ? SHADOW_MAP_MAX_CASCADES - 1 : cascade);
	const kaPlane &depthRow = g_projectedShadowMapState.projectedClipPlanes[k][2];
	bool complete = true;
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		const srfTriangles_s *tri = surf->triangles;
		if (!CasterDrawable(tri)) {
			complete = false;
			continue;
		}
		const float *m = surf->entity != nullptr ? surf->entity->modelMat : identityMatrix;
		glLoadMatrixf(m);
		SetModelRows(program, SM_CASTER_MODEL_ROW0, m);
		if (program.uniforms[SM_CASTER_SHADOW_DEPTH_ROW] >= 0) {
			// The depth row in the surface's own space: the world row through the model matrix.
			float local[4];
			for (int c = 0; c < 4; c++) {
				local[c] = depthRow[0] * m[c * 4] + depthRow[1] * m[c * 4 + 1] + depthRow[2] * m[c * 4 + 2] +
				           depthRow[3] * m[c * 4 + 3];
			}
			glUniform4fARB(program.uniforms[SM_CASTER_SHADOW_DEPTH_ROW], local[0], local[1], local[2], local[3]);
		}
		DrawCachedCaster(tri);
	}
	return complete;
}

bool RB_PointShadowMapDrawCasterChain(const drawSurf_s *chain, const float *faceViewMatrix, int) {
	if (chain == nullptr) {
		return true;
	}
	if (faceViewMatrix == nullptr) {
		return false;
	}
	// The face (layered or bound) is already chosen by the caller; every caster is drawn whole,
	// alpha-tested stages without their test.
	const glslProgramRecord_s &program = g_pointShadowCasterProgram;
	bool complete = true;
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		const srfTriangles_s *tri = surf->triangles;
		if (!CasterDrawable(tri)) {
			complete = false;
			continue;
		}
		const float *m = surf->entity != nullptr ? surf->entity->modelMat : identityMatrix;
		// The face's view of the caster's own space; the model rows give the fragment shader the
		// world position it measures from the light.
		float modelView[16];
		myGlMultMatrix(m, faceViewMatrix, modelView);
		glLoadMatrixf(modelView);
		SetModelRows(program, PS_CASTER_MODEL_ROW0, m);
		DrawCachedCaster(tri);
	}
	return complete;
}

bool RB_ShadowMapDrawTranslucentCasterChain(const drawSurf_s *, int) {
	return false;
}

bool RB_PointShadowMapDrawTranslucentCasterChain(const drawSurf_s *, const float *) {
	return false;
}

// No slope or constant offset until the caster rules say otherwise.
void RB_ShadowMapSetCasterDepthOffsetUniform(int location) {
	if (location >= 0) {
		glUniform2fARB(location, 0.0f, 0.0f);
	}
}

// Every caster draws both faces until the caster rules land. The reset turns culling off, so a map
// does not depend on the cull state the view left behind.
void RB_ShadowMapApplyCasterCull(const kaMaterial *material, const srfTriangles_s *geometry, const float *) {
	if ((material == nullptr && geometry == nullptr) || g_shadowMapCasterCullApplied != 0) {
		g_shadowMapCasterCullApplied = 0;
		glDisable(GL_CULL_FACE);
	}
}

// The alpha map's coordinates are the surface's own until stage texture matrices reach the casters.
void RB_PointShadowMapSetAlphaTexCoordIdentity() {
	const glslProgramRecord_s &program = g_pointShadowCasterProgram;
	if (program.uniforms[PS_CASTER_ALPHA_TEXCOORD_S] >= 0) {
		glUniform4fARB(program.uniforms[PS_CASTER_ALPHA_TEXCOORD_S], 1.0f, 0.0f, 0.0f, 0.0f);
	}
	if (program.uniforms[PS_CASTER_ALPHA_TEXCOORD_T] >= 0) {
		glUniform4fARB(program.uniforms[PS_CASTER_ALPHA_TEXCOORD_T], 0.0f, 1.0f, 0.0f, 0.0f);
	}
}

const modernShadowLightDescriptor_s *R_ModernShadowPlanner_DescriptorForLight(const viewLight_s *) {
	return nullptr;
}

void RB_ShadowMapRecordGpuTimerResult(int slot, float milliseconds) {
	if (slot < 0 || slot >= SHADOW_MAP_TIMER_QUERY_SLOTS) {
		return;
	}
	const int phase = g_shadowMapGpuTimerQuerySlots[slot].phase;
	if (phase >= 0 && phase < SHADOW_MAP_TIMER_PHASES) {
		g_shadowMapStats.gpuMsec[phase] += milliseconds;
	}
}
