/*
 * Moves single values of a minigame save to and from a file, and adds small helpers for fast
 * vector math, sounds and materials. The checked calls note the file offset before they touch the
 * file, then compare the byte count that comes back with the size they expect and report a
 * mismatch through common->Error. Those messages open with the codec's writer or reader text, so
 * they show which side failed. Fields carry no tags, so reads must follow the order and types of
 * the writes.
 */
#include "ui/widgets/minigames/MinigameSaveCodec.h"

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/session/Session.h"
#include "sound/SoundSystem.h"

namespace {

// Gives -1 for a null file, so error messages can still print an offset.
int OffsetOf(kaFile *f) { return f != nullptr ? f->Tell() : -1; }

} // namespace

void minigameSaveCodec_t::WriteFloat(kaFile *f, float value, const char *name) const {
	// Taken before the write, which moves the position, so the message points at the start of the
	// field.
	const int offset = OffsetOf(f);
	const int wrote = f != nullptr ? f->WriteFloat(value) : 0;
	if (wrote != 4) {
		common->Error("%s: %s %s at offset %d (%d of %d bytes)", writer, "failed to write", name, offset,
			wrote > 0 ? wrote : 0, 4);
	}
}

// Both components share one name in errors; the offset tells them apart, y starting 4 bytes after
// x.
void minigameSaveCodec_t::WriteVec2(kaFile *f, const kaVec2 &value, const char *name) const {
	WriteFloat(f, value.x, name);
	WriteFloat(f, value.y, name);
}

void minigameSaveCodec_t::WriteVec4(kaFile *f, const kaVec4 &value, const char *name) const {
	for (int i = 0; i < 4; i++) {
		WriteFloat(f, value[i], name);
	}
}

void minigameSaveCodec_t::WriteFlag(kaFile *f, bool value, const char *name) const {
	const int offset = OffsetOf(f);
	const int wrote = f != nullptr ? f->WriteUnsignedChar(value ? 1 : 0) : 0;
	if (wrote != 1) {
		common->Error("%s: failed to write %s at offset %d (wrote %d of 1)", writer, name, offset, wrote > 0 ? wrote : 0);
	}
}

void minigameSaveCodec_t::WriteInt(kaFile *f, int value) {
	if (f != nullptr) {
		f->WriteInt(value);
	}
}

float minigameSaveCodec_t::ReadFloat(kaFile *f, const char *label) const {
	const int offset = OffsetOf(f);
	float value = 0.0f;
	const int read = f != nullptr ? f->ReadFloat(value) : 0;
	if (read != 4) {
		common->Error("%s: %s %s at offset %d (%d of %d bytes)", reader, "truncated", label, offset, read > 0 ? read : 0, 4);
	}
	// A full four bytes can still encode NaN or infinity, which would spread through later
	// arithmetic.
	if (!std::isfinite(value)) {
		common->Error("%s: non-finite %s at offset %d", reader, label, offset);
	}
	return value;
}

void minigameSaveCodec_t::ReadVec2(kaFile *f, kaVec2 &out, const char *label) const {
	out.x = ReadFloat(f, label);
	out.y = ReadFloat(f, label);
}

void minigameSaveCodec_t::ReadVec4(kaFile *f, kaVec4 &out, const char *label) const {
	for (int i = 0; i < 4; i++) {
		out[i] = ReadFloat(f, label);
	}
}

bool minigameSaveCodec_t::ReadFlag(kaFile *f, const char *label) const {
	const int offset = OffsetOf(f);
	unsigned char byte = 0;
	const int read = f != nullptr ? f->ReadUnsignedChar(byte) : 0;
	// Only 0 and 1 are valid, the two values WriteFlag stores; a byte of 2 is reported as invalid.
	if (read != 1 || byte > 1) {
		common->Error("%s: invalid %s at offset %d (read %d bytes, value %u)", reader, label, offset, read > 0 ? read : 0,
			read == 1 ? static_cast<unsigned int>(byte) : 0u);
	}
	return byte != 0;
}

