// Connect rosters from a server: the block alone through Decode, and the whole framed tail of a
// connect response. Whatever is accepted is a valid record that encodes back to exactly the bytes
// received; whatever is refused leaves the record cleared.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/net/ConnectRoster.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

bool IsCleared(const kaConnectRoster::roster_t &roster) {
	kaConnectRoster::roster_t cleared;
	kaConnectRoster::Clear(cleared);
	return std::memcmp(&roster, &cleared, sizeof(roster)) == 0;
}

void CheckDecoded(const uint8_t *bytes, int length, const kaConnectRoster::roster_t &roster) {
	Check(roster.numEntries >= 0 && roster.numEntries <= kaConnectRoster::MAX_ENTRIES);
	Check(roster.connectingCount <= kaConnectRoster::MAX_ENTRIES);
	uint8_t again[kaConnectRoster::MAX_BLOCK_BYTES];
	Check(kaConnectRoster::Encode(roster, again, sizeof(again)) == length);
	Check(std::memcmp(again, bytes, static_cast<size_t>(length)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	common = &fuzzCommon;
	if (size > 4096) {
		return 0;
	}
	const int length = static_cast<int>(size);
	Guarded([&] {
		kaConnectRoster::roster_t roster;
		std::memset(&roster, 0x5A, sizeof(roster));
		if (kaConnectRoster::Decode(data, length, roster)) {
			CheckDecoded(data, length, roster);
		} else {
			Check(IsCleared(roster));
		}

		kaBitMsg msg;
		msg.InitRead(data, length);
		std::memset(&roster, 0x5A, sizeof(roster));
		if (kaConnectRoster::ReadFromMessage(msg, roster)) {
			const int blockLength = data[4] | data[5] << 8;
			CheckDecoded(data + 6, blockLength, roster);
		} else {
			Check(IsCleared(roster));
		}
		Check(msg.GetReadCount() <= length);
	});
	return 0;
}
