#pragma once

#include <cstddef>
#include <cstdint>

// The block and pixel layouts a DDS file may hold that this reader knows.
enum ddsPixelKind_t : int {
	DDS_KIND_NONE = 0,
	DDS_KIND_DXT1,     // BC1, with the three-colour mode
	DDS_KIND_DXT3,     // BC2
	DDS_KIND_DXT5,     // BC3
	DDS_KIND_RXGB,     // BC3 with red kept in alpha (normal maps)
	DDS_KIND_BC4U,     // one unsigned channel
	DDS_KIND_BC5U,     // two unsigned channels
	DDS_KIND_BC6H_UF16,
	DDS_KIND_BC6H_SF16,
	DDS_KIND_BC7,
	DDS_KIND_RGB32,    // 32 bits a texel, one byte a channel, placed by the masks
	DDS_KIND_RGB24     // 24 bits a texel, likewise
};

constexpr int DDS_HEADER_SIZE = 128;  // magic and the header
constexpr int DDS_DX10_SIZE = 20;     // the extension that follows for "DX10"
constexpr int DDS_MAX_LEVELS = 16;    // a full chain of a 32768 side

// What a checked DDS header says: every level of every face lies inside the file.
struct ddsFileLayout_t {
	ddsPixelKind_t kind = DDS_KIND_NONE;
	int width = 0;
	int height = 0;
	int numLevels = 0; // stored levels of each face, at least 1
	int numFaces = 0;  // 1, or 6 for a cube (+x, -x, +y, -y, +z, -z)
	// Byte positions of each channel inside a texel of the uncompressed kinds; -1 for no alpha.
	int channelByte[4] = {0, 0, 0, -1};
	size_t dataOffset = 0;  // first byte of face 0, level 0
	uint64_t dataSize = 0;  // all faces and levels
	uint32_t fourCC = 0;
	uint32_t dxgiFormat = 0;
};

// Checks a whole DDS file held in memory. False with a short reason (for the caller's warning) when
// the header is not one of the known layouts, a count or size is out of range, or the levels it
// announces do not fit in length. Sizes are reckoned in 64 bits against length before anyone
// allocates from them.
bool R_ParseDDSHeader(const uint8_t *data, size_t length, ddsFileLayout_t &layout, const char **reason);
// The same from the first available bytes of a file of length bytes (the header and DX10 extension
// are enough), for a lookup that need not read the levels.
bool R_ParseDDSHeaderPrefix(const uint8_t *data, size_t available, uint64_t length, ddsFileLayout_t &layout,
                            const char **reason);

// Bytes of one level of a kind; 0 for a kind without a layout.
uint64_t R_DDSLevelSize(ddsPixelKind_t kind, int width, int height);
// Offset of a face's level from the layout's data offset.
uint64_t R_DDSLevelOffset(const ddsFileLayout_t &layout, int face, int level);
// The image-tool format code a kind is uploaded as without decoding (DXT1, DXT5, BC7, BC6H); 0 for
// kinds that are always decoded. RXGB uploads as DXT5 with colour kind 1.
int R_DDSUploadFormat(ddsPixelKind_t kind);
// True when the compression caps let the renderer take a kind as it is stored.
bool R_DDSKindIsDirectUpload(ddsPixelKind_t kind);

// Block decoders: one 4 by 4 block to 16 RGBA8 texels, rows from the top. Integer arithmetic that
// truncates, as the hardware's reference decoders do. threeColour is the BC1 mode of DXT1 only.
void R_DecodeBC1Block(const uint8_t *block, uint8_t out[64], bool dxt1);
void R_DecodeBC2Block(const uint8_t *block, uint8_t out[64]);
void R_DecodeBC3Block(const uint8_t *block, uint8_t out[64]);
// BC4 and BC5: the channels as red (and green); decoded to grey or to a normal by R_DecodeDDSLevel.
void R_DecodeBC4Channel(const uint8_t *block, uint8_t out[16]);

// Decodes one stored level of a kind into width by height RGBA8 texels: RXGB with red taken back from
// alpha (alpha 255), BC4 as grey, BC5 red and green with blue rebuilt as the unit normal's z and
// alpha 255. False for kinds that are not decoded (BC6H, BC7) or data shorter than the level.
bool R_DecodeDDSLevel(const ddsFileLayout_t &layout, const uint8_t *level, uint64_t levelBytes, int width,
                      int height, uint8_t *rgbaOut);

// Level 0 of face 0 of a DDS file in memory as new R_StaticAlloc RGBA8 pixels, or null with one
// warning naming the file. BC6H and BC7 files give null (they are uploaded as they are or not at
// all), with a developer message only.
uint8_t *R_DecodeDDS(const char *name, const uint8_t *data, size_t length, int &width, int &height);
