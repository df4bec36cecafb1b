#include "renderer/system/RenderSystemLocal.h"

#include "engine/session/Session.h"

// The operations that need a device, a frame or a subsystem that has not landed. Without them
// nothing is drawn, captured, created or uploaded, and each answers as a render system whose
// device is absent; the settings they keep are kept.

bool kaRenderSystemLocal::RegisterFont(const char *, fontInfoEx_t &) {
	return false;
}

void kaRenderSystemLocal::SetColor(const kaVec4 &) {}

void kaRenderSystemLocal::SetColor4(float, float, float, float) {}

void kaRenderSystemLocal::DrawStretchPic(const kaDrawVert *, const int *, int, int, const kaMaterial *, bool, float,
                                         float, float, float) {}

void kaRenderSystemLocal::DrawStretchPic(float, float, float, float, float, float, float, float, const kaMaterial *) {}

void kaRenderSystemLocal::DrawStretchTri(const kaVec2 &, const kaVec2 &, const kaVec2 &, const kaVec2 &, const kaVec2 &,
                                         const kaVec2 &, const kaMaterial *) {}

void kaRenderSystemLocal::FlushGui() {}

bool kaRenderSystemLocal::GetMaterialStageImageInfo(const kaMaterial *, int, materialImageInfo_s &) {
	return false;
}

bool kaRenderSystemLocal::UploadMaterialStageScratchImage(const kaMaterial *, int, const uint8_t *, int, int) {
	return false;
}

void kaRenderSystemLocal::PreloadImage(const char *) {}

void kaRenderSystemLocal::GlobalToNormalizedDeviceCoordinates(const kaVec3 &, kaVec3 &) {}

void kaRenderSystemLocal::DrawSmallChar(int, int, int, const kaMaterial *) {}

void kaRenderSystemLocal::DrawSmallStringExt(int, int, const char *, const kaVec4 &, bool, const kaMaterial *) {}

void kaRenderSystemLocal::DrawBigChar(int, int, int, const kaMaterial *) {}

void kaRenderSystemLocal::DrawBigStringExt(int, int, const char *, const kaVec4 &, bool, const kaMaterial *) {}

void kaRenderSystemLocal::SetSpecialEffect(ESpecialEffectType, bool) {}

void kaRenderSystemLocal::SetSpecialEffectParm(ESpecialEffectType, int, float) {}

void kaRenderSystemLocal::CropRenderSize(int, int, bool, bool) {}

void kaRenderSystemLocal::CaptureRenderToImage(const char *) {}

void kaRenderSystemLocal::CaptureRenderToFile(const char *, bool) {}

void kaRenderSystemLocal::SetPortalSkyCaptureViewCallback(portalSkyCaptureViewCallback_t callback) {
	portalSkyCaptureViewCallback = callback;
}

void kaRenderSystemLocal::UnCrop() {}

bool kaRenderSystemLocal::UploadImage(const char *, const uint8_t *, int, int) {
	return false;
}

kaImage *kaRenderSystemLocal::CreateImage(const char *, const kaImageOpts *, textureFilter_t) {
	return nullptr;
}

kaImage *kaRenderSystemLocal::FindImage(const char *) {
	return nullptr;
}

bool kaRenderSystemLocal::ValidateMaterialArbPrograms(const kaMaterial *) {
	return false;
}

bool kaRenderSystemLocal::ValidateSMAALookupTextures() {
	return false;
}

kaRenderTexture *kaRenderSystemLocal::CreateRenderTexture(kaImage *, kaImage *, kaImage *, kaImage *) {
	return nullptr;
}

void kaRenderSystemLocal::DestroyRenderTexture(kaRenderTexture *) {}

void kaRenderSystemLocal::ResizeImage(kaImage *, int, int) {}

bool kaRenderSystemLocal::ResizeRenderTexture(kaRenderTexture *&, int, int) {
	return false;
}

