/*
 * Turns the surface, clip and envelope chunks of a LightWave object into structs allocated with
 * lwoAlloc. The chunk readers check the size, start from a cleared block with its non-zero
 * defaults, read the leading fields and hand the rest to lwoReadSubchunks, whose handler stores
 * the ids it knows and leaves the others to be skipped. The read counter behind set_flen and
 * get_flen is shared by all of them: it is cleared before a group of reads, and a reader that
 * fails after allocating frees its struct, sets FLEN_ERROR and returns null. Layered surfaces
 * collect their texture blocks and shaders first and link them sorted at the end. LWOB surfaces
 * fill the same structs from a flat run of sub-chunks, where a texture parameter belongs to the
 * texture named last, and they append clips and envelopes to the object while reading.
 */
#include "renderer/models/formats/Model_lwo.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/files/File.h"
#include "renderer/models/formats/Model_lwo_local.h"

// Surfaces of both forms with their texture blocks and shaders, clips and envelopes.

/* ---------------------------------------------------------------- textures and shaders */

static int lwoCompareTextures(void *a, void *b) {
	// A missing ordinal counts as an empty string, so it sorts before every non-empty one and
	// strcmp never gets null. Equal ordinals return 0, which leaves them in arrival order in
	// lwoLinkSorted.
	const char *oa = static_cast<st_lwTexture *>(a)->ord;
	const char *ob = static_cast<st_lwTexture *>(b)->ord;
	return std::strcmp(oa != nullptr ? oa : "", ob != nullptr ? ob : "");
}

static int lwoCompareShaders(void *a, void *b) {
	const char *oa = static_cast<st_lwPlugin *>(a)->ord;
	const char *ob = static_cast<st_lwPlugin *>(b)->ord;
	return std::strcmp(oa != nullptr ? oa : "", ob != nullptr ? ob : "");
}

static st_lwTexture *lwoNewTexture(unsigned int type) {
	// The block arrives cleared, so only fields whose neutral value is not zero are set. Without
	// them a block that lacks SIZE, OPAC or ENAB would have zero size, be fully transparent or be
	// switched off.
	st_lwTexture *tex = static_cast<st_lwTexture *>(lwoAlloc(sizeof(st_lwTexture)));
	tex->type = type;
	tex->tmap.size.val[0] = tex->tmap.size.val[1] = tex->tmap.size.val[2] = 1.0f;
	tex->opacity.val = 1.0f;
	tex->enabled = 1;
	return tex;
}

int lwGetTMap(kaFile *fp, int tmapsz, st_lwTMap *tmap) {
	// Returning true for an unknown id is enough to step over it, because the walker skips
	// whatever the handler did not read. The result is false only when the walk itself finds a bad
	// size or a read error.
	return lwoReadSubchunks(fp, tmapsz, 0, [&](unsigned int id, int) {
		switch (id) {
		case ID_SIZE:
			lwoReadVParam(fp, tmap->size);
			break;
		case ID_CNTR:
			lwoReadVParam(fp, tmap->center);
			break;
		case ID_ROTA:
			lwoReadVParam(fp, tmap->rotate);
			break;
		case ID_FALL:
			tmap->fall_type = getU2(fp);
			lwoReadVParam(fp, tmap->falloff);
			break;
		case ID_OREF:
			// A repeated OREF replaces the name, so the earlier string is released first. The
			// other string fields of these readers follow the same rule.
			lwFree(tmap->ref_object);
			tmap->ref_object = getS0(fp);
			break;
		case ID_CSYS:
			tmap->coord_sys = getU2(fp);
			break;
		default:
			break;
		}
		return true;
	}) ? 1 : 0;
}

int lwGetTHeader(kaFile *fp, int hsz, st_lwTexture *tex) {
	// The ordinal has no sub-chunk header of its own, so its length is measured from the file
	// position and passed on as already used. With hsz 20 and an ordinal taking 2 bytes, the
	// walker covers the remaining 18. An ordinal that runs past hsz fails the header.
	const int start = fp->Tell();
	set_flen(0);
	tex->ord = getS0(fp);
	if (get_flen() == FLEN_ERROR) {
		return 0;
	}
	const int used = fp->Tell() - start;
	if (used > hsz) {
		return 0;
	}
	return lwoReadSubchunks(fp, hsz, used, [&](unsigned int id, int) {
		switch (id) {
		case ID_CHAN:
			// A header without CHAN leaves chan at 0, which matches no channel in lwGetSurface,
			// and the texture is dropped there.
			tex->chan = getU4(fp);
			break;
		case ID_OPAC:
			tex->opac_type = static_cast<short>(getU2(fp));
			lwoReadEParam(fp, tex->opacity);
			break;
		case ID_ENAB:
			tex->enabled = static_cast<short>(getU2(fp));
			break;
		case ID_NEGA:
			tex->negative = static_cast<short>(getU2(fp));
			break;
		case ID_AXIS:
			tex->axis = static_cast<short>(getU2(fp));
			break;
		default:
			break;
		}
		return true;
	}) ? 1 : 0;
}

