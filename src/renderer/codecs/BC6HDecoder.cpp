/*
 * Decodes BC6H blocks of 4x4 texels into RGBA half floats. BC6H_DecodeImage walks the blocks and
 * copies the texels that fall inside the image, while DecodeBlock handles one block. There the
 * mode picks a layout that scatters the header bits into endpoint fields; the endpoints are then
 * rebuilt from their deltas, widened to 16 bits and blended by each texel's index. The layouts are
 * written as text and parsed once, on first use; that parsed table is the only state kept between
 * blocks.
 */
#include "renderer/codecs/BC6HDecoder.h"

#include <cstddef>
#include <cstring>

namespace {

// Endpoint fields: the base (w) and the other three endpoints (x, y, z) per channel, and the
// partition.
enum field_t { RW, GW, BW, RX, GX, BX, RY, GY, BY, RZ, GZ, BZ, PARTITION, FIELD_COUNT };

// When transformed is set, the endpoints after the first are stored as signed differences from it,
// deltaBits wide per channel; otherwise they are full values of endpointBits.
struct modeInfo_t {
	int value;
	int modeBits;
	bool transformed;
	int regions;
	int endpointBits;
	int deltaBits[3];
	// The fields' bits in block order: "rw9:0" puts bits 0 to 9 of rw in rising positions,
	// "rw10:15" bits 15 down to 10.
	const char *layout;
};

// Looked up by value, not by position. Mode bits and layout bits together fill the header: mode 0
// has 2 + 80 = 82 bits, and mode 3 has 5 + 60 = 65.
const modeInfo_t modes[] = {
    {0, 2, true, 2, 10, {5, 5, 5},
     "gy4 by4 bz4 rw9:0 gw9:0 bw9:0 rx4:0 gz4 gy3:0 gx4:0 bz0 gz3:0 bx4:0 bz1 by3:0 ry4:0 bz2 rz4:0 bz3 d4:0"},
    {1, 2, true, 2, 7, {6, 6, 6},
     "gy5 gz4 gz5 rw6:0 bz0 bz1 by4 gw6:0 by5 bz2 gy4 bw6:0 bz3 bz5 bz4 rx5:0 gy3:0 gx5:0 gz3:0 bx5:0 by3:0 ry5:0 "
     "rz5:0 d4:0"},
    {2, 5, true, 2, 11, {5, 4, 4},
     "rw9:0 gw9:0 bw9:0 rx4:0 rw10 gy3:0 gx3:0 gw10 bz0 gz3:0 bx3:0 bw10 bz1 by3:0 ry4:0 bz2 rz4:0 bz3 d4:0"},
    {6, 5, true, 2, 11, {4, 5, 4},
     "rw9:0 gw9:0 bw9:0 rx3:0 rw10 gz4 gy3:0 gx4:0 gw10 gz3:0 bx3:0 bw10 bz1 by3:0 ry3:0 bz0 bz2 rz3:0 gy4 bz3 d4:0"},
    {10, 5, true, 2, 11, {4, 4, 5},
     "rw9:0 gw9:0 bw9:0 rx3:0 rw10 by4 gy3:0 gx3:0 gw10 bz0 gz3:0 bx4:0 bw10 by3:0 ry3:0 bz1 bz2 rz3:0 bz4 bz3 d4:0"},
    {14, 5, true, 2, 9, {5, 5, 5},
     "rw8:0 by4 gw8:0 gy4 bw8:0 bz4 rx4:0 gz4 gy3:0 gx4:0 bz0 gz3:0 bx4:0 bz1 by3:0 ry4:0 bz2 rz4:0 bz3 d4:0"},
    {18, 5, true, 2, 8, {6, 5, 5},
     "rw7:0 gz4 by4 gw7:0 bz2 gy4 bw7:0 bz3 bz4 rx5:0 gy3:0 gx4:0 bz0 gz3:0 bx4:0 bz1 by3:0 ry5:0 rz5:0 d4:0"},
    {22, 5, true, 2, 8, {5, 6, 5},
     "rw7:0 bz0 by4 gw7:0 gy5 gy4 bw7:0 gz5 bz4 rx4:0 gz4 gy3:0 gx5:0 gz3:0 bx4:0 bz1 by3:0 ry4:0 bz2 rz4:0 bz3 d4:0"},
    {26, 5, true, 2, 8, {5, 5, 6},
     "rw7:0 bz1 by4 gw7:0 by5 gy4 bw7:0 bz5 bz4 rx4:0 gz4 gy3:0 gx4:0 bz0 gz3:0 bx5:0 by3:0 ry4:0 bz2 rz4:0 bz3 d4:0"},
    {30, 5, false, 2, 6, {6, 6, 6},
     "rw5:0 gz4 bz0 bz1 by4 gw5:0 gy5 by5 bz2 gy4 bw5:0 gz5 bz3 bz5 bz4 rx5:0 gy3:0 gx5:0 gz3:0 bx5:0 by3:0 ry5:0 "
     "rz5:0 d4:0"},
    {3, 5, false, 1, 10, {10, 10, 10}, "rw9:0 gw9:0 bw9:0 rx9:0 gx9:0 bx9:0"},
    {7, 5, true, 1, 11, {9, 9, 9}, "rw9:0 gw9:0 bw9:0 rx8:0 rw10 gx8:0 gw10 bx8:0 bw10"},
    {11, 5, true, 1, 12, {8, 8, 8}, "rw9:0 gw9:0 bw9:0 rx7:0 rw10:11 gx7:0 gw10:11 bx7:0 bw10:11"},
    {15, 5, true, 1, 16, {4, 4, 4}, "rw9:0 gw9:0 bw9:0 rx3:0 rw10:15 gx3:0 gw10:15 bx3:0 bw10:15"},
};
constexpr int MODE_COUNT = int(sizeof(modes) / sizeof(modes[0]));

// Texel i's subset is bit i.
const uint16_t partitions[32] = {0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80,
                                 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000,
                                 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE,
                                 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C};
// The second subset's anchor texel, whose index has one bit fewer.
const uint8_t secondAnchors[32] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                   15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2};
// Shares of the second endpoint in 64ths: the first index gives one endpoint unmixed, the last
// gives the other.
const int weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// One bit of the block for each position after the mode bits: which field and which of its bits.
struct bitPlace_t {
	uint8_t field;
	uint8_t bit;
};

