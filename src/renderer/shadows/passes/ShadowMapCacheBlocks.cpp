/*
 * Finds, validates and hands out slots in two fixed arrays of cached shadow maps: cubes for point
 * lights, and square cell blocks in one shared depth atlas for projected lights. Lookup matches
 * light, pass kind and signature; allocation and recycling return a slot with inUse cleared, and
 * setting it once a map is stored is left to the caller. Validity rests on storage generations
 * kept in the entries, so a reallocated texture makes them stale without a sweep. Eviction
 * compares lastUsedFrame with backEnd.frameCount, and nothing here stamps that field. The
 * remaining functions do the related GL work: depth copies, viewport restore, the depth clamp
 * query and cube face matrices.
 */
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

pointShadowMapCacheEntry_t g_pointShadowMapCache[SHADOW_MAP_POINT_CACHE_ENTRIES] = {};
projectedShadowMapCacheEntry_t g_projectedShadowMapCache[SHADOW_MAP_PROJECTED_CACHE_ENTRIES] = {};
pointShadowMapCacheEntry_t *g_activePointShadowMapCache = nullptr;
projectedShadowMapCacheEntry_t *g_activeProjectedShadowMapCache = nullptr;
int32_t g_shadowMapDepthClampGeneration = -1;

namespace {

// Meaningful only while g_shadowMapDepthClampGeneration equals the current context generation.
bool g_shadowMapDepthClampAnswer = false;

int ClampCells(int v, int lo, int hi) {
	return v < lo ? lo : v > hi ? hi : v;
}

int CurrentPointFaceSize() {
	return ClampCells(r_shadowMapPointSize.GetInteger(), 128, 2048);
}

bool BlockProjectedCacheOn() {
	return r_shadowMapProjectedCacheSize.GetInteger() > 0;
}

// A texture GL holds: a name other than "not created" and 0.
bool BlockHasGLName(const kaImage *image) {
	return image->texnum != kaImage::TEXTURE_NOT_LOADED && image->texnum != 0;
}

bool BlockIsDepth(const kaImage *image) {
	return image->opts.format == FMT_DEPTH || image->opts.format == FMT_DEPTH_STENCIL;
}

// A usable cube of the stored generation: created, not a placeholder.
bool BlockCubeMatches(const kaImage *image, uint64_t generation) {
	return image->storageGeneration == generation && BlockHasGLName(image) && !image->defaulted &&
	       image->opts.textureType == TT_CUBIC;
}

textureFormat_t BlockPointColorFormat(bool highPrecision) {
	return highPrecision ? FMT_RGBA16F : FMT_RGBA8;
}

// The entry must point into g_pointShadowMapCache for the subtraction to be defined. The limit
// follows the current settings, so a slot that was inside it can fall outside after a change.
bool BlockInsideSlotLimit(const pointShadowMapCacheEntry_t *entry) {
	const ptrdiff_t index = entry - g_pointShadowMapCache;
	return index >= 0 && index < RB_ShadowMapPointCacheSlotLimit();
}

} // namespace

int RB_ShadowMapPointCacheSlotLimit() {
	// Depth is counted as 4 bytes; a colour cube adds 4 for RGBA8 or 8 for RGBA16F. At 12 bytes, a
	// pair of 1024 cubes holds 6 * 1024 * 1024 * 12 bytes, or 72 MiB, which is why the slot count
	// depends on these settings.
	int bytesPerTexel = 4;
	if (RB_PointShadowMapColorCubeNeeded()) {
		bytesPerTexel = r_shadowMapPointHighPrecision.GetBool() ? 12 : 8;
	}
	return R_ShadowMapPointCacheSlotLimit(CurrentPointFaceSize(), bytesPerTexel, SHADOW_MAP_POINT_CACHE_ENTRIES);
}

