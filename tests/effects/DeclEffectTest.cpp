/*
 * Checks how effect declarations are laid out, parsed, copied, measured and bounded, with small
 * inline texts, files placed in a test tree and answers computed by a Python script. A test that
 * needs sounds or effect files puts them in place first, then calls Start() to bring up the
 * declaration manager with an empty warning list. From there an effect comes either from Effect(),
 * which parses a text into an object owned by the fixture, or from FindEffect(), which goes
 * through the manager and its files. The results are read back through the effect's getters and
 * the warnings collected by Common(). The last suite runs the script once, then compares the
 * engine's answers with the script's as plain text.
 */
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/EffectText.h"
#include "effects/EffectsCVars.h"
#include "engine/decls/DeclManagerLocal.h"
#include "sound/SoundShader.h"
#include "support/DeclFixture.h"
#include "support/OracleBatch.h"
#include "support/ScopedCVar.h"
#include "support/SlotOf.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/WavFile.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Reads in binary, so that wave and ogg bytes arrive unchanged. A file that cannot be opened gives
// an empty string and no error, so a wrong path shows up only in the checks that use the result.
std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

std::string OracleScript() {
	return std::string(VELMOR_FIXTURES_DIR) + "/effects/effect_decl.py";
}

// The game and renderer modules call declarations by slot.
TEST(DeclEffectSlots, KeepTheBaseOrder) {
	// Parse is overloaded, so its address is ambiguous by itself. The casts to these two types
	// pick the overload with two arguments and the one with three.
	typedef bool (kaDecl::*parse2_t)(const char *, const int);
	typedef bool (kaDecl::*parse3_t)(const char *, const int, bool);
	EXPECT_EQ(SlotOf(&moDeclEffect::SetDefaultText), SlotOf(&kaDecl::SetDefaultText));
	EXPECT_EQ(SlotOf(&moDeclEffect::DefaultDefinition), SlotOf(&kaDecl::DefaultDefinition));
	EXPECT_EQ(SlotOf(static_cast<parse2_t>(&moDeclEffect::Parse)), SlotOf(static_cast<parse2_t>(&kaDecl::Parse)));
	EXPECT_EQ(SlotOf(static_cast<parse3_t>(&moDeclEffect::Parse)), SlotOf(static_cast<parse3_t>(&kaDecl::Parse)));
	EXPECT_EQ(SlotOf(&moDeclEffect::FreeData), SlotOf(&kaDecl::FreeData));
	EXPECT_EQ(SlotOf(&moDeclEffect::Size), SlotOf(&kaDecl::Size));
	// This ties two functions of the base class to each other, where the checks above compare the
	// derived class with the base. A virtual function added or removed between Size and Validate
	// changes the distance of five and fails here.
	EXPECT_EQ(SlotOf(&kaDecl::Validate), SlotOf(&kaDecl::Size) + 5);
}

// A float has 24 significant bits, so from 2^23 = 8388608 upwards every value is already whole and
// must come back unchanged. 8388607.5 is the last value with a fraction and rounds up to 8388608.
// 1e30 is far beyond the range of an int, so rounding through an integer conversion would break
// it.
TEST(DeclEffectBounds, RoundUpToWholeNumbersBelowTwoToTheTwentyThird) {
	const struct {
		float bound;
		float size;
	} cases[] = {
	    {0.0f, 0.0f}, {12.2f, 13.0f}, {12.0f, 12.0f}, {0.001f, 1.0f}, {8388607.5f, 8388608.0f},
	    {8388608.0f, 8388608.0f}, {1e30f, 1e30f},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(VUZ_RoundUpBound(c.bound), c.size) << c.bound;
	}
}

