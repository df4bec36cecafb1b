/*
 * Declares the table of bulk kernels for float arrays, matrices, joints, skinning, culling,
 * shadows and sound, and the global pointer through which callers reach the current
 * implementation. A call such as SIMDProcessor->Dot(...) does one atomic load and then a virtual
 * call. Apart from processorFlags the interface holds no state, so a kernel's input and output
 * pass through its arguments. An implementation may speed up part of a kernel and leave the rest
 * to kaSIMD_Generic, as the SSE2 triangle planes do, so both must agree on results. Set has to run
 * before the first call, because the pointer starts out null.
 */
#pragma once

#include <atomic>
#include <cstdint>

// Incomplete types are enough here because they appear only behind pointers and references. An
// implementation needs the full definitions before it can index an array of them.
class kaVec2;
class kaVec3;
class kaVec4;
class kaPlane;
class kaVecX;
class kaMatX;
class kaBounds;
class kaDrawVert;
class kaJointQuat;
class kaJointMat;
struct jointWeight_t;
struct dominantTri_s;
struct silEdge_t;
struct moSilTraceVertT;

/*
==============================================================
	kaSIMDProcessor

	All bulk float work goes through one of these. The order of the virtual functions is
	part of the interface: keep it. Output first, then inputs, then the element count.
	A count of zero or less touches nothing, except where noted.
==============================================================
*/

class kaSIMDProcessor {
public:
	kaSIMDProcessor() = default;
	virtual ~kaSIMDProcessor() = default;
	kaSIMDProcessor(const kaSIMDProcessor &) = delete;
	kaSIMDProcessor &operator=(const kaSIMDProcessor &) = delete;

	// Feature flags the processor was created with; kept for diagnostics only.
	int processorFlags = 0;

	virtual const char *GetName() const = 0;

	// The second argument's type picks the overload. A literal 0 converts equally well to float
	// and to a pointer, which makes the call ambiguous, so write 0.0f.
	virtual void Add(float *dst, const float constant, const float *src, const int count) = 0;
	virtual void Add(float *dst, const float *src0, const float *src1, const int count) = 0;
	// dst = constant - src
	virtual void Sub(float *dst, const float constant, const float *src, const int count) = 0;
	virtual void Sub(float *dst, const float *src0, const float *src1, const int count) = 0;
	virtual void Mul(float *dst, const float constant, const float *src, const int count) = 0;
	virtual void Mul(float *dst, const float *src0, const float *src1, const int count) = 0;
	// dst = constant / src
	virtual void Div(float *dst, const float constant, const float *src, const int count) = 0;
	virtual void Div(float *dst, const float *src0, const float *src1, const int count) = 0;
	virtual void MulAdd(float *dst, const float constant, const float *src, const int count) = 0;
	virtual void MulAdd(float *dst, const float *src0, const float *src1, const int count) = 0;
	virtual void MulSub(float *dst, const float constant, const float *src, const int count) = 0;
	virtual void MulSub(float *dst, const float *src0, const float *src1, const int count) = 0;

	virtual void Dot(float *dst, const kaVec3 &constant, const kaVec3 *src, const int count) = 0;
	// The plane's d is added with weight one, giving the point's signed distance if the normal has
	// unit length: point (1, 2, 8) against plane (0, 0, 1, -5) gives 8 - 5 = 3. SSE2 copies the
	// constant before its first store, so a dst that overlaps it does not disturb later elements.
	virtual void Dot(float *dst, const kaVec3 &constant, const kaPlane *src, const int count) = 0;
	virtual void Dot(float *dst, const kaVec3 &constant, const kaDrawVert *src, const int count) = 0;
	virtual void Dot(float *dst, const kaPlane &constant, const kaVec3 *src, const int count) = 0;
	virtual void Dot(float *dst, const kaPlane &constant, const kaPlane *src, const int count) = 0;
	virtual void Dot(float *dst, const kaPlane &constant, const kaDrawVert *src, const int count) = 0;
	virtual void Dot(float *dst, const kaVec3 *src0, const kaVec3 *src1, const int count) = 0;
	// Stores 0 for a count of 0.
	virtual void Dot(float &dot, const float *src1, const float *src2, const int count) = 0;

