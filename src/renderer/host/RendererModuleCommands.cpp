// The module host's console commands: the display probe scripts and testers drive a hidden
// windowed display with, the Vulkan probe, the device list, the font parity self-test and the
// host's own self-test of its selection and checking rules.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/host/RendererModuleHost.h"
#include "ui/FontParity.h"

// Runs the console commands that drive and report a hidden windowed display, and a self-test of
// the module host's rules. A probe call takes a display snapshot, carries out one operation, takes
// a second snapshot and prints one result line whether or not the operation worked. Its save
// operation stores the current window as a request together with the display epoch; the operations
// that change the display start from that request and refuse once the epoch has moved on. The
// self-test feeds hand-built exports to the host's checks, counts the failures and goes on to the
// end.
bool rm_displayProbeSaved = false;
// The epoch at the time of the save. The saved request counts only while this equals
// rm_displayModuleEpoch.
uint64_t rm_displayProbeEpoch = 0;
// Written by ProbeSave alone. The other operations change copies, so a restore can be repeated.
renderWindowRequest_s rm_displayProbeRestore = {};

namespace {

// The helpers receive the detail buffer as a bare pointer, so the buffer in the command and the
// size passed to the host must both be this constant.
const int kProbeDetailSize = 256;

// Digits only, no sign; false for anything else or a value past the largest the probe accepts.
bool ParseProbeNumber(const char *text, int &value) {
	// On any failure value is left as it was.
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	long long parsed = 0;
	for (const char *c = text; *c != '\0'; c++) {
		if (*c < '0' || *c > '9') {
			return false;
		}
		// The limit is tested after each digit, so parsed never gets past 163849 and a long string
		// cannot overflow it. 16384 is accepted, 16385 is not, and 007 gives 7.
		parsed = parsed * 10 + (*c - '0');
		if (parsed > 16384) {
			return false;
		}
	}
	value = static_cast<int>(parsed);
	return true;
}

// The window fields count only when windowValid is set, so that is tested first. The probe acts on
// no visible, fullscreen or minimized window.
bool HiddenWindowedState(const rendererDisplayState_t &state) {
	return state.windowValid && state.window.hidden && !state.window.fullscreen && !state.window.minimized;
}

// The flag alone is not enough: a save from an earlier epoch describes a display that may no
// longer exist.
bool SavedForThisEpoch() {
	return rm_displayProbeSaved && rm_displayProbeEpoch == rm_displayModuleEpoch;
}

bool ProbeSave(const rendererDisplayState_t &state) {
	// Both of the two lowest bits of valid must be set: 7 passes (7 & 3 is 3), 5 does not (5 & 3
	// is 1). A refused save leaves an earlier one untouched.
	if (!state.rendererReady || !HiddenWindowedState(state) || (state.presentation.valid & 3u) != 3u) {
		return false;
	}
	renderWindowRequest_s request;
	// Fields not assigned below reach the host as zero.
	std::memset(&request, 0, sizeof(request));
	// The logical size is saved, not the pixel size; the two can differ on a scaled display.
	request.windowWidth = state.window.logicalWidth;
	request.windowHeight = state.window.logicalHeight;
	request.borderless = state.window.borderless;
	request.hidden = true;
	request.sampleCount = state.presentation.samples;
	request.swapInterval = state.presentation.interval;
	request.displayId = state.window.displayId;
	request.displayIndex = state.window.displayIndex;
	request.absolutePlacement = state.window.positionValid;
	request.x = state.window.x;
	request.y = state.window.y;
	request.maximized = state.window.maximized;
	// Request, epoch and flag are set together, after the last check, so the flag never stands for
	// a half-built request.
	rm_displayProbeRestore = request;
	rm_displayProbeEpoch = rm_displayModuleEpoch;
	rm_displayProbeSaved = true;
	return true;
}

// "apply" and "transition": the saved request with the sizes, interval and samples given.
bool ProbeChange(const kaCmdArgs &args, bool transition, const rendererDisplayState_t &state, char *detail) {
	// A change needs a save from this epoch, so there is always a state to restore afterwards.
	if (!SavedForThisEpoch() || !HiddenWindowedState(state)) {
		return false;
	}
	// Works on a copy so that the saved request stays as it was. Maximized is cleared because a
	// maximized window would not keep the size asked for.
	renderWindowRequest_s request = rm_displayProbeRestore;
	request.maximized = false;
	int width = 0;
	int height = 0;
	// Width must lie in 320 to 16384 and height in 240 to 16384; the upper limit comes from the
	// parser.
	if (!ParseProbeNumber(args.Argv(2), width) || width < 320 || !ParseProbeNumber(args.Argv(3), height) ||
	    height < 240) {
		return false;
	}
	request.windowWidth = width;
	request.windowHeight = height;
	// An interval or sample count that is left out keeps its saved value. One that is given but
	// not accepted fails the whole operation before the host is called.
	if (args.Argc() > 4) {
		int interval = 0;
		// Only 0 and 1 pass, since the parser already refuses a sign.
		if (!ParseProbeNumber(args.Argv(4), interval) || interval > 1) {
			return false;
		}
		request.swapInterval = interval;
	}
	if (args.Argc() > 5) {
		int samples = 0;
		if (!ParseProbeNumber(args.Argv(5), samples) ||
		    (samples != 0 && samples != 2 && samples != 4 && samples != 8 && samples != 16)) {
			return false;
		}
		request.sampleCount = samples;
	}
	// Both paths take the same request; transition only selects which host service carries it out.
	return transition ? R_RendererModule_TryDisplayTransition(&request, detail, kProbeDetailSize)
	                  : R_RendererModule_TryDeviceRestart(&request, detail, kProbeDetailSize);
}

bool ProbeRestore(bool missingDisplay, const rendererDisplayState_t &state, char *detail) {
	// Nothing is restored without a save from the current epoch.
	if (!SavedForThisEpoch()) {
		return false;
	}
	if (!state.windowValid) {
		// Without a window to look at, only a restore of a stopped renderer is safe.
		if (missingDisplay || state.rendererReady) {
			return false;
		}
		return R_RendererModule_TryDeviceRestart(&rm_displayProbeRestore, detail, kProbeDetailSize);
	}
	if (!HiddenWindowedState(state)) {
		// A window that has become visible, fullscreen or minimized since the save is left alone.
		return false;
	}
	renderWindowRequest_s request = rm_displayProbeRestore;
	if (missingDisplay) {
		// Only the id in the copy changes; the saved index and placement stay, and a later restore
		// uses the saved id again.
		request.displayId = 0xffffffffu;
	}
	return R_RendererModule_TryDeviceRestart(&request, detail, kProbeDetailSize);
}

// The operation as typed, kept to one field of the line scripts read.
void ProbeOperationText(const char *operation, char *out, int size) {
	// The text is cut to the buffer first, then spaces, control characters and 0x7f become
	// underscores, so a b is printed as a_b and the line keeps its fields.
	kaStr::Copynz(out, operation, size);
	for (char *c = out; *c != '\0'; c++) {
		// Read as unsigned, because bytes of 0x80 and above could otherwise be negative and be
		// replaced like control characters.
		const unsigned char byte = static_cast<unsigned char>(*c);
		if (byte <= ' ' || byte == 0x7f) {
			*c = '_';
		}
	}
}

void RendererModule_Check(bool passed, int &failures, const char *format, ...) KA_PRINTF_FORMAT(3, 4);
// Formats the message only on failure and returns in either case, so one run reports every broken
// rule.
void RendererModule_Check(bool passed, int &failures, const char *format, ...) {
	if (passed) {
		return;
	}
	char text[256];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	// The finished text is passed as an argument, not as the format, so a percent sign in it is
	// not interpreted again. Messages are cut at 255 characters.
	common->Warning("%s", text);
	failures++;
}

// The self-test's substitutes: device services that always refuse and a display query that does
// nothing, and device self-tests with each kind of answer.
alignas(16) unsigned char selfTestRenderSystem[16];
// Stands in for both restartDevice and initializeDisplay. The activation check is expected to look
// at whether they are set, so the refusal must not matter.
bool SubstituteDeviceService(const renderWindowRequest_s *, char *, int) {
	return false;
}
void SubstituteQueryDisplay(renderDisplayPresentation_t *) {}
bool DeviceReady(char *detail, int detailSize) {
	kaStr::Copynz(detail, "self-test device ready", detailSize);
	return true;
}
bool DeviceMissing(char *detail, int detailSize) {
	kaStr::Copynz(detail, "self-test device missing", detailSize);
	return false;
}
// Leaves detail unwritten, so the host has to supply a reason of its own.
bool DeviceSilent(char *, int) {
	return false;
}

// Both the return value and the parsed api must agree; api is looked at only after a successful
// parse.
bool ParsesAs(const char *text, rendererModuleApi_t expected) {
	rendererModuleApi_t api;
	return R_RendererModule_ParseApi(text, api) && api == expected;
}

} // namespace

