/*
 * Keeps GGX-prefiltered copies of cube images in one mipmapped 2D atlas, with a diffuse irradiance
 * map per slot, a built-in sky probe and a BRDF table. Acquire only reserves a slot and returns
 * its placement; FlushUploads later reads the source back, filters it on a worker or in place, and
 * copies the tiles into the atlas within a time budget. The entries, jobs and publish records are
 * parallel arrays indexed by slot. Init comes first, then for each frame BeginFrame, the Acquire
 * calls, FlushUploads and FrameReady. The functions that read back, upload, allocate or delete
 * textures need a current GL context.
 */
#include "renderer/shadows/probes/SpecularProbeAtlas.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/modern/GLPixelTransferScope.h"
#include "renderer/shadows/probes/SpecularProbeAtlasLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/packets/ScenePacket.h"

namespace {

// Holds a finished job's tiles while they are uploaded piece by piece, possibly over several
// frames. CancelPrefilter and the last upload reset it to the default state.
struct publishRecord_s {
	// True from the moment the worker's tiles are taken over until the last upload; it tells
	// FlushUploads to skip the join and carry on at nextUpload.
	bool published = false;
	// Index of the next piece to upload: six faces of level 0, six of level 1 and so on, with the
	// irradiance map last. At MSPA_UPLOADS the slot is complete.
	int32_t nextUpload = 0;
	velmorPBR::PrefilteredTiles tiles;
};

// Static, so the exit clean-up (their destructors) joins every running job and frees the buffers.
velmorPBR::AsyncPrefilter rg_probeJobs[MSPA_SLOTS];
publishRecord_s rg_probePublish[MSPA_SLOTS];

// An entry passes from free to used and pending, then to filtering if a worker takes it, and at
// last to ready. Any failure on the way returns it to free through DropEntry.
modernSpecularProbeAtlasEntry_s rg_probeEntries[MSPA_SLOTS];
modernSpecularProbeAtlasStats_s rg_probeStats;
bool rg_probeInitialized = false;
bool rg_probeAvailable = false;
// Set even when the allocation fails, so a failing driver is asked once and not every frame.
// Shutdown clears it.
bool rg_probeAllocationAttempted = false;
GLuint rg_probeTexture = 0;
// Number of the current frame, compared with lastUsedFrame to tell which entries have had their
// placement handed out in this frame.
uint64_t rg_probeFrame = 0;
uint64_t rg_probeGeneration = 0;
// Unlike rg_probeGeneration this survives Shutdown, so a placement from an earlier atlas does not
// carry the generation of a newly allocated one.
uint64_t rg_probeGenerationCounter = 0;
// Stamped into every new tenant of a slot, so a placement of the previous tenant can be told from
// the present one even though the slot is the same.
uint64_t rg_probeNextResidency = 0;
std::vector<float> rg_probeReadScratch; // read-backs reuse one buffer
modernSpecularProbeAtlasLevelHook_t rg_probeLevelHook = nullptr;

// Indexed by the reject enum's value, so the order here has to follow the enum. Index 14,
// prefilter-pending, has a name but no counter in RejectCounter.
const char *const rejectNames[] = {
    "none",          "null-output",        "null-image",        "unavailable",      "image-not-loaded",
    "image-defaulted", "mutable-image",    "not-cubemap",       "non-square-cubemap", "cubemap-oversized",
    "invalid-storage", "atlas-full",       "source-changed",    "upload-unavailable", "prefilter-pending",
};

// Wraps past zero to 1, so a counter that has started never returns to 0, the value it has before
// first use or after a shutdown.
uint64_t NextWrapping(uint64_t value) { return value == UINT64_MAX ? 1 : value + 1; }

void SetText(char *dest, size_t size, const char *text) { std::snprintf(dest, size, "%s", text); }

void SetStatus(const char *text) { SetText(rg_probeStats.status, sizeof(rg_probeStats.status), text); }

// Maps a reason to its statistics field. Returns null for 0 (none) and for values from 14 up, so a
// caller with an arbitrary reason must test the result.
int32_t *RejectCounter(modernSpecularProbeAtlasReject_e reason) {
	modernSpecularProbeAtlasStats_s &s = rg_probeStats;
	int32_t *counters[] = {nullptr,           &s.rejectOutput,   &s.rejectNull,      &s.rejectUnavailable,
	                       &s.rejectNotLoaded, &s.rejectDefaulted, &s.rejectMutable,  &s.rejectNotCube,
	                       &s.rejectNonSquare, &s.rejectOversized, &s.rejectStorage,  &s.rejectFull,
	                       &s.rejectChanged,   &s.rejectUpload};
	return reason > 0 && reason < 14 ? counters[reason] : nullptr;
}

// Counts a rejection and hands the reason back, so that callers can return it directly. Clearing
// frameLossless is what makes one rejection last: FlushUploads derives frameReady from it, and
// only BeginFrame raises it again.
modernSpecularProbeAtlasReject_e Record(modernSpecularProbeAtlasReject_e reason) {
	if (int32_t *counter = RejectCounter(reason)) {
		(*counter)++;
	}
	SetText(rg_probeStats.lastReject, sizeof(rg_probeStats.lastReject), ModernSpecularProbeAtlasReject_Name(reason));
	rg_probeStats.frameLossless = false;
	rg_probeStats.frameReady = false;
	return reason;
}

// Wipes the running totals as well as the per-frame counters, then restores the fixed sizes and
// the reject text.
void ClearStats() {
	rg_probeStats = modernSpecularProbeAtlasStats_s{};
	rg_probeStats.size = MSPA_ATLAS_SIZE;
	rg_probeStats.face = MSPA_CELL_SIZE;
	rg_probeStats.capacity = MSPA_SLOTS;
	SetText(rg_probeStats.lastReject, sizeof(rg_probeStats.lastReject), "none");
}

// Resets only what is counted per frame. Prefilter, read-back and timing totals keep growing until
// ClearStats.
void ClearFrameCounters() {
	modernSpecularProbeAtlasStats_s &s = rg_probeStats;
	s.acquires = s.hits = s.uploadedProbes = s.uploadedFaces = s.reloads = s.evictions = 0;
	// Indices 1 to 13 are exactly those for which RejectCounter returns a pointer, so the
	// dereference needs no test.
	for (int r = 1; r < 14; r++) {
		*RejectCounter(static_cast<modernSpecularProbeAtlasReject_e>(r)) = 0;
	}
}

// Slot and cells are -1 because 0 is a real slot and a real cell.
modernSpecularProbeAtlasPlacement_s InvalidPlacement() {
	modernSpecularProbeAtlasPlacement_s p{};
	p.slot = -1;
	for (int &cell : p.faceCells) {
		cell = -1;
	}
	return p;
}

// Where cell c's level-L content starts, in texels of that level.
void CellOrigin(int cell, int level, int &x, int &y) {
	// Eight cells make a row. Cell 13 at level 2 starts at x = (256 * 5) >> 2 = 320 and y = (256 *
	// 1) >> 2 = 64.
	x = (MSPA_CELL_SIZE * (cell % 8)) >> level;
	y = (MSPA_CELL_SIZE * (cell / 8)) >> level;
}

// Clears the state flags only, which is enough for SelectSlot to offer the slot again. A job of
// the slot is not touched, so code that may have one running calls CancelPrefilter first.
void DropEntry(modernSpecularProbeAtlasEntry_s &entry) {
	entry.used = false;
	entry.pending = false;
	entry.ready = false;
	entry.filtering = false;
}

// Writes one square tile to a cell of a level. The atlas must already be bound to GL_TEXTURE_2D,
// and data must hold size * size RGBA values of the given type.
bool SubUpload(int level, int cell, int size, GLenum type, const void *data) {
	int x = 0, y = 0;
	CellOrigin(cell, level, x, y);
	glTexSubImage2D(GL_TEXTURE_2D, level, x, y, size, size, GL_RGBA, type, data);
	return true;
}

// Inverse sRGB transfer curve with its linear toe. Input is clamped first, so the result stays in
// 0 to 1; 0.5 gives about 0.214.
float SRGBToLinear(float v) {
	v = std::clamp(v, 0.0f, 1.0f);
	return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The six faces of the entry's cube read back into cube; false when a face is not the placed size or
// its content cannot be used.
bool ReadSource(const modernSpecularProbeAtlasEntry_s &entry, velmorPBR::Cube &cube) {
	const int size = entry.faceSize;
	const size_t faceFloats = static_cast<size_t>(size) * static_cast<size_t>(size) * 4u;
	// All six faces go into the buffer one after another, at the offsets ConvertFaces expects.
	rg_probeReadScratch.resize(faceFloats * 6u);
	glBindTexture(GL_TEXTURE_CUBE_MAP, entry.texnum);
	for (int f = 0; f < 6; f++) {
		const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f);
		GLint w = 0, h = 0;
		glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &w);
		glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &h);
		// The real GL size is checked before the read: glGetTexImage writes as many texels as the
		// level has, and a larger face would run past its share of the buffer.
		if (w != size || h != size) {
			return false;
		}
		glGetTexImage(target, 0, GL_RGBA, GL_FLOAT, rg_probeReadScratch.data() + faceFloats * static_cast<size_t>(f));
	}
	// The format decides the colour handling: RGBA16F sources are taken as linear values, others
	// are decoded from sRGB.
	return R_ModernSpecularProbeAtlas_ConvertFaces(rg_probeReadScratch.data(), rg_probeReadScratch.size(), size,
	                                               entry.image->opts.format == FMT_RGBA16F, cube);
}

