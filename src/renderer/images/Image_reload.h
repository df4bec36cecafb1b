#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib/strings/Str.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageFileTape.h"
#include "renderer/codecs/ImageToolsPolicy.h"
#include "renderer/images/Image.h"

/*
	A reload split in two: the renderer's thread records what the decode of an image will read
	(ReloadOrDefer), a decode worker decodes it from that record alone (R_RunImageDecodeJob), and the
	renderer's thread takes the result into the image (PublishDecodeJob) when nothing it depends on
	changed in between.
*/

enum imageDecodeJobState_t { IMAGE_JOB_QUEUED = 0, IMAGE_JOB_RUNNING = 1, IMAGE_JOB_FINISHED = 2 };

struct imageDecodeJob_t {
	kaStr imageName;
	kaStr sourcePath;
	kaStr generatedName;
	int32_t usage = 0;
	int32_t filter = 0;
	uint32_t imageFlags = 0;
	bool allowDownSize = false;
	imageDownsizePolicy_t policy;
	kaImageOpts options;
	kaImageFileTape fileTape;
	// Written with atomic exchanges; the renderer's thread reads the front job's state unlocked.
	std::atomic<int32_t> state{IMAGE_JOB_QUEUED};
	bool succeeded = false;
	// The recorded sources gave no image (warned about on the worker): loading again gives none either.
	bool sourceGaveNoImage = false;
	int32_t resultUsage = 0;
	int64_t resultSourceTime = -1;
	imageReductionResult_t reductionResult;
	bool exact = false;
	kaImageOpts resultOptions;
	std::unique_ptr<kaBinaryImage> binaryImage;
	double decodeMsec = 0.0;
};

// The loader's switch between loading, deferring (mode 1) and publishing (mode 2) for one image.
enum decodeRouteMode_t { DECODE_ROUTE_DEFER = 1, DECODE_ROUTE_PUBLISH = 2 };

struct decodeRoute {
	int32_t mode = 0;
	const kaImage *image = nullptr;
	imageDecodeJobPtr_t job;
	bool deferred = false;
	bool published = false;
};
typedef decodeRoute decodeRoute_t;

// The active route, null when none; renderer thread only.
extern decodeRoute_t *imageDecodeRoute;

// Installs a route for one loader call and puts the previous one back however the call ends.
class kaScopedDecodeRoute {
public:
	explicit kaScopedDecodeRoute(decodeRoute_t &route) : previous(imageDecodeRoute) { imageDecodeRoute = &route; }
	~kaScopedDecodeRoute() { imageDecodeRoute = previous; }
	kaScopedDecodeRoute(const kaScopedDecodeRoute &) = delete;
	kaScopedDecodeRoute &operator=(const kaScopedDecodeRoute &) = delete;

private:
	decodeRoute_t *previous;
};

// The route that applies to this image in that mode, or null.
decodeRoute_t *R_DecodeRouteFor(const kaImage *image, int mode);

// Decodes the job's source from its file tape alone; true on success (also in succeeded).
bool R_RunImageDecodeJob(imageDecodeJob_t &job);

// The loader's two route steps at the decode of a 2D image. Defer: makes the job (recording on its
// tape the files the source reads), stores it in the route and marks it deferred. Adopt: takes a
// finished job whose inputs equal the load's into binaryImageOut and the image's options; false
// when the job does not match and the image must be decoded as usual.
void R_DeferImageDecode(kaImage &image, decodeRoute_t &route, const kaStr &sourcePath, const kaStr &generatedName,
                        const imageDownsizePolicy_t &policy);
bool R_AdoptImageDecodeJob(kaImage &image, decodeRoute_t &route, const kaStr &sourcePath,
                           const kaStr &generatedName, const imageDownsizePolicy_t &policy,
                           kaBinaryImage &binaryImageOut, imageReductionResult_t &reductionOut);
// Whether a finished job whose inputs equal the load's found no image in its sources: the load
// then takes the default without decoding (and warning) a second time.
bool R_DecodeJobFoundNoImage(const kaImage &image, const decodeRoute_t &route, const kaStr &sourcePath,
                             const kaStr &generatedName, const imageDownsizePolicy_t &policy);
