#pragma once

// Which block-compressed texture formats the device can take, as the image tools choose their
// output by it. Set when a device comes up; all false before.
struct imageToolsCompressionCaps_s {
	bool dxt;
	bool bptc;
	bool etc2;
};

void ImageTools_SetCompressionCaps(const imageToolsCompressionCaps_s &caps);
const imageToolsCompressionCaps_s &ImageTools_GetCompressionCaps();
