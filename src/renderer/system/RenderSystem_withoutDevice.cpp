#include "renderer/system/RenderSystemLocal.h"

#include "engine/session/Session.h"

// The operations that need a device, a frame or a subsystem that has not landed. Without them
// nothing is drawn, captured, created or uploaded, and each answers as a render system whose
// device is absent; the settings they keep are kept.

bool kaRenderSystemLocal::RegisterFont(const char *, fontInfoEx_t &) {
	return false;
}

void kaRenderSystemLocal::SetPortalSkyCaptureViewCallback(portalSkyCaptureViewCallback_t callback) {
	portalSkyCaptureViewCallback = callback;
}

bool kaRenderSystemLocal::ValidateMaterialArbPrograms(const kaMaterial *) {
	return false;
}

bool kaRenderSystemLocal::ValidateSMAALookupTextures() {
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
