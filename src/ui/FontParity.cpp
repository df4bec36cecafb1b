#include "ui/FontParity.h"

#include "engine/common/Common.h"

// The legacy GUI core and its fonts are not built yet, so there is nothing to compare: the
// self-test says so and fails rather than pass without having checked anything.
bool UI_FontParity_RunSelfTest() {
	common->Printf("UI font parity self-test: the legacy GUI core is not built yet\n");
	return false;
}
