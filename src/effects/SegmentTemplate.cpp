/*
 * Reads one segment of an effect declaration from text and settles it into the form the runtime
 * uses. Parse fills the fields from keywords and hands a particle block to CreateParticleTemplate.
 * Finish must come next: it orders the ranges, derives further flags from the segment type and
 * particle kind, and may reject the segment. Later steps rest on those flags, such as the duration
 * setters, which skip segments marked to ignore duration. Assignment shares the particle's blocks
 * between copies, while Duplicate gives the copy its own.
 */
#include "effects/SegmentTemplate.h"

#include "effects/DeclEffect.h"
#include "effects/EffectText.h"
#include "effects/EffectsCVars.h"
#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "lib/text/Parser.h"
#include "sound/SoundShader.h"

// A new segment type needs its own value at its own place: a missing last entry would silently be
// zero. An emitter starts at 20, a light at 100.
const float moSegmentTemplate::mSegmentBaseCosts[SEG_COUNT] = {0.0f,  5.0f,  20.0f, 20.0f, 5.0f, 50.0f,
                                                               20.0f, 100.0f, 1.0f, 50.0f, 5.0f, 50.0f};

namespace {

// Below this a sound's length is taken for no length at all.
const float MIN_SOUND_LENGTH = 0.002f;

struct segmentFlagWord_t {
	const char *word;
	unsigned int flags;
};

// Words are matched whole and without regard to case, and each one adds bits; none can clear a
// bit. "constant" and "looping" mean the same here, and "inverseAttenuateEmitter" switches on
// attenuation as well as its inversion.
const segmentFlagWord_t segmentFlagWords[] = {
    {"orientateIdentity", STFLAG_ORIENTATE_IDENTITY},
    {"useMaterialColor", STFLAG_USEMATCOLOR},
    {"depthsort", STFLAG_DEPTH_SORT},
    {"inverseDrawOrder", STFLAG_INVERSE_DRAWORDER},
    {"calcDuration", STFLAG_CALCULATE_DURATION},
    {"constant", STFLAG_INFINITE_DURATION},
    {"looping", STFLAG_INFINITE_DURATION},
    {"locked", STFLAG_LOCKED},
    {"temporary", STFLAG_TEMPORARY},
    {"inverseAttenuateEmitter", STFLAG_ATTENUATE_EMITTER | STFLAG_INVERSE_ATTENUATE},
    {"attenuateEmitter", STFLAG_ATTENUATE_EMITTER},
};

struct particleWord_t {
	const char *word;
	int kind;
};

const particleWord_t particleWords[] = {
    {"debris", PTYPE_DEBRIS}, {"orientedlinked", PTYPE_ORIENTEDLINKED}, {"linked", PTYPE_LINKED},
    {"electricity", PTYPE_ELECTRICITY}, {"light", PTYPE_LIGHT}, {"model", PTYPE_MODEL},
    {"decal", PTYPE_DECAL}, {"oriented", PTYPE_ORIENTED}, {"line", PTYPE_LINE},
    {"sprite", PTYPE_SPRITE},
};

// Makes x the lower and y the upper end, so a range written as 3, 1 becomes 1, 3.
void OrderPair(kaVec2 &pair) {
	if (!(pair.x < pair.y)) {
		const float swap = pair.x;
		pair.x = pair.y;
		pair.y = swap;
	}
}

bool SamePair(const kaVec2 &a, const kaVec2 &b) {
	return a.x == b.x && a.y == b.y;
}

// A pair keyword: the pair is stored only when both values are finite.
void ParsePair(kaParser *parser, const kaToken &keyword, kaVec2 &pair) {
	float values[2];
	if (VUZ_ParseFiniteNumbers(parser, keyword.c_str(), 2, values)) {
		pair.Set(values[0], values[1]);
	}
}

// On a bad value the field keeps what it had, which is the default from Init unless an earlier
// keyword set it.
void ParseNumber(kaParser *parser, const kaToken &keyword, float &number) {
	float value;
	if (VUZ_ParseFiniteNumbers(parser, keyword.c_str(), 1, &value)) {
		number = value;
	}
}

} // namespace

moSegmentTemplate::moSegmentTemplate() {
	Init(nullptr);
}

