#pragma once

// The renderer module host: which rendering API the client uses, the module file that carries it,
// loading and checking that module, pointing renderSystem and renderModelManager into it, the
// fallback to OpenGL, the start-up recovery of a Vulkan module whose device could not start, and
// the services the module reaches the engine through. The dedicated server runs the same host in
// its built-in form: it records OpenGL as the linked-in renderer and never loads a library.
// Main thread only.

#include <cstdint>

#include "engine/cvars/CVarSystem.h"
#include "lib/strings/Str.h"
#include "platform/RenderWindowServices.h"
#include "renderer/host/RendererModuleInterface.h"

class kaCVar;

enum rendererModuleApi_t : int32_t {
	RENDERER_MODULE_API_GL = 0,
	RENDERER_MODULE_API_VULKAN = 1,
	RENDERER_MODULE_API_GL_MODULE = 2,
	RENDERER_MODULE_API_GLES = 3,
};

enum rendererModuleDisposition_t : int32_t {
	RENDERER_MODULE_NOT_BOOTED = 0,
	RENDERER_MODULE_BUILTIN = 1,
	RENDERER_MODULE_MODULE = 2,   // the requested API is active
	RENDERER_MODULE_FALLBACK = 3, // another API of the ladder is active
};

// The host's one state record. The first six fields are the block each boot copies aside and clears.
struct rendererModuleState_s {
	int32_t requestedApi;
	int32_t activeApi;
	int32_t disposition;
	char requestedName[32];
	char modulePath[1024];
	char fallbackReason[256];
	uint64_t library;
	renderExport_s exportCopy;
	bool exportValid;
	kaRenderSystem *savedRenderSystem;
	kaRenderModelManager *savedModelManager;
	bool moduleActive;
	bool activationAllowed;
	bool bootedOnce;
	bool startupDeviceFailed;
	bool recoveryPending;
	kaCVarCompletionSnapshot completionSnapshot;
};

// The host's cvars; the server declares the same nine.
extern kaCVar r_renderApi;
extern kaCVar r_renderDevice;
extern kaCVar r_actualRenderApi;
extern kaCVar r_bootRenderDevice;
extern kaCVar r_fullscreenDesktop;
extern kaCVar r_borderless;
extern kaCVar r_windowWidth;
extern kaCVar r_windowHeight;
extern kaCVar r_skipGuiShaders;

extern const char *const rm_apiNames[4];
extern const char *const rm_moduleBinaryTags[4];
extern rendererModuleState_s rm_state;
extern kaStr rm_bootDevicePreference;
// Advanced at every activation and unload; records of another epoch are stale. Starts at 1.
extern uint64_t rm_displayModuleEpoch;
// Set while an image service call into the module runs; the host then refuses to boot or unload
// and sets the failure flag, which makes the running call fail.
extern bool rm_imageServiceBusy;
extern bool rm_imageServiceFailed;

// ---- the interface checks ----
void RM_BuildImport(renderImport_s &import);
// False with the refusal text in reason when the export may not become the active renderer.
bool RM_ExportCanRender(const renderExport_s *exp, const char **reason);
// The module's device self-test gate; a module without one is not gated.
bool RM_ExportDeviceReady(const renderExport_s *exp, char *detail, int detailSize);

// ---- names, files and the saved setting ----
bool R_RendererModule_ParseApi(const char *text, rendererModuleApi_t &api);
const char *R_RendererModule_ApiName(rendererModuleApi_t api);
int R_RendererModule_BuildBinaryName(rendererModuleApi_t api, char *out, int size);
int R_RendererModule_BuildBinaryNameForArch(rendererModuleApi_t api, const char *arch, char *out, int size);
int R_RendererModule_BuildFallbackLadder(rendererModuleApi_t requested, rendererModuleApi_t *ladder, int capacity);
// Fills a 1024-byte path.
bool RM_ResolveModulePath(rendererModuleApi_t api, char *path);
// The saved value of one cvar in "velMorConfig.cfg", read before the configuration runs; fills a
// 64-byte value. The last matching line wins.
bool RM_PeekConfigRendererSetting(const char *name, char *value);
// The same over a buffer already read.
bool RM_PeekConfigRendererSettingInText(const char *text, int length, const char *name, char *value);

