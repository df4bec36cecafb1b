#pragma once

#include "effects/Envelope.h"
#include "effects/ParticleParms.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

// The particles of one segment: their kind, material or model, lifetime and gravity, the spawn
// domains that choose each property at spawn, the envelopes that move it over the life, the end
// domains, and optional trail, electricity, impact and timeout settings; with the bound and cost
// estimates the declaration takes from them.
//
// Every domain and envelope pointer points at a shared static default or at a block this template
// owns. Copies by operator= share the owned blocks; Purge releases each owned block once.

class kaDeclTable;
class kaMaterial;
class kaParser;
class kaRenderModel;
class kaTraceModel;
class moDeclEffect;

// Particle kinds, as the segment's particle-block keyword gives them.
enum {
	PTYPE_NONE = 0,
	PTYPE_SPRITE = 1,
	PTYPE_LINE = 2,
	PTYPE_ORIENTED = 3,
	PTYPE_DECAL = 4,
	PTYPE_MODEL = 5,
	PTYPE_LIGHT = 6,
	PTYPE_ELECTRICITY = 7,
	PTYPE_LINKED = 8,
	PTYPE_ORIENTEDLINKED = 9,
	PTYPE_DEBRIS = 10,
	PTYPE_COUNT
};

// Particle flags.
enum : unsigned int {
	PTFLAG_PARSED = 0x100,
	PTFLAG_HAS_PHYSICS = 0x200,
	PTFLAG_DELETE_ON_IMPACT = 0x400,
	PTFLAG_GENERATED_NORMAL = 0x800,
	PTFLAG_GENERATED_ORG_NORMAL = 0x1000,
	PTFLAG_FLIPPED_NORMAL = 0x2000,
	PTFLAG_HAS_DIRECTION = 0x4000,
	PTFLAG_ADDITIVE = 0x8000,
	PTFLAG_GENERATED_LINE = 0x10000,
	PTFLAG_SHADOWS = 0x20000,
	PTFLAG_SPECULAR = 0x40000,
	PTFLAG_TRAIL = 0x80000,
	PTFLAG_TILING = 0x100000,
	PTFLAG_PERSIST = 0x200000,
	PTFLAG_USE_LIGHTNING_AXIS = 0x400000,
	PTFLAG_FADE_IN = 0x800000,
	PTFLAG_PARENTVEL = 0x2000000,
	PTFLAG_LINEHIT = 0x4000000,
	PTFLAG_INIT = 0x0C000000
};

// Trail kinds.
enum {
	TRAIL_NONE = 0,
	TRAIL_BURN = 1,
	TRAIL_MOTION = 2,
	TRAIL_CUSTOM = 3
};

const int MAX_PARTICLE_EFFECTS = 4;
const int MAX_ELECTRICITY_FORKS = 16;

class moTrailInfo {
public:
	short trailType;
	unsigned char isStatic;
	// The segment name of a custom trail.
	kaStr trailTypeName;
	kaStr trailMaterialName;
	const kaMaterial *trailMaterial;
	kaVec2 trailTime;
	kaVec2 trailCount;
	float trailScale;
};

class moElectricityInfo {
public:
	int numForks;
	unsigned char isStatic;
	kaVec3 forkMins;
	kaVec3 forkMaxs;
	kaVec3 jitterSize;
	float jitterRate;
	kaStr jitterTableName;
	const kaDeclTable *jitterTable;
};

class moParticleTemplate {
public:
	void Init();
	void SetParameterCounts();
	// False when a block fails or the text ends inside the body; the template is then unfinished.
	bool Parse(moDeclEffect *effect, kaParser *parser);
	void Finish();
	void AllocTrail();
	void AllocElectricityInfo();
	void Purge();
	void PurgeTraceModel();
	const kaTraceModel *GetTraceModel() const;
	moParticleTemplate() = default;
	// Shallow: owned blocks end up shared.
	moParticleTemplate(const moParticleTemplate &other) = default;
	moParticleTemplate &operator=(const moParticleTemplate &other) = default;
	// Deep: copies of every owned block of other.
	void Duplicate(const moParticleTemplate &other);
	bool Compare(const moParticleTemplate &other) const;

	bool UsesEndOrigin() const;
	int GetTrailCount() const;
	float CostTrail(float count) const;
	// origin and endOrigin are the effect's; null without an effect.
	float GetSpawnVolume(const kaVec3 *origin = nullptr, const kaVec3 *endOrigin = nullptr) const;
	float GetMaxParmValue(const moParticleParms *start, const moParticleParms *end, const moEnvParms *envelope) const;
	float GetMaxSize() const;
	float GetMaxOffset() const;
	float GetMaxLength() const;
	float GetFurthestDistance() const;
	static void EvaluateSimplePosition(kaVec3 &out, float time, float duration, const kaVec3 &pos,
	                                   const kaVec3 &velocity, const kaVec3 &acceleration, const kaVec3 &friction);

