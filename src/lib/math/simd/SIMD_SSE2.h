#pragma once

#include "lib/math/simd/SIMD_Generic.h"

/*
==============================================================
	kaSIMD_SSE2

	Four-wide kernels for the operations the renderer and skinned meshes run per vertex or per
	triangle; everything else comes from the generic code. Results equal the generic ones bit for
	bit, except the skinning bounds (exact minimum and maximum instead of the midpoint form) and
	the sign of zero rotation entries of TransformJoints and MultiplyJoints. No argument needs to
	be aligned, and no load reaches past the caller's arrays. The dot products of a vector with
	planes and of a plane with vectors, TransformVerts and both forms of TransformVertsAndTangents
	run eight-wide where the CPU has AVX2 (SIMD_AVX2.h), with the same results.
==============================================================
*/

class kaSIMD_SSE2 : public kaSIMD_Generic {
public:
	const char *GetName() const override;

	void Dot(float *dst, const kaVec3 &constant, const kaPlane *src, const int count) override;
	void Dot(float *dst, const kaVec3 &constant, const kaDrawVert *src, const int count) override;
	void Dot(float *dst, const kaPlane &constant, const kaVec3 *src, const int count) override;
	void Dot(float *dst, const kaPlane &constant, const kaDrawVert *src, const int count) override;

	void CmpGT(unsigned char *dst, const float *src0, const float constant, const int count) override;
	void CmpGT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) override;
	void CmpGE(unsigned char *dst, const float *src0, const float constant, const int count) override;
	void CmpGE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) override;
	void CmpLT(unsigned char *dst, const float *src0, const float constant, const int count) override;
	void CmpLT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) override;
	void CmpLE(unsigned char *dst, const float *src0, const float constant, const int count) override;
	void CmpLE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) override;

	void MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int count) override;
	void MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int *indexes, const int count) override;

	void ConvertJointQuatsToJointMats(kaJointMat *jointMats, const kaJointQuat *jointQuats, const int numJoints) override;
	void TransformJoints(kaJointMat *jointMats, const int *parents, const int firstJoint, const int lastJoint) override;
	void MultiplyJoints(kaJointMat *result, const kaJointMat *joints1, const kaJointMat *joints2, const int numJoints) override;
	void TransformVertsNew(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int numWeights) override;
	void TransformVertsAndTangents(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int numWeights) override;
	void TransformVertsAndTangentsFast(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int numWeights) override;

	void DeriveTriPlanes(kaPlane *planes, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) override;
	void TracePointCull(unsigned char *cullBits, unsigned char &totalOr, const float radius, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) override;
	int CreateShadowCache(kaVec4 *vertexCache, int *vertRemap, const kaVec3 &lightOrigin, const kaDrawVert *verts, const int numVerts) override;
	int CreateVertexProgramShadowCache(kaVec4 *vertexCache, const kaDrawVert *verts, const int numVerts) override;

	void TransformVerts(kaDrawVert *verts, const int numVerts, const kaJointMat *joints, const kaVec4 *base, const int *index, const int numWeights) override;
};
