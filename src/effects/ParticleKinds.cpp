/*
 * Gives the particle kinds their own storage behaviour: each forwards the virtual size, rotation
 * and length operations to the envelope fields it holds, so shared code can work through the base
 * pointer. Line and debris also replace the spawn step, a line to work out its two end lengths,
 * debris to hand itself to the game. The array functions at the end create and free a block of one
 * kind, and the entry and index operations walk it with that kind's stride. A block must therefore
 * be freed with the same kind number it was allocated with.
 */
#include "effects/ParticleKinds.h"

#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/GameServices.h"
#include "effects/ParticleParms.h"
#include "effects/ParticleTemplate.h"
#include "effects/Segment.h"
#include "effects/SegmentTemplate.h"
#include "engine/session/Session.h"
#include "lib/math/Random.h"

namespace {

// Turns to radians.
const float KIND_TWO_PI = 6.2831855f;

// `this` is taken as the first element of an array of the kind.
template <class K>
moParticle *EntryOf(const K *base, int index) {
	// The step is the size of K, which is why each kind needs its own copy: stepping a base
	// pointer would land inside an element. There is no upper bound here, so the caller must keep
	// the index within the allocated count.
	if (index < 0) {
		return nullptr;
	}
	return const_cast<K *>(base + index);
}

// The reverse of EntryOf. The pointer must belong to the same array as base, because the
// difference of pointers into separate arrays has no meaning. Null gives -1, which EntryOf in turn
// maps to null.
template <class K>
int IndexOf(const K *base, const moParticle *p) {
	if (p == nullptr) {
		return -1;
	}
	return static_cast<int>(static_cast<const K *>(p) - base);
}

// The array is taken by reference so that its length comes from the type and cannot disagree with
// the loop.
template <int N>
void Scale(float (&values)[N], float k) {
	for (int i = 0; i < N; i++) {
		values[i] *= k;
	}
}

} // namespace

// Both functions must be defined in the kind itself, so that `this` has the full type. A kind that
// adds fields and merely inherits the pair would step by its parent's size.
#define VUZ_ARRAY_OPS(Kind)                                                                                            \
	moParticle *Kind::GetArrayEntry(int index) const { return EntryOf(this, index); }                              \
	int Kind::GetArrayIndex(const moParticle *p) const { return IndexOf(this, p); }

VUZ_ARRAY_OPS(moSpriteParticle)
VUZ_ARRAY_OPS(moLineParticle)
VUZ_ARRAY_OPS(moElectricityParticle)
VUZ_ARRAY_OPS(moOrientedParticle)
VUZ_ARRAY_OPS(moDecalParticle)
VUZ_ARRAY_OPS(moModelParticle)
VUZ_ARRAY_OPS(moLightParticle)
VUZ_ARRAY_OPS(moLinkedParticle)
VUZ_ARRAY_OPS(moDebrisParticle)

#undef VUZ_ARRAY_OPS

// Sprite.

void moSpriteParticle::EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const {
	// The type of the field passed picks the Evaluate overload, and with it the number of floats
	// written to out. The envelope is used without a test, so callers such as PrepareRender check
	// for null first.
	env->Evaluate(size, time, invDur, out);
}

void moSpriteParticle::EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(rotation, time, invDur, out);
}

void moSpriteParticle::InitSizeEnv(const moEnvParms &env, float duration) {
	size.Init(env, duration);
}

void moSpriteParticle::InitRotationEnv(const moEnvParms &env, float duration) {
	rotation.Init(env, duration);
}

// A sprite has a single angle. Both ends are scaled by the same factor, so the whole course of the
// rotation scales with them.
void moSpriteParticle::ScaleRotation(float scale) {
	rotation.start *= scale;
	rotation.end *= scale;
}

void moSpriteParticle::AttenuateSize(float atten, const moParticleParms &parms) {
	// The base's overload for this field type does the work; the kind only supplies its own field.
	Attenuate(atten, parms, size);
}

// Reports the values at the start of life, with fade in the fourth tint component. Components the
// kind does not have are set to 0, so the caller never reads leftovers.
void moSpriteParticle::GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const {
	tint.Set(tintEnv.start[0], tintEnv.start[1], tintEnv.start[2], fadeEnv.start);
	outSize.Set(size.start[0], size.start[1], 0.0f);
	outRotation.Set(rotation.start, 0.0f, 0.0f);
}

