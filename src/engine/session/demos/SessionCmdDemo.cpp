// Command demos: written from the session's command log, validated with every size bound, and
// replayed through a map change with the recorded spawn data.

#include "engine/session/demos/SessionCmdDemo.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/Dict.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "ui/UserInterfaceManager.h"

namespace {

// Turns the session's map-spawn data and command log into a demo file and back. Writing and
// parsing share one byte order: the server dictionary, two dictionaries per client slot, one spawn
// command per slot, then 40-byte log records, so a change on one side must be matched on the
// other. The same parser serves validation, which discards its result, and playback, which copies
// the result into mapSpawnData. Playback loads the file twice, before and after the map change,
// and a non-null commandDemoFile marks a replay as running.
constexpr int CMD_DEMO_SPAWN_CMDS_SIZE = MAX_ASYNC_CLIENTS * 36;
static_assert(sizeof(usercmd_t) == 36, "a command demo stores 36-byte user commands");
static_assert(sizeof(logCmd_t) == CMD_DEMO_RECORD_SIZE, "a command demo stores 40-byte records");
// With 32 client slots the spawn commands take 32 * 36 = 1152 bytes, and 16776064 + 1152 is
// exactly 16777216.
static_assert(CMD_DEMO_MAX_DICTS_END + CMD_DEMO_SPAWN_CMDS_SIZE == CMD_DEMO_MAX_HEADER_POSITION + 1,
              "the dictionaries and the map-spawn commands fit in 16 MiB");

// Positions before the header or past its largest size mean the file cannot be a header we wrote.
bool PositionOutside(int position, int start, int limit) {
	// The difference is taken in 64 bits so that it cannot overflow; an offset equal to limit is
	// still inside.
	return position < start || static_cast<int64_t>(position) - start > limit;
}

} // namespace

// The characters gather in a local and are handed over only at the terminator, so text stays empty
// on failure. The loop makes at most 1024 reads, which allows 1023 characters and the zero byte.
bool Session_ReadCmdDemoCString(kaFile *file, kaStr &text, int start, kaStr &error) {
	text.Empty();
	kaStr read;
	for (int i = 0; i <= CMD_DEMO_MAX_STRING; i++) {
		if (PositionOutside(file->Tell(), start, CMD_DEMO_MAX_HEADER_POSITION)) {
			error = "command-demo header exceeds the supported size";
			return false;
		}
		char c = 0;
		if (file->Read(&c, 1) != 1) {
			error = "truncated command-demo dictionary string";
			return false;
		}
		if (c == '\0') {
			text = read;
			return true;
		}
		read.Append(c);
	}
	error = "unterminated command-demo dictionary string";
	return false;
}

bool Session_ReadCmdDemoDict(kaFile *file, kaDict &dict, int start, int &pairs, kaStr &error) {
	dict.Clear();
	int32_t count = 0;
	if (file->Read(&count, 4) != 4) {
		error = "truncated command-demo dictionary count";
		return false;
	}
	count = LittleLong(count);
	// pairs is a budget shared by all dictionaries of one header: with 60000 pairs already read, a
	// count of 6000 is refused because only 5536 remain. Comparing with the remainder avoids
	// adding an unchecked count to the total.
	if (count < 0 || count > CMD_DEMO_MAX_DICT_PAIRS || count > CMD_DEMO_MAX_TOTAL_PAIRS - pairs) {
		error = va("invalid command-demo dictionary count %d", count);
		return false;
	}
	pairs += count;
	kaStr key;
	kaStr value;
	for (int i = 0; i < count; i++) {
		if (!Session_ReadCmdDemoCString(file, key, start, error) ||
		    !Session_ReadCmdDemoCString(file, value, start, error)) {
			dict.Clear();
			return false;
		}
		dict.Set(key.c_str(), value.c_str());
	}
	return true;
}

