// The host's display, device and selection services over a module export and window services of
// the test's own, in process: what each checks, what it holds and what it hands on.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/RenderWindowServices.h"
#include "lib/text/CmdArgs.h"
#include "renderer/host/RendererModuleHost.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Counters show how often the host reached each entry of the export table, and the flags steer
// what the entries answer. By default the module succeeds and leaves a renderer running; SetUp
// assigns a fresh record, so a test sets just what differs.
struct moduleRecord_s {
	int restarts = 0;
	int initializes = 0;
	int transitions = 0;
	int queries = 0;
	int syncs = 0;
	int deviceQueries = 0;
	bool result = true;
	// Copied to the fake renderer on each display service call, whether or not the call succeeds.
	// Together with result this gives four outcomes, such as a failure that leaves the old
	// renderer alive.
	bool leaveRunning = true;
	bool bumpGeneration = false; // every read sees a new device
	uint64_t generation = 7;
	renderDeviceCatalog_t catalog = {};
};
moduleRecord_s module;
// The export table holds plain functions with no object argument, so they reach the fixture's fake
// renderer through this pointer. It is null outside a running test.
FakeRenderSystem *render = nullptr;

// Retains counts attempts, refused ones included, because Retain increments before it answers with
// retainOk.
struct windowRecord_s {
	int retains = 0;
	int releases = 0;
	bool retainOk = true;
};
windowRecord_s window;

// Common body of the three display services. The text is written on failure alone and a success
// leaves the buffer as it was, so an empty detail after a success is the host's doing.
bool ModuleService(const char *what, int &count, char *detail, int detailSize) {
	count++;
	if (render != nullptr) {
		render->openGLRunning = module.leaveRunning;
	}
	if (!module.result && detail != nullptr && detailSize > 0) {
		kaStr::Copynz(detail, what, detailSize);
	}
	return module.result;
}
bool Restart(const renderWindowRequest_s *, char *detail, int size) {
	return ModuleService("module restart failed", module.restarts, detail, size);
}
bool Initialize(const renderWindowRequest_s *, char *detail, int size) {
	return ModuleService("module initialize failed", module.initializes, detail, size);
}
bool Transition(const renderWindowRequest_s *, char *detail, int size) {
	return ModuleService("module transition failed", module.transitions, detail, size);
}
void Query(renderDisplayPresentation_t *p) {
	module.queries++;
	std::memset(p, 0, sizeof(*p));
	// The bump comes before the generation is stored, so starting from 7 successive reads report
	// 8, 9, 10 and no two agree.
	if (module.bumpGeneration) {
		module.generation++;
	}
	p->generation = module.generation;
	p->available = 1;
	p->valid = 3;
}
void Sync() {
	module.syncs++;
}
bool Devices(renderDeviceCatalog_t *catalog) {
	module.deviceQueries++;
	// Copied raw, with whatever count and unterminated text a test put in the record, so any
	// clamping seen by a caller was done by the host.
	std::memcpy(catalog, &module.catalog, sizeof(*catalog));
	return true;
}

// Not part of windowRecord_s, so SetUp's reset misses it and TearDown puts it back.
bool windowHidden = false;
bool QueryWindow(renderWindowState_s *state) {
	std::memset(state, 0, sizeof(*state));
	state->logicalWidth = 640;
	state->logicalHeight = 480;
	state->hidden = windowHidden;
	return true;
}
// Succeeds without touching the state or the buffer, and no test here counts its calls.
bool ApplyStrict(const renderWindowRequest_s *, renderWindowState_s *, char *, int) {
	return true;
}
bool Retain() {
	window.retains++;
	return window.retainOk;
}
void Release() {
	window.releases++;
}

