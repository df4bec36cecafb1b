/*
 * Gives the effect editor one shared object whose methods forward to effects, segments, particles
 * and envelopes. Most of them add just a null check, so a missing object makes a call do nothing
 * or return null, false or -1. The name setters do more: they resolve materials and models through
 * the managers and create trail data on demand. Adding, deleting or swapping segments does not
 * refresh an effect's flags, durations or size, so Finish on the effect has to follow.
 */
#include "effects/DeclEffectEdit.h"

#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "renderer/models/ModelManager.h"

moDeclEffectEditLocal declEffectEditLocal;

moDeclEffectEdit *velMor_GetIntegratedVUZDeclEffectEdit() {
	return &declEffectEditLocal;
}

void moDeclEffectEditLocal::Finish(moDeclEffect *effect) {
	if (effect != nullptr) {
		effect->Finish();
	}
}

// The result points into the effect's segment list. Adding a segment can move that list and
// deleting one shifts it, so the pointer should be fetched again after either.
moSegmentTemplate *moDeclEffectEditLocal::GetSegmentTemplate(moDeclEffect *effect, const char *name) {
	return effect != nullptr ? effect->GetSegmentTemplate(name) : nullptr;
}

moSegmentTemplate *moDeclEffectEditLocal::GetSegmentTemplate(moDeclEffect *effect, int index) {
	// The range is checked here because the effect's own index accessor does not check it.
	if (effect == nullptr || index < 0 || index >= effect->GetNumSegmentTemplates()) {
		return nullptr;
	}
	return effect->GetSegmentTemplate(index);
}

void moDeclEffectEditLocal::CopyData(moDeclEffect *dest, moDeclEffect *source) {
	if (dest != nullptr && source != nullptr) {
		dest->CopyData(*source);
	}
}

// The effect stores a duplicate, so later changes to the passed segment do not reach it. The
// result is the new segment's index, or -1 when either pointer is null.
int moDeclEffectEditLocal::AddSegment(moDeclEffect *effect, moSegmentTemplate *segment) {
	if (effect == nullptr || segment == nullptr) {
		return -1;
	}
	return effect->AddSegment(*segment);
}

void moDeclEffectEditLocal::DeleteSegment(moDeclEffect *effect, int index) {
	if (effect != nullptr) {
		effect->DeleteSegment(index);
	}
}

// Exchanges contents, not pointers: afterwards a still refers to the same slot, which now holds
// what b held. Swapping a segment with itself is left out as pointless.
void moDeclEffectEditLocal::SwapSegments(moSegmentTemplate *a, moSegmentTemplate *b) {
	if (a == nullptr || b == nullptr || a == b) {
		return;
	}
	// Shallow assignments: each segment's particle blocks move with it and none is copied or lost.
	moSegmentTemplate temp;
	temp.Init(nullptr);
	temp.flags |= STFLAG_ENABLED;
	temp = *a;
	*a = *b;
	*b = temp;
}

void moDeclEffectEditLocal::CreateEditorOriginal(moDeclEffect *effect) {
	if (effect != nullptr) {
		effect->CreateEditorOriginal();
	}
}

void moDeclEffectEditLocal::DeleteEditorOriginal(moDeclEffect *effect) {
	if (effect != nullptr) {
		effect->DeleteEditorOriginal();
	}
}

// False covers three cases: no effect, no snapshot, or a difference. It therefore does not by
// itself prove that something was edited.
bool moDeclEffectEditLocal::CompareToEditorOriginal(moDeclEffect *effect) {
	return effect != nullptr && effect->CompareToEditorOriginal();
}

void moDeclEffectEditLocal::RevertToEditorOriginal(moDeclEffect *effect) {
	if (effect != nullptr) {
		effect->RevertToEditorOriginal();
	}
}

void moDeclEffectEditLocal::Init(moSegmentTemplate *segment, moDeclEffect *owner) {
	if (segment != nullptr) {
		segment->Init(owner);
	}
}

// The segment and parser are required, while the effect is passed on even when null.
bool moDeclEffectEditLocal::Parse(moSegmentTemplate *segment, moDeclEffect *effect, int segmentType,
                                  kaParser *parser) {
	if (segment == nullptr || parser == nullptr) {
		return false;
	}
	return segment->Parse(effect, segmentType, parser);
}

void moDeclEffectEditLocal::Finish(moSegmentTemplate *segment, moDeclEffect *effect) {
	if (segment != nullptr) {
		segment->Finish(effect);
	}
}

bool moDeclEffectEditLocal::Compare(moSegmentTemplate *segment, const moSegmentTemplate *other) {
	return segment != nullptr && other != nullptr && segment->Compare(*other);
}

