#include "renderer/materials/Material.h"

// Apart from the material's own unit, so the renderer module, which allocates through its render
// system, does not name the declaration manager's hook.

namespace {

kaDecl *AllocMaterial() {
	return new kaMaterial;
}

} // namespace

void R_InstallMaterialDeclAllocator() {
	DeclManager_SetMaterialAllocator(AllocMaterial);
}