// Fields are copied one by one, so a new field must be added here as well as in Init, or copies
// will lack it.
moSegmentTemplate &moSegmentTemplate::operator=(const moSegmentTemplate &other) {
	if (&other == this) {
		return *this;
	}
	declEffect = other.declEffect;
	name = other.name;
	flags = other.flags;
	segmentType = other.segmentType;
	startTime = other.startTime;
	duration = other.duration;
	attenuation = other.attenuation;
	particleCap = other.particleCap;
	scale = other.scale;
	detail = other.detail;
	particleTemplate = other.particleTemplate;
	count = other.count;
	density = other.density;
	trailSegmentIndex = other.trailSegmentIndex;
	numEffects = other.numEffects;
	for (int i = 0; i < MAX_SEGMENT_EFFECTS; i++) {
		effects[i] = other.effects[i];
	}
	soundShader = other.soundShader;
	volume = other.volume;
	freqShift = other.freqShift;
	decalAxis = other.decalAxis;
	return *this;
}

void moSegmentTemplate::Duplicate(const moSegmentTemplate &other) {
	if (&other == this) {
		return;
	}
	// Everything by value first, then the particle again with copies of its own blocks.
	const moParticleTemplate kept = particleTemplate;
	*this = other;
	// The assignment has just made the particle point at other's blocks. Putting the kept one back
	// first means its Duplicate starts from this segment's own blocks, not from those other still
	// uses.
	particleTemplate = kept;
	particleTemplate.Duplicate(other.particleTemplate);
}

// These are the values that hold for keywords the text leaves out: enabled, a count of 1, unit
// scale and frequency shift, and -1 for no trail segment.
void moSegmentTemplate::Init(moDeclEffect *owner) {
	declEffect = owner;
	name = "";
	flags = STFLAG_ENABLED;
	segmentType = SEG_NONE;
	startTime.Set(0.0f, 0.0f);
	duration.Set(0.0f, 0.0f);
	attenuation.Set(0.0f, 0.0f);
	particleCap = 0.0f;
	scale = 1.0f;
	detail = 0.0f;
	particleTemplate.Init();
	count.Set(1.0f, 1.0f);
	density.Set(0.0f, 0.0f);
	trailSegmentIndex = -1;
	numEffects = 0;
	for (int i = 0; i < MAX_SEGMENT_EFFECTS; i++) {
		effects[i] = nullptr;
	}
	soundShader = nullptr;
	volume.Set(0.0f, 0.0f);
	freqShift.Set(1.0f, 1.0f);
	decalAxis = 0;
}

bool moSegmentTemplate::CreateParticleTemplate(moDeclEffect *effect, kaParser *parser, int kind) {
	// A second particle block replaces the first: what the first owned goes with it.
	particleTemplate.Purge();
	particleTemplate.Init();
	particleTemplate.SetType(kind);
	particleTemplate.SetParameterCounts();
	return particleTemplate.Parse(effect, parser);
}

