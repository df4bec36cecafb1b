/*
 * Creates, sizes and destroys the textures and targets that shadow maps are drawn into: projected
 * atlas and scratch map, point cubes, translucent moments, shared scratch targets and modern
 * receiver atlases. The ensures load programs, build what is missing, resize what has another
 * size, and point the active globals at a cache slot or at the scratch target. Those active
 * pointers are aliases; slots and scratch globals hold the objects. A change that moves atlas
 * storage also invalidates the projected entries in it. Shutdown and the idle reclaim take
 * everything down together.
 */
#include "renderer/classic/shadowmaps/ShadowMapResources.h"

#include <GL/glew.h>

#include <climits>
#include <cstdio>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

kaImage *g_shadowMapAtlasDepthImage = nullptr;
kaRenderTexture *g_shadowMapAtlasRenderTexture = nullptr;
// Edge in texels of one atlas cell; the cell coordinates of a cache entry are multiplied by it. 0
// means no ensure has set the grid yet.
int g_shadowMapAtlasCellSize = 0;
kaImage *g_shadowMapScratchDepthImage = nullptr;
kaRenderTexture *g_shadowMapScratchRenderTexture = nullptr;
// The map in use: an alias of the atlas pair or of the scratch pair above, null when the chosen
// pair could not be built. Destroy the objects through their own pointers, not through this one.
kaImage *g_shadowMapDepthImage = nullptr;
kaRenderTexture *g_shadowMapRenderTexture = nullptr;
// Where the active entry starts in the atlas, in texels; (0, 0) for the scratch map.
int g_shadowMapActiveSlotOriginX = 0;
int g_shadowMapActiveSlotOriginY = 0;
kaImage *g_translucentShadowMomentImages[3] = {};
kaRenderTexture *g_translucentShadowMapRenderTexture = nullptr;
bool g_projectedTranslucentShadowPassReady = false;

kaImage *g_pointShadowMapScratchColorImage = nullptr;
kaImage *g_pointShadowMapScratchDepthImage = nullptr;
kaRenderTexture *g_pointShadowMapScratchRenderTexture = nullptr;
// Aliases of a cache slot's cube or of the scratch cube. The colour image is null while the cubes
// are depth-only.
kaImage *g_pointShadowMapColorImage = nullptr;
kaImage *g_pointShadowMapDepthImage = nullptr;
kaRenderTexture *g_pointShadowMapRenderTexture = nullptr;
kaImage *g_pointTranslucentShadowMomentImages[3] = {};
kaRenderTexture *g_pointTranslucentShadowMapRenderTexture = nullptr;
bool g_pointTranslucentShadowPassReady = false;

sharedInteractionProjectedScratch_s g_sharedInteractionProjectedScratch[SHARED_INTERACTION_SCRATCH_SLOTS] = {};
sharedInteractionPointScratch_s g_sharedInteractionPointScratch[SHARED_INTERACTION_SCRATCH_SLOTS] = {};

// Context generation of the last ensure that succeeded, one for each light type; -1 for none.
int32_t g_shadowMapProjectedResourcesOkGeneration = -1;
int32_t g_shadowMapPointResourcesOkGeneration = -1;
// Generation in which the layered caster did not build. It is not tried again in that generation,
// so the warning comes once.
int32_t g_pointShadowLayeredRejectedGeneration = -1;
bool g_pointShadowMapDepthOnlyAvailable = true;
// Holds the video restart count, unlike the generations around it, which hold the context
// generation. The two must not be compared.
int32_t g_pointShadowMapDepthOnlyAvailableGeneration = -1;
bool g_pointShadowMapDepthCompareAvailable = true;
int32_t g_pointShadowMapDepthCompareAvailableGeneration = -1;
// What the last successful point ensure built; it describes the generation stored below.
bool g_pointShadowMapCubesHaveColor = false;
int32_t g_pointShadowMapCubesHaveColorGeneration = -1;

namespace {

// Position ties a name to its uniform slot, so the order must follow the SM_CASTER enumerators.
const char *const shadowMapCasterUniformNames[SM_CASTER_UNIFORM_COUNT] = {
    "uAlphaTexCoordS",   "uAlphaTexCoordT",  "uShadowDepthRow",  "uShadowCasterDepthOffset", "uAlphaTestEnabled",
    "uAlphaRef",         "uAlphaTestMode",   "uAlphaScale",      "uAlphaHashEnabled",        "uAlphaHashStable",
    "uModelMatrixRow0",  "uModelMatrixRow1", "uModelMatrixRow2", "uAlphaMap",
};

// As above for the PT_CASTER enumerators: record.uniforms[PT_CASTER_GLOBAL_LIGHT_ORIGIN] has to be
// the location of uGlobalLightOrigin. A name moved here without its enumerator would send values
// to the wrong uniform.
const char *const pointTranslucentCasterUniformNames[PT_CASTER_UNIFORM_COUNT] = {
    "uModelMatrixRow0",        "uModelMatrixRow1",           "uModelMatrixRow2",
    "uGlobalLightOrigin",      "uPointShadowFar",            "uAlphaTexCoordS",
    "uAlphaTexCoordT",         "uCoverageTexCoordS",         "uCoverageTexCoordT",
    "uStageColor",             "uOpacitySourceMode",         "uVertexColorMode",
    "uVertexAlphaParams",      "uCoverageStageColor",        "uCoverageSourceMode",
    "uCoverageVertexColorMode", "uCoverageVertexAlphaParams", "uCoverageAlphaTestRef",
    "uCoverageAlphaTestMode",  "uCoverageAlphaTestEnabled",  "uTranslucentMinAlpha",
    "uAlphaMap",               "uCoverageMap",
};

// Counted in back-end frames, so the time this takes depends on the frame rate.
const int IDLE_RECLAIM_FRAMES = 600;
const int UNKNOWN_MAX_TEXTURE_SIZE = 4096;

// The r_shadowMapSize the scratch target was last sized for (0 never).
int scratchSizedFor = 0;
// The last frame r_useShadowMap was on.
int lastShadowMapFrame = 0;
// The colour-cube need last seen and the generation it was seen in.
bool lastColorNeed = false;
int32_t lastColorNeedGeneration = -1;
// GL_TEXTURE_CUBE_MAP_SEAMLESS was enabled in this generation.
int32_t seamlessGeneration = -1;

int Clamp(int value, int low, int high) {
	return value < low ? low : (value > high ? high : value);
}

// A context that reports no limit is taken to allow 4096, so that the size checks still have a
// bound.
int MaxTextureSize() {
	return glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : UNKNOWN_MAX_TEXTURE_SIZE;
}

kaImageOpts TargetOpts(int textureType, textureFormat_t format, int edge) {
	kaImageOpts opts;
	opts.textureType = textureType;
	opts.format = format;
	opts.width = edge;
	opts.height = edge;
	opts.numLevels = 1;
	opts.numSamples = 0; // single-sampled
	return opts;
}

// Null without an image manager. An image that does come back may still have no storage, so
// callers test it with Usable before they attach it.
kaImage *Scratch(const char *name, int textureType, textureFormat_t format, int edge, textureUsage_t usage,
                 textureFilter_t filter = TF_NEAREST) {
	if (globalImages == nullptr) {
		return nullptr;
	}
	const kaImageOpts opts = TargetOpts(textureType, format, edge);
	return globalImages->ScratchImage(name, &opts, filter, TR_CLAMP, usage);
}

bool Usable(const kaImage *image) {
	return image != nullptr && image->IsLoaded() && !image->defaulted;
}

// Takes the pointer by value: the texture goes, but a caller that is done with the image has to
// null its own pointer.
void Purge(kaImage *image) {
	if (image != nullptr) {
		image->PurgeImage();
	}
}

// Takes the pointer by reference and nulls it, so a second call does nothing and the next ensure
// builds the target again. The attached images are purged separately.
void Destroy(kaRenderTexture *&renderTexture) {
	if (renderTexture != nullptr) {
		tr.DestroyRenderTexture(renderTexture);
		renderTexture = nullptr;
	}
}

// A null colour image makes a depth-only target. Null comes back when the target cannot be made,
// and callers have to check for it.
kaRenderTexture *CreateTarget(kaImage *color, kaImage *depth, const char *label) {
	kaRenderTexture *renderTexture = tr.CreateRenderTexture(color, depth, nullptr, nullptr);
	if (renderTexture != nullptr) {
		tr.SetRenderTextureDebugName(renderTexture, label);
	}
	return renderTexture;
}

// Every projected entry's block is measured in cells of the atlas: a new cell edge or atlas size
// leaves none of them where it was.
void InvalidateProjectedEntries() {
	for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		entry.inUse = false;
	}
	g_activeProjectedShadowMapCache = nullptr;
}

