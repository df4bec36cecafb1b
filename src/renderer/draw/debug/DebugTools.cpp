/*
 * Draws the renderer's debug views over a finished 3D view and prints their reports, with settings
 * choosing which ones run. RB_RenderDebugTools is the entry: it sets state and scissor, then runs
 * the tools in a fixed order over the view's surfaces, its lights or the debug store. Surface
 * tools share one loop that finds CPU geometry and sets each surface's matrix; counting tools
 * build numbers in the stencil, colour them and read them back. Shared state is
 * backEnd.currentSpace, which must match the loaded modelview matrix, the light visuals kept
 * between reports, and the resolve copies tied to the GL context.
 */
#include "renderer/draw/debug/DebugTools.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/Box.h"
#include "renderer/classic/BackEndLevelShot.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/draw/view/LightGridIndirect.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/Model.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/shadows/PackedMD5RBatches.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/trace/ShowTrace.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

// One row per printable character, so character c is row c - 32 and 95 rows cover 32 to 126.
// Column 0 is the number of points, column 1 the advance width, and x, y pairs follow from column
// 2; 112 columns leave room for 55 points. A negative x lifts the pen between strokes.
const int simplex[95][112] = {
#include "renderer/draw/debug/SimplexFont.inc"
};

// Filled while a light report is printed and kept until the next report, so the shapes stay on
// screen in the frames between two reports. DrawViewLightVisuals reads it.
kaList<viewLightDebugVisual_t> rb_viewLightDebugVisuals;
// When set, these two hooks replace the framebuffer queries and reads of the tools here that go
// through ReadbackArea and ReadPixels. Null means the GL versions are used.
bool (*rb_debugReadbackAreaHook)(bool useViewport, debugReadbackArea_t &area) = nullptr;
bool (*rb_debugReadPixelsHook)(const debugReadbackArea_t &area, unsigned format, unsigned type, void *pixels) = nullptr;

namespace {

// The copies a multisampled target is resolved into: 0 colour, 1 depth or stencil.
struct debugResolveCopy_t {
	// Zero means the GL object has not been created yet; both are generated on the first resolve
	// and then reused.
	uint32_t framebuffer = 0;
	uint32_t renderbuffer = 0;
	int internalFormat = 0;
	// The attachment point the renderbuffer now hangs on. Zero means it was never attached, so
	// there is nothing to detach before the storage is rebuilt.
	int attachment = 0;
	int width = 0;
	int height = 0;
	// The GL context generation the two names belong to. When it differs from the current one the
	// whole record is reset, because names from an earlier context mean nothing in the new one.
	int generation = -1;
};
debugResolveCopy_t rb_debugResolveCopies[2];
// One slot each for colour, depth and stencil, holding the context generation in which that kind
// last warned. This limits the warning to once per kind and context instead of once per frame.
int rb_debugResolveWarned[3] = {-1, -1, -1};

// What the last light report said, so the next frame can tell whether a new one is due. It goes
// back to these defaults when the reports are switched off, which makes the first frame after
// switching on report at once.
struct viewLightReportState_t {
	bool wasEnabled = false;
	int lastReportFrame = -1;
	int lastAffectingCount = 0;
	uint32_t lastAffectingHash = 0;
};
viewLightReportState_t viewLightReport;

const float WHITE[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Draws with whatever matrix, colour and GL state are current. The loop bound drops an incomplete
// last triangle: with 7 indexes only the first 6 are used.
void DrawTriangles(const kaDrawVert *verts, const int *indexes, int numIndexes) {
	glBegin(GL_TRIANGLES);
	for (int i = 0; i + 2 < numIndexes; i += 3) {
		for (int k = 0; k < 3; k++) {
			glVertex3fv(verts[indexes[i + k]].xyz.ToFloatPtr());
		}
	}
	glEnd();
}

// The surface tools' common start and end: no texture, no texture coordinates, no stencil.
void BeginSurfaceTool() {
	globalImages->BindNull();
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisable(GL_STENCIL_TEST);
}
// Puts back the depth and cull state that the next tool starts from, so a surface tool may change
// the culling without restoring it itself. The depth test switch and polygon offset are not
// covered here; a tool that touches those resets them before this call.
void EndSurfaceTool() {
	GL_State(GLS_DEPTH_ALWAYS);
	GL_Cull(CULL_FRONT);
}

// Each surface of the list with its space and scissor set up, when its geometry is at hand.
template <typename F> void ForEachSurface(drawSurf_s **surfs, int count, F draw) {
	for (int i = 0; i < count; i++) {
		const drawSurf_s *surf = surfs[i];
		const kaDrawVert *verts = nullptr;
		const int *indexes = nullptr;
		// Surfaces without usable geometry are skipped before any state is touched, so the
		// callback may use verts, indexes and surf->triangles without null checks.
		if (surf == nullptr || !RB_RendertoolsGetTriDebugGeometry(surf->triangles, verts, indexes)) {
			continue;
		}
		// Must come before the callback: the vertexes are in the surface's own space and need its
		// matrix, and the scissor cannot be changed inside the callback's glBegin and glEnd.
		RB_SimpleSurfaceSetup(surf);
		draw(surf, verts, indexes);
	}
}

// Drawn with an orthographic 0..1 projection at that raster position, white and untextured.
void DrawPixelsOver(float x, float y, int width, int height, const void *pixels) {
	GL_State(GLS_DEPTH_ALWAYS);
	globalImages->BindNull();
	// Pixel rectangles pass through texturing like other fragments in fixed-function GL, so an
	// enabled texture would tint the picture.
	glDisable(GL_TEXTURE_2D);
	glColor4fv(WHITE);
	glMatrixMode(GL_PROJECTION);
	glPushMatrix();
	glLoadIdentity();
	glOrtho(0, 1, 0, 1, -1, 1);
	glMatrixMode(GL_MODELVIEW);
	glPushMatrix();
	glLoadIdentity();
	// The raster position is transformed by both matrices, which is why they are replaced first.
	// With the 0..1 projection, 0.01 means one hundredth of the viewport from its left or bottom
	// edge. The rectangle itself is then drawn in pixels, not in these units.
	glRasterPos2f(x, y);
	glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
	// Both matrices return to what they were and the mode ends on modelview, so
	// backEnd.currentSpace still describes the loaded matrix and later glLoadMatrixf calls hit the
	// right stack.
	glPopMatrix();
	glMatrixMode(GL_PROJECTION);
	glPopMatrix();
	glMatrixMode(GL_MODELVIEW);
}

bool ReadbackArea(bool useViewport, debugReadbackArea_t &area) {
	return rb_debugReadbackAreaHook != nullptr ? rb_debugReadbackAreaHook(useViewport, area)
	                                           : RB_GetDebugReadbackArea(useViewport, area);
}
bool ReadPixels(const debugReadbackArea_t &area, unsigned format, unsigned type, void *pixels) {
	return rb_debugReadPixelsHook != nullptr ? rb_debugReadPixelsHook(area, format, type, pixels)
	                                         : RB_ReadFramebufferPixels(area, format, type, pixels);
}

// The entry points are null when the driver offers no framebuffer objects; then the window is the
// only target that can be read.
bool FramebufferEntryPoints() {
	return glBindFramebuffer != nullptr && glBlitFramebuffer != nullptr;
}

int ChainLength(const drawSurf_s *chain) {
	int n = 0;
	for (; chain != nullptr; chain = chain->nextInChain) {
		n++;
	}
	return n;
}

// A light's interaction surfaces into the stencil. Packed ones draw the parent's vertexes at
// their rebased batch indexes.
void DrawChainTriangles(const drawSurf_s *chain) {
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		const srfTriangles_s *tri = surf->triangles;
		const int *list = nullptr;
		int count = 0;
		// The answer decides where the indexes come from: SKIP draws nothing, REMAPPED has filled
		// list and count with indexes into the parent surface's vertexes, and UNCHANGED leaves the
		// surface's own indexes to be used.
		const packedLightCountIndexes_t packed = RB_PackedLightCountIndexes(tri, list, count);
		if (packed == packedLightCountIndexes_t::SKIP) {
			continue;
		}
		const kaDrawVert *verts = nullptr;
		const int *indexes = nullptr;
		const srfTriangles_s *source = packed == packedLightCountIndexes_t::REMAPPED ? tri->sourceSurface : tri;
		// A remapped surface needs only the parent's vertexes, because its indexes are already in
		// list. The slower lookup, which may unpack the whole parent, runs only when the parent
		// has no plain vertex array.
		if (packed == packedLightCountIndexes_t::REMAPPED && source->verts != nullptr) {
			verts = source->verts;
		} else if (!RB_RendertoolsGetTriDebugGeometry(source, verts, indexes)) {
			continue;
		}
		if (packed == packedLightCountIndexes_t::UNCHANGED) {
			list = indexes;
			count = tri->numIndexes;
		}
		RB_SimpleSurfaceSetup(surf);
		backEnd.pc.c_drawElements++;
		backEnd.pc.c_drawIndexes += count;
		backEnd.pc.c_drawVertexes += source->numVerts;
		// With r_singleTriangle on, at most the first triangle of each surface is drawn, while the
		// counters above still record the full index count.
		DrawTriangles(verts, list, r_singleTriangle.GetBool() ? std::min(3, count) : count);
	}
}

// A shadow surface's positions are four floats a vertex; mode 3 keeps only turbo shadows (no
// caps), mode 4 only the others.
void DrawShadowChain(const drawSurf_s *chain, int mode) {
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		const srfTriangles_s *tri = surf->triangles;
		if (tri == nullptr || tri->shadowVerts == nullptr || tri->indexes == nullptr) {
			continue;
		}
		// Equal counts mean that the surface has no cap triangles at all. For example, 36 indexes
		// of which 36 are without caps is turbo; 60 of which 36 are without caps is not.
		const bool turbo = tri->numIndexes == tri->numIndexesWithoutCaps;
		if ((mode == 3 && !turbo) || (mode == 4 && turbo)) {
			continue;
		}
		RB_SimpleSurfaceSetup(surf);
		glBegin(GL_TRIANGLES);
		for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
			for (int k = 0; k < 3; k++) {
				glVertex4fv(&tri->shadowVerts[tri->indexes[i + k]].x);
			}
		}
		glEnd();
	}
}

void ShowShadowCount() {
	const int mode = r_showShadowCount.GetInteger();
	GL_State(GLS_DEPTH_ALWAYS);
	glClearStencil(0);
	glClear(GL_STENCIL_BUFFER_BIT);
	glEnable(GL_STENCIL_TEST);
	// Both the depth-fail and the depth-pass result add one, so shadow layers hidden behind
	// geometry count as well. GL_INCR stops at the largest stencil value instead of wrapping to 0.
	glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
	glStencilFunc(GL_ALWAYS, 1, 255);
	globalImages->BindNull();
	// Front and back faces must both add to the stencil, otherwise only one side of each volume
	// would be counted.
	GL_Cull(CULL_TWO_SIDED);
	for (const viewLight_s *vLight = backEnd.viewDef->lights; vLight != nullptr; vLight = vLight->next) {
		DrawShadowChain(vLight->globalShadows, mode);
		DrawShadowChain(vLight->localShadows, mode);
	}
	// Replaces the picture with the stencil colours but keeps the stencil values, which the
	// average printed below still needs.
	R_ColorByStencilBuffer();
	if (mode == 2) {
		common->Printf("all shadows ");
	} else if (mode == 3) {
		common->Printf("turboShadows ");
	} else if (mode == 4) {
		common->Printf("static shadows ");
	}
	if (mode >= 2) {
		RB_CountStencilBuffer();
	}
	GL_Cull(CULL_FRONT);
}

