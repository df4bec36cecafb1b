// Connectionless replies to the client, checked by sender.

#include "engine/net/client/AsyncClient.h"

#include <algorithm>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/ConnectRoster.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/LangDict.h"
#include "ui/UserInterface.h"

namespace {

// The value of a key, empty when missing.
const char *DictValue(const kaDict &dict, const char *key) {
	// An absent key becomes an empty string, so the result can go straight into a %s, as the
	// server name at the end of an info response does.
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "";
}

// Bounds the command word that opens a packet, while MAX_SERVER_STRING bounds the names and texts
// after it. Both size stack buffers whose sizeof is handed to ReadString.
constexpr int MAX_COMMAND = 2048;
constexpr int MAX_SERVER_STRING = 1024;
// Slots run from 0 to 31, and a slot byte of 32 or more ends the client list of an info response.
// The same limit caps how many records are stored.
constexpr int MAX_INFO_CLIENTS = 32;
// A disconnect without this connection's key is trusted only once the server has gone quiet.
constexpr int KEYLESS_DISCONNECT_QUIET_MSEC = 3000;

// The port is compared as well as the base address, so another process on the server's host does
// not pass for the server.
bool SameHostAndPort(const netadr_t &a, const netadr_t &b) {
	return a.port == b.port && Sys_CompareNetAdrBase(a, b);
}

void SetStatus(kaUserInterface *gui, const char *text) {
	if (gui != nullptr) {
		gui->SetStateString("status", text);
		gui->StateChanged(kaAsyncClient::milliseconds(), false);
	}
}

// Falls back to the text itself when there is no dictionary or no translation, so a non-null text
// gives a non-null result.
const char *Translate(const char *text) {
	const kaLangDict *dict = common->GetLanguageDict();
	const char *translated = dict != nullptr ? dict->GetString(text) : nullptr;
	return translated != nullptr ? translated : text;
}

bool IsLoopback(const netadr_t &adr) {
	return adr.type == NA_LOOPBACK || (adr.type == NA_IP && adr.ip[0] == 127);
}

} // namespace

// Reads the command word, then goes from the loosest sender rule to the strictest: info responses
// from any address, server lists from the master, rcon replies from the rcon peer, prints from the
// server or an rcon peer with a request running, and the rest from the current server. A command's
// place in this order decides which sender rule it gets.
void kaAsyncClient::ConnectionlessMessage(const netadr_t from, const kaBitMsg &msg) {
	char command[MAX_COMMAND];
	msg.ReadString(command, sizeof(command));
	// After an overflow the command word may be incomplete, so the packet is dropped before it is
	// compared with anything.
	if (msg.IsReadOverflowed()) {
		return;
	}
	const char *fromText = Sys_NetAdrToString(from);

	// No sender test here, because browsing servers brings replies from many hosts.
	// ProcessInfoResponseMessage matches the sender and challenge itself where that matters.
	if (kaStr::Icmp(command, "infoResponse") == 0) {
		ProcessInfoResponseMessage(from, msg);
		return;
	}

	netadr_t master;
	// A list command from some other address is not refused here. It falls through to the tests
	// below and ends there as a logged bad source or an ignored message.
	if (kaAsyncNetwork::GetMasterAddress(0, master) && SameHostAndPort(from, master)) {
		if (kaStr::Icmp(command, "servers") == 0) {
			ProcessServersListMessage(from, msg);
			return;
		}
		if (kaStr::Icmp(command, "serversExt") == 0) {
			ProcessServersListExtMessage(from, msg);
			return;
		}
		if (kaStr::Icmp(command, "newVersion") == 0) {
			char text[MAX_SERVER_STRING];
			msg.ReadString(text, sizeof(text));
			msg.ReadByte();
			msg.ReadString(text, sizeof(text));
			msg.ReadByte();
			msg.ReadString(text, sizeof(text));
			common->DPrintf("ignoring a legacy version reply\n");
			return;
		}
	}

	// The active flag is part of the test, so a match with serverAddress alone does not count
	// while the client is inactive.
	const bool fromServer = active && SameHostAndPort(from, serverAddress);
	const bool fromRcon = IsRemoteConsolePeer(from);

	if (kaStr::Icmp(command, "rcon2ChallengeResponse") == 0) {
		if (fromRcon) {
			ProcessRemoteConsole2ChallengeResponse(from, msg);
		} else {
			common->DPrintf("got rcon2 challenge response from bad source: %s\n", fromText);
		}
		return;
	}
	if (kaStr::Icmp(command, "rcon2Complete") == 0) {
		if (fromRcon) {
			ProcessRemoteConsole2Complete(from, msg);
		} else {
			common->DPrintf("got rcon2 completion from bad source: %s\n", fromText);
		}
		return;
	}
	if (kaStr::Icmp(command, "print") == 0) {
		// Remote-console output comes while a legacy request runs or an rcon2 one awaits completion.
		const bool rconPrint = fromRcon && (rconRequest.mode == 1 || rconRequest.mode == 3);
		if (fromServer || rconPrint) {
			ProcessPrintMessage(from, msg);
		} else {
			common->DPrintf("got print from bad source: %s\n", fromText);
		}
		return;
	}
	// The handlers below can change or end the connection, and this one test covers them all. A
	// handler placed above it needs a sender check of its own.
	if (!fromServer) {
		common->DPrintf("got game control message '%s' from bad source: %s\n", command, fromText);
		return;
	}

	if (kaStr::Icmp(command, "challengeResponse") == 0) {
		ProcessChallengeResponseMessage(from, msg);
	} else if (kaStr::Icmp(command, "connectResponse") == 0) {
		ProcessConnectResponseMessage(from, msg);
	} else if (kaStr::Icmp(command, "disconnect") == 0) {
		ProcessDisconnectMessage(from, msg);
	} else if (kaStr::Icmp(command, "pureServer") == 0) {
		ProcessPureMessage(from, msg);
	} else if (kaStr::Icmp(command, "downloadInfo") == 0) {
		ProcessDownloadInfoMessage(from, msg);
	} else {
		common->DPrintf("ignored message from %s: %s\n", fromText, command);
	}
}

