/*
 * Turns a frame's render graph into named handles and backs the transient textures among them with
 * GL textures and framebuffers. Init stores the caps and features that later checks read, then
 * PrepareFrame runs once per frame: it resets handles and counters, marks the physical slots idle,
 * copies the passes and builds a handle for each graph resource. Slots outlive the frame, so a
 * handle first tries to share or reuse a slot of identical spec before new GL objects are made.
 * Lookups return pointers into static arrays that the next PrepareFrame overwrites. The state is
 * file-wide and unlocked, and the calls need a current GL context.
 */
#include "renderer/modern/graph/RenderGraphResources.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/standins/RenderStandIns.h"

namespace {

// A flat copy of one graph pass, kept for the dump. The name is copied into the record, so
// printing does not depend on the graph still existing.
struct renderGraphResourcePass_s {
	int32_t pass;
	uint32_t category;
	char name[64];
	int32_t accesses, reads, writes, clears, resolves, invalidates, presents;
	bool enabled, legacy, packet, hasResources;
};

// Handles of the latest prepared frame, filled from index 0 up to the count. Entries past the
// count are leftovers from earlier frames and must not be read.
renderGraphResourceHandle_s rg_renderGraphResourceHandles[RENDER_GRAPH_MAX_HANDLES];
int rg_renderGraphResourceHandleCount = 0;
// Unlike the handles, these slots survive from frame to frame. A slot's id is its index plus 1,
// which leaves 0 free to mean that a handle has no physical slot.
renderGraphPhysicalAllocation_s rg_renderGraphPhysicalAllocations[RENDER_GRAPH_MAX_PHYSICAL];
renderGraphResourcePass_s rg_renderGraphResourcePasses[RENDER_GRAPH_MAX_PASSES];
int rg_renderGraphResourcePassCount = 0;
// Mostly per-frame counters: PrepareFrame zeroes the whole record and carries over just the
// initialized, available and supported flags.
renderGraphResourceManagerStats_s rg_renderGraphResourceStats = {};
int rg_renderGraphSceneWidth = 0;
int rg_renderGraphSceneHeight = 0;
// Goes up when a slot is evicted and on each manager shutdown, not when a texture is created.
// While it is unchanged, no GL name handed out through a handle has been deleted here.
uint32_t rg_renderGraphAllocationRevision = 0;
bool rg_renderGraphResourceInitialized = false;
// Upper bound for the sample count of a handle. It stays 1 when multisample textures cannot be
// used, which turns every request into a single-sample texture.
int rg_renderGraphMaxSceneSamples = 1;
// Copied in by Init before the entry point checks run, because VersionAtLeast and the functions
// built on it read this copy.
renderBackendCaps_s rg_renderGraphCaps = {};
renderFeatureSet_s rg_renderGraphFeatures = {};

// Holds one message, so a later call replaces an earlier one and text that is too long is cut to
// the buffer. After a frame with several failures the last one is what gets printed.
void SetStatus(const char *text) {
	std::snprintf(rg_renderGraphResourceStats.status, sizeof(rg_renderGraphResourceStats.status), "%s", text);
}

void CopyName(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src != nullptr ? src : ""); }

bool VersionAtLeast(int major, int minor) {
	return rg_renderGraphCaps.majorVersion > major ||
	       (rg_renderGraphCaps.majorVersion == major && rg_renderGraphCaps.minorVersion >= minor);
}

// An entry point counts only when the context's version or extensions offer it: the loader hands
// out pointers for functions the driver does not have.
bool FramebufferFunctionsLoaded() {
	return rg_renderGraphCaps.fbo && __glewGenFramebuffers != nullptr && __glewDeleteFramebuffers != nullptr &&
	       __glewBindFramebuffer != nullptr && __glewFramebufferTexture2D != nullptr &&
	       __glewCheckFramebufferStatus != nullptr;
}

bool MultisampleTexturesLoaded() {
	return __glewTexImage2DMultisample != nullptr &&
	       (VersionAtLeast(3, 2) || GLCapabilityProbe_HasExtension("GL_ARB_texture_multisample"));
}

// Needed on top of the general direct state access check, since immutable multisample storage
// arrived through its own version and extension.
bool MultisampleStorageDSALoaded() {
	return rg_renderGraphCaps.directStateAccess && __glewTextureStorage2DMultisample != nullptr &&
	       (VersionAtLeast(4, 5) ||
	        (VersionAtLeast(4, 3) || GLCapabilityProbe_HasExtension("GL_ARB_texture_storage_multisample")));
}

// Color targets that get a half-float format when the modern feature is on; other names, and null,
// fall through to 8 bits per channel. A new target that must hold values above 1 has to be listed
// here.
bool IsHDRTarget(const char *name) {
	static const char *const names[] = {"sceneColor",      "sceneColorMSAA", "deferredLight",           "hybridSceneColor",
	                                    "postA",           "gbufferEmissive", "translucentShadowMoments"};
	for (const char *n : names) {
		if (name != nullptr && kaStr::Icmp(name, n) == 0) {
			return true;
		}
	}
	return false;
}

// Passes are numbered from 0 and -1 marks a resource without any, so 0..0 is a valid lifetime of
// one pass, while -1..-1 and 5..3 are not.
bool LifetimeValid(int first, int last) { return first >= 0 && last >= first; }

bool LifetimesOverlap(int firstA, int lastA, int firstB, int lastB) { return firstA <= lastB && firstB <= lastA; }

// Recomputes the slot totals from the table instead of adjusting them by hand. It has to run after
// slots are created or deleted and after the stats record has been zeroed, or the totals no longer
// match the table.
void RecountSlots() {
	renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	s.physical = s.dsaTextures = s.dsaTextureParameters = s.dsaFramebuffers = s.classicTextures =
	    s.classicFramebuffers = 0;
	for (const renderGraphPhysicalAllocation_s &a : rg_renderGraphPhysicalAllocations) {
		if (!a.allocated) {
			continue;
		}
		s.physical++;
		if (a.dsaTexture) {
			s.dsaTextures++;
			s.dsaTextureParameters += a.textureParameters;
		} else if (a.texture != 0) {
			s.classicTextures++;
		}
		if (a.dsaFramebuffer) {
			s.dsaFramebuffers++;
		} else if (a.framebuffer != 0) {
			s.classicFramebuffers++;
		}
	}
}

// Clears the whole slot after deleting its objects, so allocated becomes false and the slot can be
// filled again. The callers raise the allocation revision themselves. The released counter goes up
// once per framebuffer, not once per GL object.
void DeleteSlotObjects(renderGraphPhysicalAllocation_s &a) {
	if (a.framebuffer != 0) {
		glDeleteFramebuffers(1, &a.framebuffer);
		rg_renderGraphResourceStats.released++;
	}
	if (a.texture != 0) {
		glDeleteTextures(1, &a.texture);
	}
	a = {};
}

