/*
 * Runs the renderer's life cycle: it builds the state that needs no device, brackets level loads,
 * and takes the OpenGL device down for exit or restart. The global tr holds the front end's state,
 * while glConfig and backEnd lie outside it, so clearing tr does not change whether a device
 * counts as running. Init needs no context and ends by marking the first device as pending. The
 * teardown paths release render targets before images, and images before the context. Level loads
 * drive the model manager and then the image manager, and the light-grid queries work on
 * primaryWorld.
 */
#include "renderer/system/RenderSystemLocal.h"

#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/frame/RenderDocHook.h"
#include "engine/session/Session.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"
#include "platform/SDLWindow.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/draw/glsl/PostProcess.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/grid/lightgrid/LightGridPackTools.h"
#include "renderer/grid/lightgrid/LightGridBake.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/metrics/RendererPathSample.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/system/standins/RenderSystemStandIns.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/FrameData.h"

// The device record comes first: the render system reads it from its constructor on.
glDeviceConfig_s glConfig;
// Constructed before every declaration of the renderer's registry, which may name the render system.
kaRenderSystemLocal tr;
// Lies outside tr, so Clear does not empty it.
kaList<renderTextureFailureKey_t> renderTextureFailureKeys(16);

// Init raises this as its last step, once everything that can stand without a device is built.
// Shutdown lowers it, and so does Init while it runs, so a half-built renderer never shows as
// waiting for its device.
bool r_initialRendererDevicePending = false;

namespace {

// A world under this name has no map to export; ExportMD5R compares against it and passes such a
// world over.
const char *const FREED_WORLD_NAME = "<FREED>";

// The blur row's parameters after a reset; every other parameter starts at 0.
const float blurParmDefaults[8] = {0.694f, 0.694f, 0.694f, 1.0f, 4.0f, 0.31f, 0.5f, 500.0f};

} // namespace

// The underwater values are set here because Clear does not touch them, so they also keep their
// values through the Clear in Shutdown. Everything Clear covers gets its start value there.
kaRenderSystemLocal::kaRenderSystemLocal()
    : worlds(16), demoLayerGuiModels(16), pendingRenderTextureDeletes(16), underwaterFraction(0.0f),
      underwaterColor(0.0f, 0.0f, 0.0f), underwaterVisibilityScale(1.0f) {
	Clear();
}

// The worlds and GUI models belong to Shutdown; at exit only the lists' storage goes.
kaRenderSystemLocal::~kaRenderSystemLocal() {
	worlds.Clear();
	demoLayerGuiModels.Clear();
	pendingRenderTextureDeletes.Clear();
}