// Stores the challenge and id, then decides by the game directories. Matching ones move on to
// CS_CONNECTING, a mismatch with the protocol still unknown waits, a mod that cannot run here
// disconnects, and one that can run restarts the engine into it. Once the state has advanced, a
// repeated response is turned away at the top.
void kaAsyncClient::ProcessChallengeResponseMessage(const netadr_t from, const kaBitMsg &msg) {
	if (clientState != CS_CHALLENGING) {
		common->Printf("Unwanted challenge response received.\n");
		return;
	}
	serverChallenge = msg.ReadLong();
	serverId = msg.ReadShort();
	char gameBase[MAX_SERVER_STRING];
	char gameDir[MAX_SERVER_STRING];
	msg.ReadString(gameBase, sizeof(gameBase));
	msg.ReadString(gameDir, sizeof(gameDir));
	const char *fromText = Sys_NetAdrToString(from);

	if (kaStr::Icmp(cvarSystem->GetCVarString("fs_game_base"), gameBase) == 0 &&
	    kaStr::Icmp(cvarSystem->GetCVarString("fs_game"), gameDir) == 0) {
		common->DPrintf("received connection challenge response from %s\n", fromText);
		clientState = CS_CONNECTING;
		// Backdates the last attempt, as ProcessInfoResponseMessage does when it releases a
		// postponed mod switch.
		lastConnectTime = -9999;
		serverAddress = from;
		return;
	}

	// Following the server's mod restarts the engine, so it waits until an info response confirms
	// the protocol. The wait is bounded: with a third info request sent, the switch goes ahead
	// unconfirmed. The state stays CS_CHALLENGING meanwhile, so a later challenge response is
	// processed again.
	if (!serverProtocolKnown && infoRequestsSent <= 2) {
		common->DPrintf("%s runs game directory '%s'; waiting for its protocol before following it\n", fromText,
		                gameDir);
		modSwitchPending = true;
		return;
	}

	if ((kaStr::Icmp(gameBase, "rkxp") == 0 || kaStr::Icmp(gameDir, "rkxp") == 0) && fileSystem != nullptr &&
	    !fileSystem->HasRKXP()) {
		common->Printf("The server is running an expansion pack that is not installed on this client. Aborting the "
		               "connection..\n");
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
		return;
	}

	// A directory the server names must be one this client can run: the mod lookup also refuses
	// names that climb out of the roots.
	kaModInfo info;
	kaStr reason;
	// An empty base name and "tzbase" need no lookup. Any other must be found by GetModInfo, and
	// without a file system it counts as not runnable.
	if (gameBase[0] != '\0' && kaStr::Icmp(gameBase, "tzbase") != 0 &&
	    (fileSystem == nullptr || !fileSystem->GetModInfo(gameBase, info, &reason))) {
		common->Printf("The server requires base mod '%s', but it is not runnable on this client: %s\n", gameBase,
		               reason.c_str());
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
		return;
	}
	// Emptied so that a failure of the second lookup cannot be reported with text left by the
	// first.
	reason.Empty();
	if (gameDir[0] != '\0' && (fileSystem == nullptr || !fileSystem->GetModInfo(gameDir, info, &reason))) {
		common->Printf("The server requires mod '%s', but it is not runnable on this client: %s\n", gameDir,
		               reason.c_str());
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
		return;
	}

	common->Printf("The server is running a different mod (%s-%s). Restarting..\n", gameBase, gameDir);
	// Set as values, never through command text: the names come from the network.
	cvarSystem->SetCVarString("fs_game_base", gameBase);
	cvarSystem->SetCVarString("fs_game", gameDir);
	// Runs at once, when both directory cvars are already set. The reconnect is only appended to
	// the command buffer, so it comes after the reload.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "reloadEngine");
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "reconnect\n");
}

