/*
 * Derives a stable identity number per view and returns two settable globals as the temporal
 * state; the frame calls do nothing.
 */
#include "renderer/draw/TemporalPresentation.h"

#include "renderer/world/FrontEndRecords.h"

int r_temporalPresentationHistoryGeneration = 0;
bool r_temporalPresentationTemporalAARequested = false;

kaCVar r_temporalAAReactiveEffects("r_temporalAAReactiveEffects", "0.85", CVAR_RENDERER | CVAR_FLOAT,
	"how strongly effect surfaces reject temporal history", 0.0f, 1.0f);

// The id is cast to 32 bits unsigned so that a negative one does not sign-extend into the upper
// half. A root and a subview of one id differ by exactly 1.
uint64_t R_TemporalPresentation_ViewIdentity(const viewDef_s *view) {
	if (view == nullptr) {
		return 0;
	}
	// Views of one id keep their history from frame to frame; subviews apart from the root.
	uint64_t identity = 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(view->request.viewID);
	identity = identity * 0xBF58476D1CE4E5B9ull + (view->isSubview ? 1u : 0u);
	// Zero is reserved for a null view.
	return identity == 0 ? 1 : identity;
}

void R_TemporalPresentation_BeginFrame(int, int, bool) {}

void R_TemporalPresentation_RetireFrame() {}

int R_TemporalPresentation_HistoryGeneration() { return r_temporalPresentationHistoryGeneration; }

bool R_TemporalPresentation_TemporalAARequested() { return r_temporalPresentationTemporalAARequested; }