// Tiles (float or half) have the shape the uploads assume: 42 face-levels of 256 >> level and a
// 32 x 32 irradiance map.
template <typename T>
bool TilesShapeOK(const std::vector<std::vector<T>> &faces, const std::vector<T> &irradiance) {
	// Guards the raw pointers given to glTexSubImage2D, which reads by the tile size and cannot
	// notice a short vector. An empty result from PrefilterTiles fails here too.
	if (faces.size() != 6u * MSPA_LEVELS ||
	    irradiance.size() != static_cast<size_t>(MSPA_IRRADIANCE_SIZE * MSPA_IRRADIANCE_SIZE * 4)) {
		return false;
	}
	for (size_t k = 0; k < faces.size(); k++) {
		// Six faces share a level, so k = 13 is level 2 with an edge of 64, and its tile must hold
		// 64 * 64 * 4 = 16384 values.
		const size_t edge = static_cast<size_t>(MSPA_CELL_SIZE >> (k / 6));
		if (faces[k].size() != edge * edge * 4u) {
			return false;
		}
	}
	return true;
}

// Synchronous filter of a cube into a slot's cells (0..7, or 8 for the studio probe).
bool FilterInto(int slot, const velmorPBR::Cube &cube) {
	// The mip count given excludes the base level, hence MSPA_LEVELS - 1 for MSPA_LEVELS levels.
	// The call blocks until the filter is done and uploads floats, where the asynchronous path
	// uploads halves.
	const velmorPBR::PrefilteredTiles tiles =
	    velmorPBR::PrefilterTiles(cube, MSPA_CELL_SIZE, MSPA_LEVELS - 1, MSPA_IRRADIANCE_SIZE, 8);
	if (!TilesShapeOK(tiles.tiles, tiles.irradiance)) {
		return false;
	}
	glBindTexture(GL_TEXTURE_2D, rg_probeTexture);
	for (int level = 0; level < MSPA_LEVELS; level++) {
		for (int f = 0; f < 6; f++) {
			SubUpload(level, 6 * slot + f, MSPA_CELL_SIZE >> level, GL_FLOAT, tiles.tiles[level * 6 + f].data());
		}
	}
	// Face cells of slots 0 to 8 fill cells 0 to 53, so the irradiance map of slot s has cell 54 +
	// s to itself.
	SubUpload(0, slot + 54, MSPA_IRRADIANCE_SIZE, GL_FLOAT, tiles.irradiance.data());
	return true;
}

// Last step for both the synchronous and the asynchronous path. The source is compared once more
// because it may have changed since the read-back; the tiles would then belong to old content and
// the entry is given up instead of marked ready.
void Finish(modernSpecularProbeAtlasEntry_s &entry) {
	if (R_ModernSpecularProbeAtlas_FingerprintMatches(entry)) {
		entry.pending = false;
		entry.ready = true;
		rg_probeStats.uploadedProbes++;
		rg_probeStats.uploadedFaces += 6;
	} else {
		DropEntry(entry);
		Record(MSPA_REJECT_SOURCE_CHANGED);
	}
}

bool AcquiredThisFrame(const modernSpecularProbeAtlasEntry_s &entry) {
	return entry.used && entry.lastUsedFrame == rg_probeFrame;
}

} // namespace

// Tests the range on the integer value, so a reason outside the table yields "unknown" and no read
// past its end.
const char *ModernSpecularProbeAtlasReject_Name(modernSpecularProbeAtlasReject_e reason) {
	const int r = static_cast<int>(reason);
	return r >= 0 && r < static_cast<int>(sizeof(rejectNames) / sizeof(rejectNames[0])) ? rejectNames[r] : "unknown";
}

void R_ModernSpecularProbeAtlas_SetLevelHook(modernSpecularProbeAtlasLevelHook_t hook) { rg_probeLevelHook = hook; }

