#include "ui/FontParity.h"

#include "engine/common/Common.h"

// The parity checks of legacy GUI text and icons are not built yet: the self-test says so and
// fails rather than pass without having checked anything.
bool UI_FontParity_RunSelfTest() {
	common->Printf("UI font parity self-test: its checks are not built yet\n");
	return false;
}
