// The payloads of the multi-view demo records: encoders, decoders and the checks every reader shares.
// Every decoder here is a pure check over bytes that may come from anywhere: it reads nothing
// outside the payload and applies nothing until the whole payload is known to be good.

#include "engine/net/mvd/MultiViewDemo.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/files/File.h"
#include "engine/files/File_Memory.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

// Turns the payloads of demo records into values and back, with integers taken apart byte by byte
// so the host's byte order does not matter. The parsers compare counts and sizes with both a fixed
// limit and the bytes left before they move on, and the tables and state records must also end
// exactly where their content does. Summary and recovery rely on these checks before they load
// fields at fixed offsets. Applying the map state to the session is a separate last step, taken
// after the full payload has decoded.
uint16_t GetU16(const unsigned char *p) {
	return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetU32(const unsigned char *p) {
	return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
	       (static_cast<uint32_t>(p[3]) << 24);
}

int32_t GetI32(const unsigned char *p) {
	return static_cast<int32_t>(GetU32(p));
}

void AppendU16(kaList<unsigned char> &bytes, uint16_t value) {
	bytes.Append(static_cast<unsigned char>(value & 0xFF));
	bytes.Append(static_cast<unsigned char>(value >> 8));
}

constexpr int MAX_NETWORK_STATE_MESSAGE = 8192;
// The size of a start state without players: 32 leading bits and the 16-bit terminator.
constexpr int MIN_START_STATE_BITS = 48;
constexpr int START_STATE_TERMINATOR = 32;
constexpr int MIN_PLAYER_WIDTH = 20;
constexpr int MAX_PLAYER_WIDTH = 36;
constexpr int MIN_GAME_STATE = 16;
constexpr int MAX_QUEUE_SIZE = 16383;
constexpr int MAX_QUEUED_MESSAGE = 8192;
constexpr int BASELINE_TAIL = 512;
constexpr int MAX_BASELINE_ENTITIES = 4096;
constexpr int MAX_BASELINE_ENTITY_SIZE = 512;

// A name's position is the kind's number in the file, so names may be added at the end but not
// reordered. ParseMarkerTable accepts kinds 1 to 8, the entries after "none", and its limit has to
// grow with this list.
const char *const markerKindNames[] = {"none", "phase", "round", "pause", "score", "kill", "flag", "powerup", "note"};
constexpr int NUM_MARKER_KINDS = sizeof(markerKindNames) / sizeof(markerKindNames[0]);

// A missing key reads as an empty text, the same as a key with an empty value.
const char *PayloadDictText(const kaDict &dict, const char *key) {
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "";
}

// One attempt of the start-state walk with the player width W; error holds the reason it failed.
bool WalkStartState(const unsigned char *data, int length, int width, const int32_t *players, int playerCount,
                    kaStr &error) {
	// An entry is a 16-bit client number, the player's bits with the instance in their last 4, and
	// one more bit. With width 20 a single player makes 32 + 16 + 21 + 16 = 85 bits, which takes
	// 11 bytes and leaves 3 bits over.
	const int totalBits = length * 8;
	if (totalBits < MIN_START_STATE_BITS) {
		error = "short MVD multiplayer start state";
		return false;
	}
	kaBitMsg msg;
	msg.InitRead(data, length);
	int position = 32;
	msg.ReadBits(32);
	int entries = 0;
	int previous = -1;
	int nextPlayer = 0;
	while (true) {
		if (totalBits - position < 16) {
			error = "unterminated or oversized MVD multiplayer start state";
			return false;
		}
		const int client = msg.ReadBits(-16);
		position += 16;
		if (client == START_STATE_TERMINATOR) {
			// Up to 7 bits may be left over to fill the last byte; 8 or more would be an unread
			// byte. Since the clients increase and each must be listed, an equal count means that
			// every listed player appeared once.
			if (entries != playerCount || totalBits - position > 7) {
				error = "unterminated or oversized MVD multiplayer start state";
				return false;
			}
			return true;
		}
		if (entries == MVD_MAX_CLIENTS) {
			error = "unterminated or oversized MVD multiplayer start state";
			return false;
		}
		// Both lists increase, so the entry must be the next listed player not yet passed.
		while (nextPlayer < playerCount && players[nextPlayer] < client) {
			nextPlayer++;
		}
		const bool listed = nextPlayer < playerCount && players[nextPlayer] == client;
		// The entry needs the width and one bit more, which is why exactly width bits left is
		// already too few.
		if (client < 0 || client >= MVD_MAX_CLIENTS || !listed || client <= previous ||
		    totalBits - position <= width) {
			sprintf(error, "invalid MVD multiplayer start-state client %d", client);
			return false;
		}
		// Passed over in steps of at most 16 bits: width 36 takes 16 + 16 before the 4 instance
		// bits.
		int skip = width - 4;
		while (skip > 0) {
			const int bits = skip > 16 ? 16 : skip;
			msg.ReadBits(bits);
			skip -= bits;
		}
		const int instance = msg.ReadBits(4);
		// Under a wrong width these bits are not the instance, so this test also helps to reject
		// widths that do not fit.
		if (instance > 7) {
			sprintf(error, "invalid MVD multiplayer instance %d", instance);
			return false;
		}
		msg.ReadBits(1);
		position += width + 1;
		previous = client;
		entries++;
	}
}

// The length-prefixed message at offset; false with the message when it does not frame.
bool FrameNetworkStateMessage(const unsigned char *payload, int length, int &offset, int &messageOffset,
                              int &messageLength, kaStr &error) {
	// On success offset stands behind the message, ready for the next one, and messageOffset
	// counts from the start of the payload.
	if (length - offset < 4) {
		error = "truncated MVD network-state message length";
		return false;
	}
	const int32_t size = GetI32(payload + offset);
	offset += 4;
	// A length with its top bit set reads as negative and falls to the first test. Comparing with
	// the bytes left, rather than adding size to offset, rules out an overflow.
	if (size < 1 || size > MAX_NETWORK_STATE_MESSAGE || size > length - offset) {
		sprintf(error, "invalid MVD network-state message size %d", size);
		return false;
	}
	messageOffset = offset;
	messageLength = size;
	offset += size;
	return true;
}

} // namespace

