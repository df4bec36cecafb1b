/*
 * Spawns particles and evaluates their motion. FinishSpawn draws every starting value from the
 * template's domains through SpawnInto, settles the frames and the lifetime, and leaves the
 * particle ready for the evaluators. These derive time, velocity and position from the stored
 * spawn values instead of stepping from frame to frame. Positions come out in the effect's current
 * frame, whether or not the particle is locked to the effect. The near-empty methods are neutral
 * answers for kinds without the feature concerned.
 */
#include "effects/Particle.h"

#include <cmath>

#include "effects/Effect.h"
#include "effects/ParticleParms.h"
#include "effects/ParticleTemplate.h"
#include "effects/Segment.h"
#include "effects/SegmentTemplate.h"
#include "lib/math/Random.h"

namespace {

// Radians in one full turn.
const float PARTICLE_TWO_PI = 6.2831855f;

// Takes the dot product with each axis row, which undoes v * axis as long as the axis is
// orthonormal.
kaVec3 ParticleIntoFrame(const kaVec3 &v, const kaMat3 &axis) {
	return kaVec3(v * axis[0], v * axis[1], v * axis[2]);
}

// An attenuation of 0.25 gives a factor of 0.25, or 0.75 when the domain asks for the inverse.
float Factor(float atten, const moParticleParms &parms) {
	return (parms.flags & PPFLAG_INVERSEATTENUATE) != 0 ? 1.0f - atten : atten;
}

bool Attenuates(const moParticleParms &parms) {
	return (parms.flags & PPFLAG_ATTENUATE) != 0;
}

} // namespace

