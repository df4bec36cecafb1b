#pragma once

#include <cstdint>
#include <memory>

#include "engine/files/File.h"
#include "lib/strings/Str.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"

class kaCompressor;
class kaDict;
class kaNativeFile;
class demoBlockReader_t;
class demoBlockWriter_t;

// One seek point of a demo file.
struct demoTimelineEntry_t {
	int64_t offset = 0;
	int frame = 0;
	int64_t time = 0;
	int segment = 0;
	bool keyframe = false;
};

// The seek points and totals of a demo file; counts above 2147483646 read as 2147483647.
struct demoTimeline_t {
	bool timed = false;
	bool cleanEnd = false;
	int totalFrames = 0;
	int64_t totalTime = 0;
	int64_t endOffset = 0;
	int blockCount = 0;
	int segmentCount = 0;
	kaList<demoTimelineEntry_t> entries;
};

// Stream kinds of the 17-byte stream header.
enum demoStreamKind_t {
	DEMO_STREAM_NONE = 0,
	DEMO_STREAM_LZW = 1,
	DEMO_STREAM_LZSS = 2,
	DEMO_STREAM_HUFFMAN = 3,
	DEMO_STREAM_BLOCKS = 4
};

/*
==============================================================
	kaDemoFile: the file every demo stream is written and read through.
	Typed reads and writes go through Read and Write; it adds hash
	strings, dictionaries, the stream header, the block format (or an
	older single compressed stream), the trailer, the timeline, damage
	and write-error reports, and copying block by block.
==============================================================
*/
class kaDemoFile : public kaFile {
public:
	kaDemoFile();
	~kaDemoFile() override;
	kaDemoFile(const kaDemoFile &) = delete;
	kaDemoFile &operator=(const kaDemoFile &) = delete;

	const char *GetName() override;
	const char *GetFullPath() override;
	int Read(void *buffer, int length) override;
	int Write(const void *buffer, int length) override;

	// Added after the last slot of kaFile, in this order.
	// Ends any recording without the final block and frees everything; safe at any time.
	virtual void Close();
	// The string, valid until the next reset of the table; empty on any error (the file is closed).
	virtual const char *ReadHashString();
	virtual void WriteHashString(const char *text);

	bool OpenForWriting(const char *path);
	bool OpenForRepacking(const char *path, int kind);
	bool OpenForReading(const char *path, bool preload, bool quiet);
	// Ends a recording cleanly: the final block, then the trailer of dict.
	bool CloseWithTrailer(const kaDict &dict);

	void ResetHashStrings();
	void WriteDict(const kaDict &dict);
	void ReadDict(kaDict &dict);

	void BeginSegment();
	void BeginKeyframe();
	void EndKeyframe();
	void EndFrame(int64_t duration);

	bool SeekToEntry(const demoTimelineEntry_t &entry);
	bool CopyBlocksFrom(kaDemoFile &source);

	int64_t DamagedAt() const;
	bool ReachedCleanEnd() const;
	bool WriteFailed() const;
	const char *WriteError() const;
	uint64_t BytesWritten() const;
	uint64_t StreamBytesWritten() const;
	// False once closed, a failed read of a hash string or dictionary included.
	// Virtual so that renderer modules, which carry no engine code, can ask too.
	virtual bool IsOpen() const;
	// Whether the open file is in the block format, and whether it is being written.
	bool IsBlockFormat() const;
	bool IsWriting() const { return writing; }
	// Whether an older compressed stream being read met data its kind cannot have written.
	bool StreamCorrupt() const;

	void SetLog(bool enabled, const char *name);
	void Log(const char *text);

	static bool ReadTimeline(const char *path, demoTimeline_t &timeline);
	static bool ReadTrailer(const char *path, kaDict &dict);
	static bool FileInfo(const char *path, int64_t &size, int64_t &timestamp);
	// 0 none, 1 LZW, 2 LZSS, 3 Huffman; null for any other kind.
	static kaCompressor *AllocCompressor(int kind);

	static constexpr int HEADER_SIZE = 17;
	static constexpr int MAX_HASH_STRINGS = 65536;
	static constexpr int MAX_HASH_STRING_LENGTH = 1024;
	static constexpr int MAX_DICT_PAIRS = 4096;
	static constexpr int MAX_TRAILER_BODY = 262144;
	static constexpr int64_t MAX_PRELOAD = 536870912;

private:
	// Warns once about the damage the source's reader holds, unless it was opened quiet.
	static void ReportDamage(demoBlockReader_t &source);

	kaStr name;
	kaStr fullPath;
	kaFile *file = nullptr;            // through the file system, or a memory file over the preload
	char *preload = nullptr;
	kaCompressor *compressor = nullptr; // stream kinds 0 to 3
	std::unique_ptr<kaFile> legacyView; // the older stream up to its trailer
	kaNativeFile *native = nullptr;     // block format: the file read from or written to
	std::unique_ptr<demoBlockReader_t> blockReader;
	std::unique_ptr<demoBlockWriter_t> blockWriter;
	uint64_t bytesWritten = 0;
	uint64_t streamBytesWritten = 0;
	kaList<kaStr *> hashStrings;
	kaHashIndex hashIndex;
	bool writing = false;
	bool logEnabled = false;
	kaFile *logFile = nullptr;
	kaStr logName;
};
