// The console commands that start, restart and check maps, and "writePrecache".

#include "engine/session/SessionMapCommands.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "renderer/models/ModelManager.h"
#include "ui/UserInterfaceManager.h"

namespace {

// Highest skill the commands accept. velmor_startSingleplayer pulls a larger value down to it,
// while restartLevel refuses one. The digit test in restartLevel adds it to '0', so it must stay a
// single digit.
constexpr int MAX_SKILL = 4;

// A base-10 integer as the console gives it: text that is no number reads as 0, and a number past
// the range saturates rather than wraps.
long long ArgInteger(const char *text) {
	return std::strtoll(text, nullptr, 10);
}

// Arguments 1 and 2 as a map path and its entity filter.
void NormalizeMapArgs(const kaCmdArgs &args, kaStr &path, kaStr &filter) {
	// The final true lets an omitted filter become "first" when only the "_first" variant of the
	// map is declared. The start commands and velmor_assertMapState share this call, so they
	// resolve the same arguments alike.
	Session_NormalizeMapPathAndEntityFilter(args.Argv(1), args.Argv(2), path, filter, true);
}

// The map arguments and the map's source file; false for an unusable map, which is ignored silently.
bool MapFileArgs(const kaCmdArgs &args, kaStr &path, kaStr &filter, kaStr &mapFile) {
	NormalizeMapArgs(args, path, filter);
	// The normaliser also empties a path it finds unsafe, so past this test the path can be built
	// into a file name.
	if (path.Length() == 0) {
		return false;
	}
	// Example: "maps\game\foo.map" is normalised to "game/foo", which gives "maps/game/foo.map"
	// here.
	mapFile = "maps/" + path + ".map";
	return true;
}

// Commands are handed on as argument lists, never as text to tokenise again, so a filter holding
// blanks or quotes stays one argument and cannot add arguments of its own.
void ExecuteNow(std::initializer_list<const char *> words) {
	kaCmdArgs command;
	for (const char *word : words) {
		command.AppendArg(word);
	}
	cmdSystem->BufferCommandArgs(CMD_EXEC_NOW, command);
}

// "map" and "devmap".
void MapCommand(const kaCmdArgs &args, bool devmap) {
	kaStr path;
	kaStr filter;
	kaStr mapFile;
	if (!MapFileArgs(args, path, filter, mapFile)) {
		return;
	}
	// Without a file system the map counts as not found. 0 means missing and 2 means it lies in an
	// addon pak; any other result goes on to start the map.
	const int found = fileSystem != nullptr ? fileSystem->FindFile(mapFile.c_str(), true) : 0;
	if (found == 0) {
		common->Printf("Can't find map %s\n", mapFile.c_str());
		return;
	}
	const char *command = devmap ? "devmap" : "map";
	if (found == 2) {
		// The same command is handed over to run again with the engine reload. It carries the
		// resolved path and filter as separate arguments and keeps its own name, so a "devmap"
		// does not come back as a plain "map".
		common->Printf("map %s is in an addon pak - reloading\n", mapFile.c_str());
		kaCmdArgs again;
		again.AppendArg(command);
		again.AppendArg(path.c_str());
		if (filter.Length() > 0) {
			again.AppendArg(filter.c_str());
		}
		cmdSystem->SetupReloadEngine(again);
		return;
	}
	if (!devmap) {
		// A plain "map" follows the current developer setting, whereas "devmap" below switches it
		// on first.
		sessLocal.StartNewGame(path.c_str(), cvarSystem->GetCVarBool("developer"), filter.c_str());
		return;
	}
	// Any module other than "game_mp", compared without regard to case, takes the local game
	// route.
	if (kaStr::Icmp(cvarSystem->GetCVarString("com_activeGameModule"), "game_mp") != 0) {
		cvarSystem->SetCVarBool("developer", true);
		sessLocal.StartNewGame(path.c_str(), true, filter.c_str());
		return;
	}
	// Cheats are switched on before the server is spawned, so the setting is already in place when
	// the map starts.
	kaAsyncNetwork::SetCheatsEnabled(true);
	ExecuteNow({"spawnServer", path.c_str()});
}

} // namespace

void Session_Map_f(const kaCmdArgs &args) {
	MapCommand(args, false);
}

void Session_DevMap_f(const kaCmdArgs &args) {
	MapCommand(args, true);
}

void Session_TestMap_f(const kaCmdArgs &args) {
	kaStr path;
	kaStr filter;
	kaStr mapFile;
	if (!MapFileArgs(args, path, filter, mapFile)) {
		return;
	}
	// The order matters: leave the running game, compile the map, then load the result. "dmap"
	// gets the full "maps/....map" name, while "devmap" gets the bare path and builds the file
	// name itself.
	ExecuteNow({"disconnect"});
	ExecuteNow({"dmap", mapFile.c_str()});
	if (filter.Length() > 0) {
		ExecuteNow({"devmap", path.c_str(), filter.c_str()});
	} else {
		ExecuteNow({"devmap", path.c_str()});
	}
}

void Session_StartSingleplayer_f(const kaCmdArgs &args) {
	if (args.Argc() < 2) {
		common->Printf("USAGE: velmor_startSingleplayer <map> [devmap] [entityFilter]\n");
		return;
	}
	// Any non-zero number asks for developer mode; "0" or a word such as "yes" reads as 0 and does
	// not.
	const bool devmap = ArgInteger(args.Argv(2)) != 0;
	// Argc counts the command name, so 6 means all five arguments are there. Skill and turbo are
	// taken only as a pair; otherwise both cvars keep their values.
	if (args.Argc() >= 6) {
		// Clamping happens in long long, before the cast, so a huge number cannot wrap when
		// narrowed to int: 9 gives 4, -3 gives 0 and 99999999999 gives 4.
		const long long skill = std::clamp<long long>(ArgInteger(args.Argv(4)), 0, MAX_SKILL);
		cvarSystem->SetCVarInteger("g_skill", static_cast<int>(skill));
		cvarSystem->SetCVarBool("g_turboMode", ArgInteger(args.Argv(5)) != 0);
	}
	// The skill cvars are written before this call, so they already hold the requested values when
	// the new game starts.
	sessLocal.StartNewGame(args.Argv(1), devmap, args.Argv(3));
}

