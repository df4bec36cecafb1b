/*
 * Runs one live effect from start to end. Init sets the clock, placement and flags and builds the
 * segments; each Service then copies the owner's placement, measures the distance to the viewer,
 * restarts a looping run that is over, moves the particles and tells whether the effect has
 * finished. Render turns the active segments into surfaces of a runtime model and leaves a push
 * request that the next Service reports. Segments are handed this object, so its times, duration,
 * origin and bounds are shared state that must be current before they run. Destroy releases the
 * segments before the instance is reused.
 */
#include "effects/Effect.h"

#include "effects/DeclEffect.h"
#include "effects/EffectsCVars.h"
#include "effects/GameServices.h"
#include "engine/common/Common.h"
#include "lib/Lib.h"
#include "lib/geometry/Box.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "sound/SoundShader.h"
#include "sound/SoundSystem.h"

#include <cmath>
#include <cstring>

namespace {

const float MIN_VELOCITY_INTERVAL = 0.002f;
const float MIN_DISTANCE = 1.0f;
const float MAX_DISTANCE = 131072.0f;
// A segment's flag: it has started its looping sound.
const unsigned int SEGMENT_LOOPING_SOUND_STARTED = 0x2;

float ClampDistance(float d) {
	return d < MIN_DISTANCE ? MIN_DISTANCE : (d > MAX_DISTANCE ? MAX_DISTANCE : d);
}

// One Newton step over the bit-trick estimate: good to a fraction of a percent, which is all a
// distance fade needs.
float ApproxSqrt(float x) {
	if (x <= 0.0f) {
		return 0.0f;
	}
	uint32_t i;
	std::memcpy(&i, &x, sizeof(i));
	// The shifted and subtracted bits estimate 1/sqrt(x), and x times that is the root: for x = 4
	// the estimate is near 0.5 and the result near 2.
	i = 0x5f3759dfu - (i >> 1);
	float y;
	std::memcpy(&y, &i, sizeof(y));
	y = y * (1.5f - 0.5f * x * y * y);
	return x * y;
}

// Dots v with each row of axis, giving its coordinates in the effect's own frame. A position must
// have the effect's origin subtracted first.
kaVec3 IntoFrame(const kaVec3 &v, const kaMat3 &axis) {
	return kaVec3(v * axis[0], v * axis[1], v * axis[2]);
}

} // namespace

void moVUZ::SetStopped(bool stopped) {
	if (stopped) {
		flags |= VUZ_STOPPED;
	} else {
		flags &= ~VUZ_STOPPED;
	}
}

void moVUZ::SetOrientateIdentity(bool identity) {
	if (identity) {
		flags |= VUZ_ORIENTATE_IDENTITY;
	} else {
		flags &= ~VUZ_ORIENTATE_IDENTITY;
	}
}

const char *moVUZ::GetDeclName() const {
	return decl != nullptr ? decl->GetName() : "<unknown>";
}

// The order matters: decl and the clock are set before UpdateFromOwner, which reads them, and
// UpdateSegments follows so that segments see the final placement and sound emitter. A duration of
// 0 is the base from which SetDuration grows.
void moVUZ::Init(const moDeclEffect *d, renderEffect_s *parms, float time) {
	decl = d;
	flags = parms->looping ? VUZ_LOOPING : 0u;
	attenuation = 1.0f;
	duration = 0.0f;
	cost = 0.0f;
	startTime = parms->effectStartTime;
	lastTime = time;
	pushRequested = false;

	const float s = d->GetSize();
	currentLocalBounds = kaBounds(kaVec3(-s, -s, -s), kaVec3(s, s, s));
	drawnBounds = currentLocalBounds;
	drawnBoundsExpanded.Clear();

	spawnOrigin = origin = parms->origin;
	spawnAxis = parms->axis;
	velocity.Zero();
	// Equal to the time passed on below, so the first update sees no elapsed time and leaves the
	// velocity at zero.
	currentTime = time;
	if (parms->hasEndOrigin) {
		flags |= VUZ_HAS_ENDORIGIN;
		spawnEndOrigin = endOrigin = parms->endOrigin;
	} else {
		spawnEndOrigin.Zero();
		endOrigin.Zero();
	}
	// UpdateFromOwner only adds points to this box, so it must start afresh here or it would keep
	// the places of the instance's previous effect.
	sweptBounds = kaBounds(origin - kaVec3(s, s, s), origin + kaVec3(s, s, s));
	if (parms->effectFlag20) {
		flags |= VUZ_PRERUN;
	}

	UpdateFromOwner(parms, true, time);
	referenceSound = parms->soundEmitterIndex;
	UpdateSegments(time);
	originDistance = boundsDistance = 0.0f;
}

