// The game's part of a save: the payload after the engine's header, in the engine's own byte
// encodings (little-endian ints, length-prefixed strings, zero-ended dictionary entries), and the
// restore that reads it back. The engine checks only the envelope, so the reader trusts nothing.

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/files/File.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/save/SaveGameFile.h"
#include "game/GameLocal.h"
#include "lib/strings/Str.h"

namespace {

// Written by this module only; an older or newer layout is refused rather than misread.
constexpr int PAYLOAD_VERSION = 5;
// Written into the footer and compared for equality on reading, so changing it makes existing
// saves unreadable.
constexpr int FOOTER_VERSION = 1;
// Layout 2 adds each player's moving state; a layout 1 save puts its players at the map's start.
constexpr int STATE_LAYOUT = 2;
// Still accepted by the reader though SaveGame writes only STATE_LAYOUT. Its player records end
// after the three ints, with no moving state behind them.
constexpr int STATE_LAYOUT_WITHOUT_MOVES = 1;
constexpr int MAX_SKILL = 4;

// Errors are sticky: a failed call clears ok and later calls carry on, so the caller can write a
// whole payload and test ok once. An oversized value is replaced by an empty one, which keeps the
// field order intact.
class PayloadWriter {
public:
	explicit PayloadWriter(kaFile *file) : file(file) {}

	void Bytes(const void *data, int length) {
		if (length > 0 && file->Write(data, length) != length) {
			Fail("the file took a short write");
		}
	}
	// Shifting the unsigned value puts the low byte first on any machine: 258 goes out as 2, 1, 0,
	// 0.
	void Int(int32_t value) {
		uint8_t bytes[4];
		for (int i = 0; i < 4; i++) {
			bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
		}
		Bytes(bytes, sizeof(bytes));
	}
	// A null text is written as length 0; Bytes then returns without touching the pointer.
	void String(const char *text) {
		const size_t length = text != nullptr ? strlen(text) : 0;
		if (length > size_t(SAVEGAME_MAX_STRING)) {
			Fail("a string is too long");
			Int(0);
			return;
		}
		Int(static_cast<int32_t>(length));
		Bytes(text, static_cast<int>(length));
	}
	void CString(const char *text) {
		const size_t length = text != nullptr ? strlen(text) : 0;
		if (length > size_t(SAVEGAME_MAX_CSTRING)) {
			Fail("a dictionary entry is too long");
			Bytes("", 1);
			return;
		}
		// The extra byte is the text's own terminator, which is how the reader finds the end, as
		// no length is stored.
		Bytes(text, static_cast<int>(length) + 1);
	}
	void Dict(const kaDict &dict) {
		const int count = dict.GetNumKeyVals();
		if (count > SAVEGAME_MAX_DICT_PAIRS) {
			Fail("a dictionary has too many entries");
			Int(0);
			return;
		}
		Int(count);
		for (int i = 0; i < count; i++) {
			const kaKeyValue *kv = dict.GetKeyVal(i);
			// A missing pair still writes two empty strings, because the count already written
			// promises that many pairs.
			CString(kv != nullptr ? kv->Key().c_str() : "");
			CString(kv != nullptr ? kv->Value().c_str() : "");
		}
	}

	bool ok = true;
	const char *failure = nullptr;

private:
	// Only the first reason is kept, since later failures may just follow from it.
	void Fail(const char *why) {
		if (ok) {
			failure = why;
		}
		ok = false;
	}
	kaFile *file;
};

// Every count and length is checked against its limit and the bytes left before anything is read.
class PayloadReader {
public:
	explicit PayloadReader(kaFile *file) : file(file), length(file->Length()) {}

