// Multi-view demos: what our module writes into a recording and reads back when one plays. The
// engine checks only the outer structure of these payloads; what lies inside is ours.

#include "game/GameLocal.h"

#include <cstdint>
#include <vector>

#include "engine/files/File.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/strings/Str.h"

namespace {

constexpr int MVD_SCHEMA_MAJOR = 1;
// Minor 1 adds the players' moving state to the game state, snapshots and baselines; a minor 0
// recording plays with its players standing at the map's start.
constexpr int MVD_SCHEMA_MINOR = 1;
// The network protocol minor our recordings carry; a recording of another minor cannot be read.
constexpr int MVD_PROTOCOL_MINOR = 42;
constexpr int GAME_STATE_BYTES = 20;
constexpr int MAX_STATE_MESSAGE = 8192;
// Bits of one player's start state after its client number: health, instance, bot flag.
constexpr int START_STATE_HEALTH_BITS = 16;
constexpr int START_STATE_TERMINATOR = 32;
constexpr int BASELINE_VERSION = 1;
constexpr int BASELINE_TAIL = 512;
constexpr int BASELINE_ENTITY_SIZE_WITHOUT_MOVES = 8;
constexpr int BASELINE_ENTITY_SIZE = 8 + PLAYER_STATE_BYTES;
// One player's moving state in a game state: its slot and its state bytes.
constexpr int GAME_STATE_PLAYER_BYTES = 4 + PLAYER_STATE_BYTES;
// Frame, entered count and the entered mask after the queue; the header and an empty queue first.
constexpr int SNAPSHOT_BYTES = 4 + 2 + 4 + 1 + 4;

enum mvdDemoMode_t { MVD_IDLE = 0, MVD_RECORDING = 1, MVD_PLAYBACK = 2 };

struct mvdModeState_t {
	int mode = MVD_IDLE;
	bool serverSide = false;
	// The slot the camera follows during playback; -1 flies freely.
	int followClient = -1;
	// The recording's start time, as the engine handed it over with the network state.
	int startTime = 0;
	// Whether the recording carries the players' moving state, as its network state says; its
	// snapshots and baselines must then carry it too.
	bool recordedMoves = true;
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

void kaGameLocal::SetMultiViewDemoMode(int mode, int serverSide, int) {
	mvdMode.mode = mode == MVD_RECORDING || mode == MVD_PLAYBACK ? mode : MVD_IDLE;
	mvdMode.serverSide = serverSide != 0;
	// Each playback starts, and every mode change ends, with a free camera.
	mvdMode.followClient = -1;
	mvdMode.recordedMoves = true;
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
	// The listed players that stand in the world, as their flags say.
	int spawned = 0;
	for (int i = 0; i < count; i++) {
		spawned += playerSpawned[clients[i]] ? 1 : 0;
	}
	WriteI32(file, GAME_STATE_BYTES + 4 + spawned * GAME_STATE_PLAYER_BYTES);
	WriteI32(file, frame);
	WriteI32(file, mapRunning ? 1 : 0);
	WriteI32(file, static_cast<int32_t>(connected));
	WriteI32(file, static_cast<int32_t>(entered));
	WriteI32(file, static_cast<int32_t>(bots));
	// Then where every spawned player stands and how it moves.
	WriteI32(file, spawned);
	for (int i = 0; i < count; i++) {
		const int client = clients[i];
		if (playerSpawned[client]) {
			uint8_t state[PLAYER_STATE_BYTES];
			Game_WritePlayerState(players[client], state);
			WriteI32(file, client);
			WriteAll(file, state, PLAYER_STATE_BYTES);
		}
	}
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
	// The entered players standing in the world: a reader spawns only entered ones.
	int spawned = 0;
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		spawned += playerSpawned[i] && clientEntered[i] ? 1 : 0;
	}
	if (msg.GetRemainingSpace() < 1 + spawned * (1 + PLAYER_STATE_BYTES)) {
		return false;
	}
	msg.WriteByte(spawned);
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (playerSpawned[i] && clientEntered[i]) {
			uint8_t state[PLAYER_STATE_BYTES];
			Game_WritePlayerState(players[i], state);
			msg.WriteByte(i);
			msg.WriteData(state, PLAYER_STATE_BYTES);
		}
	}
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
			uint8_t state[PLAYER_STATE_BYTES];
			Game_WritePlayerState(players[i], state);
			ok = WriteU16(file, i) && WriteU16(file, BASELINE_ENTITY_SIZE) && WriteI32(file, players[i].clientNum) &&
			     WriteI32(file, players[i].health) && WriteAll(file, state, PLAYER_STATE_BYTES);
		}
	}
	unsigned char tail[BASELINE_TAIL] = {};
	const unsigned char *name = reinterpret_cast<const unsigned char *>(mapName.c_str());
	for (int i = 0; i < mapName.Length() && i < BASELINE_TAIL - 1; i++) {
		tail[i] = name[i];
	}
	return ok && WriteAll(file, tail, BASELINE_TAIL);
}

