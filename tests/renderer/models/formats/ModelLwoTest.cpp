// The LightWave object reader: generated files of both forms against the independent reader
// lwo_reader.py, envelope evaluation against its float32 transcription, the format's edge cases
// and hostile files.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "renderer/models/formats/Model_lwo.h"
#include "support/ChildPeakMemory.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// ---------------------------------------------------------------- building files

std::string Be32(uint32_t v) {
	// Multi-byte numbers in the format are stored most significant byte first, so the bytes are
	// shifted out one by one and do not depend on the host's order. Be32(8) gives 00 00 00 08.
	std::string s(4, '\0');
	s[0] = char(v >> 24);
	s[1] = char(v >> 16);
	s[2] = char(v >> 8);
	s[3] = char(v);
	return s;
}
// The braces pick the initializer-list constructor, which keeps zero bytes: Be16(3) is the two
// bytes 00 03. Parentheses would select the count-and-character constructor.
std::string Be16(uint16_t v) { return std::string{char(v >> 8), char(v)}; }
std::string F4(float f) {
	// The bit pattern is copied rather than the value converted, so 1.0f becomes 3F 80 00 00 in
	// the file.
	uint32_t u;
	std::memcpy(&u, &f, 4);
	return Be32(u);
}
// The values follow one another without padding, four bytes apiece, so a point or a pivot is three
// floats and twelve bytes.
std::string Floats(std::initializer_list<float> fs) {
	std::string s;
	for (float f : fs) {
		s += F4(f);
	}
	return s;
}
// The terminator is part of the string and a second zero evens out the length. "crate" takes 6
// bytes, "uv" takes 4, and the empty string takes 2.
std::string S0(const std::string &t) {
	std::string s = t + '\0';
	if (s.size() & 1) {
		s += '\0';
	}
	return s;
}
// The size field holds the length before padding, so a reader has to step over one more byte after
// odd data. id must point at four or more characters, since exactly four are copied.
std::string Chunk(const char *id, const std::string &data) {
	std::string s = std::string(id, 4) + Be32(uint32_t(data.size())) + data;
	if (data.size() & 1) {
		s += '\0';
	}
	return s;
}
// A chunk whose size field says what the caller wants, whatever follows.
std::string ChunkSized(const char *id, uint32_t size, const std::string &data) { return std::string(id, 4) + Be32(size) + data; }
// Sub-chunks differ from chunks in their 16-bit size, so data longer than 65535 bytes would be
// written with a size that has wrapped.
std::string Sub(const char *id, const std::string &data) {
	std::string s = std::string(id, 4) + Be16(uint16_t(data.size())) + data;
	if (data.size() & 1) {
		s += '\0';
	}
	return s;
}
// The form's size counts its four type bytes and the body, pad bytes included, but not the eight
// bytes before them. The first chunk therefore starts at offset 12.
std::string Form(const char *type, const std::string &body) {
	return "FORM" + Be32(uint32_t(body.size() + 4)) + std::string(type, 4) + body;
}
// A corner count followed by two-byte point indexes, 8 bytes in all. Indexes must stay below
// 0xFF00, because a first byte of 0xFF marks the four-byte index form.
std::string Tri(int a, int b, int c) { return Be16(3) + Be16(uint16_t(a)) + Be16(uint16_t(b)) + Be16(uint16_t(c)); }

// Four corners of a unit square in the z = 0 plane, which gives points 0 to 3 for the polygon
// lists below.
const std::string kTriPoints = Chunk("PNTS", Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}));
const std::string kTags = Chunk("TAGS", S0("crate"));
// The triangles share the edge between points 1 and 2 and run the same way round, so they have the
// same normal.
const std::string kTwoTris = Chunk("POLS", "FACE" + Tri(0, 1, 2) + Tri(1, 3, 2));

// ---------------------------------------------------------------- dump, as lwo_reader.py writes it

