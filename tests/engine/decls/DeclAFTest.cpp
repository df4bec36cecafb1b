/*
 * Tests the articulated-figure declaration from text to usable data: parsing, defaults, failure
 * messages, rebuilding the text and resolving joints in Finish. Figures come by two routes: Define
 * and Find go through the declaration manager and its files, while Figure parses a string into a
 * detached ScratchFigure held by the fixture until TearDown. The route decides what success looks
 * like, since a managed figure ends as DECL_STATE_PARSED while a detached one stays
 * DECL_STATE_UNPARSED; a failed parse gives DECL_STATE_DEFAULTED. The round trip parses a file,
 * rebuilds its text, compares that with an expected file and parses it again for a field-by-field
 * comparison.
 */
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclAF.h"
#include "lib/geometry/JointTransform.h"
#include "support/DeclFixture.h"
#include "support/SlotOf.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string fixtureDir = std::string(VELMOR_FIXTURES_DIR) + "/decls/af";

// A figure parsed outside any file, through a detached record of its own.
struct ScratchFigure {
	// AllocateDecl hands back a general declaration; the cast holds because DECL_AF is the type
	// asked for. The object and its record belong to this struct from here on.
	ScratchFigure() : decl(static_cast<kaDeclAF *>(declManagerLocal.AllocateDecl(DECL_AF))) {}
	~ScratchFigure() {
		// The record is reachable through the declaration alone, so its pointer must be taken
		// before the declaration is deleted.
		kaDeclBase *record = decl->base;
		delete decl;
		delete record;
	}
	// A copy would hold the same two pointers and its destructor would delete them a second time.
	ScratchFigure(const ScratchFigure &) = delete;
	ScratchFigure &operator=(const ScratchFigure &) = delete;
	bool Parse(const std::string &text) {
		// Data from an earlier Parse is dropped first, so a second text on the same object does
		// not add to the bodies and constraints of the first.
		decl->FreeData();
		return decl->Parse(text.c_str(), static_cast<int>(text.size()));
	}
	kaDeclAF *operator->() { return decl; }
	kaDeclAF *decl;
};

// Returns the declaration's current text. The buffer is one character longer than the reported
// length to leave room for the terminating null, and is then cut back so that comparisons with
// file contents see the text alone.
std::string AFTextOf(const kaDecl *decl) {
	std::string text(static_cast<size_t>(decl->GetTextLength()) + 1, '\0');
	decl->GetText(text.data());
	text.resize(static_cast<size_t>(decl->GetTextLength()));
	return text;
}

// Compares the parsed form, meaning kind, joint names, numbers and sign flag, so two vectors that
// hold equal numbers but were written differently still count as different. The where text names
// the owner and field in a failure message.
void ExpectSameVector(const kaAFVector &a, const kaAFVector &b, const std::string &where) {
	EXPECT_EQ(a.type, b.type) << where;
	EXPECT_STREQ(a.joint1.c_str(), b.joint1.c_str()) << where;
	EXPECT_STREQ(a.joint2.c_str(), b.joint2.c_str()) << where;
	EXPECT_TRUE(a.vec.Compare(b.vec)) << where;
	EXPECT_EQ(a.negate, b.negate) << where;
}

