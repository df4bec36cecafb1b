#pragma once

#include <cstdint>

#include "lib/math/Vector.h"
#include "renderer/materials/Material.h"
#include "renderer/world/RenderWorld.h"

// What the running renderer reports about its device, read by performance-preset detection.
// Nothing here is valid until glInitialized is set; the server never sets it.
struct glconfig_t {
	bool glInitialized = false;
	const char *rendererString = nullptr; // GL_RENDERER, may be null
	const char *versionString = nullptr;  // GL_VERSION, may be null
	int maxTextureSize = 0;
	bool vertexProgramAvailable = false;   // ARB vertex programs
	bool fragmentProgramAvailable = false; // ARB fragment programs
	bool glslShaderObjectsAvailable = false;
	bool glsl130Available = false;
	bool shaderPathUsable = false; // the back end's GLSL path is fully usable
	int vidWidth = 0;
	int vidHeight = 0;
	int deviceClass = 0; // 1 integrated/shared, 2 discrete, 3 virtual, 4 software, else unknown
	int dedicatedVideoMemoryMB = 0; // 0 when unknown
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
// pass it back. Only the size of the options is set by the engine's callers so far.
class kaImage;
struct kaImageOpts {
	int width = 0;
	int height = 0;
};
enum textureFilter_t { TF_LINEAR = 0, TF_NEAREST = 1, TF_DEFAULT = 2 };

// The render system as far as shutdown reaches it. The server has no renderer: `renderSystem` is
// null, and no triangle-surface data exists.
class kaRenderSystem {
public:
	virtual ~kaRenderSystem() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	// The device's configuration record; uninitialised while no device is up.
	virtual const glconfig_t &GetGLConfig() const {
		static const glconfig_t none;
		return none;
	}

	// Drawing of the loading screen on the 640x480 virtual screen. The server never has graphics
	// running, so nothing is drawn.
	virtual bool IsOpenGLRunning() const { return false; }
	// A new, empty material declaration object.
	virtual kaDecl *AllocMaterialDecl() { return new kaMaterial; }
	// Writes the world's MD5R companion and the loaded MD5R models, compressed or not.
	virtual void ExportMD5R(bool /*compressed*/) {}
	virtual int GetScreenWidth() const { return 0; }
	virtual int GetScreenHeight() const { return 0; }
	virtual void BeginFrame(int /*windowWidth*/, int /*windowHeight*/) {}
	virtual void EndFrame(int * /*frontEndMsec*/, int * /*backEndMsec*/) {}
	virtual void SetColor(const kaVec4 & /*rgba*/) {}
	virtual void DrawStretchPic(float /*x*/, float /*y*/, float /*w*/, float /*h*/, float /*s1*/, float /*t1*/,
	                            float /*s2*/, float /*t2*/, const kaMaterial * /*material*/) {}
	virtual void SetColor4(float /*r*/, float /*g*/, float /*b*/, float /*a*/) {}
	// One 8x16 character of the character-set material.
	virtual void DrawSmallChar(int /*x*/, int /*y*/, int /*ch*/, const kaMaterial * /*material*/) {}
	// A string of 8x16 characters; colour escapes pick colours unless forceColor is set.
	virtual void DrawSmallStringExt(int /*x*/, int /*y*/, const char * /*text*/, const kaVec4 & /*color*/,
	                                bool /*forceColor*/, const kaMaterial * /*material*/) {}
	// Submits the 2-D batch drawn so far.
	virtual void FlushGui() {}
	// Whether 2-D drawing maps to the UI viewport rather than the whole render target.
	virtual void SetUseUIViewportFor2D(bool /*on*/) {}
	virtual bool GetUseUIViewportFor2D() const { return false; }
	// A new, empty render world; the caller deletes it.
	virtual kaRenderWorld *AllocRenderWorld() { return nullptr; }

