/*
 * Stamps deform records with a role and a frame token, so that a record taken for one frame can be
 * told from another frame's. Beginning a packet frame sets the current token and restarts the
 * packet count; a snapshot then copies a draw surface's record, and validation compares its token.
 * The tokens and the count are plain globals without locking.
 */
#include "renderer/classic/DeformDomain.h"

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/FrontEndRecords.h"

uint64_t r_deformDomainCurrentToken = 0;
uint64_t r_deformDomainBackEndToken = 0;
int r_deformDomainRecordedPackets = 0;

uint64_t R_ClassicDeformDomain_CurrentFrameToken() { return r_deformDomainCurrentToken; }

uint64_t R_ClassicDeformDomain_BackEndFrameToken() { return r_deformDomainBackEndToken; }

void R_ClassicDeformDomain_BeginPacketFrame(uint64_t token) {
	r_deformDomainCurrentToken = token;
	r_deformDomainRecordedPackets = 0;
}

void R_ClassicDeformDomain_SnapshotDrawSurf(const drawSurf_s *surface, int role, uint64_t token,
                                            classicDeformRecord_s &record) {
	// Cleared first, so a null surface yields a record with only role and token set.
	record = classicDeformRecord_s();
	if (surface != nullptr && surface->deformRecord.role != CDR_NONE) {
		record = surface->deformRecord;
	} else if (surface != nullptr) {
		// The address serves as identity only: two snapshots of the same undeformed triangles in
		// one role and frame have the same provenance.
		record.provenanceHash = reinterpret_cast<uintptr_t>(surface->triangles);
		record.outcome = CDO_NOT_APPLICABLE;
	}
	// Overwrites the copied role and token, so a CDR_FINALIZED record snapshotted for CDR_FOG
	// becomes a CDR_FOG one.
	record.role = role;
	record.frameToken = token;
}

bool R_ClassicDeformDomain_ValidateRecordForFrame(const classicDeformRecord_s &record, uint64_t token) {
	return record.role != CDR_NONE && record.frameToken == token;
}

bool R_ClassicDeformDomain_SameProvenance(const classicDeformRecord_s &a, const classicDeformRecord_s &b) {
	// outcome and failClosed are left out: records that differ only there still share provenance.
	return a.provenanceHash == b.provenanceHash && a.role == b.role && a.kind == b.kind &&
	       a.frameToken == b.frameToken;
}

bool R_ClassicDeformDomain_IsFailClosed(const classicDeformRecord_s &record) { return record.failClosed; }

void R_ClassicDeformDomain_RecordPacket(const classicDeformRecord_s & /*record*/) { r_deformDomainRecordedPackets++; }

const char *ClassicDeformRole_Name(int role) {
	static const char *names[] = {"none", "finalized", "interaction", "fog", "shadowVolume", "other"};
	return role >= 0 && role <= 5 ? names[role] : "unknown";
}

const char *ClassicDeformKind_Name(int kind) { return kind == 0 ? "none" : "deform"; }

const char *ClassicDeformOutcome_Name(int outcome) {
	static const char *names[] = {"none", "notApplicable", "skipped", "completed", "empty", "failed", "unsupported"};
	return outcome >= 0 && outcome <= 6 ? names[outcome] : "unknown";
}

void R_ClassicDeformDomain_BeginDrawSurf(drawSurf_s *drawSurf) {
	if (drawSurf != nullptr) {
		drawSurf->deformRecord = classicDeformRecord_s();
	}
}

void R_ClassicDeformDomain_EndDrawSurf(drawSurf_s *) {}

void R_ClassicDeformDomain_RebaseFrameCopy(classicDeformRecord_s &, const srfTriangles_s *, const srfTriangles_s *) {}
