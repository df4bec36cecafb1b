/*
 * Turns a frame's list of decal sources into per-cluster lists of decal indices and decides
 * whether the clustered pass may own those decals. Prepare validates the sources against the light
 * grids of the frame, builds the lists in a scratch frame and swaps them into the live one; seal
 * builds them again in a second scratch and compares the two field by field before it marks views
 * as owned. A rejection at either step empties the live frame and leaves the reason in the stats.
 * The ownership queries read that live frame and the stats, and answer yes only after a seal, in
 * the same generation and with the cvars still allowing it. The light grids must therefore exist
 * before prepare and stay unchanged until seal.
 */
#include "renderer/modern/clustered/ClusterDecals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/system/RenderCVars.h"

namespace {

// The live frame, which the queries read. Candidates are built in the two scratch frames below, so
// a build that fails halfway never leaves partial lists here.
modernClusterDecalFrameData_s rg_clusteredDecalFrame;
modernClusterDecalFrameData_s rg_clusteredDecalPrepareScratch;
modernClusterDecalFrameData_s rg_clusteredDecalSealScratch;
rendererClusteredDecalStats_s rg_clusteredDecalStats;

// The 64-bit FNV-1a offset basis and prime. Each hash chain below starts from the basis, and since
// every step depends on the previous value, the order of the fields is part of the result.
const uint64_t DECAL_HASH_BASIS = 14695981039346656037ull;
const uint64_t DECAL_HASH_PRIME = 1099511628211ull;

uint64_t HashBytes(uint64_t h, const void *data, int bytes) {
	const uint8_t *p = static_cast<const uint8_t *>(data);
	for (int i = 0; i < bytes; i++) {
		h = (h ^ p[i]) * DECAL_HASH_PRIME;
	}
	return h;
}
// Feeds the bytes lowest first by shifting, so the result doesn't depend on the byte order of the
// host.
uint64_t HashInt(uint64_t h, int32_t v) {
	const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
	return HashBytes(h, b, 4);
}
// Hashes the bit pattern, not the value: 0.0 and -0.0 hash differently. SameSource compares depths
// by their bits too, so both agree on what counts as equal.
uint64_t HashFloat(uint64_t h, float v) {
	int32_t bits;
	std::memcpy(&bits, &v, 4);
	return HashInt(h, bits);
}
uint64_t HashHash(uint64_t h, uint64_t v) {
	h = HashInt(h, int32_t(uint32_t(v)));
	return HashInt(h, int32_t(uint32_t(v >> 32)));
}

void ClearFrame(modernClusterDecalFrameData_s &f) {
	// SetNum(0) keeps the storage for the next frame.
	f.records.SetNum(0);
	f.ranges.SetNum(0);
	f.flat.SetNum(0);
	f.views.SetNum(0);
	f.generation = 0;
	f.frameHash = 0;
	f.viewsWithDecals = 0;
	f.ready = false;
}

// Leaves recordCapacity non-zero, which DecalStats relies on to tell reset stats from ones that
// were never set up. The -1 values mean that no source or view is to blame.
void ResetStats() {
	rendererClusteredDecalStats_s &s = rg_clusteredDecalStats;
	s = {};
	s.recordCapacity = MODERN_CLUSTER_DECAL_MAX_RECORDS;
	s.referenceCapacity = MODERN_CLUSTER_DECAL_MAX_REFERENCES;
	s.rejectSource = -1;
	s.rejectView = -1;
	std::snprintf(s.status, sizeof(s.status), "empty");
}

// Returns false in every case, so a caller can record the reason and leave in one statement.
bool Fail(rendererClusteredDecalRejectInfo_s &r, rendererClusteredDecalReject_t reason, int source, int view) {
	r.reason = reason;
	r.source = source;
	r.view = view;
	return false;
}

// Returns the first grid whose view pointer matches, or -1 for a null or unknown view. The smaller
// of the two counts bounds the search, so a gridCount larger than the list can't read past its
// end.
int GridOfView(const modernClusterFrameData_s &lf, const viewDef_s *view) {
	if (view == nullptr) {
		return -1;
	}
	const int grids = std::min(lf.gridCount, lf.grids.Num());
	for (int i = 0; i < grids; i++) {
		if (lf.grids[i].view == view) {
			return i;
		}
	}
	return -1;
}

// Compares field by field because a memcmp of the whole struct would also read padding bytes. The
// depths are compared as bits, as they are hashed.
bool SameSource(const rendererClusteredDecalSource_s &a, const rendererClusteredDecalSource_s &b) {
	return a.view == b.view && a.surface == b.surface && a.commandIndex == b.commandIndex &&
	       a.orderKey == b.orderKey && std::memcmp(a.identity, b.identity, sizeof(a.identity)) == 0 && a.x1 == b.x1 &&
	       a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && std::memcmp(&a.minDepth, &b.minDepth, 4) == 0 &&
	       std::memcmp(&a.maxDepth, &b.maxDepth, 4) == 0 && a.generation == b.generation;
}

bool SameRecord(const modernClusterDecalRecord_s &a, const modernClusterDecalRecord_s &b) {
	return SameSource(a.source, b.source) && a.grid == b.grid && a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 &&
	       a.y1 == b.y1 && a.z0 == b.z0 && a.z1 == b.z1 && a.covered == b.covered && a.hash == b.hash;
}

// The one way into the rejected state: it empties the live frame, resets the stats and then writes
// the reason. As the reset comes first, the reject counters are 0 or 1 and describe the latest
// transaction, not a running total. The status reads for example "seal-rejected:hash-mismatch".
void Reject(rendererClusteredDecalReject_t reason, int sourceIndex, int viewIndex, bool seal, int sourceCount,
            uint32_t generation) {
	ClearFrame(rg_clusteredDecalFrame);
	ResetStats();
	rendererClusteredDecalStats_s &s = rg_clusteredDecalStats;
	s.generation = generation;
	s.sources = std::max(0, sourceCount);
	(seal ? s.sealRejects : s.prepareRejects) = 1;
	s.lastReject = reason;
	s.rejectSource = sourceIndex;
	s.rejectView = viewIndex;
	std::snprintf(s.status, sizeof(s.status), "%s-rejected:%s", seal ? "seal" : "prepare",
	              R_ModernClusteredLighting_DecalRejectName(reason));
}

// The position of a record in the flat list comparison of seal.
rendererClusteredDecalReject_t CompareRecords(const modernClusterDecalRecord_s &pub,
                                              const modernClusterDecalRecord_s &cand) {
	// The tests run from the broadest difference to the narrowest, so the reason names what
	// changed. With the same surface and identity, a command index of 7 against 9 gives an order
	// mismatch, while a moved rectangle gives a hash mismatch; a different surface gives a stale
	// identity.
	const rendererClusteredDecalSource_s &a = pub.source, &b = cand.source;
	const bool sameGeneration = a.generation == b.generation;
	if (a.view != b.view) {
		return sameGeneration ? RCDR_STALE_IDENTITY : RCDR_STALE_GENERATION;
	}
	if (SameRecord(pub, cand)) {
		return RCDR_NONE;
	}
	if (!sameGeneration) {
		return RCDR_STALE_GENERATION;
	}
	if (a.surface == b.surface && std::memcmp(a.identity, b.identity, sizeof(a.identity)) == 0) {
		return a.commandIndex != b.commandIndex || a.orderKey != b.orderKey ? RCDR_ORDER_MISMATCH : RCDR_HASH_MISMATCH;
	}
	return RCDR_STALE_IDENTITY;
}

// Whether the ownership queries may answer at all this frame.
bool OwnershipOpen() {
	// The cvars are read at each query, not stored at seal, so switching one of them closes
	// ownership at once although the sealed lists are still there.
	const rendererClusteredDecalStats_s &s = rg_clusteredDecalStats;
	if (!r_rendererModernQuality.GetBool() || !r_rendererClusteredDecals.GetBool() || r_skipDecals.GetBool() ||
	    r_showOverDraw.GetInteger() != 0 || r_rendererSharedWorldAmbient.GetBool()) {
		return false;
	}
	if (!s.owned || !rg_clusteredDecalFrame.ready) {
		return false;
	}
	// Ties the answer to the back end's current frame: a set sealed for an earlier frame no longer
	// owns anything, even if nothing has reset it yet.
	return R_ModernClusteredLighting_DecalGeneration(backEnd.frameCount) == rg_clusteredDecalFrame.generation;
}

// The owned view record of a view's grid, or null.
const modernClusterDecalViewRecord_s *OwnedView(const viewDef_s *view, int &grid) {
	// Sets grid even when the result is null, and to -1 when the view has no grid. A view that has
	// a grid but no sealed decals also gives null.
	grid = GridOfView(R_ModernClusteredLighting_FrameData(), view);
	const modernClusterDecalFrameData_s &f = rg_clusteredDecalFrame;
	for (int i = 0; grid >= 0 && i < f.views.Num(); i++) {
		if (f.views[i].grid == grid) {
			return f.views[i].owned ? &f.views[i] : nullptr;
		}
	}
	return nullptr;
}

} // namespace

