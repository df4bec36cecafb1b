// The host's image-policy restart and image-recovery leases over a module export and window
// services of the test's own, in process: what each operation checks before the module is called,
// what the guard holds around the call, and which lease survives which change of module.

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/RenderWindowServices.h"
#include "renderer/host/RendererModuleHost.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives the host's image recovery and image policy calls against a fake module whose answers the
// tests script. A call goes from the host's entry point through its guard into a service of the
// fake, which logs its name, notes whether video is held and then succeeds, fails, throws or calls
// back. The fake window services count holds on the video system, so a test can check that holds
// are balanced. The services are plain functions and share their state through globals, which the
// fixture resets before a test and detaches after it. Changing the module epoch between calls
// plays the part of a module being replaced.
const char kAttempt[] = "0123456789abcdef0123456789abcdef";

// Holds both the script of the fake module and the record of what reached it. The defaults
// describe a module that succeeds, so a test sets just the field it wants to go wrong.
struct imageModule_s {
	std::vector<std::string> calls;
	bool result = true;
	// Separate from the result, because a module may hand out a lease and still report failure,
	// which the host then has to cancel.
	bool fillLease = true;
	bool throws = false;
	// The device state a policy restart leaves behind. It is independent of the result, since the
	// host must treat a failure with a running device differently from one without.
	bool leaveRunning = true;
	uint32_t produce = 4;     // what capture reports having written
	uint32_t coldLength = 0;  // what the cold preparation was given
	renderImageRecoveryLease_t cancelled = {};
	std::function<void()> inside; // runs inside every service, as a module calling back would
	bool videoHeldInside = false;
};
imageModule_s moduleImageModule;
// Lets the free functions below reach the fixture's render system, because a function pointer in
// an export table cannot carry an object. It is null outside a test, so the services check it.
FakeRenderSystem *moduleImageRender = nullptr;

// The difference between the two counters is the number of open holds, as long as retaining
// succeeds. A refused retain is counted too, although it needs no release.
struct moduleImageWindowRecord_s {
	int retains = 0;
	int releases = 0;
	bool retainOk = true;
};
moduleImageWindowRecord_s moduleImageWindow;

// Common tail of the fake services. The order matters: the call is logged before anything can go
// wrong, the nested call runs next, and a throw comes after it, so the log shows calls that failed
// as well. The refusal text is written just for a false result with a usable buffer.
bool Service(const char *name, char *detail, int detailSize) {
	moduleImageModule.calls.push_back(name);
	moduleImageModule.videoHeldInside = moduleImageWindow.retains > moduleImageWindow.releases;
	if (moduleImageModule.inside) {
		moduleImageModule.inside();
	}
	if (moduleImageModule.throws) {
		throw std::runtime_error("module failure");
	}
	if (!moduleImageModule.result && detail != nullptr && detailSize > 0) {
		kaStr::Copynz(detail, "module says no", detailSize);
	}
	return moduleImageModule.result;
}
// All three words are non-zero, because a lease with a missing word does not count as complete.
void FillLease(renderImageRecoveryLease_t *lease) {
	if (moduleImageModule.fillLease) {
		lease->words[0] = 11;
		lease->words[1] = 22;
		lease->words[2] = 33;
	}
}
// Fills the lease before running the common tail, so a service that fails or throws has already
// handed one out. The cancellation tests depend on that order. With fillLease off, the lease stays
// as the host passed it.
bool Prepare(uint64_t, uint64_t, const char *, const renderImagePolicy_t *, renderImageRecoveryLease_t *lease,
             char *detail, int detailSize) {
	FillLease(lease);
	return Service("prepare", detail, detailSize);
}
bool PrepareCold(uint64_t, uint64_t, const char *, uint32_t, const char *, uint32_t length,
                 renderImageRecoveryLease_t *lease, char *detail, int detailSize) {
	moduleImageModule.coldLength = length;
	FillLease(lease);
	return Service("cold", detail, detailSize);
}
// Writes no more than the capacity but reports the full amount. With capacity 8 and produce 9 it
// writes 8 bytes and reports 9, which is how the host learns that the record did not fit.
bool Capture(const renderImageRecoveryLease_t *, uint32_t, char *out, uint32_t capacity, uint32_t *length,
             char *detail, int detailSize) {
	std::memset(out, 'r', capacity < moduleImageModule.produce ? capacity : moduleImageModule.produce);
	*length = moduleImageModule.produce;
	return Service("capture", detail, detailSize);
}
// Keeps a copy of the lease, so a test can see that the host cancels the one the module filled in.
bool Cancel(const renderImageRecoveryLease_t *lease, char *detail, int detailSize) {
	moduleImageModule.cancelled = *lease;
	return Service("cancel", detail, detailSize);
}
bool Release(const renderImageRecoveryLease_t *, uint32_t, const renderImagePolicyResult_t *, char *detail,
             int detailSize) {
	return Service("release", detail, detailSize);
}
// Marks the result and sets the device state before the common tail, so both have changed even
// when the service then fails or throws. The host must therefore read the device state after the
// call and not infer it from the return value.
bool RestartPolicy(const renderImagePolicyRequest_t *, renderImagePolicyResult_t *result, char *detail,
                   int detailSize) {
	result->opaque[0] = 77;
	if (moduleImageRender != nullptr) {
		moduleImageRender->openGLRunning = moduleImageModule.leaveRunning;
	}
	return Service("policy", detail, detailSize);
}
// Brings the device up whatever the scripted result is, which ends the state in which a failed
// restart keeps its video hold.
bool InitializeDisplay(const renderWindowRequest_s *, char *detail, int detailSize) {
	if (moduleImageRender != nullptr) {
		moduleImageRender->openGLRunning = true;
	}
	return Service("initialize", detail, detailSize);
}

