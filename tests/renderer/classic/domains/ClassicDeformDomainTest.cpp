// The classic deform domain: records the real deforms leave on draw surfaces (gate on and off),
// the records against tests/fixtures/classic/domains/deform_record.py on random records and
// single-field mutations, the scene packets' slot, and a frame copy's rebase.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Deform.h"
#include "renderer/system/FrameSnapshot.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/DeformMaterial.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/VertexCacheTestAccess.h"

// Runs draw surfaces through the classic deform domain and checks the record each one is left
// with, then holds the domain's capture, hash and validation results against a Python reference
// model. The fixture installs tr as the global render system, sets the front end and back end
// frame counters alike, and builds surfaces for R_FinalizeDrawSurf to deform. The model test
// writes raw surfaces and sealed records to a JSON file, runs the script and reads back one line
// of expected values per case, matched by position. The last tests count finalized records in a
// packet frame and rebase them onto copied geometry.
void R_FinalizeDrawSurf(drawSurf_s *surf);

namespace VELMOR_FILE_SCOPE {

namespace {

// tri points into the two vectors of the same object. A copied Quad would still point at the first
// one's arrays, so a Quad stays where it was built and has to outlive every draw surface that
// names its tri.
struct Quad {
	std::vector<kaDrawVert> verts;
	std::vector<glIndex_t> indexes;
	srfTriangles_s tri = {};

	// A quad at x = 100 facing -x, optionally with one vertex too many for a sprite.
	explicit Quad(bool oddVertex = false) {
		const kaVec3 p[4] = {kaVec3(100, -1, -1), kaVec3(100, 1, -1), kaVec3(100, 1, 1), kaVec3(100, -1, 1)};
		for (const kaVec3 &q : p) {
			kaDrawVert v;
			v.Clear();
			v.xyz = q;
			v.normal = kaVec3(-1, 0, 0);
			verts.push_back(v);
		}
		// The fifth vertex repeats the first, so the bounds and the index list stay as they were.
		// Only the count changes, from 4 to 5, and that is enough for the sprite deform to report
		// failure.
		if (oddVertex) {
			verts.push_back(verts[0]);
		}
		indexes = {0, 1, 2, 0, 2, 3};
		// The data pointers are taken after the last push_back, since growing a vector can move
		// its storage.
		tri.numVerts = int(verts.size());
		tri.verts = verts.data();
		tri.numIndexes = int(indexes.size());
		tri.indexes = indexes.data();
		tri.bounds.Clear();
		for (const kaDrawVert &v : verts) {
			tri.bounds.AddPoint(v.xyz);
		}
	}
};

class ClassicDeformDomainTest : public LibTest {
protected:
	// What is saved here is put back in TearDown. The view is created before its address goes into
	// tr, and tr holds it as a plain pointer while the fixture keeps ownership.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		vertexCacheScope = std::make_unique<ScopedVertexCache>();
		kaSIMD::InitProcessor("test", true);
		view = std::make_unique<viewDef_s>();
		tr.viewDef = view.get();
		savedFrameCount = tr.frameCount;
		savedBackEndFrameCount = backEnd.frameCount;
		// The frame token comes out one above this count, so 41 gives the 42 that the tests
		// compare with. Both counters get the same value so that the front end and back end tokens
		// agree.
		tr.frameCount = backEnd.frameCount = 41;
	}
	void TearDown() override {
		// The view is destroyed along with the fixture, after this method, so the global must let
		// go of it first.
		tr.viewDef = nullptr;
		tr.frameCount = savedFrameCount;
		backEnd.frameCount = savedBackEndFrameCount;
		R_ShutdownFrameData();
		vertexCacheScope.reset();
		renderSystem = savedRenderSystem;
	}

	// The returned surface still points at the quad, the material and the fixture's entity and
	// registers, so all of them must outlive it. A deform may have replaced triangles; after a
	// failed or skipped one it is still quad.tri.
	drawSurf_s Finalized(Quad &quad, const DeformMaterial &material) {
		drawSurf_s surf;
		surf.triangles = &quad.tri;
		surf.entity = &entity;
		surf.surfMaterial = &material.material;
		surf.registers = registers;
		R_FinalizeDrawSurf(&surf);
		return surf;
	}