// The tests write straight into the host's globals, so the fixture saves them in SetUp and
// restores them in TearDown. A global that neither method covers must be restored by the test that
// changes it.
class RendererModuleDisplayTest : public LibTest {
protected:
	void SetUp() override {
		// The device list reads r_renderDevice: its record must be this test's, not one an earlier
		// test's cvar system freed.
		kaCVar::RegisterStaticVars();
		module = moduleRecord_s();
		window = windowRecord_s();
		// Must come before the writes below: a copy taken later would make TearDown restore this
		// test's table and fake renderer.
		savedState = rm_state;
		savedRenderSystem = renderSystem;
		savedEpoch = rm_displayModuleEpoch;
		// Entries not assigned below stay null rather than keep a pointer from an earlier state.
		std::memset(&rm_state.exportCopy, 0, sizeof(rm_state.exportCopy));
		rm_state.exportCopy.version = RENDER_API_VERSION;
		rm_state.exportCopy.restartDevice = Restart;
		rm_state.exportCopy.initializeDisplay = Initialize;
		rm_state.exportCopy.transitionDisplay = Transition;
		rm_state.exportCopy.queryDisplay = Query;
		rm_state.exportCopy.syncConfiguration = Sync;
		rm_state.exportCopy.queryRenderingDevices = Devices;
		rm_state.exportValid = true;
		rm_state.moduleActive = true;
		rm_state.activeApi = RENDERER_MODULE_API_GL;
		rm_state.library = 0;
		// Differs from the generation, 7, so a query that mixed up the two numbers would fail the
		// first test.
		rm_displayModuleEpoch = 5;
		render = &fakeRender;
		// The same object as render: what ModuleService writes to openGLRunning is what the host
		// then reads through renderSystem.
		renderSystem = &fakeRender;
		services.QueryWindowState = QueryWindow;
		services.ApplyScreenParmsStrict = ApplyStrict;
		services.RetainVideoSystem = Retain;
		services.ReleaseVideoSystem = Release;
		// The host keeps this address, as the checks of rm_displayVideoPin against it show, so
		// services has to outlive the installation that TearDown ends.
		Sys_InstallRenderWindowServices(&services, nullptr);
		request.windowWidth = 640;
		request.windowHeight = 480;
	}
	void TearDown() override {
		windowHidden = false;
		rm_displayProbeSaved = false;
		// A test may end with the hold still kept. The pin would then point into a destroyed
		// fixture, so it is dropped here without a release call.
		rm_displayVideoPin = nullptr;
		Sys_InstallRenderWindowServices(nullptr, nullptr);
		rm_state = savedState;
		renderSystem = savedRenderSystem;
		rm_displayModuleEpoch = savedEpoch;
		render = nullptr;
		rm_recentDevicesValid = false;
	}

	ScopedConsoleSystems consoles;
	FakeRenderSystem fakeRender;
	renderWindowServices_s services = {};
	renderWindowRequest_s request = {};
	rendererModuleState_s savedState;
	kaRenderSystem *savedRenderSystem = nullptr;
	uint64_t savedEpoch = 1;
};

TEST_F(RendererModuleDisplayTest, AQueryWhoseReadsSeeTwoDevicesLeavesTheRecord) {
	fakeRender.openGLRunning = true;
	fakeRender.videoRestartCount = 4;
	rendererDisplayState_t state;
	ASSERT_TRUE(R_RendererModule_QueryDisplay(&state));
	EXPECT_EQ(state.epoch, 5u);
	EXPECT_EQ(state.presentation.generation, 7u);
	EXPECT_TRUE(state.windowValid);
	EXPECT_EQ(state.window.logicalWidth, 640);
	EXPECT_TRUE(state.rendererReady);
	EXPECT_EQ(state.videoRestarts, 4);

	module.bumpGeneration = true;
	// A fill no real answer would produce, compared bytewise afterwards, so even a partial write
	// by the refused query shows. The copy is made with memcpy so that padding bytes match too.
	std::memset(&state, 0xab, sizeof(state));
	rendererDisplayState_t before;
	std::memcpy(&before, &state, sizeof(state));
	EXPECT_FALSE(R_RendererModule_QueryDisplay(&state));
	EXPECT_EQ(std::memcmp(&state, &before, sizeof(state)), 0);
	// The total for both calls so far, at two reads each: the mismatch is reported, not retried.
	EXPECT_EQ(module.queries, 4);

	EXPECT_FALSE(R_RendererModule_QueryDisplay(nullptr));
	rm_state.exportCopy.queryDisplay = nullptr;
	EXPECT_FALSE(R_RendererModule_QueryDisplay(&state));
}