// ---- boot, recovery and shutdown ----
void R_RendererModule_BootEarly();
void R_RendererModule_Boot();
bool R_RendererModule_PrepareStartupDevice();
bool R_RendererModule_RetryFailedStartup();
bool R_RendererModule_ResetApiAfterDeviceFailure();
bool RM_UnloadModule();
void R_RendererModule_Shutdown();
const rendererModuleState_s *R_RendererModule_GetStatus();
void RendererModule_PrintGfxInfo();
// Programs that link the renderer in (the dedicated server, and test programs in its place) run
// the built-in boot; the dedicated server is always one.
void R_RendererModule_SetBuiltinRenderer(bool builtin);
bool R_RendererModule_BuiltinRenderer();

// ---- the services and their host twins ----
void RM_Services_Printf(const char *format, ...) KA_PRINTF_FORMAT(1, 2);
void RM_Services_Warning(const char *format, ...) KA_PRINTF_FORMAT(1, 2);
KA_NORETURN void RM_Services_Error(const char *format, ...) KA_PRINTF_FORMAT(1, 2);
int RM_Services_Milliseconds();
const char *RM_Services_CVarGetString(const char *name);
int RM_Services_CVarGetInteger(const char *name);
bool RM_Services_CVarGetBool(const char *name);
void RM_Services_CVarSetString(const char *name, const char *value);
void RM_Services_Sleep(int milliseconds);
void RM_Services_EnterCriticalSection(int index);
void RM_Services_LeaveCriticalSection(int index);
bool RM_Services_IsRenderDocInjected();
void RM_Services_PrintRendererApiStatus();
bool RM_Services_ResetRenderApiAfterDeviceFailure();
void RM_Services_PublishRendererSelection(const renderRendererSelection_s *selection);
bool RM_Services_GetLightGridLoadPolicy(bool *preload, uint64_t *loadToken);
void RM_Services_PublishLightGridLoadReceipt(const renderLightGridLoadReceipt_s *receipt);
void RM_Services_RendererDeviceEvent(int event);
bool RM_Services_CreateVulkanInstanceForVR(void *getInstanceProcAddr, const void *instanceCreateInfo,
                                           void **instance, int *vkResult);
bool RM_Services_GetVulkanPhysicalDeviceForVR(void *instance, void **physicalDevice);
bool RM_Services_CreateVulkanDeviceForVR(void *getInstanceProcAddr, void *physicalDevice,
                                         const void *deviceCreateInfo, void **device, int *vkResult);
extern const rm_services rm_servicesTable;

void R_RendererModule_PublishRendererSelection(const renderRendererSelection_s *selection);
bool R_RendererModule_GetLightGridLoadPolicy(bool *preload, uint64_t *loadToken);
void R_RendererModule_PublishLightGridLoadReceipt(const renderLightGridLoadReceipt_s *receipt);
void R_RendererModule_RendererDeviceEvent(int event);
bool R_RendererModule_CreateVulkanInstanceForVR(void *getInstanceProcAddr, const void *instanceCreateInfo,
                                                void **instance, int *vkResult);
bool R_RendererModule_GetVulkanPhysicalDeviceForVR(void *instance, void **physicalDevice);
bool R_RendererModule_CreateVulkanDeviceForVR(void *getInstanceProcAddr, void *physicalDevice,
                                              const void *deviceCreateInfo, void **device, int *vkResult);
// Called by every store of a renderer start-up phase (0-21). A module sends it to the host as a
// device event; a program that links the renderer in has stored it in the engine's copy already.
void R_RendererModule_PublishStartupPhase(int phase);

// The records the renderer publishes, with their serials and epochs; valid only while their epoch
// is the current module epoch.
extern renderRendererSelection_s rm_rendererSelection;
extern uint64_t rm_rendererSelectionSerial;
extern uint64_t rm_rendererSelectionEpoch;
extern renderLightGridLoadReceipt_s rm_lightGridReceipt;
extern uint64_t rm_lightGridReceiptSerial;
extern uint64_t rm_lightGridReceiptEpoch;
bool R_RendererModule_QueryRendererSelection(renderRendererSelection_s &out, uint64_t &serial, uint64_t &epoch);
bool R_RendererModule_QueryLightGridLoad(renderLightGridLoadReceipt_s &out, uint64_t &serial, uint64_t &epoch);

// ---- display, device and selection control ----
// What the settings services observe of the display; assembled from two reads of the module.
struct rendererDisplayState_t {
	uint64_t epoch;
	renderDisplayPresentation_t presentation;
	renderWindowState_s window; // zero when the window services cannot report it
	bool windowValid;
	bool rendererReady;
	int32_t videoRestarts;
};

// The window-services table holding the video subsystem for a device restart, or null.
extern const renderWindowServices_s *rm_displayVideoPin;
extern renderDeviceCatalog_t rm_recentDevices;
extern bool rm_recentDevicesValid;
extern bool rm_selectionReloadPending;