// Calls follow a fixed order: Put() for the files, Start(), then Effect() or FindEffect(). Effects
// made by Effect() belong to the fixture and must not be deleted by a test.
class DeclEffectTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// A sound of 0.001 s and one of 0.5 s, as Python's wave module writes them (fixtures of the
		// oracle below), and a looping shader.
		Put("sound/test.sndshd", "snd_tiny { sound/t/tiny.wav }\n"
		                         "snd_half { minDistance 1 sound/t/half.wav }\n"
		                         "snd_loop { looping sound/t/half.wav }\n"
		                         "snd_gone { sound/t/gone.wav }\n");
		// 8 frames at 8000 per second last 0.001 s.
		Put("sound/t/tiny.wav", Wav(8000, 1, 1, 8));
		// 11025 frames at 22050 per second last 0.5 s; the two channels and the two-byte samples
		// do not change the length.
		Put("sound/t/half.wav", Wav(22050, 2, 2, 11025));
	}
	// Frees what Effect() made before the base fixture is torn down.
	void TearDown() override {
		for (moDeclEffect *effect : made) {
			// The record is reached through the effect, so its pointer is taken before the effect
			// is deleted.
			kaDeclBase *record = effect->base;
			effect->FreeData();
			delete effect;
			delete record;
		}
		DeclFixture::TearDown();
	}

	static std::string Wav(int rate, int channels, int width, int frames) {
		return PcmWavFile(rate, channels, width, frames);
	}

	// The warnings are cleared after Init(), so whatever start-up reported does not count in a
	// test that expects an exact number of warnings or none.
	void Start() {
		declManagerLocal.Init();
		Common().Clear();
	}

	// A declaration of its own record, outside the manager's lists, parsed from the text.
	moDeclEffect *Effect(const std::string &text, bool *parsed = nullptr) {
		moDeclEffect *effect = static_cast<moDeclEffect *>(declManagerLocal.AllocateDecl(DECL_EFFECT));
		// Recorded before parsing, so TearDown() frees the effect even when the text is rejected.
		made.push_back(effect);
		const bool ok = effect->Parse(text.c_str(), static_cast<int>(text.size()));
		if (parsed != nullptr) {
			*parsed = ok;
		}
		return effect;
	}

	// The engine's answers in the oracle's form.
	static std::string Answers(const moDeclEffect *e) {
		char line[512];
		std::string out;
		auto g = [](float v) {
			char b[32];
			// Nine significant digits are enough to tell any two different floats apart, so equal
			// text means equal values.
			std::snprintf(b, sizeof(b), "%.9g", static_cast<double>(v));
			return std::string(b);
		};
		out += "segments " + std::to_string(e->GetNumSegmentTemplates()) + "\n";
		out += "flags " + std::to_string(e->GetFlags()) + "\n";
		out += "durations " + g(e->GetMinDuration()) + " " + g(e->GetMaxDuration()) + "\n";
		out += "size " + g(e->GetSize()) + "\n";
		out += "cost " + g(e->EvaluateCost(10)) + " " + g(e->EvaluateCost(-1)) + "\n";
		for (int i = 0; i < e->GetNumSegmentTemplates(); i++) {
			const moSegmentTemplate *s = e->GetSegmentTemplate(i);
			// snprintf cuts the line at 511 characters, so a very long segment name would lose its
			// end and the newline.
			std::snprintf(line, sizeof(line), "segment %d %u %d %d %s %s %s %s %s %s %s\n", s->segmentType, s->flags,
			              s->particleTemplate.GetType(), s->numEffects, g(s->startTime.x).c_str(),
			              g(s->startTime.y).c_str(), g(s->duration.x).c_str(), g(s->duration.y).c_str(),
			              g(s->count.x).c_str(), g(s->count.y).c_str(), s->name.c_str());
			out += line;
		}
		return out;
	}

	// Both fragments must occur in the same warning, in either order. This ties a message to its
	// file or line, where two separate searches could be met by two unrelated warnings.
	bool WarnedWith(const std::string &a, const std::string &b = "") {
		for (const std::string &w : Common().warnings) {
			if (w.find(a) != std::string::npos && w.find(b) != std::string::npos) {
				return true;
			}
		}
		return false;
	}

	std::vector<moDeclEffect *> made;
};

