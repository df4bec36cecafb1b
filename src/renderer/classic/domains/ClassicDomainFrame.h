#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/classic/domains/ClassicDomainHash.h"

class kaImage;
class kaScenePacketFrame;
struct scenePacket_s;
struct viewDef_s;

/*
	What every classic render domain shares: the back-end enumeration and the per-back-end ownership
	state, the statistics head and the coverage counters, the fixed view pool and its lookups, the
	per-frame preparation of the view-stream domains, the ownership and fallback protocols, the
	texture handles of domains that keep a texture table, and fault injection. A domain describes
	its pool and statistics once in a classicDomainViewStream_s and calls these; nothing here
	allocates, and all state lives in the domains' static objects.
*/

enum classicDomainBackend_t : int32_t { CLASSIC_DOMAIN_GL = 0, CLASSIC_DOMAIN_VULKAN = 1 };
static const int CLASSIC_DOMAIN_NUM_BACKENDS = 2;

// Per back end: nothing reported yet, drawn by the shared path, or drawn by the classic path.
enum classicDomainOwnership_t : int32_t {
	CLASSIC_DOMAIN_PENDING = 0,
	CLASSIC_DOMAIN_OWNED = 1,
	CLASSIC_DOMAIN_FALLBACK = 2
};

// Only GL and Vulkan exist; every operation that takes a back end refuses any other value.
inline bool ClassicDomain_BackendValid(int backend) {
	return backend == CLASSIC_DOMAIN_GL || backend == CLASSIC_DOMAIN_VULKAN;
}
// "GL", "Vulkan", "unknown".
const char *ClassicDomainBackend_Name(int backend);
// The determinant of a column-major model matrix's upper 3x3: negative for a mirroring space.
inline float ClassicDomain_ModelDeterminant(const float m[16]) {
	return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[4] * (m[1] * m[10] - m[2] * m[9]) +
	       m[8] * (m[1] * m[6] - m[2] * m[5]);
}
// The view definition's viewport and scissor (x1, y1, x2, y2) and projection, copied for a record
// (zeros for no view).
void ClassicDomain_CopyViewRects(const viewDef_s *view, int32_t viewport[4], int32_t scissor[4], float projection[16]);
// A domain enumeration's name from its table of count names; "unknown" for any other value.
inline const char *ClassicDomain_EnumName(const char *const *names, int count, int value) {
	return value >= 0 && value < count ? names[value] : "unknown";
}

// Every view domain's view pool.
static const int CLASSIC_DOMAIN_MAX_VIEWS = 64;
// Status texts are copied truncated into this many bytes (terminator included).
static const int CLASSIC_DOMAIN_STATUS_SIZE = 96;
// The most work counts a back end reports with an ownership claim.
static const int CLASSIC_DOMAIN_MAX_COUNTS = 8;

// The three flags every domain's statistics record begins with.
struct classicDomainStatsHead_s {
	bool prepared; // PrepareFrame ran this frame
	bool valid;    // the frame's records can be trusted as a whole
	bool overflow; // the packet frame or a pool of the domain overflowed
};

// The truncated copy of a status text into a statistics record's 96 bytes.
void ClassicDomain_SetStatus(char *status, const char *text);

// One back end's coverage counters. A domain uses the first numCounts entries of the sums.
struct classicDomainCoverage_s {
	uint64_t ownedMask;    // bit (view index mod 64) per owned view
	uint64_t fallbackMask; // bit (view index mod 64) per declined view
	int32_t ownedViews;
	int32_t fallbackViews;
	int32_t ownedSums[CLASSIC_DOMAIN_MAX_COUNTS];    // the owned views' totals
	int32_t fallbackSums[CLASSIC_DOMAIN_MAX_COUNTS]; // the declined views' totals
	int32_t mismatches; // fallbacks with the domain's backend-coverage-mismatch reason
	int32_t duplicate;  // reports for a view whose state was no longer pending
	int32_t untracked;  // reports for a view definition without a record this frame
};

// The coverage of one back end, or a static all-zero record for an invalid one.
const classicDomainCoverage_s *ClassicDomain_BackendCoverage(const classicDomainCoverage_s coverage[2],
                                                             int backend);

// The head of every view-stream domain's view record.
struct classicDomainViewHead_s {
	const viewDef_s *view;
	int32_t sceneIndex;
	int32_t kind;
	bool ready;
	int32_t failure; // the domain's failure reason, 0 while ready
	int32_t failureDetail;
	uint64_t hash; // the record's seal, 0 when failed
	classicDomainOwnership_t state[CLASSIC_DOMAIN_NUM_BACKENDS];
	int32_t backendFailure[CLASSIC_DOMAIN_NUM_BACKENDS];
	int32_t backendDetail[CLASSIC_DOMAIN_NUM_BACKENDS];
	int32_t reported[CLASSIC_DOMAIN_NUM_BACKENDS][CLASSIC_DOMAIN_MAX_COUNTS]; // counts of the ownership claim
};