// The table is indexed by the enum value, so a new reject reason needs its name at the same
// position. Values outside the table give "unknown".
const char *R_ModernClusteredLighting_DecalRejectName(rendererClusteredDecalReject_t reason) {
	static const char *const names[] = {"none",           "not-prepared",   "invalid-argument", "resource-unavailable",
	                                    "record-capacity", "reference-capacity", "stale-generation", "stale-identity",
	                                    "malformed-rect", "malformed-depth", "malformed-order", "view-incomplete",
	                                    "order-mismatch", "hash-mismatch",  "internal"};
	const int i = int(reason);
	return i >= 0 && i < int(sizeof(names) / sizeof(names[0])) ? names[i] : "unknown";
}

// Never returns 0, the value a cleared frame holds. The only counter that would wrap to 0 is -1,
// which is mapped to 1 and so shares its generation with counter 0.
uint32_t R_ModernClusteredLighting_DecalGeneration(int32_t frameCounter) {
	return frameCounter == -1 ? 1u : uint32_t(frameCounter) + 1u;
}

// Works in three stages: one view record per grid, one validated record per source, then the
// cluster lists. It changes only d and reject, and ready stays false until the last step, so after
// a failure d may be partly filled and must not be used. A count of 0 is valid and gives empty
// lists, but the light grids are needed even then.
bool R_ModernClusteredLighting_BuildDecalCandidate(const rendererClusteredDecalSource_s *sources, int count,
                                                   uint32_t generation, modernClusterDecalFrameData_s &d,
                                                   rendererClusteredDecalRejectInfo_s &reject) {
	ClearFrame(d);
	reject = {RCDR_NONE, -1, -1};
	if (count < 0) {
		return Fail(reject, RCDR_INVALID_ARGUMENT, -1, -1);
	}
	if (count > MODERN_CLUSTER_DECAL_MAX_RECORDS) {
		// Names the first source that doesn't fit: indices 0 to 1023 fit, so the reported one is
		// 1024.
		return Fail(reject, RCDR_RECORD_CAPACITY, MODERN_CLUSTER_DECAL_MAX_RECORDS, -1);
	}
	if (count > 0 && sources == nullptr) {
		return Fail(reject, RCDR_INVALID_ARGUMENT, -1, -1);
	}
	const modernClusterFrameData_s &lf = R_ModernClusteredLighting_FrameData();
	if (lf.gridCount <= 0 || lf.clusterCount <= 0 || lf.grids.Num() < lf.gridCount ||
	    lf.clusters.Num() < lf.clusterCount) {
		return Fail(reject, RCDR_RESOURCE_UNAVAILABLE, -1, -1);
	}
	d.generation = generation;
	// Views are appended in grid order, also those without decals, so d.views can be indexed by
	// grid number in the source loop below.
	for (int gi = 0; gi < lf.gridCount; gi++) {
		const modernClusterGridRecord_s &g = lf.grids[gi];
		modernClusterDecalViewRecord_s v = {};
		v.view = g.view;
		v.grid = gi;
		v.firstOrderKey = v.lastOrderKey = -1;
		uint64_t h = DECAL_HASH_BASIS;
		for (int32_t x : {g.sceneIndex, g.tilesX, g.tilesY, g.slices, g.firstCluster, g.clusterCount, g.width, g.height}) {
			h = HashInt(h, x);
		}
		h = HashFloat(HashFloat(h, g.nearZ), g.farZ);
		v.gridHash = h;
		// The view's hash starts from its grid layout. Each decal is then chained onto it, so it
		// changes with the grid, with any decal's hash and with their order.
		v.viewStateHash = HashHash(DECAL_HASH_BASIS, h);
		d.views.Append(v);
	}

	int64_t total = 0;
	for (int si = 0; si < count; si++) {
		const rendererClusteredDecalSource_s &src = sources[si];
		const int gi = GridOfView(lf, src.view);
		if (gi < 0) {
			return Fail(reject, RCDR_RESOURCE_UNAVAILABLE, si, -1);
		}
		if (src.generation != generation) {
			return Fail(reject, RCDR_STALE_GENERATION, si, gi);
		}
		if (src.surface == nullptr || src.identity[0] == -1 || src.identity[1] == -1 || src.identity[2] == -1) {
			return Fail(reject, RCDR_RESOURCE_UNAVAILABLE, si, gi);
		}
		modernClusterDecalViewRecord_s &v = d.views[gi];
		// The first decal of a view has no earlier key to beat, hence the test on decalCount.
		// Later ones need a strictly larger key, so an equal key is refused as well.
		bool malformedOrder = src.commandIndex < 0 || src.orderKey < 0 || (v.decalCount > 0 && src.orderKey <= v.lastOrderKey);
		// Within one grid a command index or a surface may occur only once; the lookups by surface
		// and by command depend on that. The same surface in another view is allowed. The scan is
		// quadratic, but the record limit bounds it to about 524,000 comparisons.
		for (int k = 0; !malformedOrder && k < d.records.Num(); k++) {
			const modernClusterDecalRecord_s &o = d.records[k];
			malformedOrder = o.grid == gi && (o.source.commandIndex == src.commandIndex || o.source.surface == src.surface);
		}
		if (malformedOrder) {
			return Fail(reject, RCDR_MALFORMED_ORDER, si, gi);
		}
		const modernClusterGridRecord_s &g = lf.grids[gi];
		// The rectangle is inclusive at both ends: x1 equal to x2 covers one column, and with a
		// width of 1280 the largest x2 is 1279.
		if (src.x1 < 0 || src.y1 < 0 || src.x2 < src.x1 || src.y2 < src.y1 || src.x2 >= g.width || src.y2 >= g.height) {
			return Fail(reject, RCDR_MALFORMED_RECT, si, gi);
		}
		// The finite test catches NaN and infinity, which the depth-slice lookup below must not
		// receive. Equal depths are accepted, a depth of zero or less is not.
		if (!std::isfinite(src.minDepth) || !std::isfinite(src.maxDepth) || !(src.minDepth > 0.0f) ||
		    src.minDepth > src.maxDepth) {
			return Fail(reject, RCDR_MALFORMED_DEPTH, si, gi);
		}
		modernClusterDecalRecord_s r = {};
		r.source = src;
		r.grid = gi;
		// Scales a coordinate to a tile, rounding down. With 16 tiles over a width of 1280,
		// coordinate 79 gives 1264 / 1280 = 0, 80 gives 1 and 1279 gives 15. The product is taken
		// in 64 bits so that it can't overflow.
		auto tile = [](int tiles, int coordinate, int extent) {
			return std::clamp(int((int64_t(tiles) * coordinate) / std::max(1, extent)), 0, tiles - 1);
		};
		r.x0 = tile(g.tilesX, src.x1, g.width);
		r.x1 = tile(g.tilesX, src.x2, g.width);
		r.y0 = tile(g.tilesY, src.y1, g.height);
		r.y1 = tile(g.tilesY, src.y2, g.height);
		r.z0 = R_ModernClusteredLighting_DepthSliceForZ(src.minDepth, g.nearZ, g.farZ, g.slices);
		r.z1 = R_ModernClusteredLighting_DepthSliceForZ(src.maxDepth, g.nearZ, g.farZ, g.slices);
		// Both ends count, hence the + 1: tiles 2 to 4, rows 1 to 2 and slice 5 alone give 3 * 2 *
		// 1 = 6 clusters. The result is checked in 64 bits against the limit before it is narrowed
		// to 32.
		const int64_t covered = int64_t(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1) * (r.z1 - r.z0 + 1);
		if (covered < 1 || covered > MODERN_CLUSTER_DECAL_MAX_REFERENCES ||
		    total + covered > MODERN_CLUSTER_DECAL_MAX_REFERENCES) {
			return Fail(reject, RCDR_REFERENCE_CAPACITY, si, gi);
		}
		r.covered = int32_t(covered);
		total += covered;
		// The view and surface pointers are left out of the hash. A change in them is found by the
		// direct comparison in SameSource instead.
		uint64_t h = DECAL_HASH_BASIS;
		for (int32_t x : {src.commandIndex, src.orderKey, src.identity[0], src.identity[1], src.identity[2], src.x1, src.y1,
		                  src.x2, src.y2}) {
			h = HashInt(h, x);
		}
		h = HashFloat(HashFloat(h, src.minDepth), src.maxDepth);
		r.hash = HashInt(h, int32_t(src.generation));
		d.records.Append(r);
		if (v.decalCount == 0) {
			v.firstOrderKey = src.orderKey;
			d.viewsWithDecals++;
		}
		v.decalCount++;
		v.lastOrderKey = src.orderKey;
		v.references += r.covered;
		v.viewStateHash = HashHash(v.viewStateHash, r.hash);
	}

	// Count, prefix and fill, as the light CSR.
	const int clusters = lf.clusterCount;
	// Each cluster gets a slice of one flat index array. The first pass counts, the running sum
	// sets where each slice starts, and the second pass fills it: counts of 2, 0 and 1 give starts
	// of 0, 2 and 2 and a flat size of 3. The counts and fill marks are incremented in place, so
	// they must start at zero.
	d.ranges.SetNum(clusters);
	std::memset(d.ranges.Ptr(), 0, sizeof(modernClusterDecalRange_s) * size_t(clusters));
	// Visits each cluster a record covers and stops as soon as visit returns false. Both passes
	// use this one walk, so they reach the same clusters. With 16 by 9 tiles and firstCluster 0,
	// tile x 3, y 2 in slice 1 is (2 + 9) * 16 + 3 = 179.
	auto forEachCluster = [&](const modernClusterDecalRecord_s &r, auto visit) {
		const modernClusterGridRecord_s &g = lf.grids[r.grid];
		for (int z = r.z0; z <= r.z1; z++) {
			for (int y = r.y0; y <= r.y1; y++) {
				for (int x = r.x0; x <= r.x1; x++) {
					if (!visit((y + z * g.tilesY) * g.tilesX + x + g.firstCluster)) {
						return false;
					}
				}
			}
		}
		return true;
	};
	for (int k = 0; k < d.records.Num(); k++) {
		const bool ok = forEachCluster(d.records[k], [&](int c) {
			// The index is built from the grid's own fields, so it is checked before it is used to
			// write into ranges.
			if (c < 0 || c >= clusters) {
				return false;
			}
			d.ranges[c].count++;
			return true;
		});
		if (!ok) {
			return Fail(reject, RCDR_INTERNAL, k, d.records[k].grid);
		}
	}
	int64_t sum = 0;
	for (int c = 0; c < clusters; c++) {
		d.ranges[c].first = int32_t(sum);
		sum += d.ranges[c].count;
		if (sum > MODERN_CLUSTER_DECAL_MAX_REFERENCES) {
			return Fail(reject, RCDR_REFERENCE_CAPACITY, -1, -1);
		}
	}
	// The sum over clusters must equal the sum over records, because each covered cluster was
	// counted exactly once per record.
	if (sum != total) {
		return Fail(reject, RCDR_INTERNAL, -1, -1);
	}
	d.flat.SetNum(int(sum));
	// Records are placed in ascending order, so each cluster lists its record indices in ascending
	// order, which for the decals of one view is also the order of their keys.
	for (int k = 0; k < d.records.Num(); k++) {
		const bool ok = forEachCluster(d.records[k], [&](int c) {
			modernClusterDecalRange_s &range = d.ranges[c];
			const int at = range.first + range.filled;
			if (range.filled >= range.count || at < 0 || at >= d.flat.Num()) {
				return false;
			}
			d.flat[at] = k;
			range.filled++;
			return true;
		});
		if (!ok) {
			return Fail(reject, RCDR_INTERNAL, k, d.records[k].grid);
		}
	}
	for (int c = 0; c < clusters; c++) {
		if (d.ranges[c].filled != d.ranges[c].count) {
			return Fail(reject, RCDR_INTERNAL, -1, -1);
		}
	}

	// Views without decals are skipped but still leave a trace, because the index of each view
	// that has decals is hashed with it. The count and the first and last key are added to a
	// view's hash only here, once they are final.
	uint64_t frameHash = HashInt(DECAL_HASH_BASIS, int32_t(generation));
	for (int vi = 0; vi < d.views.Num(); vi++) {
		modernClusterDecalViewRecord_s &v = d.views[vi];
		if (v.decalCount == 0) {
			continue;
		}
		v.viewStateHash = HashInt(HashInt(HashInt(v.viewStateHash, v.decalCount), v.firstOrderKey), v.lastOrderKey);
		frameHash = HashHash(HashInt(frameHash, vi), v.viewStateHash);
	}
	d.frameHash = frameHash;
	d.ready = true;
	return true;
}

