#include "renderer/system/RenderSystemLocal.h"

#include "engine/session/Session.h"

// The operations that need a device, a frame or a subsystem that has not landed. Without them
// nothing is drawn, captured, created or uploaded, and each answers as a render system whose
// device is absent; the settings they keep are kept.

void kaRenderSystemLocal::SetPortalSkyCaptureViewCallback(portalSkyCaptureViewCallback_t callback) {
	portalSkyCaptureViewCallback = callback;
}

bool kaRenderSystemLocal::GetRetainedFontMetrics(const char *, int, renderFontMetrics_t &) {
	return false;
}

bool kaRenderSystemLocal::GetRetainedFontGlyph(const char *, int, unsigned int, renderFontGlyph_t &) {
	return false;
}

void kaRenderSystemLocal::ResetRetainedFontCache() {}
