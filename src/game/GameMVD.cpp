// The recording side of multi-view demos: what our module writes into a recording. The engine
// checks only the outer structure of these payloads; what lies inside is ours to read back.

#include "game/GameLocal.h"

#include <cstdint>

#include "engine/files/File.h"
#include "lib/BitMsg.h"

namespace {

constexpr int MVD_SCHEMA_MAJOR = 1;
constexpr int MVD_SCHEMA_MINOR = 0;
// Bits of one player's start state after its client number: health, instance, bot flag.
constexpr int START_STATE_HEALTH_BITS = 16;
constexpr int START_STATE_TERMINATOR = 32;
constexpr int BASELINE_VERSION = 1;
constexpr int BASELINE_TAIL = 512;
constexpr int BASELINE_ENTITY_SIZE = 8;
// Frame, entered count and the entered mask after the queue; the header and an empty queue first.
constexpr int SNAPSHOT_BYTES = 4 + 2 + 4 + 1 + 4;

struct mvdModeState_t {
	bool recording = false;
	bool serverSide = false;
};

mvdModeState_t mvdMode;

bool WriteAll(kaFile *file, const void *data, int length) {
	return file->Write(data, length) == length;
}

bool WriteI32(kaFile *file, int32_t value) {
	const unsigned char bytes[4] = {static_cast<unsigned char>(value & 0xFF),
	                                static_cast<unsigned char>((value >> 8) & 0xFF),
	                                static_cast<unsigned char>((value >> 16) & 0xFF),
	                                static_cast<unsigned char>((static_cast<uint32_t>(value) >> 24) & 0xFF)};
	return WriteAll(file, bytes, 4);
}

bool WriteU16(kaFile *file, int value) {
	const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
	                                static_cast<unsigned char>((value >> 8) & 0xFF)};
	return WriteAll(file, bytes, 2);
}

int ClampHealth(int health) {
	const int most = (1 << START_STATE_HEALTH_BITS) - 1;
	return health < 0 ? 0 : (health > most ? most : health);
}

} // namespace

void kaGameLocal::SetMultiViewDemoMode(int recording, int serverSide, int) {
	mvdMode.recording = recording != 0;
	mvdMode.serverSide = serverSide != 0;
}

void kaGameLocal::WriteMVDNetworkState(kaFile *file, int clientCapacity) {
	if (file == nullptr) {
		return;
	}
	const int capacity = clientCapacity < GAME_MAX_CLIENTS ? clientCapacity : GAME_MAX_CLIENTS;
	int clients[GAME_MAX_CLIENTS];
	int count = 0;
	for (int i = 0; i < capacity; i++) {
		if (clientEntered[i]) {
			clients[count++] = i;
		}
	}
	WriteI32(file, count);
	for (int i = 0; i < count; i++) {
		const int client = clients[i];
		WriteI32(file, client);
		WriteI32(file, (playerSpawned[client] ? 1 : 0) | (clientIsBot[client] ? 2 : 0));
	}

	// Start state: the frame, then per player its number, health, instance 0 and bot flag.
	uint8_t start[64 + GAME_MAX_CLIENTS * 8];
	kaBitMsg msg;
	msg.InitWrite(start, sizeof(start));
	msg.WriteLong(frame);
	for (int i = 0; i < count; i++) {
		const int client = clients[i];
		msg.WriteShort(client);
		msg.WriteBits(playerSpawned[client] ? ClampHealth(players[client].health) : 0, START_STATE_HEALTH_BITS);
		msg.WriteBits(0, 4);
		msg.WriteBits(clientIsBot[client] ? 1 : 0, 1);
	}
	msg.WriteShort(START_STATE_TERMINATOR);
	WriteI32(file, msg.GetSize());
	WriteAll(file, start, msg.GetSize());

	// Game state: frame, whether a map runs, and who is connected, in the game and a bot.
	uint32_t connected = 0;
	uint32_t entered = 0;
	uint32_t bots = 0;
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		connected |= clientConnected[i] ? 1u << i : 0u;
		entered |= clientEntered[i] ? 1u << i : 0u;
		bots |= clientIsBot[i] ? 1u << i : 0u;
	}
	WriteI32(file, 20);
	WriteI32(file, frame);
	WriteI32(file, mapRunning ? 1 : 0);
	WriteI32(file, static_cast<int32_t>(connected));
	WriteI32(file, static_cast<int32_t>(entered));
	WriteI32(file, static_cast<int32_t>(bots));
}

void kaGameLocal::GetMVDSchema(int &major, int &minor) {
	major = MVD_SCHEMA_MAJOR;
	minor = MVD_SCHEMA_MINOR;
}

bool kaGameLocal::WriteMVDSnapshot(int sequence, kaBitMsg &msg, int, bool) {
	// A message without room would abort the process rather than overflow when it may not.
	if (msg.IsOverflowed() || msg.GetRemainingSpace() < SNAPSHOT_BYTES) {
		return false;
	}
	uint32_t entered = 0;
	int enteredCount = 0;
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (clientEntered[i]) {
			entered |= 1u << i;
			enteredCount++;
		}
	}
	msg.WriteLong(sequence);
	msg.WriteUShort(0); // no queued unreliable messages
	msg.WriteLong(frame);
	msg.WriteByte(enteredCount);
	msg.WriteLong(static_cast<int>(entered));
	return !msg.IsOverflowed();
}

bool kaGameLocal::WriteMVDBaseline(int sequence, kaFile *file) {
	if (file == nullptr) {
		return false;
	}
	int count = 0;
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		count += playerSpawned[i] ? 1 : 0;
	}
	bool ok = WriteI32(file, BASELINE_VERSION) && WriteI32(file, sequence);
	const unsigned char flags = mapRunning ? 1 : 0;
	ok = ok && WriteAll(file, &flags, 1) && WriteI32(file, count);
	// Players hold the entity numbers of their client slots, so the entries come out in order.
	for (int i = 0; i < GAME_MAX_CLIENTS && ok; i++) {
		if (playerSpawned[i]) {
			ok = WriteU16(file, i) && WriteU16(file, BASELINE_ENTITY_SIZE) && WriteI32(file, players[i].clientNum) &&
			     WriteI32(file, players[i].health);
		}
	}
	unsigned char tail[BASELINE_TAIL] = {};
	const unsigned char *name = reinterpret_cast<const unsigned char *>(mapName.c_str());
	for (int i = 0; i < mapName.Length() && i < BASELINE_TAIL - 1; i++) {
		tail[i] = name[i];
	}
	return ok && WriteAll(file, tail, BASELINE_TAIL);
}
