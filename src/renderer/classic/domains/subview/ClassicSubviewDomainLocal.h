#pragma once

#include <cstdint>

#include "renderer/classic/domains/subview/ClassicSubviewDomain.h"

/*
	The subview domain's state and the pieces its units, its self-test and the tests share. Records
	are built by hand through these as well: set the live state's records and count, then resolve the
	nests, seal the records and claim them as a back end would.
*/

struct classicSubviewDomainState_s {
	classicSubviewDomainView_s views[CLASSIC_DOMAIN_MAX_VIEWS];
	int32_t numViews;
	classicSubviewDomainStats_s stats;
};

classicSubviewDomainState_s &R_ClassicSubviewDomain_MutableState();

// A fresh record: all zero, the view and scene index, every index that means "none" -1, subtree 1.
void R_ClassicSubviewDomain_InitView(classicSubviewDomainView_s *record, const viewDef_s *view, int sceneIndex);
// Copies the view definition's semantics into the record (zeros for no view).
void R_ClassicSubviewDomain_CaptureSemantics(classicSubviewDomainView_s *record, const viewDef_s *view);
// Whether the view definition's semantics equal the record's, as 32-bit patterns.
bool R_ClassicSubviewDomain_SemanticsEqual(const classicSubviewDomainView_s &record, const viewDef_s *view);
// Fails a record (the first failure stands) and counts it.
void R_ClassicSubviewDomain_FailView(classicSubviewDomainView_s *record, classicSubviewDomainFailure_t reason,
                                     int detail);
// Parents, roots, depths and subtrees of every record, failing broken nests.
void R_ClassicSubviewDomain_ResolveNestedOwnership();
uint64_t R_ClassicSubviewDomain_HashView(const classicSubviewDomainView_s &record);
// Completes the transaction of a root for a back end: every member owned, or the nest falls back.
bool R_ClassicSubviewDomain_FinalizeTransaction(int root, classicDomainBackend_t backend);

// Records built by hand, as the self-test and the tests do: begin empties the live domain and marks
// it prepared; a ready record takes the view's semantics, super view and subview surface; seal
// resolves the nests and hashes the ready records.
void R_ClassicSubviewDomain_BeginHandBuiltFrame();
// Null when the pool is full.
classicSubviewDomainView_s *R_ClassicSubviewDomain_AddReadyRecord(const viewDef_s *view, int sceneIndex,
                                                                  int parentScene, classicSubviewDomainKind_t kind);
// The capture of a capture-backed record; its type from the image's texture type and the depth flag.
void R_ClassicSubviewDomain_SetCapture(classicSubviewDomainView_s *record, kaImage *image, int x, int y, int width,
                                       int height, int cubeFace, bool depth);
void R_ClassicSubviewDomain_SealHandBuiltFrame();
