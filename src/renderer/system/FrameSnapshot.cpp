/*
 * Keeps what outlives a single view's snapshot: a cache of index arrays shared across frames, the
 * leases and copy records of two alternating frame slots, and the counters. Snapshot code calls
 * Acquire and stores the result in the slot's leases, and R_RetireRenderSnapshots drops them when
 * the frame is done. Leases are shared pointers, so an array evicted from the cache lives on until
 * the last frame drawing from it retires.
 */
#include "renderer/system/FrameSnapshot.h"

#include <cinttypes>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"
#include "renderer/world/view/FrameData.h"

kaCVar r_vkSnapshotRetain("r_vkSnapshotRetain", "1", CVAR_BOOL | CVAR_RENDERER,
                          "retain validated immutable index copies across overlap frames");

kaFrameSnapshotRetainedIndexes retainedIndexes;
frameSnapshotStats_t snapshotStats = {0, 0, 0, 0, 0, 0, 0, 0, -1};
bool snapshotProfiling = false;

namespace {

// Per frame-data slot: the retained arrays that slot's frame draws from, and its copies.
std::vector<retainedIndexArray_t> retainedLeases[2];
// Addresses of records that are already frame copies. They must go when the slot retires, or
// another record at a stale address would pass for a copy.
std::unordered_set<const void *> frameCopies[2];

} // namespace

std::vector<retainedIndexArray_t> &R_SnapshotLeasesOfSlot(int slot) {
	return retainedLeases[slot & 1];
}

std::unordered_set<const void *> &R_SnapshotFrameCopies(int slot) {
	return frameCopies[slot & 1];
}

// The address only finds a candidate; length and contents must match too. So an array changed in
// place, or a new one at a reused address, is copied afresh.
retainedIndexArray_t kaFrameSnapshotRetainedIndexes::Acquire(const void *source, uint64_t bytes, bool &reused) {
	reused = false;
	if (bytes == 0 || source == nullptr || bytes > BUDGET_BYTES || (bytes & 3) != 0) {
		return nullptr;
	}
	const size_t count = static_cast<size_t>(bytes / 4);
	auto found = map.find(source);
	if (found != map.end()) {
		// This local hides the byte counter of the same name until the block ends.
		const std::vector<uint32_t> &held = *found->second.indexes;
		if (held.size() == count && std::memcmp(held.data(), source, static_cast<size_t>(bytes)) == 0) {
			recency.splice(recency.begin(), recency, found->second.recency);
			reused = true;
			return found->second.indexes;
		}
		// Changed in place since it was retained: the old copy no longer describes the source.
		Erase(found);
	}
	// Evicts from the least recently used end. With 67108860 bytes held, a request for 8 exceeds
	// the 67108864 budget and drops the oldest. The loop ends because a request above the whole
	// budget was refused earlier.
	while (!recency.empty() && (held + bytes > BUDGET_BYTES || map.size() >= static_cast<size_t>(MAX_ENTRIES))) {
		Erase(map.find(recency.back()));
	}
	auto copy = std::make_shared<std::vector<uint32_t>>(count);
	std::memcpy(copy->data(), source, static_cast<size_t>(bytes));
	recency.push_front(source);
	map[source] = entry_t{copy, recency.begin()};
	held += bytes;
	return copy;
}

void kaFrameSnapshotRetainedIndexes::Erase(std::unordered_map<const void *, entry_t>::iterator entry) {
	if (entry == map.end()) {
		return;
	}
	// Subtracts what Acquire added, and uses the stored list position before the map entry holding
	// it goes.
	held -= static_cast<uint64_t>(entry->second.indexes->size()) * 4;
	recency.erase(entry->second.recency);
	map.erase(entry);
}

void kaFrameSnapshotRetainedIndexes::Clear() {
	map.clear();
	recency.clear();
	held = 0;
}

void R_SnapshotRenderView(viewDef_s *) {}

void R_RetireRenderSnapshots(frameData_t *data) {
	if (data == nullptr) {
		return;
	}
	retainedLeases[data->frameIndex & 1].clear();
	frameCopies[data->frameIndex & 1].clear();
	if (!r_vkSnapshotRetain.GetBool()) {
		retainedIndexes.Clear();
	}
	// Walks the list headed by data->snapshotLeases, so it must run before that pointer is
	// cleared.
	R_RetireSnapshotLightCopies(data);
	data->snapshotLeases = nullptr;
}

void R_ClearRetainedSnapshotIndexes() {
	for (std::vector<retainedIndexArray_t> &leases : retainedLeases) {
		leases.clear();
		leases.shrink_to_fit();
	}
	for (std::unordered_set<const void *> &copies : frameCopies) {
		copies.clear();
	}
	retainedIndexes.Clear();
}

// With "reset" it zeroes the counters and starts counting; otherwise it prints them, using the
// argument as a label, and stops counting.
void R_FrameSnapshotStats_f(const kaCmdArgs &args) {
	if (kaStr::Icmp(args.Argv(1), "reset") == 0) {
		snapshotStats = {0, 0, 0, 0, 0, 0, 0, 0, -1};
		snapshotProfiling = true;
		return;
	}
	const char *label = args.Argc() > 1 ? args.Argv(1) : "total";
	const frameSnapshotStats_t &s = snapshotStats;
	common->Printf("Frame snapshot stats %s: frames=%llu views=%llu copies=%llu bytes=%llu geometryBytes=%llu "
	               "cacheBytes=%llu cpuUs=%llu reusedBytes=%llu\n",
	               label, static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.views),
	               static_cast<unsigned long long>(s.copies), static_cast<unsigned long long>(s.bytes),
	               static_cast<unsigned long long>(s.geometryBytes), static_cast<unsigned long long>(s.cacheBytes),
	               static_cast<unsigned long long>(s.cpuUs), static_cast<unsigned long long>(s.reusedBytes));
	snapshotProfiling = false;
}
