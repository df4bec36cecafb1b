#pragma once

// The binary interface between the client and a renderer module: the one entry point, the import
// table handed to the module, the export table it returns and the records that cross with them.
// A module built apart from the engine must match these layouts to the byte, so every size and
// offset is pinned below (x86-64).

#include <cstddef>
#include <cstdint>

class kaSys;
class kaCommon;
class kaCVarSystem;
class kaCmdSystem;
class kaFileSystem;
class kaDeclManager;
class kaSoundSystem;
class kaSession;
class kaUserInterfaceManager;
class kaCollisionModelManager;
class kaEventLoop;
class moVUZManager;
class kaConsole;
class kaRenderSystem;
class kaRenderModelManager;
struct renderWindowServices_s;
struct renderWindowRequest_s;
struct memoryStats_t;

struct renderDeviceCatalog_t;

// The image policy's records as they cross the boundary. Their contents belong to the renderer's
// image-policy code; the host copies them whole and reads only the lease a request may carry.
struct renderImageRecoveryLease_t {
	uint64_t words[3]; // all three non-zero for a lease the module issued
};
static_assert(sizeof(renderImageRecoveryLease_t) == 24);
struct renderImagePolicy_t {
	uint64_t opaque[4];
};
static_assert(sizeof(renderImagePolicy_t) == 32);
struct renderImagePolicyResult_t {
	uint64_t opaque[6];
};
static_assert(sizeof(renderImagePolicyResult_t) == 48);
struct renderImagePolicyRequest_t {
	uint64_t opaque[11];
	renderImageRecoveryLease_t lease; // carried only when its third word is non-zero
	uint64_t reserved;
};
static_assert(sizeof(renderImagePolicyRequest_t) == 120);
static_assert(offsetof(renderImagePolicyRequest_t, lease) == 88);

const int RENDER_API_VERSION = 36;

// What the renderer reports of its back-end choice; the host copies it whole.
struct renderRendererSelection_s {
	char requested[32]; // the r_renderer text; the host forces byte 31 to 0
	int32_t selected;
	int32_t automatic;
	int32_t fallback;
	uint8_t promotion;
	uint8_t uploadKnown;
	uint32_t uploadStorage;
	uint8_t uploadFlag;
};
static_assert(sizeof(renderRendererSelection_s) == 56);
static_assert(offsetof(renderRendererSelection_s, selected) == 32);
static_assert(offsetof(renderRendererSelection_s, automatic) == 36);
static_assert(offsetof(renderRendererSelection_s, fallback) == 40);
static_assert(offsetof(renderRendererSelection_s, promotion) == 44);
static_assert(offsetof(renderRendererSelection_s, uploadKnown) == 45);
static_assert(offsetof(renderRendererSelection_s, uploadStorage) == 48);
static_assert(offsetof(renderRendererSelection_s, uploadFlag) == 52);

// What the render world reports of a map's light grid.
struct renderLightGridLoadReceipt_s {
	uint64_t token; // from GetLightGridLoadPolicy
	int32_t preload;
	int32_t outcome; // 1 no assets, 2 renderer stopped, 3 streamed, 4 preloaded, 5 preload incomplete
	int32_t areaCount;
	int32_t residentAreas;
};
static_assert(sizeof(renderLightGridLoadReceipt_s) == 24);
static_assert(offsetof(renderLightGridLoadReceipt_s, preload) == 8);
static_assert(offsetof(renderLightGridLoadReceipt_s, outcome) == 12);
static_assert(offsetof(renderLightGridLoadReceipt_s, areaCount) == 16);
static_assert(offsetof(renderLightGridLoadReceipt_s, residentAreas) == 20);

// The module's summary of its display device's life, copied out by its queryDisplay.
struct renderDisplayPresentation_t {
	uint64_t generation; // moves when a device begins
	uint64_t submitted;
	uint64_t presented;
	uint64_t failures;
	uint32_t available; // 1 while a device is ready to present
	uint32_t outcome;   // 0 idle, 1 beginning or ready, 2 presenting, above 2 a failure
	int32_t native;     // error value of the last failure
	uint32_t valid;     // bits 0 and 1 both set: a usable presentation
	int32_t samples;
	int32_t interval;
	int32_t parameter; // -1 after a device begins
};
static_assert(sizeof(renderDisplayPresentation_t) == 64);
static_assert(offsetof(renderDisplayPresentation_t, submitted) == 8);
static_assert(offsetof(renderDisplayPresentation_t, presented) == 16);
static_assert(offsetof(renderDisplayPresentation_t, failures) == 24);
static_assert(offsetof(renderDisplayPresentation_t, available) == 32);
static_assert(offsetof(renderDisplayPresentation_t, outcome) == 36);
static_assert(offsetof(renderDisplayPresentation_t, native) == 40);
static_assert(offsetof(renderDisplayPresentation_t, valid) == 44);
static_assert(offsetof(renderDisplayPresentation_t, samples) == 48);
static_assert(offsetof(renderDisplayPresentation_t, interval) == 52);
static_assert(offsetof(renderDisplayPresentation_t, parameter) == 56);