void ShowTexturePolarity(drawSurf_s **surfs, int count) {
	BeginSurfaceTool();
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA);
	glDepthFunc(GL_LEQUAL);
	ForEachSurface(surfs, count, [](const drawSurf_s *surf, const kaDrawVert *verts, const int *indexes) {
		glBegin(GL_TRIANGLES);
		for (int i = 0; i + 2 < surf->triangles->numIndexes; i += 3) {
			const kaDrawVert &a = verts[indexes[i]];
			const kaDrawVert &b = verts[indexes[i + 1]];
			const kaDrawVert &c = verts[indexes[i + 2]];
			// Twice the signed area of the triangle in texture space. With coordinates (0,0),
			// (1,0), (0,1) it is 1 and the triangle is green; swapping the last two gives -1, a
			// mirrored mapping, shown red. Values near 0 mean the mapping has collapsed and turn
			// blue.
			const float area = (b.st[0] - a.st[0]) * (c.st[1] - a.st[1]) - (b.st[1] - a.st[1]) * (c.st[0] - a.st[0]);
			if (std::fabs(area) < 0.0001f) {
				glColor4f(0, 0, 1, 0.5f);
			} else if (area < 0) {
				glColor4f(1, 0, 0, 0.5f);
			} else {
				glColor4f(0, 1, 0, 0.5f);
			}
			glVertex3fv(a.xyz.ToFloatPtr());
			glVertex3fv(b.xyz.ToFloatPtr());
			glVertex3fv(c.xyz.ToFloatPtr());
		}
		glEnd();
	});
	EndSurfaceTool();
}

void ShowTangentSpace(drawSurf_s **surfs, int count) {
	BeginSurfaceTool();
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA);
	const int mode = r_showTangentSpace.GetInteger();
	ForEachSurface(surfs, count, [mode](const drawSurf_s *surf, const kaDrawVert *verts, const int *indexes) {
		glBegin(GL_TRIANGLES);
		for (int i = 0; i + 2 < surf->triangles->numIndexes; i += 3) {
			for (int k = 0; k < 3; k++) {
				const kaDrawVert &v = verts[indexes[i + k]];
				// Mode 1 shows the first tangent, 2 the second, and any other positive mode the
				// normal.
				const kaVec3 &d = mode == 1 ? v.tangents[0] : mode == 2 ? v.tangents[1] : v.normal;
				// Maps each component from -1..1 to a colour in 0..1, so a vector of (0, 0, 1)
				// appears as (0.5, 0.5, 1).
				glColor4f(d[0] * 0.5f + 0.5f, d[1] * 0.5f + 0.5f, d[2] * 0.5f + 0.5f, 0.5f);
				glVertex3fv(v.xyz.ToFloatPtr());
			}
		}
		glEnd();
	});
	EndSurfaceTool();
}

void ShowVertexColor(drawSurf_s **surfs, int count) {
	BeginSurfaceTool();
	GL_State(0);
	ForEachSurface(surfs, count, [](const drawSurf_s *surf, const kaDrawVert *verts, const int *indexes) {
		glBegin(GL_TRIANGLES);
		for (int i = 0; i + 2 < surf->triangles->numIndexes; i += 3) {
			for (int k = 0; k < 3; k++) {
				const kaDrawVert &v = verts[indexes[i + k]];
				glColor4ubv(v.color);
				glVertex3fv(v.xyz.ToFloatPtr());
			}
		}
		glEnd();
	});
	EndSurfaceTool();
}

void ShowTris(drawSurf_s **surfs, int count) {
	const int mode = r_showTris.GetInteger();
	BeginSurfaceTool();
	glColor4fv(WHITE);
	GL_State(GLS_DEPTH_ALWAYS | GLS_LINE_MODE);
	if (mode == 1) {
		// Pulls the lines slightly towards the viewer. They lie exactly on the surfaces already in
		// the depth buffer, and without the offset the depth test would break them up.
		glPolygonOffset(-1, -2);
		glEnable(GL_POLYGON_OFFSET_LINE);
		GL_State(GLS_LINE_MODE); // visible edges only: the depth test stays
	} else {
		glDisable(GL_DEPTH_TEST);
		// Hidden edges show in these modes because the depth test is off. Mode 2 still culls by
		// facing; higher modes draw both sides.
		GL_Cull(mode == 2 ? CULL_FRONT : CULL_TWO_SIDED);
	}
	ForEachSurface(surfs, count, [](const drawSurf_s *surf, const kaDrawVert *verts, const int *indexes) {
		DrawTriangles(verts, indexes, surf->triangles->numIndexes);
	});
	// The surface tools' common end does not undo these, so the depth test and the line offset are
	// reset here for every mode.
	glEnable(GL_DEPTH_TEST);
	glDisable(GL_POLYGON_OFFSET_LINE);
	glDepthRange(0, 1);
	EndSurfaceTool();
}

void ShowUnsmoothedTangents(drawSurf_s **surfs, int count) {
	BeginSurfaceTool();
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA);
	glColor4f(0, 1, 0, 0.5f);
	ForEachSurface(surfs, count, [](const drawSurf_s *surf, const kaDrawVert *verts, const int *indexes) {
		if (surf->surfMaterial != nullptr && surf->surfMaterial->UnsmoothedTangents()) {
			DrawTriangles(verts, indexes, surf->triangles->numIndexes);
		}
	});
	EndSurfaceTool();
}

// The model and material under the crosshair, as debug texts of the primary world (drawn from the
// next frame on, like any game text).
void ShowSurfaceInfo() {
	kaRenderWorldLocal *world = tr.primaryWorld;
	const viewDef_s *primary = tr.primaryView;
	if (world == nullptr || primary == nullptr) {
		return;
	}
	const kaMat3 &axis = primary->request.axis;
	// The ray starts 16 units in front of the eye and ends 1016 units from it, so anything nearer
	// than 16 units is passed over. A miss leaves without touching GL state.
	const kaVec3 start = primary->request.origin + axis[0] * 16.0f;
	const kaVec3 end = start + axis[0] * 1000.0f;
	modelTrace_s trace;
	if (!world->Trace(trace, start, end, 0.0f, false)) {
		return;
	}
	globalImages->BindNull();
	glDisable(GL_STENCIL_TEST);
	glColor4fv(WHITE);
	GL_State(GLS_LINE_MODE);
	glPolygonOffset(-1, -2);
	glEnable(GL_POLYGON_OFFSET_LINE);
	if (trace.entity != nullptr && trace.entity->hModel != nullptr) {
		// The model name is placed 12 units above the hit point and the material name on it, so
		// that the two texts don't cover each other. Both use the view's axis and so face the
		// viewer.
		world->DrawText(trace.entity->hModel->Name(), trace.point + axis[2] * 12.0f, 0.35f, kaVec4(1, 0, 0, 1), axis);
	}
	if (trace.material != nullptr) {
		world->DrawText(trace.material->GetName(), trace.point, 0.35f, kaVec4(0, 0, 1, 1), axis);
	}
	glDisable(GL_POLYGON_OFFSET_LINE);
	GL_State(GLS_DEPTH_ALWAYS);
}

void ShowNormals(drawSurf_s **surfs, int count) {
	const float size = r_showNormals.GetFloat();
	const float length = std::fabs(size);
	BeginSurfaceTool();
	GL_State(GLS_LINE_MODE | (r_debugLineDepthTest.GetBool() ? 0 : GLS_DEPTH_ALWAYS));
	ForEachSurface(surfs, count, [length](const drawSurf_s *surf, const kaDrawVert *verts, const int *) {
		glBegin(GL_LINES);
		for (int i = 0; i < surf->triangles->numVerts; i++) {
			const kaDrawVert &v = verts[i];
			// The normal is drawn blue, the first tangent red and the second green, each as a line
			// from the vertex.
			const kaVec3 *dirs[3] = {&v.normal, &v.tangents[0], &v.tangents[1]};
			const float colors[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
			for (int k = 0; k < 3; k++) {
				glColor3fv(colors[k]);
				glVertex3fv(v.xyz.ToFloatPtr());
				const kaVec3 end = v.xyz + *dirs[k] * length;
				glVertex3fv(end.ToFloatPtr());
			}
		}
		glEnd();
	});
	if (size < 0.0f) {
		const kaMat3 &axis = backEnd.viewDef->request.axis;
		for (int s = 0; s < count; s++) {
			const drawSurf_s *surf = surfs[s];
			const kaDrawVert *verts = nullptr;
			const int *indexes = nullptr;
			if (surf == nullptr || surf->entity == nullptr ||
			    !RB_RendertoolsGetTriDebugGeometry(surf->triangles, verts, indexes)) {
				continue;
			}
			// The labels are drawn in world space, since their axis is the view's. The matrix is
			// therefore the world's here, and each position is moved out of model space by hand.
			RB_SimpleWorldSetup();
			const float *m = surf->entity->modelMat;
			// Multiplies by the column-major model matrix: elements 0 to 2, 4 to 6 and 8 to 10 are
			// its axes, and 12 to 14 the translation. A point at the model's origin comes out as
			// (m[12], m[13], m[14]).
			auto toWorld = [m](const kaVec3 &p) {
				return kaVec3(m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
				              m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
				              m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]);
			};
			const kaVec4 white(1, 1, 1, 1);
			const kaVec4 cyan(0, 1, 1, 1);
			char number[16];
			for (int i = 0; i < surf->triangles->numVerts; i++) {
				std::snprintf(number, sizeof(number), "%d", i);
				// White numbers are vertex indexes, lifted 0.2 units along the normal to stand
				// clear of the surface. The cyan ones below are triangle numbers: the triangle
				// starting at index 6 is labelled 2.
				RB_DrawText(number, toWorld(verts[i].xyz + verts[i].normal * 0.2f), 0.01f, white, axis, 1);
			}
			for (int i = 0; i + 2 < surf->triangles->numIndexes; i += 3) {
				const kaVec3 centre =
				    (verts[indexes[i]].xyz + verts[indexes[i + 1]].xyz + verts[indexes[i + 2]].xyz) * (1.0f / 3.0f);
				std::snprintf(number, sizeof(number), "%d", i / 3);
				RB_DrawText(number, toWorld(centre + verts[indexes[i]].normal * 0.2f), 0.01f, cyan, axis, 1);
			}
		}
		glEnable(GL_STENCIL_TEST);
	}
	EndSurfaceTool();
}

void ShowViewEntitys() {
	const viewDef_s *view = backEnd.viewDef;
	// Mode 2 only prints the entity numbers, with -1 for a view entity that has no def, and
	// returns before any GL state is changed.
	if (r_showViewEntitys.GetInteger() == 2) {
		common->Printf("view entities: ");
		for (const viewEntity_s *e = view->entities; e != nullptr; e = e->next) {
			common->Printf("%i ", e->def != nullptr ? e->def->parms.entityNumber : -1);
		}
		common->Printf("\n");
		return;
	}
	globalImages->BindNull();
	GL_State(GLS_LINE_MODE | GLS_DEPTH_ALWAYS);
	GL_Cull(CULL_TWO_SIDED);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_SCISSOR_TEST);
	for (const viewEntity_s *e = view->entities; e != nullptr; e = e->next) {
		if (e->def == nullptr) {
			continue;
		}
		glLoadMatrixf(e->modelViewMat);
		// Recorded together with the matrix load. Without it, RB_SimpleSurfaceSetup could think
		// another space is still loaded and draw the next surface with this entity's matrix.
		backEnd.currentSpace = e;
		glColor3f(1, 1, 0);
		RB_DrawBounds(e->def->referenceBounds);
		// The yellow box is the entity's reference bounds. The white one exists only while a
		// dynamic model is present, and shows the bounds of that model for the entity's current
		// parameters.
		if (e->def->dynamicModel != nullptr) {
			glColor3f(1, 1, 1);
			RB_DrawBounds(static_cast<const kaRenderModel *>(e->def->dynamicModel)->Bounds(&e->def->parms));
		}
	}
	glEnable(GL_DEPTH_TEST);
	GL_Cull(CULL_FRONT);
}

