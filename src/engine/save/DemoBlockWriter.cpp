#include "engine/save/DemoBlockWriter.h"

#include "engine/files/File.h"
#include "platform/NativeFile.h"

const char *const demoBlockWriter_t::MSG_WRITE_FAILED = "a block could not be written; the disk may be full";
const char *const demoBlockWriter_t::MSG_FLUSH_FAILED = "the file could not be flushed; the disk may be full";
int (*demoBlockWriter_t::milliseconds)() = Sys_Milliseconds;

demoBlockWriter_t::demoBlockWriter_t(kaNativeFile *file, int level) : file(file), level(level) {}
demoBlockWriter_t::~demoBlockWriter_t() {}
void demoBlockWriter_t::Dispatch() {}
void demoBlockWriter_t::WriteCompleted(bool) {}
bool demoBlockWriter_t::StartThread() { return false; }
void demoBlockWriter_t::StopThread() {}
void demoBlockWriter_t::Run() {}
void demoBlockWriter_t::WriteJob(const kaDemoBlock::job_t &) {}
void demoBlockWriter_t::FlushFile() {}
void demoBlockWriter_t::SetWriteError(const char *) {}

demoBlockReader_t::demoBlockReader_t(kaFile *file, kaNativeFile *native, int64_t fileSize, int64_t position, bool quiet,
                                     const char *path)
    : file(file), native(native), fileSize(fileSize), position(position), quiet(quiet), path(path) {}
bool demoBlockReader_t::Seek(uint64_t) { return false; }
size_t demoBlockReader_t::Read(void *, size_t) { return 0; }