int lwGetImageMap(kaFile *fp, int rsz, st_lwTexture *tex) {
	st_lwImageMap &im = tex->param.imap;
	return lwoReadSubchunks(fp, rsz, 0, [&](unsigned int id, int sz) {
		switch (id) {
		case ID_TMAP:
			// The mapping is itself a parent of sub-chunks, so its sz becomes the limit of a
			// nested walk. A failure inside must be returned as false, since the nested walk
			// resets the read counter and the outer walker may not see the error.
			return lwGetTMap(fp, sz, &tex->tmap) != 0;
		case ID_PROJ:
			im.projection = getU2(fp);
			break;
		case ID_VMAP:
			lwFree(im.vmap_name);
			im.vmap_name = getS0(fp);
			break;
		case ID_AXIS:
			im.axis = getU2(fp);
			break;
		case ID_IMAG:
			im.cindex = getVX(fp);
			break;
		case ID_WRAP:
			im.wrapw_type = getU2(fp);
			im.wraph_type = getU2(fp);
			break;
		case ID_WRPW:
			lwoReadEParam(fp, im.wrapw);
			break;
		case ID_WRPH:
			lwoReadEParam(fp, im.wraph);
			break;
		case ID_AAST:
			im.aas_flags = getU2(fp);
			im.aa_strength = getF4(fp);
			break;
		case ID_PIXB:
			im.pblend = getU2(fp);
			break;
		case ID_STCK:
			lwoReadEParam(fp, im.stck);
			break;
		case ID_TAMP:
			lwoReadEParam(fp, im.amplitude);
			break;
		default:
			break;
		}
		return true;
	}) ? 1 : 0;
}

int lwGetProcedural(kaFile *fp, int rsz, st_lwTexture *tex) {
	st_lwProcedural &pr = tex->param.proc;
	return lwoReadSubchunks(fp, rsz, 0, [&](unsigned int id, int sz) {
		// Taken before the handler reads anything, because FUNC needs the start of the sub-chunk
		// to work out how many bytes follow the name.
		const int start = fp->Tell();
		switch (id) {
		case ID_TMAP:
			return lwGetTMap(fp, sz, &tex->tmap) != 0;
		case ID_AXIS:
			pr.axis = getU2(fp);
			break;
		case ID_VALU:
			// Takes as many of the three floats as fit in the sub-chunk: sz 4 fills only value[0],
			// sz 12 fills all three, and larger sizes leave the surplus to the walker. Values not
			// given stay as they were.
			for (int k = 0; k < 3 && (k + 1) * 4 <= sz; k++) {
				pr.value[k] = getF4(fp);
			}
			break;
		case ID_FUNC:
			lwFree(pr.name);
			lwFree(pr.data);
			pr.name = getS0(fp);
			pr.data = lwoRestBytes(fp, start, sz);
			break;
		default:
			break;
		}
		return true;
	}) ? 1 : 0;
}

int lwGetGradient(kaFile *fp, int rsz, st_lwTexture *tex) {
	st_lwGradient &gr = tex->param.grad;
	return lwoReadSubchunks(fp, rsz, 0, [&](unsigned int id, int sz) {
		switch (id) {
		case ID_TMAP:
			return lwGetTMap(fp, sz, &tex->tmap) != 0;
		case ID_PNAM:
			lwFree(gr.paramname);
			gr.paramname = getS0(fp);
			break;
		case ID_INAM:
			lwFree(gr.itemname);
			gr.itemname = getS0(fp);
			break;
		case ID_GRST:
			gr.start = getF4(fp);
			break;
		case ID_GREN:
			gr.end = getF4(fp);
			break;
		case ID_GRPT:
			gr.repeat = getU2(fp);
			break;
		case ID_FKEY: {
			// As many whole keys as fit.
			const int n = sz / 20;
			lwFree(gr.key);
			// Pointer and count are cleared together before the new array is made, so an FKEY too
			// short for one key leaves an empty list and not a count for freed memory. The n > 0
			// test is needed because lwoAlloc gives null for 0 bytes.
			gr.key = nullptr;
			gr.nkeys = 0;
			if (n > 0) {
				gr.key = static_cast<st_lwGradKey *>(lwoAlloc(static_cast<size_t>(n) * sizeof(st_lwGradKey)));
				for (int i = 0; i < n; i++) {
					gr.key[i].value = getF4(fp);
					for (int k = 0; k < 4; k++) {
						gr.key[i].rgba[k] = getF4(fp);
					}
				}
				gr.nkeys = n;
			}
			break;
		}
		case ID_IKEY: {
			// Each entry is a 2-byte integer, and sz was already padded to even by the walker, so
			// the division leaves no remainder.
			const int n = sz / 2;
			lwFree(gr.ikey);
			gr.ikey = nullptr;
			gr.nikeys = 0;
			if (n > 0) {
				gr.ikey = static_cast<short *>(lwoAlloc(static_cast<size_t>(n) * sizeof(short)));
				for (int i = 0; i < n; i++) {
					gr.ikey[i] = static_cast<short>(getU2(fp));
				}
				gr.nikeys = n;
			}
			break;
		}
		default:
			break;
		}
		return true;
	}) ? 1 : 0;
}

st_lwTexture *lwGetTexture(kaFile *fp, int bloksz, unsigned int type) {
	// bloksz counts the bytes after the block's type id, starting with the 2-byte header size. A
	// block too short for that returns null, which the surface reader treats as failure.
	if (bloksz < 2) {
		return nullptr;
	}
	st_lwTexture *tex = lwoNewTexture(type);
	set_flen(0);
	int hsz = getU2(fp);
	// The header is padded to even like a sub-chunk, and the padded size must still fit. With
	// bloksz 40 and a stored size of 13, hsz becomes 14, within the 38 bytes left, and the body
	// gets 40 - 2 - 14 = 24.
	hsz += hsz & 1;
	bool ok = get_flen() != FLEN_ERROR && hsz <= bloksz - 2;
	if (ok) {
		ok = lwGetTHeader(fp, hsz, tex) != 0;
	}
	if (ok) {
		const int rest = bloksz - 2 - hsz;
		switch (type) {
		case ID_IMAP:
			ok = lwGetImageMap(fp, rest, tex) != 0;
			break;
		case ID_PROC:
			ok = lwGetProcedural(fp, rest, tex) != 0;
			break;
		case ID_GRAD:
			ok = lwGetGradient(fp, rest, tex) != 0;
			break;
		default:
			ok = false;
			break;
		}
	}
	if (!ok) {
		// The partly filled texture is released here, as nothing else points to it yet. FLEN_ERROR
		// is set afterwards so that the reader further out sees the failure in the counter as well
		// as in the null result.
		lwFreeTexture(tex);
		set_flen(FLEN_ERROR);
		return nullptr;
	}
	return tex;
}