void ShowTextureVectors(drawSurf_s **surfs, int count) {
	const float scale = r_showTextureVectors.GetFloat();
	BeginSurfaceTool();
	GL_State(0);
	ForEachSurface(surfs, count, [scale](const drawSurf_s *surf, const kaDrawVert *verts, const int *indexes) {
		const srfTriangles_s *tri = surf->triangles;
		// The lines need the face normals for their offset, so surfaces without face planes are
		// left out.
		if (tri->facePlanes == nullptr) {
			return;
		}
		glBegin(GL_LINES);
		for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
			const kaDrawVert &a = verts[indexes[i]];
			const kaDrawVert &b = verts[indexes[i + 1]];
			const kaDrawVert &c = verts[indexes[i + 2]];
			const kaVec3 d0 = b.xyz - a.xyz;
			const kaVec3 d1 = c.xyz - a.xyz;
			const float s0 = b.st[0] - a.st[0], t0 = b.st[1] - a.st[1];
			const float s1 = c.st[0] - a.st[0], t1 = c.st[1] - a.st[1];
			// The determinant of the two texture edges. Close to zero, the mapping cannot be
			// inverted and the division below would blow up.
			const float det = s0 * t1 - s1 * t0;
			if (std::fabs(det) < 1e-10f) {
				continue; // degenerate mapping
			}
			const float inv = 1.0f / det;
			// Solves for the directions in space along which s and t grow. With texture edges
			// (1,0) and (0,1) the determinant is 1, so sv is the first triangle edge and tv the
			// second. Only the direction is kept: both are normalized and then drawn at the chosen
			// length.
			kaVec3 sv = (d0 * t1 - d1 * t0) * inv;
			kaVec3 tv = (d1 * s0 - d0 * s1) * inv;
			if (sv.Normalize() == 0.0f || tv.Normalize() == 0.0f) {
				continue;
			}
			const kaPlane &plane = tri->facePlanes[i / 3];
			// The triangle's centre, raised 0.1 units along its normal so the lines don't sink
			// into the face. There is one plane per triangle, hence i / 3.
			const kaVec3 origin = (a.xyz + b.xyz + c.xyz) * (1.0f / 3.0f) + plane.Normal() * 0.1f;
			glColor3f(1, 0, 0);
			glVertex3fv(origin.ToFloatPtr());
			glVertex3fv((origin + sv * scale).ToFloatPtr());
			glColor3f(0, 1, 0);
			glVertex3fv(origin.ToFloatPtr());
			glVertex3fv((origin + tv * scale).ToFloatPtr());
		}
		glEnd();
	});
	EndSurfaceTool();
}

void ShowDominantTris(drawSurf_s **surfs, int count) {
	BeginSurfaceTool();
	GL_State(GLS_DEPTH_ALWAYS);
	glPolygonOffset(-1, -2);
	glEnable(GL_POLYGON_OFFSET_LINE);
	glColor3f(1, 1, 0);
	ForEachSurface(surfs, count, [](const drawSurf_s *surf, const kaDrawVert *verts, const int *indexes) {
		const srfTriangles_s *tri = surf->triangles;
		if (tri->dominantTris == nullptr) {
			return;
		}
		glBegin(GL_LINES);
		for (int i = 0; i < tri->numVerts; i++) {
			const int b = tri->dominantTris[i].vert2;
			const int c = tri->dominantTris[i].vert3;
			// Checked against the vertex count before use, because these numbers index the vertex
			// array directly. A vertex whose entry is out of range gets no line.
			if (b < 0 || c < 0 || b >= tri->numVerts || c >= tri->numVerts) {
				continue;
			}
			// The line runs from the vertex to the centre of its dominant triangle, which is the
			// one made of the vertex itself, vert2 and vert3.
			const kaVec3 centre = (verts[i].xyz + verts[b].xyz + verts[c].xyz) * (1.0f / 3.0f);
			glVertex3fv(verts[i].xyz.ToFloatPtr());
			glVertex3fv(centre.ToFloatPtr());
		}
		glEnd();
		(void)indexes;
	});
	glDisable(GL_POLYGON_OFFSET_LINE);
	EndSurfaceTool();
}

void ShowEdges(drawSurf_s **surfs, int count) {
	BeginSurfaceTool();
	GL_State(GLS_DEPTH_ALWAYS);
	glDisable(GL_DEPTH_TEST);
	ForEachSurface(surfs, count, [](const drawSurf_s *surf, const kaDrawVert *verts, const int *indexes) {
		const srfTriangles_s *tri = surf->triangles;
		glBegin(GL_LINES);
		glColor3f(1, 1, 0);
		// An edge a -> b is shared when some triangle holds b -> a.
		for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
			for (int e = 0; e < 3; e++) {
				const int a = indexes[i + e];
				const int b = indexes[i + (e + 1) % 3];
				bool shared = false;
				// Compares each edge with the whole index list, so the cost grows with the square
				// of the triangle count. The match is by index: two vertexes at the same position
				// with different numbers don't make an edge shared. For triangles 0,1,2 and 2,1,3
				// the edge 1-2 is shared and the other four are drawn yellow.
				for (int j = 0; j + 2 < tri->numIndexes && !shared; j += 3) {
					for (int f = 0; f < 3; f++) {
						if (indexes[j + f] == b && indexes[j + (f + 1) % 3] == a) {
							shared = true;
							break;
						}
					}
				}
				if (!shared) {
					glVertex3fv(verts[a].xyz.ToFloatPtr());
					glVertex3fv(verts[b].xyz.ToFloatPtr());
				}
			}
		}
		glColor3f(1, 0, 0);
		// A plane number equal to the triangle count is one past the last real plane and marks a
		// silhouette edge with a triangle on one side only. With 12 triangles, planes run from 0
		// to 11 and 12 means none. Such edges are drawn red over the yellow ones.
		const int dangling = tri->numIndexes / 3;
		for (int i = 0; i < tri->numSilEdges && tri->silEdges != nullptr; i++) {
			const silEdge_t &edge = tri->silEdges[i];
			if ((edge.plane1 == dangling || edge.plane2 == dangling) && edge.vert1 >= 0 && edge.vert2 >= 0 &&
			    edge.vert1 < tri->numVerts && edge.vert2 < tri->numVerts) {
				glVertex3fv(verts[edge.vert1].xyz.ToFloatPtr());
				glVertex3fv(verts[edge.vert2].xyz.ToFloatPtr());
			}
		}
		glEnd();
	});
	glEnable(GL_DEPTH_TEST);
	EndSurfaceTool();
}

// Mode 1 shows the grid of the viewer's area, 2 every valid probe, 3 the invalid ones as well.
void ShowLightGrid() {
	const viewDef_s *view = backEnd.viewDef;
	kaRenderWorldLocal *world = view->world;
	if (world == nullptr || !world->AnyLightGridAvailable()) {
		return;
	}
	const int mode = r_showLightGrid.GetInteger();
	// The area is used in mode 1 only, where the points of all other areas are skipped.
	const int viewArea = RB_CurrentViewLightGridArea(world);
	RB_SimpleWorldSetup();
	globalImages->BindNull();
	GL_State(GLS_DEPTH_ALWAYS);
	GL_Cull(CULL_TWO_SIDED);
	glPointSize(5);
	glBegin(GL_POINTS);
	for (int a = 0; a < world->numPortalAreas; a++) {
		if (mode == 1 && a != viewArea) {
			continue;
		}
		const LightGrid &grid = world->portalAreas[a].areaLightGrid;
		// At least 1 in each direction, because both are divisors below and an area without a grid
		// could have bounds of 0.
		const int dimX = std::max(grid.lightGridBounds[0], 1), dimY = std::max(grid.lightGridBounds[1], 1);
		for (int i = 0; i < grid.lightGridPoints.Num(); i++) {
			const lightGridPoint_t &point = grid.lightGridPoints[i];
			kaVec3 colour;
			if (point.state == LGPS_INVALID) {
				if (mode != 3) {
					continue;
				}
				colour = kaVec3(0.35f, 0.0f, 0.0f);
			} else if (point.state == LGPS_RELOCATED) {
				colour = kaVec3(1.0f, 0.45f, 0.0f);
			} else if (point.state == LGPS_NEAR_SOLID || point.state == LGPS_RELOCATED_NEAR) {
				colour = kaVec3(1.0f, 1.0f, 0.0f);
			} else {
				// Turns the flat index back into grid coordinates, with x running fastest, then y,
				// then z. In a grid 4 wide and 3 deep, point 17 is x = 1, y = 1, z = 1, since 1 +
				// 1 * 4 + 1 * 12 = 17.
				const int coord[3] = {i % dimX, (i / dimX) % dimY, i / (dimX * dimY)};
				colour = grid.GetGridCoordDebugColor(coord);
			}
			glColor3f(colour.x, colour.y, colour.z);
			glVertex3f(point.position.x, point.position.y, point.position.z);
		}
	}
	glEnd();
	glPointSize(1);
	GL_Cull(CULL_FRONT);
}

void LevelShotDepthProbe() {
	levelshotDepthCapture_s &capture = tr_levelshotDepthCapture;
	const viewDef_s *view = backEnd.viewDef;
	// Runs only while a level shot is waiting for depth that has not been captured yet, and never
	// for a subview, whose depth would belong to another camera.
	if (capture.buffer == nullptr || capture.captured || view->subview || (view->viewFlags & 0x40) != 0) {
		return;
	}
	// The rectangle's edges are inclusive, so one is added: 0 to 639 is 640 pixels wide.
	const int width = view->viewportRect.right + 1 - view->viewportRect.left;
	const int height = view->viewportRect.top + 1 - view->viewportRect.bottom;
	if (width != capture.width || height != capture.height) {
		common->Warning("levelshotProbe: depth viewport is %dx%d, expected %dx%d", width, height, capture.width,
		                capture.height);
		return;
	}
	GLint drawFbo = 0, readFbo = 0, sampleBuffers = 0;
	if (glBindFramebuffer != nullptr) {
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
		glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
		// glReadPixels reads from the read framebuffer, while the scene went to the draw
		// framebuffer. If the two differ, the draw one is bound for reading and the old binding is
		// put back after the read.
		if (drawFbo != readFbo) {
			glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFbo);
		}
	}
	glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
	// Empties errors left by earlier calls so that the check after the read sees only its own. The
	// limit of 16 ends the loop even if GL keeps returning an error.
	for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
	}
	const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
	float *depth = static_cast<float *>(R_StaticAlloc(count * sizeof(float)));
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(view->viewportRect.left, view->viewportRect.bottom, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
	const GLenum error = glGetError();
	if (glBindFramebuffer != nullptr && drawFbo != readFbo) {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
	}
	if (error != GL_NO_ERROR) {
		common->Warning("levelshotProbe: depth readback failed (GL error 0x%x, draw fbo %d, read fbo %d, sample "
		                "buffers %d)",
		                error, drawFbo, readFbo, sampleBuffers);
		// The buffer is released on this path as well as after storing; the warning above carries
		// the framebuffer bindings and sample buffer count that explain a failed read.
		R_StaticFree(depth);
		return;
	}
	RB_LevelShotStoreDepth(*view, depth);
	R_StaticFree(depth);
}

