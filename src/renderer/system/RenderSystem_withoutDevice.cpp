#include "renderer/system/RenderSystemLocal.h"

#include "engine/session/Session.h"

// The operations that need a device, a frame or a subsystem that has not landed. Without them
// nothing is drawn, captured, created or uploaded, and each answers as a render system whose
// device is absent; the settings they keep are kept.

bool kaRenderSystemLocal::RegisterFont(const char *, fontInfoEx_t &) {
	return false;
}

void kaRenderSystemLocal::SetSpecialEffect(ESpecialEffectType, bool) {}

void kaRenderSystemLocal::SetSpecialEffectParm(ESpecialEffectType, int, float) {}

void kaRenderSystemLocal::SetPortalSkyCaptureViewCallback(portalSkyCaptureViewCallback_t callback) {
	portalSkyCaptureViewCallback = callback;
}

bool kaRenderSystemLocal::ValidateMaterialArbPrograms(const kaMaterial *) {
	return false;
}

bool kaRenderSystemLocal::ValidateSMAALookupTextures() {
	return false;
}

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

bool kaRenderSystemLocal::SetUnderwaterView(float, const kaVec3 &, float) {
	return false;
}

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