std::string Id(unsigned int id) {
	// A zero identifier prints as a dash so that the field still counts as one token when Differ
	// splits the line.
	if (id == 0) {
		return "-";
	}
	return std::string{char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
}
// A null pointer, an empty string and a real name print differently, so a mix-up between them
// shows as a difference. Spaces become underscores because the dump is compared token by token,
// and a name with a space would shift all the fields after it.
std::string Name(const char *s) {
	if (s == nullptr) {
		return "-";
	}
	if (*s == 0) {
		return "\"\"";
	}
	std::string t = s;
	for (char &c : t) {
		if (c == ' ') {
			c = '_';
		}
	}
	return t;
}
std::string Num(double f) {
	char buf[64];
	// Nine significant digits are enough to tell any two floats apart, so printing hides no
	// difference.
	std::snprintf(buf, sizeof(buf), "%.9g", f);
	return buf;
}
// With n of 0 the result is empty and f is not read.
std::string Nums(const float *f, int n) {
	std::string s;
	for (int i = 0; i < n; i++) {
		s += (i ? " " : "") + Num(f[i]);
	}
	return s;
}
// Pointers cannot be compared between two readers, so a map is named by its place in the layer's
// list, counted from 0. A map that is not in this layer gives -1, which then shows up in the dump.
int VMapIndex(const st_lwLayer *layer, const st_lwVMap *vm) {
	int k = 0;
	for (const st_lwVMap *v = layer->vmap; v != nullptr; v = v->next, k++) {
		if (v == vm) {
			return k;
		}
	}
	return -1;
}
// Writes a pair for each reference: the map's position in the layer, a colon, and the record's
// index in that map. "1:4" is record 4 of the layer's second map.
std::string Refs(const st_lwLayer *layer, const st_lwVMapPt *vm, int n) {
	std::string s;
	for (int i = 0; i < n; i++) {
		s += (i ? " " : "") + std::to_string(VMapIndex(layer, vm[i].vmap)) + ":" + std::to_string(vm[i].index);
	}
	return s;
}

// Field order and line order are the contract with the expected text, as Differ pairs lines and
// tokens by position. Adding or moving a field here needs the same change in lwo_reader.py. A
// rejected object is dumped too, as the single line "null".
std::string Dump(const st_lwObject *obj) {
	if (obj == nullptr) {
		return "null\n";
	}
	std::ostringstream o;
	o << "object " << obj->nlayers << " " << obj->nsurfs << " " << obj->nenvs << " " << obj->nclips << "\n";
	for (int i = 0; i < obj->taglist.count; i++) {
		o << "tag " << i << " " << Name(obj->taglist.tag[i]) << "\n";
	}
	for (const st_lwLayer *l = obj->layer; l != nullptr; l = l->next) {
		o << "layer " << Name(l->name) << " " << l->index << " " << l->parent << " " << l->flags << " " << Nums(l->pivot, 3)
		  << " " << Nums(l->bbox, 6) << " " << l->point.count << " " << l->polygon.count << " " << l->nvmaps << "\n";
		// Maps are printed before the points and polygons, so the map numbers in their references
		// can be looked up further up in the dump.
		for (const st_lwVMap *vm = l->vmap; vm != nullptr; vm = vm->next) {
			o << "vmap " << Name(vm->name) << " " << Id(vm->type) << " " << vm->dim << " " << vm->perpoly << " " << vm->nverts << "\n";
			for (int i = 0; i < vm->nverts; i++) {
				// pindex is read for per-polygon maps alone, with -1 standing in otherwise. A map
				// of dimension 0 has a null val, so the values are skipped as well.
				o << "rec " << vm->vindex[i] << " " << (vm->perpoly ? vm->pindex[i] : -1) << " "
				  << (vm->dim > 0 ? Nums(vm->val[i], vm->dim) : "") << "\n";
			}
		}
		for (int i = 0; i < l->point.count; i++) {
			const st_lwPoint &p = l->point.pt[i];
			o << "pt " << i << " " << Nums(p.pos, 3) << " " << p.npols << " ";
			// The polygon list of a point is printed in stored order, so a reader that finds the
			// same polygons in another order counts as different.
			for (int k = 0; k < p.npols; k++) {
				o << (k ? " " : "") << p.pol[k];
			}
			o << " " << p.nvmaps << " " << Refs(l, p.vm, p.nvmaps) << "\n";
		}
		for (int i = 0; i < l->polygon.count; i++) {
			const st_lwPolygon &p = l->polygon.pol[i];
			o << "pol " << i << " " << Id(p.type) << " " << p.flags << " " << (p.surf ? Name(p.surf->name) : "-") << " "
			  << p.surfIndex << " " << p.part << " " << p.smoothgrp << " " << Nums(p.norm, 3) << " " << p.nverts;
			for (int k = 0; k < p.nverts; k++) {
				o << " " << p.v[k].index << " " << Nums(p.v[k].norm, 3) << " " << p.v[k].nvmaps << " "
				  << Refs(l, p.v[k].vm, p.v[k].nvmaps);
			}
			o << "\n";
		}
	}
	for (const st_lwSurface *s = obj->surf; s != nullptr; s = s->next) {
		// The position in this array is the meaning of the number in the dump, so new values
		// cannot be inserted without changing the expected text too.
		const float vals[17] = {s->luminosity.val, s->diffuse.val, s->specularity.val, s->glossiness.val,
		                        s->reflection.val.val, s->transparency.val.val, s->translucency.val, s->bump.val,
		                        s->eta.val, s->smooth, s->alpha, s->color_hilite.val, s->color_filter.val,
		                        s->add_trans.val, s->dif_sharp.val, s->glow.val, s->reflection.seam_angle};
		o << "surf " << Name(s->name) << " " << Name(s->srcname) << " " << Nums(s->color.rgb, 3) << " " << s->color.eindex << " "
		  << Nums(vals, 17) << " " << s->sideflags << " " << s->alpha_mode << " " << s->reflection.options << " "
		  << s->transparency.options << " " << s->reflection.cindex << " " << s->transparency.cindex << " ";
		// The count serves the separators; the object's own nshaders is printed after the list, so
		// a list that disagrees with its counter is noticed.
		int n = 0;
		for (const st_lwPlugin *p = s->shader; p != nullptr; p = p->next, n++) {
			o << (n ? " " : "") << Name(p->ord);
		}
		o << " " << s->nshaders << "\n";
		// The array fixes the order in which a surface's textures are listed. Within a channel
		// they come in list order, which makes the sorting by ordinal part of the comparison.
		const std::pair<const char *, const st_lwTexture *> channels[10] = {
		    {"COLR", s->color.tex},       {"LUMI", s->luminosity.tex},        {"DIFF", s->diffuse.tex},
		    {"SPEC", s->specularity.tex}, {"GLOS", s->glossiness.tex},        {"REFL", s->reflection.val.tex},
		    {"TRAN", s->transparency.val.tex}, {"RIND", s->eta.tex}, {"TRNL", s->translucency.tex}, {"BUMP", s->bump.tex}};
		for (const auto &ch : channels) {
			for (const st_lwTexture *t = ch.second; t != nullptr; t = t->next) {
				// The type decides which member of param may be read. Fields that belong to
				// another type are printed as zeros or dashes, so a texture line has the same
				// number of tokens whatever its type.
				const bool imap = t->type == ID_IMAP;
				const bool proc = t->type == ID_PROC;
				const float zero[3] = {0, 0, 0};
				o << "tex " << ch.first << " " << Name(t->ord) << " " << Id(t->type) << " " << Num(t->opacity.val) << " "
				  << t->enabled << " " << t->negative << " " << t->axis << " " << Nums(t->tmap.size.val, 3) << " "
				  << Nums(t->tmap.center.val, 3) << " " << (imap ? t->param.imap.cindex : 0) << " "
				  << (imap ? t->param.imap.projection : 0) << " " << (imap ? Name(t->param.imap.vmap_name) : "-") << " "
				  << (imap ? t->param.imap.wrapw_type : 0) << " " << (imap ? t->param.imap.wraph_type : 0) << " "
				  << (proc ? Name(t->param.proc.name) : "-") << " " << Nums(proc ? t->param.proc.value : zero, 3) << " "
				  << t->tmap.center.eindex << "\n";
			}
		}
	}
	for (const st_lwClip *c = obj->clip; c != nullptr; c = c->next) {
		// Still images and sequences keep their name in different members of source, so the type
		// is checked before either is read. Other clip types print a dash.
		const char *nm = c->type == ID_STIL ? c->source.still.name : (c->type == ID_ISEQ ? c->source.seq.prefix : nullptr);
		o << "clip " << c->index << " " << Id(c->type) << " " << Name(nm) << "\n";
	}
	for (const st_lwEnvelope *e = obj->env; e != nullptr; e = e->next) {
		o << "env " << e->index << " " << e->type << " " << e->behavior[0] << " " << e->behavior[1] << " " << Name(e->name) << " "
		  << e->nkeys << "\n";
		// Keys are printed in list order, so their sorting by time is compared along with their
		// values.
		for (const st_lwKey *k = e->key; k != nullptr; k = k->next) {
			o << "key " << Num(k->time) << " " << Num(k->value) << " " << Id(k->shape) << " " << Num(k->tension) << " "
			  << Num(k->continuity) << " " << Num(k->bias) << " " << Nums(k->param, 4) << "\n";
		}
	}
	return o.str();
}

// Runs of blanks count as one separator, so an empty list in the dump leaves no token behind.
std::vector<std::string> Tokens(const std::string &line) {
	std::vector<std::string> t;
	std::istringstream in(line);
	std::string w;
	while (in >> w) {
		t.push_back(w);
	}
	return t;
}
// The whole token has to parse: "1.5" is a number, while "3:7" or "crate" stops early and is then
// compared as text. An empty token is refused as well.
bool AsNumber(const std::string &s, double &v) {
	char *end = nullptr;
	v = std::strtod(s.c_str(), &end);
	return end != s.c_str() && *end == 0;
}
// Line by line; numbers agree to 1e-5 (relative above 1), everything else exactly.
std::string Differ(const std::string &want, const std::string &got) {
	// Returns an empty string when the texts agree, otherwise a message about the first line that
	// differs.
	std::istringstream a(want), b(got);
	std::string la, lb;
	int line = 0;
	while (true) {
		const bool ha = bool(std::getline(a, la));
		const bool hb = bool(std::getline(b, lb));
		line++;
		if (!ha && !hb) {
			return "";
		}
		// One text ended before the other, so a missing or surplus record is reported even if all
		// the lines before it agree.
		if (ha != hb) {
			return "line " + std::to_string(line) + ": '" + la + "' vs '" + lb + "'";
		}
		const auto ta = Tokens(la), tb = Tokens(lb);
		// Lines of different length fail here, before the loop can index past the shorter one.
		bool same = ta.size() == tb.size();
		for (size_t i = 0; same && i < ta.size(); i++) {
			double x, y;
			if (ta[i] == tb[i]) {
				continue;
			}
			if (AsNumber(ta[i], x) && AsNumber(tb[i], y)) {
				// The allowance is absolute for small values and grows with the expected one: 1e-5
				// around 0.5, but 0.01 around 1000. A NaN on one side fails, since comparisons
				// with it are false.
				same = std::fabs(x - y) <= 1e-5 * std::max(1.0, std::fabs(x)) || (std::isinf(x) && x == y);
			} else {
				same = false;
			}
		}
		if (!same) {
			return "line " + std::to_string(line) + ":\n  want " + la + "\n  got  " + lb;
		}
	}
}

// Puts a fake file system behind the global that the reader uses, so a test can hand it bytes
// under a file name without touching the disk.
class ModelLwoTest : public LibTest {
protected:
	void SetUp() override {
		// The old pointer is kept so that TearDown can put it back. That happens before the
		// fixture's members are destroyed, so the global does not keep pointing at a dead fs.
		saved = fileSystem;
		fileSystem = &fs;
	}
	void TearDown() override { fileSystem = saved; }

	// Stores the bytes under one fixed path and loads them from there. The caller owns the result
	// and has to pass it to lwFreeObject; null means the file was rejected. The two out-parameters
	// may be left null.
	st_lwObject *Read(const std::string &bytes, unsigned int *failId = nullptr, int *failPos = nullptr) {
		fs.AddFile("models/test.lwo", bytes, 1234);
		return lwGetObject("models/test.lwo", failId, failPos);
	}
	// The object is released; true when one came back.
	bool Reads(const std::string &bytes, unsigned int *failId = nullptr, int *failPos = nullptr) {
		// For a rejected file this hands null to lwFreeObject, so the tests rely on that call
		// accepting it.
		st_lwObject *o = Read(bytes, failId, failPos);
		lwFreeObject(o);
		return o != nullptr;
	}

	// Has to be declared before useFs, which is built from it and, as members are destroyed in
	// reverse order, goes away first.
	FakeFileSystem fs;
	ScopedFileSystem useFs{fs};
	kaFileSystem *saved = nullptr;
};

TEST_F(ModelLwoTest, GeneratedFilesOfBothFormsGiveTheIndependentReadersRecords) {
	ScopedTempDir dir("lwo-oracle");
	const CommandResult r =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/lwo_reader.py", {"batch", dir.Path(), "300", "135"});
	// Without the generated files there is nothing to compare, so a failing script ends the test
	// here.
	ASSERT_EQ(r.status, 0);
	int objects = 0;
	// The script leaves pairs such as lwo2_007.lwo and lwo2_007.txt: the object file and the dump
	// expected for it.
	for (const char *kind : {"lwo2", "lwob"}) {
		for (int i = 0; i < 300; i++) {
			char base[64];
			std::snprintf(base, sizeof(base), "/%s_%03d", kind, i);
			const std::string bytes = ReadFileBytes(dir.Path() + base + ".lwo");
			const std::string want = ReadFileBytes(dir.Path() + base + ".txt");
			ASSERT_FALSE(bytes.empty());
			st_lwObject *obj = Read(bytes);
			objects += obj != nullptr;
			const std::string got = Dump(obj);
			// Dump has copied everything into a string by now, so the object can go before the
			// assertion, which leaves the test on the first difference.
			lwFreeObject(obj);
			const std::string diff = Differ(want, got);
			ASSERT_EQ(diff, "") << base;
		}
	}
	// A null object dumps as "null" and could agree with an expected "null". Counting the loaded
	// ones, 300 of either form, proves that the comparison was about real objects.
	EXPECT_EQ(objects, 600);
}

TEST_F(ModelLwoTest, EnvelopesOfEveryBehaviourAndShapeMatchTheTranscription) {
	ScopedTempDir dir("lwo-env");
	const std::string file = dir.Path() + "/env.lwo";
	const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/lwo_reader.py", {"envelopes", file, "7"});
	ASSERT_EQ(r.status, 0);
	st_lwObject *obj = Read(ReadFileBytes(file));
	ASSERT_NE(obj, nullptr);
	std::istringstream lines(ReadFileBytes(file + ".txt"));
	std::string line;
	int envelopes = 0;
	// The row is the behaviour number and column 0 notes that it occurred, as pre- or
	// post-behaviour, in an envelope that has keys. The end of the test uses this to show that the
	// generated file covers all six.
	bool behaviours[6][6] = {};
	while (std::getline(lines, line)) {
		const auto t = Tokens(line);
		ASSERT_GE(t.size(), 2u);
		// The second token of a line is the envelope's index. Looking it up by index rather than
		// by position keeps the test independent of the list's order.
		st_lwEnvelope *env = lwFindEnvelope(obj->env, std::atoi(t[1].c_str()));
		ASSERT_NE(env, nullptr) << line.substr(0, 20);
		for (const st_lwKey *k = env->key; k != nullptr; k = k->next) {
			for (int b = 0; b < 2; b++) {
				// Keeps a behaviour number beyond the known six from writing outside the array.
				if (env->behavior[b] < 6) {
					behaviours[env->behavior[b]][0] = true;
				}
			}
		}
		// Two leading tokens and 1000 samples, so a shortened line cannot pass with fewer checks.
		ASSERT_EQ(t.size(), 1002u);
		for (size_t i = 2; i < t.size(); i++) {
			// A sample is written as time:value. The time is parsed as a float, because that is
			// what evalEnvelope takes, and the expected value as a double.
			const size_t colon = t[i].find(':');
			const float time = std::strtof(t[i].substr(0, colon).c_str(), nullptr);
			const double want = std::strtod(t[i].substr(colon + 1).c_str(), nullptr);
			const float got = evalEnvelope(env, time);
			ASSERT_LE(std::fabs(got - want), 1e-5 * std::max(1.0, std::fabs(want)))
			    << "envelope " << env->index << " at " << time << " behaviours " << env->behavior[0] << "/" << env->behavior[1];
		}
		envelopes++;
	}
	// With one line per envelope, equal counts mean that no envelope of the object was left
	// unchecked.
	EXPECT_EQ(envelopes, obj->nenvs);
	for (int b = 0; b < 6; b++) {
		EXPECT_TRUE(behaviours[b][0]) << b;
	}
	lwFreeObject(obj);
}

// ---------------------------------------------------------------- the format's edge cases

TEST_F(ModelLwoTest, APolygonOf1024CornersKeepsTheLow10BitsOfItsCount) {
	// The count field is 0x0403: the low 10 bits give 3 corners and the remaining 0x0400 ends up
	// in flags as 1024. Taken whole it would ask for 1027 corners, far more than the chunk holds.
	std::string pols = "FACE" + Be16(1024 | 3);
	pols += Be16(0) + Be16(1) + Be16(2);
	st_lwObject *o = Read(Form("LWO2", kTags + kTriPoints + Chunk("POLS", pols)));
	ASSERT_NE(o, nullptr);
	EXPECT_EQ(o->layer->polygon.count, 1);
	EXPECT_EQ(o->layer->polygon.pol[0].nverts, 3);
	EXPECT_EQ(o->layer->polygon.pol[0].flags, 1024);
	lwFreeObject(o);
}

TEST_F(ModelLwoTest, EmptyOrUndersizedChunksRejectTheObjectNamingTheChunk) {
	const struct {
		const char *what;
		std::string body;
		const char *failId;
	} cases[] = {
	    {"PNTS of size 0", kTags + Chunk("PNTS", ""), "PNTS"},
	    {"POLS holding only its type", kTags + kTriPoints + Chunk("POLS", "FACE"), "POLS"},
	    {"vertex map without records", kTags + kTriPoints + kTwoTris + Chunk("VMAP", "TXUV" + Be16(2) + S0("uv")), "VMAP"},
	    {"PNTS smaller than one point in an empty layer", kTags + Chunk("PNTS", Floats({1, 2})), "PNTS"},
	};
	// The reader has to name the failing chunk and a position behind the 12-byte form header,
	// which separates these failures from a rejected header.
	for (const auto &c : cases) {
		unsigned int failId = 0;
		int failPos = 0;
		EXPECT_FALSE(Reads(Form("LWO2", c.body), &failId, &failPos)) << c.what;
		EXPECT_EQ(Id(failId), c.failId) << c.what;
		EXPECT_GT(failPos, 12) << c.what;
	}
	// A short PNTS after a full one adds nothing and is consumed whole.
	st_lwObject *o = Read(Form("LWO2", kTags + kTriPoints + kTwoTris + Chunk("PNTS", Floats({1, 2})) + Chunk("BBOX", Floats({0, 0, 0, 1, 1, 1}))));
	ASSERT_NE(o, nullptr);
	// The first PNTS supplied four points; the 8 bytes of the second are less than the 12 a point
	// needs. The BBOX behind it would be misread if those bytes were not skipped completely.
	EXPECT_EQ(o->layer->point.count, 4);
	EXPECT_EQ(o->layer->polygon.count, 2);
	lwFreeObject(o);
}

TEST_F(ModelLwoTest, TagIndexesOutsideTheirListsRejectTheObject) {
	unsigned int failId = 0;
	// A PTAG record is a polygon index followed by a tag index. Polygon 2 is the first index past
	// the two polygons of kTwoTris.
	EXPECT_FALSE(Reads(Form("LWO2", kTags + kTriPoints + kTwoTris + Chunk("PTAG", "SURF" + Be16(2) + Be16(0))), &failId));
	EXPECT_EQ(Id(failId), "PTAG");
	// A surface tag outside the tag list fails a finishing step: only the identifier is stored.
	failId = 0;
	// Starts at a value no real position has, so an untouched variable can be told from a stored
	// one.
	int failPos = -1;
	EXPECT_FALSE(Reads(Form("LWO2", kTags + kTriPoints + kTwoTris + Chunk("PTAG", "SURF" + Be16(1) + Be16(5))), &failId, &failPos));
	EXPECT_EQ(Id(failId), "PTAG");
	EXPECT_EQ(failPos, -1);
}

TEST_F(ModelLwoTest, ATagWithoutASurfaceGetsTheDefaultSurface) {
	// There is neither a PTAG nor a SURF chunk. The polygons fall back to tag 0, "crate", and the
	// surface for that name has to be created by the reader.
	st_lwObject *o = Read(Form("LWO2", kTags + kTriPoints + kTwoTris));
	ASSERT_NE(o, nullptr);
	ASSERT_EQ(o->nsurfs, 1);
	const st_lwSurface *s = o->surf;
	EXPECT_STREQ(s->name, "crate");
	EXPECT_FLOAT_EQ(s->color.rgb[0], 0.78431f);
	EXPECT_FLOAT_EQ(s->color.rgb[2], 0.78431f);
	EXPECT_FLOAT_EQ(s->diffuse.val, 1.0f);
	EXPECT_FLOAT_EQ(s->glossiness.val, 0.4f);
	EXPECT_EQ(s->smooth, 0.0f);
	EXPECT_EQ(s->sideflags, 1);
	EXPECT_EQ(o->layer->polygon.pol[1].surf, s);
	lwFreeObject(o);
}

// Tags are matched against the surfaces there were before the layer: two unmatched tags of one name
// get a new surface each, and a later layer finds the first of them by name.
TEST_F(ModelLwoTest, UnmatchedTagsOfOneNameGetASurfaceEachAndLaterLayersTheFirst) {
	const std::string tags = Chunk("TAGS", S0("crate") + S0("crate"));
	// Polygon 0 gets tag 0 and polygon 1 gets tag 1, two different tags that carry the same name.
	const std::string ptag = Chunk("PTAG", "SURF" + Be16(0) + Be16(0) + Be16(1) + Be16(1));
	const std::string layer1 = Chunk("LAYR", Be16(0) + Be16(0) + Floats({0, 0, 0}) + S0("a"));
	const std::string layer2 = Chunk("LAYR", Be16(1) + Be16(0) + Floats({0, 0, 0}) + S0("b"));
	st_lwObject *o =
	    Read(Form("LWO2", tags + layer1 + kTriPoints + kTwoTris + ptag + layer2 + kTriPoints + kTwoTris + ptag));
	ASSERT_NE(o, nullptr);
	// Two surfaces rather than four: the second layer creates none, as both its polygons find the
	// first "crate".
	ASSERT_EQ(o->nsurfs, 2);
	const st_lwPolygonList &first = o->layer->polygon;
	const st_lwPolygonList &second = o->layer->next->polygon;
	EXPECT_STREQ(first.pol[0].surf->name, "crate");
	EXPECT_STREQ(first.pol[1].surf->name, "crate");
	EXPECT_NE(first.pol[0].surf, first.pol[1].surf);
	EXPECT_EQ(second.pol[0].surf, first.pol[0].surf);
	EXPECT_EQ(second.pol[1].surf, first.pol[0].surf);
	lwFreeObject(o);
}

TEST_F(ModelLwoTest, PolygonsWithoutAnyTagShareOneSurfaceWithAnEmptyName) {
	const std::string layer1 = Chunk("LAYR", Be16(0) + Be16(0) + Floats({0, 0, 0}) + S0("a"));
	const std::string layer2 = Chunk("LAYR", Be16(1) + Be16(0) + Floats({0, 0, 0}) + S0("b"));
	// No TAGS chunk is present, so the four polygons of the two layers have no name to look up.
	// They must still get a surface, and the second layer has to reuse the one made for the first.
	st_lwObject *o = Read(Form("LWO2", layer1 + kTriPoints + kTwoTris + layer2 + kTriPoints + kTwoTris));
	ASSERT_NE(o, nullptr);
	ASSERT_EQ(o->nlayers, 2);
	ASSERT_NE(o->layer->next, nullptr);
	ASSERT_EQ(o->nsurfs, 1);
	EXPECT_STREQ(o->surf->name, "");
	EXPECT_EQ(o->layer->polygon.pol[0].surf, o->surf);
	EXPECT_EQ(o->layer->next->polygon.pol[1].surf, o->surf);
	lwFreeObject(o);
}

TEST_F(ModelLwoTest, SmoothingFollowsTheAngleAndAZeroAngleIsFaceted) {
	// Two triangles folded 90 degrees along the edge (1, 2).
	const std::string pts = Chunk("PNTS", Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
	// The first triangle lies in the z = 0 plane and the second in y = 0, so their normals are
	// pi/2 apart, about 1.571. The angle 1.6 lets them be smoothed together and 0 does not.
	const std::string pols = Chunk("POLS", "FACE" + Tri(0, 1, 2) + Tri(0, 3, 1));
	for (const float angle : {0.0f, 1.6f}) {
		const std::string surf = Chunk("SURF", S0("crate") + S0("") + Sub("SMAN", F4(angle)));
		st_lwObject *o = Read(Form("LWO2", kTags + pts + pols + surf));
		ASSERT_NE(o, nullptr);
		const st_lwPolygon &p = o->layer->polygon.pol[0];
		const st_lwPolygon &q = o->layer->polygon.pol[1];
		if (angle == 0.0f) {
			for (int k = 0; k < 3; k++) {
				// Compared exactly, because a faceted corner takes over the polygon's normal
				// without further arithmetic.
				EXPECT_EQ(p.v[0].norm[k], p.norm[k]);
			}
		} else {
			float sum[3] = {p.norm[0] + q.norm[0], p.norm[1] + q.norm[1], p.norm[2] + q.norm[2]};
			// Corner 0 is point 0, which both triangles use. The two unit normals count equally,
			// so the expected result is their sum brought back to length 1.
			normalize(sum);
			for (int k = 0; k < 3; k++) {
				EXPECT_NEAR(p.v[0].norm[k], sum[k], 1e-6);
			}
			// Point 2 is only on the first polygon.
			EXPECT_NEAR(p.v[2].norm[2], p.norm[2], 1e-6);
		}
		lwFreeObject(o);
	}
}

TEST_F(ModelLwoTest, AnEnvelopeAtAKeysTimeGivesThatKeysValue) {
	std::string env = Be16(1) + Sub("PRE ", Be16(1)) + Sub("POST", Be16(1));
	// A SPAN applies to the key before it. The keys come at times 0, 2 and 1, so the values
	// checked below come out right only if the reader sorts them by time while each keeps its own
	// span.
	env += Sub("KEY ", Floats({0, 1})) + Sub("SPAN", "TCB " + Floats({0.5f, -0.5f, 0.25f}));
	env += Sub("KEY ", Floats({2, 7})) + Sub("SPAN", "BEZ2" + Floats({-0.3f, 1, 0.3f, 2}));
	env += Sub("KEY ", Floats({1, -3})) + Sub("SPAN", "HERM" + Floats({1, 2, 3, 4}));
	st_lwObject *o = Read(Form("LWO2", kTriPoints + Chunk("ENVL", env)));
	ASSERT_NE(o, nullptr);
	ASSERT_EQ(o->nenvs, 1);
	EXPECT_EQ(evalEnvelope(o->env, 0.0f), 1.0f);
	EXPECT_EQ(evalEnvelope(o->env, 1.0f), -3.0f);
	EXPECT_EQ(evalEnvelope(o->env, 2.0f), 7.0f);
	// Time 9 lies past the last key at time 2, where post-behaviour 1 holds that key's value, 7.
	EXPECT_EQ(evalEnvelope(o->env, 9.0f), 7.0f);
	// A post-behaviour outside the format holds the last key's value instead of running off the keys.
	o->env->behavior[1] = 9;
	EXPECT_EQ(evalEnvelope(o->env, 9.0f), 7.0f);
	lwFreeObject(o);
}

TEST_F(ModelLwoTest, AnLwobDetailPolygonIsAnOrdinaryPolygonOfTheList) {
	// In this form a polygon ends with a surface number counted from 1. A negative one, here -2,
	// means surface 2 and that detail polygons follow, with their number next. The single detail
	// polygon (1, 3, 2) names surface 1. As indexes counted from 0 these become 1 and 0.
	std::string pols = Be16(3) + Be16(0) + Be16(1) + Be16(2) + Be16(uint16_t(-2)) + Be16(1);
	pols += Be16(3) + Be16(1) + Be16(3) + Be16(2) + Be16(1);
	// The explicit length of 4 keeps the colour's last byte, a zero that would otherwise end the
	// string. "b" is the surface with a SURF chunk, so the values checked below can come from
	// nowhere else.
	const std::string body = kTriPoints + Chunk("SRFS", S0("a") + S0("b")) + Chunk("POLS", pols) +
	                         Chunk("SURF", S0("b") + Sub("COLR", std::string("\x80\x40\x20\x00", 4)) + Sub("FLAG", Be16(0x104)));
	st_lwObject *o = Read(Form("LWOB", body));
	ASSERT_NE(o, nullptr);
	ASSERT_EQ(o->layer->polygon.count, 2);
	EXPECT_EQ(o->layer->polygon.pol[0].surfIndex, 1);
	EXPECT_EQ(o->layer->polygon.pol[1].surfIndex, 0);
	EXPECT_EQ(Id(o->layer->polygon.pol[1].type), "FACE");
	EXPECT_STREQ(o->layer->polygon.pol[0].surf->name, "b");
	EXPECT_FLOAT_EQ(o->layer->polygon.pol[0].surf->color.rgb[0], 128 / 255.0f);
	EXPECT_FLOAT_EQ(o->layer->polygon.pol[0].surf->smooth, 1.56207f);
	EXPECT_EQ(o->layer->polygon.pol[0].surf->sideflags, 3);
	lwFreeObject(o);
}

TEST_F(ModelLwoTest, AWrongHeaderStoresPosition12AndAMissingFileNothing) {
	const struct {
		std::string bytes;
		int failPos;
	} cases[] = {
	    {"FORX" + Be32(4) + "LWO2", 12},
	    {"FORM" + Be32(4) + "LWO3", 12},
	    {"FORM" + Be32(4), -1},  // shorter than the header
	};
	for (const auto &c : cases) {
		// 77 and -1 act as markers. A header failure belongs to no chunk, so the identifier must
		// stay 77; the position becomes 12 once a full header was read and found wrong, and stays
		// -1 for the file of 8 bytes.
		unsigned int failId = 77;
		int failPos = -1;
		EXPECT_FALSE(Reads(c.bytes, &failId, &failPos));
		EXPECT_EQ(failPos, c.failPos);
		EXPECT_EQ(failId, 77u);
	}
	unsigned int failId = 77;
	int failPos = -1;
	// The path has not been added to the fake file system, so opening fails before there is any
	// position or chunk to report.
	EXPECT_EQ(lwGetObject("models/missing.lwo", &failId, &failPos), nullptr);
	EXPECT_EQ(failId, 77u);
	EXPECT_EQ(failPos, -1);
	EXPECT_EQ(lwGetObject5("models/missing.lwo", nullptr, nullptr), nullptr);
}

TEST_F(ModelLwoTest, TexturesAndKeysKeepOrdinalAndTimeOrderWithTiesInArrivalOrder) {
	// Builds an image texture for the colour channel. The projection number has no meaning here
	// beyond marking which block a texture came from, since the ordinals repeat.
	auto block = [](const std::string &ord, const char *proj) {
		return Sub("BLOK", Sub("IMAP", S0(ord) + Sub("CHAN", "COLR")) + Sub("PROJ", Be16(uint16_t(std::atoi(proj)))));
	};
	const std::string surf = Chunk("SURF", S0("crate") + S0("") + block("\x90", "1") + block("\x80", "2") + block("\x90", "3") + block("\x80", "4"));
	st_lwObject *o = Read(Form("LWO2", kTags + kTriPoints + kTwoTris + surf));
	ASSERT_NE(o, nullptr);
	std::vector<int> order;
	for (const st_lwTexture *t = o->surf->color.tex; t != nullptr; t = t->next) {
		order.push_back(t->param.imap.projection);
		// Inserting into the middle of the list has to mend the backward links as well, which a
		// walk along next alone would not reveal.
		if (t->next != nullptr) {
			EXPECT_EQ(t->next->prev, t);
		}
	}
	// Ordinal 0x80 sorts before 0x90. Blocks 2 and 4 share the lower one and 1 and 3 the higher,
	// and within a pair the earlier block comes first.
	EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3}));
	lwFreeObject(o);
}