// Forgets the contents only; the images and the target stay in the slot unless the caller drops
// them too.
void InvalidatePointEntry(pointShadowMapCacheEntry_t &entry) {
	entry.inUse = false;
	entry.colorIdentity = entry.depthIdentity = 0;
	entry.renderedFrame = -1;
}

// The active unit as the ensure leaves it for the receivers: unit 5 is selected by hand so that the
// comment appears in the GL log whenever GL is told.
void SelectShadowUnit(int unit) {
	if (backEnd.currentTextureUnit == unit && r_useRedundantStateFiltering.GetBool()) {
		return;
	}
	if (glActiveTextureARB != nullptr) {
		glActiveTextureARB(GL_TEXTURE0_ARB + unit);
	}
	// Both records of the active unit follow the direct GL call, or a later select could skip a
	// change that is needed.
	R_NoteActiveTextureUnit(unit);
	RB_LogComment("glActiveTextureARB( %i )\n", unit);
	backEnd.currentTextureUnit = unit;
}

// An unusable image leaves the unit's binding as it was.
void BindOnActiveUnit(const kaImage *image) {
	if (Usable(image)) {
		R_BindTextureForDirectAccess(R_ImageTextureTarget(image->opts.textureType), image->texnum);
	}
}

// Goes by render targets alone; an image without one does not count. After a shutdown the answer
// is false, which keeps the idle reclaim from running again every frame.
bool AnyShadowMapResource() {
	if (g_shadowMapScratchRenderTexture != nullptr || g_shadowMapAtlasRenderTexture != nullptr ||
	    g_translucentShadowMapRenderTexture != nullptr || g_pointShadowMapScratchRenderTexture != nullptr ||
	    g_pointTranslucentShadowMapRenderTexture != nullptr) {
		return true;
	}
	for (const pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
		if (entry.renderTexture != nullptr) {
			return true;
		}
	}
	for (int i = 0; i < SHARED_INTERACTION_SCRATCH_SLOTS; i++) {
		if (g_sharedInteractionProjectedScratch[i].renderTexture != nullptr ||
		    g_sharedInteractionPointScratch[i].renderTexture != nullptr) {
			return true;
		}
	}
	return false;
}

// Frees the textures but leaves the pointers set. The shutdown nulls them right after this, and
// the idle reclaim goes on to the shutdown for the same reason.
void PurgeAllShadowMapImages() {
	Purge(g_shadowMapScratchDepthImage);
	Purge(g_shadowMapAtlasDepthImage);
	Purge(g_pointShadowMapScratchColorImage);
	Purge(g_pointShadowMapScratchDepthImage);
	for (int i = 0; i < 3; i++) {
		Purge(g_translucentShadowMomentImages[i]);
		Purge(g_pointTranslucentShadowMomentImages[i]);
	}
	for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
		Purge(entry.colorImage);
		Purge(entry.depthImage);
	}
	for (int i = 0; i < SHARED_INTERACTION_SCRATCH_SLOTS; i++) {
		Purge(g_sharedInteractionProjectedScratch[i].depthImage);
		Purge(g_sharedInteractionPointScratch[i].colorImage);
		Purge(g_sharedInteractionPointScratch[i].depthImage);
	}
}

// Three RGBA16F moment images of the edge and one target with them as colour attachments 0-2 and
// no depth. A target of another shape is built again; one of another size is resized.
bool EnsureMomentTargets(kaImage *(&images)[3], kaRenderTexture *&target, const char *const (&names)[3],
                         int textureType, int edge, const char *label) {
	// Images made before an early return keep their pointers, so the next call goes on from there.
	for (int i = 0; i < 3; i++) {
		if (images[i] == nullptr) {
			images[i] = Scratch(names[i], textureType, FMT_RGBA16F, edge, TD_DEFAULT, TF_LINEAR);
		}
		if (!Usable(images[i])) {
			return false;
		}
	}
	// Attachments are compared by pointer, because a target built over an image that has since
	// been replaced would still draw into the old one.
	if (target != nullptr && (target->NumColorImages() != 3 || target->GetDepthImage() != nullptr ||
	                          target->GetColorImage(0) != images[0] || target->GetColorImage(1) != images[1] ||
	                          target->GetColorImage(2) != images[2])) {
		Destroy(target);
	}
	// The images get their size before a new target is made over them; an existing target is
	// resized as a whole, with its attachments.
	if (target == nullptr) {
		for (kaImage *image : images) {
			if ((image->opts.width != edge || image->opts.height != edge) && !image->Resize(edge, edge)) {
				return false;
			}
		}
		target = tr.CreateRenderTexture(images[0], nullptr, images[1], images[2]);
		if (target != nullptr) {
			tr.SetRenderTextureDebugName(target, label);
		}
	} else if (target->GetWidth() != edge || target->GetHeight() != edge) {
		tr.ResizeRenderTexture(target, edge, edge);
	}
	return target != nullptr;
}

