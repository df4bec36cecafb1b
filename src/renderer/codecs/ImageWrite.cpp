/*
 * Turns RGB or RGBA pixels into TGA or PNG files. R_WriteImageFile picks the format from the name.
 * The TGA path builds header and pixels in one buffer and writes it, while R_WritePNG has
 * R_EncodePNG build the whole file in memory before the file system is touched. R_EncodePNG puts
 * every row through FilterRow, compresses the filtered rows as one zlib stream and wraps the
 * result with PutChunk. A failed PNG step sets a reason that R_WritePNG reports, whereas a failed
 * TGA just returns false.
 */
#include "renderer/codecs/ImageWrite.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/files/FileSystem.h"
#include "lib/hash/CRC32.h"
#include "renderer/codecs/Zlib.h"

// Read on each R_WritePNG call that has a file name, so a change applies to the next file written.
// Level 0 also turns off the filter search in FilterRow.
kaCVar image_pngCompressionLevel("image_pngCompressionLevel", "6", CVAR_RENDERER | CVAR_ARCHIVE | CVAR_INTEGER,
                                 "zlib compression level of written PNG files", 0, 9);

bool R_WriteTGA(const char *name, const uint8_t *rgba, int width, int height, bool flipVertical,
                const char *basePath) {
	if (name == nullptr || name[0] == '\0' || rgba == nullptr || width < 1 || height < 1 || width > 65535 ||
	    height > 65535 || fileSystem == nullptr) {
		return false;
	}
	// Computed in 64 bits because sizes that pass the checks above can still overflow an int:
	// 32768 x 16384 pixels take 2147483648 bytes, one more than INT_MAX, before the 18 header
	// bytes are added.
	const int64_t pixelCount = static_cast<int64_t>(width) * height;
	const int64_t total = 18 + pixelCount * 4;
	if (total > INT_MAX) {
		return false;
	}
	std::vector<uint8_t> buffer(static_cast<size_t>(total), 0);
	buffer[2] = 2; // uncompressed true colour
	// Width and height are stored low byte first, so 1920 becomes 128, 7 (7 * 256 + 128).
	buffer[12] = static_cast<uint8_t>(width & 255);
	buffer[13] = static_cast<uint8_t>(width >> 8);
	buffer[14] = static_cast<uint8_t>(height & 255);
	buffer[15] = static_cast<uint8_t>(height >> 8);
	buffer[16] = 32;
	// Bit 0x20 puts the first stored row at the top. Flipping therefore changes only this byte,
	// and the pixel rows are copied in the order given.
	buffer[17] = flipVertical ? 0 : 0x20;
	uint8_t *out = buffer.data() + 18;
	for (int64_t i = 0; i < pixelCount; i++) {
		const uint8_t *p = rgba + i * 4;
		out[i * 4 + 0] = p[2];
		out[i * 4 + 1] = p[1];
		out[i * 4 + 2] = p[0];
		out[i * 4 + 3] = p[3];
	}
	const int size = static_cast<int>(total);
	return fileSystem->WriteFile(name, buffer.data(), size, basePath) == size;
}