namespace velmor_mvd {

// Copies the pairs the dictionary file form can carry: a peer's user info may hold longer
// strings, and one of those must not cost the whole recording.
void CopyStorableDict(const kaDict &from, kaDict &to) {
	// The target is emptied first, so it can be reused from call to call but must not be the
	// source itself. Pairs beyond the count limit are left out without notice, like those that are
	// too long.
	to.Clear();
	for (int i = 0; i < from.GetNumKeyVals() && to.GetNumKeyVals() < kaDict::MAX_KEY_VALUE_COUNT; i++) {
		const kaKeyValue *kv = from.GetKeyVal(i);
		if (kv->Key().Length() <= kaDict::MAX_WRITE_STRING && kv->Value().Length() <= kaDict::MAX_WRITE_STRING) {
			to.Set(kv->Key().c_str(), kv->Value().c_str());
		}
	}
}


// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void AppendU32(kaList<unsigned char> &bytes, uint32_t value) {
	for (int i = 0; i < 4; i++) {
		bytes.Append(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
	}
}

// Lays out 18 fixed bytes and then the text: time at 0, kind at 4, client at 6, instance at 7, the
// two values at 8 and 12, the text length at 16. ParseMarkerBody reads the same offsets, so the
// two must change together. It also refuses text outside printable ASCII, so the caller must put
// nothing else into the marker.
void AppendMarkerBody(kaList<unsigned char> &bytes, const Marker &marker) {
	// strnlen keeps the scan inside the array even when the text fills it without a terminator.
	size_t textLength = strnlen(marker.text, sizeof(marker.text));
	if (textLength > static_cast<size_t>(MVD_MAX_MARKER_TEXT)) {
		textLength = MVD_MAX_MARKER_TEXT;
	}
	AppendU32(bytes, static_cast<uint32_t>(marker.time));
	AppendU16(bytes, static_cast<uint16_t>(marker.kind));
	bytes.Append(static_cast<unsigned char>(static_cast<int8_t>(marker.client)));
	bytes.Append(static_cast<unsigned char>(static_cast<int8_t>(marker.instance)));
	AppendU32(bytes, static_cast<uint32_t>(marker.value0));
	AppendU32(bytes, static_cast<uint32_t>(marker.value1));
	AppendU16(bytes, static_cast<uint16_t>(textLength));
	for (size_t i = 0; i < textLength; i++) {
		bytes.Append(static_cast<unsigned char>(marker.text[i]));
	}
}

// Reads one marker and reports its size in consumed, so that a table can step to the next. On
// false the marker is untouched and consumed is 0. The three limits are exclusive, and client and
// instance may also be -1.
bool ParseMarkerBody(const unsigned char *data, int length, Marker &marker, int &consumed, int kindLimit,
                     int clientLimit, int instanceLimit) {
	consumed = 0;
	if (data == nullptr || length < 18) {
		return false;
	}
	const int textLength = GetU16(data + 16);
	if (textLength > MVD_MAX_MARKER_TEXT || textLength > length - 18) {
		return false;
	}
	for (int i = 0; i < textLength; i++) {
		if (data[18 + i] < 32 || data[18 + i] > 126) {
			return false;
		}
	}
	const int kind = GetU16(data + 4);
	// Through int8_t a stored 255 comes back as -1, the value the writer made it from.
	const int client = static_cast<int8_t>(data[6]);
	const int instance = static_cast<int8_t>(data[7]);
	if (kind < 1 || kind >= kindLimit || client < -1 || client >= clientLimit || instance < -1 ||
	    instance >= instanceLimit) {
		return false;
	}
	marker.time = GetI32(data);
	marker.kind = kind;
	marker.client = client;
	marker.instance = instance;
	marker.value0 = GetI32(data + 8);
	marker.value1 = GetI32(data + 12);
	std::memcpy(marker.text, data + 18, static_cast<size_t>(textLength));
	// The terminator needs a place behind the longest text, so the array must be larger than
	// MVD_MAX_MARKER_TEXT.
	marker.text[textLength] = '\0';
	consumed = 18 + textLength;
	return true;
}

// Checks the fixed 20 bytes and locates the map, network and baseline blocks without looking
// inside them. The caller's header is filled after the last check, so on false it stays reset.
bool ParseKeyframeHeader(const unsigned char *payload, int length, KeyframeHeader &header) {
	header = KeyframeHeader();
	if (payload == nullptr || length < 20) {
		return false;
	}
	KeyframeHeader decoded;
	decoded.gameFrame = GetI32(payload);
	decoded.gameTime = GetI32(payload + 4);
	decoded.sequence = GetI32(payload + 8);
	decoded.reliableCount = GetI32(payload + 12);
	decoded.recordCount = GetI32(payload + 16);
	// The sequence doubles as the number of snapshots so far, and the record count cannot be
	// smaller than snapshots and messages together. The sum is widened against overflow.
	if (decoded.sequence < 1 || decoded.reliableCount < 0 ||
	    static_cast<int64_t>(decoded.recordCount) < static_cast<int64_t>(decoded.sequence) + decoded.reliableCount) {
		return false;
	}
	int offset = 20;
	int32_t *blocks[3][2] = {{&decoded.mapStateOffset, &decoded.mapStateLength},
	                         {&decoded.networkStateOffset, &decoded.networkStateLength},
	                         {&decoded.baselineOffset, &decoded.baselineLength}};
	for (auto &block : blocks) {
		if (length - offset < 4) {
			return false;
		}
		const uint32_t blockLength = GetU32(payload + offset);
		offset += 4;
		// Blocks of 100, 50 and 600 bytes get the offsets 24, 128 and 182, each behind its own
		// 4-byte length, and the payload must then end at 782. The comparison is unsigned, so a
		// huge length cannot pass as a negative one.
		if (blockLength == 0 || blockLength > static_cast<uint32_t>(length - offset)) {
			return false;
		}
		*block[0] = offset;
		*block[1] = static_cast<int32_t>(blockLength);
		offset += static_cast<int>(blockLength);
	}
	if (offset != length) {
		return false;
	}
	header = decoded;
	return true;
}

// Entries must rise in time, offset and sequence at once, and an offset may equal lowestOffset but
// not offsetLimit. A refusal leaves the list empty.
bool ParseKeyframeTable(const unsigned char *payload, int length, int lowestOffset, int offsetLimit,
                        kaList<Keyframe> &keyframes) {
	keyframes.Clear();
	if (payload == nullptr || length < 4) {
		return false;
	}
	const uint32_t count = GetU32(payload);
	// The count is held to its limit before it is converted and multiplied. Three keyframes then
	// need exactly 40 bytes.
	if (count > static_cast<uint32_t>(MVD_MAX_KEYFRAMES) || length != static_cast<int>(count) * 12 + 4) {
		return false;
	}
	// The length matches the count: the list is sized once instead of grown by its step.
	keyframes.Resize(static_cast<int>(count));
	for (uint32_t i = 0; i < count; i++) {
		const unsigned char *entry = payload + 4 + i * 12;
		Keyframe keyframe;
		keyframe.time = GetI32(entry);
		keyframe.offset = GetI32(entry + 4);
		keyframe.sequence = GetI32(entry + 8);
		bool ok = keyframe.offset >= lowestOffset && keyframe.offset < offsetLimit && keyframe.sequence >= 1;
		if (ok && i > 0) {
			const Keyframe &last = keyframes[keyframes.Num() - 1];
			ok = keyframe.time > last.time && keyframe.offset > last.offset && keyframe.sequence > last.sequence;
		}
		if (!ok) {
			keyframes.Clear();
			return false;
		}
		keyframes.Append(keyframe);
	}
	return true;
}

// Markers vary in length, so the size cannot be checked up front; the walk must land exactly on
// the payload's end instead. Equal times are allowed, but a step back in time refuses the table
// and empties the list.
bool ParseMarkerTable(const unsigned char *payload, int length, kaList<Marker> &markers) {
	markers.Clear();
	if (payload == nullptr || length < 4) {
		return false;
	}
	const uint32_t count = GetU32(payload);
	if (count > static_cast<uint32_t>(MVD_MAX_MARKERS)) {
		return false;
	}
	// Sized once, for no more markers than the payload can hold (each takes at least 18 bytes).
	markers.Resize(static_cast<int>(std::min<uint32_t>(count, static_cast<uint32_t>(length - 4) / 18)));
	int offset = 4;
	for (uint32_t i = 0; i < count; i++) {
		Marker marker;
		int consumed = 0;
		// Accepts kinds 1 to 8, clients -1 to 31 and instances -1 to 7.
		if (!ParseMarkerBody(payload + offset, length - offset, marker, consumed, 9, 32, 8) ||
		    (markers.Num() > 0 && marker.time < markers[markers.Num() - 1].time)) {
			markers.Clear();
			return false;
		}
		markers.Append(marker);
		offset += consumed;
	}
	if (offset != length) {
		markers.Clear();
		return false;
	}
	return true;
}

// Walks the entity list without using its data. The head takes 13 bytes (version 4, snapshot 4,
// flag 1, count 4), an entity 4 bytes and its data, and 512 fixed bytes close the block: entities
// of 10 and 20 bytes make 13 + 14 + 24 + 512 = 563.
bool ValidateBaseline(const unsigned char *baseline, int length, int sequence, kaStr &error) {
	if (baseline == nullptr || length <= 12) {
		sprintf(error, "short MVD keyframe baseline (%d bytes)", length < 0 ? 0 : length);
		return false;
	}
	const uint32_t version = GetU32(baseline);
	if (version != 1) {
		sprintf(error, "unsupported MVD keyframe baseline version %u", version);
		return false;
	}
	const uint32_t owner = GetU32(baseline + 4);
	// Compared in 64 bits, so a stored value above the int range cannot match a negative sequence.
	if (static_cast<int64_t>(owner) != sequence) {
		sprintf(error, "MVD keyframe baseline belongs to snapshot %u, not %d", owner, sequence);
		return false;
	}
	if (baseline[8] > 1) {
		sprintf(error, "invalid MVD keyframe baseline flag %u", baseline[8]);
		return false;
	}
	const uint32_t count = GetU32(baseline + 9);
	if (count > static_cast<uint32_t>(MAX_BASELINE_ENTITIES)) {
		sprintf(error, "invalid MVD keyframe baseline entity count %u", count);
		return false;
	}
	if (count != 0 && length <= 16) {
		error = "truncated MVD keyframe baseline entity";
		return false;
	}
	int offset = 13;
	int previous = -1;
	for (uint32_t i = 0; i < count; i++) {
		if (length - offset < 4) {
			error = "truncated MVD keyframe baseline entity";
			return false;
		}
		const int entity = GetU16(baseline + offset);
		const int size = GetU16(baseline + offset + 2);
		offset += 4;
		// Strictly rising numbers rule out duplicates as well as disorder.
		if (entity <= previous || entity >= MAX_BASELINE_ENTITIES) {
			sprintf(error, "invalid or unordered MVD keyframe baseline entity %d", entity);
			return false;
		}
		if (size < 1 || size > MAX_BASELINE_ENTITY_SIZE || size > length - offset) {
			sprintf(error, "invalid MVD keyframe baseline entity %d size %d", entity, size);
			return false;
		}
		offset += size;
		previous = entity;
	}
	if (length - offset != BASELINE_TAIL) {
		sprintf(error, "MVD keyframe baseline ends with %d bytes instead of %d", length - offset, BASELINE_TAIL);
		return false;
	}
	return true;
}

// Finds the game time at byte 4, where the timed record kinds keep it, and leaves gameTime alone
// on false. The version is part of the test because another one may lay out its bytes differently.
// A true result also assures the caller that the first 8 bytes exist, which recovery relies on
// when it loads frame and time.
bool RecordGameTime(uint16_t type, uint16_t version, uint16_t flags, const unsigned char *payload, int length,
                    int32_t &gameTime) {
	if (flags > 1 || payload == nullptr) {
		return false;
	}
	bool timed = false;
	switch (type) {
		case MVD_RECORD_RELIABLE:
			// The lengths are the 11-byte and 10-byte heads plus at least one byte of message.
			timed = (version == 2 && length >= 12) || (version == 1 && length >= 11);
			break;
		case MVD_RECORD_SNAPSHOT:
			timed = (version == 1 || version == 2) && length >= 12;
			break;
		case MVD_RECORD_USER_INFO:
			timed = version == 1 && length >= 13;
			break;
		case MVD_RECORD_KEYFRAME:
			timed = version == 1 && length >= 20;
			break;
		case MVD_RECORD_MARKER:
			timed = version == 1 && length >= 22;
			break;
		case MVD_RECORD_END:
			timed = version == 1 && length == 20;
			break;
		default:
			break;
	}
	if (timed) {
		gameTime = GetI32(payload + 4);
	}
	return timed;
}

// Decodes without judging the values: a negative count passes here, and the callers compare the
// counts with the stream or its index.
bool ParseEndRecord(uint16_t version, const unsigned char *payload, int length, EndRecord &end) {
	if (version != 1 || payload == nullptr || length != 20) {
		return false;
	}
	end.gameFrame = GetI32(payload);
	end.gameTime = GetI32(payload + 4);
	end.snapshots = GetI32(payload + 8);
	end.reliableMessages = GetI32(payload + 12);
	end.records = GetI32(payload + 16);
	return true;
}

} // namespace velmor_mvd