bool ModuleImageQueryWindow(renderWindowState_s *state) {
	std::memset(state, 0, sizeof(*state));
	return true;
}
bool ModuleImageApplyStrict(const renderWindowRequest_s *, renderWindowState_s *, char *, int) {
	return true;
}
// Counts the attempt before answering, so a refusal also shows up in the counter.
bool ModuleImageRetain() {
	moduleImageWindow.retains++;
	return moduleImageWindow.retainOk;
}
void ReleaseVideo() {
	moduleImageWindow.releases++;
}

// Installs the fake module as the active one, with a running device and working window services.
// The host's state is global, so the fixture saves what it replaces and hands it back afterwards.
class RendererModuleImageTest : public LibTest {
protected:
	void SetUp() override {
		moduleImageModule = imageModule_s();
		moduleImageWindow = moduleImageWindowRecord_s();
		// Saved before InstallExport overwrites the export table inside the same structure; in the
		// other order the fake's functions would remain after the test.
		savedState = rm_state;
		savedRenderSystem = renderSystem;
		savedEpoch = rm_displayModuleEpoch;
		InstallExport();
		rm_state.moduleActive = true;
		rm_state.library = 0;
		// A fixed epoch gives the tests a known number to find in leases and results. The lease
		// cleared next makes sure none from an earlier test can match it.
		rm_displayModuleEpoch = 5;
		RM_ClearImageRecoveryLease();
		moduleImageRender = &fakeRender;
		renderSystem = &fakeRender;
		fakeRender.openGLRunning = true;
		services.QueryWindowState = ModuleImageQueryWindow;
		services.ApplyScreenParmsStrict = ModuleImageApplyStrict;
		services.RetainVideoSystem = ModuleImageRetain;
		services.ReleaseVideoSystem = ReleaseVideo;
		Sys_InstallRenderWindowServices(&services, nullptr);
	}
	void TearDown() override {
		// The pin may still point at the services member of this fixture when a test stops early,
		// so it is dropped before that object goes away.
		rm_displayVideoPin = nullptr;
		Sys_InstallRenderWindowServices(nullptr, nullptr);
		rm_state = savedState;
		renderSystem = savedRenderSystem;
		rm_displayModuleEpoch = savedEpoch;
		rm_imageServiceBusy = false;
		rm_imageServiceFailed = false;
		RM_ClearImageRecoveryLease();
		moduleImageRender = nullptr;
	}
	// Zeroes the table and fills in just the services these tests call. It is separate from SetUp
	// because the reload test needs it again after RM_UnloadModule, to stand for the next module.
	static void InstallExport() {
		std::memset(&rm_state.exportCopy, 0, sizeof(rm_state.exportCopy));
		rm_state.exportCopy.version = RENDER_API_VERSION;
		rm_state.exportCopy.prepareImageRecovery = Prepare;
		rm_state.exportCopy.prepareColdImageRecovery = PrepareCold;
		rm_state.exportCopy.captureImageRecovery = Capture;
		rm_state.exportCopy.cancelImageRecovery = Cancel;
		rm_state.exportCopy.releaseImageRecovery = Release;
		rm_state.exportCopy.restartImagePolicy = RestartPolicy;
		rm_state.exportCopy.initializeDisplay = InitializeDisplay;
		rm_state.exportValid = true;
	}

