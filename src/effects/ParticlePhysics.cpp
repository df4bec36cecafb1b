/*
 * Moves particles against the world and plays the effects they set off. RunPhysics traces the last
 * stretch of a particle's path, plays an impact effect at the hit, calls Bounce and returns
 * whether the template deletes the particle on impact. Bounce restarts the motion at the hit
 * point, so later evaluations of position and velocity start from there. Motion is kept in effect
 * space and goes to world space through the effect's axis and origin for traces and played
 * effects.
 */
#include <cmath>
#include <cstring>

#include "collision/CollisionModelManager.h"
#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/EffectsManager.h"
#include "effects/GameServices.h"
#include "effects/Particle.h"
#include "effects/ParticleTemplate.h"
#include "effects/Segment.h"
#include "effects/SegmentTemplate.h"
#include "engine/session/Session.h"
#include "lib/geometry/TraceModel.h"
#include "lib/math/Random.h"

namespace {

// Seconds of motion one physics step traces, and the look-ahead of the smoke stream.
const float PHYSICS_WINDOW = 0.1f;
const float SMOKE_LOOKAHEAD = 0.016f;
// Squared speed below which a particle on a floor stops.
const float REST_SPEED_SQR = 2500.0f;
// Cosine of 45 degrees: a surface at least this much against gravity is a floor.
const float FLOOR_COSINE = -0.70710677f;

const int IMPACT_CATEGORY = 2;

kaVec3 ToWorld(const moVUZ *effect, const kaVec3 &p) {
	return p * effect->axis + effect->origin;
}

kaVec3 DirectionOrX(const kaVec3 &v) {
	const float lsq = v.LengthSqr();
	if (lsq > 1e-8f) {
		return v * VUZ_RSqrt(lsq);
	}
	return kaVec3(1.0f, 0.0f, 0.0f);
}

bool PlayingRenderDemo() {
	return session != nullptr && session->playbackDemo != nullptr;
}

} // namespace

// Approximates 1 / sqrt(x) by halving the exponent through the float's bits, then refines the
// guess with one Newton step. x must be above zero; the callers here test the squared length
// against 1e-8 first.
float VUZ_RSqrt(float x) {
	uint32_t i;
	std::memcpy(&i, &x, sizeof(i));
	i = 0x5f3759dfu - (i >> 1);
	float y;
	std::memcpy(&y, &i, sizeof(y));
	return y * (1.5f - 0.5f * x * y * y);
}

// After a start or a bounce nothing is traced until PHYSICS_WINDOW has passed, then each call
// traces the last 0.1 seconds: with motionStartTime 2.0 and time 2.5 the segment runs from 2.4 to
// 2.5. The result is true only for a hit on a template that deletes on impact.
bool moParticle::RunPhysics(moVUZ *effect, const moSegmentTemplate *st, float time) {
	if (effect == nullptr || st == nullptr || !vuz_physics.GetBool() || PlayingRenderDemo() ||
	    (flags & PFLAG_AT_REST) != 0) {
		return false;
	}
	const moParticleTemplate *pt = &st->particleTemplate;
	if ((pt->GetFlags() & PTFLAG_HAS_PHYSICS) == 0) {
		return false;
	}
	if (time - motionStartTime < PHYSICS_WINDOW) {
		return false;
	}
	const float from = motionStartTime > time - PHYSICS_WINDOW ? motionStartTime : time - PHYSICS_WINDOW;
	kaVec3 a;
	kaVec3 b;
	EvaluatePosition(effect, pt, a, from);
	EvaluatePosition(effect, pt, b, time);
	a = ToWorld(effect, a);
	b = ToWorld(effect, b);

	const kaTraceModel *trm = pt->traceModelIndex >= 0 ? vuz->GetTraceModel(pt->traceModelIndex) : nullptr;
	if (vuz_speeds.GetBool()) {
		moVUZManagerLocal::mPerfCounters.traces++;
	}
	trace_s tr;
	VUZ_GameEffectTrace(tr, a, b, trm, VUZ_TRACE_CONTENTS);
	if (!(tr.fraction < 1.0f)) {
		return false;
	}
	const kaVec3 normal = tr.contact.normal;
	const int impacts = pt->numImpactEffects < MAX_PARTICLE_EFFECTS ? pt->numImpactEffects : MAX_PARTICLE_EFFECTS;
	// The rate limiter is asked only when there is an effect to play. A refusal drops just the
	// effect; the bounce and the return value below do not depend on it.
	if (impacts >= 1 && vuz->CanPlayRateLimited(IMPACT_CATEGORY)) {
		kaVec3 point = tr.endPos;
		if (trm != nullptr) {
			CalcImpactPoint(point, tr.endPos, (b - a) * tr.fraction, trm->bounds, normal);
		}
		if ((effect->flags & VUZ_IN_CONNECTED_AREA) != 0) {
			const moDeclEffect *impact = pt->impactEffects[moRandom::irand(0, impacts - 1)];
			if (impact != nullptr) {
				VUZ_GamePlayEffect(impact, point, normal.ToMat3());
			}
		}
	}
	if (pt->bounce != 0.0f) {
		Bounce(effect, pt, tr.endPos, normal, time);
	}
	return (pt->GetFlags() & PTFLAG_DELETE_ON_IMPACT) != 0;
}