const char *const projectedMomentNames[3] = {"_translucentShadowMapR", "_translucentShadowMapG",
                                             "_translucentShadowMapB"};
const char *const pointMomentNames[3] = {"_pointTranslucentShadowMapR", "_pointTranslucentShadowMapG",
                                         "_pointTranslucentShadowMapB"};

// A target over the images, made when missing and resized when its first attachment has another size.
kaRenderTexture *EnsureSizedTarget(kaRenderTexture *&target, kaImage *color, kaImage *depth, int edge,
                                   const char *label) {
	// The same order for one colour and one depth image, either of which may be null. A failed
	// resize leaves target null, so the next call starts over.
	if (target == nullptr) {
		for (kaImage *image : {color, depth}) {
			if (image != nullptr && (image->opts.width != edge || image->opts.height != edge) &&
			    !image->Resize(edge, edge)) {
				return nullptr;
			}
		}
		target = CreateTarget(color, depth, label);
	} else if (target->GetWidth() != edge || target->GetHeight() != edge) {
		tr.ResizeRenderTexture(target, edge, edge);
	}
	return target;
}

} // namespace

namespace {

constexpr GLenum pixelStoreNames[modernAtlasTransferScope_t::PIXEL_STORE_COUNT] = {
    GL_PACK_SWAP_BYTES,   GL_PACK_LSB_FIRST,     GL_PACK_ROW_LENGTH,    GL_PACK_IMAGE_HEIGHT,
    GL_PACK_SKIP_ROWS,    GL_PACK_SKIP_PIXELS,   GL_PACK_SKIP_IMAGES,   GL_PACK_ALIGNMENT,
    GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,  GL_UNPACK_IMAGE_HEIGHT,
    GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT};

} // namespace

modernAtlasTransferScope_t::modernAtlasTransferScope_t() {
	// The scope gives pixel transfers a known state: unit 0 active, no pixel buffers, tightly
	// packed rows. The caller's unit is read before unit 0 is selected, and the texture bindings
	// after it, as they belong to the active unit.
	glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
	if (glActiveTextureARB != nullptr) {
		glActiveTextureARB(GL_TEXTURE0);
	}
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding2D);
	glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bindingCube);
	glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
	glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
	// With a pixel buffer bound, GL takes a transfer's pointer as an offset into that buffer.
	// Unbinding both makes it an address in client memory.
	if (glBindBuffer != nullptr) {
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
	}
	for (int i = 0; i < PIXEL_STORE_COUNT; i++) {
		const GLenum name = pixelStoreNames[i];
		glGetIntegerv(name, &store[i]);
		// The comparison is the value itself: 1 for the two alignments and 0 for the other names,
		// which means no padding, skips or swaps.
		glPixelStorei(name, name == GL_PACK_ALIGNMENT || name == GL_UNPACK_ALIGNMENT);
	}
}

modernAtlasTransferScope_t::~modernAtlasTransferScope_t() {
	// Unit 0 must still be active at this point, because the two textures are bound back before
	// the caller's unit is selected. Code inside the scope that changes the unit has to return to
	// 0.
	for (int i = 0; i < PIXEL_STORE_COUNT; i++) {
		glPixelStorei(pixelStoreNames[i], store[i]);
	}
	if (glBindBuffer != nullptr) {
		glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer));
	}
	glBindTexture(GL_TEXTURE_2D, GLuint(binding2D));
	glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(bindingCube));
	if (glActiveTextureARB != nullptr) {
		glActiveTextureARB(GLenum(activeUnit));
	}
	// Both caches learn what GL now holds.
	R_ForgetCachedTextureBindings();
	// The enum becomes an index: GL_TEXTURE3 gives 3.
	R_NoteActiveTextureUnit(activeUnit - GL_TEXTURE0);
	R_GLStateCache().InvalidateBufferBinding(GL_PIXEL_PACK_BUFFER, "shadow-map atlas readback");
	R_GLStateCache().InvalidateBufferBinding(GL_PIXEL_UNPACK_BUFFER, "shadow-map atlas readback");
}

const glslProgramSource_s rb_shadowMapCasterProgramSource = {
    "glprogs/shadow_proj_caster", shadowMapCasterUniformNames, SM_CASTER_UNIFORM_COUNT, "shadow caster",
    nullptr, nullptr, nullptr};
const glslProgramSource_s rb_pointTranslucentShadowCasterProgramSource = {
    "glprogs/shadow_point_translucent_caster", pointTranslucentCasterUniformNames, PT_CASTER_UNIFORM_COUNT,
    "point translucent shadow caster", nullptr, nullptr, nullptr};

modernReceiverAtlas_t modernPointReceiverAtlas = {};
modernReceiverAtlas_t modernProjectedReceiverAtlas = {};
// The view and frame whose maps the atlases hold. Bindings are refused for another view or a later
// frame; null and -1 mean that no view is open.
const viewDef_s *modernShadowMapView = nullptr;
int modernShadowMapFrame = -1;

/*
==============================================================
	Projected lights
==============================================================
*/