const char *MVD_MarkerKindName(int kind) {
	if (kind < 0 || kind >= NUM_MARKER_KINDS) {
		return "unknown";
	}
	return markerKindNames[kind];
}

// Matches without regard to case. An empty name, "any" and "none" all give 0, while -1 means the
// name is not known, so callers must keep the two results apart.
int MVD_MarkerKindFromName(const char *name) {
	if (name == nullptr || name[0] == '\0' || kaStr::Icmp(name, "any") == 0) {
		return 0;
	}
	for (int i = 0; i < NUM_MARKER_KINDS; i++) {
		if (kaStr::Icmp(name, markerKindNames[i]) == 0) {
			return i;
		}
	}
	return -1;
}

// The head is frame, time, route and client, 10 bytes in all, and version 2 adds an instance byte.
// At least one byte of message must follow it.
bool MVD_ValidateReliablePayload(const unsigned char *payload, int length, int version, kaStr &error) {
	const int head = version == 2 ? 11 : 10;
	if ((version != 1 && version != 2) || payload == nullptr || length <= head ||
	    length - head > MVD_MAX_RELIABLE_MESSAGE) {
		sprintf(error, "invalid MVD reliable payload size %d", length);
		return false;
	}
	const int route = payload[8];
	const int client = static_cast<int8_t>(payload[9]);
	const int maxRoute = version == 2 ? 2 : 1;
	if (route > maxRoute || client < -1 || client >= MVD_MAX_CLIENTS) {
		sprintf(error, "invalid MVD reliable route (%d, %d)", route, client);
		return false;
	}
	if (version == 2) {
		const int instance = static_cast<int8_t>(payload[10]);
		// Route 2 goes to an instance and needs one from 0 to 7. The other routes must carry -1,
		// so a stray value is refused instead of ignored.
		const bool ok = route == 2 ? (instance >= 0 && instance <= 7) : instance == -1;
		if (!ok) {
			sprintf(error, "invalid MVD reliable instance route (%d, %d)", route, instance);
			return false;
		}
	}
	return true;
}

