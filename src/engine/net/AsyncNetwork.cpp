/*
 * Ties the console and the main loop to the network server, the client and the multi-view demo,
 * which live here as static objects. Init registers the dedicated cvar, the master table and the
 * commands, and has to run before RunFrame or a command relies on them. A command handler either
 * acts on the server or client at once, or, when the wrong game folder or game module is loaded,
 * names the next module and schedules a reload that is handed the command. RunFrame plays a demo
 * or runs the client and then the server. Master server addresses are looked up on first use and
 * cached, failures included.
 */
#include "engine/net/AsyncNetwork.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "game/Game.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"

// The bounds appear twice, once as the value's range and once as the template arguments of the
// completion, so both have to change together. The same goes for the other ranged cvars that have
// a completion.
kaCVar net_verbose("net_verbose", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                   "1 = verbose output, 2 = even more verbose output", 0, 2,
                   kaCmdSystem::ArgCompletion_Integer<0, 2>);
kaCVar net_allowCheats("net_allowCheats", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NETWORKSYNC,
                       "legacy multiplayer cheats toggle (use sv_cheats)");
// Works as a pair with net_allowCheats: AreCheatsEnabled accepts either one, and SetCheatsEnabled
// writes both.
kaCVar sv_cheats("sv_cheats", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_SERVERINFO | CVAR_NETWORKSYNC,
                 "Tharn III style multiplayer cheats toggle");
kaCVar net_serverSnapshotDelay("net_serverSnapshotDelay", "33", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                               "delay between snapshots in milliseconds");
kaCVar net_serverMaxClientRate("net_serverMaxClientRate", "128000",
                               CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE | CVAR_NOCHEAT,
                               "maximum rate to a client in bytes/sec");
kaCVar net_clientMaxRate("net_clientMaxRate", "128000", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE | CVAR_NOCHEAT,
                         "maximum rate requested by client from server in bytes/sec");
kaCVar net_serverMaxUsercmdRelay("net_serverMaxUsercmdRelay", "5", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                                 "maximum number of usercmds from other clients the server relays to a client", 1,
                                 10, kaCmdSystem::ArgCompletion_Integer<1, 10>);
kaCVar net_serverZombieTimeout("net_serverZombieTimeout", "5", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                               "disconnected client timeout in seconds");
kaCVar net_serverClientTimeout("net_serverClientTimeout", "40", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                               "client time out in seconds");
kaCVar net_clientServerTimeout("net_clientServerTimeout", "40", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                               "server time out in seconds");
kaCVar net_serverDrawClient("net_serverDrawClient", "-1", CVAR_SYSTEM | CVAR_INTEGER,
                            "number of client for which to draw view on server");
kaCVar net_serverRemoteConsolePassword("net_serverRemoteConsolePassword", "",
                                       CVAR_SYSTEM | CVAR_PRIVATE | CVAR_CASE_SENSITIVE | CVAR_NOCHEAT,
                                       "private remote console password (rcon2 requires at least 12 bytes)");
kaCVar net_serverAllowLegacyRcon("net_serverAllowLegacyRcon", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                                 "allow the insecure legacy plaintext rcon protocol");
kaCVar net_serverClientsPerAddress("net_serverClientsPerAddress", "4", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                                       "most clients connecting or connected from one internet address (0: no limit)",
                                       0, 32);
kaCVar net_serverLANClientsPerAddress("net_serverLANClientsPerAddress", "0",
                                         CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                                         "most clients connecting or connected from one LAN address (0: no limit, for "
                                         "LAN play behind one address)",
                                         0, 32);
kaCVar net_clientPrediction("net_clientPrediction", "16", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                            "additional client side prediction in milliseconds (legacy value 16 follows one exact "
                            "base tic)");
kaCVar net_clientMaxPrediction("net_clientMaxPrediction", "1000", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                               "maximum number of milliseconds a client can predict ahead of server.");
kaCVar net_clientPredictionMargin("net_clientPredictionMargin", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                                  "after a frame longer than net_clientPrediction covers, predict further ahead for a "
                                  "while so commands still reach the server in time (0: the target alone)");