void moVUZ::UpdateFromOwner(renderEffect_s *parms, bool initial, float time) {
	lastTime = currentTime;
	prevOrigin = origin;
	currentTime = time;
	origin = parms->origin;
	axis = parms->axis;
	axisTransposed = axis.Transpose();

	// Updates 2 ms apart or less keep the old velocity, as dividing by so small a time would blow
	// up the result. Moving 10 units in 0.02 s gives 500 units a second.
	if (currentTime - lastTime > MIN_VELOCITY_INTERVAL) {
		velocity = (origin - prevOrigin) / (currentTime - lastTime);
	}
	gravity = parms->gravity;
	gravityDir = gravity;
	const float g = gravity.Length();
	if (g > 0.0f) {
		gravityDir = gravity / g;
	}
	SetOrientateIdentity((decl->GetFlags() & ETFLAG_ORIENTATE_IDENTITY) != 0);
	if (parms->effectFlag40) {
		flags |= VUZ_IN_CONNECTED_AREA;
	} else {
		flags &= ~VUZ_IN_CONNECTED_AREA;
	}

	const float s = decl->GetSize();
	const kaVec3 size(s, s, s);
	sweptBounds.AddPoint(origin - size);
	sweptBounds.AddPoint(origin + size);

	if ((flags & VUZ_HAS_ENDORIGIN) != 0 && (decl->GetFlags() & ETFLAG_USES_ENDORIGIN) != 0) {
		// Has to be worked out before endOrigin is overwritten on the next line; afterwards the
		// comparison would find no change.
		const bool moved = initial || parms->endOrigin != endOrigin || origin != prevOrigin;
		endOrigin = parms->endOrigin;
		sweptBounds.AddPoint(endOrigin - size);
		sweptBounds.AddPoint(endOrigin + size);
		if (moved) {
			flags |= VUZ_ENDORIGIN_MOVED;
		} else {
			flags &= ~VUZ_ENDORIGIN_MOVED;
		}
	} else {
		endOrigin = parms->endOrigin;
		flags &= ~VUZ_ENDORIGIN_MOVED;
	}

	currentLocalBounds.Clear();
	// Bits 0, 1 and 2 of i choose the low or high x, y and z: i = 5 is high x, low y, high z. All
	// eight corners are needed because, once turned into the effect's frame, any of them can be an
	// extreme.
	for (int i = 0; i < 8; i++) {
		const kaVec3 corner(sweptBounds[(i >> 0) & 1].x, sweptBounds[(i >> 1) & 1].y, sweptBounds[(i >> 2) & 1].z);
		currentLocalBounds.AddPoint(IntoFrame(corner - origin, axis));
	}

	for (int i = 0; i < 12; i++) {
		shaderParms[i] = parms->materialParms[i];
	}
	const float *sp = parms->materialParms;
	tint.Set(sp[0], sp[1], sp[2], sp[3]);
	brightness = sp[6];
	// An all-black colour is taken as not set. With alpha and brightness zero too, it becomes
	// opaque white at brightness 1; otherwise, unless the declaration uses the material colour,
	// only the colour turns white, so 0, 0, 0, 0.5 becomes 1, 1, 1, 0.5.
	if (sp[0] == 0.0f && sp[1] == 0.0f && sp[2] == 0.0f) {
		if (sp[6] == 0.0f && sp[3] == 0.0f) {
			tint.Set(1.0f, 1.0f, 1.0f, 1.0f);
			brightness = 1.0f;
		} else if ((decl->GetFlags() & ETFLAG_USES_MATERIAL_COLOR) == 0) {
			tint.Set(1.0f, 1.0f, 1.0f, sp[3]);
		}
	}
	shaderParms[0] = tint.x;
	shaderParms[1] = tint.y;
	shaderParms[2] = tint.z;
	shaderParms[3] = tint.w;
	shaderParms[6] = brightness;
	attenuation = parms->effectParm1;
}