TEST_F(DeclEffectTest, DeclarationEdgeCases) {
	Start();
	moDeclEffect *empty = Effect("effect e { }");
	EXPECT_EQ(empty->GetNumSegmentTemplates(), 0);
	EXPECT_EQ(empty->GetSize(), 0.0f);
	EXPECT_EQ(empty->GetMinDuration(), 0.0f);
	EXPECT_EQ(empty->GetMaxDuration(), 0.0f);
	EXPECT_EQ(empty->GetFlags(), 0u);
	// The size given in the text does not count while there are no segments: 99 is read and the
	// result is still 0.
	EXPECT_EQ(Effect("effect e { size 99 }")->GetSize(), 0.0f);
	Common().Clear();
	bool parsed = true;
	// Without the opening brace Parse() returns false, and the effect is left with a size of 512
	// where an empty but valid one has 0.
	EXPECT_EQ(Effect("effect e", &parsed)->GetSize(), 512.0f);
	EXPECT_FALSE(parsed);
	EXPECT_TRUE(WarnedWith("^4VUZ:^1 Expected '{' in effect")) << Common().WarningLines();
	EXPECT_EQ(Effect("effect e { cutOffDistance 300 }")->GetCutOffDistance(), 300.0f);

	// Names that differ only in case can stand side by side. Looking up "A" gives the segment at
	// index 2, while the trail lookup of "a" gives index 0.
	moDeclEffect *twice = Effect("effect e { delay a { start 1,1 } delay b { } delay A { start 2,2 } }");
	ASSERT_EQ(twice->GetNumSegmentTemplates(), 3);
	EXPECT_EQ(twice->GetSegmentTemplate("A"), twice->GetSegmentTemplate(2));
	EXPECT_EQ(twice->GetSegmentTemplate(nullptr), nullptr);
	EXPECT_EQ(twice->GetSegmentTemplate("zz"), nullptr);
	// Drops anything the lookups above reported, so that the next checks count only the trail
	// lookup: a hit is silent, a miss returns -1 and warns exactly once.
	Common().Clear();
	EXPECT_EQ(twice->GetTrailSegmentIndex("a"), 0);
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_EQ(twice->GetTrailSegmentIndex("zz"), -1);
	EXPECT_EQ(Common().warnings.size(), 1u);
	EXPECT_TRUE(WarnedWith("^4VUZ:^1 Unable to find segment 'zz'")) << Common().WarningLines();

	// Names count the segments kept before them; a dropped emitter is not counted.
	moDeclEffect *unnamed = Effect("effect e { delay { } emitter { } delay n { } delay { } }");
	ASSERT_EQ(unnamed->GetNumSegmentTemplates(), 3);
	EXPECT_STREQ(unnamed->GetSegmentTemplate(0)->name.c_str(), "unnamed0");
	EXPECT_STREQ(unnamed->GetSegmentTemplate(1)->name.c_str(), "n");
	EXPECT_STREQ(unnamed->GetSegmentTemplate(2)->name.c_str(), "unnamed2");

	// Copies keep the destination's counts; a copy from itself changes nothing.
	moDeclEffect *source = Effect("effect e { spawner s { count 3,4 sprite { } } sound { soundShader snd_half } }");
	// Non-zero values, different from those given to the copy below, so that a reset or a copied
	// count would show.
	source->playCount = 7;
	source->loopCount = 2;
	source->CopyData(*source);
	EXPECT_EQ(source->GetNumSegmentTemplates(), 2);
	EXPECT_EQ(source->playCount, 7);
	EXPECT_EQ(source->loopCount, 2);
	moDeclEffect *copy = Effect("effect e { delay { } }");
	copy->playCount = 1;
	copy->loopCount = 5;
	*copy = *source;
	// The effects compare equal although their counts are 1 and 5 against 7 and 2, so Compare()
	// leaves the counts out.
	EXPECT_TRUE(copy->Compare(*source));
	EXPECT_EQ(copy->playCount, 1);
	EXPECT_EQ(copy->loopCount, 5);
	// Each segment points back to its effect. After an assignment it must name the copy; a pointer
	// taken over from the source would dangle once the source is freed.
	EXPECT_EQ(copy->GetSegmentTemplate(0)->declEffect, copy);
	EXPECT_EQ(copy->GetFlags(), source->GetFlags());

	// The editor's snapshot: no snapshot, no revert; a revert takes a fresh snapshot.
	copy->RevertToEditorOriginal();
	EXPECT_EQ(copy->GetNumSegmentTemplates(), 2);
	EXPECT_FALSE(copy->CompareToEditorOriginal());
	copy->CreateEditorOriginal();
	EXPECT_TRUE(copy->CompareToEditorOriginal());
	copy->DeleteSegment(0);
	// Index 5 is past the end and is ignored: of two segments, only the one at index 0 has gone.
	copy->DeleteSegment(5);
	EXPECT_EQ(copy->GetNumSegmentTemplates(), 1);
	EXPECT_FALSE(copy->CompareToEditorOriginal());
	copy->RevertToEditorOriginal();
	EXPECT_EQ(copy->GetNumSegmentTemplates(), 2);
	EXPECT_TRUE(copy->CompareToEditorOriginal());
	EXPECT_NE(copy->GetEditorOriginal(), nullptr);
	copy->DeleteEditorOriginal();
	EXPECT_EQ(copy->GetEditorOriginal(), nullptr);

	EXPECT_EQ(copy->EvaluateCost(10, 0), 20.0f + 10.0f);
	// With two segments, 2 is the first index past the end. It costs 0, and so does the negative
	// index -2.
	EXPECT_EQ(copy->EvaluateCost(10, 2), 0.0f);
	EXPECT_EQ(copy->EvaluateCost(10, -2), 0.0f);
	// Size() counts room for 16 segment templates although only two are in use.
	EXPECT_EQ(copy->Size(), sizeof(moDeclEffect) + sizeof(moSegmentTemplate) * 16);
	EXPECT_STREQ(copy->DefaultDefinition(), "{\n}\n");
}