kaCVar net_clientUsercmdBackup("net_clientUsercmdBackup", "5", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                               "number of usercmds to resend");
kaCVar net_clientRemoteConsoleAddress("net_clientRemoteConsoleAddress", "localhost", CVAR_SYSTEM | CVAR_NOCHEAT,
                                      "remote console address");
kaCVar net_clientRemoteConsolePassword("net_clientRemoteConsolePassword", "",
                                       CVAR_SYSTEM | CVAR_PRIVATE | CVAR_CASE_SENSITIVE | CVAR_NOCHEAT,
                                       "private remote console password");
kaCVar net_clientUseLegacyRcon("net_clientUseLegacyRcon", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                               "send the insecure legacy plaintext rcon protocol");
// Read-only and not archived, unlike the four after it, which a user can set and which are saved
// with the configuration.
kaCVar net_master0("net_master0", "master.velmor.net:27650", CVAR_SYSTEM | CVAR_ROM, "kanet master server address");
kaCVar net_master1("net_master1", "", CVAR_SYSTEM | CVAR_ARCHIVE, "1st master server address");
kaCVar net_master2("net_master2", "", CVAR_SYSTEM | CVAR_ARCHIVE, "2nd master server address");
kaCVar net_master3("net_master3", "", CVAR_SYSTEM | CVAR_ARCHIVE, "3rd master server address");
kaCVar net_master4("net_master4", "", CVAR_SYSTEM | CVAR_ARCHIVE, "4th master server address");
kaCVar net_LANServer("net_LANServer", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                     "config LAN games only - affects clients and servers");
kaCVar net_serverReloadEngine("net_serverReloadEngine", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                              "perform a full reload on next map restart (including flushing referenced pak files) - "
                              "decreased if > 0");
kaCVar net_serverAllowServerMod("net_serverAllowServerMod", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                                "allow server-side mods");
kaCVar si_idleServer("si_idleServer", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_SERVERINFO | CVAR_INIT,
                     "game clients are idle");
kaCVar net_clientDownload("net_clientDownload", "1", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE,
                          "client pk4 downloads policy: 0 - never, 1 - ask, 2 - always (will still prompt for binary "
                          "code)");

namespace {

// One engine serves both programs, and the program is chosen in main(), after every cvar above was
// constructed. So this one stays out of the start-up chain and the network front registers it in
// the form of the program that runs.
class kaServerDedicatedCVar : public kaCVar {
public:
	// The base constructor gets the client form, so the object is complete even before Register
	// picks the form for the running program.
	kaServerDedicatedCVar()
		: kaCVar("net_serverDedicated", "0", CLIENT_FLAGS, CLIENT_DESCRIPTION, 0, 2,
		         kaCmdSystem::ArgCompletion_Integer<0, 2>) {
		// The base constructor puts a new cvar at the head of the static list, so taking off the
		// head removes just this one. The test leaves the list alone if the object is not at its
		// head.
		if (staticVars == this) {
			staticVars = next;
		}
	}

