#pragma once

#include <cstdint>

#include "renderer/codecs/ImageContent.h"
#include "renderer/codecs/ImageToolsPolicy.h"
#include "renderer/images/ImageManager_cvars.h"

class kaImage;
class kaBinaryImage;

/*
	The consumed image policy: per image load, which file, downsize policy, reduction and uploads
	produced the texels on the device, and whether every level of every side got there under one
	observation. Image recovery trusts an image only through this record. Observations are made and
	read only on the renderer thread; anything asked elsewhere advances the observation epoch, which
	invalidates every observation made before.
*/

// What a load reported as its source. Only exact content and DDS files give portable content.
enum imageConsumedSource_t : uint32_t {
	ICS_NONE = 0,
	ICS_EXACT_CONTENT = 1, // the generated image cache
	ICS_DECODED = 2,
	ICS_DECODED_CUBE = 3,
	ICS_DDS = 4
};

// Outcomes of a load's observation.
constexpr uint32_t IMAGE_CONSUMED_NONE = 0;
constexpr uint32_t IMAGE_CONSUMED_ACCEPTED = 1;
constexpr uint32_t IMAGE_CONSUMED_REFUSED = 3;
constexpr uint32_t IMAGE_CONSUMED_INEXACT = 4;

// One image load's observation. Value-initialised it is empty: all zero except the downsize
// policy's smallest size, 1.
struct imageConsumedPolicy_t {
	uint64_t instance = 0;
	uint64_t resource = 0;
	uint64_t epoch = 0;
	// The renderer lifetime: the display presentation's generation and its failure count, which
	// moves whenever the device's life is interrupted.
	uint64_t lifetime[2] = {0, 0};
	uint64_t generation = 0; // the image's storage generation at its allocation
	uint64_t sequence = 0;
	imageDownsizeInputs_t inputs;
	imageDownsizePolicy_t downsize;
	imageReductionResult_t reduction;
	imageFileContent_t file;
	imageBinaryContent_t pixels;
	int32_t usage = 0;
	int32_t filter = 0;
	int32_t repeat = 0;
	int32_t cube = 0;
	uint32_t flags = 0;
	bool downsizeAllowed = false;
	bool prepared = false;
	int32_t width = 0;
	int32_t height = 0;
	int32_t levels = 0;
	int32_t sides = 0;
	uint32_t source = 0;
	uint32_t outcome = 0;
};

// A self-contained description of an image's content that R_ReconstructImageContent rebuilds
// exactly. source 1: decoded from a DDS source file through a reduction; 2: exact cached content.
struct imagePortableContent_t {
	uint32_t version = 0;
	uint32_t source = 0;
	imageFileContent_t file;
	imageBinaryContent_t pixels;
	imageDownsizePolicy_t reductionPolicy;
	imageReductionResult_t reduction;
	uint32_t usage = 0;
	bool mipmaps = false;
};

// The record's own rules: version, file and pixel ranges, and per source the reduction it implies.
bool R_ImagePortableContentValid(const imagePortableContent_t &content);

uint64_t R_ConsumedPolicyObservationEpoch();
// Advances the epoch.
void R_ConsumedPolicyInvalidateThread();
// True on the renderer thread; elsewhere advances the epoch and answers false.
bool R_ConsumedPolicyThread();
// Advances the epoch and fails every load on this thread's stack.
void R_ConsumedPolicyObserveError();
// Completes uploads still pending for observations: uploads reach the store when they are made, so
// true whenever a store that holds textures is selected; false without one (the dedicated server).
bool R_CompleteConsumedImageUploads();
// Rebuilds decoded data that is byte for byte what the content describes; out is replaced only on
// success, and is untouched on any failure.
bool R_ReconstructImageContent(const imagePortableContent_t &content, kaBinaryImage &out);
// The largest resource identity whose load was accepted.
uint64_t R_ConsumedPolicyIssuedGL();

// Tests only: the epoch (0 stops observations for good).
void R_ConsumedPolicySetEpochForTest(uint64_t epoch);

// The scope of one image load, kept on the loading function's stack. Loads nest per thread.
class imageConsumedLoad_t {
public:
	explicit imageConsumedLoad_t(kaImage &image);
	~imageConsumedLoad_t();
	imageConsumedLoad_t(const imageConsumedLoad_t &) = delete;
	imageConsumedLoad_t &operator=(const imageConsumedLoad_t &) = delete;

	// Adopts a prepared content's downsize policy and reduction; false refuses it.
	bool Prepared(const imagePortableContent_t &content);
	void Content(const kaBinaryImage &data, imageConsumedSource_t source);
	// The reduction the decoder reported.
	void Reduction(const imageReductionResult_t &reduction);
	void Loaded(imageConsumedSource_t source);

	// An operation on an image: outside any load of this thread its observation goes.
	static void BeforeOperation(const kaImage *image);
	// Whether the image is being loaded on this thread.
	static bool Active(const kaImage *image);
	// Fails every load on this thread's stack.
	static void Error();
	// One allocation (upload false) or upload of one level of one side.
	static void Operation(kaImage *image, bool upload, bool succeeded, int level, int side, int width, int height,
	                      uint64_t sequence);

	// For tests: the observation as it stands.
	const imageConsumedPolicy_t &Policy() const { return policy; }
	bool IsActive() const { return active; }
	bool IsFailed() const { return failed; }

private:
	kaImage *image;
	imageConsumedLoad_t *next = nullptr;
	imageConsumedPolicy_t policy;
	uint32_t masks[6] = {0, 0, 0, 0, 0, 0};
	uint64_t highestSequence = 0;
	int uncaught = 0;
	bool active = false;
	bool allocated = false;
	bool loaded = false;
	bool failed = false;

	void End();
};
