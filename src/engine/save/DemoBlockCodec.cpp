#include "engine/save/DemoBlock.h"

namespace kaDemoBlock {

void PutVarint(std::vector<uint8_t> &, uint32_t) {}
uint64_t MakeRoom(std::vector<uint8_t> &, uint64_t &) { return 0; }

int encoder_t::Pack(const uint8_t *, size_t, int, std::vector<uint8_t> &out) {
	out.clear();
	return 0;
}
void encoder_t::Reset() {}
void encoder_t::Slide() {}
void encoder_t::InsertUpTo(uint64_t) {}
void encoder_t::PutLiterals(const uint8_t *, uint64_t, uint64_t, uint64_t) {}

bool decoder_t::Unpack(int, const uint8_t *, size_t, uint8_t *, uint32_t) { return false; }
void decoder_t::Reset() {}

void PackJob(encoder_t &, int, job_t &) {}

} // namespace kaDemoBlock