	// Rewrites the cvar's own fields first and registers it afterwards, so the cvar system sees
	// only the chosen form. Each branch replaces the flags as a whole, which is why both have to
	// add CVAR_STATIC themselves.
	void Register(bool dedicated) {
		if (dedicated) {
			value = "1";
			flags = CVAR_SYSTEM | CVAR_INTEGER | CVAR_SERVERINFO | CVAR_ROM | CVAR_NOCHEAT | CVAR_STATIC;
			description = "";
			valueMin = 1;
			valueMax = -1;
			valueCompletion = nullptr;
		} else {
			value = "0";
			flags = CLIENT_FLAGS | CVAR_STATIC;
			description = CLIENT_DESCRIPTION;
			valueMin = 0;
			valueMax = 2;
			valueCompletion = kaCmdSystem::ArgCompletion_Integer<0, 2>;
		}
		cvarSystem->Register(this);
		// A "+set" or a configuration may have made the record first; the server's value is fixed.
		if (dedicated) {
			SetInteger(1);
		}
	}

private:
	// Used by the constructor and by the client branch of Register, so the declared and the
	// registered form cannot drift apart.
	static constexpr int CLIENT_FLAGS = CVAR_SYSTEM | CVAR_INTEGER | CVAR_SERVERINFO | CVAR_NOCHEAT;
	static constexpr const char *CLIENT_DESCRIPTION = "1 = text console dedicated server, 2 = graphical dedicated server";
};

kaServerDedicatedCVar serverDedicatedDeclaration;

// The position is the master's index: Init copies entry i into masters[i], and the "Failed to
// resolve master%d" message prints that number. If MAX_MASTER_SERVERS grew without a new entry
// here, the extra pointer would be null, which GetMasterAddress treats as no server.
kaCVar *const masterCVars[kaAsyncNetwork::MAX_MASTER_SERVERS] = {&net_master0, &net_master1, &net_master2,
                                                                 &net_master3, &net_master4};

// Copies at most limit bytes of text, dropping control bytes; where dropped bytes stood between two
// pieces of text one space takes their place, unless a space is there already.
void AppendWithoutControlBytes(kaStr &line, const char *text, int limit) {
	if (text == nullptr) {
		return;
	}
	bool dropped = false;
	// The limit counts bytes read, dropped ones included. Each added space stands for at least one
	// dropped byte, so the output never exceeds the limit either.
	for (int i = 0; i < limit && text[i] != '\0'; i++) {
		// Without the unsigned cast, bytes from 128 up would be negative where char is signed,
		// fall below 32 and be dropped, losing accented and UTF-8 text.
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c < 32 || c == 127) {
			dropped = true;
			continue;
		}
		// The gap is filled only when a kept byte follows, so "a\n\tb" becomes "a b" and trailing
		// control bytes leave nothing behind. Looking at the end of line, not of text, also
		// prevents a double space when the caller's line already ends in one.
		if (dropped && c != ' ' && line.Length() > 0 && line[line.Length() - 1] != ' ') {
			line += ' ';
		}
		dropped = false;
		line += static_cast<char>(c);
	}
}

// The add-on campaign's game folder cannot host a network game: leave it. True when that takes
// a reload.
bool Net_LeaveEmberfall() {
	const char *activeDir = fileSystem != nullptr ? fileSystem->GetActiveGameDir() : "";
	// Checks both the folder in use and the one fs_game asks for, as either would put the add-on
	// campaign's folder under a network game. Only cvars change here; the loaded files stay as
	// they are until the caller's reload.
	if (kaStr::Icmp(activeDir != nullptr ? activeDir : "", "tzxbase") == 0 ||
	    kaStr::Icmp(cvarSystem->GetCVarString("fs_game"), "tzxbase") == 0) {
		cvarSystem->SetCVarString("fs_game", "basevlq");
		cvarSystem->SetCVarString("fs_game_base", "");
		return true;
	}
	// Here the add-on is only active or the base of another folder, so fs_game keeps its value.
	if (cvarSystem->GetCVarBool("fs_emberfallActive") ||
	    kaStr::Icmp(cvarSystem->GetCVarString("fs_game_base"), "tzxbase") == 0) {
		cvarSystem->SetCVarString("fs_game_base", "");
		return true;
	}
	return false;
}

// Replaces only "singleplayer", in any letter case; every other game type stays as it was set.
void ForceMultiplayer() {
	if (kaStr::Icmp(cvarSystem->GetCVarString("si_gameType"), "singleplayer") == 0) {
		cvarSystem->SetCVarString("si_gameType", "DM", CVAR_SERVERINFO);
	}
}

// The command line may name its own game type; the one set now wins over it.
void KeepGameTypeOverStartup() {
	// Copied into a string of its own, because StartupVariable may overwrite the cvar text that
	// the returned pointer refers to. If the type is "Tourney" now and the command line says "DM",
	// the result is "Tourney"; "singleplayer" would end as "DM".
	const kaStr gameType = cvarSystem->GetCVarString("si_gameType");
	common->StartupVariable("si_gameType", false);
	cvarSystem->SetCVarString("si_gameType", gameType.c_str(), CVAR_SERVERINFO);
	ForceMultiplayer();
}