bool R_RendererModule_QueryDisplay(rendererDisplayState_t *state);
bool R_RendererModule_TryDeviceRestart(const renderWindowRequest_s *request, char *detail, int detailSize);
bool R_RendererModule_TryDisplayTransition(const renderWindowRequest_s *request, char *detail, int detailSize);
bool R_RendererModule_TryInitializeDisplay(const renderWindowRequest_s *request, char *detail, int detailSize);
// Releases a held video hold.
void RM_ReleaseDisplayVideoPin();

// Whether a saved r_renderApi / r_renderDevice pair differs from what the last boot used.
bool R_RendererModule_RenderSelectionPending(const char *api, const char *device);
void R_RendererModule_UseSavedSelectionOnReload();
bool R_RendererModule_SelectionReloadPending();
// False when the previous module cannot be retired now.
bool R_RendererModule_FinishSelectionReload();
// Called before a renderer cvar takes a new value.
void R_RendererModule_SyncConfiguration();

bool R_RendererModule_QueryRenderingDevices(renderDeviceCatalog_t &catalog);
bool R_RendererModule_RecentRenderingDevices(renderDeviceCatalog_t &catalog);
bool R_RendererModule_RunVulkanProbe(bool verbose);
// Clamps count and terminates every text of a catalog a module filled.
void RM_SanitizeDeviceCatalog(renderDeviceCatalog_t &catalog);

// ---- the host's console commands and self-test ----
class kaCmdArgs;
// What "rendererDisplayProbe save" keeps, for "apply", "transition", "restore" and
// "missing-display" of the same module epoch.
extern bool rm_displayProbeSaved;
extern uint64_t rm_displayProbeEpoch;
extern renderWindowRequest_s rm_displayProbeRestore;

bool RendererModule_RunSelfTest();
void R_RendererDisplayProbe_f(const kaCmdArgs &args);
void R_RendererModuleSelfTest_f(const kaCmdArgs &args);
void R_RendererVkProbe_f(const kaCmdArgs &args);
void R_RendererDevices_f(const kaCmdArgs &args);
void R_UIFontParitySelfTest_f(const kaCmdArgs &args);

// ---- image-policy restart and image-recovery leases ----
// A prepared image recovery, valid only for the module lifetime (epoch) that issued it; complete
// when all four words are non-zero.
struct rendererImageRecoveryLease_t {
	uint64_t epoch;
	renderImageRecoveryLease_t lease;
};
static_assert(sizeof(rendererImageRecoveryLease_t) == 32);
struct rendererImagePolicyResult_t {
	uint64_t epoch;
	renderImagePolicyResult_t result;
};
static_assert(sizeof(rendererImagePolicyResult_t) == 56);

// The largest image-recovery record a capture returns and a cold preparation takes (1.125 MiB).
const uint32_t RM_IMAGE_RECOVERY_RECORD_MAX = 1179648;

// The lease the host issued last; all zero when none. Cleared at every epoch change.
extern rendererImageRecoveryLease_t rm_imageRecoveryLease;

bool RM_ImageLeaseMatches(const rendererImageRecoveryLease_t *lease);
// A copy of the active module's export, or an all-null table.
renderExport_s RM_ImageServices();
void RM_ClearImageRecoveryLease();

bool R_RendererModule_TryImagePolicyRestart(const renderImagePolicyRequest_t *request,
                                            rendererImagePolicyResult_t *result, char *detail, int detailSize);
bool R_RendererModule_PrepareImageRecovery(uint64_t ownerA, uint64_t ownerB, const char *attempt,
                                           const renderImagePolicy_t *policy, rendererImageRecoveryLease_t *lease,
                                           char *detail, int detailSize);
bool R_RendererModule_PrepareColdImageRecovery(uint64_t ownerA, uint64_t ownerB, const char *attempt,
                                               uint32_t direction, const char *record, uint32_t recordLength,
                                               rendererImageRecoveryLease_t *lease, char *detail, int detailSize);
bool R_RendererModule_CaptureImageRecovery(const rendererImageRecoveryLease_t *lease, uint32_t direction, char *out,
                                           uint32_t outCapacity, uint32_t *outLength, char *detail, int detailSize);
bool R_RendererModule_CancelImageRecovery(const rendererImageRecoveryLease_t *lease, char *detail, int detailSize);
bool R_RendererModule_ReleaseImageRecovery(const rendererImageRecoveryLease_t *lease, uint32_t direction,
                                           const rendererImagePolicyResult_t *result, char *detail, int detailSize);
