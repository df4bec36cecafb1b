// Binary images from RGBA8 pixels: the mip chain, the per-level colour conversions and packing,
// and the DXT block compression.

#include <cstring>
#include <utility>

#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/DxtEncoder.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPixels.h"

namespace {

// Counts the levels down to 1x1, with a side that reaches 1 staying there: 8x2, 4x1, 2x1, 1x1
// makes 4.
int ChainLength(int width, int height) {
	int count = 1;
	while (width > 1 || height > 1) {
		width = width > 1 ? width / 2 : 1;
		height = height > 1 ? height / 2 : 1;
		count++;
	}
	return count;
}

// The format a level is stored in: those without an encoder here are stored as RGBA8.
int StoredFormat(int format) {
	using namespace imageFormatCode;
	switch (format) {
	case RGBA8:
	case SRGBA8:
	case RGB565:
	case ALPHA:
	case INT8:
	case LUM8:
	case DXT1:
	case DXT5:
		return format;
	// Build hands the replacement back through formatInOut, so the caller learns which format the
	// data really has.
	default:
		return RGBA8;
	}
}

// Works in place; kinds other than these two leave the pixels as they are.
void ApplyColorKind(uint8_t *rgba, size_t count, int colorKind) {
	if (colorKind == BIMAGE_COLOR_RXGB) {
		for (size_t i = 0; i < count * 4; i += 4) {
			// Red must be copied to alpha before it is cleared on the next line.
			rgba[i + 3] = rgba[i];
			rgba[i] = 0;
		}
	} else if (colorKind == BIMAGE_COLOR_GREEN_ALPHA) {
		for (size_t i = 0; i < count * 4; i += 4) {
			rgba[i + 1] = rgba[i + 3];
		}
	}
}

// Fully transparent texels take the average colour of their non-transparent neighbours, read from
// the level as it was, so the pass does not feed on itself.
void NeutralAlpha(uint8_t *rgba, int width, int height) {
	std::vector<uint8_t> source(rgba, rgba + static_cast<size_t>(width) * height * 4);
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			uint8_t *texel = rgba + (static_cast<size_t>(y) * width + x) * 4;
			if (texel[3] != 0) {
				continue;
			}
			int sum[3] = {0, 0, 0};
			int count = 0;
			for (int dy = -1; dy <= 1; dy++) {
				for (int dx = -1; dx <= 1; dx++) {
					const int nx = x + dx;
					const int ny = y + dy;
					// Neighbours beyond the edge are skipped, not wrapped, so a corner texel
					// averages at most three.
					if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height) {
						continue;
					}
					const uint8_t *n = source.data() + (static_cast<size_t>(ny) * width + nx) * 4;
					if (n[3] == 0) {
						continue;
					}
					sum[0] += n[0];
					sum[1] += n[1];
					sum[2] += n[2];
					count++;
				}
			}
			// Without a visible neighbour the texel keeps its colour. In either case its alpha
			// stays 0, so one pass reaches a single texel out from the visible area.
			if (count > 0) {
				for (int c = 0; c < 3; c++) {
					// Adding half the count rounds to nearest: a sum of 11 over 4 gives 13 / 4 =
					// 3.
					texel[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
				}
			}
		}
	}
}

