#include "renderer/system/metrics/RendererPathStats.h"

const rendererUploadStats_s *R_RendererUpload_Stats() {
	// The upload manager is not built yet: nothing is ever uploaded through it.
	static const rendererUploadStats_s none = {};
	return &none;
}