// The rendering devices a module can list. A module fills it; the host clamps count and terminates
// every text before anyone reads it.
const int RENDER_DEVICE_CATALOG_MAX = 32;
struct renderDeviceEntry_t {
	char id[33]; // the Vulkan device UUID as 32 lowercase hex digits; empty when the module has none
	char name[256];
	uint8_t usable;
	uint8_t preferred; // the automatic preference
};
static_assert(sizeof(renderDeviceEntry_t) == 291);
struct renderDeviceCatalog_t {
	uint32_t count;
	renderDeviceEntry_t devices[RENDER_DEVICE_CATALOG_MAX];
	char active[36]; // id of the device in use; empty when the operating system chooses
};
static_assert(sizeof(renderDeviceCatalog_t) == 9352);
static_assert(offsetof(renderDeviceCatalog_t, devices) == 4);
static_assert(offsetof(renderDeviceCatalog_t, active) == 9316);

// The events of RendererDeviceEvent: 1 the device started, 2 it is stopping, and
// RENDER_DEVICE_EVENT_STARTUP_PHASE + p for the renderer's start-up phase p (0-21), which the host
// keeps for the engine's crash report. Any other value does nothing, so a module or a host that
// knows no phases still matches this table.
const int RENDER_DEVICE_EVENT_STARTED = 1;
const int RENDER_DEVICE_EVENT_STOPPING = 2;
const int RENDER_DEVICE_EVENT_STARTUP_PHASE = 0x100;
const int RENDER_DEVICE_EVENT_STARTUP_PHASE_COUNT = 22;

// The engine functions a module reaches, in slot order.
struct rm_services {
	void (*Printf)(const char *format, ...);
	void (*Warning)(const char *format, ...);
	void (*Error)(const char *format, ...); // does not return
	int (*Milliseconds)();
	const char *(*CVarGetString)(const char *name);
	int (*CVarGetInteger)(const char *name);
	bool (*CVarGetBool)(const char *name);
	void (*CVarSetString)(const char *name, const char *value);
	void (*Sleep)(int milliseconds);
	void (*EnterCriticalSection)(int index);
	void (*LeaveCriticalSection)(int index);
	bool (*IsRenderDocInjected)();
	void (*PrintRendererApiStatus)();
	bool (*ResetRenderApiAfterDeviceFailure)();
	void (*PublishRendererSelection)(const renderRendererSelection_s *selection);
	bool (*GetLightGridLoadPolicy)(bool *preload, uint64_t *loadToken);
	void (*PublishLightGridLoadReceipt)(const renderLightGridLoadReceipt_s *receipt);
	void (*RendererDeviceEvent)(int event);
	void (*TakeFrameInputClocks)(double &lookSampleClock, double &flashPressClock);
	void (*RecordFrameInputToSwap)(double lookSampleClock, double flashPressClock, double swapClock);
	bool (*CreateVulkanInstanceForVR)(void *getInstanceProcAddr, const void *instanceCreateInfo, void **instance,
	                                  int *vkResult);
	bool (*GetVulkanPhysicalDeviceForVR)(void *instance, void **physicalDevice);
	bool (*CreateVulkanDeviceForVR)(void *getInstanceProcAddr, void *physicalDevice, const void *deviceCreateInfo,
	                                void **device, int *vkResult);
};
static_assert(sizeof(rm_services) == 184);
static_assert(offsetof(rm_services, Milliseconds) == 24);
static_assert(offsetof(rm_services, Sleep) == 64);
static_assert(offsetof(rm_services, PrintRendererApiStatus) == 96);
static_assert(offsetof(rm_services, PublishRendererSelection) == 112);
static_assert(offsetof(rm_services, RendererDeviceEvent) == 136);
static_assert(offsetof(rm_services, TakeFrameInputClocks) == 144);
static_assert(offsetof(rm_services, RecordFrameInputToSwap) == 152);
static_assert(offsetof(rm_services, CreateVulkanInstanceForVR) == 160);
static_assert(offsetof(rm_services, CreateVulkanDeviceForVR) == 176);

// Built afresh by the host for every call of the entry point; lives only for that call.
struct renderImport_s {
	int32_t version;
	const rm_services *services;
	void *reserved[7]; // always null
	kaSys *sys;
	kaCommon *common;
	kaCVarSystem *cvarSystem;
	kaCmdSystem *cmdSystem;
	kaFileSystem *fileSystem;
	kaDeclManager *declManager;
	kaSoundSystem *soundSystem;
	kaSession *session;
	kaUserInterfaceManager *uiManager;
	kaCollisionModelManager *collisionModelManager;
	kaEventLoop *eventLoop;
	moVUZManager *vuz;
	const renderWindowServices_s *windowServices;
	kaConsole *console;
};
static_assert(sizeof(renderImport_s) == 184);
static_assert(offsetof(renderImport_s, services) == 8);
static_assert(offsetof(renderImport_s, reserved) == 16);
static_assert(offsetof(renderImport_s, sys) == 72);
static_assert(offsetof(renderImport_s, common) == 80);
static_assert(offsetof(renderImport_s, cvarSystem) == 88);
static_assert(offsetof(renderImport_s, cmdSystem) == 96);
static_assert(offsetof(renderImport_s, fileSystem) == 104);
static_assert(offsetof(renderImport_s, declManager) == 112);
static_assert(offsetof(renderImport_s, soundSystem) == 120);
static_assert(offsetof(renderImport_s, session) == 128);
static_assert(offsetof(renderImport_s, uiManager) == 136);
static_assert(offsetof(renderImport_s, collisionModelManager) == 144);
static_assert(offsetof(renderImport_s, eventLoop) == 152);
static_assert(offsetof(renderImport_s, vuz) == 160);
static_assert(offsetof(renderImport_s, windowServices) == 168);
static_assert(offsetof(renderImport_s, console) == 176);

