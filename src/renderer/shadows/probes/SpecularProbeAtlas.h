/*
 * Passes environment-probe cube images to the back end as places in the atlas. A caller acquires
 * an image and gets a reject code, with the slot, cells and rectangles written to the placement it
 * passed in. Frame begin, frame capture and upload flushing are separate calls, and the filtering
 * of an image can still be pending when it is asked for. Entries and statistics are plain records,
 * so tests and console output can read them directly.
 */
#pragma once

#include <cstdint>

// One 2048 x 2048 half-float texture holding, for up to eight environment-probe cube images, the
// prefiltered faces of every roughness level and an irradiance tile, plus the built-in studio
// probe (slot 8) and the split-sum BRDF table. Back-end thread only; the prefilter runs on workers.

class kaImage;
class kaScenePacketFrame;
struct renderBackendCaps_s;
struct renderFeatureSet_s;

// Codes 1 to 13 have a matching reject counter in the statistics; the pending code has no such
// counter there.
enum modernSpecularProbeAtlasReject_e {
	MSPA_REJECT_NONE = 0,
	MSPA_REJECT_NULL_OUTPUT = 1,
	MSPA_REJECT_NULL_IMAGE = 2,
	MSPA_REJECT_UNAVAILABLE = 3,
	MSPA_REJECT_IMAGE_NOT_LOADED = 4,
	MSPA_REJECT_IMAGE_DEFAULTED = 5,
	MSPA_REJECT_MUTABLE_IMAGE = 6,
	MSPA_REJECT_NOT_CUBEMAP = 7,
	MSPA_REJECT_NON_SQUARE_CUBEMAP = 8,
	MSPA_REJECT_CUBEMAP_OVERSIZED = 9,
	MSPA_REJECT_INVALID_STORAGE = 10,
	MSPA_REJECT_ATLAS_FULL = 11,
	MSPA_REJECT_SOURCE_CHANGED = 12,
	MSPA_REJECT_UPLOAD_UNAVAILABLE = 13,
	MSPA_REJECT_PREFILTER_PENDING = 14,
};

const char *ModernSpecularProbeAtlasReject_Name(modernSpecularProbeAtlasReject_e reason);

struct modernSpecularProbeAtlasPlacement_s {
	bool valid;
	int32_t slot;
	int32_t faceSize;
	// Cells are numbered 6 * slot + face, so slot 2 owns cells 12 to 17.
	int32_t faceCells[6];
	uint64_t atlasGeneration;
	uint64_t residencyGeneration;
	uint64_t sourceStorageGeneration;
	// In fractions of the atlas: a 256-texel cell spans 256 / 2048 = 0.125 of it.
	float faceRects[6][4]; // origin u, origin v, width, height
};

struct modernSpecularProbeAtlasEntry_s {
	const kaImage *image;
	uint32_t texnum;
	uint64_t storageGeneration;
	uint64_t residencyGeneration;
	uint64_t lastUsedFrame;
	int32_t slot;
	int32_t faceSize;
	bool used;
	bool pending;
	bool ready;
	bool filtering;
	uint64_t filterStartClock;
	modernSpecularProbeAtlasPlacement_s placement;
};

struct modernSpecularProbeAtlasStats_s {
	bool available;
	bool init;
	bool texture;
	bool frameLossless;
	bool frameReady;
	int32_t size;
	int32_t face;
	int32_t capacity;
	int32_t resident;
	int32_t live;
	int32_t pending;
	int32_t acquires;
	int32_t hits;
	int32_t uploadedProbes;
	int32_t uploadedFaces;
	int32_t reloads;
	int32_t evictions;
	int32_t rejectOutput;
	int32_t rejectNull;
	int32_t rejectUnavailable;
	int32_t rejectNotLoaded;
	int32_t rejectDefaulted;
	int32_t rejectMutable;
	int32_t rejectNotCube;
	int32_t rejectNonSquare;
	int32_t rejectOversized;
	int32_t rejectStorage;
	int32_t rejectFull;
	int32_t rejectChanged;
	int32_t rejectUpload;
	uint32_t prefilterStarted;
	uint32_t prefilterPublished;
	uint32_t prefilterCancelled;
	uint32_t prefilterWaits;
	uint32_t prefilterRunning;
	uint64_t prefilterLatencyTotalUs;
	uint64_t prefilterLatencyMaxUs;
	// The total divided by the count gives the mean: 3000 microseconds over 4 filters is 750.
	uint64_t frameFilterTotalUs;
	uint64_t frameFilterMaxUs;
	uint32_t frameFilters;
	uint64_t sourceReadTotalUs;
	uint64_t sourceReadMaxUs;
	uint32_t sourceReads;
	uint64_t generation;
	uint64_t frame;
	// Fixed buffers, so a status holds at most 95 characters and its terminator, and a reject text
	// 63.
	char status[96];
	char lastReject[64];
};

void R_ModernSpecularProbeAtlas_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet);
void R_ModernSpecularProbeAtlas_Shutdown();
void R_ModernSpecularProbeAtlas_BeginFrame(bool allocate);
modernSpecularProbeAtlasReject_e R_ModernSpecularProbeAtlas_Acquire(const kaImage *image,
                                                                    modernSpecularProbeAtlasPlacement_s *out);
bool R_ModernSpecularProbeAtlas_CaptureFrame(const kaScenePacketFrame &frame);
void R_ModernSpecularProbeAtlas_FlushUploads(bool settle);
bool R_ModernSpecularProbeAtlas_FrameReady();
uint32_t R_ModernSpecularProbeAtlas_Texture();
bool R_ModernSpecularProbeAtlas_Ready();
// Hands out a reference, not a copy; to compare two frames, copy the record first.
const modernSpecularProbeAtlasStats_s &R_ModernSpecularProbeAtlas_Stats();
void R_ModernSpecularProbeAtlas_PrintGfxInfo();