TEST_F(DeclEffectTest, SegmentEdgeCases) {
	Start();
	// Each body is wrapped in an effect of its own. All bits of flagsSet must be present and all
	// bits of flagsClear absent; other bits are not checked. For example, the looping spawner must
	// have 0x4, 0x20 and 0x2000, together 0x2024. The same word in an emitter gets the whole
	// segment dropped, and keywords match in any case.
	const struct {
		const char *body;
		int kept;                  // segments kept
		unsigned int flagsSet;     // of the first kept segment
		unsigned int flagsClear;
	} cases[] = {
	    {"emitter { }", 0, 0, 0},
	    {"spawner { }", 0, 0, 0},
	    {"trail { }", 0, 0, 0},
	    {"emitter { looping sprite { } }", 0, 0, 0},
	    {"emitter { Constant sprite { } }", 0, 0, 0},
	    {"emitter { sprite { } }", 1, 0x1 | 0x4, 0x2000},
	    {"spawner { LOOPING sprite { } }", 1, 0x4 | 0x20 | 0x2000, 0},
	    {"shake { attenuation 0,100 }", 1, 0x40, 0x4},
	    {"shake { attenuation 0,0 }", 1, 0, 0x40},
	    {"spawner { looping debris { } }", 1, 0x100 | 0x2000, 0x4},
	    {"decal { }", 1, 0x100, 0x4},
	    {"sound { soundShader snd_half }", 1, 0x10, 0},
	    {"light { light { } }", 1, 0x2000, 0x4},
	    {"delay { locked inverseAttenuateEmitter useMaterialColor orientateIdentity }", 1, 0x2 | 0xC0 | 0x200 | 0x1000,
	     0x4},
	};
	for (const auto &c : cases) {
		moDeclEffect *e = Effect(std::string("effect e { ") + c.body + " }");
		ASSERT_EQ(e->GetNumSegmentTemplates(), c.kept) << c.body;
		// Dropped segments leave nothing at index 0, so flags are read only when one was kept.
		if (c.kept > 0) {
			const unsigned int flags = e->GetSegmentTemplate(0)->flags;
			EXPECT_EQ(flags & c.flagsSet, c.flagsSet) << c.body;
			EXPECT_EQ(flags & c.flagsClear, 0u) << c.body;
		}
	}

	// Ranges written backwards are put in order: 2,1 becomes 1 to 2, and 9,3 starts at 3.
	const moSegmentTemplate *ordered = Effect("effect e { delay { duration 2,1 count 9, 3 } }")->GetSegmentTemplate(0);
	EXPECT_EQ(ordered->duration.x, 1.0f);
	EXPECT_EQ(ordered->duration.y, 2.0f);
	EXPECT_EQ(ordered->count.x, 3.0f);
	// A trail segment does not keep its own start and duration: 3,4 and 5,6 both end with an upper
	// value of 0.
	const moSegmentTemplate *trail = Effect("effect e { trail { start 3,4 duration 5,6 line { } } }")->GetSegmentTemplate(0);
	EXPECT_EQ(trail->startTime.y, 0.0f);
	EXPECT_EQ(trail->duration.y, 0.0f);
	EXPECT_TRUE((trail->particleTemplate.GetFlags() & PTFLAG_TRAIL) != 0);

	// A sound's length sets both durations, and sound segments leave the effect's durations alone.
	const struct {
		const char *shader;
		float duration;
	} sounds[] = {{"snd_tiny", 1.0f}, {"snd_half", 0.5f}, {"snd_gone", 1.0f}, {"snd_undefined", 1.0f}};
	for (const auto &s : sounds) {
		moDeclEffect *e = Effect(std::string("effect e { sound { soundShader ") + s.shader + " } }");
		ASSERT_EQ(e->GetNumSegmentTemplates(), 1) << s.shader;
		EXPECT_EQ(e->GetSegmentTemplate(0)->duration.x, s.duration) << s.shader;
		EXPECT_EQ(e->GetSegmentTemplate(0)->duration.y, s.duration) << s.shader;
		EXPECT_EQ(e->GetMinDuration(), 0.0f) << s.shader;
		EXPECT_EQ(e->GetMaxDuration(), 0.0f) << s.shader;
		EXPECT_EQ(e->GetFlags(), static_cast<unsigned int>(ETFLAG_HAS_SOUND)) << s.shader;
	}
	// A looping sound on another segment counts for the longest duration only.
	moDeclEffect *looped = Effect("effect e { delay { soundShader snd_loop } }");
	EXPECT_TRUE(looped->GetSegmentTemplate(0)->GetSoundLooping());
	EXPECT_EQ(looped->GetMinDuration(), 0.0f);
	EXPECT_EQ(looped->GetMaxDuration(), 0.5f);

	// A segment is culled only when the scale is below its detail: 0.4 is below 0.5 and culls it,
	// while a scale equal to the detail keeps it.
	moDeclEffect *detailed = Effect("effect e { delay { detail 0.5 } }");
	{
		ScopedCVar scale(vuz_scale, "0.4");
		EXPECT_TRUE(detailed->GetSegmentTemplate(0)->DetailCull());
	}
	{
		ScopedCVar scale(vuz_scale, "0.5");
		EXPECT_FALSE(detailed->GetSegmentTemplate(0)->DetailCull());
	}

	Common().Clear();
	// A segment holds four effects; the fifth is left out with a warning. The count of one also
	// shows that naming a1 to a4 warned of nothing.
	moDeclEffect *many =
	    Effect("effect e { delay { effect a1 effect a2 effect a3 effect a4 effect a5 } }");
	EXPECT_EQ(many->GetSegmentTemplate(0)->numEffects, 4);
	EXPECT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	EXPECT_TRUE(WarnedWith("Unable to add effect 'a5' - too many effects")) << Common().WarningLines();

	Common().Clear();
	// The unknown word stands on the second line of the text, which is the line the warning gives.
	// Parsing goes on after it, so the start that follows is still stored.
	moDeclEffect *unknown = Effect("effect e { delay {\n wobble\n start 2,3 } }");
	EXPECT_EQ(unknown->GetSegmentTemplate(0)->startTime.x, 2.0f);
	EXPECT_TRUE(WarnedWith("^4VUZ:^1 Invalid segment parameter 'wobble' (file: ", ", line: 2)"))
	    << Common().WarningLines();
}

