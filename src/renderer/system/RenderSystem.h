#pragma once

#include <cstdint>

#include "lib/geometry/DrawVert.h"
#include "lib/math/Vector.h"
#include "platform/RenderWindowServices.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/world/RenderWorld.h"

// The running device, as bring-up found it. Nothing here is valid until isInitialized is set; the
// server never sets it. The engine of the client reads it across the module boundary, so the
// engine and every renderer module share this one declaration.
struct glDeviceConfig_s {
	const char *rendererString = nullptr; // GL_RENDERER
	const char *vendorString = nullptr;
	const char *versionString = nullptr;
	const char *extensionsString = nullptr;
	const char *platformExtensionsString = nullptr; // may be null
	float glVersion = 0.0f;
	rendererContextRequest_s contextRequest = {};
	renderBackendCaps_s backendCaps = {};
	int32_t tier = 0;
	renderFeatureSet_s featureSet = {};
	int32_t maxTextureSize = 0;
	int32_t maxTextureUnits = 0;
	int32_t maxTextureCoords = 0;
	int32_t maxTextureImageUnits = 0;
	int32_t maxDrawBuffers = 0;
	int32_t maxColorAttachments = 0;
	float maxTextureAnisotropy = 0.0f;
	int32_t colorBits = 0;
	int32_t depthBits = 0;
	int32_t stencilBits = 0;
	int32_t alphaBits = 0;
	bool hasMultitexture = false;
	bool hasAnisotropy = false;
	bool hasLodBias = false;
	bool hasEnvAdd = false;
	bool hasEnvCombine = false;
	bool hasRegisterCombiners = false;
	bool hasCubeMap = false;
	bool hasEnvDot3 = false;
	bool hasTexture3D = false;
	bool hasSharedPalette = false;
	bool hasDxtCompression = false;
	bool hasBptc = false;
	bool hasEtc2 = false;
	bool hasSrgbTextures = false;
	bool hasSrgbFramebuffer = false;
	bool hasVertexBuffers = false;
	bool hasPixelBuffers = false;
	bool hasVertexPrograms = false;   // ARB vertex programs
	bool hasFragmentPrograms = false; // ARB fragment programs
	bool hasTwoSidedStencil = false;
	bool hasNonPowerOfTwo = false;
	bool hasDepthBounds = false;
	bool hasGlsl = false; // GLSL shader objects, checked usable at bring-up
	bool hasGlsl130 = false;
	bool hasAtiFragmentShader = false;
	bool hasAtiSeparateStencil = false;
	int32_t windowWidth = 0;
	int32_t windowHeight = 0;
	int32_t uiViewport[4] = {0, 0, 0, 0};
	int32_t refreshRate = 0;
	bool fullscreen = false;
	bool prefersNv20 = false;
	bool prefersSimpleLighting = false;
	bool prefersSimpleInteractions = false;
	bool bypassesInteractions = false;
	bool hasNv20Backend = false;
	bool arb2PathEnabled = false;
	bool isInitialized = false;
	int32_t deviceClass = 0; // 1 integrated/shared, 2 discrete, 3 virtual, 4 software, else unknown
	int32_t videoMemoryMB = 0; // dedicated video memory, 0 when unknown
};

// What a light-grid bake may change; the session overwrites only the fields a command names.
struct lightGridBakeOptions_s {
	int maxProbes = 16384;
	int bounces = 1;
	int captureSize = 128;
	int blends = 1;
	int samples = 128;
	bool separateAreas = false;
	float gridSize[3] = {64.0f, 64.0f, 128.0f};
};

// Images the engine fills with pixels of its own. kaImage belongs to the renderer; callers only
// pass it back.
class kaImage;
// What a material stage's image is, for callers that upload into it.
struct materialImageInfo_s {
	int32_t mipLevels;
	bool atlasFormat;
	bool atlasColorFormat;
};