// Clears the live frame before building, so a failed prepare can't leave the previous set in
// place. Success alone gives no ownership: the view records start with owned false, and only seal
// sets it.
bool R_ModernClusteredLighting_PrepareDecals(const rendererClusteredDecalSource_s *sources, int count,
                                             uint32_t generation) {
	ClearFrame(rg_clusteredDecalFrame);
	ResetStats();
	rendererClusteredDecalRejectInfo_s reject;
	modernClusterDecalFrameData_s &scratch = rg_clusteredDecalPrepareScratch;
	if (!R_ModernClusteredLighting_BuildDecalCandidate(sources, count, generation, scratch, reject)) {
		Reject(reject.reason, reject.source, reject.view, false, count, generation);
		return false;
	}
	modernClusterDecalFrameData_s &f = rg_clusteredDecalFrame;
	// Swapping moves the lists without copying them and hands the cleared live lists to the
	// scratch frame, whose storage the next prepare can use again.
	f.records.Swap(scratch.records);
	f.ranges.Swap(scratch.ranges);
	f.flat.Swap(scratch.flat);
	f.views.Swap(scratch.views);
	f.generation = scratch.generation;
	f.frameHash = scratch.frameHash;
	f.viewsWithDecals = scratch.viewsWithDecals;
	f.ready = scratch.ready;
	rendererClusteredDecalStats_s &s = rg_clusteredDecalStats;
	s.prepared = true;
	s.csrReady = true;
	s.generation = generation;
	s.sources = count;
	s.records = f.records.Num();
	s.viewsWithDecals = f.viewsWithDecals;
	s.clusters = f.ranges.Num();
	s.references = f.flat.Num();
	s.frameHash = f.frameHash;
	std::snprintf(s.status, sizeof(s.status), "prepared");
	return true;
}