// Checks the 18-byte head and walks the message queue behind it; of the rest it asks just that 6
// bytes or more remain. The shortest payload is therefore 18 + 0 + 6 = 24 bytes.
bool MVD_ValidateSnapshotPayload(const unsigned char *payload, int length, int version, kaStr &error) {
	if (version != 1 && version != 2) {
		sprintf(error, "unsupported MVD snapshot version %u", static_cast<unsigned int>(version));
		return false;
	}
	if (payload == nullptr || length < 24) {
		error = "short MVD snapshot envelope";
		return false;
	}
	const int queueSize = GetU16(payload + 16);
	// What passes satisfies 18 + queueSize <= length, so the queue's end lies inside the payload
	// and the walk below needs no further check against length.
	if (queueSize > MAX_QUEUE_SIZE || queueSize >= length - 17) {
		sprintf(error, "invalid MVD snapshot message-queue size %d", queueSize);
		return false;
	}
	const int queueEnd = 18 + queueSize;
	int offset = 18;
	while (offset < queueEnd) {
		const int left = queueEnd - offset;
		if (left == 1) {
			error = "truncated MVD snapshot message-queue entry";
			return false;
		}
		const int size = GetU16(payload + offset);
		// A size of at least 1 is what makes the route byte below readable; the longer fields are
		// covered by the size tests of their routes.
		if (size < 1 || size > MAX_QUEUED_MESSAGE || size > left - 2) {
			sprintf(error, "invalid MVD snapshot queued-message size %d", size);
			return false;
		}
		const unsigned char *message = payload + offset + 2;
		const int route = message[0];
		if (route == 0) {
			if (size < 3) {
				error = "short client-routed MVD unreliable message";
				return false;
			}
			const int target = static_cast<int8_t>(message[1]);
			if (target < -1 || target >= MVD_MAX_CLIENTS) {
				sprintf(error, "invalid MVD unreliable target %d", target);
				return false;
			}
		} else if (route == 1) {
			if (size < 10) {
				error = "short area-routed MVD unreliable message";
				return false;
			}
		} else if (route == 2 && version == 2) {
			if (size < 11) {
				error = "short instance-routed MVD unreliable message";
				return false;
			}
			if (message[9] > 7) {
				sprintf(error, "invalid MVD unreliable instance %d", message[9]);
				return false;
			}
		} else {
			sprintf(error, "invalid MVD unreliable route type %d", route);
			return false;
		}
		offset += 2 + size;
	}
	if (length - queueEnd < 6) {
		error = "truncated MVD snapshot after its message queue";
		return false;
	}
	return true;
}