// Records the slots pass by reference or pointer; each belongs to the subsystem that fills it.
class kaRenderTexture;
class kaDecl;
struct fontInfoEx_t;
struct materialImageInfo_s;
struct renderFontMetrics_t;
struct renderFontGlyph_t;
struct renderGpuFrameTiming_s;
// The current frame's presentation, as returned across the renderer interface: 33 bytes used, 36
// with padding, little-endian.
struct renderPresentationState_s {
	int32_t frameNumber;
	int32_t outputWidth;
	int32_t outputHeight;
	int32_t sceneWidth;
	int32_t sceneHeight;
	int32_t effectiveScalePercent;
	int32_t historyGeneration;
	uint8_t dynamicResolutionRequested;
	uint8_t dynamicResolutionActive;
	uint8_t temporalAARequested;
	uint8_t captureFrozen;
	uint8_t captureForcedNative;
};
struct renderVRGraphicsBinding_s;
struct renderVRFrame_s;
struct MemInfo_t;

// What the last VR frame did.
struct renderVRFrameResult_s {
	int32_t frameCount; // the frame at which the VR frame ended
	uint8_t began;
	uint8_t leftEyeRendered;
	uint8_t rightEyeRendered;
	uint8_t reserved; // zero
};
static_assert(sizeof(renderVRFrameResult_s) == 8);

enum ESpecialEffectType { SPECIAL_EFFECT_BLUR = 1, SPECIAL_EFFECT_AL = 2 };

// Fills target with the view the portal sky is captured from; false when there is none.
typedef bool (*portalSkyCaptureViewCallback_t)(const renderView_s &source, renderView_s &target);

// The renderer as every other subsystem, the game module and the GUIs reach it. The slot order is
// a contract with renderer modules built apart from the engine: never reorder, insert only where
// the module interface moves too.
class kaRenderSystem {
public:
	virtual ~kaRenderSystem() {}
	virtual void DeferredInit() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	// Brings the device up and takes it down.
	virtual void InitOpenGL() = 0;
	virtual void ShutdownOpenGL() = 0;
	virtual bool IsOpenGLRunning() const = 0;
	virtual bool IsFullScreen() const = 0;
	virtual int GetScreenWidth() const = 0;
	virtual int GetScreenHeight() const = 0;
	// Completed video restarts.
	virtual int GetVideoRestartCount() const = 0;
	// A new, empty render world, owned by the render system until FreeRenderWorld.
	virtual kaRenderWorld *AllocRenderWorld() = 0;
	virtual void FreeRenderWorld(kaRenderWorld *world) = 0;
	// Level load of the media the new map needs; the end reports its progress to the session.
	virtual void BeginLevelLoad() = 0;
	virtual void EndLevelLoad() = 0;
	// Writes every world's MD5R companion and the loaded MD5R models.
	virtual void ExportMD5R(bool writeAll) = 0;
	// Expands a packed MD5R primitive batch into the caller's vertex and index arrays.
	virtual void CopyPrimBatchTriangles(kaDrawVert *verts, int *indexes, void *mesh, void *silTraceVerts) = 0;
	virtual bool RegisterFont(const char *fontName, fontInfoEx_t &font) = 0;

