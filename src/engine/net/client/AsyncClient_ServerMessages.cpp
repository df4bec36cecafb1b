// What the server sends the client through the channel, checked before it touches the game.

#include "engine/net/client/AsyncClient.h"

#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/LangDict.h"
#include "sound/SoundSystem.h"

static void ExecuteNetworkMapChange() {
	sessLocal.ExecuteMapChange(false);
}

// The game-init handler starts the map through this pointer without testing it, so it must not be
// null.
kaAsyncClient::mapChange_t kaAsyncClient::executeMapChange = ExecuteNetworkMapChange;

namespace {

// The value of a key, empty when missing.
const char *ServerMessageDictValue(const kaDict &dict, const char *key) {
	// The text belongs to the dictionary, so a caller must finish with it before clearing that
	// dictionary.
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "";
}

// Client numbers in the relay list run from 0 to 31, and the next value ends it.
constexpr int SNAPSHOT_RELAY_END = 32;
constexpr int MAX_RELAYED_USERCMDS = 10;
constexpr int MAX_VOICE_RELAY_ENTRIES = 3;
constexpr int MAX_VOICE_RELAY_PACKET = 384;
// One count byte and three entries of a two-byte length plus 384 bytes: 1 + 3 * 386 = 1159. It has
// to follow the two limits above.
constexpr int MAX_VOICE_RELAY_BYTES = 1159;
constexpr int SERVER_MESSAGE_MAX_STRING = 1024;

int snapshotDropCounter = 0;

} // namespace

// Every Nth accepted snapshot is thrown away, to exercise a client across single missed snapshots.
bool AsyncClient_DiscardSnapshotForProbe() {
	// Values below 2 switch the probe off and restart the count. With 3, two snapshots pass, the
	// third is dropped and the count begins again.
	const int probe = net_clientSnapshotDropProbe.GetInteger();
	if (probe < 2) {
		snapshotDropCounter = 0;
		return false;
	}
	if (++snapshotDropCounter < probe) {
		return false;
	}
	snapshotDropCounter = 0;
	common->Printf("SNAPSHOT_DROP_PROBE discarded a snapshot\n");
	return true;
}

// Callers return straight after this, because the message being read can no longer be relied on
// once the client has been stopped.
static void StopWithWarning(const char *text) {
	common->Warning("%s", text);
	AsyncClient_StopAfterProtocolError();
}

// Entry point for a packet. Connectionless ones branch off on the id; the rest must come from the
// connected server and pass the channel, after which waiting reliable messages are handled before
// the packet's unreliable part.
void kaAsyncClient::ProcessMessage(const netadr_t from, kaBitMsg &msg) {
	// The read is signed, so the later comparison masks both sides to 16 bits: a serverId ending
	// in 0x8001 arrives as -32767, and the mask turns it back into 0x8001.
	const int id = msg.ReadShort();
	if (id == -1) {
		ConnectionlessMessage(from, msg);
		return;
	}
	if (clientState < CS_CONNECTED) {
		return;
	}
	if (msg.GetRemainingData() < 4) {
		common->DPrintf("%s: tiny packet\n", Sys_NetAdrToString(from));
		return;
	}
	// The port may change behind a NAT; the channel follows it.
	if (!Sys_CompareNetAdrBase(from, channel.GetRemoteAddress()) || (id & 0xFFFF) != (serverId & 0xFFFF)) {
		common->DPrintf("%s: sequenced server packet without connection\n", Sys_NetAdrToString(from));
		return;
	}
	// On false the packet goes no further and does not refresh lastPacketTime below.
	if (!channel.Process(from, clientTime, msg, serverMessageSequence)) {
		return;
	}
	lastPacketTime = clientTime;
	// A reliable message may end the connection, so the state is tested again before the rest of
	// the packet is used.
	ProcessReliableServerMessages();
	if (clientState >= CS_CONNECTED) {
		ProcessUnreliableServerMessage(msg);
	}
}

