#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicInteractionDomain.h"

class kaScenePacketFrame;
struct viewDef_s;

/*
	The interaction domain's frame: PrepareFrame builds one record per eligible 3D view of the
	packet frame (ready and sealed, or failed with one reason and rolled back); the back ends then
	claim each view they drew from the records (RecordOwned) or report that they drew it the
	classic way (RecordBackendFallback). Render thread only.
*/

// Resets the domain, then prepares every eligible view of the frame; the frame is only read.
void R_ClassicInteractionDomain_PrepareFrame(const kaScenePacketFrame &frame);

// A back end's claim of a view with the counts it drew; true when the view is now owned by it.
bool R_ClassicInteractionDomain_RecordOwned(const viewDef_s *viewDef, int backend, int32_t drawPrimitives,
                                            int32_t noopPrimitives, int32_t activeCasters, int32_t noopCasters,
                                            int32_t shadowVolumes, int32_t externalVolumes, int32_t shadowMapPasses,
                                            int32_t hybridPasses);
// A back end drew the view the classic way (reason 0: "backendRejected").
void R_ClassicInteractionDomain_RecordBackendFallback(const viewDef_s *viewDef, classicDomainBackend_t backend,
                                                      int failure, int detail);

// The eight counts a claim must match, in the claim's order.
void R_ClassicInteractionDomain_ViewClaimCounts(const classicInteractionDomainView_s *view,
                                                int32_t counts[CLASSIC_INTERACTION_NUM_CLAIM_COUNTS]);
// Rolls the pools back to the view's checkpoint and keeps the error in the failed view.
void R_ClassicInteractionDomain_FailView(classicInteractionDomainView_s *view,
                                         const classicInteractionCheckpoint_s &checkpoint,
                                         const classicInteractionBuildError_s &error);
