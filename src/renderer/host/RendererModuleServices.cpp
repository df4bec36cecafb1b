// What a renderer module reaches the engine through: the service table of its import table, and
// the host functions the linked-in renderer of the server calls in their place.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/frame/RenderDocHook.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/RendererStartupPhase.h"
#include "ui/settings/SettingsService.h"
#include "vr/VRSystem.h"

// Gives a renderer module plain functions for the engine's console, variables, timing, critical
// sections, VR and start-up phases, gathered in rm_servicesTable. Most entries forward to an
// engine object or to an R_RendererModule_ function, which does the work for both kinds of caller.
// The renderer selection and the light-grid receipt flow the other way and are kept here, each
// with a serial and the module epoch it was published in. Publish stamps them, and Query hands
// them out only while that epoch is current, so an earlier module's report is not taken for the
// present one's.
renderRendererSelection_s rm_rendererSelection;
// Counts accepted records, so the first one gets serial 1. The epoch beside it stays 0 until then,
// which Query reads as nothing published.
uint64_t rm_rendererSelectionSerial = 0;
uint64_t rm_rendererSelectionEpoch = 0;
renderLightGridLoadReceipt_s rm_lightGridReceipt;
uint64_t rm_lightGridReceiptSerial = 0;
uint64_t rm_lightGridReceiptEpoch = 0;

namespace {

// Room for 4095 characters and the terminator; vsnprintf cuts a longer message.
const int kServiceTextSize = 4096;

// Stores a record of the current module epoch under the next serial; false when it is not taken.
template<typename record_t>
bool Publish(const record_t *record, record_t &store, uint64_t &serial, uint64_t &epoch) {
	// Refused without touching the stored record: a null input, a time with no current module, or
	// a serial at its maximum, which would otherwise wrap to 0 and look older than its
	// predecessors.
	if (record == nullptr || rm_displayModuleEpoch == 0 || serial == std::numeric_limits<uint64_t>::max()) {
		return false;
	}
	epoch = rm_displayModuleEpoch;
	serial++;
	std::memcpy(&store, record, sizeof(store));
	return true;
}

// Leaves all three outputs untouched when it returns false. A record stored with serial 5 in epoch
// 3 is returned while the epoch is 3 and withheld once it is 4. The test for 0 matters before a
// module is loaded, when both epochs are 0 and would compare equal.
template<typename record_t>
bool Query(const record_t &store, uint64_t storedSerial, uint64_t storedEpoch, record_t &out, uint64_t &serial,
           uint64_t &epoch) {
	if (storedEpoch == 0 || storedEpoch != rm_displayModuleEpoch) {
		return false;
	}
	std::memcpy(&out, &store, sizeof(out));
	serial = storedSerial;
	epoch = storedEpoch;
	return true;
}

} // namespace

// The text is formatted here because a variable argument list cannot be passed on through another
// "..." function. It then goes out under "%s", so a percent sign in the finished text, as in
// "50%", is not read as a format again.
void RM_Services_Printf(const char *format, ...) {
	char text[kServiceTextSize];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	common->Printf("%s", text);
}

void RM_Services_Warning(const char *format, ...) {
	char text[kServiceTextSize];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	common->Warning("%s", text);
}

// The table promises the module that this call does not return, so code after it in the module may
// rely on that.
void RM_Services_Error(const char *format, ...) {
	char text[kServiceTextSize];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	common->Error("%s", text);
	// Error never returns; a common object that did must not return into the module.
	std::abort();
}

int RM_Services_Milliseconds() {
	return Sys_Milliseconds();
}

const char *RM_Services_CVarGetString(const char *name) {
	return cvarSystem->GetCVarString(name);
}

int RM_Services_CVarGetInteger(const char *name) {
	return cvarSystem->GetCVarInteger(name);
}

bool RM_Services_CVarGetBool(const char *name) {
	return cvarSystem->GetCVarBool(name);
}

// The table's slot has no third argument, so the host passes 0 for each module's write.
void RM_Services_CVarSetString(const char *name, const char *value) {
	cvarSystem->SetCVarString(name, value, 0);
}

void RM_Services_Sleep(int milliseconds) {
	Sys_Sleep(milliseconds);
}

