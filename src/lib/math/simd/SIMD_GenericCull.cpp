#include "lib/math/simd/SIMD_Generic.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/geometry/DominantTri.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/SilEdge.h"
#include "lib/geometry/SilTraceVert.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

/*
==============================================================
	Cull bits, tangent space and shadow volumes

	Cull bits come straight from IEEE sign bits, so -0 counts as behind and nothing branches on
	the data. Lengths use the bit-trick reciprocal square root with one Newton step: the SSE2
	processor computes exactly the same value in four lanes, and rendered geometry must not
	depend on which processor runs.
==============================================================
*/

namespace {

inline uint32_t SignBit(const float f) {
	return std::bit_cast<uint32_t>(f) >> 31;
}

// For 0 it gives 1.5 times a large finite seed, so a zero vector stays zero.
inline float RSqrt(const float x) {
	const uint32_t i = std::bit_cast<uint32_t>(x);
	const float y = std::bit_cast<float>(0x5f3759dfu - (i >> 1));
	return y * (1.5f - 0.5f * x * (y * y));
}

inline float PlaneDistance(const kaPlane &p, const float x, const float y, const float z) {
	return p.a * x + p.b * y + p.c * z + p.d;
}

inline const float *PositionOf(const kaDrawVert &v) {
	return &v.xyz.x;
}

inline const float *PositionOf(const moSilTraceVertT &v) {
	return &v.x;
}

/*
	Per-vertex flags of the kernels that visit each used vertex once. Small meshes keep them on
	the stack; a count too large for a thread's stack falls back to the heap rather than overflow it.
*/
class VertexFlags {
public:
	explicit VertexFlags(const int numVerts) {
		const size_t count = numVerts > 0 ? static_cast<size_t>(numVerts) : 0;
		if (count <= sizeof(local)) {
			flags = local;
		} else {
			heap.resize(count);
			flags = heap.data();
		}
		std::memset(flags, 0, count);
	}
	unsigned char &operator[](const int i) { return flags[i]; }

private:
	unsigned char local[16384];
	std::vector<unsigned char> heap;
	unsigned char *flags;
};

template <class VERT>
void TracePointCullT(unsigned char *cullBits, unsigned char &totalOr, const float radius, const kaPlane *planes, const VERT *verts, const int numVerts) {
	const kaPlane p0 = planes[0];
	const kaPlane p1 = planes[1];
	const kaPlane p2 = planes[2];
	const kaPlane p3 = planes[3];
	unsigned int allOr = 0;
	for (int i = 0; i < numVerts; i++) {
		const float *v = PositionOf(verts[i]);
		const float d0 = PlaneDistance(p0, v[0], v[1], v[2]);
		const float d1 = PlaneDistance(p1, v[0], v[1], v[2]);
		const float d2 = PlaneDistance(p2, v[0], v[1], v[2]);
		const float d3 = PlaneDistance(p3, v[0], v[1], v[2]);
		unsigned int bits = SignBit(radius + d0) << 0;
		bits |= SignBit(radius + d1) << 1;
		bits |= SignBit(radius + d2) << 2;
		bits |= SignBit(radius + d3) << 3;
		bits |= SignBit(d0 - radius) << 4;
		bits |= SignBit(d1 - radius) << 5;
		bits |= SignBit(d2 - radius) << 6;
		bits |= SignBit(d3 - radius) << 7;
		bits ^= 0x0F;
		cullBits[i] = static_cast<unsigned char>(bits);
		allOr |= bits;
	}
	totalOr = static_cast<unsigned char>(allOr);
}

template <class VERT>
void DecalPointCullT(unsigned char *cullBits, const kaPlane *planes, const VERT *verts, const int numVerts) {
	kaPlane p[6];
	for (int k = 0; k < 6; k++) {
		p[k] = planes[k];
	}
	for (int i = 0; i < numVerts; i++) {
		const float *v = PositionOf(verts[i]);
		unsigned int bits = 0;
		for (int k = 0; k < 6; k++) {
			bits |= SignBit(PlaneDistance(p[k], v[0], v[1], v[2])) << k;
		}
		cullBits[i] = static_cast<unsigned char>(bits ^ 0x3F);
	}
}

template <class VERT>
void OverlayPointCullT(unsigned char *cullBits, kaVec2 *texCoords, const kaPlane *planes, const VERT *verts, const int numVerts) {
	const kaPlane p0 = planes[0];
	const kaPlane p1 = planes[1];
	for (int i = 0; i < numVerts; i++) {
		const float *v = PositionOf(verts[i]);
		const float s = PlaneDistance(p0, v[0], v[1], v[2]);
		const float t = PlaneDistance(p1, v[0], v[1], v[2]);
		texCoords[i].x = s;
		texCoords[i].y = t;
		unsigned int bits = SignBit(s) << 0;
		bits |= SignBit(t) << 1;
		bits |= SignBit(1.0f - s) << 2;
		bits |= SignBit(1.0f - t) << 3;
		cullBits[i] = static_cast<unsigned char>(bits);
	}
}

// Unit normal of the triangle a, b, c (zero when degenerate), from d1 x d0.
inline kaVec3 TriNormal(const float *a, const float *b, const float *c, kaVec3 &d0, kaVec3 &d1) {
	d0.Set(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
	d1.Set(c[0] - a[0], c[1] - a[1], c[2] - a[2]);
	kaVec3 n(d1.y * d0.z - d1.z * d0.y, d1.z * d0.x - d1.x * d0.z, d1.x * d0.y - d1.y * d0.x);
	const float s = RSqrt(n.x * n.x + n.y * n.y + n.z * n.z);
	n.x *= s;
	n.y *= s;
	n.z *= s;
	return n;
}

inline kaPlane TriPlane(const float *a, const kaVec3 &n) {
	return kaPlane(n.x, n.y, n.z, -(a[0] * n.x + a[1] * n.y + a[2] * n.z));
}

template <class VERT, class INDEX>
void DeriveTriPlanesT(kaPlane *planes, const VERT *verts, const INDEX *indexes, const int numIndexes) {
	for (int i = 0; i + 2 < numIndexes; i += 3) {
		const float *a = PositionOf(verts[indexes[i + 0]]);
		const float *b = PositionOf(verts[indexes[i + 1]]);
		const float *c = PositionOf(verts[indexes[i + 2]]);
		kaVec3 d0, d1;
		const kaVec3 n = TriNormal(a, b, c, d0, d1);
		*planes++ = TriPlane(a, n);
	}
}

inline float Dot3(const kaVec3 &a, const kaVec3 &b) {
	return a.x * b.x + a.y * b.y + a.z * b.z;
}

} // namespace

void kaSIMD_Generic::TracePointCull(unsigned char *cullBits, unsigned char &totalOr, const float radius, const kaPlane *planes, const kaDrawVert *verts, const int numVerts) {
	TracePointCullT(cullBits, totalOr, radius, planes, verts, numVerts);
}

void kaSIMD_Generic::TracePointCull(unsigned char *cullBits, unsigned char &totalOr, const float radius, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) {
	TracePointCullT(cullBits, totalOr, radius, planes, verts, numVerts);
}

void kaSIMD_Generic::DecalPointCull(unsigned char *cullBits, const kaPlane *planes, const kaDrawVert *verts, const int numVerts) {
	DecalPointCullT(cullBits, planes, verts, numVerts);
}

void kaSIMD_Generic::DecalPointCull(unsigned char *cullBits, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) {
	DecalPointCullT(cullBits, planes, verts, numVerts);
}

void kaSIMD_Generic::OverlayPointCull(unsigned char *cullBits, kaVec2 *texCoords, const kaPlane *planes, const kaDrawVert *verts, const int numVerts) {
	OverlayPointCullT(cullBits, texCoords, planes, verts, numVerts);
}

void kaSIMD_Generic::OverlayPointCull(unsigned char *cullBits, kaVec2 *texCoords, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) {
	OverlayPointCullT(cullBits, texCoords, planes, verts, numVerts);
}

void kaSIMD_Generic::DeriveTriPlanes(kaPlane *planes, const kaDrawVert *verts, const int, const int *indexes, const int numIndexes) {
	DeriveTriPlanesT(planes, verts, indexes, numIndexes);
}

void kaSIMD_Generic::DeriveTriPlanes(kaPlane *planes, const moSilTraceVertT *verts, const int, const int *indexes, const int numIndexes) {
	DeriveTriPlanesT(planes, verts, indexes, numIndexes);
}

void kaSIMD_Generic::DeriveTriPlanes(kaPlane *planes, const moSilTraceVertT *verts, const int, const unsigned short *indexes, const int numIndexes) {
	DeriveTriPlanesT(planes, verts, indexes, numIndexes);
}

/*
	Face planes plus per-vertex sums of the face normals and tangents. The first face that names
	a vertex overwrites its frame, later ones add to it; callers normalise afterwards.
*/
void kaSIMD_Generic::DeriveTangents(kaPlane *planes, kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) {
	VertexFlags used(numVerts);
	for (int i = 0; i + 2 < numIndexes; i += 3) {
		const int v0 = indexes[i + 0];
		const int v1 = indexes[i + 1];
		const int v2 = indexes[i + 2];
		const kaDrawVert &a = verts[v0];
		const kaDrawVert &b = verts[v1];
		const kaDrawVert &c = verts[v2];

		kaVec3 d0, d1;
		const kaVec3 n = TriNormal(PositionOf(a), PositionOf(b), PositionOf(c), d0, d1);
		*planes++ = TriPlane(PositionOf(a), n);

		const float ds0 = b.st.x - a.st.x;
		const float dt0 = b.st.y - a.st.y;
		const float ds1 = c.st.x - a.st.x;
		const float dt1 = c.st.y - a.st.y;
		// A mirrored texture mapping flips both tangents.
		const uint32_t areaSign = std::bit_cast<uint32_t>(ds0 * dt1 - dt0 * ds1) & 0x80000000u;

		kaVec3 u(d0.x * dt1 - d1.x * dt0, d0.y * dt1 - d1.y * dt0, d0.z * dt1 - d1.z * dt0);
		const float su = std::bit_cast<float>(std::bit_cast<uint32_t>(RSqrt(Dot3(u, u))) ^ areaSign);
		u.x *= su;
		u.y *= su;
		u.z *= su;

		kaVec3 w(d1.x * ds0 - d0.x * ds1, d1.y * ds0 - d0.y * ds1, d1.z * ds0 - d0.z * ds1);
		const float sw = std::bit_cast<float>(std::bit_cast<uint32_t>(RSqrt(Dot3(w, w))) ^ areaSign);
		w.x *= sw;
		w.y *= sw;
		w.z *= sw;

		const int corners[3] = { v0, v1, v2 };
		for (const int v : corners) {
			kaDrawVert &dv = verts[v];
			if (!used[v]) {
				dv.normal = n;
				dv.tangents[0] = u;
				dv.tangents[1] = w;
				used[v] = 1;
			} else {
				dv.normal += n;
				dv.tangents[0] += u;
				dv.tangents[1] += w;
			}
		}
	}
}

void kaSIMD_Generic::DeriveUnsmoothedTangents(kaDrawVert *verts, const dominantTri_s *dominantTris, const int numVerts) {
	for (int i = 0; i < numVerts; i++) {
		const dominantTri_s &dt = dominantTris[i];
		const kaDrawVert &a = verts[i];
		const kaDrawVert &b = verts[dt.vert2];
		const kaDrawVert &c = verts[dt.vert3];
		const float s0 = dt.normalScale[0];
		const float s1 = dt.normalScale[1];
		const float s2 = dt.normalScale[2];

		const kaVec3 d0 = b.xyz - a.xyz;
		const kaVec3 d1 = c.xyz - a.xyz;
		const float dt0 = b.st.y - a.st.y;
		const float dt1 = c.st.y - a.st.y;

		kaVec3 n;
		n.x = s2 * (d1.y * d0.z - d1.z * d0.y);
		n.y = s2 * (d1.z * d0.x - d1.x * d0.z);
		n.z = s2 * (d1.x * d0.y - d1.y * d0.x);

		kaVec3 t0;
		t0.x = s0 * (d0.x * dt1 - d1.x * dt0);
		t0.y = s0 * (d0.y * dt1 - d1.y * dt0);
		t0.z = s0 * (d0.z * dt1 - d1.z * dt0);

		kaVec3 t1;
		t1.x = s1 * (t0.y * n.z - t0.z * n.y);
		t1.y = s1 * (t0.z * n.x - t0.x * n.z);
		t1.z = s1 * (t0.x * n.y - t0.y * n.x);

		// Written after all reads: b or c may be this vertex.
		kaDrawVert &out = verts[i];
		out.normal = n;
		out.tangents[0] = t0;
		out.tangents[1] = t1;
	}
}

// Unit normal, then each tangent made orthogonal to it and unit length.
void kaSIMD_Generic::NormalizeTangents(kaDrawVert *verts, const int numVerts) {
	for (int i = 0; i < numVerts; i++) {
		kaDrawVert &v = verts[i];
		kaVec3 n = v.normal;
		const float sn = RSqrt(Dot3(n, n));
		n.x *= sn;
		n.y *= sn;
		n.z *= sn;
		v.normal = n;
		for (int j = 0; j < 2; j++) {
			kaVec3 t = v.tangents[j];
			const float d = Dot3(t, n);
			t.x = t.x - d * n.x;
			t.y = t.y - d * n.y;
			t.z = t.z - d * n.z;
			const float st = RSqrt(Dot3(t, t));
			t.x *= st;
			t.y *= st;
			t.z *= st;
			v.tangents[j] = t;
		}
	}
}

// Only vertices some triangle uses get a vector; the others' entries are left as they are.
void kaSIMD_Generic::CreateTextureSpaceLightVectors(kaVec3 *lightVectors, const kaVec3 &lightOrigin, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) {
	VertexFlags used(numVerts);
	for (int i = 0; i < numIndexes; i++) {
		used[indexes[i]] = 1;
	}
	const kaVec3 light = lightOrigin;
	for (int i = 0; i < numVerts; i++) {
		if (!used[i]) {
			continue;
		}
		const kaDrawVert &v = verts[i];
		const kaVec3 L = light - v.xyz;
		lightVectors[i].Set(Dot3(v.tangents[0], L), Dot3(v.tangents[1], L), Dot3(v.normal, L));
	}
}

// Half-angle vector (not renormalised) in tangent space, w = 1.
void kaSIMD_Generic::CreateSpecularTextureCoords(kaVec4 *texCoords, const kaVec3 &lightOrigin, const kaVec3 &viewOrigin, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) {
	VertexFlags used(numVerts);
	for (int i = 0; i < numIndexes; i++) {
		used[indexes[i]] = 1;
	}
	const kaVec3 light = lightOrigin;
	const kaVec3 view = viewOrigin;
	for (int i = 0; i < numVerts; i++) {
		if (!used[i]) {
			continue;
		}
		const kaDrawVert &v = verts[i];
		kaVec3 toLight = light - v.xyz;
		kaVec3 toView = view - v.xyz;
		const float sl = RSqrt(Dot3(toLight, toLight));
		const float sv = RSqrt(Dot3(toView, toView));
		toLight.x *= sl;
		toLight.y *= sl;
		toLight.z *= sl;
		toView.x *= sv;
		toView.y *= sv;
		toView.z *= sv;
		const kaVec3 H = toLight + toView;
		texCoords[i].Set(Dot3(v.tangents[0], H), Dot3(v.tangents[1], H), Dot3(v.normal, H), 1.0f);
	}
}

/*
	Two vectors per needed vertex: the vertex itself (w = 1) and its direction away from the light
	(w = 0, projected to infinity by the shader). A remap entry of 0 marks a needed vertex and is
	replaced by the vertex's first vector number.
*/
int kaSIMD_Generic::CreateShadowCache(kaVec4 *vertexCache, int *vertRemap, const kaVec3 &lightOrigin, const kaDrawVert *verts, const int numVerts) {
	const kaVec3 light = lightOrigin;
	int outVerts = 0;
	for (int i = 0; i < numVerts; i++) {
		if (vertRemap[i] != 0) {
			continue;
		}
		const kaVec3 &p = verts[i].xyz;
		vertexCache[outVerts + 0].Set(p.x, p.y, p.z, 1.0f);
		vertexCache[outVerts + 1].Set(p.x - light.x, p.y - light.y, p.z - light.z, 0.0f);
		vertRemap[i] = outVerts;
		outVerts += 2;
	}
	return outVerts;
}

// The vertex program does the projection, so both vectors carry the plain position.
int kaSIMD_Generic::CreateVertexProgramShadowCache(kaVec4 *vertexCache, const kaDrawVert *verts, const int numVerts) {
	if (numVerts <= 0) {
		return 0;
	}
	for (int i = 0; i < numVerts; i++) {
		const kaVec3 &p = verts[i].xyz;
		vertexCache[2 * i + 0].Set(p.x, p.y, p.z, 1.0f);
		vertexCache[2 * i + 1].Set(p.x, p.y, p.z, 0.0f);
	}
	return 2 * numVerts;
}

int kaSIMD_Generic::ShadowVolume_CountFacing(const unsigned char *facing, const int numFaces) {
	int n = 0;
	for (int i = 0; i < numFaces; i++) {
		n += facing[i];
	}
	return n;
}

// A triangle whose three vertices share a cull bit is outside that plane: treat it as facing.
int kaSIMD_Generic::ShadowVolume_CountFacingCull(unsigned char *facing, const int numFaces, const int *indexes, const unsigned char *cull) {
	int n = 0;
	for (int i = 0; i < numFaces; i++) {
		if (facing[i] == 0) {
			const int i0 = indexes[3 * i + 0];
			const int i1 = indexes[3 * i + 1];
			const int i2 = indexes[3 * i + 2];
			if ((cull[i0] & cull[i1] & cull[i2]) != 0) {
				facing[i] = 1;
			}
		}
		n += facing[i] != 0 ? 1 : 0;
	}
	return n;
}

// Facing bytes are 0 or 1: XOR with them picks the near (even) or far (odd) shadow vector.
int kaSIMD_Generic::ShadowVolume_CreateSilTriangles(int *shadowIndexes, const unsigned char *facing, const silEdge_t *silEdges, const int numSilEdges) {
	int *out = shadowIndexes;
	for (int i = 0; i < numSilEdges; i++) {
		const silEdge_t &e = silEdges[i];
		const int f1 = facing[e.plane1];
		const int f2 = facing[e.plane2];
		if (f1 == f2) {
			continue;
		}
		const int a = e.vert1 << 1;
		const int b = e.vert2 << 1;
		out[0] = a;
		out[1] = b ^ f1;
		out[2] = b ^ f2;
		out[3] = a ^ f2;
		out[4] = a ^ f1;
		out[5] = b ^ 1;
		out += 6;
	}
	return static_cast<int>(out - shadowIndexes);
}

int kaSIMD_Generic::ShadowVolume_CreateCapTriangles(int *shadowIndexes, const unsigned char *facing, const int *indexes, const int numIndexes) {
	int *out = shadowIndexes;
	for (int i = 0, tri = 0; i + 2 < numIndexes; i += 3, tri++) {
		if (facing[tri] != 0) {
			continue;
		}
		const int i0 = indexes[i + 0] << 1;
		const int i1 = indexes[i + 1] << 1;
		const int i2 = indexes[i + 2] << 1;
		out[0] = i2;
		out[1] = i1;
		out[2] = i0;
		out[3] = i0 + 1;
		out[4] = i1 + 1;
		out[5] = i2 + 1;
		out += 6;
	}
	return static_cast<int>(out - shadowIndexes);
}