st_lwPlugin *lwGetShader(kaFile *fp, int bloksz) {
	if (bloksz < 2) {
		return nullptr;
	}
	st_lwPlugin *shdr = static_cast<st_lwPlugin *>(lwoAlloc(sizeof(st_lwPlugin)));
	set_flen(0);
	int hsz = getU2(fp);
	hsz += hsz & 1;
	bool ok = get_flen() != FLEN_ERROR && hsz <= bloksz - 2;
	if (ok) {
		// Same layout as a texture block: an ordinal and sub-chunks within hsz, then a body with
		// the remaining bloksz - 2 - hsz bytes. ENAB is the only header sub-chunk kept, and it
		// goes to flags.
		const int start = fp->Tell();
		shdr->ord = getS0(fp);
		const int used = fp->Tell() - start;
		ok = get_flen() != FLEN_ERROR && used <= hsz;
		if (ok) {
			ok = lwoReadSubchunks(fp, hsz, used, [&](unsigned int id, int) {
				if (id == ID_ENAB) {
					shdr->flags = getU2(fp);
				}
				return true;
			});
		}
	}
	if (ok) {
		ok = lwoReadSubchunks(fp, bloksz - 2 - hsz, 0, [&](unsigned int id, int sz) {
			if (id == ID_FUNC) {
				const int start = fp->Tell();
				lwFree(shdr->name);
				lwFree(shdr->data);
				shdr->name = getS0(fp);
				// Everything after the server name up to the end of the sub-chunk is kept as raw
				// bytes; start must be the position before the name, or the length would come out
				// wrong.
				shdr->data = lwoRestBytes(fp, start, sz);
			}
			return true;
		});
	}
	if (!ok) {
		lwFreePlugin(shdr);
		set_flen(FLEN_ERROR);
		return nullptr;
	}
	return shdr;
}

/* ---------------------------------------------------------------- surfaces */

st_lwSurface *lwDefaultSurface() {
	// Both surface readers begin here, so a sub-chunk that is absent from the chunk leaves these
	// values in force. Whatever is not set below stays zero from the cleared block.
	st_lwSurface *surf = static_cast<st_lwSurface *>(lwoAlloc(sizeof(st_lwSurface)));
	surf->color.rgb[0] = 0.78431f;
	surf->color.rgb[1] = 0.78431f;
	surf->color.rgb[2] = 0.78431f;
	surf->diffuse.val = 1.0f;
	surf->glossiness.val = 0.4f;
	surf->bump.val = 1.0f;
	surf->eta.val = 1.0f;
	surf->sideflags = 1;
	return surf;
}

// Maps a channel id to the parameter that carries its value and texture list. Colour is not held
// in an st_lwTParam, so ID_COLR gives null like an unknown id, and callers must treat it
// separately. An id added to the parameter cases of lwGetSurface must be added here too, because
// the result is dereferenced there without a test.
static st_lwTParam *lwoChannelParam(st_lwSurface *surf, unsigned int chan) {
	switch (chan) {
	case ID_LUMI:
		return &surf->luminosity;
	case ID_DIFF:
		return &surf->diffuse;
	case ID_SPEC:
		return &surf->specularity;
	case ID_GLOS:
		return &surf->glossiness;
	case ID_REFL:
		return &surf->reflection.val;
	case ID_TRAN:
		return &surf->transparency.val;
	case ID_RIND:
		return &surf->eta;
	case ID_TRNL:
		return &surf->translucency;
	case ID_BUMP:
		return &surf->bump;
	default:
		return nullptr;
	}
}

// Gives the address of the list head, not the head itself, so that the caller can store a sorted
// list into an empty surface.
static st_lwTexture **lwoChannelList(st_lwSurface *surf, unsigned int chan) {
	if (chan == ID_COLR) {
		return &surf->color.tex;
	}
	st_lwTParam *p = lwoChannelParam(surf, chan);
	return p != nullptr ? &p->tex : nullptr;
}