bool RB_ShadowMapEnsureResources(const viewLight_s *light) {
	// Programs come before textures, which are of no use without them.
	// RB_ShadowMapLightSupportReason remembers a program failure, so this is not repeated for each
	// light.
	if (!RB_ShadowMapLoadProgram() || !glConfig.hasGlsl) {
		return false;
	}
	if (!RB_LoadGLSLProgramRecord(g_shadowMapCasterProgram, rb_shadowMapCasterProgramSource)) {
		return false;
	}

	const int maxTextureSize = MaxTextureSize();
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	const int tilesPerSide = classification.tilesPerSide > 0 ? classification.tilesPerSide : 1;
	const int tileEdge = R_ShadowMapProjectedTileSize(light, tilesPerSide, maxTextureSize);
	if (tileEdge <= 0) {
		return false;
	}

	// Taken from the setting alone and not from this light's tile, so that lights of different
	// sizes share one grid and do not invalidate each other's entries.
	const int cellEdge = R_ShadowMapAtlasMinTileSize(Clamp(r_shadowMapSize.GetInteger(), 128, maxTextureSize));
	// The smaller of the device limit and the clamped setting: 1024 is raised to 2048, and 16384
	// on a device that allows 8192 gives 8192.
	const int atlasEdge =
	    maxTextureSize < Clamp(r_shadowMapAtlasSize.GetInteger(), 2048, 16384)
	        ? maxTextureSize
	        : Clamp(r_shadowMapAtlasSize.GetInteger(), 2048, 16384);
	if (cellEdge != g_shadowMapAtlasCellSize) {
		InvalidateProjectedEntries();
		g_shadowMapAtlasCellSize = cellEdge;
	}

	if (g_shadowMapAtlasDepthImage == nullptr) {
		g_shadowMapAtlasDepthImage = Scratch("_shadowMapAtlas", TT_2D, FMT_DEPTH, atlasEdge, TD_DEPTH);
	}
	if (!Usable(g_shadowMapAtlasDepthImage)) {
		return false;
	}
	if (g_shadowMapAtlasRenderTexture == nullptr) {
		// An image that has no target may have another size. Resizing it loses the depth of every
		// entry, so they are invalidated here just as when the target is resized below.
		if (g_shadowMapAtlasDepthImage->opts.width != atlasEdge || g_shadowMapAtlasDepthImage->opts.height != atlasEdge) {
			InvalidateProjectedEntries();
			g_shadowMapAtlasDepthImage->Resize(atlasEdge, atlasEdge);
		}
		g_shadowMapAtlasRenderTexture = CreateTarget(nullptr, g_shadowMapAtlasDepthImage, "_shadowMapAtlas");
	} else if (g_shadowMapAtlasRenderTexture->GetWidth() != atlasEdge ||
	           g_shadowMapAtlasRenderTexture->GetHeight() != atlasEdge) {
		InvalidateProjectedEntries();
		tr.ResizeRenderTexture(g_shadowMapAtlasRenderTexture, atlasEdge, atlasEdge);
	}

	// The active entry, chosen before this call, decides where the light is drawn: into its cells
	// of the atlas, or without one into the scratch map.
	if (g_activeProjectedShadowMapCache != nullptr) {
		if (g_shadowMapAtlasRenderTexture == nullptr || !Usable(g_shadowMapAtlasDepthImage)) {
			// Cleared so that nothing goes on with the map of an earlier light.
			g_shadowMapDepthImage = nullptr;
			g_shadowMapRenderTexture = nullptr;
			return false;
		}
		g_shadowMapDepthImage = g_shadowMapAtlasDepthImage;
		g_shadowMapRenderTexture = g_shadowMapAtlasRenderTexture;
		// With cells of 256 texels, an entry at cell (3, 1) starts at (768, 256).
		g_shadowMapActiveSlotOriginX = g_activeProjectedShadowMapCache->cellX * g_shadowMapAtlasCellSize;
		g_shadowMapActiveSlotOriginY = g_activeProjectedShadowMapCache->cellY * g_shadowMapAtlasCellSize;
	} else {
		// Room for the whole grid of tiles: two tiles of 1024 per side make 2048.
		const int edge = tileEdge * tilesPerSide;
		if (g_shadowMapScratchDepthImage == nullptr) {
			g_shadowMapScratchDepthImage = Scratch("_shadowMapDepth", TT_2D, FMT_DEPTH, edge, TD_DEPTH);
		}
		const int sizeSetting = r_shadowMapSize.GetInteger();
		if (g_shadowMapScratchRenderTexture == nullptr) {
			if (Usable(g_shadowMapScratchDepthImage) && (g_shadowMapScratchDepthImage->opts.width != edge ||
			                                             g_shadowMapScratchDepthImage->opts.height != edge)) {
				g_shadowMapScratchDepthImage->Resize(edge, edge);
			}
			if (Usable(g_shadowMapScratchDepthImage)) {
				g_shadowMapScratchRenderTexture = CreateTarget(nullptr, g_shadowMapScratchDepthImage, "_shadowMapDepth");
				scratchSizedFor = sizeSetting;
			}
		} else {
			const int width = g_shadowMapScratchRenderTexture->GetWidth();
			const int height = g_shadowMapScratchRenderTexture->GetHeight();
			const bool exact = width == edge && height == edge;
			// Grows when too small but does not shrink for a smaller light, which would reallocate
			// whenever large and small lights alternate: a 2048 target serves a light that needs
			// 1024 as it is. Only after r_shadowMapSize changes is it brought to the exact edge.
			if ((width < height ? width : height) < edge || (sizeSetting != scratchSizedFor && !exact)) {
				tr.ResizeRenderTexture(g_shadowMapScratchRenderTexture, edge, edge);
			}
			scratchSizedFor = sizeSetting;
		}
		if (g_shadowMapScratchRenderTexture == nullptr || !Usable(g_shadowMapScratchDepthImage)) {
			g_shadowMapDepthImage = nullptr;
			g_shadowMapRenderTexture = nullptr;
			return false;
		}
		g_shadowMapDepthImage = g_shadowMapScratchDepthImage;
		g_shadowMapRenderTexture = g_shadowMapScratchRenderTexture;
		g_shadowMapActiveSlotOriginX = 0;
		g_shadowMapActiveSlotOriginY = 0;
	}

	// Compare modes are state of the texture: the receivers sample unit 5 as set here.
	SelectShadowUnit(5);
	BindOnActiveUnit(g_shadowMapDepthImage);
	const bool compare = RB_ShadowMapDepthCompareEnabled();
	// With compare on, the sampler returns results of the depth test, which may be filtered
	// linearly. Without it the shader reads raw depths, and a blend of two texels would be a depth
	// that no surface has.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, compare ? GL_COMPARE_R_TO_TEXTURE : GL_NONE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, compare ? GL_LINEAR : GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, compare ? GL_LINEAR : GL_NEAREST);
	// The moment images of the three colour channels follow on units 6, 7 and 8.
	if (RB_ProjectedTranslucentShadowEnabled()) {
		for (int i = 0; i < 3; i++) {
			SelectShadowUnit(6 + i);
			BindOnActiveUnit(g_translucentShadowMomentImages[i]);
		}
	}
	// Spoiled on purpose, so that GL_SelectTexture(0) cannot take unit 0 for already selected.
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
	g_shadowMapProjectedResourcesOkGeneration = tr.glContextGeneration;
	return true;
}