// Rebuilds from the sources as they are now and from the current light grids, so a change in
// either since prepare shows up as a difference. Each failure goes through Reject, which also
// clears prepared, so trying again without a new prepare is refused as not prepared.
bool R_ModernClusteredLighting_SealDecals(const rendererClusteredDecalSource_s *sources, int count,
                                          uint32_t generation) {
	modernClusterDecalFrameData_s &f = rg_clusteredDecalFrame;
	rendererClusteredDecalStats_s &s = rg_clusteredDecalStats;
	if (!s.prepared || !f.ready) {
		Reject(RCDR_NOT_PREPARED, -1, -1, true, count, generation);
		return false;
	}
	if (generation != f.generation) {
		Reject(RCDR_STALE_GENERATION, -1, -1, true, count, generation);
		return false;
	}
	modernClusterDecalFrameData_s &c = rg_clusteredDecalSealScratch;
	rendererClusteredDecalRejectInfo_s reject;
	if (!R_ModernClusteredLighting_BuildDecalCandidate(sources, count, generation, c, reject)) {
		Reject(reject.reason, reject.source, reject.view, true, count, generation);
		return false;
	}
	auto fail = [&](rendererClusteredDecalReject_t reason, int source, int view) {
		Reject(reason, source, view, true, count, generation);
		return false;
	};
	// Equal counts come first, because the loops below index both frames with the live frame's
	// counts.
	if (c.records.Num() != f.records.Num() || c.views.Num() != f.views.Num()) {
		return fail(RCDR_VIEW_INCOMPLETE, -1, -1);
	}
	// Records are compared before the views and the totals, so that the rejection can name the
	// source at fault where there is one.
	for (int i = 0; i < f.records.Num(); i++) {
		const rendererClusteredDecalReject_t r = CompareRecords(f.records[i], c.records[i]);
		if (r != RCDR_NONE) {
			return fail(r, i, f.records[i].grid);
		}
	}
	for (int i = 0; i < f.views.Num(); i++) {
		const modernClusterDecalViewRecord_s &a = f.views[i], &b = c.views[i];
		if (a.view != b.view || a.grid != b.grid || a.gridHash != b.gridHash) {
			return fail(RCDR_STALE_IDENTITY, -1, i);
		}
		if (a.decalCount != b.decalCount) {
			return fail(RCDR_VIEW_INCOMPLETE, -1, i);
		}
		if (a.firstOrderKey != b.firstOrderKey || a.lastOrderKey != b.lastOrderKey) {
			return fail(RCDR_ORDER_MISMATCH, -1, i);
		}
		if (a.references != b.references || a.viewStateHash != b.viewStateHash) {
			return fail(RCDR_HASH_MISMATCH, -1, i);
		}
	}
	// Compares the lists themselves as well as the frame hash, so equality doesn't rest on the
	// hash alone. The size checks at the start keep the two loops within bounds.
	bool same = c.ranges.Num() == f.ranges.Num() && c.flat.Num() == f.flat.Num() && c.frameHash == f.frameHash;
	for (int i = 0; same && i < f.ranges.Num(); i++) {
		same = f.ranges[i].first == c.ranges[i].first && f.ranges[i].count == c.ranges[i].count &&
		       f.ranges[i].filled == c.ranges[i].filled;
	}
	for (int i = 0; same && i < f.flat.Num(); i++) {
		same = f.flat[i] == c.flat[i];
	}
	if (!same) {
		return fail(RCDR_HASH_MISMATCH, -1, -1);
	}
	// Ownership is granted only after all the comparisons, and only to views that have decals. An
	// empty set can be sealed as well: owned is then true with no owned views.
	int owned = 0;
	for (int i = 0; i < f.views.Num(); i++) {
		f.views[i].owned = f.views[i].decalCount > 0;
		owned += f.views[i].owned ? 1 : 0;
	}
	s.sealed = true;
	s.owned = true;
	s.sealedRecords = f.records.Num();
	s.ownedViews = owned;
	std::snprintf(s.status, sizeof(s.status), "sealed");
	return true;
}

