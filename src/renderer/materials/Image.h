#pragma once

#include <cstddef>
#include <cstdint>

// R_LoadImage and the renderer heap its pixels come from.
#include "renderer/codecs/ImageToolsLoad.h"

// Pixel buffers of the image code, and resampling.

// A new RGBA buffer of the output size (free it with R_StaticFree). Each output pixel averages the
// four source pixels at a quarter and three quarters of its footprint across and down. Null for
// null pixels, a size outside 1..32768, or a buffer above 256 MiB.
uint8_t *R_ResampleTexture(const uint8_t *pixels, int inWidth, int inHeight, int outWidth, int outHeight);
// The same resampling into the caller's outWidth x outHeight RGBA buffer: no buffer is made, so
// no size bound applies beyond the caller's own.
bool R_ResampleTextureInto(const uint8_t *pixels, int inWidth, int inHeight, int outWidth, int outHeight,
                           uint8_t *out);
