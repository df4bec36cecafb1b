#pragma once

#include <cstdint>

#include "effects/Envelope.h"
#include "lib/math/Angles.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

// One element of a segment of a running effect. The base holds what every kind shares: its time
// window, the frame it was spawned in, its spawn position and motion, and its tint, fade, angle and
// offset envelopes; it spawns itself from its template and evaluates position and velocity at any
// time of its life. The kinds (ParticleKinds.h) add size, rotation and length.
//
// Particles are never made one by one: a segment holds one array of a single kind and threads its
// free and used lists through `next`. The game module and the renderer module reach particles by
// slot, so the virtual operations keep their order.

class kaBounds;
class kaRenderModel;
class moParticleParms;
class moParticleTemplate;
class moSegment;
class moSegmentTemplate;
class moVUZ;
struct renderEffect_s;
struct srfTriangles_s;

// State bits of a particle, below the template's flags.
enum : unsigned int {
	PFLAG_AT_REST = 0x1,
	PFLAG_LOCKED = 0x2,
	PFLAG_HAS_OFFSET = 0x4
};

// Seconds: the shortest life and the margin the segment's end checks allow.
const float VUZ_MIN_DURATION = 0.002f;
const float VUZ_MAX_DURATION = 300.0f;

// Inverse square root by the bit estimate and one Newton step, as the particles' arithmetic uses it.
float VUZ_RSqrt(float x);

class moParticle {
public:
	moParticle() = default;
	moParticle(const moParticle &) = delete;
	moParticle &operator=(const moParticle &) = delete;
	virtual ~moParticle() = default;

