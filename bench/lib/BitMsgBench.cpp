#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/bitmsg/BitMsg.h"

namespace {

const int BUFFER_SIZE = 16384;

// Whole bytes into a message, against a plain copy of the same bytes.
void BitMsgWriteBytes(benchmark::State &state) {
	std::vector<uint8_t> buf(BUFFER_SIZE);
	kaBitMsg msg;
	msg.InitWrite(buf.data(), BUFFER_SIZE);
	for (auto _ : state) {
		msg.BeginWriting();
		for (int i = 0; i < BUFFER_SIZE; i++) {
			msg.WriteByte(i & 0xFF);
		}
		benchmark::DoNotOptimize(buf.data());
	}
	state.SetBytesProcessed(state.iterations() * BUFFER_SIZE);
}

void BitMsgReadBytes(benchmark::State &state) {
	std::vector<uint8_t> buf(BUFFER_SIZE, 0x5A);
	kaBitMsg msg;
	msg.InitRead(buf.data(), BUFFER_SIZE);
	for (auto _ : state) {
		msg.BeginReading();
		int sum = 0;
		for (int i = 0; i < BUFFER_SIZE; i++) {
			sum += msg.ReadByte();
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed(state.iterations() * BUFFER_SIZE);
}

// Fields of 1 to 32 bits, as a snapshot carries them: the cost of unaligned packing.
void BitMsgWriteMixedBits(benchmark::State &state) {
	std::vector<uint8_t> buf(BUFFER_SIZE);
	kaBitMsg msg;
	msg.InitWrite(buf.data(), BUFFER_SIZE);
	const int numFields = BUFFER_SIZE * 8 / 17;   // widths 1..32 average 16.5 bits
	for (auto _ : state) {
		msg.BeginWriting();
		for (int i = 0; i < numFields; i++) {
			const int bits = i % 32 + 1;
			msg.WriteBits(bits == 32 ? i : i & ((1 << bits) - 1), bits);
		}
		benchmark::DoNotOptimize(buf.data());
	}
	state.SetBytesProcessed(state.iterations() * (msg.GetNumBitsWritten() / 8));
}

void BitMsgReadMixedBits(benchmark::State &state) {
	std::vector<uint8_t> buf(BUFFER_SIZE, 0xA5);
	kaBitMsg msg;
	msg.InitRead(buf.data(), BUFFER_SIZE);
	const int numFields = BUFFER_SIZE * 8 / 17;
	int64_t bitsRead = 0;
	for (auto _ : state) {
		msg.BeginReading();
		int sum = 0;
		for (int i = 0; i < numFields; i++) {
			sum += msg.ReadBits(i % 32 + 1);
		}
		bitsRead = msg.GetNumBitsRead();
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed(state.iterations() * (bitsRead / 8));
}

void BitMsgWriteData(benchmark::State &state) {
	std::vector<uint8_t> src(BUFFER_SIZE, 0x33);
	std::vector<uint8_t> buf(BUFFER_SIZE);
	kaBitMsg msg;
	msg.InitWrite(buf.data(), BUFFER_SIZE);
	for (auto _ : state) {
		msg.BeginWriting();
		msg.WriteData(src.data(), BUFFER_SIZE);
		benchmark::DoNotOptimize(buf.data());
	}
	state.SetBytesProcessed(state.iterations() * BUFFER_SIZE);
}

void Memcpy(benchmark::State &state) {
	std::vector<uint8_t> src(BUFFER_SIZE, 0x33);
	std::vector<uint8_t> buf(BUFFER_SIZE);
	for (auto _ : state) {
		std::memcpy(buf.data(), src.data(), BUFFER_SIZE);
		benchmark::DoNotOptimize(buf.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * BUFFER_SIZE);
}

} // namespace

BENCHMARK(BitMsgWriteBytes);
BENCHMARK(BitMsgReadBytes);
BENCHMARK(BitMsgWriteMixedBits);
BENCHMARK(BitMsgReadMixedBits);
BENCHMARK(BitMsgWriteData);
BENCHMARK(Memcpy);
