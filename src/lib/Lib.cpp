/*
 * Holds the library's shared services: start-up and shutdown, reporting, assertions, byte order
 * and colour packing. Reports go to the engine's common object when it is set; without it plain
 * prints are dropped, while warnings and errors go to stderr. Swap_Init, the first step of
 * kaLib::Init, fills the function pointers behind the Big and sixtet calls, so none of those may
 * be used earlier. The colour functions keep no state and need no such set-up.
 */
#include "lib/Lib.h"

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/dict/Dict.h"
#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "lib/strings/VaFormat.h"
#include "lib/math/Math.h"
#include "lib/math/Polynomial.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD.h"
#include "platform/Sys.h"

// These start as null and are tested before use here, since reports and assertions can come before
// an engine is connected.
kaSys *kaLib::sys = nullptr;
kaCommon *kaLib::common = nullptr;
kaCVarSystem *kaLib::cvarSystem = nullptr;
kaFileSystem *kaLib::fileSystem = nullptr;
int kaLib::frameNumber = 0;

// The heap is prepared before strings, and strings before dictionaries; ShutDown takes these three
// down in the opposite order, with the heap last.
void kaLib::Init() {
	Swap_Init();
	Mem_Init();
	kaStr::InitMemory();
	kaSIMD::Init();
	kaMath::Init();
	kaPolynomial::Test();
	kaDict::Init();
}

void kaLib::ShutDown() {
	kaDict::Shutdown();
	kaStr::ShutdownMemory();
	kaSIMD::Shutdown();
	Mem_Shutdown();
}

/*
==============================================================
	Reporting
==============================================================
*/

namespace {

const int LIB_MESSAGE_SIZE = 1024;

// Without an engine to report to (early start-up, tools) the text still reaches a person.
void ReportWithoutCommon(const char *kind, const char *text) {
	std::fprintf(stderr, "%s%s\n", kind, text);
	std::fflush(stderr);
}

} // namespace

void kaLib::Printf(const char *fmt, ...) {
	if (common == nullptr) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	common->VPrintf(fmt, args);
	va_end(args);
}

// The test stops only the output. The arguments are evaluated at the call either way.
void kaLib::PrintfIf(bool test, const char *fmt, ...) {
	if (!test || common == nullptr) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	common->VPrintf(fmt, args);
	va_end(args);
}


void kaLib::Warning(const char *fmt, ...) {
	KA_VA_FORMAT(text, LIB_MESSAGE_SIZE, fmt);
	if (common == nullptr) {
		ReportWithoutCommon("WARNING: ", text);
		return;
	}
	// The finished text goes through "%s", so a percent sign that came in with an argument is not
	// read as a format again.
	common->Warning("%s", text);
}

void kaLib::WarningIf(bool test, const char *fmt, ...) {
	if (!test) {
		return;
	}
	KA_VA_FORMAT(text, LIB_MESSAGE_SIZE, fmt);
	if (common == nullptr) {
		ReportWithoutCommon("WARNING: ", text);
		return;
	}
	common->Warning("%s", text);
}

namespace {
// Read by the common object's Error, which throws instead of reporting while it is set.
thread_local int libRecoverableErrorDepth = 0;
} // namespace

// Marks a scope on the current thread in which library errors can be recovered from. Scopes nest
// by counting: with two alive the depth is 2, and the end of the inner one leaves 1, so Active
// still holds. Other threads are not affected.
kaRecoverableLibErrors::kaRecoverableLibErrors() {
	libRecoverableErrorDepth++;
}

kaRecoverableLibErrors::~kaRecoverableLibErrors() {
	libRecoverableErrorDepth--;
}

bool kaRecoverableLibErrors::Active() {
	return libRecoverableErrorDepth > 0;
}

// Never returns normally: it aborts, or leaves by whatever the common object's Error does, such as
// throwing inside a recoverable scope. Without a common object it aborts even within such a scope,
// as the depth is not consulted here.
void kaLib::Error(const char *fmt, ...) {
	KA_VA_FORMAT(text, LIB_MESSAGE_SIZE, fmt);
	if (common == nullptr) {
		ReportWithoutCommon("ERROR: ", text);
		std::abort();
	}
	common->Error("%s", text);
	std::abort(); // a common object whose Error returned breaks every caller's assumption
}