// Serves two kinds of reply. One that matches this attempt's challenge, address and state settles
// the protocol question and returns without touching the server list. Any other is parsed to its
// end and reaches serverList only if the protocol matches and no read overflowed.
void kaAsyncClient::ProcessInfoResponseMessage(const netadr_t from, const kaBitMsg &msg) {
	const bool verbose = IsLoopback(from) || cvarSystem->GetCVarBool("developer");
	const char *fromText = Sys_NetAdrToString(from);
	networkServer_t server;
	server.adr = from;
	server.challenge = msg.ReadLong();
	const int protocol = msg.ReadLong();

	// The answer to this connection attempt's own info request.
	if (active && (clientState == CS_CHALLENGING || clientState == CS_CONNECTING) && server.challenge == clientId &&
	    SameHostAndPort(from, serverAddress)) {
		if (protocol == ASYNC_PROTOCOL_VERSION) {
			serverProtocolKnown = true;
			// Releases a switch that ProcessChallengeResponseMessage put off. With
			// serverProtocolKnown now set, the next challenge response gets past the waiting
			// branch.
			if (modSwitchPending) {
				modSwitchPending = false;
				lastConnectTime = -9999;
			}
			return;
		}
		// The major version sits in the high 16 bits and the minor in the low 16, so 0x00010029
		// prints as 1.41.
		common->Printf("server %s uses protocol %d.%d, expected %d.%d - connection refused\n", fromText,
		               protocol >> 16, protocol & 0xFFFF, ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR);
		ClearPendingPackets();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "disconnect");
		if (session != nullptr) {
			const char *text = va(Translate("#str_231570"), fromText, protocol >> 16, protocol & 0xFFFF,
			                      ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR);
			session->MessageBox(MSGBOX_ACCEPT, text, "#str_41561", false, nullptr, nullptr, false);
		}
		return;
	}

	if (protocol != ASYNC_PROTOCOL_VERSION) {
		common->Printf("server %s ignored - protocol %d.%d, expected %d.%d\n", fromText, protocol >> 16,
		               protocol & 0xFFFF, ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR);
		return;
	}

	msg.ReadDeltaDict(server.serverInfo, nullptr);
	if (verbose && !msg.IsReadOverflowed()) {
		common->Printf("server IP = %s\n", fromText);
		server.serverInfo.Print();
	}
	int c;
	// Each record opens with a slot byte, and 32 or more ends the list. Records are packed by
	// arrival, not by slot: slots 0, 4 and 9 land at indexes 0, 1 and 2.
	while (!msg.IsReadOverflowed() && (c = msg.ReadByte()) >= 0 && c < MAX_INFO_CLIENTS) {
		if (server.clients >= MAX_INFO_CLIENTS) {
			common->Printf("server %s ignored - too many clients in info response\n", fromText);
			return;
		}
		const int k = server.clients;
		server.pings[k] = static_cast<short>(msg.ReadShort());
		server.rate[k] = msg.ReadLong();
		msg.ReadString(server.nickname[k], sizeof(server.nickname[k]));
		if (verbose && !msg.IsReadOverflowed()) {
			common->Printf("client %2d: %s, ping = %d, rate = %d\n", c, server.nickname[k], server.pings[k],
			               server.rate[k]);
		}
		server.clients++;
	}
	server.OSMask = static_cast<uint32_t>(msg.ReadLong());
	// The loop above also stops on overflow, so this one check catches a reply cut short anywhere
	// in the client list.
	if (msg.IsReadOverflowed()) {
		common->DPrintf("server %s ignored - truncated info response\n", fromText);
		return;
	}
	const int index = serverList.InfoResponse(server);
	common->Printf("%d: server %s - protocol %d.%d - %s\n", index, fromText, ASYNC_PROTOCOL_MAJOR,
	               ASYNC_PROTOCOL_MINOR, DictValue(server.serverInfo, "si_name"));
}