	// Overwrites each byte with 1 or 0: {1, 2, 3} against 2 gives 0, 0, 1. A NaN gives 0 here and
	// in CmpLE alike, so neither result can be had by inverting the other.
	virtual void CmpGT(unsigned char *dst, const float *src0, const float constant, const int count) = 0;
	// Only ever sets bit bitNum where the compare holds and never clears it, so dst must be
	// initialised first. Several passes can then share a byte: hits on bits 0 and 3 leave 0x09. A
	// bitNum of 8 or more leaves dst as it was.
	virtual void CmpGT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) = 0;
	virtual void CmpGE(unsigned char *dst, const float *src0, const float constant, const int count) = 0;
	virtual void CmpGE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) = 0;
	virtual void CmpLT(unsigned char *dst, const float *src0, const float constant, const int count) = 0;
	virtual void CmpLT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) = 0;
	virtual void CmpLE(unsigned char *dst, const float *src0, const float constant, const int count) = 0;
	virtual void CmpLE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) = 0;

	// These start at +-1e30 and always write their results.
	virtual void MinMax(float &min, float &max, const float *src, const int count) = 0;
	virtual void MinMax(kaVec2 &min, kaVec2 &max, const kaVec2 *src, const int count) = 0;
	virtual void MinMax(kaVec3 &min, kaVec3 &max, const kaVec3 *src, const int count) = 0;
	// An empty input comes back inverted, with min above max. NaN coordinates are skipped lane by
	// lane, so the other coordinates of that vertex still count.
	virtual void MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int count) = 0;
	// Here count is the number of indexes, not of vertices: {4, 4, 7} with count 3 visits vertex 4
	// twice and vertex 7 once. Indexes are not range-checked.
	virtual void MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int *indexes, const int count) = 0;

	virtual void Clamp(float *dst, const float *src, const float min, const float max, const int count) = 0;
	virtual void ClampMin(float *dst, const float *src, const float min, const int count) = 0;
	virtual void ClampMax(float *dst, const float *src, const float max, const int count) = 0;

	virtual void Memcpy(void *dst, const void *src, const int count) = 0;
	virtual void Memset(void *dst, const int val, const int count) = 0;

	// Kernels of the variable-size vectors and matrices.
	virtual void Zero16(float *dst, const int count) = 0;
	virtual void Negate16(float *dst, const int count) = 0;
	virtual void Copy16(float *dst, const float *src, const int count) = 0;
	virtual void Add16(float *dst, const float *src1, const float *src2, const int count) = 0;
	virtual void Sub16(float *dst, const float *src1, const float *src2, const int count) = 0;
	virtual void Mul16(float *dst, const float *src1, const float constant, const int count) = 0;
	virtual void AddAssign16(float *dst, const float *src, const int count) = 0;
	virtual void SubAssign16(float *dst, const float *src, const int count) = 0;
	virtual void MulAssign16(float *dst, const float constant, const int count) = 0;

	virtual void MatX_MultiplyVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) = 0;
	virtual void MatX_MultiplyAddVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) = 0;
	virtual void MatX_MultiplySubVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) = 0;
	virtual void MatX_TransposeMultiplyVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) = 0;
	virtual void MatX_TransposeMultiplyAddVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) = 0;
	virtual void MatX_TransposeMultiplySubVecX(kaVecX &dst, const kaMatX &mat, const kaVecX &vec) = 0;
	virtual void MatX_MultiplyMatX(kaMatX &dst, const kaMatX &m1, const kaMatX &m2) = 0;
	virtual void MatX_TransposeMultiplyMatX(kaMatX &dst, const kaMatX &m1, const kaMatX &m2) = 0;
	// Default arguments come from the static type, so a call through this class passes skip = 0
	// whatever default an override declares.
	virtual void MatX_LowerTriangularSolve(const kaMatX &L, float *x, const float *b, const int n, int skip = 0) = 0;
	virtual void MatX_LowerTriangularSolveTranspose(const kaMatX &L, float *x, const float *b, const int n) = 0;
	virtual bool MatX_LDLTFactor(kaMatX &mat, kaVecX &invDiag, const int n) = 0;

	virtual void BlendJoints(kaJointQuat *joints, const kaJointQuat *blendJoints, const float lerp, const int *index, const int numJoints) = 0;
	// Expects unit quaternions, since nothing is normalised: (1, 0, 0, 0) gives xx = 2 and so the
	// diagonal 1, -1, -1, a half turn about x. The translation becomes the fourth column. The
	// matrices are larger than the quaternions, so converting in place would overwrite joints not
	// yet read.
	virtual void ConvertJointQuatsToJointMats(kaJointMat *jointMats, const kaJointQuat *jointQuats, const int numJoints) = 0;
	virtual void ConvertJointMatsToJointQuats(kaJointQuat *jointQuats, const kaJointMat *jointMats, const int numJoints) = 0;
	// Replaces each matrix by its parent's matrix times itself, with lastJoint included. The work
	// is in place and in rising order, so a parent inside the range must come before its children:
	// with parents[2] = 1, joint 2 uses joint 1 as already transformed. parents[i] is used
	// unchecked, so a root without a parent has to stay outside the range.
	virtual void TransformJoints(kaJointMat *jointMats, const int *parents, const int firstJoint, const int lastJoint) = 0;
	virtual void UntransformJoints(kaJointMat *jointMats, const int *parents, const int firstJoint, const int lastJoint) = 0;
	// The SSE2 version reads both matrices of a pair before it stores, so result may be the same
	// array as either input.
	virtual void MultiplyJoints(kaJointMat *result, const kaJointMat *joints1, const kaJointMat *joints2, const int numJoints) = 0;
	// Takes one base vector per weight and sums the matrix products without reading the weight
	// field, so base must already be scaled by it. jointOffset is in bytes. A vertex ends at the
	// weight whose toNextVertex equals one record; SSE2 ignores numWeights. The bounds start at
	// the origin and so always contain it: positions with x from 5 to 9 give 0 to 9.
	virtual void TransformVertsNew(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int numWeights) = 0;
	// Blends the matrices by weight first, then applies the result to four base vectors per
	// vertex: position, normal and two tangents. The directions are not renormalised afterwards.
	virtual void TransformVertsAndTangents(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int numWeights) = 0;
	// Uses only the first joint of each vertex, at full strength, then skips toNextVertex bytes.
	// The first of three weights must therefore hold three records' size.
	virtual void TransformVertsAndTangentsFast(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int numWeights) = 0;

	virtual void TracePointCull(unsigned char *cullBits, unsigned char &totalOr, const float radius, const kaPlane *planes, const kaDrawVert *verts, const int numVerts) = 0;
	virtual void DecalPointCull(unsigned char *cullBits, const kaPlane *planes, const kaDrawVert *verts, const int numVerts) = 0;
	virtual void OverlayPointCull(unsigned char *cullBits, kaVec2 *texCoords, const kaPlane *planes, const kaDrawVert *verts, const int numVerts) = 0;
	// Writes one plane per index triple, with normal (c - a) x (b - a): a = (0,0,0), b = (1,0,0),
	// c = (0,1,0) faces -z. The length is only close to one, because the reciprocal root is
	// approximate. A triangle whose cross product is zero yields a zero normal, not a NaN.
	virtual void DeriveTriPlanes(kaPlane *planes, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) = 0;
	virtual void DeriveTangents(kaPlane *planes, kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) = 0;
	virtual void DeriveUnsmoothedTangents(kaDrawVert *verts, const dominantTri_s *dominantTris, const int numVerts) = 0;
	virtual void NormalizeTangents(kaDrawVert *verts, const int numVerts) = 0;
	virtual void CreateTextureSpaceLightVectors(kaVec3 *lightVectors, const kaVec3 &lightOrigin, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) = 0;
	virtual void CreateSpecularTextureCoords(kaVec4 *texCoords, const kaVec3 &lightOrigin, const kaVec3 &viewOrigin, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) = 0;
	// Places only vertices whose remap entry is 0, writing (xyz, 1) and (xyz - light, 0), and
	// returns the number of vectors written. Remap {0, 1, 0} becomes {0, 1, 2} and returns 4. The
	// cache needs room for two vectors per placed vertex.
	virtual int CreateShadowCache(kaVec4 *vertexCache, int *vertRemap, const kaVec3 &lightOrigin, const kaDrawVert *verts, const int numVerts) = 0;
	virtual int CreateVertexProgramShadowCache(kaVec4 *vertexCache, const kaDrawVert *verts, const int numVerts) = 0;
	virtual int ShadowVolume_CountFacing(const unsigned char *facing, const int numFaces) = 0;
	virtual int ShadowVolume_CountFacingCull(unsigned char *facing, const int numFaces, const int *indexes, const unsigned char *cull) = 0;
	virtual int ShadowVolume_CreateSilTriangles(int *shadowIndexes, const unsigned char *facing, const silEdge_t *silEdges, const int numSilEdges) = 0;
	virtual int ShadowVolume_CreateCapTriangles(int *shadowIndexes, const unsigned char *facing, const int *indexes, const int numIndexes) = 0;

	// numSamples counts input values over both channels and kHz is in hertz. Values are repeated,
	// not interpolated: stereo {1, 2} at 22050 becomes 1, 2, 1, 2, so dest needs twice the input
	// there and four times at 11025.
	virtual void UpSamplePCMTo44kHz(float *dest, const short *pcm, const int numSamples, const int kHz, const int numChannels) = 0;
	// Each channel has its own array, but numSamples is still the total: 8 in stereo reads 4
	// values from each and writes 32 floats at 11025.
	virtual void UpSampleOGGTo44kHz(float *dest, const float *const *ogg, const int numSamples, const int kHz, const int numChannels) = 0;
	// Adds to mixBuffer, so clear it before the first sound. The generic code ignores numSamples
	// and always handles 4096 frames, here 8192 output floats. A gain going from 0 to 1 is 0.5 at
	// frame 2048.
	virtual void MixSoundTwoSpeakerMono(float *mixBuffer, const float *samples, const int numSamples, const float *lastV, const float *currentV) = 0;
	virtual void MixSoundTwoSpeakerMonoSimple(float *mixBuffer, const float *samples, const int numSamples) = 0;
	virtual void MixSoundTwoSpeakerStereo(float *mixBuffer, const float *samples, const int numSamples, const float *lastV, const float *currentV) = 0;
	virtual void MixSoundSixSpeakerMono(float *mixBuffer, const float *samples, const int numSamples, const float *lastV, const float *currentV) = 0;
	// Adds to channels 0 and 1 at unit gain; the other four keep what they had.
	virtual void MixSoundSixSpeakerMonoSimple(float *mixBuffer, const float *samples, const int numSamples) = 0;
	virtual void MixSoundSixSpeakerStereo(float *mixBuffer, const float *samples, const int numSamples, const float *lastV, const float *currentV) = 0;
	// numSamples counts floats, not frames, so a two-speaker block needs 8192.
	virtual void MixedSoundToSamples(short *samples, const float *mixBuffer, const int numSamples) = 0;

	// index holds pairs of joint byte offset and end flag; a nonzero flag closes the vertex. With
	// 48-byte matrices, {0,0, 48,1, 96,1} blends joints 0 and 1 into the first vertex and gives
	// joint 2 to the second. Base vectors must carry their weights already.
	virtual void TransformVerts(kaDrawVert *verts, const int numVerts, const kaJointMat *joints, const kaVec4 *base, const int *index, const int numWeights) = 0;
	virtual void JointMat_MultiplyMats(float *dst, const kaJointMat *a, const kaJointMat *b, int *indexes, const int count) = 0;
	virtual void TransformVertsMinMax4Bone(moSilTraceVertT *dst, kaVec3 &min, kaVec3 &max, unsigned char *vertexData, const int stride, const int numVerts, float *matrices) = 0;
	virtual void TransformVertsMinMax1Bone(moSilTraceVertT *dst, kaVec3 &min, kaVec3 &max, unsigned char *vertexData, const int stride, const int numVerts, float *matrices) = 0;

	virtual void Dot(float *dst, const kaVec3 &constant, const moSilTraceVertT *src, const int count) = 0;
	virtual void Dot(float *dst, const kaPlane &constant, const moSilTraceVertT *src, const int count) = 0;
	// Reads exactly four planes. Bit p is set when distance + radius is not negative, bit p + 4
	// when distance - radius is negative. Radius 1 with distances 5, 0, -5, 0.5 gives 0xEB. A bit
	// missing from totalOr was set by no vertex.
	virtual void TracePointCull(unsigned char *cullBits, unsigned char &totalOr, const float radius, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) = 0;
	virtual void DecalPointCull(unsigned char *cullBits, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) = 0;
	virtual void OverlayPointCull(unsigned char *cullBits, kaVec2 *texCoords, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) = 0;
	virtual void DeriveTriPlanes(kaPlane *planes, const moSilTraceVertT *verts, const int numVerts, const int *indexes, const int numIndexes) = 0;
	virtual void DeriveTriPlanes(kaPlane *planes, const moSilTraceVertT *verts, const int numVerts, const unsigned short *indexes, const int numIndexes) = 0;
	virtual void MinMax(kaVec3 &min, kaVec3 &max, const moSilTraceVertT *src, const int count) = 0;
	virtual void MinMax(kaVec3 &min, kaVec3 &max, const moSilTraceVertT *src, const int *indexes, const int count) = 0;
};