// Line.

void moLineParticle::EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(size, time, invDur, out);
}

void moLineParticle::EvaluateLength(const moEnvParms *env, float time, float invDur, kaVec3 &out) const {
	// Passes the vector as a float array, which relies on x, y and z lying one after the other.
	env->Evaluate(length, time, invDur, &out.x);
}

void moLineParticle::InitSizeEnv(const moEnvParms &env, float duration) {
	size.Init(env, duration);
}

void moLineParticle::InitLengthEnv(const moEnvParms &env, float duration) {
	length.Init(env, duration);
}

void moLineParticle::AttenuateSize(float atten, const moParticleParms &parms) {
	Attenuate(atten, parms, size);
}

void moLineParticle::AttenuateLength(float atten, const moParticleParms &parms) {
	Attenuate(atten, parms, length);
}

// Turns both ends of the length envelope into the frame built from the normal. The products are
// finished before anything is stored, since every result component depends on all three old ones.
void moLineParticle::TransformLength(kaVec3 normal) {
	const kaMat3 m = normal.ToMat3();
	const kaVec3 s = kaVec3(length.start[0], length.start[1], length.start[2]) * m;
	const kaVec3 e = kaVec3(length.end[0], length.end[1], length.end[2]) * m;
	for (int i = 0; i < 3; i++) {
		length.start[i] = s[i];
		length.end[i] = e[i];
	}
}

// Scaling start and end alike keeps the direction at both ends and changes the size alone.
void moLineParticle::ScaleLength(float scale) {
	Scale(length.start, scale);
	Scale(length.end, scale);
}

void moLineParticle::GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const {
	tint.Set(tintEnv.start[0], tintEnv.start[1], tintEnv.start[2], fadeEnv.start);
	// A line has one size value, its width.
	outSize.Set(size.start, 0.0f, 0.0f);
	outRotation.Zero();
}

// Sets how often the texture repeats along the line: a start length of 64 with a tiling of 16
// gives 4. The start length is used for the whole life, so a line that grows stretches its
// texture. Zero tiling returns early, as it would divide by zero.
void moLineParticle::HandleTiling(const moParticleTemplate *pt) {
	if (pt == nullptr || (flags & PTFLAG_TILING) == 0 || pt->tiling == 0.0f) {
		return;
	}
	textureScale = kaVec3(length.start[0], length.start[1], length.start[2]).Length() / pt->tiling;
}

void moLineParticle::FinishSpawn(moVUZ *effect, moSegment *segment, float spawnTime, float spawnFraction,
                                 const kaVec3 &initOffset, const kaMat3 &spawnAxis) {
	const moSegmentTemplate *st = segment != nullptr ? segment->GetSegmentTemplate() : nullptr;
	const moParticleTemplate *pt = st != nullptr ? &st->particleTemplate : nullptr;
	// Without both length domains there is nothing to add, and the base does the whole spawn, also
	// when the effect or the segment is null.
	if (effect == nullptr || pt == nullptr || pt->length == nullptr || pt->endLength == nullptr) {
		moParticle::FinishSpawn(effect, segment, spawnTime, spawnFraction, initOffset, spawnAxis);
		return;
	}
	// Slots are reused, so the last particle's lengths are cleared before the new ones are
	// written.
	length = {};
	HandleEndLength(effect, pt, *pt->length, length.start);
	HandleEndLength(effect, pt, *pt->endLength, length.end);
	// Runs after both lengths are filled, so whatever the base does with them meets this
	// particle's values.
	moParticle::FinishSpawn(effect, segment, spawnTime, spawnFraction, initOffset, spawnAxis);
	// The end length can be given relative to the start, so it is resolved once the start is
	// known. Attenuation follows and works on the resolved pair.
	pt->endLength->HandleRelativeParms(length.end, length.start, 3);
	AttenuateLength(effect->GetAttenuation(st), *pt->length);
}