// An entry takes 12 bytes and the final time the last 4, so three entries need 44 bytes, with the
// final time at 40. On false the lists may hold the entries read so far and finalTime is
// unchanged, so the caller must use none of them.
bool MVD_ParseTimelineIndex(const unsigned char *payload, int length, int lowestOffset, int offsetLimit,
                            kaList<int> &times, kaList<int> &offsets, kaList<int> &sequences, int &finalTime) {
	times.Clear();
	offsets.Clear();
	sequences.Clear();
	if (payload == nullptr || length < 8) {
		return false;
	}
	const uint32_t count = GetU32(payload);
	if (count > static_cast<uint32_t>(MVD_MAX_TIMELINE_ENTRIES) || length != static_cast<int>(count) * 12 + 8) {
		return false;
	}
	// The length matches the count: the lists are sized once instead of grown by their step.
	times.Resize(static_cast<int>(count));
	offsets.Resize(static_cast<int>(count));
	sequences.Resize(static_cast<int>(count));
	for (uint32_t i = 0; i < count; i++) {
		const unsigned char *entry = payload + 4 + i * 12;
		const int32_t time = GetI32(entry);
		const int32_t offset = GetI32(entry + 4);
		const int32_t sequence = GetI32(entry + 8);
		if (offset < lowestOffset || offset >= offsetLimit) {
			return false;
		}
		// The first entry has no predecessor, so its sequence alone is tested here; from then on
		// offset, time and sequence must all rise.
		if (i == 0 ? sequence < 1
		           : (offset <= offsets[offsets.Num() - 1] || time <= times[times.Num() - 1] ||
		              sequence <= sequences[sequences.Num() - 1])) {
			return false;
		}
		times.Append(time);
		offsets.Append(offset);
		sequences.Append(sequence);
	}
	const int32_t last = GetI32(payload + 4 + count * 12);
	// Without entries the final time has nothing to be measured against and is taken as it is.
	if (count > 0 && last < times[times.Num() - 1]) {
		return false;
	}
	finalTime = last;
	return true;
}

