/*
 * Declares the scalar version of the processor interface: kernels that run over arrays the caller
 * supplies. The class declares no data of its own, so one kernel hands its results to the next
 * through those arrays. DeriveTangents leaves summed vertex frames that NormalizeTangents turns
 * into unit ones, which the light vector and specular kernels then read. For shadow volumes, the
 * facing bytes steer both index builders, so ShadowVolume_CountFacingCull, which edits those
 * bytes, has to run before them. The cull and plane kernels exist for two vertex layouts but share
 * one template body each.
 */
#pragma once

#include "lib/math/simd/SIMD_Processor.h"

/*
==============================================================
	kaSIMD_Generic

	Plain scalar code. Its results are the reference every other processor reproduces,
	rounding included. The variable-size matrix kernels live in SIMD_GenericMatrix.cpp, joints and
	skinning in SIMD_GenericJoint.cpp, renderer kernels in SIMD_GenericCull.cpp and sound in
	SIMD_GenericSound.cpp.
==============================================================
*/

class kaSIMD_Generic : public kaSIMDProcessor {
public:
	const char *GetName() const override;

	void Add(float *dst, const float constant, const float *src, const int count) override;
	void Add(float *dst, const float *src0, const float *src1, const int count) override;
	void Sub(float *dst, const float constant, const float *src, const int count) override;
	void Sub(float *dst, const float *src0, const float *src1, const int count) override;
	void Mul(float *dst, const float constant, const float *src, const int count) override;
	void Mul(float *dst, const float *src0, const float *src1, const int count) override;
	void Div(float *dst, const float constant, const float *src, const int count) override;
	void Div(float *dst, const float *src0, const float *src1, const int count) override;
	void MulAdd(float *dst, const float constant, const float *src, const int count) override;
	void MulAdd(float *dst, const float *src0, const float *src1, const int count) override;
	void MulSub(float *dst, const float constant, const float *src, const int count) override;
	void MulSub(float *dst, const float *src0, const float *src1, const int count) override;

	// Declaring any Dot here hides the base class's overloads of that name for calls made through
	// this type, so an overload left out of this list could only be reached through the base.
	void Dot(float *dst, const kaVec3 &constant, const kaVec3 *src, const int count) override;
	void Dot(float *dst, const kaVec3 &constant, const kaPlane *src, const int count) override;
	void Dot(float *dst, const kaVec3 &constant, const kaDrawVert *src, const int count) override;
	void Dot(float *dst, const kaPlane &constant, const kaVec3 *src, const int count) override;
	void Dot(float *dst, const kaPlane &constant, const kaPlane *src, const int count) override;
	void Dot(float *dst, const kaPlane &constant, const kaDrawVert *src, const int count) override;
	void Dot(float *dst, const kaVec3 *src0, const kaVec3 *src1, const int count) override;
	void Dot(float &dot, const float *src1, const float *src2, const int count) override;

