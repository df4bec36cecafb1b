#include "renderer/classic/DrawSurfaces.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/debug/DebugTools.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewRecords.h"

kaCVar r_glSerializeDraws("r_glSerializeDraws", "0", CVAR_RENDERER | CVAR_BOOL,
	"validation: wait for each classic OpenGL draw to finish before the next, so frozen multisampled frames "
	"are reproducible on drivers that shade overlapping draws nondeterministically");

namespace {

const float DEG2RAD_F = 3.14159265358979323846f / 180.0f;

float ClampF(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// r_singleTriangle keeps only the first triangle of every draw; the counters still see all of it.
// A draw of fewer indexes keeps its own count, so nothing past the array is read.
int DrawnIndexCount(int numIndexes) { return r_singleTriangle.GetBool() ? std::min(numIndexes, 3) : numIndexes; }

bool UsesIndexCache(const srfTriangles_s *tri) {
	return tri->indexCacheEntry != nullptr && r_useIndexBuffers.GetInteger() != 0;
}

// Whether the draw has indexes to read: a surface without an index cache or an index array (a
// packed one not yet expanded) draws nothing, as client memory at address 0 is no index array.
bool HasIndexSource(const srfTriangles_s *tri) { return UsesIndexCache(tri) || tri->indexes != nullptr; }

// Draws numIndexes of tri from its index cache or from client memory.
void DrawIndexes(const srfTriangles_s *tri, int numIndexes) {
	const int count = DrawnIndexCount(numIndexes);
	if (UsesIndexCache(tri)) {
		// Position binds the entry's element buffer, or none for a block in client memory.
		glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, vertexCache.Position(tri->indexCacheEntry));
		backEnd.pc.c_vboIndexes += numIndexes;
	} else {
		vertexCache.UnbindIndex();
		glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, tri->indexes);
	}
}

void CountDraw(const srfTriangles_s *tri) {
	backEnd.pc.c_drawElements++;
	backEnd.pc.c_drawIndexes += tri->numIndexes;
	backEnd.pc.c_drawVertexes += tri->numVerts;
	if (tri->sourceSurface != nullptr) {
		if (tri->indexes != nullptr && tri->sourceSurface->indexes == tri->indexes) {
			backEnd.pc.c_drawRefIndexes += tri->numIndexes;
		}
		if (tri->verts != nullptr && tri->sourceSurface->verts == tri->verts) {
			backEnd.pc.c_drawRefVertexes += tri->numVerts;
		}
	}
}

// The render system's viewport offset applies only while drawing to the default target.
void TargetOffset(int &x, int &y) {
	x = y = 0;
	if (backEnd.currentRenderTargets[0] == nullptr) {
		x = tr.viewportOffset[0];
		y = tr.viewportOffset[1];
	}
}

// glScissor of a rectangle relative to the current view's viewport. The walkers place it as the
// view's own scissor is placed, offset included, so tiled captures that keep the scissor clip each
// surface where its viewport is.
void ScissorInView(const viewDef_s *view, const kaScreenRect &rect) {
	int x, y;
	TargetOffset(x, y);
	glScissor(x + view->viewportRect.left + rect.left, y + view->viewportRect.bottom + rect.bottom,
	          rect.right - rect.left + 1, rect.top - rect.bottom + 1);
}

void LoadProjection(const float m[16]) {
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(m);
	glMatrixMode(GL_MODELVIEW);
}

// A depth hack entered for one surface is left even when its function raises an error, so the
// aborted frame does not leave the world squeezed into the weapon's depth range.
struct depthHackScope_t {
	bool active = false;
	~depthHackScope_t() {
		if (active) {
			RB_LeaveDepthHack();
		}
	}
};