void DrawViewLightVisuals() {
	const viewDef_s *view = backEnd.viewDef;
	// The list is built from the primary view's lights, so its shapes are drawn in that view only.
	if (!r_showViewLightsVisuals.GetBool() || r_showViewLights.GetInteger() <= 0 || view != tr.primaryView ||
	    rb_viewLightDebugVisuals.Num() == 0) {
		return;
	}
	RB_SimpleWorldSetup();
	globalImages->BindNull();
	glDisable(GL_STENCIL_TEST);
	GL_State(GLS_DEPTH_ALWAYS | GLS_LINE_MODE);
	glDisable(GL_DEPTH_TEST);
	GL_Cull(CULL_TWO_SIDED);
	glLineWidth(2);
	for (int i = 0; i < rb_viewLightDebugVisuals.Num(); i++) {
		const viewLightDebugVisual_t &v = rb_viewLightDebugVisuals[i];
		const float m = std::max(v.boxExtents[0], std::max(v.boxExtents[1], v.boxExtents[2]));
		float c, h, s;
		// Sizes follow the light's largest extent, which keeps the cross and label readable for
		// both tiny and huge lights.
		RB_ViewLightVisualSizes(m, c, h, s);
		glColor4fv(v.color.ToFloatPtr());
		glBegin(GL_LINES);
		for (int a = 0; a < 3; a++) {
			kaVec3 d(0, 0, 0);
			d[a] = c;
			glVertex3fv((v.origin - d).ToFloatPtr());
			glVertex3fv((v.origin + d).ToFloatPtr());
		}
		// A light with no extent at all gets only its cross and label.
		if (v.boxExtents[0] != 0.0f || v.boxExtents[1] != 0.0f || v.boxExtents[2] != 0.0f) {
			kaVec3 p[8];
			BoxToPoints(v.boxCenter, v.boxExtents, v.boxAxis, p);
			// Each step adds three of the box's 12 edges: one of the ring of points 0 to 3, one of
			// the ring 4 to 7, and the edge joining them. The mask wraps 3 back to 0 and closes
			// both rings.
			for (int k = 0; k < 4; k++) {
				glVertex3fv(p[k].ToFloatPtr());
				glVertex3fv(p[(k + 1) & 3].ToFloatPtr());
				glVertex3fv(p[4 + k].ToFloatPtr());
				glVertex3fv(p[4 + ((k + 1) & 3)].ToFloatPtr());
				glVertex3fv(p[k].ToFloatPtr());
				glVertex3fv(p[4 + k].ToFloatPtr());
			}
		}
		// When the light's origin lies more than one unit away from the middle of its box, a line
		// ties the two together so that it is clear which box belongs to which cross.
		if ((v.origin - v.boxCenter).Length() > 1.0f) {
			glVertex3fv(v.origin.ToFloatPtr());
			glVertex3fv(v.boxCenter.ToFloatPtr());
		}
		glEnd();
		RB_DrawText(v.label.c_str(), v.origin + kaVec3(0, 0, h), s, v.color, view->request.axis, 1);
	}
	glLineWidth(1);
	glEnable(GL_DEPTH_TEST);
	GL_Cull(CULL_FRONT);
}

// The queues draw in world space, untextured, without the stencil test.
void BeginQueueDraw() {
	RB_SimpleWorldSetup();
	globalImages->BindNull();
	glDisable(GL_TEXTURE_2D);
	glDisable(GL_STENCIL_TEST);
}

int DebugLineWidth() {
	// glLineWidth rejects widths of 0 and below, so the setting is held to 1..10.
	return std::clamp(r_debugLineWidth.GetInteger(), 1, 10);
}

} // namespace

// Gives the cross arm c, the label height h and the text scale s for a light of extent m. An
// extent of 100 gives 15, 25 and 0.025. At 40 the arm would be 6, so the small limits apply: 8, 10
// and 0.015. At 400 the arm is still 60, but the height of 100 is cut to 96 and the scale set to
// 0.05. From about 427 on the arm stays at 64.
void RB_ViewLightVisualSizes(float m, float &c, float &h, float &s) {
	c = 0.15f * m;
	h = 0.25f * m;
	s = 0.00025f * m;
	if (c < 8.0f) {
		c = 8.0f;
		h = std::max(h, 10.0f);
		s = 0.015f;
	} else if (c > 64.0f) {
		c = 64.0f;
		h = 96.0f;
		s = 0.05f;
	} else if (h > 96.0f) {
		h = 96.0f;
		s = 0.05f;
	} else {
		s = std::clamp(s, 0.015f, 0.05f);
	}
}

// ---------------------------------------------------------------------------------------------
// Set-up shared with the passes that draw with plain GL state

void RB_SimpleWorldSetup() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	// Kept in step with the matrix loaded on the next line, because RB_SimpleSurfaceSetup skips
	// its own load when the space appears unchanged.
	backEnd.currentSpace = &view->worldEntity;
	glLoadMatrixf(view->worldEntity.modelViewMat);
	// The view's scissor reaches GL even when it is already current: a tool may have changed it.
	backEnd.currentScissor.Clear();
	RB_UpdateSurfaceScissor(view->clipRect);
}

void RB_SimpleSurfaceSetup(const drawSurf_s *surf) {
	if (surf == nullptr || surf->entity == nullptr) {
		return;
	}
	// Surfaces of one entity share a matrix, so it is loaded only when the entity changes. This
	// holds as long as whoever loads another modelview matrix also updates currentSpace or
	// restores the matrix afterwards.
	if (surf->entity != backEnd.currentSpace) {
		backEnd.currentSpace = surf->entity;
		glLoadMatrixf(surf->entity->modelViewMat);
	}
	RB_UpdateSurfaceScissor(surf->clipRect);
}

// ---------------------------------------------------------------------------------------------
// Text

float RB_DrawTextLength(const char *text, float scale, int len) {
	if (text == nullptr || text[0] == '\0') {
		return 0.0f;
	}
	float width = 0.0f;
	// A len of 0 or less measures up to the terminating zero. Characters outside 32..126 add no
	// width, and neither does a line break, so a text of several lines gives the sum of all its
	// lines.
	for (int i = 0; text[i] != '\0' && (len <= 0 || i < len); i++) {
		const int c = static_cast<unsigned char>(text[i]);
		if (c >= 32 && c <= 126) {
			width += static_cast<float>(simplex[c - 32][1]) * scale;
		}
	}
	return width;
}

void RB_DrawText(const char *text, const kaVec3 &origin, float scale, const kaVec4 &color, const kaMat3 &viewAxis,
                 int align) {
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	glBegin(GL_LINES);
	glColor3f(color[0], color[1], color[2]);
	int line = 0;
	kaVec3 pen;
	bool lineStart = true;
	for (int i = 0; text[i] != '\0'; i++) {
		if (lineStart) {
			// Each line starts again from the origin, 36 font units further down. At scale 0.5 the
			// third line, number 2, sits 36 world units below the first.
			pen = origin - viewAxis[2] * (static_cast<float>(line) * 36.0f * scale);
			if (align != 0) {
				int lineLength = 0;
				while (text[i + lineLength] != '\0' && text[i + lineLength] != '\n') {
					lineLength++;
				}
				// An empty line must not reach the length function: a length of 0 there means the
				// whole rest of the string and would shift the line by the wrong width.
				const float length = lineLength > 0 ? RB_DrawTextLength(text + i, scale, lineLength) : 0.0f;
				// The pen advances against viewAxis[1], so adding to it moves the start back. An
				// align of 1 moves back half the width and centres the line on the origin; other
				// nonzero values move back all of it, so the line ends there.
				pen += viewAxis[1] * (align == 1 ? length * 0.5f : length);
			}
			lineStart = false;
		}
		const int c = static_cast<unsigned char>(text[i]);
		if (c == '\n') {
			line++;
			lineStart = true;
			continue;
		}
		if (c < 32 || c > 126) {
			continue;
		}
		const int *glyph = simplex[c - 32];
		const int entries = glyph[0];
		for (int k = 0; k + 1 < entries; k++) {
			const int *p0 = &glyph[2 + 2 * k];
			const int *p1 = p0 + 2;
			// A negative x in either point marks a break between strokes, so no segment is drawn
			// across it.
			if (p0[0] < 0 || p1[0] < 0) {
				continue;
			}
			const kaVec3 a = pen - viewAxis[1] * (p0[0] * scale) + viewAxis[2] * (p0[1] * scale);
			const kaVec3 b = pen - viewAxis[1] * (p1[0] * scale) + viewAxis[2] * (p1[1] * scale);
			glVertex3f(a[0], a[1], a[2]);
			glVertex3f(b[0], b[1], b[2]);
		}
		pen -= viewAxis[1] * (static_cast<float>(glyph[1]) * scale);
	}
	glEnd();
}

// ---------------------------------------------------------------------------------------------
// Shared pieces

void RB_DrawBounds(const kaBounds &bounds) {
	// Cleared bounds hold no box, only inverted limits, and would otherwise be drawn as a huge
	// false one.
	if (bounds.IsCleared()) {
		return;
	}
	const kaVec3 &a = bounds[0];
	const kaVec3 &b = bounds[1];
	for (int z = 0; z < 2; z++) {
		const float h = z == 0 ? a[2] : b[2];
		glBegin(GL_LINE_LOOP);
		glVertex3f(a[0], a[1], h);
		glVertex3f(a[0], b[1], h);
		glVertex3f(b[0], b[1], h);
		glVertex3f(b[0], a[1], h);
		glEnd();
	}
	glBegin(GL_LINES);
	glVertex3f(a[0], a[1], a[2]);
	glVertex3f(a[0], a[1], b[2]);
	glVertex3f(a[0], b[1], a[2]);
	glVertex3f(a[0], b[1], b[2]);
	glVertex3f(b[0], a[1], a[2]);
	glVertex3f(b[0], a[1], b[2]);
	glVertex3f(b[0], b[1], a[2]);
	glVertex3f(b[0], b[1], b[2]);
	glEnd();
}

// Finds vertexes and indexes that the CPU can read. The surface's own arrays are passed on
// directly; otherwise a packed mesh is unpacked into frame memory, which callers must neither free
// nor keep beyond the frame. On failure both outputs are null, so a caller that tests only the
// pointers is still right.
bool RB_RendertoolsGetTriDebugGeometry(const srfTriangles_s *tri, const kaDrawVert *&verts, const int *&indexes) {
	verts = nullptr;
	indexes = nullptr;
	if (tri == nullptr || tri->numIndexes <= 0 || tri->numVerts <= 0) {
		return false;
	}
	if (tri->verts != nullptr && tri->indexes != nullptr) {
		verts = tri->verts;
		indexes = tri->indexes;
		return true;
	}
	if (tri->packedMeshRef == nullptr) {
		return false;
	}
	kaDrawVert *v = static_cast<kaDrawVert *>(R_FrameAlloc(tri->numVerts * static_cast<int>(sizeof(kaDrawVert))));
	int *i = static_cast<int *>(R_FrameAlloc(tri->numIndexes * static_cast<int>(sizeof(int))));
	if (v == nullptr || i == nullptr || !R_MD5R_CopySurfaceTriangles(tri, v, i)) {
		return false;
	}
	verts = v;
	indexes = i;
	return true;
}

// Sends all three edges of each triangle, so an edge between two triangles is drawn twice. Matrix,
// scissor and colour are left to the caller.
void RB_T_RenderTriangleSurfaceAsLines(const drawSurf_s *surf) {
	const kaDrawVert *verts = nullptr;
	const int *indexes = nullptr;
	if (surf == nullptr || !RB_RendertoolsGetTriDebugGeometry(surf->triangles, verts, indexes)) {
		return;
	}
	glBegin(GL_LINES);
	for (int i = 0; i + 2 < surf->triangles->numIndexes; i += 3) {
		for (int k = 0; k < 3; k++) {
			glVertex3fv(verts[indexes[i + k]].xyz.ToFloatPtr());
			glVertex3fv(verts[indexes[i + (k + 1) % 3]].xyz.ToFloatPtr());
		}
	}
	glEnd();
}

void RB_PolygonClear() {
	// The push and pop keep the loaded entity matrix intact, so backEnd.currentSpace stays true
	// although the polygon is drawn with an identity matrix.
	glPushMatrix();
	glPushAttrib(GL_ALL_ATTRIB_BITS);
	glLoadIdentity();
	glDisable(GL_TEXTURE_2D);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_CULL_FACE);
	glDisable(GL_SCISSOR_TEST);
	glBegin(GL_POLYGON);
	// A square reaching 20 units each way at a distance of 10. Under a perspective projection it
	// fills the view as long as the half angle's tangent is no more than 2, which is about 63
	// degrees to each side.
	glVertex3f(-20, -20, -10);
	glVertex3f(20, -20, -10);
	glVertex3f(20, 20, -10);
	glVertex3f(-20, 20, -10);
	glEnd();
	glPopAttrib();
	glPopMatrix();
}

void RB_ShowDestinationAlpha() {
	// The white polygon is multiplied by the alpha stored in the target and the old colour is
	// dropped, so an alpha of 0.5 shows as mid grey and 0 as black.
	GL_State(GLS_SRC_DST_ALPHA | GLS_DST_ZERO | GLS_DEPTH_ALWAYS);
	glColor3f(1, 1, 1);
	RB_PolygonClear();
}