// Finding an effect parses it, which in turn finds the effects it names. A declaration naming
// itself must get the object already being parsed, and a long chain must stop before it nests too
// deep.
TEST_F(DeclEffectTest, AnEffectNamingItselfParsesOnceAndAChainIsCut) {
	// Effect files hold one declaration each.
	for (int i = 0; i < 100; i++) {
		Put("effects/c" + std::to_string(i) + ".fx",
		    "effect c" + std::to_string(i) + " { delay { effect c" + std::to_string(i + 1) + " } }\n");
	}
	Put("effects/self.fx", "effect A { effect { effect A } }\n");
	Start();
	const moDeclEffect *a = static_cast<const moDeclEffect *>(declManagerLocal.FindEffect("A", false));
	ASSERT_NE(a, nullptr);
	ASSERT_EQ(a->GetNumSegmentTemplates(), 1);
	EXPECT_EQ(a->GetSegmentTemplate(0)->effects[0], a);

	const moDeclEffect *head = static_cast<const moDeclEffect *>(declManagerLocal.FindEffect("c0", false));
	ASSERT_NE(head, nullptr);
	int depth = 0;
	// Counts the effects that were really parsed, ending at the first without a usable child. c0
	// makes the depth 1 and c63 makes it 64, which is why the warning below names c63.fx.
	for (const moDeclEffect *e = head; e != nullptr && e->GetNumSegmentTemplates() == 1; depth++) {
		e = e->GetSegmentTemplate(0)->numEffects > 0 ? e->GetSegmentTemplate(0)->effects[0] : nullptr;
	}
	EXPECT_EQ(depth, MAX_EFFECT_PARSE_DEPTH);
	EXPECT_TRUE(WarnedWith("Effects nest more than 64 deep", "(file: effects/c63.fx, line: ")) << Common().WarningLines();
}

