#pragma once

#include "effects/Particle.h"

// The particle kinds: which of size, rotation and length each carries, with how many components,
// and how those are spawned, scaled and attenuated. Sprite, oriented, decal and debris rotations
// are declared in turns and become radians at spawn; the model kind takes its rotation as radians.
//
// Sprites, oriented particles, lines, strips and model copies write their geometry into the
// segment's surface; decals, lights and debris draw nothing. Still the base behaviour until their
// pieces are built: electricity draws nothing; RunPhysics reports no physics, CheckTimeoutEffect and
// EmitSmokeParticles do nothing (see Segment.cpp); InitLight and PresentLight of the light kind
// answer false; SetupElectricity of the electricity kind does nothing.

class moSpriteParticle : public moParticle {
public:
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	void EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const override;
	void EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const override;
	void InitSizeEnv(const moEnvParms &env, float duration) override;
	void InitRotationEnv(const moEnvParms &env, float duration) override;
	float *GetInitSize() override { return size.start; }
	float *GetDestSize() override { return size.end; }
	float *GetInitRotation() override { return &rotation.start; }
	float *GetDestRotation() override { return &rotation.end; }
	void ScaleRotation(float scale) override;
	void AttenuateSize(float atten, const moParticleParms &parms) override;
	void GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const override;

	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override;
	void RenderBurnTrail(moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri,
	                     float time) override;

	moEnvParms2Particle size{};
	moEnvParms1Particle rotation{};
};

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

class moElectricityParticle : public moLineParticle {
public:
	moParticle *GetArrayEntry(int index) const override;
	int GetArrayIndex(const moParticle *p) const override;
	// The bolt is drawn by its own piece: until then nothing, not a straight line.
	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override {
		return moParticle::Render(effect, pt, view, tri, time, alphaScale);
	}
};

class moOrientedParticle : public moParticle {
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
	void SetModel(const kaRenderModel *m) override { model = m; }

	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override;

	moEnvParms3Particle size{};
	moEnvParms3Particle rotation{};
	const kaRenderModel *model = nullptr;
};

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

	moEnvParms3Particle size{};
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
	void GetSpawnInfo(kaVec4 &, kaVec3 &, kaVec3 &) const override {}
	void HandleTiling(const moParticleTemplate *pt) override;

	bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri, float time,
	            float alphaScale) override;

	moEnvParms1Particle size{};
};

class qeOrientedLinkedParticle : public moLinkedParticle {};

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
void VUZ_FreeParticles(int kind, moParticle *particles);
