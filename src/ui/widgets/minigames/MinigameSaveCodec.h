#pragma once

#include "lib/math/Vector.h"

class kaFile;
class kaMaterial;

/*
==============================================================
	minigameSaveCodec_t: the strict field codec of the arcade windows' save
	records. Every field's byte count is checked, every value read is
	validated, and the first failure is a recoverable common error naming the
	field, its file offset and what was found. A file that is null reports at
	offset -1 with nothing transferred.
==============================================================
*/
struct minigameSaveCodec_t {
	const char *writer; // "kaGame...Window::WriteToSaveGame"
	const char *reader; // "kaGame...Window::ReadFromSaveGame"

	void WriteFloat(kaFile *f, float value, const char *name) const;
	void WriteVec2(kaFile *f, const kaVec2 &value, const char *name) const;
	void WriteVec4(kaFile *f, const kaVec4 &value, const char *name) const;
	void WriteFlag(kaFile *f, bool value, const char *name) const;
	// Integers are written unchecked.
	static void WriteInt(kaFile *f, int value);

	// Floats that are not finite are refused as well: no game ever saves one, and they would reach
	// the rotated quads unchecked.
	float ReadFloat(kaFile *f, const char *label) const;
	void ReadVec2(kaFile *f, kaVec2 &out, const char *label) const;
	void ReadVec4(kaFile *f, kaVec4 &out, const char *label) const;
	bool ReadFlag(kaFile *f, const char *label) const;
	// Little-endian.
	int ReadEndianInt(kaFile *f, const char *label) const;
	// Little-endian for a version above 0, host order for the legacy layout.
	int ReadSaveInt(kaFile *f, const char *label, int version) const;
	// A count or power-up kind in 0..limit, compared unsigned.
	void CheckRange(int value, unsigned int limit, const char *label) const;
	// An index in 0..count-1.
	void CheckReference(int index, int count, const char *label) const;
	void UnsupportedVersion(int version) const;
};

// The four bytes of a record marker, in file order, as the little-endian integer they make.
constexpr int MinigameMarker(char a, char b, char c, char d) {
	return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned char>(a)) |
	                        static_cast<unsigned int>(static_cast<unsigned char>(b)) << 8 |
	                        static_cast<unsigned int>(static_cast<unsigned char>(c)) << 16 |
	                        static_cast<unsigned int>(static_cast<unsigned char>(d)) << 24);
}
const int MINIGAME_SAVE_VERSION = 1;

// The fast inverse square root both arcade games normalise with: y0 from the bit pattern, one
// Newton step. (0, 0) stays (0, 0).
float MinigameFastInvSqrt(float q);
kaVec2 MinigameFastNormalize(const kaVec2 &v);
float MinigameFastLength(const kaVec2 &v);

// A material of the games, found or made with defaults; null while no declaration manager can make
// materials (a window built before the engine started).
const kaMaterial *MinigameFindMaterial(const char *name);
// Precaches a sound shader, when the declarations can make one.
void MinigamePrecacheSound(const char *name);

// Scores, levels and times from a save may sit anywhere in the int range: they wrap instead of
// overflowing.
inline int MinigameWrapAdd(int a, int b) {
	return static_cast<int>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
}

// Plays a sound shader on the session's game sound world, when there is one.
void MinigamePlaySound(const char *shader, int channel);
