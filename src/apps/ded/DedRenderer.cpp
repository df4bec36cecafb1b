#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"

// The server links the renderer in: its doors point at the render system and the model manager
// from load time, before anything in main can reach them.
namespace {

bool PointAtLinkedRenderer() {
	renderSystem = &tr;
	renderModelManager = &renderModelManagerLocal;
	return true;
}

const bool rendererDoorsSet = PointAtLinkedRenderer();

} // namespace
