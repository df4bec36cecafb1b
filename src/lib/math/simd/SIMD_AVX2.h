#pragma once

class kaBounds;
class kaDrawVert;
class kaJointMat;
class kaPlane;
class kaVec3;
class kaVec4;
struct jointWeight_t;

/*
	Eight-wide forms of the SSE2 processor's shuffle-bound dot products, for CPUs with AVX2. They
	perform the same float operations in the same order per element as the SSE2 and generic code
	(no fused multiply-add), so which path runs never changes a result. Each handles the leading
	multiple of eight elements and returns how many it did; the caller finishes the rest.
*/

// Whether the eight-wide forms are used: the CPU has AVX2 (checked once) and they are not forced off.
bool SIMD_AVX2_InUse();
// Keeps every call on the SSE2 code (for tests and benchmarks that compare the two paths).
void SIMD_AVX2_ForceFallback(bool force);

int SIMD_AVX2_Dot(float *dst, const kaVec3 &constant, const kaPlane *src, const int count);
int SIMD_AVX2_Dot(float *dst, const kaPlane &constant, const kaVec3 *src, const int count);

// Skins every vertex (the whole call): two influences of a vertex share one eight-wide pass.
void SIMD_AVX2_TransformVerts(kaDrawVert *verts, const int numVerts, const kaJointMat *joints, const kaVec4 *base, const int *index);

// TransformVertsAndTangents (or its fast form, which takes each vertex's first influence at full
// weight) for numVerts >= 1: the blended matrix is applied to two base vectors per eight-wide pass.
// The bounds are the exact box of the origin and the positions.
void SIMD_AVX2_TransformVertsAndTangents(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const bool firstInfluenceOnly);