TEST_F(ModelLwoTest, PointsSharedByMoreThan4096PolygonsKeepTheirPolygonNormalsWithOneWarning) {
	// A fan around point 0 folded so that smoothing would change point 0's corners.
	const int n = 5000;
	std::string pts = Floats({0, 0, 0});
	// Runs to n inclusive, because n triangles need n + 1 points on the rim; the last triangle
	// uses point 5001. The alternating height tilts neighbouring triangles against each other, so
	// smoothing has a visible effect.
	for (int i = 0; i <= n; i++) {
		const float a = float(i) * 0.001f;
		pts += Floats({std::cos(a), std::sin(a), (i & 1) ? 0.2f : -0.2f});
	}
	std::string pols = "FACE";
	for (int i = 0; i < n; i++) {
		pols += Tri(0, i + 1, i + 2);
	}
	// 3.2 is more than pi, so no pair of normals is too far apart to be smoothed. What keeps point
	// 0 unsmoothed is then the limit and not the angle.
	const std::string surf = Chunk("SURF", S0("crate") + S0("") + Sub("SMAN", F4(3.2f)));
	Common().developer = true;
	st_lwObject *o = Read(Form("LWO2", kTags + Chunk("PNTS", pts) + Chunk("POLS", pols) + surf));
	ASSERT_NE(o, nullptr);
	// Polygon 7 is the triangle (0, 8, 9). Its corner 0 is the point shared by all 5000 triangles,
	// while its corner 1, point 8, is also used by polygon 6.
	const st_lwPolygon &p = o->layer->polygon.pol[7];
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(p.v[0].norm[k], p.norm[k]);
	}
	// Points of valence 3 are still smoothed.
	const float moved = std::fabs(p.v[1].norm[0] - p.norm[0]) + std::fabs(p.v[1].norm[1] - p.norm[1]) +
	                    std::fabs(p.v[1].norm[2] - p.norm[2]);
	// The summed change of the normal is well above rounding error, so the limit switched off
	// smoothing at the crowded point without doing so for the whole object.
	EXPECT_GT(moved, 1e-4f);
	// 5000 corners run into the limit, yet all of them belong to point 0 and together give a
	// single warning.
	EXPECT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	lwFreeObject(o);
}

