/*
 * Keeps a single record of the display device's presentation state and counters, and works out the
 * colour and sweep values of flat diffuse surfaces. A renderDisplayChangeScope_t brackets a device
 * change: its constructor starts a new generation, Succeeded makes the device available, and
 * without that call the destructor sees that a failure is recorded. Submitted and presented frames
 * are counted only while the device is available. The functions that update the record share one
 * mutex with R_GetDisplayPresentation, which hands out copies to compare. The flat diffuse part
 * does not use the record; it reads the surface's entity and backEnd.
 */
#include "renderer/system/display/DisplayPresentation.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>

#include "lib/math/Vector.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/images/ImageManager.h"
#include "renderer/world/FrontEndRecords.h"

namespace {

renderDisplayPresentation_t presentation = {};
std::mutex presentationMutex;

// Counters stop here and do not wrap, because R_DisplayPresentationSameDisplay takes equal
// generation and failure counts to mean that nothing has changed.
const uint64_t COUNTER_MAX = std::numeric_limits<uint64_t>::max();

// std::mutex::lock throws std::system_error when the lock cannot be taken.
class presentationLock_t {
public:
	// The mutex is not recursive, so a function that holds this lock must not call another one
	// that takes it.
	presentationLock_t() { presentationMutex.lock(); }
	~presentationLock_t() { presentationMutex.unlock(); }
};

} // namespace

// Returns the live record without taking the lock, so no other thread may be using it meanwhile.
renderDisplayPresentation_t &R_DisplayPresentationRecordForTest() {
	return presentation;
}

void R_GetDisplayPresentation(renderDisplayPresentation_t *record) {
	if (record == nullptr) {
		return;
	}
	presentationLock_t lock;
	*record = presentation;
}

// The submitted, presented and failure counts run on across devices. The record stays unavailable
// until R_DisplayPresentationReady, although its outcome already reads RDO_READY.
void R_DisplayPresentationBeginDevice() {
	presentationLock_t lock;
	presentation.native = 0;
	presentation.samples = 0;
	presentation.interval = 0;
	presentation.valid = 0;
	presentation.available = 0;
	presentation.parameter = -1;
	// With the generations used up the record stays idle, and R_DisplayPresentationReady then
	// declines to make it available.
	if (presentation.generation == COUNTER_MAX) {
		presentation.outcome = RDO_IDLE;
		return;
	}
	presentation.outcome = RDO_READY;
	presentation.generation++;
}

void R_DisplayPresentationReady() {
	presentationLock_t lock;
	if (presentation.generation == COUNTER_MAX) {
		return;
	}
	presentation.available = 1;
	presentation.outcome = RDO_READY;
	presentation.native = 0;
}

void R_DisplayPresentationShutdown() {
	presentationLock_t lock;
	presentation.available = 0;
	// Outcomes ordered after RDO_PRESENTING outlast the shutdown and can still be read, so the
	// order of the enum matters here.
	if (presentation.outcome <= RDO_PRESENTING) {
		presentation.outcome = RDO_IDLE;
	}
}

void R_DisplayPresentationSubmitted() {
	presentationLock_t lock;
	if (presentation.available == 0) {
		return;
	}
	if (presentation.submitted == COUNTER_MAX) {
		presentation.available = 0;
		presentation.outcome = RDO_IDLE;
		return;
	}
	presentation.submitted++;
}

void R_DisplayPresentationPresented() {
	presentationLock_t lock;
	if (presentation.available == 0) {
		return;
	}
	if (presentation.presented == COUNTER_MAX) {
		presentation.available = 0;
		presentation.outcome = RDO_IDLE;
		return;
	}
	presentation.presented++;
	presentation.outcome = RDO_PRESENTING;
	presentation.native = 0;
}

void R_DisplayPresentationFailed(uint32_t outcome, int32_t error) {
	presentationLock_t lock;
	if (presentation.failures == COUNTER_MAX) {
		presentation.available = 0;
		presentation.outcome = RDO_IDLE;
		presentation.native = error;
		return;
	}
	// Availability is left as it is, so a failure alone does not stop the frame counts.
	presentation.failures++;
	presentation.native = error;
	presentation.outcome = outcome;
}