// Works the two lengths out again for a particle that is already alive, leaving its time window
// and motion as they are.
void moLineParticle::Refresh(moVUZ *effect, const moSegmentTemplate *, const moParticleTemplate *pt) {
	if (effect == nullptr || pt == nullptr || pt->length == nullptr || pt->endLength == nullptr) {
		return;
	}
	HandleEndLength(effect, pt, *pt->length, length.start);
	HandleEndLength(effect, pt, *pt->endLength, length.end);
	pt->endLength->HandleRelativeParms(length.end, length.start, 3);
	// Comes last because the texture scale is derived from the new start length.
	HandleTiling(pt);
}

// Oriented.

void moOrientedParticle::EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(size, time, invDur, out);
}

void moOrientedParticle::EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(rotation, time, invDur, out);
}

void moOrientedParticle::InitSizeEnv(const moEnvParms &env, float duration) {
	size.Init(env, duration);
}

void moOrientedParticle::InitRotationEnv(const moEnvParms &env, float duration) {
	rotation.Init(env, duration);
}

// Three angles here, against the sprite's one, so the scaling goes through the array helper.
void moOrientedParticle::ScaleRotation(float scale) {
	Scale(rotation.start, scale);
	Scale(rotation.end, scale);
}

void moOrientedParticle::GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const {
	tint.Set(tintEnv.start[0], tintEnv.start[1], tintEnv.start[2], fadeEnv.start);
	// The quad is flat: two sizes, and a third of 0.
	outSize.Set(size.start[0], size.start[1], 0.0f);
	outRotation.Set(rotation.start[0], rotation.start[1], rotation.start[2]);
}

// Turns the stored envelope itself, so later evaluations include the orientation without further
// work.
void moOrientedParticle::HandleOrientation(const moAngles &angles) {
	rotation.Rotate(angles);
}

// Decal.

void moDecalParticle::EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(rotation, time, invDur, out);
}

void moDecalParticle::InitSizeEnv(const moEnvParms &env, float duration) {
	size.Init(env, duration);
}

void moDecalParticle::ScaleRotation(float scale) {
	rotation.start *= scale;
	rotation.end *= scale;
}

void moDecalParticle::AttenuateSize(float atten, const moParticleParms &parms) {
	Attenuate(atten, parms, size);
}

// Like a sprite, a decal reports two sizes and a single angle.
void moDecalParticle::GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const {
	tint.Set(tintEnv.start[0], tintEnv.start[1], tintEnv.start[2], fadeEnv.start);
	outSize.Set(size.start[0], size.start[1], 0.0f);
	outRotation.Set(rotation.start, 0.0f, 0.0f);
}

// Model.

void moModelParticle::EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(size, time, invDur, out);
}

void moModelParticle::EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(rotation, time, invDur, out);
}

void moModelParticle::InitSizeEnv(const moEnvParms &env, float duration) {
	size.Init(env, duration);
}

void moModelParticle::InitRotationEnv(const moEnvParms &env, float duration) {
	rotation.Init(env, duration);
}

void moModelParticle::AttenuateSize(float atten, const moParticleParms &parms) {
	Attenuate(atten, parms, size);
}

void moModelParticle::GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const {
	tint.Set(tintEnv.start[0], tintEnv.start[1], tintEnv.start[2], fadeEnv.start);
	// A model is scaled on three axes, so the third size is real here.
	outSize.Set(size.start[0], size.start[1], size.start[2]);
	outRotation.Set(rotation.start[0], rotation.start[1], rotation.start[2]);
}

// Light.

void moLightParticle::EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(size, time, invDur, out);
}

void moLightParticle::InitSizeEnv(const moEnvParms &env, float duration) {
	size.Init(env, duration);
}

void moLightParticle::AttenuateSize(float atten, const moParticleParms &parms) {
	Attenuate(atten, parms, size);
}

void moLightParticle::GetSpawnInfo(kaVec4 &tint, kaVec3 &outSize, kaVec3 &outRotation) const {
	tint.Set(tintEnv.start[0], tintEnv.start[1], tintEnv.start[2], fadeEnv.start);
	outSize.Set(size.start[0], size.start[1], size.start[2]);
	// A light has no rotation envelope of its own to report.
	outRotation.Zero();
}

// Linked.

