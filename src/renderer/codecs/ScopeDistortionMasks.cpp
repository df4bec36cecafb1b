#include "renderer/codecs/ScopeDistortionMasks.h"

#include "lib/strings/Str.h"

namespace {

// No mask names are known to the demo data or this build's codecs yet; a name missing here only
// lets the mask be compressed like any other image.
const char *const legacyScopeDistortionMasks[] = {nullptr};

} // namespace

bool R_IsLegacyScopeDistortionMask(const char *name) {
	if (name == nullptr) {
		return false;
	}
	for (const char *mask : legacyScopeDistortionMasks) {
		if (mask != nullptr && kaStr::Icmp(name, mask) == 0) {
			return true;
		}
	}
	return false;
}
