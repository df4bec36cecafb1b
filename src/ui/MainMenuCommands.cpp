#include "ui/MainMenuCommands.h"

#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/FileSystem.h"
#include "engine/input/KeyInput.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterface.h"

namespace {

constexpr int MAX_SKILL = 4;

// A token follows the verb's arguments so far and is not the separator.
bool HasArgument(const kaCmdArgs &args, int at) {
	return at < args.Argc() && kaStr::Cmp(args.Argv(at), ";") != 0;
}

// The map a new game starts on: the one named, or the campaign's first. The add-on campaign has a
// first map of its own.
kaStr NewGameMap(const kaCmdArgs &args, int &cursor) {
	const bool emberfall = cvarSystem != nullptr && cvarSystem->GetCVarBool("fs_emberfallActive");
	if (!HasArgument(args, cursor)) {
		return emberfall ? "game/m01_zizididad_trench1" : "game/airdefense1";
	}
	kaStr map = args.Argv(cursor++);
	if (emberfall && map.Icmp("game/airdefense1") == 0) {
		map = "game/m01_zizididad_trench1";
	}
	return map;
}

// A name that is no plain map path, or names no installed map, is refused before anything of the
// running game or the menu is given up for it.
bool StartableMap(const kaStr &map) {
	kaStr path;
	kaStr filter;
	Session_NormalizeMapPathAndEntityFilter(map.c_str(), "", path, filter, false);
	if (path.Length() == 0) {
		if (common != nullptr) {
			common->Printf("Not a map path: %s\n", map.c_str());
		}
		return false;
	}
	const kaStr mapFile = "maps/" + path + ".map";
	if (fileSystem == nullptr || fileSystem->FindFile(mapFile.c_str(), true) == 0) {
		if (common != nullptr) {
			common->Printf("Can't find map %s\n", mapFile.c_str());
		}
		return false;
	}
	return true;
}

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
		} else if (kaStr::Icmp(cmd, "startMap") == 0) {
			const kaStr map = NewGameMap(args, i);
			// The session takes the name as one argument: no command line is built from it. The
			// options are the new game's: a refused map leaves the running game's as they are.
			if (StartableMap(map)) {
				// A start the session refuses (a client or server active) has said why: the menu stays
				// open, and the running game keeps its skill and turbo.
				const kaStr skill = cvarSystem != nullptr ? cvarSystem->GetCVarString("g_skill") : "";
				const kaStr turbo = cvarSystem != nullptr ? cvarSystem->GetCVarString("g_turboMode") : "";
				MainMenuApplyNewGameOptions(menu);
				if (!sessLocal.StartNewGame(map.c_str(), false, "")) {
					if (cvarSystem != nullptr) {
						cvarSystem->SetCVarString("g_skill", skill.c_str());
						cvarSystem->SetCVarString("g_turboMode", turbo.c_str());
					}
				} else if (menu != nullptr && sessLocal.GetActiveMenu() == menu) {
					sessLocal.ExitMenu();
				}
			}
		} else if (kaStr::Icmp(cmd, "close") == 0) {
			if (sessLocal.IsMapRunning()) {
				sessLocal.ExitMenu();
			}
		} else if (kaStr::Icmp(cmd, "play") == 0) {
			// "play SOUND" on the first channel, or "play C SOUND" on channel C.
			if (!HasArgument(args, i)) {
				continue;
			}
			const char *first = args.Argv(i++);
			int channel = 1;
			const char *sound = first;
			if (first[0] != '\0' && first[1] == '\0') {
				if (!HasArgument(args, i)) {
					continue;
				}
				channel = atoi(first);
				sound = args.Argv(i++);
			}
			if (kaSoundWorld *world = sessLocal.GetMenuSoundWorld()) {
				world->PlayShaderDirectly(sound, channel);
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

int MainMenuGetNewGameOption(kaUserInterface *gui, const char *windowKey, const char *stateKey, int fallback) {
	if (gui == nullptr) {
		return fallback;
	}
	kaStr value;
	if (gui->GetPresentationValue(windowKey, value) || gui->GetPresentationValue(stateKey, value)) {
		return Session_ParseSaturatedInt(value.c_str());
	}
	for (const char *key : {windowKey, stateKey}) {
		if (gui->State().FindKey(key) != nullptr) {
			return Session_ParseSaturatedInt(gui->GetStateString(key));
		}
	}
	return fallback;
}

void MainMenuApplyNewGameOptions(kaUserInterface *gui) {
	if (cvarSystem == nullptr) {
		return;
	}
	const int skill = MainMenuGetNewGameOption(gui, "desktop::skill", "skill", cvarSystem->GetCVarInteger("g_skill"));
	const int turbo = MainMenuGetNewGameOption(gui, "desktop::turboMode", "turboMode", 0);
	const int clamped = skill < 0 ? 0 : skill > MAX_SKILL ? MAX_SKILL : skill;
	cvarSystem->SetCVarInteger("g_skill", clamped);
	cvarSystem->SetCVarInteger("g_turboMode", turbo != 0 ? 1 : 0);
	if (common != nullptr) {
		common->DPrintf("Main menu new game options: g_skill=%d g_turboMode=%d\n", clamped, turbo != 0 ? 1 : 0);
	}
}

const char *HandleMainMenuCommands(const char *command) {
	RunMainMenuCommands(sessLocal.GetMainMenuGui(), command);
	return "";
}
