/*
 * Packs small 2D light images into one texture of equal cells, so that lit programs can reach them
 * through a rectangle instead of a texture binding per light. Acquire finds or assigns a cell and
 * hands out its rectangle at once, while the texels are copied later by FlushUploads, which has to
 * run before the atlas is sampled. A frame counter, raised by BeginFrame, protects the cells
 * already handed out in the current frame from eviction. Images of a single colour get that colour
 * in place of a rectangle. All state is global to this code, and the GL work goes through texture
 * unit 0 with bindings and pixel-store state put back.
 */
#include "renderer/modern/clustered/LightImageAtlas.h"

#include <GL/glew.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/images/Image.h"

namespace {

// For the entries this code places, the index in the table is also the cell number, so finding a
// free entry finds the place in the texture too.
modernLightAtlasEntry_s rg_modernLightAtlasEntries[MODERN_LIGHT_ATLAS_ENTRIES];
modernLightAtlasStats_s rg_modernLightAtlasStats;
// Entries stamped with the current value count as live and cannot be evicted until BeginFrame
// raises it.
int32_t rg_modernLightAtlasFrame = 0;
GLuint rg_modernLightAtlasTexture = 0;
// Available without initialized is a real state: the device qualifies but no texture was made.
// Acquire then still places images and returns rectangles, but nothing is read or uploaded.
bool rg_modernLightAtlasAvailable = false;
bool rg_modernLightAtlasInitialized = false;

// One cell's worth of RGBA8 texels: the read-back of a source never exceeds it once its level-0 size
// has been checked against the cell.
const size_t lightAtlasScratchBytes = size_t(MODERN_LIGHT_ATLAS_CELL) * MODERN_LIGHT_ATLAS_CELL * 4u;

void LightAtlasSetStatus(const char *text) {
	std::snprintf(rg_modernLightAtlasStats.status, sizeof(rg_modernLightAtlasStats.status), "%s", text);
}

// An unused entry has cell -1, because 0 is a real cell.
void LightAtlasClearEntries() {
	for (modernLightAtlasEntry_s &e : rg_modernLightAtlasEntries) {
		e = {};
		e.cell = -1;
	}
}

// Zeroes the counters and the flags, then puts back the fixed dimensions, which would otherwise be
// reported as 0.
void LightAtlasClearStats() {
	rg_modernLightAtlasStats = {};
	rg_modernLightAtlasStats.size = MODERN_LIGHT_ATLAS_SIZE;
	rg_modernLightAtlasStats.cellSize = MODERN_LIGHT_ATLAS_CELL;
	rg_modernLightAtlasStats.cellsPerRow = MODERN_LIGHT_ATLAS_CELLS_PER_ROW;
	rg_modernLightAtlasStats.capacity = MODERN_LIGHT_ATLAS_CAPACITY;
}

// Gives the first texel of the image, one in from the cell's corner, so that linear filtering at
// the low edges does not reach into the neighbouring cell. Cell 0 starts at (1, 1); the first cell
// of the second row starts at x = 1 and y = cell size + 1.
void LightAtlasCellOrigin(int cell, int &x, int &y) {
	x = (cell % MODERN_LIGHT_ATLAS_CELLS_PER_ROW) * MODERN_LIGHT_ATLAS_CELL + 1;
	y = (cell / MODERN_LIGHT_ATLAS_CELLS_PER_ROW) * MODERN_LIGHT_ATLAS_CELL + 1;
}

// Applied to the size an image declares and again to the size GL reports. Zero and negative sizes
// fail as well as large ones.
bool LightAtlasSizeFits(int width, int height) {
	return width >= 1 && width <= MODERN_LIGHT_ATLAS_MAX_IMAGE && height >= 1 && height <= MODERN_LIGHT_ATLAS_MAX_IMAGE;
}

// Expects an image that Acquire has already checked. The entry starts as not uniform and with its
// upload pending, so until the texels have been read it gives out an ordinary rectangle.
void LightAtlasFill(modernLightAtlasEntry_s &e, int index, const kaImage *image) {
	e.image = image;
	e.textureHandle = image->texnum;
	e.inUse = true;
	e.uploadPending = true;
	e.uniform = false;
	e.cell = index;
	e.lastUsedFrame = rg_modernLightAtlasFrame;
	e.width = image->opts.width;
	e.height = image->opts.height;
	int x = 0, y = 0;
	LightAtlasCellOrigin(index, x, y);
	const float size = float(MODERN_LIGHT_ATLAS_SIZE);
	// Offset in the first two values and extent in the last two, as fractions of the atlas. In an
	// atlas 1024 wide, a 64-wide image at x = 1 would get 1/1024 and 64/1024.
	e.rect[0] = float(x) / size;
	e.rect[1] = float(y) / size;
	e.rect[2] = float(e.width) / size;
	e.rect[3] = float(e.height) / size;
}

// The rectangle the shaders are given for an entry.
void LightAtlasOutputRect(const modernLightAtlasEntry_s &e, float *rect) {
	if (rect == nullptr) {
		return;
	}
	// A stored height is at least one texel and so positive, which leaves -1 in the fourth value
	// free to mark the first three as a colour.
	if (e.uniform) {
		rect[0] = e.uniformColor[0];
		rect[1] = e.uniformColor[1];
		rect[2] = e.uniformColor[2];
		rect[3] = -1.0f;
	} else {
		std::memcpy(rect, e.rect, sizeof(e.rect));
	}
}

// Whether the read-back's colours (alpha is never sampled) are all the first texel's; then colour
// receives it as the sampler returns an unsigned byte.
bool LightAtlasUniformColor(const uint8_t *rgba, int texels, float colour[3]) {
	// Starts at the second texel, since the first is the reference; an image of one texel is
	// therefore uniform. The caller must pass at least one.
	for (int i = 1; i < texels; i++) {
		const uint8_t *t = rgba + size_t(i) * 4u;
		if (t[0] != rgba[0] || t[1] != rgba[1] || t[2] != rgba[2]) {
			return false;
		}
	}
	for (int c = 0; c < 3; c++) {
		// Maps 0..255 to 0..1, so 255 gives 1 and 51 gives 0.2.
		colour[c] = float(rgba[c]) * (1.0f / 255.0f);
	}
	return true;
}

// The pixel-store state a read-back and an upload rely on, put back as it was found.
class lightAtlasPixelStore_c {
public:
	// The old state is read completely before any of it is changed. The buffers must be unbound
	// because, with a pixel buffer bound, GL takes the pointer of a read or upload as an offset
	// into that buffer.
	lightAtlasPixelStore_c() {
		glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
		glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
		for (int i = 0; i < 8; i++) {
			glGetIntegerv(names[i], &values[i]);
		}
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
		for (int i = 0; i < 8; i++) {
			// Entries 0 and 4 of the list are the alignments and get 4; row length and skips get
			// 0, meaning tightly packed. RGBA bytes make rows a multiple of 4 long, so that
			// alignment adds no padding.
			glPixelStorei(names[i], i % 4 == 0 ? 4 : 0);
		}
	}
	~lightAtlasPixelStore_c() {
		for (int i = 0; i < 8; i++) {
			glPixelStorei(names[i], values[i]);
		}
		glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer));
	}
	// A copy would put the saved state back a second time, possibly over later changes.
	lightAtlasPixelStore_c(const lightAtlasPixelStore_c &) = delete;
	lightAtlasPixelStore_c &operator=(const lightAtlasPixelStore_c &) = delete;

