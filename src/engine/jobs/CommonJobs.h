#pragma once

#include "engine/cvars/CVar.h"

// Settings of the job system; read once at start-up.
extern kaCVar jobs_enable;
extern kaCVar jobs_deterministic;
extern kaCVar jobs_numThreads;
extern kaCVar jobs_queueCapacity;

// Start-up step of the common object: starts jobSystem from the settings above; a failure is fatal.
void Com_InitJobSystem();
// Shutdown step of the common object: cancels what is queued, stops the workers and reports
// whether the system wound down.
void Com_ShutdownJobSystem();
