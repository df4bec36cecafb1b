#pragma once

#include <cstdint>

#include "lib/containers/List.h"

struct viewDef_s;

/*
	Clustered decals: the forward+ pass may draw a frame's decal surfaces inside the cluster grids
	instead of the classic decal path, but only all of them or none. The executor hands one source per
	decal command to a two-step transaction: prepare validates the sources and builds a decal CSR over
	the frame's grids, seal rebuilds it from the same sources and proves it identical. Only a sealed
	transaction owns surfaces; any inconsistency empties the frame so the classic path draws every
	decal. Back-end thread only.
*/

const int MODERN_CLUSTER_DECAL_MAX_RECORDS = 1024;
const int MODERN_CLUSTER_DECAL_MAX_REFERENCES = 65536;

enum rendererClusteredDecalReject_t : int32_t {
	RCDR_NONE = 0,
	RCDR_NOT_PREPARED,
	RCDR_INVALID_ARGUMENT,
	RCDR_RESOURCE_UNAVAILABLE,
	RCDR_RECORD_CAPACITY,
	RCDR_REFERENCE_CAPACITY,
	RCDR_STALE_GENERATION,
	RCDR_STALE_IDENTITY,
	RCDR_MALFORMED_RECT,
	RCDR_MALFORMED_DEPTH,
	RCDR_MALFORMED_ORDER,
	RCDR_VIEW_INCOMPLETE,
	RCDR_ORDER_MISMATCH,
	RCDR_HASH_MISMATCH,
	RCDR_INTERNAL,
};

struct rendererClusteredDecalSource_s {
	const viewDef_s *view;
	const void *surface; // compared by identity only
	int32_t commandIndex;
	int32_t orderKey; // strictly increasing within a view
	int32_t identity[3]; // the caller's, stable between prepare and seal, never -1
	int32_t x1, y1, x2, y2;
	float minDepth, maxDepth;
	uint32_t generation;
};

struct modernClusterDecalRecord_s {
	rendererClusteredDecalSource_s source;
	int32_t grid;
	int32_t x0, x1, y0, y1, z0, z1;
	int32_t covered;
	uint64_t hash;
};

struct modernClusterDecalRange_s {
	int32_t first, count, filled;
};

struct modernClusterDecalViewRecord_s {
	const viewDef_s *view;
	int32_t grid;
	int32_t decalCount;
	int32_t firstOrderKey, lastOrderKey;
	int32_t references;
	uint64_t gridHash;
	uint64_t viewStateHash;
	bool owned;
};

struct modernClusterDecalFrameData_s {
	kaList<modernClusterDecalRecord_s> records;
	kaList<modernClusterDecalRange_s> ranges;
	kaList<int32_t> flat;
	kaList<modernClusterDecalViewRecord_s> views;
	uint32_t generation;
	uint64_t frameHash;
	int32_t viewsWithDecals;
	bool ready;
};

struct rendererClusteredDecalStats_s {
	bool prepared, sealed, owned, csrReady;
	uint32_t generation;
	int32_t sources, records, sealedRecords;
	int32_t viewsWithDecals, ownedViews;
	int32_t clusters, references;
	int32_t recordCapacity, referenceCapacity;
	int32_t prepareRejects, sealRejects;
	rendererClusteredDecalReject_t lastReject;
	int32_t rejectSource, rejectView;
	uint64_t frameHash;
	char status[96];
};

struct rendererClusteredDecalViewStats_s {
	const viewDef_s *view;
	bool found, owned;
	int32_t decalCount;
	int32_t firstOrderKey, lastOrderKey;
	int32_t references;
	uint64_t viewStateHash;
};

struct rendererClusteredDecalRejectInfo_s {
	rendererClusteredDecalReject_t reason;
	int32_t source, view;
};

const char *R_ModernClusteredLighting_DecalRejectName(rendererClusteredDecalReject_t reason);
// The generation a frame counter stands for: the counter plus one, and 1 for a counter of -1.
uint32_t R_ModernClusteredLighting_DecalGeneration(int32_t frameCounter);

bool R_ModernClusteredLighting_BuildDecalCandidate(const rendererClusteredDecalSource_s *sources, int count,
                                                   uint32_t generation, modernClusterDecalFrameData_s &destination,
                                                   rendererClusteredDecalRejectInfo_s &reject);
bool R_ModernClusteredLighting_PrepareDecals(const rendererClusteredDecalSource_s *sources, int count,
                                             uint32_t generation);
bool R_ModernClusteredLighting_SealDecals(const rendererClusteredDecalSource_s *sources, int count,
                                          uint32_t generation);
void R_ModernClusteredLighting_RejectDecalsForFrame(rendererClusteredDecalReject_t reason, int sourceIndex,
                                                    int sourceCount, uint32_t generation);
// Gives a sealed set back to the classic path (a sealed decal the forward+ pass cannot draw).
void R_ModernClusteredLighting_UnsealDecals(rendererClusteredDecalReject_t reason, int sourceIndex);
void R_ModernClusteredLighting_ResetDecalsForFrame();

bool R_ModernClusteredLighting_DecalOwnsSurface(const viewDef_s *view, const void *surface);
bool R_ModernClusteredLighting_DecalOwnsCommand(const viewDef_s *view, int commandIndex);
bool R_ModernClusteredLighting_DecalOwnershipIsZero(const viewDef_s *view, const void *surface, int commandIndex);
int R_ModernClusteredLighting_DecalSealedCommandForSurface(const viewDef_s *view, const void *surface,
                                                           bool &ambiguous);
bool R_ModernClusteredLighting_DecalViewStats(const viewDef_s *view, rendererClusteredDecalViewStats_s &out);
const rendererClusteredDecalStats_s &R_ModernClusteredLighting_DecalStats();
const modernClusterDecalFrameData_s &R_ModernClusteredLighting_DecalFrame();
void R_ModernClusteredLighting_PrintDecalLine();
