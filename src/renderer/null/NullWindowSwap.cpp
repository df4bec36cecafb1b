#include "renderer/system/WindowLayer.h"

// Nothing to present without a window. Apart from the rest of the layer, so that the back end's
// recording layer can take the layer and record the swap.
void GLimp_SwapBuffers() {}
