#pragma once

#include <cstdint>

/*
	The scene's high-dynamic-range finish, run once per main view after the other screen-space
	effects: an optional auto exposure (a log-luminance pyramid read back one pixel at a time and
	an exposure that eases towards middle grey), an optional bloom pyramid (bright pass, downsample
	and a separable blur per level), and one composite into the current target that applies the
	exposure, adds the weighted bloom levels and tone-maps, or shows a debug view. The shading is
	in the game's program files; this side owns the targets, the read-back, the exposure and the
	uniforms. Any part that cannot run is skipped silently; only a missing composite program or
	"_currentRender" skips the whole pass.
*/

class kaImage;
class kaRenderTexture;

inline constexpr int HDR_EXPOSURE_MAX_LEVELS = 12;
inline constexpr int BLOOM_MAX_LEVELS = 5;

// One weight per bloom level from the finest, normalised over the levels drawn.
extern const float RB_BLOOM_BASE_WEIGHTS[BLOOM_MAX_LEVELS];

extern bool rbBloomStagesInitialized;

// The luminance pyramid, "_hdrLum%d"; rbHDRExposureLevelCount levels were drawn by the last pass.
extern kaImage *rbHDRExposureImages[HDR_EXPOSURE_MAX_LEVELS];
extern kaRenderTexture *rbHDRExposureRenderTextures[HDR_EXPOSURE_MAX_LEVELS];
extern int rbHDRExposureLevelCount;
// The bloom pyramid, "_bloomL%dP%d": index 2 x level + ping-pong side.
extern kaImage *rbBloomImages[2 * BLOOM_MAX_LEVELS];
extern kaRenderTexture *rbBloomRenderTextures[2 * BLOOM_MAX_LEVELS];

// The exposure, kept for the process; times are the view's seconds.
extern bool rbHDRExposureInitialized;
extern float rbHDRAdaptedExposure;
extern float rbHDRLastAverageLuminance;
extern float rbHDRLastTargetExposure;
extern float rbHDRLastAdaptationTime;
// The two pixel-pack buffers of the late read-back, which of them is filled next, and which hold a
// read; the names belong to the GL context generation beside them.
extern uint32_t rbHDRExposureReadbackPBOs[2];
extern bool rbHDRExposureReadbackPrimed[2];
extern int rbHDRExposureReadbackIndex;
extern int rbHDRExposureReadbackGeneration;

void RB_STD_Bloom();
void RB_InitBloomStages();
// The bloom pairs, the exposure targets and read-back buffers, and the exposure state; called by the
// post-process shutdown before the images are purged.
void RB_ShutdownHDRTargets();
// The graphics report's HDR line.
void RB_HDRPrintGfxInfo();