// One surface of a walk: the space's matrix and depth hacks, the scissor, the front face, fn.
void RB_DrawSurfWithFunction(const drawSurf_s *surf, void (*fn)(const drawSurf_s *), bool useScissor) {
	const viewEntity_s *space = surf != nullptr ? surf->entity : nullptr;
	// A surface without a space has no matrix to draw with.
	if (space == nullptr) {
		return;
	}
	if (space != backEnd.currentSpace) {
		glLoadMatrixf(space->modelViewMat);
	}
	depthHackScope_t hack;
	if (space->depthHackInView) {
		RB_EnterWeaponDepthHack();
		hack.active = true;
	}
	if (space->modelDepthHack != 0.0f) {
		RB_EnterModelDepthHack(space->modelDepthHack);
		hack.active = true;
	}
	if (useScissor) {
		RB_UpdateSurfaceScissor(surf->clipRect);
	}
	RB_SetSurfaceWinding(space);
	fn(surf);
	backEnd.currentSpace = space;
	// The scope leaves the depth hack here.
}

void RB_RenderDrawSurfList(drawSurf_s **surfs, int count, void (*fn)(const drawSurf_s *), bool useScissor) {
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	for (int i = 0; surfs != nullptr && i < count; i++) {
		RB_DrawSurfWithFunction(surfs[i], fn, useScissor);
	}
	RB_SetSurfaceWinding(nullptr);
}