st_lwSurface *lwGetSurface(kaFile *fp, int cksize) {
	if (cksize <= 0 || cksize > lwoRemaining(fp)) {
		return nullptr;
	}
	st_lwSurface *surf = lwDefaultSurface();
	const int start = fp->Tell();
	set_flen(0);
	surf->name = getS0(fp);
	surf->srcname = getS0(fp);
	const int used = fp->Tell() - start;
	bool ok = get_flen() != FLEN_ERROR && used <= cksize;
	// Texture blocks per channel and shaders, in arrival order; sorted by ordinal at the end.
	std::vector<void *> channelTex[11];
	// The 0 at the end stops the searches below. Its position matches the index into channelTex,
	// and each id before it must be known to lwoChannelList, whose result is used without a null
	// test.
	const unsigned int channels[11] = {ID_COLR, ID_LUMI, ID_DIFF, ID_SPEC, ID_GLOS, ID_REFL, ID_TRAN, ID_RIND, ID_TRNL, ID_BUMP, 0};
	std::vector<void *> shaders;
	if (ok) {
		ok = lwoReadSubchunks(fp, cksize, used, [&](unsigned int id, int sz) {
			switch (id) {
			case ID_COLR:
				surf->color.rgb[0] = getF4(fp);
				surf->color.rgb[1] = getF4(fp);
				surf->color.rgb[2] = getF4(fp);
				surf->color.eindex = getVX(fp);
				break;
			case ID_LUMI:
			case ID_DIFF:
			case ID_SPEC:
			case ID_GLOS:
			case ID_REFL:
			case ID_TRAN:
			case ID_TRNL:
			case ID_BUMP:
			case ID_RIND:
				lwoReadTParam(fp, *lwoChannelParam(surf, id));
				break;
			case ID_RFOP:
				surf->reflection.options = getU2(fp);
				break;
			case ID_TROP:
				surf->transparency.options = getU2(fp);
				break;
			case ID_RIMG:
				surf->reflection.cindex = getVX(fp);
				break;
			case ID_TIMG:
				surf->transparency.cindex = getVX(fp);
				break;
			case ID_RSAN:
				surf->reflection.seam_angle = getF4(fp);
				break;
			case ID_SMAN:
				surf->smooth = getF4(fp);
				break;
			case ID_SIDE:
				surf->sideflags = getU2(fp);
				break;
			case ID_ALPH:
				surf->alpha_mode = getU2(fp);
				surf->alpha = getF4(fp);
				break;
			case ID_AVAL:
				surf->alpha = getF4(fp);
				break;
			case ID_GVAL:
				lwoReadEParam(fp, surf->glow);
				break;
			case ID_CLRH:
				lwoReadEParam(fp, surf->color_hilite);
				break;
			case ID_CLRF:
				lwoReadEParam(fp, surf->color_filter);
				break;
			case ID_ADTR:
				lwoReadEParam(fp, surf->add_trans);
				break;
			case ID_SHRP:
				lwoReadEParam(fp, surf->dif_sharp);
				break;
			case ID_LINE:
				// The presence of the sub-chunk enables lines, even when it is empty. The fields
				// are read by cumulative size: 2 bytes hold the flags, 6 add the size, and 8 or
				// more add its envelope index. A sub-chunk of 6 bytes therefore leaves eindex at
				// 0.
				surf->line.enabled = 1;
				if (sz >= 2) {
					surf->line.flags = getU2(fp);
				}
				if (sz >= 6) {
					surf->line.size.val = getF4(fp);
				}
				if (sz >= 8) {
					surf->line.size.eindex = getVX(fp);
				}
				break;
			case ID_BLOK: {
				// A block too short for its type id is passed over without failing the surface,
				// unlike a known block whose contents are bad.
				if (sz < 4) {
					break;
				}
				const unsigned int type = getU4(fp);
				if (type == ID_IMAP || type == ID_PROC || type == ID_GRAD) {
					st_lwTexture *tex = lwGetTexture(fp, sz - 4, type);
					if (tex == nullptr) {
						return false;
					}
					int slot = 0;
					// Finds the slot for the texture's channel and stops at the 0 entry when there
					// is none. A chan of DIFF, for example, stops at slot 2.
					while (channels[slot] != 0 && channels[slot] != tex->chan) {
						slot++;
					}
					if (channels[slot] == 0) {
						// A block for no channel of ours.
						lwFreeTexture(tex);
					} else {
						channelTex[slot].push_back(tex);
					}
				} else if (type == ID_SHDR) {
					st_lwPlugin *shdr = lwGetShader(fp, sz - 4);
					if (shdr == nullptr) {
						return false;
					}
					shaders.push_back(shdr);
				}
				set_flen(0);
				break;
			}
			default:
				break;
			}
			return true;
		});
	}
	// Linking comes before the test of ok on purpose: until now the textures and shaders are held
	// only by the vectors, and lwFreeSurface can reach them only through the surface. Returning
	// earlier on failure would leak them.
	for (int slot = 0; channels[slot] != 0; slot++) {
		st_lwTexture **list = lwoChannelList(surf, channels[slot]);
		lwoLinkSorted(reinterpret_cast<void **>(list), channelTex[slot], lwoCompareTextures);
	}
	lwoLinkSorted(reinterpret_cast<void **>(&surf->shader), shaders, lwoCompareShaders);
	surf->nshaders = static_cast<int>(shaders.size());
	if (!ok) {
		lwFreeSurface(surf);
		set_flen(FLEN_ERROR);
		return nullptr;
	}
	return surf;
}

/* ---------------------------------------------------------------- clips */

static st_lwClip *lwoNewClip() {
	st_lwClip *clip = static_cast<st_lwClip *>(lwoAlloc(sizeof(st_lwClip)));
	// Neutral picture settings for a clip that does not carry CONT, BRIT, SATR or GAMM. Hue stays
	// 0 from the cleared block.
	clip->contrast.val = 1.0f;
	clip->brightness.val = 1.0f;
	clip->saturation.val = 1.0f;
	clip->gamma.val = 1.0f;
	return clip;
}

