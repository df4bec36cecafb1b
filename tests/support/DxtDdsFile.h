#pragma once

// A DXT1 DDS file of a square size with its whole mip chain (six faces for a cube), every block
// byte drawn from a seeded sequence; tests and fuzz targets store it as a DDS source.

#include <cstdint>
#include <cstring>
#include <string>

namespace velmorTest {

inline std::string Dxt1DdsFile(uint32_t size, bool cube, uint32_t seed) {
	uint32_t mips = 1;
	while ((size >> mips) > 0) {
		mips++;
	}
	std::string out(128, '\0');
	auto put = [&out](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++) {
			out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
		}
	};
	std::memcpy(&out[0], "DDS ", 4);
	put(4, 124);
	put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
	put(12, size);
	put(16, size);
	put(20, ((size + 3) / 4) * ((size + 3) / 4) * 8);
	put(28, mips);
	put(76, 32);
	put(80, 0x4);
	std::memcpy(&out[84], "DXT1", 4);
	put(108, 0x1000 | 0x400000 | 0x8);
	put(112, cube ? 0x200u | 0xFC00u : 0u);
	for (int face = 0; face < (cube ? 6 : 1); face++) {
		for (uint32_t level = 0; level < mips; level++) {
			const uint32_t side = (size >> level) > 0 ? size >> level : 1;
			for (uint32_t i = 0; i < ((side + 3) / 4) * ((side + 3) / 4) * 8; i++) {
				seed = seed * 1103515245u + 12345u;
				out.push_back(static_cast<char>(seed >> 16));
			}
		}
	}
	return out;
}

} // namespace velmorTest
