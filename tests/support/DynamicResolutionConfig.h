#pragma once

// The controller's configuration at the cvars' defaults with a 60 Hz cap and 90% utilisation
// (budget 14999 microseconds, raise threshold 12749), as tests and benchmarks start it.

#include "renderer/draw/present/TemporalPresentation.h"

inline temporalResolutionConfig_s DefaultDynamicResolutionConfig() {
	temporalResolutionConfig_s c = {};
	c.enabled = true;
	c.minScale = 50;
	c.maxScale = 100;
	c.dropStep = 5;
	c.raiseStep = 2;
	c.raiseFrames = 30;
	c.raiseThreshold = 85;
	c.missingSampleReset = 120;
	c.maxSampleAge = 32;
	c.targetMicroseconds = 14999;
	c.alignment = 8;
	return c;
}