st_lwClip *lwGetClip(kaFile *fp, int cksize) {
	// The 4 bytes of the index are required, and the walk below counts them as already used.
	if (cksize < 4 || cksize > lwoRemaining(fp)) {
		return nullptr;
	}
	st_lwClip *clip = lwoNewClip();
	set_flen(0);
	clip->index = getI4(fp);
	bool ok = get_flen() != FLEN_ERROR;
	bool sourceSeen = false;
	if (ok) {
		ok = lwoReadSubchunks(fp, cksize, 4, [&](unsigned int id, int sz) {
			const int start = fp->Tell();
			switch (id) {
			case ID_STIL:
			case ID_ISEQ:
			case ID_ANIM:
			case ID_XREF:
			case ID_STCC:
				// Only the first source sub-chunk counts; a later one is skipped whole. Reading it
				// would replace type and strings that the clip already holds.
				if (sourceSeen) {
					break;
				}
				sourceSeen = true;
				clip->type = id;
				if (id == ID_STIL) {
					clip->source.still.name = getS0(fp);
				} else if (id == ID_ISEQ) {
					clip->source.seq.digits = getU1(fp);
					clip->source.seq.flags = getU1(fp);
					clip->source.seq.offset = getI2(fp);
					// Two bytes read and dropped to keep the position right. The fixed part is 1 +
					// 1 + 2 + 2 + 2 + 2 = 10 bytes, and the two strings follow it.
					getU2(fp);
					clip->source.seq.start = getI2(fp);
					clip->source.seq.end = getI2(fp);
					clip->source.seq.prefix = getS0(fp);
					clip->source.seq.suffix = getS0(fp);
				} else if (id == ID_ANIM) {
					clip->source.anim.name = getS0(fp);
					clip->source.anim.server = getS0(fp);
					clip->source.anim.data = lwoRestBytes(fp, start, sz);
				} else if (id == ID_XREF) {
					clip->source.xref.index = getI4(fp);
					clip->source.xref.string = getS0(fp);
				} else {
					clip->source.cycle.lo = getI2(fp);
					clip->source.cycle.hi = getI2(fp);
					clip->source.cycle.name = getS0(fp);
				}
				break;
			case ID_TIME:
				clip->start_time = getF4(fp);
				clip->duration = getF4(fp);
				clip->frame_rate = getF4(fp);
				break;
			case ID_CONT:
				lwoReadEParam(fp, clip->contrast);
				break;
			case ID_BRIT:
				lwoReadEParam(fp, clip->brightness);
				break;
			case ID_SATR:
				lwoReadEParam(fp, clip->saturation);
				break;
			case ID_HUE:
				lwoReadEParam(fp, clip->hue);
				break;
			case ID_GAMM:
				lwoReadEParam(fp, clip->gamma);
				break;
			case ID_NEGA:
				clip->negative = getU2(fp);
				break;
			case ID_IFLT:
			case ID_PFLT: {
				st_lwPlugin *p = lwoReadFilterPlugin(fp, sz);
				if (p == nullptr) {
					return false;
				}
				if (id == ID_IFLT) {
					// Filters are linked to the clip as soon as they are read, so a failure in a
					// later sub-chunk still releases them with the clip.
					lwListAdd(reinterpret_cast<void **>(&clip->ifilter), p);
					clip->nifilters++;
				} else {
					lwListAdd(reinterpret_cast<void **>(&clip->pfilter), p);
					clip->npfilters++;
				}
				break;
			}
			default:
				break;
			}
			return true;
		});
	}
	if (!ok) {
		lwFreeClip(clip);
		set_flen(FLEN_ERROR);
		return nullptr;
	}
	return clip;
}

/* ---------------------------------------------------------------- envelopes */

static int lwoCompareKeys(void *a, void *b) {
	const float ta = static_cast<st_lwKey *>(a)->time;
	const float tb = static_cast<st_lwKey *>(b)->time;
	// Compared and not subtracted, because a difference cut to int would make keys at 0.25 and
	// 0.75 look equal. Keys with the same time keep their arrival order.
	return ta > tb ? 1 : (ta < tb ? -1 : 0);
}

st_lwEnvelope *lwGetEnvelope(kaFile *fp, int cksize) {
	if (cksize <= 0 || cksize > lwoRemaining(fp)) {
		return nullptr;
	}
	st_lwEnvelope *env = static_cast<st_lwEnvelope *>(lwoAlloc(sizeof(st_lwEnvelope)));
	const int start = fp->Tell();
	set_flen(0);
	env->index = getVX(fp);
	const int used = fp->Tell() - start;
	bool ok = get_flen() != FLEN_ERROR && used <= cksize;
	std::vector<void *> keys;
	// A SPAN describes the key read just before it in the file, which need not be the latest in
	// time. That is why the keys are sorted only after the walk. A SPAN ahead of any key fails the
	// envelope.
	st_lwKey *lastKey = nullptr;
	std::vector<void *> filters;
	if (ok) {
		ok = lwoReadSubchunks(fp, cksize, used, [&](unsigned int id, int sz) {
			switch (id) {
			case ID_TYPE:
				env->type = getU2(fp);
				break;
			case ID_PRE:
				env->behavior[0] = getU2(fp);
				break;
			case ID_POST:
				env->behavior[1] = getU2(fp);
				break;
			case ID_NAME:
				lwFree(env->name);
				env->name = getS0(fp);
				break;
			case ID_KEY: {
				st_lwKey *key = static_cast<st_lwKey *>(lwoAlloc(sizeof(st_lwKey)));
				key->time = getF4(fp);
				key->value = getF4(fp);
				keys.push_back(key);
				lastKey = key;
				break;
			}
			case ID_SPAN: {
				if (lastKey == nullptr) {
					return false;
				}
				lastKey->shape = getU4(fp);
				// The shape id takes 4 bytes and each parameter 4 more, with at most four kept: sz
				// 12 gives 2, sz 28 gives 6 cut to 4. Parameters that are absent read as 0 from f,
				// so a short TCB span has no bias.
				const int nparams = std::min(4, (sz - 4) / 4);
				float f[4] = {};
				for (int i = 0; i < nparams; i++) {
					f[i] = getF4(fp);
				}
				switch (lastKey->shape) {
				case ID_TCB:
					lastKey->tension = f[0];
					lastKey->continuity = f[1];
					lastKey->bias = f[2];
					break;
				case ID_BEZ2:
				case ID_BEZI:
				case ID_HERM:
					for (int i = 0; i < nparams; i++) {
						lastKey->param[i] = f[i];
					}
					break;
				default:
					break;
				}
				break;
			}
			case ID_CHAN: {
				st_lwPlugin *p = lwoReadFilterPlugin(fp, sz);
				if (p == nullptr) {
					return false;
				}
				filters.push_back(p);
				break;
			}
			default:
				break;
			}
			return true;
		});
	}
	// As with surfaces, keys and filters are attached before ok is tested, so that lwFreeEnvelope
	// finds them. Keys end up in time order, filters in file order.
	lwoLinkSorted(reinterpret_cast<void **>(&env->key), keys, lwoCompareKeys);
	env->nkeys = static_cast<int>(keys.size());
	void *tail = nullptr;
	for (void *p : filters) {
		static_cast<st_lwPlugin *>(p)->next = nullptr;
		lwoAppend(reinterpret_cast<void **>(&env->cfilter), &tail, p);
	}
	env->ncfilters = static_cast<int>(filters.size());
	if (!ok) {
		lwFreeEnvelope(env);
		set_flen(FLEN_ERROR);
		return nullptr;
	}
	return env;
}