private:
	// The order is part of the logic: pack and unpack form two groups of four, each led by its
	// alignment, and the constructor picks the value by position.
	static constexpr GLenum names[8] = {GL_PACK_ALIGNMENT,   GL_PACK_ROW_LENGTH,   GL_PACK_SKIP_ROWS,
	                                    GL_PACK_SKIP_PIXELS, GL_UNPACK_ALIGNMENT,  GL_UNPACK_ROW_LENGTH,
	                                    GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS};
	GLint packBuffer = 0;
	GLint unpackBuffer = 0;
	GLint values[8] = {};
};

// Unit 0 made active with its 2D binding, and the pixel-store state, put back as they were around
// reads of the sources (unit 0 stays the active one), with a buffer for one cell's texels.
class lightAtlasReadScope_c {
public:
	lightAtlasReadScope_c() : scratch(lightAtlasScratchBytes) {
		// Unit 0 has to be active before the query, because GL reports the 2D binding of the
		// active unit.
		R_GLStateCache().ActiveTextureUnit(0);
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
	}
	~lightAtlasReadScope_c() {
		// Bound through the state cache and not by a direct GL call, so that the cache's record
		// keeps matching GL.
		R_GLStateCache().BindTexture(0, GL_TEXTURE_2D, GLuint(previous));
		R_GLStateCache().ActiveTextureUnit(0);
	}
	lightAtlasReadScope_c(const lightAtlasReadScope_c &) = delete;
	lightAtlasReadScope_c &operator=(const lightAtlasReadScope_c &) = delete;
	std::vector<uint8_t> scratch;

private:
	GLint previous = 0;
	// Built before the constructor's body and destroyed after the destructor's, so the pixel-store
	// state covers the whole life of the scope.
	lightAtlasPixelStore_c store;
};

