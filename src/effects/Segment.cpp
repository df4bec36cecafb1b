/*
 * Runs one segment of an effect: it picks start and end times, sizes a particle array, spawns
 * particles as time passes and retires them when they end. Init comes first and derives spawn
 * intervals and counts from the template; CalcCounts turns these into array sizes, and the array
 * is made by InitParticles or by the first spawn. Check then does the spawning or the one-shot
 * action, while UpdateParticles ages what is live. Each particle sits on the free list or the used
 * list, both threaded through its next pointer within one owned array. How LinkUsedParticle orders
 * the used list decides how the update may walk it.
 */
#include "effects/Segment.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/EffectsManager.h"
#include "effects/GameServices.h"
#include "effects/ParticleKinds.h"
#include "effects/SegmentTemplate.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/Session.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Math.h"
#include "lib/math/Random.h"
#include "renderer/world/RenderWorld.h"
#include "sound/SoundShader.h"
#include "sound/SoundSystem.h"

namespace {

// Hard ceiling over vuz_maxParticles; ParticleCap applies it, and a loop that tries spawns is
// bounded by the same number.
const int MAX_SEGMENT_PARTICLES = 2048;
// Emitters spawn this far ahead of the check, so a frame's particles exist when it is drawn.
const float SPAWN_LOOKAHEAD = 0.016f;
// Serves twice, in seconds: as the shortest spawn interval, and as the tolerance in end-time
// tests, so a particle ending at 2.0 is retired from 1.998 on.
const float MIN_INTERVAL = 0.002f;
const float MAX_INTERVAL = 300.0f;
const float MIN_SPAWN_VOLUME = 0.002f;
const float MAX_SPAWN_VOLUME = 1000.0f;
const int MAX_TRACE_LINES = 256;

// Shared by all segments and never set back, so the budget of MAX_TRACE_LINES holds for the whole
// run, not per effect.
int traceLines = 0;

bool TraceOn() {
	if (cvarSystem == nullptr) {
		return false;
	}
	// Looked up each time: the variable is the game's or a tool's and may come and go.
	const kaCVar *v = cvarSystem->Find("vuz_frameCounters");
	return v != nullptr && v->GetInteger() >= 2;
}

void Trace(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
void Trace(const char *fmt, ...) {
	// The budget is tested before TraceOn, so once it is spent a call costs no variable lookup.
	if (traceLines >= MAX_TRACE_LINES || common == nullptr || !TraceOn()) {
		return;
	}
	traceLines++;
	va_list args;
	va_start(args, fmt);
	common->VPrintf(fmt, args);
	va_end(args);
}

// A count in floating point into [0, cap]: NaN and anything below 0 give 0, so the conversion
// never meets a value an int cannot hold.
int SegmentClampCount(double n, int cap) {
	if (!(n > 0.0)) {
		return 0;
	}
	// Compared before the cast, since converting a double beyond the range of int is undefined.
	if (n >= static_cast<double>(cap)) {
		return cap;
	}
	return static_cast<int>(n);
}

float SegmentScaleFraction() {
	const float s = vuz_scale.GetFloat();
	return s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
}

float SegmentLerp(float a, float b, float f) {
	return a + (b - a) * f;
}

// Inverse square root by the bit estimate and one Newton step.
float SegmentRSqrt(float x) {
	uint32_t i;
	std::memcpy(&i, &x, sizeof(i));
	i = 0x5f3759dfu - (i >> 1);
	float y;
	std::memcpy(&y, &i, sizeof(y));
	return y * (1.5f - 0.5f * x * y * y);
}

const char *SegmentDeclName(const moDeclEffect *decl) {
	return decl != nullptr ? decl->GetName() : "<unknown>";
}

} // namespace

// Brings vuz_maxParticles into [0, 2048]. It is read on each call, so the cap can change between
// sizing and allocation; at 0 no array is made and spawns fail quietly.
int moSegment::ParticleCap() {
	const int cap = vuz_maxParticles.GetInteger();
	return cap < 0 ? 0 : (cap > MAX_SEGMENT_PARTICLES ? MAX_SEGMENT_PARTICLES : cap);
}

int moSegment::TraceLinesPrinted() {
	return traceLines;
}

// Takes over the other segment's array instead of copying it. This segment's own array is released
// first, while its arrayKind and arrayCount still describe it.
moSegment &moSegment::operator=(moSegment &&other) noexcept {
	if (this == &other) {
		return *this;
	}
	DestroyParticleArray();
	segmentIndex = other.segmentIndex;
	particleKind = other.particleKind;
	surfaceIndex = other.surfaceIndex;
	decl = other.decl;
	segStartTime = other.segStartTime;
	segEndTime = other.segEndTime;
	secondsPerParticle[0] = other.secondsPerParticle[0];
	secondsPerParticle[1] = other.secondsPerParticle[1];
	count[0] = other.count[0];
	count[1] = other.count[1];
	particleCount = other.particleCount;
	loopCount = other.loopCount;
	soundVolume = other.soundVolume;
	soundFreqShift = other.soundFreqShift;
	flags = other.flags;
	lastTime = other.lastTime;
	activeCount = other.activeCount;
	freeList = other.freeList;
	usedHead = other.usedHead;
	usedTail = other.usedTail;
	usedCount = other.usedCount;
	headEndTime = other.headEndTime;
	tailEndTime = other.tailEndTime;
	particles = other.particles;
	arrayKind = other.arrayKind;
	arrayCount = other.arrayCount;
	// With particles null, the source's destructor frees nothing; otherwise both segments would
	// release the same array.
	other.freeList = other.usedHead = other.usedTail = other.particles = nullptr;
	other.usedCount = other.activeCount = 0;
	return *this;
}

moSegment::~moSegment() {
	DestroyParticleArray();
}

void moSegment::Destroy() {
	DestroyParticleArray();
	activeCount = 0;
}

// Releases the array and empties both lists. A second call does nothing more, which lets Init, the
// destructor and move assignment all call it freely.
void moSegment::DestroyParticleArray() {
	if (particles != nullptr) {
		// Every particle cleans up, live or not: a light particle gives its light back.
		for (int i = 0; i < arrayCount; i++) {
			particles->GetArrayEntry(i)->Destroy();
		}
		// Freed by the kind noted at allocation, which stays right even if particleKind has been
		// given another value since.
		VUZ_FreeParticles(arrayKind, particles);
	}
	particles = freeList = usedHead = usedTail = nullptr;
	arrayCount = 0;
	usedCount = 0;
	headEndTime = tailEndTime = 0.0f;
}

// The one place that checks decl and index. Null means there is no such template, and callers must
// test for it.
const moSegmentTemplate *moSegment::GetSegmentTemplate() const {
	if (decl == nullptr || segmentIndex < 0 || segmentIndex >= decl->GetNumSegmentTemplates()) {
		return nullptr;
	}
	return decl->GetSegmentTemplate(segmentIndex);
}

bool moSegment::Active() const {
	const moSegmentTemplate *st = GetSegmentTemplate();
	return st != nullptr && (st->flags & STFLAG_ENABLED) != 0 && (st->flags & STFLAG_HASPARTICLES) != 0 &&
	       usedHead != nullptr;
}

// Puts the segment in its starting state and picks its times. A missing template or effect leaves
// particleKind 0 and times of zero. It also zeroes the counts, so a trail segment has to be
// initialised before other segments add their share through CalcCounts.
void moSegment::Init(moVUZ *effect, const moDeclEffect *d, int index, float time) {
	// Instances are reused: an array left from the last effect is released, not dropped.
	DestroyParticleArray();
	lastTime = time;
	segmentIndex = index;
	flags = 0;
	decl = d;
	surfaceIndex = -1;
	particleCount = loopCount = 0;
	usedCount = activeCount = 0;
	soundVolume = 0.0f;
	soundFreqShift = 1.0f;
	secondsPerParticle[0] = secondsPerParticle[1] = 0.0f;
	count[0] = count[1] = 1.0f;
	segStartTime = segEndTime = 0.0f;
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr || effect == nullptr) {
		particleKind = 0;
		return;
	}
	particleKind = st->particleTemplate.GetType();
	InitTime(effect, st, effect->startTime);
	GetSecondsPerParticle(effect, st, &st->particleTemplate);
}