// Bytes of count elements of size bytes each, refusing what R_FrameAlloc cannot give.
bool FrameBytes(int count, size_t size, int &bytes) {
	const int64_t total = static_cast<int64_t>(count) * static_cast<int64_t>(size);
	if (count < 0 || total > FRAME_ALLOC_MAX) {
		return false;
	}
	bytes = static_cast<int>(total);
	return true;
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

bool RB_EnterInteractionSurface(const drawSurf_s *surf) {
	const viewEntity_s *space = surf->entity;
	if (space != backEnd.currentSpace) {
		backEnd.currentSpace = space;
		RB_SetSurfaceWinding(space);
		glLoadMatrixf(space->modelViewMat);
	}
	RB_UpdateSurfaceScissor(surf->clipRect);
	bool depthHack = false;
	if (space->depthHackInView) {
		RB_EnterWeaponDepthHack();
		depthHack = true;
	}
	if (space->modelDepthHack != 0.0f) {
		RB_EnterModelDepthHack(space->modelDepthHack);
		depthHack = true;
	}
	return depthHack;
}

void RB_EnterWeaponDepthHack() {
	glDepthRange(0.0, 0.5);
	if (backEnd.viewDef != nullptr) {
		float m[16];
		R_GetDepthHackProjectionMatrix(backEnd.viewDef, true, 0.0f, m);
		LoadProjection(m);
	}
}

void RB_EnterModelDepthHack(float depth) {
	glDepthRange(0.0, 1.0);
	if (backEnd.viewDef != nullptr) {
		float m[16];
		R_GetDepthHackProjectionMatrix(backEnd.viewDef, false, depth, m);
		LoadProjection(m);
	}
}

void RB_LeaveDepthHack() {
	glDepthRange(0.0, 1.0);
	if (backEnd.viewDef != nullptr) {
		LoadProjection(backEnd.viewDef->projectionMat);
	}
}

void RB_SerializeDrawForValidation() {
	if (r_glSerializeDraws.GetBool()) {
		glFinish();
	}
}

void RB_DrawElementsWithCounters(const srfTriangles_s *tri) {
	if (tri == nullptr) {
		return;
	}
	if (tri->packedMeshRef != nullptr && tr.backEndRenderer == BACKEND_ARB2) {
		if (RB_ARB2_DrawPreparedPackedMD5RStageBatches(tri) || RB_ARB2_DrawPreparedPackedMD5RDirectBatches(tri)) {
			return;
		}
	}
	if (!HasIndexSource(tri)) {
		return;
	}
	CountDraw(tri);
	DrawIndexes(tri, tri->numIndexes);
	RB_SerializeDrawForValidation();
}

void RB_DrawShadowElementsWithCounters(const drawSurf_s *surf, int numIndexes) {
	const srfTriangles_s *tri = surf != nullptr ? surf->triangles : nullptr;
	if (tri == nullptr) {
		return;
	}
	if (tri->packedMeshRef != nullptr) {
		RB_ARB2_MD5R_DrawShadowElements(surf, numIndexes);
		return;
	}
	if (!HasIndexSource(tri)) {
		return;
	}
	backEnd.pc.c_shadowElements++;
	backEnd.pc.c_shadowIndexes += numIndexes;
	backEnd.pc.c_shadowVertexes += tri->numVerts;
	DrawIndexes(tri, numIndexes);
	RB_SerializeDrawForValidation();
}

void RB_DrawElementsImmediate(const srfTriangles_s *tri) {
	if (tri == nullptr) {
		return;
	}
	const kaDrawVert *verts = tri->verts;
	const glIndex_t *indexes = tri->indexes;
	if (tri->packedMeshRef != nullptr && (verts == nullptr || indexes == nullptr) && tri->numVerts > 0 &&
	    tri->numIndexes > 0) {
		// The copy writes the mesh's counts: a surface whose counts differ from its mesh's is not
		// expanded into arrays sized by its own.
		const moSilTraceVertT *silTraceVerts = nullptr;
		int vertexBytes = 0, indexBytes = 0;
		if (R_MD5R_SurfaceFitsItsMesh(tri, &silTraceVerts) && FrameBytes(tri->numVerts, sizeof(kaDrawVert), vertexBytes) &&
		    FrameBytes(tri->numIndexes, sizeof(glIndex_t), indexBytes)) {
			kaDrawVert *frameVerts = static_cast<kaDrawVert *>(R_FrameAlloc(vertexBytes));
			glIndex_t *frameIndexes = static_cast<glIndex_t *>(R_FrameAlloc(indexBytes));
			tr.CopyPrimBatchTriangles(frameVerts, frameIndexes, tri->packedMeshRef,
			                          const_cast<moSilTraceVertT *>(silTraceVerts));
			verts = frameVerts;
			indexes = frameIndexes;
		}
	}
	if (verts == nullptr || indexes == nullptr) {
		return;
	}
	CountDraw(tri);
	glBegin(GL_TRIANGLES);
	for (int i = 0; i < tri->numIndexes; i++) {
		const kaDrawVert &v = verts[indexes[i]];
		glTexCoord2fv(v.st.ToFloatPtr());
		glVertex3fv(v.xyz.ToFloatPtr());
	}
	glEnd();
}

bool RB_EnsurePackedRenderTriangleCaches(const srfTriangles_s *tri, bool tangents, bool create) {
	if (tri == nullptr || tri->packedMeshRef == nullptr) {
		return true;
	}
	const bool wantIndexCache = r_useIndexBuffers.GetInteger() != 0 && tri->numIndexes > 0;
	if (tri->vertexCacheEntry == nullptr || (wantIndexCache && tri->indexCacheEntry == nullptr)) {
		// The caches are the frame's, built on the shared surface the back end draws.
		if (!R_CreatePackedSurfaceFrameCaches(const_cast<srfTriangles_s *>(tri), tangents, create)) {
			return false;
		}
	}
	R_TouchVertexCache(tri->vertexCacheEntry);
	if (tri->indexCacheEntry != nullptr) {
		R_TouchVertexCache(tri->indexCacheEntry);
	}
	return true;
}

void RB_RenderTriangleSurface(const srfTriangles_s *tri) {
	if (tri == nullptr || !RB_EnsurePackedRenderTriangleCaches(tri, false, true)) {
		return;
	}
	// A packed surface drawn without index buffers has its indexes only in the expanded copy, so
	// it goes the immediate way too.
	if (tri->vertexCacheEntry == nullptr || !HasIndexSource(tri)) {
		RB_DrawElementsImmediate(tri);
		return;
	}
	const void *base = vertexCache.Position(tri->vertexCacheEntry);
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
	RB_DrawElementsWithCounters(tri);
}

const void *RB_AmbientField(const srfTriangles_s *tri, const void *vertices, size_t offset) {
	if (tri != nullptr && tri->vertexCacheEntry != nullptr) {
		vertices = vertexCache.Position(tri->vertexCacheEntry);
	}
	return R_VertexCacheOffset(vertices, offset);
}

void RB_T_RenderTriangleSurface(const drawSurf_s *surf) {
	if (surf == nullptr || surf->triangles == nullptr) {
		return;
	}
	const kaMaterial *material = surf->surfMaterial;
	// Stages past the ambient ones light the surface, and lighting needs tangents.
	const bool tangents = material != nullptr && material->GetNumStages() != material->GetNumAmbientStages();
	if (!RB_EnsurePackedRenderTriangleCaches(surf->triangles, tangents, true)) {
		return;
	}
	RB_RenderTriangleSurface(surf->triangles);
}

void RB_RenderDrawSurfListWithFunction(drawSurf_s **surfs, int count, void (*fn)(const drawSurf_s *)) {
	RB_RenderDrawSurfList(surfs, count, fn, true);
}

void RB_RenderDrawSurfListWithFunctionIgnoreScissor(drawSurf_s **surfs, int count, void (*fn)(const drawSurf_s *)) {
	RB_RenderDrawSurfList(surfs, count, fn, false);
}

void RB_RenderDrawSurfChainWithFunction(const drawSurf_s *chain, void (*fn)(const drawSurf_s *)) {
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		RB_DrawSurfWithFunction(surf, fn, true);
	}
	RB_SetSurfaceWinding(nullptr);
}