// Puts the members back to their start values for both the constructor and Shutdown. It deletes
// nothing: owning pointers such as the GUI models are simply overwritten, so Shutdown has to
// delete them before it calls this. A new member that must not survive a shutdown needs a line
// here.
void kaRenderSystemLocal::Clear() {
	takingScreenshot = false;
	frameCount = 0;
	referenceStamp = 0;
	viewCount = 0;
	videoRestartCount = 0;
	glContextGeneration = 0;
	staticAllocTotal = 0;
	frameShaderTime = 0.0f;
	frameShaderTimeMsec = 0;
	frameTime = 0.0f;
	postProcessSourceSize = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	postProcessColorSpace = kaVec4(0.0f, 2.2f, 0.0f, 0.0f);
	smaaQualityParms = kaVec4(0.0f, 0.1f, 8.0f, 2.0f);
	viewportOffset[0] = viewportOffset[1] = 0;
	tiledViewport[0] = tiledViewport[1] = 0;
	requestedWindowSize[0] = requestedWindowSize[1] = 0;
	// No back end is chosen until Init calls SetBackEndRenderer.
	backEndRenderer = BACKEND_NONE;
	backEndUsesARB2Programs = false;
	backEndMaxLightScale = 1.0f;
	ambientLightVector = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	viewSortOffset = 0.0f;
	worlds.Clear();
	primaryWorld = nullptr;
	primaryRenderView = renderView_s();
	primaryView = nullptr;
	for (kaImage *&image : specialEffectImages) {
		image = nullptr;
	}
	for (kaRenderTexture *&renderTexture : specialEffectRenderTextures) {
		renderTexture = nullptr;
	}
	for (kaImage *&image : specialEffectExtraImages) {
		image = nullptr;
	}
	specialEffectExtraRenderTexture = nullptr;
	specialEffectLightImage = nullptr;
	// Needed after the plain pointer resets because the effect parameters do not all start at
	// zero.
	ResetSpecialEffects();
	defaultMaterial = nullptr;
	testImage = nullptr;
	testVideo = nullptr;
	testVideoStartTime = 0.0f;
	viewDef = nullptr;
	std::memset(frameCounters, 0, sizeof(frameCounters));
	frameInputClocks[0] = frameInputClocks[1] = 0.0;
	swapClock = 0.0;
	std::memset(&identitySpace, 0, sizeof(identitySpace));
	logFile = nullptr;
	stencilIncr = 0;
	stencilDecr = 0;
	std::memset(renderCrops, 0, sizeof(renderCrops));
	currentRenderCrop = 0;
	sceneResolutionScalePushed = false;
	sceneResolutionCropSize[0] = sceneResolutionCropSize[1] = 0;
	guiRecursionLevel = 0;
	guiModel = nullptr;
	demoPlaybackGuiModel = nullptr;
	demoCaptureGuiModel = nullptr;
	demoPreviousGuiModel = nullptr;
	demoPreviousValid = false;
	demoCaptureHoldsTail = false;
	pendingRenderTextureDeletes.Clear();
	useUIViewportFor2D = true;
	currentRenderTexture = nullptr;
	portalSkyCaptureViewCallback = nullptr;
	hideViewOwnedEntities = false;
	skipEntityCulling = false;
	capturingProbeViews = false;
	std::memset(&vrFrame, 0, sizeof(vrFrame));
	std::memset(&vrFrameResult, 0, sizeof(vrFrameResult));
	// -1 selects the screen, while 0 and 1 are eyes, so this one cannot be zeroed like its
	// neighbours.
	vrEye = -1;
	vrSavedWindowSize[0] = vrSavedWindowSize[1] = 0;
	std::memset(vrSavedUIViewport, 0, sizeof(vrSavedUIViewport));
	for (kaRenderTexture *&target : vrTargets) {
		target = nullptr;
	}
	std::memset(gammaTable, 0, sizeof(gammaTable));
	cpuLightVectors = false;
	guiEmissionDepth = 0;
	captureMode = false;
	fullCaptureMode = false;
}

// Rows are indexed by the effect type's value, so the blur defaults land in row 1: after a reset
// specialEffectParms[1][4] is 4.0 and specialEffectParms[1][7] is 500.0, while the other rows hold
// 0.
void kaRenderSystemLocal::ResetSpecialEffects() {
	specialEffectFlags = 0;
	std::memset(specialEffectParms, 0, sizeof(specialEffectParms));
	for (int i = 0; i < 8; i++) {
		specialEffectParms[SPECIAL_EFFECT_BLUR][i] = blurParmDefaults[i];
	}
}

// Destroys the render textures the effects own but only forgets the images. Each pointer is nulled
// as it is released, through a reference to the array slot, so a second call finds nothing to
// destroy. That matters because Shutdown reaches this both through the render-target teardown and
// directly.
void kaRenderSystemLocal::ShutdownSpecialEffects() {
	for (kaRenderTexture *&renderTexture : specialEffectRenderTextures) {
		if (renderTexture != nullptr) {
			DestroyRenderTexture(renderTexture);
			renderTexture = nullptr;
		}
	}
	if (specialEffectExtraRenderTexture != nullptr) {
		DestroyRenderTexture(specialEffectExtraRenderTexture);
		specialEffectExtraRenderTexture = nullptr;
	}
	// The image manager owns the images.
	for (kaImage *&image : specialEffectImages) {
		image = nullptr;
	}
	for (kaImage *&image : specialEffectExtraImages) {
		image = nullptr;
	}
	specialEffectLightImage = nullptr;
	ResetSpecialEffects();
}

