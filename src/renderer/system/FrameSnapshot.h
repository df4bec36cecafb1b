#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/cvars/CVar.h"

class kaCmdArgs;
struct emptyCommand_t;
struct frameData_t;
struct viewDef_s;

/*
	Frame snapshots: a view made self-contained for the rest of its frame, every array and
	definition it points to copied into frame memory. Large immutable index arrays are shared
	across frames through a retained cache instead, each frame holding a lease on what it used.
*/

typedef std::shared_ptr<const std::vector<uint32_t>> retainedIndexArray_t;

// Empty: this renderer draws each frame to the end on the caller's thread, so no frame overlaps
// a world change.
void R_SnapshotRenderView(viewDef_s *view);
// Takes the snapshot; a second call for the same view does nothing.
void R_SnapshotRenderViewInternal(viewDef_s *view);
// Releases the frame's leases and hands the light copies' shadow-map updates back.
void R_RetireRenderSnapshots(frameData_t *data);
void R_ClearRetainedSnapshotIndexes();
// Loads what the views of a command list will draw with.
void R_PrepareRenderFrameResources(const emptyCommand_t *commands);

// The leases and the copies of one frame-data slot's snapshots.
std::vector<retainedIndexArray_t> &R_SnapshotLeasesOfSlot(int slot);
std::unordered_set<const void *> &R_SnapshotFrameCopies(int slot);
void R_RetireSnapshotLightCopies(frameData_t *data);

void R_FrameOwnershipSelfTest_f(const kaCmdArgs &args);
void R_FrameSnapshotStats_f(const kaCmdArgs &args);
bool R_FrameOwnershipSelfTest();


class kaFrameSnapshotRetainedIndexes {
public:
	static constexpr uint64_t BUDGET_BYTES = 67108864;
	static constexpr int MAX_ENTRIES = 32767;

	struct entry_t {
		retainedIndexArray_t indexes;
		std::list<const void *>::iterator recency;
	};

	// The shared copy of bytes at source (a multiple of 4), and whether an identical one was reused;
	// none for zero bytes, a null source, more than the budget or a size not a multiple of 4.
	retainedIndexArray_t Acquire(const void *source, uint64_t bytes, bool &reused);
	void Erase(std::unordered_map<const void *, entry_t>::iterator entry);
	void Clear();
	int Num() const { return static_cast<int>(map.size()); }
	uint64_t BytesHeld() const { return held; }

private:
	std::unordered_map<const void *, entry_t> map;
	std::list<const void *> recency; // most recent first
	uint64_t held = 0;
};

extern kaFrameSnapshotRetainedIndexes retainedIndexes;

struct frameSnapshotStats_t {
	uint64_t bytes;
	uint64_t reusedBytes;
	uint64_t cacheBytes;
	uint64_t geometryBytes;
	uint64_t copies;
	uint64_t views;
	uint64_t frames;
	uint64_t cpuUs;
	int32_t marker;
};
extern frameSnapshotStats_t snapshotStats;
extern bool snapshotProfiling;

extern kaCVar r_vkSnapshotRetain;