// Picks a random delay and length and counts both from t. With t 10, a delay of 0.5 and a length
// of 2, the segment runs from 10.5 to 12.5 and reports 2.5 to the effect, delay included.
void moSegment::InitTime(moVUZ *effect, const moSegmentTemplate *st, float t) {
	// Check returns early while this flag is set, so clearing it lets the segment run again.
	flags &= ~SFLAG_DONE;
	segStartTime = t + moRandom::flrand(st->startTime);
	segEndTime = segStartTime + moRandom::flrand(st->duration);
	// A sound only sets the effect's length when nothing about it repeats.
	if (st->segmentType == SEG_SOUND) {
		if (!(effect->flags & VUZ_LOOPING) && !st->GetSoundLooping()) {
			effect->SetDuration(segEndTime - t);
		}
		return;
	}
	effect->SetDuration(segEndTime - t);
}

// Picks new times for another run. A segment of infinite duration keeps its times and its done
// flag, so it is not started twice.
void moSegment::ResetTime(moVUZ *effect, float time) {
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr || (st->flags & STFLAG_INFINITE_DURATION) != 0) {
		return;
	}
	InitTime(effect, st, time);
}

// Moves the start on by a number of effect lengths: from 10.5, three runs of 2 seconds give 16.5.
// lastTime moves too, because the emitter resumes spawning from it.
void moSegment::Advance(moVUZ *effect, double runs) {
	segStartTime = static_cast<float>(segStartTime + runs * effect->duration);
	lastTime = segStartTime;
}

// Applies when the segment spans exactly the effect's duration. A segment from 10 to 12 then
// starts at 6, and as lastTime goes back too, the next Check of an emitter spawns from 6 up to the
// present, within the particle cap.
void moSegment::Rewind(moVUZ *effect) {
	if (segEndTime - segStartTime == effect->duration) {
		segStartTime -= 2.0f * effect->duration;
		lastTime = segStartTime;
	}
}

float moSegment::AttenuateDuration(const moVUZ *effect, const moSegmentTemplate *st) const {
	return (segEndTime - segStartTime) * effect->GetAttenuation(st);
}

// Fills count from the density times the spawn volume, or from the plain count when density.y is
// 0. For emitters and trails the count is a rate per second, so its reciprocal is the interval:
// counts of 10 and 50 give 0.1 and 0.02. Index 0 thus holds the longest interval and index 1 the
// shortest.
void moSegment::GetSecondsPerParticle(moVUZ *effect, const moSegmentTemplate *st, const moParticleTemplate *pt) {
	if (st->density.y != 0.0f) {
		float volume = 1.0f;
		if (pt != nullptr) {
			volume = pt->GetSpawnVolume(&effect->origin, &effect->endOrigin);
			volume = volume < MIN_SPAWN_VOLUME ? MIN_SPAWN_VOLUME
			                                   : (volume > MAX_SPAWN_VOLUME ? MAX_SPAWN_VOLUME : volume);
		}
		count[0] = st->density.x * volume;
		count[1] = st->density.y * volume;
		// A cap above 0 also brings in a floor of 1, so a thin density in a small volume still
		// yields a particle.
		if (st->particleCap > 0.0f) {
			for (float &c : count) {
				c = c < 1.0f ? 1.0f : (c < st->particleCap ? c : st->particleCap);
			}
		}
	} else {
		count[0] = st->count.x;
		count[1] = st->count.y;
	}
	if (st->segmentType == SEG_EMITTER || st->segmentType == SEG_TRAIL) {
		// A count of 0 is not divided by; the interval keeps its value and ValidateSpawnRates
		// brings it into range.
		if (count[0] > 0.0f) {
			secondsPerParticle[0] = 1.0f / count[0];
		}
		if (count[1] > 0.0f) {
			secondsPerParticle[1] = 1.0f / count[1];
		}
		ValidateSpawnRates();
	}
}