/*
==============================================================
	The current processor

	Written by the main thread, read by any thread. The two processor objects live until
	shutdown, so a reader may keep using whichever one it saw. Reads through this wrapper
	look like reads of a plain pointer: SIMDProcessor->Dot(...).
==============================================================
*/

class kaSIMDProcessorPointer {
public:
	// Being constexpr, it lets a global instance be initialised before any dynamic initialiser
	// runs, so early readers find null and no later construction wipes out a Set.
	constexpr kaSIMDProcessorPointer() = default;
	kaSIMDProcessorPointer(const kaSIMDProcessorPointer &) = delete;
	kaSIMDProcessorPointer &operator=(const kaSIMDProcessorPointer &) = delete;

	// Acquire pairs with the release in Set, so a processor created while workers run is
	// seen fully built; on x86-64 it is the same plain load as a relaxed one.
	kaSIMDProcessor *Get() const { return current.load(std::memory_order_acquire); }
	// Loads afresh on each use, so two successive calls may reach different processors if Set runs
	// between them. Keep the result of Get() where a sequence must stay on one.
	kaSIMDProcessor *operator->() const { return Get(); }
	operator kaSIMDProcessor *() const { return Get(); }

	// Only kaSIMD calls this, on the main thread.
	void Set(kaSIMDProcessor *processor) { current.store(processor, std::memory_order_release); }

private:
	std::atomic<kaSIMDProcessor *> current{nullptr};
};

extern kaSIMDProcessorPointer SIMDProcessor;
