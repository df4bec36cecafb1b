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

} // namespace

void R_ClassicInteractionDomain_RaiseTextureLookupStamp() {
	if (cache.stamp == 0xFFFFFFFFu) {
		// Old slots would look valid again once the stamp wrapped: clear them all.
		std::memset(cache.slots, 0, sizeof(cache.slots));
		cache.stamp = 1;
		return;
	}
	cache.stamp++;
}

uint32_t R_ClassicInteractionDomain_TextureLookupStamp() { return cache.stamp; }

void R_ClassicInteractionDomain_SetTextureLookupStamp(uint32_t stamp) { cache.stamp = stamp; }

bool R_ClassicInteractionDomain_AddTexture(const kaImage *image, classicDomainTextureHandle *handle,
                                           classicInteractionBuildError_s *error, int stage) {
	if (handle != nullptr) {
		*handle = 0;
	}
	int failure = CIDF_NONE;
	if (image == nullptr) {
		failure = CIDF_MISSING_RESOURCE;
	} else if (R_IsMutableRenderImage(image)) {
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

	classicDomainTextureTable_s &table = R_ClassicInteractionDomain_MutableState().textures;
	const uint64_t identityStamp = ClassicDomain_ImageIdentityStamp(image);
	if (cache.stamp == 0) {
		R_ClassicInteractionDomain_RaiseTextureLookupStamp();
	}

	// The probe stops at the image's slot or the first free one; a full cache is only skipped.
	const int start = StartSlot(image, identityStamp);
	int freeSlot = -1;
	for (int i = 0; i < CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE; i++) {
		textureLookupSlot_s &slot = cache.slots[(start + i) & (CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE - 1)];
		if (slot.stamp != cache.stamp) {
			freeSlot = int(&slot - cache.slots);
			break;
		}
		if (slot.image == image && slot.identityStamp == identityStamp && slot.index >= 0 &&
		    slot.index < table.numEntries) {
			if (handle != nullptr) {
				*handle = table.entries[slot.index].handle;
			}
			return true;
		}
	}

	auto remember = [&](int index) {
		if (freeSlot >= 0) {
			textureLookupSlot_s &slot = cache.slots[freeSlot];
			slot.image = image;
			slot.identityStamp = identityStamp;
			slot.index = index;
			slot.stamp = cache.stamp;
		}
	};

	for (int i = 0; i < table.numEntries; i++) {
		const classicDomainTextureEntry_s &entry = table.entries[i];
		if (entry.image == image && entry.identityStamp == identityStamp) {
			remember(i);
			if (handle != nullptr) {
				*handle = entry.handle;
			}
			return true;
		}
	}

	if (table.numEntries >= CLASSIC_INTERACTION_MAX_TEXTURES) {
		R_ClassicInteractionDomain_SetError(error, CIDF_TEXTURE_POOL_OVERFLOW, CLASSIC_INTERACTION_MAX_TEXTURES, -1,
		                                    -1, -1, -1, stage);
		return false;
	}
	const int index = table.numEntries;
	const classicDomainTextureHandle made =
	    table.Append(image, NameHash(image->GetName()), image->texnum, image->opts.width, image->opts.height,
	                 image->IsLoaded(), image->defaulted, false);
	remember(index);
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
	const kaImage *image = entry->image;
	if (!image->IsLoaded() || image->defaulted || R_IsMutableRenderImage(image)) {
		return nullptr;
	}
	return entry;
}
