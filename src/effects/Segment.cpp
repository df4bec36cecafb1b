#include "effects/Segment.h"

#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "lib/math/Random.h"

const moSegmentTemplate *moSegment::GetSegmentTemplate() const {
	if (decl == nullptr || segmentIndex < 0 || segmentIndex >= decl->GetNumSegmentTemplates()) {
		return nullptr;
	}
	return decl->GetSegmentTemplate(segmentIndex);
}

void moSegment::Init(moVUZ *effect, const moDeclEffect *d, int index, float time) {
	lastTime = time;
	segmentIndex = index;
	flags = 0;
	decl = d;
	activeCount = 0;
	soundVolume = 0.0f;
	soundFreqShift = 1.0f;
	segStartTime = segEndTime = 0.0f;
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st != nullptr && effect != nullptr) {
		InitTime(effect, st, effect->startTime);
	}
}

void moSegment::InitTime(moVUZ *effect, const moSegmentTemplate *st, float t) {
	flags &= ~1u;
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

void moSegment::CalcCounts(moVUZ *, float) {}

void moSegment::InitParticles(moVUZ *) {}

void moSegment::Check(moVUZ *, float, float) {}

bool moSegment::UpdateParticles(moVUZ *, float) {
	return false;
}

void moSegment::ResetTime(moVUZ *effect, float time) {
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr || (st->flags & STFLAG_INFINITE_DURATION) != 0) {
		return;
	}
	InitTime(effect, st, time);
}

void moSegment::Advance(moVUZ *effect, double runs) {
	segStartTime = static_cast<float>(segStartTime + runs * effect->duration);
	lastTime = segStartTime;
}

void moSegment::Rewind(moVUZ *effect) {
	if (segEndTime - segStartTime == effect->duration) {
		segStartTime -= 2.0f * effect->duration;
		lastTime = segStartTime;
	}
}

void moSegment::Destroy() {
	activeCount = 0;
}

bool moSegment::Active() const {
	return false;
}

void moSegment::AllocateSurface(moVUZ *, kaRenderModel *) {}

void moSegment::ClearSurface(moVUZ *, kaRenderModel *) {}

bool moSegment::Render(moVUZ *, kaRenderModel *, const viewDef_s *, float) {
	return false;
}

void moSegment::RenderTrail(moVUZ *, kaRenderModel *, const viewDef_s *, float) {}
