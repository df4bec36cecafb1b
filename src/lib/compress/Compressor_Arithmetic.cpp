#include "lib/compress/Compressor.h"

/*
==============================================================
	kaCompressor_Arithmetic: 16-bit integer arithmetic coding of bytes with
	an adaptive frequency model. Every 16384 bytes the coder is flushed and
	a marker byte 0xFF follows the zero padding, so the decoder can
	resynchronise at the block boundary.
==============================================================
*/

void kaCompressor_Arithmetic::Init(kaFile *f, bool compress_, int bits) {
	kaCompressor_BitStream::Init(f, compress_, bits);
	symbolCount = 0;
	corrupt = false;
	InitModel();
	InitCoder();
	code = 0;
}

void kaCompressor_Arithmetic::InitModel() {
	for (int i = 0; i <= AC_NUM_SYMBOLS; i++) {
		cumulative[i] = static_cast<uint32_t>(i);
	}
}

void kaCompressor_Arithmetic::UpdateModel(int symbol) {
	for (int i = symbol + 1; i <= AC_NUM_SYMBOLS; i++) {
		cumulative[i]++;
	}
}

void kaCompressor_Arithmetic::InitCoder() {
	low = 0;
	high = AC_HIGH_INIT;
	underflowBits = 0;
}

void kaCompressor_Arithmetic::PutBitWithUnderflow(int bit) {
	WriteBits(static_cast<uint32_t>(bit), 1);
	for (; underflowBits > 0; underflowBits--) {
		WriteBits(static_cast<uint32_t>(bit ^ 1), 1);
	}
}

void kaCompressor_Arithmetic::EncodeSymbol(int symbol) {
	const uint32_t scale = cumulative[AC_NUM_SYMBOLS];
	const uint32_t range = high - low + 1;
	high = (low + range * cumulative[symbol + 1] / scale - 1) & 0xffff;
	low = (low + range * cumulative[symbol] / scale) & 0xffff;
	while (true) {
		if (((low ^ high) & AC_MSB_MASK) == 0) {
			PutBitWithUnderflow(static_cast<int>(high >> AC_MSB_SHIFT) & 1);
		} else if ((low & AC_MSB2_MASK) != 0 && (high & AC_MSB2_MASK) == 0) {
			underflowBits++;
			low &= ~AC_MSB2_MASK;
			high |= AC_MSB2_MASK;
		} else {
			break;
		}
		low = (low << 1) & 0xffff;
		high = ((high << 1) | 1) & 0xffff;
	}
	UpdateModel(symbol);
}

void kaCompressor_Arithmetic::FlushEncoder() {
	const int bit = static_cast<int>(low >> AC_MSB2_SHIFT) & 1;
	WriteBits(static_cast<uint32_t>(bit), 1);
	for (int i = 0; i <= underflowBits; i++) {
		WriteBits(static_cast<uint32_t>(bit ^ 1), 1);
	}
	underflowBits = 0;
}

int kaCompressor_Arithmetic::Write(const void *inData_, int inLength_) {
	if (!compress || inLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitCompress(inData_, inLength_);
	for (int i = 0; i < inLength_; i++) {
		if (symbolCount % AC_BLOCK_SIZE == 0) {
			if (symbolCount != 0) {
				FlushEncoder();
				WriteBits(0, 15);
				if (outBit != 0) {
					WriteBits(0, 8 - outBit);
				}
				WriteBits(0xff, 8);
			}
			InitModel();
			InitCoder();
		}
		// The byte's bits, least significant first, regroup into the byte itself.
		EncodeSymbol(static_cast<int>(ReadBits(AC_WORD_LENGTH)));
		symbolCount++;
	}
	return inLength_;
}

void kaCompressor_Arithmetic::FinishCompress() {
	if (!compress || file == nullptr) {
		return;
	}
	if (symbolCount > 0) {
		FlushEncoder();
	}
	kaCompressor_BitStream::FinishCompress();
}

void kaCompressor_Arithmetic::StartDecoding() {
	InitModel();
	InitCoder();
	code = 0;
	for (int i = 0; i < AC_NUM_BITS; i++) {
		code = (code << 1) | ReadBits(1);
	}
}

int kaCompressor_Arithmetic::DecodeSymbol() {
	// A damaged stream can leave the code outside the interval; no symbol then holds the count.
	if (code < low || code > high) {
		return -1;
	}
	const uint32_t scale = cumulative[AC_NUM_SYMBOLS];
	const uint32_t range = high - low + 1;
	const uint32_t count = ((code - low + 1) * scale - 1) / range;
	// The largest symbol whose low bound does not pass the count.
	int lo = 0;
	int hi = AC_NUM_SYMBOLS - 1;
	while (lo < hi) {
		const int mid = (lo + hi + 1) >> 1;
		if (cumulative[mid] <= count) {
			lo = mid;
		} else {
			hi = mid - 1;
		}
	}
	const int symbol = lo;

	high = (low + range * cumulative[symbol + 1] / scale - 1) & 0xffff;
	low = (low + range * cumulative[symbol] / scale) & 0xffff;
	while (true) {
		if (((low ^ high) & AC_MSB_MASK) == 0) {
			// shift below
		} else if ((low & AC_MSB2_MASK) != 0 && (high & AC_MSB2_MASK) == 0) {
			code ^= AC_MSB2_MASK;
			low &= ~AC_MSB2_MASK;
			high |= AC_MSB2_MASK;
		} else {
			break;
		}
		low = (low << 1) & 0xffff;
		high = ((high << 1) | 1) & 0xffff;
		code = ((code << 1) | ReadBits(1)) & 0xffff;
	}
	UpdateModel(symbol);
	return symbol;
}

int kaCompressor_Arithmetic::Read(void *outData_, int outLength_) {
	if (compress || outLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitDecompress(outData_, outLength_);
	while (outByte < outLength && inLength >= 0) {
		if (symbolCount % AC_BLOCK_SIZE == 0 && !corrupt) {
			if (symbolCount != 0) {
				// Skip the padding up to and including the marker byte; an exhausted stream
				// holds no marker, so the search ends there instead of spinning on stale bytes.
				inBit = 0;
				while (ReadBits(8) == 0 && inLength > 0) {
				}
			}
			StartDecoding();
		}
		int symbol = corrupt ? -1 : DecodeSymbol();
		if (symbol < 0) {
			if (!corrupt) {
				corrupt = true;
				kaLib::Warning("kaCompressor_Arithmetic: corrupt stream");
			}
			symbol = 0;
		}
		WriteBits(static_cast<uint32_t>(symbol), AC_WORD_LENGTH);
		symbolCount++;
	}
	return outByte;
}
