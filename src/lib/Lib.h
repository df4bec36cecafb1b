#pragma once

#include <cstddef>
#include <cstdint>

class kaSys;
class kaCommon;
class kaCVarSystem;
class kaFileSystem;
class kaVec3;
class kaVec4;

#if defined(__GNUC__)
#define KA_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#define KA_NORETURN [[noreturn]]
#else
#define KA_PRINTF_FORMAT(fmtIndex, firstArg)
#define KA_NORETURN [[noreturn]]
#endif

// The hub through which the base and math libraries reach the engine and the host.
class kaLib {
public:
	static kaSys *sys;
	static kaCommon *common;
	static kaCVarSystem *cvarSystem;
	static kaFileSystem *fileSystem;
	static int frameNumber;

	static void Init();
	static void ShutDown();

	static void Printf(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
	static void PrintfIf(bool test, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
	static void Warning(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
	static void WarningIf(bool test, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
	KA_NORETURN static void Error(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
	KA_NORETURN static void FatalError(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);

	// Every container and string size passes through here: counts are 32-bit signed.
	static int SizeToInt(uint64_t size, const char *context);
};

// While one is alive on a thread, kaLib::Error throws kaException with its message instead of
// reporting through common, which may end the process: a reader of outside data opens one where a
// damaged file must not stop the program, and reports the failure itself. Fatal errors stay fatal.
class kaRecoverableLibErrors {
public:
	kaRecoverableLibErrors();
	~kaRecoverableLibErrors();
	kaRecoverableLibErrors(const kaRecoverableLibErrors &) = delete;
	kaRecoverableLibErrors &operator=(const kaRecoverableLibErrors &) = delete;
	static bool Active();
};

// Reports a failed assertion; traps only when a debugger is there to catch it.
void AssertFailed(const char *file, int line, const char *expression);

#ifdef NDEBUG
#define kaAssert(x) ((void)0)
#else
#define kaAssert(x) ((x) ? (void)0 : AssertFailed(__FILE__, __LINE__, #x))
#endif

/*
==============================================================
	Byte order: the host is little-endian.
==============================================================
*/

short BigShort(short l);
short LittleShort(short l);
int BigLong(int l);
int LittleLong(int l);
float BigFloat(float l);
float LittleFloat(float l);
void BigRevBytes(void *bp, int elsize, int elcount);
void LittleRevBytes(void *bp, int elsize, int elcount);
void SixtetsForInt(unsigned char *out, int src);
int IntForSixtets(unsigned char *in);
void Swap_Init();
bool Swap_IsBigEndian();

// The swap and identity routines themselves, for callers that need a fixed order.
short ShortSwap(short l);
short ShortNoSwap(short l);
int LongSwap(int l);
int LongNoSwap(int l);
float FloatSwap(float f);
float FloatNoSwap(float f);
void RevBytesSwap(void *bp, int elsize, int elcount);
void RevBytesNoSwap(void *bp, int elsize, int elcount);
void SixtetsForIntLittle(unsigned char *out, int src);
void SixtetsForIntBig(unsigned char *out, int src);
int IntForSixtetsLittle(unsigned char *in);
int IntForSixtetsBig(unsigned char *in);

/*
==============================================================
	Colours
==============================================================
*/

extern kaVec4 colorBlack;
extern kaVec4 colorWhite;
extern kaVec4 colorRed;
extern kaVec4 colorGreen;
extern kaVec4 colorBlue;
extern kaVec4 colorYellow;
extern kaVec4 colorMagenta;
extern kaVec4 colorCyan;
extern kaVec4 colorOrange;
extern kaVec4 colorPurple;
extern kaVec4 colorPink;
extern kaVec4 colorBrown;
extern kaVec4 colorLtGrey;
extern kaVec4 colorMdGrey;
extern kaVec4 colorDkGrey;

const int COLOR_TABLE_SIZE = 37;
extern kaVec4 g_color_table[COLOR_TABLE_SIZE];

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
unsigned int PackColor(const kaVec4 &color);
unsigned int PackColor(const kaVec3 &color);
void UnpackColor(const unsigned int color, kaVec4 &unpackedColor);
void UnpackColor(const unsigned int color, kaVec3 &unpackedColor);