/*
==============================================================
	Point lights
==============================================================
*/

bool RB_PointShadowMapEnsureResources() {
	if (!glConfig.hasCubeMap || !RB_PointShadowMapLoadProgram()) {
		return false;
	}
	const int32_t generation = tr.glContextGeneration;
	// The layered caster is tried only where GL can attach a whole cube and let the vertex shader
	// choose the layer. If it does not build, the caster that draws one face at a time takes its
	// place in the same call.
	const bool layered = r_shadowMapPointLayered.GetBool() && glFramebufferTexture != nullptr &&
	                     (GLCapabilityProbe_HasExtension("GL_ARB_shader_viewport_layer_array") ||
	                      GLCapabilityProbe_HasExtension("GL_AMD_vertex_shader_layer")) &&
	                     g_pointShadowLayeredRejectedGeneration != generation;
	bool loaded = false;
	if (layered) {
		loaded = RB_PointShadowMapLoadCasterProgramVariant(true);
		if (!loaded) {
			common->Warning("The layered point shadow caster did not build; drawing shadow cube faces one at a time");
			g_pointShadowLayeredRejectedGeneration = generation;
		}
	}
	if (!loaded && !RB_PointShadowMapLoadCasterProgramVariant(false)) {
		return false;
	}

	pointShadowMapCacheEntry_t *slot = g_activePointShadowMapCache;
	// References, not copies: what is created or nulled below lands in the slot's own fields or in
	// the scratch globals.
	kaImage *&color = slot != nullptr ? slot->colorImage : g_pointShadowMapScratchColorImage;
	kaImage *&depth = slot != nullptr ? slot->depthImage : g_pointShadowMapScratchDepthImage;
	kaRenderTexture *&target = slot != nullptr ? slot->renderTexture : g_pointShadowMapScratchRenderTexture;
	char colorName[64], depthName[64];
	if (slot != nullptr) {
		// The slot number keeps the names of the slots apart. RB_SharedInteractionPointCacheTarget
		// makes the same names for the same slot, so the two must change together.
		const int index = int(slot - g_pointShadowMapCache);
		std::snprintf(colorName, sizeof(colorName), "_pointShadowMapColorCache%d", index);
		std::snprintf(depthName, sizeof(depthName), "_pointShadowMapDepthCache%d", index);
	} else {
		std::snprintf(colorName, sizeof(colorName), "_pointShadowMapColor");
		std::snprintf(depthName, sizeof(depthName), "_pointShadowMapDepth");
	}

	const bool needColor = RB_PointShadowMapColorCubeNeeded();
	const bool targetHasColor = target != nullptr && target->NumColorImages() > 0;
	// A change in the need for colour changes the attachments, so target, colour and depth are
	// dropped together and built again below. In a fresh slot the calls find nothing to free.
	if ((color != nullptr) != needColor || (target != nullptr && targetHasColor != needColor)) {
		Destroy(target);
		Purge(color);
		Purge(depth);
		color = nullptr;
		depth = nullptr;
	}

	const int faceEdge = Clamp(r_shadowMapPointSize.GetInteger(), 128, 2048);
	if (needColor) {
		const textureFormat_t format = r_shadowMapPointHighPrecision.GetBool() ? FMT_RGBA16F : FMT_RGBA8;
		if (color == nullptr || color->opts.format != format) {
			// The same name with the new options: a target over it sees the new storage.
			const int edge = color != nullptr && color->opts.width > 0 ? color->opts.width : faceEdge;
			color = Scratch(colorName, TT_CUBIC, format, edge, TD_DEFAULT);
		}
	}
	if (depth == nullptr) {
		depth = Scratch(depthName, TT_CUBIC, FMT_DEPTH, faceEdge, TD_DEPTH);
	}
	if ((!needColor || Usable(color)) && Usable(depth)) {
		if (target == nullptr) {
			// Colour and depth must have the same edge when a target is made over them, so one
			// image of another size is enough to resize both.
			if ((needColor && color->opts.width != faceEdge) || depth->opts.width != faceEdge) {
				if (needColor) {
					color->Resize(faceEdge, faceEdge);
				}
				depth->Resize(faceEdge, faceEdge);
			}
			target = CreateTarget(needColor ? color : nullptr, depth, slot != nullptr ? depthName : "_pointShadowMap");
		} else if (target->GetWidth() != faceEdge || target->GetHeight() != faceEdge) {
			tr.ResizeRenderTexture(target, faceEdge, faceEdge);
		}
		if (target == nullptr && !needColor) {
			// Some drivers refuse a cube framebuffer without colour: colour cubes serve the rest of
			// this generation, from the next ensure on.
			common->Warning("Depth-only point shadow cube target is incomplete; keeping the colour cube for this "
			                "video generation");
			g_pointShadowMapDepthOnlyAvailable = false;
			// Kept by video restart, as the receivers read it.
			g_pointShadowMapDepthOnlyAvailableGeneration = tr.videoRestartCount;
		}
	}

	// Pointers left from another slot would let the receivers sample the wrong cube, so a failure
	// clears all three.
	if ((needColor && !Usable(color)) || !Usable(depth) || target == nullptr) {
		g_pointShadowMapColorImage = nullptr;
		g_pointShadowMapDepthImage = nullptr;
		g_pointShadowMapRenderTexture = nullptr;
		return false;
	}
	g_pointShadowMapColorImage = needColor ? color : nullptr;
	g_pointShadowMapDepthImage = depth;
	g_pointShadowMapRenderTexture = target;
	g_pointShadowMapCubesHaveColor = needColor;
	g_pointShadowMapCubesHaveColorGeneration = generation;
	g_shadowMapPointResourcesOkGeneration = generation;
	// The switch is context state, so once for each generation is enough. It lets filtering reach
	// across the edges between cube faces.
	if (seamlessGeneration != generation) {
		seamlessGeneration = generation;
		if (glConfig.glVersion >= 3.2f || GLCapabilityProbe_HasExtension("GL_ARB_seamless_cube_map")) {
			glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
		}
	}
	return true;
}

/*
==============================================================
	Translucent moments and the shared stream's scratch targets
==============================================================
*/