namespace {

// Little-endian reads over bytes already taken from a file; a read past the end fails for good.
class ByteReader {
public:
	ByteReader(const unsigned char *data_, int length_) : data(data_), length(length_) {}

	bool I32(int32_t &value) {
		if (!Need(4)) {
			return false;
		}
		const uint32_t v = static_cast<uint32_t>(data[pos]) | static_cast<uint32_t>(data[pos + 1]) << 8 |
		                   static_cast<uint32_t>(data[pos + 2]) << 16 | static_cast<uint32_t>(data[pos + 3]) << 24;
		value = static_cast<int32_t>(v);
		pos += 4;
		return true;
	}
	bool U16(int &value) {
		if (!Need(2)) {
			return false;
		}
		value = data[pos] | data[pos + 1] << 8;
		pos += 2;
		return true;
	}
	bool U8(int &value) {
		if (!Need(1)) {
			return false;
		}
		value = data[pos++];
		return true;
	}
	const unsigned char *Take(int count) {
		if (count < 0 || !Need(count)) {
			return nullptr;
		}
		const unsigned char *at = data + pos;
		pos += count;
		return at;
	}
	int Consumed() const { return pos; }

private:
	bool Need(int count) const { return length - pos >= count; }

	const unsigned char *data;
	int length;
	int pos = 0;
};

// The rest of the file from where it stands, at most limit bytes; the position is left unchanged.
bool PeekRest(kaFile *file, int limit, std::vector<unsigned char> &bytes, int &start) {
	start = file->Tell();
	const int length = file->Length();
	if (start < 0 || length < start) {
		return false;
	}
	const int rest = length - start < limit ? length - start : limit;
	bytes.resize(static_cast<size_t>(rest));
	const int got = rest > 0 ? file->Read(bytes.data(), rest) : 0;
	file->Seek(start, FS_SEEK_SET);
	return got == rest;
}

int BitCount(uint32_t mask) {
	int count = 0;
	for (; mask != 0; mask &= mask - 1) {
		count++;
	}
	return count;
}

// What one network state says, decoded whole before any of it is applied.
struct mvdNetworkState_t {
	int frame = 0;
	bool mapRunning = false;
	uint32_t connected = 0;
	uint32_t entered = 0;
	uint32_t bots = 0;
	uint32_t spawned = 0;
	int health[GAME_MAX_CLIENTS] = {};
	// Players whose moving state the recording holds, and that state.
	uint32_t moved = 0;
	kaEntity moves[GAME_MAX_CLIENTS];
	bool recordedMoves = false;
	int consumed = 0;
};

// count entries of a slot and a moving state; slots strictly increasing and among the spawned.
bool ReadMoves(ByteReader &in, int count, int slotBytes, uint32_t spawned, uint32_t &moved,
               kaEntity (&moves)[GAME_MAX_CLIENTS]) {
	int previous = -1;
	for (int i = 0; i < count; i++) {
		int32_t client = 0;
		int small = 0;
		if (slotBytes == 4 ? !in.I32(client) : !in.U8(small)) {
			return false;
		}
		client = slotBytes == 4 ? client : small;
		const unsigned char *state = in.Take(PLAYER_STATE_BYTES);
		if (state == nullptr || client <= previous || client >= GAME_MAX_CLIENTS || (spawned >> client & 1) == 0 ||
		    !Game_ReadPlayerState(state, moves[client])) {
			return false;
		}
		previous = client;
		moved |= 1u << client;
	}
	return true;
}

bool ParseNetworkState(const unsigned char *data, int length, int capacity, mvdNetworkState_t &state) {
	ByteReader in(data, length);
	int32_t count = 0;
	if (!in.I32(count) || count < 0 || count > GAME_MAX_CLIENTS) {
		return false;
	}
	int clients[GAME_MAX_CLIENTS];
	uint32_t listed = 0;
	uint32_t listedBots = 0;
	for (int i = 0; i < count; i++) {
		int32_t client = 0;
		int32_t flags = 0;
		if (!in.I32(client) || !in.I32(flags) || client < 0 || client >= GAME_MAX_CLIENTS ||
		    (i > 0 && client <= clients[i - 1]) || (flags & ~3) != 0) {
			return false;
		}
		clients[i] = client;
		listed |= 1u << client;
		state.spawned |= (flags & 1) != 0 ? 1u << client : 0u;
		listedBots |= (flags & 2) != 0 ? 1u << client : 0u;
	}

	int32_t startLength = 0;
	if (!in.I32(startLength) || startLength < 1 || startLength > MAX_STATE_MESSAGE) {
		return false;
	}
	const unsigned char *start = in.Take(startLength);
	if (start == nullptr) {
		return false;
	}
	kaBitMsg msg;
	msg.InitRead(start, startLength);
	const int startFrame = msg.ReadLong();
	for (int i = 0; i < count; i++) {
		const int client = msg.ReadShort();
		const int health = msg.ReadBits(START_STATE_HEALTH_BITS);
		const int instance = msg.ReadBits(4);
		const int bot = msg.ReadBits(1);
		if (msg.IsReadOverflowed() || client != clients[i] || instance != 0 ||
		    (bot != 0) != ((listedBots >> client & 1) != 0)) {
			return false;
		}
		state.health[client] = health;
	}
	// The message is whole bytes: what follows the terminator is padding of under a byte.
	if (msg.ReadShort() != START_STATE_TERMINATOR || msg.IsReadOverflowed() || msg.GetRemainingReadBits() > 7) {
		return false;
	}

	int32_t gameLength = 0;
	int32_t frame = 0;
	int32_t running = 0;
	int32_t connected = 0;
	int32_t entered = 0;
	int32_t bots = 0;
	if (!in.I32(gameLength) || gameLength < GAME_STATE_BYTES || gameLength > MAX_STATE_MESSAGE || !in.I32(frame) ||
	    !in.I32(running) || !in.I32(connected) || !in.I32(entered) || !in.I32(bots)) {
		return false;
	}
	state.frame = frame;
	state.mapRunning = running == 1;
	state.connected = static_cast<uint32_t>(connected);
	state.entered = static_cast<uint32_t>(entered);
	state.bots = static_cast<uint32_t>(bots);
	// The list holds exactly the entered players below the capacity, as the writer made it.
	const uint32_t below = capacity >= GAME_MAX_CLIENTS ? ~0u : (1u << capacity) - 1;
	if (startFrame != frame || (running & ~1) != 0 || (state.entered & ~state.connected) != 0 ||
	    (state.entered & below) != listed || (state.spawned & ~state.entered) != 0 ||
	    (listedBots & ~state.bots) != 0) {
		return false;
	}
	// A recording of the first schema ends here; a later one lists its players' moving state.
	if (gameLength > GAME_STATE_BYTES) {
		int32_t moving = 0;
		if (!in.I32(moving) || moving < 0 || moving > BitCount(state.spawned) ||
		    gameLength != GAME_STATE_BYTES + 4 + moving * GAME_STATE_PLAYER_BYTES ||
		    !ReadMoves(in, moving, 4, state.spawned, state.moved, state.moves)) {
			return false;
		}
	}
	state.recordedMoves = gameLength > GAME_STATE_BYTES;
	state.consumed = in.Consumed();
	return true;
}

} // namespace