void moVUZ::UpdateSegments(float time) {
	const int n = decl->GetNumSegmentTemplates();
	if (n < 1) {
		for (int i = 0; i < segments.Num(); i++) {
			segments[i].Destroy();
		}
		segments.Clear();
		return;
	}
	segments.SetNum(n);
	// Three passes, so that all segments are initialised before any counts are worked out, and all
	// counts are known before InitParticles runs.
	for (int i = 0; i < n; i++) {
		segments[i].Init(this, decl, i, time);
	}
	for (int i = 0; i < n; i++) {
		segments[i].CalcCounts(this, time);
	}
	for (int i = 0; i < n; i++) {
		segments[i].InitParticles(this);
	}

	const float d = duration;
	if ((flags & VUZ_LOOPING) != 0 && (flags & VUZ_PRERUN) != 0 && d != 0.0f) {
		// Whole runs at once: stepping one run at a time would take as many steps as runs have
		// passed, and never end once a step is too small to move a large start time.
		if (time - 2.0f * d > startTime) {
			// With start 0, a run of 2 and time 11, this gives floor(7 / 2) + 1 = 4 runs and a
			// start of 8, which leaves the effect between one and two runs old. Start and current
			// time then both go back by 4, to 4 and 7.
			const double runs = std::floor((static_cast<double>(time) - 2.0 * d - startTime) / d) + 1.0;
			startTime = static_cast<float>(startTime + runs * d);
			for (int i = 0; i < n; i++) {
				segments[i].Advance(this, runs);
			}
		}
		startTime -= 2.0f * d;
		currentTime -= 2.0f * d;
		for (int i = 0; i < n; i++) {
			segments[i].Rewind(this);
		}
	}
}

void moVUZ::UpdateAttenuation() {
	bool attenuates = false;
	for (int i = 0; i < decl->GetNumSegmentTemplates(); i++) {
		if ((decl->GetSegmentTemplate(i)->flags & STFLAG_ATTENUATE_EMITTER) != 0) {
			attenuates = true;
			break;
		}
	}
	if (!attenuates) {
		return;
	}
	kaVec3 viewPos;
	kaMat3 viewAx;
	if (!VUZ_GameGetLocalViewpoint(viewPos, viewAx)) {
		return;
	}
	originDistance = ClampDistance(ApproxSqrt((origin - viewPos).LengthSqr()));
	// The box is in the effect's frame, so the viewer is brought into it before measuring.
	boundsDistance = ClampDistance(currentLocalBounds.ShortestDistance(IntoFrame(viewPos - origin, axis)));
}

// A stopped effect finishes when no segment has live particles, a looping one never does, and any
// other finishes once now passes the end of its run: start 10 and duration 3 still run at 13 and
// are over just after.
bool moVUZ::Service(renderEffect_s *parms, float time, float now, bool updated, bool &pushRequest) {
	UpdateFromOwner(parms, false, time);
	UpdateAttenuation();
	if (updated) {
		for (int i = 0; i < segments.Num(); i++) {
			segments[i].Check(this, time, 0.0f);
		}
	}
	if (!GetStopped() && (flags & VUZ_LOOPING) != 0 && now > startTime + duration) {
		LoopLooping(now);
	}
	bool alive = false;
	// No early exit: each segment has to be updated, even when one is already known to be alive.
	for (int i = 0; i < segments.Num(); i++) {
		if (segments[i].UpdateParticles(this, now)) {
			alive = true;
		}
	}
	flags &= ~VUZ_ENDORIGIN_MOVED;
	pushRequest = pushRequested;
	pushRequested = false;

	if (GetStopped()) {
		return !alive;
	}
	if ((flags & VUZ_LOOPING) != 0) {
		if (now > startTime + duration) {
			LoopInstant(now);
		}
		return false;
	}
	return now > startTime + duration;
}

// Moves the start by one run rather than to now, so that late frames cause no drift: start 10 and
// duration 3, serviced at 13.4, restart at 13. The duration is cleared before the segments are
// reset because SetDuration otherwise only lets it grow, and the new run may be shorter.
void moVUZ::LoopLooping(float) {
	if (duration == 0.0f) {
		return;
	}
	const float ended = duration;
	startTime += duration;
	duration = 0.0f;
	for (int i = 0; i < segments.Num(); i++) {
		segments[i].ResetTime(this, startTime);
	}
	if (vuz_debug.GetInteger() == 2) {
		common->Printf("VUZ: Looping duration: %g", ended);
	}
	const_cast<moDeclEffect *>(decl)->loopCount++;
}