/*
	Creating an allocation
*/

void SetTextureParameters(renderGraphPhysicalAllocation_s &a, bool dsa) {
	const bool color = a.type == RG_RESOURCE_COLOR;
	const bool mips = a.mipLevels > 1;
	// Color is filtered linearly, depth is read as exact texels. With a mip chain the minification
	// filter picks one texel of one level, so depths from different levels are never blended.
	const GLint mag = color ? GL_LINEAR : GL_NEAREST;
	const GLint min = mips ? GL_NEAREST_MIPMAP_NEAREST : mag;
	// The order of the two tables matters: a texture with one level sets just the first four
	// pairs, so the base and max level must stay last. With 11 levels the max level is 10.
	const GLenum pnames[6] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T,
	                          GL_TEXTURE_BASE_LEVEL, GL_TEXTURE_MAX_LEVEL};
	const GLint values[6] = {min, mag, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 0, GLint(a.mipLevels) - 1};
	a.textureParameters = mips ? 6 : 4;
	// Multisample textures take no sampler state.
	if (a.target == GL_TEXTURE_2D_MULTISAMPLE) {
		return;
	}
	for (int i = 0; i < a.textureParameters; i++) {
		if (dsa) {
			glTextureParameteri(a.texture, pnames[i], values[i]);
		} else {
			glTexParameteri(a.target, pnames[i], values[i]);
		}
	}
}

// Creates the texture and its framebuffer without binding either. Returns null on success or a
// message on failure; a failing return can leave objects in the slot, which CreateAllocation
// deletes.
const char *CreateDSA(renderGraphPhysicalAllocation_s &a) {
	const bool multisample = a.target == GL_TEXTURE_2D_MULTISAMPLE;
	if (multisample && !MultisampleStorageDSALoaded()) {
		return "multisample texture DSA allocation unavailable";
	}
	glCreateTextures(a.target, 1, &a.texture);
	if (a.texture == 0) {
		return "glCreateTextures failed";
	}
	a.dsaTexture = true;
	if (multisample) {
		glTextureStorage2DMultisample(a.texture, GLsizei(a.samples), a.internalFormat, GLsizei(a.width),
		                              GLsizei(a.height), GL_TRUE);
	} else {
		glTextureStorage2D(a.texture, GLsizei(a.mipLevels), a.internalFormat, GLsizei(a.width), GLsizei(a.height));
	}
	SetTextureParameters(a, true);
	glCreateFramebuffers(1, &a.framebuffer);
	if (a.framebuffer == 0) {
		return "glCreateFramebuffers failed";
	}
	a.dsaFramebuffer = true;
	glNamedFramebufferTexture(a.framebuffer, a.attachment, a.texture, 0);
	// Depth targets have no color attachment, so the draw and read buffers are set to none. Some
	// GL versions report a framebuffer as incomplete if these name a missing attachment, so this
	// has to come before the status check.
	const GLenum buffer = a.type == RG_RESOURCE_COLOR ? GL_COLOR_ATTACHMENT0 : GL_NONE;
	glNamedFramebufferDrawBuffer(a.framebuffer, buffer);
	glNamedFramebufferReadBuffer(a.framebuffer, buffer);
	R_GLDebug_LabelTexture(a.texture, a.label);
	R_GLDebug_LabelFramebuffer(a.framebuffer, a.label);
	a.framebufferStatus = glCheckNamedFramebufferStatus(a.framebuffer, GL_FRAMEBUFFER);
	return a.framebufferStatus == GL_FRAMEBUFFER_COMPLETE ? nullptr : "DSA framebuffer incomplete";
}

// Bind-to-edit: every binding it touches is put back as it was.
struct classicBindingsRestore_s {
	GLint texture2D = 0, textureMultisample = 0, readFramebuffer = 0, drawFramebuffer = 0, readBuffer = 0,
	      drawBuffer = 0;
	bool multisample;
	// The multisample binding is queried only when asked for, because a context without
	// multisample textures rejects that enum with a GL error.
	explicit classicBindingsRestore_s(bool ms) : multisample(ms) {
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2D);
		if (multisample) {
			glGetIntegerv(GL_TEXTURE_BINDING_2D_MULTISAMPLE, &textureMultisample);
		}
		glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
		glGetIntegerv(GL_READ_BUFFER, &readBuffer);
		glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
	}
	// Runs on every way out of CreateClassic once the object exists, the failure returns included.
	// The read and draw framebuffers are restored separately because they may have been different.
	~classicBindingsRestore_s() {
		glBindTexture(GL_TEXTURE_2D, GLuint(texture2D));
		if (multisample) {
			glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, GLuint(textureMultisample));
		}
		// The buffers belong to the framebuffer they were read from, so they go back after it.
		glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
		glReadBuffer(GLenum(readBuffer));
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
		glDrawBuffer(GLenum(drawBuffer));
		// The binds above are raw GL calls, so the cache is told to start over rather than rely on
		// what it recorded before the allocation.
		R_GLStateCache_InvalidateAll("render graph resource allocation");
	}
	classicBindingsRestore_s(const classicBindingsRestore_s &) = delete;
	classicBindingsRestore_s &operator=(const classicBindingsRestore_s &) = delete;
};

// The path for contexts without direct state access, with the same contract as CreateDSA: null or
// a message, and cleanup left to the caller.
const char *CreateClassic(renderGraphPhysicalAllocation_s &a) {
	const bool multisample = a.target == GL_TEXTURE_2D_MULTISAMPLE;
	if (multisample && !MultisampleTexturesLoaded()) {
		return "multisample texture allocation unavailable";
	}
	// Must be constructed before the first bind below, since it records the bindings that its
	// destructor puts back.
	const classicBindingsRestore_s restore(multisample);
	glGenTextures(1, &a.texture);
	if (a.texture == 0) {
		return "glGenTextures failed";
	}
	glBindTexture(a.target, a.texture);
	if (multisample) {
		glTexImage2DMultisample(a.target, GLsizei(a.samples), a.internalFormat, GLsizei(a.width), GLsizei(a.height),
		                        GL_TRUE);
	} else {
		// Classic allocation defines one level per call, so the chain is built by halving:
		// 1280x720, 640x360, 320x180 and so on, each side stopping at 1. A gap in the chain would
		// leave a mipmapped texture incomplete.
		int w = int(a.width), h = int(a.height);
		for (int level = 0; level < int(a.mipLevels); level++) {
			glTexImage2D(a.target, level, GLint(a.internalFormat), w, h, 0, a.format, a.componentType, nullptr);
			w = std::max(1, w / 2);
			h = std::max(1, h / 2);
		}
	}
	SetTextureParameters(a, false);
	glGenFramebuffers(1, &a.framebuffer);
	if (a.framebuffer == 0) {
		return "glGenFramebuffers failed";
	}
	// Binds both the read and the draw target, which is why the restore object saves the two.
	glBindFramebuffer(GL_FRAMEBUFFER, a.framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, a.attachment, a.target, a.texture, 0);
	const GLenum buffer = a.type == RG_RESOURCE_COLOR ? GL_COLOR_ATTACHMENT0 : GL_NONE;
	glDrawBuffer(buffer);
	glReadBuffer(buffer);
	a.framebufferStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
	R_GLDebug_LabelTexture(a.texture, a.label);
	R_GLDebug_LabelFramebuffer(a.framebuffer, a.label);
	return a.framebufferStatus == GL_FRAMEBUFFER_COMPLETE ? nullptr : "framebuffer incomplete";
}