// Floats are compared exactly, so a figure read back from rebuilt text passes when the written
// digits give the very same float. Bodies and constraints are paired by index, which makes their
// order part of the comparison. A failing ASSERT leaves this function but not the test that called
// it.
void ExpectSameFigure(const kaDeclAF &a, const kaDeclAF &b) {
	EXPECT_STREQ(a.model.c_str(), b.model.c_str());
	EXPECT_STREQ(a.skin.c_str(), b.skin.c_str());
	EXPECT_EQ(a.defaultLinearFriction, b.defaultLinearFriction);
	EXPECT_EQ(a.defaultAngularFriction, b.defaultAngularFriction);
	EXPECT_EQ(a.defaultContactFriction, b.defaultContactFriction);
	EXPECT_EQ(a.defaultConstraintFriction, b.defaultConstraintFriction);
	EXPECT_EQ(a.totalMass, b.totalMass);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(a.suspendVelocity[i], b.suspendVelocity[i]);
		EXPECT_EQ(a.suspendAcceleration[i], b.suspendAcceleration[i]);
	}
	EXPECT_EQ(a.noMoveTime, b.noMoveTime);
	EXPECT_EQ(a.noMoveTranslation, b.noMoveTranslation);
	EXPECT_EQ(a.noMoveRotation, b.noMoveRotation);
	EXPECT_EQ(a.minMoveTime, b.minMoveTime);
	EXPECT_EQ(a.maxMoveTime, b.maxMoveTime);
	EXPECT_EQ(a.contents, b.contents);
	EXPECT_EQ(a.clipMask, b.clipMask);
	EXPECT_EQ(a.selfCollision, b.selfCollision);
	EXPECT_EQ(a.fastEval, b.fastEval);
	// Must stop here on a mismatch, because the loop indexes both lists with the count of the
	// first.
	ASSERT_EQ(a.bodies.Num(), b.bodies.Num());
	for (int i = 0; i < a.bodies.Num(); i++) {
		const kaDeclAF_Body &x = *a.bodies[i];
		const kaDeclAF_Body &y = *b.bodies[i];
		const std::string where = std::string("body ") + x.name.c_str();
		EXPECT_STREQ(x.name.c_str(), y.name.c_str());
		EXPECT_STREQ(x.jointName.c_str(), y.jointName.c_str()) << where;
		EXPECT_EQ(x.jointMod, y.jointMod) << where;
		EXPECT_EQ(x.modelType, y.modelType) << where;
		ExpectSameVector(x.v1, y.v1, where + " v1");
		ExpectSameVector(x.v2, y.v2, where + " v2");
		EXPECT_EQ(x.numSides, y.numSides) << where;
		EXPECT_EQ(x.width, y.width) << where;
		EXPECT_EQ(x.density, y.density) << where;
		ExpectSameVector(x.origin, y.origin, where + " origin");
		EXPECT_TRUE(x.angles.Compare(y.angles)) << where;
		EXPECT_EQ(x.contents, y.contents) << where;
		EXPECT_EQ(x.clipMask, y.clipMask) << where;
		EXPECT_EQ(x.selfCollision, y.selfCollision) << where;
		EXPECT_TRUE(x.inertiaScale.Compare(y.inertiaScale)) << where;
		EXPECT_EQ(x.linearFriction, y.linearFriction) << where;
		EXPECT_EQ(x.angularFriction, y.angularFriction) << where;
		EXPECT_EQ(x.contactFriction, y.contactFriction) << where;
		EXPECT_STREQ(x.containedJoints.c_str(), y.containedJoints.c_str()) << where;
		ExpectSameVector(x.frictionDirection, y.frictionDirection, where + " frictionDirection");
		ExpectSameVector(x.contactMotorDirection, y.contactMotorDirection, where + " contactMotorDirection");
	}
	// The same guard as for the bodies: unequal counts would make the loop read past the shorter
	// list.
	ASSERT_EQ(a.constraints.Num(), b.constraints.Num());
	for (int i = 0; i < a.constraints.Num(); i++) {
		const kaDeclAF_Constraint &x = *a.constraints[i];
		const kaDeclAF_Constraint &y = *b.constraints[i];
		const std::string where = std::string("constraint ") + x.name.c_str();
		EXPECT_STREQ(x.name.c_str(), y.name.c_str());
		EXPECT_STREQ(x.body1.c_str(), y.body1.c_str()) << where;
		EXPECT_STREQ(x.body2.c_str(), y.body2.c_str()) << where;
		EXPECT_EQ(x.type, y.type) << where;
		EXPECT_EQ(x.friction, y.friction) << where;
		EXPECT_EQ(x.stretch, y.stretch) << where;
		EXPECT_EQ(x.compress, y.compress) << where;
		EXPECT_EQ(x.damping, y.damping) << where;
		EXPECT_EQ(x.restLength, y.restLength) << where;
		EXPECT_EQ(x.minLength, y.minLength) << where;
		EXPECT_EQ(x.maxLength, y.maxLength) << where;
		ExpectSameVector(x.anchor, y.anchor, where + " anchor");
		ExpectSameVector(x.anchor2, y.anchor2, where + " anchor2");
		ExpectSameVector(x.shaft[0], y.shaft[0], where + " shaft0");
		ExpectSameVector(x.shaft[1], y.shaft[1], where + " shaft1");
		ExpectSameVector(x.axis, y.axis, where + " axis");
		EXPECT_EQ(x.limit, y.limit) << where;
		ExpectSameVector(x.limitAxis, y.limitAxis, where + " limitAxis");
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(x.limitAngles[k], y.limitAngles[k]) << where;
		}
	}
}