// Out-of-range slots are clamped, so the reference is valid for any argument: slot -3 returns
// entry 0.
const modernSpecularProbeAtlasEntry_s &R_ModernSpecularProbeAtlas_Entry(int slot) {
	return rg_probeEntries[std::clamp(slot, 0, MSPA_SLOTS - 1)];
}

// There is no way to interrupt a worker, so this waits for it to finish and throws its result
// away. A slot with neither a worker nor tiles in upload is left uncounted.
void R_ModernSpecularProbeAtlas_CancelPrefilter(int slot) {
	if (slot < 0 || slot >= MSPA_SLOTS) {
		return;
	}
	velmorPBR::AsyncPrefilter &job = rg_probeJobs[slot];
	publishRecord_s &publish = rg_probePublish[slot];
	const bool hadWorker = job.worker.joinable();
	if (hadWorker) {
		job.worker.join();
	}
	// A published job has already been joined, so joinable alone would miss one that is halfway
	// through its uploads.
	if (hadWorker || publish.published) {
		job.cube = velmorPBR::Cube{};
		job.tiles = velmorPBR::PrefilteredTiles{};
		job.started = false;
		rg_probeStats.prefilterCancelled++;
	}
	publish = publishRecord_s{};
}

// Waits for the running workers slot by slot before clearing, so no job can later deliver tiles
// into an entry that has been reset.
void R_ModernSpecularProbeAtlas_ResetEntries() {
	for (int s = 0; s < MSPA_SLOTS; s++) {
		R_ModernSpecularProbeAtlas_CancelPrefilter(s);
		rg_probeEntries[s] = modernSpecularProbeAtlasEntry_s{};
		rg_probeEntries[s].slot = s;
		rg_probeEntries[s].placement = InvalidPlacement();
	}
}

// Recounts from the entries and not by increments, so the figures cannot drift. Live means
// acquired in the current frame, while resident includes every used slot.
void R_ModernSpecularProbeAtlas_RefreshCounts() {
	modernSpecularProbeAtlasStats_s &s = rg_probeStats;
	s.resident = s.live = s.pending = 0;
	s.prefilterRunning = 0;
	for (const modernSpecularProbeAtlasEntry_s &e : rg_probeEntries) {
		if (!e.used) {
			continue;
		}
		s.resident++;
		s.live += e.lastUsedFrame == rg_probeFrame ? 1 : 0;
		s.pending += e.pending ? 1 : 0;
		s.prefilterRunning += e.filtering ? 1u : 0u;
	}
}

// The first failing test names the reason, so the order matters: null comes before any access to
// the image, and loading state before size and format.
modernSpecularProbeAtlasReject_e R_ModernSpecularProbeAtlas_ValidateSource(const kaImage *image) {
	if (image == nullptr) {
		return MSPA_REJECT_NULL_IMAGE;
	}
	if (!rg_probeAvailable || !rg_probeInitialized) {
		return MSPA_REJECT_UNAVAILABLE;
	}
	if (!image->IsLoaded()) {
		return MSPA_REJECT_IMAGE_NOT_LOADED;
	}
	if (image->defaulted) {
		return MSPA_REJECT_IMAGE_DEFAULTED;
	}
	if (R_IsMutableRenderImage(image)) {
		return MSPA_REJECT_MUTABLE_IMAGE;
	}
	if (image->opts.textureType != TT_CUBIC) {
		return MSPA_REJECT_NOT_CUBEMAP;
	}
	if (image->opts.width <= 0 || image->opts.width != image->opts.height) {
		return MSPA_REJECT_NON_SQUARE_CUBEMAP;
	}
	if (image->opts.width > MSPA_CELL_SIZE) {
		return MSPA_REJECT_CUBEMAP_OVERSIZED;
	}
	// A texture name or storage generation of 0 would give the entry no usable fingerprint.
	if (image->texnum == 0 || image->storageGeneration == 0) {
		return MSPA_REJECT_INVALID_STORAGE;
	}
	return MSPA_REJECT_NONE;
}

// Tells whether the image still has the storage the entry was made from. GL may hand a deleted
// name out again, so texnum alone is not enough and the storage generation is compared too. The
// image is read through the stored pointer and must therefore still exist.
bool R_ModernSpecularProbeAtlas_FingerprintMatches(const modernSpecularProbeAtlasEntry_s &entry) {
	const kaImage *image = entry.image;
	return image != nullptr && image->IsLoaded() && !image->defaulted && !R_IsMutableRenderImage(image) &&
	       image->opts.textureType == TT_CUBIC && image->opts.width == entry.faceSize &&
	       image->opts.height == entry.faceSize && static_cast<uint32_t>(image->texnum) == entry.texnum &&
	       image->storageGeneration == entry.storageGeneration;
}

// Each rectangle is an offset and an extent in atlas coordinates, inset by half a level-0 texel.
// Face coordinates 0 and 1 then land on the centres of the first and last texel, so bilinear taps
// at level 0 do not reach the neighbouring cell.
void R_ModernSpecularProbeAtlas_PlaceFaces(int slot, modernSpecularProbeAtlasPlacement_s &p) {
	for (int f = 0; f < 6; f++) {
		const int cell = 6 * slot + f;
		p.faceCells[f] = cell;
		// For cell 13 the offset is (1280.5, 256.5) / 2048 and the extent 255 / 2048 both ways.
		p.faceRects[f][0] = (MSPA_CELL_SIZE * static_cast<float>(cell % 8) + 0.5f) / MSPA_ATLAS_SIZE;
		p.faceRects[f][1] = (MSPA_CELL_SIZE * static_cast<float>(cell / 8) + 0.5f) / MSPA_ATLAS_SIZE;
		p.faceRects[f][2] = static_cast<float>(MSPA_CELL_SIZE - 1) / MSPA_ATLAS_SIZE;
		p.faceRects[f][3] = static_cast<float>(MSPA_CELL_SIZE - 1) / MSPA_ATLAS_SIZE;
	}
}

// Prefers the first free slot, then the least recently used one. Returns -1 when every slot was
// used in this frame, since their placements are already handed out. With last uses 5, 3, 9, 3 and
// frame 9, slot 1 is chosen: ties keep the lower index.
int R_ModernSpecularProbeAtlas_SelectSlot(const modernSpecularProbeAtlasEntry_s *entries, uint64_t frame) {
	for (int s = 0; s < MSPA_SLOTS; s++) {
		if (!entries[s].used) {
			return s;
		}
	}
	int best = -1;
	for (int s = 0; s < MSPA_SLOTS; s++) {
		if (entries[s].lastUsedFrame == frame) {
			continue;
		}
		if (best < 0 || entries[s].lastUsedFrame < entries[best].lastUsedFrame) {
			best = s;
		}
	}
	return best;
}

