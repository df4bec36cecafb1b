#include "renderer/codecs/ImageTools.h"

namespace {

imageToolsCompressionCaps_s toolsCompressionCaps = {false, false, false};

} // namespace

void ImageTools_SetCompressionCaps(const imageToolsCompressionCaps_s &caps) {
	toolsCompressionCaps = caps;
}

const imageToolsCompressionCaps_s &ImageTools_GetCompressionCaps() {
	return toolsCompressionCaps;
}