// Null on success, else the failure; whatever was created is deleted on failure.
const char *CreateAllocation(renderGraphPhysicalAllocation_s &a) {
	// A limit of 0 means that the caps gave none, and then only the lower bound is checked. Sizes
	// are tested here so that neither creation path hands GL an empty or oversized texture.
	const int maxSize = rg_renderGraphCaps.maxTextureSize;
	if (a.width < 1 || a.height < 1 || (maxSize > 0 && (int(a.width) > maxSize || int(a.height) > maxSize))) {
		return "texture dimensions unsupported";
	}
	const char *failure =
	    R_RenderGraphResources_CanUseLowOverheadObjects() ? CreateDSA(a) : CreateClassic(a);
	if (failure != nullptr) {
		// Either path may stop halfway, for example with a texture but no framebuffer, so each
		// name is tested on its own. The caller then resets the slot, which also clears the flags
		// set along the way.
		if (a.framebuffer != 0) {
			glDeleteFramebuffers(1, &a.framebuffer);
		}
		if (a.texture != 0) {
			glDeleteTextures(1, &a.texture);
		}
		a.texture = a.framebuffer = 0;
	}
	return failure;
}

// A slot fits only if the whole spec is equal; a larger texture is not accepted for a smaller
// request. The alias group is left out on purpose of this test, so an idle slot can move to a
// resource of another group, and AllocatePhysical compares the group itself when sharing.
bool R_RenderGraphResources_CompatiblePhysicalSpec(const renderGraphPhysicalAllocation_s &a,
                                                   const renderGraphResourceHandle_s &h) {
	return a.allocated && a.type == uint32_t(h.type) && a.width == uint32_t(h.width) &&
	       a.height == uint32_t(h.height) && a.samples == uint32_t(h.samples) && a.mipLevels == uint32_t(h.mipLevels) &&
	       a.target == h.target && a.internalFormat == h.internalFormat && a.format == h.format &&
	       a.componentType == h.componentType && a.attachment == h.attachment;
}

// Whether a handle of this frame already bound to the slot is alive while [first, last] is.
bool SlotBusyDuring(int slot, int first, int last) {
	for (int i = 0; i < rg_renderGraphResourceHandleCount; i++) {
		const renderGraphResourceHandle_s &h = rg_renderGraphResourceHandles[i];
		if (h.physicalId != slot + 1) {
			continue;
		}
		// A bound handle without a valid lifetime blocks the slot for the whole frame, since
		// nothing tells when its contents are dead.
		if (!LifetimeValid(h.firstPass, h.lastPass) || LifetimesOverlap(h.firstPass, h.lastPass, first, last)) {
			return true;
		}
	}
	return false;
}

// Prefers an empty slot. If the table is full it evicts the slot idle for the most frames, the
// lowest index winning a tie, and returns -1 when each slot is already claimed in this frame. An
// unclaimed slot can be evicted even if a later resource of the same frame would have matched it.
int FindSlotForNewAllocation() {
	for (int i = 0; i < RENDER_GRAPH_MAX_PHYSICAL; i++) {
		if (!rg_renderGraphPhysicalAllocations[i].allocated) {
			return i;
		}
	}
	int oldest = -1;
	for (int i = 0; i < RENDER_GRAPH_MAX_PHYSICAL; i++) {
		const renderGraphPhysicalAllocation_s &a = rg_renderGraphPhysicalAllocations[i];
		if (!a.inUse && (oldest < 0 || a.idleFrames > rg_renderGraphPhysicalAllocations[oldest].idleFrames)) {
			oldest = i;
		}
	}
	if (oldest >= 0) {
		renderGraphPhysicalAllocation_s &a = rg_renderGraphPhysicalAllocations[oldest];
		DeleteSlotObjects(a);
		RecountSlots();
		// The evicted texture and framebuffer names are gone, so whoever remembers them must be
		// able to notice.
		rg_renderGraphAllocationRevision++;
		R_GLStateCache_InvalidateAll("render graph resource retirement");
	}
	return oldest;
}

// Claims the slot for this frame and copies its GL names into the handle. The in-use mark keeps
// later resources from taking the slot as idle; after this they can get it only through alias
// sharing.
void BindSlot(renderGraphResourceHandle_s &h, int slot) {
	renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	renderGraphPhysicalAllocation_s &a = rg_renderGraphPhysicalAllocations[slot];
	a.inUse = true;
	a.idleFrames = 0;
	if (LifetimeValid(h.firstPass, h.lastPass)) {
		// Widens the slot's span to cover the new user: 2..4 followed by 6..9 gives 2..9. The -1
		// set at the start of the frame means no user yet and must not go into the minimum.
		a.firstPass = a.firstPass < 0 ? h.firstPass : std::min(a.firstPass, int32_t(h.firstPass));
		a.lastPass = std::max(a.lastPass, int32_t(h.lastPass));
	}
	h.physicalId = a.id;
	h.texture = a.texture;
	h.framebuffer = a.framebuffer;
	h.framebufferStatus = a.framebufferStatus;
	h.hasTexture = a.texture != 0;
	h.ready = h.hasTexture && a.framebufferStatus == GL_FRAMEBUFFER_COMPLETE;
	if (h.ready) {
		h.flags |= RGH_READY;
	}
	if (h.mipLevels > 1) {
		s.mipmapped++;
		s.mipLevels += h.mipLevels;
	}
}

