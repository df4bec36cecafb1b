/*
 * Reads LWO2 and LWOB model files into an st_lwObject tree, which lwFreeObject releases.
 * lwGetObject checks the form header, then takes one chunk after another and hands each to a
 * reader that extends the object; an LWOB form goes to lwGetObject5. The larger readers load a
 * chunk into memory and walk it twice, first to count and check, then to fill. They share flen, a
 * byte counter that doubles as a sticky error: reset it with set_flen before a chunk and test it
 * before trusting the values. After the last chunk lwoFinishLayer runs on each layer.
 */
#include "renderer/models/formats/Model_lwo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "renderer/models/formats/Model_lwo_finish.h"
#include "renderer/models/formats/Model_lwo_local.h"

// Bytes consumed since the last set_flen, or FLEN_ERROR; one reader runs at a time.
static int flen;
// The memory readers never step past this (the end of the chunk read into memory).
static unsigned char *lwoSbufEnd;

// Also the only way out of an error: once flen is FLEN_ERROR the readers return 0 or null without
// reading, until a caller sets a new count here.
void set_flen(int i) { flen = i; }
int get_flen() { return flen; }
// The limit must belong to the buffer being parsed. Set it before the first sget call on that
// buffer; null switches the check in lwoTake off.
void set_sbuf_end(unsigned char *end) { lwoSbufEnd = end; }

// Every block is cleared; a block of 0 bytes is a failure of the chunk asking for it.
void *lwoAlloc(size_t size) {
	if (size == 0) {
		return nullptr;
	}
	return Mem_ClearedAlloc(size);
}

// Accepting null lets the release functions below run on half-read structures: blocks come cleared
// from lwoAlloc, so a pointer that was never filled is simply passed over.
void lwFree(void *ptr) {
	if (ptr != nullptr) {
		Mem_Free(ptr);
	}
}

/* ---------------------------------------------------------------- byte readers: file */

int lwoRemaining(kaFile *fp) { return fp->Length() - fp->Tell(); }

// Returns a new block that the caller must release with lwFree. A size of 0 counts as an error
// here, so a caller whose data may be empty has to test for that first, as lwoRestBytes does.
void *getbytes(kaFile *fp, int size) {
	if (flen == FLEN_ERROR) {
		return nullptr;
	}
	// Never allocate for bytes the file cannot hold.
	if (size <= 0 || size > lwoRemaining(fp)) {
		flen = FLEN_ERROR;
		return nullptr;
	}
	void *data = lwoAlloc(static_cast<size_t>(size));
	if (data == nullptr) {
		flen = FLEN_ERROR;
		return nullptr;
	}
	if (fp->Read(data, size) != size) {
		flen = FLEN_ERROR;
		lwFree(data);
		return nullptr;
	}
	flen += size;
	return data;
}

// Unlike getbytes, a length of 0 is fine and leaves the counter as it was. The length is compared
// with the rest of the file before the seek, so a seek beyond the end is refused whatever the file
// layer would do.
void skipbytes(kaFile *fp, int n) {
	if (flen == FLEN_ERROR) {
		return;
	}
	if (n < 0 || n > lwoRemaining(fp) || fp->Seek(n, FS_SEEK_CUR) != 0) {
		flen = FLEN_ERROR;
		return;
	}
	flen += n;
}

// A short read sets the sticky error, and the getters built on this then return 0. Since 0 is also
// an ordinary value, only get_flen tells the two apart.
static bool lwoReadExact(kaFile *fp, unsigned char *out, int n) {
	if (flen == FLEN_ERROR) {
		return false;
	}
	if (fp->Read(out, n) != n) {
		flen = FLEN_ERROR;
		return false;
	}
	flen += n;
	return true;
}

// A single byte: only a failed read is an error; the end of the file gives 0.
static int lwoReadByte(kaFile *fp) {
	unsigned char c = 0;
	const int got = fp->Read(&c, 1);
	if (got < 0) {
		flen = FLEN_ERROR;
		return 0;
	}
	flen += 1;
	return got == 1 ? c : 0;
}

int getI1(kaFile *fp) {
	if (flen == FLEN_ERROR) {
		return 0;
	}
	int i = lwoReadByte(fp);
	if (flen == FLEN_ERROR) {
		return 0;
	}
	// Two's complement by hand: byte 0xFE is 254 and becomes -2, while 127 stays 127.
	if (i > 127) {
		i -= 256;
	}
	return i;
}

short getI2(kaFile *fp) {
	unsigned char b[2];
	if (!lwoReadExact(fp, b, 2)) {
		return 0;
	}
	// High byte first. The bytes FF FE combine to 65534, which the cast to short turns into -2;
	// getU2 keeps 65534.
	return static_cast<short>((b[0] << 8) | b[1]);
}

int getI4(kaFile *fp) { return static_cast<int>(getU4(fp)); }

unsigned char getU1(kaFile *fp) {
	if (flen == FLEN_ERROR) {
		return 0;
	}
	const int i = lwoReadByte(fp);
	return flen == FLEN_ERROR ? 0 : static_cast<unsigned char>(i);
}

unsigned short getU2(kaFile *fp) {
	unsigned char b[2];
	if (!lwoReadExact(fp, b, 2)) {
		return 0;
	}
	return static_cast<unsigned short>((b[0] << 8) | b[1]);
}