	// On failure the value is left as it was and the reason is recorded, so callers need only pass
	// the false on.
	bool Int(int32_t &value) {
		uint8_t bytes[4];
		if (Remaining() < 4 || file->Read(bytes, 4) != 4) {
			return Fail("it ends early");
		}
		uint32_t raw = 0;
		for (int i = 0; i < 4; i++) {
			raw |= uint32_t(bytes[i]) << (8 * i);
		}
		value = static_cast<int32_t>(raw);
		return true;
	}
	bool Bytes(uint8_t *bytes, int count) {
		if (Remaining() < count || file->Read(bytes, count) != count) {
			return Fail("it ends early");
		}
		return true;
	}
	bool String(kaStr &text, int maxLength) {
		int32_t count = 0;
		if (!Int(count)) {
			return false;
		}
		if (count < 0 || count > maxLength || count > Remaining()) {
			return Fail("a string length is out of range");
		}
		// Allocated only after count has been held to maxLength and to the bytes left, so a
		// damaged length cannot ask for a huge buffer.
		std::string bytes(static_cast<size_t>(count), '\0');
		if (count > 0 && file->Read(bytes.data(), count) != count) {
			return Fail("it ends early");
		}
		// The text is assigned as a C string, so a zero byte inside it would silently cut it
		// short.
		if (bytes.find('\0') != std::string::npos) {
			return Fail("a string holds a zero byte");
		}
		text = bytes.c_str();
		return true;
	}
	// Reads one byte at a time because the length is unknown. The loop allows SAVEGAME_MAX_CSTRING
	// characters and then the terminator, the same limit the writer applies.
	bool CString(kaStr &text) {
		char bytes[SAVEGAME_MAX_CSTRING + 1];
		for (int i = 0; i <= SAVEGAME_MAX_CSTRING; i++) {
			if (Remaining() < 1 || file->Read(&bytes[i], 1) != 1) {
				return Fail("it ends early");
			}
			if (bytes[i] == '\0') {
				text = bytes;
				return true;
			}
		}
		return Fail("a dictionary entry is unterminated");
	}
	// The dictionary is emptied first and again when a pair fails, so a false return never leaves
	// half of the entries behind. With 5 bytes left a count of 3 is refused, since 5 / 2 is 2.
	bool Dict(kaDict &dict) {
		dict.Clear();
		int32_t count = 0;
		if (!Int(count)) {
			return false;
		}
		// Each pair takes at least its two terminators.
		if (count < 0 || count > SAVEGAME_MAX_DICT_PAIRS || count > Remaining() / 2) {
			return Fail("a dictionary count is out of range");
		}
		kaStr key;
		kaStr value;
		for (int i = 0; i < count; i++) {
			if (!CString(key) || !CString(value)) {
				dict.Clear();
				return false;
			}
			dict.Set(key.c_str(), value.c_str());
		}
		return true;
	}
	// Always returns false, so a check can report and leave in one statement. The first reason
	// wins: when the marker itself is cut off, Int has already recorded "it ends early" and the
	// caller's broader message is dropped.
	bool Fail(const char *why) {
		if (failure == nullptr) {
			failure = why;
		}
		return false;
	}
	int Tell() { return file->Tell(); }