void kaLib::FatalError(const char *fmt, ...) {
	KA_VA_FORMAT(text, LIB_MESSAGE_SIZE, fmt);
	if (common == nullptr) {
		ReportWithoutCommon("FATAL: ", text);
		std::abort();
	}
	common->FatalError("%s", text);
	std::abort();
}

int kaLib::SizeToInt(uint64_t size, const char *context) {
	// 2147483647 still passes and 2147483648 is an error. The cast below relies on Error not
	// returning. A null context is replaced by this function's own name.
	if (size > 2147483647u) {
		Error("%s: size exceeds the supported 32-bit range", context != nullptr ? context : "kaLib::SizeToInt");
	}
	return static_cast<int>(size);
}

namespace {

// Reads TracerPid from /proc: a debugger is attached when it is not 0.
bool DebuggerAttached() {
	FILE *f = std::fopen("/proc/self/status", "r");
	// If the status cannot be read, no debugger is assumed, so AssertFailed raises no signal.
	if (f == nullptr) {
		return false;
	}
	char line[256];
	bool attached = false;
	while (std::fgets(line, sizeof(line), f) != nullptr) {
		// The 10 is the length of "TracerPid:"; atoi skips the white space behind it. A value of 0
		// means nobody is tracing, any other is the tracer's process id.
		if (std::strncmp(line, "TracerPid:", 10) == 0) {
			attached = std::atoi(line + 10) != 0;
			break;
		}
	}
	std::fclose(f);
	return attached;
}

} // namespace

// Reports to whichever of the two objects exist and then returns, so without a debugger the
// program runs on past the failed assertion. Callers cannot rely on it to stop bad state.
void AssertFailed(const char *file, int line, const char *expression) {
	if (kaLib::sys != nullptr) {
		kaLib::sys->DebugPrintf("\n\nASSERTION FAILED!\n%s(%d): '%s'\n", file, line, expression);
	}
	if (kaLib::common != nullptr) {
		kaLib::common->Warning("ASSERTION FAILED! %s(%d): '%s'", file, line, expression);
	}
	// SIGTRAP with nobody to catch it would kill the process: only stop when a debugger watches.
	if (DebuggerAttached()) {
		std::raise(SIGTRAP);
	}
}

/*
==============================================================
	Byte order
==============================================================
*/

namespace {
// Null until Swap_Init runs. The public functions below call through them without a test, so
// kaLib::Init has to come first.
short (*_BigShort)(short l) = nullptr;
int (*_BigLong)(int l) = nullptr;
float (*_BigFloat)(float l) = nullptr;
void (*_BigRevBytes)(void *bp, int elsize, int elcount) = nullptr;
void (*_SixtetsForInt)(unsigned char *out, int src) = nullptr;
int (*_IntForSixtets)(unsigned char *in) = nullptr;
} // namespace

short BigShort(short l) {
	return _BigShort(l);
}

// The Little functions hand their value back unchanged, as the host is taken to be little-endian.
// They do not depend on Swap_Init.
short LittleShort(short l) {
	return l;
}

int BigLong(int l) {
	return _BigLong(l);
}

int LittleLong(int l) {
	return l;
}

float BigFloat(float l) {
	return _BigFloat(l);
}

float LittleFloat(float l) {
	return l;
}

void BigRevBytes(void *bp, int elsize, int elcount) {
	_BigRevBytes(bp, elsize, elcount);
}

void LittleRevBytes(void *, int, int) {
}

void SixtetsForInt(unsigned char *out, int src) {
	_SixtetsForInt(out, src);
}

int IntForSixtets(unsigned char *in) {
	return _IntForSixtets(in);
}

// Installs the swapping versions without probing the machine; Swap_IsBigEndian gives the matching
// fixed answer. A big-endian host would need both changed, along with the Little functions.
void Swap_Init() {
	_BigShort = ShortSwap;
	_BigLong = LongSwap;
	_BigFloat = FloatSwap;
	_BigRevBytes = RevBytesSwap;
	_SixtetsForInt = SixtetsForIntLittle;
	_IntForSixtets = IntForSixtetsLittle;
}

