/*
 * Traces a segment against the triangles of one surface and answers questions about what was hit.
 * R_LocalTrace first sorts the vertexes against four planes around the segment, which throws out
 * the whole mesh or single triangles cheaply, and then does the exact plane and edge tests on the
 * rest. Its result feeds R_GetMaterialTypeForTrace, which turns the hit into texture coordinates.
 * Segment and surface must be in the same space, as nothing is transformed here. Tracing may fill
 * in the surface's cached face planes, even though it is passed as const.
 */
#include "renderer/world/trace/LocalTrace.h"

#include <cmath>
#include <vector>

#include "lib/math/Math.h"
#include "lib/math/Plane.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewEntities.h"

const char *const playerModelExcludeList[3] = {
    "models/md5/characters/player/rkxp_spplayer.md5mesh",
    "models/md5/characters/player/head/rkxp_head.md5mesh",
    "models/md5/weapons/pistol_world/worldpistol.md5mesh",
};
const char *const playerMaterialExcludeList[1] = {"muzzlesmokepuff"};

namespace {

// All of them beyond one side of a segment plane, before the start or past the end.
inline bool CullBitsOutside(const unsigned int bits) {
	// Bits 0 and 4, 1 and 5, and 2 and 3 are pairs that must agree: 0x3F passes, while 0x2F has
	// bit 0 without bit 4 and is outside. The bits of several vertexes can be ORed first, and then
	// a pair disagrees only if no vertex supplied the other half.
	return ((bits ^ (bits >> 4)) & 3) != 0 || (((bits >> 2) ^ (bits >> 3)) & 1) != 0;
}

// The caller must have checked the index and that one of the arrays exists; neither is tested
// here.
inline kaVec3 PositionOf(const srfTriangles_s *tri, const int index) {
	if (tri->silTraceVerts != nullptr) {
		const moSilTraceVertT &v = tri->silTraceVerts[index];
		return kaVec3(v.x, v.y, v.z);
	}
	return tri->verts[index].xyz;
}

// Distance of p to the segment from a to b.
float DistanceToSegment(const kaVec3 &p, const kaVec3 &a, const kaVec3 &b) {
	const kaVec3 ab = b - a;
	const float lengthSqr = ab.LengthSqr();
	float t = lengthSqr > 0.0f ? ((p - a) * ab) / lengthSqr : 0.0f;
	// Clamping keeps the nearest point on the edge: for p (5, 3, 0) and an edge from the origin to
	// (4, 0, 0), t is 1.25, becomes 1, and the distance is taken to the end point.
	t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
	return (p - (a + ab * t)).Length();
}

} // namespace