// Finds memory for one transient texture in three steps: share a slot already used in this frame,
// take over an idle slot of equal spec, or create a new one. On failure the handle keeps
// physicalId 0 and counts as unready, which keeps the frame from being ready.
void AllocatePhysical(renderGraphResourceHandle_s &h) {
	renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	const bool lifetime = LifetimeValid(h.firstPass, h.lastPass);
	int slot = -1;
	// Sharing needs an alias group above 0 and a valid lifetime. Two equal targets of group 1
	// living in passes 0..2 and 3..5 end up in one texture; with 0..3 and 3..5 they need two.
	if (h.aliasGroup > 0 && lifetime) {
		for (int i = 0; i < RENDER_GRAPH_MAX_PHYSICAL && slot < 0; i++) {
			const renderGraphPhysicalAllocation_s &a = rg_renderGraphPhysicalAllocations[i];
			if (a.inUse && R_RenderGraphResources_CompatiblePhysicalSpec(a, h) && a.aliasGroup == h.aliasGroup &&
			    !SlotBusyDuring(i, h.firstPass, h.lastPass)) {
				slot = i;
			}
		}
		if (slot >= 0) {
			s.reused++;
			s.aliasReused++;
		}
	}
	// Slots kept from earlier frames are picked up here, so a graph that does not change creates
	// no GL objects after its first frame. Contents are whatever the last user left.
	if (slot < 0) {
		for (int i = 0; i < RENDER_GRAPH_MAX_PHYSICAL && slot < 0; i++) {
			const renderGraphPhysicalAllocation_s &a = rg_renderGraphPhysicalAllocations[i];
			if (!a.inUse && R_RenderGraphResources_CompatiblePhysicalSpec(a, h)) {
				slot = i;
			}
		}
		if (slot >= 0) {
			s.reused++;
		}
	}
	if (slot < 0) {
		slot = FindSlotForNewAllocation();
		if (slot < 0) {
			SetStatus("physical allocation overflow");
			s.overflow = true;
			s.unready++;
			return;
		}
		renderGraphPhysicalAllocation_s &a = rg_renderGraphPhysicalAllocations[slot];
		// The slot is empty at this point, and the spec is copied field by field because later
		// frames compare against these values.
		a = {};
		a.id = slot + 1;
		a.type = uint32_t(h.type);
		a.width = uint32_t(h.width);
		a.height = uint32_t(h.height);
		a.samples = uint32_t(h.samples);
		a.mipLevels = uint32_t(h.mipLevels);
		a.target = h.target;
		a.internalFormat = h.internalFormat;
		a.format = h.format;
		a.componentType = h.componentType;
		a.attachment = h.attachment;
		a.aliasGroup = h.aliasGroup;
		// Reset to -1 instead of 0, or BindSlot would take pass 0 as the first use.
		a.firstPass = a.lastPass = -1;
		CopyName(a.label, sizeof(a.label), h.label);
		// Allocated is set only after success, so a failed slot stays empty and can be tried again
		// by the next resource.
		if (const char *failure = CreateAllocation(a)) {
			SetStatus(failure);
			a = {};
			s.unready++;
			return;
		}
		a.allocated = true;
		RecountSlots();
		s.newPhysical++;
	}
	BindSlot(h, slot);
	if (!h.hasTexture || !h.ready) {
		s.unready++;
	}
}

/*
	Handles
*/

renderGraphResourceHandle_s *R_RenderGraphResources_AddHandle() {
	if (rg_renderGraphResourceHandleCount >= RENDER_GRAPH_MAX_HANDLES) {
		rg_renderGraphResourceStats.overflow = true;
		SetStatus("handle overflow");
		return nullptr;
	}
	renderGraphResourceHandle_s &h = rg_renderGraphResourceHandles[rg_renderGraphResourceHandleCount++];
	h = {};
	h.graphResource = -1;
	h.firstPass = h.lastPass = -1;
	h.samples = 1;
	h.mipLevels = 1;
	h.target = GL_TEXTURE_2D;
	return &h;
}

// Completes the flags and adds the handle to the frame totals. It must run exactly once per handle
// and after the other fields are set, since a second call would count it twice. The index is the
// handle's own position, used to look at the handles before it.
void R_RenderGraphResources_FinalizeHandle(renderGraphResourceHandle_s &h, int index) {
	renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	// Relies on the color and the two depth types being consecutive in the enum; a type inserted
	// between them would count as a texture.
	if (h.type >= RG_RESOURCE_COLOR && h.type <= RG_RESOURCE_DEPTH) {
		h.flags |= RGH_TEXTURE;
	} else if (h.type == RG_RESOURCE_BUFFER) {
		h.flags |= RGH_BUFFER;
	}
	h.flags |= (h.imported ? RGH_IMPORTED : 0u) | (h.transient ? RGH_TRANSIENT : 0u) |
	           (h.presentable ? RGH_PRESENTABLE : 0u) | (h.ready ? RGH_READY : 0u);
	h.id = R_RenderGraphResources_HandleId(h.name, h.type);
	s.handles++;
	s.imported += h.imported ? 1 : 0;
	s.transient += h.transient ? 1 : 0;
	s.textures += (h.flags & RGH_TEXTURE) ? 1 : 0;
	s.buffers += (h.flags & RGH_BUFFER) ? 1 : 0;
	s.importedHandles += h.imported ? 1 : 0;
	s.bufferHandles += (h.flags & RGH_BUFFER) ? 1 : 0;
	// A group is counted at its first member only, found by searching the earlier handles: groups
	// 1, 2, 1 give a total of 2.
	if (h.aliasGroup > 0) {
		bool seen = false;
		for (int i = 0; i < index && !seen; i++) {
			seen = rg_renderGraphResourceHandles[i].aliasGroup == h.aliasGroup;
		}
		s.aliasGroups += seen ? 0 : 1;
	}
	// The window's framebuffer is 0, so a ready back buffer is not part of these two counters.
	if (h.framebuffer != 0) {
		s.framebufferHandles++;
		if (h.ready) {
			s.completeFramebufferHandles++;
		}
	}
}

// Adds a handle for something the graph does not list. Its graphResource stays -1, so it can be
// found by name but not by graph index, and it carries no texture and is not marked ready.
void R_RenderGraphResources_AddImportedHandle(const char *name, renderGraphResourceType_t type, int width, int height) {
	renderGraphResourceHandle_s *h = R_RenderGraphResources_AddHandle();
	if (h == nullptr) {
		return;
	}
	CopyName(h->name, sizeof(h->name), name);
	std::snprintf(h->label, sizeof(h->label), "velMor graph import: %s", name);
	h->type = type;
	h->width = width;
	h->height = height;
	h->imported = true;
	h->flags = RGH_MANAGER_IMPORT;
	R_RenderGraphResources_FormatForType(name, type, h->internalFormat, h->format, h->componentType, h->attachment);
	R_RenderGraphResources_FinalizeHandle(*h, rg_renderGraphResourceHandleCount - 1);
}

