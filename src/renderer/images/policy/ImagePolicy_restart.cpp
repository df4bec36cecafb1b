#include "renderer/images/policy/ImagePolicyLocal.h"

#include "lib/strings/Str.h"

bool R_TryImagePolicyRestart(const renderImagePolicyRequest_t *, renderImagePolicyResult_t *, char *error, int size) {
	if (error != nullptr && size > 0) {
		kaStr::Copynz(error, "renderer has no checked image policy service", size);
	}
	return false;
}