// Afterwards 0.002 <= shortest <= longest <= 300 holds, which CalcCounts needs for its division
// and AttenuateInterval for its clamp. The shortest is settled first because the longest is
// measured against it: 0 and 0.001 both become 0.002.
void moSegment::ValidateSpawnRates() {
	float &longest = secondsPerParticle[0];
	float &shortest = secondsPerParticle[1];
	// NaN counts as too short.
	if (!(shortest >= MIN_INTERVAL)) {
		shortest = MIN_INTERVAL;
	} else if (shortest > MAX_INTERVAL) {
		shortest = MAX_INTERVAL;
	}
	if (!(longest >= shortest)) {
		longest = shortest;
	} else if (longest > MAX_INTERVAL) {
		longest = MAX_INTERVAL;
	}
}

// Works out how many particles can be alive at once: particleCount for a single run, loopCount for
// a looping effect whose runs overlap. InitParticleArray later picks one of the two. Too low a
// figure shows up as missed spawns, not as an overrun.
void moSegment::CalcCounts(moVUZ *effect, float time) {
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr) {
		particleCount = loopCount = 0;
		return;
	}
	// A trail's counts are sums added by the segments that feed it, so they are not cleared here.
	// That way it does not matter whether the trail or its feeder is counted first.
	if (st->segmentType != SEG_TRAIL) {
		particleCount = loopCount = 0;
	}
	if (st->DetailCull() || particleKind == PTYPE_NONE) {
		return;
	}
	const int cap = ParticleCap();
	const moParticleTemplate &pt = st->particleTemplate;
	const double life = static_cast<double>(pt.GetMaxDuration()) + SPAWN_LOOKAHEAD;
	const double m = decl->GetMinDuration();
	const bool debris = particleKind == PTYPE_DEBRIS;
	float window = 0.0f;

	switch (st->segmentType) {
	case SEG_EMITTER:
		if (debris) {
			particleCount = loopCount = cap > 0 ? 1 : 0;
			break;
		} else {
			// Particles overlap for no longer than one lives or than the emitter runs, whichever
			// is less. With a maximum life of 1 second, a duration of 5 and an interval of 0.1,
			// the reach is 1.016, the window 1.032, and n is ceil(10.32) + 1 = 12.
			const double reach = std::fmin(life, static_cast<double>(st->duration.y));
			window = static_cast<float>(SPAWN_LOOKAHEAD + reach);
			const double n = std::ceil((SPAWN_LOOKAHEAD + reach) / secondsPerParticle[1]) + 1.0;
			particleCount = SegmentClampCount(n, cap);
			if (m > MIN_INTERVAL && life > m) {
				// Particles of earlier runs may still live when the effect repeats. With n 12, a
				// shortest effect length of 0.5 and a life of 1.016 this gives ceil(24.384) + 1 =
				// 26.
				loopCount = SegmentClampCount(std::ceil(n / m * life) + 1.0, cap);
			} else {
				loopCount = particleCount;
			}
		}
		break;
	case SEG_SPAWNER:
		if (debris) {
			particleCount = loopCount = cap > 0 ? 1 : 0;
		} else {
			const double n = std::ceil(static_cast<double>(count[1]));
			particleCount = SegmentClampCount(n, cap);
			if ((st->flags & STFLAG_INFINITE_DURATION) == 0 && m > MIN_INTERVAL && life > m) {
				// Room for the batch of each run that can still be alive: 8 particles, a life of
				// 1.016 and an effect length of 0.5 give 8 * (3 + 1) + 1 = 33.
				loopCount = SegmentClampCount(n * (std::ceil(life / m) + 1.0) + 1.0, cap);
			} else {
				loopCount = particleCount;
			}
		}
		break;
	case SEG_DECAL:
	case SEG_LIGHT:
		particleCount = loopCount = cap > 0 ? 1 : 0;
		break;
	case SEG_TRAIL:
		break;
	default:
		particleCount = loopCount = 0;
		break;
	}

	// Each particle of this segment may feed a trail, so the trail needs room in proportion. A
	// spawner passes a window of 0 because its particles are born together.
	if ((st->flags & STFLAG_HASPARTICLES) != 0 &&
	    (st->segmentType == SEG_EMITTER || st->segmentType == SEG_SPAWNER)) {
		CalcTrailCounts(effect, st, st->segmentType == SEG_EMITTER ? window : 0.0f);
	}
	// The effect has to last until a particle born at the segment's very end has died, hence the
	// maximum particle life on top.
	if ((effect->flags & VUZ_LOOPING) == 0) {
		effect->SetDuration(segEndTime - time + pt.GetMaxDuration());
	}
}

// Hands this segment's counts to its trail segment. An index out of range, or one that names this
// segment itself, is ignored.
void moSegment::CalcTrailCounts(moVUZ *effect, const moSegmentTemplate *st, float window) {
	const int t = st->trailSegmentIndex;
	if (t < 0 || t >= effect->segments.Num() || &effect->segments[t] == this) {
		return;
	}
	effect->segments[t].AddToParticleCount(effect, particleCount, loopCount, window);
}