bool R_ModernSpecularProbeAtlas_ConvertFaces(const float *texels, size_t floatCount, int size, bool halfFloatSource,
                                             velmorPBR::Cube &out) {
	// Cleared before the checks, and assigned only at the end from a local cube, so a failure
	// leaves an empty cube and never a half-filled one.
	out = velmorPBR::Cube{};
	if (texels == nullptr || size <= 0 || size > MSPA_CELL_SIZE) {
		return false;
	}
	const size_t perFace = static_cast<size_t>(size) * static_cast<size_t>(size);
	if (floatCount < perFace * 4u * 6u) {
		return false;
	}
	velmorPBR::Cube cube;
	cube.size = size;
	for (int f = 0; f < 6; f++) {
		cube.faces[f].resize(perFace);
		const float *src = texels + perFace * 4u * static_cast<size_t>(f);
		for (size_t i = 0; i < perFace; i++) {
			const float *t = src + i * 4u;
			// One NaN or infinity would spread through the filter's weighted sums into many output
			// texels, so the whole cube is refused. Alpha is tested as well, although it is not
			// kept.
			if (!std::isfinite(t[0]) || !std::isfinite(t[1]) || !std::isfinite(t[2]) || !std::isfinite(t[3])) {
				return false;
			}
			if (halfFloatSource) {
				// Float sources may exceed 1 and keep their range; only negative light is cut to
				// 0.
				cube.faces[f][i] = {std::max(t[0], 0.0f), std::max(t[1], 0.0f), std::max(t[2], 0.0f)};
			} else {
				cube.faces[f][i] = {SRGBToLinear(t[0]), SRGBToLinear(t[1]), SRGBToLinear(t[2])};
			}
		}
	}
	out = std::move(cube);
	return true;
}

// Computes a sky with a sun, which Allocate filters into the extra slot MSPA_SKY_SLOT. It depends
// on no image, so it is available as soon as the atlas is.
velmorPBR::Cube R_ModernSpecularProbeAtlas_SkyCube() {
	velmorPBR::Cube cube;
	cube.size = MSPA_SKY_SIZE;
	// Already of unit length, so the dot product with a normalised direction is the cosine of the
	// angle to the sun.
	const float sunX = -0.35054377f, sunY = 0.70108753f, sunZ = 0.6209633f;
	for (int f = 0; f < 6; f++) {
		cube.faces[f].resize(MSPA_SKY_SIZE * MSPA_SKY_SIZE);
		for (int y = 0; y < MSPA_SKY_SIZE; y++) {
			for (int x = 0; x < MSPA_SKY_SIZE; x++) {
				// Texel centres mapped to -1 to 1: on a face 4 texels wide, column 0 gives 0.5 * 2
				// / 4 - 1 = -0.75.
				const float s = (static_cast<float>(x) + 0.5f) * 2.0f / MSPA_SKY_SIZE - 1.0f;
				const float t = (static_cast<float>(y) + 0.5f) * 2.0f / MSPA_SKY_SIZE - 1.0f;
				float d[3];
				// Directions follow the GL cube-map face layout that Cube uses. A changed sign
				// here would mirror a face and show as seams in the filtered result.
				switch (f) {
				case 0: d[0] = 1.0f, d[1] = -t, d[2] = -s; break;
				case 1: d[0] = -1.0f, d[1] = -t, d[2] = s; break;
				case 2: d[0] = s, d[1] = 1.0f, d[2] = t; break;
				case 3: d[0] = s, d[1] = -1.0f, d[2] = -t; break;
				case 4: d[0] = s, d[1] = -t, d[2] = 1.0f; break;
				default: d[0] = -s, d[1] = -t, d[2] = -1.0f; break;
				}
				const float inv = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
				d[0] *= inv, d[1] *= inv, d[2] *= inv;
				// The gradient runs along z, from the ground colour at z = -0.55 to the zenith
				// colour at z = 0.7, and is constant outside that range.
				const float h = (0.55f + d[2]) / 1.25f;
				velmorPBR::Vector c;
				if (h < 0.0f) {
					c = {0.025f, 0.022f, 0.02f};
				} else if (h > 1.0f) {
					c = {0.46f, 0.53f, 0.68f};
				} else {
					// Smoothstep, so the gradient meets both constant parts without a visible
					// edge. At the horizon z = 0 gives h = 0.44 and k = 0.1936 * 2.12, about 0.41.
					const float k = h * h * (3.0f - 2.0f * h);
					c = {0.025f + (0.46f - 0.025f) * k, 0.022f + (0.53f - 0.022f) * k, 0.02f + (0.68f - 0.02f) * k};
				}
				// A narrow cosine lobe around the sun. The max keeps directions facing away at
				// zero, and the sum can exceed 1, which the half-float atlas can hold.
				const float sun = std::pow(std::max(0.0f, d[0] * sunX + d[1] * sunY + d[2] * sunZ), 48.0f);
				c.x += 1.3f * sun;
				c.y += 1.16f * sun;
				c.z += 0.96f * sun;
				cube.faces[f][static_cast<size_t>(x + y * MSPA_SKY_SIZE)] = c;
			}
		}
	}
	return cube;
}

