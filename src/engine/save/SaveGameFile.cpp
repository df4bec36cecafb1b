/*
 * Encodes and decodes the basic values of a save file and checks that a whole save is well formed
 * before it is restored. Integers are stored low byte first, strings either with a length in front
 * or with a zero byte behind, and dictionaries as a count followed by pairs of the second kind.
 * Header validation reads from the start of the file up to the payload and hands over at that
 * position, so each header field has to be consumed exactly. Payload validation then checks the
 * stamped fields, the checksum trailer and the footer, and seeks back to where it began. Functions
 * share only the file position, which makes the order of calls matter.
 */
#include "engine/save/SaveGameFile.h"

#include <cstring>
#include <memory>
#include <vector>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "lib/hash/CRC32.h"

// The last column is the build number used for a payload whose own build field is 1. These rows
// share one file count, so the stamp is what tells them apart.
const saveGameRelease_t VELMOR_SAVEGAME_RELEASES[SAVEGAME_RELEASE_COUNT] = {
	{"0.10.0", "19351be39d2d4077a74294c0442707ef9565fc7a2fa9af9b81e05fc9aca8b220", 404, 657},
	{"0.11.0", "484e95b8e36bbe39960e6f2fa4f0805e2f7d19c57ee78ed8d5bef4d72d878a3e", 404, 693},
	{"0.12.0", "f4e6e8c84f7bc1b144489afc15eb4df110c91ffddd2d8a8816735457476ba81e", 404, 719},
	{"0.13.0", "6703f7b6261cde4d425c93ce99167eea1d4acc14f8ec7afa16e5eeeab42d6b8e", 404, 853},
};

namespace {

const char *NameOf(const char *name) { return name != nullptr ? name : "<unknown>"; }
const char *LabelOr(const char *label, const char *fallback) { return label != nullptr ? label : fallback; }

// Gives warnings an offset to print even without a file; -1 means there was none.
int TellOf(kaFile *file) { return file != nullptr ? file->Tell() : -1; }

int RemainingOf(kaFile *file) {
	if (file == nullptr) {
		return 0;
	}
	// A position past the end counts as nothing left, not as a negative amount.
	const int left = file->Length() - file->Tell();
	return left > 0 ? left : 0;
}

bool WriteRaw(kaFile *file, const void *data, int length, const char *label, const char *name) {
	// The offset is taken before the write, which moves the position, so the warning shows where
	// the failed item began. A null file counts as zero bytes written and fails through the same
	// message.
	const int offset = TellOf(file);
	const int wrote = file != nullptr ? file->Write(data, length) : 0;
	if (wrote != length) {
		common->Warning("Savegame '%s' failed while writing %s at offset %d (wrote %d of %d)", name, label, offset,
		                wrote < 0 ? 0 : wrote, length);
		return false;
	}
	return true;
}

bool ReadRawInt(kaFile *file, int &value, const char *label, const char *name) {
	// Cleared first, so a failed read leaves 0 and not a value from an earlier call.
	value = 0;
	const int offset = TellOf(file);
	unsigned char bytes[4] = {};
	const int got = file != nullptr ? file->Read(bytes, 4) : 0;
	if (got != 4) {
		common->Warning("Savegame '%s' is truncated while reading %s at offset %d (read %d of %d)", name, label, offset,
		                got < 0 ? 0 : got, 4);
		return false;
	}
	// Each byte is widened to unsigned before the shift, because a top byte of 0x80 or more would
	// not fit a signed int. Bytes 4C 0A 00 00 give 76 + 10 * 256 = 2636.
	value = int(uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
	            (uint32_t(bytes[3]) << 24));
	return true;
}

}  // namespace

