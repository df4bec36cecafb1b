#pragma once

#include "effects/Segment.h"
#include "lib/containers/List.h"
#include "lib/geometry/Bounds.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

// One running effect: the owner's placement copied at every service, the effect's clock and its
// looping, the distance to the viewer and the bounds its particles can reach, and one segment per
// segment template of its declaration. Instances live in the manager's blocks and are reused
// without being cleared: Init sets everything an instance relies on.

class kaRenderModel;
class kaRenderWorld;
class kaSoundEmitter;
class moDeclEffect;
class moSegmentTemplate;
struct renderEffect_s;
struct viewDef_s;

enum : unsigned int {
	VUZ_LOOPING = 0x1,
	VUZ_HAS_ENDORIGIN = 0x2,
	VUZ_ENDORIGIN_MOVED = 0x4,
	VUZ_STOPPED = 0x8,
	VUZ_ORIENTATE_IDENTITY = 0x10,
	VUZ_PRERUN = 0x20,
	VUZ_IN_CONNECTED_AREA = 0x40
};

// Nothing derives from it: the blocks destroy their instances as moVUZ.
class moVUZ final {
public:
	// The game and renderer modules call these through their slots: keep the order.
	virtual void SetStopped(bool stopped);
	virtual void SetOrientateIdentity(bool identity);
	virtual float GetDuration() const { return duration; }
	// True once the effect has finished.
	virtual bool Service(renderEffect_s *parms, float time, float now, bool updated, bool &pushRequest);
	virtual void DisplayDebugInfo(const renderEffect_s *parms, const viewDef_s *view, kaBounds &bounds);
	virtual const kaBounds &GetCurrentLocalBounds() const { return currentLocalBounds; }

	void Init(const moDeclEffect *decl, renderEffect_s *parms, float time);
	kaRenderModel *Render(kaRenderModel *model, const renderEffect_s *parms, const viewDef_s *view);
	void Destroy();

	const char *GetDeclName() const;
	// Negative: back to the declaration's minimum; otherwise the duration only grows.
	void SetDuration(float d);
	float GetAttenuation(const moSegmentTemplate *st) const;
	float GetOriginAttenuation(const moSegmentTemplate *st) const;
	kaVec3 GetInterpolatedOffset(float t) const;
	kaSoundEmitter *GetReferenceSound() const;
	void UpdateSoundEmitter(const moSegmentTemplate *st, moSegment *segment);
	void EvaluateCost(int segment = -1);

	bool GetStopped() const { return (flags & VUZ_STOPPED) != 0; }

	void UpdateFromOwner(renderEffect_s *parms, bool initial, float time);
	void UpdateSegments(float time);
	void UpdateAttenuation();
	void LoopLooping(float now);
	void LoopInstant(float now);

	const moDeclEffect *decl = nullptr;
	int referenceSound = 0;
	kaRenderWorld *renderWorld = nullptr;
	kaVec3 spawnOrigin;
	kaVec3 spawnEndOrigin;
	kaMat3 spawnAxis;
	float startTime = 0.0f;
	float lastTime = 0.0f;
	float duration = 0.0f;
	unsigned int flags = 0;
	float attenuation = 1.0f;
	float originDistance = 0.0f;
	float boundsDistance = 0.0f;
	kaVec4 tint;
	float brightness = 1.0f;
	float shaderParms[12] = {};
	float cost = 0.0f;
	kaVec3 viewOrigin;
	kaMat3 viewAxis;
	kaVec3 gravity;
	kaVec3 gravityDir;
	kaVec3 prevOrigin;
	float currentTime = 0.0f;
	kaVec3 origin;
	kaVec3 velocity;
	kaVec3 endOrigin;
	kaMat3 axis;
	kaMat3 axisTransposed;
	kaBounds currentLocalBounds;
	kaBounds sweptBounds;
	kaBounds drawnBounds;
	kaBounds drawnBoundsExpanded;
	bool pushRequested = false;
	kaList<moSegment> segments{16};
};