/*
	A view-stream domain as the shared frame sees it: where its pool and statistics live, its
	reasons, and the callbacks that hold its own rules. Pointers point into the domain's static
	state; ctx is handed back to every callback.
*/
struct classicDomainViewStream_s {
	void *ctx;

	// The view pool: the first record's head, and the distance in bytes between records' heads.
	classicDomainViewHead_s *views;
	size_t viewStride;
	int32_t *numViews;

	// The statistics the shared frame fills.
	classicDomainStatsHead_s *head;
	int32_t *scenes;         // scenes in the packet frame
	int32_t *considered;     // view records considered
	int32_t *consideredKind; // per kind, numKinds entries (may be null)
	int32_t numKinds;
	int32_t *readyViews;
	int32_t *fallbackViews;
	int32_t *failureCounts; // indexed by failure reason, numFailures entries
	int32_t numFailures;
	uint64_t *frameHash;
	char *status; // CLASSIC_DOMAIN_STATUS_SIZE bytes
	classicDomainCoverage_s *coverage; // two, GL and Vulkan

	// The domain's reasons.
	int32_t poolOverflowReason;
	int32_t backendNotReadyReason;
	int32_t backendMismatchReason;
	int32_t backendRejectedReason;
	bool (*isOverflowReason)(void *ctx, int reason); // packet, table or pool overflow

	// Number of work counts of a claim (at most CLASSIC_DOMAIN_MAX_COUNTS).
	int32_t numCounts;

	// Zeroes the domain's own state (its child pools and totals); the shared frame clears the rest.
	void (*resetDomain)(void *ctx);
	// The kind (0 .. numKinds-1) of an eligible scene, or -1 to skip it.
	int (*eligibleKind)(void *ctx, const kaScenePacketFrame *frame, const scenePacket_s &scene, int sceneIndex);
	// Zeroes the domain's part of a new record (all counts 0, all indices -1).
	void (*initView)(void *ctx, classicDomainViewHead_s *view);
	// Prepares a record: seals it (ready, hash) and answers true, or fails it through ClassicDomain_FailView.
	bool (*prepareView)(void *ctx, classicDomainViewHead_s *view, const kaScenePacketFrame *frame,
	                    const scenePacket_s &scene);
	// Clears the child ranges of a failed record (first -1, counts 0).
	void (*clearChildren)(void *ctx, classicDomainViewHead_s *view);
	// The record's prepared work counts (numCounts values), compared with a claim and summed.
	void (*viewCounts)(void *ctx, const classicDomainViewHead_s *view, int32_t *counts);
	// The detail of a coverage-mismatch fallback from the reported and the prepared counts (numCounts
	// each); null: the first reported count.
	int (*mismatchDetail)(void *ctx, const int32_t *reported, const int32_t *prepared);
};

// The scenes a preparation walks: a packet frame's, or any list of scene records.
struct classicDomainSceneSource_s {
	const kaScenePacketFrame *frame; // handed to the callbacks (may be null)
	const scenePacket_s *scenes;
	int32_t numScenes;
	bool overflow; // the packet frame overflowed
};
classicDomainSceneSource_s ClassicDomain_SceneSource(const kaScenePacketFrame &frame);

// Empties the pool, zeroes the statistics and sets the status text ("empty", or the domain's own).
void ClassicDomain_ResetFrame(const classicDomainViewStream_s &d, const char *resetStatus = "empty");
// Reset, then one record per eligible view definition, the frame hash and the final status.
void ClassicDomain_PrepareFrame(const classicDomainViewStream_s &d, const classicDomainSceneSource_s &scenes);
void ClassicDomain_PrepareFrame(const classicDomainViewStream_s &d, const kaScenePacketFrame &frame);
// Fails a record with one reason and detail.
void ClassicDomain_FailView(const classicDomainViewStream_s &d, classicDomainViewHead_s *view, int reason, int detail);

// The frame hash over the scene count, the considered counts and every view's identity and outcome.
uint64_t ClassicDomain_FrameHash(const classicDomainViewStream_s &d);

// Lookups: linear, first match wins.
const classicDomainViewHead_s *ClassicDomain_ViewByIndex(const classicDomainViewStream_s &d, int index);
const classicDomainViewHead_s *ClassicDomain_ViewForScenePacket(const classicDomainViewStream_s &d, int sceneIndex);
const classicDomainViewHead_s *ClassicDomain_FindView(const classicDomainViewStream_s &d, const viewDef_s *view);
// The index of a record in its pool, or -1 when it does not lie inside the pool below the count in use.
int ClassicDomain_ViewIndex(const classicDomainViewStream_s &d, const classicDomainViewHead_s *view);