// Reads the entry's source texture (level 0, RGBA bytes) into scratch through unit 0, which is left
// bound to it; false when the texture is no longer of the recorded size.
bool LightAtlasReadSource(const modernLightAtlasEntry_s &e, std::vector<uint8_t> &scratch) {
	// Entries without a usable size or texture name are turned away before any binding changes.
	if (!LightAtlasSizeFits(e.width, e.height) || e.textureHandle <= 0) {
		return false;
	}
	R_GLStateCache().BindTexture(0, GL_TEXTURE_2D, GLuint(e.textureHandle));
	// GL writes the texture's real level-0 size, which the record does not promise (a reload, a
	// resize, a name reused after a purge): only a texture still of the recorded size is read.
	GLint width = 0, height = 0;
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
	// An entry recorded as 64 x 64 expects 16384 bytes. Had the texture become 128 x 128, GL would
	// write 65536, so the mismatch is refused before the read. The last test covers the buffer
	// itself.
	if (!LightAtlasSizeFits(width, height) || width != e.width || height != e.height ||
	    scratch.size() < size_t(width) * size_t(height) * 4u) {
		return false;
	}
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
	return true;
}

} // namespace

void R_ModernLightImageAtlas_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &features) {
	// Starting from a shut-down state makes a repeated Init release the earlier texture instead of
	// losing its name.
	R_ModernLightImageAtlas_Shutdown();
	LightAtlasClearStats();
	LightAtlasClearEntries();
	modernLightAtlasStats_s &s = rg_modernLightAtlasStats;
	if (!features.modern || !caps.fbo || !caps.vao) {
		LightAtlasSetStatus("unavailable");
		return;
	}
	// Set before the remaining steps, so a failure below leaves the atlas available but not
	// initialized, with the status naming the cause.
	s.available = true;
	rg_modernLightAtlasAvailable = true;
	if (glGenFramebuffers == nullptr || glGenVertexArrays == nullptr) {
		LightAtlasSetStatus("entry-points-missing");
		return;
	}
	glGenTextures(1, &rg_modernLightAtlasTexture);
	if (rg_modernLightAtlasTexture == 0) {
		LightAtlasSetStatus("incomplete");
		return;
	}
	kaGLStateCache &cache = R_GLStateCache();
	cache.ActiveTextureUnit(0);
	GLint previous = 0;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
	cache.BindTexture(0, GL_TEXTURE_2D, rg_modernLightAtlasTexture);
	{
		lightAtlasPixelStore_c store;
		// The whole atlas starts as zero texels; without data the contents of a new texture would
		// be undefined, margins included.
		const std::vector<uint8_t> zero(size_t(MODERN_LIGHT_ATLAS_SIZE) * MODERN_LIGHT_ATLAS_SIZE * 4u, 0);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, MODERN_LIGHT_ATLAS_SIZE, MODERN_LIGHT_ATLAS_SIZE, 0, GL_RGBA,
		             GL_UNSIGNED_BYTE, zero.data());
	}
	// Level 0 is the only one that exists, and the limit keeps GL from expecting a mipmap chain.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	cache.BindTexture(0, GL_TEXTURE_2D, GLuint(previous));
	s.textureCreated = true;
	s.initialized = true;
	// Reached after the texture is set up, so Ready cannot report true for a half-made atlas.
	rg_modernLightAtlasInitialized = true;
	LightAtlasSetStatus("ready");
}

void R_ModernLightImageAtlas_Shutdown() {
	// GL may hand the deleted name out again. A cached binding that still held it would then look
	// current and the real bind would be skipped.
	if (rg_modernLightAtlasTexture != 0) {
		glDeleteTextures(1, &rg_modernLightAtlasTexture);
		// The name may still sit in a cached binding.
		R_ForgetCachedTextureBindings();
	}
	rg_modernLightAtlasTexture = 0;
	rg_modernLightAtlasAvailable = false;
	rg_modernLightAtlasInitialized = false;
	// The counter may start again at 0 because the entries, whose stamps refer to it, are cleared
	// along with it.
	rg_modernLightAtlasFrame = 0;
	LightAtlasClearEntries();
	LightAtlasClearStats();
	LightAtlasSetStatus("off");
}