void moDeclEffectEditLocal::SetName(moSegmentTemplate *segment, const char *name) {
	if (segment != nullptr) {
		// A null name becomes an empty one, so the string is not assigned from a null pointer.
		segment->name = name != nullptr ? name : "";
	}
}

void moDeclEffectEditLocal::Finish(moParticleTemplate *particle) {
	if (particle != nullptr) {
		particle->Finish();
	}
}

bool moDeclEffectEditLocal::Compare(moParticleTemplate *particle, const moParticleTemplate *other) {
	return particle != nullptr && other != nullptr && particle->Compare(*other);
}

void moDeclEffectEditLocal::Init(moParticleTemplate *particle) {
	if (particle != nullptr) {
		particle->Init();
	}
}

// The fixup is a static function that works on parms alone; the particle serves just as a
// condition for running it.
void moDeclEffectEditLocal::FixupParms(moParticleTemplate *particle, moParticleParms *parms) {
	if (particle != nullptr) {
		moParticleTemplate::FixupParms(parms);
	}
}

// A null name selects "_default", but an empty one is looked up as it is, unlike in
// SetTrailMaterialName. Without a declaration manager the material becomes null, so the old one
// does not linger.
void moDeclEffectEditLocal::SetMaterialName(moParticleTemplate *particle, const char *name) {
	if (particle == nullptr) {
		return;
	}
	particle->material = declManager != nullptr ? declManager->FindMaterial(name != nullptr ? name : "_default", true)
	                                            : nullptr;
}

void moDeclEffectEditLocal::SetModelName(moParticleTemplate *particle, const char *name) {
	if (particle == nullptr) {
		return;
	}
	// Follows the pattern of SetMaterialName: "_default" for a null name, and a null model when
	// there is no model manager.
	particle->model = renderModelManager != nullptr ? renderModelManager->FindModel(name != nullptr ? name : "_default")
	                                                : nullptr;
}

void moDeclEffectEditLocal::SetEntityDefName(moParticleTemplate *particle, const char *name) {
	if (particle != nullptr) {
		particle->entityDefName = name != nullptr ? name : "";
	}
}

// Maps a name to a trail type without regard to case. "Burn" gives TRAIL_BURN, null or "" gives
// TRAIL_NONE, and another word such as "smoke" gives TRAIL_CUSTOM.
void moDeclEffectEditLocal::SetTrailTypeName(moParticleTemplate *particle, const char *name) {
	if (particle == nullptr) {
		return;
	}
	// Has to come before trailInfo is read, because a particle may not have trail data yet. Even
	// choosing no trail goes through this.
	particle->AllocTrail();
	moTrailInfo *trail = particle->trailInfo;
	if (name == nullptr || name[0] == '\0') {
		trail->trailType = TRAIL_NONE;
		// The name has meaning for custom trails alone. The built-in types clear it so that an
		// earlier custom name does not stay behind.
		trail->trailTypeName.Empty();
	} else if (kaStr::Icmp(name, "burn") == 0) {
		trail->trailType = TRAIL_BURN;
		trail->trailTypeName.Empty();
	} else if (kaStr::Icmp(name, "motion") == 0) {
		trail->trailType = TRAIL_MOTION;
		trail->trailTypeName.Empty();
	} else {
		trail->trailType = TRAIL_CUSTOM;
		// The custom name is stored as given, with its case kept and no check here that it refers
		// to anything.
		trail->trailTypeName = name;
	}
}

void moDeclEffectEditLocal::SetTrailMaterialName(moParticleTemplate *particle, const char *name) {
	if (particle == nullptr) {
		return;
	}
	particle->AllocTrail();
	moTrailInfo *trail = particle->trailInfo;
	// The name is settled first and the lookup uses the stored string, so the name and the
	// material pointer describe the same material. Null and empty both become "_default".
	trail->trailMaterialName = name != nullptr && name[0] != '\0' ? name : "_default";
	trail->trailMaterial = declManager != nullptr ? declManager->FindMaterial(trail->trailMaterialName.c_str(), true)
	                                              : nullptr;
}

bool moDeclEffectEditLocal::Compare(moParticleParms *parms, const moParticleParms *other) {
	return parms != nullptr && other != nullptr && parms->Compare(*other);
}

// Without an envelope the values array is left untouched, so the caller must not rely on it having
// been filled.
void moDeclEffectEditLocal::CalcRate(moEnvParms *envelope, float *values, float duration, int count) {
	if (envelope != nullptr) {
		envelope->CalcRate(values, duration, count);
	}
}

// The same holds here: with a null envelope nothing is written to out, and it keeps whatever the
// caller put there.
void moDeclEffectEditLocal::Evaluate3(moEnvParms *envelope, float time, const float *start, const float *rate,
                                      const float *end, float *out) {
	if (envelope != nullptr) {
		envelope->Evaluate3(time, start, rate, end, out);
	}
}
