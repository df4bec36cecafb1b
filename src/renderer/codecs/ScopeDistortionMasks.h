#pragma once

// True for the legacy scope-distortion reticle masks, which keep full quality.
bool R_IsLegacyScopeDistortionMask(const char *name);