bool RB_ShadowMapEnsureTranslucentMomentTargets(int tileEdge, int tilesPerSide) {
	if (tileEdge <= 0 || tilesPerSide <= 0) {
		return false;
	}
	// Multiplied in 64 bits, so that the product cannot overflow before it is checked against the
	// limit. Two tiles of 512 ask for 1024; a scratch map 2048 wide raises that to 2048.
	int64_t edge = int64_t(tileEdge) * tilesPerSide;
	if (g_shadowMapScratchRenderTexture != nullptr && g_shadowMapScratchRenderTexture->GetWidth() > edge) {
		edge = g_shadowMapScratchRenderTexture->GetWidth();
	}
	if (edge > MaxTextureSize()) {
		return false;
	}
	return EnsureMomentTargets(g_translucentShadowMomentImages, g_translucentShadowMapRenderTexture,
	                           projectedMomentNames, TT_2D, int(edge), "_translucentShadowMap");
}

bool RB_PointShadowMapEnsureTranslucentMomentTargets() {
	if (!glConfig.hasCubeMap) {
		return false;
	}
	// PassRenderPointMoments clamps the same setting in the same way for its viewport, so the two
	// ranges have to stay equal.
	const int faceEdge = Clamp(r_shadowMapPointSize.GetInteger(), 128, 2048);
	return EnsureMomentTargets(g_pointTranslucentShadowMomentImages, g_pointTranslucentShadowMapRenderTexture,
	                           pointMomentNames, TT_CUBIC, faceEdge, "_pointTranslucentShadowMap");
}

// A slot keeps one depth map between calls and resizes it when another edge is asked for, so a map
// has to be consumed before its slot is requested at a new size. Null for a slot or edge out of
// range.
kaRenderTexture *RB_SharedInteractionProjectedScratchTarget(int slot, int edge) {
	if (slot < 0 || slot >= SHARED_INTERACTION_SCRATCH_SLOTS || edge <= 0 || edge > MaxTextureSize()) {
		return nullptr;
	}
	sharedInteractionProjectedScratch_s &scratch = g_sharedInteractionProjectedScratch[slot];
	char name[64];
	std::snprintf(name, sizeof(name), "_sharedInteractionShadowMapDepth%d", slot);
	if (scratch.depthImage == nullptr) {
		scratch.depthImage = Scratch(name, TT_2D, FMT_DEPTH, edge, TD_DEPTH);
	}
	if (!Usable(scratch.depthImage)) {
		return nullptr;
	}
	return EnsureSizedTarget(scratch.renderTexture, nullptr, scratch.depthImage, edge, name);
}

namespace {

// A depth cube of the face edge, with a colour cube when asked, under their target; a target built
// over other attachments (a depth-only user, a colour cube dropped) is rebuilt over these.
kaRenderTexture *EnsurePointTrio(kaImage *&color, kaImage *&depth, kaRenderTexture *&target, const char *colorName,
                                 const char *depthName, int faceEdge, bool highPrecision, bool withColor) {
	const textureFormat_t format = highPrecision ? FMT_RGBA16F : FMT_RGBA8;
	// The old target still has the dropped cube attached. The check below finds one colour image
	// too many and rebuilds it as depth-only.
	if (!withColor) {
		Purge(color);
		color = nullptr;
	} else if (color == nullptr || color->opts.format != format) {
		// The same name with the new options: the target over it sees the new storage.
		const int edge = color != nullptr && color->opts.width > 0 ? color->opts.width : faceEdge;
		color = Scratch(colorName, TT_CUBIC, format, edge, TD_DEFAULT);
	}
	if (depth == nullptr) {
		depth = Scratch(depthName, TT_CUBIC, FMT_DEPTH, faceEdge, TD_DEPTH);
	}
	if ((withColor && !Usable(color)) || !Usable(depth)) {
		return nullptr;
	}
	// Count and pointers both matter: a depth-only target over the right depth cube still does not
	// serve when colour is wanted.
	const bool attached = target != nullptr && target->GetDepthImage() == depth &&
	                      (withColor ? target->NumColorImages() == 1 && target->GetColorImage(0) == color
	                                 : target->NumColorImages() == 0);
	if (target != nullptr && !attached) {
		Destroy(target);
	}
	return EnsureSizedTarget(target, color, depth, faceEdge, depthName);
}

} // namespace

// Has a colour cube whatever the settings, unlike the cache version below, which follows
// RB_PointShadowMapColorCubeNeeded.
kaRenderTexture *RB_SharedInteractionPointScratchTarget(int slot, int faceEdge, bool highPrecision) {
	if (slot < 0 || slot >= SHARED_INTERACTION_SCRATCH_SLOTS || faceEdge <= 0 || faceEdge > MaxTextureSize() ||
	    !glConfig.hasCubeMap) {
		return nullptr;
	}
	sharedInteractionPointScratch_s &scratch = g_sharedInteractionPointScratch[slot];
	char colorName[64], depthName[64];
	std::snprintf(colorName, sizeof(colorName), "_sharedInteractionPointShadowColor%d", slot);
	std::snprintf(depthName, sizeof(depthName), "_sharedInteractionPointShadowDepth%d", slot);
	return EnsurePointTrio(scratch.colorImage, scratch.depthImage, scratch.renderTexture, colorName, depthName, faceEdge,
	                       highPrecision, true);
}

kaRenderTexture *RB_SharedInteractionPointCacheTarget(pointShadowMapCacheEntry_t *entry, int faceEdge,
                                                      bool highPrecision) {
	// The slot is the entry's position in g_pointShadowMapCache, so entry has to point into that
	// array. Null becomes -1 and is refused.
	const int slot = entry != nullptr ? int(entry - g_pointShadowMapCache) : -1;
	if (slot < 0 || slot >= SHADOW_MAP_POINT_CACHE_ENTRIES || faceEdge <= 0 || faceEdge > MaxTextureSize() ||
	    !glConfig.hasCubeMap) {
		return nullptr;
	}
	char colorName[64], depthName[64];
	std::snprintf(colorName, sizeof(colorName), "_pointShadowMapColorCache%d", slot);
	std::snprintf(depthName, sizeof(depthName), "_pointShadowMapDepthCache%d", slot);
	// Kept in the form the classic cache keeps, so either path finds the other's entries.
	return EnsurePointTrio(entry->colorImage, entry->depthImage, entry->renderTexture, colorName, depthName, faceEdge,
	                       highPrecision, RB_PointShadowMapColorCubeNeeded());
}

/*
==============================================================
	Life cycle
==============================================================
*/

