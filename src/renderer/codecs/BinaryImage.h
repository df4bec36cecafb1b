#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/strings/Str.h"
#include "renderer/codecs/ImageContent.h"

class kaFile;

// Texture types of a binary image.
constexpr int BIMAGE_TYPE_2D = 1;
constexpr int BIMAGE_TYPE_CUBE = 2;

// Colour kinds of image data: as stored; red moved into alpha (normal maps in DXT5); coverage in
// green (fonts).
constexpr int BIMAGE_COLOR_DEFAULT = 0;
constexpr int BIMAGE_COLOR_RXGB = 1;
constexpr int BIMAGE_COLOR_GREEN_ALPHA = 3;

// One stored level of one face or layer.
struct binaryImageLevel_t {
	int level = 0;
	int face = 0;
	int width = 0;
	int height = 0;
	int dataSize = 0;
	uint8_t *data = nullptr;
	bool owned = false; // freed by the binary image
};

/*
	A texture as it is uploaded: its header and every level of every face in the final format.
	Built from RGBA8 pixels here; the generated image cache reads and writes it elsewhere.
*/
class kaBinaryImage {
public:
	kaBinaryImage() = default;
	explicit kaBinaryImage(const char *imageName) : name(imageName) {}
	~kaBinaryImage();
	kaBinaryImage(const kaBinaryImage &) = delete;
	kaBinaryImage &operator=(const kaBinaryImage &) = delete;

	// Frees the owned levels and resets the header and file content; the name stays.
	void Clear();
	// Exchanges everything but the names.
	void SwapContent(kaBinaryImage &other);

	// The identity of the decoded data (version 1, the header, the distinct level count, sides, the
	// total bytes and SHA-256 over the level records in stored order, each as its level, face,
	// width, height and data size as u32 little-endian followed by its bytes). False, with out
	// untouched, for a type other than 2D or cube, a format outside 1-21, a colour kind outside 0-3,
	// a size outside 1..32768, 1-192 records not met, or a record whose level, face, size or byte
	// count does not fit the header and format.
	bool GetContentIdentity(imageBinaryContent_t &out) const;
	// Loads the exact content file the record names: the generated image cache entry of that
	// generated name, taken only when the record is valid, of kind 2, and the entry's size, SHA-256
	// and name are the recorded ones. The content is untouched on false.
	bool LoadExactContentFile(const imageFileContent_t &content);

	// Builds levels mip levels (0 or more than the chain: the whole chain to 1 by 1) from width by
	// height RGBA8 pixels, in linear light when gammaMips, and converts each to the format. DXT1 and
	// DXT5 are block-compressed (levels padded to multiples of 4 by repeating the last column and
	// row); RGB565, ALPHA, INT8 and LUM8 are packed; formats without an encoder come back as RGBA8,
	// written to formatInOut. Colour kind 1 moves red into alpha, 3 puts alpha into green.
	// neutralAlpha gives every fully transparent texel of each level the average colour of its
	// non-transparent neighbours first, so filtering does not bleed a stray colour in. False (and
	// nothing stored) for null pixels or a size outside 1..32768 or above 256 MiB.
	bool Load2DFromMemory(int width, int height, const uint8_t *pixels, int levels, int &formatInOut,
	                      int &colorInOut, bool gammaMips, bool neutralAlpha);
	// The same for the six square faces of a cube, level by level, face by face within a level.
	bool LoadCubeFromMemory(int size, const uint8_t *const faces[6], int levels, int &formatInOut, bool gammaMips);

	// The generated image cache: the entry named by this image's name (its generated name) in the
	// level-load cache's store, kind GENERATED_CACHE_IMAGES. The loads replace the content and return
	// the stored source time, or -1 (content untouched) when there is no entry or it is refused; an
	// entry whose record does not read is discarded, so it is built again. "Unchecked": the caller
	// compares time, format, type and colour kind. The compact entry is read only, never written
	// here. WriteGeneratedFile stores the content while image_writeGeneratedImages is on and the
	// store takes writes, and returns sourceTime, or -1.
	int64_t LoadFromGeneratedFileUnchecked();
	int64_t LoadFromCompactGeneratedFileUnchecked();
	int64_t WriteGeneratedFile(int64_t sourceTime);

	// One record, little-endian: "VLBI", version 1, the name (u32 length, at most 4096 bytes), the
	// source time (i64), texture type, format, colour kind, width, height and the level-record count
	// (u32 each), then per record its level, face, width, height and data size (u32 each) and the
	// data. WriteToFile writes it at the file's position; LoadFromFile reads one from there, never
	// past maxBytes, and takes it only when every count and size agrees with the header and format
	// (nothing is allocated before its size is checked against what is left).
	bool WriteToFile(kaFile *file, int64_t sourceTime) const;
	bool LoadFromFile(kaFile *file, int64_t maxBytes);
	// The same record in memory.
	bool WriteToMemory(int64_t sourceTime, std::string &out) const;
	bool LoadFromMemory(const uint8_t *data, size_t length, size_t *consumed = nullptr);

	kaStr name;
	int64_t sourceTime = -1;
	int textureType = 0;
	int format = 0;
	int colorFormat = 0;
	int width = 0;
	int height = 0;
	int numLevels = 0;
	std::vector<binaryImageLevel_t> levelRecords;
	// The file the content was read from: a DDS source (kind 1) or a standard generated cache entry
	// (kind 2); empty for content built in memory or read elsewhere.
	imageFileContent_t fileContent;

private:
	bool Build(int size0Width, int size0Height, const uint8_t *const *faces, int faceCount, int levels,
	           int &formatInOut, int colorKind, bool gammaMips, bool neutralAlpha);
};