unsigned int getU4(kaFile *fp) {
	unsigned char b[4];
	if (!lwoReadExact(fp, b, 4)) {
		return 0;
	}
	return (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
	       (static_cast<unsigned int>(b[2]) << 8) | b[3];
}

// Reads an index of variable size. A first byte other than 0xFF begins a 2-byte value, so 00 05 is
// 5. A first byte of 0xFF is only a marker for the three bytes after it, so FF 01 00 00 is 65536.
int getVX(kaFile *fp) {
	if (flen == FLEN_ERROR) {
		return 0;
	}
	int c = lwoReadByte(fp);
	if (flen == FLEN_ERROR) {
		return 0;
	}
	int i;
	if (c != 0xFF) {
		i = c << 8;
		c = lwoReadByte(fp);
		if (flen == FLEN_ERROR) {
			return 0;
		}
		return i | c;
	}
	i = 0;
	for (int k = 0; k < 3; k++) {
		c = lwoReadByte(fp);
		if (flen == FLEN_ERROR) {
			return 0;
		}
		i = (i << 8) | c;
	}
	return i;
}

// Takes the already assembled bits, so the file and memory readers give identical floats:
// 0x3F800000 becomes 1.0, while 0x00000001 becomes 0. Both signed zeros, infinities and NaNs pass
// through unchanged.
static float lwoFloatFromBits(unsigned int bits) {
	// Denormals read as 0.
	if ((bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0) {
		return 0.0f;
	}
	float f;
	std::memcpy(&f, &bits, 4);
	return f;
}

float getF4(kaFile *fp) {
	unsigned char b[4];
	if (!lwoReadExact(fp, b, 4)) {
		return 0.0f;
	}
	return lwoFloatFromBits((static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
	                        (static_cast<unsigned int>(b[2]) << 8) | b[3]);
}

// Reads a zero-terminated string padded to an even length. It first scans for the terminator to
// learn the size, then seeks back and reads the text in one go. Null means either an empty string
// or a failure; get_flen separates them. The caller frees the result.
char *getS0(kaFile *fp) {
	if (flen == FLEN_ERROR) {
		return nullptr;
	}
	const int pos = fp->Tell();
	int len = 0;
	for (;;) {
		unsigned char c;
		if (fp->Read(&c, 1) != 1) {
			flen = FLEN_ERROR;
			return nullptr;
		}
		len++;
		if (c == 0) {
			break;
		}
	}
	if (len == 1) {
		// The empty string: its terminator and pad byte.
		if (fp->Seek(pos + 2, FS_SEEK_SET) != 0) {
			flen = FLEN_ERROR;
			return nullptr;
		}
		flen += 2;
		return nullptr;
	}
	// The length includes the terminator and is rounded up to even: "ab" takes 3 bytes and becomes
	// 4, "abc" takes 4 and stays 4.
	len += len & 1;
	if (fp->Seek(pos, FS_SEEK_SET) != 0) {
		flen = FLEN_ERROR;
		return nullptr;
	}
	// A terminator that is the file's last byte has no pad byte: read what there is.
	int readLen = len;
	if (readLen > lwoRemaining(fp)) {
		readLen = lwoRemaining(fp);
	}
	char *s = static_cast<char *>(lwoAlloc(static_cast<size_t>(len)));
	if (s == nullptr || fp->Read(s, readLen) != readLen) {
		lwFree(s);
		flen = FLEN_ERROR;
		return nullptr;
	}
	// The padded length is counted even when the pad byte was absent, so here flen can be one
	// ahead of the file position.
	flen += len;
	return s;
}

/* ---------------------------------------------------------------- byte readers: memory */

static bool lwoTake(unsigned char **bp, int n) {
	// The gate of the memory readers: it checks that n bytes remain but does not advance the
	// pointer or the counter. That lets sgetVX ask for 2 bytes, look at the first one, then ask
	// for 4 from the same place.
	if (flen == FLEN_ERROR) {
		return false;
	}
	if (lwoSbufEnd != nullptr && lwoSbufEnd - *bp < n) {
		flen = FLEN_ERROR;
		return false;
	}
	return true;
}

int sgetI1(unsigned char **bp) {
	if (!lwoTake(bp, 1)) {
		return 0;
	}
	int i = **bp;
	if (i > 127) {
		i -= 256;
	}
	flen += 1;
	*bp += 1;
	return i;
}

short sgetI2(unsigned char **bp) { return static_cast<short>(sgetU2(bp)); }

int sgetI4(unsigned char **bp) { return static_cast<int>(sgetU4(bp)); }

unsigned char sgetU1(unsigned char **bp) {
	if (!lwoTake(bp, 1)) {
		return 0;
	}
	const unsigned char c = **bp;
	flen += 1;
	*bp += 1;
	return c;
}

unsigned short sgetU2(unsigned char **bp) {
	if (!lwoTake(bp, 2)) {
		return 0;
	}
	const unsigned char *b = *bp;
	flen += 2;
	*bp += 2;
	return static_cast<unsigned short>((b[0] << 8) | b[1]);
}

unsigned int sgetU4(unsigned char **bp) {
	if (!lwoTake(bp, 4)) {
		return 0;
	}
	const unsigned char *b = *bp;
	flen += 4;
	*bp += 4;
	return (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
	       (static_cast<unsigned int>(b[2]) << 8) | b[3];
}

int sgetVX(unsigned char **bp) {
	if (!lwoTake(bp, 2)) {
		return 0;
	}
	const unsigned char *b = *bp;
	if (b[0] != 0xFF) {
		flen += 2;
		*bp += 2;
		return (b[0] << 8) | b[1];
	}
	// The long form needs four bytes from the marker onwards. The first check covered just two, so
	// a marker near the end of the chunk has to be caught here, before b[2] and b[3] are read.
	if (!lwoTake(bp, 4)) {
		return 0;
	}
	flen += 4;
	*bp += 4;
	return (b[1] << 16) | (b[2] << 8) | b[3];
}

float sgetF4(unsigned char **bp) { return lwoFloatFromBits(sgetU4(bp)); }

// The memory counterpart of getS0, with the same double meaning of null. The search for the
// terminator stops at the limit given to set_sbuf_end; with no limit set it runs until it meets a
// zero byte.
char *sgetS0(unsigned char **bp) {
	if (flen == FLEN_ERROR) {
		return nullptr;
	}
	const unsigned char *start = *bp;
	size_t avail = lwoSbufEnd != nullptr ? static_cast<size_t>(lwoSbufEnd - start) : SIZE_MAX;
	const void *nul = std::memchr(start, 0, avail);
	if (nul == nullptr) {
		// No terminator before the chunk's end.
		flen = FLEN_ERROR;
		return nullptr;
	}
	int len = kaLib::SizeToInt(static_cast<uint64_t>(static_cast<const unsigned char *>(nul) - start), "sgetS0") + 1;
	if (len == 1) {
		// An empty string normally takes two bytes, terminator and pad. If the terminator is the
		// chunk's last byte the pointer moves by one, which keeps it from passing the end.
		const int step = avail >= 2 ? 2 : 1;
		flen += 2;
		*bp += step;
		return nullptr;
	}
	len += len & 1;
	// Rounding adds at most one byte, so when the padded length does not fit, one byte less does.
	// The block was allocated at the full length and cleared, so the missing pad byte reads as 0.
	const int copy = static_cast<size_t>(len) <= avail ? len : len - 1;
	char *s = static_cast<char *>(lwoAlloc(static_cast<size_t>(len)));
	if (s == nullptr) {
		flen = FLEN_ERROR;
		return nullptr;
	}
	std::memcpy(s, start, static_cast<size_t>(copy));
	flen += len;
	*bp += copy;
	return s;
}

/* ---------------------------------------------------------------- lists */

struct lwoLink_t {
	// The list functions cast their nodes to this type. A structure kept in such a list must
	// therefore begin with its next and prev pointers, in this order, or linking would overwrite
	// other fields.
	lwoLink_t *next, *prev;
};

void lwListFree(void *list, void (*freeNode)(void *)) {
	lwoLink_t *node = static_cast<lwoLink_t *>(list);
	while (node != nullptr) {
		// The next pointer has to be fetched first, because freeNode releases the memory that
		// holds it.
		lwoLink_t *next = node->next;
		freeNode(node);
		node = next;
	}
}

// The new node's own links are not cleared here. It must arrive with next null, as a block from
// lwoAlloc does, or the list would run on into whatever next points to. Each call walks the whole
// list; lwoAppend avoids that.
void lwListAdd(void **list, void *node) {
	lwoLink_t *n = static_cast<lwoLink_t *>(node);
	if (*list == nullptr) {
		*list = n;
		return;
	}
	lwoLink_t *tail = static_cast<lwoLink_t *>(*list);
	while (tail->next != nullptr) {
		tail = tail->next;
	}
	tail->next = n;
	n->prev = tail;
}

void lwListInsert(void **vlist, void *vitem, int (*compare)(void *, void *)) {
	lwoLink_t *item = static_cast<lwoLink_t *>(vitem);
	lwoLink_t *node = static_cast<lwoLink_t *>(*vlist);
	if (node == nullptr) {
		*vlist = item;
		return;
	}
	lwoLink_t *prev = nullptr;
	while (node != nullptr) {
		// Stops only at a node that sorts strictly after the item, so an item equal to existing
		// ones lands behind them and arrival order is kept. Inserting a second 5 into 3, 5, 8 puts
		// it just before the 8.
		if (compare(node, item) > 0) {
			break;
		}
		prev = node;
		node = node->next;
	}
	if (prev == nullptr) {
		*vlist = item;
		node->prev = item;
		item->next = node;
	} else if (node == nullptr) {
		prev->next = item;
		item->prev = prev;
	} else {
		item->next = node;
		item->prev = prev;
		prev->next = item;
		node->prev = item;
	}
}

// Links nodes collected in arrival order into a list sorted the way lwListInsert would leave it:
// a stable sort keeps equal nodes in arrival order.
void lwoLinkSorted(void **list, std::vector<void *> &nodes, int (*compare)(void *, void *)) {
	std::stable_sort(nodes.begin(), nodes.end(), [compare](void *a, void *b) { return compare(a, b) < 0; });
	lwoLink_t *prev = nullptr;
	*list = nullptr;
	for (void *n : nodes) {
		lwoLink_t *link = static_cast<lwoLink_t *>(n);
		// Both links are rewritten for each node, so whatever they held before does not matter. An
		// empty vector leaves the list null.
		link->prev = prev;
		link->next = nullptr;
		if (prev == nullptr) {
			*list = link;
		} else {
			prev->next = link;
		}
		prev = link;
	}
}

// Appends in constant time while the caller keeps the tail.
void lwoAppend(void **list, void **tail, void *node) {
	lwoLink_t *n = static_cast<lwoLink_t *>(node);
	if (*list == nullptr) {
		*list = n;
	} else {
		// With a non-empty list the tail must be its real last node: a null tail would be
		// dereferenced, and an older one would cut off the nodes behind it. lwGetObject therefore
		// starts layerTail at the layer it has already allocated.
		lwoLink_t *t = static_cast<lwoLink_t *>(*tail);
		t->next = n;
		n->prev = t;
	}
	*tail = n;
}

void *lwoListTail(void *list) {
	lwoLink_t *n = static_cast<lwoLink_t *>(list);
	while (n != nullptr && n->next != nullptr) {
		n = n->next;
	}
	return n;
}

// Matches the index stored in the clip, not its place in the list. The first match wins and a
// missing index gives null. lwFindEnvelope works the same way.
st_lwClip *lwFindClip(st_lwClip *list, int index) {
	for (st_lwClip *c = list; c != nullptr; c = c->next) {
		if (c->index == index) {
			return c;
		}
	}
	return nullptr;
}

st_lwEnvelope *lwFindEnvelope(st_lwEnvelope *list, int index) {
	for (st_lwEnvelope *e = list; e != nullptr; e = e->next) {
		if (e->index == index) {
			return e;
		}
	}
	return nullptr;
}

/* ---------------------------------------------------------------- release */

void lwFreePlugin(st_lwPlugin *p) {
	if (p == nullptr) {
		return;
	}
	lwFree(p->ord);
	lwFree(p->name);
	lwFree(p->data);
	lwFree(p);
}

static void lwoFreePluginNode(void *p) { lwFreePlugin(static_cast<st_lwPlugin *>(p)); }

void lwFreeTexture(st_lwTexture *t) {
	if (t == nullptr) {
		return;
	}
	lwFree(t->ord);
	lwFree(t->tmap.ref_object);
	// The type decides which pointers under param are released, so it has to agree with the part
	// of param that was filled. An unlisted type releases nothing from param.
	switch (t->type) {
	case ID_IMAP:
		lwFree(t->param.imap.vmap_name);
		break;
	case ID_PROC:
		lwFree(t->param.proc.name);
		lwFree(t->param.proc.data);
		break;
	case ID_GRAD:
		lwFree(t->param.grad.key);
		lwFree(t->param.grad.ikey);
		lwFree(t->param.grad.paramname);
		lwFree(t->param.grad.itemname);
		break;
	default:
		break;
	}
	lwFree(t);
}

static void lwoFreeTextureNode(void *t) { lwFreeTexture(static_cast<st_lwTexture *>(t)); }

void lwFreeSurface(st_lwSurface *surf) {
	if (surf == nullptr) {
		return;
	}
	lwFree(surf->name);
	lwFree(surf->srcname);
	lwListFree(surf->shader, lwoFreePluginNode);
	lwListFree(surf->color.tex, lwoFreeTextureNode);
	lwListFree(surf->luminosity.tex, lwoFreeTextureNode);
	lwListFree(surf->diffuse.tex, lwoFreeTextureNode);
	lwListFree(surf->specularity.tex, lwoFreeTextureNode);
	lwListFree(surf->glossiness.tex, lwoFreeTextureNode);
	lwListFree(surf->reflection.val.tex, lwoFreeTextureNode);
	lwListFree(surf->transparency.val.tex, lwoFreeTextureNode);
	lwListFree(surf->eta.tex, lwoFreeTextureNode);
	lwListFree(surf->translucency.tex, lwoFreeTextureNode);
	lwListFree(surf->bump.tex, lwoFreeTextureNode);
	lwFree(surf);
}

static void lwoFreeSurfaceNode(void *s) { lwFreeSurface(static_cast<st_lwSurface *>(s)); }

void lwFreeClip(st_lwClip *clip) {
	if (clip == nullptr) {
		return;
	}
	lwListFree(clip->ifilter, lwoFreePluginNode);
	lwListFree(clip->pfilter, lwoFreePluginNode);
	switch (clip->type) {
	case ID_STIL:
		lwFree(clip->source.still.name);
		break;
	case ID_ISEQ:
		lwFree(clip->source.seq.prefix);
		lwFree(clip->source.seq.suffix);
		break;
	case ID_ANIM:
		lwFree(clip->source.anim.name);
		lwFree(clip->source.anim.server);
		lwFree(clip->source.anim.data);
		break;
	case ID_XREF:
		lwFree(clip->source.xref.string);
		break;
	case ID_STCC:
		lwFree(clip->source.cycle.name);
		break;
	default:
		break;
	}
	lwFree(clip);
}

static void lwoFreeClipNode(void *c) { lwFreeClip(static_cast<st_lwClip *>(c)); }

static void lwoFreeKeyNode(void *k) { lwFree(k); }

void lwFreeEnvelope(st_lwEnvelope *env) {
	if (env == nullptr) {
		return;
	}
	lwFree(env->name);
	lwListFree(env->key, lwoFreeKeyNode);
	lwListFree(env->cfilter, lwoFreePluginNode);
	lwFree(env);
}

static void lwoFreeEnvelopeNode(void *e) { lwFreeEnvelope(static_cast<st_lwEnvelope *>(e)); }

void lwFreeVMap(st_lwVMap *vmap) {
	if (vmap == nullptr) {
		return;
	}
	lwFree(vmap->name);
	lwFree(vmap->vindex);
	lwFree(vmap->pindex);
	// lwGetVMap puts the values of the whole map in one block, and val[i] points into it. Freeing
	// val[0] releases that block; freeing the other rows as well would hand inner pointers to the
	// allocator.
	if (vmap->val != nullptr) {
		lwFree(vmap->val[0]);
		lwFree(vmap->val);
	}
	lwFree(vmap);
}

static void lwoFreeVMapNode(void *v) { lwFreeVMap(static_cast<st_lwVMap *>(v)); }

void lwFreePoints(st_lwPointList *point) {
	if (point == nullptr) {
		return;
	}
	if (point->pt != nullptr) {
		for (int i = 0; i < point->count; i++) {
			lwFree(point->pt[i].pol);
			lwFree(point->pt[i].vm);
		}
		lwFree(point->pt);
	}
	// The point list is embedded in its layer, so the structure itself is not freed. Zeroing it
	// leaves an empty list, and a second call finds nothing to release.
	std::memset(point, 0, sizeof(*point));
}

void lwFreePolygons(st_lwPolygonList *plist) {
	if (plist == nullptr) {
		return;
	}
	if (plist->pol != nullptr) {
		for (int i = 0; i < plist->count; i++) {
			st_lwPolygon &p = plist->pol[i];
			if (p.v != nullptr) {
				// The per-corner vm arrays go first, because the corners that hold them live in
				// the shared array released just below.
				for (int j = 0; j < p.nverts; j++) {
					lwFree(p.v[j].vm);
				}
			}
		}
		// The corners of all polygons share one array whose start is kept in the first polygon's
		// v. The v of the others points inside it and must not be freed.
		lwFree(plist->pol[0].v);
		lwFree(plist->pol);
	}
	std::memset(plist, 0, sizeof(*plist));
}

void lwFreeLayer(st_lwLayer *layer) {
	if (layer == nullptr) {
		return;
	}
	lwFree(layer->name);
	lwFreePoints(&layer->point);
	lwFreePolygons(&layer->polygon);
	lwListFree(layer->vmap, lwoFreeVMapNode);
	lwFree(layer);
}

static void lwoFreeLayerNode(void *l) { lwFreeLayer(static_cast<st_lwLayer *>(l)); }

void lwFreeTags(st_lwTagList *tlist) {
	if (tlist == nullptr) {
		return;
	}
	if (tlist->tag != nullptr) {
		for (int i = 0; i < tlist->count; i++) {
			lwFree(tlist->tag[i]);
		}
		lwFree(tlist->tag);
	}
	std::memset(tlist, 0, sizeof(*tlist));
}

// Also used on a partly read object when a chunk fails. That works because the object starts out
// cleared, so lists not reached yet are null and their release does nothing.
void lwFreeObject(st_lwObject *object) {
	if (object == nullptr) {
		return;
	}
	lwListFree(object->layer, lwoFreeLayerNode);
	lwListFree(object->env, lwoFreeEnvelopeNode);
	lwListFree(object->clip, lwoFreeClipNode);
	lwListFree(object->surf, lwoFreeSurfaceNode);
	lwFreeTags(&object->taglist);
	lwFree(object);
}

/* ---------------------------------------------------------------- sub-chunk fields */

void lwoReadEParam(kaFile *fp, st_lwEParam &p) {
	p.val = getF4(fp);
	p.eindex = getVX(fp);
}

void lwoReadVParam(kaFile *fp, st_lwVParam &p) {
	p.val[0] = getF4(fp);
	p.val[1] = getF4(fp);
	p.val[2] = getF4(fp);
	p.eindex = getVX(fp);
}

void lwoReadTParam(kaFile *fp, st_lwTParam &p) {
	p.val = getF4(fp);
	p.eindex = getVX(fp);
}

// The rest of a sub-chunk of `sz` bytes begun at `start`, or null when nothing remains.
void *lwoRestBytes(kaFile *fp, int start, int sz) {
	// Measured by file position: for sz 20 begun at 100 with the file now at 108, 12 bytes are
	// left to read. The null for nothing left does not set the error flag, unlike a failed
	// getbytes.
	const int rest = sz - (fp->Tell() - start);
	if (rest <= 0) {
		return nullptr;
	}
	return getbytes(fp, rest);
}

st_lwPlugin *lwoReadFilterPlugin(kaFile *fp, int sz) {
	const int start = fp->Tell();
	st_lwPlugin *p = static_cast<st_lwPlugin *>(lwoAlloc(sizeof(st_lwPlugin)));
	p->name = getS0(fp);
	p->flags = getU2(fp);
	p->data = lwoRestBytes(fp, start, sz);
	// One test at the end is enough, because an error in an earlier read sticks and turns the
	// later reads into no-ops. An error that was already set when the function was called fails
	// the plugin too.
	if (get_flen() == FLEN_ERROR) {
		lwFreePlugin(p);
		return nullptr;
	}
	return p;
}

/* ---------------------------------------------------------------- points, polygons, tags */

int lwGetPoints(kaFile *fp, int cksize, st_lwPointList *point) {
	if (cksize == 1) {
		skipbytes(fp, 1);
		return 1;
	}
	if (cksize <= 0 || cksize > lwoRemaining(fp)) {
		return 0;
	}
	// Three 4-byte floats make a point. A chunk of 40 bytes gives 3 points, and its last 4 bytes
	// are loaded but ignored.
	const int np = cksize / 12;
	const int newCount = point->count + np;
	if (newCount <= 0) {
		return 0;
	}
	if (newCount > point->capacity) {
		// Growing to at least twice the old capacity keeps the copying low when a layer has many
		// point chunks.
		int cap = std::max(newCount, point->capacity * 2);
		st_lwPoint *pt = static_cast<st_lwPoint *>(lwoAlloc(static_cast<size_t>(cap) * sizeof(st_lwPoint)));
		if (pt == nullptr) {
			return 0;
		}
		if (point->pt != nullptr) {
			std::memcpy(pt, point->pt, static_cast<size_t>(point->count) * sizeof(st_lwPoint));
			lwFree(point->pt);
		}
		point->pt = pt;
		point->capacity = cap;
	}
	// Remembers where this chunk's points begin. lwGetObject passes it to the polygon readers,
	// which add it to their indexes: after chunks of 100 and 50 points the offset is 100, and a
	// polygon's point 3 becomes 103.
	point->offset = point->count;
	set_flen(0);
	unsigned char *buf = static_cast<unsigned char *>(getbytes(fp, cksize));
	if (buf == nullptr) {
		return 0;
	}
	unsigned char *bp = buf;
	set_sbuf_end(buf + cksize);
	for (int i = 0; i < np; i++) {
		st_lwPoint &p = point->pt[point->offset + i];
		p.pos[0] = sgetF4(&bp);
		p.pos[1] = sgetF4(&bp);
		p.pos[2] = sgetF4(&bp);
	}
	// The limit points into the buffer freed on the next line, so it is withdrawn first. Otherwise
	// a later memory read would be measured against a block that is gone.
	set_sbuf_end(nullptr);
	lwFree(buf);
	point->count = newCount;
	return 1;
}

// Makes room for a chunk's polygons and corners behind those already stored. offset and voffset
// are where the new ones begin, and the caller fills them in. On failure the counts stay as they
// were, so lwFreePolygons still sees only filled entries.
int lwAllocPolygons(st_lwPolygonList *plist, int npols, int nverts) {
	if (npols < 0 || nverts < 0) {
		return 0;
	}
	const int64_t wantPols = static_cast<int64_t>(plist->count) + npols;
	const int64_t wantVerts = static_cast<int64_t>(plist->vcount) + nverts;
	// Computed in 64 bits and held to half the int range. An array is only enlarged when its
	// capacity is below the wanted size, so twice that capacity still fits an int.
	if (wantPols <= 0 || wantPols > INT32_MAX / 2 || wantVerts > INT32_MAX / 2) {
		return 0;
	}
	plist->offset = plist->count;
	plist->voffset = plist->vcount;
	if (wantPols > plist->capacity) {
		const int cap = static_cast<int>(std::max<int64_t>(wantPols, static_cast<int64_t>(plist->capacity) * 2));
		st_lwPolygon *pol = static_cast<st_lwPolygon *>(lwoAlloc(static_cast<size_t>(cap) * sizeof(st_lwPolygon)));
		if (pol == nullptr) {
			return 0;
		}
		if (plist->pol != nullptr) {
			std::memcpy(pol, plist->pol, static_cast<size_t>(plist->count) * sizeof(st_lwPolygon));
			lwFree(plist->pol);
		}
		plist->pol = pol;
		plist->capacity = cap;
	}
	// The first polygon exists by now, since wantPols is above 0. Its v is the start of the corner
	// array, or null on the first call because the block was cleared.
	st_lwPolVert *oldCorners = plist->pol[0].v;
	if (wantVerts > plist->vcapacity) {
		const int cap = static_cast<int>(std::max<int64_t>(std::max<int64_t>(wantVerts, 1), static_cast<int64_t>(plist->vcapacity) * 2));
		st_lwPolVert *v = static_cast<st_lwPolVert *>(lwoAlloc(static_cast<size_t>(cap) * sizeof(st_lwPolVert)));
		if (v == nullptr) {
			return 0;
		}
		if (oldCorners != nullptr) {
			std::memcpy(v, oldCorners, static_cast<size_t>(plist->vcount) * sizeof(st_lwPolVert));
			lwFree(oldCorners);
		}
		// Only a moved corner array needs the polygons re-based.
		for (int i = 0; i < plist->offset; i++) {
			// Keeps each polygon's distance from the start: one that began at corner 7 of the old
			// array begins at corner 7 of the new one.
			plist->pol[i].v = v + (plist->pol[i].v - oldCorners);
		}
		// Needed on the first call, when the loop above has no polygons to visit: the callers find
		// the corner array through pol[0].v before they have filled any polygon.
		plist->pol[0].v = v;
		plist->vcapacity = cap;
	} else if (oldCorners == nullptr) {
		return 0;
	}
	plist->count = static_cast<int>(wantPols);
	plist->vcount = static_cast<int>(wantVerts);
	return 1;
}

int lwGetPolygons(kaFile *fp, int cksize, st_lwPolygonList *plist, int ptoffset) {
	if (cksize == 0) {
		return 1;
	}
	if (cksize < 4 || cksize > lwoRemaining(fp)) {
		return 0;
	}
	set_flen(0);
	const unsigned int type = getU4(fp);
	unsigned char *buf = static_cast<unsigned char *>(getbytes(fp, cksize - 4));
	if (buf == nullptr) {
		return 0;
	}
	unsigned char *end = buf + (cksize - 4);
	set_sbuf_end(end);
	unsigned char *bp = buf;
	int npols = 0;
	int nverts = 0;
	bool ok = true;
	// A trailing pad byte cannot start a polygon.
	while (end - bp >= 2) {
		// The low 10 bits hold the corner count, the high 6 bits flags. The word 0x0403 means 3
		// corners and flag 0x0400. This pass uses the count alone to step over the indexes.
		const int nv = sgetU2(&bp) & 0x03FF;
		for (int j = 0; j < nv; j++) {
			sgetVX(&bp);
		}
		if (get_flen() == FLEN_ERROR) {
			ok = false;
			break;
		}
		npols++;
		nverts += nv;
	}
	if (ok && !lwAllocPolygons(plist, npols, nverts)) {
		ok = false;
	}
	if (ok) {
		bp = buf;
		st_lwPolVert *corner = plist->pol[0].v + plist->voffset;
		for (int i = 0; i < npols; i++) {
			st_lwPolygon &pol = plist->pol[plist->offset + i];
			const int word = sgetU2(&bp);
			pol.nverts = word & 0x03FF;
			pol.flags = word & 0xFC00;
			pol.type = type;
			pol.v = corner;
			for (int j = 0; j < pol.nverts; j++) {
				// The offset makes the index count from the start of the layer's point list, not
				// from this chunk's points. Whether the point exists is not checked at this stage.
				pol.v[j].index = sgetVX(&bp) + ptoffset;
			}
			corner += pol.nverts;
		}
	}
	set_sbuf_end(nullptr);
	lwFree(buf);
	return ok ? 1 : 0;
}

int lwGetPolygons5(kaFile *fp, int cksize, st_lwPolygonList *plist, int ptoffset) {
	if (cksize == 0) {
		return 1;
	}
	if (cksize > lwoRemaining(fp)) {
		return 0;
	}
	set_flen(0);
	unsigned char *buf = static_cast<unsigned char *>(getbytes(fp, cksize));
	if (buf == nullptr) {
		return 0;
	}
	unsigned char *end = buf + cksize;
	set_sbuf_end(end);
	unsigned char *bp = buf;
	int npols = 0;
	int nverts = 0;
	bool ok = true;
	while (end - bp >= 2) {
		// The whole 16-bit word is the corner count in this form, with no flag bits to mask off,
		// and the corner indexes are plain 2-byte numbers.
		const int nv = sgetU2(&bp);
		for (int j = 0; j < nv; j++) {
			sgetU2(&bp);
		}
		int surf = sgetI2(&bp);
		if (surf < 0) {
			sgetI2(&bp);
		}
		if (get_flen() == FLEN_ERROR) {
			ok = false;
			break;
		}
		npols++;
		nverts += nv;
	}
	if (ok && !lwAllocPolygons(plist, npols, nverts)) {
		ok = false;
	}
	if (ok) {
		bp = buf;
		st_lwPolVert *corner = plist->pol[0].v + plist->voffset;
		for (int i = 0; i < npols; i++) {
			st_lwPolygon &pol = plist->pol[plist->offset + i];
			pol.nverts = sgetU2(&bp);
			pol.type = ID_FACE;
			pol.v = corner;
			for (int j = 0; j < pol.nverts; j++) {
				pol.v[j].index = sgetU2(&bp) + ptoffset;
			}
			int surf = sgetI2(&bp);
			if (surf < 0) {
				// A detail-polygon count follows; the detail polygons are read as ordinary ones.
				surf = -surf;
				sgetI2(&bp);
			}
			// Surface numbers start at 1 in the file and at 0 in memory. A stored 3 gives 2; a
			// stored -3 has its sign removed above, skips the extra word and gives 2 as well.
			pol.surfIndex = surf - 1;
			corner += pol.nverts;
		}
	}
	set_sbuf_end(nullptr);
	lwFree(buf);
	return ok ? 1 : 0;
}

int lwGetTags(kaFile *fp, int cksize, st_lwTagList *tlist) {
	if (cksize == 0) {
		return 1;
	}
	if (cksize < 0 || cksize > lwoRemaining(fp)) {
		return 0;
	}
	set_flen(0);
	unsigned char *buf = static_cast<unsigned char *>(getbytes(fp, cksize));
	if (buf == nullptr) {
		return 0;
	}
	unsigned char *end = buf + cksize;
	// Count first, refusing a string that runs past the chunk.
	int ntags = 0;
	bool ok = true;
	for (unsigned char *bp = buf; bp < end;) {
		const void *nul = std::memchr(bp, 0, static_cast<size_t>(end - bp));
		if (nul == nullptr) {
			ok = false;
			break;
		}
		int len = kaLib::SizeToInt(static_cast<uint64_t>(static_cast<const unsigned char *>(nul) - bp), "lwGetTags") + 1;
		len += len & 1;
		// The step covers terminator and pad byte, but is cut at the chunk's end in case the last
		// string has no pad. This walk and the copying one below must step alike, or the number of
		// tags would not match.
		bp += std::min<ptrdiff_t>(len, end - bp);
		ntags++;
	}
	if (ok && ntags > 0) {
		const int want = tlist->count + ntags;
		if (want > tlist->capacity) {
			const int cap = std::max(want, tlist->capacity * 2);
			char **tags = static_cast<char **>(lwoAlloc(static_cast<size_t>(cap) * sizeof(char *)));
			if (tags == nullptr) {
				ok = false;
			} else {
				if (tlist->tag != nullptr) {
					std::memcpy(tags, tlist->tag, static_cast<size_t>(tlist->count) * sizeof(char *));
					lwFree(tlist->tag);
				}
				tlist->tag = tags;
				tlist->capacity = cap;
			}
		}
	}
	if (ok) {
		// Polygon tags that follow count from the start of this chunk's strings, so its first
		// position is kept. After chunks of 3 and 2 tags the offset is 3, and index 1 means tag 4.
		tlist->offset = tlist->count;
		unsigned char *bp = buf;
		for (int i = 0; i < ntags; i++) {
			const size_t len = std::strlen(reinterpret_cast<char *>(bp));
			// The block is cleared, so the byte after the copied text is already the terminator.
			// An empty string is stored as well, because dropping it would shift the numbers of
			// the tags behind it.
			char *s = static_cast<char *>(lwoAlloc(len + 1));
			std::memcpy(s, bp, len);
			tlist->tag[tlist->count++] = s;
			size_t padded = len + 1;
			padded += padded & 1;
			bp += std::min<ptrdiff_t>(static_cast<ptrdiff_t>(padded), end - bp);
		}
	}
	lwFree(buf);
	return ok ? 1 : 0;
}

int lwGetPolygonTags(kaFile *fp, int cksize, st_lwTagList *tlist, st_lwPolygonList *plist) {
	if (cksize < 4 || cksize > lwoRemaining(fp)) {
		return 0;
	}
	set_flen(0);
	const unsigned int type = getU4(fp);
	// The count starts at 4, the size of the type just read, so it can be compared directly with
	// cksize. The tests for a negative value are the error tests.
	int rlen = get_flen();
	if (rlen < 0) {
		return 0;
	}
	if (type != ID_SURF && type != ID_PART && type != ID_SMGP) {
		skipbytes(fp, cksize - 4);
		return get_flen() != FLEN_ERROR;
	}
	while (rlen < cksize) {
		// Both numbers are relative to the latest polygon chunk and the latest tag chunk, hence
		// the two offsets. A polygon number outside the list fails the chunk before anything is
		// written.
		const int i = getVX(fp) + plist->offset;
		const int j = getVX(fp) + tlist->offset;
		rlen = get_flen();
		if (rlen < 0 || rlen > cksize) {
			return 0;
		}
		if (i < 0 || i >= plist->count) {
			return 0;
		}
		switch (type) {
		case ID_SURF:
			plist->pol[i].surfIndex = j;
			break;
		case ID_PART:
			plist->pol[i].part = j;
			break;
		case ID_SMGP:
			plist->pol[i].smoothgrp = j;
			break;
		default:
			break;
		}
	}
	return 1;
}

/* ---------------------------------------------------------------- vertex maps */

st_lwVMap *lwGetVMap(kaFile *fp, int cksize, int ptoffset, int poloffset, int perpoly) {
	// Records keep their indexes as read.
	(void)ptoffset;
	(void)poloffset;
	if (cksize <= 0 || cksize > lwoRemaining(fp)) {
		return nullptr;
	}
	set_flen(0);
	unsigned char *buf = static_cast<unsigned char *>(getbytes(fp, cksize));
	if (buf == nullptr) {
		return nullptr;
	}
	unsigned char *end = buf + cksize;
	set_sbuf_end(end);
	st_lwVMap *vmap = static_cast<st_lwVMap *>(lwoAlloc(sizeof(st_lwVMap)));
	unsigned char *bp = buf;
	vmap->perpoly = perpoly;
	vmap->type = sgetU4(&bp);
	vmap->dim = sgetU2(&bp);
	vmap->name = sgetS0(&bp);
	bool ok = get_flen() != FLEN_ERROR;
	unsigned char *records = bp;
	int npts = 0;
	// A pad byte may follow the last record; a partial record beyond that fails the map.
	const int recordMin = perpoly ? 4 : 2;
	while (ok && end - bp >= recordMin) {
		sgetVX(&bp);
		if (perpoly) {
			sgetVX(&bp);
		}
		for (int k = 0; k < vmap->dim; k++) {
			sgetF4(&bp);
		}
		if (get_flen() == FLEN_ERROR) {
			ok = false;
			break;
		}
		npts++;
	}
	if (ok && npts == 0) {
		ok = false;
	}
	if (ok) {
		vmap->nverts = npts;
		vmap->vindex = static_cast<int *>(lwoAlloc(static_cast<size_t>(npts) * sizeof(int)));
		if (perpoly) {
			vmap->pindex = static_cast<int *>(lwoAlloc(static_cast<size_t>(npts) * sizeof(int)));
		}
		if (vmap->dim > 0) {
			vmap->val = static_cast<float **>(lwoAlloc(static_cast<size_t>(npts) * sizeof(float *)));
			float *f = static_cast<float *>(lwoAlloc(static_cast<size_t>(npts) * static_cast<size_t>(vmap->dim) * sizeof(float)));
			if (vmap->val == nullptr || f == nullptr) {
				// On this path val[0] was never set, so lwFreeVMap would not find the float block;
				// it has to be freed here. The rest of the map is released at the end of the
				// function.
				lwFree(f);
				ok = false;
			} else {
				for (int i = 0; i < npts; i++) {
					// Gives each record its row in the single block. With dim 2, record 3 starts
					// at float 6. A map of dimension 0 has no val at all, and the value loops do
					// not run.
					vmap->val[i] = f + static_cast<size_t>(i) * static_cast<size_t>(vmap->dim);
				}
			}
		}
	}
	if (ok) {
		bp = records;
		for (int i = 0; i < npts; i++) {
			vmap->vindex[i] = sgetVX(&bp);
			if (perpoly) {
				vmap->pindex[i] = sgetVX(&bp);
			}
			for (int k = 0; k < vmap->dim; k++) {
				vmap->val[i][k] = sgetF4(&bp);
			}
		}
	}
	set_sbuf_end(nullptr);
	lwFree(buf);
	if (!ok) {
		lwFreeVMap(vmap);
		return nullptr;
	}
	return vmap;
}

/* ---------------------------------------------------------------- objects */

// Remaining bytes of the file and of the form, whichever ends first.
static int64_t lwoChunkRoom(kaFile *fp, int64_t formEnd) {
	const int64_t pos = fp->Tell();
	// A form of 100 bytes ends at 108, because its size leaves out the first 8 bytes. If the file
	// is only 90 long and the position is 20, the room is 70.
	return std::min<int64_t>(fp->Length(), formEnd) - pos;
}

static st_lwObject *lwoFail(kaFile *fp, st_lwObject *obj, unsigned int id, unsigned int *failID, int *failpos) {
	if (failID != nullptr) {
		*failID = id;
	}
	if (failpos != nullptr) {
		*failpos = fp->Tell();
	}
	// The position has to be taken before the file closes. This function takes over both the file
	// and the object, so a caller must return straight away and touch neither.
	fileSystem->CloseFile(fp);
	lwFreeObject(obj);
	return nullptr;
}

// Shared by both forms: "FORM", size, type. Null when the header is short or wrong.
static kaFile *lwoOpenForm(const char *filename, unsigned int *type, unsigned int *formsize, int *failpos, bool *wrong) {
	*wrong = false;
	if (fileSystem == nullptr || filename == nullptr) {
		return nullptr;
	}
	kaFile *fp = fileSystem->OpenFileRead(filename);
	if (fp == nullptr) {
		return nullptr;
	}
	set_flen(0);
	const unsigned int id = getU4(fp);
	*formsize = getU4(fp);
	*type = getU4(fp);
	// Three 4-byte reads make 12. A failed read leaves flen at FLEN_ERROR, so this single
	// comparison also covers a file too short for its header.
	if (get_flen() != 12) {
		fileSystem->CloseFile(fp);
		return nullptr;
	}
	if (id != ID_FORM) {
		fileSystem->CloseFile(fp);
		if (failpos != nullptr) {
			*failpos = 12;
		}
		*wrong = true;
		return nullptr;
	}
	return fp;
}


static void lwoWarnValence(const char *filename, int points) {
	if (points > 0 && common != nullptr) {
		common->DWarning("%s: %d points are shared by more than %d polygons; their corners are not smoothed", filename,
		                 points, LW_MAX_SMOOTHING_VALENCE);
	}
}

st_lwObject *lwGetObject(const char *filename, unsigned int *failID, int *failpos) {
	unsigned int type = 0;
	unsigned int formsize = 0;
	bool wrong = false;
	kaFile *fp = lwoOpenForm(filename, &type, &formsize, failpos, &wrong);
	if (fp == nullptr) {
		return nullptr;
	}
	if (type != ID_LWO2) {
		// lwGetObject5 opens the file by name again and reads the header itself, so this handle is
		// closed first.
		fileSystem->CloseFile(fp);
		if (type == ID_LWOB) {
			return lwGetObject5(filename, failID, failpos);
		}
		if (failpos != nullptr) {
			*failpos = 12;
		}
		return nullptr;
	}
	const int64_t formEnd = 8 + static_cast<int64_t>(formsize);

	st_lwObject *obj = static_cast<st_lwObject *>(lwoAlloc(sizeof(st_lwObject)));
	// The first layer exists before any LAYR chunk, so that points or polygons arriving earlier
	// have a place to go. The first LAYR fills this layer in; only later ones append a new one.
	obj->layer = static_cast<st_lwLayer *>(lwoAlloc(sizeof(st_lwLayer)));
	const int64_t stamp = fp->Timestamp();
	obj->timeStamp = stamp > 0 ? stamp : 0;
	st_lwLayer *layer = obj->layer;
	void *layerTail = layer;
	void *envTail = nullptr;
	void *clipTail = nullptr;
	void *surfTail = nullptr;
	void *vmapTail = nullptr;

	set_flen(0);
	unsigned int id = getU4(fp);
	int64_t cksize = getU4(fp);
	if (get_flen() != 8) {
		return lwoFail(fp, obj, id, failID, failpos);
	}
	for (;;) {
		// Chunks are padded to an even length. The size is held in 64 bits, so even 0xFFFFFFFF
		// rounds up without wrapping, and the room test below rejects it before the cast to int.
		cksize += cksize & 1;
		// Nothing is read or allocated for a chunk the file or its form cannot hold.
		if (cksize > lwoChunkRoom(fp, formEnd)) {
			return lwoFail(fp, obj, id, failID, failpos);
		}
		const int size = static_cast<int>(cksize);
		bool ok = true;
		switch (id) {
		case ID_LAYR: {
			if (obj->nlayers > 0) {
				layer = static_cast<st_lwLayer *>(lwoAlloc(sizeof(st_lwLayer)));
				lwoAppend(reinterpret_cast<void **>(&obj->layer), &layerTail, layer);
				// The new layer has its own, empty list of vertex maps. With the old tail kept,
				// its maps would be linked to the previous layer's list.
				vmapTail = nullptr;
			}
			obj->nlayers++;
			const int start = fp->Tell();
			set_flen(0);
			layer->index = getU2(fp);
			layer->flags = getU2(fp);
			layer->pivot[0] = getF4(fp);
			layer->pivot[1] = getF4(fp);
			layer->pivot[2] = getF4(fp);
			layer->name = getS0(fp);
			// Measured from the file position and not from flen, since getS0 may have counted a
			// pad byte that is not there.
			int rlen = fp->Tell() - start;
			if (get_flen() == FLEN_ERROR || rlen > size) {
				ok = false;
				break;
			}
			// The parent is optional and read only if at least two bytes remain. Otherwise it
			// stays 0 from the cleared block.
			if (size - rlen >= 2) {
				layer->parent = getU2(fp);
			}
			rlen = fp->Tell() - start;
			if (rlen < size) {
				skipbytes(fp, size - rlen);
			}
			ok = get_flen() != FLEN_ERROR;
			break;
		}
		case ID_PNTS:
			ok = lwGetPoints(fp, size, &layer->point) != 0;
			break;
		case ID_POLS:
			ok = lwGetPolygons(fp, size, &layer->polygon, layer->point.offset) != 0;
			break;
		case ID_VMAP:
		case ID_VMAD: {
			st_lwVMap *vmap = lwGetVMap(fp, size, layer->point.offset, layer->polygon.offset, id == ID_VMAD);
			if (vmap == nullptr) {
				ok = false;
				break;
			}
			if (vmapTail == nullptr) {
				vmapTail = lwoListTail(layer->vmap);
			}
			lwoAppend(reinterpret_cast<void **>(&layer->vmap), &vmapTail, vmap);
			layer->nvmaps++;
			break;
		}
		case ID_PTAG:
			ok = lwGetPolygonTags(fp, size, &obj->taglist, &layer->polygon) != 0;
			break;
		case ID_BBOX: {
			const int start = fp->Tell();
			set_flen(0);
			for (int i = 0; i < 6; i++) {
				layer->bbox[i] = getF4(fp);
			}
			const int rlen = fp->Tell() - start;
			if (get_flen() == FLEN_ERROR || rlen > size) {
				ok = false;
				break;
			}
			if (rlen < size) {
				skipbytes(fp, size - rlen);
			}
			ok = get_flen() != FLEN_ERROR;
			break;
		}
		case ID_TAGS:
			ok = lwGetTags(fp, size, &obj->taglist) != 0;
			break;
		case ID_ENVL: {
			st_lwEnvelope *env = lwGetEnvelope(fp, size);
			ok = env != nullptr;
			if (ok) {
				lwoAppend(reinterpret_cast<void **>(&obj->env), &envTail, env);
				obj->nenvs++;
			}
			break;
		}
		case ID_CLIP: {
			st_lwClip *clip = lwGetClip(fp, size);
			ok = clip != nullptr;
			if (ok) {
				lwoAppend(reinterpret_cast<void **>(&obj->clip), &clipTail, clip);
				obj->nclips++;
			}
			break;
		}
		case ID_SURF: {
			st_lwSurface *surf = lwGetSurface(fp, size);
			ok = surf != nullptr;
			if (ok) {
				lwoAppend(reinterpret_cast<void **>(&obj->surf), &surfTail, surf);
				obj->nsurfs++;
			}
			break;
		}
		default:
			// An unknown chunk is stepped over, so files with extra chunks still load. flen is
			// reset first because it still holds the count from the chunk header.
			set_flen(0);
			skipbytes(fp, size);
			ok = get_flen() != FLEN_ERROR;
			break;
		}
		if (!ok) {
			return lwoFail(fp, obj, id, failID, failpos);
		}
		// The size in the form header excludes its own first 8 bytes, hence the subtraction. With
		// a size of 100, reading stops once the position reaches 108, even if the file goes on.
		if (static_cast<int64_t>(fp->Tell()) - 8 >= static_cast<int64_t>(formsize)) {
			break;
		}
		set_flen(0);
		id = getU4(fp);
		cksize = getU4(fp);
		if (get_flen() != 8) {
			return lwoFail(fp, obj, id, failID, failpos);
		}
	}
	fileSystem->CloseFile(fp);

	if (obj->nlayers == 0) {
		// The file had no LAYR chunk, and the layer allocated at the start is counted as the only
		// one.
		obj->nlayers = 1;
	}
	lwoFinishState_t state;
	for (st_lwLayer *l = obj->layer; l != nullptr; l = l->next) {
		// This has to wait until the last chunk is read, since surfaces and tags may come after
		// the polygons that refer to them. On failure failID holds the last chunk's id and failpos
		// is not set; the file is already closed, so lwoFail cannot be used.
		if (!lwoFinishLayer(obj, l, true, state)) {
			if (failID != nullptr) {
				*failID = id;
			}
			lwFreeObject(obj);
			return nullptr;
		}
	}
	lwoWarnValence(filename, state.highValence);
	return obj;
}

// Reads the LWOB form, which has a single layer here and keeps its surface names in the tag list.
// It does not pass other types back to lwGetObject, so the two functions cannot call each other in
// circles.
st_lwObject *lwGetObject5(const char *filename, unsigned int *failID, int *failpos) {
	unsigned int type = 0;
	unsigned int formsize = 0;
	bool wrong = false;
	kaFile *fp = lwoOpenForm(filename, &type, &formsize, failpos, &wrong);
	if (fp == nullptr) {
		return nullptr;
	}
	if (type != ID_LWOB) {
		fileSystem->CloseFile(fp);
		if (failpos != nullptr) {
			*failpos = 12;
		}
		return nullptr;
	}
	const int64_t formEnd = 8 + static_cast<int64_t>(formsize);

	st_lwObject *obj = static_cast<st_lwObject *>(lwoAlloc(sizeof(st_lwObject)));
	obj->layer = static_cast<st_lwLayer *>(lwoAlloc(sizeof(st_lwLayer)));
	obj->nlayers = 1;
	st_lwLayer *layer = obj->layer;
	void *surfTail = nullptr;

	set_flen(0);
	unsigned int id = getU4(fp);
	int64_t cksize = getU4(fp);
	if (get_flen() != 8) {
		return lwoFail(fp, obj, id, failID, failpos);
	}
	for (;;) {
		cksize += cksize & 1;
		if (cksize > lwoChunkRoom(fp, formEnd)) {
			return lwoFail(fp, obj, id, failID, failpos);
		}
		const int size = static_cast<int>(cksize);
		bool ok = true;
		switch (id) {
		case ID_PNTS:
			ok = lwGetPoints(fp, size, &layer->point) != 0;
			break;
		case ID_POLS:
			ok = lwGetPolygons5(fp, size, &layer->polygon, layer->point.offset) != 0;
			break;
		case ID_SRFS:
			ok = lwGetTags(fp, size, &obj->taglist) != 0;
			break;
		case ID_SURF: {
			// The surface reader of this form also gets the object being built, so chunk order
			// matters: what it can see there is what earlier chunks have added.
			st_lwSurface *surf = lwGetSurface5(fp, size, obj);
			ok = surf != nullptr;
			if (ok) {
				if (surfTail == nullptr) {
					surfTail = lwoListTail(obj->surf);
				}
				lwoAppend(reinterpret_cast<void **>(&obj->surf), &surfTail, surf);
				obj->nsurfs++;
			}
			break;
		}
		default:
			set_flen(0);
			skipbytes(fp, size);
			ok = get_flen() != FLEN_ERROR;
			break;
		}
		if (!ok) {
			return lwoFail(fp, obj, id, failID, failpos);
		}
		if (static_cast<int64_t>(fp->Tell()) - 8 >= static_cast<int64_t>(formsize)) {
			break;
		}
		set_flen(0);
		id = getU4(fp);
		cksize = getU4(fp);
		if (get_flen() != 8) {
			return lwoFail(fp, obj, id, failID, failpos);
		}
	}
	fileSystem->CloseFile(fp);

	lwoFinishState_t state;
	// The same finishing step as for LWO2, but with false for the flag that tells the two forms
	// apart.
	if (!lwoFinishLayer(obj, obj->layer, false, state)) {
		if (failID != nullptr) {
			*failID = id;
		}
		lwFreeObject(obj);
		return nullptr;
	}
	lwoWarnValence(filename, state.highValence);
	return obj;
}