class DeclAFTest : public DeclFixture {
protected:
	void SetUp() override {
		// The base fixture goes first, so that its environment is in place when the declaration
		// manager starts.
		DeclFixture::SetUp();
		declManagerLocal.Init();
	}
	// The game module registers the figure folder; unit tests load no module.
	void Define(const std::string &text, const char *file = "af/test.af") {
		// The file is written before the folder is registered, so it is already there when the
		// manager takes the folder in. A test has to call Define before it calls Find for a name
		// in that text.
		Put(file, text);
		declManagerLocal.RegisterDeclFolder("af", ".af", DECL_AF);
	}
	kaDeclAF *Find(const char *name) {
		// The manager returns a const declaration, but the tests call RebuildTextSource, Finish
		// and other operations that change the figure, hence the const_cast.
		return const_cast<kaDeclAF *>(static_cast<const kaDeclAF *>(declManagerLocal.FindType(DECL_AF, name)));
	}
	// Lexer reports arrive as warnings, the rest as printed text.
	std::string Messages() {
		// Printed text comes first and the warnings follow, one per line, so the position of a
		// message in the result says nothing about when it was issued.
		std::string all = Common().Output();
		for (const std::string &w : Common().warnings) {
			all += w + "\n";
		}
		return all;
	}
	// Parses one figure body; the figure is defaulted when the parse failed.
	// Parses a figure text in a detached declaration; it is defaulted when the parse failed.
	kaDeclAF *Figure(const std::string &text) {
		// Each figure has its own heap object, so pointers returned by earlier calls stay valid
		// when the vector grows. They end at TearDown.
		scratch.push_back(std::make_unique<ScratchFigure>());
		// The result of Parse is dropped here; callers learn of a failure from GetState on the
		// returned figure.
		scratch.back()->Parse(text);
		return scratch.back()->decl;
	}
	void TearDown() override {
		// The figures are destroyed while the base fixture is still up, not later with the
		// members, when its TearDown would already have run.
		scratch.clear();
		DeclFixture::TearDown();
	}
	std::vector<std::unique_ptr<ScratchFigure>> scratch;
};

// A minimal valid figure, used as the text that Validate has to accept.
const char *const oneBody = "{ body \"b\" { joint \"j\" model box( ( 0, 0, 0 ), ( 1, 1, 1 ) ) } }";

TEST_F(DeclAFTest, FixtureUsingEveryKeywordParsesRebuildsToTheExpectedTextAndReadsBackEqual) {
	Define(ReadFileBytes(fixtureDir + "/every_keyword.af"));
	kaDeclAF *fig = Find("every_keyword");
	ASSERT_EQ(fig->GetState(), DECL_STATE_PARSED);
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();

	// A few fields of every block, read as the game module reads them.
	EXPECT_STREQ(fig->model.c_str(), "every_model");
	EXPECT_EQ(fig->defaultConstraintFriction, 0.125f);
	EXPECT_EQ(fig->suspendAcceleration[1], 61.0f);
	EXPECT_EQ(fig->contents, 0x500);
	EXPECT_EQ(fig->clipMask, 0xC80019);
	EXPECT_FALSE(fig->selfCollision);
	EXPECT_TRUE(fig->fastEval);
	ASSERT_EQ(fig->bodies.Num(), 6);
	// The body on "origin" was second and is now first; the former first takes its place.
	EXPECT_STREQ(fig->bodies[0]->name.c_str(), "core");
	// The swap shows in the order of this list, so the indexes used below are positions after the
	// swap and not those in the fixture file.
	EXPECT_STREQ(fig->bodies[1]->name.c_str(), "pelvis");
	const kaDeclAF_Body &core = *fig->bodies[0];
	EXPECT_EQ(core.jointMod, DECL_AF_JOINTMOD_ORIGIN);
	EXPECT_EQ(core.modelType, 2);
	EXPECT_TRUE(core.v1.negate);
	// A literal vector written with a minus holds numbers that already carry the sign, and negate
	// is set as well. Code that uses vec must not apply the flag a second time.
	EXPECT_EQ(core.v1.vec, kaVec3(-1.0f, -2.0f, -3.0f));
	EXPECT_EQ(core.v2.type, kaAFVector::VEC_BONECENTER);
	EXPECT_STREQ(core.v2.joint2.c_str(), "b");
	// Taken from the settings as they stood: clip mask plus the moveable-clip bit.
	EXPECT_EQ(core.clipMask, 0xC80019 | 0x20);
	EXPECT_EQ(core.linearFriction, 0.25f);
	const kaDeclAF_Body &pelvis = *fig->bodies[1];
	EXPECT_EQ(pelvis.angles, kaAngles(10.0f, 20.5f, -30.0f));
	EXPECT_EQ(pelvis.inertiaScale[2][2], 3.5f);
	// Here the moveable-clip bit stands alone, so the mask it was added to was 0: the bit is added
	// even to an empty mask.
	EXPECT_EQ(pelvis.clipMask, 0x20);
	EXPECT_EQ(fig->bodies[3]->numSides, 8);
	EXPECT_EQ(fig->bodies[5]->width, 1.75f);
	ASSERT_EQ(fig->constraints.Num(), 11);
	EXPECT_EQ(fig->constraints[0]->type, DECL_AF_CONSTRAINT_FIXED);
	EXPECT_EQ(fig->constraints[0]->friction, 0.125f);
	EXPECT_EQ(fig->constraints[2]->limit, kaDeclAF_Constraint::LIMIT_PYRAMID);
	EXPECT_EQ(fig->constraints[2]->limitAngles[2], 50.0f);
	EXPECT_EQ(fig->constraints[4]->shaft[1].vec, kaVec3(0.0f, 0.0f, -1.0f));
	EXPECT_TRUE(fig->constraints[4]->shaft[1].negate);
	EXPECT_EQ(fig->constraints[10]->maxLength, 20.0f);

	// The rebuild has to come before the text is read, so that the comparison is made with the
	// written form and not with the text loaded from the file.
	ASSERT_TRUE(fig->RebuildTextSource());
	const std::string rebuilt = AFTextOf(fig);
	EXPECT_EQ(rebuilt, ReadFileBytes(fixtureDir + "/every_keyword.expected"));

	// Reading the rebuilt text into a second, independent figure shows that the written form loses
	// none of the compared fields.
	ScratchFigure again;
	ASSERT_TRUE(again.Parse(rebuilt));
	// A detached parse does not move the state to parsed; unparsed here means that it did not fall
	// back to the default definition.
	ASSERT_EQ(again->GetState(), DECL_STATE_UNPARSED);
	ExpectSameFigure(*fig, *again.decl);
}

