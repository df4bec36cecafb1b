/*
 * Keeps the last start-up phase the renderer reached in one 32-bit word. Both setters go through
 * Store, which turns an unknown number into idle, registers the crash note on its first call,
 * writes the word and then publishes the same number to the module host. Readers clamp the word
 * again before using it as an index, because it is a global that other code can write.
 */
#include "renderer/images/RendererStartupPhase.h"

#include <atomic>

#include "engine/common/Common.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleHost.h"

volatile int32_t r_lastRendererStartupPhase = RENDERER_STARTUP_IDLE;
static_assert(sizeof(r_lastRendererStartupPhase) == 4 && alignof(int32_t) == 4);
// The bare number is handed to the host as a device event, so both enumerations must have the same
// count of phases.
static_assert(RENDERER_STARTUP_PHASE_COUNT == RENDER_DEVICE_EVENT_STARTUP_PHASE_COUNT);

namespace {

const char *const phaseNames[RENDERER_STARTUP_PHASE_COUNT] = {
	"idle",
	"R_InitOpenGL",
	"R_CheckPortableExtensions",
	"R_ARB2_Init",
	"R_ReloadARBPrograms_f",
	"R_ReloadARBPrograms_f: full interaction upload",
	"R_ReloadARBPrograms_f: simple interaction upload",
	"R_ReloadARBPrograms_f: skipped full interaction upload",
	"R_ReloadARBPrograms_f: interaction color mode",
	"R_ReloadARBPrograms_f: selected full interaction",
	"R_ReloadARBPrograms_f: selected simple interaction",
	"R_RendererUpload_Init",
	"vertexCache.Init",
	"tr.SetBackEndRenderer",
	"renderer startup complete",
	"first ARB2 interaction handoff",
	"ARB2 interaction driver bypass",
	"ARB2 interaction bypass state restored",
	"ARB2 interaction bypass light scale",
	"ARB2 interaction bypass light scale skipped",
	"ARB2 interaction bypass ambient rescue",
	"ARB2 interaction bypass frame tail",
};

// Negative values fall out with the large ones.
int32_t Known(int32_t phase) {
	// -1 converts to 4294967295 and fails the one comparison, as 22 does; 21 is the last value
	// kept.
	return static_cast<uint32_t>(phase) < RENDERER_STARTUP_PHASE_COUNT ? phase : RENDERER_STARTUP_IDLE;
}

int32_t Store(rendererStartupPhase_e phase) {
	// Inside the OpenGL module the note is dropped (it would point into the module): there the
	// publish below hands the phase to the engine's copy, which registers its own.
	static std::atomic<bool> noteAdded{false};
	// exchange returns the old value, so if several threads arrive together just one registers the
	// note.
	if (!noteAdded.exchange(true)) {
		Sys_AddFatalSignalNote("velMor: last renderer startup phase: ", R_RendererStartupPhaseSignalName);
	}
	const int32_t stored = Known(phase);
	r_lastRendererStartupPhase = stored;
	R_RendererModule_PublishStartupPhase(stored);
	return stored;
}

} // namespace

const char *R_RendererStartupPhaseName(rendererStartupPhase_e phase) {
	if (static_cast<uint32_t>(phase) >= RENDERER_STARTUP_PHASE_COUNT) {
		return "unknown renderer startup phase";
	}
	return phaseNames[phase];
}

void R_SetRendererStartupPhase(rendererStartupPhase_e phase) {
	Store(phase);
}

void R_RecordRendererStartupPhase(rendererStartupPhase_e phase) {
	const int32_t stored = Store(phase);
	// common can still be null here; the phase is stored by then and only the print is skipped.
	// Indexing with the stored value keeps an unknown phase inside the table: 40 prints as "idle".
	if (common != nullptr) {
		common->Printf("renderer startup phase: %s\n", phaseNames[stored]);
	}
}

rendererStartupPhase_e R_GetRendererStartupPhase() {
	return static_cast<rendererStartupPhase_e>(Known(r_lastRendererStartupPhase));
}

const char *R_RendererStartupPhaseSignalName() {
	return phaseNames[Known(r_lastRendererStartupPhase)];
}