	void CmpGT(unsigned char *dst, const float *src0, const float constant, const int count) override;
	void CmpGT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) override;
	void CmpGE(unsigned char *dst, const float *src0, const float constant, const int count) override;
	void CmpGE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) override;
	void CmpLT(unsigned char *dst, const float *src0, const float constant, const int count) override;
	void CmpLT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) override;
	void CmpLE(unsigned char *dst, const float *src0, const float constant, const int count) override;
	void CmpLE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) override;

	void MinMax(float &min, float &max, const float *src, const int count) override;
	void MinMax(kaVec2 &min, kaVec2 &max, const kaVec2 *src, const int count) override;
	void MinMax(kaVec3 &min, kaVec3 &max, const kaVec3 *src, const int count) override;
	void MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int count) override;
	void MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int *indexes, const int count) override;

	void Clamp(float *dst, const float *src, const float min, const float max, const int count) override;
	void ClampMin(float *dst, const float *src, const float min, const int count) override;
	void ClampMax(float *dst, const float *src, const float max, const int count) override;

	void Memcpy(void *dst, const void *src, const int count) override;
	void Memset(void *dst, const int val, const int count) override;

	void Zero16(float *dst, const int count) override;
	void Negate16(float *dst, const int count) override;
	void Copy16(float *dst, const float *src, const int count) override;
	void Add16(float *dst, const float *src1, const float *src2, const int count) override;
	void Sub16(float *dst, const float *src1, const float *src2, const int count) override;
	void Mul16(float *dst, const float *src1, const float constant, const int count) override;
	void AddAssign16(float *dst, const float *src, const int count) override;
	void SubAssign16(float *dst, const float *src, const int count) override;
	void MulAssign16(float *dst, const float constant, const int count) override;

	// Defined in SIMD_GenericMatrix.cpp.
	void MatX_MultiplyVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) override;
	void MatX_MultiplyAddVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) override;
	void MatX_MultiplySubVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) override;
	void MatX_TransposeMultiplyVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) override;
	void MatX_TransposeMultiplyAddVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) override;
	void MatX_TransposeMultiplySubVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) override;
	void MatX_MultiplyMatX(kaMatX &dst, const kaMatX &m1, const kaMatX &m2) override;
	void MatX_TransposeMultiplyMatX(kaMatX &dst, const kaMatX &m1, const kaMatX &m2) override;
	// Default arguments follow the static type of the call, not the override that runs: a call
	// through the base class uses the base's default for skip, so the two must be kept equal.
	void MatX_LowerTriangularSolve(const kaMatX &L, float *x, const float *b, const int n, int skip = 0) override;
	void MatX_LowerTriangularSolveTranspose(const kaMatX &L, float *x, const float *b, const int n) override;
	bool MatX_LDLTFactor(kaMatX &mat, kaVecX &invDiag, const int n) override;

	void BlendJoints(kaJointQuat *joints, const kaJointQuat *blendJoints, const float lerp, const int *index, const int numJoints) override;
	void ConvertJointQuatsToJointMats(kaJointMat *jointMats, const kaJointQuat *jointQuats, const int numJoints) override;
	void ConvertJointMatsToJointQuats(kaJointQuat *jointQuats, const kaJointMat *jointMats, const int numJoints) override;
	void TransformJoints(kaJointMat *jointMats, const int *parents, const int firstJoint, const int lastJoint) override;
	void UntransformJoints(kaJointMat *jointMats, const int *parents, const int firstJoint, const int lastJoint) override;
	void MultiplyJoints(kaJointMat *result, const kaJointMat *joints1, const kaJointMat *joints2, const int numJoints) override;
	void TransformVertsNew(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int numWeights) override;
	void TransformVertsAndTangents(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int numWeights) override;
	void TransformVertsAndTangentsFast(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int numWeights) override;

	// Reads exactly four planes. Bit k (0 to 3) is set when the distance to plane k is at least
	// -radius, bit k + 4 when it is below +radius. With radius 1, distance 0.5 to plane 0 sets
	// bits 0 and 4, distance 3 sets only bit 0 of that pair, and -3 only bit 4. The final XOR with
	// 0x0F inverts just the low half. totalOr collects the bits of all vertices and is 0 when
	// there are none.
	void TracePointCull(unsigned char *cullBits, unsigned char &totalOr, const float radius, const kaPlane *planes, const kaDrawVert *verts, const int numVerts) override;
	// Reads six planes; bit k is set when the vertex is on the front side of plane k, and bits 6
	// and 7 stay 0. A vertex behind plane 2 only yields 0x3F ^ 0x04 = 0x3B.
	void DecalPointCull(unsigned char *cullBits, const kaPlane *planes, const kaDrawVert *verts, const int numVerts) override;
	// The distances to the two planes become the texture coordinates, stored unclamped. Bits 0 and
	// 1 mark s and t below 0, bits 2 and 3 mark them above 1, so here a set bit means outside, the
	// reverse of DecalPointCull. For s = 1.25 and t = 0.5 only 1 - s is negative, which gives 4.
	void OverlayPointCull(unsigned char *cullBits, kaVec2 *texCoords, const kaPlane *planes, const kaDrawVert *verts, const int numVerts) override;
	// Writes one plane per complete index triple and ignores one or two leftover indexes; numVerts
	// is not used. The normal is (c - a) x (b - a), so a = (0,0,0), b = (1,0,0), c = (0,1,0) faces
	// about (0,0,-1). Changing the operand order would turn all planes round. A degenerate
	// triangle gets a zero normal and a zero distance.
	void DeriveTriPlanes(kaPlane *planes, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) override;
	// Solves each face's edges against its texture deltas. The sign of the texture area is XORed
	// into both scales, so the tangents point towards growing s and t even when the mapping is
	// mirrored. Each face adds unit vectors, so large and small faces weigh the same. Indexes must
	// be below numVerts, which sizes the flags for first use; vertices no face names keep their
	// old frame.
	void DeriveTangents(kaPlane *planes, kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) override;
	// Builds each frame from a single triangle: the vertex itself, vert2 and vert3. Nothing is
	// normalised here, so lengths and signs come from normalScale: entry 2 for the normal, 0 for
	// the first tangent, 1 for the second. The second tangent is the cross product of the already
	// scaled first tangent and normal, so those two must be computed before it.
	void DeriveUnsmoothedTangents(kaDrawVert *verts, const dominantTri_s *dominantTris, const int numVerts) override;
	// The normal goes first because subtracting (t . n) n removes the right amount only for a unit
	// n. With n = (0,0,1), t = (3,0,4) loses 4n, leaving (3,0,0), and is scaled to about (1,0,0).
	// The two tangents are not made orthogonal to each other.
	void NormalizeTangents(kaDrawVert *verts, const int numVerts) override;
	// Projects the vector from vertex to light on the two tangents and the normal, in that order.
	// It is not normalised, so its length still reflects the distance to the light. Output is
	// indexed by vertex number, not packed.
	void CreateTextureSpaceLightVectors(kaVec3 *lightVectors, const kaVec3 &lightOrigin, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) override;
	// Both directions are brought to unit length before they are added, so the nearer of light and
	// viewer does not dominate the sum. Entries of vertices no index names are left untouched.
	void CreateSpecularTextureCoords(kaVec4 *texCoords, const kaVec3 &lightOrigin, const kaVec3 &viewOrigin, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) override;
	// Output is packed: vertRemap {0, -1, 0} becomes {0, -1, 2} and the return value is 4. The
	// first needed vertex is given number 0, the same value that marks a vertex as needed, so
	// vertRemap must be set up afresh before each call.
	int CreateShadowCache(kaVec4 *vertexCache, int *vertRemap, const kaVec3 &lightOrigin, const kaDrawVert *verts, const int numVerts) override;
	// Vertex i always lands at 2 * i and 2 * i + 1, the numbering the silhouette and cap builders
	// emit. CreateShadowCache matches it only when no vertex is skipped. Returns the number of
	// vectors written.
	int CreateVertexProgramShadowCache(kaVec4 *vertexCache, const kaDrawVert *verts, const int numVerts) override;
	// Sums the bytes instead of testing them, so the count is right only if each byte is 0 or 1.
	int ShadowVolume_CountFacing(const unsigned char *facing, const int numFaces) override;
	// Changes facing in place. Vertex cull bytes 0x05, 0x04 and 0x06 share bit 2, so that
	// triangle's byte becomes 1 and it gets no caps later. Triangles already facing skip the test
	// but are still counted.
	int ShadowVolume_CountFacingCull(unsigned char *facing, const int numFaces, const int *indexes, const unsigned char *cull) override;
	// Emits two triangles for an edge whose two planes differ in facing and returns the number of
	// indexes written, six per such edge. With vert1 = 3, vert2 = 5, f1 = 1, f2 = 0 the output is
	// 6, 11, 10 and 6, 7, 11; swapping f1 and f2 gives the same quad with the opposite winding.
	int ShadowVolume_CreateSilTriangles(int *shadowIndexes, const unsigned char *facing, const silEdge_t *silEdges, const int numSilEdges) override;
	// Only triangles with a facing byte of 0 get caps. Indexes 0, 1, 2 become 4, 2, 0 for the near
	// cap, in reversed order, and 1, 3, 5 for the far cap in the original order. shadowIndexes may
	// need room for twice numIndexes.
	int ShadowVolume_CreateCapTriangles(int *shadowIndexes, const unsigned char *facing, const int *indexes, const int numIndexes) override;

	void UpSamplePCMTo44kHz(float *dest, const short *pcm, const int numSamples, const int kHz, const int numChannels) override;
	void UpSampleOGGTo44kHz(float *dest, const float *const *ogg, const int numSamples, const int kHz, const int numChannels) override;
	void MixSoundTwoSpeakerMono(float *mixBuffer, const float *samples, const int numSamples, const float *lastV, const float *currentV) override;
	void MixSoundTwoSpeakerMonoSimple(float *mixBuffer, const float *samples, const int numSamples) override;
	void MixSoundTwoSpeakerStereo(float *mixBuffer, const float *samples, const int numSamples, const float *lastV, const float *currentV) override;
	void MixSoundSixSpeakerMono(float *mixBuffer, const float *samples, const int numSamples, const float *lastV, const float *currentV) override;
	void MixSoundSixSpeakerMonoSimple(float *mixBuffer, const float *samples, const int numSamples) override;
	void MixSoundSixSpeakerStereo(float *mixBuffer, const float *samples, const int numSamples, const float *lastV, const float *currentV) override;
	void MixedSoundToSamples(short *samples, const float *mixBuffer, const int numSamples) override;

	void TransformVerts(kaDrawVert *verts, const int numVerts, const kaJointMat *joints, const kaVec4 *base, const int *index, const int numWeights) override;
	void JointMat_MultiplyMats(float *dst, const kaJointMat *a, const kaJointMat *b, int *indexes, const int count) override;
	void TransformVertsMinMax4Bone(moSilTraceVertT *dst, kaVec3 &min, kaVec3 &max, unsigned char *vertexData, const int stride, const int numVerts, float *matrices) override;
	void TransformVertsMinMax1Bone(moSilTraceVertT *dst, kaVec3 &min, kaVec3 &max, unsigned char *vertexData, const int stride, const int numVerts, float *matrices) override;

	void Dot(float *dst, const kaVec3 &constant, const moSilTraceVertT *src, const int count) override;
	void Dot(float *dst, const kaPlane &constant, const moSilTraceVertT *src, const int count) override;
	// Gives the same bits as the kaDrawVert overload; only the position lookup differs. That
	// lookup takes the address of x and reads three floats from it, so x, y and z must stay
	// adjacent in the vertex type.
	void TracePointCull(unsigned char *cullBits, unsigned char &totalOr, const float radius, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) override;
	void DecalPointCull(unsigned char *cullBits, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) override;
	void OverlayPointCull(unsigned char *cullBits, kaVec2 *texCoords, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) override;
	void DeriveTriPlanes(kaPlane *planes, const moSilTraceVertT *verts, const int numVerts, const int *indexes, const int numIndexes) override;
	// The index width is a template parameter, so 16-bit indexes go through the same steps as int
	// ones and yield the same planes.
	void DeriveTriPlanes(kaPlane *planes, const moSilTraceVertT *verts, const int numVerts, const unsigned short *indexes, const int numIndexes) override;
	void MinMax(kaVec3 &min, kaVec3 &max, const moSilTraceVertT *src, const int count) override;
	void MinMax(kaVec3 &min, kaVec3 &max, const moSilTraceVertT *src, const int *indexes, const int count) override;
};