// ---------------------------------------------------------------- hostile files

TEST_F(ModelLwoTest, HostileFilesGiveNullWithoutAllocatingBeyondTheirLength) {
	const std::string good = kTags + kTriPoints + kTwoTris;
	// A label for the failure message, then the bytes of the file.
	std::vector<std::pair<std::string, std::string>> cases;
	for (const char *id : {"PNTS", "POLS", "TAGS", "VMAP", "VMAD", "PTAG", "SURF", "ENVL", "CLIP", "LAYR", "BBOX", "JUNK"}) {
		for (uint32_t size : {0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
			cases.push_back({std::string(id) + " size " + std::to_string(size), good + ChunkSized(id, size, "FACE" + Floats({1, 2, 3}))});
		}
	}
	for (const char *sub : {"COLR", "BLOK", "SMAN", "DIFF"}) {
		cases.push_back({std::string("SURF sub-chunk ") + sub, good + Chunk("SURF", S0("crate") + S0("") + std::string(sub, 4) + Be16(0xFFFF) + "xxxx")});
	}
	cases.push_back({"BLOK header past its block", good + Chunk("SURF", S0("c") + S0("") + Sub("BLOK", "IMAP" + Be16(0x7FFF) + "ab"))});
	cases.push_back({"ENVL sub-chunk", good + Chunk("ENVL", Be16(1) + "KEY " + Be16(0xFFF0) + "x")});
	cases.push_back({"CLIP sub-chunk", good + Chunk("CLIP", Be32(1) + "STIL" + Be16(0xFFF0) + "x")});
	cases.push_back({"LWOB SURF sub-chunk", ""});
	cases.back().second = Form("LWOB", kTriPoints + Chunk("SRFS", S0("a")) + Chunk("SURF", S0("a") + "COLR" + Be16(0xFFFF)));
	cases.push_back({"form larger than the file", "FORM" + Be32(0x7FFFFFF0) + "LWO2" + good + "PNTS"});
	{
		std::string small = Form("LWO2", good);
		// Overwrites the form's size, which sits at offset 4. A size of 8 covers the type and four
		// more bytes, so the form ends in the middle of the first chunk's header.
		small.replace(4, 4, Be32(8));
		cases.push_back({"form smaller than its first chunk", small});
	}
	cases.push_back({"TAGS string without terminator", "" });
	// Four characters make an even length, so no pad byte follows that could pass for the missing
	// terminator.
	cases.back().second = Form("LWO2", Chunk("TAGS", "abcd") + kTriPoints + kTwoTris);
	cases.push_back({"SRFS string without terminator", Form("LWOB", kTriPoints + Chunk("SRFS", "abcd"))});
	cases.push_back({"VMAP name without terminator", Form("LWO2", good + Chunk("VMAP", "TXUV" + Be16(2) + "uvuv"))});
	// The first record is complete with an index and two floats, while the second stops after one
	// of its two values.
	cases.push_back({"VMAP last record past the chunk", Form("LWO2", good + Chunk("VMAP", "TXUV" + Be16(2) + S0("uv") + Be16(0) + F4(1) + F4(2) + Be16(1) + F4(1)))});
	cases.push_back({"VMAD last record past the chunk", Form("LWO2", good + Chunk("VMAD", "TXUV" + Be16(2) + S0("uv") + Be16(0) + Be16(0) + F4(1)))});
	cases.push_back({"POLS last polygon past the chunk", Form("LWO2", kTags + kTriPoints + Chunk("POLS", "FACE" + Tri(0, 1, 2) + Be16(3) + Be16(1)))});
	// Three corners are announced, but the chunk ends after two indexes and before the surface
	// number.
	cases.push_back({"LWOB POLS last polygon past the chunk", Form("LWOB", kTriPoints + Chunk("POLS", Be16(3) + Be16(0) + Be16(1)))});
	cases.push_back({"VMAD polygon index out of range", Form("LWO2", good + Chunk("VMAD", "TXUV" + Be16(2) + S0("uv") + Be16(0) + Be16(9) + F4(1) + F4(2)))});
	// A first byte of 0xFF announces a four-byte index whose lower 24 bits count, giving 0xFFFFFF
	// where the layer has four points.
	cases.push_back({"point index 0xFFFFFF", Form("LWO2", kTags + kTriPoints + Chunk("POLS", "FACE" + Be16(3) + Be16(0) + Be16(1) + Be32(0xFFFFFFFF)))});
	cases.push_back({"VMAP point index 0xFFFFFF", Form("LWO2", good + Chunk("VMAP", "TXUV" + Be16(2) + S0("uv") + Be32(0xFFFFFFFF) + F4(1) + F4(2)))});
	// A span describes the key read last, and at this point the envelope has none.
	cases.push_back({"SPAN before any key", Form("LWO2", good + Chunk("ENVL", Be16(1) + Sub("SPAN", "TCB " + Floats({0, 0, 0}))))});
	// TSIZ sets the size of the texture opened by an earlier sub-chunk, and none has been opened.
	cases.push_back({"LWOB texture parameter before any texture", Form("LWOB", kTriPoints + Chunk("SRFS", S0("a")) + Chunk("SURF", S0("a") + Sub("TSIZ", Floats({1, 2, 3}))))});
	// The complete form is 12 + good.size() bytes long. Dropping three of them ends the file
	// inside the last triangle while the form and the chunk still claim their full sizes.
	cases.push_back({"truncated after a chunk header", Form("LWO2", good).substr(0, 12 + good.size() - 3)});
	for (const auto &c : cases) {
		unsigned int failId = 0;
		int failPos = 0;
		EXPECT_FALSE(Reads(c.second, &failId, &failPos)) << c.first;
		// The peak is measured in a child; the bound is generous against the heap's own slack,
		// far below what a trusted size would ask for.
		const long grew = ChildPeakGrowthKiB([&] { lwFreeObject(Read(c.second)); });
		// Checked on its own because a negative result would slip through the upper bound that
		// follows.
		EXPECT_GE(grew, 0) << c.first;
		// The bound is 16 MiB in KiB. A buffer for a claimed size of 0x7FFFFFFF would need about 2
		// GiB.
		EXPECT_LT(grew, 16 * 1024) << c.first;
	}
}

TEST_F(ModelLwoTest, OddButReadableFilesStillLoad) {
	// An envelope post-behaviour of 9, a TXUV map of dimension 0 and an RGBA map of dimension 1.
	std::string body = kTags + kTriPoints + kTwoTris;
	// With dimension 0 a record is nothing but its point index, so these four bytes are two
	// records, for points 0 and 1.
	body += Chunk("VMAP", "TXUV" + Be16(0) + S0("uv") + Be16(0) + Be16(1));
	// Names points 0 and 2, so point 1 belongs to the first map alone, which the count of its maps
	// checks below.
	body += Chunk("VMAP", "RGBA" + Be16(1) + S0("rgba") + Be16(0) + F4(0.5f) + Be16(2) + F4(0.25f));
	body += Chunk("ENVL", Be16(1) + Sub("POST", Be16(9)) + Sub("KEY ", Floats({0, 1})) + Sub("KEY ", Floats({1, 2})));
	st_lwObject *o = Read(Form("LWO2", body));
	ASSERT_NE(o, nullptr);
	EXPECT_EQ(o->layer->nvmaps, 2);
	EXPECT_EQ(o->layer->vmap->nverts, 2);
	// No values exist for dimension 0, and the reader leaves the pointer null; code that walks the
	// records has to look at dim first, as Dump does.
	EXPECT_EQ(o->layer->vmap->val, nullptr);
	EXPECT_EQ(o->layer->point.pt[1].nvmaps, 1);
	// Time 5 lies past the last key at time 1. The unknown post-behaviour falls back to that key's
	// value, 2.
	EXPECT_EQ(evalEnvelope(o->env, 5.0f), 2.0f);
	lwFreeObject(o);
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
