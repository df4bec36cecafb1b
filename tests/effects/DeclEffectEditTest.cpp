// The effect editing interface: each operation against the same change made directly on a twin
// declaration, the answers without the objects, and its installation with the effects system.

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/DeclEffectEdit.h"
#include "effects/EffectsManager.h"
#include "engine/common/CommonLocal.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/materials/Material.h"
#include "lib/text/Parser.h"
#include "support/DeclFixture.h"
#include "support/SlotOf.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Reads the file in binary mode, so its bytes reach the parser unchanged. A file that cannot be
// opened gives an empty string rather than an error, which is why
// EveryOperationMatchesTheDirectChange asserts that the text is not empty before it parses it.
std::string DemoEffect(const char *file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/effects/" + file, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Editors call the interface by slot: the two destructor forms, then the operations in this order.
TEST(DeclEffectEditSlots, KeepTheInterfaceOrder) {
	// The casts choose among overloads: Finish, Compare, Init and GetSegmentTemplate share a name
	// across several signatures, and a bare &E::Finish would be ambiguous. Numbering starts at 2
	// because the destructor forms take 0 and 1. A virtual function inserted in the middle moves
	// every later one: one added after CopyData (5) would push AddSegment from 6 to 7 and fail
	// each check from there down.
	typedef moDeclEffectEdit E;
	EXPECT_EQ(SlotOf(static_cast<void (E::*)(moDeclEffect *)>(&E::Finish)), 2);
	EXPECT_EQ(SlotOf(static_cast<moSegmentTemplate *(E::*)(moDeclEffect *, const char *)>(&E::GetSegmentTemplate)), 3);
	EXPECT_EQ(SlotOf(static_cast<moSegmentTemplate *(E::*)(moDeclEffect *, int)>(&E::GetSegmentTemplate)), 4);
	EXPECT_EQ(SlotOf(&E::CopyData), 5);
	EXPECT_EQ(SlotOf(&E::AddSegment), 6);
	EXPECT_EQ(SlotOf(&E::DeleteSegment), 7);
	EXPECT_EQ(SlotOf(&E::SwapSegments), 8);
	EXPECT_EQ(SlotOf(&E::CreateEditorOriginal), 9);
	EXPECT_EQ(SlotOf(&E::DeleteEditorOriginal), 10);
	EXPECT_EQ(SlotOf(&E::CompareToEditorOriginal), 11);
	EXPECT_EQ(SlotOf(&E::RevertToEditorOriginal), 12);
	EXPECT_EQ(SlotOf(static_cast<void (E::*)(moSegmentTemplate *, moDeclEffect *)>(&E::Init)), 13);
	EXPECT_EQ(SlotOf(&E::Parse), 14);
	EXPECT_EQ(SlotOf(static_cast<void (E::*)(moSegmentTemplate *, moDeclEffect *)>(&E::Finish)), 15);
	EXPECT_EQ(SlotOf(static_cast<bool (E::*)(moSegmentTemplate *, const moSegmentTemplate *)>(&E::Compare)), 16);
	EXPECT_EQ(SlotOf(&E::SetName), 17);
	EXPECT_EQ(SlotOf(static_cast<void (E::*)(moParticleTemplate *)>(&E::Finish)), 18);
	EXPECT_EQ(SlotOf(static_cast<bool (E::*)(moParticleTemplate *, const moParticleTemplate *)>(&E::Compare)), 19);
	EXPECT_EQ(SlotOf(static_cast<void (E::*)(moParticleTemplate *)>(&E::Init)), 20);
	EXPECT_EQ(SlotOf(&E::FixupParms), 21);
	EXPECT_EQ(SlotOf(&E::SetMaterialName), 22);
	EXPECT_EQ(SlotOf(&E::SetModelName), 23);
	EXPECT_EQ(SlotOf(&E::SetEntityDefName), 24);
	EXPECT_EQ(SlotOf(&E::SetTrailTypeName), 25);
	EXPECT_EQ(SlotOf(&E::SetTrailMaterialName), 26);
	EXPECT_EQ(SlotOf(static_cast<bool (E::*)(moParticleParms *, const moParticleParms *)>(&E::Compare)), 27);
	EXPECT_EQ(SlotOf(&E::CalcRate), 28);
	EXPECT_EQ(SlotOf(&E::Evaluate3), 29);
}

// Start-up installs the interface with the effects system and shutdown takes it away.
TEST(DeclEffectEditAttach, FollowsTheEffectsSystem) {
	// These globals belong to the whole test program, and DetachVUZ leaves declEffectEdit null, so
	// their values are kept here and put back at the end for whichever test runs next.
	moVUZManager *const savedVuz = vuz;
	moDeclEffectEdit *const savedEdit = declEffectEdit;
	kaDecl *(*const savedAlloc)() = vuzAllocDeclEffect;
	commonLocal.AttachVUZ();
	EXPECT_EQ(declEffectEdit, &declEffectEditLocal);
	EXPECT_NE(declEffectEdit, nullptr);
	commonLocal.DetachVUZ();
	EXPECT_EQ(declEffectEdit, nullptr);
	// The checks above are EXPECT, not ASSERT, so a failed one does not return early and the
	// globals are still restored.
	vuz = savedVuz;
	declEffectEdit = savedEdit;
	vuzAllocDeclEffect = savedAlloc;
}

// Fixture that owns the declarations a test makes. Tests get them from Effect() and never delete
// them; TearDown does.
class DeclEffectEditTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		declManagerLocal.Init();
	}
	// The declarations go before the base fixture is torn down, the reverse of the order in which
	// SetUp and Effect() built things up.
	void TearDown() override {
		for (moDeclEffect *effect : made) {
			// The base record is a separate allocation reached through the effect, so its pointer
			// is taken before the effect is deleted.
			kaDeclBase *record = effect->base;
			effect->FreeData();
			delete effect;
			delete record;
		}
		DeclFixture::TearDown();
	}

	// Allocates through the declaration manager and parses the text. The pointer is recorded
	// before parsing, so a declaration whose parse fails is still freed. The check has to be
	// EXPECT because ASSERT cannot be used in a function that returns a value; a test therefore
	// goes on with the declaration even after a failed parse.
	moDeclEffect *Effect(const std::string &text) {
		moDeclEffect *effect = static_cast<moDeclEffect *>(declManagerLocal.AllocateDecl(DECL_EFFECT));
		made.push_back(effect);
		EXPECT_TRUE(effect->Parse(text.c_str(), static_cast<int>(text.size()))) << text;
		return effect;
	}

	// Bound to the object itself, not to the declEffectEdit pointer, so these tests do not depend
	// on AttachVUZ having run.
	moDeclEffectEdit &edit = declEffectEditLocal;
	std::vector<moDeclEffect *> made;
};