bool Swap_IsBigEndian() {
	return false;
}

short ShortSwap(short l) {
	// Works on the unsigned value so that the right shift brings in zeros instead of copies of the
	// sign bit. 0x1234 becomes 0x3412.
	const uint16_t u = static_cast<uint16_t>(l);
	return static_cast<short>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

short ShortNoSwap(short l) {
	return l;
}

int LongSwap(int l) {
	return static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(l)));
}

int LongNoSwap(int l) {
	return l;
}

float FloatSwap(float f) {
	// Swaps the bit pattern, not the number. The result generally has no numeric meaning until it
	// is stored as bytes or swapped back.
	return std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(f)));
}

float FloatNoSwap(float f) {
	return f;
}

// Reverses the bytes within each element in place and leaves the order of elements alone. The
// buffer must hold elsize * elcount bytes; a count of 0 or less changes nothing.
void RevBytesSwap(void *bp, int elsize, int elcount) {
	unsigned char *p = static_cast<unsigned char *>(bp);
	if (elsize == 2) {
		for (int i = 0; i < elcount; i++, p += 2) {
			const unsigned char t = p[0];
			p[0] = p[1];
			p[1] = t;
		}
		return;
	}
	for (int i = 0; i < elcount; i++, p += elsize) {
		unsigned char *lo = p;
		unsigned char *hi = p + elsize - 1;
		// The two ends move inward until they meet, so a middle byte stays where it is and
		// elements of one byte are unchanged. 11 22 33 44 becomes 44 33 22 11.
		while (lo < hi) {
			const unsigned char t = *lo;
			*lo++ = *hi;
			*hi-- = t;
		}
	}
}

void RevBytesNoSwap(void *, int, int) {
}

// Splits the low three bytes, lowest first, into four six-bit values in the order Base64 uses; the
// top byte is dropped. 0x6E614D holds the bytes 4D 61 6E and gives 19, 22, 5, 46.
void SixtetsForIntLittle(unsigned char *out, int src) {
	const uint32_t v = static_cast<uint32_t>(src);
	const unsigned b0 = v & 0xFF;
	const unsigned b1 = (v >> 8) & 0xFF;
	const unsigned b2 = (v >> 16) & 0xFF;
	out[0] = static_cast<unsigned char>(b0 >> 2);
	out[1] = static_cast<unsigned char>(((b0 & 3) << 4) | (b1 >> 4));
	out[2] = static_cast<unsigned char>(((b1 & 15) << 2) | (b2 >> 6));
	out[3] = static_cast<unsigned char>(b2 & 63);
}

// Cuts the same 24 bits from the lowest end upward, which is a different layout: 1 gives 1, 0, 0,
// 0 here but 0, 16, 0, 0 in the little version. Each must be read back by its own counterpart.
void SixtetsForIntBig(unsigned char *out, int src) {
	const uint32_t v = static_cast<uint32_t>(src);
	for (int i = 0; i < 4; i++) {
		out[i] = static_cast<unsigned char>((v >> (6 * i)) & 63);
	}
}

// Undoes SixtetsForIntLittle for inputs from 0 to 63. The masks drop bits that the shifts push
// past a byte. The top byte of the result is 0, so -1 comes back as 0xFFFFFF.
int IntForSixtetsLittle(unsigned char *in) {
	const unsigned b0 = ((in[0] << 2) | ((in[1] >> 4) & 3)) & 0xFF;
	const unsigned b1 = ((in[1] << 4) | ((in[2] >> 2) & 15)) & 0xFF;
	const unsigned b2 = ((in[2] << 6) | in[3]) & 0xFF;
	return static_cast<int>(b0 | (b1 << 8) | (b2 << 16));
}

// The parts are added, so an input above 63 would carry into its neighbour.
int IntForSixtetsBig(unsigned char *in) {
	return static_cast<int>(in[0] + (static_cast<unsigned>(in[1]) << 6) + (static_cast<unsigned>(in[2]) << 12) +
	                        (static_cast<unsigned>(in[3]) << 18));
}