/* ---------------------------------------------------------------- LWOB surfaces */

st_lwTexture *get_texture(char *s) {
	st_lwTexture *tex;
	// Takes ownership of s. An image map uses the text only to choose the projection and then
	// frees it, while any other name is kept as the name of a procedural. "Planar Image Map" gives
	// ID_IMAP with PROJ_PLANAR; a null s gives a procedural without a name.
	if (s != nullptr && std::strstr(s, "Image Map") != nullptr) {
		tex = lwoNewTexture(ID_IMAP);
		int projection = 0;
		if (std::strstr(s, "Planar") != nullptr) {
			projection = PROJ_PLANAR;
		} else if (std::strstr(s, "Cylindrical") != nullptr) {
			projection = PROJ_CYLINDRICAL;
		} else if (std::strstr(s, "Spherical") != nullptr) {
			projection = PROJ_SPHERICAL;
		} else if (std::strstr(s, "Cubic") != nullptr) {
			projection = PROJ_CUBIC;
		} else if (std::strstr(s, "Front") != nullptr) {
			projection = PROJ_FRONT;
		}
		tex->param.imap.projection = projection;
		lwFree(s);
	} else {
		tex = lwoNewTexture(ID_PROC);
		tex->param.proc.name = s;
	}
	return tex;
}

static st_lwClip *lwoMakeClip(char *s, int index) {
	st_lwClip *clip = lwoNewClip();
	// The marker is cut off in place, so "walk(sequence)" becomes the prefix "walk" with 3 digits.
	// Without the marker the whole string names a still. Either way the clip keeps s, and the
	// caller must not free it.
	char *p = s != nullptr ? std::strstr(s, "(sequence)") : nullptr;
	if (p != nullptr) {
		*p = 0;
		clip->type = ID_ISEQ;
		clip->source.seq.prefix = s;
		clip->source.seq.digits = 3;
	} else {
		clip->type = ID_STIL;
		clip->source.still.name = s;
	}
	clip->index = index;
	return clip;
}

int add_clip(char *s, st_lwClip **clist, int *nclips) {
	(*nclips)++;
	// The count is raised first, so indices start at 1 and the first clip of an empty list gets 1.
	st_lwClip *clip = lwoMakeClip(s, *nclips);
	lwListAdd(reinterpret_cast<void **>(clist), clip);
	return clip->index;
}

// add_clip for an object's list, appending in constant time.
static int lwoAddObjectClip(st_lwObject *obj, char *s) {
	// The list is walked for its end only while no tail is recorded; afterwards each append moves
	// clipTail along. Code that changes obj->clip in another way must keep clipTail in step, or
	// new clips are linked in the wrong place.
	if (obj->clipTail == nullptr) {
		obj->clipTail = static_cast<st_lwClip *>(lwoListTail(obj->clip));
	}
	obj->nclips++;
	st_lwClip *clip = lwoMakeClip(s, obj->nclips);
	void *tail = obj->clipTail;
	lwoAppend(reinterpret_cast<void **>(&obj->clip), &tail, clip);
	obj->clipTail = clip;
	return clip->index;
}

