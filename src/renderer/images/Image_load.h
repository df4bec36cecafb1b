#pragma once

#include <cstdint>

#include "lib/strings/Str.h"
#include "lib/timer/Timer.h"
#include "renderer/codecs/ImageToolsPolicy.h"

class kaImage;
class kaBinaryImage;

// Time spent and calls made in one phase of image loading.
struct imageLoadPhaseTiming_t {
	int32_t count = 0;
	double msec = 0.0;
};
struct imageLoadPhaseTimings_t {
	imageLoadPhaseTiming_t probe;          // source time stamps
	imageLoadPhaseTiming_t generatedCache; // generated-cache reads
	imageLoadPhaseTiming_t decode;
	imageLoadPhaseTiming_t upload;
};
extern imageLoadPhaseTimings_t imageLoadPhaseTimings;

// Counts one call of a phase and adds the time until the scope ends.
class kaScopedImageLoadPhase {
public:
	explicit kaScopedImageLoadPhase(imageLoadPhaseTiming_t &phase);
	~kaScopedImageLoadPhase();
	kaScopedImageLoadPhase(const kaScopedImageLoadPhase &) = delete;
	kaScopedImageLoadPhase &operator=(const kaScopedImageLoadPhase &) = delete;

private:
	imageLoadPhaseTiming_t &phase;
	kaTimer timer;
};

// The compression a decoded image gets (0 none) and its colour kind.
int R_DecodedImageCompression(const kaImage &image, int *colorOut);
// An opaque diffuse level asked for with alpha blocks takes the smaller opaque format instead.
int R_OpaqueImageCompression(int format, int colorFormat, int usage, const uint8_t *pixels, int width, int height);
// The generated-cache key of a name under those load parameters (no in-load markers).
kaStr R_ImageGeneratedName(const char *name, int usage, int cubeFiles, uint32_t imageFlags,
                           const imageDownsizePolicy_t &policy);
// A stock image the game's data may lack, and the source that stands in for it.
bool R_FindMissingTZStockImageFallback(const char *name, kaStr &fallbackOut);
// For a stock image with a fallback: the own source when it exists, else the fallback when that
// exists (usedFallbackOut), with its time. False for names without a fallback.
bool R_SelectMissingTZStockImageSource(const char *name, kaStr &pathOut, int64_t &timeOut, bool &usedFallbackOut);
bool R_IsPreferredDDSStale(const char *ddsPath, int64_t ddsTime, int64_t sourceTime);
// R_LoadImageProgram that hands a declared usage back to the image unless its usage is fixed.
bool R_LoadImageProgramForDeclaredUsage(kaImage &image, const char *program, uint8_t **pixels, int *width,
                                        int *height, int64_t *time);
// New R_StaticAlloc pixels of the smaller size, or null (the input is never freed).
uint8_t *R_ShrinkLoadedImageData(const uint8_t *pixels, int width, int height, int newWidth, int newHeight,
                                 bool gamma, bool srgb);
// Shrinks pixels in place to the policy's size; on failure everything stays as it was.
void R_DownsizeLoadedImageData(uint8_t *&pixels, int &width, int &height, const imageDownsizePolicy_t &policy,
                               int usage);

// What a generated-cache entry is checked against.
struct imageCacheCheck_t {
	const char *generatedName = "";
	const char *sourcePath = "";
	bool replacementInUse = false;
	bool productionMode = false; // the file system's: times are not compared
	int64_t *sourceTime = nullptr;
	bool *sourceTimeKnown = nullptr;
};
// Accepts an entry read with stored time storedTime (-1: none) for the image as it now expects;
// a rejected entry is cleared.
bool R_ValidateGeneratedImageEntry(kaImage &image, kaBinaryImage &entry, int64_t storedTime,
                                   const imageCacheCheck_t &check);

// The generator of the default image.
void R_DefaultImage(kaImage *image);