// Expects vk and best to mean Vulkan. Parsing, module names, export checks, device gating and the
// import table are tested in turn; the result is true only when none of them failed.
bool RendererModule_RunSelfTest() {
	int failures = 0;
	rendererModuleApi_t api;
	RendererModule_Check(ParsesAs("gl", RENDERER_MODULE_API_GL), failures, "rendererModuleSelfTest: parse 'gl' failed");
	RendererModule_Check(ParsesAs("VULKAN", RENDERER_MODULE_API_VULKAN), failures,
	                     "rendererModuleSelfTest: parse 'VULKAN' failed");
	RendererModule_Check(ParsesAs("vk", RENDERER_MODULE_API_VULKAN), failures,
	                     "rendererModuleSelfTest: parse 'vk' alias failed");
	RendererModule_Check(ParsesAs("best", RENDERER_MODULE_API_VULKAN), failures,
	                     "rendererModuleSelfTest: 'best' must resolve to the platform default");
	// The api is examined although the parse failed: a rejected name must still leave the platform
	// default in it.
	const bool glideParsed = R_RendererModule_ParseApi("glide", api);
	RendererModule_Check(!glideParsed && api == RENDERER_MODULE_API_VULKAN, failures,
	                     "rendererModuleSelfTest: invalid api must be rejected and select the platform default");

	char name[64];
	char expected[64];
	// The architecture is passed as text, so names for another platform can be checked on any
	// machine.
	R_RendererModule_BuildBinaryNameForArch(RENDERER_MODULE_API_VULKAN, "x64", name, sizeof(name));
	std::snprintf(expected, sizeof(expected), "renderer-vk_%s", "x64");
	RendererModule_Check(std::strcmp(name, expected) == 0, failures,
	                     "rendererModuleSelfTest: vulkan module name '%s', expected '%s'", name, expected);
	R_RendererModule_BuildBinaryNameForArch(RENDERER_MODULE_API_GL, "x64", name, sizeof(name));
	std::snprintf(expected, sizeof(expected), "renderer-gl_%s", "x64");
	RendererModule_Check(std::strcmp(name, expected) == 0, failures,
	                     "rendererModuleSelfTest: gl module name '%s', expected '%s'", name, expected);
	R_RendererModule_BuildBinaryNameForArch(RENDERER_MODULE_API_VULKAN, "universal2", name, sizeof(name));
	RendererModule_Check(std::strcmp(name, "renderer-vk_universal2") == 0, failures,
	                     "rendererModuleSelfTest: universal2 vulkan module name '%s', expected "
	                     "'renderer-vk_universal2'",
	                     name);

	renderExport_s exp;
	// The export starts empty and gains one part at a time. Each check depends on the fields set
	// before it, so the order of these steps matters.
	std::memset(&exp, 0, sizeof(exp));
	exp.version = RENDER_API_VERSION;
	exp.backendName = "vulkan";
	RendererModule_Check(!RM_ExportCanRender(&exp, nullptr), failures,
	                     "rendererModuleSelfTest: diagnostics-only export must not be activatable");
	// Only a non-null address is needed here. No render system exists behind it, so nothing may be
	// called through this pointer.
	exp.renderSystem = reinterpret_cast<kaRenderSystem *>(selfTestRenderSystem);
	RendererModule_Check(!RM_ExportCanRender(&exp, nullptr), failures,
	                     "rendererModuleSelfTest: full export without device services must be rejected");
	exp.restartDevice = SubstituteDeviceService;
	exp.queryDisplay = SubstituteQueryDisplay;
	RendererModule_Check(!RM_ExportCanRender(&exp, nullptr), failures,
	                     "rendererModuleSelfTest: full export without strict initial device service must be rejected");
	// The last part that was lacking: the same export that was refused just above must now be
	// accepted.
	exp.initializeDisplay = SubstituteDeviceService;
	RendererModule_Check(RM_ExportCanRender(&exp, nullptr), failures,
	                     "rendererModuleSelfTest: full exports must be activatable with the Phase B8 seam landed");

	char detail[128];
	renderExport_s gated;
	// A zeroed export has no diagnostics at all, which must count as ready.
	std::memset(&gated, 0, sizeof(gated));
	RendererModule_Check(RM_ExportDeviceReady(&gated, detail, sizeof(detail)), failures,
	                     "rendererModuleSelfTest: a module without diagnostics must not be device-gated");
	rendererModuleDiagnostics diagnostics = {nullptr, nullptr};
	// The export holds a pointer to the local struct, so setting deviceSelfTest below changes what
	// the host sees without linking it again.
	gated.diagnostics = &diagnostics;
	RendererModule_Check(RM_ExportDeviceReady(&gated, detail, sizeof(detail)), failures,
	                     "rendererModuleSelfTest: a module without a device self-test must not be device-gated");
	diagnostics.deviceSelfTest = DeviceReady;
	RendererModule_Check(RM_ExportDeviceReady(&gated, detail, sizeof(detail)), failures,
	                     "rendererModuleSelfTest: a passing device self-test must allow activation");
	diagnostics.deviceSelfTest = DeviceMissing;
	// The call also fills detail, which the check then compares with the text DeviceMissing wrote.
	const bool missingRefused = !RM_ExportDeviceReady(&gated, detail, sizeof(detail));
	RendererModule_Check(missingRefused && std::strcmp(detail, "self-test device missing") == 0, failures,
	                     "rendererModuleSelfTest: a failed device self-test must refuse activation and keep its "
	                     "summary");
	diagnostics.deviceSelfTest = DeviceSilent;
	const bool silentRefused = !RM_ExportDeviceReady(&gated, detail, sizeof(detail));
	RendererModule_Check(silentRefused && detail[0] != '\0', failures,
	                     "rendererModuleSelfTest: a device self-test that fails without a summary must still record a "
	                     "reason");

	renderImport_s import;
	RM_BuildImport(import);
	RendererModule_Check(import.version == RENDER_API_VERSION, failures,
	                     "rendererModuleSelfTest: import version must be RENDER_API_VERSION");
	const rm_services *services = import.services;
	// The pointer itself is tested first, so a missing table becomes a failed check and not a
	// crash.
	RendererModule_Check(services != nullptr && services->Sleep != nullptr && services->EnterCriticalSection != nullptr &&
	                         services->LeaveCriticalSection != nullptr && services->IsRenderDocInjected != nullptr,
	                     failures, "rendererModuleSelfTest: v2 service bindings incomplete");
	RendererModule_Check(services != nullptr && services->ResetRenderApiAfterDeviceFailure != nullptr, failures,
	                     "rendererModuleSelfTest: v12 device-failure reset service not bound");
	const void *const interfaces[] = {import.sys,        import.common,   import.cvarSystem,
	                                  import.cmdSystem,  import.fileSystem, import.declManager,
	                                  import.soundSystem, import.session, import.uiManager,
	                                  import.collisionModelManager, import.eventLoop, import.vuz};
	bool complete = true;
	// All twelve pointers share one result, so several missing interfaces count as a single
	// failure.
	for (const void *pointer : interfaces) {
		complete = complete && pointer != nullptr;
	}
	RendererModule_Check(complete, failures, "rendererModuleSelfTest: v2 import interface pointers incomplete");

	if (failures > 0) {
		common->Warning("RendererModule self-test failed: %d failure(s)", failures);
		return false;
	}
	common->Printf("RendererModule self-test passed\n");
	return true;
}

