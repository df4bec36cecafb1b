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
textureLookupCache_s cache;

const uint64_t TEXTURE_NAME_HASH_START = 0x14650fb0739d0383ULL;

uint64_t NameHash(const char *name) {
	uint64_t h = TEXTURE_NAME_HASH_START;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); p != nullptr && *p != 0; p++) {
		h ^= *p;
		h *= 0x100000001b3ULL;
	}
	return h;
}

int StartSlot(const kaImage *image, uint64_t identityStamp) {
	const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(image));
	return int(((address ^ (identityStamp * 435u)) * 435u) & uint64_t(CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE - 1));
}

int Probe(const kaImage *image, uint64_t identityStamp, int *freeSlot) {
	const int start = StartSlot(image, identityStamp);
	for (int i = 0; i < CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE; i++) {
		const int at = (start + i) & (CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE - 1);
		const textureLookupSlot_s &slot = cache.slots[at];
		if (slot.stamp != cache.stamp) {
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

void Fill(int at, const kaImage *image, uint64_t identityStamp, int index) {
	textureLookupSlot_s &slot = cache.slots[at];
	slot.image = image;
	slot.identityStamp = identityStamp;
	slot.index = index;
	slot.stamp = cache.stamp;
}

// The linear scan of the entries in use, entering each in the cache.
void EnterTable(const classicDomainTextureTable_s &table) {
	bool complete = true;
	for (int i = 0; i < table.numEntries; i++) {
		const classicDomainTextureEntry_s &entry = table.entries[i];
		int freeSlot = -1;
		if (Probe(entry.image, entry.identityStamp, &freeSlot) < 0) {
			if (freeSlot >= 0) {
				Fill(freeSlot, entry.image, entry.identityStamp, i);
			} else {
				complete = false;
			}
		}
	}
	cache.complete = complete;
}

} // namespace

void R_ClassicInteractionDomain_RaiseTextureLookupStamp() {
	if (cache.stamp == 0xFFFFFFFFu) {
		// Old slots would look valid again once the stamp wrapped: clear them all.
		std::memset(cache.slots, 0, sizeof(cache.slots));
		cache.stamp = 1;
	} else {
		cache.stamp++;
	}
	cache.complete = R_ClassicInteractionDomain_MutableState().textures.numEntries == 0;
}

uint32_t R_ClassicInteractionDomain_TextureLookupStamp() { return cache.stamp; }

void R_ClassicInteractionDomain_SetTextureLookupStamp(uint32_t stamp) { cache.stamp = stamp; }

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
	if (cache.stamp == 0) {
		R_ClassicInteractionDomain_RaiseTextureLookupStamp();
	}
	int freeSlot = -1;
	int at = Probe(image, identityStamp, &freeSlot);
	if (at < 0 && !cache.complete) {
		// The stamp was raised over entries still in use: enter them all once, then look again.
		EnterTable(table);
		at = Probe(image, identityStamp, &freeSlot);
	}
	int index = -1;
	if (at >= 0) {
		index = cache.slots[at].index;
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
		R_ClassicInteractionDomain_SetError(error, CIDF_TEXTURE_POOL_OVERFLOW, CLASSIC_INTERACTION_MAX_TEXTURES, -1,
		                                    -1, -1, -1, stage);
		return false;
	}
	index = table.numEntries;
	const classicDomainTextureHandle made =
	    table.Append(image, NameHash(image->GetName()), image->texnum, image->opts.width, image->opts.height,
	                 image->IsLoaded(), image->defaulted, false);
	if (freeSlot >= 0) {
		Fill(freeSlot, image, identityStamp, index);
	} else {
		cache.complete = false;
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