// Writes the client count, the server info, the synchronized cvars and one user-info dictionary
// per slot, empty slots included, in the order ReadMapStatePayload expects. A single dictionary
// serves for all of them because CopyStorableDict empties it first.
void kaMultiViewDemo::WriteMapStatePayload(kaFile *out) {
	if (out == nullptr) {
		return;
	}
	const mapSpawnData_t &spawn = sessLocal.mapSpawnData;
	const uint32_t clients = LittleLong(static_cast<uint32_t>(MVD_MAX_CLIENTS));
	out->Write(&clients, 4);
	kaDict dict;
	velmor_mvd::CopyStorableDict(spawn.serverInfoDict, dict);
	// Recordings are shared; the join password stays on the server.
	dict.Delete("si_password");
	dict.Delete("password");
	dict.WriteToFileHandle(out);
	velmor_mvd::CopyStorableDict(spawn.syncedCVarDict, dict);
	dict.WriteToFileHandle(out);
	for (int i = 0; i < MVD_MAX_CLIENTS; i++) {
		velmor_mvd::CopyStorableDict(spawn.clientUserInfo[i], dict);
		dict.WriteToFileHandle(out);
	}
}

// Decodes into local dictionaries and hands them over after the last check, so on false the
// caller's own are unchanged. A payload with fewer clients than slots is accepted, and the
// remaining slots come out empty.
bool kaMultiViewDemo::ReadMapStatePayload(const unsigned char *payload, int length, kaDict &serverInfo,
                                          kaDict &syncedCvars, kaDict userInfo[MVD_MAX_CLIENTS]) {
	if (payload == nullptr || length < 4) {
		lastError = "truncated MVD map-state record";
		return false;
	}
	const uint32_t clients = GetU32(payload);
	if (clients < 1 || clients > static_cast<uint32_t>(MVD_MAX_CLIENTS)) {
		sprintf(lastError, "invalid MVD map-state client count %u", clients);
		return false;
	}
	kaFile_Memory file("mvdMapState", reinterpret_cast<const char *>(payload), length);
	file.Seek(4, FS_SEEK_SET);
	kaDict server;
	kaDict synced;
	if (!MVD_ReadDict(&file, server, lastError) || !MVD_ReadDict(&file, synced, lastError)) {
		return false;
	}
	const kaDict *networkCvars = cvarSystem != nullptr ? cvarSystem->MoveCVarsToDict(CVAR_NETWORKSYNC) : nullptr;
	if (networkCvars == nullptr) {
		lastError = "could not enumerate network-synchronized cvars";
		return false;
	}
	for (int i = 0; i < synced.GetNumKeyVals(); i++) {
		const char *key = synced.GetKeyVal(i)->Key().c_str();
		// A demo may name just the cvars that are synchronized over the network. One other key
		// refuses the whole record, so a file cannot bring along values for further settings.
		if (networkCvars->FindKey(key) == nullptr) {
			sprintf(lastError, "MVD map state contains non-network cvar '%s'", key);
			return false;
		}
	}
	std::unique_ptr<kaDict[]> users(new kaDict[MVD_MAX_CLIENTS]);
	for (uint32_t i = 0; i < clients; i++) {
		if (!MVD_ReadDict(&file, users[i], lastError)) {
			return false;
		}
	}
	const int trailing = length - file.Tell();
	if (trailing != 0) {
		sprintf(lastError, "MVD map-state record has %d unexpected trailing bytes", trailing);
		return false;
	}
	serverInfo = server;
	syncedCvars = synced;
	for (int i = 0; i < MVD_MAX_CLIENTS; i++) {
		userInfo[i] = users[i];
	}
	return true;
}