// Each step changes one declaration through the interface and its twin directly; after Finish of
// both they compare equal, and differ from the untouched original where the step changes anything.
TEST_F(DeclEffectEditTest, EveryOperationMatchesTheDirectChange) {
	const std::string text = DemoEffect("demo_fountain.fx");
	ASSERT_FALSE(text.empty());
	// Three parses of one text: viaEdit is changed through the interface, direct by plain calls
	// and assignments, and original holds the state before the current step.
	moDeclEffect *viaEdit = Effect(text);
	moDeclEffect *direct = Effect(text);
	moDeclEffect *original = Effect(text);
	// The steps use segment indices 0 to 3. AddSegment runs before DeleteSegment, so a count of 4
	// goes to 5 and back to 4, and index 3 still exists for "Init particle".
	ASSERT_GE(viaEdit->GetNumSegmentTemplates(), 4);
	ASSERT_TRUE(viaEdit->Compare(*direct));

	// Both helpers look the segment up at the moment of use, so no step holds a pointer from
	// before an earlier step added, deleted or copied segments.
	auto seg = [](moDeclEffect *e, int i) { return e->GetSegmentTemplate(i); };
	auto part = [](moDeclEffect *e, int i) { return &e->GetSegmentTemplate(i)->particleTemplate; };
	// The text begins at the segment's name, because its kind is passed to Parse as SEG_SPAWNER
	// instead of being read from the text.
	const char *segmentText = "fresh { count 2, 3 sprite { duration 1, 2 material \"textures/demo/arch\" } }";
	// One operation in two forms. A step with changes set to false leaves the declaration equal to
	// its earlier state, or may do so, so its difference from original is not checked.
	struct Step {
		const char *name;
		std::function<void(moDeclEffect *)> viaEdit;
		std::function<void(moDeclEffect *)> direct;
		bool changes;
	};
	// The order matters: all steps work on the same pair of declarations, and a later step sees
	// the segments as the earlier ones left them.
	const std::vector<Step> steps = {
	    {"SetName", [&](moDeclEffect *e) { edit.SetName(seg(e, 0), "renamed"); },
	     [&](moDeclEffect *e) { seg(e, 0)->name = "renamed"; }, true},
	    {"SetEntityDefName", [&](moDeclEffect *e) { edit.SetEntityDefName(part(e, 0), "demo_def"); },
	     [&](moDeclEffect *e) { part(e, 0)->entityDefName = "demo_def"; }, true},
	    {"SetMaterialName", [&](moDeclEffect *e) { edit.SetMaterialName(part(e, 1), "particles/demo_flat"); },
	     [&](moDeclEffect *e) { part(e, 1)->material = declManager->FindMaterial("particles/demo_flat", true); },
	     true},
	    {"SetTrailTypeName", [&](moDeclEffect *e) { edit.SetTrailTypeName(part(e, 1), "Motion"); },
	     [&](moDeclEffect *e) {
		     // After Init a template points at the shared sTrailInfo. AllocTrail gives it a trail
		     // of its own first; without that, the writes below could land in the default that
		     // other templates use. A built-in type leaves trailTypeName empty, since the name is
		     // kept for custom trails.
		     part(e, 1)->AllocTrail();
		     part(e, 1)->trailInfo->trailType = TRAIL_MOTION;
		     part(e, 1)->trailInfo->trailTypeName.Empty();
	     },
	     true},
	    {"SetTrailMaterialName", [&](moDeclEffect *e) { edit.SetTrailMaterialName(part(e, 1), "textures/demo/arch"); },
	     [&](moDeclEffect *e) {
		     part(e, 1)->AllocTrail();
		     part(e, 1)->trailInfo->trailMaterialName = "textures/demo/arch";
		     part(e, 1)->trailInfo->trailMaterial = declManager->FindMaterial("textures/demo/arch", true);
	     },
	     true},
	    {"FixupParms", [&](moDeclEffect *e) { edit.FixupParms(part(e, 0), part(e, 0)->velocity); },
	     [&](moDeclEffect *e) { moParticleTemplate::FixupParms(part(e, 0)->velocity); }, false},
	    {"Finish particle", [&](moDeclEffect *e) { edit.Finish(part(e, 2)); },
	     [&](moDeclEffect *e) { part(e, 2)->Finish(); }, false},
	    {"Finish segment", [&](moDeclEffect *e) { edit.Finish(seg(e, 2), e); },
	     [&](moDeclEffect *e) { seg(e, 2)->Finish(e); }, false},
	    {"AddSegment",
	     [&](moDeclEffect *e) {
		     // The count is read before the call, because the new segment is appended and its
		     // index equals the old count: with 4 segments the answer is 4.
		     const int next = e->GetNumSegmentTemplates();
		     EXPECT_EQ(edit.AddSegment(e, seg(e, 1)), next);
	     },
	     [&](moDeclEffect *e) { e->AddSegment(*seg(e, 1)); }, true},
	    {"SwapSegments", [&](moDeclEffect *e) { edit.SwapSegments(seg(e, 0), seg(e, 3)); },
	     [&](moDeclEffect *e) {
		     // The twin swaps by assignment through a temporary, while the interface exchanges the
		     // blocks' pointers, as EdgeCases checks. The two must agree in content, not in
		     // addresses.
		     moSegmentTemplate t = *seg(e, 0);
		     *seg(e, 0) = *seg(e, 3);
		     *seg(e, 3) = t;
	     },
	     true},
	    {"DeleteSegment", [&](moDeclEffect *e) { edit.DeleteSegment(e, 2); }, [&](moDeclEffect *e) { e->DeleteSegment(2); },
	     true},
	    {"Init particle", [&](moDeclEffect *e) {
		     // Both sides purge before Init, so that Init starts from a template that no longer
		     // holds the blocks its parse gave it.
		     part(e, 3)->Purge();
		     edit.Init(part(e, 3));
	     },
	     [&](moDeclEffect *e) {
		     part(e, 3)->Purge();
		     part(e, 3)->Init();
	     },
	     true},
	    {"Init and Parse segment",
	     [&](moDeclEffect *e) {
		     seg(e, 1)->particleTemplate.Purge();
		     edit.Init(seg(e, 1), e);
		     // Parsing consumes the input, so each side builds its own parser over the same text.
		     kaParser parser(segmentText, static_cast<int>(std::strlen(segmentText)), "edit", DECL_LEXER_FLAGS);
		     EXPECT_TRUE(edit.Parse(seg(e, 1), e, SEG_SPAWNER, &parser));
	     },
	     [&](moDeclEffect *e) {
		     seg(e, 1)->particleTemplate.Purge();
		     seg(e, 1)->Init(e);
		     kaParser parser(segmentText, static_cast<int>(std::strlen(segmentText)), "direct", DECL_LEXER_FLAGS);
		     EXPECT_TRUE(seg(e, 1)->Parse(e, SEG_SPAWNER, &parser));
	     },
	     true},
	};
	for (const Step &step : steps) {
		step.viaEdit(viaEdit);
		step.direct(direct);
		// Both sides are finished before they are compared, so that anything Finish derives is up
		// to date in each.
		edit.Finish(viaEdit);
		direct->Finish();
		EXPECT_TRUE(viaEdit->Compare(*direct)) << step.name;
		if (step.changes) {
			EXPECT_FALSE(viaEdit->Compare(*original)) << step.name;
		}
		// The comparisons through the interface give what the classes give.
		for (int i = 0; i < viaEdit->GetNumSegmentTemplates() && i < original->GetNumSegmentTemplates(); i++) {
			// The loop stops at the shorter of the two lists: after AddSegment, viaEdit has one
			// segment more than original, and that one has no counterpart here. The expected value
			// is whatever the class itself answers, true or false.
			EXPECT_EQ(edit.Compare(seg(viaEdit, i), seg(original, i)), seg(viaEdit, i)->Compare(*seg(original, i)))
			    << step.name;
			EXPECT_EQ(edit.Compare(part(viaEdit, i), part(original, i)),
			          part(viaEdit, i)->Compare(*part(original, i)))
			    << step.name;
			EXPECT_EQ(edit.Compare(part(viaEdit, i)->size, part(original, i)->size),
			          part(viaEdit, i)->size->Compare(*part(original, i)->size))
			    << step.name;
		}
		*original = *direct;
		// With original already advanced to direct, this brings viaEdit to the same state. All
		// three start the next step equal, so a mismatch is reported under the step that caused it
		// and does not carry on into later ones.
		viaEdit->CopyData(*direct);
	}

	// A copy through the interface keeps the destination's counts, as the declaration's own does.
	viaEdit->playCount = 3;
	edit.CopyData(viaEdit, original);
	EXPECT_TRUE(viaEdit->Compare(*original));
	EXPECT_EQ(viaEdit->playCount, 3);

	// The envelopes' rate and evaluation through the interface.
	moEnvParms *envelope = nullptr;
	// Takes the first tint envelope that is not static, so that the calls below work on one that
	// came from the effect's own text.
	for (int i = 0; i < viaEdit->GetNumSegmentTemplates() && envelope == nullptr; i++) {
		if (!part(viaEdit, i)->tintEnvelope->IsStatic()) {
			envelope = part(viaEdit, i)->tintEnvelope;
		}
	}
	// This must stop the test: the interface ignores a null envelope, but the direct calls below
	// would dereference it.
	ASSERT_NE(envelope, nullptr);
	// CalcRate works in place, so both arrays start from the same numbers.
	float values[3] = {4.0f, 4.0f, 4.0f};
	float expected[3] = {4.0f, 4.0f, 4.0f};
	edit.CalcRate(envelope, values, 2.0f, 3);
	envelope->CalcRate(expected, 2.0f, 3);
	// The comparison is by bytes, with no tolerance: the interface has to give exactly the same
	// floats as the class.
	EXPECT_EQ(0, std::memcmp(values, expected, sizeof(values)));
	const float start[3] = {0.0f, 1.0f, 2.0f};
	const float end[3] = {1.0f, 3.0f, 5.0f};
	float out[3] = {};
	float want[3] = {};
	// The rates passed here are the ones CalcRate has just left in values, so this call has to
	// come after it.
	edit.Evaluate3(envelope, 0.3f, start, values, end, out);
	envelope->Evaluate3(0.3f, start, values, end, want);
	EXPECT_EQ(0, std::memcmp(out, want, sizeof(out)));
}

