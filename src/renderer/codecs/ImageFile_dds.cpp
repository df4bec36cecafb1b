// DDS files: the header with its pixel format and DX10 extension, the level layout of 2D and cube
// images, and the BC1-BC5 block decoders.

#include "renderer/codecs/ImageFile_dds.h"

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/memory/RenderHeap.h"

namespace {

constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;
constexpr uint32_t DX10_DIMENSION_TEXTURE2D = 3;
constexpr uint32_t DX10_MISC_TEXTURECUBE = 0x4;

// Puts the first character in the lowest byte, as U32 reads it from the file: "DXT1" becomes
// 0x31545844.
constexpr uint32_t FourCC(const char (&s)[5]) {
	return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
	       (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
	       (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// Assembles a little-endian word byte by byte, so p needs no alignment. The caller has to have
// checked that four bytes are there.
uint32_t U32(const uint8_t *p) {
	return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
	       (static_cast<uint32_t>(p[3]) << 24);
}

ddsPixelKind_t KindOfFourCC(uint32_t fourCC) {
	if (fourCC == FourCC("DXT1")) {
		return DDS_KIND_DXT1;
	}
	if (fourCC == FourCC("DXT3")) {
		return DDS_KIND_DXT3;
	}
	if (fourCC == FourCC("DXT5")) {
		return DDS_KIND_DXT5;
	}
	if (fourCC == FourCC("RXGB")) {
		return DDS_KIND_RXGB;
	}
	if (fourCC == FourCC("ATI1") || fourCC == FourCC("BC4U")) {
		return DDS_KIND_BC4U;
	}
	if (fourCC == FourCC("ATI2") || fourCC == FourCC("BC5U")) {
		return DDS_KIND_BC5U;
	}
	return DDS_KIND_NONE;
}

// The unsigned (and typeless or sRGB) DXGI codes of the block formats; signed BC4/BC5 are refused.
ddsPixelKind_t KindOfDxgi(uint32_t dxgi) {
	switch (dxgi) {
	case 70: case 71: case 72:
		return DDS_KIND_DXT1;
	case 73: case 74: case 75:
		return DDS_KIND_DXT3;
	case 76: case 77: case 78:
		return DDS_KIND_DXT5;
	case 79: case 80:
		return DDS_KIND_BC4U;
	case 82: case 83:
		return DDS_KIND_BC5U;
	case 95:
		return DDS_KIND_BC6H_UF16;
	case 96:
		return DDS_KIND_BC6H_SF16;
	case 97: case 98: case 99:
		return DDS_KIND_BC7;
	default:
		return DDS_KIND_NONE;
	}
}

// The byte a full-byte mask selects inside a texel of bytes bytes; -1 when it is not one whole byte.
int MaskByte(uint32_t mask, int bytes) {
	// The loop stops at the texel's size, so 0xFF000000 is byte 3 of a 32-bit texel but gives -1
	// for a 24-bit one, as does a 10-bit mask such as 0x3FF.
	for (int i = 0; i < bytes; i++) {
		if (mask == (0xFFu << (8 * i))) {
			return i;
		}
	}
	return -1;
}

// Gives 0 for kinds not stored in 4 by 4 blocks. Each real kind is nonzero in exactly one of
// BlockBytes and TexelBytes, and the size, the header checks and the decoder branch on that.
int BlockBytes(ddsPixelKind_t kind) {
	switch (kind) {
	case DDS_KIND_DXT1:
	case DDS_KIND_BC4U:
		return 8;
	case DDS_KIND_DXT3:
	case DDS_KIND_DXT5:
	case DDS_KIND_RXGB:
	case DDS_KIND_BC5U:
	case DDS_KIND_BC6H_UF16:
	case DDS_KIND_BC6H_SF16:
	case DDS_KIND_BC7:
		return 16;
	default:
		return 0;
	}
}

int TexelBytes(ddsPixelKind_t kind) {
	return kind == DDS_KIND_RGB32 ? 4 : kind == DDS_KIND_RGB24 ? 3 : 0;
}

int DDSChainLength(int width, int height) {
	int side = width > height ? width : height;
	int levels = 1;
	while (side > 1) {
		side >>= 1;
		levels++;
	}
	return levels;
}

// The shorter side reaches 1 before the longer one and stays there: level 7 of 256 by 64 is 2 by
// 1, where the plain shift of 64 would give 0.
int DDSLevelSide(int side, int level) {
	const int s = side >> level;
	return s > 0 ? s : 1;
}

// Repeats each channel's top bits in its low ones so that the range ends at 255: a five-bit 31
// gives 248 | 7 = 255, where a shift alone would stop at 248.
void Unpack565(uint16_t v, uint8_t rgb[3]) {
	const int r = (v >> 11) & 0x1F;
	const int g = (v >> 5) & 0x3F;
	const int b = v & 0x1F;
	rgb[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
	rgb[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
	rgb[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

// The eight values of a BC3 alpha or BC4 channel block.
void ChannelPalette(int a0, int a1, int values[8]) {
	values[0] = a0;
	values[1] = a1;
	// The order of the two end values picks the mode. With 200 and 60 the six between are 180,
	// 160, 140, 120, 100 and 80.
	if (a0 > a1) {
		for (int i = 1; i < 7; i++) {
			values[1 + i] = ((7 - i) * a0 + i * a1) / 7;
		}
	} else {
		// Equal or rising ends leave four steps and the fixed extremes: 50 and 100 give 60, 70,
		// 80, 90, then 0 and 255.
		for (int i = 1; i < 5; i++) {
			values[1 + i] = ((5 - i) * a0 + i * a1) / 5;
		}
		values[6] = 0;
		values[7] = 255;
	}
}

// The blue of a two-channel normal: z of the unit vector whose x and y red and green hold.
uint8_t NormalZ(uint8_t r, uint8_t g) {
	const double x = r / 127.5 - 1.0;
	const double y = g / 127.5 - 1.0;
	// Red and green can describe a point outside the unit circle: 255 and 255 give zz = -1. Taking
	// 0 there keeps the square root from yielding a NaN.
	const double zz = 1.0 - x * x - y * y;
	const double z = zz > 0.0 ? std::sqrt(zz) : 0.0;
	const int b = static_cast<int>(std::floor(z * 127.5 + 128.0));
	return static_cast<uint8_t>(b > 255 ? 255 : b);
}

} // namespace

// Builds four colours from two 565 ends and lets a two-bit index pick one for each texel. The BC2
// and BC3 decoders pass dxt1 as false, which holds the block to four opaque colours whatever the
// order of its ends.
void R_DecodeBC1Block(const uint8_t *block, uint8_t out[64], bool dxt1) {
	const uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
	const uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
	uint8_t palette[4][4];
	Unpack565(c0, palette[0]);
	Unpack565(c1, palette[1]);
	palette[0][3] = palette[1][3] = palette[2][3] = palette[3][3] = 255;
	for (int c = 0; c < 3; c++) {
		const int a = palette[0][c];
		const int b = palette[1][c];
		// The packed 16-bit values are compared, not the expanded colours. Ends of 255 and 0 give
		// 170 and 85 in the four-colour mode, 127 and 0 in the other.
		if (!dxt1 || c0 > c1) {
			palette[2][c] = static_cast<uint8_t>((2 * a + b) / 3);
			palette[3][c] = static_cast<uint8_t>((a + 2 * b) / 3);
		} else {
			palette[2][c] = static_cast<uint8_t>((a + b) / 2);
			palette[3][c] = 0;
		}
	}
	if (dxt1 && c0 <= c1) {
		palette[3][3] = 0;
	}
	const uint32_t indices = U32(block + 4);
	for (int i = 0; i < 16; i++) {
		std::memcpy(out + i * 4, palette[(indices >> (2 * i)) & 3], 4);
	}
}

void R_DecodeBC2Block(const uint8_t *block, uint8_t out[64]) {
	// The colour half goes first because it writes alpha 255 to all 16 texels; running it after
	// the loop would wipe out the stored alpha.
	R_DecodeBC1Block(block + 8, out, false);
	for (int i = 0; i < 16; i++) {
		// Even texels use the low half of a byte, odd ones the high half. Times 17 spreads 0 to 15
		// over the byte: 8 becomes 136 and 15 becomes 255.
		const int nibble = (block[i / 2] >> ((i & 1) * 4)) & 0xF;
		out[i * 4 + 3] = static_cast<uint8_t>(nibble * 17);
	}
}

void R_DecodeBC4Channel(const uint8_t *block, uint8_t out[16]) {
	int values[8];
	ChannelPalette(block[0], block[1], values);
	// The 3-bit indices cross byte borders, texel 2 for one taking bits 6 to 8, so the six bytes
	// are joined into one number before any index is cut out.
	uint64_t bits = 0;
	for (int i = 0; i < 6; i++) {
		bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
	}
	for (int i = 0; i < 16; i++) {
		out[i] = static_cast<uint8_t>(values[(bits >> (3 * i)) & 7]);
	}
}

void R_DecodeBC3Block(const uint8_t *block, uint8_t out[64]) {
	R_DecodeBC1Block(block + 8, out, false);
	uint8_t alpha[16];
	R_DecodeBC4Channel(block, alpha);
	for (int i = 0; i < 16; i++) {
		out[i * 4 + 3] = alpha[i];
	}
}

uint64_t R_DDSLevelSize(ddsPixelKind_t kind, int width, int height) {
	if (width <= 0 || height <= 0) {
		return 0;
	}
	const int block = BlockBytes(kind);
	if (block > 0) {
		// Partly filled blocks are stored whole: 5 by 5 texels of DXT1 take 2 * 2 * 8 = 32 bytes,
		// and a 1 by 1 level still takes 8.
		const uint64_t across = (static_cast<uint64_t>(width) + 3) / 4;
		const uint64_t down = (static_cast<uint64_t>(height) + 3) / 4;
		return across * down * static_cast<uint64_t>(block);
	}
	return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(TexelBytes(kind));
}

// Faces follow one another, each with its full run of levels. An 8 by 8 DXT1 cube with four levels
// has faces of 32 + 8 + 8 + 8 = 56 bytes, so level 1 of face 2 lies at 112 + 32 = 144.
uint64_t R_DDSLevelOffset(const ddsFileLayout_t &layout, int face, int level) {
	uint64_t faceBytes = 0;
	uint64_t before = 0;
	for (int i = 0; i < layout.numLevels; i++) {
		const uint64_t size = R_DDSLevelSize(layout.kind, DDSLevelSide(layout.width, i), DDSLevelSide(layout.height, i));
		if (i < level) {
			before += size;
		}
		faceBytes += size;
	}
	return static_cast<uint64_t>(face) * faceBytes + before;
}

int R_DDSUploadFormat(ddsPixelKind_t kind) {
	switch (kind) {
	case DDS_KIND_DXT1:
		return imageFormatCode::DXT1;
	case DDS_KIND_DXT5:
	case DDS_KIND_RXGB:
		return imageFormatCode::DXT5;
	case DDS_KIND_BC7:
		return imageFormatCode::BC7;
	case DDS_KIND_BC6H_UF16:
		return imageFormatCode::BC6H_UF16;
	case DDS_KIND_BC6H_SF16:
		return imageFormatCode::BC6H_SF16;
	default:
		return 0;
	}
}

bool R_DDSKindIsDirectUpload(ddsPixelKind_t kind) {
	const imageToolsCompressionCaps_s &caps = ImageTools_GetCompressionCaps();
	// Asking by upload format makes RXGB follow DXT5, and a kind whose format is 0 ends in the
	// default case and has to be decoded.
	switch (R_DDSUploadFormat(kind)) {
	case imageFormatCode::DXT1:
	case imageFormatCode::DXT5:
		return caps.dxt;
	case imageFormatCode::BC7:
	case imageFormatCode::BC6H_UF16:
	case imageFormatCode::BC6H_SF16:
		return caps.bptc;
	default:
		return false;
	}
}

bool R_ParseDDSHeader(const uint8_t *data, size_t length, ddsFileLayout_t &layout, const char **reason) {
	return R_ParseDDSHeaderPrefix(data, length, length, layout, reason);
}

bool R_ParseDDSHeaderPrefix(const uint8_t *data, size_t available, uint64_t length, ddsFileLayout_t &layout,
                            const char **reason) {
	const char *unused = nullptr;
	const char *&why = reason != nullptr ? *reason : unused;
	// The layout is reset first and its kind set just at the end, so after a failure it reads
	// DDS_KIND_NONE.
	layout = ddsFileLayout_t();
	// Keeps available within the file's length, and so the later length - offset from wrapping
	// below zero.
	if (available > length) {
		available = static_cast<size_t>(length);
	}
	if (data == nullptr || available < static_cast<size_t>(DDS_HEADER_SIZE)) {
		why = "file is truncated";
		return false;
	}
	if (std::memcmp(data, "DDS ", 4) != 0 || U32(data + 4) != 124) {
		why = "not a DDS file";
		return false;
	}
	const uint32_t flags = U32(data + 8);
	const uint32_t height = U32(data + 12);
	const uint32_t width = U32(data + 16);
	const uint32_t pitchOrLinearSize = U32(data + 20);
	const uint32_t depth = U32(data + 24);
	const uint32_t mipCount = U32(data + 28);
	const uint32_t pfFlags = U32(data + 80);
	const uint32_t fourCC = U32(data + 84);
	const uint32_t bitCount = U32(data + 88);
	const uint32_t masks[4] = {U32(data + 92), U32(data + 96), U32(data + 100), U32(data + 104)};
	const uint32_t caps2 = U32(data + 112);

	if (width == 0 || height == 0 || width > static_cast<uint32_t>(IMAGE_MAX_SIDE) ||
	    height > static_cast<uint32_t>(IMAGE_MAX_SIDE)) {
		why = "size out of range";
		return false;
	}
	if ((caps2 & DDSCAPS2_VOLUME) != 0 || ((flags & DDSD_DEPTH) != 0 && depth > 1)) {
		why = "volume textures are not supported";
		return false;
	}
	int faces = 1;
	if ((caps2 & DDSCAPS2_CUBEMAP) != 0) {
		if ((caps2 & DDSCAPS2_CUBEMAP_ALLFACES) != DDSCAPS2_CUBEMAP_ALLFACES) {
			why = "cube map without all six faces";
			return false;
		}
		faces = 6;
	}

	ddsPixelKind_t kind = DDS_KIND_NONE;
	size_t offset = DDS_HEADER_SIZE;
	uint32_t dxgi = 0;
	if ((pfFlags & DDPF_FOURCC) != 0) {
		if (fourCC == FourCC("DX10")) {
			if (available < static_cast<size_t>(DDS_HEADER_SIZE + DDS_DX10_SIZE)) {
				why = "file is truncated";
				return false;
			}
			const uint8_t *dx10 = data + DDS_HEADER_SIZE;
			dxgi = U32(dx10);
			const uint32_t dimension = U32(dx10 + 4);
			const uint32_t misc = U32(dx10 + 8);
			const uint32_t arraySize = U32(dx10 + 12);
			if (dimension != DX10_DIMENSION_TEXTURE2D) {
				why = "only 2D and cube textures are supported";
				return false;
			}
			// For a cube the extension counts whole cubes, so 1 is right for six faces as well.
			if (arraySize != 1) {
				why = "texture arrays are not supported";
				return false;
			}
			if ((misc & DX10_MISC_TEXTURECUBE) != 0) {
				faces = 6;
			}
			kind = KindOfDxgi(dxgi);
			offset += DDS_DX10_SIZE;
		} else {
			kind = KindOfFourCC(fourCC);
		}
		if (kind == DDS_KIND_NONE) {
			why = "unknown pixel format";
			return false;
		}
	} else if ((pfFlags & DDPF_RGB) != 0 && (bitCount == 32 || bitCount == 24)) {
		const int bytes = static_cast<int>(bitCount / 8);
		// Turns the masks into byte positions: with a red mask of 0x00FF0000, green 0x0000FF00 and
		// blue 0x000000FF, channel starts 2, 1, 0.
		int channel[4] = {MaskByte(masks[0], bytes), MaskByte(masks[1], bytes), MaskByte(masks[2], bytes), -1};
		if ((pfFlags & DDPF_ALPHAPIXELS) != 0 && masks[3] != 0) {
			channel[3] = MaskByte(masks[3], bytes);
			if (channel[3] < 0) {
				why = "unknown pixel format";
				return false;
			}
		}
		// Two channels may not share a byte. In a 24-bit texel red, green and blue fill all three
		// bytes, so one that also has an alpha mask cannot pass.
		if (channel[0] < 0 || channel[1] < 0 || channel[2] < 0 || channel[0] == channel[1] ||
		    channel[0] == channel[2] || channel[1] == channel[2] ||
		    (channel[3] >= 0 && (channel[3] == channel[0] || channel[3] == channel[1] || channel[3] == channel[2]))) {
			why = "unknown pixel format";
			return false;
		}
		kind = bytes == 4 ? DDS_KIND_RGB32 : DDS_KIND_RGB24;
		std::memcpy(layout.channelByte, channel, sizeof(channel));
	} else {
		why = "unknown pixel format";
		return false;
	}
	if (faces == 6 && width != height) {
		why = "cube map faces are not square";
		return false;
	}

	const int w = static_cast<int>(width);
	const int h = static_cast<int>(height);
	const int chain = DDSChainLength(w, h);
	// A count of 0 means the base level alone. The limit is compared before the cast, so an absurd
	// count cannot become a small or negative int.
	const int levels = mipCount == 0 ? 1 : (mipCount > static_cast<uint32_t>(chain) ? -1 : static_cast<int>(mipCount));
	if (levels < 0) {
		why = "more mip levels than the size has";
		return false;
	}
	const uint64_t level0 = R_DDSLevelSize(kind, w, h);
	// A stated linear size or pitch must be the one the format gives; 0 means not stated.
	if (BlockBytes(kind) > 0 && (flags & DDSD_LINEARSIZE) != 0 && pitchOrLinearSize != 0 &&
	    pitchOrLinearSize != level0) {
		why = "linear size does not match the format";
		return false;
	}
	// The decoder steps through rows with no padding, so a padded file must be refused: five RGB24
	// texels need 15 bytes, and a stated pitch of 16 fails.
	if (TexelBytes(kind) > 0 && (flags & DDSD_PITCH) != 0 && pitchOrLinearSize != 0 &&
	    pitchOrLinearSize != static_cast<uint32_t>(w * TexelBytes(kind))) {
		why = "pitch does not match the format";
		return false;
	}
	uint64_t faceBytes = 0;
	for (int i = 0; i < levels; i++) {
		faceBytes += R_DDSLevelSize(kind, DDSLevelSide(w, i), DDSLevelSide(h, i));
	}
	const uint64_t total = faceBytes * static_cast<uint64_t>(faces);
	// Compared with the file's full length, not with available. Extra bytes after the last level
	// are accepted.
	if (total > length - offset) {
		why = "file is truncated";
		return false;
	}
	layout.kind = kind;
	layout.width = w;
	layout.height = h;
	layout.numLevels = levels;
	layout.numFaces = faces;
	layout.dataOffset = offset;
	layout.dataSize = total;
	layout.fourCC = fourCC;
	layout.dxgiFormat = dxgi;
	return true;
}

// Width and height are those of the level passed in, not the layout's. rgbaOut must hold width *
// height * 4 bytes.
bool R_DecodeDDSLevel(const ddsFileLayout_t &layout, const uint8_t *level, uint64_t levelBytes, int width,
                      int height, uint8_t *rgbaOut) {
	const ddsPixelKind_t kind = layout.kind;
	if (level == nullptr || rgbaOut == nullptr || width <= 0 || height <= 0 ||
	    levelBytes < R_DDSLevelSize(kind, width, height)) {
		return false;
	}
	const int texelBytes = TexelBytes(kind);
	if (texelBytes > 0) {
		const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
		for (size_t i = 0; i < count; i++) {
			const uint8_t *texel = level + i * static_cast<size_t>(texelBytes);
			uint8_t *out = rgbaOut + i * 4;
			for (int c = 0; c < 3; c++) {
				out[c] = texel[layout.channelByte[c]];
			}
			out[3] = layout.channelByte[3] >= 0 ? texel[layout.channelByte[3]] : 255;
		}
		return true;
	}
	const int blockBytes = BlockBytes(kind);
	if (blockBytes == 0 || kind == DDS_KIND_BC6H_UF16 || kind == DDS_KIND_BC6H_SF16 || kind == DDS_KIND_BC7) {
		return false;
	}
	const int across = (width + 3) / 4;
	const int down = (height + 3) / 4;
	// Blocks are unpacked here first because a decoder writes all 16 texels, and at the right and
	// bottom edges some of them can lie outside the image.
	uint8_t texels[64];
	for (int by = 0; by < down; by++) {
		for (int bx = 0; bx < across; bx++) {
			const uint8_t *block = level + (static_cast<size_t>(by) * across + bx) * blockBytes;
			switch (kind) {
			case DDS_KIND_DXT1:
				R_DecodeBC1Block(block, texels, true);
				break;
			case DDS_KIND_DXT3:
				R_DecodeBC2Block(block, texels);
				break;
			case DDS_KIND_DXT5:
				R_DecodeBC3Block(block, texels);
				break;
			case DDS_KIND_RXGB:
				R_DecodeBC3Block(block, texels);
				for (int i = 0; i < 16; i++) {
					// Red has to be fetched before the next line overwrites the alpha that carries
					// it.
					texels[i * 4] = texels[i * 4 + 3];
					texels[i * 4 + 3] = 255;
				}
				break;
			case DDS_KIND_BC4U: {
				uint8_t grey[16];
				R_DecodeBC4Channel(block, grey);
				for (int i = 0; i < 16; i++) {
					texels[i * 4] = texels[i * 4 + 1] = texels[i * 4 + 2] = grey[i];
					texels[i * 4 + 3] = 255;
				}
				break;
			}
			case DDS_KIND_BC5U: {
				uint8_t red[16];
				uint8_t green[16];
				R_DecodeBC4Channel(block, red);
				R_DecodeBC4Channel(block + 8, green);
				for (int i = 0; i < 16; i++) {
					texels[i * 4] = red[i];
					texels[i * 4 + 1] = green[i];
					texels[i * 4 + 2] = NormalZ(red[i], green[i]);
					texels[i * 4 + 3] = 255;
				}
				break;
			}
			default:
				return false;
			}
			// Clips the block to the image: at a width of 5, the second block of a row gives one
			// column.
			for (int y = 0; y < 4 && by * 4 + y < height; y++) {
				const int columns = width - bx * 4 < 4 ? width - bx * 4 : 4;
				std::memcpy(rgbaOut + ((static_cast<size_t>(by) * 4 + y) * width + bx * 4) * 4, texels + y * 16,
				            static_cast<size_t>(columns) * 4);
			}
		}
	}
	return true;
}

uint8_t *R_DecodeDDS(const char *name, const uint8_t *data, size_t length, int &width, int &height) {
	width = 0;
	height = 0;
	ddsFileLayout_t layout;
	const char *reason = nullptr;
	if (!R_ParseDDSHeader(data, length, layout, &reason)) {
		common->Warning("LoadDDS( %s ): %s", name, reason);
		return nullptr;
	}
	if (layout.kind == DDS_KIND_BC6H_UF16 || layout.kind == DDS_KIND_BC6H_SF16 || layout.kind == DDS_KIND_BC7) {
		common->DPrintf("LoadDDS( %s ): BC6H and BC7 files are uploaded as they are, not decoded\n", name);
		return nullptr;
	}
	const uint64_t bytes = static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height) * 4;
	if (bytes > IMAGE_MAX_BYTES) {
		common->Warning("LoadDDS( %s ): image too large (%dx%d)", name, layout.width, layout.height);
		return nullptr;
	}
	// The buffer belongs to the caller on success and is freed here when the decode fails. Parsing
	// has already shown that level 0 lies inside data.
	uint8_t *pixels = static_cast<uint8_t *>(R_StaticAlloc(static_cast<size_t>(bytes)));
	const uint64_t level0 = R_DDSLevelSize(layout.kind, layout.width, layout.height);
	if (!R_DecodeDDSLevel(layout, data + layout.dataOffset, level0, layout.width, layout.height, pixels)) {
		R_StaticFree(pixels);
		common->Warning("LoadDDS( %s ): level 0 cannot be decoded", name);
		return nullptr;
	}
	width = layout.width;
	height = layout.height;
	return pixels;
}