// Completes the handshake from CS_CONNECTING to CS_CONNECTED. The fixed fields are read into
// locals and checked first, so a malformed response leaves the channel, client number and state
// untouched and just queues a disconnect.
void kaAsyncClient::ProcessConnectResponseMessage(const netadr_t from, const kaBitMsg &msg) {
	if (clientState >= CS_CONNECTED) {
		common->Printf("Duplicate connect received.\n");
		return;
	}
	if (clientState != CS_CONNECTING) {
		common->Printf("Connect response packet while not connecting.\n");
		return;
	}
	if (!SameHostAndPort(from, serverAddress)) {
		common->Printf("Connect response from a different server.\n");
		common->Printf("%s should have been %s\n", Sys_NetAdrToString(from), Sys_NetAdrToString(serverAddress));
		return;
	}
	// The four longs read next take 4 * 32 = 128 bits, so a shorter message is refused before any
	// of them is read.
	if (msg.GetRemainingReadBits() < 128) {
		common->Warning("server sent a truncated connect response - aborting the connection");
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
		return;
	}
	const int num = msg.ReadLong();
	const int initId = msg.ReadLong();
	const int frame = msg.ReadLong();
	const int time = msg.ReadLong();
	kaDict serverInfo;
	msg.ReadDeltaDict(serverInfo, nullptr);
	if (msg.IsReadOverflowed() || num < 0 || num > 31 || !IsValidGameFrameAndTime(frame, time)) {
		common->Warning("server sent a malformed connect response - aborting the connection");
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
		return;
	}

	common->Printf("received connect response from %s\n", Sys_NetAdrToString(from));
	sessLocal.ClearRetainedLoadingRoster();
	kaConnectRoster::roster_t roster;
	// The roster is optional, and a response without a readable one simply skips this block. Its
	// entries are noted first and this client's own user info last.
	if (kaConnectRoster::ReadFromMessage(msg, roster)) {
		kaDict player;
		for (int i = 0; i < roster.numEntries; i++) {
			player.Clear();
			kaConnectRoster::EntryUserInfo(roster.entries[i], player);
			sessLocal.NoteRetainedLoadingPlayer(player);
		}
		sessLocal.NoteRetainedLoadingConnecting(roster.connectingCount);
		sessLocal.NoteRetainedLoadingPlayer(*cvarSystem->MoveCVarsToDict(CVAR_USERINFO));
	}

	// The challenge given to the channel is also the key that ProcessDisconnectMessage later
	// expects in a disconnect.
	channel.Init(from, clientId, static_cast<uint32_t>(serverChallenge));
	clientNum = num;
	clientState = CS_CONNECTED;
	// Counts the response as a packet just received. The value is kept at 1 or more even while
	// clientTime is still 0.
	lastPacketTime = std::max(clientTime, 1);

	// An init id of -1 means the game data comes in a later message, so neither InitGame nor the
	// map change may run yet.
	if (initId == -1) {
		serverInfoDeferred = true;
		gameInitId = -1;
		common->DPrintf("connect response deferred the server info to the game-init message\n");
	} else {
		InitGame(initId, frame, time, serverInfo);
		if (session != nullptr) {
			session->SetGUI(nullptr, nullptr);
		}
		executeMapChange();
	}

	// The handshake's round trip seeds the prediction.
	numPredictionMargins = 0;
	predictionMarginClock = 0;
	appliedPredictionMargin = 0;
	const int maxPrediction = std::clamp(net_clientMaxPrediction.GetInteger(), 0, 60000);
	// With lastConnectTime 5000 and clientTime 5120 the round trip is 120, and a maximum of 100
	// would cut the prediction to 100. The subtraction is done in 64 bits so that it cannot
	// overflow an int.
	const int64_t roundTrip = static_cast<int64_t>(clientTime) - lastConnectTime;
	clientPrediction = static_cast<int>(std::min<int64_t>(roundTrip, maxPrediction));
	clientPredictTime = clientPrediction;
}

