#pragma once

#include "effects/ParticleTemplate.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

// One segment of an effect declaration: its timing, counts, sound and attenuation settings, the
// effects it starts and its particle. The runtime reads the fields directly.

class kaParser;
class kaSoundShader;
class moDeclEffect;

// Segment types, as the segment keyword gives them.
enum {
	SEG_NONE = 0,
	SEG_EFFECT = 1,
	SEG_EMITTER = 2,
	SEG_SPAWNER = 3,
	SEG_TRAIL = 4,
	SEG_SOUND = 5,
	SEG_DECAL = 6,
	SEG_LIGHT = 7,
	SEG_DELAY = 8,
	SEG_DOUBLEVISION = 9,
	SEG_SHAKE = 10,
	SEG_TUNNEL = 11,
	SEG_COUNT
};

// Segment flags.
enum : unsigned int {
	STFLAG_ENABLED = 0x1,
	STFLAG_LOCKED = 0x2,
	STFLAG_HASPARTICLES = 0x4,
	STFLAG_HASPHYSICS = 0x8,
	STFLAG_IGNORE_DURATION = 0x10,
	STFLAG_INFINITE_DURATION = 0x20,
	STFLAG_ATTENUATE_EMITTER = 0x40,
	STFLAG_INVERSE_ATTENUATE = 0x80,
	STFLAG_TEMPORARY = 0x100,
	STFLAG_USEMATCOLOR = 0x200,
	STFLAG_DEPTH_SORT = 0x400,
	STFLAG_INVERSE_DRAWORDER = 0x800,
	STFLAG_ORIENTATE_IDENTITY = 0x1000,
	STFLAG_COMPLEX = 0x2000,
	STFLAG_CALCULATE_DURATION = 0x4000
};

const int MAX_SEGMENT_EFFECTS = 4;

class moSegmentTemplate {
public:
	moSegmentTemplate();
	// Shallow: the particle's blocks are shared with other.
	moSegmentTemplate(const moSegmentTemplate &other) { *this = other; }
	moSegmentTemplate &operator=(const moSegmentTemplate &other);

	void Init(moDeclEffect *owner);
	// False when the text ends or the "{" is missing; true at the closing "}".
	bool Parse(moDeclEffect *effect, int type, kaParser *parser);
	bool CreateParticleTemplate(moDeclEffect *effect, kaParser *parser, int kind);
	// False rejects the segment.
	bool Finish(moDeclEffect *effect);
	void EvaluateTrailSegment(moDeclEffect *effect);
	void SetMinDuration(moDeclEffect *effect);
	void SetMaxDuration(moDeclEffect *effect);
	bool GetSoundLooping() const;
	bool GetSmoker() const;
	bool DetailCull() const;
	float CalculateBounds() const;
	float EvaluateCost(int count) const;
	bool Compare(const moSegmentTemplate &other) const;
	// Deep: the particle gets copies of other's blocks.
	void Duplicate(const moSegmentTemplate &other);

	bool HasParticles() const { return particleTemplate.GetType() != PTYPE_NONE; }

	// Indexed by segment type.
	static const float mSegmentBaseCosts[SEG_COUNT];

	moDeclEffect *declEffect;
	kaStr name;
	unsigned int flags;
	int segmentType;
	kaVec2 startTime;
	kaVec2 duration;
	kaVec2 attenuation;
	float particleCap;
	float scale;
	float detail;
	moParticleTemplate particleTemplate;
	kaVec2 count;
	kaVec2 density;
	int trailSegmentIndex;
	int numEffects;
	moDeclEffect *effects[MAX_SEGMENT_EFFECTS];
	const kaSoundShader *soundShader;
	kaVec2 volume;
	kaVec2 freqShift;
	int decalAxis;
};
