#include "engine/files/File_InZip.h"

#include <cstring>
#include <memory>

#include <zlib.h>

#include "engine/files/FileSystem.h"
#include "engine/files/UnzipHelpers.h"
#include "lib/hash/CRC32.h"

namespace {

// Reads go in bounded chunks so that progress can be reported during large transfers.
const int INZIP_READ_CHUNK = 65536;
// Skipping forward decompresses into a stack buffer of this size.
const int INZIP_SKIP_CHUNK = 32768;
// Stored data is fetched in pieces of at most this size; a smaller member gets a smaller buffer.
const uint64_t INZIP_INPUT_CHUNK = 65536;

} // namespace

struct kaFile_InZip::inflater_t {
	z_stream stream{};
	bool ready = false;
	uint64_t fetched = 0;  // stored bytes handed to the stream since the member started
	size_t inputSize = 0;
	std::unique_ptr<unsigned char[]> input;

	~inflater_t() {
		if (ready) {
			inflateEnd(&stream);
		}
	}
};

kaFile_InZip::kaFile_InZip()
	: name("invalid"), zipFilePos(0), fileSize(0), containerChecksum(0), fileCrc(0), archive(nullptr), dataOffset(0),
	  storedSize(0), deflated(false), storedBytes(nullptr), inflater(nullptr), position(0), runningCrc(0xFFFFFFFFu),
	  damaged(false) {
}

kaFile_InZip::~kaFile_InZip() {
	delete inflater;
	delete[] storedBytes;
	zipArchiveFileRelease(archive);
}

int64_t kaFile_InZip::ContentStampFor(int length, uint32_t crc) {
	const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(length)) << 32) | crc;
	return -2 - static_cast<int64_t>(key & 0x3FFFFFFFFFFFFFFFull);
}

int64_t kaFile_InZip::ContentStamp() {
	return ContentStampFor(fileSize, fileCrc);
}

bool kaFile_InZip::ReadStored(unsigned char *buffer, int len) {
	// The directory's two sizes may disagree; the data ends at the smaller.
	const uint64_t at = static_cast<uint64_t>(position);
	if (at + static_cast<uint64_t>(len) > storedSize) {
		return false;
	}
	if (storedBytes != nullptr) {
		std::memcpy(buffer, storedBytes + at, static_cast<size_t>(len));
		return true;
	}
	return zipArchiveFileRead(archive, buffer, static_cast<size_t>(len), dataOffset + at) == len;
}

bool kaFile_InZip::ReadDeflated(unsigned char *buffer, int len) {
	if (inflater == nullptr) {
		std::unique_ptr<inflater_t> made(new inflater_t);
		const uint64_t size = storedSize < INZIP_INPUT_CHUNK ? storedSize : INZIP_INPUT_CHUNK;
		if (storedBytes == nullptr) {
			made->inputSize = size > 0 ? static_cast<size_t>(size) : 1;
			made->input.reset(new unsigned char[made->inputSize]);
		}
		// Raw deflate: the archive keeps the stream's checksum in the directory, not in the stream.
		if (inflateInit2(&made->stream, -MAX_WBITS) != Z_OK) {
			return false;
		}
		made->ready = true;
		inflater = made.release();
	}
	z_stream &stream = inflater->stream;
	stream.next_out = buffer;
	stream.avail_out = static_cast<uInt>(len);
	while (stream.avail_out > 0) {
		// With all stored data handed over the stream is still asked: it may hold output it decoded
		// when the last read filled up (a literal, the rest of a match).
		if (stream.avail_in == 0 && inflater->fetched < storedSize) {
			const uint64_t left = storedSize - inflater->fetched;
			if (storedBytes != nullptr) {
				stream.next_in = storedBytes + inflater->fetched;
				stream.avail_in = static_cast<uInt>(left);
				inflater->fetched = storedSize;
				continue;
			}
			const size_t want = left < inflater->inputSize ? static_cast<size_t>(left) : inflater->inputSize;
			const int64_t got = zipArchiveFileRead(archive, inflater->input.get(), want, dataOffset + inflater->fetched);
			if (got <= 0) {
				return false;
			}
			inflater->fetched += static_cast<uint64_t>(got);
			stream.next_in = inflater->input.get();
			stream.avail_in = static_cast<uInt>(got);
		}
		const int result = inflate(&stream, Z_NO_FLUSH);
		if (result == Z_STREAM_END) {
			// The stream ended before the recorded size.
			return stream.avail_out == 0;
		}
		// Z_BUF_ERROR: no progress without more data, so the data ran out before the recorded size.
		if (result != Z_OK) {
			return false;
		}
	}
	return true;
}

int kaFile_InZip::ReadChunk(unsigned char *buffer, int len) {
	if (archive == nullptr || damaged) {
		return -1;
	}
	// Never more than the recorded size, whatever the stream holds beyond it.
	const int want = len < fileSize - position ? len : fileSize - position;
	if (want <= 0) {
		return 0;
	}
	if (!(deflated ? ReadDeflated(buffer, want) : ReadStored(buffer, want))) {
		damaged = true;
		return -1;
	}
	CRC32_UpdateChecksum(runningCrc, buffer, want);
	position += want;
	// The caller must hear of a bad CRC with the last bytes.
	if (position == fileSize && (runningCrc ^ 0xFFFFFFFFu) != fileCrc) {
		damaged = true;
		return -1;
	}
	return want;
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
	return archive != nullptr ? position : -1;
}

bool kaFile_InZip::Restart() {
	if (archive == nullptr) {
		return false;
	}
	position = 0;
	runningCrc = 0xFFFFFFFFu;
	damaged = false;
	if (inflater != nullptr) {
		inflater->fetched = 0;
		inflater->stream.avail_in = 0;
		if (inflateReset(&inflater->stream) != Z_OK) {
			delete inflater;
			inflater = nullptr;
		}
	}
	return true;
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