void Session_RestartLevel_f(const kaCmdArgs &args) {
	int skill = 0;
	if (args.Argc() == 1) {
		skill = cvarSystem->GetCVarInteger("g_skill");
	} else {
		const char *text = args.Argv(1);
		// Only a single digit passes: "3" is accepted, while "5", "10" and "3x" print the usage.
		// An empty string fails the first comparison, so text[1] is not read past its end.
		if (args.Argc() != 2 || text[0] < '0' || text[0] > '0' + MAX_SKILL || text[1] != '\0') {
			common->Printf("usage: restartLevel [skill 0-4]\n");
			return;
		}
		skill = text[0] - '0';
	}
	// The reason is stored before the restart is called, and only while a render demo is being
	// recorded.
	if (sessLocal.renderDemoRecordState == kaSessionLocal::RDR_RECORDING) {
		sessLocal.renderDemoPendingReason = "restart";
	}
	sessLocal.RestartLevelAtSkill(skill);
}

void Session_AssertMapState_f(const kaCmdArgs &args) {
	if (args.Argc() < 2) {
		common->Printf("USAGE: velmor_assertMapState <map> [entityFilter]\n");
		return;
	}
	kaStr expectedMap;
	kaStr expectedFilter;
	NormalizeMapArgs(args, expectedMap, expectedFilter);
	if (expectedMap.Length() == 0) {
		common->Error("velMor map state assertion needs a non-empty expected map");
	}
	const kaDict &serverInfo = sessLocal.mapSpawnData.serverInfoDict;
	const kaKeyValue *siMap = serverInfo.FindKey("si_map");
	const kaKeyValue *siFilter = serverInfo.FindKey("si_entityFilter");
	kaStr map;
	kaStr filter;
	// The running map is normalised like the expected one, so "maps/game/foo.map" and "game/foo"
	// compare equal. A missing key reads as empty. No default filter is filled in on this side: if
	// the expected filter resolved to "first", the server info must really hold "first".
	Session_NormalizeMapDeclPath(siMap != nullptr ? siMap->Value().c_str() : "", map);
	Session_NormalizeEntityFilterToken(siFilter != nullptr ? siFilter->Value().c_str() : "", filter);
	// Printed before the comparison, so the log shows both states whether or not the assertion
	// holds.
	common->Printf("velMor map state: map=%s entityFilter=%s expectedMap=%s expectedEntityFilter=%s\n", map.c_str(),
	               filter.c_str(), expectedMap.c_str(), expectedFilter.c_str());
	if (!Session_SameMapPath(map.c_str(), expectedMap.c_str()) || filter.Icmp(expectedFilter.c_str()) != 0) {
		common->Error("velMor map state mismatch: expected map=%s entityFilter=%s, got map=%s entityFilter=%s",
		              expectedMap.c_str(), expectedFilter.c_str(), map.c_str(), filter.c_str());
	}
}

void Session_AssertMPGameplayView_f(const kaCmdArgs &) {
	const bool mapRunning = sessLocal.mapRunning;
	// Acting as either server or client counts as multiplayer.
	const bool multiplayer = kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive();
	const bool gui = sessLocal.testGui != nullptr || sessLocal.foregroundGui != nullptr;
	if (mapRunning && multiplayer && !gui) {
		common->Printf("VELMOR_STOCK_BASELINE_MP_CLIENT_VIEW gui=0\n");
		return;
	}
	// All three conditions are reported, so the message shows which one failed.
	common->Error("velmor_assertMPGameplayView failed: map=%d multiplayer=%d gui=%d", mapRunning ? 1 : 0,
	              multiplayer ? 1 : 0, gui ? 1 : 0);
}

void Session_WritePrecache_f(const kaCmdArgs &args) {
	// An empty name would only make a hidden ".cfg".
	if (args.Argc() != 2 || args.Argv(1)[0] == '\0') {
		common->Printf("USAGE: writePrecache <execFile>\n");
		return;
	}
	kaStr name = args.Argv(1);
	name.DefaultFileExtension(".cfg");
	// The name comes from the console: it must stay below the save path's game folder.
	const char *reason = nullptr;
	// The check comes after the default extension is added, so the name checked is exactly the
	// name opened below.
	if (!FS_ValidateRelativeWritePath(name.c_str(), &reason)) {
		common->Printf("writePrecache: refusing to write '%s': %s\n", name.c_str(), reason);
		return;
	}
	kaFile *file = fileSystem != nullptr ? fileSystem->OpenFileWrite(name.c_str(), "fs_savepath") : nullptr;
	if (file == nullptr) {
		common->Printf("writePrecache: couldn't open %s for writing\n", name.c_str());
		return;
	}
	// Each manager that exists appends its commands to the same file, in the order declarations,
	// models, GUIs; an absent one is skipped.
	if (declManager != nullptr) {
		declManager->WritePrecacheCommands(file);
	}
	if (renderModelManager != nullptr) {
		renderModelManager->WritePrecacheCommands(file);
	}
	if (uiManager != nullptr) {
		uiManager->WritePrecacheCommands(file);
	}
	// fileSystem needs no null test here, because file could only be non-null if it exists.
	fileSystem->CloseFile(file);
}