void RB_BeginDrawingView() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(view->projectionMat);
	glMatrixMode(GL_MODELVIEW);

	int x, y;
	TargetOffset(x, y);
	const kaScreenRect &viewport = view->viewportRect;
	glViewport(x + viewport.left, y + viewport.bottom, viewport.right - viewport.left + 1,
	           viewport.top - viewport.bottom + 1);
	ScissorInView(view, view->clipRect);
	backEnd.currentScissor = view->clipRect;

	GL_State(GLS_DEPTH_ALWAYS);
	if (view->entities != nullptr) {
		const int bits = glConfig.stencilBits > 30 ? 30 : glConfig.stencilBits;
		glStencilMask(0xff);
		glClearStencil(bits <= 0 ? 128 : 1 << (bits - 1));
		glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
		glEnable(GL_DEPTH_TEST);
	} else {
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_STENCIL_TEST);
	}
	// Whatever was tracked, GL gets front-sided culling.
	backEnd.faceCulling = CULL_UNKNOWN;
	GL_Cull(CULL_FRONT);
}

void RB_DrawView(const void *cmd) {
	const viewDef_s *view = cmd != nullptr ? static_cast<const drawViewCommand_t *>(cmd)->viewDef : nullptr;
	backEnd.currentRenderCopied = 0;
	backEnd.currentDepthCopied = 0;
	backEnd.viewDef = view;
	if (view == nullptr || view->surfaceCount <= 0 || view->surfaces == nullptr) {
		return;
	}
	const bool threeD = view->entities != nullptr;
	if (threeD && r_skipRender.GetBool()) {
		return;
	}
	const bool withoutContext = threeD && r_skipRenderContext.GetBool();
	if (withoutContext) {
		GLimp_DeactivateContext();
	}
	try {
		backEnd.pc.c_surfaces += view->surfaceCount;
		RB_ShowOverdraw();
		rb_drawViewFunction();
	} catch (...) {
		// An error that aborts the frame must not leave the next one without a context.
		if (withoutContext) {
			GLimp_ActivateContext();
		}
		throw;
	}
	if (withoutContext) {
		GLimp_ActivateContext();
		RB_SetDefaultGLState();
	}
}

void RB_UpdateSurfaceScissor(const kaScreenRect &rect) {
	if (r_useScissor.GetBool() && backEnd.viewDef != nullptr && !rect.Equals(backEnd.currentScissor)) {
		backEnd.currentScissor = rect;
		ScissorInView(backEnd.viewDef, rect);
	}
}