// The setting is held to 128..4096, and a benchmark budget can lower the result but not raise it:
// 8192 becomes 4096, and with a budget of 1024 it ends at 1024. The device limit is applied last
// and wins over the lower bound.
int ShadowExtent() {
	int size = std::clamp(r_shadowMapSize.GetInteger(), 128, 4096);
	if (const rendererBenchmarkBudget_s *budget = RendererBenchmarks_CurrentBudget()) {
		size = std::min(size, std::clamp(budget->shadowSize, 128, 4096));
	}
	if (rg_renderGraphCaps.maxTextureSize > 0) {
		size = std::min(size, int(rg_renderGraphCaps.maxTextureSize));
	}
	return size;
}

// Builds one handle per graph resource in graph order. A resource with an unknown type or a bad
// lifetime still gets its handle, but adds a failure that keeps the frame from being ready.
void R_RenderGraphResources_AddGraphHandles(const kaRenderGraph &graph) {
	renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	for (int i = 0; i < graph.NumResources(); i++) {
		const renderGraphResource_s &r = graph.Resource(i);
		renderGraphResourceHandle_s *hp = R_RenderGraphResources_AddHandle();
		if (hp == nullptr) {
			break;
		}
		renderGraphResourceHandle_s &h = *hp;
		const char *name = r.name != nullptr ? r.name : "<unnamed>";
		CopyName(h.name, sizeof(h.name), name);
		std::snprintf(h.label, sizeof(h.label), "velMor graph: %s", name);
		h.type = r.type;
		h.graphResource = i;
		h.firstPass = r.firstPass;
		h.lastPass = r.lastPass;
		h.aliasGroup = r.aliasGroup;
		h.imported = r.imported;
		h.transient = r.transient;
		h.presentable = r.presentable;

		if (r.type == RG_RESOURCE_BUFFER) {
			h.width = h.height = 0;
		} else if (R_RenderGraphResources_IsShadowAtlasResource(r.name)) {
			h.width = h.height = ShadowExtent();
		} else {
			// Imported and presentable images follow the window, the rest follow the scene size,
			// which may be smaller. At a 1280x720 scene a divisor of 2 gives 640x360. The inner
			// maximum guards against dividing by 0, the outer one against a size of 0.
			const bool window = r.imported || r.presentable;
			const int w = window ? s.nativeWidth : rg_renderGraphSceneWidth;
			const int hgt = window ? s.nativeHeight : rg_renderGraphSceneHeight;
			h.width = std::max(1, w / std::max(1, int(r.widthDivisor)));
			h.height = std::max(1, hgt / std::max(1, int(r.heightDivisor)));
		}
		// Never below 1 and never above the device limit: a request for 8 samples with a limit of
		// 4 gives 4. This value also decides the texture target below.
		h.samples = std::min(std::max(1, int(r.samples)), rg_renderGraphMaxSceneSamples);

		if (!R_RenderGraphResources_FormatForType(r.name, r.type, h.internalFormat, h.format, h.componentType,
		                                          h.attachment)) {
			// The handle is still finalized so that the counters and flags agree with the number
			// of entries, but it gets no memory.
			s.failures++;
			SetStatus("resource handle format failed");
			R_RenderGraphResources_FinalizeHandle(h, rg_renderGraphResourceHandleCount - 1);
			continue;
		}
		h.target = h.samples >= 2 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
		h.mipLevels = 1;
		// Only this depth resource gets a mip chain, and only if both settings are on and it is
		// not multisampled, since multisample textures have a single level.
		if (r.type == RG_RESOURCE_DEPTH && r.name != nullptr && kaStr::Icmp(r.name, "sceneHiZ") == 0 &&
		    r_rendererHiZ.GetBool() && r_rendererOcclusion.GetBool() && h.samples < 2) {
			int levels = 1;
			// Counts the halvings of the longer side down to 1, plus the base level: 1280 takes 10
			// halvings and so has 11 levels.
			for (int extent = std::max(h.width, h.height); extent > 1; extent >>= 1) {
				levels++;
			}
			h.mipLevels = std::min(levels, 16);
		}
		// Without framebuffer objects nothing is ready, the window included: the executor keeps away.
		if (s.available && r.imported && r.presentable && kaStr::Icmp(name, "backBuffer") == 0) {
			h.flags |= RGH_BACK_BUFFER;
			h.framebuffer = 0;
			h.framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
			h.ready = true;
		}
		// A resource nothing accesses, or one whose lifetime runs backwards, would alias live memory.
		if (!r.imported && !LifetimeValid(r.firstPass, r.lastPass)) {
			s.failures++;
		}
		const bool texture = r.type >= RG_RESOURCE_COLOR && r.type <= RG_RESOURCE_DEPTH;
		// Only transient textures get memory here. Buffers, imports and non-transient textures
		// keep a handle without a physical slot and do not count as unready.
		if (!r.imported && s.available && r.transient && texture) {
			AllocatePhysical(h);
		}
		R_RenderGraphResources_FinalizeHandle(h, rg_renderGraphResourceHandleCount - 1);
	}
}

void ShutdownManager();

} // namespace

// FNV-1a over the bytes of the name and then the four bytes of the type, lowest first, so the same
// name with another type normally gets another id. Letter case matters here. The multiplication is
// meant to wrap at 32 bits, and a result of 0 becomes 1, so that 0 is never a valid id.
uint32_t R_RenderGraphResources_HandleId(const char *name, int type) {
	uint32_t hash = 0x811C9DC5u;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name != nullptr ? name : ""); *p != 0; p++) {
		hash = (hash ^ *p) * 16777619u;
	}
	const uint32_t t = uint32_t(type);
	for (int i = 0; i < 4; i++) {
		hash = (hash ^ ((t >> (8 * i)) & 0xFFu)) * 16777619u;
	}
	return hash != 0 ? hash : 1;
}

// Chooses the formats that later become part of the slot spec, so a change here also changes which
// resources can share memory. Color depends on the features stored by Init. An unknown type zeroes
// the outputs and returns false.
bool R_RenderGraphResources_FormatForType(const char *name, int type, uint32_t &internalFormat, uint32_t &format,
                                          uint32_t &componentType, uint32_t &attachment) {
	switch (type) {
		case RG_RESOURCE_COLOR:
			if (IsHDRTarget(name) && rg_renderGraphFeatures.modern) {
				internalFormat = GL_RGBA16F;
				componentType = GL_HALF_FLOAT;
			} else {
				internalFormat = GL_RGBA8;
				componentType = GL_UNSIGNED_BYTE;
			}
			format = GL_RGBA;
			attachment = GL_COLOR_ATTACHMENT0;
			return true;
		case RG_RESOURCE_DEPTH_STENCIL:
			internalFormat = GL_DEPTH24_STENCIL8;
			format = GL_DEPTH_STENCIL;
			componentType = GL_UNSIGNED_INT_24_8;
			attachment = GL_DEPTH_STENCIL_ATTACHMENT;
			return true;
		case RG_RESOURCE_DEPTH:
			internalFormat = GL_DEPTH_COMPONENT24;
			format = GL_DEPTH_COMPONENT;
			componentType = GL_UNSIGNED_INT;
			attachment = GL_DEPTH_ATTACHMENT;
			return true;
		// Buffers have no texture format, so zeros are the proper answer and the call still
		// succeeds.
		case RG_RESOURCE_BUFFER: internalFormat = format = componentType = attachment = 0; return true;
		default: internalFormat = format = componentType = attachment = 0; return false;
	}
}