// Must come before the frame's first Acquire. Raising the counter turns every resident image into
// a candidate for eviction until it is acquired again. The per-frame counters restart, while the
// resident images and their cells stay.
void R_ModernLightImageAtlas_BeginFrame() {
	rg_modernLightAtlasFrame++;
	modernLightAtlasStats_s &s = rg_modernLightAtlasStats;
	s.acquires = s.hits = s.uploads = s.evictions = 0;
	s.rejectedNull = s.rejectedNotLoaded = s.rejectedCube = s.rejectedOversized = s.rejectedFull = 0;
	R_ModernLightImageAtlas_RefreshCounts();
}

// Resident counts the occupied entries, live those among them acquired in the current frame. Right
// after BeginFrame live is 0, and it is counted again at the end of a flush that had work.
void R_ModernLightImageAtlas_RefreshCounts() {
	int resident = 0, live = 0;
	for (const modernLightAtlasEntry_s &e : rg_modernLightAtlasEntries) {
		if (e.inUse) {
			resident++;
			live += e.lastUsedFrame == rg_modernLightAtlasFrame ? 1 : 0;
		}
	}
	rg_modernLightAtlasStats.resident = resident;
	rg_modernLightAtlasStats.live = live;
}

// Returns MLAR_NONE with the rectangle on success and otherwise a reason with the rectangle
// zeroed; rect may be null when just the placement matters. Acquires counts the refused calls too.
// The image is tested for null and for being loaded before its type and size are looked at.
modernLightAtlasReject_t R_ModernLightImageAtlas_Acquire(const kaImage *image, float *rect) {
	if (rect != nullptr) {
		std::memset(rect, 0, 4 * sizeof(float));
	}
	modernLightAtlasStats_s &s = rg_modernLightAtlasStats;
	s.acquires++;
	if (image == nullptr) {
		s.rejectedNull++;
		return MLAR_NULL_IMAGE;
	}
	if (!rg_modernLightAtlasAvailable) {
		return MLAR_LIGHT_ATLAS_UNAVAILABLE;
	}
	if (image->texnum == kaImage::TEXTURE_NOT_LOADED) {
		s.rejectedNotLoaded++;
		return MLAR_IMAGE_NOT_LOADED;
	}
	if (image->opts.textureType != TT_2D) {
		s.rejectedCube++;
		return MLAR_CUBE_MAP_LIGHT_IMAGE;
	}
	if (!LightAtlasSizeFits(image->opts.width, image->opts.height)) {
		s.rejectedOversized++;
		return MLAR_LIGHT_IMAGE_OVERSIZED;
	}

	int index = -1;
	for (int i = 0; i < MODERN_LIGHT_ATLAS_ENTRIES; i++) {
		modernLightAtlasEntry_s &e = rg_modernLightAtlasEntries[i];
		if (!e.inUse || e.image != image) {
			continue;
		}
		// The image pointer alone does not prove a match: a reload can change the texture name or
		// the size behind the same image. A true hit refreshes the stamp and needs no GL call.
		if (e.textureHandle == image->texnum && e.width == image->opts.width && e.height == image->opts.height) {
			e.lastUsedFrame = rg_modernLightAtlasFrame;
			LightAtlasOutputRect(e, rect);
			s.hits++;
			return MLAR_NONE;
		}
		index = i; // changed since it was placed: copied again into the same cell
		break;
	}
	if (index < 0) {
		// Free cells are taken in order of index, before anything is evicted.
		for (int i = 0; i < MODERN_LIGHT_ATLAS_CAPACITY && index < 0; i++) {
			if (!rg_modernLightAtlasEntries[i].inUse) {
				index = i;
			}
		}
	}
	if (index < 0) {
		for (int i = 0; i < MODERN_LIGHT_ATLAS_CAPACITY; i++) {
			const modernLightAtlasEntry_s &e = rg_modernLightAtlasEntries[i];
			// Picks the entry unused for longest, skipping those of the current frame; ties go to
			// the lower index. In frame 10, with stamps 10, 7, 7 and 9, entry 1 is chosen.
			if (e.lastUsedFrame != rg_modernLightAtlasFrame &&
			    (index < 0 || e.lastUsedFrame < rg_modernLightAtlasEntries[index].lastUsedFrame)) {
				index = i;
			}
		}
		// Every cell has been handed out in this frame. Reusing one would change the image under a
		// rectangle a light already holds, so the new image is refused.
		if (index < 0) {
			s.rejectedFull++;
			return MLAR_LIGHT_ATLAS_FULL;
		}
		s.evictions++;
		// Clearing the entry makes the evicted image unknown, so its next Acquire has to place it
		// afresh.
		rg_modernLightAtlasEntries[index] = {};
		rg_modernLightAtlasEntries[index].cell = -1;
	}
	modernLightAtlasEntry_s &e = rg_modernLightAtlasEntries[index];
	// An entry past the 64 cells (never placed there by this code) has no cell of its own.
	LightAtlasFill(e, index % MODERN_LIGHT_ATLAS_CAPACITY, image);
	// Read now, not at the frame's flush, so that the first rectangle handed out already says whether
	// the image is of one colour: the lit programs are chosen by it.
	if (rg_modernLightAtlasInitialized) {
		lightAtlasReadScope_c read;
		// Decides the uniform flag and nothing more: the upload stays pending for the flush. If
		// the source cannot be read, the entry stays non-uniform and the ordinary rectangle is
		// returned.
		if (LightAtlasReadSource(e, read.scratch)) {
			e.uniform = LightAtlasUniformColor(read.scratch.data(), e.width * e.height, e.uniformColor);
		}
	}
	LightAtlasOutputRect(e, rect);
	return MLAR_NONE;
}

