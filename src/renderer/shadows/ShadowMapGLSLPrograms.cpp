#include "renderer/shadows/ShadowMapGLSLPrograms.h"

#include <GL/glew.h>

#include <cstdio>
#include <utility>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"

// The caster records, their loaders and freers are the caster drawing's.