int minigameSaveCodec_t::ReadEndianInt(kaFile *f, const char *label) const {
	const int offset = OffsetOf(f);
	int value = 0;
	const int read = f != nullptr ? f->ReadInt(value) : 0;
	if (read != 4) {
		common->Error("%s: truncated %s at offset %d (read %d of %d)", reader, label, offset, read > 0 ? read : 0, 4);
	}
	return value;
}

int minigameSaveCodec_t::ReadSaveInt(kaFile *f, const char *label, int version) const {
	// Versions above 0 go through ReadInt; version 0 or lower takes the four bytes as they lie, in
	// the machine's own byte order.
	if (version > 0) {
		return ReadEndianInt(f, label);
	}
	const int offset = OffsetOf(f);
	int value = 0;
	const int read = f != nullptr ? f->Read(&value, 4) : 0;
	if (read != 4) {
		common->Error("%s: truncated %s at offset %d (read %d of %d)", reader, label, offset, read > 0 ? read : 0, 4);
	}
	return value;
}

void minigameSaveCodec_t::CheckRange(int value, unsigned int limit, const char *label) const {
	// The cast turns negatives into huge values, so one comparison covers both ends. With limit 7,
	// 0 to 7 pass, while 8 and -1 (4294967295) fail.
	if (static_cast<unsigned int>(value) > limit) {
		common->Error("%s: invalid %s %d", reader, label, value);
	}
}

// Here count itself is out of range, unlike the inclusive limit in CheckRange, and a count of 0
// rejects every index.
void minigameSaveCodec_t::CheckReference(int index, int count, const char *label) const {
	if (index < 0 || index >= count) {
		common->Error("%s: invalid %s %d (entity count %d)", reader, label, index, count);
	}
}

void minigameSaveCodec_t::UnsupportedVersion(int version) const {
	common->Error("%s: unsupported format version %d", reader, version);
}

// Estimates 1/sqrt(q) from the float's bit pattern, then refines it with one Newton step. For q =
// 4 the first guess is about 0.4831 and the result about 0.4992, against an exact 0.5.
float MinigameFastInvSqrt(float q) {
	int32_t bits;
	std::memcpy(&bits, &q, 4);
	bits = 0x5F3759DF - (bits >> 1);
	float y0;
	std::memcpy(&y0, &bits, 4);
	const float half = 0.5f * q;
	return y0 * (1.5f - half * y0 * y0);
}

// A zero vector stays zero: the estimate for q = 0 is large but finite, and no division takes
// place.
kaVec2 MinigameFastNormalize(const kaVec2 &v) {
	const float q = v.x * v.x + v.y * v.y;
	const float r = MinigameFastInvSqrt(q);
	return kaVec2(v.x * r, v.y * r);
}

float MinigameFastLength(const kaVec2 &v) {
	// Since q / sqrt(q) = sqrt(q), no square root call is needed. The result is approximate: (0,
	// 2) gives about 1.9966.
	const float q = v.x * v.x + v.y * v.y;
	return q * MinigameFastInvSqrt(q);
}

void MinigamePlaySound(const char *shader, int channel) {
	if (session != nullptr && session->gameSoundWorld != nullptr) {
		session->gameSoundWorld->PlayShaderDirectly(shader, channel);
	}
}

const kaMaterial *MinigameFindMaterial(const char *name) {
	// The type value is used as an index, so the count must exceed it before materials can be
	// looked up; otherwise callers get null.
	if (declManager == nullptr || declManager->GetNumDeclTypes() <= static_cast<int>(DECL_MATERIAL)) {
		return nullptr;
	}
	return declManager->FindMaterial(name, true);
}

void MinigamePrecacheSound(const char *name) {
	if (declManager != nullptr && declManager->GetNumDeclTypes() > static_cast<int>(DECL_SOUND)) {
		declManager->FindSound(name, true);
	}
}