// Asks which module is loaded now. The handlers write com_nextGameModule, which is only a request,
// so this stays false until the reload has taken place.
bool MultiplayerModuleActive() {
	return kaStr::Icmp(cvarSystem->GetCVarString("com_activeGameModule"), "game_mp") == 0;
}

bool RenderDeviceRunning() {
	return renderSystem != nullptr && renderSystem->IsOpenGLRunning();
}

// The arguments after the command, joined with separator.
kaStr JoinArgs(const kaCmdArgs &args, const char *separator) {
	kaStr text;
	// Starts at 1 because argument 0 is the command itself. The pieces "host", ":" and "port" give
	// "host:port" with an empty separator; without arguments the result is an empty string.
	for (int i = 1; i < args.Argc(); i++) {
		if (i > 1) {
			text += separator;
		}
		text += args.Argv(i);
	}
	return text;
}

// Works in stages, and may schedule a reload and return before the server starts: leave the
// add-on's folder, set the map, load the multiplayer module, then spawn or restart. When the
// command runs again after a reload it starts from the top, so each stage has to pass quietly once
// its work is done.
void SpawnServer_f(const kaCmdArgs &args) {
	// Undoes the postponement made before a reload. It has to come before net_serverDedicated is
	// read below, or the rerun would see 0 and start a server that keeps its window.
	if (kaAsyncNetwork::dedicatedSpawnDeferred) {
		kaAsyncNetwork::dedicatedSpawnDeferred = false;
		cvarSystem->SetCVarInteger("net_serverDedicated", 1);
	}
	const int dedicated = cvarSystem->GetCVarInteger("net_serverDedicated");
	// True only for the text console server (1) while a game window is still up; the graphical
	// dedicated server (2) keeps its renderer.
	const bool leaveWindow = dedicated == 1 && RenderDeviceRunning();

	if (Net_LeaveEmberfall()) {
		KeepGameTypeOverStartup();
		cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
		if (leaveWindow) {
			// Dedicated mode is switched off for the length of the reload and remembered in a
			// static flag, which the next spawnServer turns back into 1.
			kaAsyncNetwork::dedicatedSpawnDeferred = true;
			cvarSystem->SetCVarInteger("net_serverDedicated", 0);
		}
		cmdSystem->SetupReloadEngineMenu(args);
		return;
	}

	// Without an argument the map already in si_map is used.
	if (args.Argc() > 1) {
		cvarSystem->SetCVarString("si_map", args.Argv(1), CVAR_SERVERINFO);
	}
	if (!arenaCampaign.PrepareServer()) {
		arenaCampaign.ReportStartFailure();
		return;
	}
	ForceMultiplayer();

	if (!MultiplayerModuleActive()) {
		cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
		if (leaveWindow) {
			kaAsyncNetwork::dedicatedSpawnDeferred = true;
			cvarSystem->SetCVarInteger("net_serverDedicated", 0);
		}
		// Rebuilds the command from its name and the map alone; further arguments are not carried
		// over the reload.
		kaCmdArgs again;
		again.AppendArg("spawnServer");
		if (args.Argc() > 1) {
			again.AppendArg(args.Argv(1));
		}
		cmdSystem->SetupReloadGameModule(again);
		return;
	}

	if (!Com_IsDedicatedServer() && sessLocal.gameRenderWorld == nullptr) {
		common->Warning("spawnServer: the session has no game world, because this engine started without a renderer "
		                "device; set net_serverDedicated 1 and reload the engine to host a dedicated server");
		return;
	}

	com_asyncInput.SetBool(false);

	if (dedicated == 1) {
		if (RenderDeviceRunning()) {
			common->Printf("Dedicated server: closing the game window; this console now runs the server, and closing "
			               "it quits\n");
			// The console becomes visible unless r_hiddenWindow is set, and the second argument
			// makes closing it quit the program, as the message above announces.
			Sys_ShowConsole(cvarSystem->GetCVarBool("r_hiddenWindow") ? 0 : 1, true);
			Sys_ReleaseInstanceLock();
		}
		if (soundSystem != nullptr) {
			soundSystem->SetMute(true);
		}
	} else if (!RenderDeviceRunning()) {
		common->Warning("OpenGL is not running, net_serverDedicated == %d", dedicated);
	}

	// A running server changes map through its restart command, executed at once rather than
	// queued, so the IsActive test further down already sees the outcome.
	if (kaAsyncNetwork::server.IsActive()) {
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "serverMapRestart\n");
	} else {
		kaAsyncNetwork::server.Spawn();
	}

	if (com_WriteSingleDeclFile.GetBool() && declManager != nullptr) {
		declManager->WriteDeclFile();
	}
	// A spawn that failed has no slots to fill.
	if (kaAsyncNetwork::server.IsActive()) {
		arenaCampaign.PopulateBots();
	}
}

