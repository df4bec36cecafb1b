// The module interface's checks, the names and the ladder, the peek at the saved configuration and
// the services a module is given, in process.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "platform/Sys.h"
#include "ui/UserInterfaceManager.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/RendererStartupPhase.h"
#include "support/FakeCommon.h"
#include "vr/VRSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks the host side of the renderer module interface by handing it hand-built export tables,
// config text and service calls, then comparing what comes back. The export tests start from a
// complete table and spoil one part at a time, while the name tests are plain input and output
// tables. The service tests publish records and events through the functions a module would call
// and read them back through the host's queries. Those records, the module epoch and the startup
// phase are process-wide globals, so tests that change them put them back for whatever runs next.
bool SelfTestPasses(char *, int) {
	return true;
}
bool SelfTestFailsSilently(char *, int) {
	return false;
}
// Writes its reason through the size it is given, so the caller's buffer bounds the text. The gate
// is expected to pass this text on unchanged in place of its own fallback sentence.
bool SelfTestFailsWithSummary(char *detail, int size) {
	kaStr::Copynz(detail, "self-test device missing", size);
	return false;
}
// Fills both restartDevice and initializeDisplay, which share this signature. The activation check
// is expected to look at whether the pointers are set, so the answer given here plays no part in
// it.
bool DeviceService(const renderWindowRequest_s *, char *, int) {
	return true;
}
void QueryDisplay(renderDisplayPresentation_t *) {}

// Storage that only lends its address to the export table. No render system object is ever
// constructed in it, so a check that called through the pointer would be undefined behaviour; a
// non-null comparison is all it can support.
alignas(8) unsigned char someRenderSystem[8];

// Builds a table that passes the activation check. Zeroing first leaves the fields not set here
// null, among them diagnostics, which the device gate test relies on. Callers get a fresh copy, so
// spoiling one case cannot leak into the next.
renderExport_s CompleteExport() {
	renderExport_s exp;
	std::memset(&exp, 0, sizeof(exp));
	exp.version = RENDER_API_VERSION;
	exp.backendName = "vulkan";
	exp.renderSystem = reinterpret_cast<kaRenderSystem *>(someRenderSystem);
	exp.restartDevice = DeviceService;
	exp.queryDisplay = QueryDisplay;
	exp.initializeDisplay = DeviceService;
	return exp;
}

// The spoil lambdas capture nothing, which lets them convert to a plain function pointer. The
// reason doubles as the expected verdict: empty text means the table is accepted, and other text
// means it is refused with exactly that sentence.
struct CanRenderCase {
	const char *name;
	void (*spoil)(renderExport_s &);
	const char *reason; // empty: accepted
};

// Pins the order of the checks as well as their texts: version, then backend name, then render
// system, then the three device services. Versions 35 and 37 are both refused, so a newer table is
// no more acceptable than an older one.
TEST(RendererModuleInterfaceTest, TheActivationCheckRefusesWithTheFirstFailingTest) {
	const CanRenderCase cases[] = {
	    {"complete", [](renderExport_s &) {}, ""},
	    {"version 35", [](renderExport_s &e) { e.version = 35; }, "module render API version mismatch"},
	    // The version decides before the name it would also refuse.
	    {"version and name", [](renderExport_s &e) { e.version = 37; e.backendName = nullptr; },
	     "module render API version mismatch"},
	    {"null name", [](renderExport_s &e) { e.backendName = nullptr; }, "module reported no backend name"},
	    {"empty name", [](renderExport_s &e) { e.backendName = ""; }, "module reported no backend name"},
	    // Without a render system, even with every device service.
	    {"diagnostics only", [](renderExport_s &e) { e.renderSystem = nullptr; }, "module is bring-up/diagnostics only"},
	    {"diagnostics only and no devices",
	     [](renderExport_s &e) { e.renderSystem = nullptr; e.restartDevice = nullptr; },
	     "module is bring-up/diagnostics only"},
	    {"no restartDevice", [](renderExport_s &e) { e.restartDevice = nullptr; },
	     "module lacks version 15 device services"},
	    {"no queryDisplay", [](renderExport_s &e) { e.queryDisplay = nullptr; },
	     "module lacks version 15 device services"},
	    {"no initializeDisplay", [](renderExport_s &e) { e.initializeDisplay = nullptr; },
	     "module lacks version 15 device services"},
	};
	for (const CanRenderCase &c : cases) {
		SCOPED_TRACE(c.name);
		renderExport_s exp = CompleteExport();
		c.spoil(exp);
		// The stale text shows that the output is written on success too: the complete table must
		// replace it with an empty string, or a caller could print a reason left over from an
		// earlier attempt.
		const char *reason = "stale";
		EXPECT_EQ(RM_ExportCanRender(&exp, &reason), c.reason[0] == '\0');
		EXPECT_STREQ(reason, c.reason);
	}
	const char *reason = "stale";
	EXPECT_FALSE(RM_ExportCanRender(nullptr, &reason));
	EXPECT_STREQ(reason, "module returned no export table");
}