struct modeLayout_t {
	bitPlace_t places[82];
	int count;
};

// The result follows the order of field_t: "gy" is channel 1 of endpoint 2, so 2 * 3 + 1 = 7,
// which is GY.
int FieldOf(const char *name) {
	if (name[0] == 'd') {
		return PARTITION;
	}
	const int channel = name[0] == 'r' ? 0 : (name[0] == 'g' ? 1 : 2);
	const int endpoint = name[1] == 'w' ? 0 : (name[1] == 'x' ? 1 : (name[1] == 'y' ? 2 : 3));
	return endpoint * 3 + channel;
}

// Turns each token into one place per bit, in block order. "rw9:0" gives first 9 and last 0, hence
// ten places from bit 0 up; "rw10:15" gives six places from bit 15 down to 10; "bz4" gives one.
void ParseLayout(const char *text, modeLayout_t &layout) {
	layout.count = 0;
	const char *p = text;
	while (*p != '\0') {
		while (*p == ' ') {
			p++;
		}
		if (*p == '\0') {
			break;
		}
		const int field = FieldOf(p);
		// The partition's name is one letter, the endpoint names are two.
		p += field == PARTITION ? 1 : 2;
		int first = 0;
		while (*p >= '0' && *p <= '9') {
			first = first * 10 + (*p++ - '0');
		}
		int last = first;
		if (*p == ':') {
			p++;
			last = 0;
			while (*p >= '0' && *p <= '9') {
				last = last * 10 + (*p++ - '0');
			}
		}
		// "hi:lo" runs upwards from lo; "lo:hi" (reversed) runs down from hi.
		const int start = last;
		const int step = first >= last ? 1 : -1;
		const int n = (first >= last ? first - last : last - first) + 1;
		// The bound on count keeps a layout that is too long from writing past places.
		for (int i = 0; i < n && layout.count < 82; i++) {
			layout.places[layout.count].field = uint8_t(field);
			layout.places[layout.count].bit = uint8_t(start + i * step);
			layout.count++;
		}
	}
}