void R_ColorByStencilBuffer() {
	// Stencil 0 is black, 1 red, 2 green, 3 blue, 4 cyan and 5 magenta. Pixels with 6 or more
	// match none of the passes and keep the white of the clear.
	static const float colors[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}};
	glClearColor(1, 1, 1, 1);
	glDisable(GL_SCISSOR_TEST);
	glClear(GL_COLOR_BUFFER_BIT);
	// The coloured polygons must not change the stencil, both because the later passes compare
	// against it and because RB_CountStencilBuffer may read it afterwards.
	glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
	for (int i = 0; i < 6; i++) {
		glColor3fv(colors[i]);
		glStencilFunc(GL_EQUAL, i, 255);
		RB_PolygonClear();
	}
	glStencilFunc(GL_ALWAYS, 0, 255);
}

// ---------------------------------------------------------------------------------------------
// Read-back

bool RB_GetDebugReadbackArea(bool useViewport, debugReadbackArea_t &area) {
	// Starts from the window's size and framebuffer 0; the size is replaced below if a render
	// target is bound.
	area = debugReadbackArea_t{0, glConfig.windowWidth, glConfig.windowHeight, 0, 0, 0, 0};
	if (FramebufferEntryPoints()) {
		GLint binding = 0;
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &binding);
		area.framebuffer = static_cast<uint32_t>(binding);
		if (binding != 0) {
			// The target's size is only known through its render texture, so the bound handle must
			// belong to the current or the default target. For any other framebuffer the function
			// fails instead of guessing an extent.
			kaRenderTexture *target = backEnd.currentRenderTargets[0];
			if (target == nullptr || target->GetDeviceHandle() != static_cast<uint32_t>(binding)) {
				target = R_GetDefaultRenderTarget();
				if (target == nullptr || target->GetDeviceHandle() != static_cast<uint32_t>(binding)) {
					return false;
				}
			}
			area.extentWidth = target->GetWidth();
			area.extentHeight = target->GetHeight();
		}
	}
	// The pixel limit keeps the byte count of a four-byte format within a signed 32-bit integer:
	// 0x1fffffff * 4 is 0x7ffffffc. The product is formed in 64 bits so that it can't overflow
	// before it is compared.
	if (area.extentWidth <= 0 || area.extentHeight <= 0 ||
	    static_cast<int64_t>(area.extentWidth) * area.extentHeight > 0x1fffffff) {
		return false;
	}
	area.width = area.extentWidth;
	area.height = area.extentHeight;
	if (useViewport) {
		GLint viewport[4] = {0, 0, 0, 0};
		glGetIntegerv(GL_VIEWPORT, viewport);
		if (viewport[0] < 0 || viewport[1] < 0) {
			return false;
		}
		area.x = viewport[0];
		area.y = viewport[1];
		area.width = viewport[2];
		area.height = viewport[3];
	}
	// The whole rectangle must lie inside the target. A viewport that sticks out is refused, not
	// trimmed, so callers can size their buffers from width and height directly.
	return area.width > 0 && area.height > 0 && static_cast<int64_t>(area.x) + area.width <= area.extentWidth &&
	       static_cast<int64_t>(area.y) + area.height <= area.extentHeight;
}

void RB_WarnReadbackResolve(unsigned format, const char *reason) {
	const int kind = format == GL_DEPTH_COMPONENT ? 1 : format == GL_STENCIL_INDEX ? 2 : 0;
	// A tool that fails does so in every frame it is on, so each kind of buffer is reported once
	// and again only after the GL context has been recreated.
	if (rb_debugResolveWarned[kind] == tr.glContextGeneration) {
		return;
	}
	rb_debugResolveWarned[kind] = tr.glContextGeneration;
	static const char *const names[3] = {"color", "depth", "stencil"};
	common->Warning("RB_ReadFramebufferPixels: can't resolve the multisampled %s buffer (%s); the debug tool that "
	                "reads it is skipped, set r_multiSamples 0 to use it",
	                names[kind], reason);
}

namespace {

// Copies a multisampled attachment into a single-sampled framebuffer, since glReadPixels cannot
// read multisampled ones. On success the copy is left bound for both reading and drawing; on
// failure the bindings may have changed too. The caller must save both beforehand and restore them
// either way.
bool RB_ResolveForReadback(const debugReadbackArea_t &area, unsigned format) {
	if (glBlitFramebuffer == nullptr || glGenRenderbuffers == nullptr || glGetFramebufferAttachmentParameteriv == nullptr ||
	    glCheckFramebufferStatus == nullptr) {
		RB_WarnReadbackResolve(format, "no framebuffer blits");
		return false;
	}
	const bool depth = format == GL_DEPTH_COMPONENT;
	const bool stencil = format == GL_STENCIL_INDEX;
	const GLenum attachment = depth ? GL_DEPTH_ATTACHMENT : stencil ? GL_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
	const GLbitfield mask = depth ? GL_DEPTH_BUFFER_BIT : stencil ? GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
	glBindFramebuffer(GL_READ_FRAMEBUFFER, area.framebuffer);
	GLint objectType = GL_NONE;
	glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
	                                      &objectType);
	if (objectType == GL_NONE) {
		RB_WarnReadbackResolve(format, "the render target has none");
		return false;
	}
	// The internal format is looked up through the texture below, so an attachment of another type
	// cannot be handled here.
	if (objectType != GL_TEXTURE) {
		RB_WarnReadbackResolve(format, "it is not a texture");
		return false;
	}
	GLint texture = 0;
	glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
	                                      &texture);
	GLint previous = 0;
	glGetIntegerv(GL_TEXTURE_BINDING_2D_MULTISAMPLE, &previous);
	glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, static_cast<GLuint>(texture));
	GLint internalFormat = 0;
	// The copy has to use the same format as the source, because a multisample resolve of depth or
	// stencil requires matching formats.
	glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
	glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, static_cast<GLuint>(previous));

	const bool depthStencil =
	    internalFormat == GL_DEPTH24_STENCIL8 || internalFormat == GL_DEPTH32F_STENCIL8 || internalFormat == GL_DEPTH_STENCIL;
	// A packed depth and stencil format is attached at the combined point, even if only one half
	// is wanted, so one copy serves both kinds of read. The blit's mask still moves just the
	// requested half.
	const GLenum copyAttachment = depthStencil && !(format != GL_DEPTH_COMPONENT && format != GL_STENCIL_INDEX)
	                                  ? GL_DEPTH_STENCIL_ATTACHMENT
	                                  : attachment;
	debugResolveCopy_t &copy = rb_debugResolveCopies[(depth || stencil) ? 1 : 0];
	// After a context change the stored names are forgotten without being deleted: they belonged
	// to the old context, and deleting them now could hit unrelated new objects.
	if (copy.generation != tr.glContextGeneration) {
		copy = debugResolveCopy_t();
		copy.generation = tr.glContextGeneration;
	}
	if (copy.framebuffer == 0) {
		glGenFramebuffers(1, &copy.framebuffer);
	}
	if (copy.renderbuffer == 0) {
		glGenRenderbuffers(1, &copy.renderbuffer);
	}
	if (copy.framebuffer == 0 || copy.renderbuffer == 0) {
		RB_WarnReadbackResolve(format, "no framebuffer object for the copy");
		return false;
	}
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy.framebuffer);
	// Storage is rebuilt only when the format, the attachment point or the size changes, so a tool
	// that runs every frame normally pays just for the blit.
	if (copy.internalFormat != internalFormat || copy.attachment != static_cast<int>(copyAttachment) ||
	    copy.width != area.extentWidth || copy.height != area.extentHeight) {
		// If the attachment point changes, the old one would keep its renderbuffer and could leave
		// the framebuffer inconsistent, so it is detached first.
		if (copy.attachment != 0) {
			glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(copy.attachment), GL_RENDERBUFFER, 0);
		}
		glBindRenderbuffer(GL_RENDERBUFFER, copy.renderbuffer);
		glRenderbufferStorage(GL_RENDERBUFFER, static_cast<GLenum>(internalFormat), area.extentWidth, area.extentHeight);
		glBindRenderbuffer(GL_RENDERBUFFER, 0);
		glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, copyAttachment, GL_RENDERBUFFER, copy.renderbuffer);
		const GLenum buffer = (depth || stencil) ? GL_NONE : GL_COLOR_ATTACHMENT0;
		glDrawBuffer(buffer);
		glReadBuffer(buffer);
		copy.internalFormat = internalFormat;
		copy.attachment = static_cast<int>(copyAttachment);
		copy.width = area.extentWidth;
		copy.height = area.extentHeight;
	}
	const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
	if (status != GL_FRAMEBUFFER_COMPLETE) {
		char reason[64];
		std::snprintf(reason, sizeof(reason), "its copy is incomplete, status 0x%04x", status);
		RB_WarnReadbackResolve(format, reason);
		copy.internalFormat = 0; // rebuilt on the next try
		return false;
	}
	const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
	// The scissor also clips blits. Left on, it would leave old contents outside the current
	// rectangle in the copy.
	glDisable(GL_SCISSOR_TEST);
	GLint readBuffer = GL_COLOR_ATTACHMENT0;
	if (!depth && !stencil) {
		glGetIntegerv(GL_READ_BUFFER, &readBuffer);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
	}
	// The full extent is copied even if a smaller area is wanted, with equal rectangles on both
	// sides because a multisample blit can't scale. Depth and stencil also demand GL_NEAREST. The
	// caller's x and y therefore stay valid in the copy.
	glBlitFramebuffer(0, 0, area.extentWidth, area.extentHeight, 0, 0, area.extentWidth, area.extentHeight, mask,
	                  GL_NEAREST);
	if (!depth && !stencil) {
		glReadBuffer(static_cast<GLenum>(readBuffer));
	}
	if (scissor) {
		glEnable(GL_SCISSOR_TEST);
	}
	glBindFramebuffer(GL_READ_FRAMEBUFFER, copy.framebuffer);
	return true;
}

} // namespace

bool RB_ReadFramebufferPixels(const debugReadbackArea_t &area, unsigned format, unsigned type, void *pixels) {
	if (pixels == nullptr) {
		return false;
	}
	if (!FramebufferEntryPoints()) {
		// Without framebuffer objects only the window can be read, so an area naming another
		// framebuffer cannot be served.
		if (area.framebuffer != 0) {
			return false;
		}
		GLint alignment = 4;
		glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(area.x, area.y, area.width, area.height, format, type, pixels);
		glPixelStorei(GL_PACK_ALIGNMENT, alignment);
		return true;
	}
	GLint readFbo = 0, drawFbo = 0, sampleBuffers = 0;
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
	glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
	// The sample count queried above describes the bound draw framebuffer, so it tells nothing
	// about an area obtained while another one was bound.
	if (area.framebuffer != static_cast<uint32_t>(drawFbo)) {
		return false;
	}
	bool resolved = false;
	if (area.framebuffer == 0 || sampleBuffers == 0) {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, area.framebuffer);
	} else {
		// Old errors are cleared first, since an error found after the read is taken as a failure
		// of the resolve.
		for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
		}
		if (!RB_ResolveForReadback(area, format)) {
			// The failed resolve may already have bound other framebuffers, so both bindings are
			// restored before leaving.
			glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
			glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo);
			return false;
		}
		resolved = true;
	}
	GLint alignment = 4;
	glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
	// Rows must be packed without gaps because callers allocate exactly width times height pixels.
	// With the default alignment of 4, a stencil row of 1366 bytes would take 1368 and the read
	// would run past the end of the buffer.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(area.x, area.y, area.width, area.height, format, type, pixels);
	glPixelStorei(GL_PACK_ALIGNMENT, alignment);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo);
	if (resolved) {
		const GLenum error = glGetError();
		if (error != GL_NO_ERROR) {
			char reason[32];
			std::snprintf(reason, sizeof(reason), "GL error 0x%04x", error);
			RB_WarnReadbackResolve(format, reason);
			return false;
		}
	}
	return true;
}

