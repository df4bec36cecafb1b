// Particle bodies, their spawn domains and envelopes, read from text as the declarations read them;
// the spawn functions, envelopes and bound estimates against spawn_reference.py from the same seed.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionModelManager.h"
#include "effects/DeclEffect.h"
#include "effects/GameServices.h"
#include "effects/ParticleTemplate.h"
#include "engine/common/GameModule.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "lib/math/Angles.h"
#include "lib/math/Random.h"
#include "lib/text/Parser.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/ModelManager.h"
#include "support/DeclFixture.h"
#include "support/FakeRenderModels.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a predefined macro, Clang through __has_feature. Both
// paths set the same name, which later leaves out the heap count that glibc's allocator has to
// supply.
#define VELMOR_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature call sits in an #if of its own, since a preprocessor without that operator
// could not parse it on the same line as the defined() check.
#define VELMOR_TEST_UNDER_ASAN 1
#endif
#endif

namespace VELMOR_FILE_SCOPE {

namespace {

// The game module's gravity, which the furthest-distance estimate reads by name.
kaCVar effectsGravity("g_gravity", "0", CVAR_FLOAT, "gravity the particle bounds read");

// The path is built from a compile-time directory, so the tests do not depend on the working
// directory they are started from.
std::string Script() {
	return std::string(VELMOR_FIXTURES_DIR) + "/effects/spawn_reference.py";
}

// The reference's output lines for one command.
std::vector<std::string> ScriptLines(const std::vector<std::string> &args) {
	// A failing script is recorded with EXPECT and the lines read so far are still returned. The
	// callers therefore check the line count before they index into the result.
	const CommandResult r = RunPythonFile(Script(), args);
	EXPECT_EQ(r.status, 0) << r.out;
	std::vector<std::string> lines;
	std::istringstream in(r.out);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	return lines;
}

// A file that cannot be opened gives an empty string and no failure here; the trouble shows later,
// in the tests that look up a table.
std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// A model of one surface: two triangles over a quad, as spawn_reference.py holds it; or none.
class QuadModel : public FakeRenderModelBase {
public:
	// The triangle record points into this object's own vertex and index arrays, and the surface
	// points at the triangle record. A copied QuadModel would still refer to the arrays of the one
	// it was copied from, so the models are built in place and handed out by address.
	explicit QuadModel(int surfaces) : surfaces(surfaces) {
		const float corners[4][3] = {{-4, -2, 1}, {6, -2, 1}, {6, 3, 7}, {-4, 3, 7}};
		for (int i = 0; i < 4; i++) {
			verts[i].xyz.Set(corners[i][0], corners[i][1], corners[i][2]);
		}
		// Both triangles share the diagonal from corner 0 to corner 2. The order matters to the
		// comparison with the reference, because a random draw that picks a triangle has to pick
		// the same one on both sides.
		const glIndex_t order[6] = {0, 1, 2, 0, 2, 3};
		for (int i = 0; i < 6; i++) {
			indexes[i] = order[i];
		}
		// The bounds are written out by hand and must be kept equal to the extremes of the corners
		// above.
		tri.bounds = kaBounds(kaVec3(-4, -2, 1), kaVec3(6, 3, 7));
		tri.numVerts = 4;
		tri.verts = verts;
		tri.numIndexes = 6;
		tri.indexes = indexes;
		surface.id = 0;
		surface.shader = nullptr;
		surface.geometry = &tri;
	}
	int NumSurfaces() const override { return surfaces; }
	// Past the surface count the answer is null, so the model built with 0 surfaces has none to
	// give, although its geometry is filled in like the other's.
	const modelSurface_s *Surface(int index) const override { return index < surfaces ? &surface : nullptr; }

