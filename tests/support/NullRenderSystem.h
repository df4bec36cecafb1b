/*
 * Implements the render system interface with stubs, so code that needs a renderer can run with no
 * window or device. A test derives from it and overrides only the calls it wants to observe or
 * answer. Queries give false, null or zero, and commands drop their arguments. No call changes
 * what a later one returns: the only state is a public configuration struct that the test fills in
 * itself. Some void getters write zeros or defaults to their outputs, while other calls leave
 * outputs untouched, so initialize those before calling.
 */
#pragma once

#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"

// A render system with no device that does nothing and answers no, for tests that record or
// answer only a few of its operations. Material declarations are plain materials, as the
// declaration manager needs them; GetGLConfig reports config.
class NullRenderSystem : public kaRenderSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void InitOpenGL() override {}
	void ShutdownOpenGL() override {}
	bool IsOpenGLRunning() const override { return false; }
	bool IsFullScreen() const override { return false; }
	int GetScreenWidth() const override { return 0; }
	int GetScreenHeight() const override { return 0; }
	int GetVideoRestartCount() const override { return 0; }
	// Code under test must accept a null world here; a test that needs one overrides this together
	// with FreeRenderWorld, which otherwise releases nothing.
	kaRenderWorld *AllocRenderWorld() override { return nullptr; }
	void FreeRenderWorld(kaRenderWorld *) override {}
	void BeginLevelLoad() override {}
	void EndLevelLoad() override {}
	void ExportMD5R(bool) override {}
	void CopyPrimBatchTriangles(kaDrawVert *, int *, void *, void *) override {}
	// The font record is left exactly as the caller passed it, so only the false result tells that
	// nothing was filled in.
	bool RegisterFont(const char *, fontInfoEx_t &) override { return false; }
	void SetColor(const kaVec4 &) override {}
	void SetColor4(float, float, float, float) override {}
	// Both DrawStretchPic overloads share one name, so a derived class that overrides just one
	// hides the other from calls made through the derived type. Calls through kaRenderSystem still
	// reach both.
	void DrawStretchPic(const kaDrawVert *, const int *, int, int, const kaMaterial *, bool, float, float, float,
	                    float) override {}
	void DrawStretchPic(float, float, float, float, float, float, float, float, const kaMaterial *) override {}
	void DrawStretchTri(const kaVec2 &, const kaVec2 &, const kaVec2 &, const kaVec2 &, const kaVec2 &, const kaVec2 &,
	                    const kaMaterial *) override {}
	void FlushGui() override {}
	bool GetMaterialStageImageInfo(const kaMaterial *, int, materialImageInfo_s &) override { return false; }
	bool UploadMaterialStageScratchImage(const kaMaterial *, int, const uint8_t *, int, int) override { return false; }
	void SetLoadingScreenSwapIntervalBypass(bool) override {}
	// Each call returns a new heap object and no pointer to it is kept here, so releasing it falls
	// to the caller.
	kaDecl *AllocMaterialDecl() override { return new kaMaterial; }
	void PreloadImage(const char *) override {}
	void GetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options) const override {
		// Assigning a whole fresh value replaces every field, so nothing the caller had in the
		// struct survives.
		options = lightGridBakeOptions_s();
	}
	bool HasPrimaryRenderView() const override { return false; }
	// The text buffer is not even terminated and the integer outputs are not set, so none of them
	// may be read after the false result.
	bool GetCurrentLightGridBakeInfo(const lightGridBakeOptions_s &, char *, int, int *, int, int &) const override {
		return false;
	}
	bool LightGridFileMatchesBakeOptions(const char *, const lightGridBakeOptions_s &) override { return false; }
	bool LightGridPackFileMatchesBakeOptions(const char *, const lightGridBakeOptions_s &) override { return false; }
	bool BakeCurrentLightGrids(const lightGridBakeOptions_s &, const char *) override { return false; }
	// The output vector is not written and no result says so; a caller that reads it sees its own
	// earlier value.
	void GlobalToNormalizedDeviceCoordinates(const kaVec3 &, kaVec3 &) override {}
	void GetGLSettings(int &width, int &height) override {
		// With no return value to signal failure, zeros are stored so that the caller never reads
		// unset integers. Code that divides by the height must cope with zero.
		width = 0;
		height = 0;
	}
	void DrawSmallChar(int, int, int, const kaMaterial *) override {}
	void DrawSmallStringExt(int, int, const char *, const kaVec4 &, bool, const kaMaterial *) override {}
	void DrawBigChar(int, int, int, const kaMaterial *) override {}
	void DrawBigStringExt(int, int, const char *, const kaVec4 &, bool, const kaMaterial *) override {}
	void WriteDemoPics() override {}
	void WriteDemoEndFrame() override {}
	void DrawDemoPics() override {}
	void SetFrameShaderTime(int) override {}
	void BeginFrame(int, int) override {}
	void SetSpecialEffect(ESpecialEffectType, bool) override {}
	void SetSpecialEffectParm(ESpecialEffectType, int, float) override {}
	void ShutdownSpecialEffects() override {}
	// Neither integer is written through its pointer, so a test that prints or compares frame
	// times must set them first.
	void EndFrame(int *, int *) override {}
	void CropRenderSize(int, int, bool, bool) override {}
	void CaptureRenderToImage(const char *) override {}
	void CaptureRenderToFile(const char *, bool) override {}
	void SetPortalSkyCaptureViewCallback(portalSkyCaptureViewCallback_t) override {}
	void UnCrop() override {}
	void GetCardCaps(bool &oldCard, bool &nv10or20) override {
		oldCard = false;
		nv10or20 = false;
	}
	bool UploadImage(const char *, const uint8_t *, int, int) override { return false; }
	// Creating an image registers nothing, so a later FindImage with the same name still returns
	// null.
	kaImage *CreateImage(const char *, const kaImageOpts *, textureFilter_t) override { return nullptr; }
	kaImage *FindImage(const char *) override { return nullptr; }
	bool ValidateMaterialArbPrograms(const kaMaterial *) override { return false; }
	bool ValidateSMAALookupTextures() override { return false; }
	kaRenderTexture *CreateRenderTexture(kaImage *, kaImage *, kaImage *, kaImage *) override { return nullptr; }
	void DestroyRenderTexture(kaRenderTexture *) override {}
	void ResizeImage(kaImage *, int, int) override {}
	// The texture pointer is passed by reference but is neither replaced nor cleared, so the
	// caller's handle stays as it was.
	bool ResizeRenderTexture(kaRenderTexture *&, int, int) override { return false; }
	void GetRenderTextureSize(kaRenderTexture *, int &width, int &height) override {
		// The texture argument is never read, so a null one, as CreateRenderTexture returns here,
		// also gives 0 by 0.
		width = 0;
		height = 0;
	}
	void SetRenderTextureDebugName(kaRenderTexture *, const char *) override {}
	void BindRenderTexture(kaRenderTexture *, kaRenderTexture *) override {}
	void ResolveMSAA(kaRenderTexture *, kaRenderTexture *, bool) override {}
	void ClearRenderTarget(bool, bool, float, float, float, float, float) override {}
	void SetPostProcessSourceSize(int, int) override {}
	void SetPostProcessSourceColorSpace(const kaVec4 &) override {}
	void SetPostProcessSMAAQuality(const kaVec4 &) override {}
	void SetUseUIViewportFor2D(bool) override {}
	// The setter stores nothing, so this stays false even after SetUseUIViewportFor2D(true). A
	// test of code that saves and restores the flag must override both.
	bool GetUseUIViewportFor2D() const override { return false; }
	void GetImageSize(const kaImage *, int &width, int &height) const override {
		width = 0;
		height = 0;
	}
	int GetImageMSAASamples(const kaImage *) const override { return 0; }
	// Returns a reference to the member, so later edits to config show through it, and it must not
	// outlive this object.
	const glDeviceConfig_s &GetGLConfig() const override { return config; }
	bool SetUnderwaterView(float, const kaVec3 &, float) override { return false; }
	void CaptureRenderToFile(const char *, bool, int, int) override {}
	void GetGpuFrameTiming(renderGpuFrameTiming_s &) override {}
	void ResetGpuFrameTiming(const char *) override {}
	bool GetPresentationState(renderPresentationState_s &) override { return false; }
	bool ResolveTemporalPresentation(kaRenderTexture *, kaRenderTexture *, kaRenderTexture *,
	                                 kaRenderTexture *) override {
		return false;
	}
	bool GetRetainedFontMetrics(const char *, int, renderFontMetrics_t &) override { return false; }
	bool GetRetainedFontGlyph(const char *, int, unsigned int, renderFontGlyph_t &) override { return false; }
	void ResetRetainedFontCache() override {}
	bool GetVRGraphicsBinding(renderVRGraphicsBinding_s &) override { return false; }
	void SetVRFrame(const renderVRFrame_s *) override {}
	bool SetVRRenderTarget(int) override { return false; }
	void GetVRFrameResult(renderVRFrameResult_s &) override {}
	bool PresentScaledScene(kaRenderTexture *) override { return false; }
	void BeginGuiRoot() override {}
	// Refusing to begin agrees with the poll below; a test that simulates a capture should
	// override begin, poll and cancel together.
	bool BeginSavePreview() override { return false; }
	// No capture is ever pending, so a poll reports failure.
	int PollSavePreview(const char *) override { return -1; }
	void CancelSavePreview() override {}
	bool ReloadGeneratedCacheImages() override { return false; }
	bool UploadImageRegion(const char *, const uint8_t *, int, int, int, int, int) override { return false; }
	void PrintMemInfo(MemInfo_t *) override {}
	void TakeScreenshot(int, int, const char *, int, renderView_s *) override {}

	// Public so that a test can set the fields its code reads; set them before that code calls
	// GetGLConfig.
	glDeviceConfig_s config;
};
