/*
 * Writes and reads render demos, either as blocks through demoBlockWriter_t and demoBlockReader_t
 * or as an older stream through a compressor. Opening picks one of the two from the stream kind
 * after the header text, and Write and Read then route bytes to it. Repeated strings are sent as
 * indices into a table that writer and reader build in step, so both must reset it at the same
 * points of the stream. Malformed strings or dictionaries close the file, and callers notice
 * through IsOpen. Closing with a trailer appends a checksummed dictionary that the static readers
 * find from the file's end.
 */
#include "engine/save/DemoFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/File_Memory.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVar.h"
#include "engine/common/Common.h"
#include "engine/save/DemoBlockWriter.h"
#include "lib/strings/StrPool.h"
#include "lib/dict/Dict.h"
#include "lib/compress/Compressor.h"
#include "lib/hash/CRC32.h"
#include "platform/NativeFile.h"

static kaCVar com_logDemos("com_logDemos", "0", CVAR_BOOL | CVAR_SYSTEM, "Write demo.log with debug information in it");
static kaCVar com_compressDemos("com_compressDemos", "1", CVAR_INTEGER | CVAR_SYSTEM | CVAR_ARCHIVE,
                                "How a recording's blocks are written\n"
                                "0: stored (large files, for tools that read the stream)\n"
                                "1: packed (long-range matches, then DEFLATE)\n"
                                "See also: the 'compressDemo' command, which repacks a demo");
static kaCVar com_preloadDemos("com_preloadDemos", "0", CVAR_BOOL | CVAR_SYSTEM | CVAR_ARCHIVE,
                               "Load the whole demo in to RAM before running it");
static kaCVar demo_recordThread("demo_recordThread", "1", CVAR_BOOL | CVAR_SYSTEM | CVAR_NOCHEAT,
                                "Pack a recording's blocks on a worker thread, so recording costs the game no frame "
                                "time");