// Tells whether the GL objects behind an entry are still the ones it was rendered into. Light,
// signature and age are not looked at, and the face size is compared with the entry's own target
// rather than the current setting.
bool RB_ShadowMapPointCacheEntryStorageValid(const pointShadowMapCacheEntry_t *entry) {
	if (entry == nullptr || !entry->inUse || entry->faceSize <= 0 || entry->depthImage == nullptr ||
	    entry->renderTexture == nullptr) {
		return false;
	}
	const bool colourNeeded = RB_PointShadowMapColorCubeNeeded();
	// Fails both ways: a missing colour cube when one is needed, and a kept one when depth alone
	// is now sampled.
	if ((entry->colorImage != nullptr) != colourNeeded) {
		return false;
	}
	if (entry->colorImage != nullptr) {
		// The receivers decode a colour cube by the current precision setting: one stored under the
		// other setting reads as the wrong depths until it is rendered again.
		if (!BlockCubeMatches(entry->colorImage, entry->colorIdentity) ||
		    entry->highPrecision != r_shadowMapPointHighPrecision.GetBool() ||
		    entry->colorImage->opts.format != BlockPointColorFormat(entry->highPrecision)) {
			return false;
		}
	}
	// The render target has to agree with the entry about colour, otherwise the two describe
	// different attachments.
	if ((entry->renderTexture->NumColorImages() > 0) != (entry->colorImage != nullptr)) {
		return false;
	}
	if (!BlockCubeMatches(entry->depthImage, entry->depthIdentity) || !BlockIsDepth(entry->depthImage)) {
		return false;
	}
	return entry->renderTexture->GetWidth() == entry->faceSize && entry->renderTexture->GetHeight() == entry->faceSize;
}

// All projected entries share one atlas, so a new atlas generation invalidates every one of them
// at once, even though their inUse flags stay set. Identity 0 counts as never stored.
bool RB_ShadowMapProjectedCacheEntryStorageValid(const projectedShadowMapCacheEntry_t *entry) {
	if (entry == nullptr || !entry->inUse || entry->atlasIdentity == 0) {
		return false;
	}
	const kaImage *atlas = g_shadowMapAtlasDepthImage;
	const kaRenderTexture *target = g_shadowMapAtlasRenderTexture;
	if (atlas == nullptr || target == nullptr || atlas->storageGeneration != entry->atlasIdentity) {
		return false;
	}
	return BlockHasGLName(atlas) && !atlas->defaulted && atlas->opts.textureType == TT_2D && BlockIsDepth(atlas) &&
	       target->GetWidth() > 0 && target->GetHeight() > 0;
}

// Searches only slots below the current limit, so entries above a lowered limit are not found. A
// hit does not update lastUsedFrame; without a stamp from the caller the entry soon becomes
// evictable.
pointShadowMapCacheEntry_t *RB_ShadowMapFindPointCacheEntry(int lightIndex, shadowMapPassKind_t passKind,
                                                            int signature) {
	const int limit = RB_ShadowMapPointCacheSlotLimit();
	for (int i = 0; i < limit; i++) {
		pointShadowMapCacheEntry_t &entry = g_pointShadowMapCache[i];
		if (RB_ShadowMapPointCacheEntryStorageValid(&entry) && entry.lightIndex == lightIndex &&
		    entry.passKind == passKind && entry.signature == signature) {
			return &entry;
		}
	}
	return nullptr;
}

projectedShadowMapCacheEntry_t *RB_ShadowMapFindProjectedCacheEntry(int lightIndex, shadowMapPassKind_t passKind,
                                                                    int signature) {
	if (!BlockProjectedCacheOn()) {
		return nullptr;
	}
	for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		if (RB_ShadowMapProjectedCacheEntryStorageValid(&entry) && entry.lightIndex == lightIndex &&
		    entry.passKind == passKind && entry.signature == signature) {
			return &entry;
		}
	}
	return nullptr;
}

// Returns the first slot not in use, or with evict set, the least recently used one. The slot
// keeps its old images and fields, so the caller must refill them before setting inUse.
pointShadowMapCacheEntry_t *RB_ShadowMapAllocPointCacheEntry(bool evict) {
	const int limit = RB_ShadowMapPointCacheSlotLimit();
	const int frame = backEnd.frameCount;
	pointShadowMapCacheEntry_t *candidate = nullptr;
	for (int i = 0; i < limit; i++) {
		pointShadowMapCacheEntry_t &entry = g_pointShadowMapCache[i];
		if (!entry.inUse) {
			return &entry;
		}
		// An entry used this or the previous frame may still be sampled.
		if (entry.lastUsedFrame < frame - 1 && (candidate == nullptr || entry.lastUsedFrame < candidate->lastUsedFrame)) {
			candidate = &entry;
		}
	}
	if (!evict || candidate == nullptr) {
		return nullptr;
	}
	g_shadowMapStats.entriesEvicted++;
	candidate->inUse = false;
	return candidate;
}