// Integrates the specular BRDF for the split-sum approximation: red is the factor for F0 and green
// the amount added to it. Rows run over roughness and columns over N dot V, both from 0 to 1
// inclusive.
std::vector<float> R_ModernSpecularProbeAtlas_BRDFTable() {
	// In double: near grazing angles with smooth surfaces the sums are ill-conditioned in float.
	constexpr int samples = 256;
	std::vector<float> table(MSPA_BRDF_SIZE * MSPA_BRDF_SIZE * 4);
	double hxs[samples], hzs[samples];
	for (int r = 0; r < MSPA_BRDF_SIZE; r++) {
		// Row 0 would otherwise have zero roughness and a degenerate distribution; it is computed
		// with 0.045, which gives an alpha of 0.002025.
		const double roughness = std::max(static_cast<double>(r) / (MSPA_BRDF_SIZE - 1), 0.045);
		const double alpha = roughness * roughness;
		const double a2 = alpha * alpha;
		// The half vectors depend on the roughness only: once per row, not per column.
		for (int i = 0; i < samples; i++) {
			const double u = (static_cast<double>(i) + 0.5) / samples;
			// The factor is 2^-32, turning the reversed bits into a fraction in 0 to 1. For i = 1
			// the reversed value is 2^31, so the fraction is 0.5 and phi is pi. Together with u
			// this spreads the samples evenly.
			const double phi = 2.0 * 3.14159265358979323846 *
			                   (static_cast<double>(velmorPBR::ReverseBits(static_cast<uint32_t>(i))) *
			                    2.3283064365386963e-10);
			// Inverts the GGX distribution, so half vectors are drawn in proportion to it. u stays
			// below 1, which keeps the cosine above zero.
			const double cosT = std::sqrt((1.0 - u) / (1.0 + (a2 - 1.0) * u));
			const double sinT = std::sqrt(std::max(0.0, 1.0 - cosT * cosT));
			hxs[i] = sinT * std::cos(phi);
			hzs[i] = cosT;
		}
		for (int c = 0; c < MSPA_BRDF_SIZE; c++) {
			// Kept above zero so that the view direction never lies exactly in the surface plane,
			// where nearly all terms vanish.
			const double nov = std::max(static_cast<double>(c) / (MSPA_BRDF_SIZE - 1), 1e-4);
			const double vx = std::sqrt(std::max(0.0, 1.0 - nov * nov)), vz = nov;
			const double viewTerm = std::sqrt(nov * nov * (1.0 - a2) + a2);
			double scale = 0.0, bias = 0.0;
			for (int i = 0; i < samples; i++) {
				const double hx = hxs[i], hz = hzs[i];
				// The view vector has no y component, so the half vector's y is never needed and
				// only x and z were stored.
				const double voh = vx * hx + vz * hz;
				// The z component of the view vector reflected about the half vector, which is N
				// dot L.
				const double nol = 2.0 * voh * hz - vz;
				const double noh = hz;
				// Light directions below the surface contribute nothing, but they still count in
				// the division by samples, as the estimate requires.
				if (nol <= 0.0 || noh <= 0.0) {
					continue;
				}
				const double vh = std::max(voh, 0.0);
				// Height-correlated Smith visibility, which already contains the division by 4 *
				// NoL * NoV. The next line therefore multiplies by 4 * NoL * VoH / NoH, what
				// remains after dividing by the sampling density.
				const double vis =
				    0.5 / (nol * viewTerm + nov * std::sqrt(nol * nol * (1.0 - a2) + a2));
				const double g = vis * 4.0 * nol * vh / noh;
				// Schlick's Fresnel weight. Splitting it between scale and bias takes F0 out of
				// the integral, so one table serves all materials.
				const double fc = std::pow(1.0 - vh, 5.0);
				scale += (1.0 - fc) * g;
				bias += fc * g;
			}
			float *t = &table[static_cast<size_t>((r * MSPA_BRDF_SIZE + c) * 4)];
			t[0] = static_cast<float>(scale / samples);
			t[1] = static_cast<float>(bias / samples);
			t[2] = 0.0f;
			t[3] = 1.0f;
		}
	}
	return table;
}

// Blocking filter and upload for one slot, outside the entry bookkeeping: no entry changes state.
// The atlas texture must exist.
void R_ModernSpecularProbeAtlas_Filter(int slot, const velmorPBR::Cube &cube) { FilterInto(slot, cube); }

// Creates the texture, checks each level, then fills the sky slot and the BRDF table. The atlas
// counts as initialised only when all of this succeeded, and until then ValidateSource turns
// requests away.
void R_ModernSpecularProbeAtlas_Allocate() {
	kaGLPixelTransferScope scope;
	rg_probeAllocationAttempted = true;
	glGenTextures(1, &rg_probeTexture);
	glBindTexture(GL_TEXTURE_2D, rg_probeTexture);
	{
		// One zeroed buffer specifies every level; it goes once the levels exist. Immutable storage
		// is one allocation for the whole chain: level by level, a software driver keeps the first
		// level's own storage beside the chain it builds later (32 MB more).
		const std::vector<uint8_t> zero(static_cast<size_t>(MSPA_ATLAS_SIZE) * MSPA_ATLAS_SIZE * 4u, 0);
		// GLEW leaves the function pointer null when the driver does not offer immutable storage;
		// the levels are then specified one by one.
		const bool immutable = glTexStorage2D != nullptr;
		if (immutable) {
			glTexStorage2D(GL_TEXTURE_2D, MSPA_LEVELS, GL_RGBA16F, MSPA_ATLAS_SIZE, MSPA_ATLAS_SIZE);
		}
		for (int level = 0; level < MSPA_LEVELS; level++) {
			const int edge = MSPA_ATLAS_SIZE >> level;
			// Fresh immutable storage has undefined content, so it is zeroed as well. Each smaller
			// level reads just the start of the same buffer.
			if (immutable) {
				glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, edge, edge, GL_RGBA, GL_UNSIGNED_BYTE, zero.data());
			} else {
				glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA16F, edge, edge, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero.data());
			}
			GLint w = 0, h = 0, format = 0;
			glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
			glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
			glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &format);
			// Sees what the driver reported for the level, ahead of the check on it.
			if (rg_probeLevelHook != nullptr) {
				rg_probeLevelHook(level, w, h, format);
			}
			// Size and format are read back because a failed allocation does not show up in the
			// call itself. The texture is deleted again, and the attempted flag keeps BeginFrame
			// from retrying.
			if (w != edge || h != edge || format != GL_RGBA16F) {
				glBindTexture(GL_TEXTURE_2D, 0);
				glDeleteTextures(1, &rg_probeTexture);
				rg_probeTexture = 0;
				SetStatus("storage-allocation-failed");
				return;
			}
		}
	}
	// The chain stops before 1 x 1. Without this limit a texture specified level by level would
	// count as incomplete under a mipmap filter.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, MSPA_LEVELS - 1);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

	const bool skyOK = FilterInto(MSPA_SKY_SLOT, R_ModernSpecularProbeAtlas_SkyCube());
	const std::vector<float> brdf = R_ModernSpecularProbeAtlas_BRDFTable();
	// 1792 is 7 * 256, the origin of cell 63. That is the last cell of the 8 x 8 grid and the one
	// after the irradiance cells 54 to 62. The atlas is still bound at this point.
	glTexSubImage2D(GL_TEXTURE_2D, 0, 1792, 1792, MSPA_BRDF_SIZE, MSPA_BRDF_SIZE, GL_RGBA, GL_FLOAT, brdf.data());

	rg_probeStats.texture = skyOK;
	rg_probeInitialized = rg_probeStats.texture;
	rg_probeStats.init = rg_probeInitialized;
	if (rg_probeInitialized) {
		rg_probeGenerationCounter = NextWrapping(rg_probeGenerationCounter);
		rg_probeGeneration = rg_probeGenerationCounter;
		rg_probeStats.generation = rg_probeGeneration;
		rg_probeNextResidency = 0;
		SetStatus("ready");
	} else {
		SetStatus("incomplete");
	}
}