void NextMap_f(const kaCmdArgs &) {
	// Without a server there is no next map, only a stray map load.
	if (!kaAsyncNetwork::server.IsActive()) {
		common->Printf("server is not running\n");
		return;
	}
	kaAsyncNetwork::server.ExecuteMapChange();
}

// Leaving the add-on's folder comes first, since that reload is needed whatever else holds. A
// local server blocks the connection, and the address is checked before the game type or the
// module is touched, so a bare "connect" changes neither.
void Connect_f(const kaCmdArgs &args) {
	if (Net_LeaveEmberfall()) {
		KeepGameTypeOverStartup();
		cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
		cmdSystem->SetupReloadEngineMenu(args);
		return;
	}
	if (kaAsyncNetwork::server.IsActive()) {
		common->Printf("already running a server\n");
		return;
	}
	// The tokeniser splits "host:port" at the colon; the pieces belong together.
	const kaStr address = JoinArgs(args, "");
	if (address.IsEmpty()) {
		common->Printf("USAGE: connect <serverName>\n");
		return;
	}
	ForceMultiplayer();
	if (MultiplayerModuleActive()) {
		com_asyncInput.SetBool(false);
		kaAsyncNetwork::client.ConnectToServer(address.c_str());
		return;
	}
	cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
	// The address travels as one joined argument. Should it be split at the colon again on the
	// way, JoinArgs puts it back together on the rerun.
	kaCmdArgs again;
	again.AppendArg("connect");
	again.AppendArg(address.c_str());
	cmdSystem->SetupReloadGameModule(again);
}

void Reconnect_f(const kaCmdArgs &) {
	ForceMultiplayer();
	if (MultiplayerModuleActive()) {
		kaAsyncNetwork::client.Reconnect();
		return;
	}
	cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
	kaCmdArgs again;
	again.AppendArg("reconnect");
	cmdSystem->SetupReloadGameModule(again);
}

void GetServerInfo_f(const kaCmdArgs &args) {
	// The joined string is a temporary that lives until the call returns, so the pointer is good
	// only during the call.
	kaAsyncNetwork::client.GetServerInfo(JoinArgs(args, "").c_str());
}

void LANScan_f(const kaCmdArgs &) {
	kaAsyncNetwork::client.GetLANServers();
}

void ListServers_f(const kaCmdArgs &) {
	kaAsyncNetwork::client.ListServers();
}

void RemoteConsole_f(const kaCmdArgs &args) {
	// Joined with spaces, unlike an address, because the words of a remote command have to stay
	// apart.
	kaAsyncNetwork::client.RemoteConsole(JoinArgs(args, " ").c_str());
}

void Heartbeat_f(const kaCmdArgs &) {
	if (!kaAsyncNetwork::server.IsActive()) {
		common->Printf("server is not running\n");
		return;
	}
	kaAsyncNetwork::server.MasterHeartbeat(true);
}

void Kick_f(const kaCmdArgs &args) {
	if (!kaAsyncNetwork::server.IsActive()) {
		common->Printf("server is not running\n");
		return;
	}
	if (args.Argc() < 2 || !kaStr::IsNumeric(args.Argv(1))) {
		common->Printf("usage: kick <client number>\n");
		return;
	}
	// Nine digits cannot overflow; anything longer is out of range anyway.
	const char *text = args.Argv(1);
	// The largest nine-digit number, 999999999, fits in an int, whose limit is 2147483647. A
	// longer text such as "12345678901" skips atoi and becomes INT_MAX, which the range test below
	// rejects.
	const int clientNum = strlen(text) > 9 ? INT_MAX : atoi(text);
	if (clientNum < 0 || clientNum >= kaAsyncServer::MAX_CLIENTS) {
		common->Printf("usage: kick <client number>, must be in the range 0 - %d\n", kaAsyncServer::MAX_CLIENTS - 1);
		return;
	}
	// On a server with a local player that player's slot is the host, and dropping it is refused.
	if (clientNum == kaAsyncNetwork::server.GetLocalClientNum()) {
		common->Printf("can't kick the host\n");
		return;
	}
	// The reason is a language key, not finished text.
	kaAsyncNetwork::server.DropClient(clientNum, "#str_07134");
}