// On success the file is left at the first log record; the records themselves are not read. On
// failure data may already hold some dictionaries, so callers pass a scratch object instead of
// live session data.
bool Session_ParseCmdDemoHeader(kaFile *file, mapSpawnData_t &data, kaStr &error) {
	error.Empty();
	if (file == nullptr || file->Length() <= 0) {
		error = "empty command-demo file";
		return false;
	}
	const int start = file->Tell();
	if (start < 0) {
		error = "invalid command-demo file position";
		return false;
	}
	int pairs = 0;
	if (!Session_ReadCmdDemoDict(file, data.serverInfoDict, start, pairs, error)) {
		return false;
	}
	for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
		if (!Session_ReadCmdDemoDict(file, data.clientUserInfo[i], start, pairs, error) ||
		    !Session_ReadCmdDemoDict(file, data.clientPersistentInfo[i], start, pairs, error)) {
			return false;
		}
	}

	const int position = file->Tell();
	const int64_t remaining = static_cast<int64_t>(file->Length()) - position;
	unsigned char spawnCmds[CMD_DEMO_SPAWN_CMDS_SIZE];
	if (PositionOutside(position, start, CMD_DEMO_MAX_DICTS_END) || remaining < CMD_DEMO_SPAWN_CMDS_SIZE ||
	    file->Read(spawnCmds, CMD_DEMO_SPAWN_CMDS_SIZE) != CMD_DEMO_SPAWN_CMDS_SIZE) {
		error = "truncated command-demo map user commands";
		return false;
	}
	for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
		// memcpy takes the command out of the byte buffer without relying on its alignment, and
		// ByteSwap mirrors the call in SaveCmdDemoToFile.
		std::memcpy(&data.settleUsercmds[i], spawnCmds + i * sizeof(usercmd_t), sizeof(usercmd_t));
		data.settleUsercmds[i].ByteSwap();
	}

	const int64_t commandBytes = static_cast<int64_t>(file->Length()) - file->Tell();
	if (commandBytes < CMD_DEMO_RECORD_SIZE) {
		error = "command demo contains no complete command frames";
		return false;
	}
	// The stream carries no record count, so its length is checked instead: 100 bytes would be two
	// records and 20 bytes over, and is refused.
	if (commandBytes % CMD_DEMO_RECORD_SIZE != 0) {
		error = "command-demo command stream is truncated or ABI-incompatible";
		return false;
	}
	return true;
}

void kaSessionLocal::WriteCmdDemo(const char *path, bool) {
	if (path == nullptr || path[0] == '\0') {
		common->Printf("kaSessionLocal::WriteCmdDemo: no name specified\n");
		return;
	}
	common->Printf("writing save data to %s\n", path);
	kaFile *file = fileSystem->OpenFileWrite(path, "fs_savepath");
	if (file == nullptr) {
		common->Printf("Couldn't open for writing %s\n", path);
		return;
	}
	try {
		SaveCmdDemoToFile(file);
	} catch (...) {
		// A dictionary the format cannot hold leaves no half-written demo behind.
		fileSystem->CloseFile(file);
		fileSystem->RemoveFile(path, "fs_savepath");
		throw;
	}
	fileSystem->CloseFile(file);
}

// Must write in exactly the order Session_ParseCmdDemoHeader reads. Byte order is converted on
// copies, so mapSpawnData and usercmdLog stay usable by the running game.
void kaSessionLocal::SaveCmdDemoToFile(kaFile *file) {
	mapSpawnData.serverInfoDict.WriteToFileHandle(file);
	for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
		mapSpawnData.clientUserInfo[i].WriteToFileHandle(file);
		mapSpawnData.clientPersistentInfo[i].WriteToFileHandle(file);
	}
	for (const usercmd_t &spawnCmd : mapSpawnData.settleUsercmds) {
		usercmd_t stored = spawnCmd;
		stored.ByteSwap();
		file->Write(&stored, sizeof(stored));
	}
	// A client count below one is treated as one. One client and a logIndex of 600 give 600
	// records, or 24000 bytes.
	const int clients = std::max(spawnClientCount, 1);
	// The log holds a fixed number of records, whatever the client count claims.
	const int64_t records =
	    std::clamp<int64_t>(static_cast<int64_t>(clients) * std::max(logIndex, 0), 0, USERCMD_LOG_SIZE);
	for (int64_t i = 0; i < records; i++) {
		logCmd_t stored = usercmdLog[i];
		stored.cmd.ByteSwap();
		stored.consistencyHash = LittleLong(stored.consistencyHash);
		file->Write(&stored, sizeof(stored));
	}
}

bool kaSessionLocal::LoadCmdDemoFromFile(kaFile *file, kaStr &error) {
	// Parsed apart, so a rejected file leaves the session's spawn data as it was.
	auto loaded = std::make_unique<mapSpawnData_t>();
	if (!Session_ParseCmdDemoHeader(file, *loaded, error)) {
		return false;
	}
	mapSpawnData.serverInfoDict = loaded->serverInfoDict;
	for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
		mapSpawnData.clientUserInfo[i] = loaded->clientUserInfo[i];
		mapSpawnData.clientPersistentInfo[i] = loaded->clientPersistentInfo[i];
		mapSpawnData.settleUsercmds[i] = loaded->settleUsercmds[i];
	}
	return true;
}

bool kaSessionLocal::ValidateCmdDemoFile(const char *path, kaStr &error) {
	error.Empty();
	kaFile *file = path != nullptr && path[0] != '\0' ? fileSystem->OpenFileRead(path) : nullptr;
	if (file == nullptr) {
		error = "command-demo file not found";
		return false;
	}
	auto scratch = std::make_unique<mapSpawnData_t>();
	const bool valid = Session_ParseCmdDemoHeader(file, *scratch, error);
	fileSystem->CloseFile(file);
	return valid;
}

