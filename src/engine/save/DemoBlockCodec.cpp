/*
 * Packs block payloads as copies from a shared history window plus literal bytes, and unpacks them
 * again. Pack collects commands and literals in separate buffers, joins them and compresses the
 * result; Unpack inflates it and replays the commands. Both sides keep window, fill and
 * repeatDistance in step, so blocks must pass through each in the same order, with resets at the
 * same blocks. Stored blocks enter the window as well, since later matches may reach into them.
 */
#include "engine/save/DemoBlock.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "lib/hash/CRC32.h"
#include "renderer/codecs/Zlib.h"

namespace kaDemoBlock {

namespace {

inline uint32_t HashAt(const uint8_t *p) {
	uint64_t a = GetLE64(p) * 0x9E3779B185EBCA87ull;
	a ^= a >> 32;
	uint64_t h = a + GetLE64(p + 8) * 0xC2B2AE3D27D4EB4Full;
	h ^= h >> 29;
	// The shift leaves 19 bits, one index for each of the 524,288 table entries. 16 bytes at p
	// must be readable.
	return uint32_t((h * 0x165667B19E3779F9ull) >> 45);
}

// Equal bytes at a and b, at most limit; eight at a time, then the tail.
inline size_t MatchLength(const uint8_t *a, const uint8_t *b, size_t limit) {
	size_t n = 0;
	while (n + 8 <= limit) {
		const uint64_t diff = GetLE64(a + n) ^ GetLE64(b + n);
		if (diff != 0) {
			// With little-endian loads the lowest differing bit lies in the first differing byte:
			// 19 trailing zeros mean 2 more equal bytes.
			return n + size_t(__builtin_ctzll(diff) >> 3);
		}
		n += 8;
	}
	while (n < limit && a[n] == b[n]) {
		n++;
	}
	return n;
}

bool GetVarint(const uint8_t *&p, const uint8_t *end, uint32_t &value) {
	uint32_t result = 0;
	for (int i = 0; i < 5; i++) {
		if (p >= end) {
			return false;
		}
		const uint8_t b = *p++;
		if (i == 4) {
			// Only four bits are left of 32; anything more is not a value we write.
			if (b > 15) {
				return false;
			}
			value = result | (uint32_t(b) << 28);
			return true;
		}
		result |= uint32_t(b & 0x7F) << (7 * i);
		if ((b & 0x80) == 0) {
			value = result;
			return true;
		}
	}
	return false;
}

} // namespace

void PutVarint(std::vector<uint8_t> &buffer, uint32_t value) {
	while (value >= 0x80) {
		// Low seven bits go first: 300 becomes 0xAC, 0x02.
		buffer.push_back(uint8_t(value | 0x80));
		value >>= 7;
	}
	buffer.push_back(uint8_t(value));
}

uint64_t MakeRoom(std::vector<uint8_t> &window, uint64_t &fill) {
	uint64_t drop = 0;
	if (fill + MAX_RAW_SIZE > WINDOW_LIMIT) {
		// At least MAX_DISTANCE bytes stay, and fill is above 4 MiB here, so the subtraction
		// cannot wrap. Rounding down to 8 keeps insertCursor on its grid of eight: a fill of
		// 5,000,005 drops 2,902,848 and keeps 2,097,157.
		drop = (fill - MAX_DISTANCE) & ~uint64_t(7);
		memmove(window.data(), window.data() + drop, size_t(fill - drop));
		fill -= drop;
	}
	if (window.size() < fill + MAX_RAW_SIZE) {
		const uint64_t step = window.size() < MAX_RAW_SIZE ? MAX_RAW_SIZE : uint64_t(window.size()) * 2;
		const uint64_t want = std::min(std::max(fill + MAX_RAW_SIZE, step), WINDOW_LIMIT);
		window.resize(size_t(want));
	}
	return drop;
}

void encoder_t::Reset() {
	fill = 0;
	insertCursor = 0;
	repeatDistance = 0;
	std::fill(hashTable.begin(), hashTable.end(), 0u);
}

void encoder_t::Slide() {
	const uint64_t drop = MakeRoom(window, fill);
	if (drop == 0) {
		return;
	}
	insertCursor = insertCursor > drop ? insertCursor - drop : 0;
	const uint32_t d = uint32_t(drop);
	for (uint32_t &entry : hashTable) {
		// Entries hold position + 1 and must move with the bytes: after a drop of 800, entry 801
		// becomes 1, while 800 pointed at a dropped byte and becomes empty.
		entry = entry > d ? entry - d : 0;
	}
}

void encoder_t::InsertUpTo(uint64_t limit) {
	const uint8_t *w = window.data();
	// Only every eighth position is entered. A repeat of 24 bytes still contains one with 16 bytes
	// from there on, and the backward extension in Pack recovers the start.
	while (insertCursor < limit && insertCursor + 16 <= fill) {
		hashTable[HashAt(w + insertCursor)] = uint32_t(insertCursor + 1);
		insertCursor += 8;
	}
}

void encoder_t::PutLiterals(const uint8_t *w, uint64_t start, uint64_t end, uint64_t r) {
	const uint64_t k = end - start;
	if (k == 0) {
		PutVarint(commands, 0);
		return;
	}
	// A distance reaching before the window cannot be used for deltas; it never happens while the
	// window keeps its history, but the bytes before position 0 do not exist.
	if (r != 0 && r <= start) {
		uint64_t eq = 0, z = 0;
		for (uint64_t j = start; j < end; j++) {
			eq += w[j] == w[j - r];
			z += w[j] == 0;
		}
		// Bytes equal to those one distance back turn to zero under XOR, so the delta is used when
		// it gives more zeros than the plain bytes have. The low bit of the code tells which: 10
		// literals are 20 plain or 21 as a delta.
		if (z < eq) {
			PutVarint(commands, uint32_t(2 * k + 1));
			const size_t at = literals.size();
			literals.resize(at + size_t(k));
			uint8_t *dst = literals.data() + at;
			for (uint64_t j = start; j < end; j++) {
				*dst++ = w[j] ^ w[j - r];
			}
			return;
		}
	}
	PutVarint(commands, uint32_t(2 * k));
	literals.insert(literals.end(), w + start, w + end);
}

int encoder_t::Pack(const uint8_t *data, size_t n, int level, std::vector<uint8_t> &out) {
	out.clear();
	if (n == 0) {
		return 0;
	}
	if (n > MAX_RAW_SIZE) {
		// No block may be this large; keep the window intact rather than overrun it.
		out.assign(data, data + n);
		return 0;
	}
	if (hashTable.empty()) {
		hashTable.assign(HASH_ENTRIES, 0);
	}
	Slide();
	memcpy(window.data() + fill, data, n);
	const uint64_t s = fill;
	const uint64_t e = s + n;
	fill = e;
	if (level <= 0) {
		out.assign(data, data + n);
		return 0;
	}

	commands.assign(4, 0);
	literals.clear();
	// Kept local until the packed form is accepted, since a stored block does not change the
	// decoder's repeat distance.
	uint64_t r = repeatDistance;
	uint64_t anchor = s;
	uint64_t i = s;
	const uint8_t *w = window.data();
	while (i < e) {
		// The last distance is tried first and accepted from 8 bytes, as repeating it costs only a
		// zero byte.
		if (r != 0 && r <= i && e - i > 7) {
			const uint64_t len = MatchLength(w + i, w + i - r, size_t(e - i));
			if (len >= 8) {
				PutLiterals(w, anchor, i, r);
				PutVarint(commands, uint32_t(len));
				PutVarint(commands, 0);
				anchor = i = i + len;
				continue;
			}
		}
		if (i + 16 <= e) {
			InsertUpTo(i);
			const uint32_t entry = hashTable[HashAt(w + i)];
			if (entry != 0) {
				const uint64_t c = entry - 1;
				if (c < i && i - c <= MAX_DISTANCE) {
					const uint64_t d = i - c;
					const uint64_t f = MatchLength(w + i, w + c, size_t(e - i));
					if (f >= 16) {
						// Backward growth stops at anchor, since earlier bytes are already
						// encoded, and at the window's start.
						const uint64_t maxBack = std::min(i - anchor, c);
						uint64_t b = 0;
						while (b < maxBack && w[i - b - 1] == w[c - b - 1]) {
							b++;
						}
						if (f + b >= 24) {
							// Uses the old distance, because the decoder reads the literals before
							// it learns the new one.
							PutLiterals(w, anchor, i - b, r);
							PutVarint(commands, uint32_t(f + b));
							PutVarint(commands, d == r ? 0 : uint32_t(d));
							r = d;
							anchor = i = i + f;
							continue;
						}
					}
				}
			}
		}
		i++;
	}
	if (anchor < e) {
		PutLiterals(w, anchor, e, r);
		// Match length 0 ends the command, with no distance after it.
		PutVarint(commands, 0);
	}

	// The command buffer becomes the inner stream: length, commands, then the literals.
	PutLE32(commands.data(), uint32_t(commands.size() - 4));
	commands.insert(commands.end(), literals.begin(), literals.end());
	const size_t innerSize = commands.size();
	int packed = 0;
	if (innerSize <= size_t(INT_MAX)) {
		out.resize(4 + size_t(Zlib_CompressBound(int(innerSize))));
		PutLE32(out.data(), uint32_t(innerSize));
		packed = Zlib_Compress(commands.data(), int(innerSize), out.data() + 4, std::min(level, 9));
	}
	// The size prefix counts too: for 100 raw bytes, 95 packed ones make 99 and pass, while 96
	// fall back to stored, as ReadHeader demands a smaller payload.
	if (packed <= 0 || size_t(packed) + 4 >= n) {
		out.assign(data, data + n);
		return 0;
	}
	out.resize(size_t(packed) + 4);
	repeatDistance = r;
	return 1;
}

void decoder_t::Reset() {
	fill = 0;
	repeatDistance = 0;
}

bool decoder_t::Unpack(int codec, const uint8_t *stored, size_t sl, uint8_t *out, uint32_t rl) {
	if (rl > MAX_RAW_SIZE) {
		return false;
	}
	if (rl == 0) {
		return codec == CODEC_STORED && sl == 0;
	}
	if (codec != CODEC_STORED && codec != CODEC_PACKED) {
		return false;
	}
	MakeRoom(window, fill);
	// Taken after MakeRoom, which may move the buffer.
	uint8_t *const base = window.data();
	uint8_t *const dst = base + fill;

	if (codec == CODEC_STORED) {
		if (sl != rl) {
			return false;
		}
		memcpy(dst, stored, rl);
		memcpy(out, dst, rl);
		fill += rl;
		return true;
	}

	// Every size is checked against what a block of rl bytes can need before it is trusted.
	if (sl <= 3 || sl - 4 > size_t(INT_MAX)) {
		return false;
	}
	const uint32_t innerSize = GetLE32(stored);
	if (innerSize <= 3 || uint64_t(innerSize) > 16 * uint64_t(rl) + 19) {
		return false;
	}
	if (inflateBuffer.size() < innerSize) {
		inflateBuffer.resize(innerSize);
	}
	uint8_t *inner = inflateBuffer.data();
	if (Zlib_Inflate(stored + 4, int(sl - 4), inner, int(innerSize), true) != ZLIB_OK) {
		return false;
	}
	const uint32_t commandLength = GetLE32(inner);
	if (commandLength == 0 || commandLength > innerSize - 4) {
		return false;
	}
	const uint8_t *cmd = inner + 4;
	const uint8_t *const cmdEnd = cmd + commandLength;
	const uint8_t *lit = cmdEnd;
	const uint8_t *const litEnd = inner + innerSize;

	uint64_t r = repeatDistance;
	uint64_t p = 0;
	while (cmd < cmdEnd) {
		uint32_t code, matchLength;
		if (!GetVarint(cmd, cmdEnd, code) || cmd >= cmdEnd || !GetVarint(cmd, cmdEnd, matchLength)) {
			return false;
		}
		const uint64_t n = code / 2;
		if (n > rl - p || n > uint64_t(litEnd - lit)) {
			return false;
		}
		if ((code & 1) != 0) {
			if (r == 0 || r > fill + p) {
				return false;
			}
			for (uint64_t j = 0; j < n; j++) {
				// Goes byte by byte because a run longer than r refers to bytes this loop has just
				// written.
				dst[p + j] = uint8_t(base[fill + p + j - r] ^ lit[j]);
			}
		} else {
			memcpy(dst + p, lit, size_t(n));
		}
		lit += n;
		p += n;
		if (matchLength != 0) {
			uint32_t distance;
			if (!GetVarint(cmd, cmdEnd, distance)) {
				return false;
			}
			if (distance != 0) {
				r = distance;
			}
			if (matchLength > rl - p || r < 1 || r > MAX_DISTANCE || r > fill + p) {
				return false;
			}
			// Chunks of at most r bytes never overlap their source, and repeat a short pattern
			// exactly as a byte-by-byte forward copy would.
			uint64_t left = matchLength;
			while (left > 0) {
				const uint64_t chunk = std::min(left, r);
				memcpy(dst + p, base + (fill + p - r), size_t(chunk));
				p += chunk;
				left -= chunk;
			}
		}
	}
	// A valid stream fills the block exactly and uses up its literals.
	if (p != rl || lit != litEnd) {
		return false;
	}
	memcpy(out, dst, rl);
	// History advances only here, after full success, so a failed packed block adds nothing to it.
	fill += rl;
	repeatDistance = r;
	return true;
}

void PackJob(encoder_t &encoder, int level, job_t &job) {
	if ((job.header.flags & FLAG_RESET) != 0) {
		encoder.Reset();
	}
	job.header.rawSize = uint32_t(job.raw.size());
	// Pack's 1 and 0 equal CODEC_PACKED and CODEC_STORED.
	job.header.codec = uint8_t(encoder.Pack(job.raw.data(), job.raw.size(), level, job.stored));
	job.header.storedSize = uint32_t(job.stored.size());
	job.header.payloadCrc = CRC32_BlockChecksum(job.stored.data(), int(job.stored.size()));
	// Swapping frees the memory, which clear() would not do.
	std::vector<uint8_t>().swap(job.raw);
}

} // namespace kaDemoBlock