// Gives the atlas size in cells per side, or 0 when there is no cell size or no image. Once the
// target exists its real size counts; before that the size is predicted from the settings. With
// 512 cells an 8192 atlas gives 16; with 128 cells it would give 64 and is capped at 32.
int RB_ShadowMapAtlasGridDim() {
	const int cell = g_shadowMapAtlasCellSize;
	if (cell <= 0) {
		return 0;
	}
	const kaRenderTexture *target = g_shadowMapAtlasRenderTexture;
	if (target != nullptr) {
		const kaImage *image = target->NumColorImages() > 0 ? target->GetColorImage(0) : target->GetDepthImage();
		if (image == nullptr) {
			return 0;
		}
		// The grid is square, so the shorter edge decides; otherwise blocks could run past the
		// image.
		const int edge = image->opts.width < image->opts.height ? image->opts.width : image->opts.height;
		return ClampCells(edge / cell, 0, SHADOW_MAP_ATLAS_MAX_GRID);
	}
	const int maxTexture = glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : 4096;
	const int wanted = ClampCells(r_shadowMapAtlasSize.GetInteger(), 2048, 16384);
	const int grid = (maxTexture < wanted ? maxTexture : wanted) / cell;
	return grid < SHADOW_MAP_ATLAS_MAX_GRID ? grid : SHADOW_MAP_ATLAS_MAX_GRID;
}

// First-fit search in row order that tries only positions at multiples of span. With a grid of 16
// and span 3 it tries 0, 3, 6, 9 and 12 on each axis, so column and row 15 are never offered. On
// failure x and y are 0, which is also a real position, so the return value must be checked.
bool RB_ShadowMapAtlasFindFreeBlock(int span, int &x, int &y) {
	x = y = 0;
	const int grid = RB_ShadowMapAtlasGridDim();
	if (span <= 0 || span > grid) {
		return false;
	}
	bool used[SHADOW_MAP_ATLAS_MAX_GRID][SHADOW_MAP_ATLAS_MAX_GRID] = {};
	for (const projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		if (!RB_ShadowMapProjectedCacheEntryStorageValid(&entry)) {
			continue;
		}
		// Clipped to the grid, so a block stored under a larger atlas cannot write outside the map.
		const int y0 = entry.cellY > 0 ? entry.cellY : 0;
		const int x0 = entry.cellX > 0 ? entry.cellX : 0;
		// Summed in 64 bits so that a large cell position plus span cannot overflow before the
		// clipping below.
		const int64_t y1 = int64_t(entry.cellY) + entry.span;
		const int64_t x1 = int64_t(entry.cellX) + entry.span;
		for (int cy = y0; cy < y1 && cy < grid; cy++) {
			for (int cx = x0; cx < x1 && cx < grid; cx++) {
				used[cy][cx] = true;
			}
		}
	}
	for (int by = 0; by + span <= grid; by += span) {
		for (int bx = 0; bx + span <= grid; bx += span) {
			bool free = true;
			for (int cy = by; cy < by + span && free; cy++) {
				for (int cx = bx; cx < bx + span; cx++) {
					if (used[cy][cx]) {
						free = false;
						break;
					}
				}
			}
			if (free) {
				x = bx;
				y = by;
				return true;
			}
		}
	}
	return false;
}

