/*
 * Turns a list of raw surfaces into a model ready for use, and supplies a cube when there is no
 * usable model. FinishSurfaces checks the surfaces, adds back sides, cleans up the triangles and
 * gathers the bounds, in that order, since each step reads what the one before it left.
 * MakeDefaultModel builds its cube as an ordinary surface and passes it through FinishSurfaces,
 * which itself falls back to the cube when a surface lacks geometry or a shader.
 */
#include "renderer/models/RenderModelStatic.h"

#include <cmath>

#include "engine/common/Common.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"

void kaRenderModelStatic::FinishSurfaces(bool createBackSides) {
	purged = false;
	// An empty model keeps this point as its bounds. The fast path grows from it, so a surface
	// spanning 10 to 20 on an axis gives 0 to 20; the full path clears it first and gives 10 to
	// 20.
	bounds = kaBounds(kaVec3(0.0f, 0.0f, 0.0f));
	if (surfaces.Num() == 0) {
		return;
	}

	if (fastLoad) {
		// Tools asking only for bounds: they keep the origin inside, as they start from it.
		for (int i = 0; i < surfaces.Num(); i++) {
			srfTriangles_s *tri = surfaces[i].geometry;
			if (tri == nullptr) {
				continue;
			}
			R_BoundTriSurf(tri);
			bounds.AddBounds(tri->bounds);
		}
		return;
	}

	for (int i = 0; i < surfaces.Num(); i++) {
		if (surfaces[i].geometry == nullptr) {
			// The cube goes in before the error is raised, so the model is left with something
			// complete.
			MakeDefaultModel();
			common->Error("Model %s, surface %i had NULL geometry", name.c_str(), i);
		}
		if (surfaces[i].shader == nullptr) {
			MakeDefaultModel();
			common->Error("Model %s, surface %i had NULL shader", name.c_str(), i);
		}
	}

	if (createBackSides) {
		// The count is taken before the loop appends, so an added back side does not get a back
		// side of its own.
		const int numOriginal = surfaces.Num();
		for (int i = 0; i < numOriginal; i++) {
			// Copied by value: AddSurface below changes the list this element lives in.
			const modelSurface_s surface = surfaces[i];
			if (!surface.shader->ShouldCreateBackSides()) {
				continue;
			}
			srfTriangles_s *back = R_CopyStaticTriSurf(surface.geometry);
			// The copy does not carry the flag: without it a surface whose normals are still to be
			// made would keep a back side with none.
			back->smoothNormals = surface.geometry->smoothNormals;
			R_ReverseTriangles(back);
			modelSurface_s added;
			added.id = NumSurfaces();
			added.shader = surface.shader;
			added.geometry = back;
			AddSurface(added);
		}
	}

	for (int i = 0; i < surfaces.Num(); i++) {
		srfTriangles_s *tri = surfaces[i].geometry;
		R_CleanupTriangles(tri, tri->smoothNormals, true, surfaces[i].shader->UnsmoothedTangents());
	}

	bounds.Clear();
	for (int i = 0; i < surfaces.Num(); i++) {
		srfTriangles_s *tri = surfaces[i].geometry;
		if (surfaces[i].shader->Deform() != DFRM_NONE) {
			// A deform moves vertexes at draw time: a cube around the centre holds wherever they go.
			const kaVec3 centre = (tri->bounds[0] + tri->bounds[1]) * 0.5f;
			// Half the box diagonal plus a margin of 20. A box from -8 to 8 on every axis has a
			// half diagonal of about 13.86, so it becomes -33.86 to 33.86.
			const float radius = (tri->bounds[0] - centre).Length() + 20.0f;
			for (int axis = 0; axis < 3; axis++) {
				tri->bounds[0][axis] = centre[axis] - radius;
				tri->bounds[1][axis] = centre[axis] + radius;
			}
		}
		bounds.AddBounds(tri->bounds);
	}
}

void kaRenderModelStatic::MakeDefaultModel() {
	// Also keeps the cube out of the level load cache: WriteLevelLoadCachePayload refuses a
	// defaulted model.
	defaulted = true;
	PurgeModel();

	static const float corners[6][4][3] = {
	    {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
	    {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
	    {{1, -1, 1}, {1, 1, 1}, {1, 1, -1}, {1, -1, -1}},
	    {{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}},
	    {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
	    {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
	};
	static const float texCoords[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

	srfTriangles_s *tri = R_AllocStaticTriSurf();
	// Four vertexes for each of six faces, not eight shared corners, so every face has its own
	// texture coordinates.
	R_AllocStaticTriSurfVerts(tri, 24);
	R_AllocStaticTriSurfIndexes(tri, 36);
	for (int face = 0; face < 6; face++) {
		const int n = tri->numVerts;
		for (int c = 0; c < 4; c++) {
			kaDrawVert &v = tri->verts[n + c];
			v.Clear();
			v.xyz.Set(corners[face][c][0] * 8.0f, corners[face][c][1] * 8.0f, corners[face][c][2] * 8.0f);
			v.st.Set(texCoords[c][0], texCoords[c][1]);
		}
		const int order[6] = {0, 1, 2, 0, 2, 3};
		for (int k = 0; k < 6; k++) {
			// Two triangles per face, offset by the vertexes already placed: the second face
			// starts at 4 and gets 4, 5, 6, 4, 6, 7.
			tri->indexes[tri->numIndexes + k] = static_cast<glIndex_t>(n + order[k]);
		}
		tri->numVerts += 4;
		tri->numIndexes += 6;
	}
	tri->smoothNormals = true;

	modelSurface_s surface;
	surface.id = 0;
	surface.shader = tr.defaultMaterial;
	surface.geometry = tri;
	AddSurface(surface);
	if (surface.shader == nullptr) {
		// No render system yet: finishing would turn the model into this cube again, forever.
		tri->bounds.Clear();
		for (int i = 0; i < tri->numVerts; i++) {
			tri->bounds.AddPoint(tri->verts[i].xyz);
		}
		purged = false;
		bounds = tri->bounds;
		return;
	}
	FinishSurfaces();
}
