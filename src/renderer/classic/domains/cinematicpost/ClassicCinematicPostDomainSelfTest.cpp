// The cinematic/post domain's self-test: names, the unprepared answers, the record seal and the
// ownership protocol on a record built by hand in the live domain. It discards the frame's records.

#include <cstring>

#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The first three names sit in the middle of the table, so an entry missing or added before them
// shows up; CCPF_NUM_FAILURES is the first value past the real reasons and must give the
// out-of-range name.
bool CpSelfTestNames() {
	return std::strcmp(ClassicCinematicPostDomainFailure_Name(CCPF_SOURCE_PACKET_MISMATCH), "sourcePacketMismatch") == 0 &&
	       std::strcmp(ClassicCinematicPostDomainFailure_Name(CCPF_CINEMATIC_CLOCK), "cinematicClock") == 0 &&
	       std::strcmp(ClassicCinematicPostDomainFailure_Name(CCPF_SPECIAL_VIEW_TRANSACTION_REJECTED),
	                   "specialViewTransactionRejected") == 0 &&
	       std::strcmp(ClassicCinematicPostDomainFailure_Name(CCPF_NUM_FAILURES), "unknown") == 0;
}

bool CpSelfTestHash() {
	classicCinematicPostDomainView_s v;
	// Zeroes every field, so the base and its copies differ only where the test changes them.
	std::memset(&v, 0, sizeof(v));
	v.nestedRootIndex = -1;
	v.surfaceCount = 3;
	const uint64_t base = R_ClassicCinematicPostDomain_HashView(v);
	// Each copy alters a single field, so a different hash proves that this field is part of the
	// seal.
	classicCinematicPostDomainView_s changed = v;
	changed.cinematicClockMs = 1;
	classicCinematicPostDomainView_s nested = v;
	nested.nested = true;
	return base != R_ClassicCinematicPostDomain_HashView(changed) && base != R_ClassicCinematicPostDomain_HashView(nested);
}

bool CpSelfTestOwnership(const viewDef_s *view) {
	// Needs the reset done by the caller: with no record for the view, both the query and the
	// claim must be refused.
	if (R_ClassicCinematicPostDomain_ReadyForBackend(view, CCPS_AUTHORED_POST, CLASSIC_DOMAIN_GL) ||
	    R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_AUTHORED_POST, CLASSIC_DOMAIN_GL, 3)) {
		return false; // nothing is prepared yet
	}
	R_ClassicCinematicPostDomain_ResetFrame();
	classicCinematicPostDomainState_s &s = rg_classicCinematicPostDomain;
	s.stats.head.prepared = true;
	s.stats.head.valid = true;
	classicCinematicPostDomainView_s &v = s.views[0];
	v.view = view;
	v.nestedRootIndex = -1;
	v.scope = CCPS_AUTHORED_POST;
	v.pass = 0;
	v.firstSurface = 1;
	v.surfaceCount = 3;
	v.passDraws = 3;
	v.ready = true;
	// Sealed last, once every prepared field has its value.
	v.hash = R_ClassicCinematicPostDomain_HashView(v);
	s.numViews = 1;

	// The first GL claim matches the 3 prepared surfaces, the second repeats it and must still
	// succeed, and the Vulkan claim of 2 against 3 must be refused.
	if (!R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_AUTHORED_POST, CLASSIC_DOMAIN_GL, 3) ||
	    !R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_AUTHORED_POST, CLASSIC_DOMAIN_GL, 3) ||
	    R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_AUTHORED_POST, CLASSIC_DOMAIN_VULKAN, 2)) {
		return false;
	}
	// The refused claim and this report together must count as one Vulkan fallback, with the
	// reason given here the one that stays.
	R_ClassicCinematicPostDomain_RecordBackendFallback(view, CCPS_AUTHORED_POST, CLASSIC_DOMAIN_VULKAN,
	                                                   CCPF_BACKEND_REJECTED, 2);
	const classicCinematicPostDomainBackendStats_s &gl = s.stats.backend[CLASSIC_DOMAIN_GL];
	const classicCinematicPostDomainBackendStats_s &vk = s.stats.backend[CLASSIC_DOMAIN_VULKAN];
	return v.state[CLASSIC_DOMAIN_GL] == CLASSIC_DOMAIN_OWNED && v.state[CLASSIC_DOMAIN_VULKAN] == CLASSIC_DOMAIN_FALLBACK &&
	       gl.ownedViews == 1 && gl.ownedSurfaces == 3 && gl.duplicate == 1 && vk.rejected == 1 &&
	       vk.fallbackViews == 1 && v.backendFailure[CLASSIC_DOMAIN_VULKAN] == CCPF_BACKEND_REJECTED &&
	       !R_ClassicCinematicPostDomain_ReadyForBackend(view, CCPS_AUTHORED_POST, CLASSIC_DOMAIN_VULKAN);
}

} // namespace

bool RendererClassicCinematicPostDomain_RunSelfTest() {
	static viewDef_s view;
	R_ClassicCinematicPostDomain_ResetFrame();
	// The ownership test runs last because it alone writes to the live domain.
	const bool ok = CpSelfTestNames() && CpSelfTestHash() && CpSelfTestOwnership(&view);
	// Runs after a failed check too, so no record pointing at the test's view is left behind.
	R_ClassicCinematicPostDomain_ResetFrame();
	return ok;
}