/*
==============================================================
	Colours
==============================================================
*/

kaVec4 colorBlack(0.00f, 0.00f, 0.00f, 1.00f);
// These colours are red, green, blue and alpha, and are not const: a write to one changes it for
// every user.
kaVec4 colorWhite(1.00f, 1.00f, 1.00f, 1.00f);
kaVec4 colorRed(1.00f, 0.00f, 0.00f, 1.00f);
kaVec4 colorGreen(0.00f, 1.00f, 0.00f, 1.00f);
kaVec4 colorBlue(0.00f, 0.00f, 1.00f, 1.00f);
kaVec4 colorYellow(1.00f, 1.00f, 0.00f, 1.00f);
kaVec4 colorMagenta(1.00f, 0.00f, 1.00f, 1.00f);
kaVec4 colorCyan(0.00f, 1.00f, 1.00f, 1.00f);
kaVec4 colorOrange(1.00f, 0.50f, 0.00f, 1.00f);
kaVec4 colorPurple(0.60f, 0.00f, 0.60f, 1.00f);
kaVec4 colorPink(0.73f, 0.40f, 0.48f, 1.00f);
kaVec4 colorBrown(0.40f, 0.35f, 0.08f, 1.00f);
kaVec4 colorLtGrey(0.75f, 0.75f, 0.75f, 1.00f);
kaVec4 colorMdGrey(0.50f, 0.50f, 0.50f, 1.00f);
kaVec4 colorDkGrey(0.25f, 0.25f, 0.25f, 1.00f);

namespace {
// The quarter steps of the hue circle, by exact bit pattern.
constexpr float HUE_T = std::bit_cast<float>(0x3E8930BEu); // 0.26795
// To the digits given this is 1 - HUE_T, which makes the rising and falling ramps of the table
// mirror each other.
constexpr float HUE_U = std::bit_cast<float>(0x3F3B67A1u); // 0.73205
} // namespace

// Looked up by position, so inserting an entry shifts the meaning of all later ones. Entries 11 to
// 34 walk the hue circle from red through yellow, green, cyan, blue and magenta, four entries to
// each sixth; a component climbs through 0, HUE_T, 0.5, HUE_U and 1 while the others hold still.
// COLOR_TABLE_SIZE has to cover all 37.
kaVec4 g_color_table[COLOR_TABLE_SIZE] = {
	kaVec4(0.0f, 0.0f, 0.0f, 1.0f),     // 0
	kaVec4(1.0f, 0.0f, 0.0f, 1.0f),     // 1
	kaVec4(0.0f, 1.0f, 0.0f, 1.0f),     // 2
	kaVec4(1.0f, 1.0f, 0.0f, 1.0f),     // 3
	kaVec4(0.2f, 0.6f, 1.0f, 1.0f),     // 4
	kaVec4(0.0f, 1.0f, 1.0f, 1.0f),     // 5
	kaVec4(1.0f, 0.0f, 1.0f, 1.0f),     // 6
	kaVec4(1.0f, 1.0f, 1.0f, 1.0f),     // 7
	kaVec4(0.5f, 0.5f, 0.5f, 1.0f),     // 8
	kaVec4(0.0f, 0.0f, 0.0f, 1.0f),     // 9
	kaVec4(0.94f, 0.62f, 0.05f, 1.0f),  // 10
	kaVec4(1.0f, 0.0f, 0.0f, 1.0f),     // 11
	kaVec4(1.0f, HUE_T, 0.0f, 1.0f),    // 12
	kaVec4(1.0f, 0.5f, 0.0f, 1.0f),     // 13
	kaVec4(1.0f, HUE_U, 0.0f, 1.0f),    // 14
	kaVec4(1.0f, 1.0f, 0.0f, 1.0f),     // 15
	kaVec4(HUE_U, 1.0f, 0.0f, 1.0f),    // 16
	kaVec4(0.5f, 1.0f, 0.0f, 1.0f),     // 17
	kaVec4(HUE_T, 1.0f, 0.0f, 1.0f),    // 18
	kaVec4(0.0f, 1.0f, 0.0f, 1.0f),     // 19
	kaVec4(0.0f, 1.0f, HUE_T, 1.0f),    // 20
	kaVec4(0.0f, 1.0f, 0.5f, 1.0f),     // 21
	kaVec4(0.0f, 1.0f, HUE_U, 1.0f),    // 22
	kaVec4(0.0f, 1.0f, 1.0f, 1.0f),     // 23
	kaVec4(0.0f, HUE_U, 1.0f, 1.0f),    // 24
	kaVec4(0.0f, 0.5f, 1.0f, 1.0f),     // 25
	kaVec4(0.0f, HUE_T, 1.0f, 1.0f),    // 26
	kaVec4(0.0f, 0.0f, 1.0f, 1.0f),     // 27
	kaVec4(HUE_T, 0.0f, 1.0f, 1.0f),    // 28
	kaVec4(0.5f, 0.0f, 1.0f, 1.0f),     // 29
	kaVec4(HUE_U, 0.0f, 1.0f, 1.0f),    // 30
	kaVec4(1.0f, 0.0f, 1.0f, 1.0f),     // 31
	kaVec4(1.0f, 0.0f, HUE_U, 1.0f),    // 32
	kaVec4(1.0f, 0.0f, 0.5f, 1.0f),     // 33
	kaVec4(1.0f, 0.0f, HUE_T, 1.0f),    // 34
	kaVec4(1.0f, 1.0f, 1.0f, 1.0f),     // 35
	kaVec4(0.5f, 0.5f, 0.5f, 1.0f),     // 36
};

