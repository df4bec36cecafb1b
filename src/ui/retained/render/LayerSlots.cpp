// The host's layer slots as this renderer claims and frees them, and the small cache of composited
// layers kept in slots across frames. The lease table is shared by every renderer of the host, so
// a slot is only ever freed by the renderer that holds it.

#include <algorithm>

#include "ui/retained/render/Renderer.h"
#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui::detail {

namespace {

const char *const CANNOT_ALLOCATE = "Cannot allocate retained composition layer";

constexpr uint64_t LAYER_CACHE_BUDGET = uint64_t(256) << 20;
constexpr size_t LAYER_CACHE_ENTRIES = 8;

uint64_t LayerBytes(int32_t width, int32_t height) {
	return static_cast<uint64_t>(std::max<int32_t>(width, 1)) * static_cast<uint64_t>(std::max<int32_t>(height, 1)) * 4;
}

} // namespace

void Renderer::ReleaseSlot(uint32_t slot) {
	if (slot == 0 || slot >= COMPOSITION_LEASES || leases == nullptr || (*leases)[slot].renderer != this) {
		return;
	}
	CompositionLease &lease = (*leases)[slot];
	// A recorded frame may composite from the cached content that goes now.
	if (lease.cached) {
		StopRecording();
	}
	lease.Free();
}

uint32_t Renderer::AllocateSlot(bool keepRecording) {
	for (;;) {
		if (!keepRecording) {
			StopRecording();
		}
		if (failure || leases == nullptr) {
			return 0;
		}
		CompositionLeaseTable &table = *leases;
		const uint64_t frame = host.RenderFrame();
		// Same size first, then never used, then another size not touched this frame, so the host
		// rarely reallocates.
		for (int pass = 1; pass <= 3; pass++) {
			for (uint32_t slot = 1; slot < COMPOSITION_LEASES; slot++) {
				CompositionLease &lease = table[slot];
				if (lease.renderer != nullptr) {
					continue;
				}
				const bool sameSize = lease.width == viewportWidth && lease.height == viewportHeight;
				const bool candidate = pass == 1   ? sameSize
				                       : pass == 2 ? lease.width == 0
				                                   : lease.width != 0 && !sameSize && lease.frame != frame;
				if (!candidate || !host.BeginLayer(slot, viewportWidth, viewportHeight)) {
					continue;
				}
				lease.renderer = this;
				lease.width = viewportWidth;
				lease.height = viewportHeight;
				lease.frame = frame;
				lease.cached = false;
				uint64_t owned = 0;
				for (const CompositionLease &entry : table) {
					owned += entry.renderer == this ? 1 : 0;
				}
				statistics->peakLayerTargets = std::max(statistics->peakLayerTargets, owned);
				return slot;
			}
		}
		if (!layerCache.empty()) {
			EvictLayerCache();
			continue;
		}
		CompositionLease *foreign = nullptr;
		for (uint32_t slot = 1; slot < COMPOSITION_LEASES && foreign == nullptr; slot++) {
			if (table[slot].cached && table[slot].renderer != nullptr && table[slot].renderer != this) {
				foreign = &table[slot];
			}
		}
		if (foreign != nullptr) {
			Renderer &owner = *foreign->renderer;
			if (owner.layerCache.empty()) {
				// No cache entry backs the mark, so nothing would ever clear it.
				foreign->cached = false;
			} else {
				owner.EvictLayerCache();
			}
			continue;
		}
		bool trimmed = false;
		for (uint32_t slot = 1; slot < COMPOSITION_LEASES; slot++) {
			CompositionLease &lease = table[slot];
			if (lease.renderer == nullptr && lease.width > 1 && lease.frame != frame && host.TrimLayer(slot)) {
				lease.width = 1;
				lease.height = 1;
				lease.frame = frame;
				lease.cached = false;
				trimmed = true;
			}
		}
		if (trimmed) {
			continue;
		}
		host.Log(true, CANNOT_ALLOCATE);
		failure = true;
		return 0;
	}
}