	int surfaces;
	kaDrawVert verts[4] = {};
	glIndex_t indexes[6] = {};
	srfTriangles_s tri = {};
	modelSurface_s surface = {};
};

// "quad" has a surface, everything else is a model without any.
class QuadModels : public FakeRenderModelManagerBase {
public:
	kaRenderModel *FindModel(const char *name) override {
		// Each requested name is kept in order, which lets a test see that a second lookup
		// followed the first, as with the fallback to "_default".
		found.push_back(name);
		return std::string(name) == "quad" ? &quad : &empty;
	}
	QuadModel quad{1};
	QuadModel empty{0};
	std::vector<std::string> found;
};

// Owns one parsed template and releases its blocks when it goes out of scope. It is passed around
// by unique_ptr, so the template is not copied by value and Purge does not run on two holders of
// the same blocks.
struct ParsedParticle {
	~ParsedParticle() { t.Purge(); }
	moParticleTemplate t;
	bool ok = false;
};

class ParticleTemplateTest : public DeclFixture {
protected:
	// Puts the table text in place before the declaration manager starts, then swaps the global
	// model manager for the fake one. The warnings are cleared last, so a test sees only those
	// that its own parsing raised.
	void SetUp() override {
		DeclFixture::SetUp();
		kaCVar::RegisterStaticVars();
		Put("tables/demo.tbl", ReadAll(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/tables/demo.tbl"));
		declManagerLocal.Init();
		// The game module registers the folder in the programs.
		declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
		savedModels = renderModelManager;
		renderModelManager = &models;
		// The random seed is a global that several tests overwrite. It is saved here and put back
		// in TearDown, so the order of the tests does not change their draws.
		savedSeed = moRandom::mSeed;
		Common().Clear();
	}
	void TearDown() override {
		// The globals go back before the base fixture shuts down, so the base teardown meets the
		// real model manager and not the fake, which dies with this object.
		moRandom::mSeed = savedSeed;
		renderModelManager = savedModels;
		DeclFixture::TearDown();
	}

	// Runs the steps a declaration needs, in order: Init, then the kind, then the component counts
	// that depend on the kind, and only then the body. The file name given to the parser is the
	// one that the warnings quote. The body must bring its own outer braces.
	std::unique_ptr<ParsedParticle> Parse(int kind, const std::string &body) {
		auto p = std::make_unique<ParsedParticle>();
		kaParser parser(DECL_LEXER_FLAGS);
		parser.LoadMemory(body.c_str(), static_cast<int>(body.size()), "effects/test.fx");
		p->t.Init();
		p->t.SetType(kind);
		p->t.SetParameterCounts();
		p->ok = p->t.Parse(nullptr, &parser);
		return p;
	}

	// The last argument is false, and the caller checks the result against null before using it.
	const kaDeclTable *Table(const char *name) {
		return static_cast<const kaDeclTable *>(declManagerLocal.FindType(DECL_TABLE, name, false));
	}

	// Matches part of any warning raised since the last Clear, so a test that parses twice must
	// clear in between or it may find the older text.
	bool Warned(const std::string &text) {
		for (const std::string &w : Common().warnings) {
			if (w.find(text) != std::string::npos) {
				return true;
			}
		}
		return false;
	}

	QuadModels models;
	kaRenderModelManager *savedModels = nullptr;
	uint32_t savedSeed = 0;
};

// Each row parses one small body and hands the template to a check. The checks are lambdas without
// captures, which is what lets them convert to the plain function pointer in the table.
TEST_F(ParticleTemplateTest, BodyEdgeCases) {
	typedef void (*check_t)(const moParticleTemplate &t);
	const struct {
		int kind;
		const char *body;
		check_t check;
	} cases[] = {
	    {PTYPE_SPRITE, "{ duration 0,100 }",
	     [](const moParticleTemplate &t) { EXPECT_EQ(t.duration, kaVec2(0.002f, 60.0f)); }},
	    {PTYPE_SPRITE, "{ duration 3,1 }", [](const moParticleTemplate &t) { EXPECT_EQ(t.duration, kaVec2(1, 3)); }},
	    {PTYPE_SPRITE, "{ tiling 5000 }",
	     [](const moParticleTemplate &t) {
		     // 5000 is held to the upper limit of 1024. The next row holds 0 to 0.002, so a tiling
		     // of zero never reaches a division.
		     EXPECT_EQ(t.tiling, 1024.0f);
		     EXPECT_NE(t.flags & PTFLAG_TILING, 0u);
	     }},
	    {PTYPE_SPRITE, "{ tiling 0 }", [](const moParticleTemplate &t) { EXPECT_EQ(t.tiling, 0.002f); }},
	    {PTYPE_ELECTRICITY, "{ fork 40 }",
	     [](const moParticleTemplate &t) {
		     // 40 forks are held to 16, and the sizes fit the held number: 17 x 20 = 340 vertices
		     // and 17 x 60 = 1020 indexes, 17 being the 16 forks plus one.
		     EXPECT_EQ(t.electricityInfo->numForks, 16);
		     EXPECT_EQ(t.vertexCount, 340);
		     EXPECT_EQ(t.indexCount, 1020);
		     EXPECT_FALSE(t.electricityInfo->isStatic);
	     }},
	    {PTYPE_SPRITE, "{ trailType burn trailCount 2.5,2.5 }",
	     [](const moParticleTemplate &t) {
		     // A fractional count still gives whole quads: 16 vertices and 24 indexes are four
		     // quads of 4 vertices and 6 indexes.
		     EXPECT_EQ(t.vertexCount, 16);
		     EXPECT_EQ(t.indexCount, 24);
	     }},
	    {PTYPE_SPRITE, "{ trailType burn trailCount 3000, 3000 }",
	     [](const moParticleTemplate &t) {
		     // 3000 quads would already take 12000 vertices. The counts stop at 10000 and 15000,
		     // which is 2500 whole quads, so the two limits stay in step.
		     EXPECT_EQ(t.vertexCount, 10000);
		     EXPECT_EQ(t.indexCount, 15000);
	     }},
	    {PTYPE_SPRITE, "{ motion { tint { envelope linear } } }",
	     [](const moParticleTemplate &t) { EXPECT_EQ(t.tintEnvelope, &moParticleTemplate::sDefaultEnvelope); }},
	    {PTYPE_SPRITE, "{ motion { tint { envelope linear rate 2,2,2 } } }",
	     [](const moParticleTemplate &t) {
		     // Giving a rate makes the envelope a block of its own, where the row above kept the
		     // shared default. Three equal rates mark it uniform, and the word "rate" leaves
		     // isCount at 0.
		     EXPECT_FALSE(t.tintEnvelope->IsStatic());
		     EXPECT_EQ(t.tintEnvelope->isCount, 0);
		     EXPECT_EQ(t.tintEnvelope->uniform, 1);
	     }},
	    {PTYPE_SPRITE, "{ end { size { point 2, 3 } } }",
	     [](const moParticleTemplate &t) {
		     // An end value without any motion block still needs something to move it, so size
		     // gets the default envelope, while tint, which has no end value, keeps the empty one.
		     EXPECT_EQ(t.sizeEnvelope, &moParticleTemplate::sDefaultEnvelope);
		     EXPECT_EQ(t.endSize->spawnType, SPF_POINT_2);
		     EXPECT_EQ(t.tintEnvelope, &moParticleTemplate::sEmptyEnvelope);
	     }},
	    {PTYPE_SPRITE, "{ generatedNormal start { position { box -2,0,0, 2,4,6 } } }",
	     [](const moParticleTemplate &t) {
		     // The centre is the middle of the position box: (-2+2)/2 = 0, (0+4)/2 = 2 and (0+6)/2
		     // = 3. With generatedOriginNormal, two rows down, the centre stays at the origin for
		     // the same box.
		     EXPECT_EQ(t.centre, kaVec3(0, 2, 3));
		     EXPECT_NE(t.flags & PTFLAG_GENERATED_NORMAL, 0u);
	     }},
	    {PTYPE_SPRITE, "{ generatedNormal start { position { point 1,2,3 } } }",
	     [](const moParticleTemplate &t) { EXPECT_EQ(t.centre, kaVec3(1, 2, 3)); }},
	    {PTYPE_SPRITE, "{ generatedOriginNormal start { position { box -2,0,0, 2,4,6 } } }",
	     [](const moParticleTemplate &t) { EXPECT_EQ(t.centre, kaVec3(0, 0, 0)); }},
	    {PTYPE_SPRITE, "{ start { direction { box 0,0,0, 1,1,1 } } lineHit blend add }",
	     [](const moParticleTemplate &t) {
		     // The whole flag word is compared here, not single bits as in the other rows, so a
		     // stray extra flag fails this row too.
		     EXPECT_EQ(t.flags, 0x0C000000u | PTFLAG_PARSED | PTFLAG_HAS_DIRECTION | PTFLAG_ADDITIVE);
	     }},
	    {PTYPE_SPRITE, "{ impact { remove 1 bounce 0.5 physicsDistance 30 } }",
	     [](const moParticleTemplate &t) {
		     EXPECT_NE(t.flags & PTFLAG_HAS_PHYSICS, 0u);
		     EXPECT_NE(t.flags & PTFLAG_DELETE_ON_IMPACT, 0u);
		     EXPECT_EQ(t.bounce, 0.5f);
		     EXPECT_EQ(t.physicsDistance, 30.0f);
	     }},
	    {PTYPE_SPRITE, "{ trailType motion }",
	     [](const moParticleTemplate &t) {
		     EXPECT_STREQ(t.trailInfo->trailMaterialName.c_str(), "gfx/effects/particles_shapes/motionblur");
		     EXPECT_NE(t.trailInfo->trailMaterial, nullptr);
		     EXPECT_EQ(t.CostTrail(10), 20.0f);
	     }},
	    {PTYPE_SPRITE, "{ trailType smoke trailCount 4,5 }",
	     [](const moParticleTemplate &t) {
		     // A trail name that is not built in is kept as a custom type under its own name, and
		     // the trailCount written beside it does not stay: it reads back as 0,0.
		     EXPECT_EQ(t.GetTrailType(), TRAIL_CUSTOM);
		     EXPECT_STREQ(t.GetTrailTypeName().c_str(), "smoke");
		     EXPECT_EQ(t.trailInfo->trailCount, kaVec2(0, 0));
	     }},
	    {PTYPE_DEBRIS, "{ }",
	     [](const moParticleTemplate &t) {
		     // Debris draws no vertices of its own and has no size components, yet it keeps three
		     // for rotation.
		     EXPECT_EQ(t.vertexCount, 0);
		     EXPECT_EQ(t.sizeCount, 0);
		     EXPECT_EQ(t.rotateCount, 3);
	     }},
	    {PTYPE_MODEL, "{ model quad }",
	     [](const moParticleTemplate &t) {
		     // The counts come from the model's surface, the 4 vertices and 6 indexes of
		     // QuadModel.
		     EXPECT_EQ(t.vertexCount, 4);
		     EXPECT_EQ(t.indexCount, 6);
	     }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.body);
		const auto p = Parse(c.kind, c.body);
		// Out-of-range values are clamped and do not fail the parse, so every row here must report
		// success.
		EXPECT_TRUE(p->ok);
		c.check(p->t);
	}

	// A model without surfaces: the default model and a warning.
	Common().Clear();
	const auto bare = Parse(PTYPE_MODEL, "{ model models/bare }");
	EXPECT_TRUE(Warned("No surfaces defined in model 'models/bare' (file: effects/test.fx, line: 1)"))
	    << Common().WarningLines();
	// ASSERT stops the test here, because back() on an empty vector is undefined.
	ASSERT_FALSE(models.found.empty());
	EXPECT_EQ(models.found.back(), "_default");
}

TEST_F(ParticleTemplateTest, DuplicateCopiesEveryOwnedBlockAndPurgeReleasesASharedOneOnce) {
	const auto p = Parse(PTYPE_SPRITE, "{ start { tint { box 0,0,0, 1,1,1 } } motion { fade { rate 3 } } trailScale 2 }");
	ASSERT_TRUE(p->ok);
	moParticleTemplate &source = p->t;
	// Blocks shared between fields, as a copy by value leaves them.
	source.endTint = source.tint;
	// With this line two pairs of fields share a block each, so both a domain and an envelope are
	// tested for being released twice.
	source.lengthEnvelope = source.fadeEnvelope;

	// This copy has no ParsedParticle around it, so it must be purged by hand at the end of the
	// test.
	moParticleTemplate copy;
	copy.Init();
	copy.Duplicate(source);
	// Compare looks at the values, so it holds although the pointers differ, as the next checks
	// require.
	EXPECT_TRUE(copy.Compare(source));
	EXPECT_NE(copy.tint, source.tint);
	// The source shares one block between tint and endTint, but the copy gets one for each field.
	// That way neither field of the copy can change or release the other's block.
	EXPECT_NE(copy.endTint, copy.tint);
	EXPECT_FALSE(copy.tint->IsStatic());
	EXPECT_FALSE(copy.endTint->IsStatic());
	EXPECT_NE(copy.fadeEnvelope, source.fadeEnvelope);
	EXPECT_NE(copy.trailInfo, source.trailInfo);
	EXPECT_EQ(copy.size, source.size) << "static blocks stay shared";
	EXPECT_EQ(copy.trailInfo->trailScale, 2.0f);

	// Each shared block once (the sanitizer build sees a second release); then the defaults.
	source.Purge();
	// After Purge the fields point at static defaults and not at null. This is also why the second
	// Purge, from the ParsedParticle destructor, finds no released block.
	EXPECT_EQ(source.tint, &moParticleTemplate::sSPF_ONE_3);
	EXPECT_EQ(source.endTint, &moParticleTemplate::sSPF_NONE_3);
	EXPECT_EQ(source.size, &moParticleTemplate::sSPF_ONE_3) << "whatever the kind";
	EXPECT_EQ(source.rotate, &moParticleTemplate::sSPF_NONE_3);
	EXPECT_EQ(source.trailInfo, &moParticleTemplate::sTrailInfo);
	// The source is already purged at this point, so reading the copy's blocks shows that they do
	// not lean on the source's memory.
	EXPECT_TRUE(copy.tint->Compare(*copy.endTint));
	// Duplicating a template onto itself must not release the blocks it is about to read. The
	// Purge that follows still has to release each of them once.
	copy.Duplicate(copy);
	copy.Purge();
}

// The stored type is not simply the word in the text. A point at 0,0,0 becomes "none", a point
// with useEndOrigin becomes a line, and "surface" turns a box or sphere into its surface kind but
// leaves a spiral as it is.
TEST_F(ParticleTemplateTest, DomainEdgeCases) {
	typedef void (*check_t)(const moParticleParms &p);
	const struct {
		const char *body;
		int spawnType;
		// May be null, in which case the row checks the spawn type alone.
		check_t check;
	} cases[] = {
	    {"{ start { position { } } }", SPF_NONE_3,
	     [](const moParticleParms &p) { EXPECT_EQ(&p, &moParticleTemplate::sSPF_NONE_3); }},
	    {"{ start { position { point 0,0,0 } } }", SPF_NONE_3, nullptr},
	    {"{ start { position { point 1,1,1 } } }", SPF_POINT_3,
	     [](const moParticleParms &p) { EXPECT_EQ(p.maxs, kaVec3(1, 1, 1)); }},
	    {"{ start { position { point 1,2,3 } } }", SPF_POINT_3,
	     [](const moParticleParms &p) { EXPECT_EQ(p.maxs, p.mins); }},
	    {"{ start { position { point 5,5,5 useEndOrigin } } }", SPF_LINEAR_3,
	     [](const moParticleParms &p) { EXPECT_EQ(p.maxs, kaVec3(5, 5, 5)); }},
	    {"{ start { fade { box 2, 5 surface } } }", SPF_SURFACE_BOX_1, nullptr},
	    {"{ start { position { sphere 1,2,3, 4,5,6 surface attenuate } } }", SPF_SURFACE_SPHERE_3,
	     [](const moParticleParms &p) { EXPECT_EQ(p.flags, PPFLAG_SURFACE | PPFLAG_ATTENUATE); }},
	    {"{ start { position { spiral 0,0,0, 1,1,1, 8 surface } } }", SPF_SPIRAL_3,
	     [](const moParticleParms &p) { EXPECT_EQ(p.range, 8.0f); }},
	    {"{ start { position { spiral 0,0,0, 1,1,1 8 } } }", SPF_SPIRAL_3,
	     [](const moParticleParms &p) { EXPECT_EQ(p.range, 8.0f); }},
	    {"{ start { fade { box 7, 9 } } }", SPF_BOX_1,
	     [](const moParticleParms &p) { EXPECT_EQ(p.maxs, kaVec3(9, 0, 0)); }},
	    {"{ start { position { model quad, 0,0,0, 1,1,1 } } }", SPF_MODEL_3,
	     [](const moParticleParms &p) { EXPECT_NE(p.model, nullptr); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.body);
		const auto p = Parse(PTYPE_SPRITE, c.body);
		EXPECT_TRUE(p->ok);
		// The row's text decides which domain is looked at: a body that mentions "fade" is read
		// from fade, any other from position. A new row about another field would need its own
		// branch here.
		const moParticleParms &domain = std::string(c.body).find("fade") != std::string::npos ? *p->t.fade : *p->t.position;
		EXPECT_EQ(domain.spawnType, c.spawnType);
		// Rows that expect the shared default compare the block's address, which is why the check
		// takes a reference to the block itself and not to a copy.
		if (c.check != nullptr) {
			c.check(domain);
		}
	}

	// A box whose "}" is missing at the end of the text: warned, and still the box.
	Common().Clear();
	// Built by hand, since this text has its own file name. It therefore also needs the Purge at
	// the end of this block.
	moParticleTemplate t;
	t.Init();
	t.SetType(PTYPE_SPRITE);
	const char *open = "{ start { position { box 1,2,3, 4,5,6";
	kaParser parser(DECL_LEXER_FLAGS);
	parser.LoadMemory(open, static_cast<int>(std::strlen(open)), "effects/open.fx");
	EXPECT_FALSE(t.Parse(nullptr, &parser));
	EXPECT_TRUE(Warned("Invalid box parameter '6'")) << Common().WarningLines();
	// The six numbers were complete before the text ran out, so the domain is kept even though the
	// parse as a whole reports failure.
	EXPECT_EQ(t.position->spawnType, SPF_BOX_3);
	EXPECT_EQ(t.position->maxs, kaVec3(4, 5, 6));
	t.Purge();

	// Unknown shapes: warned, skipped to their "}", and the body goes on.
	Common().Clear();
	const auto odd = Parse(PTYPE_SPRITE, "{ start { position { blob 1, 2 } fade { point 0.5 } } }");
	EXPECT_TRUE(odd->ok);
	EXPECT_TRUE(Warned("Invalid spawn type 'blob'")) << Common().WarningLines();
	// The unknown shape leaves position on the shared default, and the fade after it is still
	// read, which shows that the skip ended at the right brace.
	EXPECT_EQ(odd->t.position, &moParticleTemplate::sSPF_NONE_3);
	EXPECT_EQ(odd->t.fade->spawnType, SPF_POINT_1);

	// HandleRelativeParms, GetMinsMaxs and Compare.
	moParticleParms block = {};
	block.spawnType = SPF_BOX_2;
	block.mins.Set(1, 2, 3);
	block.maxs.Set(4, 5, 6);
	float values[2] = {10, 20};
	const float base[2] = {1, 2};
	block.HandleRelativeParms(values, base, 2);
	// Without the relative flag the values stay as they were. With it the base is added per
	// component, so the second one becomes 20 + 2 = 22.
	EXPECT_EQ(values[0], 10.0f);
	block.flags = PPFLAG_RELATIVE;
	block.HandleRelativeParms(values, base, 2);
	EXPECT_EQ(values[1], 22.0f);
	kaVec3 mins;
	kaVec3 maxs;
	block.GetMinsMaxs(mins, maxs);
	// A two-component domain reports 0 for the third, whatever its block holds: the 3 and the 6
	// set above do not come through.
	EXPECT_EQ(mins, kaVec3(1, 2, 0));
	EXPECT_EQ(maxs, kaVec3(4, 5, 0));
	moParticleParms near = block;
	// Compare allows a small difference: 0.0009 in maxs still counts as equal, while 0.002 in
	// range, against 0 in the original block, does not.
	near.maxs.x += 0.0009f;
	EXPECT_TRUE(block.Compare(near));
	near.range = 0.002f;
	EXPECT_FALSE(block.Compare(near));
}

TEST_F(ParticleTemplateTest, SpawnShapesKeepToTheirDomains) {
	// A fixed seed makes the draws below the same on every run, so a failure can be repeated.
	moRandom::mSeed = 99;
	moParticleParms p = {};
	p.mins.Set(2, -1, -1);
	p.maxs.Set(5, 1, 1);

	// A 1-component surface box gives its two ends only, both of them.
	p.spawnType = SPF_SURFACE_BOX_1;
	bool seen[2] = {false, false};
	for (int i = 0; i < 200; i++) {
		float v[3];
		p.Spawn(v);
		// Exact comparison is right here, because a surface box picks one of the two ends and does
		// not interpolate between them.
		ASSERT_TRUE(v[0] == 2.0f || v[0] == 5.0f) << v[0];
		// The comparison is used as an index: false marks the lower end, 2, and true the upper
		// end, 5.
		seen[v[0] == 5.0f] = true;
	}
	EXPECT_TRUE(seen[0] && seen[1]);

	// A 3-component surface box: on a face, with that face's outward normal given a centre.
	p.spawnType = SPF_SURFACE_BOX_3;
	// The middle of the box set above: (2+5)/2 = 3.5 in x and 0 in y and z.
	const kaVec3 centre(3.5f, 0, 0);
	for (int i = 0; i < 200; i++) {
		float v[3];
		kaVec3 n;
		p.Spawn(v, &n, &centre);
		int onFaces = 0;
		for (int a = 0; a < 3; a++) {
			// A point lies on a face when a coordinate equals the bound exactly, and the normal
			// must then point away from the centre: -1 at the minimum, +1 at the maximum.
			if (v[a] == p.mins[a]) {
				onFaces++;
				EXPECT_EQ(n[a], -1.0f);
			} else if (v[a] == p.maxs[a]) {
				onFaces++;
				EXPECT_EQ(n[a], 1.0f);
			}
		}
		EXPECT_GE(onFaces, 1);
		EXPECT_FLOAT_EQ(n.Length(), 1.0f);
	}

	// A cone narrows to nothing at its minimum x.
	p.spawnType = SPF_CYLINDER_3;
	p.flags = PPFLAG_CONE;
	p.mins.Set(0, -3, -3);
	p.maxs.Set(10, 3, 3);
	for (int i = 0; i < 500; i++) {
		float v[3];
		p.Spawn(v);
		const float radius = std::sqrt(v[1] * v[1] + v[2] * v[2]);
		// The allowed radius grows in a straight line with x: at x = 5 it is 3 x 5 / 10 = 1.5, at
		// x = 0 nothing. The small addition absorbs float rounding.
		EXPECT_LE(radius, 3.0f * v[0] / 10.0f + 1e-4f);
	}

	// A spiral of range 0 is a box in y and z.
	p.spawnType = SPF_SPIRAL_3;
	p.flags = 0;
	p.range = 0.0f;
	p.mins.Set(0, 10, 20);
	p.maxs.Set(1, 11, 21);
	for (int i = 0; i < 100; i++) {
		float v[3];
		p.Spawn(v);
		// The lower bounds are included and the upper ones are not, so a draw that lands on
		// exactly 11 or 21 fails.
		EXPECT_TRUE(v[1] >= 10 && v[1] < 11 && v[2] >= 20 && v[2] < 21);
	}

	// The stubs (no components, 1-component spirals, 1- and 2-component models) write and draw nothing.
	int stubs = 0;
	for (int type = 0; type < SPF_COUNT; type++) {
		// Stubs are found by comparing table entries, so the loop needs no list of types that
		// would have to follow the enum.
		if (moParticleParms::spawnFunctions[type] != &moParticleParms::SpawnStub) {
			continue;
		}
		stubs++;
		moParticleParms stub = p;
		stub.spawnType = static_cast<unsigned char>(type);
		const uint32_t before = moRandom::mSeed;
		float untouched[3] = {7, 7, 7};
		stub.Spawn(untouched);
		// An unchanged seed proves that no random number was drawn. An extra draw in a stub would
		// shift every later spawn in the sequence.
		EXPECT_EQ(moRandom::mSeed, before) << type;
		EXPECT_EQ(untouched[0], 7.0f) << type;
	}
	// Guards against a real spawn function being replaced by the stub, or the other way round. A
	// change to the function table has to update this count.
	EXPECT_EQ(stubs, 15);

	// A model domain over a model without surfaces: the middle of the domain.
	p.spawnType = SPF_MODEL_3;
	p.model = &models.empty;
	p.mins.Set(-2, 0, 4);
	p.maxs.Set(2, 6, 8);
	float v[3];
	p.Spawn(v);
	// With no triangle to pick from, the result is the middle of the domain: (-2+2)/2 = 0, (0+6)/2
	// = 3, (4+8)/2 = 6.
	EXPECT_EQ(kaVec3(v[0], v[1], v[2]), kaVec3(0, 3, 6));
}

// Adds nothing to the fixture, but gives the tests that run the Python reference a suite name of
// their own to filter by.
class ParticleOracleTest : public ParticleTemplateTest {};

// The script prints a "case" header with type, flags and centre switch, then one line per draw,
// and a "seed" line at the very end. The loop walks that output in step with the spawn functions.
TEST_F(ParticleOracleTest, EverySpawnFunctionAgreesWithTheReferenceDrawForDraw) {
	const uint32_t seed = 20270101;
	const int count = 1000;
	const std::vector<std::string> lines = ScriptLines({"spawn", std::to_string(seed), std::to_string(count)});
	// Seeded once for all cases, not per case. One draw too many or too few in any function
	// therefore throws off everything after it, which is the point of the test.
	moRandom::mSeed = seed;
	const kaVec3 centre(0.5f, 2, 3);
	size_t at = 0;
	int typesSeen = 0;
	int lastType = -1;
	// rfind with position 0 tests only the start of the line, so the loop ends at the closing
	// "seed" line.
	while (at < lines.size() && lines[at].rfind("case ", 0) == 0) {
		int type = 0;
		int flags = 0;
		int withCentre = 0;
		ASSERT_EQ(std::sscanf(lines[at].c_str(), "case %d %d %d", &type, &flags, &withCentre), 3);
		at++;
		// A type may come several times in a row with other flags or with a centre. Counting only
		// the changes gives the number of different types, provided that the script keeps equal
		// types together.
		typesSeen += type != lastType;
		lastType = type;
		moParticleParms p = {};
		p.spawnType = static_cast<unsigned char>(type);
		p.flags = static_cast<unsigned char>(flags);
		// This domain, the range and the quad model have to match what the script uses; changing
		// one side alone breaks every comparison.
		p.mins.Set(-3, 1, 2);
		p.maxs.Set(5, 4, 10);
		p.range = 7.0f;
		p.model = &models.quad;
		// The low two bits of a spawn type are its number of components.
		const int n = type & 3;
		for (int i = 0; i < count; i++, at++) {
			ASSERT_LT(at, lines.size());
			float v[3] = {0.37f, 0.0f, 0.0f};
			kaVec3 normal(0, 0, 0);
			p.Spawn(v, n == 3 ? &normal : nullptr, withCentre ? &centre : nullptr);
			std::istringstream expected(lines[at]);
			float want[6] = {};
			int got = 0;
			while (got < 6 && expected >> want[got]) {
				got++;
			}
			// Three-component lines carry six numbers, position then normal; the others carry only
			// their components. In the message, at - i - 1 steps back from the current draw to its
			// "case" header.
			ASSERT_EQ(got, n == 3 ? 6 : n) << lines[at - i - 1] << " #" << i;
			for (int k = 0; k < got; k++) {
				const float mine = k < n ? v[k] : normal[k - 3];
				// The tolerance is relative above 1 and absolute below: a wanted 10 allows 1e-4, a
				// wanted 0.5 allows 1e-5.
				ASSERT_NEAR(mine, want[k], 1e-5f * std::max(1.0f, std::fabs(want[k])))
				    << lines[at - i - 1] << " #" << i << " value " << k;
			}
		}
	}
	EXPECT_EQ(typesSeen, 33);
	ASSERT_LT(at, lines.size());
	// The final seeds agree only if both sides drew equally often, which also covers draws whose
	// results left no trace in the values.
	EXPECT_EQ(lines[at], "seed " + std::to_string(moRandom::mSeed)) << "the draws come in another order";
}

TEST_F(ParticleOracleTest, EnvelopesAndBoundsAgreeWithTheReference) {
	// The reference prints one line per envelope and time, so the loops below must keep the same
	// nesting: 6 envelopes x 7 times = 42 lines.
	const std::vector<std::string> expected = ScriptLines({"envelopes"});
	const struct {
		const char *table;
		float rate[3];
		float offset[3];
		short isCount;
	} envelopes[] = {
	    {"linear", {1, 1, 1}, {0, 0, 0}, 1},          {"linear", {1, 1, 2}, {0, 0.25f, 0}, 1},
	    {"halfsintable", {2, 2, 2}, {0.1f, 0.1f, 0.1f}, 1}, {"halfsintable", {0.5f, 1.5f, 3}, {0, 0, 0.5f}, 0},
	    {"flicker", {4, 4, 4}, {0, 0, 0}, 0},         {"flicker", {1, 2, 3}, {0.2f, 0.4f, 0.6f}, 1},
	};
	const float times[] = {0, 0.3f, 1, 1.7f, 2.5f, 3.99f, 5.5f};
	moEnvParms3Particle values;
	const float start[3] = {2, -1, 10};
	const float end[3] = {6, 3, -2};
	for (int i = 0; i < 3; i++) {
		values.start[i] = start[i];
		values.end[i] = end[i];
	}
	size_t line = 0;
	for (const auto &e : envelopes) {
		moEnvParms env;
		env.Init();
		env.isStatic = 0;
		env.table = Table(e.table);
		ASSERT_NE(env.table, nullptr) << e.table;
		for (int i = 0; i < 3; i++) {
			env.rate[i] = e.rate[i];
			env.offset[i] = e.offset[i];
		}
		env.isCount = e.isCount;
		// Finalize works out from the rates and offsets whether one lookup serves all components,
		// so it has to come after they are set.
		env.Finalize();
		for (float t : times) {
			float out[3];
			// The third argument is one over the lifetime, here a life of 4 s. It matters to
			// envelopes whose rate is a count per life.
			env.Evaluate(values, t, 1.0f / 4.0f, out);
			ASSERT_LT(line, expected.size());
			std::istringstream want(expected[line++]);
			for (float o : out) {
				float w = 0;
				want >> w;
				EXPECT_NEAR(o, w, 1e-5f) << e.table << " at " << t;
			}
		}
	}

	const std::vector<std::string> bounds = ScriptLines({"bounds"});
	// Three furthest distances come first and two spawn volumes after them; the fixed indexes
	// below rely on this order.
	ASSERT_EQ(bounds.size(), 5u);
	const struct {
		const char *body;
		const char *gravity;
	} furthest[] = {
	    {"{ duration 2,2 start { position { box -1,-2,0, 3,2,5 } velocity { box 0,0,0, 10,20,30 } } }", "0"},
	    {"{ duration 1.2,1.2 gravity 0.5,0.7 start { velocity { box -50,-50,100, 50,50,300 } acceleration { box "
	     "0,0,-10, 0,0,10 } friction { box 1,1,1, 2,2,2 } } }",
	     "1066"},
	    {"{ duration 0.001,0.001 start { position { point 5,5,5 } velocity { point 1,0,0 } } }", "0"},
	};
	for (int i = 0; i < 3; i++) {
		// The estimate reads gravity from the console variable when it is called, so the override
		// has to live until the end of the loop body, and it ends before the next row.
		ScopedCVar gravity(effectsGravity, furthest[i].gravity);
		const auto p = Parse(PTYPE_SPRITE, furthest[i].body);
		EXPECT_NEAR(p->t.GetFurthestDistance(), std::stof(bounds[i]), 1e-5f * std::stof(bounds[i])) << furthest[i].body;
	}
	const auto volume = Parse(PTYPE_SPRITE, "{ start { position { box -3,1,2, 5,4,10 } } }");
	EXPECT_NEAR(volume->t.GetSpawnVolume(), std::stof(bounds[3]), 1e-6f);
	const auto stretched = Parse(PTYPE_SPRITE, "{ start { position { box -3,1,2, 5,4,10 useEndOrigin } } }");
	const kaVec3 origin(1, 1, 1);
	const kaVec3 endOrigin(1, 11, 1);
	// The two origins lie 10 apart along y. Only a domain with useEndOrigin is given them here, to
	// compare the stretched volume.
	EXPECT_NEAR(stretched->t.GetSpawnVolume(&origin, &endOrigin), std::stof(bounds[4]), 1e-6f);
	// A body without a position domain has no volume. The temporary template lives until the end
	// of this statement, so the call on it is valid.
	EXPECT_EQ(Parse(PTYPE_SPRITE, "{ }")->t.GetSpawnVolume(), 0.0f);
}

TEST_F(ParticleTemplateTest, EnvelopeEdgeCases) {
	moEnvParms3Particle values;
	values.Init(moParticleTemplate::sEmptyEnvelope, 0.0f);
	values.start[0] = 3;
	values.end[0] = 9;
	float out[3] = {};
	// No table: the start value at any time.
	for (float t : {0.0f, 0.5f, 100.0f}) {
		moParticleTemplate::sEmptyEnvelope.Evaluate(values, t, 1.0f, out);
		EXPECT_EQ(out[0], 3.0f);
	}
	// Counts over a life of duration 0 are divided by 0.002.
	moEnvParms env;
	env.Init();
	env.isStatic = 0;
	float rates[2] = {1, 3};
	// 1 / 0.002 = 500 and 3 / 0.002 = 1500; the small floor replaces the division by zero.
	env.CalcRate(rates, 0.0f, 2);
	EXPECT_FLOAT_EQ(rates[0], 500.0f);
	EXPECT_FLOAT_EQ(rates[1], 1500.0f);
	// count 2 over a 4 s life: the table at 0.5 x time + offset.
	env.table = Table("linear");
	env.rate[0] = env.rate[1] = env.rate[2] = 2.0f;
	env.offset[0] = env.offset[1] = env.offset[2] = 0.125f;
	env.Finalize();
	EXPECT_EQ(env.uniform, 1);
	moEnvParms1Particle one;
	one.Init(env, 0.0f);
	one.end = 1.0f;
	float f = 0;
	// The 0.25 is one over the 4 s life, so a count of 2 becomes 0.5 cycles per second.
	one.Evaluate(env, 1.0f, 0.25f, &f);
	EXPECT_FLOAT_EQ(f, env.table->TableLookup(0.5f * 1.0f + 0.125f));
	// Rates (1, 1, 2) are not uniform: three lookups.
	env.rate[0] = env.rate[1] = 1.0f;
	env.offset[0] = env.offset[1] = env.offset[2] = 0.0f;
	env.Finalize();
	EXPECT_EQ(env.uniform, 0);
	values.start[1] = values.start[2] = 0;
	values.end[0] = values.end[1] = values.end[2] = 1;
	values.start[0] = 0;
	// At time 0.25 with a life of 1, the first component looks up 1 x 0.25 = 0.25 and the third 2
	// x 0.25 = 0.5. The single lookup of a uniform envelope would give both the same value.
	env.Evaluate(values, 0.25f, 1.0f, out);
	EXPECT_FLOAT_EQ(out[0], 0.25f);
	EXPECT_FLOAT_EQ(out[2], 0.5f);
	// The static mark is not compared; the table, the rates and the kind are.
	moEnvParms marked = env;
	marked.isStatic = 1;
	EXPECT_TRUE(env.Compare(marked));
	marked.isCount = 0;
	EXPECT_FALSE(env.Compare(marked));
	float lo = 0;
	float hi = 0;
	EXPECT_TRUE(env.GetMinMax(lo, hi));
	EXPECT_EQ(hi, 1.0f);
	// Without a table there is no range to report, and the return value says so.
	EXPECT_FALSE(moParticleTemplate::sEmptyEnvelope.GetMinMax(lo, hi));

	// The stand-alone evaluators and the record's rotation.
	moEnvParms3 standAlone;
	standAlone.Init(env, 0.0f);
	EXPECT_EQ(standAlone.uniform, 0);
	standAlone.end[2] = 4;
	standAlone.Evaluate(0.25f, out);
	// The third rate is 2, so the lookup is at 2 x 0.25 = 0.5, scaled by the end value 4.
	EXPECT_FLOAT_EQ(out[2], 4.0f * env.table->TableLookup(0.5f));
	moEnvParms2 two;
	two.Init(env, 0.0f);
	// The two-component evaluator looks at the first two rates only. These are both 1, so it is
	// uniform although the envelope it was made from is not.
	EXPECT_EQ(two.uniform, 1);
	values.Rotate(moAngles(1, 2, 3));
	// The angles are added to start and end alike: 0 + 3 = 3 for the third start value and 1 + 2 =
	// 3 for the second end value.
	EXPECT_EQ(values.start[2], 3.0f);
	EXPECT_EQ(values.end[1], 3.0f);
}

// Text that ends early must fail the parse, while bad values inside a closed body are replaced and
// the parse succeeds. In both cases the template must stay usable and give finite results.
TEST_F(ParticleTemplateTest, HostileBodiesWarnAndLoseNothing) {
	// A name of one mebibyte, to check that a warning which quotes it is cut to a bounded length.
	const std::string longName(1 << 20, 'm');
	std::string reassigned = "{ start {";
	for (int i = 0; i < 10000; i++) {
		// Every repeat has another upper z, so the last one, 10000, can be told from the rest when
		// the result is checked.
		reassigned += " position { box 0,0,0, 1,1," + std::to_string(i + 1) + " }";
	}
	reassigned += " } }";
	const struct {
		std::string body;
		bool ok;
		const char *warning; // nullptr: none
	} cases[] = {
	    {"{", false, nullptr},
	    {"{ start {", false, nullptr},
	    {"{ start { position {", false, nullptr},
	    {"{ start { position { box 1,2,3,", false, "Invalid box parameter"},
	    {"{ motion { tint {", false, nullptr},
	    {"{ motion { tint { envelope", false, nullptr},
	    {"{ impact { effect", false, nullptr},
	    {"{ timeout {", false, nullptr},
	    {"{ blend", false, nullptr},
	    {"{ fork 99999999999 }", true, "fork count"},
	    {"{ gravity 1e39, 2 }", true, "Non-finite value for particle parameter 'gravity'"},
	    {"{ duration 1.#QNAN, 2 }", true, "Non-finite value for particle parameter 'duration'"},
	    {"{ start { position { box 1.#QNAN,0,0, 1,1,1 } } }", true, "Non-finite value in box domain"},
	    {"{ motion { size { rate 1e39,1 } } }", true, "Non-finite value for particle parameter 'rate'"},
	    {"{ start { position { box a,0,0, 1,1,1 } } }", true, nullptr},
	    {"{ model " + longName + " }", true, "No surfaces defined in model 'mmmm"},
	    {reassigned, true, nullptr},
	    {"{ wobble motion { sway { } } end { warp } }", true, "Invalid motion domain 'sway'"},
	};
	for (const auto &c : cases) {
		// Only the start of the body goes into the trace, as some of the bodies are very long.
		SCOPED_TRACE(c.body.substr(0, 60));
		Common().Clear();
		// The electricity kind is used for all rows because the fork rows need its block.
		const auto p = Parse(PTYPE_ELECTRICITY, c.body);
		EXPECT_EQ(p->ok, c.ok);
		EXPECT_TRUE(std::isfinite(p->t.GetFurthestDistance()));
		EXPECT_TRUE(std::isfinite(p->t.GetMaxSize()));
		EXPECT_TRUE(std::isfinite(p->t.duration.x) && std::isfinite(p->t.gravity.y));
		if (c.warning != nullptr) {
			EXPECT_TRUE(Warned(c.warning)) << Common().WarningLines().substr(0, 2000);
		}
		for (const std::string &w : Common().warnings) {
			EXPECT_LT(w.size(), 4200u);
		}
	}
	// What the non-finite values leave: the defaults.
	const auto gravity = Parse(PTYPE_SPRITE, "{ gravity 1, 2 gravity 1e39, 2 duration 1.#INF, 3 }");
	// The bad pair also discards the good 1, 2 read before it: gravity ends at its default, not at
	// the last valid value.
	EXPECT_EQ(gravity->t.gravity, kaVec2(0, 0));
	// Both ends fall back to the 0.002 minimum, including the one whose text was a valid 3.
	EXPECT_EQ(gravity->t.duration, kaVec2(0.002f, 0.002f));
	const auto rate = Parse(PTYPE_SPRITE, "{ motion { fade { envelope linear rate 1e39 } } }");
	// 1e39 is beyond the largest float, about 3.4e38, and so becomes infinite. Without a usable
	// rate the envelope is the shared default again.
	EXPECT_EQ(rate->t.fadeEnvelope, &moParticleTemplate::sDefaultEnvelope);
	// The number does not fit in 32 bits, but it must still end at the upper limit and not wrap; a
	// negative count ends at 0.
	EXPECT_EQ(Parse(PTYPE_ELECTRICITY, "{ fork 99999999999 }")->t.electricityInfo->numForks, 16);
	EXPECT_EQ(Parse(PTYPE_ELECTRICITY, "{ fork -5 }")->t.electricityInfo->numForks, 0);

#if !defined(VELMOR_TEST_UNDER_ASAN)
	// Every block a reassignment replaces is released: the heap holds no more after Purge than
	// before the parse (glibc's own count; the sanitizer build's leak check covers its build).
	const size_t before = mallinfo2().uordblks;
	{
		// The inner scope ends before the second reading, so the template is purged by then and
		// only leaked blocks would still count.
		const auto p = Parse(PTYPE_SPRITE, reassigned);
		EXPECT_EQ(p->t.position->maxs.z, 10000.0f);
	}
	const size_t after = mallinfo2().uordblks;
	// The slack is added to the first reading instead of subtracting the two, as an unsigned
	// difference would wrap if the heap had shrunk. 64 KiB covers unrelated allocations, but not
	// 10000 lost blocks, whose six bound floats alone take 24 bytes each.
	EXPECT_LT(after, before + 64 * 1024) << before << " -> " << after;
#endif
}

// Counts what the effects system asks of the game module.
class CountingGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	void PrecacheDictMedia(const kaDict *) override { calls++; }
	void StartScreenEffect(int, float, float) override { calls++; }
	void PlayEffect(const kaDecl *, const kaVec3 &, const kaMat3 &, bool loop, const kaVec3 &endOrigin, int, int, int,
	                const kaVec4 &tint) override {
		calls++;
		// The test calls the wrapper with an effect, an origin and an axis only, so these checks
		// fix the defaults it fills in: no loop, a zero end origin and a white tint.
		EXPECT_FALSE(loop);
		EXPECT_EQ(endOrigin, kaVec3(0, 0, 0));
		EXPECT_EQ(tint, kaVec4(1, 1, 1, 1));
	}
	void GetLocalViewpoint(kaVec3 &origin, kaMat3 &) override {
		calls++;
		origin.Set(1, 2, 3);
	}
	void EffectTrace(trace_s &result, const kaVec3 &, const kaVec3 &, const kaTraceModel *, int mask) override {
		calls++;
		EXPECT_EQ(mask, 0x801);
		// Half way, a value that differs from the 1.0 expected without a game, so the two cases
		// cannot be confused.
		result.fraction = 0.5f;
	}
	void SpawnDebris(const char *, int, const kaVec3 &, const kaMat3 &, const kaVec3 &, const kaVec3 &) override {
		calls++;
	}
	bool IsMultiplayer() override {
		calls++;
		return true;
	}
	int calls = 0;
};

TEST(EffectGameServices, AreSkippedWithoutAGameAndReachItsSlotsWithOne) {
	kaGame *saved = game;
	CountingGame counting;
	const kaVec3 o(0, 0, 0);
	trace_s trace;
	kaVec3 view;
	kaMat3 axis;
	// Captures by reference, so one lambda serves both runs and reads the global game pointer
	// afresh at each call.
	const auto callAll = [&] {
		VUZ_GamePrecacheDictMedia(nullptr);
		VUZ_GameStartScreenEffect(1, 2.0f, 0.5f);
		VUZ_GamePlayEffect(nullptr, o, mat3_identity);
		const bool viewed = VUZ_GameGetLocalViewpoint(view, axis);
		VUZ_GameEffectTrace(trace, o, kaVec3(5, 0, 0), nullptr);
		VUZ_GameSpawnDebris("debris", o, mat3_identity, o, o);
		// The multiplayer question is asked only if the viewpoint was found, so the full count of
		// calls depends on the viewpoint wrapper returning true.
		return viewed && VUZ_GameIsMultiplayer();
	};
	game = nullptr;
	EXPECT_FALSE(callAll());
	// Without a game the trace reports an unhindered path: the whole distance, ending at the
	// requested end point. Callers can use the result without asking whether a game is loaded.
	EXPECT_EQ(trace.fraction, 1.0f);
	EXPECT_EQ(trace.endPos, kaVec3(5, 0, 0));
	EXPECT_EQ(counting.calls, 0);
	game = &counting;
	EXPECT_TRUE(callAll());
	// The global is put back before the remaining checks, so nothing after this line can reach the
	// local object through it.
	game = saved;
	// Seven wrappers, each reaching its slot exactly once.
	EXPECT_EQ(counting.calls, 7);
	EXPECT_EQ(trace.fraction, 0.5f);
	EXPECT_EQ(view, kaVec3(1, 2, 3));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