// Handles the one unreliable message in a packet. Malformed pings, game inits and snapshots stop
// the client, while bad voice data and unknown types are dropped and the connection stays.
void kaAsyncClient::ProcessUnreliableServerMessage(const kaBitMsg &msg) {
	// 32 bits of game-init id and 8 bits of type.
	if (msg.GetRemainingReadBits() < 40) {
		StopWithWarning("server sent a truncated unreliable message; disconnecting safely");
		return;
	}
	const int id = msg.ReadLong();
	const int type = msg.ReadByte();

	switch (type) {
	case SERVER_UNRELIABLE_MESSAGE_EMPTY:
		if (net_verbose.GetInteger() != 0) {
			common->Printf("received empty message from server\n");
		}
		break;

	case SERVER_UNRELIABLE_MESSAGE_PING: {
		if (net_verbose.GetInteger() == 2) {
			common->Printf("received ping message from server\n");
		}
		if (msg.GetRemainingReadBits() < 32) {
			StopWithWarning("server sent a truncated ping; disconnecting safely");
			return;
		}
		// The value from the ping is handed straight back in the response.
		SendPingResponseToServer(msg.ReadLong());
		break;
	}

	case SERVER_UNRELIABLE_MESSAGE_GAMEINIT: {
		// Two 32-bit values, frame and time; the dictionary behind them is covered by the overflow
		// test.
		if (msg.GetRemainingReadBits() < 64) {
			StopWithWarning("server sent a truncated game-init message; disconnecting safely");
			return;
		}
		const int frame = msg.ReadLong();
		const int time = msg.ReadLong();
		kaDict serverInfo;
		// No base dictionary: the server info arrives complete, not as changes to an earlier one.
		msg.ReadDeltaDict(serverInfo, nullptr);
		// Checked before the game state is touched, so a bad message leaves the current game's
		// values alone.
		if (msg.IsReadOverflowed() || !IsValidGameFrameAndTime(frame, time)) {
			StopWithWarning("server sent invalid game-init timing; disconnecting safely");
			return;
		}

		// The flag works once: it is read and cleared here. When it was set, si_pure is not
		// consulted and the roster is not collected again, so the map change follows directly.
		const bool deferred = serverInfoDeferred;
		serverInfoDeferred = false;
		bool pure = false;
		if (!deferred) {
			pure = serverInfo.GetInt("si_pure", "0") != 0;
			// Rebuilds the roster from the slots that hold user info, before InitGame starts the
			// new game.
			sessLocal.ClearRetainedLoadingRoster();
			for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
				if (sessLocal.mapSpawnData.clientUserInfo[i].GetNumKeyVals() > 0) {
					sessLocal.NoteRetainedLoadingPlayer(sessLocal.mapSpawnData.clientUserInfo[i]);
				}
			}
		}

		InitGame(id, frame, time, serverInfo);
		channel.ResetRate();

		if (net_verbose.GetInteger() != 0) {
			common->Printf("received gameinit, gameInitId = %d, gameFrame = %d, gameTime = %d\n", gameInitId,
			               gameFrame, gameTime);
		}
		if (soundSystem != nullptr) {
			soundSystem->SetMute(true);
		}
		if (pure) {
			if (session != nullptr) {
				session->SetGUI(guiNetMenu, HandleGuiCommand);
				// The map change is not started on this path; the player sees a box whose cancel
				// choice is tied to pure_abort.
				session->MessageBox(MSGBOX_CANCEL, "#str_04317", "#str_04318", false, "pure_abort", nullptr, false);
			}
		} else {
			if (session != nullptr) {
				session->SetGUI(nullptr, nullptr);
			}
			executeMapChange();
		}
		break;
	}

	case SERVER_UNRELIABLE_MESSAGE_SNAPSHOT: {
		// A snapshot for another game, or one arriving before any game init, is skipped without
		// ending the connection. The test precedes the drop probe, so such snapshots are not
		// counted there.
		if (gameInitId == -1 || gameInitId != id) {
			if (net_verbose.GetInteger() != 0) {
				common->Printf("ignoring snapshot with != gameInitId\n");
			}
			break;
		}
		if (AsyncClient_DiscardSnapshotForProbe()) {
			break;
		}
		// Three 32-bit values, one byte and two shorts: 17 bytes, or 136 bits.
		if (msg.GetRemainingReadBits() < 136) {
			StopWithWarning("server sent a truncated snapshot header; disconnecting safely");
			return;
		}
		const int sequence = msg.ReadLong();
		const int frame = msg.ReadLong();
		const int time = msg.ReadLong();
		const int numDuplicatedUsercmds = msg.ReadByte();
		const int aheadOfServer = msg.ReadShort();
		const int commandSlack = msg.ReadShort();
		if (msg.IsReadOverflowed() || !IsValidGameFrameAndTime(frame, time)) {
			StopWithWarning("server sent invalid snapshot timing; disconnecting safely");
			return;
		}
		// Stored before the game reads the body; the relay loop below takes its ring slots from
		// snapshotGameFrame.
		snapshotGameFrame = frame;
		snapshotGameTime = time;
		snapshotSequence = sequence;

		// The game reads its part from the same message and must stop exactly where the relay list
		// begins. With no game loaded this counts as a failed read and the client is stopped.
		const bool read = game != nullptr && game->ClientReadSnapshot(clientNum, sequence, frame, time,
		                                                                numDuplicatedUsercmds, aheadOfServer, msg,
		                                                                false);
		if (!read || msg.IsReadOverflowed()) {
			common->Warning("server sent malformed snapshot %d; disconnecting safely", sequence);
			AsyncClient_StopAfterProtocolError();
			return;
		}

		// Every relayed command is coded against the one read just before it.
		const usercmd_t *base = nullptr;
		while (true) {
			const int c = msg.ReadByte();
			// Checked before c is used as the second index into userCmds.
			if (msg.IsReadOverflowed() || c < 0 || c > SNAPSHOT_RELAY_END) {
				common->Warning("snapshot %d has an invalid user-command terminator; disconnecting safely", sequence);
				AsyncClient_StopAfterProtocolError();
				return;
			}
			if (c == SNAPSHOT_RELAY_END) {
				break;
			}
			const int count = msg.ReadByte();
			// Zero is refused as well: a client without commands has no entry in the list.
			if (msg.IsReadOverflowed() || count < 1 || count > MAX_RELAYED_USERCMDS) {
				common->Warning("snapshot %d contains an invalid user-command count for client %d; disconnecting "
				                "safely",
				                sequence, c);
				AsyncClient_StopAfterProtocolError();
				return;
			}
			for (int i = 0; i < count; i++) {
				// The mask wraps the frame into the ring and needs a power-of-two length. With a
				// ring of 256, frame 1000 would land in slot 232.
				usercmd_t &cmd = userCmds[(snapshotGameFrame + i) & (MAX_ASYNC_USERCMD_FRAMES - 1)][c];
				if (!kaAsyncNetwork::ReadUserCmdDelta(msg, cmd, base)) {
					common->Warning("snapshot %d contains a truncated user command for client %d; disconnecting "
					                "safely",
					                sequence, c);
					AsyncClient_StopAfterProtocolError();
					return;
				}
				// The frame is derived from the position: the first command belongs to the
				// snapshot's frame, the next to the frame after it.
				cmd.gameFrame = snapshotGameFrame + i;
				cmd.duplicateCount = 0;
				// Points into the ring instead of copying, and carries over from one client to the
				// next. Only the first command of a snapshot is read with a null base.
				base = &cmd;
			}
			// Older commands left in the ring must not pass for current ones.
			for (int i = count; i < MAX_ASYNC_USERCMD_FRAMES; i++) {
				// Covers the slots the loop above did not fill. The ring must hold at least ten
				// frames, or a full batch would overwrite its own first commands.
				usercmd_t &stale = userCmds[(snapshotGameFrame + i) & (MAX_ASYNC_USERCMD_FRAMES - 1)][c];
				stale.gameFrame = 0;
				stale.gameTime = 0;
			}
		}

		// Reached only after the whole snapshot has been read, so a malformed one does not affect
		// the timing.
		SnapshotTiming(aheadOfServer, commandSlack);

		if (net_verbose.GetInteger() == 2 && numDuplicatedUsercmds != 0) {
			common->Printf("server duplicated %d user commands before snapshot %d\n", numDuplicatedUsercmds,
			               snapshotGameFrame);
		}
		break;
	}

	// Relayed voice: a count byte, then for each packet a two-byte length and its data. Everything
	// is checked before the game gets the first packet, so a bad entry discards the whole message.
	case SERVER_UNRELIABLE_MESSAGE_VOICE: {
		if (clientState != CS_INGAME || id != gameInitId || msg.GetReadData() == nullptr) {
			break;
		}
		// Continues byte-aligned after the header, whatever bits were read.
		const int start = msg.GetReadCount();
		const int total = msg.GetSize() - start;
		// Three bytes are the count and one length, the least that the parsing below can start on.
		if (total < 3 || total > MAX_VOICE_RELAY_BYTES) {
			break;
		}
		const uint8_t *data = msg.GetReadData() + start;
		const int count = data[0];
		if (count < 1 || count > MAX_VOICE_RELAY_ENTRIES) {
			break;
		}
		int offsets[MAX_VOICE_RELAY_ENTRIES];
		int lengths[MAX_VOICE_RELAY_ENTRIES];
		int pos = 1;
		bool valid = true;
		for (int k = 0; k < count && valid; k++) {
			// Both length bytes must be present before they are read.
			if (total - pos < 2) {
				valid = false;
				break;
			}
			// Low byte first: 0x2C 0x01 is 300.
			const int n = data[pos] | (data[pos + 1] << 8);
			pos += 2;
			// The order matters: data[pos] is looked at only once n is at least 1 and fits in what
			// remains. That first byte must lie between 0 and 31.
			if (n < 1 || n > MAX_VOICE_RELAY_PACKET || n > total - pos || data[pos] > 31) {
				valid = false;
				break;
			}
			offsets[k] = pos;
			lengths[k] = n;
			pos += n;
		}
		// The entries must fill the message exactly. Two packets of 10 and 20 bytes need 1 + 12 +
		// 22 = 35, and one byte more rejects both.
		if (!valid || pos != total || game == nullptr) {
			break;
		}
		for (int k = 0; k < count; k++) {
			kaBitMsg voice;
			voice.InitRead(data + offsets[k], lengths[k]);
			game->ClientReceiveVoice(voice);
		}
		break;
	}

	default:
		common->Printf("unknown unreliable server message %d\n", type);
		break;
	}
}

