/*
 * Declares the concrete particle classes on top of moParticle, the scratch record for drawing
 * bolts, and the pair of functions that make and release arrays of a kind. The classes embed their
 * own envelope records, and the GetInit and GetDest accessors hand out raw float pointers into
 * them, so code that holds only a moParticle can reach start and end values without knowing the
 * layout. The Init methods take an envelope with a duration, the Evaluate methods one with a time
 * and an inverse duration. Whatever a class does not override falls to its base.
 */
#pragma once

#include "effects/Particle.h"
#include "lib/strings/Str.h"
#include "renderer/world/RenderWorld.h"

// A forward declaration is enough, because this header only stores and passes pointers to the
// table.
class kaDeclTable;

// The particle kinds: which of size, rotation and length each carries, with how many components,
// and how those are spawned, scaled and attenuated. Sprite, oriented, decal and debris rotations
// are declared in turns and become radians at spawn; the model kind takes its rotation as radians.
//
// Sprites, oriented particles, lines, strips and model copies write their geometry into the
// segment's surface, electricity its jagged bolts (ElectricityParticle.cpp); decals and debris draw
// nothing, and a light particle owns a light of the render world instead (LightParticle.cpp).

class moSpriteParticle : public moParticle {
public:
	// Indexing is virtual because an array of sprites is handled through a moParticle pointer, and
	// plain arithmetic on that pointer would step by the size of the base class instead of this
	// one.
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	void EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const override;
	void EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const override;
	void InitSizeEnv(const moEnvParms &env, float duration) override;
	void InitRotationEnv(const moEnvParms &env, float duration) override;
	// Nothing in the returned type tells how many floats follow: a sprite has two here, while a
	// line has one. A caller must keep to the component count of the kind.
	float *GetInitSize() override { return size.start; }
	float *GetDestSize() override { return size.end; }
	// A sprite has a single rotation, so this is the address of one float and index 1 would
	// already be outside it.
	float *GetInitRotation() override { return &rotation.start; }
	float *GetDestRotation() override { return &rotation.end; }
	void ScaleRotation(float scale) override;
	void AttenuateSize(float atten, const moParticleParms &parms) override;
	void GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const override;

	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override;
	void RenderBurnTrail(moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri,
	                     float time) override;

	// Without the empty braces the floats of a plain record would be indeterminate until spawning
	// fills them.
	moEnvParms2Particle size{};
	moEnvParms1Particle rotation{};
};

// Besides a one-component size, a line carries a three-component length that is evaluated, scaled,
// attenuated and transformed on its own. It is also the base of the electricity kind, so a change
// to its fields or virtual methods reaches bolts as well.
class moLineParticle : public moParticle {
public:
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	void EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const override;
	void EvaluateLength(const moEnvParms *env, float time, float invDur, kaVec3 &out) const override;
	void InitSizeEnv(const moEnvParms &env, float duration) override;
	void InitLengthEnv(const moEnvParms &env, float duration) override;
	float *GetInitSize() override { return &size.start; }
	float *GetDestSize() override { return &size.end; }
	// The length is a vector and not a distance, so all three components behind this pointer have
	// to be set.
	float *GetInitLength() override { return length.start; }
	float *GetDestLength() override { return length.end; }
	void AttenuateSize(float atten, const moParticleParms &parms) override;
	void AttenuateLength(float atten, const moParticleParms &parms) override;
	void TransformLength(kaVec3 normal) override;
	void ScaleLength(float scale) override;
	void GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const override;
	void HandleTiling(const moParticleTemplate *pt) override;
	void FinishSpawn(moVUZ *effect, moSegment *segment, float spawnTime, float fraction, const kaVec3 &initOffset,
	                 const kaMat3 &initAxis) override;
	void Refresh(moVUZ *effect, const moSegmentTemplate *st, const moParticleTemplate *pt) override;

	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override;
	void RenderBurnTrail(moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri,
	                     float time) override;

	moEnvParms1Particle size{};
	moEnvParms3Particle length{};
};

