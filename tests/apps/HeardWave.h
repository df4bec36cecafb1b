#pragma once

// What OpenAL Soft's wave writer wrote for a client started with it as its output device, and the
// measures the process tests take of it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace heardWave {

// The writer's rate, which no test configures.
inline const int RATE = 44100;

// The wave writer's file: WAVE_FORMAT_EXTENSIBLE, stereo 32-bit float. Read by its chunks.
struct WaveFile {
	int tag = 0, channels = 0, rate = 0, bits = 0;
	size_t data = 0; // where the frames begin in the file
	std::vector<float> left, right;
};

inline uint32_t Le32(const std::string &b, size_t at) {
	uint32_t v = 0;
	for (int i = 3; i >= 0; i--) {
		v = (v << 8) | static_cast<unsigned char>(b[at + size_t(i)]);
	}
	return v;
}

inline WaveFile ReadWave(const std::string &bytes) {
	WaveFile w;
	if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
		return w;
	}
	for (size_t at = 12; at + 8 <= bytes.size();) {
		const std::string id = bytes.substr(at, 4);
		uint64_t size = Le32(bytes, at + 4);
		const size_t body = at + 8;
		if (id == "fmt " && body + 16 <= bytes.size()) {
			w.tag = int(Le32(bytes, body) & 0xffff);
			w.channels = int(Le32(bytes, body) >> 16);
			w.rate = int(Le32(bytes, body + 4));
			w.bits = int(Le32(bytes, body + 12) >> 16);
		} else if (id == "data") {
			// A size the writer never filled in runs to the end.
			size = std::min<uint64_t>(size, bytes.size() - body);
			w.data = body;
			if (w.channels == 2 && w.bits == 32) {
				const size_t frames = size_t(size) / 8;
				w.left.resize(frames);
				w.right.resize(frames);
				for (size_t f = 0; f < frames; f++) {
					std::memcpy(&w.left[f], bytes.data() + body + f * 8, 4);
					std::memcpy(&w.right[f], bytes.data() + body + f * 8 + 4, 4);
				}
			}
			break;
		}
		at = body + size_t(size) + (size & 1);
	}
	return w;
}

// The power of the frequency over frames [begin, end) of both channels together (Goertzel).
inline double PowerAt(const WaveFile &w, size_t begin, size_t end, double hz) {
	const double k = 2.0 * std::cos(2.0 * M_PI * hz / RATE);
	double total = 0.0;
	for (const std::vector<float> *c : {&w.left, &w.right}) {
		double s1 = 0.0, s2 = 0.0;
		for (size_t i = begin; i < end; i++) {
			const double s = (*c)[i] + k * s1 - s2;
			s2 = s1;
			s1 = s;
		}
		// A sine of amplitude a comes out at (a * n / 2)^2.
		const double n = double(end - begin);
		total += (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n / 4.0);
	}
	return total;
}

inline double MeanSquare(const WaveFile &w, size_t begin, size_t end) {
	double sum = 0.0;
	for (size_t i = begin; i < end; i++) {
		sum += double(w.left[i]) * w.left[i] + double(w.right[i]) * w.right[i];
	}
	return end > begin ? sum / double(end - begin) : 0.0;
}

// The sum of the squares of a 16-bit PCM wave file's samples (each -1 to 1, all channels), and its
// rate; 0 for a file of another kind.
inline double SampleEnergy(const std::string &bytes, int &rate) {
	rate = 0;
	int bits = 0;
	if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
		return 0.0;
	}
	for (size_t at = 12; at + 8 <= bytes.size();) {
		const std::string id = bytes.substr(at, 4);
		const size_t size = std::min<size_t>(Le32(bytes, at + 4), bytes.size() - at - 8);
		if (id == "fmt " && size >= 16) {
			rate = int(Le32(bytes, at + 12));
			bits = int(Le32(bytes, at + 20) >> 16);
		} else if (id == "data") {
			double energy = 0.0;
			for (size_t i = 0; bits == 16 && i + 1 < size; i += 2) {
				const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(bytes[at + 8 + i])) |
				                                       static_cast<uint16_t>(static_cast<unsigned char>(bytes[at + 9 + i]) << 8));
				energy += (v / 32768.0) * (v / 32768.0);
			}
			return energy;
		}
		at += 8 + size + (size & 1);
	}
	return 0.0;
}

} // namespace heardWave