// Adds room for the trail particles that the given number of parents can have alive. Twelve
// parents, a window of 1.032 and an interval of 0.1 give r = ceil(10.48) = 11, so 12 * 12 = 144
// are added. The sum is clamped at each call, so many feeders cannot push it past the cap.
void moSegment::AddToParticleCount(moVUZ *, int addParticles, int addLoops, float window) {
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr) {
		return;
	}
	const int cap = ParticleCap();
	const double longest = std::fmax(static_cast<double>(st->particleTemplate.GetMaxDuration()), window);
	const double r = std::ceil((longest + SPAWN_LOOKAHEAD) / std::fmax(MIN_INTERVAL, secondsPerParticle[1]));
	particleCount = SegmentClampCount(static_cast<double>(particleCount) + addParticles * (r + 1.0), cap);
	loopCount = SegmentClampCount(static_cast<double>(loopCount) + addLoops * (r + 1.0), cap);
}

void moSegment::InitParticles(moVUZ *effect) {
	InitParticleArray(effect);
	activeCount = 0;
}

// Replaces any old array with one of the size CalcCounts found and threads all entries onto the
// free list in array order. With a count of 0 particles stays null, and GetFreeParticle tries
// again at the next spawn.
void moSegment::InitParticleArray(moVUZ *effect) {
	DestroyParticleArray();
	const int cap = ParticleCap();
	int n = effect != nullptr && (effect->flags & VUZ_LOOPING) != 0 ? loopCount : particleCount;
	// The counts were clamped when they were computed, but the variable behind the cap may have
	// been lowered since.
	if (n > cap) {
		common->Warning("^4VUZ:^1 '%s' exceeded particle cap (%d > %d), clamping", SegmentDeclName(decl), n, cap);
		n = cap;
	}
	if (n > 0) {
		arrayKind = particleKind;
		arrayCount = n;
		particles = VUZ_AllocParticles(arrayKind, n);
		for (int i = 0; i < n; i++) {
			particles->GetArrayEntry(i)->next = i + 1 < n ? particles->GetArrayEntry(i + 1) : nullptr;
		}
		freeList = particles;
		return;
	}
	const moSegmentTemplate *st = GetSegmentTemplate();
	Trace("VUZ spawn init: decl=%s segType=%d pType=%d handle=%d particleCount=%d loopCount=%d (clamped<=0)\n",
	      SegmentDeclName(decl), st != nullptr ? st->segmentType : -1, st != nullptr ? particleKind : -1, segmentIndex,
	      particleCount, loopCount);
}

// Takes a particle off the free list, making the array on first use. Null means that no array
// could be made or that every particle is in use. The result belongs to neither list until
// LinkUsedParticle is called.
moParticle *moSegment::GetFreeParticle(moVUZ *effect) {
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr) {
		return nullptr;
	}
	if (particles == nullptr) {
		InitParticleArray(effect);
		if (particles == nullptr) {
			return nullptr;
		}
	}
	moParticle *p;
	// A temporary segment lives in the first entry alone: each spawn takes it over even if it is
	// still live, and LinkUsedParticle then makes it the whole used list.
	if ((st->flags & STFLAG_TEMPORARY) != 0) {
		p = particles;
		// The reused particle leaves the free list, or retiring it would link it to itself.
		if (freeList == p) {
			freeList = p->next;
		}
	} else {
		p = freeList;
		if (p == nullptr) {
			return nullptr;
		}
		freeList = p->next;
	}
	p->next = nullptr;
	return p;
}

// Puts a spawned particle on the used list in one of three ways: as its sole entry, at the front,
// or sorted by rising endTime. The sorted form is what lets UpdateSimpleParticles stop at the
// first particle that is still alive.
void moSegment::LinkUsedParticle(const moSegmentTemplate *st, moParticle *p) {
	const float e = p->endTime;
	if ((st->flags & STFLAG_TEMPORARY) != 0) {
		p->next = nullptr;
		usedHead = usedTail = p;
		usedCount = 1;
		headEndTime = tailEndTime = e;
		return;
	}
	// UpdateGenericParticles visits the complete list, so complex segments can do without order
	// and take the cheap insert at the front. The two linked kinds are kept sorted all the same.
	if ((st->flags & STFLAG_COMPLEX) != 0 && particleKind != PTYPE_LINKED && particleKind != PTYPE_ORIENTEDLINKED) {
		p->next = usedHead;
		usedHead = p;
		if (usedTail == nullptr) {
			usedTail = p;
		}
		usedCount++;
		headEndTime = e;
		return;
	}
	if (usedTail != nullptr) {
		if ((st->flags & STFLAG_INFINITE_DURATION) != 0) {
			tailEndTime = usedTail->endTime;
		}
		// The common case: a particle that outlives the tail is appended without a walk. An equal
		// end time fails this test and takes the walk below.
		if (vuz_particleListEarlyOut.GetBool() && e > tailEndTime) {
			p->next = nullptr;
			usedTail->next = p;
			usedTail = p;
			tailEndTime = e;
		} else {
			// Finds the first entry that ends no sooner than the new one. With ends 1, 2 and 4, a
			// particle ending at 3 goes before the 4; one ending at 4 also goes before it, so the
			// tail stays as it is.
			moParticle *prev = nullptr;
			moParticle *cur = usedHead;
			while (cur != nullptr && cur->endTime < e) {
				prev = cur;
				cur = cur->next;
			}
			if (cur == nullptr) {
				p->next = nullptr;
				usedTail->next = p;
				usedTail = p;
				tailEndTime = e;
			} else {
				p->next = cur;
				if (prev == nullptr) {
					usedHead = p;
				} else {
					prev->next = p;
				}
			}
		}
	} else {
		p->next = nullptr;
		usedHead = usedTail = p;
		tailEndTime = e;
	}
	usedCount++;
	// headEndTime mirrors the first entry, so it changes just when the new particle became the
	// head.
	if (usedHead == p) {
		headEndTime = e;
	}
}

