// The declaration manager makes this area's materials without a render system, as the tests'
// client does: the renderer's material allocator is installed before any test runs.

#include "renderer/materials/Material.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const bool installed = (R_InstallMaterialDeclAllocator(), true);

} // namespace

}  // namespace VELMOR_FILE_SCOPE
