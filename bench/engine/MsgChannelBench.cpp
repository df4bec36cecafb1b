// One message through the channel and back out of it: packing, fragments, the loopback port and
// reassembly, beside a plain copy of the same bytes.

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchArchive.h"
#include "engine/net/MsgChannel.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/Lib.h"
#include "platform/Port.h"

namespace {

// Snapshot-like content: values between runs of zeros.
std::vector<uint8_t> Message(int size) {
	// Seeding with the size gives the same bytes on every run for a given size, so both benchmarks
	// work on identical content.
	std::mt19937 rng(static_cast<uint32_t>(size));
	std::vector<uint8_t> out(static_cast<size_t>(size), 0);
	for (int i = 0; i < size;) {
		// A stretch is 1 to 48 bytes long; the inner loop also tests i against size, so the last
		// stretch is cut off at the end of the message.
		const int stretch = static_cast<int>(rng() % 48) + 1;
		const bool zeros = (rng() & 1) != 0;
		for (int j = 0; j < stretch && i < size; j++, i++) {
			out[static_cast<size_t>(i)] = zeros ? 0 : static_cast<uint8_t>(rng());
		}
	}
	return out;
}

netadr_t Loopback(int port) {
	netadr_t adr = {};
	Sys_StringToNetAdr(("127.0.0.1:" + std::to_string(port)).c_str(), &adr, false);
	return adr;
}

void MsgChannelSendAndProcess(benchmark::State &state) {
	BenchStartConsole();
	{
		kaPort sender;
		kaPort receiver;
		if (!sender.InitForPort(-1) || !receiver.InitForPort(-1)) {
			state.SkipWithError("no loopback ports");
		} else {
			kaMsgChannel out;
			kaMsgChannel in;
			// Each channel is addressed to the other side's port, which is known only once both
			// ports are open.
			out.Init(Loopback(receiver.GetPort()), 1, 0x1234u);
			in.Init(Loopback(sender.GetPort()), 2, 0x1234u);
			out.SetMaxOutgoingRate(0);
			const std::vector<uint8_t> message = Message(static_cast<int>(state.range(0)));
			static uint8_t buffer[kaMsgChannel::MAX_MESSAGE_SIZE];
			int time = 0;
			// One message sent and reassembled; with `payload` set, what arrived is kept there.
			const auto sendOne = [&](std::vector<uint8_t> *payload) {
				kaBitMsg msg;
				// A fresh read view for each message, so packing starts again from the first byte.
				msg.InitRead(message.data(), static_cast<int>(message.size()));
				out.SendMessage(sender, ++time, msg);
				// All fragments go out before the first read, as one thread plays both ends; until
				// then the datagrams wait at the receiving port.
				while (out.UnsentFragmentsLeft()) {
					out.SendNextFragment(sender, time);
				}
				netadr_t from;
				int size = 0;
				bool complete = false;
				// Process returns false while fragments are still missing, which keeps the loop
				// reading. A lost datagram ends it through the read giving up, and sendOne then
				// returns false.
				while (!complete && receiver.GetPacketBlocking(from, buffer, size, sizeof(buffer), 1000)) {
					kaBitMsg datagram;
					// The datagram wraps the whole buffer, not just the bytes received, and
					// SetSize then marks how many of them are valid.
					datagram.InitWrite(buffer, sizeof(buffer));
					datagram.SetSize(size);
					// The leading 16 bits are taken off first; Process gets the datagram
					// positioned behind them.
					datagram.ReadShort();
					int sequence = 0;
					complete = in.Process(from, time, datagram, sequence);
					if (complete && payload != nullptr) {
						// Once complete, the reassembled message runs from the read position to
						// the datagram's size.
						payload->assign(datagram.GetReadData() + datagram.GetReadCount(),
						                datagram.GetReadData() + datagram.GetSize());
					}
				}
				return complete;
			};
			std::vector<uint8_t> arrived;
			// The content is compared once, untimed; the timed loop passes nullptr and checks only
			// completion, so no extra copy is measured.
			if (BenchRequire(state, sendOne(&arrived) && arrived == message, "the message arrived other than it was sent")) {
				for (auto _ : state) {
					if (!sendOne(nullptr)) {
						state.SkipWithError("a message was lost on loopback");
						break;
					}
					benchmark::DoNotOptimize(buffer);
				}
			}
			state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
		}
	}
}

void MemcpyBaseline(benchmark::State &state) {
	const std::vector<uint8_t> message = Message(static_cast<int>(state.range(0)));
	static uint8_t buffer[kaMsgChannel::MAX_MESSAGE_SIZE];
	std::memcpy(buffer, message.data(), message.size());
	if (!BenchRequire(state, std::memcmp(buffer, message.data(), message.size()) == 0, "the copy differs")) {
		return;
	}
	for (auto _ : state) {
		std::memcpy(buffer, message.data(), message.size());
		benchmark::DoNotOptimize(buffer);
		// Makes the compiler assume the buffer is read, so the repeated identical copies are not
		// dropped.
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(MsgChannelSendAndProcess)->Arg(100)->Arg(1024)->Arg(16 * 1024 - 16);
BENCHMARK(MemcpyBaseline)->Arg(100)->Arg(1024)->Arg(16 * 1024 - 16);

} // namespace