// For a caller that gives up before or instead of prepare. It counts as a prepare rejection, and a
// reason of none is replaced so that the stats show a real one.
void R_ModernClusteredLighting_RejectDecalsForFrame(rendererClusteredDecalReject_t reason, int sourceIndex,
                                                    int sourceCount, uint32_t generation) {
	Reject(reason == RCDR_NONE ? RCDR_RESOURCE_UNAVAILABLE : reason, sourceIndex, -1, false, sourceCount, generation);
}

// Does nothing unless a set is sealed. Otherwise it drops the whole set, not just the one decal,
// and counts as a seal rejection.
void R_ModernClusteredLighting_UnsealDecals(rendererClusteredDecalReject_t reason, int sourceIndex) {
	const rendererClusteredDecalStats_s s = rg_clusteredDecalStats;
	if (!s.sealed) {
		return;
	}
	// The grid is looked up before Reject empties the records. A source index is also a record
	// index, because the build appends one record per source in the same order.
	const int view = sourceIndex >= 0 && sourceIndex < rg_clusteredDecalFrame.records.Num()
	                     ? rg_clusteredDecalFrame.records[sourceIndex].grid
	                     : -1;
	Reject(reason == RCDR_NONE ? RCDR_INTERNAL : reason, sourceIndex, view, true, s.sources, s.generation);
}