void R_DisplayPresentationParameters(int32_t samples, int32_t interval, int32_t third, uint32_t valid) {
	presentationLock_t lock;
	presentation.samples = samples;
	presentation.interval = interval;
	presentation.parameter = third;
	presentation.valid = valid;
}

bool R_DisplayPresentationUsable(const renderDisplayPresentation_t &record) {
	// Both low bits of valid are needed: 1 and 2 fail, 3 and 7 pass.
	return record.available == 1 && (record.valid & 3u) == 3u;
}

bool R_DisplayPresentationSameDisplay(const renderDisplayPresentation_t &a, const renderDisplayPresentation_t &b) {
	// A failure recorded between two snapshots makes them differ even within one generation.
	return a.generation == b.generation && a.failures == b.failures;
}

renderDisplayChangeScope_t::renderDisplayChangeScope_t(uint32_t outcome_)
    : outcome(outcome_), failuresAtStart(0), succeeded(0) {
	R_DisplayPresentationBeginDevice();
	renderDisplayPresentation_t record;
	R_GetDisplayPresentation(&record);
	failuresAtStart = record.failures;
}

renderDisplayChangeScope_t::~renderDisplayChangeScope_t() {
	if (succeeded) {
		return;
	}
	renderDisplayPresentation_t record;
	R_GetDisplayPresentation(&record);
	// A failure reported since construction already says what went wrong.
	if (record.failures == failuresAtStart) {
		R_DisplayPresentationFailed(outcome, 0);
	}
}

void renderDisplayChangeScope_t::Succeeded() {
	succeeded = 1;
	R_DisplayPresentationReady();
}

/*
==============================================================
	Flat diffuse
==============================================================
*/

namespace {

const viewEntity_s *FlatDiffuseSpace(const drawSurf_s *surface) {
	if (surface == nullptr || surface->entity == nullptr || surface->entity->depthHackInView != 0) {
		return nullptr;
	}
	return surface->entity;
}

float Clamp01(float value) {
	return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

} // namespace

bool RB_FlatDiffuseSurfaceActive(const drawSurf_s *surface) {
	const viewEntity_s *space = FlatDiffuseSpace(surface);
	return space != nullptr && (space->flatDiffuseFlags & 1) != 0;
}

bool RB_FlatDiffuseSweepActive(const drawSurf_s *surface) {
	const viewEntity_s *space = FlatDiffuseSpace(surface);
	// The bit of value 2 counts only together with the bit of value 1, and a width of zero or less
	// turns the sweep off.
	return space != nullptr && (space->flatDiffuseFlags & 3) == 3 && space->sweepWidth > 0.0f;
}

void RB_GetFlatDiffuseParams(const drawSurf_s *surface, kaVec4 &parms) {
	parms = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	if (!RB_FlatDiffuseSweepActive(surface) || backEnd.viewDef == nullptr) {
		return;
	}
	// Only the fraction of the phase is passed on, so it climbs from 0 towards 1 and starts over
	// about every 3.57 seconds; at 10 seconds, 2.8 gives 0.8.
	const float phase = 0.28f * backEnd.viewDef->shaderTimeSec;
	parms = kaVec4(0.3f, surface->entity->sweepSpeed, surface->entity->sweepWidth, phase - std::floor(phase));
}

void RB_ApplyFlatDiffuseStage(const drawSurf_s *surface, const kaImage *&image, float *color, kaVec4 &parms) {
	parms = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	if (!RB_FlatDiffuseSurfaceActive(surface) || image == nullptr || color == nullptr) {
		return;
	}
	const kaImage *black = globalImages != nullptr ? globalImages->GetImage("_black") : nullptr;
	// A black stage is left alone; with the white image in its place it would show the flat colour
	// instead.
	if (image == black) {
		return;
	}
	kaImage *white = globalImages != nullptr ? globalImages->GetImage("_white") : nullptr;
	// Without a white image the stage keeps its own, and the colour is still applied to it. The
	// loop changes three components, so a fourth one in color stays as the caller set it.
	if (white != nullptr) {
		image = white;
	}
	for (int i = 0; i < 3; i++) {
		color[i] *= Clamp01(surface->entity->flatDiffuseColor[i]);
	}
	RB_GetFlatDiffuseParams(surface, parms);
}