// Needs both a free slot and a free block, and evicts one old entry at a time until it has them.
// The block is not reserved until inUse is set with a valid atlasIdentity, so a second call before
// that can return the same slot and cells.
projectedShadowMapCacheEntry_t *RB_ShadowMapAllocProjectedCacheEntry(int span, bool evict) {
	if (!BlockProjectedCacheOn() || g_shadowMapAtlasCellSize <= 0 || span <= 0) {
		return nullptr;
	}
	const int grid = RB_ShadowMapAtlasGridDim();
	if (int64_t(grid) * grid < int64_t(span) * span) {
		return nullptr;
	}
	const int recent = backEnd.frameCount - 1;
	// Entries used in this or the previous frame cannot be evicted, so if their area plus the
	// request exceeds the grid, giving up now avoids evicting others for nothing. On a 16 by 16
	// grid with 200 cells held, span 8 needs 264 of 256 and fails. Passing does not guarantee a
	// place, since the free cells may not form an aligned block.
	int64_t held = 0;
	for (const projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		if (RB_ShadowMapProjectedCacheEntryStorageValid(&entry) && entry.lastUsedFrame >= recent) {
			held += int64_t(entry.span) * entry.span;
		}
	}
	if (held + int64_t(span) * span > int64_t(grid) * grid) {
		return nullptr;
	}
	// Each failed round evicts one entry, so 64 rounds can empty the cache and the extra one still
	// gets to try the result.
	for (int round = 0; round <= SHADOW_MAP_PROJECTED_CACHE_ENTRIES; round++) {
		projectedShadowMapCacheEntry_t *free = nullptr;
		projectedShadowMapCacheEntry_t *candidate = nullptr;
		for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
			const bool valid = RB_ShadowMapProjectedCacheEntryStorageValid(&entry);
			// A stale entry counts as free even with inUse set, which is why the flag is cleared
			// again when the slot is handed out.
			if (!valid) {
				if (free == nullptr) {
					free = &entry;
				}
				continue;
			}
			if (entry.lastUsedFrame < recent &&
			    (candidate == nullptr || entry.lastUsedFrame < candidate->lastUsedFrame)) {
				candidate = &entry;
			}
		}
		int x, y;
		if (free != nullptr && RB_ShadowMapAtlasFindFreeBlock(span, x, y)) {
			// It becomes in use only when a pass stores a map into it.
			free->inUse = false;
			free->span = span;
			free->cellX = x;
			free->cellY = y;
			return free;
		}
		if (!evict || candidate == nullptr) {
			return nullptr;
		}
		g_shadowMapStats.entriesEvicted++;
		// Clearing the flag makes the entry invalid, so the next round sees both its slot and its
		// cells as free.
		candidate->inUse = false;
	}
	return nullptr;
}

// Reuses a block this light already holds for the same pass kind and span, whatever its signature,
// so no atlas search is needed. Among several, the most recently stored wins. Entries used this
// frame are skipped, but unlike in allocation those of the previous frame qualify. Until the
// caller sets inUse again, an allocation may claim the block.
projectedShadowMapCacheEntry_t *RB_ShadowMapRecycleProjectedCacheEntry(int lightIndex, shadowMapPassKind_t passKind,
                                                                       int span) {
	if (!BlockProjectedCacheOn()) {
		return nullptr;
	}
	projectedShadowMapCacheEntry_t *best = nullptr;
	for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		if (!RB_ShadowMapProjectedCacheEntryStorageValid(&entry) || entry.lightIndex != lightIndex ||
		    entry.passKind != passKind || entry.span != span || entry.lastUsedFrame == backEnd.frameCount) {
			continue;
		}
		if (best == nullptr || entry.storedFrame > best->storedFrame) {
			best = &entry;
		}
	}
	if (best != nullptr) {
		best->inUse = false; // the block stays for the re-render in place
	}
	return best;
}

// Converts a light's map size into cells per side, rounding up. A cascaded light has two tiles per
// side: 1024 tiles make 2048, or 4 cells of 512. A single 700 tile gives (700 + 511) / 512 = 2
// cells. 0 means no block can be sized.
int RB_ShadowMapAtlasSpanForLight(const viewLight_s *light) {
	const int cell = g_shadowMapAtlasCellSize;
	if (cell <= 0) {
		return 0;
	}
	const shadowMapLightClassification_s lightClass = R_ClassifyShadowMapLight(light);
	const int mapKind = lightClass.cascaded ? 2 : 1;
	const int tile = R_ShadowMapProjectedTileSize(light, mapKind, glConfig.maxTextureSize);
	const int64_t product = int64_t(tile) * mapKind;
	if (product <= 0) {
		return 0;
	}
	return int((product + cell - 1) / cell);
}