// These resources are square and sized by ShadowExtent instead of the scene. One of the names is
// also in the half-float list, so a change to it has to be made in both places.
bool R_RenderGraphResources_IsShadowAtlasResource(const char *name) {
	static const char *const names[] = {"shadowMap", "projectedShadowAtlas", "pointShadowAtlas", "cascadeShadowAtlas",
	                                    "translucentShadowMoments"};
	for (const char *n : names) {
		if (name != nullptr && kaStr::Icmp(name, n) == 0) {
			return true;
		}
	}
	return false;
}

// True only if the features, the caps and the loaded entry points all agree. It reads the
// available flag, so that flag must be set before the call. Multisample storage is not covered
// here; CreateDSA checks it separately.
bool R_RenderGraphResources_CanUseLowOverheadObjects() {
	return rg_renderGraphFeatures.lowOverhead && rg_renderGraphFeatures.dsa && rg_renderGraphCaps.directStateAccess &&
	       rg_renderGraphResourceStats.available && __glewCreateTextures != nullptr &&
	       __glewTextureStorage2D != nullptr && __glewTextureParameteri != nullptr &&
	       __glewCreateFramebuffers != nullptr && __glewNamedFramebufferTexture != nullptr &&
	       __glewCheckNamedFramebufferStatus != nullptr && __glewNamedFramebufferDrawBuffer != nullptr &&
	       __glewNamedFramebufferReadBuffer != nullptr;
}

void R_RenderGraphResources_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet) {
	R_RendererStepReached("R_RenderGraphResources_Init");
	// Runs before the new caps are stored, so that a repeated Init deletes the old objects instead
	// of losing their names when the table is cleared below.
	ShutdownManager();
	rg_renderGraphResourceStats = {};
	rg_renderGraphResourceHandleCount = 0;
	rg_renderGraphResourcePassCount = 0;
	for (renderGraphPhysicalAllocation_s &a : rg_renderGraphPhysicalAllocations) {
		a = {};
	}
	// Must come before the availability checks, which read these copies.
	rg_renderGraphCaps = caps;
	rg_renderGraphFeatures = featureSet;
	rg_renderGraphResourceInitialized = true;
	renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	s.initialized = true;
	// With the graph feature off, the manager is initialized but unavailable: frames still get
	// handles, but no GL objects.
	if (featureSet.renderGraph) {
		s.supported = caps.fbo;
		s.available = caps.fbo && caps.maxTextureSize > 0 && FramebufferFunctionsLoaded();
	}
	rg_renderGraphMaxSceneSamples = 1;
	if (s.available) {
		if (MultisampleTexturesLoaded()) {
			GLint color = 1, depth = 1;
			glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &color);
			glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &depth);
			// Scene color and depth are attached to the same framebuffer and need equal sample
			// counts, so the smaller limit applies: 8 for color and 4 for depth gives 4. The
			// starting values of 1 remain if a query writes nothing.
			rg_renderGraphMaxSceneSamples = std::max(1, int(std::min(color, depth)));
		}
		SetStatus("ready");
	} else {
		SetStatus("unsupported or missing GL FBO functions");
	}
	s.lowOverhead = R_RenderGraphResources_CanUseLowOverheadObjects();
}

void R_RenderGraphResources_Shutdown() {
	R_RendererStepReached("R_RenderGraphResources_Shutdown");
	ShutdownManager();
}

namespace {

// Deletes GL objects only if the manager was initialized, so the very first Init makes no GL calls
// through here and a second shutdown finds nothing to delete. The revision goes up in either case.
void ShutdownManager() {
	rg_renderGraphAllocationRevision++;
	if (rg_renderGraphResourceInitialized) {
		for (renderGraphPhysicalAllocation_s &a : rg_renderGraphPhysicalAllocations) {
			if (a.allocated) {
				DeleteSlotObjects(a);
			}
		}
	}
	for (renderGraphPhysicalAllocation_s &a : rg_renderGraphPhysicalAllocations) {
		a = {};
	}
	rg_renderGraphResourceInitialized = false;
	rg_renderGraphResourceStats.initialized = false;
	rg_renderGraphResourceHandleCount = 0;
	rg_renderGraphResourcePassCount = 0;
	RecountSlots();
}

} // namespace

