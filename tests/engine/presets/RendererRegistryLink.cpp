// The presets write renderer settings that the renderer's own registry declares. A static library
// contributes only the units something refers to, so this refers to the registry's unit, which
// brings every one of its declarations into the engine tests.
#include "renderer/system/RenderCVars.h"

namespace VELMOR_FILE_SCOPE {

[[gnu::used]] static const kaCVar *const rendererRegistry = &r_screenFraction;

}  // namespace VELMOR_FILE_SCOPE