void CheckNewVersion_f(const kaCmdArgs &) {
	kaAsyncNetwork::client.SendVersionCheck(false);
}

void UpdateUI_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Warning("kaAsyncNetwork::UpdateUI_f: wrong arguments");
		return;
	}
	if (!kaAsyncNetwork::server.IsActive()) {
		common->Warning("kaAsyncNetwork::UpdateUI_f: server is not active");
		return;
	}
	kaAsyncNetwork::server.UpdateUI(atoi(args.Argv(1)));
}

void NetImpairment_f(const kaCmdArgs &) {
	Sys_NetImpairmentReport();
}

// One row for each console command. Init adds every row and Shutdown removes every row by name, so
// a new command needs only an entry in the table. A null completion means that the command offers
// none.
struct networkCommand_t {
	const char *name;
	cmdFunction_t function;
	const char *description;
	argCompletion_t completion;
};

const networkCommand_t networkCommands[] = {
	{"spawnServer", SpawnServer_f, "spawns a server", kaCmdSystem::ArgCompletion_MapName},
	{"nextMap", NextMap_f, "loads the next map on the server", nullptr},
	{"connect", Connect_f, "connects to a server", nullptr},
	{"reconnect", Reconnect_f, "reconnect to the last server we tried to connect to", nullptr},
	{"serverInfo", GetServerInfo_f, "shows server info", nullptr},
	{"LANScan", LANScan_f, "scans LAN for servers", nullptr},
	{"listServers", ListServers_f, "lists scanned servers", nullptr},
	{"rcon", RemoteConsole_f, "sends an authenticated remote console command to the server", nullptr},
	{"heartbeat", Heartbeat_f, "send a heartbeat to the the master servers", nullptr},
	{"kick", Kick_f, "kick a client by connection number", nullptr},
	{"checkNewVersion", CheckNewVersion_f, "check if a new version of the game is available", nullptr},
	{"updateUI", UpdateUI_f, "internal - cause a sync down of game-modified userinfo", nullptr},
	{"netImpairment", NetImpairment_f,
	 "reports the simulated network conditions (net_forceLatency, net_forceJitter, net_forceDrop, "
	 "net_forceDuplicate) and what each open port's delay lines have done",
	 nullptr},
};

} // namespace

// Gives other files the cvar under the plain base type, while the derived class stays private to
// this one.
kaCVar &net_serverDedicated = serverDedicatedDeclaration;

kaAsyncServer kaAsyncNetwork::server;
kaAsyncClient kaAsyncNetwork::client;
kaMultiViewDemo kaAsyncNetwork::multiViewDemo;
kaAsyncNetwork::master_t kaAsyncNetwork::masters[MAX_MASTER_SERVERS];
// Static, so it outlasts the reload between the two runs of spawnServer.
bool kaAsyncNetwork::dedicatedSpawnDeferred = false;
// GetMasterAddress does its lookups through this pointer, so another resolver can be put in
// without changing it.
kaAsyncNetwork::resolveAddress_t kaAsyncNetwork::resolveAddress = Sys_StringToNetAdr;

bool kaAsyncNetwork::AreCheatsEnabled() {
	return cvarSystem->GetCVarBool("net_allowCheats") || cvarSystem->GetCVarBool("sv_cheats");
}

void kaAsyncNetwork::SetCheatsEnabled(bool enabled) {
	// Both cvars are written even when switching off: if one stayed on, AreCheatsEnabled would
	// still say yes.
	cvarSystem->SetCVarBool("net_allowCheats", enabled, CVAR_BOOL | CVAR_NETWORKSYNC);
	cvarSystem->SetCVarBool("sv_cheats", enabled, CVAR_BOOL | CVAR_SERVERINFO | CVAR_NETWORKSYNC);
}

