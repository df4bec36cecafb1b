#pragma once

#include <cstdint>

class kaCmdArgs;
struct renderView_s;

// Resamples RGBA8 pixels to dstWidth x dstHeight after cropping the source, centred, to the
// destination's aspect; bilinear, rows read bottom-up with flipY, red and blue exchanged with
// swapRB. A new buffer from R_StaticAlloc; null for a size below 1 or null pixels.
uint8_t *R_ResampleCaptureToAspectRGBA(const uint8_t *pixels, int srcWidth, int srcHeight, int dstWidth,
                                       int dstHeight, bool flipY, bool swapRB);
// x y z pitch yaw roll [fov] from args[first]; every value a whole, finite number, fov strictly
// between 1 and 179 (90 when absent). Nothing is written on failure.
bool R_ParseLevelShotCamera(const kaCmdArgs &args, int first, float origin[3], float angles[3], float &fov);
// The view's fields of view brought to the target aspect (degrees).
void R_LevelShotNormalizeFovToAspect(const renderView_s &view, float viewAspect, float targetAspect, float &fovX,
                                     float &fovY);
// A size x size tile of the source into dst (size * size * 4 bytes): an area average when the source
// is taller than the tile and at least as wide, else the general resampler.
bool R_ResampleLevelShotTileRGBA(const uint8_t *src, int srcWidth, int srcHeight, int size, uint8_t *dst);