// Every failure after Stop ends in StartMenu with commandDemoFile null, which callers test to
// learn whether a replay is running.
void kaSessionLocal::StartPlayingCmdDemo(const char *name) {
	if (IsDedicatedServer()) {
		common->Printf("Dedicated servers cannot play demos.\n");
		return;
	}
	Stop();

	kaStr path = "demos/";
	path += name != nullptr ? name : "";
	// The length test keeps the pointer arithmetic inside the string. "run1" becomes
	// "demos/run1.cdemo", while "run1.CDEMO" keeps its ending because case is ignored.
	if (path.Length() <= 5 || kaStr::Icmp(path.c_str() + path.Length() - 6, ".cdemo") != 0) {
		path += ".cdemo";
	}

	commandDemoFile = fileSystem->OpenFileRead(path.c_str());
	if (commandDemoFile == nullptr) {
		common->Printf("Couldn't open %s\n", path.c_str());
		StartMenu(false);
		return;
	}
	if (uiManager != nullptr) {
		loadingGui = UI_FindShippedGui("guis/loading/generic.gui");
	}

	kaStr error;
	if (!LoadCmdDemoFromFile(commandDemoFile, error)) {
		common->Warning("Rejected command demo '%s': %s", path.c_str(), error.c_str());
		fileSystem->CloseFile(commandDemoFile);
		commandDemoFile = nullptr;
		StartMenu(false);
		return;
	}

	// The map change unloads the old map, and with it the file being replayed.
	ExecuteMapChange(false);
	if (commandDemoFile != nullptr) {
		fileSystem->CloseFile(commandDemoFile);
		commandDemoFile = nullptr;
	}
	// Parsing the header again puts the new handle at the first log record and restores the
	// recorded values in mapSpawnData, whatever the map change did to them. If no map is running,
	// file stays null and the preset error text is reported.
	kaFile *file = mapRunning ? fileSystem->OpenFileRead(path.c_str()) : nullptr;
	error = "file not found";
	if (file == nullptr || !LoadCmdDemoFromFile(file, error)) {
		if (file != nullptr) {
			fileSystem->CloseFile(file);
		}
		common->Warning("Could not restart command demo '%s' after map load: %s", path.c_str(), error.c_str());
		Stop();
		StartMenu(false);
		return;
	}
	commandDemoFile = file;
	RunGameTic();
}

// Runs tics back to back until commandDemoFile becomes null. If the demo did not start, the loop
// is skipped and the report shows 0 seconds of game.
void kaSessionLocal::TimeCmdDemo(const char *name) {
	StartPlayingCmdDemo(name);
	ClearWipe();
	UpdateScreen(false);

	const int startTime = Sys_Milliseconds();
	int minuteStart = startTime;
	int count = 0;
	while (commandDemoFile != nullptr) {
		RunGameTic();
		count++;
		// 3600 tics count as a minute, at 60 tics to the second, so a replay of 7260 tics is
		// reported as 121 seconds.
		if (count % 3600 == 0) {
			const int now = Sys_Milliseconds();
			common->Printf("minute %i took %3.1f seconds\n", count / 3600, (now - minuteStart) / 1000.0f);
			UpdateScreen(false);
			minuteStart = now;
		}
	}
	const int endTime = Sys_Milliseconds();
	common->Printf("%i seconds of game, replayed in %5.1f seconds\n", count / 60, (endTime - startTime) / 1000.0f);
}

void Session_WriteCmdDemo_f(const kaCmdArgs &args) {
	// Argc includes the command name, so 1 means that no demo name was given.
	if (args.Argc() == 1) {
		const kaStr path = sessLocal.FindUnusedFileName("demos/cmdDemo%03i.cdemo");
		sessLocal.WriteCmdDemo(path.c_str(), false);
	} else if (args.Argc() == 2) {
		sessLocal.WriteCmdDemo(va("demos/%s.cdemo", args.Argv(1)), false);
	} else {
		common->Printf("usage: writeCmdDemo [demoName]\n");
	}
}

void Session_PlayCmdDemo_f(const kaCmdArgs &args) {
	sessLocal.StartPlayingCmdDemo(args.Argc() > 1 ? args.Argv(1) : "");
}

void Session_TimeCmdDemo_f(const kaCmdArgs &args) {
	sessLocal.TimeCmdDemo(args.Argc() > 1 ? args.Argv(1) : "");
}

// Closes the file and nothing else; the loaded map is left as it is.
void Session_ExitCmdDemo_f(const kaCmdArgs &) {
	if (sessLocal.commandDemoFile == nullptr) {
		common->Printf("not reading from a cmdDemo\n");
		return;
	}
	fileSystem->CloseFile(sessLocal.commandDemoFile);
	sessLocal.commandDemoFile = nullptr;
	common->Printf("Command demo exited at logIndex %i\n", sessLocal.logIndex);
}
