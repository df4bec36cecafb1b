#pragma once

// NumPy array files the display scenarios hand to their Python oracles and read back.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace displaytest {

// An array of `bytes` bytes of the element type `descr` ("|u1", "<f4") with the shape "(rows, ...)".
inline void WriteNpy(const std::string &path, const char *descr, const std::string &shape, const void *data,
                     size_t bytes) {
	std::string header = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
	while ((10 + header.size() + 1) % 64 != 0) {
		header += ' ';
	}
	header += '\n';
	std::ofstream out(path, std::ios::binary);
	out.write("\x93NUMPY\x01\x00", 8);
	out.put(static_cast<char>(header.size() & 0xff));
	out.put(static_cast<char>(header.size() >> 8));
	out << header;
	out.write(static_cast<const char *>(data), static_cast<std::streamsize>(bytes));
}

// The data bytes of an array file (version 1 header); empty when it cannot be read.
inline std::vector<uint8_t> ReadNpyData(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	const std::string data = text.str();
	if (data.size() < 10) {
		return {};
	}
	const size_t length = static_cast<uint8_t>(data[8]) | (static_cast<size_t>(static_cast<uint8_t>(data[9])) << 8);
	if (data.size() < 10 + length) {
		return {};
	}
	return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(10 + length), data.end());
}

} // namespace displaytest
