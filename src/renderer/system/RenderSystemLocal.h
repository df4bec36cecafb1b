#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/vr/VRFrame.h"
#include "renderer/world/RenderWorldLocal.h"

class kaCVar;
class kaCinematic;
class kaFile;
class kaGuiModel;
class kaImage;
class kaRenderTexture;
struct viewDef_s;

// The back ends a frame may run on; BACKEND_NONE until one is chosen.
enum renderBackEndKind_t { BACKEND_ARB2 = 0, BACKEND_MODERN = 1, BACKEND_GLES_RK = 2, BACKEND_NONE = 3 };

static const int MAX_RENDER_CROPS = 8;

// Window pixels; y counts from the bottom.
struct renderCropRect_t {
	int32_t x;
	int32_t y;
	int32_t width;
	int32_t height;
};

// A window rectangle, inclusive, y from the bottom.
struct renderViewport_t {
	int16_t x1, y1, x2, y2;
};

// An identity space for drawing without a model transform.
struct identitySpace_t {
	float modelMatrix[16];
};

// The frame's statistics, zeroed at the end of every frame.
enum frameCounter_t {
	FC_SPHERE_CULL_IN,
	FC_SPHERE_CULL_CLIP,
	FC_SPHERE_CULL_OUT,
	FC_BOX_CULL_IN,
	FC_BOX_CULL_OUT,
	FC_INTERACTIONS_CREATED,
	FC_LIGHT_TRI_SETS_CREATED,
	FC_SHADOW_VOLUMES_CREATED,
	FC_MD5_MESHES_INSTANTIATED,
	FC_ENTITY_CALLBACKS,
	FC_STATIC_ALLOCS,
	FC_STATIC_FREES,
	FC_VIEW_ENTITIES,
	FC_SHADOW_ENTITIES,
	FC_VIEW_LIGHTS,
	FC_DRAW_VIEWS,
	FC_DEFORMED_SURFACES,
	FC_DEFORMED_VERTS,
	FC_DEFORMED_INDEXES,
	FC_TANGENT_INDEXES,
	FC_DECAL_INDEXES,
	FC_ENTITY_UPDATES,
	FC_LIGHT_UPDATES,
	FC_ENTITY_REFERENCES,
	FC_LIGHT_REFERENCES,
	FC_SNAPSHOTS_REUSED,
	FC_UPDATES_ELIDED,
	FC_GUI_SURFACES,
	FC_SHARED_GUI_SURFACES,
	FC_EYE_SUBVIEWS,
	FC_REMOTE_SUBVIEWS,
	FC_FRONT_END_MSEC,
	FC_COUNT
};
static_assert(FC_COUNT == 32);

// The one render system.
class kaRenderSystemLocal : public kaRenderSystem {
public:
	kaRenderSystemLocal();
	~kaRenderSystemLocal() override;