	ScopedConsoleSystems console;
	std::unique_ptr<ScopedVertexCache> vertexCacheScope;
	kaRenderSystem *savedRenderSystem = nullptr;
	int savedFrameCount = 0, savedBackEndFrameCount = 0;
	// Tests move request.origin to choose which side of the quad is seen: x = 0 is in front of it,
	// x = 200 is behind it.
	std::unique_ptr<viewDef_s> view;
	viewEntity_s entity;
	// The instance records read registers 1 to 4 as the colour.
	float registers[8] = {4.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};

// Covers the outcomes in turn: a completed sprite in detail, the same with client indexes, then a
// table of the outcomes that leave nothing new to draw.
TEST_F(ClassicDeformDomainTest, TheRealDeformsLeaveTheRecordTheirOutcomeProves) {
	ScopedCVar gate(r_rendererSharedDeform, "1");
	ScopedCVar indexBuffers(r_useIndexBuffers, "1");
	DeformMaterial sprite("deforms/sprite", DFRM_SPRITE);
	DeformMaterial flare("deforms/flare", DFRM_FLARE);
	// The raw deform values 8 and 9 are the ones the domain names particle and particle2. Both end
	// as unsupported in the table below.
	DeformMaterial particle("deforms/particle", 8);
	DeformMaterial particle2("deforms/particle2", 9);
	const uint64_t token = R_ClassicDeformDomain_CurrentFrameToken();
	ASSERT_EQ(token, 42u);
	ASSERT_EQ(R_ClassicDeformDomain_BackEndFrameToken(), token);

	Quad a;
	drawSurf_s done = Finalized(a, sprite);
	const classicDeformRecord_s &r = done.deformRecord;
	EXPECT_STREQ(ClassicDeformOutcome_Name(r.outcome), "completed");
	EXPECT_EQ(r.kind, CDK_SPRITE);
	EXPECT_TRUE(R_ClassicDeformDomain_HasCompletedOutput(r));
	EXPECT_FALSE(R_ClassicDeformDomain_IsFailClosed(r));
	EXPECT_TRUE(R_ClassicDeformDomain_RecordMatchesDrawSurf(r, &done, token));
	EXPECT_EQ(r.result.lifetime, CDL_FRAME_TEMP);
	EXPECT_TRUE(r.result.hasIndexCache);
	// The next frame's consumers must not take it.
	EXPECT_FALSE(R_ClassicDeformDomain_RecordFreshForFrame(r, token + 1));
	EXPECT_FALSE(R_ClassicDeformDomain_ValidateRecordForFrame(r, token + 1));
	EXPECT_FALSE(R_ClassicDeformDomain_RecordMatchesDrawSurf(r, &done, token + 1));

	// A byte of the result material's hash, or the material itself, breaks the seal; the frame
	// token or a buffer object leave the meaning but not the provenance.
	classicDeformRecord_s hashByte = r;
	// Each altered copy keeps the stored semantic hash and the validated flag, so ValidateRecord
	// has to find the change itself instead of trusting the flag. This XOR flips a single bit.
	hashByte.resultMaterialHash ^= 0x100;
	classicDeformRecord_s otherMaterial = r;
	otherMaterial.resultMaterial = &flare.material;
	EXPECT_FALSE(R_ClassicDeformDomain_ValidateRecord(hashByte));
	EXPECT_FALSE(R_ClassicDeformDomain_ValidateRecord(otherMaterial));
	classicDeformRecord_s later = r;
	later.frameToken++;
	classicDeformRecord_s buffer = r;
	buffer.result.ambientBuffer++;
	// SameProvenance is stricter than the semantic hash: both copies hash to the value sealed in
	// r, yet neither counts as the same record.
	for (const classicDeformRecord_s *copy : {&later, &buffer}) {
		EXPECT_EQ(R_ClassicDeformDomain_ComputeSemanticHash(*copy), r.semanticHash);
		EXPECT_FALSE(R_ClassicDeformDomain_SameProvenance(r, *copy));
	}
	EXPECT_TRUE(R_ClassicDeformDomain_SameProvenance(r, r));

	{
		// This overrides the outer setting for the block only. The result then has its indexes in
		// client memory with no index cache entry, and that still counts as completed output.
		ScopedCVar clientIndexes(r_useIndexBuffers, "0");
		Quad b;
		drawSurf_s s = Finalized(b, sprite);
		EXPECT_EQ(s.deformRecord.outcome, CDO_COMPLETED);
		EXPECT_FALSE(s.deformRecord.result.hasIndexCache);
		EXPECT_TRUE(s.deformRecord.result.hasIndexes);
		EXPECT_TRUE(R_ClassicDeformDomain_HasCompletedOutput(s.deformRecord));
	}

	// Validating and failing closed are separate answers. Failed, skipped and unsupported records
	// are well formed and still fail closed, while an empty one does not, because drawing nothing
	// is its proper result.
	struct case_t {
		const char *name;
		const DeformMaterial *material;
		bool odd, behind, skip;
		const char *outcome;
		bool validates, failClosed;
	} cases[] = {
	    {"flare from behind", &flare, false, true, false, "empty", true, false},
	    {"odd sprite", &sprite, true, false, false, "failed", true, true},
	    {"skipped", &sprite, false, false, true, "skipped", true, true},
	    {"particle", &particle, false, false, false, "unsupported", true, true},
	    {"particle2", &particle2, false, false, false, "unsupported", true, true},
	};
	for (const case_t &c : cases) {
		SCOPED_TRACE(c.name);
		// The origin is set for every case, so the flare's view from behind does not carry over
		// into the cases after it. The quad lies at x = 100 and faces -x, hence 0 and 200.
		view->request.origin = c.behind ? kaVec3(200, 0, 0) : kaVec3(0, 0, 0);
		ScopedCVar skip(r_skipDeforms, c.skip ? "1" : "0");
		Quad q(c.odd);
		drawSurf_s s = Finalized(q, *c.material);
		EXPECT_STREQ(ClassicDeformOutcome_Name(s.deformRecord.outcome), c.outcome);
		EXPECT_EQ(R_ClassicDeformDomain_ValidateRecord(s.deformRecord), c.validates);
		EXPECT_EQ(R_ClassicDeformDomain_IsFailClosed(s.deformRecord), c.failClosed);
		if (c.odd || c.skip) {
			EXPECT_EQ(s.triangles, &q.tri); // the geometry stays
		}
		if (c.behind) {
			EXPECT_TRUE(R_ClassicDeformDomain_HasEmptyOutput(s.deformRecord));
		}
	}
	EXPECT_STREQ(ClassicDeformKind_Name(R_ClassicDeformDomain_KindForMaterial(&particle.material)), "particle");
	EXPECT_STREQ(ClassicDeformKind_Name(R_ClassicDeformDomain_KindForMaterial(&particle2.material)), "particle2");
}

// The surface is filled by hand instead of through Finalized, so that its record can be dirtied
// first and the begin, deform and end steps can be checked apart.
TEST_F(ClassicDeformDomainTest, WithTheGateOffNoRecordIsFilledAndEveryCheckDeclines) {
	ScopedCVar gate(r_rendererSharedDeform, "0");
	DeformMaterial sprite("deforms/sprite", DFRM_SPRITE);
	Quad q;
	drawSurf_s s;
	s.triangles = &q.tri;
	s.entity = &entity;
	s.surfMaterial = &sprite.material;
	s.registers = registers;
	// A non-zero pattern makes the clearing visible. Without it, a begin step that did nothing
	// could pass on memory that happened to be zero.
	std::memset(&s.deformRecord, 0x5a, sizeof(s.deformRecord));
	R_ClassicDeformDomain_BeginDrawSurf(&s);
	classicDeformRecord_s zero;
	std::memset(&zero, 0, sizeof(zero));
	// The comparison is by bytes and covers any padding, so the begin step has to clear the whole
	// record and not just assign its fields.
	EXPECT_EQ(std::memcmp(&s.deformRecord, &zero, sizeof(zero)), 0);
	R_DeformDrawSurf(&s);
	R_ClassicDeformDomain_EndDrawSurf(&s);
	EXPECT_EQ(std::memcmp(&s.deformRecord, &zero, sizeof(zero)), 0);
	const classicDeformRecord_s &r = s.deformRecord;
	const uint64_t token = R_ClassicDeformDomain_CurrentFrameToken();
	EXPECT_FALSE(R_ClassicDeformDomain_ValidateRecord(r));
	EXPECT_FALSE(R_ClassicDeformDomain_RecordFreshForFrame(r, token));
	EXPECT_FALSE(R_ClassicDeformDomain_ValidateRecordForFrame(r, token));
	EXPECT_FALSE(R_ClassicDeformDomain_RecordMatchesDrawSurf(r, &s, token));
	// A zero record does not even match itself, unlike a sealed one, so two empty records can
	// never be taken for the same deform.
	EXPECT_FALSE(R_ClassicDeformDomain_SameProvenance(r, r));
	EXPECT_FALSE(R_ClassicDeformDomain_HasCompletedOutput(r));
	EXPECT_FALSE(R_ClassicDeformDomain_HasEmptyOutput(r));
	// This is the one check that answers yes: with no record there is no proof of a result, and
	// the consumer has to decline.
	EXPECT_TRUE(R_ClassicDeformDomain_IsFailClosed(r));
}

TEST_F(ClassicDeformDomainTest, TheSelfTestPasses) {
	EXPECT_TRUE(RendererClassicDeformDomain_RunSelfTest());
}

// A cache entry's offset is signed: a negative one must make the capture invalid, not pass as a
// large unsigned offset; a missing entry keeps the all-ones markers.
TEST_F(ClassicDeformDomainTest, ANegativeCacheOffsetMakesTheCaptureInvalid) {
	Quad q;
	vertCache_s entry;
	entry.bufferName = 5;
	entry.size = 256;
	entry.state = VCS_TEMPORARY;
	q.tri.vertexCacheEntry = &entry;
	// One state is reused for all the captures, so each capture has to write every field checked
	// here and leave nothing behind from the case before.
	classicDeformGeometryState_s s;
	const struct {
		int32_t offset;
		bool valid;
	} cases[] = {{0, true}, {4096, true}, {-64, false}, {INT32_MIN, false}};
	for (const auto &c : cases) {
		entry.offset = c.offset;
		R_ClassicDeformDomain_CaptureGeometryState(&q.tri, s);
		EXPECT_EQ(s.valid, c.valid) << c.offset;
		// The offset keeps its bit pattern even when the capture is invalid: -64 is stored as
		// 0xFFFFFFC0 and INT32_MIN as 0x80000000. Only the valid flag tells it from a real large
		// offset.
		EXPECT_EQ(s.ambientOffset, uint32_t(c.offset)) << c.offset;
		EXPECT_EQ(s.lifetime, CDL_FRAME_TEMP);
	}
	EXPECT_EQ(s.indexOffset, 0xFFFFFFFFu);
	EXPECT_EQ(s.indexTag, 0xFFFFFFFFu);
	EXPECT_FALSE(s.hasIndexCache);
}

// ---- Against the oracle ----

// Raw surfaces with entries, kept alive while their captures are compared.
struct RawSurface {
	// Once filled, tri points at amb, idx and mem of this same object, so a filled surface must
	// not be copied or moved: the copy would refer back to the old one.
	srfTriangles_s tri = {};
	vertCache_s amb, idx;
	// These flags must agree with tri. hasTri decides whether the capture gets a pointer at all,
	// and the other two mirror whether the cache entry pointers are set, because the JSON dump
	// goes by the flags.
	bool hasTri = false, hasAmb = false, hasIdx = false;
	// Only the address is used, to make a pointer non-null. Four bytes are far fewer than the
	// vertex and index counts claim, so nothing may read through the pointers made from it.
	char mem[4];
	int id = 0;
};

// Expects a freshly built surface: when no triangles are drawn it returns at once and leaves the
// other fields at their defaults. Every pick advances the shared generator, so adding or removing
// one changes all the cases that follow.
void Randomize(std::mt19937 &rng, RawSurface &s, int id) {
	auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
	s.id = id;
	s.hasTri = pick(12) != 0;
	if (!s.hasTri) {
		return;
	}
	static const int counts[] = {0, 4, 6, 16, 54, -1};
	// pick(5) never reaches the -1 in the table; negative vertex counts come from the subtraction
	// instead. One time in twenty 4 turns into -4 and 0 into -8, while 16 turns into a still
	// positive 8. The index count can draw the -1 directly.
	s.tri.numVerts = counts[pick(5)] - (pick(20) == 0 ? 8 : 0);
	s.tri.numIndexes = counts[pick(6)];
	s.tri.verts = pick(3) != 0 ? reinterpret_cast<kaDrawVert *>(s.mem) : nullptr;
	s.tri.indexes = pick(3) != 0 ? reinterpret_cast<glIndex_t *>(s.mem) : nullptr;
	s.tri.packedMeshRef = pick(6) == 0 ? s.mem : nullptr;
	s.tri.deformedCopy = pick(6) == 0;
	static const int tags[] = {1, 3, 3, 0};
	// At the 64 bytes a vertex and 4 bytes an index that Plausible uses, 256 and 1024 fit 4 and 16
	// vertices, and 24 and 216 fit 6 and 54 indexes. Zero and -4 are there to be refused or passed
	// over as the model says.
	static const int sizes[] = {256, 1024, 64, 0, -4, 24, 216};
	static const int offsets[] = {0, 64, 4096, -64};
	for (int e = 0; e < 2; e++) {
		vertCache_s &c = e == 0 ? s.amb : s.idx;
		// The entry's fields are filled whether or not it is present; an absent one is simply not
		// linked into tri, and the dump writes null for it.
		const bool present = pick(3) != 0;
		(e == 0 ? s.hasAmb : s.hasIdx) = present;
		c.bufferName = pick(4) == 0 ? 0 : 1 + pick(5);
		c.clientMemory = pick(2) == 0 ? reinterpret_cast<uint8_t *>(s.mem) : nullptr;
		// The first entry holds vertices and the second indexes. One time in eight the mark is
		// swapped, giving an entry of the wrong type.
		c.isIndex = pick(8) == 0 ? uint8_t(e == 0) : uint8_t(e == 1);
		// Five times in six the offset is forced to zero, so that non-zero offsets, and above all
		// the negative one, do not spoil most of the cases.
		c.offset = offsets[pick(4)] * (pick(6) == 0 ? 1 : 0);
		c.size = sizes[pick(7)];
		c.state = vertCacheState_t(tags[pick(4)]);
		(e == 0 ? s.tri.vertexCacheEntry : s.tri.indexCacheEntry) = present ? &c : nullptr;
	}
}

// A surface without triangles reaches the capture as a null pointer, matching the bare id 0 that
// RawJson writes for it.
const srfTriangles_s *Tri(const RawSurface &s) { return s.hasTri ? &s.tri : nullptr; }

// A client-memory source and what a deform makes of it: frame-temporary vertices (and indexes,
// or client ones), or nothing left to draw, each now and then a little off.
void Plausible(std::mt19937 &rng, RawSurface &src, RawSurface &res) {
	auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
	// The reset comes before any pointer is set. Assigning a surface that was already filled would
	// leave pointers into the temporary.
	src = RawSurface();
	src.hasTri = true;
	src.tri.numVerts = 4;
	src.tri.numIndexes = 6;
	src.tri.verts = reinterpret_cast<kaDrawVert *>(src.mem);
	src.tri.indexes = reinterpret_cast<glIndex_t *>(src.mem);
	res = RawSurface();
	res.hasTri = true;
	res.tri.indexes = reinterpret_cast<glIndex_t *>(res.mem);
	// The empty half: 0, 4 or 8 vertices but no indexes and no cache entries, so there is nothing
	// to draw whatever the vertex count says.
	if (pick(2) == 0) {
		res.tri.numVerts = pick(3) * 4;
		return;
	}
	res.tri.numVerts = 16;
	res.tri.numIndexes = 54;
	res.hasAmb = true;
	res.amb.bufferName = 3;
	// 16 vertices of 64 bytes need 1024. One time in eight the entry has 960, one vertex short.
	res.amb.size = 16 * 64 - (pick(8) == 0 ? 64 : 0);
	res.amb.state = VCS_TEMPORARY;
	res.tri.vertexCacheEntry = &res.amb;
	if (pick(2) == 0) {
		res.hasIdx = true;
		res.idx.bufferName = 4;
		res.idx.isIndex = 1;
		// The same for the indexes: 54 of 4 bytes need 216, and the short entry has 212.
		res.idx.size = 54 * 4 - (pick(8) == 0 ? 4 : 0);
		res.idx.state = vertCacheState_t(pick(8) == 0 ? VCS_STATIC : VCS_TEMPORARY);
		res.tri.indexCacheEntry = &res.idx;
		// With an index cache entry present the client indexes are optional, so half of these
		// results drop them.
		res.tri.indexes = pick(2) == 0 ? nullptr : res.tri.indexes;
	}
}

// Floats travel as their bits, because NaN and infinity have no JSON number and decimal text could
// round. 1.5 becomes 1069547520, which is 0x3FC00000.
uint32_t Bits(float f) {
	uint32_t b;
	std::memcpy(&b, &f, sizeof(b));
	return b;
}

// Pointers are dumped as small ids: the raw surfaces' and entries' own, 0 for none.
struct IdMap {
	std::vector<const void *> seen = {nullptr};
	// An address gets its number the first time it is seen and keeps it. One map has to serve the
	// raw surfaces and the records alike, since equal numbers are what shows that a record points
	// at the surface dumped beside it.
	int Of(const void *p) {
		for (size_t i = 0; i < seen.size(); i++) {
			if (seen[i] == p) {
				return int(i);
			}
		}
		seen.push_back(p);
		return int(seen.size() - 1);
	}
};

std::string RawJson(const RawSurface &s, IdMap &ids) {
	if (!s.hasTri) {
		return "{\"id\":0}";
	}
	// The id is that of the entry inside the surface, the same address that tri is linked to.
	auto entry = [&](bool present, const vertCache_s &c) -> std::string {
		if (!present) {
			return "null";
		}
		char b[256];
		std::snprintf(b, sizeof(b), "{\"id\":%d,\"vbo\":%d,\"mem\":%d,\"ib\":%d,\"offset\":%d,\"size\":%d,\"tag\":%d}",
		              ids.Of(&c), c.bufferName, c.clientMemory != nullptr, c.isIndex, c.offset, c.size, c.state);
		return b;
	};
	char b[256];
	std::snprintf(b, sizeof(b), "{\"id\":%d,\"numVerts\":%d,\"numIndexes\":%d,\"verts\":%d,\"indexes\":%d,\"packed\":%d,"
	              "\"deformedCopy\":%d,",
	              ids.Of(&s.tri), s.tri.numVerts, s.tri.numIndexes, s.tri.verts != nullptr, s.tri.indexes != nullptr,
	              s.tri.packedMeshRef != nullptr, s.tri.deformedCopy ? 1 : 0);
	return std::string(b) + "\"amb\":" + entry(s.hasAmb, s.amb) + ",\"idx\":" + entry(s.hasIdx, s.idx) + "}";
}

// Buffers, offsets and tags are printed unsigned, so the all-ones marker of a missing entry
// appears as 4294967295. snprintf cuts off silently, so a field added here must fit the buffer at
// its widest value or the JSON breaks.
std::string StateJson(const classicDeformGeometryState_s &s, IdMap &ids) {
	char b[640];
	std::snprintf(b, sizeof(b),
	              "{\"geometry\":%d,\"ambientCache\":%d,\"indexCache\":%d,\"numVerts\":%d,\"numIndexes\":%d,"
	              "\"ambientBuffer\":%u,\"indexBuffer\":%u,\"ambientOffset\":%u,\"indexOffset\":%u,\"ambientSize\":%d,"
	              "\"indexSize\":%d,\"ambientTag\":%u,\"indexTag\":%u,\"lifetime\":%d,\"captured\":%d,"
	              "\"hasAmbientCache\":%d,\"hasIndexCache\":%d,\"ambientHasData\":%d,\"indexHasData\":%d,"
	              "\"hasVerts\":%d,\"hasIndexes\":%d,\"hasPrimBatch\":%d,\"valid\":%d}",
	              ids.Of(s.geometry), ids.Of(s.ambientCache), ids.Of(s.indexCache), s.numVerts, s.numIndexes,
	              s.ambientBuffer, s.indexBuffer, s.ambientOffset, s.indexOffset, s.ambientSize, s.indexSize,
	              s.ambientTag, s.indexTag, s.lifetime, s.captured, s.hasAmbientCache, s.hasIndexCache,
	              s.ambientHasData, s.indexHasData, s.hasVerts, s.hasIndexes, s.hasPrimBatch, s.valid);
	return b;
}

// The fixed part ends in a comma and the two geometry states are appended to it. Hashes are
// printed as full 64-bit integers, so the reader must not pass them through a double.
std::string RecordJson(const classicDeformRecord_s &r, IdMap &ids) {
	char b[1024];
	std::snprintf(b, sizeof(b),
	              "{\"role\":%d,\"kind\":%d,\"outcome\":%d,\"sourceMaterial\":%d,\"resultMaterial\":%d,"
	              "\"sourceMaterialIndex\":%d,\"resultMaterialIndex\":%d,\"frameToken\":%llu,"
	              "\"sourceMaterialHash\":%llu,\"resultMaterialHash\":%llu,\"deformDeclHash\":%llu,\"spaceHash\":%llu,"
	              "\"registerCount\":%u,\"registerIndexes\":[%d,%d,%d,%d],\"registerValues\":[%u,%u,%u,%u],"
	              "\"flareSize\":%u,\"registersValid\":%d,\"completed\":%d,\"recorded\":%d,\"validated\":%d,"
	              "\"semanticHash\":%llu,",
	              int(r.role), int(r.kind), int(r.outcome), ids.Of(r.sourceMaterial), ids.Of(r.resultMaterial),
	              r.sourceMaterialIndex, r.resultMaterialIndex, (unsigned long long)r.frameToken,
	              (unsigned long long)r.sourceMaterialHash, (unsigned long long)r.resultMaterialHash,
	              (unsigned long long)r.deformDeclHash, (unsigned long long)r.spaceHash, r.registerCount,
	              r.registerIndexes[0], r.registerIndexes[1], r.registerIndexes[2], r.registerIndexes[3],
	              Bits(r.registerValues[0]), Bits(r.registerValues[1]), Bits(r.registerValues[2]),
	              Bits(r.registerValues[3]), Bits(r.flareSize), r.registersValid, r.completed, r.recorded, r.validated,
	              (unsigned long long)r.semanticHash);
	return std::string(b) + "\"source\":" + StateJson(r.source, ids) + ",\"result\":" + StateJson(r.result, ids) + "}";
}

// The order matters. The hash is stored first because validation compares against it, and the flag
// is raised before the call because ValidateRecord refuses a record without it. The flag then
// takes the real answer.
void Seal(classicDeformRecord_s &r) {
	r.semanticHash = R_ClassicDeformDomain_ComputeSemanticHash(r);
	r.validated = true;
	r.validated = R_ClassicDeformDomain_ValidateRecord(r);
}

// A record over two raw surfaces; half the time with the outcome that validates, when one does.
void RandomRecord(std::mt19937 &rng, const RawSurface &src, const RawSurface &res, const kaMaterial *materials,
                  classicDeformRecord_s &r) {
	auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
	// Clears everything first, so that no field or padding holds leftover bytes.
	std::memset(&r, 0, sizeof(r));
	r.role = classicDeformRole_t(pick(10) < 6 ? 1 : pick(7));
	r.kind = classicDeformKind_t(pick(13));
	r.sourceMaterial = &materials[pick(2)];
	// The materials differ in one record out of sixteen: materials[1] is forced one time in eight,
	// and half of those already had it as the source.
	r.resultMaterial = pick(8) == 0 ? &materials[1] : r.sourceMaterial;
	r.sourceMaterialIndex = r.resultMaterialIndex = pick(5) - 1;
	r.sourceMaterialHash = r.resultMaterialHash = R_ClassicDeformDomain_NameHash(pick(2) ? "a" : "b");
	r.deformDeclHash = rng();
	r.spaceHash = (uint64_t(rng()) << 32) | rng();
	r.frameToken = pick(10) == 0 ? 0 : 42;
	R_ClassicDeformDomain_CaptureGeometryState(Tri(src), r.source);
	// Sharing the source's state imitates a deform that left the geometry in place, as the failed
	// and skipped ones do. A result with a vertex entry is always captured for itself.
	if (pick(3) == 0 && !res.hasAmb) {
		r.result = r.source;
	} else {
		R_ClassicDeformDomain_CaptureGeometryState(Tri(res), r.result);
	}
	// The count runs from 0 to 5, one more than the four register slots, so a count that is too
	// large occurs as well.
	r.registerCount = uint32_t(pick(6));
	for (int i = 0; i < 4; i++) {
		r.registerIndexes[i] = pick(5) - 1;
		static const float values[] = {0.0f, 1.5f, -3.0f, NAN, INFINITY};
		// One time in eight the index is 3 or 4, which selects NaN or infinity; otherwise the
		// value is finite.
		r.registerValues[i] = values[pick(8) == 0 ? 3 + pick(2) : pick(3)];
	}
	r.flareSize = pick(3) == 0 ? 8.0f : 0.0f;
	r.registersValid = pick(6) != 0;
	r.completed = pick(4) != 0;
	r.recorded = pick(20) != 0;
	r.outcome = classicDeformOutcome_t(pick(8));
	if (pick(2) == 0) {
		// Inputs a deform would really leave, so that every outcome's checks are reached.
		r.recorded = true;
		r.frameToken = 42;
		r.resultMaterial = r.sourceMaterial;
		r.registersValid = true;
		r.flareSize = r.kind == CDK_FLARE ? 8.0f : 0.0f;
		// A count of 2 gives the indexes 0, 1, -1, -1 and the values 1, 1, 0, 0. A count of 5
		// simply fills all four slots.
		for (uint32_t i = 0; i < 4; i++) {
			r.registerIndexes[i] = i < r.registerCount ? int32_t(i) : -1;
			r.registerValues[i] = i < r.registerCount ? 1.0f : 0.0f;
		}
		// Takes the first outcome that validates with these inputs. When none does, the record
		// keeps outcome 6 and its validated flag stays false.
		for (int o = 0; o <= 6; o++) {
			r.outcome = classicDeformOutcome_t(o);
			Seal(r);
			if (r.validated) {
				break;
			}
		}
	}
	// Needed for the half that skipped the search. For the other half it repeats the last seal
	// with the same answer.
	Seal(r);
}

// One field of a sealed record changed, the seal left as it was.
void Mutate(std::mt19937 &rng, classicDeformRecord_s &r, const kaMaterial *materials) {
	// Not every change has to break the record: the frame token and the buffer object are outside
	// the semantic hash, for example. The model gives the verdict for each case, so nothing is
	// assumed here.
	switch (rng() % 16) {
	case 0: r.role = classicDeformRole_t((r.role + 1) % 7); break;
	case 1: r.kind = classicDeformKind_t((r.kind + 1) % 12); break;
	case 2: r.outcome = classicDeformOutcome_t((r.outcome + 1) % 7); break;
	case 3: r.resultMaterial = r.resultMaterial == &materials[0] ? &materials[1] : &materials[0]; break;
	case 4: r.resultMaterialIndex++; break;
	case 5: r.resultMaterialHash ^= uint64_t(1) << (rng() % 64); break;
	case 6: r.frameToken++; break;
	case 7: r.result.ambientBuffer++; break;
	case 8: r.result.numVerts++; break;
	case 9: r.source.indexTag ^= 2; break;
	// Adding 1 leaves a NaN a NaN and an infinity unchanged, so this mutation can leave the value
	// as it was.
	case 10: r.registerValues[rng() % 4] += 1.0f; break;
	case 11: r.flareSize = r.flareSize == 0.0f ? 1.0f : 0.0f; break;
	case 12: r.completed = !r.completed; break;
	case 13: r.result.valid = !r.result.valid; break;
	case 14: r.spaceHash ^= 1; break;
	default: r.registersValid = !r.registersValid; break;
	}
}

TEST_F(ClassicDeformDomainTest, RecordsMatchTheReferenceModelOnRandomRecordsAndMutations) {
	ScopedTempDir dir("deform-records");
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/deform_record.py";
	// The model proves itself first, so that a mistake in the script is not reported as a mismatch
	// of the records.
	const CommandResult selftest = RunCommand("/usr/bin/python3 " + ShellQuote(script) + " selftest");
	ASSERT_EQ(selftest.status, 0) << selftest.out;
	std::mt19937 rng(154);
	// Raw storage for two materials that are never constructed. They serve as two distinct
	// addresses, so nothing here may look inside them. materialStorage frees the array under the
	// char type it was allocated with.
	const kaMaterial *materials = reinterpret_cast<const kaMaterial *>(new char[2 * sizeof(kaMaterial)]);
	std::unique_ptr<const char[]> materialStorage(reinterpret_cast<const char *>(materials));
	IdMap ids;
	// Numbered before anything else, so the materials are always ids 1 and 2.
	ids.Of(&materials[0]);
	ids.Of(&materials[1]);

	struct case_t {
		RawSurface src, res;
		classicDeformRecord_s rec;
	};
	// A deque does not move its elements when it grows at the end. The surfaces point into
	// themselves, so a growing vector would leave those pointers dangling.
	std::deque<case_t> cases;
	// Every combination of entry tags and marks, for the lifetime order.
	for (int combo = 0; combo < 9 * 16; combo++) {
		case_t &c = cases.emplace_back();
		c.src.hasTri = true;
		c.src.tri.numVerts = 4;
		// Three choices for each entry times sixteen sets of marks make 144 cases. Combo 23 gives
		// ambTag 2, idxTag 1 and flags 2: both entries present, in states 3 and 1, and only
		// packedMeshRef set.
		const int ambTag = combo % 3, idxTag = (combo / 3) % 3, flags = combo / 9;
		c.src.hasAmb = ambTag != 0;
		c.src.hasIdx = idxTag != 0;
		c.src.amb.bufferName = c.src.idx.bufferName = 1;
		c.src.amb.size = c.src.idx.size = 256;
		c.src.idx.isIndex = 1;
		c.src.amb.state = vertCacheState_t(ambTag == 2 ? 3 : 1);
		c.src.idx.state = vertCacheState_t(idxTag == 2 ? 3 : 1);
		c.src.tri.vertexCacheEntry = c.src.hasAmb ? &c.src.amb : nullptr;
		c.src.tri.indexCacheEntry = c.src.hasIdx ? &c.src.idx : nullptr;
		c.src.tri.deformedCopy = (flags & 1) != 0;
		c.src.tri.packedMeshRef = (flags & 2) ? c.src.mem : nullptr;
		c.src.tri.verts = (flags & 4) ? reinterpret_cast<kaDrawVert *>(c.src.mem) : nullptr;
		c.src.tri.indexes = (flags & 8) ? reinterpret_cast<glIndex_t *>(c.src.mem) : nullptr;
		RandomRecord(rng, c.src, c.res, materials, c.rec);
	}
	for (int i = 0; i < 5000; i++) {
		case_t &c = cases.emplace_back();
		Randomize(rng, c.src, 0);
		Randomize(rng, c.res, 0);
		// Every third case has its random surfaces replaced by a plausible pair. Odd cases are
		// mutated afterwards, so case 3 is plausible and changed while case 6 is plausible and
		// left sealed.
		if (i % 3 == 0) {
			Plausible(rng, c.src, c.res);
		}
		RandomRecord(rng, c.src, c.res, materials, c.rec);
		if (i % 2 == 1) {
			// A sealed record of its own, then one field changed.
			Mutate(rng, c.rec, materials);
		}
	}

	const std::string in = dir.Path() + "/records.json", out = dir.Path() + "/expected.txt";
	std::string json = "[";
	for (size_t i = 0; i < cases.size(); i++) {
		const case_t &c = cases[i];
		json += (i ? ",\n" : "") + std::string("{\"src\":") + RawJson(c.src, ids) + ",\"res\":" + RawJson(c.res, ids) +
		        ",\"rec\":" + RecordJson(c.rec, ids) + "}";
	}
	json += "]\n";
	FILE *f = std::fopen(in.c_str(), "w");
	ASSERT_NE(f, nullptr);
	std::fwrite(json.data(), 1, json.size(), f);
	std::fclose(f);
	const CommandResult run = RunCommand("/usr/bin/python3 " + ShellQuote(script) + " check " + ShellQuote(in) + " " +
	                                     ShellQuote(out));
	ASSERT_EQ(run.status, 0) << run.out;

	f = std::fopen(out.c_str(), "r");
	ASSERT_NE(f, nullptr);
	// lifetimes is indexed by the captured lifetime, so its size has to cover every value of that
	// enum; the loop at the end also demands that each slot was hit.
	int validCount = 0, completedCount = 0, emptyCount = 0, lifetimes[5] = {};
	for (size_t i = 0; i < cases.size(); i++) {
		unsigned long long capS, capR, srcHash, resHash, sem;
		int lifeS, lifeR, validS, validR, completedProof, emptyProof, valid;
		// The twelve values must be read in the order the script writes them. A short or malformed
		// line stops the test here, before the cases fall out of step with the lines.
		ASSERT_EQ(std::fscanf(f, "%llu %llu %d %d %d %d %llu %llu %llu %d %d %d", &capS, &capR, &lifeS, &lifeR, &validS,
		                      &validR, &srcHash, &resHash, &sem, &completedProof, &emptyProof, &valid),
		          12)
			<< i;
		const case_t &c = cases[i];
		SCOPED_TRACE("case " + std::to_string(i));
		// Captured again from the raw surfaces, because the states inside the record may have been
		// mutated or, for the result, taken from the source. That is why the model gives separate
		// hashes for both.
		classicDeformGeometryState_s s, r;
		R_ClassicDeformDomain_CaptureGeometryState(Tri(c.src), s);
		R_ClassicDeformDomain_CaptureGeometryState(Tri(c.res), r);
		EXPECT_EQ(R_ClassicDeformDomain_HashGeometryState(s), capS);
		EXPECT_EQ(R_ClassicDeformDomain_HashGeometryState(r), capR);
		EXPECT_EQ(int(s.lifetime), lifeS);
		EXPECT_EQ(int(r.lifetime), lifeR);
		EXPECT_EQ(int(s.valid), validS);
		EXPECT_EQ(int(r.valid), validR);
		EXPECT_EQ(R_ClassicDeformDomain_HashGeometryState(c.rec.source), srcHash);
		EXPECT_EQ(R_ClassicDeformDomain_HashGeometryState(c.rec.result), resHash);
		EXPECT_EQ(R_ClassicDeformDomain_ComputeSemanticHash(c.rec), sem);
		// The model's verdict leaves the validated flag out, so the flag is forced on to compare
		// the rest. The last check of the case uses the record as it is and shows that the flag is
		// required as well.
		classicDeformRecord_s asValidated = c.rec;
		asValidated.validated = true;
		EXPECT_EQ(R_ClassicDeformDomain_ValidateRecord(asValidated), valid != 0);
		EXPECT_EQ(R_ClassicDeformDomain_HasCompletedOutput(asValidated),
		          valid != 0 && completedProof != 0 && c.rec.outcome == CDO_COMPLETED);
		EXPECT_EQ(R_ClassicDeformDomain_HasEmptyOutput(asValidated),
		          valid != 0 && emptyProof != 0 && c.rec.outcome == CDO_EMPTY);
		EXPECT_EQ(R_ClassicDeformDomain_ValidateRecord(c.rec), c.rec.validated && valid != 0);
		validCount += valid;
		completedCount += valid && c.rec.outcome == CDO_COMPLETED;
		emptyCount += valid && c.rec.outcome == CDO_EMPTY;
		lifetimes[s.lifetime]++;
		// Stops at the first case that differs instead of repeating the same fault for thousands
		// of records.
		if (HasFailure()) {
			break;
		}
	}
	std::fclose(f);
	// The random records reach every outcome that validates, and every lifetime.
	EXPECT_GT(validCount, 200);
	EXPECT_GT(completedCount, 0);
	EXPECT_GT(emptyCount, 0);
	for (int n : lifetimes) {
		EXPECT_GT(n, 0);
	}
}

// ---- Scene packets and frame copies ----

TEST_F(ClassicDeformDomainTest, ThePacketSlotCountsEachGeometryRecordsDeformAndAFrameCopyRebases) {
	ScopedCVar gate(r_rendererSharedDeform, "1");
	DeformMaterial plain("deforms/plain", 0);
	DeformMaterial sprite("deforms/sprite", DFRM_SPRITE);
	DeformMaterial flare("deforms/flare", DFRM_FLARE);
	// The third quad has five vertices, which makes its sprite fail. Each surface gets its own
	// quad, since the records name their source geometry.
	Quad q1, q2, q3(true), q4;
	drawSurf_s none = Finalized(q1, plain);
	drawSurf_s completed = Finalized(q2, sprite);
	drawSurf_s failed = Finalized(q3, sprite);
	// Only the flare is seen from behind, which leaves it empty; the origin is put back before the
	// packets are built.
	view->request.origin = kaVec3(200, 0, 0);
	drawSurf_s empty = Finalized(q4, flare);
	view->request.origin = kaVec3(0, 0, 0);

	kaScenePacketFrame frame;
	// The slot is opened before any packet is added. Adding the four packets is what brings its
	// counts up; the test does not record them itself.
	R_ClassicDeformDomain_BeginPacketFrame(0);
	frame.AddPass(RPC_AMBIENT, true, false);
	for (const drawSurf_s *s : {&none, &completed, &failed, &empty}) {
		ASSERT_TRUE(frame.AddDrawPacket(s, RPC_AMBIENT, 0, 0));
	}
	// A reference to the live slot, so the later checks see new records without fetching it again.
	const classicDeformPacketStats_s &stats = *R_ClassicDeformDomain_Stats();
	EXPECT_EQ(stats.frameToken, 42u);
	EXPECT_TRUE(stats.head.prepared);
	EXPECT_TRUE(stats.head.valid);
	EXPECT_FALSE(stats.head.overflow);
	EXPECT_EQ(stats.records, 4);
	// A surface whose material has no deform still carries a valid record and is counted.
	EXPECT_EQ(stats.none, 1);
	EXPECT_EQ(stats.completed, 1);
	EXPECT_EQ(stats.failed, 1);
	EXPECT_EQ(stats.empty, 1);
	EXPECT_EQ(stats.invalid, 0);
	ASSERT_EQ(frame.NumGeometryRecords(), 4);
	// The packets carry the front end's sealed records.
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(frame.DrawPacket(i).deformProvenanceMatches, 1) << i;
		EXPECT_TRUE(frame.GeometryRecord(i).deformRecordValid) << i;
	}
	EXPECT_EQ(frame.GeometryRecord(1).deformRecord.semanticHash, completed.deformRecord.semanticHash);