TEST_F(DeclEffectTest, HostileTextsWarnWithFileAndLineAndKeepWhatTheyRead) {
	std::string manySegments = "effect many {\n";
	// All 10000 segments must be kept without a warning, so the list has to grow far past the 16
	// templates that a small effect has room for.
	for (int i = 0; i < 10000; i++) {
		manySegments += "delay { }\n";
	}
	manySegments += "}\n";
	// 1 << 20 is 1048576 characters, used both as a segment name that is accepted and as a segment
	// type that is not.
	const std::string longWord(1 << 20, 'w');
	// 200 nested pairs of braces. The body of the unknown segment must be skipped to its matching
	// brace, or the spawner after it would be lost.
	const std::string braces = std::string(200, '{') + std::string(200, '}');
	const struct {
		std::string text;
		int kept;
		const char *warning; // with "effects/hostile.fx" in it; nullptr for none
	} cases[] = {
	    {"effect h {\nspawner { sprite { } }\n", 1, "Unexpected end of effect 'h'"},
	    {"effect h {\nspawner { sprite { } \n", 1, "Unexpected end of effect 'h'"},
	    {manySegments, 10000, nullptr},
	    {"effect h { delay {\nduration 1e39, 1e39 start 1, 2 } }", 1, "Non-finite value for parameter 'duration'"},
	    {"effect h { delay {\ncount 1.#QNAN, 2 } }", 1, "Non-finite value for parameter 'count'"},
	    {"effect h { delay { scale 1e39 } size 1e39 }", 1, "Non-finite value for parameter 'scale'"},
	    {"effect h { emitter " + longWord + " { sprite { } } }", 1, nullptr},
	    {"effect h { " + longWord + " }", 0, "Invalid segment type 'wwww"},
	    {"effect h { bogus " + braces + " spawner { sprite { } } }", 1, "Invalid segment type 'bogus'"},
	};
	for (const auto &c : cases) {
		// Only the first 60 characters are shown, as some of these texts are very long.
		SCOPED_TRACE(c.text.substr(0, 60));
		// The manager is shut down before the file is replaced, so that the next Start() reads the
		// new text and nothing parsed from the previous case remains. In the first round this runs
		// before the test's own first Start().
		declManagerLocal.Shutdown();
		Put("effects/hostile.fx", c.text);
		Start();
		// "effect many" is 11 characters long; that text declares "many", the others declare "h".
		const kaDecl *found = declManagerLocal.FindEffect(c.text.compare(0, 11, "effect many") == 0 ? "many" : "h", false);
		ASSERT_NE(found, nullptr);
		const moDeclEffect *e = static_cast<const moDeclEffect *>(found);
		EXPECT_EQ(e->GetNumSegmentTemplates(), c.kept);
		// 1e39 is above the largest float, about 3.4e38, and would turn into infinity if it were
		// stored. The results must stay finite in every case.
		EXPECT_TRUE(std::isfinite(e->GetSize()));
		EXPECT_TRUE(std::isfinite(e->GetMaxDuration()));
		if (c.warning != nullptr) {
			EXPECT_TRUE(WarnedWith(c.warning, "effects/hostile.fx")) << Common().WarningLines().substr(0, 2000);
			// A second call, because WarnedWith() takes two fragments: the message is paired first
			// with the file name, then with the word "line".
			EXPECT_TRUE(WarnedWith(c.warning, "line")) << Common().WarningLines().substr(0, 2000);
		} else {
			EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines().substr(0, 2000);
		}
	}
	// What the non-finite values leave behind: the defaults, and the finite values stored.
	declManagerLocal.Shutdown();
	// A bad value costs only its own parameter: start comes after the rejected duration on the
	// same line and still keeps its 1, 2.
	Put("effects/hostile.fx", "effect h { delay {\nduration 1e39, 1e39 start 1, 2 scale 1e39 } size 1e39 }");
	Start();
	const moDeclEffect *e = static_cast<const moDeclEffect *>(declManagerLocal.FindEffect("h", false));
	ASSERT_NE(e, nullptr);
	ASSERT_EQ(e->GetNumSegmentTemplates(), 1);
	EXPECT_EQ(e->GetSegmentTemplate(0)->duration.y, 0.0f);
	EXPECT_EQ(e->GetSegmentTemplate(0)->startTime.y, 2.0f);
	EXPECT_EQ(e->GetSegmentTemplate(0)->scale, 1.0f);
	EXPECT_EQ(e->GetMaxDuration(), 1.0f);
	EXPECT_EQ(e->GetSize(), 8.0f);
}