void RB_ShutdownShadowMapResources() {
	// GL objects go first, while the pointers and records can still find them; the resets at the
	// end then put the globals back to their empty state.
	RB_ModernShadowMapsShutdown();
	if (glConfig.isInitialized && glConfig.hasGlsl) {
		RB_ShadowMapFreePBRPrograms();
		RB_ShadowMapFreeProgram();
		RB_ShadowMapFreeCasterProgram();
		RB_TranslucentShadowMapFreeCasterProgram();
		RB_MaterialInteractionFreeProgram();
		RB_PointShadowMapFreeProgram();
		RB_PointShadowMapFreeCasterProgram();
		RB_PointTranslucentShadowMapFreeCasterProgram();
		RB_ShadowMapDebugOverlayFreeProgram();
	} else {
		// Without GLSL there are no objects to delete; the records are only cleared.
		for (glslProgramRecord_s *record :
		     {&g_shadowMapCasterProgram, &g_translucentShadowCasterProgram, &g_pointShadowCasterProgram,
		      &g_pointTranslucentShadowCasterProgram, &g_shadowDebugOverlayProgram}) {
			*record = RB_EmptyGLSLProgramRecord();
		}
		// The receivers' frees delete only objects a record holds, and leave each record as freed.
		RB_ShadowMapFreePBRPrograms();
		RB_ShadowMapFreeProgram();
		RB_MaterialInteractionFreeProgram();
		RB_PointShadowMapFreeProgram();
	}
	RB_GLPBR_Shutdown();

	// Targets go before the images attached to them, so that no target is left over a freed
	// texture.
	Destroy(g_shadowMapScratchRenderTexture);
	Destroy(g_shadowMapAtlasRenderTexture);
	Destroy(g_translucentShadowMapRenderTexture);
	Destroy(g_pointShadowMapScratchRenderTexture);
	Destroy(g_pointTranslucentShadowMapRenderTexture);
	for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
		Destroy(entry.renderTexture);
	}
	for (int i = 0; i < SHARED_INTERACTION_SCRATCH_SLOTS; i++) {
		Destroy(g_sharedInteractionProjectedScratch[i].renderTexture);
		Destroy(g_sharedInteractionPointScratch[i].renderTexture);
	}
	// The images go with their targets: nothing keeps a texture that no pointer reaches any more.
	PurgeAllShadowMapImages();

	for (shadowMapGpuTimerQuerySlot_s &slot : g_shadowMapGpuTimerQuerySlots) {
		// A query can be deleted only while its context lives; the slot is reset either way.
		if (slot.query != 0 && glConfig.isInitialized && glDeleteQueries != nullptr) {
			const GLuint query = slot.query;
			glDeleteQueries(1, &query);
		}
		slot = shadowMapGpuTimerQuerySlot_s{};
	}
	g_shadowMapGpuTimerQueryCursor = 0;

	R_ShadowMapResetProjectedLightState(g_projectedShadowMapState);
	g_shadowMapStats = shadowMapStats_s{};
	RB_ShadowMapResetDebugOverlay();
	g_shadowMapAtlasDepthImage = nullptr;
	g_shadowMapScratchDepthImage = nullptr;
	g_shadowMapDepthImage = nullptr;
	g_shadowMapRenderTexture = nullptr;
	g_shadowMapActiveSlotOriginX = g_shadowMapActiveSlotOriginY = 0;
	g_pointShadowMapScratchColorImage = nullptr;
	g_pointShadowMapScratchDepthImage = nullptr;
	g_pointShadowMapColorImage = nullptr;
	g_pointShadowMapDepthImage = nullptr;
	g_pointShadowMapRenderTexture = nullptr;
	for (int i = 0; i < 3; i++) {
		g_translucentShadowMomentImages[i] = nullptr;
		g_pointTranslucentShadowMomentImages[i] = nullptr;
	}
	for (int i = 0; i < SHARED_INTERACTION_SCRATCH_SLOTS; i++) {
		g_sharedInteractionProjectedScratch[i] = sharedInteractionProjectedScratch_s{};
		g_sharedInteractionPointScratch[i] = sharedInteractionPointScratch_s{};
	}
	// 0 tells the next ensure that neither the cell grid nor the scratch map has been sized.
	g_shadowMapAtlasCellSize = 0;
	scratchSizedFor = 0;
	g_projectedTranslucentShadowPassReady = false;
	g_pointTranslucentShadowPassReady = false;
	for (shadowMapLightHistoryEntry_s &history : g_shadowMapLightHistory) {
		history = shadowMapLightHistoryEntry_s{};
	}
	// The whole record goes, with the pointers to images and targets that were freed above.
	for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
		entry = pointShadowMapCacheEntry_t{};
	}
	for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		entry = projectedShadowMapCacheEntry_t{};
	}
	g_activePointShadowMapCache = nullptr;
	g_activeProjectedShadowMapCache = nullptr;
	g_shadowMapCacheRenderWorld = nullptr;
	g_shadowMapCacheMapFileCRC = 0;
	g_shadowMapCacheMapNameHash = 0;
	g_pointShadowMapDepthCompareAvailable = true;
	g_pointShadowMapDepthCompareAvailableGeneration = -1;
	g_shadowMapLastReportFrame = INT_MIN;
}

void RB_ShadowMapIdleReclaim() {
	const int frame = backEnd.frameCount;
	if (r_useShadowMap.GetBool()) {
		lastShadowMapFrame = frame;
		return;
	}
	// If shadow maps were last on at frame 1000, frame 1600 still keeps everything and frame 1601
	// lets go. The difference is taken in 64 bits, so it cannot overflow.
	if (int64_t(frame) - lastShadowMapFrame <= IDLE_RECLAIM_FRAMES || !AnyShadowMapResource()) {
		return;
	}
	PurgeAllShadowMapImages();
	InvalidateProjectedEntries();
	for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
		InvalidatePointEntry(entry);
	}
	g_activePointShadowMapCache = nullptr;
	// Drops the programs as well, so after the cvar comes on again the ensures load and build
	// everything anew.
	RB_ShutdownShadowMapResources();
}

