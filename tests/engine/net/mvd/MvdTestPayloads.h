#pragma once

// Small payloads of multi-view demo records, written by hand for the tests that build files.

#include <cstdint>
#include <vector>

#include "engine/files/File_Memory.h"
#include "lib/dict/Dict.h"

namespace mvdpayload {

using Bytes = std::vector<unsigned char>;

inline void AddU16(Bytes &b, uint16_t v) {
	b.push_back(v & 0xFF);
	b.push_back(v >> 8);
}

inline void AddU32(Bytes &b, uint32_t v) {
	for (int i = 0; i < 4; i++) {
		b.push_back((v >> (8 * i)) & 0xFF);
	}
}

// The frame and time a timed payload begins with.
inline Bytes Timed(int frame, int time) {
	Bytes b;
	AddU32(b, frame);
	AddU32(b, time);
	return b;
}

inline Bytes DictBytes(const kaDict &dict) {
	kaFile_Memory out("dict");
	dict.WriteToFileHandle(&out);
	return Bytes(out.GetDataPtr(), out.GetDataPtr() + out.Length());
}

// The server info, no synchronised cvars and 32 empty user infos.
inline Bytes MapState(const kaDict &info) {
	Bytes b;
	AddU32(b, 32);
	const Bytes infoBytes = DictBytes(info);
	b.insert(b.end(), infoBytes.begin(), infoBytes.end());
	const Bytes empty = DictBytes(kaDict());
	for (int i = 0; i < 33; i++) {
		b.insert(b.end(), empty.begin(), empty.end());
	}
	return b;
}

// No players, the start state's frame and terminator, and a zeroed game state.
inline Bytes NetworkState() {
	Bytes b;
	AddU32(b, 0);
	AddU32(b, 6);
	AddU32(b, 0);
	AddU16(b, 32);
	AddU32(b, 16);
	b.resize(b.size() + 16, 0);
	return b;
}

} // namespace mvdpayload
