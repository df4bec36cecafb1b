#pragma once

#include <cstdint>

#include "renderer/codecs/ImageToolsPolicy.h"

class kaImage;

// The downsize cvars read at one moment, in this order.
struct imageDownsizeInputs_t {
	int32_t downSize = 0;
	int32_t downSizeLimit = 0;
	int32_t downSizeSpecular = 0;
	int32_t downSizeSpecularLimit = 0;
	int32_t downSizeBump = 0;
	int32_t downSizeBumpLimit = 0;
	int32_t picmip = 0;
	int32_t picmipFilter = 0;
	int32_t picmipMinSize = 0;
};

// The sampling image_filter selects.
struct imageFilterState_t {
	int32_t filterIndex = 0;
	bool minLinear = true;
	bool magLinear = true;
	bool mipmaps = true;
	bool mipLinear = true;
};

// The row of image_filter's index; an index outside the list gives the first row.
imageFilterState_t R_GetDefaultImageFilterState();
imageFilterState_t R_ImageFilterStateForIndex(int index);
int R_ImageAnisotropy();
imageDownsizeInputs_t R_ReadImageDownsizeInputs();
// The neutral {0, 0, 1}, or with allowDownSize the limits and picmip halvings the inputs give the
// image of that name and usage.
void R_ResolveImageDownsizePolicy(const imageDownsizeInputs_t &inputs, const char *name, int usage, bool allowDownSize,
                                  imageDownsizePolicy_t &policy);
// The same with the cvars read now.
void R_GetImageDownsizePolicy(const char *name, int usage, bool allowDownSize, imageDownsizePolicy_t &policy);
// Whether a cvar whose change reloads reduced images is marked changed; clear drops the marks.
bool R_ImageReductionCvarsChanged(bool clear);
// Whether the image's loaded content was reduced under other settings than the current ones.
bool R_ImageNeedsReductionReload(const kaImage *image);