	void Init() override;
	void Shutdown() override;
	void InitOpenGL() override;
	void ShutdownOpenGL() override;
	bool IsOpenGLRunning() const override;
	bool IsFullScreen() const override;
	int GetScreenWidth() const override;
	int GetScreenHeight() const override;
	int GetVideoRestartCount() const override;
	kaRenderWorld *AllocRenderWorld() override;
	void FreeRenderWorld(kaRenderWorld *world) override;
	void BeginLevelLoad() override;
	void EndLevelLoad() override;
	void ExportMD5R(bool writeAll) override;
	void CopyPrimBatchTriangles(kaDrawVert *verts, int *indexes, void *mesh, void *silTraceVerts) override;
	bool RegisterFont(const char *fontName, fontInfoEx_t &font) override;
	void SetColor(const kaVec4 &rgba) override;
	void SetColor4(float r, float g, float b, float a) override;
	void DrawStretchPic(const kaDrawVert *verts, const int *indexes, int vertCount, int indexCount,
	                    const kaMaterial *material, bool clip, float minX, float minY, float maxX,
	                    float maxY) override;
	void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *material) override;
	void DrawStretchTri(const kaVec2 &p1, const kaVec2 &p2, const kaVec2 &p3, const kaVec2 &t1, const kaVec2 &t2,
	                    const kaVec2 &t3, const kaMaterial *material) override;
	void FlushGui() override;
	bool GetMaterialStageImageInfo(const kaMaterial *material, int stage, materialImageInfo_s &info) override;
	bool UploadMaterialStageScratchImage(const kaMaterial *material, int stage, const uint8_t *pixels, int width,
	                                     int height) override;
	void SetLoadingScreenSwapIntervalBypass(bool bypass) override;
	kaDecl *AllocMaterialDecl() override;
	void PreloadImage(const char *imageName) override;
	void GetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options) const override;
	bool HasPrimaryRenderView() const override;
	bool GetCurrentLightGridBakeInfo(const lightGridBakeOptions_s &options, char *mapName, int mapNameLength,
	                                 int *areaIndexes, int capacity, int &areaCount) const override;
	bool LightGridFileMatchesBakeOptions(const char *path, const lightGridBakeOptions_s &options) override;
	bool LightGridPackFileMatchesBakeOptions(const char *path, const lightGridBakeOptions_s &options) override;
	bool BakeCurrentLightGrids(const lightGridBakeOptions_s &options, const char *text) override;
	void GlobalToNormalizedDeviceCoordinates(const kaVec3 &global, kaVec3 &ndc) override;
	void GetGLSettings(int &width, int &height) override;
	void DrawSmallChar(int x, int y, int ch, const kaMaterial *material) override;
	void DrawSmallStringExt(int x, int y, const char *text, const kaVec4 &color, bool forceColor,
	                        const kaMaterial *material) override;
	void DrawBigChar(int x, int y, int ch, const kaMaterial *material) override;
	void DrawBigStringExt(int x, int y, const char *text, const kaVec4 &color, bool forceColor,
	                      const kaMaterial *material) override;
	void WriteDemoPics() override;
	void WriteDemoEndFrame() override;
	void DrawDemoPics() override;
	void SetFrameShaderTime(int msec) override;
	void BeginFrame(int windowWidth, int windowHeight) override;
	void SetSpecialEffect(ESpecialEffectType type, bool enable) override;
	void SetSpecialEffectParm(ESpecialEffectType type, int index, float value) override;
	void ShutdownSpecialEffects() override;
	void EndFrame(int *frontEndMsec, int *backEndMsec) override;
	void CropRenderSize(int width, int height, bool makePowerOfTwo, bool forceDimensions) override;
	void CaptureRenderToImage(const char *imageName) override;
	void CaptureRenderToFile(const char *fileName, bool fixAlpha) override;
	void SetPortalSkyCaptureViewCallback(portalSkyCaptureViewCallback_t callback) override;
	void UnCrop() override;
	void GetCardCaps(bool &oldCard, bool &nv10or20) override;
	bool UploadImage(const char *name, const uint8_t *pixels, int width, int height) override;
	kaImage *CreateImage(const char *name, const kaImageOpts *options, textureFilter_t filter) override;
	kaImage *FindImage(const char *name) override;
	bool ValidateMaterialArbPrograms(const kaMaterial *material) override;
	bool ValidateSMAALookupTextures() override;
	kaRenderTexture *CreateRenderTexture(kaImage *color, kaImage *depth, kaImage *color2,
	                                     kaImage *color3) override;
	void DestroyRenderTexture(kaRenderTexture *renderTexture) override;
	void ResizeImage(kaImage *image, int width, int height) override;
	bool ResizeRenderTexture(kaRenderTexture *&renderTexture, int width, int height) override;
	void GetRenderTextureSize(kaRenderTexture *renderTexture, int &width, int &height) override;
	void SetRenderTextureDebugName(kaRenderTexture *renderTexture, const char *label) override;
	void BindRenderTexture(kaRenderTexture *renderTexture, kaRenderTexture *secondTexture) override;
	void ResolveMSAA(kaRenderTexture *source, kaRenderTexture *destination, bool resolveDepth) override;
	void ClearRenderTarget(bool clearColor, bool clearDepth, float r, float g, float b, float a,
	                       float depth) override;
	void SetPostProcessSourceSize(int width, int height) override;
	void SetPostProcessSourceColorSpace(const kaVec4 &colorSpace) override;
	void SetPostProcessSMAAQuality(const kaVec4 &quality) override;
	void SetUseUIViewportFor2D(bool on) override;
	bool GetUseUIViewportFor2D() const override;
	void GetImageSize(const kaImage *image, int &width, int &height) const override;
	int GetImageMSAASamples(const kaImage *image) const override;
	const glDeviceConfig_s &GetGLConfig() const override;
	bool SetUnderwaterView(float fraction, const kaVec3 &tint, float visibilityScale) override;
	void CaptureRenderToFile(const char *path, bool fixAlpha, int width, int height) override;
	void GetGpuFrameTiming(renderGpuFrameTiming_s &timing) override;
	void ResetGpuFrameTiming(const char *reason) override;
	bool GetPresentationState(renderPresentationState_s &state) override;
	bool ResolveTemporalPresentation(kaRenderTexture *scene, kaRenderTexture *depth,
	                                 kaRenderTexture *history, kaRenderTexture *output) override;
	bool GetRetainedFontMetrics(const char *fontFile, int size, renderFontMetrics_t &metrics) override;
	bool GetRetainedFontGlyph(const char *fontFile, int size, unsigned int codePoint,
	                          renderFontGlyph_t &glyph) override;
	void ResetRetainedFontCache() override;
	bool GetVRGraphicsBinding(renderVRGraphicsBinding_s &binding) override;
	void SetVRFrame(const renderVRFrame_s *frame) override;
	bool SetVRRenderTarget(int eye) override;
	void GetVRFrameResult(renderVRFrameResult_s &result) override;
	bool PresentScaledScene(kaRenderTexture *sceneTexture) override;
	void BeginGuiRoot() override;
	bool BeginSavePreview() override;
	int PollSavePreview(const char *path) override;
	void CancelSavePreview() override;
	bool ReloadGeneratedCacheImages() override;
	bool UploadImageRegion(const char *name, const uint8_t *pixels, int x, int y, int width, int height,
	                       int rowLength) override;
	void PrintMemInfo(MemInfo_t *memInfo) override;
	void TakeScreenshot(int width, int height, const char *fileName, int blends, renderView_s *view) override;

	// Maps the view's virtual rectangle through the current crop.
	void RenderViewToViewport(const renderView_s &view, renderViewport_t &rect) const;
	// Copies the current crop's depth into the image of that name, made when missing.
	void CaptureDepthRenderToImage(const char *imageName);

	// Resets every field to its start value; worlds and pending render textures are forgotten, not
	// destroyed, and neither are the GUI models.
	void Clear();
	// Picks the back end for the frame; before a GL context exists it only records the ARB2
	// defaults.
	void SetBackEndRenderer();
	// Books the frame's statistics, retires its snapshots and rotates the frame data.
	void CompleteBackEndFrame();
	// Special-effect flags and parameters back to their defaults.
	void ResetSpecialEffects();
	// The screen-fraction crop of the scene below native resolution, for the view about to be
	// rendered; the pop undoes only a crop the push made.
	bool PushSceneResolutionScale(const renderView_s &view);
	void PopSceneResolutionScale();
	// Draws the blur effect over the whole screen for the view when it is on.
	void EmitFullscreenSpecialEffects(const renderView_s *view);
	// The VR frame around the frame: the begin may replace the frame's size with the virtual
	// screen's and says whether the frame renders for VR; the end returns to the screen target,
	// the finish restores the window's state once the back end ran.
	bool BeginVRFrame(int &width, int &height);
	void EndVRFrame();
	void FinishVRFrame();
	// Crop 0, the window size, the UI viewport, the post-process source size and the temporal
	// extent become the VR target's size.
	void ApplyVRTargetExtent(int width, int height);
	// Destroys the render textures whose destruction waited for the end of the frame.
	void ProcessPendingRenderTextureDeletes();

	bool takingScreenshot;
	int32_t frameCount;
	int32_t viewCount;
	int32_t referenceStamp; // raised before each push of a def into the area tree
	int32_t videoRestartCount;
	int32_t glContextGeneration;
	uint64_t staticAllocTotal;
	float frameShaderTime;
	int32_t frameShaderTimeMsec;
	float frameTime; // seconds since the previous frame's shader time; what skipped MD5 updates wait by
	kaVec4 postProcessSourceSize;
	kaVec4 postProcessColorSpace;
	kaVec4 smaaQualityParms;
	int32_t viewportOffset[2];
	int32_t tiledViewport[2];
	int32_t requestedWindowSize[2];
	int32_t backEndRenderer;
	bool backEndUsesARB2Programs;
	float backEndMaxLightScale;
	kaVec4 ambientLightVector;
	float viewSortOffset;
	kaList<kaRenderWorldLocal *> worlds;
	kaRenderWorldLocal *primaryWorld;
	renderView_s primaryRenderView;
	viewDef_s *primaryView;
	int32_t specialEffectFlags;
	float specialEffectParms[3][12];
	kaImage *specialEffectImages[3];
	kaRenderTexture *specialEffectRenderTextures[2];
	kaImage *specialEffectExtraImages[2];
	kaRenderTexture *specialEffectExtraRenderTexture;
	kaImage *specialEffectLightImage;
	const kaMaterial *defaultMaterial;
	kaImage *testImage;
	kaCinematic *testVideo;
	float testVideoStartTime;
	viewDef_s *viewDef;
	int32_t frameCounters[FC_COUNT];
	double frameInputClocks[2];
	double swapClock;
	identitySpace_t identitySpace;
	kaFile *logFile;
	int32_t stencilIncr;
	int32_t stencilDecr;
	renderCropRect_t renderCrops[MAX_RENDER_CROPS];
	int32_t currentRenderCrop;
	bool sceneResolutionScalePushed;
	int32_t sceneResolutionCropSize[2];
	int32_t guiRecursionLevel;
	kaGuiModel *guiModel;
	kaGuiModel *demoPlaybackGuiModel;
	kaGuiModel *demoCaptureGuiModel;
	kaGuiModel *demoPreviousGuiModel;
	bool demoPreviousValid;
	bool demoCaptureHoldsTail; // a record went out this frame: what the capture model gets next is its tail
	kaList<kaGuiModel *> demoLayerGuiModels;
	kaList<kaRenderTexture *> pendingRenderTextureDeletes;
	bool useUIViewportFor2D;
	float underwaterFraction;
	kaVec3 underwaterColor;
	float underwaterVisibilityScale;
	kaRenderTexture *currentRenderTexture;
	portalSkyCaptureViewCallback_t portalSkyCaptureViewCallback;
	bool hideViewOwnedEntities;
	bool skipEntityCulling;
	bool capturingProbeViews; // level shots and probes render their own cameras: none becomes primary
	renderVRFrame_s vrFrame; // the accepted frame; inactive when none
	renderVRFrameResult_s vrFrameResult;
	int32_t vrEye; // -1 the virtual screen, 0 and 1 the eyes, -2 while a frame begins
	int32_t vrSavedWindowSize[2];
	int32_t vrSavedUIViewport[4];
	kaRenderTexture *vrTargets[3];
	uint16_t gammaTable[256];
	// Light vectors and specular coordinates are made by the back end, not on the CPU. Nothing sets
	// it yet.
	bool cpuLightVectors;
	// Raised while a GUI surface's model is emitted into the current view.
	int32_t guiEmissionDepth;
	// Set while reflection probes or light grids are baked and level shots taken; the full mode
	// also keeps every entity and surface unculled.
	bool captureMode;
	bool fullCaptureMode;
};

