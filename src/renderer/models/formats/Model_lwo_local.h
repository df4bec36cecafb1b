#pragma once

#include <cstddef>
#include <vector>

#include "engine/files/File.h"
#include "renderer/models/formats/Model_lwo.h"

// Shared by the LightWave reader's files: allocation, list building and sub-chunk walking.

// A cleared block; null for 0 bytes, which fails the chunk asking for it.
void *lwoAlloc(size_t size);
// Bytes left in the file after the read position.
int lwoRemaining(kaFile *fp);
// Links nodes collected in arrival order as a list sorted by compare, ties in arrival order.
void lwoLinkSorted(void **list, std::vector<void *> &nodes, int (*compare)(void *, void *));
// Appends in constant time while the caller keeps the tail.
void lwoAppend(void **list, void **tail, void *node);
void *lwoListTail(void *list);

void lwoReadEParam(kaFile *fp, st_lwEParam &p);
void lwoReadVParam(kaFile *fp, st_lwVParam &p);
void lwoReadTParam(kaFile *fp, st_lwTParam &p);
// The rest of a sub-chunk of sz bytes begun at start, or null when nothing remains.
void *lwoRestBytes(kaFile *fp, int start, int sz);
// A filter plugin: name, flags and the rest as data.
st_lwPlugin *lwoReadFilterPlugin(kaFile *fp, int sz);

// Reads the sub-chunks (4-byte id, 2-byte size padded to even) of a parent of `total` bytes, of
// which `used` are consumed. A sub-chunk larger than what remains of its parent, a handler that
// reads past its sub-chunk, or any read error fails the parent.
template <class Handler>
inline bool lwoReadSubchunks(kaFile *fp, int total, int used, Handler &&handle) {
	while (used < total) {
		if (total - used < 6) {
			return false;
		}
		set_flen(0);
		const unsigned int id = getU4(fp);
		int sz = getU2(fp);
		if (get_flen() != 6) {
			return false;
		}
		sz += sz & 1;
		used += 6;
		if (sz > total - used) {
			return false;
		}
		const int start = fp->Tell();
		set_flen(0);
		if (!handle(id, sz)) {
			return false;
		}
		if (get_flen() == FLEN_ERROR) {
			return false;
		}
		const int rlen = fp->Tell() - start;
		if (rlen < 0 || rlen > sz) {
			return false;
		}
		if (rlen < sz) {
			set_flen(0);
			skipbytes(fp, sz - rlen);
			if (get_flen() == FLEN_ERROR) {
				return false;
			}
		}
		used += sz;
	}
	return true;
}