// The velocity of an LWOB texture as three linear envelopes on its centre.
static void lwoAddVelocityEnvelopes(st_lwObject *obj, st_lwTexture *tex, const float v[3]) {
	static const char *const names[3] = {"Position.X", "Position.Y", "Position.Z"};
	for (int i = 0; i < 3; i++) {
		st_lwEnvelope *env = static_cast<st_lwEnvelope *>(lwoAlloc(sizeof(st_lwEnvelope)));
		env->index = obj->nenvs + 1;
		env->type = 0x0301 + i;
		const size_t len = std::strlen(names[i]);
		// One byte more than is copied; the cleared block supplies the terminating zero.
		env->name = static_cast<char *>(lwoAlloc(len + 1));
		std::memcpy(env->name, names[i], len);
		st_lwKey *k0 = static_cast<st_lwKey *>(lwoAlloc(sizeof(st_lwKey)));
		st_lwKey *k1 = static_cast<st_lwKey *>(lwoAlloc(sizeof(st_lwKey)));
		// Two keys describe the motion, 0 at time 0 and v[i] at time 1, so the slope is the
		// velocity. The linear behaviour on both sides continues that line beyond the keys: with
		// v[i] 0.5 it passes through 1.0 at time 2.
		k0->shape = ID_LINE;
		k0->time = 0.0f;
		k0->value = 0.0f;
		k1->shape = ID_LINE;
		k1->time = 1.0f;
		k1->value = v[i];
		k0->next = k1;
		k1->prev = k0;
		env->key = k0;
		env->nkeys = 2;
		env->behavior[0] = BEH_LINEAR;
		env->behavior[1] = BEH_LINEAR;
		if (obj->envTail == nullptr) {
			obj->envTail = static_cast<st_lwEnvelope *>(lwoListTail(obj->env));
		}
		void *tail = obj->envTail;
		lwoAppend(reinterpret_cast<void **>(&obj->env), &tail, env);
		obj->envTail = env;
		obj->nenvs++;
		tex->tmap.center.eindex = env->index;
	}
}