// One render texture that failed to build: its images, their generations (0 for none) and the
// context it was tried under, so the same attempt is not repeated on that context.
struct renderTextureFailureKey_t {
	kaImage *images[4];
	uint64_t imageGenerations[4];
	int32_t glContextGeneration;
};

extern kaRenderSystemLocal tr;
// The render system's VR target of that index (0 the virtual screen, 1 and 2 the eyes) at the
// size, made or resized on demand; null when it cannot be.
kaRenderTexture *R_VR_EnsureTarget(int index, int width, int height);
extern kaList<renderTextureFailureKey_t> renderTextureFailureKeys;
// Projects a world point with the current view to normalised device coordinates.
void R_GlobalToNormalizedDeviceCoordinates(const kaVec3 &global, kaVec3 &ndc);
// Forgets the failures remembered under any other context generation, keeping the rest in order.
void R_PruneRenderTextureFailureKeys(int generation);
extern glDeviceConfig_s glConfig;

// True from the end of Init until the first device bring-up.
extern bool r_initialRendererDevicePending;

// Finds the renderer's default and early materials; a missing "_default" is replaced by a generated
// one, and a failed replacement ends the program.
void R_InitMaterials();
// Does nothing: the renderer's console variables register themselves.
void R_InitCvars();

// MD5R models always run and may always be written here.
bool R_IsMD5RRuntimeAvailable();
bool R_IsMD5RWriteAvailable();
void R_DisableUnavailableMD5RCVar(kaCVar *cvar, const char *reason);

// The device restart.
void R_ShutdownRenderTargetsBeforeImagePurge();
void R_ShutdownDeviceForRestart();
// Reports the missing OpenGL features and raises the recoverable error; does not return.
void R_ErrorForMissingRequiredOpenGLFeatures();
// Copies message into buffer (bounded, terminated) and returns false.
bool R_RendererRestartError(char *buffer, int size, const char *message);
// The ARB program entry points were all resolved.
bool R_HasARBProgramEntryPoints();