TEST_F(DeclAFTest, DemoFigureHoldsEveryShapeAndKindAndRebuildsToItsExpectedText) {
	Define(ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/af/demo.af"));
	kaDeclAF *fig = Find("demo_ragdoll");
	ASSERT_EQ(fig->GetState(), DECL_STATE_PARSED);
	EXPECT_TRUE(Common().warnings.empty()) << Messages();
	ASSERT_EQ(fig->bodies.Num(), 6);
	ASSERT_EQ(fig->constraints.Num(), 6);
	// Ties the order of the demo file to the enum values: the body at index 0 has model type 1,
	// the one at index 5 has type 6, and the constraints follow the same pattern. Reordering the
	// file breaks this, and so would putting a later body on "origin", because it would trade
	// places with the first.
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(fig->bodies[i]->modelType, i + 1);
		EXPECT_EQ(fig->constraints[i]->type, static_cast<declAFConstraintType_t>(i + 1));
	}
	ASSERT_TRUE(fig->RebuildTextSource());
	EXPECT_EQ(AFTextOf(fig), ReadFileBytes(fixtureDir + "/demo_ragdoll.expected"));
}

TEST(DeclAFFixtureTest, ExpectedTextWritesEveryNumberAsShortestTenDecimals) {
	// Every number of the expected text is what '%.10f' of its float gives, trailing zeros and
	// point removed: the writer's format, checked apart from the writer.
	for (const char *file : {"/every_keyword.expected", "/demo_ragdoll.expected"}) {
		// The check runs as a separate script, so this test needs no declaration manager and no
		// fixture class.
		const CommandResult run = RunPythonFile(fixtureDir + "/check_numbers.py", {fixtureDir + file});
		EXPECT_EQ(run.status, 0) << file << "\n" << run.out;
		// An exit status of 0 is not enough: the summary line must appear too, so a script that
		// ends early without checking anything fails the test.
		EXPECT_NE(run.out.find("numbers checked"), std::string::npos) << run.out;
	}
}