void moLinkedParticle::EvaluateSize(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(size, time, invDur, out);
}

void moLinkedParticle::InitSizeEnv(const moEnvParms &env, float duration) {
	size.Init(env, duration);
}

void moLinkedParticle::AttenuateSize(float atten, const moParticleParms &parms) {
	Attenuate(atten, parms, size);
}

// Takes the tiling as it stands, where a line divides its length by it. Render multiplies it by
// the particle's fraction, so a tiling of 8 spreads eight repeats over fractions 0 to 1. Nothing
// is divided, so zero needs no test.
void moLinkedParticle::HandleTiling(const moParticleTemplate *pt) {
	if (pt != nullptr && (flags & PTFLAG_TILING) != 0) {
		textureScale = pt->tiling;
	}
}

// Debris.

void moDebrisParticle::EvaluateRotation(const moEnvParms *env, float time, float invDur, float *out) const {
	env->Evaluate(rotation, time, invDur, out);
}

void moDebrisParticle::InitRotationEnv(const moEnvParms &env, float duration) {
	rotation.Init(env, duration);
}

void moDebrisParticle::ScaleRotation(float scale) {
	Scale(rotation.start, scale);
	Scale(rotation.end, scale);
}

// Debris lives in the game as an entity: the particle only hands it over and is dead at once.
void moDebrisParticle::FinishSpawn(moVUZ *effect, moSegment *segment, float spawnTime, float spawnFraction,
                                   const kaVec3 &, const kaMat3 &) {
	const moSegmentTemplate *st = segment != nullptr ? segment->GetSegmentTemplate() : nullptr;
	const moParticleTemplate *pt = st != nullptr ? &st->particleTemplate : nullptr;
	// Every base field is set before the first early return, so a reused slot holds nothing of its
	// previous particle even when no debris is spawned.
	next = nullptr;
	// Start and end are the same moment, which gives a life of zero length.
	motionStartTime = lastSmokeTime = startTime = endTime = spawnTime;
	fraction = spawnFraction;
	trailTime = 0.0f;
	trailCount = 0;
	textureScale = 1.0f;
	// The low bits describe the state of a running particle, so they are masked out of the
	// template's flags.
	flags = pt != nullptr ? pt->GetFlags() & ~(PFLAG_AT_REST | PFLAG_LOCKED | PFLAG_HAS_OFFSET) : 0u;
	initOrigin.Zero();
	initAxis.Identity();
	initPos.Zero();
	velocity.Zero();
	acceleration.Zero();
	friction.Zero();
	lastPos.Zero();
	rotation = {};

	const bool playingDemo = session != nullptr && session->playbackDemo != nullptr;
	// Debris is also held back while a demo plays.
	if (effect == nullptr || pt == nullptr || !VUZ_GameLoaded() || !vuz_debris.GetBool() || playingDemo) {
		return;
	}
	SpawnInto(pt->velocity, &velocity.x, 3);
	// Starting direction handed to HandleEndOrigin, which can replace it when a normal is asked
	// for.
	kaVec3 dir(1.0f, 0.0f, 0.0f);
	const unsigned int ptFlags = pt->GetFlags();
	// When both flags are set this one wins: the normal is worked out without a centre, where the
	// other passes the template's.
	if ((ptFlags & PTFLAG_GENERATED_ORG_NORMAL) != 0) {
		HandleEndOrigin(effect, pt, &dir, nullptr);
	} else if ((ptFlags & PTFLAG_GENERATED_NORMAL) != 0) {
		HandleEndOrigin(effect, pt, &dir, &pt->centre);
	} else {
		HandleEndOrigin(effect, pt, nullptr, nullptr);
	}
	// The spawned velocity is relative to the normal and is turned to it here. The direction is
	// made unit length first, because the matrix built from it would otherwise also scale the
	// velocity.
	if ((ptFlags & (PTFLAG_GENERATED_NORMAL | PTFLAG_GENERATED_ORG_NORMAL)) != 0) {
		dir.Normalize();
		velocity = velocity * dir.ToMat3();
	}
	// Done after the turn, and also without a generated normal: the whole velocity is reversed.
	if ((ptFlags & PTFLAG_FLIPPED_NORMAL) != 0) {
		velocity = -velocity;
	}
	// The frame must be stored before the next step, which uses the axis to convert the effect's
	// offset.
	initOrigin = effect->origin;
	initAxis = effect->axis;
	initPos -= initAxis * effect->GetInterpolatedOffset(spawnTime);
	lastPos = initPos;

	SpawnInto(pt->rotate, rotation.start, 3);
	SpawnInto(pt->endRotate, rotation.end, 3);
	// The template gives rotation in turns: 0.25 becomes about 1.571 radians.
	ScaleRotation(KIND_TWO_PI);

	// The position leaves the effect's frame through the spawn origin and axis, while the velocity
	// below goes through the effect's present axis.
	const kaVec3 worldOrigin = effect->spawnOrigin + initPos * effect->spawnAxis;
	// The end rotation is passed on as the angular velocity; the start rotation is not handed
	// over.
	const kaVec3 angular(rotation.end[0], rotation.end[1], rotation.end[2]);
	VUZ_GameSpawnDebris(pt->entityDefName.c_str(), worldOrigin, effect->axis, velocity * effect->axis, angular);
}