// Counts by the inUse flag alone, so entries with stale storage are included. Point slots above
// the current limit are left out of both numbers.
void RB_ShadowMapCountCacheSlots() {
	const bool projectedOn = BlockProjectedCacheOn();
	int projectedInUse = 0;
	if (projectedOn) {
		for (const projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
			projectedInUse += entry.inUse ? 1 : 0;
		}
	}
	const int limit = RB_ShadowMapPointCacheSlotLimit();
	int pointInUse = 0;
	for (int i = 0; i < limit; i++) {
		pointInUse += g_pointShadowMapCache[i].inUse ? 1 : 0;
	}
	g_shadowMapStats.projectedSlotsAvailable = projectedOn ? SHADOW_MAP_PROJECTED_CACHE_ENTRIES : 0;
	g_shadowMapStats.projectedSlotsInUse = projectedInUse;
	g_shadowMapStats.pointSlotsAvailable = limit;
	g_shadowMapStats.pointSlotsInUse = pointInUse;
}

// Stricter than the storage check: the active entry must also come from a global pass, match the
// current face size, precision and compare mode, and own the very images and target that the
// shared point shadow globals refer to.
bool RB_ShadowMapActivePointCacheContentReady() {
	const pointShadowMapCacheEntry_t *entry = g_activePointShadowMapCache;
	if (entry == nullptr || !entry->inUse || !BlockInsideSlotLimit(entry) || entry->passKind != SHADOW_MAP_PASS_GLOBAL) {
		return false;
	}
	// A rendered frame ahead of the counter is rejected along with a negative one.
	if (entry->renderedFrame < 0 || entry->renderedFrame > backEnd.frameCount || entry->faceSize != CurrentPointFaceSize() ||
	    entry->highPrecision != r_shadowMapPointHighPrecision.GetBool() ||
	    entry->depthCompare != RB_PointShadowMapDepthCompareEnabled()) {
		return false;
	}
	// Written as a negated range test so that NaN, which fails every comparison, is rejected too;
	// the origin test below works the same way.
	if (!(entry->farDistance > 0.0f && entry->farDistance < 1e30f)) {
		return false;
	}
	for (float component : entry->lightOrigin) {
		if (!(std::fabs(component) < 1e30f)) {
			return false;
		}
	}
	// A depth-only cube keeps no colour image; one that keeps it needs it to be the current one too.
	const bool colourKept = RB_PointShadowMapColorCubeNeeded();
	if ((entry->colorImage != nullptr) != colourKept || entry->depthImage == nullptr ||
	    entry->renderTexture == nullptr || entry->colorImage != g_pointShadowMapColorImage ||
	    entry->depthImage != g_pointShadowMapDepthImage || entry->renderTexture != g_pointShadowMapRenderTexture) {
		return false;
	}
	if (entry->colorImage != nullptr && (!BlockCubeMatches(entry->colorImage, entry->colorIdentity) ||
	                                     entry->colorImage->opts.format != BlockPointColorFormat(entry->highPrecision))) {
		return false;
	}
	if (!BlockCubeMatches(entry->depthImage, entry->depthIdentity) || !BlockIsDepth(entry->depthImage)) {
		return false;
	}
	return entry->renderTexture->GetWidth() == entry->faceSize && entry->renderTexture->GetHeight() == entry->faceSize;
}

// Compares floats exactly, so the smallest change in the light's origin or far distance counts as
// a mismatch.
bool RB_ShadowMapPointCacheEntryProjectionMatches(const pointShadowMapCacheEntry_t *entry, const viewLight_s *light) {
	if (entry == nullptr || light == nullptr) {
		return false;
	}
	return entry->farDistance == R_ShadowMapPointFarDistance(light) && entry->lightOrigin[0] == light->globalOrigin.x &&
	       entry->lightOrigin[1] == light->globalOrigin.y && entry->lightOrigin[2] == light->globalOrigin.z;
}

