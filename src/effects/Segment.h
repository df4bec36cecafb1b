#pragma once

#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

// One segment of a running effect: its clock within the effect's run, the particles it may need
// (allocated once, as one array of its particle kind), what it starts when its time comes (the
// particles of emitters and spawners, a child effect, a sound, a decal, a light or a screen
// effect), and the retiring of dead particles. Every particle of the array is on either the free
// list or the used list; the used list is sorted by end time, earliest first, except for the
// unsorted head inserts of full-update segments.
//
// Drawing (SegmentDraw.cpp): each segment with particles owns one bounded triangle surface of the
// effect's runtime model, and the next one for motion trails, refilled for every view.

class kaRenderModel;
class moDeclEffect;
class moParticle;
class moParticleTemplate;
class moSegmentTemplate;
class moVUZ;
struct renderEffect_s;

// Segment state flags.
enum : unsigned int {
	SFLAG_DONE = 0x1,
	SFLAG_SOUND_LOOP_STARTED = 0x2,
	SFLAG_HAS_TRAIL_SURFACE = 0x4
};

class moSegment {
public:
	moSegment() = default;
	// The particle array is owned: a segment moves, it is never copied.
	moSegment(const moSegment &) = delete;
	moSegment &operator=(const moSegment &) = delete;
	moSegment(moSegment &&other) noexcept { *this = static_cast<moSegment &&>(other); }
	moSegment &operator=(moSegment &&other) noexcept;
	~moSegment();

	const moSegmentTemplate *GetSegmentTemplate() const;
	bool Active() const;

	void Init(moVUZ *effect, const moDeclEffect *decl, int index, float time);
	void CalcCounts(moVUZ *effect, float time);
	void InitParticles(moVUZ *effect);
	// True when nothing more starts in this run.
	bool Check(moVUZ *effect, float time, float ignored);
	// True while the segment has live particles.
	bool UpdateParticles(moVUZ *effect, float now);
	void ResetTime(moVUZ *effect, float time);
	// By that many runs of the effect.
	void Advance(moVUZ *effect, double runs = 1.0);
	void Rewind(moVUZ *effect);
	// Releases the particle array.
	void Destroy();

	float AttenuateDuration(const moVUZ *effect, const moSegmentTemplate *st) const;
	void GetSecondsPerParticle(moVUZ *effect, const moSegmentTemplate *st, const moParticleTemplate *pt);
	void ValidateSpawnRates();
	void CalcTrailCounts(moVUZ *effect, const moSegmentTemplate *st, float window);
	void AddToParticleCount(moVUZ *effect, int particles, int loops, float window);
	void InitParticleArray(moVUZ *effect);
	moParticle *GetFreeParticle(moVUZ *effect);
	void LinkUsedParticle(const moSegmentTemplate *st, moParticle *p);
	moParticle *SpawnParticle(moVUZ *effect, const moSegmentTemplate *st, float time, const kaVec3 &offset,
	                          const kaMat3 &axis);
	void SpawnParticles(moVUZ *effect, const moSegmentTemplate *st, float time, int n);
	float AttenuateInterval(const moVUZ *effect, const moSegmentTemplate *st) const;
	float AttenuateCount(const moVUZ *effect, const moSegmentTemplate *st, float lo, float hi) const;
	void PlayEffect(moVUZ *effect, const moSegmentTemplate *st, float time);
	void CreateDecal(moVUZ *effect, float time);
	void InitLight(moVUZ *effect, const moSegmentTemplate *st, float time);
	void HandleLight(moVUZ *effect, const moSegmentTemplate *st, float time);
	void Handle(moVUZ *effect, float now);
	void UpdateSimpleParticles(float now);
	void UpdateGenericParticles(moVUZ *effect, const moSegmentTemplate *st, float now);

	void AllocateSurface(moVUZ *effect, kaRenderModel *model);
	void ClearSurface(moVUZ *effect, kaRenderModel *model);
	void Render(moVUZ *effect, const renderEffect_s *parms, kaRenderModel *model, float time);
	void RenderTrail(moVUZ *effect, const renderEffect_s *parms, kaRenderModel *model, float time);
	void RenderMotion(moVUZ *effect, const renderEffect_s *parms, kaRenderModel *model, moParticleTemplate *pt,
	                  float time);

	// vuz_maxParticles within what one segment may hold.
	static int ParticleCap();
	// Trace lines printed so far in the process; at most 256 ever are.
	static int TraceLinesPrinted();

	int segmentIndex = 0;
	int particleKind = 0;
	int surfaceIndex = -1;
	const moDeclEffect *decl = nullptr;
	float segStartTime = 0.0f;
	float segEndTime = 0.0f;
	float secondsPerParticle[2] = {0.0f, 0.0f};
	float count[2] = {1.0f, 1.0f};
	int particleCount = 0;
	int loopCount = 0;
	float soundVolume = 0.0f;
	float soundFreqShift = 1.0f;
	unsigned int flags = 0;
	float lastTime = 0.0f;
	int activeCount = 0;
	moParticle *freeList = nullptr;
	moParticle *usedHead = nullptr;
	moParticle *usedTail = nullptr;
	int usedCount = 0;
	float headEndTime = 0.0f;
	float tailEndTime = 0.0f;
	moParticle *particles = nullptr;

private:
	void InitTime(moVUZ *effect, const moSegmentTemplate *st, float t);
	void DestroyParticleArray();
	// Unlinks nothing: puts a dead particle at the head of the free list and lets it clean up.
	void Retire(moParticle *p);
	// The kind the array was made of, so it is released as that kind.
	int arrayKind = 0;
	int arrayCount = 0;
};
