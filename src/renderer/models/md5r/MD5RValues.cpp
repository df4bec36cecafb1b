/*
 * Converts single integer tokens of vertex data into float components, and floats into integer
 * words, without keeping any state. The type code picks the path: two halves, four bytes, three
 * packed-decimal fields or one scalar. A reader asks how many components a token carries, then
 * calls the packed decoder for more than one and the scalar decoder for one. Normalised types
 * share one scaling helper, so they round alike.
 */
#include "renderer/models/md5r/MD5RValues.h"

#include <cmath>
#include <cstring>

namespace {

// These values must match the codes in dataTypeNames, since a format stores the code found there.
// The decimal types are handled as one range, so only its two ends are named.
enum valuesTypeCode_t {
	VALUES_TYPE_FLOAT = 0x80,
	VALUES_TYPE_FLOAT16 = 0x10000,
	VALUES_TYPE_INT = 0,
	VALUES_TYPE_UINT = 0x10001,
	VALUES_TYPE_INTN = 0x10002,
	VALUES_TYPE_UINTN = 0x10003,
	VALUES_TYPE_COLOR = 0x10004,
	VALUES_TYPE_UBYTE = 0x10005,
	VALUES_TYPE_BYTE = 0x10006,
	VALUES_TYPE_UBYTEN = 0x10007,
	VALUES_TYPE_BYTEN = 0x10008,
	VALUES_TYPE_SHORT = 0x10009,
	VALUES_TYPE_USHORT = 0x1000a,
	VALUES_TYPE_SHORTN = 0x1000b,
	VALUES_TYPE_USHORTN = 0x1000c,
	VALUES_TYPE_FIRST_DEC = 0x1000d, // UDec_10_10_10
	VALUES_TYPE_LAST_DEC = 0x10018   // DEC_11_11_10N
};

// The three fields of a packed-decimal type: widths and bit positions, most significant first.
struct valuesDecLayout_t {
	int width[3];
	int shift[3];
};

// Indexed by the type's offset from the first decimal code, divided by four. The first layout
// fills 30 bits and its top two are ignored; the other two fill all 32.
const valuesDecLayout_t valuesDecLayouts[3] = {
	{{10, 10, 10}, {20, 10, 0}},
	{{10, 11, 11}, {22, 11, 0}},
	{{11, 11, 10}, {21, 10, 0}},
};

// Scales in double precision, stored as float, as every normalised type does.
float ValuesScaled(double value, double range) {
	// Nothing is clamped: the lowest "ShortN", -32768, gives about -1.00003 rather than -1.
	return static_cast<float>(value * (1.0 / range));
}

// Two's complement by hand: with width 10, field 0x3FF gives 1023 - 1024 = -1 and 0x200 gives
// -512.
double ValuesSignedField(uint32_t field, int width) {
	const uint32_t top = 1u << (width - 1);
	return (field & top) != 0 ? static_cast<double>(field) - static_cast<double>(1u << width) : static_cast<double>(field);
}

} // namespace

int R_MD5R_ComponentsPerToken(int type) {
	switch (type) {
		case VALUES_TYPE_FLOAT16:
		case VALUES_TYPE_SHORT:
		case VALUES_TYPE_USHORT:
		case VALUES_TYPE_SHORTN:
		case VALUES_TYPE_USHORTN:
			return 2;
		case VALUES_TYPE_COLOR:
		case VALUES_TYPE_UBYTE:
		case VALUES_TYPE_BYTE:
		case VALUES_TYPE_UBYTEN:
		case VALUES_TYPE_BYTEN:
			return 4;
		default:
			return type >= VALUES_TYPE_FIRST_DEC && type <= VALUES_TYPE_LAST_DEC ? 3 : 1;
	}
}

bool R_MD5R_IsPackedType(int type) {
	return R_MD5R_ComponentsPerToken(type) > 1;
}

float R_MD5R_HalfToFloat(uint16_t half) {
	const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
	const uint32_t exponent = (half >> 10) & 0x1fu;
	const uint32_t mantissa = half & 0x3ffu;
	uint32_t bits;
	if (exponent == 0x1f) {
		// Infinity, or a NaN that keeps its payload.
		bits = sign | 0x7f800000u | (mantissa << 13);
	} else if (exponent != 0) {
		// Rebiases the exponent from 15 to 127, hence 112. 0x3C00 has exponent 15, which becomes
		// 127, and decodes to 1.0.
		bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
	} else {
		// Zero or a subnormal: exact as a float, 2^-24 per step.
		const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
		// Negating the float keeps the sign of zero, so 0x8000 gives -0.0.
		return sign != 0 ? -magnitude : magnitude;
	}
	float f;
	std::memcpy(&f, &bits, sizeof(f));
	return f;
}