TEST_F(DeclEffectEditTest, EdgeCases) {
	moDeclEffect *effect = Effect(DemoEffect("demo_fountain.fx"));
	const int segments = effect->GetNumSegmentTemplates();
	// Valid indices run from 0 to segments - 1. One step beyond either end answers null.
	EXPECT_EQ(edit.GetSegmentTemplate(effect, -1), nullptr);
	EXPECT_EQ(edit.GetSegmentTemplate(effect, segments), nullptr);
	EXPECT_EQ(edit.GetSegmentTemplate(effect, segments - 1), effect->GetSegmentTemplate(segments - 1));
	EXPECT_EQ(edit.GetSegmentTemplate(effect, "sparks"), effect->GetSegmentTemplate("sparks"));
	// Without this check, the line above would also pass if both look-ups found nothing.
	EXPECT_NE(edit.GetSegmentTemplate(effect, "sparks"), nullptr);

	moDeclEffect *twin = Effect(DemoEffect("demo_fountain.fx"));
	EXPECT_EQ(edit.AddSegment(effect, nullptr), -1);
	EXPECT_EQ(effect->GetNumSegmentTemplates(), segments);
	EXPECT_TRUE(effect->Compare(*twin));

	// A swap moves the blocks, never copies them: the pointers change places and nothing is made.
	moSegmentTemplate *a = effect->GetSegmentTemplate(0);
	moSegmentTemplate *b = effect->GetSegmentTemplate("sparks");
	// The swap checks need two different segments. If "sparks" were segment 0, the swap would be
	// of a segment with itself and would show nothing.
	ASSERT_NE(a, b);
	edit.SwapSegments(a, a);
	EXPECT_TRUE(effect->Compare(*twin));
	moParticleParms *const aVelocity = a->particleTemplate.velocity;
	moParticleParms *const bVelocity = b->particleTemplate.velocity;
	moTrailInfo *const bTrail = b->particleTemplate.trailInfo;
	ASSERT_NE(aVelocity, bVelocity);
	edit.SwapSegments(a, b);
	EXPECT_EQ(a->particleTemplate.velocity, bVelocity);
	EXPECT_EQ(a->particleTemplate.trailInfo, bTrail);
	EXPECT_EQ(b->particleTemplate.velocity, aVelocity);
	// The contents are unchanged but now sit at other indices, and Compare takes the order into
	// account. Swapping back with the arguments reversed restores equality.
	EXPECT_FALSE(effect->Compare(*twin));
	edit.SwapSegments(b, a);
	EXPECT_EQ(a->particleTemplate.velocity, aVelocity);
	EXPECT_EQ(b->particleTemplate.velocity, bVelocity);
	EXPECT_TRUE(effect->Compare(*twin));

	// Trail types: each name gives the template a trail of its own.
	struct {
		const char *name;
		int type;
		const char *typeName;
	} const trails[] = {
	    {"", TRAIL_NONE, ""},         {nullptr, TRAIL_NONE, ""}, {"BURN", TRAIL_BURN, ""},
	    {"motion", TRAIL_MOTION, ""}, {"sparks", TRAIL_CUSTOM, "sparks"},
	};
	// Built-in names match in any case, as "BURN" and "motion" show. Null and the empty string
	// both mean no trail, and a name that is not built in, such as "sparks", becomes TRAIL_CUSTOM
	// with the name kept.
	for (const auto &t : trails) {
		moParticleTemplate particle;
		particle.Init();
		ASSERT_EQ(particle.trailInfo, &moParticleTemplate::sTrailInfo);
		edit.SetTrailTypeName(&particle, t.name);
		// This holds even for TRAIL_NONE: setting a type always detaches the template from the
		// shared default, and isStatic 0 marks the trail as its own.
		EXPECT_NE(particle.trailInfo, &moParticleTemplate::sTrailInfo) << (t.name ? t.name : "null");
		EXPECT_EQ(particle.trailInfo->isStatic, 0);
		EXPECT_EQ(particle.GetTrailType(), t.type) << (t.name ? t.name : "null");
		EXPECT_STREQ(particle.GetTrailTypeName().c_str(), t.typeName);
		particle.Purge();
	}
	// None of the names tried above was written into the shared default.
	EXPECT_EQ(moParticleTemplate::sTrailInfo.trailType, TRAIL_NONE);

	moParticleTemplate particle;
	particle.Init();
	// A null or empty material name falls back to "_default", whereas a null entity name below
	// simply becomes empty.
	edit.SetMaterialName(&particle, nullptr);
	ASSERT_NE(particle.material, nullptr);
	EXPECT_STREQ(particle.material->GetName(), "_default");
	edit.SetTrailMaterialName(&particle, "");
	EXPECT_STREQ(particle.trailInfo->trailMaterialName.c_str(), "_default");
	EXPECT_EQ(particle.trailInfo->trailMaterial, declManager->FindMaterial("_default", true));
	edit.SetEntityDefName(&particle, nullptr);
	EXPECT_STREQ(particle.entityDefName.c_str(), "");
	particle.Purge();

	// An unnamed segment parsed for no declaration yet.
	moSegmentTemplate loose;
	const char *body = "{ count 1, 1 }";
	kaParser parser(body, static_cast<int>(std::strlen(body)), "loose", DECL_LEXER_FLAGS);
	EXPECT_TRUE(edit.Parse(&loose, nullptr, SEG_DELAY, &parser));
	EXPECT_STREQ(loose.name.c_str(), "unnamed0");
	edit.SetName(&loose, nullptr);
	EXPECT_STREQ(loose.name.c_str(), "");

	// The editor's snapshot through the interface.
	edit.CreateEditorOriginal(effect);
	EXPECT_TRUE(edit.CompareToEditorOriginal(effect));
	edit.SetName(edit.GetSegmentTemplate(effect, 0), "changed");
	// The edited declaration is finished before it is compared with the snapshot, as in the step
	// loop of the test above.
	edit.Finish(effect);
	EXPECT_FALSE(edit.CompareToEditorOriginal(effect));
	edit.RevertToEditorOriginal(effect);
	// Reverting keeps the snapshot: this comparison could not be true without one, as the last
	// check of this test shows.
	EXPECT_TRUE(edit.CompareToEditorOriginal(effect));
	EXPECT_TRUE(effect->Compare(*twin));
	edit.DeleteEditorOriginal(effect);
	EXPECT_EQ(effect->GetEditorOriginal(), nullptr);
	// With no snapshot the answer is false even though the effect is unedited, so false alone does
	// not mean that something changed.
	EXPECT_FALSE(edit.CompareToEditorOriginal(effect));
}

