#include "renderer/images/policy/ImagePolicyLocal.h"

namespace velmor::imagePolicy {

const char *const dependencyNames[DEPENDENCY_COUNT] = {
    "image_picmip",         "image_picmipFilter",         "image_picmipMinSize",
    "image_filter",         "image_anisotropy",           "image_useETC2",
    "image_useCompression", "image_useNormalCompression", "image_highQualityCompression",
    "image_writeGeneratedImages", "com_productionMode",   "com_makingBuild",
    "com_SingleDeclFile"};

// Stand-ins until the preflight lands.
bool Preflight(Attempt &, char *, int) {
	return false;
}

bool VerifyImage(Attempt &, const kaImage *) {
	return false;
}

bool VerifyMaterialImages(Attempt &, const kaMaterial *, bool) {
	return false;
}

bool SourceMatches(const MaterialSource &) {
	return false;
}

} // namespace velmor::imagePolicy