// Spawns one particle born at the given time, which may lie before or ahead of the current frame.
// Returns null when none is free.
moParticle *moSegment::SpawnParticle(moVUZ *effect, const moSegmentTemplate *st, float time, const kaVec3 &offset,
                                     const kaMat3 &axis) {
	moParticle *p = GetFreeParticle(effect);
	if (p == nullptr) {
		Trace("VUZ spawn miss: decl=%s segType=%d handle=%d birth=%.4f freeHead=null particleCount=%d loopCount=%d\n",
		      SegmentDeclName(decl), st->segmentType, segmentIndex, time, particleCount, loopCount);
		return nullptr;
	}
	p->FinishSpawn(effect, this, time, time, offset, axis);
	VUZ_AddSpawned(1);
	Trace("VUZ spawn ok: decl=%s segType=%d pType=%d handle=%d birth=%.4f end=%.4f dur=%.4f fraction=%.4f\n",
	      SegmentDeclName(decl), st->segmentType, particleKind, segmentIndex, time, p->endTime, p->endTime - p->startTime,
	      time);
	// Has to follow FinishSpawn, because the place in the list depends on endTime.
	LinkUsedParticle(st, p);
	return p;
}

// Spawns a batch with one shared birth time. What tells the particles apart is the fraction i / n,
// which stays below 1: four particles get 0, 0.25, 0.5 and 0.75.
void moSegment::SpawnParticles(moVUZ *effect, const moSegmentTemplate *st, float time, int n) {
	if (n <= 0) {
		return;
	}
	const kaVec3 zero(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < n; i++) {
		moParticle *p = GetFreeParticle(effect);
		if (p == nullptr) {
			Trace("VUZ spawn batch miss: decl=%s segType=%d handle=%d birth=%.4f idx=%d count=%d freeHead=null "
			      "particleCount=%d loopCount=%d\n",
			      SegmentDeclName(decl), st->segmentType, segmentIndex, time, i, n, particleCount, loopCount);
			// Nothing is retired during the batch, so after one miss the rest would miss as well.
			return;
		}
		const float f = static_cast<float>(i) / static_cast<float>(n);
		p->FinishSpawn(effect, this, time, f, zero, mat3_identity);
		VUZ_AddSpawned(1);
		Trace("VUZ spawn batch ok: decl=%s segType=%d pType=%d handle=%d birth=%.4f idx=%d count=%d end=%.4f "
		      "dur=%.4f fraction=%.4f\n",
		      SegmentDeclName(decl), st->segmentType, particleKind, segmentIndex, time, i, n, p->endTime,
		      p->endTime - p->startTime, f);
		LinkUsedParticle(st, p);
	}
}

// Blends from the longest interval at scale 0 to the shortest at scale 1, then divides by the
// attenuation, so a weaker effect emits less often. Intervals of 0.1 and 0.02 at scale 0.5 give
// 0.06; an attenuation of 0.25 makes that 0.24.
float moSegment::AttenuateInterval(const moVUZ *effect, const moSegmentTemplate *st) const {
	const float longest = secondsPerParticle[0];
	const float shortest = secondsPerParticle[1];
	float i = SegmentLerp(longest, shortest, SegmentScaleFraction());
	i = i < shortest ? shortest : (i > longest ? longest : i);
	if ((st->flags & STFLAG_ATTENUATE_EMITTER) == 0) {
		return i;
	}
	float a = effect->GetAttenuation(st);
	if ((st->flags & STFLAG_INVERSE_ATTENUATE) != 0) {
		a = 1.0f - a;
	}
	// Dividing by an attenuation near zero would give a huge interval, so a fixed one second is
	// used; NaN ends up here too.
	if (!(a >= MIN_INTERVAL)) {
		return 1.0f;
	}
	const float r = i / a;
	return r > 1.1920929e-7f ? r : 1.1920929e-7f;
}

// The scale lowers the top of the random range, not the result: 4 to 10 at scale 0.5 draws from 4
// to 7. Attenuation comes after the clamp and can take the count below lo, even to 0.
float moSegment::AttenuateCount(const moVUZ *effect, const moSegmentTemplate *st, float lo, float hi) const {
	float c = moRandom::flrand(lo, SegmentLerp(lo, hi, SegmentScaleFraction()));
	c = c < lo ? lo : (c > hi ? hi : c);
	if ((st->flags & STFLAG_ATTENUATE_EMITTER) != 0) {
		const float a = effect->GetAttenuation(st);
		c *= (st->flags & STFLAG_INVERSE_ATTENUATE) != 0 ? 1.0f - a : a;
	}
	return c;
}

