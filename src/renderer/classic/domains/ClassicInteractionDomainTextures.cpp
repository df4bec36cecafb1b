#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"

#include <cstring>

#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"

namespace {

// A slot is valid only while its stamp equals the cache stamp, so raising the stamp empties the
// cache without touching its 16384 slots.
struct textureLookupSlot_s {
	const kaImage *image;
	uint64_t identityStamp;
	int32_t index;
	uint32_t stamp;
};

struct textureLookupCache_s {
	textureLookupSlot_s slots[CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE];
	uint32_t stamp;
	// Every table entry in use has a valid slot, so a miss means the image is new. Without it
	// each new image would scan the whole table: 8192 images, 33 million compares a frame.
	bool complete;
};
textureLookupCache_s textureLookup;

const uint64_t TEXTURE_NAME_HASH_START = 0x14650fb0739d0383ULL;

uint64_t TextureNameHash(const char *name) {
	uint64_t h = TEXTURE_NAME_HASH_START;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); p != nullptr && *p != 0; p++) {
		h ^= *p;
		h *= 0x100000001b3ULL;
	}
	return h;
}

// The key mixed as ((address ^ stamp * 435) * 435), then spread by a Fibonacci multiply whose top
// bits pick the slot: the low bits alone would keep the address's alignment zeros, so images that
// share an identity stamp would start in one slot of every 16 or more and probe long runs.
static_assert(CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE == 1 << 14, "the slot takes the top 14 bits");
int TextureLookupStart(const kaImage *image, uint64_t identityStamp) {
	const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(image));
	const uint64_t key = (address ^ (identityStamp * 435u)) * 435u;
	return int((key * 0x9E3779B97F4A7C15ull) >> (64 - 14));
}

int ProbeTextureLookup(const kaImage *image, uint64_t identityStamp, int *freeSlot) {
	const int start = TextureLookupStart(image, identityStamp);
	for (int i = 0; i < CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE; i++) {
		const int at = (start + i) & (CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE - 1);
		const textureLookupSlot_s &slot = textureLookup.slots[at];
		if (slot.stamp != textureLookup.stamp) {
			*freeSlot = at;
			return -1;
		}
		if (slot.image == image && slot.identityStamp == identityStamp) {
			return at;
		}
	}
	*freeSlot = -1;
	return -1;
}

void FillTextureLookup(int at, const kaImage *image, uint64_t identityStamp, int index) {
	textureLookupSlot_s &slot = textureLookup.slots[at];
	slot.image = image;
	slot.identityStamp = identityStamp;
	slot.index = index;
	slot.stamp = textureLookup.stamp;
}

// The linear scan of the entries in use, entering each in the cache.
void EnterTextureTable(const classicDomainTextureTable_s &table) {
	bool complete = true;
	for (int i = 0; i < table.numEntries; i++) {
		const classicDomainTextureEntry_s &entry = table.entries[i];
		int freeSlot = -1;
		if (ProbeTextureLookup(entry.image, entry.identityStamp, &freeSlot) < 0) {
			if (freeSlot >= 0) {
				FillTextureLookup(freeSlot, entry.image, entry.identityStamp, i);
			} else {
				complete = false;
			}
		}
	}
	textureLookup.complete = complete;
}

} // namespace

void R_ClassicInteractionDomain_RaiseTextureLookupStamp() {
	if (textureLookup.stamp == 0xFFFFFFFFu) {
		// Old slots would look valid again once the stamp wrapped: clear them all.
		std::memset(textureLookup.slots, 0, sizeof(textureLookup.slots));
		textureLookup.stamp = 1;
	} else {
		textureLookup.stamp++;
	}
	textureLookup.complete = R_ClassicInteractionDomain_MutableState().textures.numEntries == 0;
}

uint32_t R_ClassicInteractionDomain_TextureLookupStamp() { return textureLookup.stamp; }

void R_ClassicInteractionDomain_SetTextureLookupStamp(uint32_t stamp) { textureLookup.stamp = stamp; }

bool R_ClassicInteractionDomain_AddTexture(const kaImage *image, classicDomainTextureHandle *handle,
                                           classicInteractionBuildError_s *error, int stage) {
	if (handle != nullptr) {
		*handle = 0;
	}
	if (image == nullptr) {
		R_ClassicInteractionDomain_SetError(error, CIDF_MISSING_RESOURCE, 0, -1, -1, -1, -1, stage);
		return false;
	}

	classicDomainTextureTable_s &table = R_ClassicInteractionDomain_MutableState().textures;
	const uint64_t identityStamp = ClassicDomain_ImageIdentityStamp(image);
	if (textureLookup.stamp == 0) {
		R_ClassicInteractionDomain_RaiseTextureLookupStamp();
	}
	int freeSlot = -1;
	int at = ProbeTextureLookup(image, identityStamp, &freeSlot);
	if (at < 0 && !textureLookup.complete) {
		// The stamp was raised over entries still in use: enter them all once, then look again.
		EnterTextureTable(table);
		at = ProbeTextureLookup(image, identityStamp, &freeSlot);
	}
	int index = -1;
	if (at >= 0) {
		index = textureLookup.slots[at].index;
		if (index < 0 || index >= table.numEntries) {
			index = -1;
			freeSlot = at; // names an entry no longer in use
		}
	}

	// The image's state is checked on every registration; its name, which never changes, only
	// when it is not in the table yet (the name prefixes are the costly part).
	int failure = CIDF_NONE;
	if (image->isScratch || (index < 0 && R_IsMutableRenderImage(image))) {
		failure = CIDF_DYNAMIC_RESOURCE;
	} else if (image->defaulted) {
		failure = CIDF_DEFAULTED_RESOURCE;
	} else if (!image->IsLoaded()) {
		failure = CIDF_UNLOADED_RESOURCE;
	}
	if (failure != CIDF_NONE) {
		R_ClassicInteractionDomain_SetError(error, failure, 0, -1, -1, -1, -1, stage);
		return false;
	}
	if (index >= 0) {
		if (handle != nullptr) {
			*handle = table.entries[index].handle;
		}
		return true;
	}

	if (table.numEntries >= CLASSIC_INTERACTION_MAX_TEXTURES) {
		R_ClassicInteractionDomain_SetError(error, CIDF_TEXTURE_POOL_OVERFLOW, CLASSIC_INTERACTION_MAX_TEXTURES, -1, -1,
		                                    -1, -1, stage);
		return false;
	}
	index = table.numEntries;
	const classicDomainTextureHandle made =
	    table.Append(image, TextureNameHash(image->GetName()), image->texnum, image->opts.width, image->opts.height,
	                 image->IsLoaded(), image->defaulted, false);
	if (freeSlot >= 0) {
		FillTextureLookup(freeSlot, image, identityStamp, index);
	} else {
		textureLookup.complete = false;
	}
	if (handle != nullptr) {
		*handle = made;
	}
	return true;
}

const classicInteractionDomainTexture_s *R_ClassicInteractionDomain_ResolveTexture(classicDomainTextureHandle handle) {
	const classicDomainTextureEntry_s *entry = R_ClassicInteractionDomain_MutableState().textures.Resolve(handle);
	if (entry == nullptr || entry->image == nullptr) {
		return nullptr;
	}
	// Only images whose name is not a render target's were registered, and a name never changes;
	// the back end resolves every texture it binds, so the name prefixes are not compared again.
	const kaImage *image = entry->image;
	if (!image->IsLoaded() || image->defaulted || image->isScratch || entry->dynamic) {
		return nullptr;
	}
	return entry;
}
