// User commands from a peer: a run of commands read from received bytes, each against the
// previous one or, by the input's choice, without a base. A refused read leaves the reader where
// it was; an accepted one carries only the fields that travel and codes back to the same command.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/Usercmd.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

// The longest delta: a 31-bit counter and every field changed.
const int MAX_DELTA_BITS = 5 + 31 + 9 + 6 * 16 + 3 * 8;

bool OnlyTravellingFields(const usercmd_t &cmd) {
	return cmd.gameFrame == 0 && cmd.duplicateCount == 0 && cmd.padding == 0 && cmd.impulse == 0 &&
	       cmd.flags == 0 && cmd.padding2 == 0 && cmd.sequence == 0;
}

void CheckRecodes(const usercmd_t &cmd, const usercmd_t *base) {
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	kaAsyncNetwork::WriteUserCmdDelta(msg, cmd, base);
	usercmd_t again;
	Check(kaAsyncNetwork::ReadUserCmdDelta(msg, again, base));
	Check(std::memcmp(&again, &cmd, sizeof(cmd)) == 0);
	Check(msg.GetRemainingReadBits() < 8);
}

} // namespace

// Input: a mode byte (bit 0: the first command has a base, the 36 bytes that follow; bits 1-3:
// bits to skip first; bits 4-7: which later commands go without a base), then the message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	if (size == 0 || size > 4096) {
		return 0;
	}
	const uint8_t mode = data[0];
	data++;
	size--;
	usercmd_t base = {};
	bool haveBase = false;
	if ((mode & 1) != 0) {
		if (size < sizeof(base)) {
			return 0;
		}
		std::memcpy(&base, data, sizeof(base));
		data += sizeof(base);
		size -= sizeof(base);
		haveBase = true;
	}
	Guarded([&] {
		kaBitMsg msg;
		msg.InitRead(data, static_cast<int>(size));
		const int skip = (mode >> 1) & 7;
		if (skip > 0) {
			msg.ReadBits(skip);
		}
		for (int i = 0;; i++) {
			const bool useBase = haveBase && ((mode >> 4) & (1 << (i % 4))) == 0;
			const int count = msg.GetReadCount();
			const int bit = msg.GetReadBit();
			const int remaining = msg.GetRemainingReadBits();
			usercmd_t cmd;
			std::memset(&cmd, 0x3C, sizeof(cmd));
			if (!kaAsyncNetwork::ReadUserCmdDelta(msg, cmd, useBase ? &base : nullptr)) {
				Check(msg.GetReadCount() == count && msg.GetReadBit() == bit);
				Check(remaining < (useBase ? MAX_DELTA_BITS : usercmd_t::FULL_DELTA_BITS));
				break;
			}
			Check(!msg.IsReadOverflowed());
			Check(OnlyTravellingFields(cmd));
			const int used = remaining - msg.GetRemainingReadBits();
			Check(useBase ? used >= 14 && used <= MAX_DELTA_BITS : used == usercmd_t::FULL_DELTA_BITS);
			CheckRecodes(cmd, useBase ? &base : nullptr);
			base = cmd;
			haveBase = true;
		}
	});
	return 0;
}
