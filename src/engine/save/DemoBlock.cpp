#include "engine/save/DemoBlock.h"

namespace kaDemoBlock {

const char *const MSG_CANNOT_READ = "the file cannot be read there";
const char *const MSG_HEADER_CUT = "a block header is cut short";
const char *const MSG_HEADER_INVALID = "a block header is not valid";
const char *const MSG_NOT_START = "the block does not begin a level or a keyframe";
const char *const MSG_BLOCK_CUT = "a block is cut short";
const char *const MSG_CHECKSUM = "a block does not match its checksum";
const char *const MSG_DECODE = "a block does not decode";

void WriteHeader(const header_t &, uint8_t[HEADER_SIZE]) {}
bool ReadHeader(const uint8_t[HEADER_SIZE], header_t &) { return false; }
uint32_t PayloadChecksum(const void *, size_t) { return 0; }

builder_t::builder_t() {}
void builder_t::SetUntimed(bool) {}
void builder_t::Append(const void *, size_t, jobList_t &) {}
void builder_t::EndFrame(int64_t, bool, jobList_t &) {}
void builder_t::BeginSegment(jobList_t &) {}
void builder_t::BeginKeyframe(jobList_t &) {}
void builder_t::EndKeyframe(jobList_t &) {}
void builder_t::Finish(bool, jobList_t &) {}
void builder_t::ContinueAfter(const header_t &) {}
void builder_t::Close(bool, bool, jobList_t &) {}

void reader_t::Open(source_t *, uint64_t) {}
void reader_t::SeekToBlock(uint64_t) {}
bool reader_t::NextBlock() { return false; }
size_t reader_t::Read(void *, size_t) { return 0; }
void reader_t::Fail(uint64_t, const char *) {}

void ReadTimeline(source_t &, uint64_t, uint64_t, timeline_t &) {}

} // namespace kaDemoBlock
