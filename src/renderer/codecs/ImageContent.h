#pragma once

#include <cstddef>
#include <cstdint>

// The records that name an image's content exactly: the file it was read from and the decoded data
// it became. Image recovery trusts an image only through these.

constexpr int IMAGE_FILE_CONTENT_PATH = 512;
constexpr uint64_t IMAGE_FILE_CONTENT_MAX_SIZE = 1ull << 30;

// File kinds: a DDS source file; an exact content file, which is a generated image cache entry named
// by its generated name, its size and SHA-256 those of the entry's record.
constexpr uint32_t IMAGE_FILE_DDS_SOURCE = 1;
constexpr uint32_t IMAGE_FILE_EXACT_CONTENT = 2;

// The file a content came from: its kind, size, game path and SHA-256. valid always equals
// R_ImageFileContentValid of the other fields once filled.
struct imageFileContent_t {
	uint32_t kind = 0;
	uint64_t size = 0;
	char path[IMAGE_FILE_CONTENT_PATH] = {};
	uint8_t digest[32] = {};
	bool valid = false;
};

// The identity of decoded data: version 1, type 1 (2D) or 2 (cube), format, colour kind, size, the
// number of distinct mip levels, sides (6 for a cube, else 1), the total bytes and the SHA-256 of
// the level records (kaBinaryImage::GetContentIdentity).
struct imageBinaryContent_t {
	uint32_t version = 0;
	uint32_t type = 0;
	uint32_t format = 0;
	uint32_t colorFormat = 0;
	uint32_t width = 0;
	uint32_t height = 0;
	uint32_t levels = 0;
	uint32_t sides = 0;
	uint64_t bytes = 0;
	uint8_t digest[32] = {};
};

// Kind 1 or 2, size 1..2^30, a relative game path (no ".." part, "::", leading '/', backslash or
// control byte, shorter than the field) and a digest that is not all zero.
bool R_ImageFileContentValid(const imageFileContent_t &content);
// Fills the record for data of length bytes read from the file name; true when it is valid.
bool R_MakeImageFileContent(uint32_t kind, const char *name, const void *data, size_t length,
                            imageFileContent_t &content);
// Both valid and equal in kind, size, path and digest.
bool R_ImageFileContentEqual(const imageFileContent_t &a, const imageFileContent_t &b);
// Both of version 1 and equal in every member.
bool R_ImageBinaryContentEqual(const imageBinaryContent_t &a, const imageBinaryContent_t &b);