// Does the segment's work that is due at this time. True means nothing more is to come from it,
// false that it wants to be called again. One-shot types act once and set SFLAG_DONE; an emitter
// sets it when its last stretch has been covered.
bool moSegment::Check(moVUZ *effect, float time, float) {
	const float previous = lastTime;
	// For an emitter lastTime holds the next spawn time, so that branch restores or replaces this
	// value before it returns.
	lastTime = time;
	const bool done = (flags & SFLAG_DONE) != 0;
	if (done || effect->GetStopped()) {
		return true;
	}
	if (time < segStartTime) {
		return false;
	}
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr || (st->flags & STFLAG_ENABLED) == 0 || st->DetailCull()) {
		return true;
	}
	const kaVec3 zero(0.0f, 0.0f, 0.0f);

	switch (st->segmentType) {
	case SEG_EFFECT:
		PlayEffect(effect, st, time);
		break;
	case SEG_EMITTER: {
		if (particleKind == PTYPE_NONE) {
			return true;
		}
		// The last check spawned ahead of the clock, so previous can lie in the future and this
		// difference can be negative.
		if (!(effect->currentTime - previous > MIN_INTERVAL)) {
			// The next spawn time is kept: the grid goes on from it at the next check.
			lastTime = previous;
			return false;
		}
		const float interval = AttenuateInterval(effect, st);
		// When the segment's end is within reach, the stretch is extended right up to it. With an
		// end of 12 and a time of 11.99, 11.998 <= 12.006 holds, so this check covers the
		// remainder and marks the segment done.
		const float end = segEndTime - MIN_INTERVAL <= time + SPAWN_LOOKAHEAD ? segEndTime : time + SPAWN_LOOKAHEAD;
		float b = previous;
		if (previous < segStartTime && interval > 0.0f) {
			// Steps in whole intervals to the first grid point not before the start: from 9.95
			// with an interval of 0.1 and a start of 10, b becomes 10.05.
			b += std::ceil((segStartTime - previous) / interval) * interval;
		}
		// Iterations count against the cap, not spawns: with an empty free list, or a time so large
		// that adding the interval leaves it unchanged, the loop still ends.
		const int cap = ParticleCap();
		int tried = 0;
		while (b < end && tried < cap) {
			SpawnParticle(effect, st, b, zero, mat3_identity);
			tried++;
			const float nb = b + interval;
			if (nb == b) {
				break;
			}
			b = nb;
		}
		if (tried >= cap && cap > 0 && b < end && vuz_debug.GetInteger() > 0) {
			common->Warning("^4VUZ:^1 spawn service cap hit for '%s' segment %d", SegmentDeclName(decl), segmentIndex);
		}
		if (end >= segEndTime - MIN_INTERVAL) {
			flags |= SFLAG_DONE;
		}
		// Keeps the next grid point rather than the time of the check, so spacing stays even
		// whatever the frame rate.
		lastTime = b;
		return (flags & SFLAG_DONE) != 0;
	}
	case SEG_SPAWNER:
		if (particleKind != PTYPE_NONE) {
			const float c = AttenuateCount(effect, st, count[0], count[1]);
			// Born at segStartTime, not at the time of the check, so a late frame does not shift
			// the batch. The fraction is dropped: 3.9 spawns 3.
			SpawnParticles(effect, st, segStartTime, SegmentClampCount(std::trunc(static_cast<double>(c)), ParticleCap()));
		}
		break;
	case SEG_TRAIL:
	case SEG_DELAY:
		break;
	case SEG_SOUND: {
		kaSoundEmitter *emitter = effect->GetReferenceSound();
		if (emitter != nullptr && st->soundShader != nullptr) {
			// Volume and frequency shift are drawn before UpdateSoundEmitter, which is handed this
			// segment along with the template.
			soundVolume = moRandom::flrand(st->volume);
			soundFreqShift = moRandom::flrand(st->freqShift);
			effect->UpdateSoundEmitter(st, this);
			const float diversity = moRandom::flrand(0.0f, 1.0f);
			if (st->GetSoundLooping()) {
				// InitTime leaves this flag alone and Init clears it, so a repeated run does not
				// start a looping sound on top of itself.
				if ((flags & SFLAG_SOUND_LOOP_STARTED) == 0) {
					// The index plus one gives each segment of the effect a number of its own,
					// beginning at 1.
					emitter->StartSound(st->soundShader, segmentIndex + 1, diversity, SSF_LOOPING);
					flags |= SFLAG_SOUND_LOOP_STARTED;
				}
			} else {
				emitter->StartSound(st->soundShader, segmentIndex + 1, diversity, 0);
			}
		}
		break;
	}
	case SEG_DECAL: {
		const kaCVar *decals = cvarSystem != nullptr ? cvarSystem->Find("g_decals") : nullptr;
		// If the variable does not exist, decals count as switched on.
		if (decals == nullptr || decals->GetInteger() != 0) {
			CreateDecal(effect, segStartTime);
		}
		break;
	}
	case SEG_LIGHT:
		InitLight(effect, st, segStartTime);
		break;
	case SEG_DOUBLEVISION:
	case SEG_SHAKE:
	case SEG_TUNNEL:
		if (VUZ_GameLoaded()) {
			const float strength = effect->GetOriginAttenuation(st);
			// The kind goes over as an offset from SEG_DOUBLEVISION, so the order of these
			// enumerators matters to the receiver.
			VUZ_GameStartScreenEffect(st->segmentType - SEG_DOUBLEVISION, segStartTime + AttenuateDuration(effect, st),
			                          strength > 0.0f ? strength : 0.0f);
		}
		break;
	default:
		// At this point done is false, so an unknown type keeps asking to be called and is never
		// marked as finished.
		return done;
	}
	flags |= SFLAG_DONE;
	return true;
}

// Starts one child effect, picked at random, at this effect's origin and axis. Check marks the
// segment done even when the conditions here prevent it, so the child is not tried again later in
// the run.
void moSegment::PlayEffect(moVUZ *effect, const moSegmentTemplate *st, float) {
	const int n = st->numEffects < MAX_SEGMENT_EFFECTS ? st->numEffects : MAX_SEGMENT_EFFECTS;
	if (n <= 0 || !VUZ_GameLoaded() || (effect->flags & VUZ_IN_CONNECTED_AREA) == 0) {
		return;
	}
	const moDeclEffect *child = st->effects[moRandom::irand(0, n - 1)];
	if (child != nullptr) {
		VUZ_GamePlayEffect(child, effect->origin, effect->axis);
	}
}

