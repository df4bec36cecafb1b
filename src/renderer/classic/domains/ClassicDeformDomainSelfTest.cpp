#include <cstring>

#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/FrontEndRecords.h"

/*
	The deform domain's own check: records it builds by hand (no live state is touched), sealed and
	validated through the same routines the front end and the scene packets use. The materials are
	only compared by address, never read.
*/

namespace {

struct selfTestGeometry_s {
	srfTriangles_s source{};
	srfTriangles_s result{};
	vertCache_s vertexEntry;
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	char vertexBytes[4];
	char materialBytes[2];

	const kaMaterial *Material(int which) const { return reinterpret_cast<const kaMaterial *>(&materialBytes[which]); }
};

// ValidateRecord needs validated set; its answer decides what the flag stays.
void Reseal(classicDeformRecord_s &r) {
	r.semanticHash = R_ClassicDeformDomain_ComputeSemanticHash(r);
	r.validated = true;
	r.validated = R_ClassicDeformDomain_ValidateRecord(r);
}

// A finalized-draw record of one kind with source and result as the geometry holds them.
void Build(selfTestGeometry_s &g, classicDeformKind_t kind, classicDeformOutcome_t outcome, bool separateResult,
           classicDeformRecord_s &r) {
	std::memset(&r, 0, sizeof(r));
	r.role = CDR_FINALIZED_DRAW;
	r.kind = kind;
	r.outcome = outcome;
	r.sourceMaterial = r.resultMaterial = g.Material(0);
	r.sourceMaterialIndex = r.resultMaterialIndex = 5;
	r.sourceMaterialHash = r.resultMaterialHash = R_ClassicDeformDomain_NameHash("selftest/deform");
	r.deformDeclHash = CLASSIC_DEFORM_MISSING_NAME_HASH;
	r.spaceHash = 0x1234;
	r.frameToken = 42;
	R_ClassicDeformDomain_CaptureGeometryState(&g.source, r.source);
	R_ClassicDeformDomain_CaptureGeometryState(separateResult ? &g.result : &g.source, r.result);
	r.registerCount = kind == CDK_MOVE || kind == CDK_FLARE ? 1 : 0;
	for (int i = 0; i < 4; i++) {
		r.registerIndexes[i] = i < int(r.registerCount) ? i : -1;
		r.registerValues[i] = i < int(r.registerCount) ? 1.5f : 0.0f;
	}
	r.flareSize = kind == CDK_FLARE ? 8.0f : 0.0f;
	r.registersValid = true;
	r.completed = true;
	r.recorded = true;
	Reseal(r);
}

// The three identity changes that must each break a sealed output record.
bool IdentityChangesBreak(const classicDeformRecord_s &sealed, const kaMaterial *other) {
	classicDeformRecord_s a = sealed;
	a.resultMaterial = other;
	classicDeformRecord_s b = sealed;
	b.resultMaterialIndex++;
	classicDeformRecord_s c = sealed;
	c.resultMaterialHash ^= 1;
	return !R_ClassicDeformDomain_ValidateRecord(a) && !R_ClassicDeformDomain_ValidateRecord(b) &&
	       !R_ClassicDeformDomain_ValidateRecord(c);
}

} // namespace

bool RendererClassicDeformDomain_RunSelfTest() {
	if (std::strcmp(ClassicDeformRole_Name(2), "interactionReceiver") != 0 ||
	    std::strcmp(ClassicDeformKind_Name(2), "rectsprite") != 0 ||
	    std::strcmp(ClassicDeformOutcome_Name(1), "notApplicable") != 0 ||
	    std::strcmp(ClassicDeformCacheLifetime_Name(2), "frameTemp") != 0) {
		return false;
	}

	selfTestGeometry_s g;
	g.source.numVerts = 4;
	g.source.verts = reinterpret_cast<kaDrawVert *>(g.vertexBytes);
	g.source.numIndexes = 6;
	g.source.indexes = g.indexes;
	g.vertexEntry.bufferName = 7;
	g.vertexEntry.offset = 0;
	g.vertexEntry.size = 256;
	g.vertexEntry.state = VCS_TEMPORARY;
	g.result.numVerts = 4;
	g.result.numIndexes = 6;
	g.result.indexes = g.indexes;
	g.result.vertexCacheEntry = &g.vertexEntry;

	// A completed move: frame-temporary vertices (64 bytes each), client indexes.
	classicDeformRecord_s move;
	Build(g, CDK_MOVE, CDO_COMPLETED, true, move);
	if (!R_ClassicDeformDomain_ValidateRecord(move) || !R_ClassicDeformDomain_HasCompletedOutput(move) ||
	    R_ClassicDeformDomain_IsFailClosed(move) || !IdentityChangesBreak(move, g.Material(1))) {
		return false;
	}
	classicDeformRecord_s moved = move;
	moved.frameToken++;
	moved.result.ambientBuffer++;
	if (R_ClassicDeformDomain_ComputeSemanticHash(moved) != move.semanticHash ||
	    R_ClassicDeformDomain_SameProvenance(move, moved) || !R_ClassicDeformDomain_SameProvenance(move, move)) {
		return false;
	}
	classicDeformRecord_s reg = move;
	reg.registerValues[0] = 2.5f;
	if (R_ClassicDeformDomain_ComputeSemanticHash(reg) == move.semanticHash) {
		return false;
	}

	// An empty flare: no indexes left, client memory only.
	g.result.numVerts = 0;
	g.result.numIndexes = 0;
	g.result.vertexCacheEntry = nullptr;
	classicDeformRecord_s flare;
	Build(g, CDK_FLARE, CDO_EMPTY, true, flare);
	if (!R_ClassicDeformDomain_ValidateRecord(flare) || !R_ClassicDeformDomain_HasEmptyOutput(flare) ||
	    R_ClassicDeformDomain_IsFailClosed(flare) || !IdentityChangesBreak(flare, g.Material(1))) {
		return false;
	}

	// A snapshot in another role, with both states equal.
	classicDeformRecord_s receiver;
	Build(g, CDK_SPRITE, CDO_NOT_APPLICABLE, false, receiver);
	receiver.role = CDR_INTERACTION_RECEIVER;
	receiver.completed = false;
	Reseal(receiver);
	if (!R_ClassicDeformDomain_ValidateRecord(receiver) || R_ClassicDeformDomain_IsFailClosed(receiver)) {
		return false;
	}

	// Outcomes that validate but leave the surface to the classic path.
	const struct {
		classicDeformKind_t kind;
		classicDeformOutcome_t outcome;
	} closed[] = {{CDK_SPRITE, CDO_SKIPPED}, {CDK_SPRITE, CDO_FAILED}, {CDK_PARTICLE, CDO_UNSUPPORTED}};
	for (const auto &c : closed) {
		classicDeformRecord_s r;
		Build(g, c.kind, c.outcome, false, r);
		if (!R_ClassicDeformDomain_ValidateRecord(r) || !R_ClassicDeformDomain_IsFailClosed(r) ||
		    R_ClassicDeformDomain_HasCompletedOutput(r) || R_ClassicDeformDomain_HasEmptyOutput(r)) {
			return false;
		}
	}
	return true;
}
