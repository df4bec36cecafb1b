/*
 * Projects a textured quad onto model surfaces and keeps the cut triangles in a chain of
 * fixed-size decals. CreateProjectionInfo builds the clipping volume, GlobalProjectionInfoToLocal
 * moves it into a model's space, and CreateDecal clips triangles and sends the pieces through
 * AddDepthFadedWinding to AddWinding, which finds or allocates a decal. RemoveFadedDecals drops
 * expired triangles, AddDecalDrawSurf submits one decal through frame copies, and the demo
 * functions store and rebuild a chain. A null material marks an empty decal.
 */
#include "renderer/models/RenderModelDecal.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManager.h"
#include "engine/save/DemoFile.h"
#include "lib/geometry/Winding.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelWorkArray.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewRecords.h"

kaCVar r_decalFadeEarlyOut("r_decalFadeEarlyOut", "1", CVAR_RENDERER | CVAR_BOOL,
	"skip the per-view faded-decal pass for a decal with nothing to remove yet; 0 runs the pass on every decal, "
	"for comparison");

namespace {

const float DECAL_CLIP_EPSILON = 0.1f;

/*
	The decal code's work arrays: a surface copied out of a packed mesh, its cull bits and the
	registers of a stage. They only grow, so cutting decals into the same models again allocates
	nothing; decals are made and drawn on the render front end's thread only.
*/
struct decalWork_t {
	std::vector<kaDrawVert> copyVerts;
	std::vector<glIndex_t> copyIndexes;
	std::vector<unsigned char> cullBits;
	std::vector<float> registers;
};

// CreateDecal and AddDecalDrawSurf share this one instance, so what an array holds lasts just
// until the next request for it.
decalWork_t &DecalWork() {
	static decalWork_t work;
	return work;
}

bool DecalFinite(float v) {
	return std::isfinite(v);
}

bool DecalFinite(const kaVec3 &v) {
	return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Boxes that merely touch count as overlapping.
bool DecalBoundsOverlap(const kaBounds &a, const kaBounds &b) {
	for (int i = 0; i < 3; i++) {
		if (a[1][i] < b[0][i] || a[0][i] > b[1][i]) {
			return false;
		}
	}
	return true;
}

// A side plane's normal: unit length unless it is zero, and exactly axial when nearly so.
float DecalSideNormal(kaVec3 &normal) {
	// The length from before normalising is returned, so a caller can tell a degenerate edge,
	// which gives 0, from a usable one.
	const float length = normal.Normalize();
	normal.FixDegenerateNormal();
	return length;
}

// Saturates instead of wrapping. In the default rounding mode lrintf takes halves to the even
// neighbour, so 126.5 gives 126 and 127.5 gives 128.
unsigned char DecalColorByte(float value) {
	// NaN and values past the byte's range must not reach lrintf's undefined results.
	if (!(value > 0.0f)) {
		return 0;
	}
	if (value >= 255.0f) {
		return 255;
	}
	return static_cast<unsigned char>(std::min(255L, std::max(0L, lrintf(value))));
}

void DecalRejectDemo(kaDemoFile *f, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);

// Reasons longer than the buffer are cut off. Closing the file ends playback, so callers return
// false straight after this.
void DecalRejectDemo(kaDemoFile *f, const char *fmt, ...) {
	char reason[256];
	va_list args;
	va_start(args, fmt);
	std::vsnprintf(reason, sizeof(reason), fmt, args);
	va_end(args);
	common->Warning("Malformed render demo decal: %s; playback stopped safely", reason);
	if (f != nullptr) {
		f->Close();
	}
}

} // namespace

// The clearing comes first because it would wipe the bounds and pointers set after it. tri points
// into this object's own arrays, so a bytewise copy of a decal would refer to the source's
// storage; TakeContentsOf copies the contents instead.
kaRenderModelDecal::kaRenderModelDecal() {
	std::memset(static_cast<void *>(&tri), 0, sizeof(tri));
	tri.bounds.Clear();
	std::memset(static_cast<void *>(verts), 0, sizeof(verts));
	std::memset(vertDepthFade, 0, sizeof(vertDepthFade));
	std::memset(vertFadeFraction, 0, sizeof(vertFadeFraction));
	std::memset(indexes, 0, sizeof(indexes));
	std::memset(indexStartTime, 0, sizeof(indexStartTime));
	material = nullptr;
	tri.verts = verts;
	tri.indexes = indexes;
	nextDecal = nullptr;
	earlyOutValid = false;
	oldestStartTime = 0.0f;
}

kaRenderModelDecal *kaRenderModelDecal::Alloc() {
	return new kaRenderModelDecal;
}

void kaRenderModelDecal::Free(kaRenderModelDecal *decal) {
	delete decal;
}

// The link to the next decal stays, and the arrays keep stale data that the zero counts hide. With
// no material the decal can take a winding of any material, and RemoveFadedDecals will free it.
void kaRenderModelDecal::Reset() {
	material = nullptr;
	tri.numVerts = 0;
	tri.numIndexes = 0;
	tri.tangentsDerived = false;
	tri.facePlanesDerived = false;
	earlyOutValid = false;
	oldestStartTime = 0.0f;
}

// Takes over another decal's triangles; the links of both stay as they were.
void kaRenderModelDecal::TakeContentsOf(const kaRenderModelDecal &other) {
	// Just the used part of each array is copied, and tri's pointers are left alone so they still
	// refer to this decal's own arrays.
	material = other.material;
	const int numVerts = other.tri.numVerts;
	const int numIndexes = other.tri.numIndexes;
	std::memcpy(static_cast<void *>(verts), other.verts, sizeof(kaDrawVert) * static_cast<size_t>(numVerts));
	std::memcpy(vertDepthFade, other.vertDepthFade, sizeof(float) * static_cast<size_t>(numVerts));
	std::memcpy(vertFadeFraction, other.vertFadeFraction, sizeof(float) * static_cast<size_t>(numVerts));
	std::memcpy(indexes, other.indexes, sizeof(glIndex_t) * static_cast<size_t>(numIndexes));
	std::memcpy(indexStartTime, other.indexStartTime, sizeof(float) * static_cast<size_t>(numIndexes));
	tri.numVerts = numVerts;
	tri.numIndexes = numIndexes;
	tri.bounds = other.tri.bounds;
	tri.tangentsDerived = false;
	tri.facePlanesDerived = false;
	earlyOutValid = other.earlyOutValid;
	oldestStartTime = other.oldestStartTime;
}

// The winding is a quad with texture coordinates. The resulting planes face outwards: a point
// inside the volume has a distance of zero or less to all six. On a wrong point count info is left
// untouched.
bool kaRenderModelDecal::CreateProjectionInfo(decalProjectionInfo_s &info, const kaFixedWinding &winding,
                                              const kaVec3 &projectionOrigin, bool parallel, float fadeDepth,
                                              const kaMaterial *material, int startTime) {
	if (winding.GetNumPoints() != 4) {
		common->Printf("kaRenderModelDecal::CreateProjectionInfo: winding must have %d points\n", 4);
		return false;
	}
	std::memset(static_cast<void *>(&info), 0, sizeof(info));
	info.origin = projectionOrigin;
	info.fadeDepth = fadeDepth;
	info.material = material;
	info.parallel = parallel;
	info.startTime = startTime;
	// Compared in CreateDecal with the cosine between a triangle's normal and the winding's; 0
	// rejects just the triangles that face away.
	info.minFacing = material != nullptr ? material->GetDecalFade() : 0.0f;
	info.forceDecal = false;

	kaPlane windingPlane;
	winding.GetPlane(windingPlane);
	const kaVec3 n = windingPlane.Normal();
	// The signed height of the projection origin above the winding, which sets the depth of the
	// volume.
	const float d = windingPlane.Distance(projectionOrigin);
	winding.GetBounds(info.bounds);

	kaVec3 p[4];
	for (int i = 0; i < 4; i++) {
		p[i] = kaVec3(winding[i].x, winding[i].y, winding[i].z);
	}
	// A parallel projection sweeps the quad along its normal, so each side plane holds one edge
	// and the normal. The bounds take in the quad's copy at the origin's height and another one
	// fadeDepth behind the winding.
	if (parallel) {
		for (int i = 0; i < 4; i++) {
			info.bounds.AddPoint(p[i] + n * d);
			info.bounds.AddPoint(p[i] - n * fadeDepth);
		}
		for (int i = 0; i < 4; i++) {
			kaVec3 normal = n.Cross(p[(i + 1) & 3] - p[i]);
			DecalSideNormal(normal);
			info.boundingPlanes[i] = kaPlane(normal.x, normal.y, normal.z, -(normal * p[i]));
		}
	} else {
		// Here the volume is a pyramid with its tip at the projection origin, and each side plane
		// passes through the tip and one edge.
		info.bounds.AddPoint(projectionOrigin);
		for (int i = 0; i < 4; i++) {
			kaVec3 normal = (projectionOrigin - p[i]).Cross(p[(i + 1) & 3] - p[i]);
			const float length = DecalSideNormal(normal);
			info.boundingPlanes[i].SetNormal(normal);
			// When the origin lies on the edge's line the normal is zero, and d keeps the 0 from
			// the memset above.
			if (length != 0.0f) {
				info.boundingPlanes[i].d = -(normal * p[i]);
			}
		}
	}
	// Planes 4 and 5 cap the volume at the origin's height and at the winding, so heights from 0
	// to d are inside. The fade planes lie fadeDepth inside these caps. With d 16 and fadeDepth 4
	// they sit at heights 4 and 12.
	info.boundingPlanes[4] = kaPlane(n.x, n.y, n.z, windingPlane.d - d);
	info.boundingPlanes[5] = kaPlane(-n.x, -n.y, -n.z, -windingPlane.d);
	info.fadePlanes[0] = kaPlane(n.x, n.y, n.z, windingPlane.d - fadeDepth);
	info.fadePlanes[1] = kaPlane(-n.x, -n.y, -n.z, d - fadeDepth - windingPlane.d);

	const kaVec5 &w0 = winding[0];
	const kaVec5 &w1 = winding[1];
	const kaVec5 &w2 = winding[2];
	const kaVec3 d1(w1.x - w0.x, w1.y - w0.y, w1.z - w0.z);
	const kaVec3 d2(w2.x - w0.x, w2.y - w0.y, w2.z - w0.z);
	const float d1s = w1.s - w0.s, d1t = w1.t - w0.t;
	const float d2s = w2.s - w0.s, d2t = w2.t - w0.t;
	// Solves two edges for the direction in which s grows and the one in which t grows. Texture
	// coordinates without area make this infinite, the axes turn to NaN, and CreateDecal then
	// discards the triangles.
	const float inva = 1.0f / (d1s * d2t - d1t * d2s);
	const kaVec3 directions[2] = {(d1 * d2t - d2 * d1t) * inva, (d2 * d1s - d1 * d2s) * inva};
	const float origins[2] = {w0.s, w0.t};
	for (int i = 0; i < 2; i++) {
		// Dividing by the squared length makes a plane distance read directly as a texture
		// coordinate. If s grows by 1 over 32 units, the axis is 1/32 long and a point 16 units
		// along gets s + 0.5. This holds when the s and t directions are at right angles.
		const kaVec3 axis = directions[i] / directions[i].LengthSqr();
		info.textureAxes[i] = kaPlane(axis.x, axis.y, axis.z, origins[i] - axis * p[0]);
	}
	return true;
}

// CreateDecal expects its planes in the model's own space, so this step has to run before it for
// each placed model.
void kaRenderModelDecal::GlobalProjectionInfoToLocal(decalProjectionInfo_s &local, const decalProjectionInfo_s &global,
                                                     const kaVec3 &origin, const kaMat3 &axis) {
	float modelMatrix[16];
	R_AxisToModelMatrix(axis, origin, modelMatrix);
	for (int i = 0; i < 6; i++) {
		R_GlobalPlaneToLocal(modelMatrix, global.boundingPlanes[i], local.boundingPlanes[i]);
	}
	for (int i = 0; i < 2; i++) {
		R_GlobalPlaneToLocal(modelMatrix, global.fadePlanes[i], local.fadePlanes[i]);
		R_GlobalPlaneToLocal(modelMatrix, global.textureAxes[i], local.textureAxes[i]);
	}
	R_GlobalPointToLocal(modelMatrix, global.origin, local.origin);
	// The box is shifted by the origin first and then turned by the transposed axis, which is the
	// inverse for a pure rotation.
	kaBounds moved = global.bounds;
	moved[0] -= origin;
	moved[1] -= origin;
	local.bounds.FromTransformedBounds(moved, kaVec3(0.0f, 0.0f, 0.0f), axis.Transpose());
	local.material = global.material;
	local.parallel = global.parallel;
	// Depths are copied unscaled, which is right as long as the axis does not scale.
	local.fadeDepth = global.fadeDepth;
	local.startTime = global.startTime;
	local.minFacing = global.minFacing;
	local.forceDecal = global.forceDecal;
}

// Each surface passes cheap rejections first, by material and by bounds; then its triangles are
// culled, given texture coordinates, clipped and added to this decal's chain. The model itself is
// not changed.
void kaRenderModelDecal::CreateDecal(const kaRenderModel *model, const decalProjectionInfo_s &localInfo) {
	if (model == nullptr) {
		return;
	}
	decalWork_t &work = DecalWork();
	const int numSurfaces = model->NumSurfaces();
	for (int surfaceNum = 0; surfaceNum < numSurfaces; surfaceNum++) {
		const modelSurface_s *surf = model->Surface(surfaceNum);
		if (surf == nullptr || surf->geometry == nullptr || surf->shader == nullptr) {
			continue;
		}
		// forceDecal puts decals even on materials that refuse overlays.
		if (!localInfo.forceDecal && !surf->shader->AllowOverlays()) {
			continue;
		}
		const srfTriangles_s *geometry = surf->geometry;
		if (!DecalBoundsOverlap(localInfo.bounds, geometry->bounds)) {
			continue;
		}

		srfTriangles_s copy;
		const srfTriangles_s *stri = geometry;
		if (geometry->packedMeshRef != nullptr) {
			// A true result means the packed-mesh code has dealt with the surface; otherwise the
			// triangles are copied out and take the ordinary path below.
			if (R_MD5R_CreateDecalTriangles(this, geometry, localInfo)) {
				continue;
			}
			if (geometry->numVerts <= 0 || geometry->numIndexes <= 0) {
				continue;
			}
			// The copy lives in the work arrays: a packed surface can be far too large for the stack.
			std::memset(static_cast<void *>(&copy), 0, sizeof(copy));
			copy.bounds = geometry->bounds;
			copy.facePlanesDerived = geometry->facePlanesDerived;
			copy.facePlanes = geometry->facePlanes;
			copy.numVerts = geometry->numVerts;
			copy.numIndexes = geometry->numIndexes;
			copy.verts = R_ModelWorkArray(work.copyVerts, geometry->numVerts);
			copy.indexes = R_ModelWorkArray(work.copyIndexes, geometry->numIndexes);
			// A packed surface may also carry plain arrays; unpacking is needed just when one of
			// them is absent.
			if (geometry->verts == nullptr || geometry->indexes == nullptr) {
				if (!R_MD5R_CopySurfaceTriangles(geometry, copy.verts, copy.indexes)) {
					continue;
				}
			} else {
				std::memcpy(static_cast<void *>(copy.verts), geometry->verts,
				            sizeof(kaDrawVert) * static_cast<size_t>(geometry->numVerts));
				std::memcpy(copy.indexes, geometry->indexes, sizeof(glIndex_t) * static_cast<size_t>(geometry->numIndexes));
			}
			stri = &copy;
		}
		if (stri->verts == nullptr || stri->indexes == nullptr || stri->numVerts <= 0 || stri->numIndexes <= 0) {
			continue;
		}

		const int numVerts = stri->numVerts;
		unsigned char *cullBits = R_ModelWorkArray(work.cullBits, numVerts);
		// Bit j of a vertex's byte says that it lies beyond bounding plane j.
		SIMDProcessor->DecalPointCull(cullBits, localInfo.boundingPlanes, stri->verts, numVerts);

		const bool useFacePlanes = stri->facePlanes != nullptr && stri->facePlanesDerived;
		const kaVec3 facing = localInfo.boundingPlanes[4].Normal();
		const kaVec3 n5 = localInfo.boundingPlanes[5].Normal();
		const float d5 = localInfo.boundingPlanes[5].d;
		for (int t = 0; t + 3 <= stri->numIndexes; t += 3) {
			const glIndex_t v[3] = {stri->indexes[t + 0], stri->indexes[t + 1], stri->indexes[t + 2]};
			if (static_cast<unsigned>(v[0]) >= static_cast<unsigned>(numVerts) ||
			    static_cast<unsigned>(v[1]) >= static_cast<unsigned>(numVerts) ||
			    static_cast<unsigned>(v[2]) >= static_cast<unsigned>(numVerts)) {
				continue; // a damaged surface must not read outside its vertices
			}
			// All three corners are beyond the same plane, so no part of the triangle can be
			// inside.
			if ((cullBits[v[0]] & cullBits[v[1]] & cullBits[v[2]]) != 0) {
				continue;
			}
			// There is one face plane per triangle, hence t / 3. Without derived face planes the
			// facing test is skipped.
			if (useFacePlanes && stri->facePlanes[t / 3].Normal() * facing < localInfo.minFacing) {
				continue;
			}
			kaFixedWinding fw;
			fw.SetNumPoints(3);
			bool usable = true;
			for (int k = 0; k < 3 && usable; k++) {
				const kaVec3 &q = stri->verts[v[k]].xyz;
				kaVec3 projected = q;
				// For a point projection the corner is moved along the ray from the origin onto
				// the winding's plane before texture coordinates are read. With the plane at
				// height 0, the origin at (0, 0, 10) and a corner at (2, 0, 5), f is -1 and the
				// result is (4, 0, 0). A zero den means that the ray runs parallel to the plane.
				if (!localInfo.parallel) {
					const kaVec3 ray = q - localInfo.origin;
					const float den = ray * n5;
					if (den == 0.0f) {
						usable = false;
						break;
					}
					const float f = (n5 * q + d5) / den;
					if (!DecalFinite(f)) {
						usable = false;
						break;
					}
					projected = q - ray * f;
				}
				const float s = localInfo.textureAxes[0].Distance(projected);
				const float tc = localInfo.textureAxes[1].Distance(projected);
				if (!DecalFinite(q) || !DecalFinite(projected) || !DecalFinite(s) || !DecalFinite(tc)) {
					usable = false;
					break;
				}
				// The winding keeps the real corner, so the decal lies on the surface; the
				// projected point supplies just s and t.
				fw[k] = kaVec5(q.x, q.y, q.z, s, tc);
			}
			if (!usable) {
				continue;
			}
			// Planes that no corner lies beyond cannot cut the triangle and are skipped.
			const int touched = cullBits[v[0]] | cullBits[v[1]] | cullBits[v[2]];
			bool left = true;
			for (int j = 0; j < 6 && left; j++) {
				if ((touched & (1 << j)) != 0) {
					// The clip keeps the front side, and the volume is behind its planes, hence
					// the negation.
					left = fw.ClipInPlace(-localInfo.boundingPlanes[j], DECAL_CLIP_EPSILON);
				}
			}
			if (!left || fw.GetNumPoints() == 0) {
				continue;
			}
			AddDepthFadedWinding(fw, localInfo.material, localInfo.fadePlanes, localInfo.fadeDepth, localInfo.startTime);
		}
	}
}

void kaRenderModelDecal::AddDepthFadedWinding(const kaWinding &w, const kaMaterial *material,
                                              const kaPlane fadePlanes[2], float fadeDepth, int startTime) {
	// Cutting at both fade planes puts vertices exactly where the depth fade starts. The pieces
	// split off lie in the fading zones near the two caps, and what remains in front is the middle
	// part at full strength.
	kaFixedWinding front(w);
	kaFixedWinding back;
	if (front.Split(&back, fadePlanes[0], DECAL_CLIP_EPSILON) == PLANESIDE_CROSS) {
		AddWinding(back, material, fadePlanes, fadeDepth, startTime);
	}
	if (front.Split(&back, fadePlanes[1], DECAL_CLIP_EPSILON) == PLANESIDE_CROSS) {
		AddWinding(back, material, fadePlanes, fadeDepth, startTime);
	}
	AddWinding(front, material, fadePlanes, fadeDepth, startTime);
}

void kaRenderModelDecal::AddWinding(const kaWinding &w, const kaMaterial *material, const kaPlane fadePlanes[2],
                                    float fadeDepth, int startTime) {
	const int n = w.GetNumPoints();
	if (n > MAX_FAN_POINTS) {
		// Consecutive fans sharing the first point: each fits an empty decal.
		kaWinding fan(MAX_FAN_POINTS);
		// Neighbouring fans share an edge, so first advances by two less than the limit. With a
		// limit of 8 and 12 points, the first fan takes points 0 and 1 to 7, the second 0 and 7 to
		// 11. Each call below is within the limit, so the recursion goes one level deep.
		for (int first = 1; first + 1 < n; first += MAX_FAN_POINTS - 2) {
			const int count = std::min(MAX_FAN_POINTS - 1, n - first);
			fan.SetNumPoints(count + 1);
			fan[0] = w[0];
			for (int k = 0; k < count; k++) {
				fan[k + 1] = w[first + k];
			}
			AddWinding(fan, material, fadePlanes, fadeDepth, startTime);
		}
		return;
	}
	const int newIndexes = n >= 3 ? 3 * (n - 2) : 0;
	kaRenderModelDecal *decal = this;
	kaRenderModelDecal *last = this;
	int chainLength = 0;
	// Takes the first decal with the same or no material and enough room, and remembers the tail
	// in case a new one has to be appended.
	for (; decal != nullptr; decal = decal->nextDecal) {
		chainLength++;
		last = decal;
		if ((decal->material == material || decal->material == nullptr) &&
		    decal->tri.numVerts + n <= MAX_DECAL_VERTS - 1 && decal->tri.numIndexes + newIndexes < MAX_DECAL_INDEXES) {
			break;
		}
	}
	if (decal == nullptr) {
		if (chainLength >= MAX_DECALS_PER_CHAIN && nextDecal != nullptr) {
			// The chain is full: the first decal, the oldest, makes room. The owner keeps pointing at
			// this decal, so the second one's triangles move into it.
			kaRenderModelDecal *second = nextDecal;
			TakeContentsOf(*second);
			nextDecal = second->nextDecal;
			// In a chain of two the tail is the decal about to be freed, so the append below must
			// go through this one instead.
			if (last == second) {
				last = this;
			}
			Free(second);
		}
		// New decals go on the tail, which keeps the oldest at the front for the eviction above.
		decal = Alloc();
		last->nextDecal = decal;
	}
	decal->material = material;
	// The new triangles may be older than the remembered oldest time, so the next fading pass has
	// to look at them all.
	decal->earlyOutValid = false;

	const int first = decal->tri.numVerts;
	// The scale turns a fade plane's distance into 1 at the cap and 0 at the fade plane. With d 16
	// and fadeDepth 4, a point at height 1 gives f 0.75 and fade 0.25; one at height 8 gives -1
	// for both planes and stays at 1.
	const float scale = -1.0f / fadeDepth;
	for (int i = 0; i < n; i++) {
		const kaVec5 &p = w[i];
		const kaVec3 xyz(p.x, p.y, p.z);
		float fade;
		float f = scale * fadePlanes[0].Distance(xyz);
		if (f < 0.0f) {
			f = scale * fadePlanes[1].Distance(xyz);
		}
		if (f < 0.0f) {
			fade = 1.0f;
		} else if (f > 0.99f) {
			fade = 0.0f;
		} else {
			fade = 1.0f - f;
		}
		if (!DecalFinite(fade)) {
			fade = 0.0f; // a zero fade depth: nothing to show rather than colours of NaN
		}
		kaDrawVert &vert = decal->verts[first + i];
		vert.Clear();
		std::memset(vert.auxBytes, 0, sizeof(vert.auxBytes));
		vert.xyz = xyz;
		vert.st = kaVec2(p.s, p.t);
		// White is a starting value; AddDecalDrawSurf puts the stage colours into its frame copy.
		vert.color[0] = vert.color[1] = vert.color[2] = vert.color[3] = 255;
		decal->vertDepthFade[first + i] = fade;
		decal->vertFadeFraction[first + i] = 0.0f;
	}
	// Fans the winding around its first point: five points give (0, 1, 2), (0, 2, 3) and (0, 3,
	// 4), offset by first. The start time is stored for all three indexes so that it moves with
	// them when triangles are compacted.
	for (int k = 2; k < n; k++) {
		const int at = decal->tri.numIndexes;
		decal->indexes[at + 0] = first;
		decal->indexes[at + 1] = first + k - 1;
		decal->indexes[at + 2] = first + k;
		decal->indexStartTime[at + 0] = decal->indexStartTime[at + 1] = decal->indexStartTime[at + 2] =
		    static_cast<float>(startTime);
		decal->tri.numIndexes += 3;
	}
	decal->tri.numVerts += n;
	decal->tri.tangentsDerived = false;
	decal->tri.facePlanesDerived = false;
}

// The first decal may be freed too, so the caller must go on with the returned pointer and drop
// the one it passed in.
kaRenderModelDecal *kaRenderModelDecal::RemoveFadedDecals(kaRenderModelDecal *decals, int time) {
	// Each decal's pass is its own, so a walk from the front gives what the tail-first order gives,
	// without a stack frame per decal.
	kaRenderModelDecal **link = &decals;
	while (*link != nullptr) {
		kaRenderModelDecal *decal = *link;
		if (decal->material == nullptr) {
			*link = decal->nextDecal;
			Free(decal);
			continue;
		}
		// At time 10000 with a stay of 3000, minTime is 7000: a triangle started at 7000 goes and
		// one started at 7001 stays.
		const float minTime = static_cast<float>(time) - static_cast<float>(decal->material->GetDecalStayMilliseconds());
		// When even the oldest triangle is still young enough, none can have expired and the scan
		// is skipped.
		if (decal->earlyOutValid && decal->oldestStartTime > minTime && r_decalFadeEarlyOut.GetBool()) {
			link = &decal->nextDecal;
			continue;
		}
		if (decal->tri.numIndexes == 0) {
			*link = decal->nextDecal;
			Free(decal);
			continue;
		}
		const int oldIndexes = decal->tri.numIndexes;
		int kept = 0;
		float oldest = 1e30f;
		// Compacts in place. kept never passes i, so no triangle is overwritten before it has been
		// read.
		for (int i = 0; i + 3 <= oldIndexes; i += 3) {
			const float start = decal->indexStartTime[i];
			if (start > minTime) {
				for (int k = 0; k < 3; k++) {
					decal->indexes[kept + k] = decal->indexes[i + k];
					decal->indexStartTime[kept + k] = decal->indexStartTime[i + k];
				}
				kept += 3;
				oldest = std::min(oldest, start);
			}
		}
		decal->oldestStartTime = oldest;
		// link stays where it is after a removal, because it already holds the following decal.
		if (kept == 0) {
			*link = decal->nextDecal;
			Free(decal);
			continue;
		}
		bool changed = kept != oldIndexes;
		decal->tri.numIndexes = kept;

		// Expired triangles can leave vertices that nothing refers to. The survivors move down in
		// order: if 0, 3 and 4 are still used, they become 0, 1 and 2.
		int remap[MAX_DECAL_VERTS];
		bool used[MAX_DECAL_VERTS] = {};
		const int oldVerts = decal->tri.numVerts;
		for (int i = 0; i < kept; i++) {
			used[decal->indexes[i]] = true;
		}
		int numVerts = 0;
		for (int i = 0; i < oldVerts; i++) {
			if (!used[i]) {
				remap[i] = -1;
				continue;
			}
			if (numVerts != i) {
				decal->verts[numVerts] = decal->verts[i];
				decal->vertDepthFade[numVerts] = decal->vertDepthFade[i];
				decal->vertFadeFraction[numVerts] = decal->vertFadeFraction[i];
				changed = true;
			}
			remap[i] = numVerts++;
		}
		if (numVerts != oldVerts) {
			changed = true;
			for (int i = 0; i < kept; i++) {
				// Each kept index was marked as used above, so the -1 entries are never looked up
				// here.
				decal->indexes[i] = remap[decal->indexes[i]];
			}
		}
		decal->tri.numVerts = numVerts;
		if (changed) {
			decal->tri.tangentsDerived = false;
			decal->tri.facePlanesDerived = false;
		}
		// oldestStartTime can be relied on from here until AddWinding or Reset clears this flag.
		decal->earlyOutValid = true;
		link = &decal->nextDecal;
	}
	return decals;
}

// Submits this decal alone, not the ones linked after it. Data for the back end goes into frame
// memory, while tangents and fade fractions are also updated in the decal itself.
void kaRenderModelDecal::AddDecalDrawSurf(viewEntity_s *space) {
	const int numVerts = tri.numVerts;
	const int numIndexes = tri.numIndexes;
	if (r_skipDecals.GetBool() || numIndexes == 0 || numVerts == 0) {
		return;
	}
	viewDef_s *view = tr.viewDef;
	if (view == nullptr || space == nullptr || material == nullptr) {
		return;
	}
	// The lower limit of 1 keeps the division by life defined for materials with no stay time.
	const float life = static_cast<float>(std::max(1, material->GetDecalStayMilliseconds()));
	const float now = static_cast<float>(view->request.time);
	const int numStages = material->GetNumStages();
	const int vertBytes = static_cast<int>(sizeof(kaDrawVert)) * numVerts;
	const int colorBytes = 4 * numVerts;
	// One block holds the vertices followed by a colour array for each stage, at 4 bytes per
	// vertex. With 100 vertices, stage 1's colours begin 400 bytes after stage 0's.
	unsigned char *block = static_cast<unsigned char *>(R_FrameAlloc(vertBytes + colorBytes * numStages));
	if (block == nullptr) {
		return;
	}

	// Tangents have to be derived before the vertices are copied into the block, or the copy would
	// carry old ones.
	if (!tri.tangentsDerived) {
		R_DeriveTangents(&tri, false);
	}
	kaDrawVert *blockVerts = reinterpret_cast<kaDrawVert *>(block);
	std::memcpy(static_cast<void *>(blockVerts), verts, static_cast<size_t>(vertBytes));
	for (int i = 0; i < numVerts; i++) {
		vertFadeFraction[i] = 0.0f;
	}
	for (int i = 0; i + 3 <= numIndexes; i += 3) {
		const float age = now - indexStartTime[i];
		if (age <= life) {
			// An age of 1000 in a life of 4000 gives 0.25; a triangle that starts after the view's
			// time counts as new.
			const float fraction = std::max(age, 0.0f) / life;
			vertFadeFraction[indexes[i + 0]] = fraction;
			vertFadeFraction[indexes[i + 1]] = fraction;
			vertFadeFraction[indexes[i + 2]] = fraction;
		}
	}
	tr.frameCounters[FC_DECAL_INDEXES] += numIndexes;

	if (numStages > 0) {
		const int numRegisters = std::max(22, material->GetNumRegisters());
		float *registers = R_ModelWorkArray(DecalWork().registers, numRegisters);
		for (int s = 0; s < numStages; s++) {
			const shaderStage_t *stage = material->GetStage(s);
			unsigned char *colors = block + vertBytes + colorBytes * s;
			std::memset(colors, 0, static_cast<size_t>(colorBytes));
			float lastFraction = 0.0f;
			float lastStart = 0.0f;
			for (int i = 0; i + 3 <= numIndexes; i += 3) {
				const int firstVert = indexes[i];
				const float fraction = vertFadeFraction[firstVert];
				const float start = indexStartTime[i];
				// Triangles cut from one winding share their start time and fraction, so a run of
				// them needs a single evaluation. The test on i forces the first one.
				if (i == 0 || fraction != lastFraction || start != lastStart) {
					float parms[12] = {};
					parms[4] = fraction;
					parms[5] = start;
					std::fill(registers, registers + numRegisters, 0.0f);
					material->EvaluateStageRegisters(s, registers, parms, tr.frameShaderTime);
					lastFraction = fraction;
					lastStart = start;
				}
				unsigned char rgba[4];
				for (int c = 0; c < 4; c++) {
					// A missing stage or a register outside the array counts as 0.
					const int reg = stage != nullptr ? stage->colorRegisters[c] : -1;
					const float value = reg >= 0 && reg < numRegisters ? registers[reg] : 0.0f;
					// The first vertex's depth fade colours the whole triangle.
					rgba[c] = DecalColorByte(vertDepthFade[firstVert] * 255.0f * value);
				}
				for (int k = 0; k < 3; k++) {
					std::memcpy(colors + 4 * indexes[i + k], rgba, 4);
				}
			}
		}
		// The first stage's colours also go into the vertices themselves.
		const unsigned char *stage0 = block + vertBytes;
		for (int i = 0; i < numVerts; i++) {
			std::memcpy(blockVerts[i].color, stage0 + 4 * i, 4);
		}
	}

	srfTriangles_s *frameTri = static_cast<srfTriangles_s *>(R_FrameAlloc(static_cast<int>(sizeof(srfTriangles_s))));
	glIndex_t *frameIndexes =
	    static_cast<glIndex_t *>(R_FrameAlloc(static_cast<int>(sizeof(glIndex_t)) * numIndexes));
	if (frameTri == nullptr || frameIndexes == nullptr) {
		return;
	}
	// The frame's copies: a fading pass before the back end draws must not change what it reads.
	std::memcpy(static_cast<void *>(frameTri), &tri, sizeof(srfTriangles_s));
	std::memcpy(frameIndexes, indexes, sizeof(glIndex_t) * static_cast<size_t>(numIndexes));
	frameTri->verts = blockVerts;
	frameTri->indexes = frameIndexes;
	// The decal's own bounds are not kept as windings come and go; culling and the clustered
	// decal range need the frame's.
	frameTri->bounds.Clear();
	for (int i = 0; i < numVerts; i++) {
		frameTri->bounds.AddPoint(blockVerts[i].xyz);
	}
	// The byte copy brought along the decal's cache handles and links. The frame's surface must
	// not share them, so they are cleared before it gets its own handle.
	frameTri->indexCacheEntry = nullptr;
	frameTri->vertexCacheEntry = nullptr;
	frameTri->lightingCacheEntry = nullptr;
	frameTri->shadowCacheEntry = nullptr;
	frameTri->sourceSurface = nullptr;
	frameTri->nextPendingFree = nullptr;
	frameTri->vertOwner = nullptr;
	frameTri->facePlanes = nullptr;
	frameTri->facePlanesDerived = false;
	R_ClearStaticGpuSkinningJointPalette(frameTri);
	frameTri->gpuJointPaletteStorage = nullptr;
	frameTri->gpuJointPaletteCapacity = 0;
	// Comes after the last write to the block, since vertices and stage colours are handed over
	// together.
	vertCache_s *handle = vertexCache.AllocFrameTemp(block, vertBytes + colorBytes * numStages, false);
	frameTri->vertexCacheEntry = handle;

	// R_AddDrawSurf may decline the surface. A count that has not grown shows this, and otherwise
	// the new surface is the one at the old count.
	const int before = view->surfaceCount;
	const renderEntity_s *parms = space->def != nullptr ? &space->def->parms : nullptr;
	R_AddDrawSurf(frameTri, space, parms, material, space->clipRect, 0);
	if (view->surfaceCount <= before) {
		return;
	}
	drawSurf_s *surf = const_cast<drawSurf_s *>(view->surfaces[before]);
	surf->stageColorCache = numStages * numVerts > 0 ? handle : nullptr;
	// Stage s finds its colours at the offset plus s times the stride, matching the layout of the
	// block.
	surf->stageColorOffset = static_cast<uint64_t>(vertBytes);
	surf->stageColorStride = colorBytes;
	surf->stageColorCount = numStages;
}

// Writes the chain from this decal on, count first. Field order and sizes must stay in step with
// ReadFromDemoFile, which has no tags to resynchronise on. f must not be null here.
void kaRenderModelDecal::WriteToDemoFile(kaDemoFile *f) const {
	int count = 0;
	for (const kaRenderModelDecal *d = this; d != nullptr; d = d->nextDecal) {
		count++;
	}
	f->WriteInt(count);
	for (const kaRenderModelDecal *d = this; d != nullptr; d = d->nextDecal) {
		f->WriteHashString(d->material != nullptr ? d->material->GetName() : "");
		f->WriteInt(d->tri.numVerts);
		for (int i = 0; i < d->tri.numVerts; i++) {
			const kaDrawVert &v = d->verts[i];
			f->WriteVec3(v.xyz);
			f->WriteVec2(v.st);
			f->WriteVec3(v.normal);
			f->WriteVec3(v.tangents[0]);
			f->WriteVec3(v.tangents[1]);
			for (int c = 0; c < 4; c++) {
				f->WriteUnsignedChar(v.color[c]);
			}
			f->WriteFloat(d->vertDepthFade[i]);
			f->WriteFloat(d->vertFadeFraction[i]);
		}
		f->WriteInt(d->tri.numIndexes);
		for (int i = 0; i < d->tri.numIndexes; i++) {
			f->WriteInt(d->indexes[i]);
			// Start times are stored as whole numbers, so a fraction is lost in the round trip.
			f->WriteInt(static_cast<int>(lrintf(d->indexStartTime[i])));
		}
	}
}

// Replaces whatever this decal and its chain held. On failure the result is false, decals already
// read in full stay in the chain, and the one being read is left empty.
bool kaRenderModelDecal::ReadFromDemoFile(kaDemoFile *f) {
	for (kaRenderModelDecal *d = nextDecal; d != nullptr;) {
		kaRenderModelDecal *next = d->nextDecal;
		Free(d);
		d = next;
	}
	nextDecal = nullptr;
	Reset();
	if (f == nullptr) {
		DecalRejectDemo(nullptr, "truncated decal count");
		return false;
	}
	int count = 0;
	// The read calls return the number of bytes obtained, so a value other than the field's size
	// means that the data ended early.
	if (f->ReadInt(count) != 4) {
		DecalRejectDemo(f, "truncated decal count");
		return false;
	}
	// The unsigned comparison also rejects negative counts, since -1 becomes 4294967295.
	if (static_cast<unsigned>(count) > static_cast<unsigned>(MAX_DECALS_PER_CHAIN)) {
		DecalRejectDemo(f, "decal count %d is out of range", count);
		return false;
	}
	kaRenderModelDecal *decal = this;
	for (int n = 0; n < count; n++) {
		const kaStr name = f->ReadHashString();
		// A failed string read shows up as a closed file, so there is nothing left to close here.
		if (!f->IsOpen()) {
			return false;
		}
		// A decal gets its material only once it is whole, so a failure leaves it empty.
		const kaMaterial *found = name.Length() > 0 ? declManager->FindMaterial(name.c_str(), true) : nullptr;
		int numVerts = 0;
		if (f->ReadInt(numVerts) != 4) {
			DecalRejectDemo(f, "truncated vertex count");
			return false;
		}
		if (static_cast<unsigned>(numVerts) > static_cast<unsigned>(MAX_DECAL_VERTS)) {
			DecalRejectDemo(f, "vertex count %d is out of range", numVerts);
			return false;
		}
		// Vertices go straight into the decal's array, but numVerts stays 0 until the whole decal
		// has been read, so a partial one is not drawn.
		for (int i = 0; i < numVerts; i++) {
			kaDrawVert &v = decal->verts[i];
			v.Clear();
			std::memset(v.auxBytes, 0, sizeof(v.auxBytes));
			bool whole = f->ReadVec3(v.xyz) == 12;
			whole = whole && f->ReadVec2(v.st) == 8;
			whole = whole && f->ReadVec3(v.normal) == 12;
			whole = whole && f->ReadVec3(v.tangents[0]) == 12;
			whole = whole && f->ReadVec3(v.tangents[1]) == 12;
			for (int c = 0; c < 4 && whole; c++) {
				whole = f->ReadUnsignedChar(v.color[c]) == 1;
			}
			whole = whole && f->ReadFloat(decal->vertDepthFade[i]) == 4;
			whole = whole && f->ReadFloat(decal->vertFadeFraction[i]) == 4;
			if (!whole) {
				DecalRejectDemo(f, "truncated vertex payload");
				return false;
			}
			// Non-finite values would spread into bounds and colours when drawn, so a single one
			// rejects the recording.
			if (!DecalFinite(v.xyz) || !DecalFinite(v.normal) || !DecalFinite(v.tangents[0]) ||
			    !DecalFinite(v.tangents[1]) || !DecalFinite(v.st.x) || !DecalFinite(v.st.y) ||
			    !DecalFinite(decal->vertDepthFade[i]) || !DecalFinite(decal->vertFadeFraction[i])) {
				DecalRejectDemo(f, "non-finite vertex payload");
				return false;
			}
		}
		int numIndexes = 0;
		if (f->ReadInt(numIndexes) != 4) {
			DecalRejectDemo(f, "truncated index count");
			return false;
		}
		// Indexes come in triangles, and the drawing and fading loops step through them by three.
		if (static_cast<unsigned>(numIndexes) > static_cast<unsigned>(MAX_DECAL_INDEXES) || numIndexes % 3 != 0) {
			DecalRejectDemo(f, "index count %d is invalid", numIndexes);
			return false;
		}
		for (int i = 0; i < numIndexes; i++) {
			int index = 0;
			if (f->ReadInt(index) != 4) {
				DecalRejectDemo(f, "truncated vertex index");
				return false;
			}
			// Later code uses these indexes on the vertex arrays without checking, so they must be
			// proven in range here.
			if (index < 0 || index >= numVerts) {
				DecalRejectDemo(f, "vertex index %d is out of range", index);
				return false;
			}
			int start = 0;
			if (f->ReadInt(start) != 4) {
				DecalRejectDemo(f, "truncated index start time");
				return false;
			}
			decal->indexes[i] = index;
			decal->indexStartTime[i] = static_cast<float>(start);
		}
		// The decal is whole now, so its counts and material are set together. Clearing
		// earlyOutValid makes the next fading pass work out the oldest time.
		decal->tri.numVerts = numVerts;
		decal->material = found;
		decal->tri.numIndexes = numIndexes;
		decal->tri.tangentsDerived = false;
		decal->tri.facePlanesDerived = false;
		decal->earlyOutValid = false;
		// The next decal is allocated just when another one is expected, so the chain does not end
		// in an empty decal. A count of 0 leaves this one empty.
		if (n + 1 < count) {
			decal->nextDecal = Alloc();
			decal = decal->nextDecal;
		}
	}
	return true;
}