// Builds everything that can exist before a device. When the renderer thread cannot be bound it
// returns at once, leaving the pending flag as it was and the members below unset, so callers
// cannot take a return from here as proof of success.
void kaRenderSystemLocal::Init() {
	if (!R_ImagePolicyBindRendererThread()) {
		return;
	}
	r_initialRendererDevicePending = false;
	common->Printf("------- Initializing renderSystem --------\n");
	ResetGpuFrameTiming("renderer init");

	// The hooks go in before R_InitTriSurfData and the model manager, because the geometry code
	// reaches renderer settings and counters only through that table.
	R_InstallImageToolsHooks();
	R_InstallRenderGeoHooks();

	viewCount = 1;
	ambientLightVector = kaVec4(0.5f, 0.115f, 0.8925f, 1.0f);
	std::memset(&backEnd, 0, sizeof(backEnd));

	R_InitCommands();
	// Frame memory exists without a device too: synchronous work and the snapshot self-test use it.
	R_InitFrameData();

	guiModel = new kaGuiModel;
	guiModel->Clear();
	demoPlaybackGuiModel = new kaGuiModel;
	demoPlaybackGuiModel->Clear();
	demoCaptureGuiModel = new kaGuiModel;
	demoCaptureGuiModel->Clear();
	demoPreviousGuiModel = new kaGuiModel;
	demoPreviousGuiModel->Clear();
	demoPreviousValid = false;

	R_InitTriSurfData();
	// Without a context nothing holds textures; the device start picks the store it uses.
	if (!glConfig.isInitialized) {
		R_SelectImageStorage(nullptr);
	}
	// The managers are tested for null here and throughout the file, so the renderer can also
	// start, load and stop without them.
	if (globalImages != nullptr) {
		globalImages->Init();
	}
	kaCinematic::InitCinematic();
	R_SetColorMappings();

	R_InitMaterials();
	if (renderModelManager != nullptr) {
		renderModelManager->Init();
	}

	// Sets elements 0, 5 and 10, the scale diagonal of the 4x4 matrix; the zeros come from the
	// memset in Clear, so this relies on Clear having run first.
	identitySpace.modelMatrix[0 * 4 + 0] = 1.0f;
	identitySpace.modelMatrix[1 * 4 + 1] = 1.0f;
	identitySpace.modelMatrix[2 * 4 + 2] = 1.0f;

	SetBackEndRenderer();

	common->Printf("renderSystem initialized.\n");
	common->Printf("--------------------------------------\n");
	// Set only here at the end, so whoever acts on the flag finds the GUI models, materials and
	// model manager already built.
	r_initialRendererDevicePending = true;
}

// The first lookup passes false so that a missing _default declaration comes back as null and can
// be reported; the second passes true to have one generated. If even that gives null the engine
// stops, because the renderer would have no material to fall back on.
void R_InitMaterials() {
	tr.defaultMaterial = declManager->FindMaterial("_default", false);
	if (tr.defaultMaterial == nullptr) {
		common->Printf("Renderer default material: using generated internal fallback for missing _default material "
		               "decl\n");
		tr.defaultMaterial = declManager->FindMaterial("_default", true);
		if (tr.defaultMaterial == nullptr) {
			common->FatalError("_default material fallback not available");
		}
	}
	// Registered early; the render system keeps none of them.
	declManager->FindMaterial("lights/defaultPointLight", true);
	declManager->FindMaterial("lights/defaultProjectedLight", true);
	declManager->FindMaterial("gfx/lights/flashlight", true);
	declManager->FindMaterial("gfx/wipes/fade", true);
	declManager->FindMaterial("gfx/wipes/fade_blend", true);
}

void R_InitCvars() {}