// Stores one RGBA8 level in the format; the level's own pixels are never written past.
binaryImageLevel_t StoreLevel(const uint8_t *rgba, int width, int height, int format) {
	using namespace imageFormatCode;
	binaryImageLevel_t record;
	record.width = width;
	record.height = height;
	// The data comes from R_StaticAlloc, and this flag is what makes Clear free it. Level and face
	// are filled in by Build.
	record.owned = true;
	const size_t count = static_cast<size_t>(width) * height;
	if (format == DXT1 || format == DXT5) {
		// The encoders get whole 4x4 blocks, so sides round up: 5 becomes 8, and 4 stays 4.
		const int paddedWidth = (width + 3) & ~3;
		const int paddedHeight = (height + 3) & ~3;
		std::vector<uint8_t> padded(static_cast<size_t>(paddedWidth) * paddedHeight * 4);
		for (int y = 0; y < paddedHeight; y++) {
			// Padding repeats the last row and, below, the last column, so no foreign colour
			// affects the edge blocks.
			const int sy = y < height ? y : height - 1;
			uint8_t *row = padded.data() + static_cast<size_t>(y) * paddedWidth * 4;
			std::memcpy(row, rgba + static_cast<size_t>(sy) * width * 4, static_cast<size_t>(width) * 4);
			for (int x = width; x < paddedWidth; x++) {
				std::memcpy(row + static_cast<size_t>(x) * 4, row + static_cast<size_t>(width - 1) * 4, 4);
			}
		}
		const size_t blocks = static_cast<size_t>(paddedWidth / 4) * (paddedHeight / 4);
		record.dataSize = static_cast<int>(blocks * static_cast<size_t>(BytesPerBlockForFormat(format)));
		record.data = static_cast<uint8_t *>(R_StaticAlloc(static_cast<size_t>(record.dataSize)));
		if (format == DXT1) {
			kaDxtEncoder::CompressImageDXT1Fast_Generic(padded.data(), record.data, paddedWidth, paddedHeight);
		} else {
			kaDxtEncoder::CompressImageDXT5Fast_Generic(padded.data(), record.data, paddedWidth, paddedHeight);
		}
		return record;
	}
	// Block formats have returned above; what remains uses whole bytes per texel.
	const size_t bytesPerTexel = static_cast<size_t>(BitsForFormat(format) / 8);
	record.dataSize = static_cast<int>(count * bytesPerTexel);
	record.data = static_cast<uint8_t *>(R_StaticAlloc(static_cast<size_t>(record.dataSize)));
	uint8_t *out = record.data;
	switch (format) {
	case RGB565:
		for (size_t i = 0; i < count; i++) {
			const uint8_t *p = rgba + i * 4;
			// Keeps the top 5, 6 and 5 bits: (255, 128, 0) becomes 0xFC00. The bytes are stored
			// low first whatever the host's byte order.
			const uint16_t v = static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
			out[i * 2] = static_cast<uint8_t>(v & 0xFF);
			out[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
		}
		break;
	case ALPHA:
		for (size_t i = 0; i < count; i++) {
			out[i] = rgba[i * 4 + 3];
		}
		break;
	case INT8:
	// Both one-channel formats take the red channel; ALPHA above takes the alpha channel.
	case LUM8:
		for (size_t i = 0; i < count; i++) {
			out[i] = rgba[i * 4];
		}
		break;
	// RGBA8 and SRGBA8 arrive here and share the same bytes; no colour curve is applied.
	default:
		std::memcpy(out, rgba, count * 4);
		break;
	}
	return record;
}

} // namespace

kaBinaryImage::~kaBinaryImage() {
	Clear();
}

// Frees only the levels marked as owned, and empties the list afterwards so that a repeated call,
// or the destructor, does not free them again.
void kaBinaryImage::Clear() {
	for (binaryImageLevel_t &record : levelRecords) {
		if (record.owned) {
			R_StaticFree(record.data);
		}
	}
	levelRecords.clear();
	sourceTime = -1;
	textureType = 0;
	format = 0;
	colorFormat = 0;
	width = 0;
	height = 0;
	numLevels = 0;
	fileContent = imageFileContent_t();
}

// Ownership moves along with the level records, so nothing is copied or freed.
void kaBinaryImage::SwapContent(kaBinaryImage &other) {
	std::swap(sourceTime, other.sourceTime);
	std::swap(textureType, other.textureType);
	std::swap(format, other.format);
	std::swap(colorFormat, other.colorFormat);
	std::swap(width, other.width);
	std::swap(height, other.height);
	std::swap(numLevels, other.numLevels);
	levelRecords.swap(other.levelRecords);
	std::swap(fileContent, other.fileContent);
}