// Handles loops whose duration is 0, which LoopLooping leaves alone. The extra half second keeps a
// declaration whose longest duration is also 0 from restarting at every service.
void moVUZ::LoopInstant(float) {
	if (duration != 0.0f) {
		return;
	}
	const float run = decl->GetMaxDuration() + 0.5f;
	startTime += run;
	for (int i = 0; i < segments.Num(); i++) {
		segments[i].ResetTime(this, startTime);
	}
	if (vuz_debug.GetInteger() == 2) {
		common->Printf("VUZ: Looping duration %g\n", run);
	}
	const_cast<moDeclEffect *>(decl)->loopCount++;
}

void moVUZ::SetDuration(float d) {
	if (d < 0.0f) {
		duration = decl->GetMinDuration();
	} else if (d > duration) {
		duration = d;
	}
}

// Near 100 and far 500 give full strength below 101, half at 300 and none beyond 499. The one-unit
// margins also mean that the division is reached only when far exceeds near by at least 2.
float moVUZ::GetAttenuation(const moSegmentTemplate *st) const {
	const float nearD = st->attenuation.x;
	const float farD = st->attenuation.y;
	if (nearD <= 0.0f && farD <= 0.0f) {
		return attenuation;
	}
	const float d = boundsDistance;
	if (d < nearD + 1.0f) {
		return attenuation;
	}
	if (d > farD - 1.0f) {
		return 0.0f;
	}
	return attenuation * (1.0f - (d - nearD) / (farD - nearD));
}

// The same fade, measured from the origin instead of the bounds and multiplied by the template's
// scale.
float moVUZ::GetOriginAttenuation(const moSegmentTemplate *st) const {
	const float nearD = st->attenuation.x;
	const float farD = st->attenuation.y;
	float a;
	if (nearD <= 0.0f && farD <= 0.0f) {
		a = attenuation;
	} else {
		const float d = originDistance;
		if (d < nearD + 1.0f) {
			a = attenuation;
		} else if (d > farD - 1.0f) {
			a = 0.0f;
		} else {
			a = attenuation * (1.0f - (d - nearD) / (farD - nearD));
		}
	}
	return a != 0.0f ? a * st->scale : 0.0f;
}

kaVec3 moVUZ::GetInterpolatedOffset(float t) const {
	const float dt = currentTime - lastTime;
	if (dt >= MIN_VELOCITY_INTERVAL) {
		return (origin - prevOrigin) * (1.0f - (t - lastTime) / dt);
	}
	return kaVec3(0.0f, 0.0f, 0.0f);
}

kaSoundEmitter *moVUZ::GetReferenceSound() const {
	if (referenceSound <= 0 || soundSystem == nullptr) {
		return nullptr;
	}
	kaSoundWorld *world = soundSystem->GetSoundWorldFromId(1);
	return world != nullptr ? world->EmitterForIndex(referenceSound) : nullptr;
}

void moVUZ::UpdateSoundEmitter(const moSegmentTemplate *st, moSegment *segment) {
	if (st == nullptr || segment == nullptr) {
		return;
	}
	kaSoundEmitter *emitter = GetReferenceSound();
	if (emitter == nullptr) {
		return;
	}
	// A stopped effect silences only the looping sound it started; one-shot sounds play out.
	if (GetStopped()) {
		if (st->GetSoundLooping() && (segment->flags & SEGMENT_LOOPING_SOUND_STARTED) != 0) {
			emitter->StopSound(segment->segmentIndex + 1);
		}
		return;
	}
	soundShaderParms_t parms = {};
	parms.volume = segment->soundVolume;
	parms.frequencyShift = segment->soundFreqShift;
	emitter->UpdateEmitter(origin, velocity, 0, &parms);
}

void moVUZ::EvaluateCost(int segment) {
	if (segment < 0) {
		float total = 0.0f;
		for (int i = 0; i < segments.Num(); i++) {
			total += decl->EvaluateCost(segments[i].activeCount, i);
		}
		cost = total;
		return;
	}
	cost = segment < segments.Num() ? decl->EvaluateCost(segments[segment].activeCount, segment) : 0.0f;
}

