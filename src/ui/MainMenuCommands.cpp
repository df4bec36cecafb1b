#include "ui/MainMenuCommands.h"

#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/input/KeyInput.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterface.h"

namespace {

void RestartSoundNow() {
	if (cmdSystem != nullptr) {
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "s_restart\n");
	}
}

void SoundBox(const char *message, const char *title) {
	sessLocal.MessageBox(MSGBOX_ACCEPT, message, title, true, nullptr, nullptr, false);
}

// The sound settings' verb: the speakers, EAX reverb or the output device changed.
void RunSoundVerb(const char *what) {
	if (cvarSystem == nullptr) {
		return;
	}
	if (what[0] == '\0' || kaStr::Icmp(what, "speakers") == 0) {
		const int speakers = cvarSystem->GetCVarInteger("s_numberOfSpeakers");
		RestartSoundNow();
		if (cvarSystem->GetCVarInteger("s_numberOfSpeakers") != speakers) {
			SoundBox("#str_07230", "#str_04141");
		}
	} else if (kaStr::Icmp(what, "eax") == 0) {
		if (!cvarSystem->GetCVarBool("s_useEAXReverb")) {
			RestartSoundNow();
			SoundBox("#str_04137", "#str_07231");
			return;
		}
		cvarSystem->SetCVarBool("s_useOpenAL", true);
		RestartSoundNow();
		const int available = soundSystem != nullptr ? soundSystem->IsEAXAvailable() : 0;
		if (available != 1 && available != 2) {
			cvarSystem->SetCVarBool("s_useEAXReverb", false);
		}
		SoundBox(available == 1 ? "#str_04137" : available == 2 ? "#str_07238" : available == -1 ? "#str_07233" : "#str_07232",
		         "#str_07231");
	} else if (kaStr::Icmp(what, "drivar") == 0) {
		if (Sound_IsDefaultDeviceChoiceValue(cvarSystem->GetCVarString("s_deviceName"))) {
			cvarSystem->SetCVarString("s_deviceName", "");
		}
		RestartSoundNow();
	}
}

} // namespace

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
		} else if (kaStr::Icmp(cmd, "play") == 0) {
			// With a map running the menu only covers it: playing is going back to it.
			const bool hasMap = i < args.Argc() && kaStr::Cmp(args.Argv(i), ";") != 0;
			// The name goes into a command line: only a plain map path may.
			bool plain = hasMap && args.Argv(i)[0] != '\0';
			for (const char *c = hasMap ? args.Argv(i) : ""; *c != '\0' && plain; c++) {
				plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
				        *c == '_' || *c == '/' || *c == '-' || *c == '.';
			}
			if (sessLocal.IsMapRunning()) {
				sessLocal.ExitMenu();
			} else if (plain && cmdSystem != nullptr) {
				kaStr line = "map ";
				line += args.Argv(i);
				line += "\n";
				cmdSystem->BufferCommandText(CMD_EXEC_APPEND, line.c_str());
			}
			i += hasMap ? 1 : 0;
		} else if (kaStr::Icmp(cmd, "resume") == 0) {
			if (sessLocal.IsMapRunning()) {
				sessLocal.ExitMenu();
			}
		} else if (kaStr::Icmp(cmd, "quit") == 0) {
			if (cmdSystem != nullptr) {
				cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "quit\n");
			}
		} else if (kaStr::Icmp(cmd, "sound") == 0) {
			const bool hasArgument = i < args.Argc() && kaStr::Cmp(args.Argv(i), ";") != 0;
			RunSoundVerb(hasArgument ? args.Argv(i) : "");
			i += hasArgument ? 1 : 0;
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