	const char *failure = nullptr;

private:
	// A failed Tell or a position past the end counts as nothing left, which makes the length
	// checks refuse instead of working with a negative number.
	int Remaining() {
		const int at = file->Tell();
		return at < 0 || at > length ? 0 : length - at;
	}
	kaFile *file;
	int length;
};

// One player's record as read. The entity serves only to carry the moving state, and hasMoves
// stays false for a layout 1 save.
struct savedPlayer_t {
	int32_t client = 0;
	int32_t health = 0;
	int32_t playSecondsCarried = 0;
	bool hasMoves = false;
	kaEntity moves;
};

// Holds the whole decoded save apart from the running game, so nothing is applied until every
// check has passed.
struct savedGame_t {
	int32_t frame = 0;
	int32_t mapPlayMsec = 0;
	kaStr mapName;
	int32_t skill = 0;
	kaDict serverInfo;
	int32_t numPlayers = 0;
	savedPlayer_t players[GAME_MAX_CLIENTS];
};

// Reads the fields in exactly the order SaveGame writes them; a field added to one must be added
// to the other. On false, saved may be partly filled and must be dropped.
bool ReadSavedGame(PayloadReader &in, savedGame_t &saved) {
	int32_t marker = 0;
	int32_t version = 0;
	int32_t build = 0;
	int32_t sourceFiles = 0;
	kaStr stamp;
	kaStr abi;
	if (!in.Int(marker) || marker != SAVEGAME_PAYLOAD_MARKER) {
		return in.Fail("it has no payload marker");
	}
	if (!in.Int(version) || version != PAYLOAD_VERSION) {
		return in.Fail("its payload version is not one this game writes");
	}
	// The build number is read to move past it but not compared, and the stamp only has to be
	// non-empty. The payload version, wire ABI and layout decide whether a save can be read.
	if (!in.Int(build) || !in.String(stamp, SAVEGAME_MAX_SOURCE_STAMP) || !in.Int(sourceFiles) ||
	    !in.String(abi, SAVEGAME_MAX_WIRE_ABI)) {
		return false;
	}
	if (stamp.Length() == 0 || sourceFiles < 0) {
		return in.Fail("its source identity is invalid");
	}
	if (kaStr::Icmp(abi.c_str(), SAVEGAME_PORTABLE_WIRE_ABI) != 0) {
		return in.Fail("its wire ABI is not the portable one");
	}

	int32_t layout = 0;
	if (!in.Int(layout) || (layout != STATE_LAYOUT && layout != STATE_LAYOUT_WITHOUT_MOVES)) {
		return in.Fail("its game state layout is unknown");
	}
	if (!in.Int(saved.frame) || !in.Int(saved.mapPlayMsec) || !in.String(saved.mapName, SAVEGAME_MAX_STRING) ||
	    !in.Int(saved.skill) || !in.Dict(saved.serverInfo) || !in.Int(saved.numPlayers)) {
		return false;
	}
	if (saved.frame < 0 || saved.mapPlayMsec < 0 || saved.skill < 0 || saved.skill > MAX_SKILL) {
		return in.Fail("its game state is out of range");
	}
	if (saved.numPlayers < 0 || saved.numPlayers > GAME_MAX_CLIENTS) {
		return in.Fail("its player count is out of range");
	}
	// Client numbers must rise strictly, which rules out duplicates as well as negatives: starting
	// from -1, clients 0, 2, 2 fail at the third record.
	int32_t previous = -1;
	for (int i = 0; i < saved.numPlayers; i++) {
		savedPlayer_t &player = saved.players[i];
		if (!in.Int(player.client) || !in.Int(player.health) || !in.Int(player.playSecondsCarried)) {
			return false;
		}
		if (player.client <= previous || player.client >= GAME_MAX_CLIENTS || player.playSecondsCarried < 0) {
			return in.Fail("a player record is out of range");
		}
		if (layout == STATE_LAYOUT) {
			uint8_t state[PLAYER_STATE_BYTES];
			if (!in.Bytes(state, PLAYER_STATE_BYTES)) {
				return false;
			}
			if (!Game_ReadPlayerState(state, player.moves)) {
				return in.Fail("a player's position or motion is out of range");
			}
			player.hasMoves = true;
		}
		previous = player.client;
	}

	// Taken before the footer is read, because the writer stored its own position at this same
	// point. A mismatch means the two sides disagree on how long the state is.
	const int footerOffset = in.Tell();
	int32_t footerMarker = 0;
	int32_t footerVersion = 0;
	int32_t storedOffset = 0;
	int32_t objects = 0;
	int32_t syncMarkers = 0;
	if (!in.Int(footerMarker) || !in.Int(footerVersion) || !in.Int(storedOffset) || !in.Int(objects) ||
	    !in.Int(syncMarkers)) {
		return false;
	}
	if (footerMarker != SAVEGAME_FOOTER_MARKER || footerVersion != FOOTER_VERSION || storedOffset != footerOffset ||
	    objects != saved.numPlayers || syncMarkers != 0) {
		return in.Fail("its footer does not match its game state");
	}
	return true;
}

} // namespace

void kaGameLocal::RefreshPersistentInfo(int client) {
	if (!ValidClient(client)) {
		return;
	}
	kaDict &info = persistentInfo[client];
	info.Set("health", va("%d", players[client].health));
	info.Set("velmor_skill", va("%d", cvarSystem != nullptr ? cvarSystem->GetCVarInteger("g_skill") : 0));
	// Added in 64 bits so the sum cannot overflow, then capped at INT_MAX. Only whole seconds of
	// this map count: 90 carried and 61500 ms give 90 + 61 = 151.
	const int64_t seconds = int64_t(playSecondsCarried[client]) + mapPlayMsec / 1000;
	info.Set("velmor_playSeconds", va("%d", seconds > INT_MAX ? INT_MAX : int(seconds)));
}