	// Level load of the media the new map needs; the end reports its progress to the session.
	virtual void BeginLevelLoad() {}
	virtual void EndLevelLoad() {}
	// Forgets the GPU frame-time history, which a map change makes meaningless.
	virtual void ResetGpuFrameTiming(const char * /*reason*/) {}

	// Light grids. Until the renderer's light-grid code lands no world is ever loaded here: these
	// answer as a render system without a loaded world does.
	virtual void GetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options) const {
		options = lightGridBakeOptions_s();
	}
	// A world is loaded and a primary view of it was rendered.
	virtual bool HasPrimaryRenderView() const { return false; }
	// The loaded map's name and its bake areas with a valid grid point (areas beyond the capacity
	// are counted, not stored); false without a loaded world.
	virtual bool GetCurrentLightGridBakeInfo(const lightGridBakeOptions_s & /*options*/, char * /*mapName*/,
	                                         int /*mapNameLength*/, int * /*areaIndexes*/, int /*capacity*/,
	                                         int & /*areaCount*/) const {
		return false;
	}
	virtual bool LightGridFileMatchesBakeOptions(const char * /*path*/, const lightGridBakeOptions_s & /*options*/) {
		return false;
	}
	virtual bool LightGridPackFileMatchesBakeOptions(const char * /*path*/,
	                                                 const lightGridBakeOptions_s & /*options*/) {
		return false;
	}
	// Bakes and writes the loaded world's light grids; prints why when it cannot.
	virtual bool BakeCurrentLightGrids(const lightGridBakeOptions_s &options, const char *mapName);

	// Engine-filled images. Without a device there are none: nothing is created or uploaded, and
	// the device was never restarted.
	virtual int GetVideoRestartCount() const { return 0; }
	// Creates, or finds and resizes, the scratch image of that name; null when it cannot.
	virtual kaImage *CreateImage(const char * /*name*/, const kaImageOpts * /*options*/, textureFilter_t /*filter*/) {
		return nullptr;
	}
	virtual void GetImageSize(const kaImage * /*image*/, int &width, int &height) const {
		width = 0;
		height = 0;
	}
	// Replaces the named image's pixels with tightly packed RGBA rows; false when it cannot.
	virtual bool UploadImage(const char * /*name*/, const uint8_t * /*pixels*/, int /*width*/, int /*height*/) {
		return false;
	}

	// Frames the session draws around the 2D layers: the loading screen may present without
	// waiting for the display, a capture renders into a cropped rectangle first, and a playing
	// render demo draws its own pictures.
	virtual void SetLoadingScreenSwapIntervalBypass(bool /*bypass*/) {}
	virtual void CropRenderSize(int /*width*/, int /*height*/, bool /*makePowerOfTwo*/ = false,
	                            bool /*forceDimensions*/ = false) {}
	virtual void UnCrop() {}
	virtual void CaptureRenderToImage(const char * /*imageName*/) {}
	// Render demos: the frame's GUI model and the end of a frame go to the session's recording
	// stream; playback draws the demo frame's GUI model full screen.
	virtual void WriteDemoPics() {}
	virtual void WriteDemoEndFrame() {}
	virtual void DrawDemoPics() {}

	// Save previews. Without a device nothing is captured: no asynchronous capture is ever
	// accepted, and a path polled for reports failure so a waiting save goes on without a preview.
	// Renders the pending GUI and writes it, resampled to width x height, as a 32-bit TGA at path
	// (relative to fs_savepath).
	virtual void CaptureRenderToFile(const char * /*path*/, bool /*fixAlpha*/, int /*width*/, int /*height*/) {}
	// Asks for the next frame to be kept for a save preview; false when it cannot be or one is
	// already pending.
	virtual bool BeginSavePreview() { return false; }
	// 0 while pending, 1 once written as a 320x240 opaque TGA at path (relative to fs_savepath), -1
	// on failure; any non-zero answer releases the capture.
	virtual int PollSavePreview(const char * /*path*/) { return -1; }
	virtual void CancelSavePreview() {}
};

inline kaRenderSystem *renderSystem = nullptr;
