#include "renderer/classic/interactions/SharedWorldInteractionGL.h"

// The one prepared view; the preflight fills it, the map transaction and the draw read it.
rbSharedWorldInteractionGLPreparedView_s rbSharedWorldInteractionGLPreparedView;