// Builds a square facing along one axis of the effect and projects it onto the world. The render
// world comes from the effect, or from the session if the effect has none.
void moSegment::CreateDecal(moVUZ *effect, float time) {
	if (!vuz_render.GetBool()) {
		return;
	}
	kaRenderWorld *world = effect->renderWorld;
	if (world == nullptr && session != nullptr) {
		world = session->gameRenderWorld;
	}
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (world == nullptr || st == nullptr || st->segmentType != SEG_DECAL || st->particleTemplate.material == nullptr) {
		return;
	}

	kaVec4 tint(1.0f, 1.0f, 1.0f, 1.0f);
	kaVec3 size(16.0f, 16.0f, 0.0f);
	kaVec3 rotation(0.0f, 0.0f, 0.0f);
	// A particle is spawned for the sake of its size and rotation, which come from the template.
	// If none is free, the defaults above stand.
	const moParticle *p = SpawnParticle(effect, st, time, kaVec3(0.0f, 0.0f, 0.0f), mat3_identity);
	if (p != nullptr) {
		p->GetSpawnInfo(tint, size, rotation);
	}

	const int k = st->decalAxis < 0 ? 0 : (st->decalAxis > 2 ? 2 : st->decalAxis);
	const kaVec3 d = effect->axis[k];
	const float lengthSqr = d.LengthSqr();
	// A zero-length axis has no direction, and SegmentRSqrt needs a positive input. NaN fails the
	// test as well.
	if (!(lengthSqr > 1e-8f)) {
		return;
	}
	const kaVec3 n = -d * SegmentRSqrt(lengthSqr);

	// The first in-plane axis is horizontal, or x when the normal is vertical.
	kaVec3 a1(1.0f, 0.0f, 0.0f);
	const float h = n.x * n.x + n.y * n.y;
	if (h > 0.0f) {
		const float s = 1.0f / std::sqrt(h);
		a1.Set(-n.y * s, n.x * s, 0.0f);
	}
	const kaVec3 a2 = n.Cross(a1);
	const float angle = rotation.x;
	const float c = kaMath::Cos16(angle);
	const float s = kaMath::Sin16(angle);
	// Used as half the side, so the default of 16 makes a square 32 units wide.
	const float half = size.x;
	const kaVec3 u = (a1 * c + a2 * s) * half;
	const kaVec3 v = (a2 * c - a1 * s) * half;
	const kaVec3 centre = effect->origin + n * 8.0f;

	kaFixedWinding w;
	// Each row holds the signs for u and v, then the two texture coordinates. The rows go round
	// the square in order, as a winding requires.
	const float corner[4][4] = {{1, 1, 1, 1}, {-1, 1, 0, 1}, {-1, -1, 0, 0}, {1, -1, 1, 0}};
	w.SetNumPoints(4);
	for (int i = 0; i < 4; i++) {
		const kaVec3 pt = centre + u * corner[i][0] + v * corner[i][1];
		w[i].Set(pt.x, pt.y, pt.z, corner[i][2], corner[i][3]);
	}
	// Milliseconds within what an int holds, whatever time the segment was handed.
	const double ms = time * 1000.0f;
	const int startMs = !(ms > -2147483648.0) ? INT32_MIN : (ms >= 2147483647.0 ? INT32_MAX : static_cast<int>(ms));
	// The square lies 8 units to one side of the origin and the projection point 8 units to the
	// other, so the surface at the origin falls between them.
	world->ProjectDecalOntoWorld(w, effect->origin - n * 8.0f, true, 8.0f, st->particleTemplate.material, startMs);
}

// A light segment holds a single particle. If one is already live it is kept, so a repeated run
// does not stack lights.
void moSegment::InitLight(moVUZ *effect, const moSegmentTemplate *st, float time) {
	if (usedHead == nullptr) {
		moParticle *p = SpawnParticle(effect, st, time, kaVec3(0.0f, 0.0f, 0.0f), mat3_identity);
		if (p != nullptr) {
			p->InitLight(effect, st, time);
		}
	}
	activeCount = 1;
}

// Shows the light for this frame and retires it once its time is up. Infinite and looping lights
// are not retired here, even past endTime.
void moSegment::HandleLight(moVUZ *effect, const moSegmentTemplate *st, float time) {
	if (st == nullptr || (st->flags & STFLAG_ENABLED) == 0 || usedHead == nullptr) {
		return;
	}
	moParticle *p = usedHead;
	if ((st->flags & STFLAG_INFINITE_DURATION) != 0) {
		p->PresentLight(effect, &st->particleTemplate, time, true);
		return;
	}
	const bool looping = st->GetSoundLooping();
	p->PresentLight(effect, &st->particleTemplate, time, looping);
	if (!looping && time >= p->endTime - MIN_INTERVAL) {
		// The light is the sole entry of the used list, so the list can be emptied outright
		// instead of unlinking one particle.
		p->Destroy();
		p->next = freeList;
		freeList = p;
		usedHead = usedTail = nullptr;
		usedCount = activeCount = 0;
	}
}

// Per-frame work that depends on the segment's type, apart from ageing particles. Nothing happens
// before the segment's start.
void moSegment::Handle(moVUZ *effect, float now) {
	if (now < segStartTime) {
		return;
	}
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr) {
		return;
	}
	switch (st->segmentType) {
	case SEG_EMITTER:
	case SEG_SPAWNER:
		// Live particles took the end point at an earlier position, so they are refreshed when it
		// has moved and their template uses it.
		if ((effect->flags & VUZ_ENDORIGIN_MOVED) != 0 && st->particleTemplate.UsesEndOrigin()) {
			for (moParticle *p = usedHead; p != nullptr; p = p->next) {
				p->Refresh(effect, st, &st->particleTemplate);
			}
		}
		break;
	case SEG_SOUND:
		effect->UpdateSoundEmitter(st, this);
		break;
	case SEG_LIGHT:
		if ((st->flags & STFLAG_ENABLED) != 0) {
			HandleLight(effect, st, now);
		}
		break;
	default:
		break;
	}
}

