/*
 * Draws a debug picture of the eye trace: a segment from the view origin along axis[0] is tested
 * against the view's draw surfaces, and those it reaches are drawn over the scene. RB_ShowTrace
 * drives this, moving the segment into each surface's local space and loading that surface's
 * model-view matrix. The triangle outlines are emitted in model space, so they depend on that
 * matrix being loaded first. Matrix, colour and GL state are not put back at the end.
 */
#include "renderer/world/trace/ShowTrace.h"

#include <GL/glew.h>

#include "lib/geometry/Bounds.h"
#include "lib/math/Plane.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Image.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/trace/LocalTrace.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const float SHOW_TRACE_LENGTH = 4000.0f;
const int SHOW_TRACE_SURFACE_STATE = 0x65;   // alpha blended
const int SHOW_TRACE_OUTLINE_STATE = 0x10000; // depth test always passes

// In the triangle's plane, perpendicular to the edge a to b and away from the third corner.
kaVec3 OutwardEdgeNormal(const kaVec3 &a, const kaVec3 &b, const kaVec3 &third, const kaVec3 &faceNormal) {
	// The cross product lies in the triangle's plane, but its sign follows the winding, so the
	// third corner settles it. With a (0,0,0), b (4,0,0), third (0,3,0) and face normal (0,0,1) it
	// is (0,-4,0), already outward, and normalizes to (0,-1,0).
	kaVec3 out = (b - a).Cross(faceNormal);
	if (out * (third - a) > 0.0f) {
		out = -out;
	}
	out.Normalize();
	return out;
}

kaVec3 Bisect(const kaVec3 &a, const kaVec3 &b) {
	kaVec3 m = a + b;
	// Opposite unit vectors sum to zero and have no middle direction; returning a avoids
	// normalizing a zero vector.
	if (m.LengthSqr() == 0.0f) {
		return a;
	}
	m.Normalize();
	return m;
}

} // namespace

void R_ExpandedTriangleLoop(const kaVec3 corners[3], const float radius, kaVec3 points[15]) {
	kaVec3 faceNormal = (corners[0] - corners[1]).Cross(corners[2] - corners[1]);
	faceNormal.Normalize();
	for (int j = 0; j < 3; j++) {
		const kaVec3 &prev = corners[(j + 2) % 3];
		const kaVec3 &v = corners[j];
		const kaVec3 &next = corners[(j + 1) % 3];
		const kaVec3 before = OutwardEdgeNormal(prev, v, next, faceNormal);
		const kaVec3 after = OutwardEdgeNormal(v, next, prev, faceNormal);
		const kaVec3 middle = Bisect(before, after);
		const kaVec3 sweep[5] = {before, Bisect(before, middle), middle, Bisect(middle, after), after};
		for (int k = 0; k < 5; k++) {
			// Points are stored corner by corner, so a line loop joins one corner's last point to
			// the next corner's first, both offset by the same edge normal. At a right angle the
			// sweep turns in steps of 22.5 degrees; with radius 0 all five points fall on the
			// corner.
			points[j * 5 + k] = v + sweep[k] * radius;
		}
	}
}

void RB_DrawExpandedTriangles(const srfTriangles_s *tri, const float radius, const kaVec3 &localStart) {
	if (tri == nullptr || tri->verts == nullptr || tri->indexes == nullptr) {
		return;
	}
	for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
		kaVec3 corners[3];
		bool valid = true;
		for (int k = 0; k < 3; k++) {
			const int index = tri->indexes[i + k];
			// Once one index is out of range valid stays false, so no later corner is read and the
			// triangle is skipped.
			valid = valid && index >= 0 && index < tri->numVerts;
			if (valid) {
				corners[k] = tri->verts[index].xyz;
			}
		}
		if (!valid) {
			continue;
		}
		kaPlane plane;
		plane.SetNormal((corners[0] - corners[1]).Cross(corners[2] - corners[1]));
		plane.Normalize();
		// Fitted after normalizing, so that the plane's offset belongs to the unit normal. A start
		// lying exactly in the plane has distance 0 and its triangle is still drawn.
		plane.FitThroughPoint(corners[1]);
		if (plane.Distance(localStart) > 0.0f) {
			continue;
		}
		kaVec3 points[15];
		R_ExpandedTriangleLoop(corners, radius, points);
		glBegin(GL_LINE_LOOP);
		for (const kaVec3 &p : points) {
			glVertex3f(p.x, p.y, p.z);
		}
		glEnd();
	}
}

void RB_ShowTrace(const drawSurf_s *const *drawSurfs, int numDrawSurfs) {
	const int mode = r_showTrace.GetInteger();
	const viewDef_s *view = backEnd.viewDef;
	if (mode == 0 || view == nullptr || drawSurfs == nullptr) {
		return;
	}
	// Mode 2 traces with a radius of 5, any other nonzero mode with a plain line.
	const float radius = mode == 2 ? 5.0f : 0.0f;
	const kaVec3 start = view->request.origin;
	const kaVec3 end = start + view->request.axis[0] * SHOW_TRACE_LENGTH;

	// With the colour array off and a white texture modulated, the glColor4f calls below decide
	// the colour.
	glDisableClientState(GL_COLOR_ARRAY);
	GL_TexEnv(GL_MODULATE);
	if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
		globalImages->whiteImage->Bind();
	}
	for (int i = 0; i < numDrawSurfs; i++) {
		const drawSurf_s *surf = drawSurfs[i];
		const srfTriangles_s *tri = surf != nullptr ? surf->triangles : nullptr;
		if (tri == nullptr || tri->verts == nullptr || surf->entity == nullptr) {
			continue;
		}
		kaVec3 localStart, localEnd;
		R_GlobalPointToLocal(surf->entity->modelMat, start, localStart);
		R_GlobalPointToLocal(surf->entity->modelMat, end, localEnd);
		// The grown copy serves the test alone; the box drawn below is the surface's own.
		kaBounds expanded = tri->bounds;
		for (int k = 0; k < 3; k++) {
			expanded[0][k] -= radius;
			expanded[1][k] += radius;
		}
		if (!expanded.LineIntersection(localStart, localEnd)) {
			continue;
		}
		glLoadMatrixf(surf->entity->modelViewMat);
		GL_State(SHOW_TRACE_SURFACE_STATE);
		glColor4f(1.0f, 0.0f, 0.0f, 0.25f);
		RB_DrawElementsImmediate(tri);
		GL_State(SHOW_TRACE_OUTLINE_STATE);
		glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
		RB_DrawBounds(tri->bounds);
		if (radius != 0.0f) {
			glColor4f(0.5f, 0.5f, 1.0f, 1.0f);
			RB_DrawExpandedTriangles(tri, radius, localStart);
		}
		const localTrace_t hit = R_LocalTrace(localStart, localEnd, radius, tri);
		if (hit.fraction < 1.0f) {
			glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
			kaBounds box;
			box.Clear();
			box.AddPoint(hit.point - kaVec3(1.0f, 1.0f, 1.0f));
			box.AddPoint(hit.point + kaVec3(1.0f, 1.0f, 1.0f));
			RB_DrawBounds(box);
		}
	}
}