void RM_Services_EnterCriticalSection(int index) {
	Sys_EnterCriticalSection(index);
}

void RM_Services_LeaveCriticalSection(int index) {
	Sys_LeaveCriticalSection(index);
}

bool RM_Services_IsRenderDocInjected() {
	return RenderDoc_IsInjected();
}

void RM_Services_PrintRendererApiStatus() {
	RendererModule_PrintGfxInfo();
}

bool RM_Services_ResetRenderApiAfterDeviceFailure() {
	return R_RendererModule_ResetApiAfterDeviceFailure();
}

// Only forwards, as do the other wrappers with a twin below. A change of behaviour belongs in the
// twin, where it reaches the module and the linked-in renderer alike.
void RM_Services_PublishRendererSelection(const renderRendererSelection_s *selection) {
	R_RendererModule_PublishRendererSelection(selection);
}

bool RM_Services_GetLightGridLoadPolicy(bool *preload, uint64_t *loadToken) {
	return R_RendererModule_GetLightGridLoadPolicy(preload, loadToken);
}

void RM_Services_PublishLightGridLoadReceipt(const renderLightGridLoadReceipt_s *receipt) {
	R_RendererModule_PublishLightGridLoadReceipt(receipt);
}

void RM_Services_RendererDeviceEvent(int event) {
	R_RendererModule_RendererDeviceEvent(event);
}

bool RM_Services_CreateVulkanInstanceForVR(void *getInstanceProcAddr, const void *instanceCreateInfo,
                                           void **instance, int *vkResult) {
	return R_RendererModule_CreateVulkanInstanceForVR(getInstanceProcAddr, instanceCreateInfo, instance, vkResult);
}

bool RM_Services_GetVulkanPhysicalDeviceForVR(void *instance, void **physicalDevice) {
	return R_RendererModule_GetVulkanPhysicalDeviceForVR(instance, physicalDevice);
}

bool RM_Services_CreateVulkanDeviceForVR(void *getInstanceProcAddr, void *physicalDevice,
                                         const void *deviceCreateInfo, void **device, int *vkResult) {
	return R_RendererModule_CreateVulkanDeviceForVR(getInstanceProcAddr, physicalDevice, deviceCreateInfo, device,
	                                                vkResult);
}

// Filled by position, so the order must follow the members of rm_services. The compiler does not
// notice two swapped entries of the same type, such as Printf and Warning, and the size and offset
// checks do not either. The two frame-clock entries point straight at engine functions and have no
// wrapper here.
const rm_services rm_servicesTable = {
	RM_Services_Printf,
	RM_Services_Warning,
	RM_Services_Error,
	RM_Services_Milliseconds,
	RM_Services_CVarGetString,
	RM_Services_CVarGetInteger,
	RM_Services_CVarGetBool,
	RM_Services_CVarSetString,
	RM_Services_Sleep,
	RM_Services_EnterCriticalSection,
	RM_Services_LeaveCriticalSection,
	RM_Services_IsRenderDocInjected,
	RM_Services_PrintRendererApiStatus,
	RM_Services_ResetRenderApiAfterDeviceFailure,
	RM_Services_PublishRendererSelection,
	RM_Services_GetLightGridLoadPolicy,
	RM_Services_PublishLightGridLoadReceipt,
	RM_Services_RendererDeviceEvent,
	Usercmd_TakeFrameInputClocks,
	Common_RecordFrameInputToSwap,
	RM_Services_CreateVulkanInstanceForVR,
	RM_Services_GetVulkanPhysicalDeviceForVR,
	RM_Services_CreateVulkanDeviceForVR,
};

// ---- the host twins ----

void R_RendererModule_PublishRendererSelection(const renderRendererSelection_s *selection) {
	// A refused record is not logged either, and the previous selection stays in place.
	if (!Publish(selection, rm_rendererSelection, rm_rendererSelectionSerial, rm_rendererSelectionEpoch)) {
		return;
	}
	// The module may have filled all 32 bytes, so the terminator must be in place before the text
	// is printed with %s below or handed out by a query.
	rm_rendererSelection.requested[31] = '\0';
	const renderRendererSelection_s &s = rm_rendererSelection;
	common->DPrintf("renderer selection %llu: requested \"%s\", selected %d, automatic %d, fallback %d, promotion %d, "
	                "upload %d/%u/%d\n",
	                static_cast<unsigned long long>(rm_rendererSelectionSerial), s.requested, s.selected, s.automatic,
	                s.fallback, s.promotion, s.uploadKnown, s.uploadStorage, s.uploadFlag);
}