// The order matters: the stats are reset and the slots released before the handles are built,
// because allocation reads the available flag and the in-use marks. Handle pointers from the
// previous frame now refer to entries that are being rewritten.
void R_RenderGraphResources_PrepareFrame(const kaRenderGraph &graph, int sceneWidth, int sceneHeight) {
	const kaGLDebugScope scope("RenderGraphResources::PrepareFrame", 0);
	renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	const int nativeWidth = std::max(1, int(glConfig.windowWidth));
	const int nativeHeight = std::max(1, int(glConfig.windowHeight));
	// A scene size of 0 or less means the window size; width and height are decided separately.
	rg_renderGraphSceneWidth = sceneWidth > 0 ? sceneWidth : nativeWidth;
	rg_renderGraphSceneHeight = sceneHeight > 0 ? sceneHeight : nativeHeight;

	rg_renderGraphResourceHandleCount = 0;
	rg_renderGraphResourcePassCount = 0;
	// Saved because the record is zeroed next. They are put back before the low-overhead check,
	// which would be false without the available flag.
	const bool initialized = s.initialized, available = s.available, supported = s.supported;
	s = {};
	s.initialized = initialized;
	s.available = available;
	s.supported = supported;
	s.lowOverhead = R_RenderGraphResources_CanUseLowOverheadObjects();
	s.nativeWidth = nativeWidth;
	s.nativeHeight = nativeHeight;
	s.graphPasses = graph.NumPasses();
	s.graphResources = graph.NumResources();
	SetStatus(available ? "ready" : "unavailable");

	// Each slot starts the frame unclaimed and one frame older; BindSlot sets the age of a used
	// one back to 0. Age alone frees nothing: a slot goes when the table is full or at shutdown,
	// so textures of an earlier size can stay allocated for a while.
	for (renderGraphPhysicalAllocation_s &a : rg_renderGraphPhysicalAllocations) {
		if (a.allocated) {
			a.idleFrames = a.idleFrames < INT_MAX ? a.idleFrames + 1 : INT_MAX;
			a.inUse = false;
			a.firstPass = a.lastPass = -1;
		}
	}
	// The slot totals were zeroed with the rest of the record, although the slots themselves are
	// still there.
	RecountSlots();

	for (int i = 0; i < graph.NumPasses(); i++) {
		if (rg_renderGraphResourcePassCount >= RENDER_GRAPH_MAX_PASSES) {
			s.overflow = true;
			break;
		}
		const renderGraphPass_s &p = graph.Pass(i);
		renderGraphResourcePass_s &c = rg_renderGraphResourcePasses[rg_renderGraphResourcePassCount++];
		c = {};
		c.pass = i;
		c.category = p.category;
		// An unnamed pass is shown under the name of its category.
		CopyName(c.name, sizeof(c.name), p.name != nullptr ? p.name : RenderPassCategory_Name(int(p.category)));
		c.accesses = p.accessCount;
		c.reads = p.reads;
		c.writes = p.writes;
		c.clears = p.clears;
		c.resolves = p.resolves;
		c.invalidates = p.invalidates;
		c.presents = p.presents;
		c.enabled = p.enabled;
		c.legacy = p.legacy;
		c.packet = p.packet;
		c.hasResources = p.hasResources;
	}
	s.passes = rg_renderGraphResourcePassCount;

	// These two are added only if the graph does not declare them, because a lookup by name
	// returns the first match and a duplicate placed in front would hide the graph's own resource.
	if (graph.FindResource("legacySceneColor") < 0) {
		R_RenderGraphResources_AddImportedHandle("legacySceneColor", RG_RESOURCE_COLOR, nativeWidth, nativeHeight);
	}
	if (graph.FindResource("legacySceneDepth") < 0) {
		R_RenderGraphResources_AddImportedHandle("legacySceneDepth", RG_RESOURCE_DEPTH_STENCIL, nativeWidth, nativeHeight);
	}
	R_RenderGraphResources_AddGraphHandles(graph);
	if (available) {
		// One failed lifetime, one texture without memory or an overflow is enough to make the
		// whole frame not ready. The status then keeps the message set last.
		s.ready = s.failures == 0 && s.unready == 0 && !s.overflow;
		if (s.ready) {
			SetStatus("ready");
		}
	}
}

const renderGraphResourceManagerStats_s &R_RenderGraphResources_Stats() { return rg_renderGraphResourceStats; }

// Returns the first handle with that name, or null. The pointer stays valid memory, but after the
// next PrepareFrame its entry may describe a different resource, so look it up again each frame.
const renderGraphResourceHandle_s *R_RenderGraphResources_FindHandle(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return nullptr;
	}
	for (int i = 0; i < rg_renderGraphResourceHandleCount; i++) {
		if (kaStr::Icmp(rg_renderGraphResourceHandles[i].name, name) == 0) {
			return &rg_renderGraphResourceHandles[i];
		}
	}
	return nullptr;
}

// Negative indices are turned away first, because handles added by the manager itself carry -1 and
// would otherwise match.
const renderGraphResourceHandle_s *R_RenderGraphResources_HandleForGraphResource(int graphResource) {
	if (graphResource < 0) {
		return nullptr;
	}
	for (int i = 0; i < rg_renderGraphResourceHandleCount; i++) {
		if (rg_renderGraphResourceHandles[i].graphResource == graphResource) {
			return &rg_renderGraphResourceHandles[i];
		}
	}
	return nullptr;
}

// Store this next to a GL name taken from a handle and fetch the name again when the value
// differs. An equal value does not mean that the resource still sits in the same slot.
uint32_t R_RenderGraphResources_AllocationRevision() { return rg_renderGraphAllocationRevision; }

int R_RenderGraphResources_NumHandles() { return rg_renderGraphResourceHandleCount; }

// The index is not checked; it must lie in 0 up to R_RenderGraphResources_NumHandles() - 1.
const renderGraphResourceHandle_s &R_RenderGraphResources_Handle(int i) { return rg_renderGraphResourceHandles[i]; }

// Takes the slot index, not the physicalId of a handle: for physicalId 3, pass 2. The index is not
// checked, and the slot may be empty.
const renderGraphPhysicalAllocation_s &R_RenderGraphResources_PhysicalAllocation(int slot) {
	return rg_renderGraphPhysicalAllocations[slot];
}

int R_RenderGraphResources_MaxSceneSamples() { return rg_renderGraphMaxSceneSamples; }

// Figures written as a pair need care when read: mipmapped shows the handles with a mip chain and
// then their levels added up, so one chain of 11 prints 1/11, and fbo shows complete framebuffers
// out of those present.
void R_RenderGraphResources_PrintGfxInfo() {
	const renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	common->Printf("Renderer graph extent: scene=%dx%d native=%dx%d\n", rg_renderGraphSceneWidth,
	               rg_renderGraphSceneHeight, s.nativeWidth, s.nativeHeight);
	common->Printf("Renderer graph resources: initialized=%d available=%d supported=%d lowOverhead=%d handles=%d "
	               "imported=%d transient=%d textures=%d buffers=%d physical=%d mipmapped=%d/%d dsa(tex=%d params=%d "
	               "fbo=%d) classic(tex=%d fbo=%d) fbo=%d/%d status='%s'\n",
	               s.initialized, s.available, s.supported, s.lowOverhead, s.handles, s.imported, s.transient,
	               s.textures, s.buffers, s.physical, s.mipmapped, s.mipLevels, s.dsaTextures, s.dsaTextureParameters,
	               s.dsaFramebuffers, s.classicTextures, s.classicFramebuffers, s.completeFramebufferHandles,
	               s.framebufferHandles, s.status);
}