bool kaGameLocal::MVDPlaybackActive() const {
	return mvdMode.mode == MVD_PLAYBACK;
}

void kaGameLocal::ReadMVDNetworkState(int time, kaFile *file, int clientCapacity) {
	if (file == nullptr) {
		return;
	}
	const int capacity = clientCapacity < 0 ? 0 : (clientCapacity < GAME_MAX_CLIENTS ? clientCapacity : GAME_MAX_CLIENTS);
	// The largest state we write; anything longer is not ours and is left unread for the caller to see.
	constexpr int MOST = 4 + GAME_MAX_CLIENTS * 8 + 4 + MAX_STATE_MESSAGE + 4 + MAX_STATE_MESSAGE;
	std::vector<unsigned char> bytes;
	int start = 0;
	mvdNetworkState_t state;
	if (!PeekRest(file, MOST, bytes, start) ||
	    !ParseNetworkState(bytes.data(), static_cast<int>(bytes.size()), capacity, state)) {
		return;
	}
	file->Seek(start + state.consumed, FS_SEEK_SET);

	mvdMode.startTime = time;
	mvdMode.recordedMoves = state.recordedMoves;
	frame = state.frame;
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		const uint32_t bit = 1u << i;
		clientConnected[i] = (state.connected & bit) != 0;
		clientEntered[i] = (state.entered & bit) != 0;
		clientIsBot[i] = (state.bots & bit) != 0;
		players[i] = kaPlayer();
		playerSpawned[i] = false;
		if ((state.spawned & bit) != 0) {
			SpawnClient(i, 0, 0);
			players[i].health = state.health[i];
			if ((state.moved & bit) != 0) {
				Game_TakePlayerState(players[i], state.moves[i]);
			}
		}
	}
	if (mvdMode.followClient >= 0 && !clientEntered[mvdMode.followClient]) {
		mvdMode.followClient = -1;
	}
}

