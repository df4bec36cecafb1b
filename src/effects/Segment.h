#pragma once

// One segment of a running effect. Only its clock is real so far: the particles it would spawn,
// update and draw are not built yet, so UpdateParticles reports none alive and the drawing
// operations (AllocateSurface, ClearSurface, Render, RenderTrail) do nothing. The clock work
// (InitTime raising the effect's duration, ResetTime, Advance, Rewind) is the real behaviour.

class kaRenderModel;
class moDeclEffect;
class moSegmentTemplate;
class moVUZ;
struct viewDef_s;

class moSegment {
public:
	void Init(moVUZ *effect, const moDeclEffect *decl, int index, float time);
	void CalcCounts(moVUZ *effect, float time);
	void InitParticles(moVUZ *effect);
	void Check(moVUZ *effect, float time, float ignored);
	// True while the segment has live particles.
	bool UpdateParticles(moVUZ *effect, float now);
	void ResetTime(moVUZ *effect, float time);
	// By that many runs of the effect.
	void Advance(moVUZ *effect, double runs = 1.0);
	void Rewind(moVUZ *effect);
	void Destroy();

	bool Active() const;
	void AllocateSurface(moVUZ *effect, kaRenderModel *model);
	void ClearSurface(moVUZ *effect, kaRenderModel *model);
	bool Render(moVUZ *effect, kaRenderModel *model, const viewDef_s *view, float time);
	void RenderTrail(moVUZ *effect, kaRenderModel *model, const viewDef_s *view, float time);

	const moSegmentTemplate *GetSegmentTemplate() const;

	const moDeclEffect *decl = nullptr;
	int segmentIndex = 0;
	unsigned int flags = 0; // 0x1 done, 0x2 looping sound started, 0x4 has a trail surface
	float segStartTime = 0.0f;
	float segEndTime = 0.0f;
	float lastTime = 0.0f;
	int activeCount = 0;
	float soundVolume = 0.0f;
	float soundFreqShift = 1.0f;

private:
	void InitTime(moVUZ *effect, const moSegmentTemplate *st, float t);
};
