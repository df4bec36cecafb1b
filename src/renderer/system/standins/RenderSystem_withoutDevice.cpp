#include "renderer/system/RenderSystemLocal.h"

#include "engine/session/Session.h"

// The operations that need a device, a frame or a subsystem that has not landed. Without them
// nothing is drawn, captured, created or uploaded, and each answers as a render system whose
// device is absent; the settings they keep are kept.

void kaRenderSystemLocal::SetPortalSkyCaptureViewCallback(portalSkyCaptureViewCallback_t callback) {
	portalSkyCaptureViewCallback = callback;
}