bool kaGameLocal::AcceptsMVDProtocol(int current, int recorded) {
	return current == MVD_PROTOCOL_MINOR && recorded == current;
}

bool kaGameLocal::SupportsMVDProtocol(int current, int recorded) {
	return AcceptsMVDProtocol(current, recorded);
}

bool kaGameLocal::AcceptsMVDSchema(int major, int minor) {
	return major == MVD_SCHEMA_MAJOR && minor >= 0 && minor <= MVD_SCHEMA_MINOR;
}

bool kaGameLocal::ReadMVDSnapshot(int sequence, int, int, const kaBitMsg &msg, bool) {
	// A message over no bytes at all cannot be read from.
	if (msg.GetReadData() == nullptr) {
		return false;
	}
	const int written = msg.ReadLong();
	const int queued = msg.ReadUShort();
	if (msg.IsReadOverflowed() || written != sequence || queued > msg.GetRemainingData()) {
		return false;
	}
	// We queue nothing ourselves; the engine has checked the queue's structure, so it is passed over.
	for (int i = 0; i < queued; i++) {
		msg.ReadByte();
	}
	const int snapshotFrame = msg.ReadLong();
	const int enteredCount = msg.ReadByte();
	const uint32_t entered = static_cast<uint32_t>(msg.ReadLong());
	if (msg.IsReadOverflowed() || snapshotFrame < 0 || enteredCount != BitCount(entered)) {
		return false;
	}
	// The first schema's snapshots end here; later ones carry the spawned players' moving state.
	uint32_t moved = 0;
	kaEntity moves[GAME_MAX_CLIENTS];
	if (mvdMode.recordedMoves) {
		const int rest = msg.GetRemainingData();
		std::vector<unsigned char> bytes(static_cast<size_t>(rest));
		msg.ReadData(bytes.data(), rest);
		ByteReader in(bytes.data(), rest);
		int count = 0;
		if (!in.U8(count) || count > BitCount(entered) ||
		    !ReadMoves(in, count, 1, entered, moved, moves) || in.Consumed() != rest) {
			return false;
		}
	}
	if (msg.IsReadOverflowed() || msg.GetRemainingData() != 0) {
		return false;
	}
	frame = snapshotFrame;
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		const bool in = (entered >> i & 1) != 0;
		if (in == clientEntered[i]) {
			continue;
		}
		clientEntered[i] = in;
		if (in) {
			clientConnected[i] = true;
			if (mapRunning) {
				SpawnClient(i, 0, 0);
			}
		} else {
			players[i] = kaPlayer();
			playerSpawned[i] = false;
		}
	}
	// A player whose moving state is recorded stands in the world.
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if ((moved >> i & 1) != 0) {
			if (!playerSpawned[i]) {
				SpawnClient(i, 0, 0);
			}
			Game_TakePlayerState(players[i], moves[i]);
		}
	}
	if (mvdMode.followClient >= 0 && !clientEntered[mvdMode.followClient]) {
		mvdMode.followClient = -1;
	}
	return true;
}