namespace {

// Truncates c * 255 and keeps the low byte; negative components (and -0) give 0. Products the
// hardware cannot convert (NaN, 2^31 and up) also give 0 rather than undefined behaviour.
unsigned int ColorByte(float c) {
	if (std::signbit(c)) {
		return 0;
	}
	const float scaled = c * 255.0f;
	// Written as a negated comparison because every comparison with NaN is false, so NaN takes
	// this branch as well.
	if (!(scaled < 2147483648.0f)) {
		return 0;
	}
	// Truncates without clamping: 0.5 gives 127 and 1.0 gives 255, but 2.0 gives 510, whose low
	// byte is 254. Callers keep components within 0 to 1.
	return static_cast<unsigned int>(static_cast<int>(scaled)) & 0xFF;
}

// The float nearest to 1/255; 255 times it rounds to exactly 1.0, so a full byte unpacks to full
// intensity.
const float ONE_OVER_255 = std::bit_cast<float>(0x3B808081u);

} // namespace

// The first component lands in the lowest byte and the fourth in the highest: (1, 0, 0, 1) packs
// to 0xFF0000FF.
unsigned int PackColor(const kaVec4 &color) {
	return ColorByte(color.x) | (ColorByte(color.y) << 8) | (ColorByte(color.z) << 16) | (ColorByte(color.w) << 24);
}

// Leaves the top byte 0, so unpacking the result into four components gives a fourth of 0.
unsigned int PackColor(const kaVec3 &color) {
	return ColorByte(color.x) | (ColorByte(color.y) << 8) | (ColorByte(color.z) << 16);
}

void UnpackColor(const unsigned int color, kaVec4 &unpackedColor) {
	unpackedColor = kaVec4(static_cast<float>(color & 0xFF) * ONE_OVER_255,
	                       static_cast<float>((color >> 8) & 0xFF) * ONE_OVER_255,
	                       static_cast<float>((color >> 16) & 0xFF) * ONE_OVER_255,
	                       static_cast<float>((color >> 24) & 0xFF) * ONE_OVER_255);
}

// Ignores the top byte, so any fourth component packed there is lost.
void UnpackColor(const unsigned int color, kaVec3 &unpackedColor) {
	unpackedColor = kaVec3(static_cast<float>(color & 0xFF) * ONE_OVER_255,
	                       static_cast<float>((color >> 8) & 0xFF) * ONE_OVER_255,
	                       static_cast<float>((color >> 16) & 0xFF) * ONE_OVER_255);
}
