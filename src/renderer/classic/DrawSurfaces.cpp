#include "renderer/classic/DrawSurfaces.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

kaCVar r_glSerializeDraws("r_glSerializeDraws", "0", CVAR_RENDERER | CVAR_BOOL,
	"validation: wait for each classic OpenGL draw to finish before the next, so frozen multisampled frames "
	"are reproducible on drivers that shade overlapping draws nondeterministically");

namespace {

const float DEG2RAD_F = 3.14159265358979323846f / 180.0f;

float ClampF(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// r_singleTriangle keeps only the first triangle of every draw; the counters still see all of it.
int DrawnIndexCount(int numIndexes) { return r_singleTriangle.GetBool() ? 3 : numIndexes; }

// Draws numIndexes of tri from its index cache or from client memory.
void DrawIndexes(const srfTriangles_s *tri, int numIndexes) {
	const int count = DrawnIndexCount(numIndexes);
	if (tri->indexCacheEntry != nullptr && r_useIndexBuffers.GetInteger() != 0) {
		glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, vertexCache.Position(tri->indexCacheEntry));
		backEnd.pc.c_vboIndexes += numIndexes;
	} else {
		vertexCache.UnbindIndex();
		glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, tri->indexes);
	}
}

} // namespace

float RB_CalcFovForAspect(float fov, float width, float height) {
	fov = ClampF(fov, 0.75f, 179.0f);
	const float x = std::max(width, 1.0f) / std::tan(fov * 0.5f * DEG2RAD_F);
	return 2.0f * std::atan(std::max(height, 1.0f) / std::max(x, 1.1920929e-7f)) / DEG2RAD_F;
}

void R_GetDepthHackProjectionMatrix(const viewDef_s *view, bool weapon, float modelDepth, float out[16]) {
	std::copy(view->projectionMat, view->projectionMat + 16, out);
	if (modelDepth != 0.0f) {
		out[14] -= modelDepth;
		return;
	}
	if (!weapon) {
		return;
	}
	if (cl_gunfov.GetFloat() > 0.0f && !view->noGunFov) {
		const float gunFov = ClampF(cl_gunfov.GetFloat(), 30.0f, 160.0f);
		const float w = std::max(static_cast<float>(view->viewportRect.right - view->viewportRect.left + 1), 1.0f);
		const float h = std::max(static_cast<float>(view->viewportRect.top - view->viewportRect.bottom + 1), 1.0f);
		float horizontal, vertical;
		if (cl_gunfov_adjust.GetBool()) {
			vertical = RB_CalcFovForAspect(gunFov, 4.0f, 3.0f);
			horizontal = RB_CalcFovForAspect(vertical, h, w);
		} else {
			horizontal = gunFov;
			vertical = RB_CalcFovForAspect(gunFov, w, h);
		}
		horizontal = ClampF(horizontal, 1.0f, 179.0f);
		vertical = ClampF(vertical, 1.0f, 179.0f);
		out[0] = 1.0f / std::tan(horizontal * 0.5f * DEG2RAD_F);
		out[5] = 1.0f / std::tan(vertical * 0.5f * DEG2RAD_F);
	}
	out[14] *= 0.25f;
}

void RB_EnterWeaponDepthHack() {
	float m[16];
	glDepthRange(0.0, 0.5);
	R_GetDepthHackProjectionMatrix(backEnd.viewDef, true, 0.0f, m);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(m);
	glMatrixMode(GL_MODELVIEW);
}

void RB_EnterModelDepthHack(float depth) {
	float m[16];
	glDepthRange(0.0, 1.0);
	R_GetDepthHackProjectionMatrix(backEnd.viewDef, false, depth, m);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(m);
	glMatrixMode(GL_MODELVIEW);
}

void RB_LeaveDepthHack() {
	glDepthRange(0.0, 1.0);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(backEnd.viewDef->projectionMat);
	glMatrixMode(GL_MODELVIEW);
}

void RB_SerializeDrawForValidation() {
	if (r_glSerializeDraws.GetBool()) {
		glFinish();
	}
}

void RB_DrawElementsWithCounters(const srfTriangles_s *tri) {
	if (tri->packedMeshRef != nullptr && tr.backEndRenderer == BACKEND_ARB2) {
		if (RB_ARB2_DrawPreparedPackedMD5RStageBatches(tri) || RB_ARB2_DrawPreparedPackedMD5RDirectBatches(tri)) {
			return;
		}
	}
	backEnd.pc.c_drawElements++;
	backEnd.pc.c_drawIndexes += tri->numIndexes;
	backEnd.pc.c_drawVertexes += tri->numVerts;
	if (tri->sourceSurface != nullptr) {
		if (tri->sourceSurface->indexes == tri->indexes) {
			backEnd.pc.c_drawRefIndexes += tri->numIndexes;
		}
		if (tri->sourceSurface->verts == tri->verts) {
			backEnd.pc.c_drawRefVertexes += tri->numVerts;
		}
	}
	DrawIndexes(tri, tri->numIndexes);
	RB_SerializeDrawForValidation();
}

void RB_DrawShadowElementsWithCounters(const drawSurf_s *surf, int numIndexes) {
	const srfTriangles_s *tri = surf->triangles;
	if (tri->packedMeshRef != nullptr) {
		RB_ARB2_MD5R_DrawShadowElements(surf, numIndexes);
		return;
	}
	backEnd.pc.c_shadowElements++;
	backEnd.pc.c_shadowIndexes += numIndexes;
	backEnd.pc.c_shadowVertexes += tri->numVerts;
	DrawIndexes(tri, numIndexes);
	RB_SerializeDrawForValidation();
}

// Built with the rest of the surface drawing.
void RB_BeginDrawingView() {}
void RB_RenderDrawSurfListWithFunction(drawSurf_s **, int, void (*)(const drawSurf_s *)) {}
void RB_RenderDrawSurfListWithFunctionIgnoreScissor(drawSurf_s **, int, void (*)(const drawSurf_s *)) {}
void RB_RenderDrawSurfChainWithFunction(const drawSurf_s *, void (*)(const drawSurf_s *)) {}
void RB_RenderTriangleSurface(const srfTriangles_s *) {}
void RB_T_RenderTriangleSurface(const drawSurf_s *) {}
bool RB_EnsurePackedRenderTriangleCaches(const srfTriangles_s *, bool, bool) { return true; }