st_lwSurface *lwGetSurface5(kaFile *fp, int cksize, st_lwObject *obj) {
	if (cksize <= 0 || cksize > lwoRemaining(fp)) {
		return nullptr;
	}
	st_lwSurface *surf = lwDefaultSurface();
	const int start = fp->Tell();
	set_flen(0);
	surf->name = getS0(fp);
	const int used = fp->Tell() - start;
	bool ok = get_flen() != FLEN_ERROR && used <= cksize;
	// The texture and shader read last. Later T* sub-chunks and SDAT carry no reference of their
	// own and apply to these, so the order in the file matters.
	st_lwTexture *tex = nullptr;
	st_lwPlugin *shdr = nullptr;
	if (ok) {
		ok = lwoReadSubchunks(fp, cksize, used, [&](unsigned int id, int sz) {
			switch (id) {
			case ID_COLR:
				surf->color.rgb[0] = getU1(fp) / 255.0f;
				surf->color.rgb[1] = getU1(fp) / 255.0f;
				surf->color.rgb[2] = getU1(fp) / 255.0f;
				return true;
			case ID_FLAG: {
				const int flags = getU2(fp);
				// Each bit only switches something on; a clear bit leaves the present value. 0x104
				// sets smooth and sideflags and nothing else. SMAN writes smooth as well, so
				// whichever of the two comes later decides.
				if (flags & 0x4) {
					surf->smooth = 1.56207f;
				}
				if (flags & 0x8) {
					surf->color_hilite.val = 1.0f;
				}
				if (flags & 0x10) {
					surf->color_filter.val = 1.0f;
				}
				if (flags & 0x80) {
					surf->dif_sharp.val = 0.5f;
				}
				if (flags & 0x100) {
					surf->sideflags = 3;
				}
				if (flags & 0x200) {
					surf->add_trans.val = 1.0f;
				}
				return true;
			}
			case ID_LUMI:
				// Fixed point with 256 as 1.0, so 128 gives 0.5. VLUM sets the same field from a
				// float, and the later sub-chunk wins; diffuse and specularity work the same way.
				surf->luminosity.val = getI2(fp) / 256.0f;
				return true;
			case ID_VLUM:
				surf->luminosity.val = getF4(fp);
				return true;
			case ID_DIFF:
				surf->diffuse.val = getI2(fp) / 256.0f;
				return true;
			case ID_VDIF:
				surf->diffuse.val = getF4(fp);
				return true;
			case ID_SPEC:
				surf->specularity.val = getI2(fp) / 256.0f;
				return true;
			case ID_VSPC:
				surf->specularity.val = getF4(fp);
				return true;
			case ID_GLOS:
				surf->glossiness.val = static_cast<float>(std::log(static_cast<double>(getU2(fp))) / 20.7944);
				return true;
			case ID_SMAN:
				surf->smooth = getF4(fp);
				return true;
			case ID_REFL:
				surf->reflection.val.val = getI2(fp) / 256.0f;
				return true;
			case ID_RFLT:
				surf->reflection.options = getU2(fp);
				return true;
			case ID_RIMG:
				// The file name becomes a new clip of the object, which takes the string, and the
				// surface stores only its index. The same name used twice makes two clips.
				surf->reflection.cindex = lwoAddObjectClip(obj, getS0(fp));
				surf->reflection.options = 3;
				return true;
			case ID_RSAN:
				surf->reflection.seam_angle = getF4(fp);
				return true;
			case ID_TRAN:
				surf->transparency.val.val = getI2(fp) / 256.0f;
				return true;
			case ID_RIND:
				surf->eta.val = getF4(fp);
				return true;
			case ID_CTEX:
			case ID_DTEX:
			case ID_STEX:
			case ID_RTEX:
			case ID_TTEX:
			case ID_LTEX:
			case ID_BTEX: {
				// This texture becomes the current one. It is linked to its channel at once, so
				// lwFreeSurface can reach it if a later sub-chunk fails.
				tex = get_texture(getS0(fp));
				unsigned int chan = ID_COLR;
				st_lwTexture **list = &surf->color.tex;
				switch (id) {
				case ID_DTEX:
					chan = ID_DIFF;
					break;
				case ID_STEX:
					chan = ID_SPEC;
					break;
				case ID_RTEX:
					chan = ID_REFL;
					break;
				case ID_TTEX:
					chan = ID_TRAN;
					break;
				case ID_LTEX:
					chan = ID_LUMI;
					break;
				case ID_BTEX:
					chan = ID_BUMP;
					break;
				default:
					break;
				}
				// Colour keeps the list chosen above because lwoChannelParam returns null for it;
				// the other channels set here all have a parameter.
				if (chan != ID_COLR) {
					list = &lwoChannelParam(surf, chan)->tex;
				}
				tex->chan = chan;
				lwListAdd(reinterpret_cast<void **>(list), tex);
				return true;
			}
			case ID_TFLG:
			case ID_TSIZ:
			case ID_TCTR:
			case ID_TFAL:
			case ID_TVEL:
			case ID_TCLR:
			case ID_TVAL:
			case ID_TIMG:
			case ID_TAAS:
			case ID_TREF:
			case ID_TOPC:
			case ID_TAMP:
			case ID_TFP0:
			case ID_TFP1:
				// Leaves the switch for the texture part below, while the other cases return from
				// the handler.
				break;
			case ID_SHDR: {
				shdr = static_cast<st_lwPlugin *>(lwoAlloc(sizeof(st_lwPlugin)));
				shdr->name = getS0(fp);
				lwListAdd(reinterpret_cast<void **>(&surf->shader), shdr);
				surf->nshaders++;
				return true;
			}
			case ID_SDAT:
				// Data without a shader before it is skipped, and a second SDAT for the same
				// shader replaces the first.
				if (shdr != nullptr && sz > 0) {
					lwFree(shdr->data);
					shdr->data = getbytes(fp, sz);
				}
				return true;
			default:
				return true;
			}
			// Texture parameters.
			if (tex == nullptr) {
				// With no texture yet, TAMP, TFP0 and TFP1 are skipped and the other texture
				// parameters fail the surface.
				return id == ID_TAMP || id == ID_TFP0 || id == ID_TFP1;
			}
			switch (id) {
			case ID_TFLG: {
				const int flags = getU2(fp);
				int axis = 0;
				// The lowest set bit picks the axis: 6 gives axis 1, and with none of the three
				// set it is 0. Bit 8 is separate, so 12 means axis 2 and negative.
				if (flags & 1) {
					axis = 0;
				} else if (flags & 2) {
					axis = 1;
				} else if (flags & 4) {
					axis = 2;
				}
				tex->axis = static_cast<short>(axis);
				if (tex->type == ID_IMAP) {
					tex->param.imap.axis = axis;
				} else {
					tex->param.proc.axis = axis;
				}
				tex->negative = static_cast<short>((flags & 8) != 0);
				break;
			}
			case ID_TSIZ:
				for (int k = 0; k < 3; k++) {
					tex->tmap.size.val[k] = getF4(fp);
				}
				break;
			case ID_TCTR:
				for (int k = 0; k < 3; k++) {
					tex->tmap.center.val[k] = getF4(fp);
				}
				break;
			case ID_TFAL:
				for (int k = 0; k < 3; k++) {
					tex->tmap.falloff.val[k] = getF4(fp);
				}
				break;
			case ID_TVEL: {
				float v[3];
				for (int k = 0; k < 3; k++) {
					v[k] = getF4(fp);
				}
				// Checked here and not left to the walker, because the envelopes go straight into
				// the object's list and would stay there with bad values after the surface is
				// rejected.
				if (get_flen() == FLEN_ERROR) {
					return false;
				}
				lwoAddVelocityEnvelopes(obj, tex, v);
				break;
			}
			case ID_TCLR:
				// Only a procedural has a place for the colour; for an image map the bytes are
				// left to the walker. TVAL, TFP0 and TFP1 write into the same value array, so the
				// later sub-chunk overwrites the slots it shares.
				if (tex->type == ID_PROC) {
					for (int k = 0; k < 3; k++) {
						tex->param.proc.value[k] = getU1(fp) / 255.0f;
					}
				}
				break;
			case ID_TVAL:
				if (tex->type == ID_PROC) {
					tex->param.proc.value[0] = getI2(fp) / 256.0f;
				}
				break;
			case ID_TAMP:
				if (tex->type == ID_IMAP) {
					tex->param.imap.amplitude.val = getF4(fp);
				}
				break;
			case ID_TFP0:
			case ID_TFP1: {
				const float f = getF4(fp);
				// One pair of ids serves two purposes: the width and height wrap amounts of an
				// image map, or the first two values of a procedural.
				if (tex->type == ID_IMAP) {
					(id == ID_TFP0 ? tex->param.imap.wrapw : tex->param.imap.wraph).val = f;
				} else {
					tex->param.proc.value[id == ID_TFP0 ? 0 : 1] = f;
				}
				break;
			}
			case ID_TIMG:
				// The name is read only for an image map, so no clip is added to the object for a
				// procedural.
				if (tex->type == ID_IMAP) {
					tex->param.imap.cindex = lwoAddObjectClip(obj, getS0(fp));
				}
				break;
			case ID_TAAS:
				if (tex->type == ID_IMAP) {
					tex->param.imap.aa_strength = getF4(fp);
					tex->param.imap.aas_flags = 1;
				}
				break;
			case ID_TREF:
				lwFree(tex->tmap.ref_object);
				tex->tmap.ref_object = getS0(fp);
				break;
			case ID_TOPC:
				tex->opacity.val = getF4(fp);
				break;
			default:
				break;
			}
			return true;
		});
	}
	if (!ok) {
		// Frees the surface with its linked textures and shaders. Clips and envelopes already
		// added belong to obj and stay in its lists.
		lwFreeSurface(surf);
		set_flen(FLEN_ERROR);
		return nullptr;
	}
	return surf;
}