// A module without diagnostics, or with diagnostics but no self-test, counts as ready. Only a
// self-test that runs and returns false stops the device, and then the detail is never left empty.
TEST(RendererModuleInterfaceTest, TheDeviceGateOnlyStopsAFailingSelfTest) {
	struct Case {
		const char *name;
		bool withDiagnostics;
		bool (*selfTest)(char *, int);
		bool ready;
		const char *detail;
	};
	const Case cases[] = {
	    {"no diagnostics", false, nullptr, true, ""},
	    {"no self-test", true, nullptr, true, ""},
	    {"passing", true, SelfTestPasses, true, ""},
	    {"silent failure", true, SelfTestFailsSilently, false, "no failure detail recorded"},
	    {"failure with summary", true, SelfTestFailsWithSummary, false, "self-test device missing"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Lives for one pass of the loop, longer than the export that points at it. The table
		// holds just a pointer to the diagnostics, so they must outlast the gate call.
		const rendererModuleDiagnostics diagnostics = {nullptr, c.selfTest};
		renderExport_s exp = CompleteExport();
		exp.diagnostics = c.withDiagnostics ? &diagnostics : nullptr;
		char detail[192];
		// Leaves the buffer full and unterminated, so a ready verdict must write an empty string
		// itself. Without that write the string comparison would run into the x characters.
		std::memset(detail, 'x', sizeof(detail));
		EXPECT_EQ(RM_ExportDeviceReady(&exp, detail, sizeof(detail)), c.ready);
		EXPECT_STREQ(detail, c.detail);
	}
	// The fallback text is cut to a small buffer, and no buffer at all is never written.
	const rendererModuleDiagnostics silent = {nullptr, SelfTestFailsSilently};
	renderExport_s exp = CompleteExport();
	exp.diagnostics = &silent;
	// Room for seven characters and the terminator: the fallback "no failure detail recorded" is
	// cut to "no fail".
	char small[8];
	EXPECT_FALSE(RM_ExportDeviceReady(&exp, small, sizeof(small)));
	EXPECT_STREQ(small, "no fail");
	EXPECT_FALSE(RM_ExportDeviceReady(&exp, nullptr, 0));
}

TEST(RendererModuleInterfaceTest, TheImportTableCarriesTheGlobalsAndNothingInItsReservedSlots) {
	renderImport_s import;
	// Fills the table with a non-zero pattern, so a null or zero found later must have been
	// written by RM_BuildImport. A slot it skipped would read as 0xa5 bytes and fail the
	// comparison.
	std::memset(&import, 0xa5, sizeof(import));
	RM_BuildImport(import);
	EXPECT_EQ(import.version, 36);
	int32_t padding;
	// These four bytes follow the version and are copied out by offset, which avoids reading them
	// through a cast pointer. If they were left alone they would hold 0xa5a5a5a5 instead of 0.
	std::memcpy(&padding, reinterpret_cast<const char *>(&import) + 4, sizeof(padding));
	EXPECT_EQ(padding, 0);
	EXPECT_EQ(import.services, &rm_servicesTable);
	for (void *slot : import.reserved) {
		EXPECT_EQ(slot, nullptr);
	}
	EXPECT_EQ(import.sys, sys);
	EXPECT_EQ(import.common, common);
	EXPECT_EQ(import.cvarSystem, cvarSystem);
	EXPECT_EQ(import.cmdSystem, cmdSystem);
	EXPECT_EQ(import.soundSystem, nullptr);
	EXPECT_EQ(import.uiManager, uiManager);
	// The equality above would also hold if both sides were null. This line makes sure that the
	// table carries a real manager.
	EXPECT_NE(import.uiManager, nullptr);
	EXPECT_EQ(import.windowServices, nullptr);
	EXPECT_EQ(rm_servicesTable.TakeFrameInputClocks, &Usercmd_TakeFrameInputClocks);
	EXPECT_EQ(rm_servicesTable.RecordFrameInputToSwap, &Common_RecordFrameInputToSwap);
	EXPECT_EQ(rm_servicesTable.PublishRendererSelection, &RM_Services_PublishRendererSelection);
}

// Matching ignores case and accepts several aliases, but takes the text as a whole: "gl" parses
// while "gl " with a trailing blank does not. Unknown, empty and null names return false and still
// set the output to Vulkan.
TEST(RendererModuleNamesTest, NamesParseToTheirApis) {
	struct Case {
		const char *text;
		rendererModuleApi_t api;
		bool valid;
	};
	const Case cases[] = {
	    {"gl", RENDERER_MODULE_API_GL, true},           {"OpenGL", RENDERER_MODULE_API_GL, true},
	    {"VULKAN", RENDERER_MODULE_API_VULKAN, true},   {"vk", RENDERER_MODULE_API_VULKAN, true},
	    {"Best", RENDERER_MODULE_API_VULKAN, true},     {"gl-module", RENDERER_MODULE_API_GL_MODULE, true},
	    {"gles", RENDERER_MODULE_API_GLES, true},       {"ES", RENDERER_MODULE_API_GLES, true},
	    {"glide", RENDERER_MODULE_API_VULKAN, false},   {"", RENDERER_MODULE_API_VULKAN, false},
	    {nullptr, RENDERER_MODULE_API_VULKAN, false},   {"gl ", RENDERER_MODULE_API_VULKAN, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
		// Starts from GLES, a value no refused name should yield, so the Vulkan default has to be
		// written by the parser even when it returns false.
		rendererModuleApi_t api = RENDERER_MODULE_API_GLES;
		EXPECT_EQ(R_RendererModule_ParseApi(c.text, api), c.valid);
		EXPECT_EQ(api, c.api);
	}
	EXPECT_STREQ(R_RendererModule_ApiName(RENDERER_MODULE_API_GL_MODULE), "gl-module");
	EXPECT_STREQ(R_RendererModule_ApiName(static_cast<rendererModuleApi_t>(7)), "invalid");
}

TEST(RendererModuleNamesTest, BinaryNamesAndLaddersFollowTheApi) {
	char name[64];
	// The return value is the length without the terminator: "renderer-" is 9 characters, "vk" 2
	// and "_x64" 4, giving 15. Callers can compare it with the buffer size to detect a cut, as the
	// short GLES name below shows with 17 against 6.
	EXPECT_EQ(R_RendererModule_BuildBinaryName(RENDERER_MODULE_API_VULKAN, name, sizeof(name)), 15);
	EXPECT_STREQ(name, "renderer-vk_x64");
	R_RendererModule_BuildBinaryName(RENDERER_MODULE_API_GL_MODULE, name, sizeof(name));
	EXPECT_STREQ(name, "renderer-gl_x64");
	R_RendererModule_BuildBinaryNameForArch(RENDERER_MODULE_API_VULKAN, "universal2", name, sizeof(name));
	EXPECT_STREQ(name, "renderer-vk_universal2");
	R_RendererModule_BuildBinaryName(static_cast<rendererModuleApi_t>(-1), name, sizeof(name));
	EXPECT_STREQ(name, "renderer-invalid_x64");
	// A short buffer keeps a terminated head and still reports the whole length.
	char shortName[6];
	EXPECT_EQ(R_RendererModule_BuildBinaryName(RENDERER_MODULE_API_GLES, shortName, sizeof(shortName)), 17);
	EXPECT_STREQ(shortName, "rende");

	// The ladder lists the APIs to try in order, and the return value says how many entries were
	// written. Vulkan is followed by GL, while GL stands alone. The capacity limits the count, so
	// 0 yields 0 even for Vulkan.
	rendererModuleApi_t ladder[2] = {RENDERER_MODULE_API_GLES, RENDERER_MODULE_API_GLES};
	EXPECT_EQ(R_RendererModule_BuildFallbackLadder(RENDERER_MODULE_API_GL, ladder, 2), 1);
	EXPECT_EQ(ladder[0], RENDERER_MODULE_API_GL);
	EXPECT_EQ(R_RendererModule_BuildFallbackLadder(RENDERER_MODULE_API_VULKAN, ladder, 2), 2);
	EXPECT_EQ(ladder[0], RENDERER_MODULE_API_VULKAN);
	EXPECT_EQ(ladder[1], RENDERER_MODULE_API_GL);
	EXPECT_EQ(R_RendererModule_BuildFallbackLadder(RENDERER_MODULE_API_GL_MODULE, ladder, 1), 1);
	EXPECT_EQ(ladder[0], RENDERER_MODULE_API_GL_MODULE);
	EXPECT_EQ(R_RendererModule_BuildFallbackLadder(RENDERER_MODULE_API_VULKAN, ladder, 0), 0);
}

TEST(RendererModuleNamesTest, TheModulePathIsBesideTheProgramEvenWhenNothingIsThere) {
	char path[1024];
	// Resolving builds a path and succeeds without a module file having to exist, so a true result
	// does not mean the module can be loaded. The directory comes from the program's own path, not
	// from the working directory.
	ASSERT_TRUE(RM_ResolveModulePath(RENDERER_MODULE_API_VULKAN, path));
	kaStr expected = Sys_EXEPath();
	expected.StripFilename();
	expected += "/renderer-vk_x64.so";
	EXPECT_STREQ(path, expected.c_str());
}

class RendererConfigPeekTest : public LibTest {};

// The peek reads raw config text without executing it. A match needs set or seta as the first
// token of a line, with the name and value following on that same line. Later matches replace
// earlier ones, and words after the value are ignored. A line that breaks off must not swallow the
// next one, or the "after a broken line" case would miss its gles.
TEST_F(RendererConfigPeekTest, OnlyASetLineNamingTheCVarOnOneLineCounts) {
	struct Case {
		const char *name;
		const char *text;
		bool found;
		const char *value;
	};
	const std::string longValue(80, 'v');
	const std::string longLine = "seta r_renderApi \"" + longValue + "\"\n";
	const Case cases[] = {
	    {"seta", "seta r_renderApi \"vulkan\"\n", true, "vulkan"},
	    {"set, any case", "SET R_RENDERAPI gl", true, "gl"},
	    {"last wins", "seta r_renderApi \"vulkan\"\nseta r_renderApi \"gl\"\n", true, "gl"},
	    {"other cvar", "seta r_renderDevice \"vk\"\nbind x \"seta r_renderApi gl\"\n", false, ""},
	    {"name on the next line", "seta\nr_renderApi gl\n", false, ""},
	    {"value on the next line", "seta r_renderApi\ngl\n", false, ""},
	    {"after a broken line", "seta r_renderApi\nseta r_renderApi \"gles\" trailing words\n", true, "gles"},
	    {"comments", "// seta r_renderApi gl\nseta r_renderApi vk // note\n", true, "vk"},
	    {"not the first token", "echo seta r_renderApi gl\n", false, ""},
	    {"unterminated string", "seta r_renderApi \"gl", false, ""},
	    {"path value", "seta r_renderApi a/b.c:d\n", true, "a/b.c:d"},
	    {"long value cut", longLine.c_str(), true, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		char value[64];
		// Gives the cases that find nothing a defined empty string to compare with.
		std::memset(value, 0, sizeof(value));
		EXPECT_EQ(RM_PeekConfigRendererSettingInText(c.text, static_cast<int>(std::strlen(c.text)), "r_renderApi", value),
		          c.found);
		if (c.value != nullptr) {
			EXPECT_STREQ(value, c.value);
		} else {
			// A 64-byte buffer keeps 63 characters and the terminator, so the 80-character value
			// is cut but still counts as found.
			EXPECT_EQ(std::string(value), longValue.substr(0, 63));
		}
	}
}

// Saves the epoch and resets the publication records around each test, because both are globals
// shared by the whole process.
class RendererModuleServicesTest : public LibTest {
protected:
	void SetUp() override {
		savedEpoch = rm_displayModuleEpoch;
		ClearRecords();
	}
	// The tests leave an exhausted serial behind, which would refuse every later publication in
	// the process.
	void TearDown() override {
		rm_displayModuleEpoch = savedEpoch;
		ClearRecords();
	}
	// A serial of 0 means nothing has been published, so the first publication in a test gets
	// serial 1. Both record kinds are reset, since they count separately.
	static void ClearRecords() {
		rm_rendererSelectionSerial = 0;
		rm_rendererSelectionEpoch = 0;
		rm_lightGridReceiptSerial = 0;
		rm_lightGridReceiptEpoch = 0;
	}

	uint64_t savedEpoch = 1;
};

TEST_F(RendererModuleServicesTest, ASelectionIsQueryableOnlyWithinItsEpoch) {
	rm_displayModuleEpoch = 1; // no module has ever been active
	renderRendererSelection_s selection;
	std::memset(&selection, 'r', sizeof(selection.requested)); // 32 characters, no terminator
	selection.selected = 2;
	selection.automatic = 1;
	selection.fallback = 0;
	selection.promotion = 1;
	selection.uploadKnown = 1;
	selection.uploadStorage = 7;
	selection.uploadFlag = 0;
	Common().developer = true;
	RM_Services_PublishRendererSelection(&selection);

	renderRendererSelection_s out;
	uint64_t serial = 0, epoch = 0;
	ASSERT_TRUE(R_RendererModule_QueryRendererSelection(out, serial, epoch));
	EXPECT_EQ(serial, 1u);
	EXPECT_EQ(epoch, 1u);
	// All 32 bytes of the field were filled, so the stored copy has to give up the last one for a
	// terminator, leaving 31 characters. Without it, printing the record would read past the
	// field.
	EXPECT_EQ(std::string(out.requested), std::string(31, 'r'));
	EXPECT_EQ(out.selected, 2);
	EXPECT_EQ(out.uploadStorage, 7u);
	EXPECT_EQ(Common().Output(), "renderer selection 1: requested \"" + std::string(31, 'r') +
	                                 "\", selected 2, automatic 1, fallback 0, promotion 1, upload 1/7/0\n");

	rm_displayModuleEpoch = 2;
	// Marker values for the refused query: the record still exists but belongs to epoch 1, and the
	// outputs must stay at 99 so a caller cannot mistake old numbers for an answer.
	serial = epoch = 99;
	EXPECT_FALSE(R_RendererModule_QueryRendererSelection(out, serial, epoch));
	EXPECT_EQ(serial, 99u);
	EXPECT_EQ(epoch, 99u);
	RM_Services_PublishRendererSelection(&selection);
	ASSERT_TRUE(R_RendererModule_QueryRendererSelection(out, serial, epoch));
	// The serial keeps counting across epochs, 1 then 2, so two publications stay distinguishable
	// even after a change of module.
	EXPECT_EQ(serial, 2u);
	EXPECT_EQ(epoch, 2u);

	// A null record, epoch 0 and an exhausted serial publish nothing.
	RM_Services_PublishRendererSelection(nullptr);
	rm_displayModuleEpoch = 0;
	RM_Services_PublishRendererSelection(&selection);
	rm_displayModuleEpoch = 2;
	// One more increment would wrap to 0, the value that stands for no publication. The call is
	// refused and the record of epoch 2 stays queryable. Just the two accepted publications have
	// printed a line.
	rm_rendererSelectionSerial = UINT64_MAX;
	RM_Services_PublishRendererSelection(&selection);
	ASSERT_TRUE(R_RendererModule_QueryRendererSelection(out, serial, epoch));
	EXPECT_EQ(serial, UINT64_MAX);
	EXPECT_EQ(Common().prints.size(), 2u);
}

// Before the first receipt the query fails, even with a valid epoch. The byte comparison then
// covers the whole record, and the selection serial staying at 0 shows that the two kinds do not
// share a counter.
TEST_F(RendererModuleServicesTest, ALightGridReceiptIsStoredWholeWithItsOwnSerial) {
	rm_displayModuleEpoch = 5;
	renderLightGridLoadReceipt_s out;
	uint64_t serial = 0, epoch = 0;
	EXPECT_FALSE(R_RendererModule_QueryLightGridLoad(out, serial, epoch));
	const renderLightGridLoadReceipt_s receipt = {42, 1, 4, 9, 8};
	RM_Services_PublishLightGridLoadReceipt(&receipt);
	ASSERT_TRUE(R_RendererModule_QueryLightGridLoad(out, serial, epoch));
	EXPECT_EQ(std::memcmp(&out, &receipt, sizeof(out)), 0);
	EXPECT_EQ(serial, 1u);
	EXPECT_EQ(epoch, 5u);
	EXPECT_EQ(rm_rendererSelectionSerial, 0u);
	EXPECT_TRUE(Common().prints.empty());
}

// With either output missing the call refuses before writing the other, so the token stays 17. A
// caller must pass both and treat false as having no policy.
TEST_F(RendererModuleServicesTest, TheLightGridPolicyNeedsBothOutputs) {
	bool preload = true;
	uint64_t token = 17;
	EXPECT_FALSE(RM_Services_GetLightGridLoadPolicy(&preload, nullptr));
	EXPECT_FALSE(RM_Services_GetLightGridLoadPolicy(nullptr, &token));
	EXPECT_EQ(token, 17u);
	// No committed settings hold a preload decision yet.
	EXPECT_FALSE(RM_Services_GetLightGridLoadPolicy(&preload, &token));
}

// Overrides just the two notifications under test and inherits the rest from the null system. The
// appended text records the order as well as the count.
class RecordingVRSystem : public kaVRSystemNull {
public:
	void RendererStarted() override { events += "started;"; }
	void RendererStopping() override { events += "stopping;"; }
	std::string events;
};

TEST_F(RendererModuleServicesTest, DeviceEventsReachTheVRSystemOnlyForStartAndStop) {
	kaVRSystem *saved = vrSystem;
	RecordingVRSystem recording;
	vrSystem = &recording;
	// Of these five values 1 is the start and 2 the stop; 0, 3 and -1 must be ignored. One entry
	// for each event in the log also rules out duplicates.
	for (int event : {0, 1, 2, 3, -1}) {
		RM_Services_RendererDeviceEvent(event);
	}
	EXPECT_EQ(recording.events, "started;stopping;");
	// Device events can arrive while no VR system exists, so the service has to tolerate null. The
	// saved pointer must be restored before the test returns, because recording is a local object.
	vrSystem = nullptr;
	RM_Services_RendererDeviceEvent(1);
	RM_Services_RendererDeviceEvent(2);
	vrSystem = saved;
	EXPECT_EQ(recording.events, "started;stopping;");
	void *instance = &recording;
	int vkResult = 5;
	EXPECT_FALSE(RM_Services_CreateVulkanInstanceForVR(nullptr, nullptr, &instance, &vkResult));
	EXPECT_FALSE(RM_Services_GetVulkanPhysicalDeviceForVR(nullptr, &instance));
	EXPECT_FALSE(RM_Services_CreateVulkanDeviceForVR(nullptr, nullptr, nullptr, &instance, &vkResult));
}

// In the client the module's stores arrive as device events; the engine's copy is what its crash
// report prints.
TEST_F(RendererModuleServicesTest, AModulesPhaseEventLandsInTheEnginesCopyAndNeverReachesTheVRSystem) {
	kaVRSystem *saved = vrSystem;
	RecordingVRSystem recording;
	vrSystem = &recording;
	RM_Services_RendererDeviceEvent(RENDER_DEVICE_EVENT_STARTUP_PHASE + RENDERER_STARTUP_VERTEX_CACHE_INIT);
	EXPECT_EQ(R_GetRendererStartupPhase(), RENDERER_STARTUP_VERTEX_CACHE_INIT);
	EXPECT_STREQ(R_RendererStartupPhaseSignalName(), "vertexCache.Init");
	RM_Services_RendererDeviceEvent(RENDER_DEVICE_EVENT_STARTUP_PHASE);
	EXPECT_EQ(R_GetRendererStartupPhase(), RENDERER_STARTUP_IDLE);
	RM_Services_RendererDeviceEvent(RENDER_DEVICE_EVENT_STARTUP_PHASE + RENDERER_STARTUP_ARB2_BYPASS_FRAME_TAIL);
	EXPECT_EQ(R_GetRendererStartupPhase(), RENDERER_STARTUP_ARB2_BYPASS_FRAME_TAIL);
	// Just outside the range: not a phase, and no device event either.
	for (int event : {RENDER_DEVICE_EVENT_STARTUP_PHASE - 1,
	                  RENDER_DEVICE_EVENT_STARTUP_PHASE + RENDER_DEVICE_EVENT_STARTUP_PHASE_COUNT}) {
		RM_Services_RendererDeviceEvent(event);
		EXPECT_EQ(R_GetRendererStartupPhase(), RENDERER_STARTUP_ARB2_BYPASS_FRAME_TAIL) << event;
	}
	EXPECT_EQ(recording.events, "");
	EXPECT_TRUE(Common().prints.empty());
	RM_Services_RendererDeviceEvent(RENDER_DEVICE_EVENT_STARTED);
	EXPECT_EQ(recording.events, "started;");
	vrSystem = saved;
	// The phase is a global that outlives the test, so it goes back to idle.
	R_SetRendererStartupPhase(RENDERER_STARTUP_IDLE);
}

// Formatting happens once, into 4095 characters plus a terminator. The warning turns "%s%%s" with
// "w" into "w%s"; passing that result on as a format would make the remaining %s read an argument
// that does not exist.
TEST_F(RendererModuleServicesTest, PrintedTextIsCutTo4095CharactersAndNeverReadAsAFormat) {
	const std::string longText(5000, 'p');
	rm_servicesTable.Printf("%s", longText.c_str());
	rm_servicesTable.Warning("%s%%s", "w");
	ASSERT_EQ(Common().prints.size(), 1u);
	EXPECT_EQ(Common().prints[0], longText.substr(0, 4095));
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "w%s");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