TEST_F(RendererModuleDisplayTest, AFailedRestartThatLeftTheRendererDownKeepsTheHoldForTheInitialDisplay) {
	module.result = false;
	module.leaveRunning = false;
	char detail[64] = "stale";
	EXPECT_FALSE(R_RendererModule_TryDeviceRestart(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "module restart failed");
	EXPECT_EQ(window.retains, 1);
	EXPECT_EQ(window.releases, 0);
	EXPECT_EQ(rm_displayVideoPin, &services);

	// Without a buffer it behaves alike and writes nothing.
	EXPECT_FALSE(R_RendererModule_TryDeviceRestart(&request, nullptr, 0));
	// The second failing restart finds the hold from the first still pinned and takes no other.
	EXPECT_EQ(window.retains, 1);

	module.result = true;
	module.leaveRunning = true;
	// This can start because the failed restart left openGLRunning false; the host refuses an
	// initial display while a renderer runs.
	ASSERT_TRUE(R_RendererModule_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail;
	EXPECT_STREQ(detail, "");
	EXPECT_EQ(window.retains, 1); // the held one, not a second
	EXPECT_EQ(window.releases, 1);
	EXPECT_EQ(rm_displayVideoPin, nullptr);

	// A failure that leaves the renderer running releases at once; a success too.
	module.result = false;
	// leaveRunning is still true from above, so this failure takes a new hold and gives it back
	// within the call.
	EXPECT_FALSE(R_RendererModule_TryDeviceRestart(&request, detail, sizeof(detail)));
	EXPECT_EQ(window.releases, 2);
	module.result = true;
	EXPECT_TRUE(R_RendererModule_TryDeviceRestart(&request, detail, sizeof(detail)));
	EXPECT_EQ(window.releases, 3);
	EXPECT_EQ(rm_displayVideoPin, nullptr);
}

TEST_F(RendererModuleDisplayTest, EachServiceRefusesWithItsSentence) {
	char detail[128];
	window.retainOk = false;
	EXPECT_FALSE(R_RendererModule_TryDeviceRestart(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "cannot retain the active video subsystem");
	EXPECT_FALSE(R_RendererModule_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "cannot retain the prepared video subsystem");
	window.retainOk = true;

	// The module says it succeeded, yet no renderer runs.
	module.leaveRunning = false;
	EXPECT_FALSE(R_RendererModule_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "initial display service returned without a ready renderer");
	// The module's success does not count without a running renderer, so the hold is kept as after
	// a failed restart.
	EXPECT_EQ(rm_displayVideoPin, &services);
	RM_ReleaseDisplayVideoPin();

	fakeRender.openGLRunning = true;
	EXPECT_FALSE(R_RendererModule_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "strict initial display services are unavailable or the renderer is already running");

	// A transition takes no hold.
	EXPECT_TRUE(R_RendererModule_TryDisplayTransition(&request, detail, sizeof(detail)));
	EXPECT_EQ(module.transitions, 1);
	// Two refused attempts and one granted, all before the transition. The initial display refused
	// for a running renderer never got as far as retaining.
	EXPECT_EQ(window.retains, 3);

	rm_state.exportCopy.restartDevice = nullptr;
	rm_state.exportCopy.transitionDisplay = nullptr;
	rm_state.exportCopy.initializeDisplay = nullptr;
	EXPECT_FALSE(R_RendererModule_TryDeviceRestart(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "active renderer has no recoverable device service");
	EXPECT_FALSE(R_RendererModule_TryDisplayTransition(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "active renderer has no in-place display service");
	// A running renderer is refused with its own sentence, as above, so it has to be down for the
	// missing entry to be the cause.
	fakeRender.openGLRunning = false;
	EXPECT_FALSE(R_RendererModule_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "active renderer has no strict initial display service");

	// Truncated to the buffer, always terminated.
	char small[8];
	EXPECT_FALSE(R_RendererModule_TryDeviceRestart(&request, small, sizeof(small)));
	// Eight bytes hold seven characters and the terminator, so the text stops after the space
	// following the first word.
	EXPECT_STREQ(small, "active ");
}

// As in the dedicated server: no window services at all.
TEST_F(RendererModuleDisplayTest, WithoutWindowServicesEveryServiceIsUnavailable) {
	Sys_InstallRenderWindowServices(nullptr, nullptr);
	char detail[128];
	EXPECT_FALSE(R_RendererModule_TryDeviceRestart(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "strict display services are unavailable");
	EXPECT_FALSE(R_RendererModule_TryDisplayTransition(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "strict display services are unavailable");
	EXPECT_FALSE(R_RendererModule_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "strict initial display services are unavailable or the renderer is already running");
	// The refusals come before the module is reached, so none of its three counters moved.
	EXPECT_EQ(module.restarts + module.transitions + module.initializes, 0);
	rendererDisplayState_t state;
	rm_state.moduleActive = false;
	EXPECT_FALSE(R_RendererModule_QueryDisplay(&state));
	EXPECT_FALSE(R_RendererModule_TryDeviceRestart(nullptr, detail, sizeof(detail)));
}

TEST_F(RendererModuleDisplayTest, SelectionPendingComparesTheApiWithoutCaseAndTheDeviceExactly) {
	kaStr::Copynz(rm_state.requestedName, "vulkan", sizeof(rm_state.requestedName));
	// The fixture does not save this global. The checks below are EXPECT, not ASSERT, so the
	// restoring line is reached even when one fails.
	const kaStr savedPreference = rm_bootDevicePreference;
	rm_bootDevicePreference = "auto";
	EXPECT_FALSE(R_RendererModule_RenderSelectionPending("VULKAN", "auto"));
	EXPECT_TRUE(R_RendererModule_RenderSelectionPending("vulkan", "AUTO"));
	EXPECT_TRUE(R_RendererModule_RenderSelectionPending("gl", "auto"));
	rm_bootDevicePreference = savedPreference;
}

TEST_F(RendererModuleDisplayTest, SyncReachesOnlyAnActiveModule) {
	R_RendererModule_SyncConfiguration();
	EXPECT_EQ(module.syncs, 1);
	// The table entry stays set, so it is the flag alone that stops the second call.
	rm_state.moduleActive = false;
	R_RendererModule_SyncConfiguration();
	EXPECT_EQ(module.syncs, 1);
}

// A module's catalog is handed on only after its count is clamped and every text terminated.
TEST_F(RendererModuleDisplayTest, TheActiveVulkanModulesCatalogIsAskedEveryTimeAndMadeSafe) {
	rm_state.activeApi = RENDERER_MODULE_API_VULKAN;
	// Leaves no terminator in any text field. The count has to be set after this, or the fill
	// would overwrite it.
	std::memset(&module.catalog, 'x', sizeof(module.catalog));
	module.catalog.count = 1000;
	renderDeviceCatalog_t catalog;
	ASSERT_TRUE(R_RendererModule_QueryRenderingDevices(catalog));
	EXPECT_EQ(catalog.count, 32u);
	for (const renderDeviceEntry_t &device : catalog.devices) {
		// Full length less one: the host replaced just the last byte and kept the rest of the
		// text.
		EXPECT_EQ(std::strlen(device.id), sizeof(device.id) - 1);
		EXPECT_EQ(std::strlen(device.name), sizeof(device.name) - 1);
	}
	EXPECT_EQ(std::strlen(catalog.active), sizeof(catalog.active) - 1);
	EXPECT_FALSE(rm_recentDevicesValid);

	// Even with the recent list marked valid, both calls below go to the active module: one query
	// above and two here make three.
	rm_recentDevicesValid = true;
	ASSERT_TRUE(R_RendererModule_RecentRenderingDevices(catalog));
	ASSERT_TRUE(R_RendererModule_RecentRenderingDevices(catalog));
	EXPECT_EQ(module.deviceQueries, 3);

	rm_state.exportCopy.queryRenderingDevices = nullptr;
	EXPECT_FALSE(R_RendererModule_QueryRenderingDevices(catalog));
	// The catalog still held 32 entries from the calls above, so a failed query must clear the
	// count as well as return false.
	EXPECT_EQ(catalog.count, 0u);

	// A query that finds the image service busy fails and records that in rm_imageServiceFailed.
	// TearDown resets neither flag, so the test does so itself.
	rm_imageServiceBusy = true;
	rm_imageServiceFailed = false;
	EXPECT_FALSE(R_RendererModule_QueryRenderingDevices(catalog));
	EXPECT_TRUE(rm_imageServiceFailed);
	rm_imageServiceBusy = false;
	rm_imageServiceFailed = false;
}

// The probe calls the device only with arguments it accepts, for a request saved in this epoch.
TEST_F(RendererModuleDisplayTest, TheDisplayProbeCallsTheDeviceOnlyWithValidArguments) {
	fakeRender.openGLRunning = true;
	windowHidden = true;
	rm_displayProbeSaved = false;
	auto probe = [](const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		R_RendererDisplayProbe_f(args);
	};
	probe("rendererDisplayProbe apply 800 600");
	EXPECT_EQ(module.restarts, 0); // nothing saved yet
	probe("rendererDisplayProbe save");
	// Fatal, because the accepted cases below depend on a saved request.
	ASSERT_TRUE(rm_displayProbeSaved);
	EXPECT_EQ(rm_displayProbeRestore.windowWidth, 640);
	EXPECT_TRUE(rm_displayProbeRestore.hidden);
	struct Case {
		const char *line;
		int restarts;
		int transitions;
	};
	// Sizes 320 by 240 and 16384 by 16384 pass, while a height of 239 or a width of 16385 does
	// not. A third argument of 2, a surplus word, a letter O among digits, a number too large for
	// 32 bits and a capitalised operation are each refused without a device call.
	const Case cases[] = {
	    {"rendererDisplayProbe apply 320 240", 1, 0},       {"rendererDisplayProbe apply 16384 16384 1 16", 1, 0},
	    {"rendererDisplayProbe apply 16385 240", 0, 0},     {"rendererDisplayProbe apply 320 239", 0, 0},
	    {"rendererDisplayProbe apply 640 480 2", 0, 0},     {"rendererDisplayProbe apply 640 480 0 1", 0, 0},
	    {"rendererDisplayProbe apply 640 480 0 0 0", 0, 0}, {"rendererDisplayProbe apply 640", 0, 0},
	    {"rendererDisplayProbe apply 64O 480", 0, 0},       {"rendererDisplayProbe apply 99999999999999 480", 0, 0},
	    {"rendererDisplayProbe transition 640 480 1 8", 0, 1}, {"rendererDisplayProbe restore", 1, 0},
	    {"rendererDisplayProbe missing-display", 1, 0},     {"rendererDisplayProbe restore now", 0, 0},
	    {"rendererDisplayProbe Apply 640 480", 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		module.restarts = 0;
		module.transitions = 0;
		probe(c.line);
		EXPECT_EQ(module.restarts, c.restarts);
		EXPECT_EQ(module.transitions, c.transitions);
	}
	// A saved request belongs to its module epoch.
	module.restarts = 0;
	// The same restore line made one restart in the table above; after the epoch moves on it makes
	// none.
	rm_displayModuleEpoch++;
	probe("rendererDisplayProbe restore");
	EXPECT_EQ(module.restarts, 0);
	// The operation stays one field of the line, whatever was typed.
	probe("rendererDisplayProbe \"report result=1\"");
	// The quoted argument is one token containing a space. Printed with an underscore it cannot
	// pass for a second result field, and the line's own result=0 stays the one a reader finds.
	EXPECT_NE(Common().Output().find("DISPLAY_PROBE operation=report_result=1 result=0 observed=1 "),
	          std::string::npos)
	    << Common().Output();
}

TEST_F(RendererModuleDisplayTest, TheDeviceListPrintsEachEntryOfTheModulesCatalog) {
	rm_state.activeApi = RENDERER_MODULE_API_VULKAN;
	module.catalog.count = 2;
	// 33 is the 32 digits plus the terminator.
	kaStr::Copynz(module.catalog.devices[0].id, "00112233445566778899aabbccddeeff", 33);
	kaStr::Copynz(module.catalog.devices[0].name, "Test GPU", 256);
	module.catalog.devices[0].usable = 1;
	module.catalog.devices[0].preferred = 1;
	// This entry gets no id and no flags, which the list prints as unavailable, 0 and 0.
	kaStr::Copynz(module.catalog.devices[1].name, "Software", 256);
	kaCmdArgs args;
	args.TokenizeString("rendererDevices", false);
	R_RendererDevices_f(args);
	// The preference is read from the cvar at run time, so the check does not depend on its
	// default.
	EXPECT_NE(Common().Output().find(std::string("Rendering devices: count=2 active=OS-managed preference=") +
	                                 r_renderDevice.GetString() +
	                                 "\nRendering device 0: id=00112233445566778899aabbccddeeff usable=1 preferred=1 "
	                                 "name=Test GPU\nRendering device 1: id=unavailable usable=0 preferred=0 "
	                                 "name=Software\n"),
	          std::string::npos)
	    << Common().Output();
	rm_state.exportCopy.queryRenderingDevices = nullptr;
	R_RendererDevices_f(args);
	EXPECT_NE(Common().Output().find("Rendering devices: Vulkan inventory unavailable\n"), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
