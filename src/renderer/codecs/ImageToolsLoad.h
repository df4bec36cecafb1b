#pragma once

#include "renderer/codecs/CubeFiles.h"

#include <cstddef>
#include <cstdint>

#include "renderer/memory/RenderHeap.h"

// Image files come from archives and mods: a decoded picture is refused above these before
// anything is allocated for it.
constexpr int IMAGE_MAX_SIDE = 32768;
constexpr uint64_t IMAGE_MAX_BYTES = 256ull * 1024 * 1024;

// Loads an image file of the search chain as 8-bit RGBA pixels, rows from the top, tightly packed.
// A name with an extension is tried as given first, then its stem with ".tga", ".png", ".jpg" and
// ".dds";
// the first file found is the one decoded and gives the time stamp. Pixels stay null (and the sizes
// 0) when it fails; a damaged file is warned about once, a missing one is not. The time stamp, when
// asked for, is the found file's, or -1 without one. makePowerOf2 is not used. Pixels come from
// R_StaticAlloc; free them with R_StaticFree.
void R_LoadImage(const char *name, uint8_t **pixels, int *width, int *height, int64_t *timestamp,
                 bool makePowerOf2);

// The file R_LoadImage would read for a name, without reading it: true with its path (when asked)
// and time stamp, false when none exists.
bool R_FindImageFile(const char *name, char *pathOut, size_t pathSize, int64_t *timestamp);

// Decoders of one file held in memory. Each gives new R_StaticAlloc pixels and the size, or warns
// once (naming the file) and gives null. No header size is trusted before it is checked against
// IMAGE_MAX_SIDE, IMAGE_MAX_BYTES and, where the format allows, the bytes that are there.
uint8_t *R_DecodeTGA(const char *name, const uint8_t *data, size_t length, int &width, int &height);
uint8_t *R_DecodePNG(const char *name, const uint8_t *data, size_t length, int &width, int &height);
uint8_t *R_DecodeJPEG(const char *name, const uint8_t *data, size_t length, int &width, int &height);


// Loads the six square faces of one size of a cube image, in the order +x, -x, +y, -y, +z, -z.
// Kind 1 names them name + "_px", "_nx", "_py", "_ny", "_pz", "_nz"; kind 2 name + "_forward",
// "_back", "_left", "_right", "_up", "_down", turned into axis faces as camera shots are. With
// faces null only the newest time stamp is found. On failure nothing is left allocated.
bool R_LoadCubeImages(const char *name, int cubeFiles, uint8_t *faces[6], int *size, int64_t *timestamp);

// Frees six face buffers of which some may be null or the same: each distinct one once, and nulls
// them all.
void R_FreeCubeFaces(uint8_t *faces[6]);

// Holds six faces for a scope and frees them at its end however it ends, unless released.
class kaCubeFaceRelease {
public:
	explicit kaCubeFaceRelease(uint8_t **faces) : held(faces) {}
	~kaCubeFaceRelease() {
		if (held != nullptr) {
			R_FreeCubeFaces(held);
		}
	}
	void Release() { held = nullptr; }
	kaCubeFaceRelease(const kaCubeFaceRelease &) = delete;
	kaCubeFaceRelease &operator=(const kaCubeFaceRelease &) = delete;

private:
	uint8_t **held;
};