// The ownership object decides whether this call may tear the renderer down at all. When it does
// not own the shutdown nothing is touched, and when it does, Complete must come last, after every
// step that still releases images or the device.
void kaRenderSystemLocal::Shutdown() {
	renderImageOwnerShutdown_t ownerShutdown;
	if (!ownerShutdown.Owns()) {
		return;
	}
	r_initialRendererDevicePending = false;
	common->Printf("kaRenderSystem::Shutdown()\n");
	ResetGpuFrameTiming("renderer shutdown");

	R_DoneFreeType(false);

	// Textures can only be released while their context lives, so this happens before the managers
	// stop. The device itself stays up until ShutdownOpenGL at the end, which still sees
	// isInitialized set and goes through the same two steps again.
	if (glConfig.isInitialized) {
		R_ShutdownRenderTargetsBeforeImagePurge();
		if (globalImages != nullptr) {
			globalImages->PurgeAllImages();
		}
	}

	if (renderModelManager != nullptr) {
		renderModelManager->Shutdown();
	}
	R_ClearMaterialSurfaceAreas();
	// A test video still playing is the render system's, and goes before the cinematics stop.
	delete testVideo;
	testVideo = nullptr;
	testImage = nullptr;
	kaCinematic::ShutdownCinematic();
	if (globalImages != nullptr) {
		globalImages->Shutdown();
	}

	if (logFile != nullptr) {
		logFile->Printf("*** CLOSING LOG ***\n");
		fileSystem->CloseFile(logFile);
		logFile = nullptr;
	}

	R_ShutdownFrameData();
	vertexCache.Shutdown();
	R_ShutdownTriSurfData();
	RB_ShutdownDebugTools();

	ProcessPendingRenderTextureDeletes();

	delete guiModel;
	guiModel = nullptr;
	R_ShutdownStereoGuiShare();
	delete demoPlaybackGuiModel;
	demoPlaybackGuiModel = nullptr;
	delete demoCaptureGuiModel;
	demoCaptureGuiModel = nullptr;
	delete demoPreviousGuiModel;
	demoPreviousGuiModel = nullptr;
	// The list holds plain pointers, so each model is deleted by hand before Clear drops the
	// entries.
	for (int i = 0; i < demoLayerGuiModels.Num(); i++) {
		delete demoLayerGuiModels[i];
	}
	demoLayerGuiModels.Clear();

	ShutdownSpecialEffects();
	// Resets tr only. glConfig is a separate global, so the ShutdownOpenGL call below still knows
	// whether a device is up.
	Clear();
	ShutdownOpenGL();

	ownerShutdown.Complete();
}

// The list entry is how ExportMD5R finds the world, so FreeRenderWorld has to take it out again
// before deleting.
kaRenderWorld *kaRenderSystemLocal::AllocRenderWorld() {
	kaRenderWorldLocal *world = new kaRenderWorldLocal;
	worlds.Append(world);
	return world;
}

// Drops each reference the render system holds before the delete: the primary world, the primary
// view and the list entry. Null is accepted and ends in a delete that does nothing.
void kaRenderSystemLocal::FreeRenderWorld(kaRenderWorld *world) {
	if (world != nullptr && world == primaryWorld) {
		primaryWorld = nullptr;
	}
	// The primary view outlives its world until its frame record is reused; a reader must not reach
	// the freed world through it.
	if (world != nullptr && primaryView != nullptr && primaryView->world == world) {
		primaryView = nullptr;
	}
	// A world that is no longer listed, for example because Clear emptied the list, gives a
	// negative index; removal is skipped and the world is still deleted.
	const int index = worlds.FindIndex(static_cast<kaRenderWorldLocal *>(world));
	if (index >= 0) {
		worlds.RemoveIndex(index);
	}
	delete world;
}

// The GPU timing history and the underwater tint belong to the map being left, so they are reset
// before the managers start marking media for the next one.
void kaRenderSystemLocal::BeginLevelLoad() {
	ResetGpuFrameTiming("begin level load");
	underwaterFraction = 0.0f;
	underwaterColor.Zero();
	R_TTFRestoreAtlasMaterials();
	if (renderModelManager != nullptr) {
		renderModelManager->BeginLevelLoad();
	}
	if (globalImages != nullptr) {
		globalImages->BeginLevelLoad();
	}
}