	// The shortest valid preparation. It writes to the fixture's detail buffer, so a caller can
	// print or compare the reason after a failure.
	bool PrepareLease(rendererImageRecoveryLease_t &lease) {
		const renderImagePolicy_t policy = {};
		return R_RendererModule_PrepareImageRecovery(1, 2, kAttempt, &policy, &lease, detail, sizeof(detail));
	}

	FakeRenderSystem fakeRender;
	renderWindowServices_s services = {};
	rendererModuleState_s savedState;
	kaRenderSystem *savedRenderSystem = nullptr;
	uint64_t savedEpoch = 1;
	char detail[128] = "";
};

// Follows one lease through its life. The host stamps it with the current epoch, accepts any
// number of captures and forgets it once cancelled or released, after which it is refused without
// reaching the module.
TEST_F(RendererModuleImageTest, APreparedLeaseIsCapturedAndEndsOnlyWithItsCancellation) {
	rendererImageRecoveryLease_t lease = {};
	ASSERT_TRUE(PrepareLease(lease)) << detail;
	EXPECT_EQ(lease.epoch, 5u);
	EXPECT_EQ(lease.lease.words[2], 33u);
	EXPECT_TRUE(RM_ImageLeaseMatches(&lease));
	EXPECT_TRUE(moduleImageModule.videoHeldInside);
	// One retain and one release for a single preparation: the hold covers the module call, as the
	// flag noted inside shows, and does not outlast it.
	EXPECT_EQ(moduleImageWindow.retains, 1);
	EXPECT_EQ(moduleImageWindow.releases, 1);

	char out[16];
	std::memset(out, '.', sizeof(out));
	uint32_t length = 0;
	// Captures twice because reading must not use up the lease. The module writes 4 bytes, and the
	// other 12 of the output keep their dots, so the host copies the reported length and not the
	// capacity.
	for (int i = 0; i < 2; i++) {
		ASSERT_TRUE(R_RendererModule_CaptureImageRecovery(&lease, 1, out, sizeof(out), &length, detail,
		                                                  sizeof(detail)))
		    << detail;
	}
	EXPECT_EQ(length, 4u);
	EXPECT_EQ(std::string(out, sizeof(out)), "rrrr............");

	ASSERT_TRUE(R_RendererModule_CancelImageRecovery(&lease, detail, sizeof(detail))) << detail;
	EXPECT_EQ(moduleImageModule.cancelled.words[0], 11u);
	EXPECT_FALSE(RM_ImageLeaseMatches(&lease));
	EXPECT_FALSE(R_RendererModule_CaptureImageRecovery(&lease, 1, out, sizeof(out), &length, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image capture module ownership changed");
	// The refused third capture does not appear in the log: ownership is checked before the module
	// is called.
	EXPECT_EQ(moduleImageModule.calls, (std::vector<std::string>{"prepare", "capture", "capture", "cancel"}));

	// An incomplete lease never matches, even with the right epoch.
	ASSERT_TRUE(PrepareLease(lease));
	rendererImageRecoveryLease_t partial = lease;
	// One zero word is enough to break the match, although the epoch and the other two words are
	// still right.
	partial.lease.words[1] = 0;
	EXPECT_FALSE(RM_ImageLeaseMatches(&partial));
	const rendererImagePolicyResult_t result = {lease.epoch, {}};
	// A completed release ends the lease as a cancellation does. Its result must carry the same
	// epoch as the lease.
	ASSERT_TRUE(R_RendererModule_ReleaseImageRecovery(&lease, 2, &result, detail, sizeof(detail))) << detail;
	EXPECT_FALSE(RM_ImageLeaseMatches(&lease));
}

TEST_F(RendererModuleImageTest, InputsAreRefusedBeforeAnyModuleCall) {
	const renderImagePolicy_t policy = {};
	rendererImageRecoveryLease_t lease = {};
	// The attempt must be exactly 32 characters, as kAttempt is, so 31 and 33 test both sides of
	// the limit.
	const std::string shortAttempt(31, 'a');
	const std::string longAttempt(33, 'a');
	struct Case {
		std::function<bool()> call;
		const char *text;
	};
	// One byte over the limit, so the oversized case has that much real memory behind it. The same
	// buffer later serves for the largest accepted record.
	const std::vector<char> big(RM_IMAGE_RECOVERY_RECORD_MAX + 1, 'x');
	const Case cases[] = {
	    {[&] { return R_RendererModule_PrepareImageRecovery(1, 2, shortAttempt.c_str(), &policy, &lease, detail, 128); },
	     "Invalid image attempt length"},
	    {[&] { return R_RendererModule_PrepareImageRecovery(1, 2, longAttempt.c_str(), &policy, &lease, detail, 128); },
	     "Invalid image attempt length"},
	    {[&] { return R_RendererModule_PrepareImageRecovery(1, 2, kAttempt, nullptr, &lease, detail, 128); },
	     "Image preparation input is required"},
	    {[&] {
		     return R_RendererModule_PrepareColdImageRecovery(1, 2, shortAttempt.c_str(), 1, big.data(), 92, &lease,
		                                                      detail, 128);
	     },
	     "Invalid image attempt length"},
	    {[&] {
		     return R_RendererModule_PrepareColdImageRecovery(1, 2, longAttempt.c_str(), 1, big.data(), 92, &lease,
		                                                      detail, 128);
	     },
	     "Invalid image attempt length"},
	    {[&] {
		     return R_RendererModule_PrepareColdImageRecovery(1, 2, kAttempt, 1, big.data(),
		                                                      RM_IMAGE_RECOVERY_RECORD_MAX + 1, &lease, detail, 128);
	     },
	     "Cold image recovery input exceeds its bound"},
	    {[&] { return R_RendererModule_PrepareColdImageRecovery(1, 2, kAttempt, 1, nullptr, 92, &lease, detail, 128); },
	     "Cold image recovery input exceeds its bound"},
	    {[&] {
		     uint32_t length = 0;
		     // The detail buffer merely serves as a non-null output here. The oversized capacity
		     // is refused before anything is written through it, and also before the empty lease
		     // is looked at.
		     return R_RendererModule_CaptureImageRecovery(&lease, 1, detail, RM_IMAGE_RECOVERY_RECORD_MAX + 1, &length,
		                                                  detail, 128);
	     },
	     "Image capture output is invalid"},
	    {[&] { return R_RendererModule_CancelImageRecovery(nullptr, detail, 128); },
	     "Image cancellation lease is required"},
	    {[&] { return R_RendererModule_ReleaseImageRecovery(&lease, 1, nullptr, detail, 128); },
	     "Completed image release inputs are required"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_FALSE(c.call());
		EXPECT_STREQ(detail, c.text);
	}
	EXPECT_TRUE(moduleImageModule.calls.empty());
	// Bad input is refused before the guard takes its video hold, so there is nothing to release
	// afterwards.
	EXPECT_EQ(moduleImageWindow.retains, 0);

	// Exactly the bound passes on to the module, which gets the whole record.
	ASSERT_TRUE(R_RendererModule_PrepareColdImageRecovery(1, 2, kAttempt, 1, big.data(), RM_IMAGE_RECOVERY_RECORD_MAX,
	                                                      &lease, detail, sizeof(detail)))
	    << detail;
	EXPECT_EQ(moduleImageModule.coldLength, RM_IMAGE_RECOVERY_RECORD_MAX);
}

// A lease is tied to a module's lifetime, not to its kind. The reloaded module has the same
// functions and would accept the words, so the epoch is what tells the two lifetimes apart.
TEST_F(RendererModuleImageTest, ALeaseFromBeforeAnUnloadAndReloadIsRefused) {
	rendererImageRecoveryLease_t lease = {};
	ASSERT_TRUE(PrepareLease(lease));
	ASSERT_TRUE(RM_UnloadModule());
	// The next module of the same kind becomes active under a new epoch.
	InstallExport();
	// Rebuilds by hand what activating a module sets up: the export, the active flag, a later
	// epoch and the render system. The log is cleared so that a call reaching the new module would
	// stand out.
	rm_state.moduleActive = true;
	rm_displayModuleEpoch++;
	renderSystem = &fakeRender;
	moduleImageModule.calls.clear();

	char out[8];
	uint32_t length = 0;
	EXPECT_FALSE(R_RendererModule_CaptureImageRecovery(&lease, 1, out, sizeof(out), &length, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image capture module ownership changed");
	EXPECT_FALSE(R_RendererModule_CancelImageRecovery(&lease, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image cancellation module ownership changed");
	const rendererImagePolicyResult_t result = {lease.epoch, {}};
	EXPECT_FALSE(R_RendererModule_ReleaseImageRecovery(&lease, 1, &result, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Completed image module ownership changed");
	EXPECT_TRUE(moduleImageModule.calls.empty());

	// A result of another lifetime is refused with the current lease as well.
	ASSERT_TRUE(PrepareLease(lease));
	// The lease is current but the result comes from one epoch earlier. Both must match, or the
	// outcome of a restart in another lifetime could be confirmed with a new lease.
	const rendererImagePolicyResult_t stale = {lease.epoch - 1, {}};
	EXPECT_FALSE(R_RendererModule_ReleaseImageRecovery(&lease, 1, &stale, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Completed image module ownership changed");
}

// The guard turns the exception into a false result with its own sentence. Both module calls, the
// preparation and the cancellation that follows, give back their hold, so the counters end equal.
TEST_F(RendererModuleImageTest, AThrowingServiceFailsWithTheBusyFlagClearAndVideoReleased) {
	moduleImageModule.throws = true;
	rendererImageRecoveryLease_t lease = {};
	EXPECT_FALSE(PrepareLease(lease));
	EXPECT_STREQ(detail, "Image recovery service failed or its owner changed");
	EXPECT_FALSE(rm_imageServiceBusy);
	EXPECT_EQ(moduleImageWindow.retains, moduleImageWindow.releases);
	// The lease it filled before throwing is cancelled; that call throws too and is reported alike.
	EXPECT_EQ(moduleImageModule.calls, (std::vector<std::string>{"prepare", "cancel"}));
	EXPECT_FALSE(RM_ImageLeaseMatches(&lease));
}

TEST_F(RendererModuleImageTest, APreparationThatFillsALeaseAndFailsIsCancelled) {
	moduleImageModule.result = false;
	rendererImageRecoveryLease_t lease = {};
	EXPECT_FALSE(PrepareLease(lease));
	// The caller sees the guard's sentence and not the module's "module says no", and the
	// cancellation that follows does not replace it.
	EXPECT_STREQ(detail, "Image recovery service failed or its owner changed");
	EXPECT_EQ(moduleImageModule.calls, (std::vector<std::string>{"prepare", "cancel"}));
	EXPECT_EQ(moduleImageModule.cancelled.words[2], 33u);
	EXPECT_EQ(lease.epoch, 0u); // the caller's lease is untouched

	// Without a filled lease nothing is cancelled.
	moduleImageModule.calls.clear();
	moduleImageModule.fillLease = false;
	EXPECT_FALSE(PrepareLease(lease));
	EXPECT_EQ(moduleImageModule.calls, (std::vector<std::string>{"prepare"}));
}

// The module reports 9 bytes for a capacity of 8 after writing 8 itself. The dots can survive only
// if it writes into a buffer of the host's own, which is copied out after the length has been
// checked. The length stays 1234, and the lease stays valid for another try.
TEST_F(RendererModuleImageTest, ACaptureLongerThanItsCapacityLeavesTheOutputUntouched) {
	rendererImageRecoveryLease_t lease = {};
	ASSERT_TRUE(PrepareLease(lease));
	moduleImageModule.produce = 9;
	char out[8];
	std::memset(out, '.', sizeof(out));
	uint32_t length = 1234;
	EXPECT_FALSE(R_RendererModule_CaptureImageRecovery(&lease, 1, out, sizeof(out), &length, detail, sizeof(detail)));
	EXPECT_EQ(std::string(out, sizeof(out)), "........");
	EXPECT_EQ(length, 1234u);
	EXPECT_TRUE(RM_ImageLeaseMatches(&lease));
}

// A module that calls back into the host from inside an image service: the inner call refuses
// and the outer one fails.
TEST_F(RendererModuleImageTest, ABootUnloadOrSecondImageCallFromInsideFailsTheOuterCall) {
	rendererImageRecoveryLease_t lease = {};
	ASSERT_TRUE(PrepareLease(lease));
	bool innerResult = true;
	char innerDetail[128] = "";
	struct Case {
		const char *name;
		std::function<void()> inner;
		const char *innerText; // empty: the inner call reports nothing
	};
	const Case cases[] = {
	    {"boot", [&] { R_RendererModule_BootEarly(); }, ""},
	    {"unload", [&] { innerResult = RM_UnloadModule(); }, ""},
	    {"devices",
	     [&] {
		     renderDeviceCatalog_t catalog;
		     innerResult = R_RendererModule_QueryRenderingDevices(catalog);
	     },
	     ""},
	    {"capture",
	     [&] {
		     char out[8];
		     uint32_t length = 0;
		     innerResult = R_RendererModule_CaptureImageRecovery(&lease, 1, out, sizeof(out), &length, innerDetail,
		                                                         sizeof(innerDetail));
	     },
	     "Reentrant image recovery service"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Cleared before the nested call. Booting returns nothing, so it leaves this value as it
		// is, while the other three store their own refusal over it.
		innerResult = false;
		innerDetail[0] = '\0';
		moduleImageModule.inside = c.inner;
		char out[8];
		uint32_t length = 0;
		EXPECT_FALSE(R_RendererModule_CaptureImageRecovery(&lease, 1, out, sizeof(out), &length, detail, sizeof(detail)));
		// The module's own answer was true, so this failure comes from the nested call alone: the
		// guard notes the attempt and reports it once the outer service returns.
		EXPECT_STREQ(detail, "Image recovery service failed or its owner changed");
		EXPECT_FALSE(innerResult);
		EXPECT_STREQ(innerDetail, c.innerText);
		// The nested unload must not take effect, because the module's code is still running
		// further up the call stack.
		EXPECT_TRUE(rm_state.moduleActive);
		EXPECT_FALSE(rm_imageServiceBusy);
	}
	// Removes the callback before the last capture, which must succeed: the mark left by a nested
	// call applies to one outer call and not to those after it.
	moduleImageModule.inside = nullptr;
	char out[8];
	uint32_t length = 0;
	EXPECT_TRUE(R_RendererModule_CaptureImageRecovery(&lease, 1, out, sizeof(out), &length, detail, sizeof(detail)));
}

// Window services are checked before video is retained, and both before the module is called.
// Neither refusal may leave the busy flag set, or later image calls would be taken for nested
// ones.
TEST_F(RendererModuleImageTest, TheGuardRefusesWithoutWindowServicesOrVideo) {
	rendererImageRecoveryLease_t lease = {};
	Sys_InstallRenderWindowServices(nullptr, nullptr);
	EXPECT_FALSE(PrepareLease(lease));
	EXPECT_STREQ(detail, "Checked image recovery services are unavailable");
	Sys_InstallRenderWindowServices(&services, nullptr);
	moduleImageWindow.retainOk = false;
	EXPECT_FALSE(PrepareLease(lease));
	EXPECT_STREQ(detail, "Cannot retain video for image recovery");
	EXPECT_TRUE(moduleImageModule.calls.empty());
	EXPECT_FALSE(rm_imageServiceBusy);
}

// Without a lease the words stay zero, which the restart takes as a request that carries no
// preparation.
renderImagePolicyRequest_t PolicyRequest(const rendererImageRecoveryLease_t *lease) {
	renderImagePolicyRequest_t request = {};
	if (lease != nullptr) {
		request.lease = lease->lease;
	}
	return request;
}

// Follows the video hold across calls. Success releases it, a failure with the device down keeps
// it pinned, and the next call that gets the device running gives it back.
TEST_F(RendererModuleImageTest, ThePolicyRestartChecksItsLeaseAndSharesTheVideoHold) {
	rendererImagePolicyResult_t result = {};
	renderImagePolicyRequest_t request = PolicyRequest(nullptr);
	ASSERT_TRUE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail))) << detail;
	EXPECT_EQ(result.epoch, 5u);
	EXPECT_EQ(result.result.opaque[0], 77u);
	EXPECT_EQ(rm_displayVideoPin, nullptr);
	EXPECT_EQ(moduleImageWindow.releases, 1);

	// A carried lease must be the one this lifetime issued.
	rendererImageRecoveryLease_t lease = {};
	ASSERT_TRUE(PrepareLease(lease));
	request = PolicyRequest(&lease);
	// Changes the first word and keeps the third, so the request still counts as carrying a lease
	// but no longer matches the issued one.
	request.lease.words[0] = 99;
	EXPECT_FALSE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "image preparation belongs to another module lifetime");
	request = PolicyRequest(&lease);
	EXPECT_TRUE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail))) << detail;
	// Only a third word makes it a lease.
	request.lease.words[0] = 99;
	request.lease.words[2] = 0;
	EXPECT_TRUE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail))) << detail;

	// A restart that leaves the device down keeps the hold; the initial display uses it and
	// releases it, and no call retains a second time.
	moduleImageModule.calls.clear();
	moduleImageModule.result = false;
	moduleImageModule.leaveRunning = false;
	// A baseline for the counts below: the two failed restarts and the display initialization
	// together may add one retain, because the later calls reuse the pinned hold.
	const int retains = moduleImageWindow.retains;
	// A recognisable pattern shows that a failed restart leaves the caller's result alone,
	// although the module has already written 77 into the result it was given.
	std::memset(&result, 0xab, sizeof(result));
	EXPECT_FALSE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "module says no");
	EXPECT_EQ(result.epoch, 0xababababababababull);
	EXPECT_EQ(rm_displayVideoPin, &services);
	EXPECT_FALSE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail)));
	EXPECT_EQ(moduleImageWindow.retains, retains + 1);
	moduleImageModule.result = true;
	renderWindowRequest_s display = {};
	// The display initialization finds the hold already pinned, uses it and releases it once the
	// device is up, which balances the counters again.
	ASSERT_TRUE(R_RendererModule_TryInitializeDisplay(&display, detail, sizeof(detail))) << detail;
	EXPECT_EQ(moduleImageWindow.retains, retains + 1);
	EXPECT_EQ(rm_displayVideoPin, nullptr);
	EXPECT_EQ(moduleImageWindow.retains, moduleImageWindow.releases);

	// A failure that leaves the device running releases at once.
	moduleImageModule.result = false;
	moduleImageModule.leaveRunning = true;
	EXPECT_FALSE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail)));
	EXPECT_EQ(rm_displayVideoPin, nullptr);
	EXPECT_EQ(moduleImageWindow.retains, moduleImageWindow.releases);
}