// Stores level by level and, within a level, face by face. Arguments are checked before anything
// is changed, so a false return leaves the old content and formatInOut untouched.
bool kaBinaryImage::Build(int size0Width, int size0Height, const uint8_t *const *faces, int faceCount, int levels,
                          int &formatInOut, int colorKind, bool gammaMips, bool neutralAlpha) {
	// The sides are bounded first and the product is taken in 64 bits, so the byte limit is
	// compared with the true size.
	if (size0Width < 1 || size0Height < 1 || size0Width > IMAGE_MAX_SIDE || size0Height > IMAGE_MAX_SIDE ||
	    static_cast<uint64_t>(size0Width) * size0Height * 4 > IMAGE_MAX_BYTES || faces == nullptr) {
		return false;
	}
	for (int f = 0; f < faceCount; f++) {
		if (faces[f] == nullptr) {
			return false;
		}
	}
	// Old levels are freed here, before the faces are copied, so faces must not point into this
	// image's own levels.
	Clear();
	const int stored = StoredFormat(formatInOut);
	const int chain = ChainLength(size0Width, size0Height);
	// Zero, a negative number or too many levels all mean the full chain: 256x256 has 9, so 0 and
	// 20 both give 9, while 4 gives 4.
	const int count = levels <= 0 || levels > chain ? chain : levels;
	const size_t bytes0 = static_cast<size_t>(size0Width) * size0Height * 4;
	std::vector<binaryImageLevel_t> built;
	built.reserve(static_cast<size_t>(count) * static_cast<size_t>(faceCount));
	// Each face's current level, built from the one above as the chain goes down.
	std::vector<uint8_t *> current(static_cast<size_t>(faceCount), nullptr);
	for (int f = 0; f < faceCount; f++) {
		// A working copy, because the loop below frees each level once the next is made; the
		// caller's pixels are only read.
		current[static_cast<size_t>(f)] = static_cast<uint8_t *>(R_StaticAlloc(bytes0));
		std::memcpy(current[static_cast<size_t>(f)], faces[f], bytes0);
	}
	std::vector<uint8_t> converted;
	int w = size0Width;
	int h = size0Height;
	for (int level = 0; level < count; level++) {
		for (int f = 0; f < faceCount; f++) {
			uint8_t *pixels = current[static_cast<size_t>(f)];
			const size_t levelBytes = static_cast<size_t>(w) * h * 4;
			// Conversions run on a copy, and the next mip is made from the unconverted pixels.
			// Otherwise they would pile up: a second RXGB pass would copy the cleared red into
			// alpha.
			converted.assign(pixels, pixels + levelBytes);
			// The neutral pass reads the image's own alpha, before a colour kind moves channels.
			if (neutralAlpha) {
				NeutralAlpha(converted.data(), w, h);
			}
			ApplyColorKind(converted.data(), static_cast<size_t>(w) * h, colorKind);
			binaryImageLevel_t record = StoreLevel(converted.data(), w, h, stored);
			record.level = level;
			record.face = f;
			built.push_back(record);
			if (level + 1 < count) {
				uint8_t *next = gammaMips ? R_MipMapWithGamma(pixels, w, h) : R_MipMap(pixels, w, h);
				// Released only after the smaller level has been made from it.
				R_StaticFree(pixels);
				current[static_cast<size_t>(f)] = next;
			}
		}
		// Halves in the same way as ChainLength, so the last level of a full chain is 1x1.
		w = w > 1 ? w / 2 : 1;
		h = h > 1 ? h / 2 : 1;
	}
	// What is left here is each face's last level, which the loop did not free.
	for (uint8_t *pixels : current) {
		R_StaticFree(pixels);
	}
	levelRecords.swap(built);
	textureType = faceCount == 6 ? BIMAGE_TYPE_CUBE : BIMAGE_TYPE_2D;
	format = stored;
	colorFormat = colorKind;
	width = size0Width;
	height = size0Height;
	numLevels = count;
	formatInOut = stored;
	return true;
}

bool kaBinaryImage::Load2DFromMemory(int w, int h, const uint8_t *pixels, int levels, int &formatInOut,
                                     int &colorInOut, bool gammaMips, bool neutralAlpha) {
	const uint8_t *faces[1] = {pixels};
	return Build(w, h, faces, 1, levels, formatInOut, colorInOut, gammaMips, neutralAlpha);
}

// Cube faces are square, six in number, and stored without a channel change or the neutral alpha
// pass.
bool kaBinaryImage::LoadCubeFromMemory(int size, const uint8_t *const faces[6], int levels, int &formatInOut,
                                       bool gammaMips) {
	return Build(size, size, faces, 6, levels, formatInOut, BIMAGE_COLOR_DEFAULT, gammaMips, false);
}