	// 2-D drawing on the 640x480 virtual screen.
	virtual void SetColor(const kaVec4 &rgba) = 0;
	virtual void SetColor4(float r, float g, float b, float a) = 0;
	virtual void DrawStretchPic(const kaDrawVert *verts, const int *indexes, int vertCount, int indexCount,
	                            const kaMaterial *material, bool clip, float minX, float minY, float maxX,
	                            float maxY) = 0;
	virtual void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                            const kaMaterial *material) = 0;
	virtual void DrawStretchTri(const kaVec2 &p1, const kaVec2 &p2, const kaVec2 &p3, const kaVec2 &t1,
	                            const kaVec2 &t2, const kaVec2 &t3, const kaMaterial *material) = 0;
	// Submits the 2-D batch drawn so far.
	virtual void FlushGui() = 0;
	virtual bool GetMaterialStageImageInfo(const kaMaterial *material, int stage, materialImageInfo_s &info) = 0;
	virtual bool UploadMaterialStageScratchImage(const kaMaterial *material, int stage, const uint8_t *pixels,
	                                             int width, int height) = 0;
	// The loading screen may present without waiting for the display.
	virtual void SetLoadingScreenSwapIntervalBypass(bool bypass) = 0;
	// A new, empty material declaration object, owned by the caller.
	virtual kaDecl *AllocMaterialDecl() = 0;
	virtual void PreloadImage(const char *imageName) = 0;

	// Light grids of the primary world.
	virtual void GetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options) const = 0;
	// A world is loaded and a primary view of it was rendered.
	virtual bool HasPrimaryRenderView() const = 0;
	// The loaded map's name and its bake areas with a valid grid point (areas beyond the capacity
	// are counted, not stored); false without a primary world.
	virtual bool GetCurrentLightGridBakeInfo(const lightGridBakeOptions_s &options, char *mapName, int mapNameLength,
	                                         int *areaIndexes, int capacity, int &areaCount) const = 0;
	virtual bool LightGridFileMatchesBakeOptions(const char *path, const lightGridBakeOptions_s &options) = 0;
	virtual bool LightGridPackFileMatchesBakeOptions(const char *path, const lightGridBakeOptions_s &options) = 0;
	// Bakes and writes the loaded world's light grids; prints why when it cannot.
	virtual bool BakeCurrentLightGrids(const lightGridBakeOptions_s &options, const char *mapName) = 0;

	virtual void GlobalToNormalizedDeviceCoordinates(const kaVec3 &global, kaVec3 &ndc) = 0;
	virtual void GetGLSettings(int &width, int &height) = 0;
	// One 8x16 (16x16 for the big ones) character of the character-set material, and strings of
	// them; colour escapes pick colours unless forceColor is set.
	virtual void DrawSmallChar(int x, int y, int ch, const kaMaterial *material) = 0;
	virtual void DrawSmallStringExt(int x, int y, const char *text, const kaVec4 &color, bool forceColor,
	                                const kaMaterial *material) = 0;
	virtual void DrawBigChar(int x, int y, int ch, const kaMaterial *material) = 0;
	virtual void DrawBigStringExt(int x, int y, const char *text, const kaVec4 &color, bool forceColor,
	                              const kaMaterial *material) = 0;

	// Render demos: the frame's GUI model and the end of a frame go to the session's recording
	// stream; playback draws the demo frame's GUI model full screen.
	virtual void WriteDemoPics() = 0;
	virtual void WriteDemoEndFrame() = 0;
	virtual void DrawDemoPics() = 0;

	// The frame.
	virtual void SetFrameShaderTime(int msec) = 0;
	virtual void BeginFrame(int windowWidth, int windowHeight) = 0;
	virtual void SetSpecialEffect(ESpecialEffectType type, bool enable) = 0;
	virtual void SetSpecialEffectParm(ESpecialEffectType type, int index, float value) = 0;
	virtual void ShutdownSpecialEffects() = 0;
	// Either out-pointer may be null.
	virtual void EndFrame(int *frontEndMsec, int *backEndMsec) = 0;

	// Crops and captures: a capture renders into a cropped rectangle first.
	virtual void CropRenderSize(int width, int height, bool makePowerOfTwo = false, bool forceDimensions = false) = 0;
	virtual void CaptureRenderToImage(const char *imageName) = 0;
	// The flag has no effect.
	virtual void CaptureRenderToFile(const char *fileName, bool fixAlpha) = 0;
	virtual void SetPortalSkyCaptureViewCallback(portalSkyCaptureViewCallback_t callback) = 0;
	virtual void UnCrop() = 0;
	// Both always false.
	virtual void GetCardCaps(bool &oldCard, bool &nv10or20) = 0;

	// Engine-filled images.
	// Replaces the named image's pixels with tightly packed RGBA rows; false when it cannot.
	virtual bool UploadImage(const char *name, const uint8_t *pixels, int width, int height) = 0;
	// Creates, or finds and resizes, the scratch image of that name; null when it cannot.
	virtual kaImage *CreateImage(const char *name, const kaImageOpts *options, textureFilter_t filter) = 0;
	virtual kaImage *FindImage(const char *name) = 0;
	virtual bool ValidateMaterialArbPrograms(const kaMaterial *material) = 0;
	virtual bool ValidateSMAALookupTextures() = 0;

	// Render textures.
	virtual kaRenderTexture *CreateRenderTexture(kaImage *color, kaImage *depth, kaImage *color2 = nullptr,
	                                             kaImage *color3 = nullptr) = 0;
	virtual void DestroyRenderTexture(kaRenderTexture *renderTexture) = 0;
	virtual void ResizeImage(kaImage *image, int width, int height) = 0;
	virtual bool ResizeRenderTexture(kaRenderTexture *&renderTexture, int width, int height) = 0;
	virtual void GetRenderTextureSize(kaRenderTexture *renderTexture, int &width, int &height) = 0;
	virtual void SetRenderTextureDebugName(kaRenderTexture *renderTexture, const char *label) = 0;
	virtual void BindRenderTexture(kaRenderTexture *renderTexture, kaRenderTexture *secondTexture) = 0;
	virtual void ResolveMSAA(kaRenderTexture *source, kaRenderTexture *destination, bool resolveDepth) = 0;
	virtual void ClearRenderTarget(bool clearColor, bool clearDepth, float r, float g, float b, float a,
	                               float depth) = 0;

	// Post-process settings.
	virtual void SetPostProcessSourceSize(int width, int height) = 0;
	virtual void SetPostProcessSourceColorSpace(const kaVec4 &colorSpace) = 0;
	virtual void SetPostProcessSMAAQuality(const kaVec4 &quality) = 0;
	// Whether 2-D drawing maps to the UI viewport rather than the whole render target.
	virtual void SetUseUIViewportFor2D(bool on) = 0;
	virtual bool GetUseUIViewportFor2D() const = 0;
	virtual void GetImageSize(const kaImage *image, int &width, int &height) const = 0;
	virtual int GetImageMSAASamples(const kaImage *image) const = 0;
	// The device record; uninitialised while no device is up.
	virtual const glDeviceConfig_s &GetGLConfig() const = 0;
	virtual bool SetUnderwaterView(float fraction, const kaVec3 &tint, float visibilityScale) = 0;
	// Renders the pending GUI and writes it, resampled to width x height, as a 32-bit TGA at path
	// (relative to fs_savepath). The flag has no effect.
	virtual void CaptureRenderToFile(const char *path, bool fixAlpha, int width, int height) = 0;
	virtual void GetGpuFrameTiming(renderGpuFrameTiming_s &timing) = 0;
	// Forgets the GPU frame-time history, which a map change makes meaningless.
	virtual void ResetGpuFrameTiming(const char *reason) = 0;
	virtual bool GetPresentationState(renderPresentationState_s &state) = 0;
	virtual bool ResolveTemporalPresentation(kaRenderTexture *scene, kaRenderTexture *depth,
	                                         kaRenderTexture *history, kaRenderTexture *output) = 0;

	// Fonts of the retained user interface at any pixel size.
	virtual bool GetRetainedFontMetrics(const char *fontFile, int size, renderFontMetrics_t &metrics) = 0;
	virtual bool GetRetainedFontGlyph(const char *fontFile, int size, unsigned int codePoint,
	                                  renderFontGlyph_t &glyph) = 0;
	virtual void ResetRetainedFontCache() = 0;

	// VR frames.
	virtual bool GetVRGraphicsBinding(renderVRGraphicsBinding_s &binding) = 0;
	// Null cancels.
	virtual void SetVRFrame(const renderVRFrame_s *frame) = 0;
	// -1 the screen, 0 and 1 the eyes.
	virtual bool SetVRRenderTarget(int eye) = 0;
	virtual void GetVRFrameResult(renderVRFrameResult_s &result) = 0;
	virtual bool PresentScaledScene(kaRenderTexture *sceneTexture) = 0;
	virtual void BeginGuiRoot() = 0;

	// Save previews: a frame kept for a save preview. False when it cannot be or one is already
	// pending.
	virtual bool BeginSavePreview() = 0;
	// 0 while pending, 1 once written as a 320x240 opaque TGA at path (relative to fs_savepath), -1
	// on failure; any non-zero answer releases the capture.
	virtual int PollSavePreview(const char *path) = 0;
	virtual void CancelSavePreview() = 0;
	virtual bool ReloadGeneratedCacheImages() = 0;
	// rowLength is the source's row length in pixels; 0 means width.
	virtual bool UploadImageRegion(const char *name, const uint8_t *pixels, int x, int y, int width, int height,
	                               int rowLength) = 0;
	virtual void PrintMemInfo(MemInfo_t *memInfo) = 0;
	virtual void TakeScreenshot(int width, int height, const char *fileName, int blends, renderView_s *view) = 0;
};

inline kaRenderSystem *renderSystem = nullptr;