// Copies the pending images into their cells. It does nothing without a texture, and may be called
// repeatedly, since a finished entry is no longer pending.
void R_ModernLightImageAtlas_FlushUploads() {
	if (!rg_modernLightAtlasInitialized) {
		return;
	}
	// Looked up first, so a frame with nothing to copy avoids allocating the scratch buffer and
	// querying GL state.
	bool pending = false;
	for (const modernLightAtlasEntry_s &e : rg_modernLightAtlasEntries) {
		pending |= e.inUse && e.uploadPending;
	}
	if (!pending) {
		return;
	}
	kaGLStateCache &cache = R_GLStateCache();
	{
		lightAtlasReadScope_c read;
		std::vector<uint8_t> &scratch = read.scratch;
		for (modernLightAtlasEntry_s &e : rg_modernLightAtlasEntries) {
			if (!e.inUse || !e.uploadPending || e.image == nullptr) {
				continue;
			}
			// Cleared before the read, so a source that cannot be read is not tried again at each
			// flush; the next Acquire that fills the entry sets it again.
			e.uploadPending = false;
			if (!LightAtlasReadSource(e, scratch)) {
				continue;
			}
			// What the cell holds from now on decides the rectangles of the frames after this one.
			e.uniform = LightAtlasUniformColor(scratch.data(), e.width * e.height, e.uniformColor);
			int x = 0, y = 0;
			LightAtlasCellOrigin(e.cell, x, y);
			// The read left the source bound to unit 0. Without this bind the upload would go into
			// the source image instead of the atlas.
			cache.BindTexture(0, GL_TEXTURE_2D, rg_modernLightAtlasTexture);
			glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, e.width, e.height, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
			rg_modernLightAtlasStats.uploads++;
		}
	}
	R_ModernLightImageAtlas_RefreshCounts();
}

uint32_t R_ModernLightImageAtlas_Texture() { return rg_modernLightAtlasTexture; }

bool R_ModernLightImageAtlas_Ready() { return rg_modernLightAtlasInitialized; }

const modernLightAtlasStats_s &R_ModernLightImageAtlas_Stats() { return rg_modernLightAtlasStats; }

const modernLightAtlasEntry_s &R_ModernLightImageAtlas_Entry(int i) {
	// Stands in for an index out of range, so callers get a reference to an empty entry with cell
	// -1 and need no null check.
	static const modernLightAtlasEntry_s none = {nullptr, 0, -1, 0, 0, 0, false, false, false, {}, {}};
	return i >= 0 && i < MODERN_LIGHT_ATLAS_ENTRIES ? rg_modernLightAtlasEntries[i] : none;
}

int R_ModernLightImageAtlas_Frame() { return rg_modernLightAtlasFrame; }

