#pragma once

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererTier.h"

// The two graphics-report lines of the quirks and gates over explicit device facts: the caps after
// the quirks, the selected tier and its features, whether a debug context was asked for, and the
// parsed tier preference.
void RendererCompatibilityGates_PrintGfxInfoFor(const renderBackendCaps_s &caps, int tier,
                                                const renderFeatureSet_s &featureSet, bool debugRequested,
                                                int preference);
