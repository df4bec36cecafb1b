/*
 * Formats text with compact floats and gives file classes their shared behaviour: default answers
 * for operations a subclass does not override, formatted text output, and typed binary reads and
 * writes. The typed calls convert between host and little-endian byte order and go through Read
 * and Write, which end in a fatal error in the base class, so a subclass supplies those.
 * ReadString also relies on Length and Tell to judge a stored length. Values carry no type tags,
 * so a reader must ask for them in the order they were written.
 */
#include "engine/files/File.h"

#include <cstring>
#include <vector>

#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

/*
==============================================================
	Float-text formatter
==============================================================
*/

namespace {

const int FILE_PRINTF_BUFFER = 4096;

// Appends one formatted piece at pos. The last byte of out is kept for the terminator, so a
// piece that would reach it is an overflow.
void FS_AppendFloatString(char *out, int size, int &pos, const char *fmt, ...) {
	if (pos < 0 || pos >= size) {
		kaLib::Error("FS_WriteFloatString: output overflow");
	}
	va_list args;
	va_start(args, fmt);
	const int len = kaStr::vsnPrintf(out + pos, size - pos, fmt, args);
	va_end(args);
	// On overflow the text is cut back to what stood before this piece, so the buffer stays
	// terminated when the error is raised.
	if (len == -1) {
		out[pos] = '\0';
		kaLib::Error("FS_WriteFloatString: output overflow");
	}
	pos += len;
}

// Needs room for the character and the terminator: with size 4 the last position accepted is 2,
// which leaves index 3 for the zero.
void FS_AppendFloatChar(char *out, int size, int &pos, char c) {
	if (pos < 0 || pos + 1 >= size) {
		kaLib::Error("FS_WriteFloatString: output overflow");
	}
	out[pos++] = c;
	out[pos] = '\0';
}

// Digits, width, precision and sign marks only. A length modifier such as the l in "%ld" is not
// skipped, so it is taken as the conversion letter and rejected as invalid.
bool IsConversionFlag(char c) {
	return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == '#';
}

} // namespace

// Walks the format once, copying plain characters and passing each conversion on with its own
// argument. Returns the length without the terminator; overflow and bad formats raise an error
// instead of giving a shortened result.
int FS_WriteFloatString(char *out, int size, const char *fmt, va_list args) {
	if (out == nullptr || size < 1) {
		kaLib::Error("FS_WriteFloatString: invalid output buffer");
	}
	out[0] = '\0';
	if (fmt == nullptr) {
		kaLib::Error("FS_WriteFloatString: invalid format string");
	}

	int pos = 0;
	kaStr conversion;
	const char *p = fmt;
	while (*p != '\0') {
		if (*p == '%') {
			conversion.Empty();
			conversion.Append(*p++);
			while (IsConversionFlag(*p)) {
				conversion.Append(*p++);
			}
			const char letter = *p;
			// A percent sign at the very end has no letter; p then stays on the terminator and the
			// switch reports the format as invalid.
			if (letter != '\0') {
				conversion.Append(letter);
				p++;
			}
			switch (letter) {
				case 'f':
				case 'e':
				case 'E':
				case 'g':
				case 'G': {
					const double value = va_arg(args, double);
					// Length 2 is a bare "%f", "%e" or "%g" with no width or precision. All five
					// letters get the same fixed-point text here; an explicit form such as "%.3f"
					// is formatted as written.
					if (conversion.Length() == 2) {
						// Shortest fixed-point text: declaration files stay readable and diff well.
						const int start = pos;
						FS_AppendFloatString(out, size, pos, "%1.10f", value);
						// Zeros go first, then the point: 0.5 becomes "0.5000000000" and then
						// "0.5", while 100 becomes "100." and then "100". The point stops the
						// first loop, so zeros of the whole part stay. The start bound protects
						// text written by earlier pieces.
						while (pos > start && out[pos - 1] == '0') {
							pos--;
						}
						while (pos > start && out[pos - 1] == '.') {
							pos--;
						}
						out[pos] = '\0';
					} else {
						FS_AppendFloatString(out, size, pos, conversion.c_str(), value);
					}
					break;
				}
				case 'd':
				case 'i':
				case 'u':
				case 'o':
				case 'x':
				case 'X': {
					const int value = va_arg(args, int);
					FS_AppendFloatString(out, size, pos, conversion.c_str(), value);
					break;
				}
				case 'c': {
					// A char passed through a variable argument list arrives promoted to int, so
					// it must be fetched as one.
					const int value = va_arg(args, int);
					FS_AppendFloatString(out, size, pos, conversion.c_str(), value);
					break;
				}
				case 's': {
					const char *value = va_arg(args, const char *);
					FS_AppendFloatString(out, size, pos, conversion.c_str(), value != nullptr ? value : "");
					break;
				}
				case '%':
					FS_AppendFloatString(out, size, pos, conversion.c_str());
					break;
				default:
					// The type of the matching argument is unknown, so the arguments after it
					// could not be fetched correctly either.
					kaLib::Error("FS_WriteFloatString: invalid format %s", conversion.c_str());
			}
		} else if (*p == '\\') {
			// These are a backslash and a letter still standing as two characters in the format,
			// not escapes the compiler has already turned into one.
			const char escape = p[1];
			switch (escape) {
				case 'n': FS_AppendFloatChar(out, size, pos, '\n'); break;
				case 't': FS_AppendFloatChar(out, size, pos, '\t'); break;
				case 'v': FS_AppendFloatChar(out, size, pos, '\v'); break;
				case '\\': FS_AppendFloatChar(out, size, pos, '\\'); break;
				default:
					kaLib::Error("FS_WriteFloatString: unknown escape character '%c'", escape);
			}
			p += 2;
		} else {
			FS_AppendFloatChar(out, size, pos, *p++);
		}
	}
	return pos;
}