namespace {

// Appends the most significant byte first, as PNG requires for its integers: 1920 becomes 0, 0, 7,
// 128.
void PutBigEndian32(std::vector<uint8_t> &out, uint32_t value) {
	out.push_back(static_cast<uint8_t>(value >> 24));
	out.push_back(static_cast<uint8_t>(value >> 16));
	out.push_back(static_cast<uint8_t>(value >> 8));
	out.push_back(static_cast<uint8_t>(value));
}

// Length, type, data and a CRC over the type and data (not the length).
void PutChunk(std::vector<uint8_t> &out, const char type[4], const uint8_t *data, size_t length) {
	PutBigEndian32(out, static_cast<uint32_t>(length));
	// Kept as an offset, not a pointer, because the inserts below may reallocate the vector.
	const size_t start = out.size();
	out.insert(out.end(), type, type + 4);
	if (length > 0) {
		out.insert(out.end(), data, data + length);
	}
	uint32_t crc;
	CRC32_InitChecksum(crc);
	CRC32_UpdateChecksum(crc, out.data() + start, static_cast<int>(length + 4));
	CRC32_FinishChecksum(crc);
	PutBigEndian32(out, crc);
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. With a =
// 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is returned. Ties
// must go to a, then b, then c, because a decoder repeats the same choice.
uint8_t Paeth(int a, int b, int c) {
	const int p = a + b - c;
	const int pa = std::abs(p - a);
	const int pb = std::abs(p - b);
	const int pc = std::abs(p - c);
	if (pa <= pb && pa <= pc) {
		return static_cast<uint8_t>(a);
	}
	return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Filters one row into out (filter byte first). Uncompressed output keeps filter 0; otherwise the
// filter with the smallest sum of signed residues wins, which is what makes photos compress.
void FilterRow(const uint8_t *row, const uint8_t *prior, size_t rowBytes, int bpp, int level, uint8_t *out,
               std::vector<uint8_t> &trial) {
	out[0] = 0;
	std::memcpy(out + 1, row, rowBytes);
	if (level == 0) {
		return;
	}
	auto cost = [rowBytes](const uint8_t *r) {
		uint64_t sum = 0;
		for (size_t i = 0; i < rowBytes; i++) {
			// Residues are bytes that wrap, so 251 stands for -5 and costs 5, not 251.
			sum += r[i] < 128 ? r[i] : 256 - r[i];
		}
		return sum;
	};
	// The unfiltered row is already in out and sets the cost to beat. Only a strictly cheaper
	// filter replaces it, so a tie keeps the lower filter number.
	uint64_t best = cost(out + 1);
	trial.resize(rowBytes);
	for (uint8_t filter = 1; filter <= 4; filter++) {
		if (prior == nullptr && filter >= 2) {
			break; // without a row above, Up and Average gain nothing over None and Sub
		}
		for (size_t i = 0; i < rowBytes; i++) {
			// Neighbours are taken from the unfiltered rows, which are what a decoder has rebuilt
			// by then. They lie bpp bytes back, so red is predicted from red, and count as 0
			// outside the image.
			const int a = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
			const int b = prior != nullptr ? prior[i] : 0;
			const int c = prior != nullptr && i >= static_cast<size_t>(bpp) ? prior[i - bpp] : 0;
			int predicted = 0;
			switch (filter) {
			case 1: predicted = a; break;
			case 2: predicted = b; break;
			case 3: predicted = (a + b) / 2; break;
			default: predicted = Paeth(a, b, c); break;
			}
			// The difference wraps modulo 256: 5 predicted as 10 is stored as 251, and a decoder
			// adding 10 gets 5 back.
			trial[i] = static_cast<uint8_t>(row[i] - predicted);
		}
		const uint64_t c = cost(trial.data());
		if (c < best) {
			best = c;
			out[0] = filter;
			std::memcpy(out + 1, trial.data(), rowBytes);
		}
	}
}

} // namespace

bool R_EncodePNG(const uint8_t *pixels, int width, int height, int bytesPerPixel, bool flipVertical, int level,
                 std::vector<uint8_t> &png, const char *&reason) {
	// Cleared before any check and filled only after compression succeeds, so each failure return
	// leaves it empty.
	png.clear();
	if (pixels == nullptr) {
		reason = "no pixels";
		return false;
	}
	if (bytesPerPixel != 3 && bytesPerPixel != 4) {
		reason = "only 3 or 4 bytes per pixel are written";
		return false;
	}
	if (width < 1 || height < 1) {
		reason = "bad dimensions";
		return false;
	}
	const int64_t rowBytes = static_cast<int64_t>(width) * bytesPerPixel;
	// Each row carries one extra byte for its filter number: a 2 x 2 RGBA image has 8-byte rows
	// and needs (8 + 1) * 2 = 18 bytes.
	const int64_t rawSize = (rowBytes + 1) * height;
	if (rawSize > 2147418112) {
		reason = "image too large";
		return false;
	}
	level = level < 0 ? 0 : (level > 9 ? 9 : level);
	std::vector<uint8_t> raw(static_cast<size_t>(rawSize));
	std::vector<uint8_t> trial;
	const uint8_t *prior = nullptr;
	for (int r = 0; r < height; r++) {
		// Unlike in the TGA path, the rows themselves are reordered here. With flipVertical and
		// height 3 the source rows are 2, 1, 0.
		const int source = flipVertical ? height - 1 - r : r;
		const uint8_t *row = pixels + static_cast<int64_t>(source) * rowBytes;
		FilterRow(row, prior, static_cast<size_t>(rowBytes), bytesPerPixel, level,
		          raw.data() + static_cast<int64_t>(r) * (rowBytes + 1), trial);
		// The row above in the stored image, which for a flipped source is the one that follows in
		// memory. Prediction has to follow the stored order.
		prior = row;
	}
	std::vector<uint8_t> deflated(static_cast<size_t>(Zlib_CompressBound(static_cast<int>(rawSize))));
	const int deflatedSize = Zlib_Compress(raw.data(), static_cast<int>(rawSize), deflated.data(), level);
	if (deflatedSize <= 0) {
		reason = "compression failed";
		return false;
	}
	// Assigning an empty vector gives the memory back before png grows, where clear() would keep
	// the capacity.
	raw = std::vector<uint8_t>();
	static const uint8_t signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
	// The 64 spare bytes cover the 8-byte signature, 12 bytes around each of three chunks and 13
	// bytes of IHDR data, 57 in all.
	png.reserve(static_cast<size_t>(deflatedSize) + 64);
	png.insert(png.end(), signature, signature + 8);
	std::vector<uint8_t> header;
	PutBigEndian32(header, static_cast<uint32_t>(width));
	PutBigEndian32(header, static_cast<uint32_t>(height));
	header.push_back(8);                             // bit depth
	header.push_back(bytesPerPixel == 4 ? 6 : 2);    // RGBA or RGB
	header.push_back(0);                             // deflate
	header.push_back(0);                             // adaptive filtering
	header.push_back(0);                             // not interlaced
	PutChunk(png, "IHDR", header.data(), header.size());
	PutChunk(png, "IDAT", deflated.data(), static_cast<size_t>(deflatedSize));
	PutChunk(png, "IEND", nullptr, 0);
	return true;
}

// Every failure falls through to the single warning at the end, so a new step should set ok and
// reason rather than return early.
bool R_WritePNG(const char *name, const uint8_t *pixels, int width, int height, int bytesPerPixel,
                bool flipVertical, const char *basePath) {
	const char *safeName = name != nullptr ? name : "";
	std::vector<uint8_t> png;
	const char *reason = "";
	bool ok = safeName[0] != '\0';
	if (!ok) {
		reason = "no file name";
	} else {
		ok = R_EncodePNG(pixels, width, height, bytesPerPixel, flipVertical, image_pngCompressionLevel.GetInteger(),
		                 png, reason);
	}
	// The compressed size fits an int, but the signature and chunk framing can push the total past
	// what WriteFile's size argument holds.
	if (ok && png.size() > static_cast<size_t>(INT_MAX)) {
		ok = false;
		reason = "image too large";
	}
	if (ok) {
		const int size = static_cast<int>(png.size());
		if (fileSystem == nullptr || fileSystem->WriteFile(safeName, png.data(), size, basePath) != size) {
			ok = false;
			reason = "could not write the file";
		}
	}
	if (!ok && common != nullptr) {
		common->Warning("R_WritePNG( %s ): %s", safeName, reason);
	}
	return ok;
}

// The length test keeps name + length - 4 inside the string. A null name counts as length 0 and
// goes to R_WriteTGA, which refuses it.
bool R_WriteImageFile(const char *name, const uint8_t *rgba, int width, int height, bool flipVertical,
                      const char *basePath) {
	const size_t length = name != nullptr ? std::strlen(name) : 0;
	if (length >= 4 && strcasecmp(name + length - 4, ".png") == 0) {
		return R_WritePNG(name, rgba, width, height, 4, flipVertical, basePath);
	}
	return R_WriteTGA(name, rgba, width, height, flipVertical, basePath);
}