bool R_MD5R_DecodePackedWord(int type, uint32_t word, float out[4]) {
	switch (type) {
		case VALUES_TYPE_FLOAT16:
			// Two-component words hold the first component in the high half: 0x3C000000 gives 1.0
			// and 0.0.
			out[0] = R_MD5R_HalfToFloat(static_cast<uint16_t>(word >> 16));
			out[1] = R_MD5R_HalfToFloat(static_cast<uint16_t>(word & 0xffffu));
			return true;
		case VALUES_TYPE_SHORT:
		case VALUES_TYPE_USHORT:
		case VALUES_TYPE_SHORTN:
		case VALUES_TYPE_USHORTN:
			for (int i = 0; i < 2; i++) {
				const uint16_t half = static_cast<uint16_t>(i == 0 ? word >> 16 : word & 0xffffu);
				const double s = static_cast<int16_t>(half);
				const double u = half;
				switch (type) {
					case VALUES_TYPE_SHORT: out[i] = static_cast<float>(s); break;
					case VALUES_TYPE_USHORT: out[i] = static_cast<float>(u); break;
					case VALUES_TYPE_SHORTN: out[i] = ValuesScaled(s, 32767.0); break;
					default: out[i] = ValuesScaled(u, 65535.0); break;
				}
			}
			return true;
		case VALUES_TYPE_COLOR:
		case VALUES_TYPE_UBYTE:
		case VALUES_TYPE_BYTE:
		case VALUES_TYPE_UBYTEN:
		case VALUES_TYPE_BYTEN:
			for (int i = 0; i < 4; i++) {
				// Byte types run the other way, lowest byte first: 0x04030201 as "UByte" gives 1,
				// 2, 3, 4.
				const uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
				const double s = static_cast<int8_t>(byte);
				const double u = byte;
				switch (type) {
					case VALUES_TYPE_BYTE: out[i] = static_cast<float>(s); break;
					case VALUES_TYPE_UBYTEN: out[i] = ValuesScaled(u, 255.0); break;
					case VALUES_TYPE_BYTEN: out[i] = ValuesScaled(s, 127.0); break;
					// "Color" shares this case with "UByte", so its components stay in 0 to 255
					// unscaled.
					default: out[i] = static_cast<float>(u); break;
				}
			}
			return true;
		default:
			break;
	}
	if (type < VALUES_TYPE_FIRST_DEC || type > VALUES_TYPE_LAST_DEC) {
		return false;
	}
	// Four codes per layout: unsigned, signed, unsigned normalised, signed normalised.
	const int index = type - VALUES_TYPE_FIRST_DEC;
	// Code 0x10014 has offset 7: layout 7 / 4 = 1, the 10/11/11 one, and remainder 3, signed and
	// normalised.
	const valuesDecLayout_t &layout = valuesDecLayouts[index / 4];
	const bool isSigned = (index % 4) == 1 || (index % 4) == 3;
	const bool normalised = (index % 4) >= 2;
	for (int i = 0; i < 3; i++) {
		const int width = layout.width[i];
		const uint32_t field = (word >> layout.shift[i]) & ((1u << width) - 1u);
		const double value = isSigned ? ValuesSignedField(field, width) : static_cast<double>(field);
		if (!normalised) {
			out[i] = static_cast<float>(value);
		} else {
			// A signed field gives one bit to the sign, so width 10 scales by 511 when signed and
			// by 1023 when unsigned.
			const double range = static_cast<double>((1u << (isSigned ? width - 1 : width)) - 1u);
			out[i] = ValuesScaled(value, range);
		}
	}
	return true;
}

float R_MD5R_DecodeScalarWord(int type, uint32_t word) {
	switch (type) {
		case VALUES_TYPE_UINT: return static_cast<float>(word);
		case VALUES_TYPE_INTN: return ValuesScaled(static_cast<int32_t>(word), 2147483647.0);
		case VALUES_TYPE_UINTN: return ValuesScaled(word, 4294967295.0);
		default: return static_cast<float>(static_cast<int32_t>(word));
	}
}

uint32_t R_MD5R_FloatToWord(float value) {
	if (!std::isfinite(value)) {
		return 0;
	}
	// Clamped in double because a float cannot hold 2147483647 exactly, and before the cast
	// because converting an out-of-range value is undefined. 3e9 gives 2147483647; -1.5 gives -1,
	// stored as 0xFFFFFFFF.
	const double clamped = std::fmax(-2147483648.0, std::fmin(2147483647.0, static_cast<double>(value)));
	return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}