// Takes reliable messages from the channel until none is left. The state is tested on each pass
// because a handled message may disconnect the client.
void kaAsyncClient::ProcessReliableServerMessages() {
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	while (clientState >= CS_CONNECTED) {
		// Set up for writing because the channel copies the next message into it; this also
		// discards the previous one.
		msg.InitWrite(buffer, sizeof(buffer));
		if (!channel.GetReliableMessage(msg)) {
			break;
		}
		const int type = msg.ReadByte();
		if (msg.IsReadOverflowed()) {
			StopWithWarning("server sent an empty reliable message; disconnecting safely");
			return;
		}

		switch (type) {
		case SERVER_RELIABLE_MESSAGE_PURE:
			ProcessReliableMessagePure(msg);
			break;

		case SERVER_RELIABLE_MESSAGE_RELOAD:
			if (net_verbose.GetInteger() != 0) {
				common->Printf("got MESSAGE_RELOAD from server\n");
			}
			// Appended to the command buffer, so the reconnect does not run while this loop is
			// still reading from the channel.
			cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "reconnect\n");
			break;

		case SERVER_RELIABLE_MESSAGE_CLIENTINFO: {
			const int c = msg.ReadByte();
			if (msg.IsReadOverflowed() || c < 0 || c >= MAX_ASYNC_CLIENTS) {
				// The rest of the message cannot be read without knowing whose it is.
				common->Warning("SERVER_RELIABLE_MESSAGE_CLIENTINFO: bad client number %d, ignored", c);
				AsyncClient_StopAfterProtocolError();
				return;
			}
			// Set means changes to the user info already held for this client; clear means a
			// complete dictionary.
			const int delta = msg.ReadBits(1);
			if (msg.IsReadOverflowed()) {
				StopWithWarning("SERVER_RELIABLE_MESSAGE_CLIENTINFO: truncated base flag");
				return;
			}
			kaDict &info = sessLocal.mapSpawnData.clientUserInfo[c];
			// For a delta the stored dictionary is both base and result, so it must still hold
			// what the previous message left there.
			msg.ReadDeltaDict(info, delta != 0 ? &info : nullptr);
			if (msg.IsReadOverflowed()) {
				StopWithWarning("SERVER_RELIABLE_MESSAGE_CLIENTINFO: malformed userinfo dictionary");
				return;
			}
			if (c == clientNum) {
				common->DPrintf("local user info modified by server\n");
				// Only user-info cvars: the server may not reach any other setting this way.
				cvarSystem->SetCVarsFromDictByFlags(info, CVAR_USERINFO);
				// The values just came from the server, so they must not count as the player's own
				// edits.
				cvarSystem->ClearModifiedFlags(CVAR_USERINFO);
			}
			if (game != nullptr) {
				game->ApplyUserInfo(c, info, true);
			}
			break;
		}

		case SERVER_RELIABLE_MESSAGE_SYNCEDCVARS: {
			kaDict &synced = sessLocal.mapSpawnData.syncedCVarDict;
			// Read as changes on top of the synced values already held, with no flag for a full
			// copy.
			msg.ReadDeltaDict(synced, &synced);
			if (msg.IsReadOverflowed()) {
				StopWithWarning("SERVER_RELIABLE_MESSAGE_SYNCEDCVARS: malformed CVar dictionary");
				return;
			}
			// Has to come before the next line, which overwrites the current values.
			RememberSyncedCVars();
			cvarSystem->SetCVarsFromDictByFlags(synced, CVAR_NETWORKSYNC);
			// Asked after the sync, so the answer takes in the values the server has just set.
			if (!kaAsyncNetwork::AreCheatsEnabled()) {
				cvarSystem->ResetFlaggedVariables(CVAR_CHEAT);
			}
			break;
		}

		case SERVER_RELIABLE_MESSAGE_PRINT: {
			char text[SERVER_MESSAGE_MAX_STRING];
			msg.ReadString(text, sizeof(text));
			common->Printf("%s\n", text);
			break;
		}

		case SERVER_RELIABLE_MESSAGE_DISCONNECT: {
			const int c = msg.ReadLong();
			char reason[SERVER_MESSAGE_MAX_STRING];
			// Reads the text before the client number is judged, so each branch below has the
			// reason ready.
			ReadLocalizedServerString(msg, reason, sizeof(reason));
			// A negative number would index outside the user-info table as well.
			if (c < 0 || c >= MAX_ASYNC_CLIENTS) {
				common->Warning("SERVER_RELIABLE_MESSAGE_DISCONNECT: bad client number %d, ignored", c);
			} else if (c == clientNum) {
				// The server has dropped this client. The session is stopped before the reason is
				// shown and the menu opened.
				arenaCampaign.AbortMatch();
				if (session != nullptr) {
					session->Stop();
					session->MessageBox(MSGBOX_ACCEPT, reason, "#str_04319", true, nullptr, nullptr, false);
					session->StartMenu(false);
				}
			} else {
				common->Printf("client %d %s\n", c, reason);
				kaDict &info = sessLocal.mapSpawnData.clientUserInfo[c];
				// The name is looked up before Clear frees the slot's dictionary, which owns that
				// text.
				kaAsyncNetwork::ShowClientDisconnectMessage(ServerMessageDictValue(info, "ui_name"), reason);
				info.Clear();
			}
			break;
		}

		case SERVER_RELIABLE_MESSAGE_APPLYSNAPSHOT: {
			const int sequence = msg.ReadLong();
			// Without a running game the message is dropped, even a truncated one, because this
			// test comes before the overflow check.
			if (gameInitId == -1 || game == nullptr) {
				break;
			}
			if (msg.IsReadOverflowed()) {
				StopWithWarning("server sent a truncated apply-snapshot message; disconnecting safely");
				return;
			}
			// The server names a snapshot by sequence number. If the game cannot apply it, the
			// session is stopped before the error is raised.
			if (!game->ClientApplySnapshot(clientNum, sequence)) {
				if (session != nullptr) {
					session->Stop();
				}
				common->Error("couldn't apply snapshot %d", sequence);
			}
			break;
		}

		case SERVER_RELIABLE_MESSAGE_ENTERGAME:
			if (gameInitId == -1) {
				break;
			}
			// Sends the current user info and gives the game the same client's entry. The modified
			// flags are cleared afterwards, since those values have now been sent.
			SendUserInfoToServer();
			if (game != nullptr) {
				game->ApplyUserInfo(clientNum, sessLocal.mapSpawnData.clientUserInfo[clientNum], true);
			}
			cvarSystem->ClearModifiedFlags(CVAR_USERINFO);
			break;

		default:
			// Types not listed above belong to the game, which receives the message with the type
			// byte already consumed. Before a game init they are dropped.
			if (gameInitId != -1 && game != nullptr) {
				game->ClientProcessReliableMessage(clientNum, msg);
			}
			break;
		}
	}
}

// Reads a string and, if the language dictionary has an entry for it, replaces it with the
// translation. Plain text and a missing dictionary leave the string as received.
void kaAsyncClient::ReadLocalizedServerString(const kaBitMsg &msg, char *buffer, int size) {
	// Nothing is read in this case, so the message stays at the string.
	if (buffer == nullptr || size <= 0) {
		return;
	}
	msg.ReadString(buffer, size);
	const kaLangDict *dict = common->GetLanguageDict();
	if (dict == nullptr) {
		return;
	}
	const char *translated = dict->GetString(buffer);
	// The lookup can hand back the pointer it was given, and copying the buffer onto itself is
	// avoided. A translation longer than the buffer is cut to size.
	if (translated != nullptr && translated != buffer) {
		kaStr::Copynz(buffer, translated, size);
	}
}