kaRenderModel *moVUZ::Render(kaRenderModel *model, const renderEffect_s *parms, const viewDef_s *view) {
	if (!vuz_render.GetBool() || parms == nullptr || view == nullptr) {
		return nullptr;
	}
	// Only a static model is kept for refilling; it already has its surfaces, which is why
	// AllocateSurface runs for a new model alone.
	if (model != nullptr && model->IsDynamicModel() != DM_STATIC) {
		if (renderModelManager != nullptr) {
			renderModelManager->FreeModel(model);
		} else {
			delete model;
		}
		model = nullptr;
	}
	if (model != nullptr) {
		model->FreeVertexCache();
	} else {
		model = renderModelManager != nullptr ? renderModelManager->AllocModel() : nullptr;
		if (model == nullptr) {
			common->Warning("^4VUZ:^1 Unable to allocate runtime model for effect '%s'", GetDeclName());
			return nullptr;
		}
		model->InitEmpty("_vuz_runtime");
		for (int i = 0; i < segments.Num(); i++) {
			segments[i].AllocateSurface(this, model);
		}
	}
	viewOrigin = view->request.origin;
	viewAxis = view->request.axis;

	for (int i = 0; i < segments.Num(); i++) {
		if (vuz_particlePrefetch.GetBool() && i + 1 < segments.Num()) {
			__builtin_prefetch(&segments[i + 1]);
		}
		// Cleared even for inactive segments, so that the last frame's geometry is not drawn
		// again.
		segments[i].ClearSurface(this, model);
		if (segments[i].Active()) {
			segments[i].Render(this, parms, model, view->shaderTimeSec);
			segments[i].RenderTrail(this, parms, model, view->shaderTimeSec);
		}
	}

	kaBounds bounds;
	bounds.Clear();
	for (int i = 0; i < model->NumSurfaces(); i++) {
		const modelSurface_s *surf = model->Surface(i);
		srfTriangles_s *tri = surf != nullptr ? surf->geometry : nullptr;
		if (tri == nullptr) {
			continue;
		}
		if (tri->numVerts > 0 && tri->numIndexes > 0) {
			bounds.AddBounds(tri->bounds);
		} else {
			tri->bounds.Clear();
		}
	}
	// Without geometry the bounds are still in their cleared state, so a zero-sized box at the
	// origin is stored instead.
	if (bounds.IsCleared()) {
		bounds = kaBounds(kaVec3(0.0f, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f));
	}
	model->SetBounds(bounds);

	DisplayDebugInfo(parms, view, bounds);
	pushRequested = true;
	drawnBounds = bounds;
	drawnBoundsExpanded = kaBounds(bounds[0] - kaVec3(20.0f, 20.0f, 20.0f), bounds[1] + kaVec3(20.0f, 20.0f, 20.0f));
	return model;
}

void moVUZ::DisplayDebugInfo(const renderEffect_s *parms, const viewDef_s *view, kaBounds &bounds) {
	if (view == nullptr || view->world == nullptr || parms == nullptr) {
		return;
	}
	kaRenderWorld *world = view->world;
	if (vuz_debug.GetInteger() >= 2) {
		world->DebugAxis(parms->origin, parms->axis);
		const kaStr text = va("(%g) (size %g) (bri %g)\n%s", cost, decl != nullptr ? decl->GetSize() : 0.0f,
		                      parms->materialParms[6], GetDeclName());
		world->DrawText(text.c_str(), parms->origin, 14.0f, colorCyan, view->request.axis, 1, 0, false);
	}
	if (vuz_showBounds.GetInteger() != 0) {
		world->DebugBounds(colorGreen, bounds);
		// The swept box is already in world space.
		world->DebugBox(colorBlue, kaBox(sweptBounds));
		bool beyond = false;
		for (int i = 0; i < 3; i++) {
			if (bounds[0][i] < sweptBounds[0][i] || bounds[1][i] > sweptBounds[1][i]) {
				beyond = true;
			}
		}
		if (beyond) {
			world->DebugBounds(colorRed, bounds);
		}
	}
}

void moVUZ::Destroy() {
	for (int i = 0; i < segments.Num(); i++) {
		segments[i].Destroy();
	}
	segments.Clear();
	// Makes GetReferenceSound answer null until Init sets an emitter again.
	referenceSound = -1;
}
