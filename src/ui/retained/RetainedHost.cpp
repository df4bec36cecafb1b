/*
 * Adds and removes the legacy export command and calls the installed host's start-up and shutdown
 * hooks, when there are any.
 */
#include "engine/cvars/CmdSystem.h"
#include "ui/inspect/LegacyExport.h"
#include "ui/retained/RetainedUI.h"

void RetainedUI_Init() {
	if (cmdSystem != nullptr) {
		cmdSystem->AddCommand("ui_exportLegacy", RetainedUI_ExportLegacy, CMD_FL_SYSTEM,
		                      "export native-preprocessed GUI tokens for translation without executing scripts");
	}
	if (RetainedUI_HostServices().init != nullptr) {
		RetainedUI_HostServices().init();
	}
}

// Undoes RetainedUI_Init in reverse order: the host goes first, while the engine command is still
// registered.
void RetainedUI_Shutdown() {
	if (RetainedUI_HostServices().shutdown != nullptr) {
		RetainedUI_HostServices().shutdown();
	}
	if (cmdSystem != nullptr) {
		cmdSystem->RemoveCommand("ui_exportLegacy");
	}
}