namespace {

// The stencil values of the whole framebuffer extent, counted; the failure texts start with the
// tool's label.
bool StencilHistogram(const char *label, int counts[256], size_t &pixels) {
	debugReadbackArea_t area;
	if (!ReadbackArea(false, area)) {
		common->Printf("%s: the active framebuffer extent is unavailable\n", label);
		return false;
	}
	pixels = static_cast<size_t>(area.width) * area.height;
	unsigned char *stencil = static_cast<unsigned char *>(R_StaticAlloc(pixels));
	if (!ReadPixels(area, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil)) {
		R_StaticFree(stencil);
		common->Printf("%s: the stencil buffer could not be read back\n", label);
		return false;
	}
	// The counts are filled only on success; callers leave them uninitialized and must not look at
	// them when this returns false.
	std::fill_n(counts, 256, 0);
	for (size_t i = 0; i < pixels; i++) {
		counts[stencil[i]]++;
	}
	R_StaticFree(stencil);
	return true;
}

} // namespace

void RB_ScanStencilBuffer() {
	int counts[256];
	size_t pixels = 0;
	if (!StencilHistogram("stencil values", counts, pixels)) {
		return;
	}
	common->Printf("stencil values:\n");
	for (int i = 0; i < 256; i++) {
		if (counts[i] != 0) {
			common->Printf("%i: %i\n", i, counts[i]);
		}
	}
}

void RB_CountStencilBuffer() {
	int counts[256];
	size_t pixels = 0;
	if (!StencilHistogram("overdraw", counts, pixels)) {
		return;
	}
	// The average stencil value per pixel: if half the pixels hold 2 and the rest 0, it prints
	// 1.0. Pixels with 0 count in the divisor, so empty parts of the target lower the result.
	double sum = 0.0;
	for (int i = 0; i < 256; i++) {
		sum += static_cast<double>(i) * counts[i];
	}
	common->Printf("overdraw: %5.1f\n", sum / static_cast<double>(pixels));
}

// Overwrites the depth floats with RGBA bytes and returns the same memory under another type, so
// the caller frees it once, through the original pointer. Each value is copied out before its own
// four bytes are written, and later ones are not yet touched.
unsigned char *RB_DepthGreyPixels(float *depth, size_t count) {
	unsigned char *grey = reinterpret_cast<unsigned char *>(depth);
	for (size_t i = 0; i < count; i++) {
		float d = 0.0f;
		std::memcpy(&d, &depth[i], sizeof(d));
		const float v = std::floor(d * 255.0f + 0.5f); // to the nearest grey
		// A depth of 0.5 gives 128. Results above 255 are cut to 255, while negative values and
		// NaN fail the comparison and become 0, so the cast never sees a number out of range.
		const unsigned char b = v >= 0.0f ? static_cast<unsigned char>(std::min(v, 255.0f)) : 0;
		grey[i * 4 + 0] = b;
		grey[i * 4 + 1] = b;
		grey[i * 4 + 2] = b;
		grey[i * 4 + 3] = 255;
	}
	return grey;
}

void RB_ShowDepthBuffer() {
	if (!r_showDepth.GetBool()) {
		return;
	}
	debugReadbackArea_t area;
	// Uses the viewport, not the whole target, so the grey picture lines up with the view when it
	// is drawn from the lower left corner.
	if (!ReadbackArea(true, area)) {
		return;
	}
	const size_t count = static_cast<size_t>(area.width) * area.height;
	// Depth floats and grey bytes are both four bytes a pixel: converted in place.
	float *depth = static_cast<float *>(R_StaticAlloc(count * 4));
	if (ReadPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth)) {
		unsigned char *grey = RB_DepthGreyPixels(depth, count);
		DrawPixelsOver(0.0f, 0.0f, area.width, area.height, grey);
	}
	R_StaticFree(depth);
}

void RB_IntensityPixels(unsigned char *pixels, size_t count) {
	for (size_t i = 0; i < count; i++) {
		unsigned char *p = pixels + i * 4;
		// The brightest channel decides the colour. A peak of 64 becomes (0, 128, 128) and one of
		// 192 becomes (128, 128, 0); the alpha byte stays as it was read.
		const int j = std::max(p[0], std::max(p[1], p[2]));
		// Dark runs blue to green, bright green to red; the byte wrap turns 0 into black.
		if (j < 128) {
			p[0] = 0;
			p[1] = static_cast<unsigned char>(2 * j);
			p[2] = static_cast<unsigned char>(2 * (128 - j));
		} else {
			p[0] = static_cast<unsigned char>(2 * (j - 128));
			p[1] = static_cast<unsigned char>(2 * (256 - j));
			p[2] = 0;
		}
	}
}

void RB_ShowIntensity() {
	if (!r_showIntensity.GetBool()) {
		return;
	}
	debugReadbackArea_t area;
	if (!ReadbackArea(true, area)) {
		return;
	}
	const size_t count = static_cast<size_t>(area.width) * area.height;
	unsigned char *pixels = static_cast<unsigned char *>(R_StaticAlloc(count * 4));
	if (ReadPixels(area, GL_RGBA, GL_UNSIGNED_BYTE, pixels)) {
		RB_IntensityPixels(pixels, count);
		DrawPixelsOver(0.0f, 0.0f, area.width, area.height, pixels);
	}
	R_StaticFree(pixels);
}

// ---------------------------------------------------------------------------------------------
// Gamma patterns and the test image

void RB_BuildGammaImage(unsigned char *image) {
	std::memset(image, 0, 512 * 512 * 4);
	// Eight bands of 64 rows, one for each mix of red, green and blue, each split into four
	// columns of 128 pixels with rising brightness.
	for (int b = 0; b < 8; b++) {
		for (int k = 0; k < 4; k++) {
			for (int r = 0; r < 64; r++) {
				const int y = b * 64 + r;
				for (int x = k * 128; x < k * 128 + 128; x++) {
					int v = 32 + 64 * k;
					// The upper 32 rows of a band are a checkerboard whose average is close to the
					// solid rows before them. In column 1 the solid value is 96 and the pattern
					// alternates 64 and 127, a mean of 95.5, so the two halves look alike only
					// when the display's gamma is right.
					if (r >= 32) {
						v = ((x + y) & 1) == 0 ? 64 * k : 64 * k + 63;
					}
					unsigned char *p = image + (y * 512 + x) * 4;
					for (int c = 0; c < 3; c++) {
						// The band number's bits switch the channels on: bit 0 red, bit 1 green,
						// bit 2 blue. Band 3 is therefore yellow and band 7 white.
						p[c] = (b & (1 << c)) != 0 ? static_cast<unsigned char>(v) : 0;
					}
					p[3] = 255;
				}
			}
		}
	}
	// Band 0 has no channel switched on and would be plain black, so it is overwritten with four
	// greys. glDrawPixels puts the first row lowest, so this strip ends up at the bottom.
	static const int greys[4] = {64, 96, 144, 216};
	for (int y = 0; y < 64; y++) {
		for (int x = 0; x < 512; x++) {
			unsigned char *p = image + (y * 512 + x) * 4;
			p[0] = p[1] = p[2] = static_cast<unsigned char>(greys[x / 128]);
			p[3] = 255;
		}
	}
}

void RB_BuildGammaBiasImage(unsigned char *image) {
	static const int greys[4] = {64, 96, 144, 216};
	for (int y = 0; y < 512; y++) {
		// The offset rises by 10 per band of 64 rows, from -40 in the first to 30 in the last. The
		// darkest patch is 64 - 40 = 24 and the brightest 216 + 30 = 246.
		const int bias = -40 + 10 * (y / 64);
		for (int x = 0; x < 512; x++) {
			unsigned char *p = image + (y * 512 + x) * 4;
			p[0] = p[1] = p[2] = static_cast<unsigned char>(std::clamp(greys[x / 128] + bias, 0, 255));
			p[3] = 255;
		}
	}
}

// A 512 x 512 test pattern drawn over the view's corner.
static void DrawTestPattern(void (*build)(unsigned char *image)) {
	unsigned char *image = static_cast<unsigned char *>(R_StaticAlloc(512 * 512 * 4));
	build(image);
	DrawPixelsOver(0.01f, 0.01f, 512, 512, image);
	R_StaticFree(image);
}

void RB_TestGamma() {
	if (r_testGamma.GetInteger() >= 1) {
		DrawTestPattern(RB_BuildGammaImage);
	}
}

void RB_TestGammaBias() {
	if (r_testGammaBias.GetInteger() >= 1) {
		DrawTestPattern(RB_BuildGammaBiasImage);
	}
}

void RB_TestImage() {
	kaImage *image = tr.testImage;
	if (image == nullptr) {
		return;
	}
	float halfWidth = 0.25f;
	float height = 0.5f;
	if (tr.testVideo != nullptr) {
		const float viewTime = backEnd.viewDef != nullptr ? backEnd.viewDef->request.time * 0.001f : 0.0f;
		// The view time is brought to seconds, the start time is subtracted and the difference
		// goes back to whole milliseconds. It is limited to the int range first, because
		// converting a larger double to int is undefined.
		const double msec = std::floor((static_cast<double>(viewTime) - tr.testVideoStartTime) * 1000.0);
		const int t = msec > INT_MAX ? INT_MAX : (msec < INT_MIN ? INT_MIN : static_cast<int>(msec));
		const cinematicFrame_t frame = tr.testVideo->ImageForTime(t);
		if (frame.image == nullptr) {
			// A video that yields no picture ends the test: with the image cleared, the following
			// frames return at the top.
			tr.testImage = nullptr;
			return;
		}
		image->UploadScratch(frame.image, frame.imageWidth, frame.imageHeight);
	} else {
		const int w = std::max(1, image->opts.width);
		const int h = std::max(1, image->opts.height);
		const float largest = static_cast<float>(std::max(w, h));
		// Keeps the image's shape whatever the window's. In a 1920 x 1080 window a 512 x 256 image
		// gets a half width of about 0.14 and a height of 0.25, which is 540 by 270 pixels. The
		// larger side always takes half the window's height.
		halfWidth = glConfig.windowWidth > 0
		                ? static_cast<float>(glConfig.windowHeight) / glConfig.windowWidth * 0.25f * w / largest
		                : 0.25f;
		height = 2.0f * 0.25f * h / largest;
	}
	// A video frame's fourth byte is always 0 (the decoder writes red, green, blue, 0): blended by
	// its alpha the video would never show, so it is drawn opaque; an image keeps its alpha blend.
	GL_State(tr.testVideo != nullptr ? GLS_DEPTH_ALWAYS
	                                 : GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_DEPTH_ALWAYS);
	// The view's last passes can leave the stencil test and face culling on; the quad is drawn over
	// everything, whichever way it faces.
	glDisable(GL_STENCIL_TEST);
	GL_Cull(CULL_TWO_SIDED);
	glColor4fv(WHITE);
	glMatrixMode(GL_PROJECTION);
	glPushMatrix();
	glLoadIdentity();
	glOrtho(0, 1, 0, 1, -1, 1);
	glMatrixMode(GL_MODELVIEW);
	glPushMatrix();
	glLoadIdentity();
	image->Bind();
	glBegin(GL_QUADS);
	// The vertical texture coordinate runs downwards, so the first row of the image appears at the
	// top of the quad.
	glTexCoord2f(0, 1);
	glVertex2f(0.5f - halfWidth, 0);
	glTexCoord2f(1, 1);
	glVertex2f(0.5f + halfWidth, 0);
	glTexCoord2f(1, 0);
	glVertex2f(0.5f + halfWidth, height);
	glTexCoord2f(0, 0);
	glVertex2f(0.5f - halfWidth, height);
	glEnd();
	glPopMatrix();
	glMatrixMode(GL_PROJECTION);
	glPopMatrix();
	glMatrixMode(GL_MODELVIEW);
}

// ---------------------------------------------------------------------------------------------
// Lights