// The working state of one bolt draw.
struct SElecWork {
	// The array below has a fixed size, so the points of one branch must stay within this bound.
	// With the limit of 200 steps given for GetBoltCount, a bolt with a point at both ends of its
	// steps needs 201, which fits; raising that limit means checking this one too.
	static const int MAX_POINTS = 256;
	srfTriangles_s *tri;
	kaVec3 points[MAX_POINTS];
	// Counts the entries of points in use. Like tri and the floats below, it has no initialiser,
	// so a SElecWork declared without braces holds indeterminate values here until the drawing
	// code sets them.
	int pointCount;
	// The bolt's unnormalised length, and the branch being drawn.
	kaVec3 mainDir;
	kaVec3 branchDir;
	// In the effect's frame.
	kaVec3 viewer;
	kaVec4 colour;
	float halfWidth;
	float alphaScale;
	float textureStep;
	float textureOffset;
};

// Reuses the size and length storage of a line and adds the fork and jitter settings of a bolt.
// The drawing helpers are const and receive a SElecWork, so the state of a draw in progress lives
// in that record and not in the particle.
class moElectricityParticle : public moLineParticle {
public:
	// Overridden again although the line class has its own version: the fields added below make
	// this class larger, so stepping by the size of a line would land inside an entry.
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	void SetupElectricity(const moParticleTemplate *pt) override;
	// The steps of the bolt at its length now.
	int Update(const moParticleTemplate *pt, float time) override;
	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override;

	// Steps for a bolt of that length: one per 16 units, 3 to 200.
	static int GetBoltCount(float length);
	// The named table, else the fallback, else "halfsintable"; implicit (default) tables never.
	static const kaDeclTable *ResolveElectricityJitterTable(const kaStr &name, const kaDeclTable *fallback);

	void RenderBranch(const moVUZ *effect, SElecWork *work, kaVec3 start, kaVec3 end, const kaDeclTable *table) const;
	void ApplyShape(const moVUZ *effect, SElecWork *work, kaVec3 start, kaVec3 end, int depth, float t0,
	                float t1) const;
	bool RenderLineSegment(const moVUZ *effect, SElecWork *work, kaVec3 point, float t) const;

	// By the step rule above, a length of 160 gives 10 steps, one of 20 is raised to 3 and one of
	// 4000 is cut to 200.
	int boltCount = 0;
	int numForks = 0;
	int seed = 0;
	kaVec3 forkMins{0.0f, 0.0f, 0.0f};
	kaVec3 forkMaxs{0.0f, 0.0f, 0.0f};
	kaVec3 jitterSize{0.0f, 0.0f, 0.0f};
	float lastJitterTime = 0.0f;
	float jitterRate = 0.0f;
	// A plain pointer to a const table: the particle cannot change the table through it, and
	// holding it does not keep the table alive.
	const kaDeclTable *jitterTable = nullptr;
};

// Differs from a sprite in carrying three rotation components instead of one, and in accepting a
// set of angles through HandleOrientation. AttenuateSize is not overridden, so that call reaches
// the base class version.
class moOrientedParticle : public moParticle {
public:
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	void EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const override;
	void EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const override;
	// The empty body leaves the output as it was passed in, so a caller that reads the vector
	// afterwards must set it first.
	void EvaluateLength(const moEnvParms *, float, float, kaVec3 &) const override {}
	void InitSizeEnv(const moEnvParms &env, float duration) override;
	void InitRotationEnv(const moEnvParms &env, float duration) override;
	float *GetInitSize() override { return size.start; }
	float *GetDestSize() override { return size.end; }
	float *GetInitRotation() override { return rotation.start; }
	float *GetDestRotation() override { return rotation.end; }
	void ScaleRotation(float scale) override;
	void GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const override;
	void HandleOrientation(const moAngles &angles) override;

	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override;

	moEnvParms2Particle size{};
	moEnvParms3Particle rotation{};
};

class moDecalParticle : public moParticle {
public:
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	// Writes nothing although the class stores a size: out keeps its earlier contents, and the
	// stored values are still reachable through GetInitSize and GetDestSize.
	void EvaluateSize(const moEnvParms *, float, float, float *) const override {}
	void EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const override;
	void EvaluateLength(const moEnvParms *, float, float, kaVec3 &) const override {}
	void InitSizeEnv(const moEnvParms &env, float duration) override;
	float *GetInitSize() override { return size.start; }
	float *GetDestSize() override { return size.end; }
	float *GetInitRotation() override { return &rotation.start; }
	float *GetDestRotation() override { return &rotation.end; }
	void ScaleRotation(float scale) override;
	void AttenuateSize(float atten, const moParticleParms &parms) override;
	void GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const override;

	moEnvParms2Particle size{};
	moEnvParms1Particle rotation{};
};