// Models are finished before images. For each manager the pending count is taken before its
// EndLevelLoad, since that call works the queue off, and is handed to the session as the total for
// its progress display. With 40 models pending the session opens a queue of 40, the load runs, and
// the queue is closed.
void kaRenderSystemLocal::EndLevelLoad() {
	if (renderModelManager != nullptr) {
		const int pendingModels = renderModelManager->CountPendingLevelLoads();
		if (session != nullptr) {
			session->BeginLoadingAssetQueue(pendingModels);
		}
		renderModelManager->EndLevelLoad();
		if (session != nullptr) {
			session->EndLoadingAssetQueue();
		}
	}
	if (globalImages != nullptr) {
		const int pendingImages = globalImages->CountPendingLevelLoads();
		if (session != nullptr) {
			session->BeginLoadingAssetQueue(pendingImages);
		}
		globalImages->EndLevelLoad();
		if (session != nullptr) {
			session->EndLoadingAssetQueue();
		}
	}
	// Comes after both queues, so it works on the finished image set.
	if (cvarSystem != nullptr && cvarSystem->GetCVarBool("r_forceLoadImages")) {
		RB_ShowImages();
	}
	ResetGpuFrameTiming("end level load");
}

void kaRenderSystemLocal::ExportMD5R(bool writeAll) {
	for (int i = 0; i < worlds.Num(); i++) {
		kaRenderWorldLocal *world = worlds[i];
		if (world == nullptr) {
			continue;
		}
		const char *mapName = world->GetMapName();
		// Worlds without a map name or with the freed marker have nothing to name a companion file
		// after.
		if (mapName[0] == '\0' || kaStr::Cmp(mapName, FREED_WORLD_NAME) == 0) {
			continue;
		}
		world->WriteMD5R(writeAll);
	}
	// Models are shared between worlds, so they are written once, after the loop.
	moRenderModelMD5R::WriteAll(writeAll);
}

void kaRenderSystemLocal::CopyPrimBatchTriangles(kaDrawVert *verts, int *indexes, void *mesh, void *silTraceVerts) {
	// The slot returns nothing, so a batch that cannot be expanded is raised as an engine error
	// instead of leaving the caller with unfilled arrays.
	if (!R_MD5R_CopyPrimBatchTriangles(verts, indexes, mesh, static_cast<const moSilTraceVertT *>(silTraceVerts))) {
		common->Error("kaRenderSystemLocal::CopyPrimBatchTriangles: invalid packed MD5R prim-batch mesh state");
	}
}

kaDecl *kaRenderSystemLocal::AllocMaterialDecl() {
	return new kaMaterial;
}

bool kaRenderSystemLocal::IsOpenGLRunning() const {
	return glConfig.isInitialized;
}

bool kaRenderSystemLocal::IsFullScreen() const {
	return glConfig.fullscreen;
}

int kaRenderSystemLocal::GetScreenWidth() const {
	return glConfig.windowWidth;
}

int kaRenderSystemLocal::GetScreenHeight() const {
	return glConfig.windowHeight;
}

void kaRenderSystemLocal::GetGLSettings(int &width, int &height) {
	width = glConfig.windowWidth;
	height = glConfig.windowHeight;
}

const glDeviceConfig_s &kaRenderSystemLocal::GetGLConfig() const {
	return glConfig;
}

int kaRenderSystemLocal::GetVideoRestartCount() const {
	return videoRestartCount;
}

void kaRenderSystemLocal::GetCardCaps(bool &oldCard, bool &nv10or20) {
	oldCard = false;
	nv10or20 = false;
}

void kaRenderSystemLocal::SetLoadingScreenSwapIntervalBypass(bool bypass) {
	R_SetLoadingScreenSwapIntervalBypass(bypass);
}

// Takes the device down if there is one. The save preview, the restore flag and the render-target
// pointers are reset either way, so the call also leaves a known state when no device was ever up.
void kaRenderSystemLocal::ShutdownOpenGL() {
	CancelSavePreview();
	r_recoverableRendererRestore = false;
	if (glConfig.isInitialized) {
		R_ShutdownRenderTargetsBeforeImagePurge();
		if (globalImages != nullptr) {
			globalImages->PurgeAllImages();
		}
		// Views live in frame memory, so the three view pointers below must be cleared together
		// with it or they would point into released storage.
		R_ShutdownFrameData();
		viewDef = nullptr;
		primaryView = nullptr;
		backEnd.viewDef = nullptr;
		R_GpuSkinning_ContractShutdown();
		R_ClassicDomains_ResetFrame();
		R_RendererMetrics_ShutdownGpuTimers();
		R_MaterialResourceTable_Shutdown();
		R_RenderGraphResources_Shutdown();
		R_ModernGLExecutor_Shutdown();
		R_RendererUpload_Shutdown();
		RendererBootstrap_Shutdown();
		R_PathTiming_Shutdown();
		R_PurgeFramebufferCopyFBOs();
		R_GLDebugOutput_Shutdown();
		// The context goes only after each subsystem above has had its chance to release GL
		// objects in it. The module host follows, and isInitialized drops last, so that the null
		// image storage is selected for a renderer that no longer has a device.
		GLimp_Shutdown();
		R_RendererModule_Shutdown();
		glConfig.isInitialized = false;
		R_SelectImageStorage(nullptr);
	}
	currentRenderTexture = nullptr;
	useUIViewportFor2D = true;
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderTargets[1] = nullptr;
}