TEST_F(DeclAFTest, SettingsAndBodyEdgeCases) {
	// The fourth friction value may be left out. The three given go to linear, angular and contact
	// friction, and constraint friction keeps its default of 0.5.
	kaDeclAF *fig = Figure("{ settings { friction 0.1, 0.2, 0.3 } }");
	EXPECT_EQ(fig->defaultContactFriction, 0.3f);
	EXPECT_EQ(fig->defaultConstraintFriction, 0.5f);

	fig = Figure("{ body \"b\" { joint \"j\" model box( ( 0, 0, 0 ), ( 1, 1, 1 ) ) contents solid, none, corpse "
	             "} }");
	ASSERT_EQ(fig->GetState(), DECL_STATE_UNPARSED);
	// The name "none" clears what was gathered before it: solid gives 0x1, none resets that to 0,
	// and corpse leaves 0x400 instead of 0x401.
	EXPECT_EQ(fig->bodies[0]->contents, 0x400);
	fig = Figure("{ body \"b\" { joint \"j\" model box( ( 0, 0, 0 ), ( 1, 1, 1 ) ) clipMask solid } }");
	// Solid is 0x1, and the moveable-clip bit 0x20 is added to a body's mask even when the text
	// sets the mask itself, giving 0x21.
	EXPECT_EQ(fig->bodies[0]->clipMask, 0x21);
	// Reading stops at the first unknown name and keeps what came before it, so corpse is not
	// added and the result is 0x1.
	EXPECT_EQ(kaDeclAF::ContentsFromString("solid, bogus, corpse"), 0x1);
	// Names match in any letter case and need no space after the comma: 0x1 plus 0x400 gives
	// 0x401.
	EXPECT_EQ(kaDeclAF::ContentsFromString("SOLID,Corpse"), 0x401);
	// The moveable-clip bit has no name of its own in the text, so this word counts as unknown and
	// yields 0.
	EXPECT_EQ(kaDeclAF::ContentsFromString("moveableclip"), 0);

	EXPECT_EQ(kaDeclAF::JointModFromString("Position"), DECL_AF_JOINTMOD_ORIGIN);
	EXPECT_EQ(kaDeclAF::JointModFromString("BOTH"), DECL_AF_JOINTMOD_BOTH);
	// An unknown joint modifier falls back to the axis mode instead of failing.
	EXPECT_EQ(kaDeclAF::JointModFromString("sideways"), DECL_AF_JOINTMOD_AXIS);

	// Defaults come from the settings as they stand when the body starts.
	fig = Figure("{ settings { contents solid } body \"a\" { joint \"j\" } settings { contents body } "
	             "body \"b\" { joint \"j\" } }");
	// Body "a" keeps the 0x1 it started with, although a later settings block changes the value.
	EXPECT_EQ(fig->bodies[0]->contents, 0x1);
	EXPECT_EQ(fig->bodies[1]->contents, 0x100);
	// A second settings block replaces the contents of the first and does not combine with them;
	// otherwise this would be 0x101.
	EXPECT_EQ(fig->contents, 0x100);

	// Without any brace there is nothing to read and nothing fails.
	fig = Figure("articulatedFigure nobrace");
	EXPECT_EQ(fig->GetState(), DECL_STATE_UNPARSED);
	EXPECT_EQ(fig->bodies.Num(), 0);
	EXPECT_EQ(fig->totalMass, -1.0f);
}

TEST_F(DeclAFTest, BodyOnOriginSwapsWithTheFirstBody) {
	// Bodies a, b, c, d become c, b, a, d: "c" is the first one on "origin" and trades places with
	// "a", while "b" does not move. "d" is on "origin" too but stays last, since that joint
	// already has the first place.
	kaDeclAF *fig = Figure("{ body \"a\" { joint \"ja\" } body \"b\" { joint \"jb\" } body \"c\" { joint \"origin\" } "
	                       "body \"d\" { joint \"origin\" } }");
	ASSERT_EQ(fig->bodies.Num(), 4);
	EXPECT_STREQ(fig->bodies[0]->name.c_str(), "c");
	EXPECT_STREQ(fig->bodies[1]->name.c_str(), "b");
	EXPECT_STREQ(fig->bodies[2]->name.c_str(), "a");
	EXPECT_STREQ(fig->bodies[3]->name.c_str(), "d");
	// The joint name compares with case.
	fig = Figure("{ body \"a\" { joint \"ja\" } body \"b\" { joint \"Origin\" } }");
	EXPECT_STREQ(fig->bodies[0]->name.c_str(), "a");
}

// One failing text with the message it must cause. The message is looked up as a substring of all
// output, letter for letter, so a change of wording in the parser needs the same change here.
struct FailCase {
	const char *body;
	const char *warning;
};