const modeLayout_t *Layouts() {
	static modeLayout_t layouts[MODE_COUNT];
	// A function-local static is initialised once, and C++ makes other threads wait for it, so no
	// caller sees a half-parsed table.
	static const bool parsed = [] {
		for (int i = 0; i < MODE_COUNT; i++) {
			ParseLayout(modes[i].layout, layouts[i]);
		}
		return true;
	}();
	(void)parsed;
	return layouts;
}

// Reads bits from the lowest of each byte upwards, and the first bit read becomes the lowest of
// the result. It does not check for the end of the block; the caller keeps within its 128 bits.
class bitReader_t {
public:
	explicit bitReader_t(const uint8_t *block) : bytes(block) {}
	int Read(int count) {
		int value = 0;
		for (int i = 0; i < count; i++, position++) {
			value |= ((bytes[position >> 3] >> (position & 7)) & 1) << i;
		}
		return value;
	}
	// Public because DecodeBlock sets it to jump to the texel indexes.
	int position = 0;

private:
	const uint8_t *bytes;
};

// Moves the field's top bit to bit 31 and shifts back, copying the sign: 5-bit 31 becomes -1, and
// 15 stays 15. Bits above the field are dropped; bits must be from 1 to 32.
int SignExtend(int value, int bits) {
	const int shift = 32 - bits;
	return int(uint32_t(value) << shift) >> shift;
}

// Widens an endpoint to 0..0xFFFF, or to -0x7FFF..0x7FFF when signed. The extremes are mapped
// exactly and the rest to the middle of their step: unsigned 10-bit 512 gives 32800, and 1023
// gives 0xFFFF.
int Unquantize(int value, int bits, bool isSigned) {
	if (!isSigned) {
		if (bits >= 15) {
			return value;
		}
		if (value == 0) {
			return 0;
		}
		if (value == (1 << bits) - 1) {
			return 0xFFFF;
		}
		return ((value << 16) + 0x8000) >> bits;
	}
	if (bits >= 16) {
		return value;
	}
	const bool negative = value < 0;
	int magnitude = negative ? -value : value;
	int result;
	if (magnitude == 0) {
		result = 0;
	} else if (magnitude >= (1 << (bits - 1)) - 1) {
		result = 0x7FFF;
	} else {
		result = ((magnitude << 15) + 0x4000) >> (bits - 1);
	}
	return negative ? -result : result;
}

// Scales the blended value to half-float bits. Both 0xFFFF unsigned and 0x7FFF signed end at
// 0x7BFF, the largest finite half, so no infinity or NaN comes out.
uint16_t FinishUnquantize(int value, bool isSigned) {
	if (!isSigned) {
		return uint16_t((value * 31) >> 6);
	}
	// The sign is the value's own, so a small negative value keeps it as negative zero.
	return value < 0 ? uint16_t(0x8000 | (((-value) * 31) >> 5)) : uint16_t((value * 31) >> 5);
}