// Replaces the session's spawn data once everything has decoded, so a bad record leaves the
// session as it was. The persistent info and settle commands of each slot are reset too, since the
// record carries neither.
bool kaMultiViewDemo::ReadMapStateRecord(const record_t &record) {
	if (record.version != 1) {
		sprintf(lastError, "unsupported MVD map-state version %u", static_cast<unsigned int>(record.version));
		return false;
	}
	kaDict server;
	kaDict synced;
	std::unique_ptr<kaDict[]> users(new kaDict[MVD_MAX_CLIENTS]);
	if (!ReadMapStatePayload(record.payload.Ptr(), record.payload.Num(), server, synced, users.get())) {
		return false;
	}
	mapSpawnData_t &spawn = sessLocal.mapSpawnData;
	spawn.serverInfoDict = server;
	spawn.syncedCVarDict = synced;
	for (int i = 0; i < MVD_MAX_CLIENTS; i++) {
		spawn.clientUserInfo[i] = users[i];
		spawn.clientPersistentInfo[i].Clear();
		spawn.settleUsercmds[i] = usercmd_t();
	}
	sessLocal.logIndex = 0;
	return true;
}

// Fills the four texts of the summary after the whole dictionary has been read and found to end
// with the payload. The reason for a failure goes to lastError, not into info.
bool kaMultiViewDemo::ReadMetadataRecord(const record_t &record, mvdFileInfo_t &info) {
	if (record.version != 1) {
		sprintf(lastError, "unsupported MVD metadata version %u", static_cast<unsigned int>(record.version));
		return false;
	}
	kaFile_Memory file("mvdMetadata", reinterpret_cast<const char *>(record.payload.Ptr()), record.payload.Num());
	kaDict metadata;
	if (!MVD_ReadDict(&file, metadata, lastError)) {
		return false;
	}
	const int trailing = record.payload.Num() - file.Tell();
	if (trailing != 0) {
		sprintf(lastError, "MVD metadata record has %d unexpected trailing bytes", trailing);
		return false;
	}
	info.map = PayloadDictText(metadata, "map");
	info.gameType = PayloadDictText(metadata, "gameType");
	info.serverName = PayloadDictText(metadata, "serverName");
	info.recordedAt = PayloadDictText(metadata, "recordedAt");
	return true;
}