// Size and rotation both have three components, so a model copy can be stretched and turned
// separately on each axis. ScaleRotation is not overridden and goes to the base class.
class moModelParticle : public moParticle {
public:
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	void EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const override;
	void EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const override;
	void EvaluateLength(const moEnvParms *, float, float, kaVec3 &) const override {}
	void InitSizeEnv(const moEnvParms &env, float duration) override;
	void InitRotationEnv(const moEnvParms &env, float duration) override;
	float *GetInitSize() override { return size.start; }
	float *GetDestSize() override { return size.end; }
	float *GetInitRotation() override { return rotation.start; }
	float *GetDestRotation() override { return rotation.end; }
	void AttenuateSize(float atten, const moParticleParms &parms) override;
	void GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const override;
	// Keeps the bare pointer, without a copy or a reference count, so the model has to outlive the
	// particle's use of it.
	void SetModel(const kaRenderModel *m) override { model = m; }

	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override;

	moEnvParms3Particle size{};
	moEnvParms3Particle rotation{};
	const kaRenderModel *model = nullptr;
};

// Refers to a light that lives in a render world, through lightHandle and lightWorld, which must
// be kept in step. The class declares no destructor of its own, so releasing the particle's memory
// does not free that light; Destroy has to run first.
class moLightParticle : public moParticle {
public:
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	void EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const override;
	void EvaluateLength(const moEnvParms *, float, float, kaVec3 &) const override {}
	void InitSizeEnv(const moEnvParms &env, float duration) override;
	float *GetInitSize() override { return size.start; }
	float *GetDestSize() override { return size.end; }
	void AttenuateSize(float atten, const moParticleParms &parms) override;
	void GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const override;
	bool InitLight(moVUZ *effect, const moSegmentTemplate *st, float time) override;
	bool PresentLight(moVUZ *effect, const moParticleTemplate *pt, float time, bool infinite) override;
	// Frees the light (in its own world, else the session's) and always leaves the slot without one.
	bool Destroy() override;
	// Whether the light of an effect of that declaration name casts shadows when its template
	// does not ask for them: weapon, monster and vehicle effects, by the shadow settings.
	static bool NameCastsShadows(const char *declName);

	moEnvParms3Particle size{};
	// The value -1 stands for no light. Any other value has a meaning only together with
	// lightWorld, the world that gave it out.
	int lightHandle = -1;
	renderLight_s lightParms{};
	kaRenderWorld *lightWorld = nullptr;

private:
	// Origin, axis, radius and colour at time; false when not alive.
	bool EvaluateLight(moVUZ *effect, const moParticleTemplate *pt, float time, bool infinite);
};

class moLinkedParticle : public moParticle {
public:
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	void EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const override;
	void EvaluateLength(const moEnvParms *, float, float, kaVec3 &) const override {}
	void InitSizeEnv(const moEnvParms &env, float duration) override;
	float *GetInitSize() override { return &size.start; }
	float *GetDestSize() override { return &size.end; }
	void AttenuateSize(float atten, const moParticleParms &parms) override;
	// Empty, so tint, size and rotation keep what the caller put in them and need defaults before
	// the call.
	void GetSpawnInfo(kaVec4 &, kaVec3 &, kaVec3 &) const override {}
	void HandleTiling(const moParticleTemplate *pt) override;

	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override;

	moEnvParms1Particle size{};
};

// Adds no fields, which is why the inherited GetArrayEntry and GetArrayIndex can still step
// correctly through an array of this class. A field added here would call for overriding both.
class qeOrientedLinkedParticle : public moLinkedParticle {};

// Carries a rotation but neither size nor length, so requests for those go to the base class.
class moDebrisParticle : public moParticle {
public:
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	void EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const override;
	void InitRotationEnv(const moEnvParms &env, float duration) override;
	float *GetInitRotation() override { return rotation.start; }
	float *GetDestRotation() override { return rotation.end; }
	void ScaleRotation(float scale) override;
	void FinishSpawn(moVUZ *effect, moSegment *segment, float spawnTime, float fraction, const kaVec3 &initOffset,
	                 const kaMat3 &initAxis) override;

	moEnvParms3Particle rotation{};
};

// An array of count particles of the kind (kinds outside 1-10 make sprites), and its release by
// the same kind. Null when count is not positive.
moParticle *VUZ_AllocParticles(int kind, int count);
// The kind has to be the one given at allocation, because C++ leaves it undefined to delete an
// array through a pointer to a class other than the one it was created as.
void VUZ_FreeParticles(int kind, moParticle *particles);