void kaAsyncNetwork::Init() {
	// The constructor kept this cvar out of the static list, so this call is what makes it known
	// to the cvar system.
	serverDedicatedDeclaration.Register(Com_IsDedicatedServer());

	multiViewDemo.Init();

	for (int i = 0; i < MAX_MASTER_SERVERS; i++) {
		// The reset forgets any cached address and also wipes var, so the cvar pointer has to be
		// set after it.
		masters[i] = master_t();
		masters[i].var = masterCVars[i];
	}

	for (const networkCommand_t &command : networkCommands) {
		cmdSystem->AddCommand(command.name, command.function, CMD_FL_SYSTEM, command.description, command.completion);
	}
}

// Each side is stopped before its port is closed, so neither is left active on a closed port. The
// commands go last, and only if the command system still exists.
void kaAsyncNetwork::Shutdown() {
	multiViewDemo.Shutdown();
	client.serverList.Shutdown();
	client.DisconnectFromServer();
	client.ClearServers();
	client.ClosePort();
	server.Kill();
	server.ClosePort();

	if (cmdSystem != nullptr) {
		for (const networkCommand_t &command : networkCommands) {
			cmdSystem->RemoveCommand(command.name);
		}
	}
}

namespace {

// Without a window or a frame cap the server's loop would spin a core: sleep until the tic
// thread's event says the tic counter moved, but never longer than one tic, so a stalled tic
// thread cannot freeze the console. A trigger left from an earlier tic only costs another look at
// the counter.
void WaitForNextTic() {
	// Starts at -1, a number the tic counter is not expected to hold, so the first call returns
	// without waiting.
	static int lastTic = -1;
	const int tic = com_ticNumber.load();
	if (tic == lastTic) {
		// Integer division gives 16, plus 1 makes 17 ms, just over the 16.67 ms of a tic at 60 Hz.
		const int maxWait = 1000 / 60 + 1;
		const int start = Sys_Milliseconds();
		// The remaining time is always worked out from the start, so early wake-ups cannot stretch
		// the wait. If a leftover trigger ends the first wait after 3 ms and the counter has not
		// moved, the next one lasts at most 14 ms.
		for (int left = maxWait; left > 0 && com_ticNumber.load() == tic; left = maxWait - (Sys_Milliseconds() - start)) {
			if (!Sys_TimedWaitForEvent(1, left)) {
				break;
			}
		}
	}
	// Reads the counter again instead of storing tic. If the wait began at tic 7 and ended at 8,
	// storing 7 would let the next call through without a wait.
	lastTic = com_ticNumber.load();
}

} // namespace

void kaAsyncNetwork::RunFrame() {
	// The console takes the pointer and the keys away from the game while it is open.
	const bool consoleOpen = console != nullptr && console->Active();
	Sys_GrabMouseCursor(!consoleOpen);
	if (usercmdGen != nullptr) {
		usercmdGen->InhibitUsercmd(1, consoleOpen);
	}

	// By name: the record exists only once Init has run.
	const bool dedicated = cvarSystem->GetCVarInteger("net_serverDedicated") != 0;

	// Playback takes the place of the whole network frame: neither the client nor the server runs
	// while a demo plays.
	if (multiViewDemo.IsPlaying()) {
		multiViewDemo.RunPlaybackFrame();
		return;
	}

	client.RunFrame(dedicated);
	server.RunFrame(dedicated);
	// A running server with a port waits on it for the next tic; otherwise the dedicated program
	// waits here.
	if (Com_IsDedicatedServer() && !(server.IsActive() && server.GetPort() != 0)) {
		WaitForNextTic();
	}

	// Comes after the server's frame, so the recording gets the frame number and game time which
	// that frame left behind.
	if (multiViewDemo.IsRecording() && server.IsActive()) {
		multiViewDemo.CaptureServerFrame(server.gameFrame, server.gameTime);
	}
}