bool Session_WriteSaveGameBytes(kaFile *file, const void *data, int length, const char *label, const char *name) {
	label = LabelOr(label, "data");
	name = NameOf(name);
	if (length < 0) {
		common->Warning("Savegame '%s' has invalid negative %s write length %d", name, label, length);
		return false;
	}
	// Zero bytes succeed before the source or the file is looked at. The string writers rely on
	// this when they pass a null value with length 0.
	if (length == 0) {
		return true;
	}
	if (data == nullptr) {
		common->Warning("Savegame '%s' has null source while writing %s", name, label);
		return false;
	}
	return WriteRaw(file, data, length, label, name);
}

bool Session_WriteSaveGameInt(kaFile *file, int value, const char *label, const char *name) {
	// Shifting an unsigned copy gives the same four bytes for negative values and on hosts of
	// either byte order.
	const uint32_t bits = uint32_t(value);
	const unsigned char bytes[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
	return WriteRaw(file, bytes, 4, LabelOr(label, "integer"), NameOf(name));
}

bool Session_WriteSaveGameString(kaFile *file, const char *value, const char *label, const char *name) {
	label = LabelOr(label, "string");
	name = NameOf(name);
	// Null is written like an empty string, so a reader cannot tell the two apart.
	const size_t length = value != nullptr ? strlen(value) : 0;
	if (length > size_t(SAVEGAME_MAX_STRING)) {
		// The length is capped for the message only, since a size_t may not fit the %d argument.
		common->Warning("Savegame '%s' has invalid %s length %d (max %d)", name, label,
		                length > 0x7fffffff ? 0x7fffffff : int(length), SAVEGAME_MAX_STRING);
		return false;
	}
	// No terminator is stored: "abc" takes seven bytes, 03 00 00 00 and then the three letters.
	return Session_WriteSaveGameInt(file, int(length), label, name) &&
	       Session_WriteSaveGameBytes(file, value, int(length), label, name);
}

bool Session_WriteSaveGameCString(kaFile *file, const char *value, const char *label, const char *name) {
	label = LabelOr(label, "string");
	name = NameOf(name);
	const size_t length = value != nullptr ? strlen(value) : 0;
	// With its terminator the longest value takes 1024 bytes, exactly what
	// Session_ReadSaveGameCString can hold. Raise the limit on both sides together.
	if (length > size_t(SAVEGAME_MAX_CSTRING)) {
		common->Warning("Savegame '%s' has invalid %s length %d (max %d)", name, label,
		                length > 0x7fffffff ? 0x7fffffff : int(length), SAVEGAME_MAX_CSTRING);
		return false;
	}
	// An empty value writes nothing in the first call and a single zero byte in the second.
	return Session_WriteSaveGameBytes(file, value, int(length), label, name) &&
	       Session_WriteSaveGameBytes(file, "", 1, label, name);
}

bool Session_WriteSaveGameDict(kaFile *file, const kaDict *dict, const char *label, const char *name) {
	label = LabelOr(label, "data");
	name = NameOf(name);
	// A null dictionary is stored as a count of 0, the same as an empty one.
	const int count = dict != nullptr ? dict->GetNumKeyVals() : 0;
	if (count > SAVEGAME_MAX_DICT_PAIRS) {
		common->Warning("Savegame '%s' has invalid %s key/value count %d (max %d)", name, label, count,
		                SAVEGAME_MAX_DICT_PAIRS);
		return false;
	}
	// The count goes out before the pairs, so a failure further on leaves a count in the file that
	// promises more pairs than follow. The caller has to discard the file on false.
	if (!Session_WriteSaveGameInt(file, count, label, name)) {
		return false;
	}
	for (int i = 0; i < count; i++) {
		const kaKeyValue *pair = dict->GetKeyVal(i);
		if (pair == nullptr) {
			common->Warning("Savegame '%s' has NULL %s key/value pair %d", name, label, i);
			return false;
		}
		// The index goes into the label so that a warning names the exact pair that failed.
		const kaStr keyLabel = va("%s key %d", label, i);
		const kaStr valueLabel = va("%s value %d", label, i);
		if (!Session_WriteSaveGameCString(file, pair->Key().c_str(), keyLabel.c_str(), name) ||
		    !Session_WriteSaveGameCString(file, pair->Value().c_str(), valueLabel.c_str(), name)) {
			return false;
		}
	}
	return true;
}

bool Session_WriteSaveTextLine(kaFile *file, const char *text, bool quoted, bool escaped, const char *label,
                               const char *name) {
	kaStr line;
	if (quoted) {
		line.Append('"');
	}
	for (const char *c = text != nullptr ? text : ""; *c != '\0'; c++) {
		// Escaping does not depend on quoting. With both set, the text a"b becomes "a\"b" and a
		// newline.
		if (escaped && (*c == '\\' || *c == '"')) {
			line.Append('\\');
		}
		line.Append(*c);
	}
	if (quoted) {
		line.Append('"');
	}
	line.Append('\n');
	return Session_WriteSaveGameBytes(file, line.c_str(), line.Length(), label, name);
}

bool Session_ReadSaveGameInt(kaFile *file, int &value, const char *label, const char *name) {
	return ReadRawInt(file, value, LabelOr(label, "integer"), NameOf(name));
}

bool Session_ReadSaveGameString(kaFile *file, kaStr &value, int maxLength, const char *label, const char *name) {
	value.Empty();
	label = LabelOr(label, "string");
	name = NameOf(name);
	int length = 0;
	if (!ReadRawInt(file, length, label, name)) {
		return false;
	}
	const int offset = TellOf(file);
	const int remaining = RemainingOf(file);
	// The stored length is untrusted input, so it is checked against the caller's limit and the
	// bytes left before memory is reserved. A value exactly at maxLength passes.
	if (length < 0 || length > maxLength || length > remaining) {
		common->Warning("Savegame '%s' has invalid %s length %d at offset %d (remaining %d, max %d)", name, label, length,
		                offset, remaining, maxLength);
		return false;
	}
	if (length == 0) {
		return true;
	}
	// The length is bounded by the bytes left, so this never outgrows the file.
	std::vector<char> buffer(size_t(length) + 1, '\0');
	const int got = file->Read(buffer.data(), length);
	if (got != length) {
		common->Warning("Savegame '%s' is truncated while reading %s data at offset %d (read %d of %d)", name, label,
		                offset, got < 0 ? 0 : got, length);
		return false;
	}
	// Assigned as a C string, so a zero byte inside the data ends the value early, although the
	// file position has moved past the full length.
	value = buffer.data();
	return true;
}

bool Session_ReadSaveGameCString(kaFile *file, kaStr &value, const char *label, const char *name) {
	value.Empty();
	label = LabelOr(label, "string");
	name = NameOf(name);
	const int start = TellOf(file);
	// Room for 1023 characters and the terminator. The loop below runs its index from 0 to 1023
	// and so never writes past the end.
	char buffer[SAVEGAME_MAX_CSTRING + 1];
	for (int i = 0; i <= SAVEGAME_MAX_CSTRING; i++) {
		const int offset = TellOf(file);
		char c = 0;
		const int got = file != nullptr ? file->Read(&c, 1) : 0;
		if (got != 1) {
			common->Warning("Savegame '%s' is truncated while reading %s at offset %d (read %d of 1)", name, label, offset,
			                got < 0 ? 0 : got);
			return false;
		}
		buffer[i] = c;
		if (c == '\0') {
			value = buffer;
			return true;
		}
	}
	// Reached when 1024 bytes held no zero byte. The offset reported is the start of the string,
	// not the place where reading stopped.
	common->Warning("Savegame '%s' has unterminated %s at offset %d (max %d)", name, label, start,
	                SAVEGAME_MAX_CSTRING + 1);
	return false;
}

bool Session_ReadSaveGameDict(kaFile *file, kaDict &dict, const char *label, const char *name) {
	dict.Clear();
	label = LabelOr(label, "data");
	name = NameOf(name);
	int count = 0;
	if (!ReadRawInt(file, count, label, name)) {
		return false;
	}
	// Bounding the count here keeps a damaged value from driving the loop below.
	if (count < 0 || count > SAVEGAME_MAX_DICT_PAIRS) {
		common->Warning("Savegame '%s' has invalid %s key/value count %d (max %d)", name, label, count,
		                SAVEGAME_MAX_DICT_PAIRS);
		return false;
	}
	kaStr key;
	kaStr value;
	for (int i = 0; i < count; i++) {
		const kaStr keyLabel = va("%s key %d", label, i);
		const kaStr valueLabel = va("%s value %d", label, i);
		if (!Session_ReadSaveGameCString(file, key, keyLabel.c_str(), name) ||
		    !Session_ReadSaveGameCString(file, value, valueLabel.c_str(), name)) {
			// Pairs already read are dropped, so the caller never sees a half-filled dictionary.
			dict.Clear();
			return false;
		}
		dict.Set(key.c_str(), value.c_str());
	}
	return true;
}

bool Session_GetBoundedSaveGameLength(kaFile *file, const char *name, const char *label, int &length) {
	// The length is handed back even on failure: -1 for a null file, otherwise the size that was
	// refused.
	length = file != nullptr ? file->Length() : -1;
	if (length < 1 || length > SAVEGAME_MAX_TOTAL_SIZE) {
		common->Warning("Savegame '%s' has invalid %s size %d bytes (maximum total .save size %d bytes)", NameOf(name),
		                LabelOr(label, "file"), length, SAVEGAME_MAX_TOTAL_SIZE);
		return false;
	}
	return true;
}

// Covers the first length bytes from the start of the file, wherever the position was, and leaves
// the position after them. The result stays 0 unless the whole range was read.
bool Session_CalculateSaveGameChecksum(kaFile *file, int length, uint32_t &crc, const char *name) {
	crc = 0;
	name = NameOf(name);
	int fileLength = 0;
	if (!Session_GetBoundedSaveGameLength(file, name, "checksum input", fileLength)) {
		return false;
	}
	if (length < 0 || length > fileLength) {
		common->Warning("Savegame '%s' has invalid checksum length %d (file length %d)", name, length, fileLength);
		return false;
	}
	if (file->Seek(0, FS_SEEK_SET) != 0) {
		common->Warning("Savegame '%s' failed to seek to the checksum start", name);
		return false;
	}
	const int blockSize = length < SAVEGAME_CHECKSUM_BLOCK ? length : SAVEGAME_CHECKSUM_BLOCK;
	// A length of 0 still gets a one-byte block; the loop is then skipped and the result is the
	// CRC of no data.
	std::unique_ptr<unsigned char[]> block(new unsigned char[size_t(blockSize > 0 ? blockSize : 1)]);
	uint32_t running = 0;
	CRC32_InitChecksum(running);
	for (int offset = 0; offset < length;) {
		// The last block may be shorter: 150000 bytes are read as 65536, 65536 and 18928.
		const int want = length - offset < blockSize ? length - offset : blockSize;
		const int got = file->Read(block.get(), want);
		if (got != want) {
			common->Warning("Savegame '%s' is truncated while checksumming offset %d (read %d of %d)", name, offset,
			                got < 0 ? 0 : got, want);
			return false;
		}
		CRC32_UpdateChecksum(running, block.get(), got);
		offset += got;
	}
	CRC32_FinishChecksum(running);
	crc = running;
	return true;
}

namespace {

// Returns false even when the rewind works, so a caller can return its result directly.
bool PayloadFailed(kaFile *file, int payloadOffset, const char *name) {
	if (file->Seek(payloadOffset, FS_SEEK_SET) != 0) {
		common->Warning("Savegame '%s' failed to rewind to payload offset %d", name, payloadOffset);
	}
	return false;
}

// Moves the file position freely and returns from many places; Session_ValidateSaveGamePayload
// does the rewinding for it. The stamped fields are judged before the checksum, so a payload this
// build cannot restore is refused without reading the whole file.
bool ValidatePayload(kaFile *file, const char *name, bool allowLegacy, sessionSaveGamePayload_t *payload,
                     const sessionVerifiedSaveChecksum_t *verified, int payloadOffset) {
	int length = 0;
	if (!Session_GetBoundedSaveGameLength(file, name, "payload preflight", length)) {
		return false;
	}
	// Leaves room for the 4-byte marker. Subtracting from the length avoids an overflow that
	// adding to a large offset could cause, and a negative position from a failed Tell stops here
	// too.
	if (payloadOffset < 0 || payloadOffset > length - 4) {
		common->Warning("Savegame '%s' is too short for a game payload (payload offset %d, length %d)", name,
		                payloadOffset, length);
		return false;
	}
	int marker = 0;
	if (!Session_ReadSaveGameInt(file, marker, "payload marker", name)) {
		return false;
	}
	if (marker != SAVEGAME_PAYLOAD_MARKER) {
		// Unmarked payloads only ever came from the raw Windows layout; nothing else can read them.
		if (allowLegacy && marker == SAVEGAME_BUILD && strcmp(SAVEGAME_NATIVE_WIRE_ABI, SAVEGAME_LEGACY_WIRE_ABI) == 0) {
			return true;
		}
		common->Warning("Savegame '%s' has unsupported legacy payload build/marker %d (expected build %d or marker 0x%08x)",
		                name, marker, SAVEGAME_BUILD, unsigned(SAVEGAME_PAYLOAD_MARKER));
		return false;
	}
	// The marker, version, build, stamp length and file count take 20 bytes and the footer another
	// 20.
	if (length - payloadOffset < 40) {
		common->Warning("Savegame '%s' is too short for a stamped velMor payload/footer (payload offset %d, length %d)",
		                name, payloadOffset, length);
		return false;
	}
	int version = 0;
	int build = 0;
	int sourceFiles = 0;
	kaStr stamp;
	if (!Session_ReadSaveGameInt(file, version, "payload version", name) ||
	    !Session_ReadSaveGameInt(file, build, "payload build", name) ||
	    !Session_ReadSaveGameString(file, stamp, SAVEGAME_MAX_SOURCE_STAMP, "payload source stamp", name) ||
	    !Session_ReadSaveGameInt(file, sourceFiles, "payload source file count", name)) {
		return false;
	}
	if (version < SAVEGAME_PAYLOAD_VERSION_MIN || version > SAVEGAME_PAYLOAD_VERSION_MAX) {
		common->Warning("Savegame '%s' has unsupported payload version %d (supported %d to %d)", name, version,
		                SAVEGAME_PAYLOAD_VERSION_MIN, SAVEGAME_PAYLOAD_VERSION_MAX);
		return false;
	}
	// Version 2 has no ABI field and is taken to use the legacy layout; from version 3 on the name
	// is read from the file.
	kaStr wireAbi = SAVEGAME_LEGACY_WIRE_ABI;
	if (version >= 3 && !Session_ReadSaveGameString(file, wireAbi, SAVEGAME_MAX_WIRE_ABI, "payload wire ABI", name)) {
		return false;
	}
	// End of the stamped fields. The footer must start beyond this point, or the two would
	// overlap.
	const int stampedEnd = file->Tell();
	if (stamp.Length() == 0 || sourceFiles < 0) {
		common->Warning("Savegame '%s' has invalid payload source file count %d", name, sourceFiles);
		return false;
	}

	const saveGameRelease_t *release = nullptr;
	int effectiveBuild = build;
	// Build 1 says nothing about the age of the payload, so the real number is looked up. With 404
	// files and the 0.12.0 stamp it becomes 719. An unlisted version 2 payload gets 546, while
	// other unlisted ones stay at 1 and fail the minimum below.
	if (build == 1) {
		for (const saveGameRelease_t &row : VELMOR_SAVEGAME_RELEASES) {
			if (row.sourceFiles == sourceFiles && kaStr::Icmp(row.sourceStamp, stamp.c_str()) == 0) {
				release = &row;
				break;
			}
		}
		if (release != nullptr) {
			effectiveBuild = release->build;
		} else if (version == 2) {
			effectiveBuild = SAVEGAME_MIN_BUILD_VERSION_2;
		}
	}
	const int minimumBuild = version == 2 ? SAVEGAME_MIN_BUILD_VERSION_2 : SAVEGAME_MIN_BUILD;
	// Version 5 must name the portable ABI, earlier versions the native one. A version 2 payload
	// carries the legacy name set above, so in this build it ends as an ABI mismatch.
	const char *expectedAbi = version == 5 ? SAVEGAME_PORTABLE_WIRE_ABI : SAVEGAME_NATIVE_WIRE_ABI;
	// Filled in before the ABI and build tests, so the caller learns the version and effective
	// build even when one of those refuses the payload. Earlier failures leave the defaults.
	if (payload != nullptr) {
		payload->version = version;
		payload->build = effectiveBuild;
	}
	if (kaStr::Icmp(wireAbi.c_str(), expectedAbi) != 0) {
		common->Warning("Savegame '%s' wire ABI '%s' is incompatible with this '%s' build", name, wireAbi.c_str(),
		                expectedAbi);
		if (payload != nullptr) {
			payload->wireAbiMismatch = true;
		}
		return false;
	}
	if (effectiveBuild < minimumBuild) {
		common->Warning(
		    "Savegame '%s' was written by an older velMor (build %d, below build %d, the oldest this build can restore)",
		    name, effectiveBuild, minimumBuild);
		return false;
	}
	if (release != nullptr) {
		common->DPrintf("Savegame '%s' was written by velMor %s; reading it as build %d\n", name, release->version,
		                effectiveBuild);
	} else if (build != SAVEGAME_BUILD || sourceFiles != SAVEGAME_SOURCE_FILES ||
	           kaStr::Icmp(stamp.c_str(), Session_SaveGameSourceStamp()) != 0) {
		common->DPrintf(
		    "Savegame '%s' was produced by build/source %d/%s (%d files); current schema-compatible build/source is "
		    "%d/%s (%d files)\n",
		    name, build, stamp.c_str(), sourceFiles, SAVEGAME_BUILD, Session_SaveGameSourceStamp(),
		    SAVEGAME_SOURCE_FILES);
	}

	// Without a trailer, as in version 2, the footer ends at the end of the file.
	int protectedEnd = length;
	if (version >= 3) {
		const int trailerOffset = length - SAVEGAME_TRAILER_SIZE;
		// The gap must exceed the 20-byte footer, so at least one byte of payload has to lie
		// between the stamped fields and the footer.
		if (trailerOffset - stampedEnd <= SAVEGAME_FOOTER_SIZE || file->Seek(trailerOffset, FS_SEEK_SET) != 0) {
			common->Warning("Savegame '%s' has invalid integrity trailer offset %d", name, trailerOffset);
			return false;
		}
		int integrityMarker = 0;
		int integrityVersion = 0;
		int protectedLength = 0;
		int storedBits = 0;
		if (!Session_ReadSaveGameInt(file, integrityMarker, "integrity marker", name) ||
		    !Session_ReadSaveGameInt(file, integrityVersion, "integrity version", name) ||
		    !Session_ReadSaveGameInt(file, protectedLength, "integrity protected length", name) ||
		    !Session_ReadSaveGameInt(file, storedBits, "integrity checksum", name)) {
			return false;
		}
		if (integrityMarker != SAVEGAME_INTEGRITY_MARKER) {
			common->Warning("Savegame '%s' has invalid integrity marker 0x%08x", name, unsigned(integrityMarker));
			return false;
		}
		if (integrityVersion != 1) {
			common->Warning("Savegame '%s' has integrity version %d, expected %d", name, integrityVersion, 1);
			return false;
		}
		// The trailer records its own offset, which exposes a file that was cut or extended. In a
		// file of 1016 bytes the trailer starts at 1000, and 1000 must be stored.
		if (protectedLength != trailerOffset) {
			common->Warning("Savegame '%s' integrity length %d does not match trailer offset %d", name, protectedLength,
			                trailerOffset);
			return false;
		}
		uint32_t calculated = 0;
		// A checksum the caller already has is used only for the same file object and the same
		// length. The caller must not have changed the file since computing it, as nothing here
		// would notice.
		if (verified != nullptr && verified->file == file && verified->protectedLength == trailerOffset) {
			calculated = verified->crc;
		} else if (!Session_CalculateSaveGameChecksum(file, trailerOffset, calculated, name)) {
			return false;
		}
		const uint32_t stored = uint32_t(storedBits);
		if (stored != calculated) {
			common->Warning("Savegame '%s' failed its integrity check (stored 0x%08x, calculated 0x%08x)", name, stored,
			                calculated);
			return false;
		}
		protectedEnd = trailerOffset;
	}

	// The footer is found from the end. Continuing with a trailer at 1000, it starts at 980, and
	// its stored offset must also say 980. The checksum covers bytes 0 to 999 and so includes the
	// footer.
	const int footerOffset = protectedEnd - SAVEGAME_FOOTER_SIZE;
	if (footerOffset <= stampedEnd || file->Seek(footerOffset, FS_SEEK_SET) != 0) {
		common->Warning("Savegame '%s' has invalid payload footer offset %d (payload offset %d, length %d)", name,
		                footerOffset, payloadOffset, length);
		return false;
	}
	int footerMarker = 0;
	int footerVersion = 0;
	int storedOffset = 0;
	int objects = 0;
	int syncs = 0;
	// Five integers make up the 20 bytes of SAVEGAME_FOOTER_SIZE, read in the order they are
	// stored.
	if (!Session_ReadSaveGameInt(file, footerMarker, "payload footer marker", name) ||
	    !Session_ReadSaveGameInt(file, footerVersion, "payload footer version", name) ||
	    !Session_ReadSaveGameInt(file, storedOffset, "payload footer offset", name) ||
	    !Session_ReadSaveGameInt(file, objects, "payload footer object count", name) ||
	    !Session_ReadSaveGameInt(file, syncs, "payload footer sync count", name)) {
		return false;
	}
	if (footerMarker != SAVEGAME_FOOTER_MARKER) {
		common->Warning("Savegame '%s' has invalid payload footer marker 0x%08x", name, unsigned(footerMarker));
		return false;
	}
	if (footerVersion != 1) {
		common->Warning("Savegame '%s' has footer version %d, expected %d", name, footerVersion, 1);
		return false;
	}
	if (storedOffset != footerOffset) {
		common->Warning("Savegame '%s' footer offset %d does not match EOF footer offset %d", name, storedOffset,
		                footerOffset);
		return false;
	}
	if (objects < 0 || syncs < 0) {
		common->Warning("Savegame '%s' has invalid footer counts (objects %d, sync markers %d)", name, objects, syncs);
		return false;
	}
	return true;
}

}  // namespace

bool Session_ValidateSaveGamePayload(kaFile *file, const char *name, bool allowLegacy,
                                     sessionSaveGamePayload_t *payload, const sessionVerifiedSaveChecksum_t *verified) {
	name = NameOf(name);
	// Reset first, so a caller reusing the struct never sees results from an earlier file.
	if (payload != nullptr) {
		*payload = sessionSaveGamePayload_t();
	}
	// Without a file there is no position to restore. The length check is called for its warning
	// and returns false, since a null file counts as size -1.
	if (file == nullptr) {
		int ignored = 0;
		return Session_GetBoundedSaveGameLength(file, name, "payload preflight", ignored);
	}
	// Must be taken before anything is read: it is both where the payload starts and where the
	// file is left.
	const int payloadOffset = file->Tell();
	if (!ValidatePayload(file, name, allowLegacy, payload, verified, payloadOffset)) {
		return PayloadFailed(file, payloadOffset, name);
	}
	// A save that passed still fails if the rewind does, because the caller would go on reading
	// from the wrong place.
	if (file->Seek(payloadOffset, FS_SEEK_SET) != 0) {
		common->Warning("Savegame '%s' failed to rewind to payload offset %d", name, payloadOffset);
		return false;
	}
	return true;
}

bool Session_ValidateSaveGameHeader(kaFile *file, const char *name, const sessionVerifiedSaveChecksum_t *verified) {
	name = NameOf(name);
	int length = 0;
	if (!Session_GetBoundedSaveGameLength(file, name, "staged validation", length)) {
		return false;
	}
	if (file->Seek(0, FS_SEEK_SET) != 0) {
		return false;
	}
	kaStr gameName;
	if (!Session_ReadSaveGameString(file, gameName, SAVEGAME_MAX_STRING, "game name", name)) {
		return false;
	}
	// The name decides the layout: this one has an entity filter after the map name, the other has
	// none. Case is ignored.
	const bool tharn = kaStr::Icmp(gameName.c_str(), SAVEGAME_GAME_NAME) == 0;
	if (!tharn && kaStr::Icmp(gameName.c_str(), SAVEGAME_GAME_NAME_VELMOR) != 0) {
		return false;
	}
	int outerVersion = 0;
	if (!Session_ReadSaveGameInt(file, outerVersion, "outer version", name)) {
		return false;
	}
	if (outerVersion != SAVEGAME_OUTER_VERSION && outerVersion != 0 && outerVersion != 1) {
		return false;
	}
	kaStr mapName;
	kaStr entityFilter;
	if (!Session_ReadSaveGameString(file, mapName, SAVEGAME_MAX_STRING, "map name", name)) {
		return false;
	}
	// Reading the filter for the other name would take the start of the player data for a string
	// and shift everything after it.
	if (tharn && !Session_ReadSaveGameString(file, entityFilter, SAVEGAME_MAX_STRING, "entity filter", name)) {
		return false;
	}
	kaDict info;
	// The contents are not used, but the header stores no payload offset, so reading past these 32
	// dictionaries is the only way to find it.
	for (int i = 0; i < 32; i++) {
		const kaStr label = va("persistent player info %d", i);
		if (!Session_ReadSaveGameDict(file, info, label.c_str(), name)) {
			return false;
		}
	}
	if (mapName.Length() == 0) {
		common->Warning("Staged savegame '%s' has an empty map name", name);
		return false;
	}
	// The position is now at the payload, as the call requires. Legacy payloads are not allowed
	// here.
	return Session_ValidateSaveGamePayload(file, name, false, nullptr, verified);
}

bool Session_ValidateStagedSaveGameHeader(const char *relativeName) {
	const char *name = NameOf(relativeName);
	kaFile *file = nullptr;
	if (relativeName != nullptr && fileSystem != nullptr) {
		file = fileSystem->OpenFileRead(relativeName, false, cvarSystem->GetCVarString("fs_game"));
	}
	if (file == nullptr) {
		common->Warning("Failed to reopen staged savegame '%s' for validation", name);
		return false;
	}
	// No known checksum is passed, so for payload version 3 and up it is calculated from the
	// reopened file.
	const bool valid = Session_ValidateSaveGameHeader(file, name, nullptr);
	// The result is kept in a variable so that the file is closed on success and failure alike.
	fileSystem->CloseFile(file);
	return valid;
}