// Draws a value from a domain by way of a four-float buffer, so that a domain writing more
// components than count cannot overrun out. What out holds beforehand is passed in, so callers
// must set it first. A null domain leaves out untouched.
void moParticle::SpawnInto(const moParticleParms *parms, float *out, int count, kaVec3 *normal,
                           const kaVec3 *centre) {
	if (parms == nullptr || out == nullptr) {
		return;
	}
	count = count < 0 ? 0 : (count > 3 ? 3 : count);
	// The linear domains read the first component as their parameter.
	float scratch[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	for (int i = 0; i < count; i++) {
		scratch[i] = out[i];
	}
	parms->Spawn(scratch, normal, centre);
	for (int i = 0; i < count; i++) {
		out[i] = scratch[i];
	}
}

// No array entry and index 0: this version keeps no particle array.
moParticle *moParticle::GetArrayEntry(int) const {
	return nullptr;
}

int moParticle::GetArrayIndex(const moParticle *) const {
	return 0;
}

void moParticle::EvaluateSize(const moEnvParms *, float, float, float *) const {}
void moParticle::EvaluateRotation(const moEnvParms *, float, float, float *) const {}

// Zeroed so that the caller gets a defined vector even from a kind without a length.
void moParticle::EvaluateLength(const moEnvParms *, float, float, kaVec3 &out) const {
	out.Zero();
}

void moParticle::InitSizeEnv(const moEnvParms &, float) {}
void moParticle::InitRotationEnv(const moEnvParms &, float) {}
void moParticle::InitLengthEnv(const moEnvParms &, float) {}

// Null here tells FinishSpawn that there is no size to spawn; the rotation getters below work the
// same way.
float *moParticle::GetInitSize() {
	return nullptr;
}
float *moParticle::GetDestSize() {
	return nullptr;
}
float *moParticle::GetInitRotation() {
	return nullptr;
}
float *moParticle::GetDestRotation() {
	return nullptr;
}

void moParticle::ScaleRotation(float) {}

float *moParticle::GetInitLength() {
	return nullptr;
}
float *moParticle::GetDestLength() {
	return nullptr;
}

void moParticle::AttenuateSize(float, const moParticleParms &) {}
void moParticle::AttenuateLength(float, const moParticleParms &) {}
void moParticle::TransformLength(kaVec3) {}
void moParticle::ScaleLength(float) {}
void moParticle::GetSpawnInfo(kaVec4 &, kaVec3 &, kaVec3 &) const {}
void moParticle::HandleTiling(const moParticleTemplate *) {}
void moParticle::HandleOrientation(const moAngles &) {}

int moParticle::Update(const moParticleTemplate *, float) {
	return 1;
}

bool moParticle::Render(const moVUZ *, const moParticleTemplate *, const kaMat3 &, srfTriangles_s *, float, float) {
	return false;
}

void moParticle::RenderBurnTrail(moVUZ *, const moParticleTemplate *, const kaMat3 &, srfTriangles_s *, float) {}


// This version owns no light, so starting, presenting and destroying one all report false.
bool moParticle::InitLight(moVUZ *, const moSegmentTemplate *, float) {
	return false;
}

bool moParticle::PresentLight(moVUZ *, const moParticleTemplate *, float, bool) {
	return false;
}

bool moParticle::Destroy() {
	return false;
}

void moParticle::SetModel(const kaRenderModel *) {}
void moParticle::SetupElectricity(const moParticleTemplate *) {}
void moParticle::Refresh(moVUZ *, const moSegmentTemplate *, const moParticleTemplate *) {}

// Completes a particle taken for a segment. The order matters: position and normal come before the
// velocity frame, starts before their relative ends, and the conversion from turns before the
// orientation. It returns without touching the particle when effect, segment or segment template
// is missing.
void moParticle::FinishSpawn(moVUZ *effect, moSegment *segment, float spawnTime, float spawnFraction,
                             const kaVec3 &initOffset, const kaMat3 &spawnAxis) {
	if (effect == nullptr || segment == nullptr) {
		return;
	}
	const moSegmentTemplate *st = segment->GetSegmentTemplate();
	if (st == nullptr) {
		return;
	}
	const moParticleTemplate *pt = &st->particleTemplate;
	const unsigned int ptFlags = pt->GetFlags();

	next = nullptr;
	motionStartTime = lastSmokeTime = startTime = spawnTime;
	fraction = spawnFraction;
	textureScale = 1.0f;
	// The template's flags are carried along, but these three describe the single particle, so
	// they are cleared and set again from this spawn.
	flags = ptFlags & ~(PFLAG_AT_REST | PFLAG_LOCKED | PFLAG_HAS_OFFSET);
	if ((st->flags & STFLAG_LOCKED) != 0) {
		flags |= PFLAG_LOCKED;
	}

	initOrigin.Zero();
	initAxis.Identity();

	// Zeroed before the draws because SpawnInto leaves its output alone when a domain is null.
	velocity.Zero();
	acceleration.Zero();
	friction.Zero();
	SpawnInto(pt->velocity, &velocity.x, 3);
	SpawnInto(pt->acceleration, &acceleration.x, 3);
	SpawnInto(pt->friction, &friction.x, 3);

	kaVec3 dir(1.0f, 0.0f, 0.0f);
	const bool generated = (ptFlags & (PTFLAG_GENERATED_NORMAL | PTFLAG_GENERATED_ORG_NORMAL)) != 0;
	// The first flag wins if both are set. It generates the normal without a centre, the second
	// one around the template's centre. Without either, dir is the declared direction or stays +x.
	if ((ptFlags & PTFLAG_GENERATED_ORG_NORMAL) != 0) {
		HandleEndOrigin(effect, pt, &dir, nullptr);
	} else if ((ptFlags & PTFLAG_GENERATED_NORMAL) != 0) {
		HandleEndOrigin(effect, pt, &dir, &pt->centre);
	} else {
		if ((ptFlags & PTFLAG_HAS_DIRECTION) != 0 && pt->direction != nullptr) {
			SpawnInto(pt->direction, &dir.x, 3);
		}
		HandleEndOrigin(effect, pt, nullptr, nullptr);
	}

	if ((ptFlags & PTFLAG_TRAIL) != 0) {
		velocity = velocity * spawnAxis;
	}
	// Saved now because dir is reused below for the directions of velocity and acceleration.
	const moAngles spawnAngles = dir.ToRadians();

	if (generated) {
		// The declared velocity is read in a frame built on the generated normal, and the length
		// is turned along with it.
		dir.Normalize();
		const kaMat3 m = dir.ToMat3();
		velocity = velocity * m;
		TransformLength(dir);
	}
	// Flipped after the alignment, so that the velocity and length reverse together.
	if ((ptFlags & PTFLAG_FLIPPED_NORMAL) != 0) {
		velocity = -velocity;
		ScaleLength(-1.0f);
	}

	// Acceleration is declared in the frame of the velocity's direction, friction in that of the
	// resulting acceleration's.
	if (velocity.x != 0.0f || velocity.y != 0.0f || velocity.z != 0.0f) {
		dir = velocity;
		dir.Normalize();
	}
	// A zero vector has no direction, so dir keeps the previous one: a particle without velocity
	// takes its acceleration along the spawn direction, and one without acceleration takes its
	// friction along the velocity.
	acceleration = acceleration * dir.ToMat3();
	if (acceleration.x != 0.0f || acceleration.y != 0.0f || acceleration.z != 0.0f) {
		dir = acceleration;
		dir.Normalize();
	}
	friction = friction * dir.ToMat3();

	if ((flags & PFLAG_LOCKED) != 0) {
		initAxis = spawnAxis;
	} else {
		// An unlocked particle freezes the effect's origin and axis as they are now;
		// EvaluatePosition needs both to find its place in the world later.
		initOrigin = effect->origin;
		initAxis = effect->axis;
		initPos -= initAxis * effect->GetInterpolatedOffset(spawnTime);
	}
	if ((ptFlags & PTFLAG_TRAIL) != 0) {
		initPos += initOffset;
	}
	// Added after the acceleration and friction frames are fixed, so the effect's own movement
	// does not turn them.
	if ((ptFlags & PTFLAG_PARENTVEL) != 0) {
		velocity += effect->velocity;
	}
	// The shared "none" domain counts as no offset. If neither end has a real one the flag stays
	// clear and EvaluatePosition skips both envelope lookups.
	if ((pt->offset != nullptr && pt->offset != &moParticleTemplate::sSPF_NONE_3) ||
	    (pt->endOffset != nullptr && pt->endOffset != &moParticleTemplate::sSPF_NONE_3)) {
		flags |= PFLAG_HAS_OFFSET;
	}

	float d = moRandom::flrand(pt->duration);
	// Also catches NaN: a life of NaN would never end.
	if (!(d >= VUZ_MIN_DURATION)) {
		d = VUZ_MIN_DURATION;
	} else if (d > VUZ_MAX_DURATION) {
		d = VUZ_MAX_DURATION;
	}
	// A life of 2 seconds gives an invDuration of 0.5. Envelopes multiply counted rates by it, so
	// a count of 3 becomes 1.5 per second and 3 over the life.
	endTime = startTime + d;
	invDuration = 1.0f / d;

	// Cleared because an absent domain writes nothing, and values from an earlier use of the slot
	// would show through.
	tintEnv = {};
	fadeEnv = {};
	angleEnv = {};
	offsetEnv = {};
	if (pt->tint != nullptr) {
		SpawnInto(pt->tint, tintEnv.start, 3);
	}
	if (pt->endTint != nullptr) {
		SpawnInto(pt->endTint, tintEnv.end, 3);
		// Receives the start values, so the start has to be drawn first; the same holds for each
		// pair below.
		pt->endTint->HandleRelativeParms(tintEnv.end, tintEnv.start, 3);
	}
	if (pt->fade != nullptr) {
		SpawnInto(pt->fade, &fadeEnv.start, 1);
	}
	if (pt->endFade != nullptr) {
		SpawnInto(pt->endFade, &fadeEnv.end, 1);
		pt->endFade->HandleRelativeParms(&fadeEnv.end, &fadeEnv.start, 1);
	}
	if (pt->angle != nullptr) {
		SpawnInto(pt->angle, angleEnv.start, 3);
	}
	if (pt->endAngle != nullptr) {
		SpawnInto(pt->endAngle, angleEnv.end, 3);
		pt->endAngle->HandleRelativeParms(angleEnv.end, angleEnv.start, 3);
	}
	if (pt->offset != nullptr) {
		SpawnInto(pt->offset, offsetEnv.start, 3);
	}
	if (pt->endOffset != nullptr) {
		SpawnInto(pt->endOffset, offsetEnv.end, 3);
		pt->endOffset->HandleRelativeParms(offsetEnv.end, offsetEnv.start, 3);
	}

	// A kind's start and end values sit side by side, so their distance is its component count.
	float *initSize = GetInitSize();
	float *destSize = GetDestSize();
	if (initSize != nullptr) {
		// With float start[2] followed by end[2] the distance is 2, so a template asking for 3
		// components is cut to 2. A third would land in end[0]. A kind without an end value gets
		// one component.
		const int n = destSize != nullptr ? static_cast<int>(destSize - initSize) : 1;
		const int c = pt->sizeCount < n ? pt->sizeCount : n;
		SpawnInto(pt->size, initSize, c);
		if (destSize != nullptr && pt->endSize != nullptr) {
			SpawnInto(pt->endSize, destSize, c);
			pt->endSize->HandleRelativeParms(destSize, initSize, c);
		}
	}
	float *initRot = GetInitRotation();
	float *destRot = GetDestRotation();
	if (initRot != nullptr) {
		const int n = destRot != nullptr ? static_cast<int>(destRot - initRot) : 1;
		const int c = pt->rotateCount < n ? pt->rotateCount : n;
		SpawnInto(pt->rotate, initRot, c);
		if (destRot != nullptr && pt->endRotate != nullptr) {
			SpawnInto(pt->endRotate, destRot, c);
			pt->endRotate->HandleRelativeParms(destRot, initRot, c);
		}
	}

	// Angles are declared in turns.
	ScaleRotation(PARTICLE_TWO_PI);
	// Done after the relative ends are settled, while both ends were still in turns. A declared
	// 0.25 becomes about 1.571 radians.
	for (int i = 0; i < 3; i++) {
		angleEnv.start[i] *= PARTICLE_TWO_PI;
		angleEnv.end[i] *= PARTICLE_TWO_PI;
	}
	// spawnAngles is already in radians, so it is handed over after the scaling, which would
	// otherwise multiply it as well.
	HandleOrientation(spawnAngles);

	trailTime = moRandom::flrand(pt->trailInfo->trailTime);
	trailCount = pt->GetTrailCount();

	SetModel(pt->model);
	SetupElectricity(pt);

	// Attenuation comes after the relative ends are settled, so it reaches the final start and end
	// values.
	const float atten = effect->GetAttenuation(st);
	if (pt->fade != nullptr) {
		Attenuate(atten, *pt->fade, fadeEnv);
	}
	if (pt->size != nullptr) {
		AttenuateSize(atten, *pt->size);
	}

	const float g = moRandom::flrand(pt->gravity);
	if (g != 0.0f) {
		// Gravity is turned into the effect's frame because acceleration is applied there. Adding
		// it this late keeps it from changing the frame friction was declared in.
		acceleration += ParticleIntoFrame(effect->gravity * g, effect->axis);
	}
	HandleTiling(pt);
	lastPos = initPos;
}

void moParticle::HandleEndOrigin(const moVUZ *effect, const moParticleTemplate *pt, kaVec3 *normal,
                                 const kaVec3 *centre) {
	if (pt == nullptr || pt->position == nullptr) {
		initPos.Zero();
		return;
	}
	// Seeds the draw with the particle's spawn fraction, which linear domains take as their
	// parameter.
	initPos.x = fraction;
	if (effect != nullptr && (effect->flags & VUZ_HAS_ENDORIGIN) != 0 &&
	    (pt->position->flags & PPFLAG_USEENDORIGIN) != 0) {
		SetOriginUsingEndOrigin(effect, pt, normal, centre);
		return;
	}
	SpawnInto(pt->position, &initPos.x, 3, normal, centre);
}

// Stretches the position domain to the effect's end point. A first draw gives the near bound in x,
// the distance from spawnOrigin to endOrigin gives the far one, and a second draw uses that range.
// With a first x of 10 and an end 300 away, x is bounded by 10 and 300. The work is done on a copy
// because the template is shared.
void moParticle::SetOriginUsingEndOrigin(const moVUZ *effect, const moParticleTemplate *pt, kaVec3 *normal,
                                         const kaVec3 *centre) {
	if (effect == nullptr || pt == nullptr || pt->position == nullptr) {
		initPos.Zero();
		return;
	}
	SpawnInto(pt->position, &initPos.x, 3);
	moParticleParms reach = *pt->position;
	reach.isStatic = 0;
	reach.mins.x = initPos.x;
	reach.maxs.x = (effect->endOrigin - effect->spawnOrigin).Length();
	// The first draw overwrote the fraction, so it is put back for the second.
	initPos.x = fraction;
	SpawnInto(&reach, &initPos.x, 3, normal, centre);
}

// The flag is read from the template's length even if parms is another domain, so whatever is
// drawn through here follows that one setting.
void moParticle::HandleEndLength(const moVUZ *effect, const moParticleTemplate *pt, const moParticleParms &parms,
                                 float *out) {
	if (effect != nullptr && pt != nullptr && (effect->flags & VUZ_HAS_ENDORIGIN) != 0 && pt->length != nullptr &&
	    (pt->length->flags & PPFLAG_USEENDORIGIN) != 0) {
		SetLengthUsingEndOrigin(effect, parms, out);
		return;
	}
	SpawnInto(&parms, out, 3);
}

// Shifts both x bounds by the distance to the end point: bounds of -10 and 0 with an end 200 away
// become 190 and 200. The distance runs from the effect's current origin, whereas the position
// code above uses spawnOrigin. Flags are cleared on the copy, so none of the domain's modifiers
// apply to this draw.
void moParticle::SetLengthUsingEndOrigin(const moVUZ *effect, const moParticleParms &parms, float *out) {
	moParticleParms reach = parms;
	reach.flags = 0;
	reach.isStatic = 0;
	const float d = effect != nullptr ? (effect->endOrigin - effect->origin).Length() : 0.0f;
	reach.mins.x += d;
	reach.maxs.x += d;
	SpawnInto(&reach, out, 3);
}

void moParticle::Attenuate(float atten, const moParticleParms &parms, moEnvParms1 &values) const {
	if (!Attenuates(parms)) {
		return;
	}
	const float f = Factor(atten, parms);
	values.offset *= f;
	values.rate *= f;
}

void moParticle::Attenuate(float atten, const moParticleParms &parms, moEnvParms2 &values) const {
	if (!Attenuates(parms)) {
		return;
	}
	const float f = Factor(atten, parms);
	for (int i = 0; i < 2; i++) {
		values.offset[i] *= f;
		values.rate[i] *= f;
	}
}

void moParticle::Attenuate(float atten, const moParticleParms &parms, moEnvParms3 &values) const {
	if (!Attenuates(parms)) {
		return;
	}
	const float f = Factor(atten, parms);
	for (int i = 0; i < 3; i++) {
		values.offset[i] *= f;
		values.rate[i] *= f;
	}
}

void moParticle::Attenuate(float atten, const moParticleParms &parms, moEnvParms1Particle &values) const {
	if (!Attenuates(parms)) {
		return;
	}
	const float f = Factor(atten, parms);
	values.start *= f;
	values.end *= f;
}

void moParticle::Attenuate(float atten, const moParticleParms &parms, moEnvParms2Particle &values) const {
	if (!Attenuates(parms)) {
		return;
	}
	const float f = Factor(atten, parms);
	for (int i = 0; i < 2; i++) {
		values.start[i] *= f;
		values.end[i] *= f;
	}
}

void moParticle::Attenuate(float atten, const moParticleParms &parms, moEnvParms3Particle &values) const {
	if (!Attenuates(parms)) {
		return;
	}
	const float f = Factor(atten, parms);
	for (int i = 0; i < 3; i++) {
		values.start[i] *= f;
		values.end[i] *= f;
	}
}

// Turns absolute time into time since spawn, held just short of the full life. For a life from 10
// to 12, time 11 gives 1, and time 15 gives 2 less VUZ_MIN_DURATION with a false result. An
// infinite particle gets true and so stays in its last state. evalTime is written even when the
// result is false.
bool moParticle::GetEvaluationTime(float time, float &evalTime, bool infinite) const {
	evalTime = time - startTime;
	if (time >= endTime - VUZ_MIN_DURATION) {
		evalTime = endTime - startTime - VUZ_MIN_DURATION;
	}
	if (infinite) {
		return true;
	}
	return time > startTime - VUZ_MIN_DURATION && time < endTime;
}

void moParticle::EvaluateVelocity(const moVUZ *, kaVec3 &out, float time) const {
	float t = time - motionStartTime;
	if (t < 0.0f) {
		t = 0.0f;
	}
	if ((flags & PFLAG_AT_REST) != 0) {
		// A resting particle reports a unit vector along x instead of zero, so that callers still
		// get a usable direction.
		out.Set(1.0f, 0.0f, 0.0f);
		return;
	}
	out = velocity + acceleration * t;
	if (friction.x != 0.0f || friction.y != 0.0f || friction.z != 0.0f) {
		float d = endTime - startTime;
		if (d < VUZ_MIN_DURATION) {
			d = VUZ_MIN_DURATION;
		}
		out += friction * (0.5f * t * t * ((1.0f - 0.33333334f * t) * std::exp((d - t) / d) + 1.0f));
	}
}

void moParticle::EvaluatePosition(const moVUZ *effect, const moParticleTemplate *pt, kaVec3 &out, float time) {
	// Motion has its own start time, separate from startTime, and times before it count as zero.
	float t = time - motionStartTime;
	if (t < 0.0f) {
		t = 0.0f;
	}
	if ((flags & PFLAG_AT_REST) != 0) {
		out = initPos;
	} else {
		out = initPos + velocity * t;
		if ((flags & PFLAG_HAS_OFFSET) != 0 && pt != nullptr && pt->angleEnvelope != nullptr &&
		    pt->offsetEnvelope != nullptr) {
			// The angle envelope turns the offset alone, not the path made up by initial position,
			// velocity and acceleration.
			float a[3];
			float o[3];
			pt->angleEnvelope->Evaluate(angleEnv, t, invDuration, a);
			pt->offsetEnvelope->Evaluate(offsetEnv, t, invDuration, o);
			kaMat3 r;
			moAngles(a[0], a[1], a[2]).ToMat3(r);
			out += kaVec3(o[0], o[1], o[2]) * r;
		}
		const float h = 0.5f * t * t;
		// Constant acceleration: 10 units per second squared over 2 seconds adds 10 * 0.5 * 2 * 2
		// = 20 units.
		out += acceleration * h;
		if (friction.x != 0.0f || friction.y != 0.0f || friction.z != 0.0f) {
			float d = endTime - startTime;
			if (d < VUZ_MIN_DURATION) {
				d = VUZ_MIN_DURATION;
			}
			out += friction * (0.33333334f * (std::exp((d - h) / d) - 1.0f) * h * h);
		}
	}
	// An unlocked particle stays where it was spawned in the world while the effect moves on.
	if (effect != nullptr && (flags & PFLAG_LOCKED) == 0) {
		// The position goes to the world by the frame frozen at spawn and back by the effect's
		// present one. If the effect has moved from 0 to 50 in x with identity axes, a particle at
		// 10 comes out at -40, which is still 10 in the world.
		const kaVec3 world = initOrigin + out * initAxis;
		out = ParticleIntoFrame(world - effect->origin, effect->axis);
	}
	// Remembers the result in the effect's frame, which is why this method, unlike
	// EvaluateVelocity, is not const.
	lastPos = out;
}