void R_RendererDisplayProbe_f(const kaCmdArgs &args) {
	// Without an argument the command only reports.
	const char *operation = args.Argc() > 1 ? args.Argv(1) : "report";
	rendererDisplayState_t first;
	std::memset(&first, 0, sizeof(first));
	const bool observedFirst = R_RendererModule_QueryDisplay(&first);
	char detail[kProbeDetailSize] = {};
	// Stays false for an unknown operation or a wrong argument count; the result line is printed
	// all the same.
	bool result = false;
	const int argc = args.Argc();
	if (std::strcmp(operation, "report") == 0) {
		result = argc <= 2 && observedFirst;
	} else if (std::strcmp(operation, "save") == 0) {
		result = argc == 2 && observedFirst && ProbeSave(first);
	} else if (std::strcmp(operation, "apply") == 0 || std::strcmp(operation, "transition") == 0) {
		// The count includes the command and the operation: apply 800 600 makes 4, an interval
		// makes 5 and a sample count 6. The first snapshot must have worked, because the helpers
		// judge the window by it.
		result = argc >= 4 && argc <= 6 && observedFirst &&
		         ProbeChange(args, std::strcmp(operation, "transition") == 0, first, detail);
	} else if (std::strcmp(operation, "restore") == 0 || std::strcmp(operation, "missing-display") == 0) {
		result = argc == 2 && observedFirst &&
		         ProbeRestore(std::strcmp(operation, "missing-display") == 0, first, detail);
	}
	// Keeps the text terminated for the print below, whatever was written into the buffer.
	detail[sizeof(detail) - 1] = '\0';

	rendererDisplayState_t second;
	std::memset(&second, 0, sizeof(second));
	// Asked again after the operation so that the line shows its effect. If this query fails, the
	// first snapshot is printed with observed=0; if both failed, the values are zeros.
	const bool observedSecond = R_RendererModule_QueryDisplay(&second);
	rendererDisplayState_t latest;
	std::memset(&latest, 0, sizeof(latest));
	if (observedSecond) {
		latest = second;
	} else if (observedFirst) {
		latest = first;
	}
	char operationText[64];
	// The operation comes from the user and could contain spaces, which would split the line into
	// false fields.
	ProbeOperationText(operation, operationText, sizeof(operationText));
	const renderDisplayPresentation_t &p = latest.presentation;
	const renderWindowState_s &w = latest.window;
	// The 64-bit counters are cast to match %llu, since the type behind uint64_t differs between
	// platforms.
	common->Printf("DISPLAY_PROBE operation=%s result=%d observed=%d epoch=%llu generation=%llu ready=%d window=%d "
	               "available=%u outcome=%u submitted=%llu presented=%llu failures=%llu native=%d restart=%d "
	               "logical=%dx%d pixel=%dx%d display=%u position=%d,%d hidden=%d fullscreen=%d maximized=%d "
	               "samples=%d interval=%d valid=%u\n",
	               operationText, result ? 1 : 0, observedSecond ? 1 : 0, static_cast<unsigned long long>(latest.epoch),
	               static_cast<unsigned long long>(p.generation), latest.rendererReady ? 1 : 0,
	               latest.windowValid ? 1 : 0, p.available, p.outcome, static_cast<unsigned long long>(p.submitted),
	               static_cast<unsigned long long>(p.presented), static_cast<unsigned long long>(p.failures), p.native,
	               latest.videoRestarts, w.logicalWidth, w.logicalHeight, w.pixelWidth, w.pixelHeight, w.displayId, w.x,
	               w.y, w.hidden ? 1 : 0, w.fullscreen ? 1 : 0, w.maximized ? 1 : 0, p.samples, p.interval, p.valid);
	// Printed only when the operation left a text, on a line of its own because it may contain
	// spaces.
	if (detail[0] != '\0') {
		common->Printf("DISPLAY_PROBE_DETAIL %s\n", detail);
	}
}