// Also the first step of Init. Entries are reset before the statistics, so the cancellations this
// causes are wiped with the rest. Resetting the attempted flag allows a new allocation later.
void R_ModernSpecularProbeAtlas_Shutdown() {
	if (rg_probeTexture != 0) {
		glDeleteTextures(1, &rg_probeTexture);
		rg_probeTexture = 0;
	}
	rg_probeAvailable = false;
	rg_probeInitialized = false;
	rg_probeAllocationAttempted = false;
	rg_probeGeneration = 0;
	rg_probeNextResidency = 0;
	rg_probeFrame = 0;
	R_ModernSpecularProbeAtlas_ResetEntries();
	ClearStats();
	SetStatus("off");
}

// Only decides whether the atlas can be used and creates no texture. The memory is spent in the
// first BeginFrame that asks for it.
void R_ModernSpecularProbeAtlas_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet) {
	R_ModernSpecularProbeAtlas_Shutdown();
	ClearStats();
	R_ModernSpecularProbeAtlas_ResetEntries();
	rg_probeAvailable = featureSet.modern && caps.maxTextureSize >= MSPA_ATLAS_SIZE && caps.maxTextureImageUnits > 21;
	rg_probeStats.available = rg_probeAvailable;
	SetStatus(rg_probeAvailable ? "standby" : "capability-unavailable");
}

// Allocation comes first, so a frame that creates the atlas already starts with it initialised.
// Advancing the frame number is what makes last frame's entries eligible for eviction.
void R_ModernSpecularProbeAtlas_BeginFrame(bool allocate) {
	if (allocate && rg_probeAvailable && !rg_probeAllocationAttempted) {
		R_ModernSpecularProbeAtlas_Allocate();
	}
	rg_probeFrame = NextWrapping(rg_probeFrame);
	rg_probeStats.frame = rg_probeFrame;
	ClearFrameCounters();
	SetText(rg_probeStats.lastReject, sizeof(rg_probeStats.lastReject), "none");
	// A frame starts as ready on an initialised atlas and can only lose that state through
	// rejections or pending entries, until FlushUploads works it out again.
	rg_probeStats.frameLossless = rg_probeStats.frameReady = rg_probeInitialized;
	for (const modernSpecularProbeAtlasEntry_s &e : rg_probeEntries) {
		if (e.used && e.pending) {
			rg_probeStats.frameReady = false;
		}
	}
	R_ModernSpecularProbeAtlas_RefreshCounts();
}

// Returns a placement at once, even when the tiles are not in the atlas yet, and reports that
// through frameReady. Acquiring again in the same frame gives the same placement. On any rejection
// a non-null out holds the invalid placement.
modernSpecularProbeAtlasReject_e R_ModernSpecularProbeAtlas_Acquire(const kaImage *image,
                                                                    modernSpecularProbeAtlasPlacement_s *out) {
	rg_probeStats.acquires++;
	if (out == nullptr) {
		return Record(MSPA_REJECT_NULL_OUTPUT);
	}
	*out = InvalidPlacement();
	const modernSpecularProbeAtlasReject_e invalid = R_ModernSpecularProbeAtlas_ValidateSource(image);
	if (invalid != MSPA_REJECT_NONE) {
		return Record(invalid);
	}
	const uint32_t texnum = static_cast<uint32_t>(image->texnum);
	const int faceSize = image->opts.width;
	int slot = -1;
	for (int s = 0; s < MSPA_SLOTS; s++) {
		modernSpecularProbeAtlasEntry_s &e = rg_probeEntries[s];
		if (!e.used || e.image != image) {
			continue;
		}
		// A hit needs the same storage as well as the same image object; otherwise the slot still
		// shows the former content.
		if (e.texnum == texnum && e.storageGeneration == image->storageGeneration && e.faceSize == faceSize) {
			e.lastUsedFrame = rg_probeFrame;
			*out = e.placement;
			rg_probeStats.hits++;
			if (e.pending || !e.ready) {
				rg_probeStats.frameReady = false;
			}
			R_ModernSpecularProbeAtlas_RefreshCounts();
			return MSPA_REJECT_NONE;
		}
		// The old placement has already been handed out in this frame, so the slot cannot be
		// refilled under it. From the next frame on the same request becomes a reload.
		if (e.lastUsedFrame == rg_probeFrame) {
			return Record(MSPA_REJECT_SOURCE_CHANGED);
		}
		rg_probeStats.reloads++;
		// A reload stays in its own slot, so one image never holds two.
		slot = s;
		break;
	}
	if (slot < 0) {
		slot = R_ModernSpecularProbeAtlas_SelectSlot(rg_probeEntries, rg_probeFrame);
		if (slot < 0) {
			return Record(MSPA_REJECT_ATLAS_FULL);
		}
		if (rg_probeEntries[slot].used) {
			rg_probeStats.evictions++;
		}
	}

	// Must come before the entry is overwritten: a job left over from the former tenant would
	// otherwise deliver its tiles for the new image. It can block until that worker ends.
	R_ModernSpecularProbeAtlas_CancelPrefilter(slot);
	modernSpecularProbeAtlasEntry_s &e = rg_probeEntries[slot];
	e = modernSpecularProbeAtlasEntry_s{};
	e.placement = InvalidPlacement();
	e.image = image;
	e.texnum = texnum;
	e.storageGeneration = image->storageGeneration;
	rg_probeNextResidency = NextWrapping(rg_probeNextResidency);
	e.residencyGeneration = rg_probeNextResidency;
	e.lastUsedFrame = rg_probeFrame;
	e.slot = slot;
	e.faceSize = faceSize;
	e.used = true;
	// From here FlushUploads finds the entry by this flag and does the actual work.
	e.pending = true;
	if (faceSize < 1 || faceSize > MSPA_CELL_SIZE || slot < 0 || slot >= MSPA_SLOTS) {
		e.used = false;
		return Record(MSPA_REJECT_INVALID_STORAGE);
	}
	modernSpecularProbeAtlasPlacement_s &p = e.placement;
	p.valid = true;
	p.slot = slot;
	p.faceSize = faceSize;
	R_ModernSpecularProbeAtlas_PlaceFaces(slot, p);
	p.atlasGeneration = rg_probeGeneration;
	p.residencyGeneration = e.residencyGeneration;
	p.sourceStorageGeneration = e.storageGeneration;
	*out = p;
	rg_probeStats.frameReady = false;
	R_ModernSpecularProbeAtlas_RefreshCounts();
	return MSPA_REJECT_NONE;
}

