#pragma once

#include <cstdarg>
#include <cstdint>

#include "lib/Lib.h"

class kaStr;
class kaVec2;
class kaVec3;
class kaVec4;
class kaVec5;
class kaVec6;
class kaMat3;

// Seek origins. The values cross the game-module boundary; any int may arrive and is checked.
enum fsOrigin_t : int {
	FS_SEEK_CUR = 0,    // relative to the current position
	FS_SEEK_END = 1,    // counts back from the end
	FS_SEEK_SET = 2     // from the start
};

// Bits of a file's mode word. Appending always comes with writing.
const int FS_READ = 1;
const int FS_WRITE = 2;
const int FS_APPEND = 4;

// Printf-like formatting where a bare float conversion prints the shortest fixed-point text
// (2.5, 100, 0), "\n", "\t", "\v" and "\\" in the format are escapes, and only the conversions
// d i u o x X c s f e E g G % are accepted. Returns the number of characters produced; out is
// always terminated. Bad buffers, formats and overflow are recoverable errors.
int FS_WriteFloatString(char *out, int size, const char *fmt, va_list args);

/*
==============================================================
	kaFile: an open file. The slot order is fixed: the separately built game
	module and the stream compressors call these by position. Derived files
	supply the raw operations; the typed and formatted operations are built
	on the virtual Read and Write.
==============================================================
*/
class kaFile {
public:
	virtual ~kaFile();

	virtual const char *GetName();
	virtual const char *GetFullPath();
	virtual int Read(void *buffer, int len);
	virtual int Write(const void *buffer, int len);
	virtual int Length();
	// Modification time in seconds; 0 when the file has none, -1 when it cannot be read.
	virtual int64_t Timestamp();
	// Checksum of the archive that holds the file; 0 outside archives.
	virtual uint32_t GetContainerChecksum() const;
	// Identifies the content; archive members use a stamp that is always -2 or below.
	virtual int64_t ContentStamp();
	virtual int Tell();
	virtual void ForceFlush();
	virtual void Flush();
	// Pushes written data to stable storage.
	virtual bool Sync();
	virtual int Seek(long offset, fsOrigin_t origin);
	virtual void Rewind();

	// At most 4094 characters; "\n" is written as "\r\n".
	virtual int Printf(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
	// Writes exactly what was formatted; nothing when it does not fit in 4094 characters.
	virtual int VPrintf(const char *fmt, va_list arg);
	virtual int WriteFloatString(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);

	// Little-endian. Each read returns the bytes delivered and converts the destination even
	// when fewer arrived.
	virtual int ReadInt(int &value);
	virtual int ReadUnsignedInt(unsigned int &value);
	virtual int ReadShort(short &value);
	virtual int ReadUnsignedShort(unsigned short &value);
	virtual int ReadChar(char &value);
	virtual int ReadUnsignedChar(unsigned char &value);
	virtual int ReadFloat(float &value);
	virtual int ReadBool(bool &value);
	// A 32-bit length, then the bytes. A length that cannot be satisfied reads as the empty text.
	virtual int ReadString(kaStr &string);
	virtual int ReadVec2(kaVec2 &vec);
	virtual int ReadVec3(kaVec3 &vec);
	virtual int ReadVec4(kaVec4 &vec);
	virtual int ReadVec5(kaVec5 &vec);
	virtual int ReadVec6(kaVec6 &vec);
	virtual int ReadMat3(kaMat3 &mat);

	virtual int WriteInt(const int value);
	virtual int WriteUnsignedInt(const unsigned int value);
	virtual int WriteShort(const short value);
	virtual int WriteUnsignedShort(unsigned short value);
	virtual int WriteChar(const char value);
	virtual int WriteUnsignedChar(const unsigned char value);
	virtual int WriteFloat(const float value);
	virtual int WriteBool(const bool value);
	virtual int WriteString(const char *string);
	virtual int WriteVec2(const kaVec2 &vec);
	virtual int WriteVec3(const kaVec3 &vec);
	virtual int WriteVec4(const kaVec4 &vec);
	virtual int WriteVec5(const kaVec5 &vec);
	virtual int WriteVec6(const kaVec6 &vec);
	virtual int WriteMat3(const kaMat3 &mat);

	virtual void WriteSyncId();
	virtual void ReadSyncId(const char *detail, const char *filename);

	virtual void MakeReadOnly();
	virtual const char *GetDataPtr() const;
};

// Holds one open file and closes it through the file system when it goes out of scope.
class kaFileLocal {
public:
	explicit kaFileLocal(kaFile *file_) : file(file_) {}
	~kaFileLocal();
	kaFileLocal(const kaFileLocal &) = delete;
	kaFileLocal &operator=(const kaFileLocal &) = delete;

	operator kaFile *() const { return file; }
	kaFile *operator->() const { return file; }

private:
	kaFile *file;
};
