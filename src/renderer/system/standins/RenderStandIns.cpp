#include "renderer/system/standins/RenderStandIns.h"

#include "engine/common/Common.h"

renderStandInObserver_t r_standInObserver = nullptr;

void R_StandInReached(const char *name) {
	if (r_standInObserver != nullptr) {
		r_standInObserver(name);
	}
}

bool R_StandInSelfTest(const char *area, const char *missing) {
	common->Printf("%s: %s is not built\n", area, missing);
	return false;
}