void R_ModernClusteredLighting_ResetDecalsForFrame() {
	ClearFrame(rg_clusteredDecalFrame);
	ResetStats();
}

// The match needs both the surface and the view's grid, so a surface sealed in one view isn't
// owned in another.
bool R_ModernClusteredLighting_DecalOwnsSurface(const viewDef_s *view, const void *surface) {
	if (view == nullptr || surface == nullptr || !OwnershipOpen()) {
		return false;
	}
	int grid;
	if (OwnedView(view, grid) == nullptr) {
		return false;
	}
	for (const modernClusterDecalRecord_s &r : rg_clusteredDecalFrame.records) {
		if (r.grid == grid && r.source.surface == surface) {
			return true;
		}
	}
	return false;
}

bool R_ModernClusteredLighting_DecalOwnsCommand(const viewDef_s *view, int commandIndex) {
	if (view == nullptr || commandIndex < 0 || !OwnershipOpen()) {
		return false;
	}
	int grid;
	if (OwnedView(view, grid) == nullptr) {
		return false;
	}
	for (const modernClusterDecalRecord_s &r : rg_clusteredDecalFrame.records) {
		if (r.grid == grid && r.source.commandIndex == commandIndex) {
			return true;
		}
	}
	return false;
}

// Looks at the stored flags as well as the two queries. The queries also answer no when a cvar or
// the generation closes ownership, so on their own they wouldn't prove that the state is empty.
bool R_ModernClusteredLighting_DecalOwnershipIsZero(const viewDef_s *view, const void *surface, int commandIndex) {
	const rendererClusteredDecalStats_s &s = rg_clusteredDecalStats;
	bool anyView = false;
	for (const modernClusterDecalViewRecord_s &v : rg_clusteredDecalFrame.views) {
		anyView = anyView || v.owned;
	}
	return !s.owned && s.sealedRecords == 0 && !anyView && !R_ModernClusteredLighting_DecalOwnsSurface(view, surface) &&
	       !R_ModernClusteredLighting_DecalOwnsCommand(view, commandIndex);
}