// Does not reset the fields: flag words are added to the flags already there and effects go after
// those already listed, so the template should come fresh from Init.
bool moSegmentTemplate::Parse(moDeclEffect *effect, int type, kaParser *parser) {
	kaToken token;
	segmentType = type;

	if (!parser->ReadToken(&token)) {
		return false;
	}
	// The name is optional. With two segments already in the effect, a nameless one becomes
	// "unnamed2". The brace is put back because the check below expects to read it.
	if (token == "{") {
		// An editor may parse a segment that belongs to no declaration yet.
		name = va("unnamed%d", effect != nullptr ? effect->GetNumSegmentTemplates() : 0);
		parser->UnreadToken(&token);
	} else {
		name = token;
	}
	if (!parser->ExpectTokenString("{")) {
		return false;
	}

	while (true) {
		if (!parser->ReadToken(&token)) {
			return false;
		}
		if (token == "}") {
			return true;
		}

		// The break leaves just the inner loop, so this carries the match out to the outer one.
		// Flag words are tried first, then particle kinds, then the keywords with values.
		bool known = false;
		for (const segmentFlagWord_t &word : segmentFlagWords) {
			if (token.Icmp(word.word) == 0) {
				flags |= word.flags;
				known = true;
				break;
			}
		}
		if (known) {
			continue;
		}
		for (const particleWord_t &word : particleWords) {
			if (token.Icmp(word.word) == 0) {
				CreateParticleTemplate(effect, parser, word.kind);
				known = true;
				break;
			}
		}
		if (known) {
			continue;
		}

		if (token.Icmp("decalAxis") == 0) {
			decalAxis = parser->ParseInt();
		} else if (token.Icmp("scale") == 0) {
			ParseNumber(parser, token, scale);
		} else if (token.Icmp("channel") == 0) {
			// The argument is read and dropped; left in the text, it would be taken for the next
			// keyword.
			parser->ReadToken(&token);
		} else if (token.Icmp("effect") == 0) {
			kaToken effectName;
			if (!parser->ReadToken(&effectName)) {
				return false;
			}
			// The name has already been read, so after either warning the parse goes on with the
			// next keyword and the segment is kept without that effect.
			if (numEffects >= MAX_SEGMENT_EFFECTS) {
				common->Warning("^4VUZ:^1 Unable to add effect '%s' - too many effects (file: %s, line: %d)",
				                VUZ_QuotedWord(effectName.c_str()).c_str(), parser->GetCurrentFileName(),
				                parser->GetCurrentLine());
			} else if (moDeclEffect::ParseDepth() >= MAX_EFFECT_PARSE_DEPTH) {
				// Each named effect is parsed inside the one naming it: a long chain would run the
				// stack out.
				common->Warning("^4VUZ:^1 Effects nest more than %d deep: '%s' is not added (file: %s, line: %d)",
				                MAX_EFFECT_PARSE_DEPTH, VUZ_QuotedWord(effectName.c_str()).c_str(),
				                parser->GetCurrentFileName(), parser->GetCurrentLine());
			} else {
				const kaDecl *found = declManager->FindEffect(effectName.c_str(), true);
				// The downcast is valid just for declarations that pass this check. The count
				// grows with them alone, so the filled slots stay contiguous from 0.
				if (velMor_IsIntegratedVUZDeclEffect(found)) {
					effects[numEffects++] = static_cast<moDeclEffect *>(const_cast<kaDecl *>(found));
				}
			}
		} else if (token.Icmp("freqShift") == 0) {
			ParsePair(parser, token, freqShift);
		} else if (token.Icmp("attenuation") == 0) {
			ParsePair(parser, token, attenuation);
		} else if (token.Icmp("volume") == 0) {
			ParsePair(parser, token, volume);
		} else if (token.Icmp("soundShader") == 0) {
			kaToken shaderName;
			if (!parser->ReadToken(&shaderName)) {
				return false;
			}
			// The sound also sets the duration: a length of 2.5 gives 2.5 for both ends, while a
			// missing shader or a length of 0.002 or less gives 1. Keyword order matters, as a
			// "duration" before this is overwritten and one after it wins.
			soundShader = declManager->FindSound(shaderName.c_str(), true);
			float length = 1.0f;
			if (soundShader != nullptr) {
				const float shaderLength = soundShader->GetTimeLength();
				length = shaderLength > MIN_SOUND_LENGTH ? shaderLength : 1.0f;
			}
			duration.Set(length, length);
		} else if (token.Icmp("detail") == 0) {
			ParseNumber(parser, token, detail);
		} else if (token.Icmp("duration") == 0) {
			ParsePair(parser, token, duration);
		} else if (token.Icmp("start") == 0) {
			ParsePair(parser, token, startTime);
		} else if (token.Icmp("density") == 0) {
			ParsePair(parser, token, density);
		} else if (token.Icmp("count") == 0 || token.Icmp("rate") == 0) {
			// Both words fill the same field, so the later one wins.
			ParsePair(parser, token, count);
		} else if (token.Icmp("particleCap") == 0) {
			ParseNumber(parser, token, particleCap);
		} else {
			// Just the unknown word is skipped. Its arguments are then read as keywords themselves
			// and may each bring a warning of their own.
			common->Warning("^4VUZ:^1 Invalid segment parameter '%s' (file: %s, line: %d)",
			                VUZ_QuotedWord(token.c_str()).c_str(), parser->GetCurrentFileName(),
			                parser->GetCurrentLine());
		}
	}
}