// Without the objects each operation does nothing and answers null, -1 or false.
TEST_F(DeclEffectEditTest, MissingObjectsAnswerAsTheTableSays) {
	moDeclEffect *effect = Effect(DemoEffect("demo_spark.fx"));
	moDeclEffect *twin = Effect(DemoEffect("demo_spark.fx"));
	moSegmentTemplate *segment = effect->GetSegmentTemplate(0);
	moParticleTemplate *particle = &segment->particleTemplate;
	const char *body = "{ }";
	kaParser parser(body, 3, "null", DECL_LEXER_FLAGS);

	// The cast is needed because Finish takes either a declaration or a particle template as its
	// sole argument, and a bare nullptr would fit both.
	edit.Finish(static_cast<moDeclEffect *>(nullptr));
	EXPECT_EQ(edit.GetSegmentTemplate(nullptr, "sparks"), nullptr);
	// The literal 0 matches the int overload exactly, so this is the look-up by index and not by a
	// null name.
	EXPECT_EQ(edit.GetSegmentTemplate(nullptr, 0), nullptr);
	edit.CopyData(nullptr, effect);
	edit.CopyData(effect, nullptr);
	EXPECT_EQ(edit.AddSegment(nullptr, segment), -1);
	edit.DeleteSegment(nullptr, 0);
	edit.SwapSegments(nullptr, segment);
	edit.SwapSegments(segment, nullptr);
	edit.CreateEditorOriginal(nullptr);
	edit.DeleteEditorOriginal(nullptr);
	EXPECT_FALSE(edit.CompareToEditorOriginal(nullptr));
	edit.RevertToEditorOriginal(nullptr);
	edit.Init(static_cast<moSegmentTemplate *>(nullptr), effect);
	EXPECT_FALSE(edit.Parse(nullptr, effect, SEG_DELAY, &parser));
	EXPECT_FALSE(edit.Parse(segment, effect, SEG_DELAY, nullptr));
	edit.Finish(static_cast<moSegmentTemplate *>(nullptr), effect);
	EXPECT_FALSE(edit.Compare(static_cast<moSegmentTemplate *>(nullptr), segment));
	EXPECT_FALSE(edit.Compare(segment, static_cast<const moSegmentTemplate *>(nullptr)));
	edit.SetName(nullptr, "x");
	edit.Finish(static_cast<moParticleTemplate *>(nullptr));
	EXPECT_FALSE(edit.Compare(static_cast<moParticleTemplate *>(nullptr), particle));
	EXPECT_FALSE(edit.Compare(particle, static_cast<const moParticleTemplate *>(nullptr)));
	edit.Init(static_cast<moParticleTemplate *>(nullptr));
	edit.FixupParms(nullptr, particle->position);
	edit.FixupParms(particle, nullptr);
	edit.SetMaterialName(nullptr, "x");
	edit.SetModelName(nullptr, "x");
	edit.SetEntityDefName(nullptr, "x");
	edit.SetTrailTypeName(nullptr, "burn");
	edit.SetTrailMaterialName(nullptr, "x");
	EXPECT_FALSE(edit.Compare(static_cast<moParticleParms *>(nullptr), particle->position));
	EXPECT_FALSE(edit.Compare(particle->position, static_cast<const moParticleParms *>(nullptr)));
	// A control for the two checks above: with both objects present Compare can answer true, so
	// their false comes from the null.
	EXPECT_TRUE(edit.Compare(particle->position, particle->position));
	float values[3] = {1.0f, 2.0f, 3.0f};
	edit.CalcRate(nullptr, values, 1.0f, 3);
	// One array serves as every input and as the output, so a write to its first or last element
	// would show in the checks below.
	edit.Evaluate3(nullptr, 0.5f, values, values, values, values);
	EXPECT_EQ(values[0], 1.0f);
	EXPECT_EQ(values[2], 3.0f);
	// Several calls above were given a real effect, segment or particle with the other argument
	// missing. This shows that they left it as it was.
	EXPECT_TRUE(effect->Compare(*twin));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