// Returns -1 both when the surface isn't owned and when two records match; ambiguous tells the two
// apart. The build refuses a repeated surface within a grid, so the second case is a check on that
// rule.
int R_ModernClusteredLighting_DecalSealedCommandForSurface(const viewDef_s *view, const void *surface,
                                                           bool &ambiguous) {
	ambiguous = false;
	if (!R_ModernClusteredLighting_DecalOwnsSurface(view, surface)) {
		return -1;
	}
	int grid;
	OwnedView(view, grid);
	int found = -1;
	for (const modernClusterDecalRecord_s &r : rg_clusteredDecalFrame.records) {
		if (r.grid == grid && r.source.surface == surface) {
			if (found >= 0) {
				ambiguous = true;
				return -1;
			}
			found = r.source.commandIndex;
		}
	}
	return found;
}

// Answers after prepare already, with owned false until the seal. Unlike the ownership queries it
// doesn't look at the cvars or the current generation. On failure out still holds the view and
// order keys of -1.
bool R_ModernClusteredLighting_DecalViewStats(const viewDef_s *view, rendererClusteredDecalViewStats_s &out) {
	out = {};
	out.view = view;
	out.firstOrderKey = out.lastOrderKey = -1;
	const modernClusterDecalFrameData_s &f = rg_clusteredDecalFrame;
	const int grid = GridOfView(R_ModernClusteredLighting_FrameData(), view);
	if (!rg_clusteredDecalStats.prepared || !f.ready || grid < 0) {
		return false;
	}
	for (const modernClusterDecalViewRecord_s &v : f.views) {
		if (v.grid == grid) {
			out.found = true;
			out.owned = rg_clusteredDecalStats.sealed && v.owned;
			out.decalCount = v.decalCount;
			out.firstOrderKey = v.firstOrderKey;
			out.lastOrderKey = v.lastOrderKey;
			out.references = v.references;
			out.viewStateHash = v.viewStateHash;
			return true;
		}
	}
	return false;
}