// Mirrors the world velocity about the normal, scales it by bounce and stores it back in effect
// space. Falling at (0, 0, -100) onto normal (0, 0, 1) with bounce 0.5 gives (0, 0, 50). Its
// squared speed of 2500 is not below REST_SPEED_SQR, so it keeps moving; a slower one on a floor
// is put to rest, and RunPhysics then skips it.
void moParticle::Bounce(moVUZ *effect, const moParticleTemplate *pt, kaVec3 point, kaVec3 normal, float time) {
	if (effect == nullptr || pt == nullptr) {
		return;
	}
	kaVec3 v;
	EvaluateVelocity(effect, v, time);
	const kaVec3 world = v * effect->axis;
	const kaVec3 reflected = (world - normal * (2.0f * (world * normal))) * pt->bounce;
	velocity = reflected * effect->axisTransposed;
	initPos = (point - effect->origin) * effect->axisTransposed;
	motionStartTime = time;
	if (velocity.LengthSqr() < REST_SPEED_SQR && normal * effect->gravityDir < FLOOR_COSINE) {
		flags |= PFLAG_AT_REST;
		velocity.Zero();
	}
}

// Finds where the travel direction leaves the trace box, taken as centred on pos. Dividing by the
// extent makes the box a unit cube, h stretches the largest component to 0.5, and the extent
// scales it back. For extent (8, 8, 16), straight down onto normal (0, 0, 1), the point is 8 down
// and 2 back up, 6 below pos.
void moParticle::CalcImpactPoint(kaVec3 &out, const kaVec3 &pos, const kaVec3 &dir, const kaBounds &bounds,
                                 const kaVec3 &normal) {
	out = pos;
	if (!(dir.LengthSqr() > 1e-8f) || bounds.IsCleared()) {
		return;
	}
	const kaVec3 extent = bounds[1] - bounds[0];
	kaVec3 d = dir;
	for (int k = 0; k < 3; k++) {
		// A flat box keeps that component: dividing by a near-zero extent would throw the point away.
		if (std::fabs(extent[k]) > 0.002f) {
			d[k] /= extent[k];
		}
	}
	const float lsq = d.LengthSqr();
	if (lsq > 1e-8f) {
		d *= VUZ_RSqrt(lsq);
	}
	float m = std::fabs(d.x);
	m = std::fabs(d.y) > m ? std::fabs(d.y) : m;
	m = std::fabs(d.z) > m ? std::fabs(d.z) : m;
	const float h = m > 1e-6f ? 0.5f / m : 500000.0f;
	for (int k = 0; k < 3; k++) {
		out[k] = pos[k] + d[k] * extent[k] * h + 2.0f * normal[k];
	}
}

// Picks one timeout effect at random and turns it along the velocity; a particle that hardly moves
// uses the x axis, as no direction can be taken from it.
void moParticle::CheckTimeoutEffect(moVUZ *effect, const moSegmentTemplate *st, float time) {
	if (effect == nullptr || st == nullptr || !VUZ_GameLoaded()) {
		return;
	}
	const moParticleTemplate *pt = &st->particleTemplate;
	const int count = pt->numTimeoutEffects < MAX_PARTICLE_EFFECTS ? pt->numTimeoutEffects : MAX_PARTICLE_EFFECTS;
	if (count <= 0 || (effect->flags & VUZ_IN_CONNECTED_AREA) == 0) {
		return;
	}
	const moDeclEffect *timeout = pt->timeoutEffects[moRandom::irand(0, count - 1)];
	if (timeout == nullptr) {
		return;
	}
	kaVec3 p;
	kaVec3 v;
	EvaluatePosition(effect, pt, p, time);
	EvaluateVelocity(effect, v, time);
	const kaVec3 dir = DirectionOrX(v) * effect->axis;
	VUZ_GamePlayEffect(timeout, ToWorld(effect, p), dir.ToMat3());
}

void moParticle::EmitSmokeParticles(moVUZ *effect, moSegment *smoke, const moParticleTemplate *pt, float time) {
	if (smoke == nullptr || pt == nullptr || effect == nullptr) {
		return;
	}
	const moSegmentTemplate *sst = smoke->GetSegmentTemplate();
	if (sst == nullptr) {
		return;
	}
	const float limit = time + SMOKE_LOOKAHEAD;
	const bool temporary = (sst->flags & STFLAG_TEMPORARY) != 0;
	// A stream far behind (a long pause, a demo seek) is bounded: the walk spawns at most a full
	// array's worth, then skips the points no spawn can take in one step.
	const int cap = moSegment::ParticleCap();
	int walked = 0;
	while (limit > lastSmokeTime) {
		const float interval = smoke->AttenuateInterval(effect, sst);
		if (interval <= VUZ_MIN_DURATION) {
			return;
		}
		const bool canSpawn = lastSmokeTime < endTime && (temporary || smoke->freeList != nullptr ||
		                                                  smoke->particles == nullptr);
		if (!canSpawn || walked >= cap) {
			// The last interval point not after the limit, reached in one step.
			const double steps = std::floor((static_cast<double>(limit) - lastSmokeTime) / interval);
			if (steps >= 1.0) {
				const float jumped = static_cast<float>(lastSmokeTime + steps * interval);
				if (jumped > lastSmokeTime) {
					lastSmokeTime = jumped;
				}
			}
		} else if (startTime <= lastSmokeTime) {
			const float te = lastSmokeTime - startTime + motionStartTime;
			kaVec3 p;
			kaVec3 v;
			EvaluatePosition(effect, pt, p, te);
			EvaluateVelocity(effect, v, te);
			smoke->SpawnParticle(effect, sst, lastSmokeTime, p, DirectionOrX(v).ToMat3());
			walked++;
		}
		const float next = lastSmokeTime + interval;
		if (!(next > lastSmokeTime)) {
			// Too large a time for the interval to move it: nothing more this frame.
			return;
		}
		lastSmokeTime = next;
	}
}