// The payload is a player count, 8 bytes per player, then the start state and the game state, each
// behind a 4-byte length. With two players the first length stands at byte 20. Nothing may follow
// the game state.
bool kaMultiViewDemo::ValidateNetworkStatePayload(const unsigned char *payload, int length, kaStr &error) {
	if (payload == nullptr || length < 4) {
		error = "short or unsupported MVD network-state record";
		return false;
	}
	const int32_t playerCount = GetI32(payload);
	if (playerCount < 0 || playerCount > MVD_MAX_CLIENTS || length - 4 < playerCount * 8) {
		sprintf(error, "invalid MVD network-state player count %d", playerCount);
		return false;
	}
	int32_t players[MVD_MAX_CLIENTS];
	bool seen[MVD_MAX_CLIENTS] = {};
	for (int i = 0; i < playerCount; i++) {
		const int32_t client = GetI32(payload + 4 + i * 8);
		// The rising order is what lets the start-state walk match the players in a single pass.
		// The other 4 bytes of a player's entry are not looked at here.
		if (client < 0 || client >= MVD_MAX_CLIENTS || seen[client] || (i > 0 && client <= players[i - 1])) {
			sprintf(error, "invalid or duplicate MVD network-state client %d", client);
			return false;
		}
		seen[client] = true;
		players[i] = client;
	}
	int offset = 4 + playerCount * 8;
	int startOffset = 0;
	int startLength = 0;
	int gameOffset = 0;
	int gameLength = 0;
	if (!FrameNetworkStateMessage(payload, length, offset, startOffset, startLength, error)) {
		return false;
	}
	// The player width is not stored: the first width under which the walk holds is the one.
	kaStr firstError;
	bool walked = false;
	// Tries 20 to 36 bits per player in turn. Without players the width plays no part, so the
	// first attempt already decides.
	for (int width = MIN_PLAYER_WIDTH; width <= MAX_PLAYER_WIDTH && !walked; width++) {
		kaStr attempt;
		walked = WalkStartState(payload + startOffset, startLength, width, players, playerCount, attempt);
		// If no width fits, the reason given is the one from the narrowest width, not from the
		// last attempt.
		if (width == MIN_PLAYER_WIDTH) {
			firstError = attempt;
		}
	}
	if (!walked) {
		error = firstError;
		return false;
	}
	if (!FrameNetworkStateMessage(payload, length, offset, gameOffset, gameLength, error)) {
		return false;
	}
	if (gameLength < MIN_GAME_STATE) {
		error = "short MVD multiplayer game state";
		return false;
	}
	if (offset != length) {
		sprintf(error, "MVD network-state record has %d unexpected trailing bytes", length - offset);
		return false;
	}
	return true;
}

bool kaMultiViewDemo::ValidateNetworkStateRecord(const record_t &record, kaStr &error) {
	if (record.version != 1) {
		error = "short or unsupported MVD network-state record";
		return false;
	}
	return ValidateNetworkStatePayload(record.payload.Ptr(), record.payload.Num(), error);
}