const rendererClusteredDecalStats_s &R_ModernClusteredLighting_DecalStats() {
	// A capacity of 0 means the stats were never reset, as static storage starts out zeroed.
	// Filling them here gives a first caller the limits and the "empty" status.
	if (rg_clusteredDecalStats.recordCapacity == 0) {
		ResetStats();
	}
	return rg_clusteredDecalStats;
}

const modernClusterDecalFrameData_s &R_ModernClusteredLighting_DecalFrame() { return rg_clusteredDecalFrame; }

// The records figure is the sealed count, so a set that is prepared but not yet sealed prints 0
// there while its refs are already filled in. The views pair is owned over views with decals, and
// the rejects pair is prepare over seal.
void R_ModernClusteredLighting_PrintDecalLine() {
	const rendererClusteredDecalStats_s &s = R_ModernClusteredLighting_DecalStats();
	auto B = [](bool b) { return b ? 1 : 0; };
	common->Printf("Modern clustered decals: status=%s prepared=%d sealed=%d owned=%d generation=%u records=%d/%d "
	               "refs=%d/%d views=%d/%d rejects=%d/%d last=%s source=%d view=%d hash=%llu\n",
	               s.status, B(s.prepared), B(s.sealed), B(s.owned), s.generation, s.sealedRecords, s.recordCapacity,
	               s.references, s.referenceCapacity, s.ownedViews, s.viewsWithDecals, s.prepareRejects, s.sealRejects,
	               R_ModernClusteredLighting_DecalRejectName(s.lastReject), s.rejectSource, s.rejectView,
	               (unsigned long long)s.frameHash);
}
