#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/RenderView.h"

// The server links the renderer in: its doors point at the render system and the model manager
// from load time, before anything in main can reach them.
namespace {

bool PointAtLinkedRenderer() {
	renderSystem = &tr;
	renderModelManager = &R_LocalModelManager();
	// The server draws nothing: its worlds build no views.
	r_worldViewsDrawn = false;
	return true;
}

const bool rendererDoorsSet = PointAtLinkedRenderer();

} // namespace
