// What the engine decides when the system object is asked to open a URL in the desktop's browser.

#include "engine/common/OpenURLPolicy.h"

#include "engine/files/URLPolicy.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "platform/Sys.h"

namespace {

bool Permitted(const char *url) {
	if (Com_IsDedicatedServer()) {
		common->Printf("OpenURL refused: the dedicated server has no browser\n");
		return false;
	}
	if (!kaURLPolicy::IsAllowedHTTPURL(url)) {
		common->Printf("OpenURL rejected: expected a bounded HTTP or HTTPS URL with a host\n");
		return false;
	}
	common->Printf("Open URL: %s\n", url);
	return true;
}

void Finished(bool quit) {
	if (quit && cmdSystem != nullptr) {
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "quit\n");
	}
}

} // namespace

void Com_InstallOpenURLPolicy() {
	Sys_OpenURLPermitted = Permitted;
	Sys_OpenURLFinished = Finished;
}