localTrace_t R_LocalTrace(const kaVec3 &start, const kaVec3 &end, const float radius, const srfTriangles_s *tri) {
	localTrace_t hit = {};
	hit.fraction = 1.0f;
	if (tri == nullptr || tri->numVerts <= 0 || (tri->silTraceVerts == nullptr && tri->verts == nullptr)) {
		return hit;
	}

	kaVec3 dir = end - start;
	if (dir.LengthSqr() > 0.0f) {
		dir.Normalize();
	}
	kaPlane planes[4];
	const float across = std::sqrt(dir.x * dir.x + dir.y * dir.y);
	// A level direction square to the segment: (0.6, 0.8, 0) gives (-0.8, 0.6, 0). A vertical
	// segment has no such direction of its own and would divide by zero, so x is used.
	const kaVec3 side = across != 0.0f ? kaVec3(-dir.y / across, dir.x / across, 0.0f) : kaVec3(1.0f, 0.0f, 0.0f);
	planes[0].SetNormal(side);
	planes[0].FitThroughPoint(start);
	planes[1].SetNormal(dir.Cross(side));
	planes[1].FitThroughPoint(start);
	planes[2].SetNormal(dir);
	planes[2].FitThroughPoint(start);
	planes[3].SetNormal(-dir);
	planes[3].FitThroughPoint(end);

	// Sized exactly, so that an index past the vertexes can never be read through it.
	std::vector<unsigned char> cullBits(static_cast<size_t>(tri->numVerts));
	unsigned char totalOr = 0;
	if (tri->silTraceVerts != nullptr) {
		SIMDProcessor->TracePointCull(cullBits.data(), totalOr, radius, planes, tri->silTraceVerts, tri->numVerts);
	} else {
		SIMDProcessor->TracePointCull(cullBits.data(), totalOr, radius, planes, tri->verts, tri->numVerts);
	}
	if (CullBitsOutside(totalOr)) {
		return hit;
	}

	if (tri->indexes == nullptr) {
		return hit;
	}
	// Deriving the planes reads every triangle's corners: with an index past the vertexes the
	// planes of the good triangles are made here instead.
	bool ownPlanes = false;
	if (tri->facePlanes == nullptr || !tri->facePlanesDerived) {
		for (int i = 0; i < tri->numIndexes && !ownPlanes; i++) {
			ownPlanes = tri->indexes[i] < 0 || tri->indexes[i] >= tri->numVerts;
		}
		if (!ownPlanes) {
			R_DeriveFacePlanes(const_cast<srfTriangles_s *>(tri));
		}
	}
	if (!ownPlanes && tri->facePlanes == nullptr) {
		return hit;
	}

	const kaVec3 delta = end - start;
	// The plane number advances in the loop header so that it stays in step with the triangle when
	// one is skipped.
	for (int i = 0, plane = 0; i + 2 < tri->numIndexes; i += 3, plane++) {
		const int i0 = tri->indexes[i];
		const int i1 = tri->indexes[i + 1];
		const int i2 = tri->indexes[i + 2];
		// A model file may carry indexes past its vertexes: never read their bits or positions.
		if (i0 < 0 || i0 >= tri->numVerts || i1 < 0 || i1 >= tri->numVerts || i2 < 0 || i2 >= tri->numVerts) {
			continue;
		}
		if (CullBitsOutside(cullBits[i0] | cullBits[i1] | cullBits[i2])) {
			continue;
		}
		kaPlane face;
		if (ownPlanes) {
			const kaVec3 a = PositionOf(tri, i0), b = PositionOf(tri, i1), c = PositionOf(tri, i2);
			face.SetNormal((a - b).Cross(c - b));
			face.SetDist(0.0f);
			// A triangle without area gets no fitted plane, and the distance test below then skips
			// it.
			if (face.Normalize(true) != 0.0f) {
				face.FitThroughPoint(b);
			}
		} else {
			face = tri->facePlanes[plane];
		}
		// A segment of zero length gives equal distances and so never hits.
		const float d1 = face.Distance(start);
		const float d2 = face.Distance(end);
		// Only a segment entering the front side hits.
		if (!(d1 >= 0.0f && d2 <= 0.0f && d2 < d1)) {
			continue;
		}
		// The test above makes the divisor positive: distances 3 and -1 give 0.75. The strict
		// comparison keeps the earlier triangle on a tie and leaves a crossing exactly at the end
		// point as no hit.
		const float f = d1 / (d1 - d2);
		if (f < 0.0f || !(f < hit.fraction)) {
			continue;
		}
		const kaVec3 p = start + delta * f;
		const kaVec3 normal = face.Normal();
		const kaVec3 corners[3] = {PositionOf(tri, i0), PositionOf(tri, i1), PositionOf(tri, i2)};
		bool inside = true;
		for (int e = 0; e < 3 && inside; e++) {
			const kaVec3 &a = corners[e];
			const kaVec3 &b = corners[(e + 1) % 3];
			// A crossing on the inner side of an edge passes. Beyond an edge it still counts if
			// that edge is within the radius, and every edge it lies beyond has to meet this.
			if (((p - a).Cross(b - a)) * normal >= 0.0f) {
				continue;
			}
			inside = radius > 0.0f && DistanceToSegment(p, a, b) <= radius;
		}
		if (!inside) {
			continue;
		}
		hit.fraction = f;
		hit.point = p;
		hit.normal = normal;
		hit.indexes[0] = i0;
		hit.indexes[1] = i1;
		hit.indexes[2] = i2;
	}
	return hit;
}

const moDeclMatType *R_GetMaterialTypeForTrace(const kaMaterial *material, const srfTriangles_s *tri,
                                               const localTrace_t &trace) {
	if (material == nullptr) {
		return nullptr;
	}
	if (material->HasMaterialTypeMap() && tri != nullptr && tri->verts != nullptr) {
		const int *idx = trace.indexes;
		// A trace that missed has all indexes 0, so the corners coincide, the area is 0 and the
		// default type is returned.
		if (idx[0] >= 0 && idx[0] < tri->numVerts && idx[1] >= 0 && idx[1] < tri->numVerts && idx[2] >= 0 &&
		    idx[2] < tri->numVerts) {
			const kaVec3 corners[3] = {tri->verts[idx[0]].xyz, tri->verts[idx[1]].xyz, tri->verts[idx[2]].xyz};
			const kaVec2 sts[3] = {tri->verts[idx[0]].st, tri->verts[idx[1]].st, tri->verts[idx[2]].st};
			const float area = kaMath::BarycentricTriangleArea(trace.normal, corners[0], corners[1], corners[2]);
			if (area != 0.0f) {
				kaVec2 st;
				kaMath::BarycentricEvaluate(st, trace.point, trace.normal, area, corners, sts);
				return material->GetMaterialType(st);
			}
		}
	}
	return material->GetDefaultMaterialType();
}

kaRenderModel *R_GuiTraceModelForEntity(kaRenderEntityLocal *def) {
	if (def == nullptr || def->parms.hModel == nullptr) {
		return nullptr;
	}
	if (def->parms.hModel->IsDynamicModel() != 0) {
		return R_EntityDefDynamicModel(def, false);
	}
	// A static model whose entity has an update callback yields null, and R_GuiTraceProbe_f skips
	// such an entity.
	return def->parms.updateCallback != nullptr ? nullptr : def->parms.hModel;
}