// Prints the text, then acts by opcode. A refusal may ask for a password or end the attempt,
// console output goes to the game, and a challenge print during CS_CONNECTING reconnects. What is
// left only updates the menu status.
void kaAsyncClient::ProcessPrintMessage(const netadr_t from, const kaBitMsg &msg) {
	const int opcode = msg.ReadLong();
	// Only a refusal carries this extra long. Reading it for another opcode would eat the first
	// four bytes of the string.
	const int reason = opcode == PRINT_CODE_GAME_REFUSED ? msg.ReadLong() : 0;
	// The verification answer is recognised by its untranslated key.
	char key[MAX_SERVER_STRING];
	msg.ReadString(key, sizeof(key));
	char text[MAX_SERVER_STRING];
	kaStr::Copynz(text, Translate(key), sizeof(text));
	common->Printf("%s\n", text);

	if (opcode == PRINT_CODE_GAME_REFUSED) {
		SetStatus(guiNetMenu, text);
		// Outside the handshake a refusal changes the status line and nothing else.
		if (clientState != CS_CHALLENGING && clientState != CS_CONNECTING) {
			return;
		}
		// Reason 1 asks the player for a password, with the server's text as the prompt. A missing
		// or empty answer disconnects.
		if (reason == 1) {
			const char *answer = session != nullptr
			                         ? session->MessageBox(MSGBOX_ENTRY, "#str_04321", text, true, "passprompt_ok",
			                                               nullptr, false)
			                         : nullptr;
			ClearPendingPackets();
			SetStatus(guiNetMenu, "#str_04322");
			if (answer != nullptr && answer[0] != '\0') {
				cvarSystem->SetCVarString("password", "");
				cvarSystem->SetCVarString("password", answer);
			} else {
				cmdSystem->BufferCommandText(CMD_EXEC_NOW, "disconnect");
			}
		} else if (reason == 3) {
			if (session != nullptr) {
				session->MessageBox(MSGBOX_ACCEPT, text, "#str_04323", true, nullptr, nullptr, false);
			}
			ClearPendingPackets();
			cmdSystem->BufferCommandText(CMD_EXEC_NOW, "disconnect");
		}
		return;
	}

	if (opcode == PRINT_CODE_RCON) {
		if (game != nullptr) {
			game->ShowRemoteConsoleOutput(text);
		}
		// While a verification is pending, console output must go on to the check below, because
		// the awaited answer may arrive under this opcode.
		if (!rconVerify.pending) {
			SetStatus(guiNetMenu, text);
			return;
		}
	}

	if (IsRconVerifyTarget(from)) {
		// One key means accepted and two others mean refused. Any other text from the target falls
		// through as an ordinary print.
		const bool accepted = strcmp(key, "#str_107250") == 0;
		if (accepted || strcmp(key, "#str_04847") == 0 || strcmp(key, "#str_104847") == 0) {
			AnswerRconVerify(accepted);
			return;
		}
	}

	SetStatus(guiNetMenu, text);
	if (opcode == PRINT_CODE_CHALLENGE && clientState == CS_CONNECTING) {
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "reconnect");
	}
}

// Drops a disconnect that comes without a connection, from another address, or from a connection
// already replaced by a resume. The key is demanded only from CS_CONNECTED on, so during the
// handshake the sender's address is enough.
void kaAsyncClient::ProcessDisconnectMessage(const netadr_t from, const kaBitMsg &msg) {
	if (clientState == CS_DISCONNECTED) {
		common->Printf("Disconnect packet while not connected.\n");
		return;
	}
	if (!SameHostAndPort(from, serverAddress)) {
		common->Printf("Disconnect packet from unknown server.\n");
		return;
	}
	if (StaleDisconnectAfterResume()) {
		common->Printf("Network: ignoring the dropped connection's disconnect while reconnecting\n");
		return;
	}
	if (clientState >= CS_CONNECTED) {
		// The key is an optional trailing long. Testing the remaining bits tells a missing key
		// apart from a key whose value is 0.
		const bool hasKey = msg.GetRemainingReadBits() >= 32;
		const int key = hasKey ? msg.ReadLong() : 0;
		const int64_t quiet = static_cast<int64_t>(clientTime) - lastPacketTime;
		// With the last packet at 10000, a keyless disconnect at 12999 is ignored (2999 < 3000)
		// and one at 13000 is obeyed. A matching key is obeyed at once.
		if ((!hasKey || key != serverChallenge) && quiet < KEYLESS_DISCONNECT_QUIET_MSEC) {
			common->Printf("Network: ignoring a disconnect without this connection's key\n");
			return;
		}
	}
	arenaCampaign.AbortMatch();
	if (session != nullptr) {
		session->Stop();
		session->MessageBox(MSGBOX_ACCEPT, "#str_04320", "", true, nullptr, nullptr, false);
		session->StartMenu(false);
	}
}