	virtual moParticle *GetArrayEntry(int index) const;
	virtual int GetArrayIndex(const moParticle *p) const;
	virtual void EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const;
	virtual void EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const;
	virtual void EvaluateLength(const moEnvParms *env, float time, float invDur, kaVec3 &out) const;
	virtual void InitSizeEnv(const moEnvParms &env, float duration);
	virtual void InitRotationEnv(const moEnvParms &env, float duration);
	virtual void InitLengthEnv(const moEnvParms &env, float duration);
	virtual float *GetInitSize();
	virtual float *GetDestSize();
	virtual float *GetInitRotation();
	virtual float *GetDestRotation();
	virtual void ScaleRotation(float scale);
	virtual float *GetInitLength();
	virtual float *GetDestLength();
	virtual void AttenuateSize(float atten, const moParticleParms &parms);
	virtual void AttenuateLength(float atten, const moParticleParms &parms);
	virtual void TransformLength(kaVec3 normal);
	virtual void ScaleLength(float scale);
	virtual void GetSpawnInfo(kaVec4 &tint, kaVec3 &size, kaVec3 &rotation) const;
	virtual void HandleTiling(const moParticleTemplate *pt);
	virtual void HandleOrientation(const moAngles &angles);
	virtual void FinishSpawn(moVUZ *effect, moSegment *segment, float spawnTime, float fraction,
	                         const kaVec3 &initOffset, const kaMat3 &initAxis);
	virtual int Update(const moParticleTemplate *pt, float time);
	// True when the particle drew. The view's rows: the viewer's position, the view's left and up
	// vectors, all in the effect's frame. The base draws nothing.
	virtual bool Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri,
	                    float time, float alphaScale);
	virtual void RenderBurnTrail(moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri,
	                             float time);
	virtual void RenderMotion(moVUZ *effect, const moParticleTemplate *pt, srfTriangles_s *tri,
	                          const renderEffect_s *owner, float time);
	// The base has no light and no bolt; the light and electricity kinds add them.
	virtual bool InitLight(moVUZ *effect, const moSegmentTemplate *st, float time);
	virtual bool PresentLight(moVUZ *effect, const moParticleTemplate *pt, float time, bool infinite);
	virtual bool Destroy();
	virtual void SetModel(const kaRenderModel *model);
	virtual void SetupElectricity(const moParticleTemplate *pt);
	virtual void Refresh(moVUZ *effect, const moSegmentTemplate *st, const moParticleTemplate *pt);

	// The packed vertex colour (red in the low byte) of a tint and fade through the effect's colour.
	uint32_t HandleTint(const moVUZ *effect, const kaVec4 &tint, float alphaScale) const;
	// The common start of the drawing kinds: false when the particle is outside its life at time.
	// Fills the position, the colour, and as many size, rotation and length values as the kind has.
	bool PrepareRender(const moVUZ *effect, const moParticleTemplate *pt, float time, float alphaScale,
	                   const char *kindName, kaVec3 &pos, uint32_t &colour, float *size, float *rotation,
	                   kaVec3 *length);
	// Render-drop lines printed so far in the process; at most 256 ever are.
	static int RenderDropsPrinted();

	// Collision of the recent motion with the world: true when the particle must be removed.
	bool RunPhysics(moVUZ *effect, const moSegmentTemplate *st, float time);
	// Reflects the motion off a surface hit at point (world), and rests on floors when slow.
	void Bounce(moVUZ *effect, const moParticleTemplate *pt, kaVec3 point, kaVec3 normal, float time);
	// Where a trace model's box touched: its end position pushed half the box along the direction
	// and 2 units off the surface.
	static void CalcImpactPoint(kaVec3 &out, const kaVec3 &pos, const kaVec3 &dir, const kaBounds &bounds,
	                            const kaVec3 &normal);
	void CheckTimeoutEffect(moVUZ *effect, const moSegmentTemplate *st, float time);
	// Spawns the smoke segment's particles along the path, one per interval up to just past time.
	void EmitSmokeParticles(moVUZ *effect, moSegment *smoke, const moParticleTemplate *pt, float time);

	// Evaluation time clamped to the life; true while alive at time (always when infinite).
	bool GetEvaluationTime(float time, float &evalTime, bool infinite) const;
	void EvaluateVelocity(const moVUZ *effect, kaVec3 &out, float time) const;
	void EvaluatePosition(const moVUZ *effect, const moParticleTemplate *pt, kaVec3 &out, float time);

	void Attenuate(float atten, const moParticleParms &parms, moEnvParms1 &values) const;
	void Attenuate(float atten, const moParticleParms &parms, moEnvParms2 &values) const;
	void Attenuate(float atten, const moParticleParms &parms, moEnvParms3 &values) const;
	void Attenuate(float atten, const moParticleParms &parms, moEnvParms1Particle &values) const;
	void Attenuate(float atten, const moParticleParms &parms, moEnvParms2Particle &values) const;
	void Attenuate(float atten, const moParticleParms &parms, moEnvParms3Particle &values) const;

	void HandleEndOrigin(const moVUZ *effect, const moParticleTemplate *pt, kaVec3 *normal, const kaVec3 *centre);
	void SetOriginUsingEndOrigin(const moVUZ *effect, const moParticleTemplate *pt, kaVec3 *normal,
	                             const kaVec3 *centre);
	void HandleEndLength(const moVUZ *effect, const moParticleTemplate *pt, const moParticleParms &parms, float *out);
	void SetLengthUsingEndOrigin(const moVUZ *effect, const moParticleParms &parms, float *out);

	// Spawns the domain's components into out (as many as count), safe for any domain: spawn
	// functions write up to three floats whatever the destination holds.
	static void SpawnInto(const moParticleParms *parms, float *out, int count, kaVec3 *normal = nullptr,
	                      const kaVec3 *centre = nullptr);

	moParticle *next = nullptr;
	float motionStartTime = 0.0f;
	float lastSmokeTime = 0.0f;
	unsigned int flags = 0;
	float startTime = 0.0f;
	float endTime = 0.0f;
	float invDuration = 1.0f;
	float trailTime = 0.0f;
	int trailCount = 0;
	float fraction = 0.0f;
	float textureScale = 1.0f;
	kaVec3 initOrigin{0.0f, 0.0f, 0.0f};
	kaMat3 initAxis{kaVec3(1.0f, 0.0f, 0.0f), kaVec3(0.0f, 1.0f, 0.0f), kaVec3(0.0f, 0.0f, 1.0f)};
	kaVec3 initPos{0.0f, 0.0f, 0.0f};
	kaVec3 velocity{0.0f, 0.0f, 0.0f};
	kaVec3 acceleration{0.0f, 0.0f, 0.0f};
	kaVec3 friction{0.0f, 0.0f, 0.0f};
	moEnvParms3Particle tintEnv{};
	moEnvParms1Particle fadeEnv{};
	moEnvParms3Particle angleEnv{};
	moEnvParms3Particle offsetEnv{};
	kaVec3 lastPos{0.0f, 0.0f, 0.0f};
};