bool R_RendererModule_GetLightGridLoadPolicy(bool *preload, uint64_t *loadToken) {
	// Both pointers are turned into references below, so null has to be refused first.
	if (preload == nullptr || loadToken == nullptr) {
		return false;
	}
	return UI_SettingsLevelLoadPolicy(*preload, *loadToken);
}

// The outcome of Publish is ignored: a refused receipt leaves the earlier one and its serial as
// they were, and the sender is not told.
void R_RendererModule_PublishLightGridLoadReceipt(const renderLightGridLoadReceipt_s *receipt) {
	Publish(receipt, rm_lightGridReceipt, rm_lightGridReceiptSerial, rm_lightGridReceiptEpoch);
}

// Phases occupy 0x100 to 0x115, which is 256 to 277, so event 261 sets phase 5 and event 278 does
// nothing. They are handled before the VR check because they must be recorded even when there is
// no VR system.
void R_RendererModule_RendererDeviceEvent(int event) {
	// A module's phase lands in the engine's own copy, which the crash report reads.
	if (event >= RENDER_DEVICE_EVENT_STARTUP_PHASE &&
	    event < RENDER_DEVICE_EVENT_STARTUP_PHASE + RENDER_DEVICE_EVENT_STARTUP_PHASE_COUNT) {
		R_SetRendererStartupPhase(static_cast<rendererStartupPhase_e>(event - RENDER_DEVICE_EVENT_STARTUP_PHASE));
		return;
	}
	// Without a VR system nobody here needs the start and stop events, so they are dropped.
	if (vrSystem == nullptr) {
		return;
	}
	if (event == RENDER_DEVICE_EVENT_STARTED) {
		vrSystem->RendererStarted();
	} else if (event == RENDER_DEVICE_EVENT_STOPPING) {
		vrSystem->RendererStopping();
	}
}

// A phase passed here is ignored; the phases that this code records arrive as events in
// R_RendererModule_RendererDeviceEvent.
void R_RendererModule_PublishStartupPhase(int) {}

// Vulkan handles and create-info structures cross as void pointers, so these signatures need no
// Vulkan types. The result and the outputs are whatever the VR function leaves in them.
bool R_RendererModule_CreateVulkanInstanceForVR(void *getInstanceProcAddr, const void *instanceCreateInfo,
                                                void **instance, int *vkResult) {
	return VR_CreateVulkanInstance(getInstanceProcAddr, instanceCreateInfo, instance, vkResult);
}

bool R_RendererModule_GetVulkanPhysicalDeviceForVR(void *instance, void **physicalDevice) {
	return VR_GetVulkanPhysicalDevice(instance, physicalDevice);
}

bool R_RendererModule_CreateVulkanDeviceForVR(void *getInstanceProcAddr, void *physicalDevice,
                                              const void *deviceCreateInfo, void **device, int *vkResult) {
	return VR_CreateVulkanDevice(getInstanceProcAddr, physicalDevice, deviceCreateInfo, device, vkResult);
}

// The serial lets a caller tell a new report from one it has already seen, even when the contents
// are equal.
bool R_RendererModule_QueryRendererSelection(renderRendererSelection_s &out, uint64_t &serial, uint64_t &epoch) {
	return Query(rm_rendererSelection, rm_rendererSelectionSerial, rm_rendererSelectionEpoch, out, serial, epoch);
}

// False also covers a receipt from an earlier module epoch, so a caller must not read out, serial
// or epoch without checking the return value.
bool R_RendererModule_QueryLightGridLoad(renderLightGridLoadReceipt_s &out, uint64_t &serial, uint64_t &epoch) {
	return Query(rm_lightGridReceipt, rm_lightGridReceiptSerial, rm_lightGridReceiptEpoch, out, serial, epoch);
}