// Covers refused body names, bodies without a joint, unknown words in each kind of block, missing
// commas, wrong value types and text that ends too early. Letter case matters for the vector
// keyword JOINT, whereas reserved body names are refused in any case.
TEST_F(DeclAFTest, FailedBlocksDefaultTheFigureWithTheirMessage) {
	const FailCase cases[] = {
	    {"{ body \"World\" { joint \"j\" } }", "a body may not be named \"origin\" or \"world\""},
	    {"{ body \"ORIGIN\" { joint \"j\" } }", "a body may not be named \"origin\" or \"world\""},
	    {"{ body \"b\" { model box( ( 0, 0, 0 ), ( 1, 1, 1 ) ) } }", "no joint set for body"},
	    {"{ body \"b\" { joint \"j\" model custom( ) } }", "custom models not yet implemented"},
	    {"{ body \"b\" { joint \"j\" model sphere( ) } }", "unkown model type sphere"},
	    {"{ body \"b\" { joint \"j\" wings 2 } }", "unknown token wings in body"},
	    {"{ body \"b\" { joint \"j\" origin [ 1, 2, 3 ] } }", "unknown token [ in vector"},
	    {"{ body \"b\" { joint \"j\" origin JOINT( \"x\" ) } }", "unknown token JOINT in vector"},
	    {"{ settings { gravity 1 } }", "unknown token gravity in settings"},
	    {"{ ragdoll }", "unknown keyword ragdoll"},
	    {"{ fixed \"f\" { anchor ( 0, 0, 0 ) } }", "unknown token anchor in fixed constraint"},
	    {"{ ballAndSocketJoint \"f\" { axis ( 0, 0, 0 ) } }", "unknown token axis in ball and socket joint"},
	    {"{ universalJoint \"f\" { axis ( 0, 0, 0 ) } }", "unknown token axis in universal joint"},
	    {"{ hinge \"f\" { shafts ( 0, 0, 0 ) } }", "unknown token shafts in hinge"},
	    {"{ slider \"f\" { anchor ( 0, 0, 0 ) } }", "unknown token anchor in slider"},
	    {"{ spring \"f\" { anchor ( 0, 0, 0 ) } }", "unknown token anchor in spring"},
	    {"{ settings { model unquoted } }", "expected a string but found 'unquoted'"},
	    {"{ settings { friction 1 2 3 } }", "expected ','"},
	    {"{ settings { totalMass heavy } }", "expected float value, found 'heavy'"},
	    {"{ hinge \"h\" { limit 1, 2 } }", "expected ',' but found '}'"},
	    {"{ hinge \"h\" { limit 1, 2,", "couldn't read expected floating point number"},
	    {"{ settings { fastEval", ""},
	    {"{ body \"b\" { joint \"j\" model box( ( 0, 0, 0 ) ( 1, 1, 1 ) ) } }", "expected ','"},
	};
	for (const FailCase &c : cases) {
		// Without this, a message left over from an earlier case could satisfy the search of the
		// current one.
		Common().Clear();
		kaDeclAF *fig = Figure(c.body);
		EXPECT_EQ(fig->GetState(), DECL_STATE_DEFAULTED) << c.body;
		EXPECT_NE(Messages().find(c.warning), std::string::npos) << c.body << "\n" << Messages();
		// The default definition: one box body on origin and the settings' defaults.
		ASSERT_EQ(fig->bodies.Num(), 1) << c.body;
		// The failing bodies in the table have other names, so finding "body" shows that the
		// half-read figure was replaced by the default definition and not merely marked as failed.
		EXPECT_STREQ(fig->bodies[0]->name.c_str(), "body");
		EXPECT_EQ(fig->clipMask, 0x401);
	}
}

TEST_F(DeclAFTest, ChecksAfterTheListReportAndTheParseSucceeds) {
	Common().Clear();
	kaDeclAF *fig = Figure("{ body \"a\" { joint \"j\" } body \"a\" { joint \"k\" } fixed \"c\" { body1 \"\" body2 \"\" } "
	                       "hinge \"c\" { } }");
	// Duplicate names and missing bodies are reported but do not fail the parse, so the figure is
	// kept as written and not defaulted.
	EXPECT_EQ(fig->GetState(), DECL_STATE_UNPARSED);
	const std::string out = Messages();
	EXPECT_NE(out.find("two bodies with the same name \"a\""), std::string::npos) << out;
	EXPECT_NE(out.find("two constraints with the same name \"c\""), std::string::npos) << out;
	EXPECT_NE(out.find("no valid body1 specified for constraint 'c'"), std::string::npos) << out;
	EXPECT_NE(out.find("no valid body2 specified for constraint 'c'"), std::string::npos) << out;
	// Both constraints named "c" stay in the list; the duplicate is not dropped.
	ASSERT_EQ(fig->constraints.Num(), 2);
	// A constraint's first body defaults to the figure's first body.
	EXPECT_STREQ(fig->constraints[1]->body1.c_str(), "a");
	// A hinge with an empty block takes the figure's default constraint friction, while its axis
	// starts as the zero vector.
	EXPECT_EQ(fig->constraints[1]->friction, 0.5f);
	EXPECT_EQ(fig->constraints[1]->axis.vec, kaVec3(0.0f, 0.0f, 0.0f));
	// A spring's values default to 0; the slider keeps its axis.
	fig = Figure("{ spring \"s\" { } slider \"r\" { } }");
	// With no bodies in the figure there is no first body to take, so "world" stands in.
	EXPECT_STREQ(fig->constraints[0]->body1.c_str(), "world");
	EXPECT_EQ(fig->constraints[0]->stretch, 0.0f);
	EXPECT_EQ(fig->constraints[0]->maxLength, 0.0f);
	EXPECT_EQ(fig->constraints[1]->axis.vec, kaVec3(1.0f, 0.0f, 0.0f));
}