TEST_F(DeclEffectTest, TheDemoEffectsKeepEverySegment) {
	const std::string pak = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
	// The demo files are copied under the same relative names, so that the effects find their
	// shader and sounds. They must be in place before Start().
	for (const char *file : {"effects/demo_spark.fx", "effects/demo_fountain.fx", "sound/demo.sndshd",
	                         "sound/demo/ambient.wav", "sound/demo/step1.wav", "sound/demo/step2.wav",
	                         "sound/demo/chime.ogg"}) {
		Put(file, ReadAll(pak + file));
	}
	Start();
	const moDeclEffect *spark =
	    static_cast<const moDeclEffect *>(declManagerLocal.FindEffect("effects/demo_spark", false));
	ASSERT_NE(spark, nullptr);
	ASSERT_EQ(spark->GetNumSegmentTemplates(), 1);
	EXPECT_STREQ(spark->GetSegmentTemplate(0)->name.c_str(), "sparks");
	EXPECT_EQ(spark->GetSegmentTemplate(0)->particleTemplate.GetType(), PTYPE_SPRITE);

	const moDeclEffect *fountain =
	    static_cast<const moDeclEffect *>(declManagerLocal.FindEffect("effects/demo_fountain", false));
	ASSERT_NE(fountain, nullptr);
	// Listed in the order of the segments in the fountain's file. Unlike the table in
	// SegmentEdgeCases, the flags here must match exactly, so an extra bit fails too.
	const struct {
		const char *name;
		int type;
		unsigned int flags;
	} segments[] = {
	    // The jet's trail names a segment: a custom trail makes it complex.
	    {"jet", SEG_EMITTER, 0x1 | 0x4 | 0x2000},
	    {"drops", SEG_SPAWNER, 0x1 | 0x4 | 0x20 | 0x2000},
	    {"mist", SEG_TRAIL, 0x1 | 0x4},
	    // A burn trail is drawn behind each spark, not emitted into a segment; the sparks collide
	    // and end in a puff, which takes the full update.
	    {"sparks", SEG_EMITTER, 0x1 | 0x4 | 0x2000},
	    {"ribbon", SEG_EMITTER, 0x1 | 0x4},
	    {"hum", SEG_SOUND, 0x1 | 0x10},
	    {"glow", SEG_LIGHT, 0x1 | 0x2000},
	};
	// Fatal on a mismatch, because the loop and the checks after it index the segments directly up
	// to 6.
	ASSERT_EQ(fountain->GetNumSegmentTemplates(), 7);
	for (int i = 0; i < 7; i++) {
		const moSegmentTemplate *s = fountain->GetSegmentTemplate(i);
		EXPECT_STREQ(s->name.c_str(), segments[i].name);
		EXPECT_EQ(s->segmentType, segments[i].type) << segments[i].name;
		EXPECT_EQ(s->flags, segments[i].flags) << segments[i].name;
	}
	// Index 5 is "hum"; below, 3 is "sparks" and 4 is "ribbon".
	EXPECT_TRUE(fountain->GetSegmentTemplate(5)->GetSoundLooping());
	const moParticleTemplate &sparks = fountain->GetSegmentTemplate(3)->particleTemplate;
	EXPECT_EQ(sparks.GetType(), PTYPE_SPRITE);
	EXPECT_EQ(sparks.GetTrailType(), TRAIL_BURN);
	EXPECT_EQ(fountain->GetSegmentTemplate(4)->particleTemplate.GetType(), PTYPE_LINKED);
	EXPECT_EQ(fountain->GetFlags(), static_cast<unsigned int>(ETFLAG_HAS_SOUND | ETFLAG_HAS_PHYSICS));
	EXPECT_EQ(fountain->GetMinDuration(), 2.0f);
	// The glow's light lives 2 s past its segment's 2 s.
	EXPECT_EQ(fountain->GetMaxDuration(), 4.0f);
	// The glow's reach bounds it: the length of its radius of 96 on every axis, 166.3, rounded up.
	EXPECT_EQ(fountain->GetSize(), 167.0f);
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
}

