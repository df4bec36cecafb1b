#pragma once

#include <cstdint>

class kaImage;
struct renderBackendCaps_s;
struct renderFeatureSet_s;

/*
	The light image atlas: the small 2D projection and falloff images of the clustered lights, packed
	into one 2048 x 2048 RGBA8 texture of 64 cells of 256 texels, so the shaders sample any light's
	images through one sampler and a rectangle in the light record. Each image sits one texel inside
	its cell; the border stays zero and is never sampled. Images stay resident across frames; a full
	atlas evicts the least recently used cell that the current frame has not used. An image whose
	texels all hold one colour is handed out as that colour, rectangle (r, g, b, -1), which the shaders
	use without reading the atlas: a texture read costs a software rasteriser per pixel and light.
	Images are copied in when they are placed, so that the first frame already knows. Render thread
	only, with the context current.
*/

const int MODERN_LIGHT_ATLAS_SIZE = 2048;
const int MODERN_LIGHT_ATLAS_CELL = 256;
const int MODERN_LIGHT_ATLAS_CELLS_PER_ROW = 8;
const int MODERN_LIGHT_ATLAS_CAPACITY = 64;
const int MODERN_LIGHT_ATLAS_ENTRIES = 128;
const int MODERN_LIGHT_ATLAS_MAX_IMAGE = 254; // the cell less its one-texel border on each side

enum modernLightAtlasReject_t : int32_t {
	MLAR_NONE = 0,
	MLAR_NULL_IMAGE = 1,
	MLAR_IMAGE_NOT_LOADED = 2,
	MLAR_CUBE_MAP_LIGHT_IMAGE = 3,
	MLAR_LIGHT_IMAGE_OVERSIZED = 4,
	MLAR_LIGHT_ATLAS_FULL = 5,
	MLAR_LIGHT_ATLAS_UNAVAILABLE = 6,
};

struct modernLightAtlasEntry_s {
	const kaImage *image;
	int32_t textureHandle; // the image's GL texture name when placed
	int32_t cell;          // -1 when not in use
	int32_t lastUsedFrame;
	int32_t width;
	int32_t height;
	bool inUse;
	bool uploadPending;
	bool uniform;     // every texel's colour is uniformColor (known once copied in)
	float rect[4]; // u and v of the first inner texel, then width and height, all over the atlas size
	float uniformColor[3]; // as the atlas's unsigned bytes read back
};

struct modernLightAtlasStats_s {
	bool available;
	bool initialized;
	bool textureCreated;
	bool framebufferReady; // always false: the atlas is filled by sub-image uploads
	bool programReady;     // always false
	int32_t size;
	int32_t cellSize;
	int32_t cellsPerRow;
	int32_t capacity;
	int32_t resident;
	int32_t live;
	// Per frame.
	int32_t acquires;
	int32_t hits;
	int32_t uploads;
	int32_t evictions;
	int32_t rejectedNull;
	int32_t rejectedNotLoaded;
	int32_t rejectedCube;
	int32_t rejectedOversized;
	int32_t rejectedFull;
	char status[96];
};

void R_ModernLightImageAtlas_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &features);
void R_ModernLightImageAtlas_Shutdown();
void R_ModernLightImageAtlas_BeginFrame();
void R_ModernLightImageAtlas_FlushUploads();
// Places (or finds) the image; rect, when given, receives its four-float rectangle (its colour and -1
// for an image of one colour), zeros when rejected.
modernLightAtlasReject_t R_ModernLightImageAtlas_Acquire(const kaImage *image, float *rect);
uint32_t R_ModernLightImageAtlas_Texture();
bool R_ModernLightImageAtlas_Ready();
const modernLightAtlasStats_s &R_ModernLightImageAtlas_Stats();
void R_ModernLightImageAtlas_PrintGfxInfo();
const char *ModernLightAtlasReject_Name(int reason);
void R_ModernLightImageAtlas_RefreshCounts();
// The entry at i (0..127), for the tests and the reports.
const modernLightAtlasEntry_s &R_ModernLightImageAtlas_Entry(int i);
int R_ModernLightImageAtlas_Frame();

bool RendererLightImageAtlas_RunSelfTest();