	// Normalises a parsed domain: the unused components cleared, points that are constants made
	// constants, and points stretching to the end origin made lines.
	static void FixupParms(moParticleParms *parms);

	int GetType() const { return kind; }
	void SetType(int newKind) { kind = newKind; }
	unsigned int GetFlags() const { return flags; }
	void SetFlag(unsigned int bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
	int GetTrailType() const { return trailInfo->trailType; }
	const kaStr &GetTrailTypeName() const { return trailInfo->trailTypeName; }
	int GetNumTimeoutEffects() const { return numTimeoutEffects; }
	// Seconds.
	float GetMaxDuration() const { return duration.y; }

	static void InitStatic();
	static void ShutdownStatic();
	// Looks the shared tables up again in the current declaration manager.
	static void RefreshStaticTables();

	static bool sInited;
	static moTrailInfo sTrailInfo;
	static moElectricityInfo sElectricityInfo;
	static moEnvParms sDefaultEnvelope;
	static moEnvParms sEmptyEnvelope;
	static moParticleParms sSPF_NONE_0;
	static moParticleParms sSPF_NONE_1;
	static moParticleParms sSPF_NONE_3;
	static moParticleParms sSPF_ONE_1;
	static moParticleParms sSPF_ONE_2;
	static moParticleParms sSPF_ONE_3;

	unsigned int flags;
	int traceModelIndex;
	int kind;
	const kaMaterial *material;
	kaRenderModel *model;
	kaStr entityDefName;
	kaVec2 gravity;
	kaVec2 duration;
	kaVec3 centre;
	float tiling;
	float bounce;
	float physicsDistance;
	float windDeviationAngle;
	int vertexCount;
	int indexCount;
	unsigned char trailRepeat;
	unsigned char sizeCount;
	unsigned char rotateCount;
	unsigned char numFrames;
	moTrailInfo *trailInfo;
	moElectricityInfo *electricityInfo;
	moParticleParms *position;
	moParticleParms *direction;
	moParticleParms *velocity;
	moParticleParms *acceleration;
	moParticleParms *friction;
	moParticleParms *tint;
	moParticleParms *fade;
	moParticleParms *size;
	moParticleParms *rotate;
	moParticleParms *angle;
	moParticleParms *offset;
	moParticleParms *length;
	moParticleParms *windStrength;
	moEnvParms *tintEnvelope;
	moEnvParms *fadeEnvelope;
	moEnvParms *sizeEnvelope;
	moEnvParms *rotateEnvelope;
	moEnvParms *angleEnvelope;
	moEnvParms *offsetEnvelope;
	moEnvParms *lengthEnvelope;
	moParticleParms *endTint;
	moParticleParms *endFade;
	moParticleParms *endSize;
	moParticleParms *endRotate;
	moParticleParms *endAngle;
	moParticleParms *endOffset;
	moParticleParms *endLength;
	int numImpactEffects;
	moDeclEffect *impactEffects[MAX_PARTICLE_EFFECTS];
	int numTimeoutEffects;
	moDeclEffect *timeoutEffects[MAX_PARTICLE_EFFECTS];

private:
	bool ParseStartParms(moDeclEffect *effect, kaParser *parser);
	bool ParseEndParms(moDeclEffect *effect, kaParser *parser);
	bool ParseMotionBlock(moDeclEffect *effect, kaParser *parser);
	bool ParseImpact(moDeclEffect *effect, kaParser *parser);
	bool ParseTimeout(moDeclEffect *effect, kaParser *parser);
	moParticleParms *ParseSpawnParms(moDeclEffect *effect, kaParser *parser, int count, moParticleParms *def);
	moEnvParms *ParseMotionParms(moDeclEffect *effect, kaParser *parser, int count, moEnvParms *def);
	bool CheckCommonParms(kaParser *parser, moParticleParms &parms, kaStr &last);
	// Points the field at the block, releasing the one it held when that was owned.
	static void AssignParm(moParticleParms *&field, moParticleParms *block);
	static void AssignEnv(moEnvParms *&field, moEnvParms *block);
	// The 20 domain fields and the 7 envelope fields, in declared order.
	moParticleParms **ParmField(int index);
	moEnvParms **EnvField(int index);
};

const int PARTICLE_PARM_FIELDS = 20;
const int PARTICLE_ENV_FIELDS = 7;

// A particle body's warning: with the declaration's name when there is one, the parser's file and
// line in both forms.
void VUZ_ParticleWarning(const kaParser *parser, const moDeclEffect *effect, const char *format, ...);
void VUZ_DeleteOwnedParm(moParticleParms *&field, moParticleParms **released, int &releasedCount);
void VUZ_DeleteOwnedEnv(moEnvParms *&field, moEnvParms **released, int &releasedCount);