bool kaAsyncNetwork::GetMasterAddress(int index, netadr_t &address) {
	// Blanked first, so every false return hands back an empty address instead of the caller's old
	// value.
	address = netadr_t();
	if (index < 0 || index >= MAX_MASTER_SERVERS) {
		return false;
	}
	master_t &master = masters[index];
	if (master.var == nullptr || master.var->GetString()[0] == '\0') {
		return false;
	}
	// A lookup happens only the first time or after the cvar was changed. resolved is set before
	// the result is known, so a failure is cached too, and later calls neither repeat a slow
	// lookup nor print the message again.
	if (!master.resolved || master.var->IsModified()) {
		master.var->ClearModified();
		master.resolved = true;
		if (!resolveAddress(master.var->GetString(), &master.address, true)) {
			common->Printf("Failed to resolve master%d: %s\n", index, master.var->GetString());
			// A blank address marks the failure. The NA_BAD tests below and in
			// RetryMasterAddresses count on a blank netadr_t having that type.
			master.address = netadr_t();
			return false;
		}
		// Port 0 means that the lookup gave none, so the default applies; a port named in the cvar
		// is kept.
		if (master.address.port == 0) {
			master.address.port = DEFAULT_MASTER_PORT;
		}
	}
	if (master.address.type == NA_BAD) {
		return false;
	}
	address = master.address;
	return true;
}

// Returns the first master. The success flag is dropped, so a caller has to look at the address
// type to notice a failure.
netadr_t kaAsyncNetwork::GetMasterAddress() {
	netadr_t address;
	GetMasterAddress(0, address);
	return address;
}

// Clears the mark only on failed lookups; good addresses stay cached. Nothing is looked up here,
// as the next GetMasterAddress call for that master does it.
void kaAsyncNetwork::RetryMasterAddresses() {
	for (master_t &master : masters) {
		if (master.resolved && master.address.type == NA_BAD) {
			master.resolved = false;
		}
	}
}

// Acts on three commands and silently ignores any other text. The text itself never reaches the
// command buffer: nextMap is queued from a literal, and arenaComplete is split here and handed on
// as arguments.
void kaAsyncNetwork::ExecuteSessionCommand(const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	// Compares the whole text, so "nextMap" with anything after it does not match. Without a
	// running server it falls through and does nothing.
	if (server.IsActive() && kaStr::Icmp(text, "nextMap") == 0) {
		cmdSystem->BufferCommandText(CMD_EXEC_INSERT, "nextMap\n");
		return;
	}
	if (kaStr::Icmp(text, "game_startmenu") == 0) {
		kaUserInterface *gui = game != nullptr ? game->InGameMenuGui() : nullptr;
		if (gui != nullptr && session != nullptr) {
			session->SetGUI(gui, nullptr);
		}
		return;
	}
	kaCmdArgs args;
	args.TokenizeString(text, false);
	// Only the first word is compared, since this command may carry arguments.
	if (kaStr::Icmp(args.Argv(0), "arenaComplete") == 0) {
		arenaCampaign.QueueCompletion(args);
	}
}

void kaAsyncNetwork::ShowClientDisconnectMessage(const char *name, const char *reason) {
	const int NAME_LIMIT = 32;
	const int REASON_LIMIT = 1023;
	kaStr line;
	AppendWithoutControlBytes(line, name, NAME_LIMIT);
	// Also catches a name made up entirely of control bytes. The test has to come before anything
	// else is added to line. If there is no language dictionary, the raw key is shown.
	if (line.Length() == 0) {
		const kaLangDict *dict = common->GetLanguageDict();
		line = dict != nullptr ? dict->GetString("#str_42461") : "#str_42461";
	}
	// The ^0 ends any colour code left open in the name, so it does not run on into the reason.
	// Name "Bob" and reason "timed\nout" give "Bob^0 timed out".
	line += "^0 ";
	AppendWithoutControlBytes(line, reason, REASON_LIMIT);

	// Names and reasons come from peers: passed as one argument, never parsed as command text.
	kaCmdArgs command;
	command.AppendArg("addChatLine");
	command.AppendArg(line.c_str());
	cmdSystem->BufferCommandArgs(CMD_EXEC_NOW, command);
}