// The script is run once for the whole suite and its output directory is shared through a static
// pointer, while each test still gets a fresh fixture from DeclEffectTest.
class DeclEffectOracleTest : public DeclEffectTest {
protected:
	static void SetUpTestSuite() {
		dir = new ScopedTempDir("effect-oracle");
		// The 300 asks for as many declarations as the test's loop reads; the two numbers must
		// change together.
		const CommandResult r = RunPythonFile(OracleScript(), {"batch", dir->Path(), "300", "227"});
		ASSERT_EQ(r.status, 0) << r.out;
	}
	static void TearDownTestSuite() {
		delete dir;
		// Reset after the delete, so the static pointer is not left pointing at a freed object.
		dir = nullptr;
	}
	static ScopedTempDir *dir;
};

ScopedTempDir *DeclEffectOracleTest::dir = nullptr;

TEST_F(DeclEffectOracleTest, AgreesOnGeneratedDeclarations) {
	ASSERT_NE(dir, nullptr);
	// The script's own shaders and waves are needed because a sound's length sets durations, which
	// are part of the compared answers.
	Put("sound/oracle.sndshd", ReadAll(dir->Path() + "/oracle.sndshd"));
	for (const char *wav : {"short", "half", "loop"}) {
		Put(std::string("sound/oracle/") + wav + ".wav", ReadAll(dir->Path() + "/sound/oracle/" + wav + ".wav"));
	}
	Start();
	int segments = 0;
	for (int i = 0; i < 300; i++) {
		const std::string text = ReadAll(OracleBatchFile(*dir, i, "fx"));
		// Parsed straight from memory, not through the manager's files. All 300 effects stay alive
		// until TearDown().
		const moDeclEffect *e = Effect(text);
		EXPECT_EQ(Answers(e), ReadAll(OracleBatchFile(*dir, i, "expect"))) << text;
		segments += e->GetNumSegmentTemplates();
	}
	// The batch is not degenerate.
	EXPECT_GT(segments, 300);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
