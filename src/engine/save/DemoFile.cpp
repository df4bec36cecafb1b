#include "engine/save/DemoFile.h"

#include "engine/save/DemoBlockWriter.h"
#include "lib/Dict.h"
#include "lib/compress/Compressor.h"
#include "platform/NativeFile.h"

kaDemoFile::kaDemoFile() {}
kaDemoFile::~kaDemoFile() { Close(); }
const char *kaDemoFile::GetName() { return name.c_str(); }
const char *kaDemoFile::GetFullPath() { return fullPath.c_str(); }
int kaDemoFile::Read(void *, int) { return 0; }
int kaDemoFile::Write(const void *, int) { return 0; }
void kaDemoFile::Close() {}
const char *kaDemoFile::ReadHashString() { return ""; }
void kaDemoFile::WriteHashString(const char *) {}
bool kaDemoFile::OpenForWriting(const char *) { return false; }
bool kaDemoFile::OpenForRepacking(const char *, int) { return false; }
bool kaDemoFile::OpenForReading(const char *, bool, bool) { return false; }
bool kaDemoFile::CloseWithTrailer(const kaDict &) { return false; }
void kaDemoFile::ResetHashStrings() {}
void kaDemoFile::WriteDict(const kaDict &) {}
void kaDemoFile::ReadDict(kaDict &) {}
void kaDemoFile::BeginSegment() {}
void kaDemoFile::BeginKeyframe() {}
void kaDemoFile::EndKeyframe() {}
void kaDemoFile::EndFrame(int64_t) {}
bool kaDemoFile::SeekToEntry(const demoTimelineEntry_t &) { return false; }
bool kaDemoFile::CopyBlocksFrom(kaDemoFile &) { return false; }
int64_t kaDemoFile::DamagedAt() const { return -1; }
bool kaDemoFile::ReachedCleanEnd() const { return false; }
bool kaDemoFile::WriteFailed() const { return false; }
const char *kaDemoFile::WriteError() const { return ""; }
uint64_t kaDemoFile::BytesWritten() const { return bytesWritten; }
uint64_t kaDemoFile::StreamBytesWritten() const { return streamBytesWritten; }
bool kaDemoFile::IsBlockFormat() const { return false; }
void kaDemoFile::SetLog(bool, const char *) {}
void kaDemoFile::Log(const char *) {}
bool kaDemoFile::ReadTimeline(const char *, demoTimeline_t &) { return false; }
bool kaDemoFile::ReadTrailer(const char *, kaDict &) { return false; }
bool kaDemoFile::FileInfo(const char *, int64_t &size, int64_t &timestamp) {
	size = 0;
	timestamp = 0;
	return false;
}
kaCompressor *kaDemoFile::AllocCompressor(int) { return nullptr; }