bool moSegmentTemplate::Finish(moDeclEffect *) {
	// The ranges are ordered before the type is looked at, because the screen effects below test
	// attenuation.y as the larger value.
	OrderPair(startTime);
	OrderPair(duration);
	OrderPair(count);
	OrderPair(density);
	OrderPair(attenuation);

	const int kind = particleTemplate.GetType();
	if (kind != PTYPE_NONE) {
		particleTemplate.Finish();
		// Cleared for every kind and set again below for trail segments alone, so the flag follows
		// the segment type.
		particleTemplate.SetFlag(PTFLAG_TRAIL, false);
	}

	switch (segmentType) {
	case SEG_EMITTER:
		flags |= STFLAG_HASPARTICLES;
		// An emitter may not be constant, whereas a spawner may; both need a particle.
		if (kind == PTYPE_NONE || (flags & STFLAG_INFINITE_DURATION) != 0) {
			return false;
		}
		break;
	case SEG_SPAWNER:
		flags |= STFLAG_HASPARTICLES;
		if (kind == PTYPE_NONE) {
			return false;
		}
		break;
	case SEG_TRAIL:
		flags |= STFLAG_HASPARTICLES;
		// A trail segment has no timing of its own, so whatever the text gave is dropped.
		startTime.Set(0.0f, 0.0f);
		duration.Set(0.0f, 0.0f);
		if (kind == PTYPE_NONE) {
			return false;
		}
		particleTemplate.SetFlag(PTFLAG_TRAIL, true);
		break;
	case SEG_SOUND:
		// Keeps the sound's length out of the effect's duration, as both duration setters return
		// early on this flag.
		flags |= STFLAG_IGNORE_DURATION;
		break;
	case SEG_DECAL:
		flags &= ~STFLAG_HASPARTICLES;
		flags |= STFLAG_TEMPORARY;
		break;
	case SEG_DOUBLEVISION:
	case SEG_SHAKE:
	case SEG_TUNNEL:
		// For screen effects a positive attenuation range is enough to turn attenuation on,
		// without the "attenuateEmitter" word. A pair written as 500, 0 has become 0, 500 by now
		// and counts.
		if (attenuation.y > 0.0f) {
			flags |= STFLAG_ATTENUATE_EMITTER;
		}
		flags &= ~STFLAG_HASPARTICLES;
		break;
	default:
		// Light segments land here too: they may hold a particle template, yet without this flag
		// they get no triangle surface.
		flags &= ~STFLAG_HASPARTICLES;
		break;
	}

	// Has to follow the switch, since it takes back the flag an emitter or spawner was just given.
	// HasParticles() still returns true for debris, as it asks for the kind and not the flag.
	if (kind == PTYPE_DEBRIS) {
		flags &= ~STFLAG_HASPARTICLES;
		flags |= STFLAG_TEMPORARY;
		if ((flags & STFLAG_INFINITE_DURATION) != 0) {
			flags |= STFLAG_COMPLEX;
			return true;
		}
	}

	// Any one of these is enough. Physics is read from the particle's own flags, which is why the
	// particle is finished before this point.
	if ((flags & STFLAG_INFINITE_DURATION) != 0 || particleTemplate.GetTrailType() == TRAIL_CUSTOM ||
	    (particleTemplate.GetFlags() & PTFLAG_HAS_PHYSICS) != 0 || particleTemplate.GetNumTimeoutEffects() > 0) {
		flags |= STFLAG_COMPLEX;
	}
	if (kind == PTYPE_LIGHT || kind == PTYPE_ELECTRICITY) {
		flags |= STFLAG_COMPLEX;
	}
	return true;
}

// Turns the trail's name into a segment index. The effect does the lookup, so the named segment
// has to be in it by then. Without a trail type or a name, the index keeps its -1 from Init.
void moSegmentTemplate::EvaluateTrailSegment(moDeclEffect *effect) {
	if (particleTemplate.GetTrailType() != TRAIL_NONE && !particleTemplate.GetTrailTypeName().IsEmpty()) {
		trailSegmentIndex = effect->GetTrailSegmentIndex(particleTemplate.GetTrailTypeName());
	}
}

void moSegmentTemplate::SetMinDuration(moDeclEffect *effect) {
	// The second test matters for segments of other types that name a looping sound, since Finish
	// already marks sound segments to ignore duration.
	if ((flags & STFLAG_IGNORE_DURATION) != 0 || GetSoundLooping()) {
		return;
	}
	effect->SetMinDuration(startTime.x + duration.x);
}

