/*
 * Keeps one process-wide copy of the device's compression caps and sizes texture formats with two
 * switches, the per-pixel one falling back on the per-block one.
 */
#include "renderer/codecs/ImageTools.h"

namespace {

imageToolsCompressionCaps_s toolsCompressionCaps = {false, false, false};

} // namespace

void ImageTools_SetCompressionCaps(const imageToolsCompressionCaps_s &caps) {
	toolsCompressionCaps = caps;
}

// Refers to the stored copy itself, so a kept reference shows later sets.
const imageToolsCompressionCaps_s &ImageTools_GetCompressionCaps() {
	return toolsCompressionCaps;
}

int BytesPerBlockForFormat(int format) {
	using namespace imageFormatCode;
	switch (format) {
	case DXT1:
	case ETC2_RGB8:
		return 8;
	case DXT5:
	case BC7:
	case ETC2_RGBA8:
	case EAC_RG11:
	case BC6H_UF16:
	case BC6H_SF16:
		return 16;
	default:
		return 0;
	}
}

int BitsForFormat(int format) {
	using namespace imageFormatCode;
	switch (format) {
	case RGBA8:
	case XRGB8:
	case SRGBA8:
	case Y16_X16:
	case DEPTH:
	case DEPTH_STENCIL:
		return 32;
	case L8A8:
	case X16:
	case RGB565:
		return 16;
	case ALPHA:
	case LUM8:
	case INT8:
		return 8;
	case RGBA16F:
		return 64;
	default:
		// Block formats average their block over its 16 texels.
		return BytesPerBlockForFormat(format) * 8 / 16;
	}
}
