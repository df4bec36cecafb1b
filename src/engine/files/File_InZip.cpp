#include "engine/files/File_InZip.h"

#include <climits>

#include <zlib.h>

#include "engine/files/FileSystem.h"
#include "engine/files/UnzipHelpers.h"

namespace {

// Reads go in bounded chunks so that progress can be reported during large transfers.
const int INZIP_READ_CHUNK = 65536;
// Skipping forward decompresses into a stack buffer of this size.
const int INZIP_SKIP_CHUNK = 32768;

} // namespace

kaFile_InZip::kaFile_InZip()
	: name("invalid"), zipFilePos(0), fileSize(0), containerChecksum(0), fileCrc(0), z(nullptr), position(0),
	  runningCrc(0) {
}

kaFile_InZip::~kaFile_InZip() {
	if (z != nullptr) {
		unzCloseCurrentFile(z);
		unzClose(z);
	}
}

int64_t kaFile_InZip::ContentStampFor(int length, uint32_t crc) {
	const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(length)) << 32) | crc;
	return -2 - static_cast<int64_t>(key & 0x3FFFFFFFFFFFFFFFull);
}

int64_t kaFile_InZip::ContentStamp() {
	return ContentStampFor(fileSize, fileCrc);
}

int kaFile_InZip::ReadChunk(unsigned char *buffer, int len) {
	if (z == nullptr) {
		return -1;
	}
	const int got = unzReadCurrentFile(z, buffer, static_cast<unsigned>(len));
	if (got < 0 || got > len) {
		return -1;
	}
	if (got > fileSize - position) {
		return -1;
	}
	runningCrc = static_cast<uint32_t>(crc32(runningCrc, buffer, static_cast<uInt>(got)));
	position += got;
	// minizip stops at the recorded size, so coming up short before it means the data ran out.
	if (got < len && position < fileSize) {
		return -1;
	}
	// minizip only reports a bad CRC when the member is closed; the caller must hear of it with
	// the last bytes.
	if (got > 0 && position == fileSize && runningCrc != fileCrc) {
		return -1;
	}
	return got;
}

int kaFile_InZip::Read(void *buffer, int len) {
	if (len <= 0 || buffer == nullptr) {
		return 0;
	}
	unsigned char *buf = static_cast<unsigned char *>(buffer);
	int total = 0;
	while (total < len) {
		const int remaining = len - total;
		const int request = remaining < INZIP_READ_CHUNK ? remaining : INZIP_READ_CHUNK;
		const int got = ReadChunk(buf + total, request);
		if (got < 0) {
			return -1;
		}
		if (got == 0) {
			break;
		}
		total += got;
		if (kaLib::fileSystem != nullptr) {
			kaLib::fileSystem->AddToReadCount(got);
		}
		if (got < request) {
			break;
		}
	}
	return total;
}

int kaFile_InZip::Write(const void *, int) {
	kaLib::FatalError("kaFile_InZip::Write: cannot write to the zipped file %s", name.c_str());
}

void kaFile_InZip::ForceFlush() {
	kaLib::FatalError("kaFile_InZip::ForceFlush: cannot flush the zipped file %s", name.c_str());
}

void kaFile_InZip::Flush() {
	kaLib::FatalError("kaFile_InZip::Flush: cannot flush the zipped file %s", name.c_str());
}

int kaFile_InZip::Tell() {
	if (z == nullptr) {
		return -1;
	}
	const z_off_t pos = unztell(z);
	if (pos < 0) {
		return -1;
	}
	return pos > INT_MAX ? INT_MAX : static_cast<int>(pos);
}

bool kaFile_InZip::Restart() {
	if (z == nullptr) {
		return false;
	}
	unzCloseCurrentFile(z);
	position = 0;
	runningCrc = 0;
	if (unzSetCurrentFileInfoPosition(z, zipFilePos) != UNZ_OK) {
		return false;
	}
	return unzOpenCurrentFileChecked(z) == UNZ_OK;
}

int kaFile_InZip::Seek(long offset, fsOrigin_t origin) {
	long target;
	switch (origin) {
		case FS_SEEK_CUR:
			// The stream cannot run backwards.
			if (offset < 0) {
				return -1;
			}
			target = offset;
			break;
		case FS_SEEK_END:
			// Any target past the end fails the same way; this keeps the subtraction in range.
			target = offset < 0 ? static_cast<long>(fileSize) + 1 : static_cast<long>(fileSize) - offset;
			if (target < 0) {
				return -1;
			}
			if (!Restart()) {
				return -1;
			}
			break;
		case FS_SEEK_SET:
			if (!Restart()) {
				return -1;
			}
			if (offset < 0) {
				return -1;
			}
			target = offset;
			break;
		default:
			kaLib::FatalError("kaFile_InZip::Seek: bad origin for %s\n", name.c_str());
	}
	if (target == 0) {
		return 0;
	}

	unsigned char skip[INZIP_SKIP_CHUNK];
	long left = target;
	while (left > INZIP_SKIP_CHUNK) {
		if (ReadChunk(skip, INZIP_SKIP_CHUNK) != INZIP_SKIP_CHUNK) {
			return -1;
		}
		left -= INZIP_SKIP_CHUNK;
	}
	return ReadChunk(skip, static_cast<int>(left)) == left ? 0 : -1;
}