// Joints of a made-up model: a name maps to a position.
std::map<std::string, kaVec3> joints;
// Stands in for the model lookup that Finish calls once per joint name. An unknown name returns
// false and leaves origin and axis untouched, so the caller has to supply its own fallback. The
// model pointer is checked to show that Finish passes it through unchanged; the frame is ignored.
bool LookUpJoint(void *model, const kaJointMat *, const char *name, kaVec3 &origin, kaMat3 &axis) {
	EXPECT_EQ(model, &joints);
	auto found = joints.find(name);
	if (found == joints.end()) {
		return false;
	}
	origin = found->second;
	axis.Identity();
	return true;
}

TEST_F(DeclAFTest, FinishResolvesJointsAndKeepsLiteralVectorsAcrossUses) {
	// The map is shared by the whole file, so it is assigned anew here and keeps nothing from an
	// earlier use.
	joints = {{"a", kaVec3(2.0f, 4.0f, 6.0f)}, {"b", kaVec3(4.0f, 8.0f, 10.0f)}};
	kaDeclAF *fig = Figure("{ body \"x\" { joint \"a\" model box( -joint( a ), bonecenter( a, b ) ) "
	                       "origin -( 1, 2, 3 ) frictionDirection bonedir( a, b ) "
	                       "contactMotorDirection joint( missing ) } "
	                       "hinge \"h\" { anchor -bonedir( a, b ) axis -( 0, 0, 1 ) } }");
	ASSERT_EQ(fig->GetState(), DECL_STATE_UNPARSED);
	kaJointMat frame[1];
	// Repeated use is the point of the loop: if Finish applied the minus to its own result, a
	// literal -( 1, 2, 3 ) would turn positive on the second pass.
	for (int use = 0; use < 3; use++) {
		// Clearing inside the loop lets each pass expect exactly one warning for the missing
		// joint.
		Common().Clear();
		fig->Finish(LookUpJoint, frame, &joints);
		const kaDeclAF_Body &body = *fig->bodies[0];
		// Joint a lies at (2, 4, 6), and the minus turns that into (-2, -4, -6).
		EXPECT_EQ(body.v1.vec, kaVec3(-2.0f, -4.0f, -6.0f)) << use;
		// The bone center is the midpoint of a and b: (2+4)/2, (4+8)/2 and (6+10)/2 give (3, 6,
		// 8).
		EXPECT_EQ(body.v2.vec, kaVec3(3.0f, 6.0f, 8.0f)) << use;
		// A literal vector written with "-" stays negated however often the figure is used.
		EXPECT_EQ(body.origin.vec, kaVec3(-1.0f, -2.0f, -3.0f)) << use;
		EXPECT_EQ(fig->constraints[0]->axis.vec, kaVec3(0.0f, 0.0f, -1.0f)) << use;
		// The bone direction is b minus a, (4-2, 8-4, 10-6) = (2, 4, 4), and is not scaled to unit
		// length.
		EXPECT_EQ(body.frictionDirection.vec, kaVec3(2.0f, 4.0f, 4.0f)) << use;
		// An unknown joint gives the zero vector, not the value of an earlier use.
		EXPECT_EQ(body.contactMotorDirection.vec, kaVec3(0.0f, 0.0f, 0.0f)) << use;
		EXPECT_EQ(fig->constraints[0]->anchor.vec, kaVec3(-2.0f, -4.0f, -4.0f)) << use;
		// The count is asserted because the next line reads the first entry. A detached figure has
		// no name of its own, so the message calls it 'unnamed'.
		ASSERT_EQ(Common().warnings.size(), 1u) << Common().Output();
		EXPECT_NE(Common().warnings[0].find("invalid joint missing in joint() in 'unnamed'"), std::string::npos)
		    << Common().warnings[0];
	}

	// An unknown joint of a pair counts as the origin.
	fig = Figure("{ body \"x\" { joint \"a\" origin bonecenter( a, nowhere ) } }");
	Common().Clear();
	fig->Finish(LookUpJoint, frame, &joints);
	// Half of (2, 4, 6) plus the zero origin gives (1, 2, 3).
	EXPECT_EQ(fig->bodies[0]->origin.vec, kaVec3(1.0f, 2.0f, 3.0f));
	EXPECT_NE(Messages().find("invalid joint nowhere in bonecenter() in 'unnamed'"), std::string::npos);

	// "angles" keeps only the numbers: no sign, no joint.
	fig = Figure("{ body \"x\" { joint \"a\" angles -( 1, 2, 3 ) } body \"y\" { joint \"a\" angles joint( a ) } }");
	// Unlike origin, which would hold -1, -2, -3 for the same text, angles drop the minus.
	EXPECT_EQ(fig->bodies[0]->angles, kaAngles(1.0f, 2.0f, 3.0f));
	// A joint form carries no numbers, so the angles stay 0 even though joint "a" is known to the
	// lookup.
	EXPECT_EQ(fig->bodies[1]->angles, kaAngles(0.0f, 0.0f, 0.0f));
}