// The conditions pile up as the test goes on, which pins the order of the checks. The missing
// policy service is reported while retaining would fail too, and the missing window services are
// reported ahead of both.
TEST_F(RendererModuleImageTest, ThePolicyRestartRefusesWithItsSentences) {
	rendererImagePolicyResult_t result = {};
	const renderImagePolicyRequest_t request = PolicyRequest(nullptr);
	EXPECT_FALSE(R_RendererModule_TryImagePolicyRestart(nullptr, &result, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "image policy request and output are required");
	// Set by hand to look like a call in progress. The refused call marks the running one as
	// failed but leaves the busy flag alone, since that belongs to the call that set it.
	rm_imageServiceBusy = true;
	EXPECT_FALSE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "image policy service is already active");
	EXPECT_TRUE(rm_imageServiceFailed);
	EXPECT_TRUE(rm_imageServiceBusy);
	rm_imageServiceBusy = false;
	moduleImageWindow.retainOk = false;
	EXPECT_FALSE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "cannot retain the active video subsystem");
	EXPECT_FALSE(rm_imageServiceBusy);
	rm_state.exportCopy.restartImagePolicy = nullptr;
	EXPECT_FALSE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "renderer has no checked image policy service");
	Sys_InstallRenderWindowServices(nullptr, nullptr);
	EXPECT_FALSE(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "strict image policy services are unavailable");
	EXPECT_TRUE(moduleImageModule.calls.empty());

	// A module exception passes on, with the busy flag clear.
	Sys_InstallRenderWindowServices(&services, nullptr);
	moduleImageWindow.retainOk = true;
	rm_state.exportCopy.restartImagePolicy = RestartPolicy;
	moduleImageModule.throws = true;
	// Unlike the recovery services, whose guard turns an exception into a false result, the policy
	// restart lets it through. Callers have to be ready for it, and the busy flag must be cleared
	// while the exception passes.
	EXPECT_THROW(R_RendererModule_TryImagePolicyRestart(&request, &result, detail, sizeof(detail)), std::runtime_error);
	EXPECT_FALSE(rm_imageServiceBusy);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