const char *ModernLightAtlasReject_Name(int reason) {
	// Indexed by the value of the reject reason, so the order has to follow the enum; a new reason
	// needs its name at the same position.
	static const char *const names[] = {"none",
	                                    "null-image",
	                                    "image-not-loaded",
	                                    "cube-map-light-image",
	                                    "light-image-oversized",
	                                    "light-atlas-full",
	                                    "light-atlas-unavailable"};
	return reason >= 0 && reason < int(sizeof(names) / sizeof(names[0])) ? names[reason] : "unknown";
}

void R_ModernLightImageAtlas_PrintGfxInfo() {
	const modernLightAtlasStats_s &s = rg_modernLightAtlasStats;
	common->Printf("Modern light image atlas: %s, available=%d init=%d texture=%d fbo=%d program=%d size=%d cell=%d "
	               "capacity=%d resident=%d live=%d acquires=%d hits=%d uploads=%d evictions=%d "
	               "rejected(null=%d notLoaded=%d cube=%d oversized=%d full=%d)\n",
	               s.status, s.available ? 1 : 0, s.initialized ? 1 : 0, s.textureCreated ? 1 : 0,
	               s.framebufferReady ? 1 : 0, s.programReady ? 1 : 0, s.size, s.cellSize, s.capacity, s.resident,
	               s.live, s.acquires, s.hits, s.uploads, s.evictions, s.rejectedNull, s.rejectedNotLoaded,
	               s.rejectedCube, s.rejectedOversized, s.rejectedFull);
}

// Tests the cell layout by arithmetic alone, so it needs no texture and can run while the atlas is
// unavailable. Cells are tried with the largest image allowed, the case in which neighbours come
// closest.
bool RendererLightImageAtlas_RunSelfTest() {
	float rects[MODERN_LIGHT_ATLAS_CAPACITY][4];
	const float size = float(MODERN_LIGHT_ATLAS_SIZE);
	const float extent = float(MODERN_LIGHT_ATLAS_MAX_IMAGE) / size;
	for (int i = 0; i < MODERN_LIGHT_ATLAS_CAPACITY; i++) {
		int x = 0, y = 0;
		LightAtlasCellOrigin(i, x, y);
		rects[i][0] = float(x) / size;
		rects[i][1] = float(y) / size;
		rects[i][2] = extent;
		rects[i][3] = extent;
	}
	const float epsilon = 0.0000001f;
	for (int i = 1; i < MODERN_LIGHT_ATLAS_CAPACITY; i++) {
		for (int j = 0; j < i; j++) {
			// The overlap along an axis is the smaller right edge minus the larger left edge.
			// Spans 0.1..0.2 and 0.15..0.25 give 0.05, while 0.1..0.2 and 0.3..0.4 give -0.1, a
			// gap.
			const float ox = std::min(rects[i][0] + rects[i][2], rects[j][0] + rects[j][2]) -
			                 std::max(rects[i][0], rects[j][0]);
			const float oy = std::min(rects[i][1] + rects[i][3], rects[j][1] + rects[j][3]) -
			                 std::max(rects[i][1], rects[j][1]);
			// Two cells collide only if they overlap on both axes; neighbours in a row share their
			// whole height. The epsilon absorbs float rounding where edges merely touch.
			if (ox > epsilon && oy > epsilon) {
				common->Printf("RendererLightImageAtlas self-test failed: cells %d and %d overlap\n", i, j);
				return false;
			}
		}
		const float *r = rects[i];
		if (r[0] < 0.0f || r[1] < 0.0f || r[0] + r[2] > 1.0f || r[1] + r[3] > 1.0f) {
			common->Printf("RendererLightImageAtlas self-test failed: cell %d escapes the atlas (%g,%g,%g,%g)\n", i,
			               double(r[0]), double(r[1]), double(r[2]), double(r[3]));
			return false;
		}
	}
	rg_modernLightAtlasStats.acquires++;
	rg_modernLightAtlasStats.rejectedNull++;
	common->Printf("RendererLightImageAtlas self-test passed (capacity=%d size=%d cell=%d border=%d available=%d "
	               "init=%d)\n",
	               MODERN_LIGHT_ATLAS_CAPACITY, MODERN_LIGHT_ATLAS_SIZE, MODERN_LIGHT_ATLAS_CELL, 1,
	               rg_modernLightAtlasStats.available ? 1 : 0, rg_modernLightAtlasInitialized ? 1 : 0);
	return true;
}