void moSegmentTemplate::SetMaxDuration(moDeclEffect *effect) {
	if ((flags & STFLAG_IGNORE_DURATION) != 0) {
		return;
	}
	effect->SetMaxDuration(startTime.x + duration.x);
	if (HasParticles()) {
		effect->SetMaxDuration(startTime.x + duration.x + particleTemplate.GetMaxDuration());
	}
}

bool moSegmentTemplate::GetSoundLooping() const {
	return soundShader != nullptr && (soundShader->GetParms()->soundShaderFlags & SSF_LOOPING) != 0;
}

bool moSegmentTemplate::GetSmoker() const {
	return particleTemplate.GetTrailType() == TRAIL_CUSTOM;
}

// A detail of 0 is kept at every scale. At 0.5 the segment is dropped when vuz_scale is 0.3 and
// kept when it is 0.5. The variable is read on each call, so a change takes effect at once.
bool moSegmentTemplate::DetailCull() const {
	return detail > 0.0f && detail > vuz_scale.GetFloat();
}

float moSegmentTemplate::CalculateBounds() const {
	switch (segmentType) {
	case SEG_DECAL:
		return particleTemplate.GetMaxSize();
	case SEG_EMITTER:
	case SEG_SPAWNER:
	case SEG_LIGHT: {
		const int kind = particleTemplate.GetType();
		const float length =
		    kind == PTYPE_LINE || kind == PTYPE_ELECTRICITY ? particleTemplate.GetMaxLength() : 0.0f;
		// The terms are summed, not compared, to cover a particle that is at its largest, farthest
		// and most offset at once: size 4, distance 100 and offset 10 give 114. Length counts for
		// lines and electricity alone.
		return particleTemplate.GetMaxSize() + particleTemplate.GetFurthestDistance() + length +
		       particleTemplate.GetMaxOffset();
	}
	default:
		return 8.0f;
	}
}

float moSegmentTemplate::EvaluateCost(int particleCount) const {
	if ((flags & STFLAG_ENABLED) == 0) {
		return 0.0f;
	}
	// A type outside the table costs nothing instead of reading past its end.
	float cost = segmentType >= 0 && segmentType < SEG_COUNT ? mSegmentBaseCosts[segmentType] : 0.0f;
	if (HasParticles()) {
		cost += particleTemplate.CostTrail(static_cast<float>(particleCount));
		if ((particleTemplate.GetFlags() & PTFLAG_HAS_PHYSICS) != 0) {
			// Physics dominates the estimate: an emitter with 10 such particles costs 20, plus the
			// trail cost, plus 800.
			cost = static_cast<float>(static_cast<double>(cost) + 80.0 * static_cast<double>(particleCount));
		}
	}
	return cost;
}

bool moSegmentTemplate::Compare(const moSegmentTemplate &other) const {
	if (name.Icmp(other.name.c_str()) != 0) {
		return false;
	}
	// Being locked does not make two segments different, so that bit is masked out on both sides.
	if ((flags & ~STFLAG_LOCKED) != (other.flags & ~STFLAG_LOCKED) || segmentType != other.segmentType) {
		return false;
	}
	// Sounds are compared without their times; the shader, volume and frequency shift are checked
	// further down.
	if (segmentType != SEG_SOUND &&
	    (!SamePair(startTime, other.startTime) || !SamePair(duration, other.duration))) {
		return false;
	}
	if (scale != other.scale || detail != other.detail || !SamePair(attenuation, other.attenuation)) {
		return false;
	}
	// With a density set, the cap is compared and count is not, so segments that differ in count
	// alone still match.
	if (density.y != 0.0f) {
		if (!SamePair(density, other.density) || particleCap != other.particleCap) {
			return false;
		}
	} else if (!SamePair(count, other.count)) {
		return false;
	}
	if (trailSegmentIndex != other.trailSegmentIndex || numEffects != other.numEffects) {
		return false;
	}
	for (int i = 0; i < numEffects && i < MAX_SEGMENT_EFFECTS; i++) {
		// Compared by pointer and slot by slot, so the same effects in another order count as a
		// difference.
		if (effects[i] != other.effects[i]) {
			return false;
		}
	}
	if (soundShader != other.soundShader || !SamePair(volume, other.volume) ||
	    !SamePair(freqShift, other.freqShift)) {
		return false;
	}
	return particleTemplate.Compare(other.particleTemplate);
}
