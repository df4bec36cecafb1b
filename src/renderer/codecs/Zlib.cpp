/*
 * Compresses and expands whole zlib streams held in memory, each call setting up and ending its
 * own z_stream, so no state passes between calls. Zlib_Compress leaves header and trailer to the
 * library, while Zlib_Inflate handles both itself and inflates the data between them raw.
 */
#include "renderer/codecs/Zlib.h"

#include <cstdint>
#include <zlib.h>

static const int ZLIB_MAX_INPUT = 2147418112;

// Also the output space Zlib_Compress offers to deflate, whatever the real size of the caller's
// buffer: 4096 input bytes give 4096 + 2 + 64 = 4162.
int Zlib_CompressBound(int length) {
	if (length < 0) {
		return 0;
	}
	return length + length / 2048 + 64;
}

int Zlib_Compress(const void *data, int length, void *out, int level) {
	if (length < 0 || length > ZLIB_MAX_INPUT || out == nullptr || (data == nullptr && length > 0)) {
		return 0;
	}
	if (level > 9) {
		level = 9;
	} else if (level < 0) {
		level = 6;
	}
	// Zeroed allocator fields make zlib use its default allocation functions.
	z_stream z = {};
	if (deflateInit(&z, level) != Z_OK) {
		return 0;
	}
	static const uint8_t none = 0;
	z.next_in = const_cast<Bytef *>(length > 0 ? static_cast<const Bytef *>(data) : &none);
	z.avail_in = static_cast<uInt>(length);
	z.next_out = static_cast<Bytef *>(out);
	z.avail_out = static_cast<uInt>(Zlib_CompressBound(length));
	const int result = deflate(&z, Z_FINISH);
	const int written = static_cast<int>(z.total_out);
	deflateEnd(&z);
	// Z_FINISH asks for everything in one call, so any result but Z_STREAM_END means the stream is
	// incomplete.
	return result == Z_STREAM_END ? written : 0;
}

static uint32_t ReadBigEndian32(const uint8_t *p) {
	return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int Zlib_Inflate(const void *data, int length, void *out, int outLength, bool verifyAdler32) {
	const uint8_t *in = static_cast<const uint8_t *>(data);
	if (in == nullptr || length < 2) {
		return ZLIB_CUT_SHORT;
	}
	if (outLength < 0 || (out == nullptr && outLength > 0)) {
		return ZLIB_CORRUPT;
	}
	// The header is checked here, so the DEFLATE data can be inflated raw and the trailer checked
	// only when asked.
	const int cmf = in[0];
	const int flg = in[1];
	// The low four bits must name deflate (8), the high four a window of at most 32 KB, and the
	// two bytes as one number must divide by 31: 0x789C is 30876 = 31 * 996.
	if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0) {
		return ZLIB_CORRUPT;
	}
	if ((flg & 0x20) != 0) {
		return ZLIB_NEEDS_DICTIONARY;
	}
	z_stream z = {};
	// Negative window bits select raw DEFLATE with a 32 KB window, so zlib expects neither header
	// nor trailer.
	if (inflateInit2(&z, -15) != Z_OK) {
		return ZLIB_CORRUPT;
	}
	uint8_t spare;
	z.next_in = const_cast<Bytef *>(in + 2);
	z.avail_in = static_cast<uInt>(length - 2);
	// zlib rejects a null next_out even when no output space is offered.
	z.next_out = outLength > 0 ? static_cast<Bytef *>(out) : &spare;
	z.avail_out = static_cast<uInt>(outLength);
	int result = inflate(&z, Z_FINISH);
	if (result != Z_STREAM_END && result != Z_DATA_ERROR && result != Z_MEM_ERROR && z.avail_out == 0) {
		// The output is full: one spare byte tells a stream that is done from one that goes on.
		z.next_out = &spare;
		z.avail_out = 1;
		result = inflate(&z, Z_FINISH);
		// A filled spare byte proves the stream holds more than outLength bytes.
		if (z.avail_out == 0) {
			inflateEnd(&z);
			return ZLIB_CORRUPT;
		}
	}
	const uLong produced = z.total_out;
	const uInt unread = z.avail_in;
	const uint8_t *trailer = z.next_in;
	inflateEnd(&z);
	if (result != Z_STREAM_END) {
		return result == Z_BUF_ERROR || result == Z_OK ? ZLIB_CUT_SHORT : ZLIB_CORRUPT;
	}
	if (produced < static_cast<uLong>(outLength)) {
		return ZLIB_ENDS_EARLY;
	}
	// The trailer must be present even when its value is not going to be checked.
	if (unread < 4) {
		return ZLIB_CUT_SHORT;
	}
	if (verifyAdler32) {
		uLong expected = adler32(0L, Z_NULL, 0);
		if (outLength > 0) {
			expected = adler32(expected, static_cast<const Bytef *>(out), static_cast<uInt>(outLength));
		}
		if (ReadBigEndian32(trailer) != expected) {
			return ZLIB_CHECKSUM;
		}
	}
	return ZLIB_OK;
}