TEST_F(DeclAFTest, DefaultDefinitionHoldsThePublishedDefaults) {
	Common().Clear();
	// No file defines this name, yet Find still returns a figure, filled from the default
	// definition. A caller that needs a real one has to look at the state.
	kaDeclAF *fig = Find("no_such_figure");
	ASSERT_EQ(fig->GetState(), DECL_STATE_DEFAULTED);
	EXPECT_EQ(fig->defaultLinearFriction, 0.01f);
	EXPECT_EQ(fig->defaultContactFriction, 0.8f);
	EXPECT_EQ(fig->suspendVelocity[0], 20.0f);
	EXPECT_EQ(fig->suspendAcceleration[1], 60.0f);
	EXPECT_EQ(fig->contents, 0x400);
	EXPECT_EQ(fig->clipMask, 0x401);
	EXPECT_TRUE(fig->selfCollision);
	ASSERT_EQ(fig->bodies.Num(), 1);
	const kaDeclAF_Body &body = *fig->bodies[0];
	EXPECT_STREQ(body.jointName.c_str(), "origin");
	EXPECT_EQ(body.modelType, 1);
	EXPECT_EQ(body.v1.vec, kaVec3(-10.0f, -10.0f, -10.0f));
	EXPECT_EQ(body.density, 0.2f);
	// The default figure mask 0x401 with the body's extra bit 0x20 gives 0x421; the figure's own
	// mask above stays without that bit.
	EXPECT_EQ(body.clipMask, 0x421);
	EXPECT_STREQ(body.containedJoints.c_str(), "*origin");
	EXPECT_EQ(fig->constraints.Num(), 0);
	// Size reports the object alone: the body held by this figure is not counted.
	EXPECT_EQ(fig->Size(), sizeof(kaDeclAF));

	kaStr errors;
	// Validate tests a text without needing it to belong to this figure. The length passed leaves
	// out the terminating null, just as ScratchFigure does for Parse.
	EXPECT_TRUE(fig->Validate(oneBody, static_cast<int>(strlen(oneBody)), errors));
	const char *bad = "{ body \"world\" { joint \"j\" } }";
	EXPECT_FALSE(fig->Validate(bad, static_cast<int>(strlen(bad)), errors));
}

// Pins positions in the virtual function tables, which separately built code relies on when it
// calls through these interfaces.
TEST(DeclAFSlotTest, FinishFollowsTheDeclarationOperations) {
	// Finish has to sit directly after Validate, so a virtual function declared between the two
	// would break this.
	EXPECT_EQ(SlotOf(&kaDeclAF::Finish), SlotOf(&kaDecl::Validate) + 1);
	// An override reuses the slot of the base class; a signature that no longer matched would open
	// a new slot instead.
	EXPECT_EQ(SlotOf(&kaDeclAF::RebuildTextSource), SlotOf(&kaDecl::RebuildTextSource));
	// These two numbers fix both ends of a run of edit operations: adding, removing or moving a
	// virtual function ahead of either one shifts it.
	EXPECT_EQ(SlotOf(&moDeclAFEdit::Save), 2);
	EXPECT_EQ(SlotOf(&moDeclAFEdit::DeleteConstraint), 8);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
