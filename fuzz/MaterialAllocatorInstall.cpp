// The declaration manager makes materials here without a render system: the renderer's material
// allocator is installed before anything runs.

#include "renderer/materials/Material.h"

namespace {

const bool installed = (R_InstallMaterialDeclAllocator(), true);

} // namespace
