#pragma once

#include <cstdint>

#include "renderer/host/RendererModuleInterface.h"

class kaImage;
class kaVec4;
struct drawSurf_s;

/*
	The display presentation record: one mutex-guarded summary of the display device's life, read
	around swaps, restarts and image recovery. Counters never wrap: one at its maximum takes the
	device out of presentation instead.
*/

enum renderDisplayOutcome_t : uint32_t {
	RDO_IDLE = 0,
	RDO_READY = 1, // beginning or ready
	RDO_PRESENTING = 2,
	RDO_RESTART_FAILED = 3 // display initialisation and video restart
};

// Copies the record; null is ignored.
void R_GetDisplayPresentation(renderDisplayPresentation_t *record);
void R_DisplayPresentationBeginDevice();
void R_DisplayPresentationReady();
void R_DisplayPresentationShutdown();
void R_DisplayPresentationSubmitted();
void R_DisplayPresentationPresented();
void R_DisplayPresentationFailed(uint32_t outcome, int32_t error);
void R_DisplayPresentationParameters(int32_t samples, int32_t interval, int32_t third, uint32_t valid);
// A record that can present: available, with bits 0 and 1 of valid set.
bool R_DisplayPresentationUsable(const renderDisplayPresentation_t &record);
// Two readings of the same device life: same generation, no failure between them.
bool R_DisplayPresentationSameDisplay(const renderDisplayPresentation_t &a, const renderDisplayPresentation_t &b);

// The record itself, unguarded, for tests that need a counter at its limit.
renderDisplayPresentation_t &R_DisplayPresentationRecordForTest();

// Begins a device; unless Succeeded is called, its end reports the outcome as a failure, once.
class renderDisplayChangeScope_t {
public:
	explicit renderDisplayChangeScope_t(uint32_t outcome);
	~renderDisplayChangeScope_t();
	renderDisplayChangeScope_t(const renderDisplayChangeScope_t &) = delete;
	renderDisplayChangeScope_t &operator=(const renderDisplayChangeScope_t &) = delete;
	void Succeeded();

private:
	uint32_t outcome;
	uint64_t failuresAtStart;
	uint8_t succeeded;
};

// Flat-diffuse shading of entities flagged for it.
bool RB_FlatDiffuseSurfaceActive(const drawSurf_s *surface);
bool RB_FlatDiffuseSweepActive(const drawSurf_s *surface);
void RB_GetFlatDiffuseParams(const drawSurf_s *surface, kaVec4 &parms);
void RB_ApplyFlatDiffuseStage(const drawSurf_s *surface, const kaImage *&image, float *color, kaVec4 &parms);
