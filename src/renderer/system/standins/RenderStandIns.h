#pragma once

// The renderer's subsystems that have not landed answer with small named stand-ins that do
// nothing. Each reports that it was reached, so tests can see the order start-up and shutdown
// call them in; programs install no observer.
typedef void (*renderStandInObserver_t)(const char *name);
extern renderStandInObserver_t r_standInObserver;

void R_StandInReached(const char *name);
// A landed step whose place in start-up, level load or shutdown tests pin reports itself the same way.
inline void R_RendererStepReached(const char *name) {
	R_StandInReached(name);
}