/*
==============================================================
	kaFile: base behaviour
==============================================================
*/

kaFile::~kaFile() = default;

const char *kaFile::GetName() {
	return "";
}

const char *kaFile::GetFullPath() {
	return "";
}

// The typed reads below end up here unless a subclass overrides it.
int kaFile::Read(void *, int) {
	kaLib::FatalError("kaFile::Read: cannot read from kaFile");
}

int kaFile::Write(const void *, int) {
	kaLib::FatalError("kaFile::Write: cannot write to kaFile");
}

// ReadString takes a length below 1 as unknown and then skips its check against the remaining
// bytes.
int kaFile::Length() {
	return 0;
}

int64_t kaFile::Timestamp() {
	return 0;
}

uint32_t kaFile::GetContainerChecksum() const {
	return 0;
}

int64_t kaFile::ContentStamp() {
	return Timestamp();
}

int kaFile::Tell() {
	return 0;
}

void kaFile::ForceFlush() {
}

void kaFile::Flush() {
}

bool kaFile::Sync() {
	Flush();
	return true;
}

int kaFile::Seek(long, fsOrigin_t) {
	return -1;
}

void kaFile::Rewind() {
	Seek(0, FS_SEEK_SET);
}

// Line ends are written as "\r\n", so the result counts the added characters: "a\n" writes 3
// bytes. The expansion happens in a string because the text may outgrow the buffer.
int kaFile::Printf(const char *fmt, ...) {
	char buf[FILE_PRINTF_BUFFER];
	va_list args;
	va_start(args, fmt);
	// A text that does not fit is cut, not dropped.
	kaStr::vsnPrintf(buf, FILE_PRINTF_BUFFER - 1, fmt, args);
	va_end(args);
	kaStr text(buf);
	text.Replace("\n", "\r\n");
	return Write(text.c_str(), text.Length());
}

// Differs from Printf in two ways: line ends are written unchanged, and a text that does not fit
// is dropped with a result of 0.
int kaFile::VPrintf(const char *fmt, va_list args) {
	char buf[FILE_PRINTF_BUFFER];
	const int length = kaStr::vsnPrintf(buf, FILE_PRINTF_BUFFER - 1, fmt, args);
	if (length < 0) {
		return 0;
	}
	return Write(buf, length);
}

