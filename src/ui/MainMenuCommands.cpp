#include "ui/MainMenuCommands.h"

#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/input/KeyInput.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "ui/UserInterface.h"

void RunMainMenuCommands(kaUserInterface *menu, const char *command) {
	if (command == nullptr || command[0] == '\0') {
		return;
	}
	kaCmdArgs args;
	args.TokenizeString(command, false);
	bool changed = false;
	for (int i = 0; i < args.Argc();) {
		const char *cmd = args.Argv(i++);
		if (kaStr::Cmp(cmd, ";") == 0) {
			continue;
		}
		if (kaStr::Cmp(cmd, "bind") == 0) {
			if (i + 1 < args.Argc()) {
				const int key = atoi(args.Argv(i));
				kaKeyInput::BindForMenu(key, args.Argv(i + 1));
				changed = true;
			}
			i += 2;
		} else if (kaStr::Icmp(cmd, "clearBind") == 0) {
			if (i < args.Argc()) {
				kaKeyInput::UnbindBinding(args.Argv(i));
				changed = true;
			}
			i++;
		} else {
			// The rest of this command's arguments are skipped with it.
			if (common != nullptr) {
				common->DPrintf("main menu command '%s' is not handled yet\n", cmd);
			}
			while (i < args.Argc() && kaStr::Cmp(args.Argv(i), ";") != 0) {
				i++;
			}
		}
	}
	if (changed && menu != nullptr) {
		menu->SetKeyBindingNames();
	}
}

const char *HandleMainMenuCommands(const char *command) {
	RunMainMenuCommands(sessLocal.GetMainMenuGui(), command);
	return "";
}
