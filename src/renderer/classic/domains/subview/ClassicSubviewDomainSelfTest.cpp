// The subview domain's self-test: records built by hand in the live domain, claimed and declined as
// a back end would. It restarts both the subview and the cinematic/post domain's frame.

#include "renderer/classic/domains/subview/ClassicSubviewDomainLocal.h"

#include <cstring>

#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/images/Image.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Leaves the enclosing function with false at the first failed condition, so it fits only
// functions returning bool. The do/while wrapper makes it one statement that needs its own
// semicolon.
#define SUBVIEW_CHECK(condition)                                                                                       \
	do {                                                                                                               \
		if (!(condition)) {                                                                                            \
			return false;                                                                                              \
		}                                                                                                              \
	} while (0)

const classicDomainBackend_t GL = CLASSIC_DOMAIN_GL;
const classicDomainBackend_t VK = CLASSIC_DOMAIN_VULKAN;

// Rebuilds the view from zero, so nothing of an earlier use survives. The super view is kept by
// address and must outlive the view. The clip plane is filled in even when clipPlanes is 0; the
// count alone says whether it applies.
void SelfTestSubview(viewDef_s &view, const viewDef_s *super, int clipPlanes, bool mirrored) {
	view = viewDef_s{};
	view.subview = true;
	view.parentView = super;
	view.request.viewID = 2;
	view.request.time = 1234;
	view.viewportRect = {0, 0, 63, 63, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.numClipPlanes = uint32_t(clipPlanes);
	view.clipPlane = kaPlane(0.0f, 0.0f, 1.0f, -8.0f);
	view.mirrored = mirrored;
}

// Compares a sample from each of the four name functions. It needs no records, so it can run
// before either domain is restarted.
bool SelfTestNames() {
	return std::strcmp(ClassicSubviewDomainKind_Name(CSVK_REMOTE_CAMERA), "remoteCamera") == 0 &&
	       std::strcmp(ClassicSubviewDomainKind_Name(CSVK_DIRECT_MIRROR), "directMirror") == 0 &&
	       std::strcmp(ClassicSubviewDomainCaptureType_Name(CSVC_DEPTH_CUBEMAP), "depthCubemap") == 0 &&
	       std::strcmp(ClassicSubviewDomainFailure_Name(CSVF_UNSUPPORTED_CAPTURE_TARGET), "unsupportedCaptureTarget") == 0 &&
	       std::strcmp(ClassicSubviewDomainFailure_Name(CSVF_BACKEND_NESTING_INCOMPLETE), "backendNestingIncomplete") == 0 &&
	       std::strcmp(ClassicSubviewDomainFailure_Name(CSVF_BACKEND_NESTED_CINEMATIC_POST_INCOMPLETE),
	                   "backendNestedCinematicPostIncomplete") == 0 &&
	       std::strcmp(ClassicSubviewDomainBackend_Name(VK), "Vulkan") == 0;
}

// A lone remote camera captured into a depth cube map.
bool SelfTestCapture(const viewDef_s &parent) {
	kaImage image("_subviewSelfTestDepthCube");
	image.opts.textureType = TT_CUBIC;
	image.opts.format = FMT_DEPTH;
	viewDef_s remote;
	SelfTestSubview(remote, &parent, 0, false);
	R_ClassicSubviewDomain_BeginHandBuiltFrame();
	classicSubviewDomainView_s *record = R_ClassicSubviewDomain_AddReadyRecord(&remote, 0, 1, CSVK_REMOTE_CAMERA);
	// The capture has to be in the record before sealing, because sealing takes the hash and the
	// hash covers the capture.
	R_ClassicSubviewDomain_SetCapture(record, &image, 0, 0, 64, 64, 3, true);
	R_ClassicSubviewDomain_SealHandBuiltFrame();
	SUBVIEW_CHECK(record != nullptr && record->ready && record->captureType == CSVC_DEPTH_CUBEMAP);
	const uint64_t hash = record->hash;
	// A width of 63 instead of 64 must change the hash, and putting 64 back must restore it. The
	// claims below need the restored value too.
	record->captureWidth = 63;
	SUBVIEW_CHECK(R_ClassicSubviewDomain_HashView(*record) != hash);
	record->captureWidth = 64;
	SUBVIEW_CHECK(R_ClassicSubviewDomain_HashView(*record) == hash);

	// The first claim takes the record. The identical second one still returns true but is counted
	// as a duplicate.
	SUBVIEW_CHECK(R_ClassicSubviewDomain_RecordOwned(&remote, GL, &image, 0, 0, 64, 64, 3, true));
	SUBVIEW_CHECK(R_ClassicSubviewDomain_RecordOwned(&remote, GL, &image, 0, 0, 64, 64, 3, true));
	// The claimed width of 63 differs from the recorded 64, so Vulkan is refused and falls back.
	// State is held per back end, so the record stays owned for GL.
	SUBVIEW_CHECK(!R_ClassicSubviewDomain_RecordOwned(&remote, VK, &image, 0, 0, 63, 64, 3, true));
	SUBVIEW_CHECK(record->state[GL] == CLASSIC_DOMAIN_OWNED && record->state[VK] == CLASSIC_DOMAIN_FALLBACK);
	const classicSubviewDomainCoverage_s &gl = *R_ClassicSubviewDomain_BackendCoverage(GL);
	const classicSubviewDomainCoverage_s &vk = *R_ClassicSubviewDomain_BackendCoverage(VK);
	SUBVIEW_CHECK(gl.ownedViews == 1 && gl.ownedCaptureTypes[ClassicSubviewDomain_CaptureTypeSlot(CSVC_DEPTH_CUBEMAP)] == 1);
	SUBVIEW_CHECK(gl.duplicate == 1 && vk.mismatches == 1);
	return true;
}

// A lone direct mirror whose semantics were taken from its view definition.
bool SelfTestDirect(const viewDef_s &parent) {
	viewDef_s mirror;
	SelfTestSubview(mirror, &parent, 1, true);
	R_ClassicSubviewDomain_BeginHandBuiltFrame();
	// The record has scene index 0 and names scene 1 as its parent. No record stands for scene 1,
	// so the mirror forms a nest of its own.
	const classicSubviewDomainView_s *record = R_ClassicSubviewDomain_AddReadyRecord(&mirror, 0, 1, CSVK_DIRECT_MIRROR);
	R_ClassicSubviewDomain_SealHandBuiltFrame();
	SUBVIEW_CHECK(record != nullptr && R_ClassicSubviewDomain_RecordDirectOwned(&mirror, GL));
	return record->state[GL] == CLASSIC_DOMAIN_OWNED && R_ClassicSubviewDomain_ViewSemanticsMatch(record);
}

// Two direct mirrors, the child listed first: one transaction closed by the root.
bool SelfTestNest(const viewDef_s &parent) {
	viewDef_s root;
	viewDef_s child;
	SelfTestSubview(root, &parent, 1, true);
	SelfTestSubview(child, &root, 1, false);
	R_ClassicSubviewDomain_BeginHandBuiltFrame();
	// The child is record 0 and the root record 1. The child's parent scene 1 is the root's scene
	// index, while the root's parent scene 2 has no record, which ends the nest there.
	const classicSubviewDomainView_s *c = R_ClassicSubviewDomain_AddReadyRecord(&child, 0, 1, CSVK_DIRECT_MIRROR);
	const classicSubviewDomainView_s *r = R_ClassicSubviewDomain_AddReadyRecord(&root, 1, 2, CSVK_DIRECT_MIRROR);
	R_ClassicSubviewDomain_SealHandBuiltFrame();
	SUBVIEW_CHECK(c != nullptr && r != nullptr && c->ready && r->ready);
	// Both the child's parent and its root are record 1, one level up. The root's subtree of 2
	// counts itself and the child.
	SUBVIEW_CHECK(c->parentView == 1 && c->root == 1 && c->depth == 1 && r->subtree == 2);
	SUBVIEW_CHECK(R_ClassicSubviewDomain_ReadyForBackend(c, GL));
	// A claimed child is only pending until its root is claimed, and while pending it is no longer
	// ready for that back end.
	SUBVIEW_CHECK(R_ClassicSubviewDomain_RecordDirectOwned(&child, GL) && c->state[GL] == CLASSIC_DOMAIN_PENDING);
	SUBVIEW_CHECK(!R_ClassicSubviewDomain_ReadyForBackend(c, GL));
	// This refers to the live counters, so the later checks through it see the claims made in
	// between.
	const classicSubviewDomainCoverage_s &gl = *R_ClassicSubviewDomain_BackendCoverage(GL);
	SUBVIEW_CHECK(R_ClassicSubviewDomain_RecordDirectOwned(&child, GL) && gl.duplicate == 1);
	// Claiming the root closes the transaction and turns the pending child into an owned one.
	SUBVIEW_CHECK(R_ClassicSubviewDomain_RecordDirectOwned(&root, GL));
	SUBVIEW_CHECK(c->state[GL] == CLASSIC_DOMAIN_OWNED && r->state[GL] == CLASSIC_DOMAIN_OWNED);
	SUBVIEW_CHECK(gl.nestedOwned == 1 && gl.nestedTransactions == 1);

	// On Vulkan the child is claimed first and then the root falls back. The child must follow it,
	// as a nest is owned whole or not at all.
	SUBVIEW_CHECK(R_ClassicSubviewDomain_RecordDirectOwned(&child, VK));
	R_ClassicSubviewDomain_RecordBackendFallback(&root, VK, CSVF_BACKEND_REJECTED, 9);
	const classicSubviewDomainCoverage_s &vk = *R_ClassicSubviewDomain_BackendCoverage(VK);
	SUBVIEW_CHECK(c->state[VK] == CLASSIC_DOMAIN_FALLBACK && r->state[VK] == CLASSIC_DOMAIN_FALLBACK);
	return vk.nestedFallback == 1 && vk.nestedFallbackTransactions == 1;
}

bool SelfTestRun() {
	SUBVIEW_CHECK(SelfTestNames());
	static kaScenePacketFrame empty;
	// The packet is static and lasts between runs, so it is cleared each time. Preparing the
	// cinematic/post domain from it leaves no records of an earlier frame there.
	empty.Clear();
	R_ClassicCinematicPostDomain_ResetFrame();
	R_ClassicCinematicPostDomain_PrepareFrame(empty);
	viewDef_s parent;
	parent.request.viewID = 1;
	// Each test begins its own hand-built frame, so none relies on the records of another. The
	// first failure skips the rest.
	return SelfTestCapture(parent) && SelfTestDirect(parent) && SelfTestNest(parent);
}

#undef SUBVIEW_CHECK

} // namespace

// Both domains are reset whether the test passed or not. The records refer to view definitions
// that were locals of the test functions and are gone by now.
bool RendererClassicSubviewDomain_RunSelfTest() {
	const bool passed = SelfTestRun();
	R_ClassicSubviewDomain_ResetFrame();
	R_ClassicCinematicPostDomain_ResetFrame();
	return passed;
}