void R_RendererModuleSelfTest_f(const kaCmdArgs &) {
	// The self-test has already warned about each failed check; this adds the command's own
	// verdict.
	if (!RendererModule_RunSelfTest()) {
		common->Warning("Renderer module self-test failed");
	}
}

void R_RendererVkProbe_f(const kaCmdArgs &args) {
	// The word is compared without regard to case; any other argument is ignored and the probe
	// stays verbose.
	const bool quiet = args.Argc() > 1 && kaStr::Icmp(args.Argv(1), "quiet") == 0;
	R_RendererModule_RunVulkanProbe(!quiet);
}

void R_RendererDevices_f(const kaCmdArgs &) {
	renderDeviceCatalog_t catalog;
	std::memset(&catalog, 0, sizeof(catalog));
	// A failed query ends the command before the catalog is read.
	if (!R_RendererModule_QueryRenderingDevices(catalog)) {
		common->Printf("Rendering devices: Vulkan inventory unavailable\n");
		return;
	}
	common->Printf("Rendering devices: count=%u active=%s preference=%s\n", catalog.count,
	               catalog.active[0] != '\0' ? catalog.active : "OS-managed", r_renderDevice.GetString());
	// The loop stops at the array's capacity even if count is larger; the line above still prints
	// the count as reported.
	for (uint32_t i = 0; i < catalog.count && i < static_cast<uint32_t>(RENDER_DEVICE_CATALOG_MAX); i++) {
		const renderDeviceEntry_t &device = catalog.devices[i];
		// An empty id is printed as unavailable so that the field is never blank.
		common->Printf("Rendering device %u: id=%s usable=%d preferred=%d name=%s\n", i,
		               device.id[0] != '\0' ? device.id : "unavailable", device.usable, device.preferred, device.name);
	}
}

void R_UIFontParitySelfTest_f(const kaCmdArgs &) {
	if (!UI_FontParity_RunSelfTest()) {
		common->Warning("UI font parity self-test failed");
	}
}