	// The fold, by the reference model's rule.
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/deform_record.py";
	// Each record adds one argument, in packet order and with a leading space, so the string can
	// follow the word fold directly.
	std::string args;
	for (int i = 0; i < 4; i++) {
		const classicDeformRecord_s &d = frame.GeometryRecord(i).deformRecord;
		args += " 1," + std::to_string(int(d.role)) + "," + std::to_string(int(d.outcome)) + "," +
		        std::to_string((unsigned long long)d.semanticHash);
	}
	const CommandResult fold = RunCommand("/usr/bin/python3 " + ShellQuote(script) + " fold" + args);
	ASSERT_EQ(fold.status, 0) << fold.out;
	EXPECT_EQ(std::stoull(fold.out), stats.hash);

	// A record of the next frame restarts the slot (the token is not part of the seal); a broken
	// one is still counted, as invalid.
	classicDeformRecord_s next = completed.deformRecord;
	// Token 43 differs from the slot's 42, so the count falls from 4 back to 1 instead of rising
	// to 5.
	next.frameToken++;
	R_ClassicDeformDomain_RecordPacket(next);
	EXPECT_EQ(stats.frameToken, 43u);
	EXPECT_EQ(stats.records, 1);
	EXPECT_EQ(stats.completed, 1);
	// The seal is kept while the hash under it changes. The token is still 43, so the slot is not
	// restarted: two records, one of them invalid, and the slot as a whole no longer valid.
	next.resultMaterialHash ^= 1;
	R_ClassicDeformDomain_RecordPacket(next);
	EXPECT_EQ(stats.records, 2);
	EXPECT_EQ(stats.invalid, 1);
	EXPECT_FALSE(stats.head.valid);
}

// Through the frame snapshot: a deformed pair's two surfaces are copied and its record follows them
// and still validates. The result's state is the same; the source's is not, since the snapshot
// holds its copy in frame-temporary memory, so the semantic hash is recomputed, not kept.
TEST_F(ClassicDeformDomainTest, TheFrameSnapshotRebasesADeformedPairsRecordOntoItsCopies) {
	ScopedCVar gate(r_rendererSharedDeform, "1");
	DeformMaterial sprite("deforms/sprite", DFRM_SPRITE);
	Quad q;
	drawSurf_s s = Finalized(q, sprite);
	ASSERT_TRUE(R_ClassicDeformDomain_HasCompletedOutput(s.deformRecord));
	const srfTriangles_s *result = s.triangles;
	// Kept by value, because the snapshot rewrites the record inside s.
	const classicDeformGeometryState_s sealedResult = s.deformRecord.result;
	// Describes the pair by hand: the source geometry and both deformed marks, which the snapshot
	// needs to treat the two surfaces as belonging together.
	s.preDeformTriangles = &q.tri;
	s.deformedPair[0] = s.deformedPair[1] = true;
	// The list holds const pointers, yet the snapshot redirects s itself, and the checks below
	// read the result from it.
	const drawSurf_s *list[1] = {&s};
	view->surfaces = list;
	view->surfaceCount = 1;
	R_SnapshotRenderViewInternal(view.get());
	ASSERT_NE(s.triangles, result);
	ASSERT_NE(s.preDeformTriangles, &q.tri);
	EXPECT_EQ(s.deformRecord.result.geometry, s.triangles);
	EXPECT_EQ(s.deformRecord.source.geometry, s.preDeformTriangles);
	EXPECT_TRUE(R_ClassicDeformDomain_ValidateRecord(s.deformRecord));
	EXPECT_TRUE(R_ClassicDeformDomain_HasCompletedOutput(s.deformRecord));
	// The geometry address has changed and the hash has not, so the address is no part of the
	// state's hash.
	EXPECT_EQ(R_ClassicDeformDomain_HashGeometryState(s.deformRecord.result),
	          R_ClassicDeformDomain_HashGeometryState(sealedResult));
	EXPECT_EQ(s.deformRecord.semanticHash, R_ClassicDeformDomain_ComputeSemanticHash(s.deformRecord));
	// The list is local to this test and the view outlives it, so the view must not keep the
	// pointer.
	view->surfaces = nullptr;
	view->surfaceCount = 0;
	// The snapshot gave the source a vertex cache of its own before copying it.
	R_GeoFreeVertexCaches(&q.tri);
}

// Rebases by hand, without the snapshot. The source copy keeps its client memory form here, so the
// semantic hash stays equal to the original's, unlike in the test above.
TEST_F(ClassicDeformDomainTest, AFrameCopysRebasedRecordValidatesAndKeepsItsMeaning) {
	ScopedCVar gate(r_rendererSharedDeform, "1");
	ScopedCVar indexBuffers(r_useIndexBuffers, "1");
	DeformMaterial sprite("deforms/sprite", DFRM_SPRITE);
	Quad q;
	drawSurf_s s = Finalized(q, sprite);
	ASSERT_TRUE(R_ClassicDeformDomain_HasCompletedOutput(s.deformRecord));
	// The snapshot's copies of both surfaces and of the result's cache entries.
	srfTriangles_s sourceCopy = q.tri;
	srfTriangles_s resultCopy = *s.triangles;
	ASSERT_NE(resultCopy.vertexCacheEntry, nullptr);
	ASSERT_NE(resultCopy.indexCacheEntry, nullptr);
	vertCache_s ambientCopy = *resultCopy.vertexCacheEntry;
	vertCache_s indexCopy = *resultCopy.indexCacheEntry;
	// The copied surface must use the copied entries. Otherwise it would still name the original's
	// entries, and the rebase would not be tested on them.
	resultCopy.vertexCacheEntry = &ambientCopy;
	resultCopy.indexCacheEntry = &indexCopy;
	classicDeformRecord_s copy = s.deformRecord;
	R_ClassicDeformDomain_RebaseFrameCopy(copy, &sourceCopy, &resultCopy);
	EXPECT_TRUE(R_ClassicDeformDomain_ValidateRecord(copy));
	EXPECT_TRUE(R_ClassicDeformDomain_HasCompletedOutput(copy));
	EXPECT_EQ(copy.semanticHash, s.deformRecord.semanticHash);
	EXPECT_EQ(copy.result.geometry, &resultCopy);
	EXPECT_EQ(copy.source.geometry, &sourceCopy);
	// The original no longer matches the copy's geometry; the copy's surface does.
	drawSurf_s copied = s;
	copied.triangles = &resultCopy;
	copied.deformRecord = copy;
	EXPECT_TRUE(R_ClassicDeformDomain_RecordMatchesDrawSurf(copy, &copied, 42));
	EXPECT_FALSE(R_ClassicDeformDomain_RecordMatchesDrawSurf(s.deformRecord, &copied, 42));
	// An unvalidated record is left alone.
	classicDeformRecord_s unsealed = s.deformRecord;
	unsealed.validated = false;
	const classicDeformRecord_s before = unsealed;
	// A rebase must not turn an unvalidated record into a valid one by sealing it again.
	R_ClassicDeformDomain_RebaseFrameCopy(unsealed, &sourceCopy, &resultCopy);
	EXPECT_EQ(std::memcmp(&unsealed, &before, sizeof(before)), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