// One scene taking a screenshot is enough to make the whole frame a capture frame, as is an
// outstanding settle request.
bool R_ModernSpecularProbeAtlas_CaptureFrame(const kaScenePacketFrame &frame) {
	if (R_PBRProbes_SettleRequested()) {
		return true;
	}
	for (int i = 0; i < frame.NumScenes(); i++) {
		if (frame.Scene(i).takingScreenshot) {
			return true;
		}
	}
	return false;
}

// Advances every pending slot by what the budget allows: it either reads the source and starts a
// filter, or collects a finished worker and uploads its tiles. With settle it ignores the budget,
// filters new entries in place and waits for running workers, so no entry is left pending.
void R_ModernSpecularProbeAtlas_FlushUploads(bool settle) {
	if (!rg_probeInitialized) {
		return;
	}
	bool anyPending = false;
	for (const modernSpecularProbeAtlasEntry_s &e : rg_probeEntries) {
		anyPending = anyPending || (e.used && e.pending);
	}
	if (!anyPending) {
		if (settle && R_PBRProbes_SettleRequested()) {
			R_PBRProbes_SettleDone();
		}
		// With nothing pending only a rejection in this frame can keep it from being ready.
		rg_probeStats.frameReady = rg_probeStats.frameLossless;
		return;
	}

	kaGLPixelTransferScope scope;
	const bool async = r_pbrProbeAsyncPrefilter.GetBool();
	const uint64_t callStart = R_RendererMetrics_CpuClock();
	auto elapsed = [callStart]() { return static_cast<long long>(R_RendererMetrics_CpuClock() - callStart); };
	int uploadsThisCall = 0;
	int startsThisCall = 0;
	long long lastUploadUs = 0;

	// Slots are served in index order, so lower ones get the budget first.
	for (int s = 0; s < MSPA_SLOTS; s++) {
		modernSpecularProbeAtlasEntry_s &e = rg_probeEntries[s];
		if (!e.used || !e.pending) {
			continue;
		}
		// The image may have been purged, reloaded or changed since it was acquired, perhaps
		// frames ago, so it is tested before any more work goes into it.
		const modernSpecularProbeAtlasReject_e invalid = R_ModernSpecularProbeAtlas_ValidateSource(e.image);
		if (invalid != MSPA_REJECT_NONE || !R_ModernSpecularProbeAtlas_FingerprintMatches(e)) {
			R_ModernSpecularProbeAtlas_CancelPrefilter(s);
			DropEntry(e);
			Record(invalid != MSPA_REJECT_NONE ? invalid : MSPA_REJECT_SOURCE_CHANGED);
			continue;
		}
		if (!e.filtering) {
			// The first start or upload of a call ignores the clock, so at least one step is made
			// however slow the frame is.
			if (async && !settle && uploadsThisCall + startsThisCall > 0 && elapsed() > MSPA_FLUSH_BUDGET_US) {
				continue; // a later frame starts it
			}
			startsThisCall++;
			const uint64_t readStart = R_RendererMetrics_CpuClock();
			// This local reference keeps the cube alive for the synchronous filter below when
			// StartFrom returns false.
			auto cube = std::make_shared<velmorPBR::Cube>();
			const bool read = ReadSource(e, *cube);
			const uint64_t readUs = R_RendererMetrics_CpuClock() - readStart;
			rg_probeStats.sourceReads++;
			rg_probeStats.sourceReadTotalUs += readUs;
			rg_probeStats.sourceReadMaxUs = std::max(rg_probeStats.sourceReadMaxUs, readUs);
			if (!read) {
				DropEntry(e);
				Record(MSPA_REJECT_INVALID_STORAGE);
				continue;
			}
			// The last argument asks the worker to pack half floats, the only tiles the upload
			// stage looks at. When no worker starts, control falls through to the blocking filter.
			if (async && !settle &&
			    velmorPBR::AsyncPrefilter::StartFrom(rg_probeJobs[s], cube, MSPA_CELL_SIZE, MSPA_LEVELS - 1,
			                                         MSPA_IRRADIANCE_SIZE, 4, true)) {
				rg_probeJobs[s].started = true;
				e.filtering = true;
				e.filterStartClock = R_RendererMetrics_CpuClock();
				rg_probeStats.prefilterStarted++;
				continue;
			}
			const uint64_t filterStart = R_RendererMetrics_CpuClock();
			const bool filtered = FilterInto(s, *cube);
			rg_probeStats.frameFilters++;
			rg_probeStats.frameFilterTotalUs += R_RendererMetrics_CpuClock() - filterStart;
			if (!filtered) {
				DropEntry(e);
				Record(MSPA_REJECT_INVALID_STORAGE);
				continue;
			}
			Finish(e);
			continue;
		}

		velmorPBR::AsyncPrefilter &job = rg_probeJobs[s];
		publishRecord_s &publish = rg_probePublish[s];
		if (!publish.published) {
			// Decides only whether to go on. It is the join below that guarantees the worker's
			// writes are complete before its tiles are moved.
			const bool done = job.done.load(std::memory_order_acquire);
			// An unfinished job is left for a later call, since joining it now would stall the
			// frame. With settle the wait is accepted and counted.
			if (!settle && (!job.worker.joinable() || !done)) {
				continue;
			}
			if (settle && !done) {
				rg_probeStats.prefilterWaits++;
			}
			job.Join();
			// The source cube is needed only by the filter, so its memory is released before the
			// uploads begin.
			job.cube = velmorPBR::Cube{};
			publish.tiles = std::move(job.tiles);
			job.tiles = velmorPBR::PrefilteredTiles{};
			publish.published = true;
			publish.nextUpload = 0;
			// Runs from the start of the worker to its pick-up here, so it includes the time a
			// finished job waited for the next call.
			const uint64_t latency = R_RendererMetrics_CpuClock() - e.filterStartClock;
			rg_probeStats.prefilterLatencyTotalUs += latency;
			rg_probeStats.prefilterLatencyMaxUs = std::max(rg_probeStats.prefilterLatencyMaxUs, latency);
			if (!TilesShapeOK(publish.tiles.halfTiles, publish.tiles.halfIrradiance)) {
				publish = publishRecord_s{};
				DropEntry(e);
				Record(MSPA_REJECT_INVALID_STORAGE);
				continue;
			}
		}
		glBindTexture(GL_TEXTURE_2D, rg_probeTexture);
		// Goes on only if another upload as long as the last one would still fit: after 700 us
		// with a last upload of 200 us, the budget must be at least 900. The first upload of a
		// call is exempt, and nextUpload remembers where to resume.
		while (publish.nextUpload < MSPA_UPLOADS &&
		       (settle || uploadsThisCall == 0 || elapsed() + lastUploadUs <= MSPA_FLUSH_BUDGET_US)) {
			const uint64_t uploadStart = R_RendererMetrics_CpuClock();
			const int k = publish.nextUpload;
			// k = 13 is face 1 of level 2, an edge of 64 texels. The last index is the irradiance
			// map, which exists at level 0 only.
			if (k < MSPA_UPLOADS - 1) {
				SubUpload(k / 6, 6 * s + k % 6, MSPA_CELL_SIZE >> (k / 6), GL_HALF_FLOAT,
				          publish.tiles.halfTiles[static_cast<size_t>(k)].data());
			} else {
				SubUpload(0, s + 54, MSPA_IRRADIANCE_SIZE, GL_HALF_FLOAT, publish.tiles.halfIrradiance.data());
			}
			publish.nextUpload++;
			uploadsThisCall++;
			lastUploadUs = static_cast<long long>(R_RendererMetrics_CpuClock() - uploadStart);
			// For asynchronous probes only the upload time enters this total. The matching
			// frameFilters count rises once per finished probe, so the printed mean is per probe
			// and not per tile.
			rg_probeStats.frameFilterTotalUs += static_cast<uint64_t>(lastUploadUs);
		}
		// Frees the tiles, then lets Finish decide between ready and dropped.
		if (publish.nextUpload >= MSPA_UPLOADS) {
			publish = publishRecord_s{};
			rg_probeStats.prefilterPublished++;
			rg_probeStats.frameFilters++;
			e.filtering = false;
			Finish(e);
		}
	}

	glActiveTexture(GL_TEXTURE0);
	// Settling calls block on purpose and are kept out of the maximum, which is meant to show the
	// cost in ordinary frames.
	if (!settle) {
		rg_probeStats.frameFilterMaxUs =
		    std::max(rg_probeStats.frameFilterMaxUs, static_cast<uint64_t>(std::max(elapsed(), 0LL)));
	} else if (R_PBRProbes_SettleRequested()) {
		bool anyFiltering = false;
		for (const modernSpecularProbeAtlasEntry_s &e : rg_probeEntries) {
			anyFiltering = anyFiltering || (e.used && e.filtering);
		}
		// The request is acknowledged only when no worker result is outstanding.
		if (!anyFiltering) {
			R_PBRProbes_SettleDone();
		}
	}
	R_ModernSpecularProbeAtlas_RefreshCounts();
	bool ready = rg_probeStats.frameLossless && rg_probeInitialized;
	for (const modernSpecularProbeAtlasEntry_s &e : rg_probeEntries) {
		// Only entries acquired in this frame count here. A pending probe that nobody asked for
		// does not hold the frame back.
		if (AcquiredThisFrame(e) && (e.pending || !e.ready || !R_ModernSpecularProbeAtlas_FingerprintMatches(e))) {
			ready = false;
		}
	}
	rg_probeStats.frameReady = ready;
}

