#pragma once

#include <cstdint>

#include "lib/Lib.h"

#include "renderer/modern/executor/ExecutorStats.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/system/packets/ScenePacket.h"

struct viewDef_s;
struct modernGLSubmitCommand_s;
struct renderGraphResourceHandle_s;
struct modernShadowPlannerStats_s;
struct modernShadowLightDescriptor_s;

/*
	Who draws each pass category of a frame: the classic path, the modern path, both or nobody. The
	table is rebuilt every prepared frame (reset at the start, finalised after the modern passes) and
	read by the classic back end while it draws. It fails closed: a category goes to the modern path
	only when everything it needs was proven for the whole frame; otherwise the classic path keeps it
	and the reason stays in the entry. Render thread only.
*/

const int MODERN_GL_PASS_CATEGORIES = 16;
const int MODERN_GL_PASS_OWNERSHIP_REASON = 96;
const int MODERN_GL_PASS_ENTRY_REASON = 64;
// Point lights whose cubes are still pending are remembered up to this many.
const int MODERN_GL_PENDING_POINT_CUBES = 8;

enum modernGLPassOwnerState_t : int32_t {
	MGPO_LEGACY = 0,
	MGPO_MODERN = 1,
	MGPO_MIXED = 2, // the modern pass ran beside the classic one, which still draws
	MGPO_DISABLED = 3,
	MGPO_BLOCKED = 4, // the modern path was asked for the category but could not take it
};

struct modernGLPassOwnershipEntry_s {
	int32_t category;
	modernGLPassOwnerState_t state;
	bool assigned;
	bool modernExecuted;
	bool legacyRuns;
	bool skipArmed;
	bool duplicateHazard; // drawn by the modern path and drawn again by the classic one
	bool droppedByModern; // skipped by the classic path although the modern path did not draw it
	int32_t legacySkips;
	char reason[MODERN_GL_PASS_ENTRY_REASON];
};

struct modernGLPassOwnershipTable_s {
	bool ready;
	bool armed;
	int32_t failClosed;
	char reason[MODERN_GL_PASS_OWNERSHIP_REASON];
	modernGLPassOwnershipEntry_s entries[MODERN_GL_PASS_CATEGORIES];
};

extern modernGLPassOwnershipTable_s rg_modernGLPassOwnership;

enum modernGLVisibilityRejectReason_t : int32_t {
	MGVR_SCISSOR = 0,
	MGVR_FRUSTUM = 1,
	MGVR_SCREEN = 2,
};

// The categories with a classic pass the classic path could leave out.
bool R_ModernGLExecutor_PassCategoryManaged(int category);
const char *R_ModernGLExecutor_PassOwnerStateName(int state);

void R_ModernGLExecutor_ResetPassOwnershipTable(const char *reason);
void R_ModernGLExecutor_SetPassOwnership(renderPassCategory_t category, modernGLPassOwnerState_t state,
                                         bool modernExecuted, bool armSkip, const char *reason);
void R_ModernGLExecutor_RecordLegacyOrBlockedPass(const kaRenderGraph &graph, modernGLExecutorStats_s &stats,
                                                  renderPassCategory_t category, bool blocked, bool sidecar,
                                                  const char *legacyReason, const char *blockedReason);
// Disarms the table. Disarming an armed table means the composition failed after the classic path
// had left phases out: later frames keep every category classic until the executor restarts.
void R_ModernGLExecutor_FailClosedPassOwnership(modernGLExecutorStats_s &stats, const char *reason);
bool R_ModernGLExecutor_CompositionFailed();
void R_ModernGLExecutor_ClearCompositionFailure();
void R_ModernGLExecutor_UpdatePassOwnershipCounts(modernGLExecutorStats_s &stats);
// Writes the frame's first blocker; later writers change nothing.
void R_ModernGLExecutor_SetOwnershipBlocker(modernGLExecutorStats_s &stats, const char *kind, int view, int category,
                                            int index, const char *resource, const char *reason);
void R_ModernGLExecutor_FormatString(char *dest, int size, const char *fmt, ...) KA_PRINTF_FORMAT(3, 4);
void R_ModernGLExecutor_FinalizePassOwnership(const kaRenderGraph &graph, modernGLExecutorStats_s &stats);

// The classic back end's questions, valid from the end of frame preparation until the next frame.
bool R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t category);
bool R_ModernGLExecutor_LegacyPassCanSkipForView(renderPassCategory_t category, const viewDef_s *view);
void R_ModernGLExecutor_RecordLegacyPassSkipped(renderPassCategory_t category);

// The modern visibility test of one submit command; stats may be null.
bool R_ModernGLExecutor_CommandVisibleForModernPath(const modernGLSubmitCommand_s &command,
                                                    modernGLExecutorStats_s *stats, bool gpuPath);
void R_ModernGLExecutor_CountVisibilityReject(modernGLExecutorStats_s *stats, const modernGLSubmitCommand_s &command,
                                              bool gpuPath, modernGLVisibilityRejectReason_t reason);
// The command's scissor rectangle clamped into its view's viewport (x1, y1, x2, y2); false when there
// is none. The effective one also reports whether a light scissor narrowed it.
bool R_ModernGLExecutor_CommandBaseScissor(const modernGLSubmitCommand_s &command, int out[4]);
bool R_ModernGLExecutor_CommandEffectiveScissor(const modernGLSubmitCommand_s &command, int out[4], bool *clipped);

// Where the finalisation reads the frame's physical resources and shadow plan; tests replace entries
// and put the defaults back.
struct modernGLOwnershipSources_s {
	const renderGraphResourceHandle_s *(*findHandle)(const char *name);
	const modernShadowPlannerStats_s &(*plannerStats)();
	int (*numDescriptors)();
	const modernShadowLightDescriptor_s *(*descriptor)(int i);
};
extern modernGLOwnershipSources_s rg_modernGLOwnershipSources;
extern const modernGLOwnershipSources_s modernGLOwnershipSourceDefaults;

// Test hooks: arm the table as a finalisation would have for the categories in the mask (bit k is
// category k: modern, executed, skip-armed), and an observer told every skip the classic path records.
void R_ModernGLExecutor_ArmPassOwnershipForTest(uint32_t categoryMask);
extern void (*rg_modernGLPassSkipObserver)(renderPassCategory_t category);
// Told the reason of every table reset.
extern void (*rg_modernGLPassOwnershipResetObserver)(const char *reason);