size_t Renderer::LayerCacheLimit() const {
	uint64_t budget = LAYER_CACHE_BUDGET;
	if (leases != nullptr) {
		for (const CompositionLease &lease : *leases) {
			if (!lease.cached || lease.renderer == nullptr || lease.renderer == this) {
				continue;
			}
			const uint64_t bytes = static_cast<uint64_t>(std::max<int32_t>(lease.width, 0)) *
			                       static_cast<uint64_t>(std::max<int32_t>(lease.height, 0)) * 4;
			if (bytes >= budget) {
				return 0;
			}
			budget -= bytes;
		}
	}
	const uint64_t n = budget / LayerBytes(viewportWidth, viewportHeight);
	if (n < 7) {
		return 0;
	}
	return n < 15 ? static_cast<size_t>(n - 6) : LAYER_CACHE_ENTRIES;
}

void Renderer::EvictLayerCache() {
	if (layerCache.empty()) {
		return;
	}
	size_t oldest = 0;
	for (size_t i = 1; i < layerCache.size(); i++) {
		if (layerCache[i].lastUse < layerCache[oldest].lastUse) {
			oldest = i;
		}
	}
	// Also when another renderer evicts it to make room: a recorded frame of this renderer's view
	// would composite from a slot that may now show another view's content.
	StopRecording();
	ReleaseSlot(layerCache[oldest].slot);
	layerCache.erase(layerCache.begin() + static_cast<std::ptrdiff_t>(oldest));
}

void Renderer::EmptyLayerCache() {
	for (const CachedLayer &entry : layerCache) {
		ReleaseSlot(entry.slot);
	}
	layerCache.clear();
}

void Renderer::SetViewportSize(int32_t width, int32_t height) {
	if (width == viewportWidth && height == viewportHeight) {
		return;
	}
	viewportGeneration++;
	StopRecording();
	EmptyLayerCache();
	viewportWidth = width;
	viewportHeight = height;
}

bool Renderer::AppendCacheKey(const std::vector<RecordedDraw> &draws, bool allowTextured,
                              std::vector<std::pair<uint64_t, uint64_t>> &key) const {
	const uint64_t frame = host.RenderFrame();
	key.emplace_back(0, draws.size());
	for (const RecordedDraw &draw : draws) {
		// Content prepared in this very frame may still change before the next.
		if (draw.mesh == 0 || (draw.texture != 0 && !allowTextured) || draw.sampling.rectangle != nullptr ||
		    draw.submission == nullptr || draw.submission->frame >= frame) {
			return false;
		}
		key.emplace_back(draw.mesh, draw.revision);
	}
	return true;
}

bool Renderer::CacheHasRoom(size_t limit) const {
	if (layerCache.size() < limit) {
		return true;
	}
	if (leases == nullptr) {
		return false;
	}
	// Entries of this frame and the previous one are never displaced by a new one.
	const uint64_t frame = host.RenderFrame();
	for (const CachedLayer &entry : layerCache) {
		if (entry.slot < COMPOSITION_LEASES && (*leases)[entry.slot].frame + 1 < frame) {
			return true;
		}
	}
	return false;
}

void Renderer::MarkCacheUsed(CachedLayer &entry) {
	entry.lastUse = ++layerCacheUses;
	if (leases != nullptr && entry.slot < COMPOSITION_LEASES) {
		(*leases)[entry.slot].frame = host.RenderFrame();
	}
}

void Renderer::InsertCache(CachedLayer entry) {
	while (!layerCache.empty() && layerCache.size() >= LayerCacheLimit()) {
		EvictLayerCache();
	}
	entry.lastUse = ++layerCacheUses;
	if (leases != nullptr && entry.slot < COMPOSITION_LEASES) {
		(*leases)[entry.slot].cached = true;
	}
	layerCache.push_back(std::move(entry));
}

} // namespace velmor::ui::detail