void RB_ShowLightCount() {
	if (r_showLightCount.GetInteger() <= 0) {
		return;
	}
	const int mode = r_showLightCount.GetInteger();
	GL_State(GLS_DEPTH_EQUAL);
	RB_SimpleWorldSetup();
	glClearStencil(0);
	glClear(GL_STENCIL_BUFFER_BIT);
	glEnable(GL_STENCIL_TEST);
	// Mode 1 adds only where the depth matches, which counts the lights on visible surfaces. From
	// 2 on, hidden fragments add as well, so the stencil shows all the fragments submitted.
	if (mode >= 2) {
		glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
	} else {
		glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
	}
	glStencilFunc(GL_ALWAYS, 1, 255);
	globalImages->BindNull();
	for (const viewLight_s *vLight = backEnd.viewDef->lights; vLight != nullptr; vLight = vLight->next) {
		DrawChainTriangles(vLight->globalInteractions);
		DrawChainTriangles(vLight->localInteractions);
	}
	// Wipes the colour buffer and repaints it from the stencil. The counts survive, so mode 3 and
	// above can still print their average.
	R_ColorByStencilBuffer();
	if (mode > 2) {
		RB_CountStencilBuffer();
	}
}

void RB_ShowSilhouette() {
	if (!r_showSilhouette.GetBool()) {
		return;
	}
	// The black wireframe under the silhouettes is drawn by the caller's surface list.
	GL_State(GLS_SRC_ONE | GLS_DST_ONE | GLS_DEPTH_ALWAYS);
	// Drawn additively at half red, so an edge shared by two matching triangles, and so drawn
	// twice, reaches full red.
	glColor3f(0.5f, 0, 0);
	GL_Cull(CULL_TWO_SIDED);
	glDisable(GL_DEPTH_TEST);
	for (const viewLight_s *vLight = backEnd.viewDef->lights; vLight != nullptr; vLight = vLight->next) {
		for (const drawSurf_s *chain : {vLight->globalShadows, vLight->localShadows}) {
			for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
				const srfTriangles_s *tri = surf->triangles;
				if (tri == nullptr || tri->shadowVerts == nullptr || tri->indexes == nullptr) {
					continue;
				}
				RB_SimpleSurfaceSetup(surf);
				glBegin(GL_LINES);
				for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
					const int *t = tri->indexes + i;
					// Relies on shadow vertexes coming in pairs, the even one on the caster and
					// the odd one its projected partner. A side triangle with exactly one odd
					// index has one edge between two even vertexes, and that edge is the
					// silhouette. For 4, 6, 7 it is 4-6; cap triangles, all even or all odd, are
					// skipped.
					const int odd = (t[0] & 1) + (t[1] & 1) + (t[2] & 1);
					if (odd != 1) {
						continue;
					}
					int a, b;
					// Finds the odd corner and keeps the other two.
					if ((t[2] & 1) != 0) {
						a = t[0], b = t[1];
					} else if ((t[1] & 1) != 0) {
						a = t[0], b = t[2];
					} else {
						a = t[1], b = t[2];
					}
					glVertex4fv(&tri->shadowVerts[a].x);
					glVertex4fv(&tri->shadowVerts[b].x);
				}
				glEnd();
			}
		}
	}
	glEnable(GL_DEPTH_TEST);
	glColor3f(1, 1, 1);
	GL_Cull(CULL_FRONT);
}

void RB_ShowLights() {
	const int mode = r_showLights.GetInteger();
	if (mode <= 0) {
		return;
	}
	const viewDef_s *view = backEnd.viewDef;
	globalImages->BindNull();
	glDisable(GL_STENCIL_TEST);
	GL_Cull(CULL_TWO_SIDED);
	glDisable(GL_DEPTH_TEST);
	common->Printf("volumes: ");
	int count = 0;
	for (const viewLight_s *vLight = view->lights; vLight != nullptr; vLight = vLight->next) {
		count++;
		const int index = vLight->def != nullptr ? vLight->def->index : -1;
		// Brackets mark the lights whose volume holds the eye; -1 stands for a light without a
		// def.
		common->Printf(vLight->eyeInsideVolume ? "[%i] " : "%i ", index);
		const srfTriangles_s *tri = vLight->frustumGeometry;
		// The line of indexes is printed in every mode. Volumes are drawn from mode 2 on, and mode
		// 3 adds a white wireframe that also shows through walls.
		if (mode < 2 || tri == nullptr || tri->verts == nullptr || tri->indexes == nullptr) {
			continue;
		}
		RB_SimpleWorldSetup();
		GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_NO_DEPTH_WRITE);
		glEnable(GL_DEPTH_TEST);
		glColor4f(0, 0, 1, 0.25f);
		DrawTriangles(tri->verts, tri->indexes, tri->numIndexes);
		if (mode == 3) {
			GL_State(GLS_LINE_MODE | GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
			glDisable(GL_DEPTH_TEST);
			glColor3f(1, 1, 1);
			DrawTriangles(tri->verts, tri->indexes, tri->numIndexes);
		}
	}
	common->Printf(" = %i total\n", count);
	glEnable(GL_DEPTH_TEST);
	GL_State(GLS_DEPTH_ALWAYS);
	GL_Cull(CULL_FRONT);
}

void RB_ShowPortals() {
	if (!r_showPortals.GetBool() || backEnd.viewDef->world == nullptr) {
		return;
	}
	RB_SimpleWorldSetup();
	globalImages->BindNull();
	glDisable(GL_DEPTH_TEST);
	backEnd.viewDef->world->ShowPortals();
	glEnable(GL_DEPTH_TEST);
}

void RB_AppendViewLightDebugVisual(const viewLight_s *vLight, bool affects) {
	if (vLight == nullptr) {
		return;
	}
	viewLightDebugVisual_t visual;
	const kaRenderLightLocal *def = vLight->def;
	visual.lightIndex = def != nullptr ? def->index : -1;
	visual.affectsOrigin = affects;
	// The cross is placed at the light's global origin and the box around the origin in its
	// parameters. The two can differ, and then DrawViewLightVisuals joins them with a line.
	// Without a def the view light's own values are used.
	visual.origin = def != nullptr ? def->globalLightOrigin : vLight->globalOrigin;
	visual.boxCenter = def != nullptr ? def->parms.origin : vLight->globalOrigin;
	visual.boxExtents = def != nullptr ? def->parms.lightRadius : vLight->radius;
	visual.boxAxis = def != nullptr ? def->parms.axis : vLight->axis;
	kaVec3 rgb(0, 0, 0);
	if (def != nullptr) {
		rgb.Set(def->parms.materialParms[0], def->parms.materialParms[1], def->parms.materialParms[2]);
	}
	// White marks a light without a def and pale red one whose colour has no positive channel,
	// since its true colour would be black and could not be seen.
	if (def == nullptr) {
		visual.color.Set(1, 1, 1, 1);
	} else if (rgb[0] <= 0.0f && rgb[1] <= 0.0f && rgb[2] <= 0.0f) {
		visual.color.Set(1, 0.25f, 0.25f, 1);
	} else {
		kaVec3 c(std::max(rgb[0], 0.0f), std::max(rgb[1], 0.0f), std::max(rgb[2], 0.0f));
		float largest = std::max(c[0], std::max(c[1], c[2]));
		// Brings the brightest channel into 0.25..1 and keeps the hue: (2, 1, 0) becomes (1, 0.5,
		// 0) and (0.1, 0.05, 0) becomes (0.25, 0.125, 0). At least one channel is positive here,
		// so the division is by more than 0. The label still shows the raw colour.
		if (largest > 1.0f) {
			c *= 1.0f / largest;
			largest = 1.0f;
		}
		if (largest < 0.25f) {
			c *= 0.25f / largest;
		}
		visual.color.Set(c[0], c[1], c[2], 1);
	}
	visual.label = va("%s[%d] rgb=(%.2f %.2f %.2f) radius=(%.1f %.1f %.1f)", affects ? "affect" : "visible",
	                  visual.lightIndex, rgb[0], rgb[1], rgb[2], visual.boxExtents[0], visual.boxExtents[1],
	                  visual.boxExtents[2]);
	rb_viewLightDebugVisuals.Append(visual);
}

namespace {

// The first match wins, so a fog light is called fog whatever its shape. Point and projected are
// reported only if the material is none of the special kinds.
const char *LightKind(const viewLight_s *vLight) {
	if (vLight->def == nullptr) {
		return "<null>";
	}
	const kaMaterial *material = vLight->lightMaterial;
	if (material != nullptr && material->IsFogLight()) {
		return "fog";
	}
	if (material != nullptr && material->IsBlendLight()) {
		return "blend";
	}
	if (material != nullptr && material->IsAmbientLight()) {
		return "ambient";
	}
	if (vLight->isPoint) {
		return vLight->isParallel ? "point/parallel" : "point";
	}
	return vLight->isParallel ? "projected/parallel" : "projected";
}

void PrintViewLight(const viewLight_s *vLight, bool affects) {
	const kaRenderLightLocal *def = vLight->def;
	const kaVec3 zero(0, 0, 0);
	const kaVec3 &origin = def != nullptr ? def->globalLightOrigin : zero;
	const kaVec3 &radius = def != nullptr ? def->parms.lightRadius : zero;
	const kaVec3 &center = def != nullptr ? def->parms.lightCenter : zero;
	const float *parms = def != nullptr ? def->parms.materialParms : nullptr;
	const bool shadows = def != nullptr && !def->parms.noShadows &&
	                     (vLight->lightMaterial == nullptr || vLight->lightMaterial->LightCastsShadows());
	common->Printf("  %s[%d] shader='%s' kind=%s origin=(%.1f %.1f %.1f) radius=(%.1f %.1f %.1f) center=(%.1f %.1f "
	               "%.1f) color=(%.2f %.2f %.2f %.2f) area=%d shadows=%s seesOrigin=%d surfs(l=%d g=%d t=%d) "
	               "shadowSurfs(l=%d g=%d)\n",
	               affects ? "affect" : "visible", def != nullptr ? def->index : -1,
	               vLight->lightMaterial != nullptr ? vLight->lightMaterial->GetName() : "<null>", LightKind(vLight),
	               origin[0], origin[1], origin[2], radius[0], radius[1], radius[2], center[0], center[1], center[2],
	               parms != nullptr ? parms[0] : 0.0f, parms != nullptr ? parms[1] : 0.0f,
	               parms != nullptr ? parms[2] : 0.0f, parms != nullptr ? parms[3] : 0.0f,
	               def != nullptr ? def->lightAreaNum : -1, shadows ? "on" : "off", vLight->eyeSeesOrigin ? 1 : 0,
	               ChainLength(vLight->localInteractions), ChainLength(vLight->globalInteractions),
	               ChainLength(vLight->translucentInteractions), ChainLength(vLight->localShadows),
	               ChainLength(vLight->globalShadows));
	// Appended together with the printed line, so the shapes on screen are exactly the lights in
	// the last report.
	RB_AppendViewLightDebugVisual(vLight, affects);
}

} // namespace

void RB_ReportViewLights() {
	const int mode = r_showViewLights.GetInteger();
	if (mode <= 0) {
		// Turning the setting off also drops the shapes and the history, so turning it on again
		// starts with a fresh report.
		rb_viewLightDebugVisuals.Clear();
		viewLightReport = viewLightReportState_t();
		return;
	}
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr || view != tr.primaryView || view->entities == nullptr || view->world == nullptr) {
		return;
	}
	const kaVec3 &eye = view->request.origin;
	const int area = view->world->PointInArea(eye);
	int visible = 0;
	int affecting = 0;
	uint32_t hash = 2166136261u;
	for (const viewLight_s *vLight = view->lights; vLight != nullptr; vLight = vLight->next) {
		visible++;
		if (vLight->eyeInsideVolume) {
			affecting++;
			const int index = vLight->def != nullptr ? vLight->def->index : -1;
			// Mixes in the index of each light around the eye, in list order. It catches a change
			// that the count misses, such as leaving one light while entering another.
			hash = (hash ^ static_cast<uint32_t>(index)) * 16777619u;
		}
	}
	bool report = !viewLightReport.wasEnabled;
	if (!report) {
		// Mode 1 reports only when the lights around the eye change. Higher modes repeat after a
		// number of frames, at least 1, whether or not something changed.
		if (mode == 1) {
			report = affecting != viewLightReport.lastAffectingCount || hash != viewLightReport.lastAffectingHash;
		} else {
			const int interval = std::max(1, r_showViewLightsInterval.GetInteger());
			report = viewLightReport.lastReportFrame < 0 ||
			         backEnd.frameCount - viewLightReport.lastReportFrame >= interval;
		}
	}
	viewLightReport.wasEnabled = true;
	if (!report) {
		return;
	}
	viewLightReport.lastReportFrame = backEnd.frameCount;
	viewLightReport.lastAffectingCount = affecting;
	viewLightReport.lastAffectingHash = hash;
	// Cleared only when a new report is made. The early returns below then leave the list empty,
	// which matches a report without any lights.
	rb_viewLightDebugVisuals.Clear();
	common->Printf("ViewLights frame=%d origin=(%.1f %.1f %.1f) area=%d affecting=%d visible=%d\n", backEnd.frameCount,
	               eye[0], eye[1], eye[2], area, affecting, visible);
	if (mode < 3 && visible > affecting) {
		common->Printf("  note: %d additional visible lights do not contain the view origin and can still light "
		               "surfaces in view; use r_showViewLights 3 to list them\n",
		               visible - affecting);
	}
	if (visible == 0) {
		common->Printf("  <no visible lights>\n");
		return;
	}
	if (affecting == 0 && mode < 3) {
		common->Printf("  <no lights affecting current view origin>\n");
		return;
	}
	for (const viewLight_s *vLight = view->lights; vLight != nullptr; vLight = vLight->next) {
		if (vLight->eyeInsideVolume || mode >= 3) {
			PrintViewLight(vLight, vLight->eyeInsideVolume);
		}
	}
}