/*
==============================================================
	Light grids
==============================================================
*/

void kaRenderSystemLocal::GetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options) const {
	R_SetDefaultLightGridBakeOptions(options);
}

// Both tests are needed: ShutdownOpenGL clears the view but keeps the world, so after a device
// loss this answers false until a new view has been rendered.
bool kaRenderSystemLocal::HasPrimaryRenderView() const {
	return primaryWorld != nullptr && primaryView != nullptr;
}

// The outputs are emptied first, so a false return still leaves a count of 0 and an empty name.
// The name and index buffers may each be null, which lets a caller ask for the count alone. A
// world without portal areas gives true with a count of 0.
bool kaRenderSystemLocal::GetCurrentLightGridBakeInfo(const lightGridBakeOptions_s &options, char *mapName,
                                                      int mapNameLength, int *areaIndexes, int capacity,
                                                      int &areaCount) const {
	areaCount = 0;
	if (mapName != nullptr && mapNameLength > 0) {
		mapName[0] = '\0';
	}
	if (primaryWorld == nullptr) {
		return false;
	}
	if (mapName != nullptr && mapNameLength > 0) {
		kaStr::Copynz(mapName, primaryWorld->GetMapName(), mapNameLength);
	}
	const int numAreas = primaryWorld->numPortalAreas;
	const kaVec3 gridSize(options.gridSize[0], options.gridSize[1], options.gridSize[2]);
	for (int area = 0; area < numAreas && primaryWorld->portalAreas != nullptr; area++) {
		portalArea_s &record = primaryWorld->portalAreas[area];
		// Validity depends on the grid spacing, so the grid is laid out with the caller's options
		// before its points are counted. This works on the area's own record: although the method
		// is const, the world's light grids take part in it.
		record.areaLightGrid.SetupGrid(record.areaBounds, primaryWorld, gridSize, area, numAreas, options.maxProbes,
		                               false);
		if (record.areaLightGrid.CountValidGridPoints() <= 0) {
			continue;
		}
		// The count goes on past the capacity so the caller can tell that its buffer was too
		// small. With valid areas 0, 3 and 5 and a capacity of 2, the buffer gets 0 and 3 and
		// areaCount ends at 3.
		if (areaIndexes != nullptr && areaCount < capacity) {
			areaIndexes[areaCount] = area;
		}
		areaCount++;
	}
	return true;
}

// The comparison needs the loaded world, so without one the answer is false, the same as for a
// file that does not match. The pack variant below follows the same rule.
bool kaRenderSystemLocal::LightGridFileMatchesBakeOptions(const char *path, const lightGridBakeOptions_s &options) {
	if (primaryWorld == nullptr) {
		return false;
	}
	return R_LightGridFileMatchesBakeOptions(path, options, primaryWorld);
}

bool kaRenderSystemLocal::LightGridPackFileMatchesBakeOptions(const char *path,
                                                              const lightGridBakeOptions_s &options) {
	if (primaryWorld == nullptr) {
		return false;
	}
	return R_LightGridPackFileMatchesBakeOptions(path, options, primaryWorld);
}

// Unlike the queries above, this does not test primaryWorld; the bake is given no world and has to
// find and check it itself.
bool kaRenderSystemLocal::BakeCurrentLightGrids(const lightGridBakeOptions_s &options, const char *text) {
	return R_BakeCurrentLightGrids(options, text);
}

/*
==============================================================
	MD5R availability
==============================================================
*/