// Arrays.

namespace {

template <class K>
moParticle *AllocOf(int count) {
	// The result points at the first element. Its array type is lost in the conversion to the base
	// pointer, so the kind number has to be kept beside it.
	return new K[count];
}

template <class K>
void FreeOf(moParticle *particles) {
	// The cast back is required: delete[] through the base pointer is undefined for an array of a
	// derived type, even with a virtual destructor.
	delete[] static_cast<K *>(particles);
}

} // namespace

// The caller owns the block and returns it through VUZ_FreeParticles. A count of zero or less
// gives null, which that function accepts.
moParticle *VUZ_AllocParticles(int kind, int count) {
	if (count <= 0) {
		return nullptr;
	}
	switch (kind) {
	case PTYPE_LINE:
		return AllocOf<moLineParticle>(count);
	case PTYPE_ORIENTED:
		return AllocOf<moOrientedParticle>(count);
	case PTYPE_DECAL:
		return AllocOf<moDecalParticle>(count);
	case PTYPE_MODEL:
		return AllocOf<moModelParticle>(count);
	case PTYPE_LIGHT:
		return AllocOf<moLightParticle>(count);
	case PTYPE_ELECTRICITY:
		return AllocOf<moElectricityParticle>(count);
	case PTYPE_LINKED:
		return AllocOf<moLinkedParticle>(count);
	case PTYPE_ORIENTEDLINKED:
		return AllocOf<qeOrientedLinkedParticle>(count);
	case PTYPE_DEBRIS:
		return AllocOf<moDebrisParticle>(count);
	default:
		// An unknown kind becomes an array of sprites.
		return AllocOf<moSpriteParticle>(count);
	}
}

void VUZ_FreeParticles(int kind, moParticle *particles) {
	if (particles == nullptr) {
		return;
	}
	// Must name the same type for each kind as the switch in VUZ_AllocParticles. A new kind has to
	// be added to both, or one of them would treat its block as sprites.
	switch (kind) {
	case PTYPE_LINE:
		FreeOf<moLineParticle>(particles);
		break;
	case PTYPE_ORIENTED:
		FreeOf<moOrientedParticle>(particles);
		break;
	case PTYPE_DECAL:
		FreeOf<moDecalParticle>(particles);
		break;
	case PTYPE_MODEL:
		FreeOf<moModelParticle>(particles);
		break;
	case PTYPE_LIGHT:
		FreeOf<moLightParticle>(particles);
		break;
	case PTYPE_ELECTRICITY:
		FreeOf<moElectricityParticle>(particles);
		break;
	case PTYPE_LINKED:
		FreeOf<moLinkedParticle>(particles);
		break;
	case PTYPE_ORIENTEDLINKED:
		FreeOf<qeOrientedLinkedParticle>(particles);
		break;
	case PTYPE_DEBRIS:
		FreeOf<moDebrisParticle>(particles);
		break;
	default:
		// Matches the allocator's default, so a block made for an unknown kind is freed as the
		// sprites it holds.
		FreeOf<moSpriteParticle>(particles);
		break;
	}
}