// Writes identity, game state, players and footer, in the order ReadSavedGame expects.
void kaGameLocal::SaveGame(kaFile *file, int) {
	if (file == nullptr) {
		return;
	}
	PayloadWriter out(file);
	out.Int(SAVEGAME_PAYLOAD_MARKER);
	out.Int(PAYLOAD_VERSION);
	out.Int(SAVEGAME_BUILD);
	out.String(Session_SaveGameSourceStamp());
	out.Int(SAVEGAME_SOURCE_FILES);
	out.String(SAVEGAME_PORTABLE_WIRE_ABI);

	out.Int(STATE_LAYOUT);
	out.Int(frame);
	out.Int(mapPlayMsec);
	out.String(mapName.c_str());
	out.Int(cvarSystem != nullptr ? cvarSystem->GetCVarInteger("g_skill") : 0);
	out.Dict(serverInfo);
	// The count stands ahead of the records, so it needs its own pass with the same playerSpawned
	// test. Going through the slots upwards gives the rising client numbers the reader insists on.
	int numPlayers = 0;
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		numPlayers += playerSpawned[i] ? 1 : 0;
	}
	out.Int(numPlayers);
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (playerSpawned[i]) {
			out.Int(i);
			out.Int(players[i].health);
			out.Int(playSecondsCarried[i]);
			uint8_t state[PLAYER_STATE_BYTES];
			Game_WritePlayerState(players[i], state);
			out.Bytes(state, PLAYER_STATE_BYTES);
		}
	}

	// A state that did not go down whole gets a broken footer, so the engine's check refuses the
	// save instead of committing one that cannot be restored.
	const bool whole = out.ok;
	const int footerOffset = file->Tell();
	out.Int(whole ? SAVEGAME_FOOTER_MARKER : 0);
	out.Int(FOOTER_VERSION);
	out.Int(footerOffset);
	out.Int(numPlayers);
	// The sync marker count; the reader accepts nothing but zero here.
	out.Int(0);
	if (!whole) {
		common->Warning("game: could not save the game state into '%s': %s", file->GetName(), out.failure);
		return;
	}
	common->Printf("game: saved frame %d hash %08x\n", frame, ConsistencyHash());
}

// The save is decoded and its map name compared before StartMap is called, so a false return
// leaves the running game's state as it was.
bool kaGameLocal::StartMapFromSave(const char *mapPath, kaRenderWorld *renderWorld, kaFile *file) {
	if (file == nullptr) {
		return false;
	}
	PayloadReader in(file);
	savedGame_t saved;
	if (!ReadSavedGame(in, saved)) {
		common->Warning("game: cannot restore '%s': %s", file->GetName(),
		                in.failure != nullptr ? in.failure : "it is damaged");
		return false;
	}
	if (mapPath == nullptr || kaStr::Icmp(mapPath, saved.mapName.c_str()) != 0) {
		common->Warning("game: cannot restore '%s': it holds map '%s', not '%s'", file->GetName(),
		                saved.mapName.c_str(), mapPath != nullptr ? mapPath : "");
		return false;
	}

	// The map's own data loads as for a fresh start; a map that cannot load is the engine's error.
	StartMap(mapPath, renderWorld, false, false, 0);
	// Set after StartMap, so the saved values replace whatever the fresh start put there.
	frame = saved.frame;
	mapPlayMsec = saved.mapPlayMsec;
	serverInfo = saved.serverInfo;
	if (cvarSystem != nullptr) {
		cvarSystem->SetCVarInteger("g_skill", saved.skill);
	}
	for (int i = 0; i < saved.numPlayers; i++) {
		const savedPlayer_t &record = saved.players[i];
		// ReadSavedGame has already held client to the range of the array, so it can be used as an
		// index directly.
		kaPlayer &player = players[record.client];
		// Clears whatever the slot held, so the numbers and health have to be set after it.
		player = kaPlayer();
		player.entityNumber = record.client;
		player.clientNum = record.client;
		player.health = record.health;
		// The spawn yaw goes into the delta again, so the restored view looks where it looked.
		PlaceAtSpawn(player);
		// Runs after PlaceAtSpawn, which resets realignView and gives a layout 1 player its place
		// at the start. The flag makes the next MovePlayer work out the deltas from the first
		// command: with a saved yaw of 90 and a command yaw of 30, the delta becomes 60 and the
		// view stays at 90.
		if (record.hasMoves) {
			Game_TakePlayerState(player, record.moves);
			player.realignView = 1;
		}
		playerSpawned[record.client] = true;
		playSecondsCarried[record.client] = record.playSecondsCarried;
	}
	common->Printf("game: restored frame %d hash %08x\n", frame, ConsistencyHash());
	return true;
}

void kaGameLocal::SaveCommitted() {
	common->Printf("game: save committed at frame %d\n", frame);
}
