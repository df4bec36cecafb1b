#pragma once

#include <string>

// A canonical PCM WAV file of silence, as every tool writes it: width bytes a sample.
inline std::string PcmWavFile(int rate, int channels, int width, int frames) {
	const int data = frames * channels * width;
	std::string out;
	auto le = [&out](unsigned value, int bytes) {
		for (int i = 0; i < bytes; i++) {
			out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
		}
	};
	out += "RIFF";
	le(36 + data, 4);
	out += "WAVEfmt ";
	le(16, 4);
	le(1, 2);
	le(channels, 2);
	le(rate, 4);
	le(rate * channels * width, 4);
	le(channels * width, 2);
	le(width * 8, 2);
	out += "data";
	le(data, 4);
	out.append(static_cast<size_t>(data), '\0');
	return out;
}
