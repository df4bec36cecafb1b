// Saved and serialised message queues from damaged save files and packets: restoring must leave
// a consistent queue that every later operation can use.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/files/File_Memory.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/Lib.h"
#include "lib/bitmsg/MsgQueue.h"

namespace {

std::vector<uint8_t> Contents(const kaMsgQueue &q) {
	const int total = q.GetTotalSize();
	Check(total >= 0 && total < kaMsgQueue::MAX_MSG_QUEUE_SIZE);
	Check(q.GetSpaceLeft() == kaMsgQueue::MAX_MSG_QUEUE_SIZE - 1 - total);
	std::vector<uint8_t> bytes(static_cast<size_t>(total));
	q.CopyToBuffer(bytes.data());
	return bytes;
}

// Takes records until the queue reports none; a damaged record empties it.
void Drain(kaMsgQueue &q, bool sequenced) {
	static uint8_t out[kaMsgQueue::MAX_MSG_QUEUE_SIZE];
	for (int i = 0; i < kaMsgQueue::MAX_MSG_QUEUE_SIZE; i++) {
		int size = -1;
		const bool got = q.Get((i & 1) != 0 ? nullptr : out, sizeof(out), size, sequenced);
		Check(got ? size > 0 && size < kaMsgQueue::MAX_MSG_QUEUE_SIZE : size == 0);
		if (!got) {
			break;
		}
	}
	// Whatever the damage, the queue takes and returns new records afterwards.
	const uint8_t record[3] = {1, 2, 3};
	q.Init(5);
	Check(q.Add(record, 3, sequenced));
	int size = 0;
	Check(q.Get(out, sizeof(out), size, sequenced) && size == 3 && std::memcmp(out, record, 3) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static bool initialised = false;
	kaLib::common = &fuzzCommon;
	if (!initialised) {
		kaLib::Init();
		initialised = true;
	}
	const int length = size > 0x100000 ? 0x100000 : static_cast<int>(size);
	try {
		// Saved form.
		kaFile_Memory file("fuzz", reinterpret_cast<const char *>(data), length);
		static kaMsgQueue restored;
		restored.Restore(&file);
		const std::vector<uint8_t> held = Contents(restored);

		// What was restored saves and restores to itself.
		kaFile_Memory saved("saved");
		restored.Save(&saved);
		saved.MakeReadOnly();
		static kaMsgQueue again;
		again.Restore(&saved);
		Check(Contents(again) == held);
		Check(again.GetFirst() == restored.GetFirst() && again.GetLast() == restored.GetLast());

		Drain(restored, true);
		Drain(again, false);

		// Serialised form, from a packet.
		kaBitMsg msg;
		msg.InitRead(data, length);
		static kaMsgQueue received;
		received.ReadFrom(msg);
		const std::vector<uint8_t> got = Contents(received);
		if (!msg.IsReadOverflowed()) {
			Check(received.GetTotalSize() == (length >= 2 ? (data[0] | (data[1] << 8)) : 0));
		} else {
			Check(got.empty());
		}
		Drain(received, false);
	} catch (const FuzzError &) {
		// Errors are the engine's way of refusing the input.
	}
	return 0;
}
