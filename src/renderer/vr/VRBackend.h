#pragma once

struct renderVRFrame_s;
struct renderVRGraphicsBinding_s;

/*
	The renderer's VR back end: the headset's swapchain targets, the graphics binding and the
	present. These bodies are the ones of a renderer without a VR runtime (the server's, and the
	GL module's until it has a VR runtime): no target is owned or prepared, nothing can present,
	and the back end draws to the window's own target.
*/
bool R_VR_BackendOwnsTargets();
bool R_VR_BackendPrepareTargets(renderVRFrame_s &frame);
void R_VR_BackendReleaseImages();
bool R_VR_BackendCanPresent();
// Clears the whole record.
bool R_VR_QueryGraphicsBinding(renderVRGraphicsBinding_s &binding);
void RB_VR_BeginBackEnd();
void RB_VR_SetTarget(const void *command);
bool RB_VR_PresentFrame();
void R_VR_ShutdownTargets();

// The back end the render system calls, as one table so that another can stand in its place.
struct renderVRBackend_s {
	bool (*ownsTargets)();
	bool (*prepareTargets)(renderVRFrame_s &frame);
	void (*releaseImages)();
	bool (*canPresent)();
	bool (*queryGraphicsBinding)(renderVRGraphicsBinding_s &binding);
	void (*beginBackEnd)();
	void (*setTarget)(const void *command);
	bool (*presentFrame)();
	void (*shutdownTargets)();
};
extern const renderVRBackend_s r_vrBackendWithoutRuntime;
extern const renderVRBackend_s *r_vrBackend;