int kaFile::WriteFloatString(const char *fmt, ...) {
	char buf[FILE_PRINTF_BUFFER];
	va_list args;
	va_start(args, fmt);
	const int length = FS_WriteFloatString(buf, FILE_PRINTF_BUFFER, fmt, args);
	va_end(args);
	return Write(buf, length);
}

/*
==============================================================
	Typed reads and writes: little-endian, no padding
==============================================================
*/

int kaFile::ReadInt(int &value) {
	// The conversion runs even after a short read, so a caller has to compare the result with the
	// size of the type before using the value.
	const int result = Read(&value, sizeof(value));
	value = LittleLong(value);
	return result;
}

int kaFile::ReadUnsignedInt(unsigned int &value) {
	const int result = Read(&value, sizeof(value));
	value = static_cast<unsigned int>(LittleLong(static_cast<int>(value)));
	return result;
}

int kaFile::ReadShort(short &value) {
	const int result = Read(&value, sizeof(value));
	value = LittleShort(value);
	return result;
}

int kaFile::ReadUnsignedShort(unsigned short &value) {
	const int result = Read(&value, sizeof(value));
	value = static_cast<unsigned short>(LittleShort(static_cast<short>(value)));
	return result;
}

int kaFile::ReadChar(char &value) {
	return Read(&value, sizeof(value));
}

int kaFile::ReadUnsignedChar(unsigned char &value) {
	return Read(&value, sizeof(value));
}

int kaFile::ReadFloat(float &value) {
	const int result = Read(&value, sizeof(value));
	value = LittleFloat(value);
	return result;
}

int kaFile::ReadBool(bool &value) {
	// One byte in the file, whatever size bool has in memory. It starts at zero so that a read
	// which delivers nothing gives false.
	unsigned char c = 0;
	const int result = ReadUnsignedChar(c);
	value = c != 0;
	return result;
}

// Expects a 4-byte length followed by that many characters, without a terminator. The result
// counts characters only, so 0 can mean an empty string as well as a bad length.
int kaFile::ReadString(kaStr &string) {
	int len = 0;
	if (ReadInt(len) != static_cast<int>(sizeof(len)) || len < 0) {
		string.Empty();
		return 0;
	}
	const int fileLength = Length();
	const int position = Tell();
	// Refuses a length larger than what is left: at position 90 of a 100-byte file, a length of 20
	// gives an empty string.
	if (fileLength >= 1 && position >= 0 && fileLength - position < len) {
		len = 0;
	}
	if (len == 0) {
		string.Empty();
		return 0;
	}
	// A file that cannot tell its length (a stream) may carry a corrupt length: read in bounded
	// steps so a bogus 2 GiB length fails at the end of the data instead of allocating it first.
	const int step = 1 << 20;
	if (len <= step) {
		// Filling gives the string its full length first, so that Read can write straight into its
		// characters.
		string.Fill(' ', len);
		const int result = Read(&string[0], len);
		if (result != len) {
			string.Empty();
		}
		return result;
	}
	std::vector<char> data;
	int total = 0;
	while (total < len) {
		// A length of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB. The buffer grows by one step at
		// a time, only after the step before it arrived in full.
		const int want = len - total < step ? len - total : step;
		data.resize(static_cast<size_t>(total) + static_cast<size_t>(want));
		const int got = Read(data.data() + total, want);
		if (got > 0) {
			total += got;
		}
		// A short or failed read empties the string, yet the bytes that did arrive are still
		// counted in the result.
		if (got != want) {
			string.Empty();
			return total;
		}
	}
	string.Fill(' ', len);
	std::memcpy(&string[0], data.data(), static_cast<size_t>(len));
	return len;
}