bool kaGameLocal::ReadMVDBaseline(int sequence, kaFile *file) {
	if (file == nullptr) {
		return false;
	}
	constexpr int ENTRY_BYTES = 4 + BASELINE_ENTITY_SIZE;
	uint32_t moved = 0;
	kaEntity moves[GAME_MAX_CLIENTS];
	constexpr int MOST = 13 + GAME_MAX_CLIENTS * ENTRY_BYTES + BASELINE_TAIL;
	std::vector<unsigned char> bytes;
	int start = 0;
	if (!PeekRest(file, MOST, bytes, start)) {
		return false;
	}
	ByteReader in(bytes.data(), static_cast<int>(bytes.size()));
	int32_t version = 0;
	int32_t owner = 0;
	int flags = 0;
	int32_t count = 0;
	if (!in.I32(version) || version != BASELINE_VERSION || !in.I32(owner) || owner != sequence || !in.U8(flags) ||
	    flags > 1 || !in.I32(count) || count < 0 || count > GAME_MAX_CLIENTS) {
		return false;
	}
	int health[GAME_MAX_CLIENTS] = {};
	uint32_t spawned = 0;
	int previous = -1;
	for (int i = 0; i < count; i++) {
		int entity = 0;
		int size = 0;
		int32_t clientNum = 0;
		int32_t entityHealth = 0;
		if (!in.U16(entity) || !in.U16(size) || entity <= previous || entity >= GAME_MAX_CLIENTS ||
		    size != (mvdMode.recordedMoves ? BASELINE_ENTITY_SIZE : BASELINE_ENTITY_SIZE_WITHOUT_MOVES) || !in.I32(clientNum) ||
		    clientNum != entity || !in.I32(entityHealth)) {
			return false;
		}
		if (size == BASELINE_ENTITY_SIZE) {
			const unsigned char *state = in.Take(PLAYER_STATE_BYTES);
			if (state == nullptr || !Game_ReadPlayerState(state, moves[entity])) {
				return false;
			}
			moved |= 1u << entity;
		}
		previous = entity;
		spawned |= 1u << entity;
		health[entity] = entityHealth;
	}
	const unsigned char *tail = in.Take(BASELINE_TAIL);
	bool terminated = false;
	for (int i = 0; tail != nullptr && i < BASELINE_TAIL && !terminated; i++) {
		terminated = tail[i] == 0;
	}
	if (!terminated) {
		return false;
	}
	file->Seek(start + in.Consumed(), FS_SEEK_SET);
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		players[i] = kaPlayer();
		playerSpawned[i] = false;
		if ((spawned >> i & 1) != 0) {
			SpawnClient(i, 0, 0);
			players[i].health = health[i];
			if ((moved >> i & 1) != 0) {
				Game_TakePlayerState(players[i], moves[i]);
			}
		}
	}
	return true;
}

const kaDict *kaGameLocal::ReadUserInfo(int client) {
	return ValidClient(client) && userInfo[client].GetNumKeyVals() > 0 ? &userInfo[client] : nullptr;
}

int kaGameLocal::GetMVDFollowClient() {
	return mvdMode.mode == MVD_PLAYBACK ? mvdMode.followClient : -1;
}

bool kaGameLocal::SetMVDFollowClient(int target) {
	if (target == -1) {
		mvdMode.followClient = -1;
		return true;
	}
	if (mvdMode.mode != MVD_PLAYBACK) {
		return false;
	}
	if (target == -2 || target == -3) {
		// Cyclic from the followed slot; from free roam, next starts at slot 0 and previous at 31.
		const int step = target == -2 ? 1 : GAME_MAX_CLIENTS - 1;
		int from = mvdMode.followClient;
		if (from < 0) {
			from = target == -2 ? GAME_MAX_CLIENTS - 1 : 0;
		}
		for (int n = 1; n <= GAME_MAX_CLIENTS; n++) {
			const int slot = (from + n * step) % GAME_MAX_CLIENTS;
			if (clientEntered[slot]) {
				mvdMode.followClient = slot;
				return true;
			}
		}
		return false;
	}
	if (!ValidClient(target) || !clientEntered[target]) {
		return false;
	}
	mvdMode.followClient = target;
	return true;
}

// Our world records no kills or fights, so both tracking modes follow a player of the chosen team:
// the one already followed while it still qualifies, else the first in slot order, else nobody.
void kaGameLocal::UpdateMVDAutoTrack() {
	if (cvarSystem == nullptr || cvarSystem->GetCVarInteger("demo_autoTrack") == 0) {
		return;
	}
	const char *team = cvarSystem->GetCVarString("demo_autoTrackTeam");
	const bool anyTeam = team == nullptr || team[0] == '\0' || kaStr::Icmp(team, "any") == 0;
	auto qualifies = [&](int slot) {
		if (!ValidClient(slot) || !clientEntered[slot]) {
			return false;
		}
		const kaKeyValue *playerTeam = userInfo[slot].FindKey("ui_team");
		return anyTeam || (playerTeam != nullptr && kaStr::Icmp(playerTeam->Value().c_str(), team) == 0);
	};
	if (qualifies(mvdMode.followClient)) {
		return;
	}
	mvdMode.followClient = -1;
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (qualifies(i)) {
			mvdMode.followClient = i;
			return;
		}
	}
}

gameTicResult_t kaGameLocal::MVDPrediction(const usercmd_t *cmds) {
	gameTicResult_t result = {};
	if (cmds == nullptr) {
		return result;
	}
	// The recorded world only moves on with snapshots; between them the viewer's frame advances.
	if (frame < INT32_MAX) {
		frame++;
	}
	UpdateMVDAutoTrack();
	return result;
}