void DecodeBlock(const uint8_t *block, bool isSigned, uint16_t texels[16][4]) {
	// Black with alpha 1.0 is written first, so the early return for a reserved mode leaves a
	// finished result.
	std::memset(texels, 0, sizeof(uint16_t) * 64);
	for (int i = 0; i < 16; i++) {
		texels[i][3] = 0x3C00;
	}
	bitReader_t bits(block);
	int modeValue = bits.Read(2);
	// Low bits 0 and 1 are complete two-bit modes; 2 and 3 announce three more bits. A first byte
	// of 0x0B reads 3, then 2, giving 3 | 2 << 2 = 11.
	if (modeValue >= 2) {
		modeValue |= bits.Read(3) << 2;
	}
	int m = 0;
	while (m < MODE_COUNT && modes[m].value != modeValue) {
		m++;
	}
	if (m == MODE_COUNT) {
		return; // a reserved mode
	}
	const modeInfo_t &mode = modes[m];
	const modeLayout_t &layout = Layouts()[m];
	int fields[FIELD_COUNT] = {};
	for (int i = 0; i < layout.count; i++) {
		fields[layout.places[i].field] |= bits.Read(1) << layout.places[i].bit;
	}
	const int endpoints = mode.regions * 2;
	int e[4][3];
	for (int k = 0; k < 4; k++) {
		for (int c = 0; c < 3; c++) {
			e[k][c] = fields[k * 3 + c];
		}
	}
	const int mask = (1 << mode.endpointBits) - 1;
	for (int c = 0; c < 3; c++) {
		// The base endpoint is extended before the loop below, which adds it to each delta.
		if (isSigned) {
			e[0][c] = SignExtend(e[0][c], mode.endpointBits);
		}
		for (int k = 1; k < endpoints; k++) {
			if (mode.transformed || isSigned) {
				e[k][c] = SignExtend(e[k][c], mode.transformed ? mode.deltaBits[c] : mode.endpointBits);
			}
			if (mode.transformed) {
				// The sum wraps within the endpoint width: with 10 bits, 1020 + 10 becomes 6.
				// Signed formats need the second extension because the mask removes the sign bits.
				e[k][c] = (e[0][c] + e[k][c]) & mask;
				if (isSigned) {
					e[k][c] = SignExtend(e[k][c], mode.endpointBits);
				}
			}
		}
	}
	int unq[4][3];
	for (int k = 0; k < endpoints; k++) {
		for (int c = 0; c < 3; c++) {
			unq[k][c] = Unquantize(e[k][c], mode.endpointBits, isSigned);
		}
	}
	const int partition = mode.regions == 2 ? fields[PARTITION] : 0;
	const int indexBits = mode.regions == 2 ? 3 : 4;
	// The indexes fill the rest of the 128 bits: 16 * 3 - 2 = 46 after bit 82 with two regions, 16
	// * 4 - 1 = 63 after bit 65 with one.
	bits.position = mode.regions == 2 ? 82 : 65;
	for (int i = 0; i < 16; i++) {
		// An anchor's top index bit is not stored and counts as zero. Reading it at full width
		// would shift all the indexes after it.
		const bool anchor = i == 0 || (mode.regions == 2 && i == secondAnchors[partition]);
		const int index = bits.Read(anchor ? indexBits - 1 : indexBits);
		const int subset = mode.regions == 2 ? (partitions[partition] >> i) & 1 : 0;
		const int weight = indexBits == 3 ? weights3[index] : weights4[index];
		for (int c = 0; c < 3; c++) {
			const int a = unq[subset * 2][c], b = unq[subset * 2 + 1][c];
			// Blends with rounding before the final scaling: a = 100, b = 164 and weight 9 give
			// (5500 + 1476 + 32) >> 6 = 109.
			texels[i][c] = FinishUnquantize(((64 - weight) * a + weight * b + 32) >> 6, isSigned);
		}
	}
}

} // namespace

void BC6H_DecodeImage(const uint8_t *blocks, bool isSigned, uint16_t *rgba16fOut, int width, int height) {
	if (blocks == nullptr || rgba16fOut == nullptr || width <= 0 || height <= 0) {
		return;
	}
	// Rounded up, so a width of 6 takes two blocks, and the x bound below drops the last two
	// columns of the second.
	const int across = (width + 3) / 4, down = (height + 3) / 4;
	for (int by = 0; by < down; by++) {
		for (int bx = 0; bx < across; bx++) {
			uint16_t texels[16][4];
			// The size_t cast comes first, so the block index is not computed in int.
			DecodeBlock(blocks + (size_t(by) * across + bx) * 16, isSigned, texels);
			for (int y = 0; y < 4 && by * 4 + y < height; y++) {
				for (int x = 0; x < 4 && bx * 4 + x < width; x++) {
					uint16_t *out = rgba16fOut + ((size_t(by) * 4 + y) * size_t(width) + size_t(bx) * 4 + x) * 4;
					std::memcpy(out, texels[y * 4 + x], sizeof(uint16_t) * 4);
				}
			}
		}
	}
}