void kaRenderSystemLocal::GetRenderTextureSize(kaRenderTexture *, int &width, int &height) {
	width = 0;
	height = 0;
}

void kaRenderSystemLocal::SetRenderTextureDebugName(kaRenderTexture *, const char *) {}

void kaRenderSystemLocal::BindRenderTexture(kaRenderTexture *, kaRenderTexture *) {}

void kaRenderSystemLocal::ResolveMSAA(kaRenderTexture *, kaRenderTexture *, bool) {}

void kaRenderSystemLocal::ClearRenderTarget(bool, bool, float, float, float, float, float) {}

void kaRenderSystemLocal::SetPostProcessSourceSize(int width, int height) {
	postProcessSourceSize = kaVec4(width > 0 ? 1.0f / width : 1.0f, height > 0 ? 1.0f / height : 1.0f,
	                               static_cast<float>(width), static_cast<float>(height));
}

void kaRenderSystemLocal::SetPostProcessSourceColorSpace(const kaVec4 &colorSpace) {
	postProcessColorSpace = colorSpace;
}

void kaRenderSystemLocal::SetPostProcessSMAAQuality(const kaVec4 &quality) {
	smaaQualityParms = quality;
}

void kaRenderSystemLocal::SetUseUIViewportFor2D(bool on) {
	useUIViewportFor2D = on;
}

bool kaRenderSystemLocal::GetUseUIViewportFor2D() const {
	return useUIViewportFor2D;
}

void kaRenderSystemLocal::GetImageSize(const kaImage *, int &width, int &height) const {
	width = 0;
	height = 0;
}

int kaRenderSystemLocal::GetImageMSAASamples(const kaImage *) const {
	return 0;
}

bool kaRenderSystemLocal::SetUnderwaterView(float, const kaVec3 &, float) {
	return false;
}

void kaRenderSystemLocal::CaptureRenderToFile(const char *, bool, int, int) {}

void kaRenderSystemLocal::GetGpuFrameTiming(renderGpuFrameTiming_s &) {}

bool kaRenderSystemLocal::GetPresentationState(renderPresentationState_s &) {
	return false;
}

bool kaRenderSystemLocal::ResolveTemporalPresentation(kaRenderTexture *, kaRenderTexture *, kaRenderTexture *,
                                                      kaRenderTexture *) {
	return false;
}

bool kaRenderSystemLocal::GetRetainedFontMetrics(const char *, int, renderFontMetrics_t &) {
	return false;
}

bool kaRenderSystemLocal::GetRetainedFontGlyph(const char *, int, unsigned int, renderFontGlyph_t &) {
	return false;
}

void kaRenderSystemLocal::ResetRetainedFontCache() {}

bool kaRenderSystemLocal::GetVRGraphicsBinding(renderVRGraphicsBinding_s &) {
	return false;
}

void kaRenderSystemLocal::SetVRFrame(const renderVRFrame_s *) {}

bool kaRenderSystemLocal::SetVRRenderTarget(int) {
	return false;
}

void kaRenderSystemLocal::GetVRFrameResult(renderVRFrameResult_s &result) {
	result = vrFrameResult;
}

bool kaRenderSystemLocal::PresentScaledScene(kaRenderTexture *) {
	return false;
}

void kaRenderSystemLocal::BeginGuiRoot() {}

bool kaRenderSystemLocal::BeginSavePreview() {
	return false;
}

int kaRenderSystemLocal::PollSavePreview(const char *) {
	// No capture is ever accepted, so a waiting save goes on without a preview.
	return -1;
}

void kaRenderSystemLocal::CancelSavePreview() {}

bool kaRenderSystemLocal::ReloadGeneratedCacheImages() {
	return false;
}

bool kaRenderSystemLocal::UploadImageRegion(const char *, const uint8_t *, int, int, int, int, int) {
	return false;
}

void kaRenderSystemLocal::PrintMemInfo(MemInfo_t *) {}

void kaRenderSystemLocal::TakeScreenshot(int, int, const char *, int, renderView_s *) {}
