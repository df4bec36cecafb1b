/*
 * Measures how fast kaBitMsg writes and reads whole bytes, fields of mixed width and one large
 * block, with a bare memcpy as the baseline. Each benchmark first makes one untimed pass and
 * checks its result against the expected contents, returning early if they differ. The timed loops
 * then reuse the same buffer, and those on a message rewind it at the start of each iteration. For
 * mixed fields, the expected bits are worked out separately from the message class, one bit at a
 * time.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

const int BUFFER_SIZE = 16384;

// The message's layout read the plain way: fields follow each other from the lowest bit of each byte.
uint32_t PlainBits(const uint8_t *buf, int64_t pos, int bits) {
	uint32_t value = 0;
	for (int b = 0; b < bits; b++, pos++) {
		// pos >> 3 picks the byte and pos & 7 the bit inside it: position 10 is bit 2 of byte 1.
		// Each bit found lands at place b, so the first one read is the lowest of the value.
		value |= static_cast<uint32_t>((buf[pos >> 3] >> (pos & 7)) & 1) << b;
	}
	return value;
}

// The width runs through 1 to 32 as i grows, and the value is i cut to that width. For i = 35 the
// width is 4 and the value 35 & 15 = 3.
uint32_t MixedField(int i) {
	const int bits = i % 32 + 1;
	return static_cast<uint32_t>(bits == 32 ? i : i & ((1 << bits) - 1));
}

// Whole bytes into a message, against a plain copy of the same bytes.
void BitMsgWriteBytes(benchmark::State &state) {
	std::vector<uint8_t> buf(BUFFER_SIZE);
	kaBitMsg msg;
	msg.InitWrite(buf.data(), BUFFER_SIZE);
	for (int i = 0; i < BUFFER_SIZE; i++) {
		msg.WriteByte(i & 0xFF);
	}
	bool ok = msg.GetSize() == BUFFER_SIZE;
	for (int i = 0; ok && i < BUFFER_SIZE; i++) {
		ok = buf[i] == (i & 0xFF);
	}
	if (!BenchRequire(state, ok, "the written bytes differ from the values")) {
		return;
	}
	for (auto _ : state) {
		// Without this rewind the second iteration would go on writing behind the bytes of the
		// first, in a buffer already full.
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
	int check = 0;
	for (int i = 0; i < BUFFER_SIZE; i++) {
		check += msg.ReadByte();
	}
	// The sum stands in for a byte-by-byte comparison: 90 * 16384 = 1474560, well within an int.
	if (!BenchRequire(state, check == 0x5A * BUFFER_SIZE, "the bytes read differ from the message")) {
		return;
	}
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
	// Dividing by 17 instead of 16.5 leaves spare room: 7710 fields take 127185 of the 131072
	// bits, so the last field still fits.
	const int numFields = BUFFER_SIZE * 8 / 17;   // widths 1..32 average 16.5 bits
	int64_t pos = 0;
	for (int i = 0; i < numFields; i++) {
		msg.WriteBits(static_cast<int>(MixedField(i)), i % 32 + 1);
	}
	bool ok = true;
	for (int i = 0; ok && i < numFields; i++) {
		ok = PlainBits(buf.data(), pos, i % 32 + 1) == MixedField(i);
		pos += i % 32 + 1;
	}
	// pos is the total of all widths only if the loop ran to its end, so ok is tested first.
	if (!BenchRequire(state, ok && msg.GetNumBitsWritten() == pos, "the written fields differ from the values")) {
		return;
	}
	for (auto _ : state) {
		msg.BeginWriting();
		for (int i = 0; i < numFields; i++) {
			const int bits = i % 32 + 1;
			msg.WriteBits(bits == 32 ? i : i & ((1 << bits) - 1), bits);
		}
		benchmark::DoNotOptimize(buf.data());
	}
	// The bit count is that of one pass, since each iteration rewinds. It comes to 127185 / 8 =
	// 15898 whole bytes, not BUFFER_SIZE.
	state.SetBytesProcessed(state.iterations() * (msg.GetNumBitsWritten() / 8));
}

void BitMsgReadMixedBits(benchmark::State &state) {
	std::vector<uint8_t> buf(BUFFER_SIZE, 0xA5);
	kaBitMsg msg;
	msg.InitRead(buf.data(), BUFFER_SIZE);
	const int numFields = BUFFER_SIZE * 8 / 17;
	int64_t bitsRead = 0;
	bool ok = true;
	for (int i = 0; ok && i < numFields; i++) {
		// The cast compares bit patterns, so a 32-bit field with its top bit set still matches the
		// unsigned value from PlainBits.
		ok = static_cast<uint32_t>(msg.ReadBits(i % 32 + 1)) == PlainBits(buf.data(), bitsRead, i % 32 + 1);
		bitsRead += i % 32 + 1;
	}
	if (!BenchRequire(state, ok && msg.GetNumBitsRead() == bitsRead, "the fields read differ from the message")) {
		return;
	}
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
	msg.WriteData(src.data(), BUFFER_SIZE);
	// buf starts zeroed and src holds 0x33 throughout, so equality shows that every byte was
	// written.
	if (!BenchRequire(state, msg.GetSize() == BUFFER_SIZE && buf == src, "the written data differ from the source")) {
		return;
	}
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
	std::memcpy(buf.data(), src.data(), BUFFER_SIZE);
	if (!BenchRequire(state, buf == src, "the copy differs from the source")) {
		return;
	}
	for (auto _ : state) {
		std::memcpy(buf.data(), src.data(), BUFFER_SIZE);
		benchmark::DoNotOptimize(buf.data());
		// Makes the compiler assume the copied bytes are read, so that repeated identical copies
		// are not dropped as dead stores.
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * BUFFER_SIZE);
}

} // namespace

// No arguments are registered, because BUFFER_SIZE fixes the amount of work for all six.
BENCHMARK(BitMsgWriteBytes);
BENCHMARK(BitMsgReadBytes);
BENCHMARK(BitMsgWriteMixedBits);
BENCHMARK(BitMsgReadMixedBits);
BENCHMARK(BitMsgWriteData);
BENCHMARK(Memcpy);
