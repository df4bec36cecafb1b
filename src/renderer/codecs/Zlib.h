#pragma once

/*
==============================================================
	zlib-format streams (RFC 1950 around RFC 1951 data) for the image
	codecs and the demo blocks.
==============================================================
*/

// Results of Zlib_Inflate.
enum zlibResult_t {
	ZLIB_OK = 0,
	ZLIB_CUT_SHORT = 2,         // the input ends inside the stream
	ZLIB_CORRUPT = 3,           // bad header or data, or more output than asked for
	ZLIB_CHECKSUM = 4,          // the Adler-32 trailer does not match
	ZLIB_ENDS_EARLY = 5,        // the stream ends before the output is full
	ZLIB_NEEDS_DICTIONARY = 6   // the stream names a preset dictionary
};

// The most bytes Zlib_Compress writes for length input bytes.
int Zlib_CompressBound(int length);
// Writes one complete stream into out (at least Zlib_CompressBound(length) bytes) and returns its
// length; 0 when length is negative or above 2147418112. Levels above 9 act as 9, negative ones as 6.
int Zlib_Compress(const void *data, int length, void *out, int level);
// ZLIB_OK only when exactly outLength bytes result from one whole stream (and, when asked, its
// Adler-32 matches); otherwise one of the codes above.
int Zlib_Inflate(const void *data, int length, void *out, int outLength, bool verifyAdler32);
