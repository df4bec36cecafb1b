#pragma once

// The step of its start-up (and of the first interaction draws after it) the renderer last
// reached, so that a crash inside a GL driver can be attributed: each recorded phase is printed,
// and the fatal-signal report names the last one.
//
// One copy of this code lives in every binary that carries renderer code: the engine of both
// programs and the OpenGL module. The module's stores also reach the engine's copy through the
// host's device-event service, so the client's crash report, which the engine writes, names the
// module's phase without pointing into the module.

#include <cstdint>

enum rendererStartupPhase_e : int32_t {
	RENDERER_STARTUP_IDLE = 0,
	RENDERER_STARTUP_INIT_OPENGL = 1,
	RENDERER_STARTUP_CHECK_PORTABLE_EXTENSIONS = 2,
	RENDERER_STARTUP_ARB2_INIT = 3,
	RENDERER_STARTUP_RELOAD_ARB_PROGRAMS = 4,
	RENDERER_STARTUP_FULL_INTERACTION_UPLOAD = 5,
	RENDERER_STARTUP_SIMPLE_INTERACTION_UPLOAD = 6,
	RENDERER_STARTUP_SKIPPED_FULL_INTERACTION_UPLOAD = 7,
	RENDERER_STARTUP_INTERACTION_COLOR_MODE = 8,
	RENDERER_STARTUP_SELECTED_FULL_INTERACTION = 9,
	RENDERER_STARTUP_SELECTED_SIMPLE_INTERACTION = 10,
	RENDERER_STARTUP_RENDERER_UPLOAD_INIT = 11,
	RENDERER_STARTUP_VERTEX_CACHE_INIT = 12,
	RENDERER_STARTUP_SET_BACK_END_RENDERER = 13,
	RENDERER_STARTUP_COMPLETE = 14,
	RENDERER_STARTUP_FIRST_ARB2_INTERACTION_HANDOFF = 15,
	RENDERER_STARTUP_ARB2_DRIVER_BYPASS = 16,
	RENDERER_STARTUP_ARB2_BYPASS_STATE_RESTORED = 17,
	RENDERER_STARTUP_ARB2_BYPASS_LIGHT_SCALE = 18,
	RENDERER_STARTUP_ARB2_BYPASS_LIGHT_SCALE_SKIPPED = 19,
	RENDERER_STARTUP_ARB2_BYPASS_AMBIENT_RESCUE = 20,
	RENDERER_STARTUP_ARB2_BYPASS_FRAME_TAIL = 21,
	RENDERER_STARTUP_PHASE_COUNT = 22,
};

// The last phase stored, 0 at program start. The fatal-signal handler reads it, so it is a plain
// aligned 32-bit word; a value of 22 or more (or below 0) reads as idle.
extern volatile int32_t r_lastRendererStartupPhase;

// Static text; any value outside 0-21 names "unknown renderer startup phase".
const char *R_RendererStartupPhaseName(rendererStartupPhase_e phase);
// Stores the phase (a value outside 0-21 as idle) without printing.
void R_SetRendererStartupPhase(rendererStartupPhase_e phase);
// Stores the phase and prints "renderer startup phase: <name>".
void R_RecordRendererStartupPhase(rendererStartupPhase_e phase);
rendererStartupPhase_e R_GetRendererStartupPhase();
// The last phase's name: reads the global only and returns static text, so a signal handler may
// call it.
const char *R_RendererStartupPhaseSignalName();
