/*
 * Loads a whole file into one flat array and then hands out its rows in order through a cursor.
 */
#pragma once

// A float64 NPY array of 8 columns read back row by row: how the vector oracles hand their cases
// to the tests.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/TempDir.h"

struct NpyRows {
	std::vector<double> cells;
	size_t rows = 0;
	size_t next = 0;
	// With next at 2 this returns &cells[16] and moves on to 3; past the last row it returns null.
	// The pointer dies when cells is resized.
	const double *Row() { return next < rows ? &cells[8 * next++] : nullptr; }
};

// On failure only error is set and out stays unchanged. Success leaves next alone, so pass a fresh
// NpyRows.
inline bool ReadNpy(const std::string &path, NpyRows &out, std::string &error) {
	const std::string bytes = ReadFileBytes(path);
	if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) {
		error = "not an npy file";
		return false;
	}
	const unsigned major = static_cast<unsigned char>(bytes[6]);
	const size_t lengthBytes = major == 1 ? 2 : 4;
	size_t headerLength = 0;
	// The length is little-endian: bytes 0x76 0x00 give 118.
	for (size_t i = 0; i < lengthBytes; i++) {
		headerLength |= size_t(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
	}
	const size_t dataStart = 8 + lengthBytes + headerLength;
	if (dataStart > bytes.size()) {
		error = "truncated header";
		return false;
	}
	const std::string header = bytes.substr(8 + lengthBytes, headerLength);
	unsigned long rows = 0, columns = 0;
	const size_t shape = header.find("'shape': (");
	// The exact size match keeps the copy below inside the file: 3 rows need 192 bytes.
	if (header.find("'descr': '<f8'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos ||
	    shape == std::string::npos || std::sscanf(header.c_str() + shape, "'shape': (%lu, %lu)", &rows, &columns) != 2 ||
	    columns != 8 || (bytes.size() - dataStart) != rows * 8 * sizeof(double)) {
		error = "unexpected layout: " + header;
		return false;
	}
	out.rows = rows;
	out.cells.resize(rows * 8);
	std::memcpy(out.cells.data(), bytes.data() + dataStart, rows * 8 * sizeof(double));
	return true;
}
