#pragma once

#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

// Stand-in for the particle template until particles are built: it carries only what the segment
// templates read of it, and its parser passes over the particle body without reading it, so a
// segment with a particle block keeps its particle (of the block's kind) and nothing more.

class kaParser;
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

// Particle flags the segments read or set.
enum : unsigned int {
	PTFLAG_PARSED = 0x100,
	PTFLAG_HAS_PHYSICS = 0x200,
	PTFLAG_USE_LIGHTNING_AXIS = 0x400000,
	PTFLAG_TRAIL = 0x80000,
	PTFLAG_INIT = 0x0C000000
};

// Trail kinds.
enum {
	TRAIL_NONE = 0,
	TRAIL_BURN = 1,
	TRAIL_MOTION = 2,
	TRAIL_CUSTOM = 3
};

class moTrailInfo {
public:
	short trailType = TRAIL_NONE;
	unsigned char isStatic = 0;
	// The segment name of a custom trail.
	kaStr trailTypeName;
};

class moParticleTemplate {
public:
	void Init();
	void SetParameterCounts();
	// Passes over the braced particle body.
	bool Parse(moDeclEffect *effect, kaParser *parser);
	void Finish();
	void Purge();
	void PurgeTraceModel();
	void Duplicate(const moParticleTemplate &other);
	bool Compare(const moParticleTemplate &other) const;

	// The cost of count particles without a trail.
	float CostTrail(float count) const { return count; }
	float GetMaxSize() const { return 0.0f; }
	float GetFurthestDistance() const { return 0.0f; }
	float GetMaxLength() const { return 0.0f; }
	float GetMaxOffset() const { return 0.0f; }
	bool UsesEndOrigin() const { return false; }

	int GetType() const { return kind; }
	void SetType(int newKind) { kind = newKind; }
	unsigned int GetFlags() const { return flags; }
	void SetFlag(unsigned int bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
	int GetTrailType() const { return trailInfo->trailType; }
	const kaStr &GetTrailTypeName() const { return trailInfo->trailTypeName; }
	int GetNumTimeoutEffects() const { return numTimeoutEffects; }
	// Seconds.
	float GetMaxDuration() const { return duration.y; }

	static moTrailInfo sTrailInfo;

	unsigned int flags = PTFLAG_INIT;
	int traceModelIndex = -1;
	int kind = PTYPE_NONE;
	kaVec2 duration{0.002f, 0.002f};
	unsigned char sizeCount = 2;
	unsigned char rotateCount = 1;
	moTrailInfo *trailInfo = &sTrailInfo;
	int numImpactEffects = 0;
	int numTimeoutEffects = 0;
};
