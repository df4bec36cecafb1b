/*
 * Supplies the VR back-end table for a renderer without a headset: the queries answer false, and
 * beginning the back end or shutting down resets the default render target to null.
 */
#include "renderer/vr/VRBackend.h"

#include <cstring>

#include "renderer/materials/RenderTexture.h"
#include "renderer/vr/VRFrame.h"

bool R_VR_BackendOwnsTargets() {
	return false;
}

bool R_VR_BackendPrepareTargets(renderVRFrame_s &) {
	return false;
}

void R_VR_BackendReleaseImages() {}

bool R_VR_BackendCanPresent() {
	return false;
}

bool R_VR_QueryGraphicsBinding(renderVRGraphicsBinding_s &binding) {
	std::memset(&binding, 0, sizeof(binding));
	return false;
}

void RB_VR_BeginBackEnd() {
	R_SetDefaultRenderTarget(nullptr);
}

void RB_VR_SetTarget(const void *) {}

bool RB_VR_PresentFrame() {
	return false;
}

void R_VR_ShutdownTargets() {
	R_SetDefaultRenderTarget(nullptr);
}

// Entries are positional and several share a signature, so a swapped pair would still compile.
const renderVRBackend_s r_vrBackendWithoutRuntime = {
	R_VR_BackendOwnsTargets, R_VR_BackendPrepareTargets, R_VR_BackendReleaseImages,
	R_VR_BackendCanPresent,  R_VR_QueryGraphicsBinding,  RB_VR_BeginBackEnd,
	RB_VR_SetTarget,         RB_VR_PresentFrame,         R_VR_ShutdownTargets,
};
// Starts at a complete table, so calls through it need no null check.
const renderVRBackend_s *r_vrBackend = &r_vrBackendWithoutRuntime;
