#include "effects/ParticleTemplate.h"

#include "effects/EffectsManager.h"
#include "lib/text/Parser.h"

moTrailInfo moParticleTemplate::sTrailInfo = {TRAIL_NONE, 1, kaStr()};

void moParticleTemplate::Init() {
	flags = PTFLAG_INIT;
	traceModelIndex = -1;
	kind = PTYPE_NONE;
	duration.Set(0.002f, 0.002f);
	sizeCount = 2;
	rotateCount = 1;
	trailInfo = &sTrailInfo;
	numImpactEffects = 0;
	numTimeoutEffects = 0;
}

void moParticleTemplate::SetParameterCounts() {
	switch (kind) {
	case PTYPE_SPRITE:
	case PTYPE_DECAL:
		sizeCount = 2;
		rotateCount = 1;
		break;
	case PTYPE_ORIENTED:
		sizeCount = 2;
		rotateCount = 3;
		break;
	case PTYPE_MODEL:
		sizeCount = 3;
		rotateCount = 3;
		break;
	case PTYPE_LIGHT:
		sizeCount = 3;
		rotateCount = 0;
		break;
	case PTYPE_DEBRIS:
		sizeCount = 0;
		rotateCount = 3;
		break;
	case PTYPE_LINE:
	case PTYPE_ELECTRICITY:
	case PTYPE_LINKED:
	case PTYPE_ORIENTEDLINKED:
		sizeCount = 1;
		rotateCount = 0;
		break;
	default:
		break;
	}
}

bool moParticleTemplate::Parse(moDeclEffect *, kaParser *parser) {
	parser->SkipBracedSection(true);
	return true;
}

void moParticleTemplate::Finish() {
	flags |= PTFLAG_PARSED;
	if (duration.x >= duration.y) {
		const float swap = duration.x;
		duration.x = duration.y;
		duration.y = swap;
	}
}

void moParticleTemplate::Purge() {
	PurgeTraceModel();
	trailInfo = &sTrailInfo;
	numImpactEffects = 0;
	numTimeoutEffects = 0;
}

void moParticleTemplate::PurgeTraceModel() {
	if (traceModelIndex != -1) {
		vuz->FreeTraceModel(traceModelIndex);
		traceModelIndex = -1;
	}
}

void moParticleTemplate::Duplicate(const moParticleTemplate &other) {
	if (&other == this) {
		return;
	}
	Purge();
	PurgeTraceModel();
	*this = other;
}

bool moParticleTemplate::Compare(const moParticleTemplate &other) const {
	if (&other == this) {
		return true;
	}
	return flags == other.flags && traceModelIndex == other.traceModelIndex && kind == other.kind &&
	       duration.x == other.duration.x && duration.y == other.duration.y && sizeCount == other.sizeCount &&
	       rotateCount == other.rotateCount && numImpactEffects == other.numImpactEffects &&
	       numTimeoutEffects == other.numTimeoutEffects &&
	       (trailInfo == other.trailInfo || (trailInfo->trailType == other.trailInfo->trailType &&
	                                         trailInfo->trailTypeName.Cmp(other.trailInfo->trailTypeName.c_str()) == 0));
}
