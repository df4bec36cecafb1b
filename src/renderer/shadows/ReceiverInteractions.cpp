#include "renderer/shadows/ReceiverInteractions.h"

bool RB_GLSLPrepareInteractionVertexCache(const drawSurf_s *, const kaDrawVert *&vertexPointer) {
	vertexPointer = nullptr;
	return false;
}
bool RB_SurfaceEligibleForStockGLSLInteraction(const drawSurf_s *) { return false; }