namespace {

// The value must hold at least count floats in a row, since they are read as one block and
// converted in place.
template<class T>
int ReadFloats(kaFile &file, T &value, int count) {
	const int result = file.Read(value.ToFloatPtr(), static_cast<int>(sizeof(float)) * count);
	LittleRevBytes(value.ToFloatPtr(), sizeof(float), count);
	return result;
}

template<class T>
int WriteFloats(kaFile &file, const T &value, int count) {
	// Converting a copy leaves the caller's value untouched. Nine floats fit the largest user, the
	// 3x3 matrix; a larger type needs a larger array.
	float v[9];
	std::memcpy(v, value.ToFloatPtr(), sizeof(float) * static_cast<size_t>(count));
	LittleRevBytes(v, sizeof(float), count);
	return file.Write(v, static_cast<int>(sizeof(float)) * count);
}

} // namespace

int kaFile::ReadVec2(kaVec2 &vec) {
	return ReadFloats(*this, vec, 2);
}

int kaFile::ReadVec3(kaVec3 &vec) {
	return ReadFloats(*this, vec, 3);
}

int kaFile::ReadVec4(kaVec4 &vec) {
	return ReadFloats(*this, vec, 4);
}

int kaFile::ReadVec5(kaVec5 &vec) {
	return ReadFloats(*this, vec, 5);
}

int kaFile::ReadVec6(kaVec6 &vec) {
	return ReadFloats(*this, vec, 6);
}

int kaFile::ReadMat3(kaMat3 &mat) {
	return ReadFloats(*this, mat, 9);
}

int kaFile::WriteInt(const int value) {
	const int v = LittleLong(value);
	return Write(&v, sizeof(v));
}

int kaFile::WriteUnsignedInt(const unsigned int value) {
	const unsigned int v = static_cast<unsigned int>(LittleLong(static_cast<int>(value)));
	return Write(&v, sizeof(v));
}

int kaFile::WriteShort(const short value) {
	const short v = LittleShort(value);
	return Write(&v, sizeof(v));
}

int kaFile::WriteUnsignedShort(unsigned short value) {
	const unsigned short v = static_cast<unsigned short>(LittleShort(static_cast<short>(value)));
	return Write(&v, sizeof(v));
}

int kaFile::WriteChar(const char value) {
	return Write(&value, sizeof(value));
}

int kaFile::WriteUnsignedChar(const unsigned char value) {
	return Write(&value, sizeof(value));
}

int kaFile::WriteFloat(const float value) {
	const float v = LittleFloat(value);
	return Write(&v, sizeof(v));
}

int kaFile::WriteBool(const bool value) {
	return WriteUnsignedChar(value ? 1 : 0);
}

// Counterpart of ReadString. The result leaves out the length prefix: "abc" puts 7 bytes in the
// file and returns 3, while null and empty both write a zero length and return 0.
int kaFile::WriteString(const char *string) {
	const int len = string != nullptr ? kaLib::SizeToInt(std::strlen(string), "kaFile::WriteString") : 0;
	WriteInt(len);
	if (len == 0) {
		return 0;
	}
	return Write(string, len);
}

int kaFile::WriteVec2(const kaVec2 &vec) {
	return WriteFloats(*this, vec, 2);
}

int kaFile::WriteVec3(const kaVec3 &vec) {
	return WriteFloats(*this, vec, 3);
}

int kaFile::WriteVec4(const kaVec4 &vec) {
	return WriteFloats(*this, vec, 4);
}

int kaFile::WriteVec5(const kaVec5 &vec) {
	return WriteFloats(*this, vec, 5);
}

int kaFile::WriteVec6(const kaVec6 &vec) {
	return WriteFloats(*this, vec, 6);
}

int kaFile::WriteMat3(const kaMat3 &mat) {
	return WriteFloats(*this, mat, 9);
}

void kaFile::WriteSyncId() {
}

void kaFile::ReadSyncId(const char *, const char *) {
}

void kaFile::MakeReadOnly() {
}

const char *kaFile::GetDataPtr() const {
	return nullptr;
}

// Owns the wrapped file and closes it when the holder goes out of scope, so early returns need no
// cleanup. A null file is left alone.
kaFileLocal::~kaFileLocal() {
	if (file == nullptr) {
		return;
	}
	if (kaLib::fileSystem != nullptr) {
		kaLib::fileSystem->CloseFile(file);
	} else {
		// Closing is all CloseFile does; without a file system the file must still not leak.
		delete file;
	}
}
