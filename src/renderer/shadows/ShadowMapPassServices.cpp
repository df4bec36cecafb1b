#include "renderer/shadows/ShadowMapPassServices.h"

#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/images/Image.h"
#include <GL/glew.h>

#include <cstddef>
#include <cstring>

#include "renderer/classic/DrawSurfaces.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"