// How a claim for a view whose state for the back end is already set answers (it always counts as
// a duplicate): true when the view is owned and the counts equal the first claim's, or never true.
enum classicDomainRepeatClaim_t : int32_t {
	CLASSIC_DOMAIN_REPEAT_TRUE_WHEN_SAME = 0,
	CLASSIC_DOMAIN_REPEAT_FALSE = 1
};
// The ownership protocol: counts are numCounts values the back end drew.
bool ClassicDomain_RecordOwned(const classicDomainViewStream_s &d, const viewDef_s *view, int backend,
                               const int32_t *counts,
                               classicDomainRepeatClaim_t repeat = CLASSIC_DOMAIN_REPEAT_TRUE_WHEN_SAME);
// The fallback protocol (also the fallbacks of RecordOwned).
void ClassicDomain_RecordBackendFallback(const classicDomainViewStream_s &d, const viewDef_s *view, int backend,
                                         int reason, int detail);
// Ready, a valid back end whose state is not fallback; faultBit (1, 2, 4 or 0) selects fault injection.
bool ClassicDomain_ReadyForBackend(const classicDomainViewHead_s *view, int backend, int faultBit);

/*
	The child-accessor bounds rule: a child is given out only when its parent lies inside the parent
	pool below the count in use, the index lies in [0, count), and the parent's range lies inside
	the child pool's count in use.
*/
bool ClassicDomain_ChildInRange(int parentIndex, int parentsInUse, int32_t first, int32_t count, int index,
                                int childrenInUse);
template <typename Parent, typename Child>
const Child *ClassicDomain_Child(const Parent *parents, int parentsInUse, const Parent *parent, int32_t first,
                                 int32_t count, const Child *children, int childrenInUse, int index) {
	if (parents == nullptr || parent == nullptr || children == nullptr || parent < parents) {
		return nullptr;
	}
	const ptrdiff_t parentIndex = parent - parents;
	if (parentIndex >= parentsInUse ||
	    !ClassicDomain_ChildInRange(int(parentIndex), parentsInUse, first, count, index, childrenInUse)) {
		return nullptr;
	}
	return &children[first + index];
}

// Fault injection (r_rendererSharedFaultInject): the domains each bit makes decline.
enum classicDomainFault_t : int32_t {
	CLASSIC_DOMAIN_FAULT_SUBVIEW = 1,
	CLASSIC_DOMAIN_FAULT_SPECIAL_FRAME = 2,
	CLASSIC_DOMAIN_FAULT_CINEMATIC_POST = 4
};
bool ClassicDomain_FaultInjected(int faultBit);

/*
	Texture handles of a domain's own texture table: (generation << 32) | (index + 1), 0 for none.
	The generation advances at every ResetFrame and is never 0, so no handle outlives its frame.
*/
typedef uint64_t classicDomainTextureHandle;
static const int CLASSIC_DOMAIN_MAX_TEXTURES = 8192;

struct classicDomainTextureEntry_s {
	classicDomainTextureHandle handle;
	const kaImage *image;
	uint64_t identityStamp; // the image's load identity when the entry was made
	uint64_t nameHash;
	int32_t textureObject; // -1 not uploaded
	int32_t width, height;
	bool loaded, defaulted, dynamic;
};

// 0 when the generation is 0 or the index lies outside the table.
classicDomainTextureHandle ClassicDomain_EncodeTextureHandle(uint32_t generation, int index);
inline uint32_t ClassicDomain_TextureHandleGeneration(classicDomainTextureHandle handle) {
	return uint32_t(handle >> 32);
}
// The table index, or -1 for a handle without one.
inline int ClassicDomain_TextureHandleIndex(classicDomainTextureHandle handle) {
	return int(uint32_t(handle)) - 1;
}
// The next generation: wraps from 4294967295 to 1, never 0.
inline uint32_t ClassicDomain_NextGeneration(uint32_t generation) {
	return generation == 0xFFFFFFFFu ? 1u : generation + 1u;
}
// The image's current load identity (changes when the image is reloaded).
uint64_t ClassicDomain_ImageIdentityStamp(const kaImage *image);

struct classicDomainTextureTable_s {
	classicDomainTextureEntry_s entries[CLASSIC_DOMAIN_MAX_TEXTURES];
	int32_t numEntries;
	uint32_t generation;

	// Empties the table and advances the generation.
	void ResetFrame();
	// Appends an entry for the image (stamp and handle filled here); 0 when the table is full.
	classicDomainTextureHandle Append(const kaImage *image, uint64_t nameHash, int32_t textureObject, int32_t width,
	                                  int32_t height, bool loaded, bool defaulted, bool dynamic);
	// The entry of a handle of this frame whose image is still the same image, or null.
	const classicDomainTextureEntry_s *Resolve(classicDomainTextureHandle handle) const;
};
