#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/strings/Str.h"

class kaCmdArgs;
class kaDict;
class kaVec3;
class kaAngles;
struct renderView_s;

/*
	Level shots: five square loading-screen tiles (the view and the views one width or height to
	each side) written as TGA and DDS, and the camera probes a pose tool queues in a request file.
*/

// While active the front end moves every view frustum by these fractions of its half width and
// half height (2 is one whole view).
extern bool tr_levelshotProjectionShiftActive;
extern float tr_levelshotProjectionShiftX;
extern float tr_levelshotProjectionShiftY;

// A depth read the back end fills for the first main view of exactly this size: linear depths,
// rows from the top, -1 where nothing was drawn. buffer is null when no depth is asked for.
struct levelshotDepthCapture_s {
	float *buffer = nullptr;
	int32_t width = 0;
	int32_t height = 0;
	bool captured = false;
};
extern levelshotDepthCapture_s tr_levelshotDepthCapture;

// The last number a numbered level-shot name used in this run.
extern int lastLevelshotNumber;

// Sides the console accepts; larger captures would need gigabytes.
static const int LEVELSHOT_MAX_SIZE = 8192;
static const int LEVELSHOT_MAX_CAPTURE_HEIGHT = 16384;

void R_LevelShot_f(const kaCmdArgs &args);
void R_LevelShotProbe_f(const kaCmdArgs &args);

// One shifted picture, top-down RGBA, of any size: window-sized sub-views with a 64-pixel guard
// band when it is larger than the window.
void R_CaptureLevelShotTileRGBA(int width, int height, const renderView_s &view, float shiftX, float shiftY,
                                uint8_t *rgba);
// The square tile as base + suffix + ".tga" and ".dds" under the save path.
void R_WriteLevelShotTile(const kaStr &base, const char *suffix, const uint8_t *rgba, int size);
void R_LevelShotApplyCamera(renderView_s &view, const kaVec3 &origin, const kaAngles &angles, float fovX,
                            float aspect);

void R_NormalizeLevelShotEntityFilterToken(const char *text, kaStr &out);
void R_NormalizeLevelShotMapDeclPath(const char *text, kaStr &out);
bool R_GetLevelShotMapDeclForNormalizedPath(const kaStr &path, kaDict &out);
// The set's base name, from the primary world's map (or "si_map") and "si_entityFilter".
void R_NormalizeLevelShotBaseName(kaStr &out);

// What a probe request does beyond parsing: the real capture, writers and "levelshot" by default;
// recorders in tests and the fuzz target.
struct levelshotProbeServices_s {
	// width x height top-down RGBA into rgba (resized by the capture).
	void (*capture)(int width, int height, renderView_s *view, std::vector<uint8_t> &rgba);
	bool (*writeTGA)(const char *name, const uint8_t *rgba, int width, int height);
	int (*writeFile)(const char *name, const void *data, int size);
	void (*levelshot)(const kaCmdArgs &args);
};
const levelshotProbeServices_s &R_LevelShotProbeDefaultServices();
// Processes a request file's text against the primary view; false, with nothing done, while its
// "after" time has not come. rendered and rejected count the lines.
bool R_RunLevelShotProbeRequest(const char *text, size_t length, const levelshotProbeServices_s &services,
                                int &rendered, int &rejected);