// Watches whether point cubes need a colour image. The first call in a generation only notes the
// need, as there is no earlier answer from that generation to compare with. On a change the
// scratch cube and all cache slots are dropped, because their targets have the wrong attachments.
void RB_ShadowMapColorSwitch() {
	const int32_t generation = tr.glContextGeneration;
	const bool need = RB_PointShadowMapColorCubeNeeded();
	if (lastColorNeedGeneration == generation && lastColorNeed != need) {
		Destroy(g_pointShadowMapScratchRenderTexture);
		Purge(g_pointShadowMapScratchColorImage);
		Purge(g_pointShadowMapScratchDepthImage);
		g_pointShadowMapScratchColorImage = nullptr;
		g_pointShadowMapScratchDepthImage = nullptr;
		for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
			Destroy(entry.renderTexture);
			Purge(entry.colorImage);
			Purge(entry.depthImage);
			entry.colorImage = nullptr;
			entry.depthImage = nullptr;
			InvalidatePointEntry(entry);
		}
		g_activePointShadowMapCache = nullptr;
		g_pointShadowMapColorImage = nullptr;
		g_pointShadowMapDepthImage = nullptr;
		g_pointShadowMapRenderTexture = nullptr;
		// The last global pass may have announced a point cube to the translucent receivers; that
		// cube is gone now.
		g_shadowMapGlobalPassMapped = 0;
	}
	lastColorNeed = need;
	lastColorNeedGeneration = generation;
}

/*
==============================================================
	Modern receiver atlases
==============================================================
*/

bool ModernReceiverAtlasAllocate(modernReceiverAtlas_t &atlas, const char *imageName, int tileEdge, int tileCount,
                                 bool isPoint) {
	// Reset before any check, so that after a failed allocation an older image is not taken for
	// current: RB_ModernShadowMapBindings wants at least one published tile.
	atlas.reservedTiles = 0;
	atlas.publishedTiles = 0;
	// No tiles is a success that leaves the image alone, so a view may use just one of the two
	// atlases.
	if (tileCount <= 0) {
		return true;
	}
	if (tileEdge < 128 || tileEdge > 2048 || tileCount > 64) {
		return false;
	}
	const int maxEdge = MaxTextureSize() < 4096 ? MaxTextureSize() : 4096;
	if (maxEdge < tileEdge) {
		return false;
	}
	// Doubles the edge until the square holds the tiles. Six tiles of 512 go from 512 (one tile)
	// over 1024 (four) to 2048 (sixteen). With a limit of 1024 the same request fails.
	int edge = tileEdge;
	while ((edge / tileEdge) * (edge / tileEdge) < tileCount) {
		edge *= 2;
		if (edge > maxEdge) {
			return false;
		}
	}
	// The atlas never shrinks within its life: a later, smaller request keeps the edge.
	if (atlas.edge > edge) {
		edge = atlas.edge;
	}
	// Point tiles go into a colour atlas whose format follows the precision setting, projected
	// tiles into a depth atlas.
	const textureFormat_t format =
	    isPoint ? (r_shadowMapPointHighPrecision.GetBool() ? FMT_RGBA16F : FMT_RGBA8) : FMT_DEPTH;
	kaImage *image = Scratch(imageName, TT_2D, format, edge, isPoint ? TD_DEFAULT : TD_DEPTH);
	if (!Usable(image)) {
		return false;
	}
	bool sized = false;
	{
		modernAtlasTransferScope_t scope;
		glBindTexture(GL_TEXTURE_2D, GLuint(image->texnum));
		// Asks GL for the size the texture really has, as the options of an image do not prove
		// that its storage was made. On a mismatch the atlas keeps its former fields and the call
		// fails.
		GLint width = 0, height = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
		if (width == edge && height == edge) {
			// Off, so that a sampler reads the stored values and not the results of a comparison.
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
			sized = true;
		}
	}
	if (!sized) {
		return false;
	}
	atlas.image = image;
	atlas.tileEdge = tileEdge;
	atlas.edge = edge;
	// Kept so that the bindings can refuse the atlas once its texture has been given new storage.
	atlas.imageGeneration = image->storageGeneration;
	return true;
}

bool RB_ModernShadowMapsBegin(const viewDef_s *view, int pointTileEdge, int pointTileCount, int projectedTileEdge,
                              int projectedTileCount) {
	// Closed first and opened only at the end, so a call that fails on the way leaves no earlier
	// view's maps to bind.
	modernShadowMapFrame = -1;
	modernShadowMapView = nullptr;
	modernPointReceiverAtlas.publishedTiles = 0;
	modernProjectedReceiverAtlas.publishedTiles = 0;
	if (view == nullptr || view->world == nullptr || glConfig.maxTextureImageUnits < 23) {
		return false;
	}
	// Both atlases have to succeed. If the projected one fails after the point one was allocated,
	// the view stays closed and neither is bound.
	if (!ModernReceiverAtlasAllocate(modernPointReceiverAtlas, "_modernPointReceiverAtlas", pointTileEdge,
	                                 pointTileCount, true) ||
	    !ModernReceiverAtlasAllocate(modernProjectedReceiverAtlas, "_modernProjectedReceiverAtlas", projectedTileEdge,
	                                 projectedTileCount, false)) {
		return false;
	}
	modernShadowMapView = view;
	modernShadowMapFrame = backEnd.frameCount;
	return true;
}

void RB_ModernShadowMapsShutdown() {
	Purge(modernPointReceiverAtlas.image);
	Purge(modernProjectedReceiverAtlas.image);
	// The edge goes back to 0 too, so the next allocation starts from the size it needs and not
	// from the largest one seen.
	modernPointReceiverAtlas = modernReceiverAtlas_t{};
	modernProjectedReceiverAtlas = modernReceiverAtlas_t{};
	modernShadowMapView = nullptr;
	modernShadowMapFrame = -1;
}

// True means only that the open view is the one being drawn in this frame. An atlas that is not
// live is passed over and its binding left as the caller had it, so projectedDepthBound is what
// tells whether the projected atlas was filled in.
bool RB_ModernShadowMapBindings(rendererShadowTextureBindings_s &bindings) {
	if (modernShadowMapFrame != backEnd.frameCount || modernShadowMapView == nullptr ||
	    modernShadowMapView != backEnd.viewDef) {
		return false;
	}
	const auto live = [](const modernReceiverAtlas_t &atlas) {
		return Usable(atlas.image) && atlas.image->storageGeneration == atlas.imageGeneration && atlas.publishedTiles > 0;
	};
	if (live(modernPointReceiverAtlas)) {
		RB_ShadowMapFillTextureBinding(bindings.modernPointAtlas, modernPointReceiverAtlas.image, GL_TEXTURE_2D,
		                               modernPointReceiverAtlas.edge, modernPointReceiverAtlas.edge, true);
	}
	if (live(modernProjectedReceiverAtlas)) {
		RB_ShadowMapFillTextureBinding(bindings.projectedDepth, modernProjectedReceiverAtlas.image, GL_TEXTURE_2D,
		                               modernProjectedReceiverAtlas.edge, modernProjectedReceiverAtlas.edge, true);
		bindings.projectedDepthBound = true;
	}
	return true;
}