// A module's own diagnostics.
struct rendererModuleDiagnostics {
	bool (*probe)(bool verbose);                       // true when the bring-up probe passes
	bool (*deviceSelfTest)(char *detail, int detailSize); // on false, a summary in detail
};
static_assert(sizeof(rendererModuleDiagnostics) == 16);
static_assert(offsetof(rendererModuleDiagnostics, deviceSelfTest) == 8);

// Returned by the module; valid until the host calls shutdown and unloads it.
struct renderExport_s {
	int32_t version;
	const char *backendName;
	const char *description; // may be null
	kaRenderSystem *renderSystem;
	kaRenderModelManager *renderModelManager; // null: the engine keeps its own
	const rendererModuleDiagnostics *diagnostics;
	void (*shutdown)();
	bool (*prepareStartupDevice)(char *detail, int detailSize);
	bool (*restartDevice)(const renderWindowRequest_s *request, char *detail, int detailSize);
	void (*queryDisplay)(renderDisplayPresentation_t *presentation);
	bool (*initializeDisplay)(const renderWindowRequest_s *request, char *detail, int detailSize);
	bool (*restartImagePolicy)(const renderImagePolicyRequest_t *request, renderImagePolicyResult_t *result,
	                           char *detail, int detailSize);
	bool (*prepareImageRecovery)(uint64_t ownerA, uint64_t ownerB, const char *attempt,
	                             const renderImagePolicy_t *policy, renderImageRecoveryLease_t *lease, char *detail,
	                             int detailSize);
	bool (*captureImageRecovery)(const renderImageRecoveryLease_t *lease, uint32_t direction, char *out,
	                             uint32_t outCapacity, uint32_t *outLength, char *detail, int detailSize);
	bool (*prepareColdImageRecovery)(uint64_t ownerA, uint64_t ownerB, const char *attempt, uint32_t direction,
	                                 const char *record, uint32_t recordLength, renderImageRecoveryLease_t *lease,
	                                 char *detail, int detailSize);
	bool (*cancelImageRecovery)(const renderImageRecoveryLease_t *lease, char *detail, int detailSize);
	bool (*releaseImageRecovery)(const renderImageRecoveryLease_t *lease, uint32_t direction,
	                             const renderImagePolicyResult_t *result, char *detail, int detailSize);
	bool (*queryRenderingDevices)(renderDeviceCatalog_t *catalog);
	void (*syncConfiguration)();
	bool (*transitionDisplay)(const renderWindowRequest_s *request, char *detail, int detailSize);
};
static_assert(sizeof(renderExport_s) == 160);
static_assert(offsetof(renderExport_s, backendName) == 8);
static_assert(offsetof(renderExport_s, description) == 16);
static_assert(offsetof(renderExport_s, renderSystem) == 24);
static_assert(offsetof(renderExport_s, renderModelManager) == 32);
static_assert(offsetof(renderExport_s, diagnostics) == 40);
static_assert(offsetof(renderExport_s, shutdown) == 48);
static_assert(offsetof(renderExport_s, prepareStartupDevice) == 56);
static_assert(offsetof(renderExport_s, restartDevice) == 64);
static_assert(offsetof(renderExport_s, queryDisplay) == 72);
static_assert(offsetof(renderExport_s, initializeDisplay) == 80);
static_assert(offsetof(renderExport_s, restartImagePolicy) == 88);
static_assert(offsetof(renderExport_s, prepareImageRecovery) == 96);
static_assert(offsetof(renderExport_s, captureImageRecovery) == 104);
static_assert(offsetof(renderExport_s, prepareColdImageRecovery) == 112);
static_assert(offsetof(renderExport_s, cancelImageRecovery) == 120);
static_assert(offsetof(renderExport_s, releaseImageRecovery) == 128);
static_assert(offsetof(renderExport_s, queryRenderingDevices) == 136);
static_assert(offsetof(renderExport_s, syncConfiguration) == 144);
static_assert(offsetof(renderExport_s, transitionDisplay) == 152);

// The module's one entry point, "GetRenderAPI", and its optional statistics export,
// "velMor_Mem_GetModuleStats".
typedef renderExport_s *(*GetRenderAPI_t)(renderImport_s *import);
typedef void (*GetModuleStats_t)(memoryStats_t *stats);