namespace {

// Twelve visible characters and the terminating zero, which is compared and written too. With the
// four-byte stream kind after it the header takes 17 bytes.
const int HEADER_TEXT_SIZE = 13;
const char HEADER_TEXT[HEADER_TEXT_SIZE + 1] = "velMor RDEMO";
const char HEADER_TEXT_OLD[HEADER_TEXT_SIZE + 1] = "Velmor RDEMO";
const char HEADER_TEXT_THARN4[HEADER_TEXT_SIZE + 1] = "Tharn4 RDEMO";
const char TRAILER_MAGIC[9] = "VLQDSUM1";
const int TRAILER_FOOTER_SIZE = 16;
const int64_t FS_LENGTH_LIMIT = 2147483647;
const int LEGACY_WORD_BITS = 8;
const int FORCE_FRAME_END_MSEC = 500;

int ClampCount(uint32_t value) {
	// Saturates instead of turning negative: 2147483646 passes unchanged, while 2147483648 becomes
	// INT_MAX.
	return value > 2147483646u ? INT_MAX : static_cast<int>(value);
}

int64_t ClampOffset(uint64_t value) {
	return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

// The positional byte sum, taken a word at a time.
int HashKey(const char *text) {
	return kaStrPool::HashCase(text);
}

// A file opened for one of the static readers: the file system's file, and the native file when it
// sees the same bytes (the only way past 2 GiB).
struct openedFile_t {
	kaFile *file = nullptr;
	kaNativeFile *native = nullptr;
	int64_t size = -1;

	// Owns both handles, so the static readers can return from any point without closing anything
	// themselves. OpenStatic sets file only when fileSystem exists, hence no check of it here.
	~openedFile_t() {
		delete native;
		if (file != nullptr) {
			fileSystem->CloseFile(file);
		}
	}
};

// Deleting a native file closes it.
void DropNative(kaNativeFile *&native) {
	delete native;
	native = nullptr;
}

// Opens the native file beside an open file-system file and keeps it when both agree on the size.
// Returns the size the reading goes by.
int64_t AttachNative(kaFile *file, kaNativeFile *&native) {
	const int64_t fsLength = file->Length();
	native = kaNativeFile::OpenRead(file->GetFullPath());
	if (native != nullptr) {
		const int64_t nativeSize = native->Size();
		// The sizes must agree, except that a native size past 2147483647 is accepted because the
		// file system's length may not express it. A native file of 5000 bytes beside a
		// file-system length of 4000 is dropped, and reading goes by 4000. The seek also proves
		// that the native file stands at 0, which OpenForReading relies on.
		if (nativeSize >= 1 && (nativeSize == fsLength || nativeSize > FS_LENGTH_LIMIT) && native->Seek(0)) {
			return nativeSize;
		}
		DropNative(native);
	}
	return fsLength;
}

bool OpenStatic(const char *path, openedFile_t &opened) {
	if (path == nullptr || fileSystem == nullptr) {
		return false;
	}
	opened.file = fileSystem->OpenFileRead(path);
	if (opened.file == nullptr) {
		return false;
	}
	opened.size = AttachNative(opened.file, opened.native);
	return true;
}

// Succeeds only when the whole range was read; a short read counts as failure, though the buffer
// may already be partly filled.
bool ReadAt(openedFile_t &opened, int64_t offset, void *buffer, int length) {
	if (offset < 0 || length < 0) {
		return false;
	}
	if (opened.native != nullptr) {
		return opened.native->Seek(offset) && opened.native->Read(buffer, static_cast<size_t>(length)) ==
		                                         static_cast<size_t>(length);
	}
	// The end of the range counts, not just its start: 16 bytes at offset 2147483640 are refused.
	// The sum is taken in 64 bits, so it cannot overflow.
	if (offset + length > FS_LENGTH_LIMIT || opened.file->Seek(static_cast<long>(offset), FS_SEEK_SET) != 0) {
		return false;
	}
	return opened.file->Read(buffer, length) == length;
}

bool ReadTrailerFrom(openedFile_t &opened, kaDict &dict, int64_t *length);

// An older stream ends where the trailer begins; its decompressor must not read the trailer as
// packed data.
class demoBoundedFile_t : public kaFile {
public:
	demoBoundedFile_t(kaFile *inner, int end) : inner(inner), end(end) {}
	const char *GetName() override { return inner->GetName(); }
	const char *GetFullPath() override { return inner->GetFullPath(); }
	int Read(void *buffer, int length) override {
		const int position = inner->Tell();
		if (position < 0 || position >= end || length <= 0) {
			return 0;
		}
		// With end at 1000 and the inner file at 990, a request for 64 bytes is cut to 10, and the
		// next one returns 0 as at a real end of file.
		return inner->Read(buffer, std::min(length, end - position));
	}
	int Write(const void *, int) override { return 0; }
	int Length() override { return end; }
	int64_t Timestamp() override { return inner->Timestamp(); }
	int Tell() override { return inner->Tell(); }
	int Seek(long offset, fsOrigin_t origin) override { return inner->Seek(offset, origin); }

private:
	kaFile *inner;
	int end;
};

} // namespace

kaDemoFile::kaDemoFile() {
	hashStrings.SetGrowthStep(16);
	hashIndex.Init(1024, 1024);
}

kaDemoFile::~kaDemoFile() {
	Close();
}

const char *kaDemoFile::GetName() {
	return name.c_str();
}

const char *kaDemoFile::GetFullPath() {
	return fullPath.c_str();
}

// Covers the older compressed streams alone; damage in a block file is reported by DamagedAt.
bool kaDemoFile::StreamCorrupt() const {
	return !writing && compressor != nullptr && compressor->IsCorrupt();
}

bool kaDemoFile::IsBlockFormat() const {
	return blockReader != nullptr || blockWriter != nullptr;
}

/*
====================
Opening
====================
*/

bool kaDemoFile::OpenForWriting(const char *path) {
	if (!OpenForRepacking(path, DEMO_STREAM_BLOCKS)) {
		return false;
	}
	// OpenForRepacking leaves the builder untimed, so a live recording has to switch timing back
	// on before its first byte.
	blockWriter->builder.SetUntimed(false);
	return true;
}

// Block files are written through a native file, the older kinds through the file system's file
// and a compressor. On failure everything opened so far is closed again, and a demo that was
// already open is closed in either case.
bool kaDemoFile::OpenForRepacking(const char *path, int kind) {
	Close();
	if (path == nullptr || fileSystem == nullptr) {
		return false;
	}
	file = fileSystem->OpenFileWrite(path, "fs_savepath");
	if (file == nullptr) {
		return false;
	}
	name = file->GetName();
	fullPath = file->GetFullPath();
	if (com_logDemos.GetBool()) {
		logFile = fileSystem->OpenFileWrite("demowrite.log", "fs_savepath");
	}
	writing = true;

	if (kind == DEMO_STREAM_BLOCKS) {
		// The file system's file served to create the demo and resolve its full path. It is closed
		// before the native file opens the same path, so two handles never write to it at once.
		fileSystem->CloseFile(file);
		file = nullptr;
		native = kaNativeFile::OpenWrite(fullPath.c_str());
		bool ok = native != nullptr;
		if (ok) {
			uint8_t header[HEADER_SIZE];
			std::memcpy(header, HEADER_TEXT, HEADER_TEXT_SIZE);
			kaDemoBlock::PutLE32(header + HEADER_TEXT_SIZE, DEMO_STREAM_BLOCKS);
			// Flushed at once, so the file can be recognised as a block demo even if recording
			// ends before the first block is written.
			ok = native->Write(header, HEADER_SIZE) == HEADER_SIZE && native->Flush();
		}
		if (!ok) {
			DropNative(native);
			Close();
			return false;
		}
		// The setting works as a switch: 1 and 5 both give level 6, while 0 or less gives level 0.
		blockWriter = std::make_unique<demoBlockWriter_t>(native, com_compressDemos.GetInteger() > 0 ? 6 : 0);
		blockWriter->builder.SetUntimed(true);
		// Starts the clock that EndFrame measures from; left at 0, the first frame could look long
		// overdue and force a block.
		blockWriter->lastDispatchTime = demoBlockWriter_t::milliseconds();
		if (demo_recordThread.GetBool()) {
			// Without a thread the writer packs on this thread; the file comes out the same.
			blockWriter->StartThread();
		}
		return true;
	}

	compressor = AllocCompressor(kind);
	if (compressor == nullptr) {
		Close();
		return false;
	}
	file->Write(HEADER_TEXT, HEADER_TEXT_SIZE);
	file->WriteInt(kind);
	file->Flush();
	// Comes after the header is written, so the compressor's output begins right behind those 17
	// bytes.
	compressor->Init(file, true, LEGACY_WORD_BITS);
	return true;
}

bool kaDemoFile::OpenForReading(const char *path, bool preload, bool quiet) {
	Close();
	if (path == nullptr || fileSystem == nullptr) {
		return false;
	}
	file = fileSystem->OpenFileRead(path);
	if (file == nullptr) {
		return false;
	}
	name = file->GetName();
	fullPath = file->GetFullPath();

	const int64_t fileSize = AttachNative(file, native);
	// AttachNative keeps no native file smaller than one byte, so only the file system's length
	// needs this check.
	if (native == nullptr && fileSize < 1) {
		Close();
		return false;
	}

	// The caller's request and the setting must both be on. The size limit is tested before the
	// length is narrowed to int.
	if (preload && com_preloadDemos.GetBool() && fileSize <= MAX_PRELOAD) {
		DropNative(native);
		const int length = static_cast<int>(fileSize);
		char *buffer = new char[length];
		const bool whole = file->Seek(0, FS_SEEK_SET) == 0 && file->Read(buffer, length) == length;
		fileSystem->CloseFile(file);
		file = nullptr;
		if (!whole) {
			delete[] buffer;
			Close();
			return false;
		}
		// A set preload pointer also tells Close that file is a memory file to be deleted rather
		// than handed back to the file system. The memory file reads from this buffer, so Close
		// frees it only after the file.
		this->preload = buffer;
		kaStr memoryName = "preloaded(";
		memoryName += path;
		memoryName += ")";
		file = new kaFile_Memory(memoryName.c_str(), static_cast<const char *>(this->preload), length);
	}
	if (com_logDemos.GetBool()) {
		logFile = fileSystem->OpenFileWrite("demoread.log", "fs_savepath");
	}
	writing = false;

	char text[HEADER_TEXT_SIZE];
	if (file->Read(text, HEADER_TEXT_SIZE) != HEADER_TEXT_SIZE) {
		Close();
		return false;
	}
	int kind = DEMO_STREAM_NONE;
	bool tharn4 = false;
	if (std::memcmp(text, HEADER_TEXT, HEADER_TEXT_SIZE) == 0 ||
	    std::memcmp(text, HEADER_TEXT_OLD, HEADER_TEXT_SIZE) == 0) {
		if (file->ReadInt(kind) != 4) {
			Close();
			return false;
		}
	} else if (std::memcmp(text, HEADER_TEXT_THARN4, HEADER_TEXT_SIZE) == 0) {
		// No compressor exists for its block kind.
		if (file->ReadInt(kind) != 4 || kind == DEMO_STREAM_BLOCKS) {
			Close();
			return false;
		}
		tharn4 = true;
	} else {
		// Without a known header the whole file is taken as an uncompressed stream, so the 13
		// bytes just read must be given back.
		file->Seek(0, FS_SEEK_SET);
		kind = DEMO_STREAM_NONE;
	}

	if (kind == DEMO_STREAM_BLOCKS) {
		if (native != nullptr) {
			// The header was read through file, so the native file still stands at 0, whereas file
			// has moved past 17 bytes. Each reader is told the true position of its own handle; a
			// wrong one could make it skip a seek it needs.
			blockReader = std::make_unique<demoBlockReader_t>(nullptr, native, fileSize, 0, quiet, path);
		} else {
			blockReader = std::make_unique<demoBlockReader_t>(file, nullptr, fileSize, HEADER_SIZE, quiet, path);
		}
		blockReader->reader.Open(blockReader.get(), HEADER_SIZE);
		return true;
	}

	// The older streams are read through file, so the native handle is no longer needed.
	DropNative(native);
	compressor = AllocCompressor(kind);
	if (compressor == nullptr) {
		Close();
		return false;
	}
	kaFile *stream = file;
	{
		// The trailer is looked for through handles of its own, because file already stands at the
		// start of the packed data and must stay there. In a file of 10000 bytes with a 33-byte
		// trailer the compressor sees an end at 9967. Without a valid trailer it reads file
		// directly.
		openedFile_t opened;
		kaDict unused;
		int64_t trailerLength = 0;
		if (OpenStatic(path, opened) && opened.size == fileSize && ReadTrailerFrom(opened, unused, &trailerLength) &&
		    fileSize <= FS_LENGTH_LIMIT) {
			legacyView = std::make_unique<demoBoundedFile_t>(file, static_cast<int>(fileSize - trailerLength));
			stream = legacyView.get();
		}
	}
	compressor->Init(stream, false, LEGACY_WORD_BITS);
	if (tharn4) {
		int version = 0;
		// Only version 3 of this stream is accepted. Finding out consumes packed data, so the
		// compressor is replaced below and file rewound to just behind the header.
		if (compressor->ReadInt(version) != 4 || version != 3) {
			Close();
			if (!quiet) {
				common->Warning("Demo '%s' uses the unsupported retail Tharn 4 render-demo stream", path);
			}
			return false;
		}
		// The caller reads the version itself, so the stream starts over.
		delete compressor;
		compressor = nullptr;
		if (file->Seek(HEADER_SIZE, FS_SEEK_SET) != 0) {
			Close();
			return false;
		}
		compressor = AllocCompressor(kind);
		compressor->Init(stream, false, LEGACY_WORD_BITS);
	}
	return true;
}

/*
====================
Closing
====================
*/

void kaDemoFile::Close() {
	// Must come first, while file is open, because finishing the compressor may still produce
	// output.
	if (compressor != nullptr && writing) {
		compressor->FinishCompress();
	}
	if (blockWriter != nullptr) {
		if (writing) {
			blockWriter->builder.Finish(false, blockWriter->closed);
			if (!blockWriter->closed.empty()) {
				blockWriter->Dispatch();
			}
		}
		// The thread packs what is left and this thread writes it before the native file is
		// dropped below. The later destruction of the writer writes nothing, so a block skipped
		// here would be lost.
		blockWriter->WriteCompleted(true);
		blockWriter->StopThread();
		// Copied out before the writer is destroyed, so BytesWritten and StreamBytesWritten still
		// answer after closing.
		bytesWritten = blockWriter->bytesWritten;
		streamBytesWritten = blockWriter->builder.totalRawBytes;
	}
	blockReader.reset();
	DropNative(native);
	blockWriter.reset();
	if (file != nullptr) {
		if (preload != nullptr) {
			delete file;
		} else if (fileSystem != nullptr) {
			fileSystem->CloseFile(file);
		}
		file = nullptr;
	}
	if (logFile != nullptr) {
		if (fileSystem != nullptr) {
			fileSystem->CloseFile(logFile);
		}
		logFile = nullptr;
	}
	delete[] preload;
	preload = nullptr;
	delete compressor;
	compressor = nullptr;
	// Released after the compressor, which was initialised with a pointer to this view.
	legacyView.reset();
	writing = false;
	// Pointers returned by ReadHashString die here, since the table owns their text.
	ResetHashStrings();
}

bool kaDemoFile::CloseWithTrailer(const kaDict &dict) {
	// The trailer is built in memory before the stream is finished. If its body is empty or too
	// large the stream is still completed and closed, but no trailer is written and the result is
	// false.
	kaFile_Memory body("trailer");
	const int count = std::min(dict.GetNumKeyVals(), MAX_DICT_PAIRS);
	body.WriteInt(count);
	for (int i = 0; i < count; i++) {
		const kaKeyValue *pair = dict.GetKeyVal(i);
		body.WriteString(pair->Key().c_str());
		body.WriteString(pair->Value().c_str());
	}
	std::vector<uint8_t> trailer;
	const int bodyLength = body.Length();
	const bool trailerOk = bodyLength >= 1 && bodyLength <= MAX_TRAILER_BODY;
	if (trailerOk) {
		trailer.resize(static_cast<size_t>(bodyLength) + TRAILER_FOOTER_SIZE);
		std::memcpy(trailer.data(), body.GetDataPtr(), static_cast<size_t>(bodyLength));
		uint8_t *footer = trailer.data() + bodyLength;
		// The footer holds the body length at 0, its checksum at 4 and the magic at 8, 16 bytes in
		// all. It comes last so that a reader can find the trailer from the file's end without
		// walking the stream.
		kaDemoBlock::PutLE32(footer, static_cast<uint32_t>(bodyLength));
		kaDemoBlock::PutLE32(footer + 4, CRC32_BlockChecksum(body.GetDataPtr(), bodyLength));
		std::memcpy(footer + 8, TRAILER_MAGIC, 8);
	}

	if (writing && blockWriter != nullptr) {
		demoBlockWriter_t &writer = *blockWriter;
		writer.builder.Finish(true, writer.closed);
		if (!writer.closed.empty()) {
			writer.Dispatch();
		}
		writer.WriteCompleted(true);
		writer.StopThread();
		bool result = !writer.writeFailed && trailerOk;
		if (result) {
			// Goes directly to the native file, which requires that the writer has drained its
			// queue and stopped its thread; a block written later would land behind the footer.
			if (native->Write(trailer.data(), trailer.size()) == trailer.size() && native->Flush()) {
				// Added to the writer's own total because Close copies that total into
				// bytesWritten.
				writer.bytesWritten += trailer.size();
			} else {
				result = false;
			}
		}
		// Closed here rather than left to Close, so that an error on closing still turns the
		// result false.
		if (!native->Close()) {
			result = false;
		}
		Close();
		return result;
	}
	if (writing && compressor != nullptr) {
		compressor->FinishCompress();
		delete compressor;
		// Cleared so that Close does not finish the compressor a second time behind the trailer.
		compressor = nullptr;
		bool result = false;
		if (trailerOk) {
			const int length = static_cast<int>(trailer.size());
			result = file->Write(trailer.data(), length) == length;
		}
		Close();
		return result;
	}
	Close();
	return false;
}

/*
====================
Bytes
====================
*/

int kaDemoFile::Write(const void *buffer, int length) {
	if (buffer == nullptr || length <= 0 || !writing) {
		return 0;
	}
	if (blockWriter != nullptr) {
		if (blockWriter->writeFailed) {
			return 0;
		}
		blockWriter->builder.Append(buffer, static_cast<size_t>(length), blockWriter->closed);
		if (!blockWriter->closed.empty()) {
			blockWriter->Dispatch();
		}
		return length;
	}
	if (compressor != nullptr) {
		return compressor->Write(buffer, length);
	}
	return 0;
}

void kaDemoFile::ReportDamage(demoBlockReader_t &source) {
	const kaDemoBlock::reader_t &reader = source.reader;
	// Warns once per damage, however often Read fails afterwards; SeekToEntry clears the flag so
	// that a new position can report again.
	if (reader.error == nullptr || source.damageReported) {
		return;
	}
	source.damageReported = true;
	if (!source.quiet) {
		common->Warning("Render demo '%s' is damaged at byte %lld: %s", source.path.c_str(),
		                static_cast<long long>(reader.errorOffset), reader.error);
	}
}

int kaDemoFile::Read(void *buffer, int length) {
	if (buffer == nullptr || length < 1) {
		return 0;
	}
	int got = 0;
	// A file being written yields nothing, but still gets the zero fill below.
	if (writing) {
	} else if (blockReader != nullptr) {
		got = static_cast<int>(blockReader->reader.Read(buffer, static_cast<size_t>(length)));
		if (got < length) {
			ReportDamage(*blockReader);
		}
	} else if (compressor != nullptr) {
		got = compressor->Read(buffer, length);
	}
	if (got == 0 && length >= 4) {
		// A failed ReadInt, also on a file closed by an error, then yields 0 rather than stale bytes.
		std::memset(buffer, 0, 4);
	}
	return got;
}

/*
====================
Hash strings and dictionaries
====================
*/

void kaDemoFile::ResetHashStrings() {
	for (kaStr *text : hashStrings) {
		delete text;
	}
	hashStrings.Clear();
	hashIndex.Clear();
}

// The first "map" goes out as -1 followed by its text and takes index 0; the next "map" goes out
// as just 0. Null is treated as the empty string, so both share one entry.
void kaDemoFile::WriteHashString(const char *text) {
	if (logEnabled && logFile != nullptr) {
		logFile->Printf("%s > Writing hash string\n", logName.c_str());
	}
	if (text == nullptr) {
		text = "";
	}
	const int key = HashKey(text);
	for (int i = hashIndex.FirstInBucket(key); i != -1; i = hashIndex.NextInChain(i)) {
		if (*hashStrings[i] == text) {
			WriteInt(i);
			return;
		}
	}
	// Append's result is the index the reader will arrive at too, because both sides add strings
	// in order of first appearance.
	hashIndex.Link(key, hashStrings.Append(new kaStr(text)));
	WriteInt(-1);
	WriteString(text);
}

const char *kaDemoFile::ReadHashString() {
	if (logEnabled && logFile != nullptr) {
		logFile->Printf("%s > Reading hash string\n", logName.c_str());
	}
	int index = 0;
	if (Read(&index, 4) != 4) {
		// The file is closed before the warning, so later reads return 0 and IsOpen is false. The
		// returned empty string alone proves nothing, as it is also a legal value.
		Close();
		common->Warning("Malformed render demo: truncated hash index; playback stopped safely");
		return "";
	}
	index = static_cast<int>(kaDemoBlock::GetLE32(reinterpret_cast<const uint8_t *>(&index)));
	if (index == -1) {
		if (hashStrings.Num() > MAX_HASH_STRINGS - 1) {
			Close();
			common->Warning("Malformed render demo: hash table exceeds %d entries; playback stopped safely",
			                MAX_HASH_STRINGS);
			return "";
		}
		uint8_t lengthBytes[4];
		int length = 0;
		const bool whole = Read(lengthBytes, 4) == 4;
		if (whole) {
			length = static_cast<int>(kaDemoBlock::GetLE32(lengthBytes));
		}
		// The length must stay below the limit, not reach it, which leaves room in text for the
		// terminating zero. Read as signed, 0xFFFFFFFF becomes -1 and is refused as well.
		if (!whole || length < 0 || length >= MAX_HASH_STRING_LENGTH) {
			Close();
			common->Warning("Malformed render demo: invalid hash string length %d; playback stopped safely", length);
			return "";
		}
		char text[MAX_HASH_STRING_LENGTH];
		if (length > 0 && Read(text, length) != length) {
			Close();
			common->Warning("Malformed render demo: truncated hash string payload; playback stopped safely");
			return "";
		}
		text[length] = '\0';
		kaStr *stored = new kaStr(text);
		hashIndex.Link(HashKey(stored->c_str()), hashStrings.Append(stored));
		// The table owns this text, so the pointer holds only until the next reset, such as a
		// segment change, a seek or Close.
		return stored->c_str();
	}
	if (index >= 0 && index < hashStrings.Num()) {
		return hashStrings[index]->c_str();
	}
	Close();
	common->Warning("Malformed render demo: hash index %d is out of range; playback stopped safely", index);
	return "";
}

bool kaDemoFile::IsOpen() const {
	// A block recording has no file-system file, so file alone cannot tell whether the demo is
	// open.
	return file != nullptr || native != nullptr || compressor != nullptr || blockReader != nullptr ||
	       blockWriter != nullptr;
}

void kaDemoFile::WriteDict(const kaDict &dict) {
	const int count = dict.GetNumKeyVals();
	WriteInt(count);
	for (int i = 0; i < count; i++) {
		const kaKeyValue *pair = dict.GetKeyVal(i);
		WriteHashString(pair->Key().c_str());
		WriteHashString(pair->Value().c_str());
	}
}

void kaDemoFile::ReadDict(kaDict &dict) {
	dict.Clear();
	uint8_t countBytes[4];
	// The unsigned comparison also refuses negative counts: -1 reads as 4294967295.
	if (Read(countBytes, 4) != 4 || kaDemoBlock::GetLE32(countBytes) > static_cast<uint32_t>(MAX_DICT_PAIRS)) {
		Close();
		common->Warning("Malformed render demo: dictionary count is out of range; playback stopped safely");
		return;
	}
	const int count = static_cast<int>(kaDemoBlock::GetLE32(countBytes));
	for (int i = 0; i < count; i++) {
		const kaStr key = ReadHashString();
		// Tells a failed read from a genuine empty string. Pairs read before the failure stay in
		// dict, so callers should check IsOpen before using it.
		if (!IsOpen()) {
			return;
		}
		const kaStr value = ReadHashString();
		if (!IsOpen()) {
			return;
		}
		dict.Set(key.c_str(), value.c_str());
	}
}

/*
====================
Recording structure
====================
*/

void kaDemoFile::BeginSegment() {
	if (writing && blockWriter != nullptr) {
		blockWriter->builder.BeginSegment(blockWriter->closed);
		if (!blockWriter->closed.empty()) {
			blockWriter->Dispatch();
		}
	}
	// Also runs when reading. An empty table at a segment start means its strings are spelled out
	// again, so playback can begin there without the earlier stream.
	ResetHashStrings();
}

void kaDemoFile::BeginKeyframe() {
	if (writing && blockWriter != nullptr) {
		blockWriter->builder.BeginKeyframe(blockWriter->closed);
		if (!blockWriter->closed.empty()) {
			blockWriter->Dispatch();
		}
	}
	ResetHashStrings();
}

void kaDemoFile::EndKeyframe() {
	if (writing && blockWriter != nullptr) {
		blockWriter->builder.EndKeyframe(blockWriter->closed);
		if (!blockWriter->closed.empty()) {
			blockWriter->Dispatch();
		}
	}
	// Strings numbered inside the keyframe are forgotten again, so what follows cannot refer to
	// them and stays readable when the keyframe is skipped.
	ResetHashStrings();
}

void kaDemoFile::EndFrame(int64_t duration) {
	if (!writing || blockWriter == nullptr) {
		return;
	}
	demoBlockWriter_t &writer = *blockWriter;
	// Subtracted as 64-bit so the clock wrapping cannot overflow.
	const int64_t elapsed = static_cast<int64_t>(demoBlockWriter_t::milliseconds()) - writer.lastDispatchTime;
	// With the last dispatch at 10000 ms, a frame ending at 10499 does not force and one at 10500
	// does.
	const bool force = elapsed >= FORCE_FRAME_END_MSEC;
	writer.builder.EndFrame(duration < 0 ? 0 : duration, force, writer.closed);
	if (!writer.closed.empty()) {
		writer.Dispatch();
	} else {
		// No block closed with this frame, but the thread may have finished earlier ones; they are
		// written now without waiting.
		writer.WriteCompleted(false);
	}
}

bool kaDemoFile::SeekToEntry(const demoTimelineEntry_t &entry) {
	// Offsets 0 to 16 lie inside the file header, where no block can start.
	if (writing || blockReader == nullptr || entry.offset <= 16) {
		return false;
	}
	// The reader now stands at the entry, and the string table is emptied to match the writer's
	// reset there. The caller's own state has to be restored from the stream.
	blockReader->reader.SeekToBlock(static_cast<uint64_t>(entry.offset));
	blockReader->damageReported = false;
	ResetHashStrings();
	return true;
}

bool kaDemoFile::CopyBlocksFrom(kaDemoFile &source) {
	if (!writing || blockWriter == nullptr || source.writing || source.blockReader == nullptr) {
		return false;
	}
	demoBlockWriter_t &writer = *blockWriter;
	// Closes and dispatches whatever was appended earlier, so the copied blocks follow it in the
	// file.
	writer.builder.Finish(false, writer.closed);
	if (!writer.closed.empty()) {
		writer.Dispatch();
	}
	kaDemoBlock::reader_t &reader = source.blockReader->reader;
	reader.copyMode = true;
	bool ok = !writer.writeFailed;
	while (ok && reader.NextBlock()) {
		std::unique_ptr<kaDemoBlock::job_t> job = std::make_unique<kaDemoBlock::job_t>();
		job->header = reader.current;
		// The payload is copied because the reader goes on to its next block while the worker may
		// still be packing this one.
		job->raw.assign(reader.payload.begin(), reader.payload.end());
		// Marks the payload as used up, since it was taken whole rather than through Read.
		reader.cursor = reader.payload.size();
		writer.builder.ContinueAfter(job->header);
		writer.closed.push_back(std::move(job));
		writer.Dispatch();
		ok = !writer.writeFailed;
	}
	ReportDamage(*source.blockReader);
	writer.WriteCompleted(true);
	// Damage in the source gives false, yet the blocks before it have been copied and written.
	return ok && !writer.writeFailed && reader.error == nullptr;
}

/*
====================
Queries and logging
====================
*/

int64_t kaDemoFile::DamagedAt() const {
	if (blockReader != nullptr && blockReader->reader.error != nullptr) {
		return ClampOffset(blockReader->reader.errorOffset);
	}
	return -1;
}

bool kaDemoFile::ReachedCleanEnd() const {
	return blockReader != nullptr && blockReader->reader.reachedCleanEnd;
}

bool kaDemoFile::WriteFailed() const {
	return blockWriter != nullptr && blockWriter->writeFailed;
}

const char *kaDemoFile::WriteError() const {
	return blockWriter != nullptr ? blockWriter->writeError.c_str() : "";
}

uint64_t kaDemoFile::BytesWritten() const {
	// The live count while a block writer exists, otherwise the one saved by the last Close of
	// such a writer.
	return blockWriter != nullptr ? blockWriter->bytesWritten : bytesWritten;
}

uint64_t kaDemoFile::StreamBytesWritten() const {
	return blockWriter != nullptr ? blockWriter->builder.totalRawBytes : streamBytesWritten;
}

void kaDemoFile::SetLog(bool enabled, const char *newName) {
	logEnabled = enabled;
	// A null or empty name changes only the switch and keeps the previous name.
	if (newName != nullptr && newName[0] != '\0') {
		logName = newName;
	}
}

void kaDemoFile::Log(const char *text) {
	if (text != nullptr && text[0] != '\0' && logFile != nullptr) {
		logFile->Write(text, static_cast<int>(std::strlen(text)));
	}
}

/*
====================
Static readers
====================
*/

bool kaDemoFile::ReadTimeline(const char *path, demoTimeline_t &timeline) {
	// Reset before anything can fail, so a false result never leaves the values of an earlier demo
	// behind.
	timeline.timed = false;
	timeline.cleanEnd = false;
	timeline.totalFrames = 0;
	timeline.totalTime = 0;
	timeline.endOffset = 0;
	timeline.blockCount = 0;
	timeline.segmentCount = 0;
	timeline.entries.Clear();

	openedFile_t opened;
	if (!OpenStatic(path, opened) || opened.size <= HEADER_SIZE) {
		return false;
	}
	uint8_t header[HEADER_SIZE];
	// Only the current header text with the block kind has a timeline; files with either of the
	// other two texts are refused here.
	if (!ReadAt(opened, 0, header, HEADER_SIZE) || std::memcmp(header, HEADER_TEXT, HEADER_TEXT_SIZE) != 0 ||
	    kaDemoBlock::GetLE32(header + HEADER_TEXT_SIZE) != DEMO_STREAM_BLOCKS) {
		return false;
	}
	// ReadAt has moved the file, so its position is given as unknown and the first block seek is
	// really made. The reader is quiet: damage shows in the timeline's fields, not as a warning.
	demoBlockReader_t source(opened.native != nullptr ? nullptr : opened.file, opened.native, opened.size, -1, true,
	                         path);
	kaDemoBlock::timeline_t blocks;
	kaDemoBlock::ReadTimeline(source, HEADER_SIZE, static_cast<uint64_t>(opened.size), blocks);

	timeline.timed = blocks.timed;
	timeline.cleanEnd = blocks.cleanEnd;
	timeline.totalFrames = ClampCount(blocks.totalFrames);
	timeline.totalTime = blocks.totalTime;
	timeline.endOffset = ClampOffset(blocks.endOffset);
	timeline.blockCount = ClampCount(blocks.blockCount);
	timeline.segmentCount = ClampCount(blocks.segmentCount);
	for (const kaDemoBlock::entry_t &block : blocks.entries) {
		demoTimelineEntry_t entry;
		entry.offset = ClampOffset(block.offset);
		entry.frame = ClampCount(block.firstFrame);
		entry.time = block.startTime;
		entry.segment = ClampCount(block.segment);
		entry.keyframe = block.keyframe;
		timeline.entries.Append(entry);
	}
	return true;
}

bool kaDemoFile::ReadTrailer(const char *path, kaDict &dict) {
	dict.Clear();
	openedFile_t opened;
	return OpenStatic(path, opened) && ReadTrailerFrom(opened, dict, nullptr);
}

namespace {

// The trailer at the end of an open file; length, when given, gets its size with the footer.
bool ReadTrailerFrom(openedFile_t &opened, kaDict &dict, int64_t *length) {
	dict.Clear();
	if (opened.size <= TRAILER_FOOTER_SIZE) {
		return false;
	}
	uint8_t footer[TRAILER_FOOTER_SIZE];
	if (!ReadAt(opened, opened.size - TRAILER_FOOTER_SIZE, footer, TRAILER_FOOTER_SIZE) ||
	    std::memcmp(footer + 8, TRAILER_MAGIC, 8) != 0) {
		return false;
	}
	const uint32_t bodyLength = kaDemoBlock::GetLE32(footer);
	// All bounds are checked before the buffer is allocated, so a damaged length can neither ask
	// for a huge block nor place the body before the file's start.
	if (bodyLength < 1 || bodyLength > static_cast<uint32_t>(kaDemoFile::MAX_TRAILER_BODY) ||
	    static_cast<int64_t>(bodyLength) > opened.size - TRAILER_FOOTER_SIZE) {
		return false;
	}
	std::vector<uint8_t> body(bodyLength);
	// With a file of 10000 bytes and a body of 17, the body starts at 10000 - 16 - 17 = 9967. Such
	// a body could hold one pair, "map" and "e1": 4 for the count, 4 + 3 for the key and 4 + 2 for
	// the value.
	const int64_t bodyOffset = opened.size - TRAILER_FOOTER_SIZE - bodyLength;
	if (!ReadAt(opened, bodyOffset, body.data(), static_cast<int>(bodyLength)) ||
	    CRC32_BlockChecksum(body.data(), static_cast<int>(bodyLength)) != kaDemoBlock::GetLE32(footer + 4)) {
		return false;
	}

	size_t at = 0;
	auto readLength = [&](uint32_t &value) {
		// at never passes body.size(), so this unsigned difference cannot wrap.
		if (body.size() - at < 4) {
			return false;
		}
		value = kaDemoBlock::GetLE32(body.data() + at);
		at += 4;
		return true;
	};
	auto readText = [&](kaStr &text) {
		uint32_t length = 0;
		// A length is signed on disk; a negative one is as wrong as one past the body.
		if (!readLength(length) || length > 0x7fffffffu || length > body.size() - at) {
			return false;
		}
		text.Empty();
		std::string bytes(reinterpret_cast<const char *>(body.data() + at), length);
		// Going through c_str ends the text at its first zero byte, while at still advances by the
		// full stored length.
		text = bytes.c_str();
		at += length;
		return true;
	};
	uint32_t count = 0;
	if (!readLength(count) || count > static_cast<uint32_t>(kaDemoFile::MAX_DICT_PAIRS)) {
		return false;
	}
	for (uint32_t i = 0; i < count; i++) {
		kaStr key;
		kaStr value;
		// One bad pair or an empty key discards the pairs already set, so the caller gets the full
		// dictionary or an empty one.
		if (!readText(key) || !readText(value) || key.Length() == 0) {
			dict.Clear();
			return false;
		}
		dict.Set(key.c_str(), value.c_str());
	}
	if (length != nullptr) {
		*length = static_cast<int64_t>(bodyLength) + TRAILER_FOOTER_SIZE;
	}
	return true;
}

} // namespace

bool kaDemoFile::FileInfo(const char *path, int64_t &size, int64_t &timestamp) {
	size = 0;
	timestamp = 0;
	openedFile_t opened;
	if (!OpenStatic(path, opened)) {
		return false;
	}
	// The size comes from AttachNative, so it can exceed 2 GiB when the native file is usable.
	size = opened.size;
	timestamp = opened.file->Timestamp();
	return size >= 0;
}

kaCompressor *kaDemoFile::AllocCompressor(int kind) {
	switch (kind) {
		case DEMO_STREAM_NONE: return kaCompressor::AllocNoCompression();
		case DEMO_STREAM_LZW: return kaCompressor::AllocLZW();
		case DEMO_STREAM_LZSS: return kaCompressor::AllocLZSS();
		case DEMO_STREAM_HUFFMAN: return kaCompressor::AllocHuffman();
		// The block kind ends up here too, since it has no compressor; both opening methods branch
		// off for it earlier. Null makes them close the file and fail, and otherwise the caller
		// must delete the result.
		default: return nullptr;
	}
}