// Compares the sources again, since one may have changed after FlushUploads. The rejection
// recorded then clears frameReady, so further calls in the frame return false at once.
bool R_ModernSpecularProbeAtlas_FrameReady() {
	if (!rg_probeStats.frameReady) {
		return false;
	}
	for (const modernSpecularProbeAtlasEntry_s &e : rg_probeEntries) {
		if (AcquiredThisFrame(e) && !R_ModernSpecularProbeAtlas_FingerprintMatches(e)) {
			Record(MSPA_REJECT_SOURCE_CHANGED);
			return false;
		}
	}
	return true;
}

// Returns 0 until Allocate has succeeded and after Shutdown. The atlas keeps ownership of the
// texture.
uint32_t R_ModernSpecularProbeAtlas_Texture() { return rg_probeTexture; }

bool R_ModernSpecularProbeAtlas_Ready() { return rg_probeInitialized; }

const modernSpecularProbeAtlasStats_s &R_ModernSpecularProbeAtlas_Stats() { return rg_probeStats; }

void R_ModernSpecularProbeAtlas_PrintGfxInfo() {
	const modernSpecularProbeAtlasStats_s &s = rg_probeStats;
	// A count of zero prints as 0 and avoids a division by zero before the first probe.
	auto mean = [](uint64_t total, uint64_t count) -> unsigned long long { return count > 0 ? total / count : 0; };
	// The pair after generation is the atlas generation and the frame number, and the pair after
	// uploads is probes and faces. Arguments must stay in step with the format string.
	common->Printf(
	    "Modern specular probe atlas: %s lastReject=%s available=%d init=%d texture=%d frameLossless=%d "
	    "frameReady=%d size=%d face=%d capacity=%d resident=%d live=%d pending=%d generation=%llu/%llu "
	    "acquires=%d hits=%d uploads=%d/%d reloads=%d evictions=%d rejected(output=%d null=%d unavailable=%d "
	    "notLoaded=%d defaulted=%d mutable=%d notCube=%d nonSquare=%d oversized=%d storage=%d full=%d changed=%d "
	    "upload=%d) prefilterAsync=%d prefilterStarted=%u prefilterPublished=%u prefilterRunning=%u "
	    "prefilterCancelled=%u prefilterWaits=%u prefilterLatencyMeanUs=%llu prefilterLatencyMaxUs=%llu "
	    "frameFilterMeanUs=%llu frameFilterMaxUs=%llu sourceReads=%u sourceReadMeanUs=%llu sourceReadMaxUs=%llu\n",
	    s.status, s.lastReject, s.available ? 1 : 0, s.init ? 1 : 0, s.texture ? 1 : 0, s.frameLossless ? 1 : 0,
	    s.frameReady ? 1 : 0, s.size, s.face, s.capacity, s.resident, s.live, s.pending,
	    static_cast<unsigned long long>(s.generation), static_cast<unsigned long long>(s.frame), s.acquires, s.hits,
	    s.uploadedProbes, s.uploadedFaces, s.reloads, s.evictions, s.rejectOutput, s.rejectNull, s.rejectUnavailable,
	    s.rejectNotLoaded, s.rejectDefaulted, s.rejectMutable, s.rejectNotCube, s.rejectNonSquare, s.rejectOversized,
	    s.rejectStorage, s.rejectFull, s.rejectChanged, s.rejectUpload, r_pbrProbeAsyncPrefilter.GetBool() ? 1 : 0,
	    s.prefilterStarted, s.prefilterPublished, s.prefilterRunning, s.prefilterCancelled, s.prefilterWaits,
	    mean(s.prefilterLatencyTotalUs, s.prefilterPublished), static_cast<unsigned long long>(s.prefilterLatencyMaxUs),
	    mean(s.frameFilterTotalUs, s.frameFilters), static_cast<unsigned long long>(s.frameFilterMaxUs), s.sourceReads,
	    mean(s.sourceReadTotalUs, s.sourceReads), static_cast<unsigned long long>(s.sourceReadMaxUs));
}