// Ages the segment by one frame and returns whether particles are still live. Handle runs first,
// so a light that expires in it is already off the list when the particles are walked.
bool moSegment::UpdateParticles(moVUZ *effect, float now) {
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr || (st->flags & STFLAG_ENABLED) == 0) {
		return false;
	}
	Handle(effect, now);
	// A stopped effect takes the generic path even for simple particles, because the simple one
	// knows nothing of stopping and would let them live out their time.
	if (effect->GetStopped() || (st->flags & STFLAG_COMPLEX) != 0) {
		UpdateGenericParticles(effect, st, now);
	} else {
		UpdateSimpleParticles(now);
	}
	if (vuz_speeds.GetInteger() != 0) {
		if (activeCount > 0) {
			moVUZManagerLocal::mPerfCounters.particles += activeCount;
		}
		moVUZManagerLocal::mPerfCounters.segments++;
	}
	return usedHead != nullptr;
}

// Gives a particle back to the free list. The caller must have read p->next and unlinked p
// beforehand, since next is overwritten here and neither usedHead nor usedTail is adjusted.
void moSegment::Retire(moParticle *p) {
	p->next = freeList;
	freeList = p;
	p->Destroy();
	usedCount--;
}

void moSegment::UpdateSimpleParticles(float now) {
	if (vuz_particleListEarlyOut.GetBool()) {
		// The cached end time spares a look at the particles in frames where none expires. With
		// ends 1.0, 1.5 and 3.0 and now at 1.499, the first two go and headEndTime becomes 3.0.
		if (usedHead != nullptr && now >= headEndTime - MIN_INTERVAL) {
			while (usedHead != nullptr && now >= usedHead->endTime - MIN_INTERVAL) {
				moParticle *p = usedHead;
				usedHead = p->next;
				Retire(p);
			}
			if (usedHead == nullptr) {
				usedTail = nullptr;
			} else {
				headEndTime = usedHead->endTime;
			}
		}
		// Particles are not updated one by one on this path, so all that remain count as active.
		activeCount = usedCount;
		return;
	}
	// Without the early out the whole list is walked and each survivor is updated; Update's return
	// value is added to the active count.
	const moSegmentTemplate *st = GetSegmentTemplate();
	const moParticleTemplate *pt = st != nullptr ? &st->particleTemplate : nullptr;
	activeCount = 0;
	moParticle *prev = nullptr;
	moParticle *p = usedHead;
	while (p != nullptr) {
		moParticle *following = p->next;
		if (p->endTime - MIN_INTERVAL > now) {
			activeCount += p->Update(pt, now);
			prev = p;
		} else {
			if (prev == nullptr) {
				usedHead = following;
			} else {
				prev->next = following;
			}
			Retire(p);
		}
		p = following;
	}
	// prev is the last survivor, or null if none is left, which makes the list properly empty.
	usedTail = prev;
	headEndTime = usedHead != nullptr ? usedHead->endTime : 0.0f;
	tailEndTime = usedTail != nullptr ? usedTail->endTime : 0.0f;
}

// Ages particles that need physics, timeout effects or smoke, in any list order. Each is first
// judged, then may emit smoke, and is then retired or updated.
void moSegment::UpdateGenericParticles(moVUZ *effect, const moSegmentTemplate *st, float now) {
	activeCount = 0;
	const moParticleTemplate *pt = &st->particleTemplate;
	const bool stopped = effect->GetStopped();
	const bool constant = (st->flags & STFLAG_INFINITE_DURATION) != 0;
	moSegment *smoke = nullptr;
	if (st->GetSmoker() && st->trailSegmentIndex >= 0 && st->trailSegmentIndex < effect->segments.Num()) {
		smoke = &effect->segments[st->trailSegmentIndex];
	}
	moParticle *prev = nullptr;
	moParticle *p = usedHead;
	while (p != nullptr) {
		// Read before anything else, because Retire points p->next into the free list.
		moParticle *following = p->next;
		if (following != nullptr && vuz_particlePrefetch.GetBool()) {
			__builtin_prefetch(following);
		}
		bool dies;
		if (constant) {
			p->RunPhysics(effect, st, now);
			// Particles of infinite duration ignore endTime and go when the effect is stopped.
			dies = stopped;
		} else if (now >= p->endTime - MIN_INTERVAL) {
			p->CheckTimeoutEffect(effect, st, now);
			dies = true;
		} else {
			// RunPhysics stands first so that it runs even in a stopped effect, where particles
			// with PTFLAG_PERSIST go on until their own end.
			dies = p->RunPhysics(effect, st, now) || (stopped && (p->flags & PTFLAG_PERSIST) == 0);
		}
		if (smoke != nullptr) {
			// Comes before Retire, so a dying particle still leaves its last smoke while its state
			// is intact.
			p->EmitSmokeParticles(effect, smoke, pt, now);
		}
		if (dies) {
			if (prev == nullptr) {
				usedHead = following;
			} else {
				prev->next = following;
			}
			Retire(p);
		} else {
			activeCount += p->Update(pt, now);
			prev = p;
		}
		p = following;
	}
	usedTail = usedHead;
	while (usedTail != nullptr && usedTail->next != nullptr) {
		usedTail = usedTail->next;
	}
	headEndTime = usedHead != nullptr ? usedHead->endTime : 0.0f;
	tailEndTime = usedTail != nullptr ? usedTail->endTime : 0.0f;
}