// ---------------------------------------------------------------------------------------------
// The queues

void RB_ShowDebugLines() {
	const int count = RB_DebugLineCount();
	if (count == 0) {
		return;
	}
	const debugLine_t *lines = RB_DebugLines();
	BeginQueueDraw();
	glLineWidth(static_cast<float>(DebugLineWidth()));
	// Lines without a depth test come first, those with one second, because the GL state can't
	// change inside one glBegin and glEnd. r_debugLineDepthTest makes the first pass depth tested
	// too.
	for (int pass = 0; pass < 2; pass++) {
		const bool depthTested = pass == 1;
		GL_State(GLS_LINE_MODE | ((depthTested || r_debugLineDepthTest.GetBool()) ? 0 : GLS_DEPTH_ALWAYS));
		glBegin(GL_LINES);
		for (int i = 0; i < count; i++) {
			if (lines[i].depthTest != depthTested) {
				continue;
			}
			glColor4fv(lines[i].rgb.ToFloatPtr());
			glVertex3fv(lines[i].start.ToFloatPtr());
			glVertex3fv(lines[i].end.ToFloatPtr());
		}
		glEnd();
	}
	glLineWidth(1);
	GL_State(GLS_DEPTH_ALWAYS);
}

void RB_ShowDebugText() {
	const int count = RB_DebugTextCount();
	if (count == 0) {
		return;
	}
	const debugText_t *texts = RB_DebugTexts();
	BeginQueueDraw();
	glLineWidth(static_cast<float>(DebugLineWidth()));
	for (int pass = 0; pass < 2; pass++) {
		const bool depthTested = pass == 1;
		// Set once per pass and outside any glBegin, because RB_DrawText opens a batch of its own
		// for every text.
		GL_State((depthTested || r_debugLineDepthTest.GetBool()) ? 0 : GLS_DEPTH_ALWAYS);
		for (int i = 0; i < count; i++) {
			if (texts[i].depthTest == depthTested) {
				RB_DrawText(texts[i].text.c_str(), texts[i].origin, texts[i].scale, texts[i].color, texts[i].viewAxis,
				            texts[i].align);
			}
		}
	}
	glLineWidth(1);
	GL_State(GLS_DEPTH_ALWAYS);
}

void RB_ShowDebugPolygons() {
	const int count = RB_DebugPolygonCount();
	if (count == 0) {
		return;
	}
	const debugPolygon_t *polygons = RB_DebugPolygons();
	BeginQueueDraw();
	glEnable(GL_DEPTH_TEST);
	if (r_debugPolygonFilled.GetBool()) {
		// Filled polygons are blended and leave the depth buffer alone, so they don't hide each
		// other or what is drawn later. The offset draws them towards the viewer and keeps
		// polygons lying on a wall from flickering into it.
		GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_NO_DEPTH_WRITE);
		glPolygonOffset(-1, -2);
		glEnable(GL_POLYGON_OFFSET_FILL);
	} else {
		GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_LINE_MODE);
		glPolygonOffset(-1, -2);
		glEnable(GL_POLYGON_OFFSET_LINE);
	}
	for (int i = 0; i < count; i++) {
		const kaWinding &w = polygons[i].winding;
		// Fewer than three points enclose no area, so there is nothing to draw.
		if (w.GetNumPoints() < 3) {
			continue;
		}
		glColor4fv(polygons[i].rgb.ToFloatPtr());
		glBegin(GL_POLYGON);
		for (int j = 0; j < w.GetNumPoints(); j++) {
			glVertex3f(w[j][0], w[j][1], w[j][2]);
		}
		glEnd();
	}
	glDisable(GL_POLYGON_OFFSET_FILL);
	glDisable(GL_POLYGON_OFFSET_LINE);
	glDepthRange(0, 1);
	GL_State(GLS_DEPTH_ALWAYS);
}

// ---------------------------------------------------------------------------------------------
// Entries

void RB_ShowOverdraw() {
	const int mode = r_showOverDraw.GetInteger();
	const viewDef_s *view = backEnd.viewDef;
	if (mode <= 0 || mode > 3 || view == nullptr || declManager == nullptr) {
		return;
	}
	const kaMaterial *material = declManager->FindMaterial("textures/common/overdrawtest", false);
	if (material == nullptr) {
		return;
	}
	int interactions = 0;
	for (const viewLight_s *vLight = view->lights; vLight != nullptr; vLight = vLight->next) {
		interactions += ChainLength(vLight->localInteractions) + ChainLength(vLight->globalInteractions);
	}
	// Mode 1 takes the view's own surfaces, 2 the light interactions and 3 both. The sum is the
	// upper limit for the two arrays below; skipped surfaces make the final count smaller.
	const int own = mode == 2 ? 0 : view->surfaceCount;
	const int taken = mode == 1 ? 0 : interactions;
	const int total = own + taken;
	drawSurf_s **list = static_cast<drawSurf_s **>(R_FrameAlloc(std::max(1, total) * static_cast<int>(sizeof(drawSurf_s *))));
	drawSurf_s *copies = static_cast<drawSurf_s *>(R_FrameAlloc(std::max(1, total) * static_cast<int>(sizeof(drawSurf_s))));
	if (list == nullptr || copies == nullptr) {
		return;
	}
	int n = 0;
	for (int i = 0; i < own; i++) {
		const drawSurf_s *surf = view->surfaces[i];
		if (surf == nullptr || surf->surfMaterial == nullptr) {
			continue;
		}
		// Built in place in raw frame memory. Working on copies leaves the original surfaces with
		// their own materials, while the copies all get the overdraw one.
		new (&copies[n]) drawSurf_s(*surf);
		copies[n].surfMaterial = material;
		list[n] = &copies[n];
		n++;
	}
	for (const viewLight_s *vLight = view->lights; vLight != nullptr; vLight = vLight->next) {
		viewLight_s *light = const_cast<viewLight_s *>(vLight);
		if (mode != 1) {
			for (const drawSurf_s *chain : {light->localInteractions, light->globalInteractions}) {
				for (const drawSurf_s *surf = chain; surf != nullptr && n < total; surf = surf->nextInChain) {
					new (&copies[n]) drawSurf_s(*surf);
					copies[n].surfMaterial = material;
					// The copy now stands alone in the list, so the link into its old chain is
					// cut.
					copies[n].nextInChain = nullptr;
					list[n] = &copies[n];
					n++;
				}
			}
		}
		// The overdraw view draws no lighting: the material shows every layer.
		light->localInteractions = nullptr;
		light->globalInteractions = nullptr;
	}
	viewDef_s *edited = const_cast<viewDef_s *>(view);
	// Swaps the view's surface list for the new one. This affects only what is drawn afterwards,
	// so it has to run before the view's surfaces are drawn.
	edited->surfaces = list;
	edited->surfaceCount = n;
	edited->surfaceCapacity = std::max(1, total);
}

void RB_RenderDebugTools(drawSurf_s **drawSurfs, int numDrawSurfs) {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr || view->entities == nullptr) {
		return;
	}
	// Comes before every tool because it needs the scene's own depth, which some tools could
	// overwrite. It also runs when no debug tool is switched on.
	LevelShotDepthProbe();
	RB_LogComment("---------- RB_RenderDebugTools ----------\n");
	GL_State(GLS_DEPTH_ALWAYS);
	backEnd.currentScissor.Clear();
	RB_UpdateSurfaceScissor(view->clipRect);
	glEnable(GL_SCISSOR_TEST);

	// The light and shadow counts clear the colour buffer, so they go first; a later place would
	// wipe out the other tools' drawing. With both on, the shadow count replaces the light count.
	RB_ShowLightCount();
	if (r_showShadowCount.GetInteger() > 0) {
		ShowShadowCount();
	}
	if (r_showTexturePolarity.GetBool()) {
		ShowTexturePolarity(drawSurfs, numDrawSurfs);
	}
	if (r_showTangentSpace.GetInteger() > 0) {
		ShowTangentSpace(drawSurfs, numDrawSurfs);
	}
	if (r_showVertexColor.GetBool()) {
		ShowVertexColor(drawSurfs, numDrawSurfs);
	}
	if (r_showTris.GetInteger() > 0) {
		ShowTris(drawSurfs, numDrawSurfs);
	}
	if (r_showUnsmoothedTangents.GetBool()) {
		ShowUnsmoothedTangents(drawSurfs, numDrawSurfs);
	}
	if (r_showSurfaceInfo.GetBool()) {
		ShowSurfaceInfo();
	}
	if (r_showEdges.GetBool()) {
		ShowEdges(drawSurfs, numDrawSurfs);
	}
	if (r_showNormals.GetFloat() != 0.0f) {
		ShowNormals(drawSurfs, numDrawSurfs);
	}
	if (r_showViewEntitys.GetInteger() > 0) {
		ShowViewEntitys();
	}
	RB_ShowLights();
	// Has to run before DrawViewLightVisuals, which draws the list that this call may rebuild.
	RB_ReportViewLights();
	DrawViewLightVisuals();
	if (r_showLightGrid.GetInteger() > 0) {
		ShowLightGrid();
	}
	if (r_showTextureVectors.GetFloat() != 0.0f) {
		ShowTextureVectors(drawSurfs, numDrawSurfs);
	}
	if (r_showDominantTri.GetBool()) {
		ShowDominantTris(drawSurfs, numDrawSurfs);
	}
	RB_TestGamma();
	RB_TestGammaBias();
	RB_TestImage();
	RB_ShowPortals();
	if (r_showSilhouette.GetBool()) {
		BeginSurfaceTool();
		glColor3f(0, 0, 0);
		GL_State(GLS_LINE_MODE | GLS_DEPTH_ALWAYS);
		GL_Cull(CULL_TWO_SIDED);
		glDisable(GL_DEPTH_TEST);
		// Lays down the black wireframe that the red silhouette lines are then added to.
		ForEachSurface(drawSurfs, numDrawSurfs, [](const drawSurf_s *surf, const kaDrawVert *verts, const int *indexes) {
			DrawTriangles(verts, indexes, surf->triangles->numIndexes);
		});
		RB_ShowSilhouette();
	}
	// Both of these read the framebuffer back, so they see what the tools above have drawn, and
	// they cover the viewport. The stored lines, texts and polygons come later to stay visible on
	// top.
	RB_ShowDepthBuffer();
	RB_ShowIntensity();
	RB_ShowDebugLines();
	RB_ShowDebugText();
	RB_ShowDebugPolygons();
	RB_ShowTrace(drawSurfs, numDrawSurfs);
}

void RB_ShutdownDebugTools() {
	RB_FreeDebugPolygonStorage();
	rb_viewLightDebugVisuals.Clear();
}