bool RB_ShadowMapCopyDepthTile(kaRenderTexture *src, int sx, int sy, kaRenderTexture *dst, int dx, int dy, int size) {
	if (src == nullptr || dst == nullptr || size <= 0 || glBlitFramebuffer == nullptr) {
		return false;
	}
	// Name 0 is the window: a target without a usable framebuffer must not copy the window's depth.
	const uint32_t readFramebuffer = src->GetDeviceHandle();
	const uint32_t drawFramebuffer = dst->GetDeviceHandle();
	if (readFramebuffer == 0 || drawFramebuffer == 0) {
		return false;
	}
	// The scissor test also clips blits, so a leftover rectangle could cut off part of the tile.
	glDisable(GL_SCISSOR_TEST);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer);
	// Source and destination have the same size, so nothing is scaled; GL accepts only GL_NEAREST
	// for depth.
	glBlitFramebuffer(sx, sy, sx + size, sy + size, dx, dy, dx + size, dy + size, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
	// Binds the shared shadow map target, or the window if there is none, instead of the previous
	// framebuffer. Scissoring is likewise switched on whatever its earlier state, so callers must
	// not expect either to be preserved.
	glBindFramebuffer(GL_FRAMEBUFFER, g_shadowMapRenderTexture != nullptr ? g_shadowMapRenderTexture->GetDeviceHandle() : 0);
	glEnable(GL_SCISSOR_TEST);
	return true;
}

void RB_PointShadowMapCopyCubeImage(kaImage *src, kaImage *dst, int width, int height) {
	if (src == nullptr || dst == nullptr || !BlockHasGLName(src) || !BlockHasGLName(dst) || width <= 0 || height <= 0 ||
	    glCopyImageSubData == nullptr) {
		return;
	}
	// The depth of 6 copies all cube faces as layers, at mip level 0 only. No framebuffer binding
	// is touched.
	glCopyImageSubData(GLuint(src->texnum), GL_TEXTURE_CUBE_MAP, 0, 0, 0, 0, GLuint(dst->texnum), GL_TEXTURE_CUBE_MAP,
	                   0, 0, 0, 0, width, height, 6);
}

void RB_ShadowMapRestoreViewViewport() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	int x = 0, y = 0;
	// The window offset applies only when no render target is bound; inside a target the rectangle
	// starts at its own origin.
	if (backEnd.currentRenderTargets[0] == nullptr) {
		x = tr.viewportOffset[0];
		y = tr.viewportOffset[1];
	}
	const kaScreenRect &rect = view->viewportRect;
	// The rectangle's edges are inclusive, hence the + 1: left 0 and right 1279 give a width of
	// 1280.
	const int width = rect.right - rect.left + 1;
	const int height = rect.top - rect.bottom + 1;
	glViewport(x + rect.left, y + rect.bottom, width, height);
	glScissor(x + rect.left, y + rect.bottom, width, height);
}

bool RB_ShadowMapDepthClampAvailable() {
	if (g_shadowMapDepthClampGeneration != tr.glContextGeneration) {
		// Depth clamping is core from GL 3.2, so the extensions matter only on older contexts. The
		// answer is kept until the context generation changes.
		g_shadowMapDepthClampAnswer = glConfig.glVersion >= 3.2f || GLCapabilityProbe_HasExtension("GL_ARB_depth_clamp") ||
		                              GLCapabilityProbe_HasExtension("GL_NV_depth_clamp");
		g_shadowMapDepthClampGeneration = tr.glContextGeneration;
	}
	return g_shadowMapDepthClampAnswer;
}

// Writes the view matrix for looking from origin through one cube face. In each row of the table
// up equals forward cross left, and an edited row must keep this or the face comes out mirrored. A
// face outside 0 to 5 is clamped to the nearest valid one.
void RB_PointShadowMapBuildModelViewMatrix(const kaVec3 &origin, int face, float out[16]) {
	// forward, left, up of each cube face, in GL_TEXTURE_CUBE_MAP_POSITIVE_X order
	static const float axes[6][3][3] = {
	    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
	    {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
	};
	const int f = ClampCells(face, 0, 5);
	static viewDef_s view; // large; the back end's thread only
	// The static view persists between calls, so origin and all three axes are rewritten each time
	// before the matrix is built.
	view.request.origin = origin;
	for (int row = 0; row < 3; row++) {
		view.request.axis[row] = kaVec3(axes[f][row][0], axes[f][row][1], axes[f][row][2]);
	}
	R_SetViewMatrix(&view);
	std::memcpy(out, view.worldEntity.modelViewMat, sizeof(float) * 16);
}