// Prints the state left by the last PrepareFrame and changes nothing. The new, reused and released
// figures cover that frame, while the revision keeps counting across frames.
void R_RenderGraphResources_DumpLatest() {
	const renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	common->Printf("RenderGraphResource dump: prepared=%d lowOverhead=%d handles=%d graphResources=%d passes=%d "
	               "physical=%d new=%d reused=%d aliasReused=%d released=%d revision=%u mipmapped=%d/%d dsa(tex=%d "
	               "params=%d fbo=%d) classic(tex=%d fbo=%d) fbo=%d/%d failures=%d overflow=%d status='%s'\n",
	               s.ready, s.lowOverhead, s.handles, s.graphResources, s.passes, s.physical, s.newPhysical, s.reused,
	               s.aliasReused, s.released, rg_renderGraphAllocationRevision, s.mipmapped, s.mipLevels,
	               s.dsaTextures, s.dsaTextureParameters, s.dsaFramebuffers, s.classicTextures, s.classicFramebuffers,
	               s.completeFramebufferHandles, s.framebufferHandles, s.failures, s.overflow, s.status);
	for (int i = 0; i < rg_renderGraphResourcePassCount; i++) {
		const renderGraphResourcePass_s &p = rg_renderGraphResourcePasses[i];
		common->Printf("  pass[%d] %s category=%s accesses=%d read=%d write=%d clear=%d resolve=%d invalidate=%d "
		               "present=%d enabled=%d legacy=%d packet=%d resource=%d\n",
		               p.pass, p.name, RenderPassCategory_Name(int(p.category)), p.accesses, p.reads, p.writes,
		               p.clears, p.resolves, p.invalidates, p.presents, p.enabled, p.legacy, p.packet, p.hasResources);
	}
	for (int i = 0; i < rg_renderGraphResourceHandleCount; i++) {
		const renderGraphResourceHandle_s &h = rg_renderGraphResourceHandles[i];
		char status[32];
		// A status of 0 means that the handle was never given a framebuffer. The back buffer
		// prints as complete although its texture and framebuffer numbers are both 0.
		if (h.framebufferStatus == GL_FRAMEBUFFER_COMPLETE) {
			std::snprintf(status, sizeof(status), "fbo=complete");
		} else if (h.framebufferStatus == 0) {
			std::snprintf(status, sizeof(status), "fbo=none");
		} else {
			std::snprintf(status, sizeof(status), "fbo=0x%x", h.framebufferStatus);
		}
		common->Printf("  resource[%d] id=0x%08x graph=%d %s type=%s %dx%d samples=%d mips=%d fmt=0x%x flags=0x%x "
		               "life=%d..%d alias=%d phys=%d tex=%u fbo=%u %s label='%s'\n",
		               i, h.id, h.graphResource, h.name, RenderGraphResourceType_Name(h.type), h.width, h.height,
		               h.samples, h.mipLevels, h.internalFormat, h.flags, h.firstPass, h.lastPass, h.aliasGroup,
		               h.physicalId, h.texture, h.framebuffer, status, h.label);
	}
	for (int i = 0; i < RENDER_GRAPH_MAX_PHYSICAL; i++) {
		const renderGraphPhysicalAllocation_s &a = rg_renderGraphPhysicalAllocations[i];
		if (!a.allocated) {
			continue;
		}
		common->Printf("  physical[%d] id=%d type=%s %dx%d samples=%d mips=%d alias=%d life=%d..%d tex=%u fbo=%u "
		               "dsa=%d/%d params=%d fbo=%s inUse=%d label='%s'\n",
		               i, a.id, RenderGraphResourceType_Name(int(a.type)), int(a.width), int(a.height), int(a.samples),
		               int(a.mipLevels), a.aliasGroup, a.firstPass, a.lastPass, a.texture, a.framebuffer, a.dsaTexture,
		               a.dsaFramebuffer, a.textureParameters,
		               a.framebufferStatus == GL_FRAMEBUFFER_COMPLETE ? "complete" : "incomplete", a.inUse, a.label);
	}
}

bool R_RenderGraphResources_BuildWorldSelfTestGraph(kaRenderGraph &graph) {
	return R_RenderGraph_BuildWorldSelfTestGraph(graph, nullptr);
}

// Builds the shared world graph, runs it through PrepareFrame and checks the resulting handles. It
// replaces the handles of the current frame, so a frame in use has to be prepared again
// afterwards.
bool RendererRenderGraphResource_RunSelfTest() {
	// Kept on the heap because the graph holds its passes, resources and accesses in fixed arrays
	// inside the object.
	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	if (!R_RenderGraphResources_BuildWorldSelfTestGraph(*graph) || graph->NumResources() == 0 ||
	    graph->Stats().overflow) {
		common->Printf("RendererRenderGraphResource self-test failed: could not build world graph\n");
		return false;
	}
	// A reference to the live record, so the checks after PrepareFrame see the new values.
	const renderGraphResourceManagerStats_s &s = rg_renderGraphResourceStats;
	if (!s.initialized || !s.available) {
		common->Printf("RendererRenderGraphResource self-test skipped: graph resource owner unavailable (%s)\n",
		               s.status[0] != '\0' ? s.status : "not initialized");
		// Without usable framebuffer objects there is nothing to test, and a skip counts as a
		// pass.
		return true;
	}
	R_RenderGraphResources_PrepareFrame(*graph, 0, 0);
	// The five graph resources and the two legacy imports make 7 handles. Four are imported: the
	// legacy pair, the back buffer and the light grid. Scene color, scene depth and the post
	// target are transient, and each brings a complete framebuffer.
	if (!s.ready || s.graphResources != 5 || s.handles <= 6 || s.imported <= 3 || s.transient <= 2 ||
	    s.completeFramebufferHandles <= 2 || s.failures != 0 || s.overflow) {
		common->Printf("RendererRenderGraphResource self-test detail: prepared=%d graphResources=%d handles=%d "
		               "imported=%d transient=%d fbo=%d/%d lifetimeFailures=%d overflow=%d status='%s'\n",
		               s.ready, s.graphResources, s.handles, s.imported, s.transient, s.completeFramebufferHandles,
		               s.framebufferHandles, s.failures, s.overflow, s.status);
		return false;
	}
	const renderGraphResourceHandle_s *color = R_RenderGraphResources_FindHandle("sceneColor");
	const renderGraphResourceHandle_s *depth = R_RenderGraphResources_FindHandle("sceneDepth");
	const renderGraphResourceHandle_s *post = R_RenderGraphResources_FindHandle("postA");
	const renderGraphResourceHandle_s *back = R_RenderGraphResources_FindHandle("backBuffer");
	const renderGraphResourceHandle_s *grid = R_RenderGraphResources_FindHandle("lightGrid");
	if (color == nullptr || depth == nullptr || post == nullptr || back == nullptr || grid == nullptr) {
		common->Printf("RendererRenderGraphResource self-test failed: missing expected handles\n");
		return false;
	}
	// The back buffer must be ready without a texture of its own, and the light grid has to be an
	// imported buffer; the three transient targets below need a real texture and a slot.
	bool ok = back->imported && back->presentable && back->ready && grid->imported && (grid->flags & RGH_BUFFER);
	for (const renderGraphResourceHandle_s *h : {color, depth, post}) {
		ok = ok && h->hasTexture && h->ready && h->physicalId > 0;
	}
	if (!ok) {
		common->Printf("RendererRenderGraphResource self-test failed: handle allocation/import mismatch\n");
		return false;
	}
	common->Printf("RendererRenderGraphResource self-test passed (handles=%d imported=%d transient=%d physical=%d "
	               "lowOverhead=%d dsaTex=%d dsaFbo=%d fbo=%d/%d)\n",
	               s.handles, s.imported, s.transient, s.physical, s.lowOverhead, s.dsaTextures, s.dsaFramebuffers,
	               s.completeFramebufferHandles, s.framebufferHandles);
	return true;
}