bool R_IsMD5RRuntimeAvailable() {
	return true;
}

bool R_IsMD5RWriteAvailable() {
	return true;
}

// Reading and writing MD5R are both reported as available above, so there is no setting to turn
// off.
void R_DisableUnavailableMD5RCVar(kaCVar *, const char *) {}

/*
==============================================================
	Device restart
==============================================================
*/

void R_ShutdownRenderTargetsBeforeImagePurge() {
	// Without a context there is no module host to tell and no framebuffer to bind.
	tr.currentRenderTexture = nullptr;
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderTargets[1] = nullptr;

	// Destroys everything that renders into images: effects, post-processing, shadow maps and VR
	// targets.
	tr.ShutdownSpecialEffects();
	RB_ShutdownScenePostProcess();
	RB_ShutdownShadowMapResources();
	R_VR_DestroyTargets();
	// Render textures do not own their images: none may name one once the images are purged.
	R_SetDefaultRenderTarget(nullptr);
	// Runs after the teardown steps above so that any deletes they queued are carried out too,
	// before the caller purges the images.
	tr.ProcessPendingRenderTextureDeletes();

	// Cleared a second time because the steps above may have bound targets while they worked; on
	// return no pointer names a released one.
	tr.currentRenderTexture = nullptr;
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderTargets[1] = nullptr;
}

// Takes the device down but keeps the front end: worlds, GUI models and materials stay for the
// next device. It differs from ShutdownOpenGL in that it does not test isInitialized, also stops
// input and the font library, and leaves the renderer module host in place.
void R_ShutdownDeviceForRestart() {
	R_ShutdownRenderTargetsBeforeImagePurge();
	Sys_ShutdownInput();
	R_DoneFreeType(true);
	if (globalImages != nullptr) {
		globalImages->PurgeAllImages();
	}
	R_ShutdownFrameData();
	R_RendererMetrics_ShutdownGpuTimers();

	R_ClassicDomains_ResetFrame();

	R_MaterialResourceTable_Shutdown();
	R_RenderGraphResources_Shutdown();
	R_ModernGLExecutor_Shutdown();
	R_GpuSkinning_ContractShutdown();
	R_RendererUpload_Shutdown();
	RendererBootstrap_Shutdown();
	R_PathTiming_Shutdown();
	R_PurgeFramebufferCopyFBOs();
	R_GLDebugOutput_Shutdown();

	// As in ShutdownOpenGL, the context goes after the subsystems that hold GL objects, and the
	// flag and image storage follow it.
	GLimp_Shutdown();
	glConfig.isInitialized = false;
	R_SelectImageStorage(nullptr);
	tr.currentRenderTexture = nullptr;
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderTargets[1] = nullptr;
}

// Prints the collected feature names to the console, then raises a localized error. An injected
// RenderDoc gets its own message, since the missing features then come from the capture layer and
// not the driver. Without a language dictionary the raw string key is shown.
void R_ErrorForMissingRequiredOpenGLFeatures() {
	if (!g_missingRequiredOpenGLFeatures.IsEmpty()) {
		common->Printf("Missing required OpenGL features: %s\n", g_missingRequiredOpenGLFeatures.c_str());
	}
	const kaLangDict *language = common->GetLanguageDict();
	if (RenderDoc_IsInjected()) {
		common->Printf("RenderDoc detected during OpenGL initialization.\nvelMor currently requires OpenGL "
		               "compatibility / ARB2-era features that are unavailable in the injected context.\n");
		common->Error("%s", language != nullptr ? language->GetString("#str_41106") : "#str_41106");
	}
	common->Error("%s", language != nullptr ? language->GetString("#str_06780") : "#str_06780");
}

// Returns false in every case, so a failing restart step can fill the message and return in one
// statement. The text is cut to fit size, a null message becomes an empty string, and a null
// buffer or a size of 0 skips the copy.
bool R_RendererRestartError(char *buffer, int size, const char *message) {
	if (buffer != nullptr && size > 0) {
		kaStr::Copynz(buffer, message != nullptr ? message : "", size);
	}
	return false;
}

bool R_HasARBProgramEntryPoints() {
	// No GL loader resolves entry points yet.
	return false;
}
