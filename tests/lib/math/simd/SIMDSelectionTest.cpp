/*
 * Checks which processor object SIMDProcessor points at as kaSIMD goes through Init, InitProcessor
 * and Shutdown, and what is printed when that choice changes. The tests share three globals:
 * SIMDProcessor, the print log behind Common(), and kaLib::sys, which supplies the processor id
 * and the floating-point mode switches. Each selection test therefore runs between a Shutdown and
 * Init pair, then compares object addresses, names and the full list of printed lines. The last
 * test stands apart: it calls no processor function and only reads member pointers to pin the
 * layout of the virtual table.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/math/simd/SIMD.h"
#include "lib/math/simd/SIMD_Generic.h"
#include "platform/Sys.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Each test starts from the state library start-up leaves (generic code current, no SSE2
// object) and leaves it that way for the tests after it.
class SIMDSelectionTest : public LibTest {
protected:
	void SetUp() override {
		// Shutdown has to come before Init. Init on its own keeps an object that is already
		// current, so a processor chosen by an earlier test would survive into this one.
		kaSIMD::Shutdown();
		kaSIMD::Init();
		// Clearing comes last, so the prints a test compares begin with its own first call and
		// hold nothing from the reset above.
		Common().Clear();
	}
	// Repeats the reset so that tests of other fixtures in the same program, which also read the
	// global SIMDProcessor, don't inherit an SSE2 choice. The print log is left as it is, since
	// SetUp clears it.
	void TearDown() override {
		kaSIMD::Shutdown();
		kaSIMD::Init();
	}
};

// Both lines are compared whole, trailing newline included. The leading "vark" is the first
// argument the tests pass to InitProcessor, so changing that argument means changing these
// constants too.
const char *const SSE2_LINE = "vark using SSE2 for SIMD processing\n";
const char *const GENERIC_LINE = "vark using generic code for SIMD processing\n";

TEST_F(SIMDSelectionTest, InitMakesTheGenericProcessorCurrent) {
	// The raw pointer is taken once and kept, because a later comparison needs the address that
	// was current at this moment and not whatever SIMDProcessor yields by then.
	kaSIMDProcessor *const current = SIMDProcessor;
	ASSERT_NE(current, nullptr);
	EXPECT_STREQ(SIMDProcessor->GetName(), "generic code");
	// The generic object reports the fixed value 2 here. After an SSE2 selection the flags are
	// compared with the platform's processor id instead, so the two objects fill this field from
	// different sources.
	EXPECT_EQ(SIMDProcessor->processorFlags, 2);

	// A second Init keeps the same object, so pointers already handed out stay valid.
	kaSIMD::Init();
	EXPECT_EQ(SIMDProcessor.Get(), current);
	// Neither the Init in SetUp, whose output was cleared, nor the second Init here may leave a
	// line behind: announcing a processor is the job of InitProcessor.
	EXPECT_TRUE(Common().prints.empty());
}

// Covers the unforced path: the first call moves from generic code to SSE2 and announces it, while
// a second identical call finds nothing to change and stays silent.
TEST_F(SIMDSelectionTest, FirstSelectionPrintsTheSSE2LineOnce) {
	kaSIMD::InitProcessor("vark", false);
	// Comparing the whole vector checks the text and the count together, so an extra line would
	// fail just as a wrong one would.
	EXPECT_EQ(Common().prints, std::vector<std::string>{SSE2_LINE});
	EXPECT_STREQ(SIMDProcessor->GetName(), "SSE2");
	// The flags must equal what kaLib::sys reports, so this line depends on the platform object
	// installed at the time of the call.
	EXPECT_EQ(SIMDProcessor->processorFlags, kaLib::sys->GetProcessorId());

	// Held across the second call to show that repeating the selection reuses the object. A fresh
	// object with the same name would pass a name check but fail the address comparison below.
	kaSIMDProcessor *const sse2 = SIMDProcessor;
	kaSIMD::InitProcessor("vark", false);
	EXPECT_EQ(Common().prints.size(), 1u);
	EXPECT_EQ(SIMDProcessor.Get(), sse2);
}

// With generic code already current, forcing it changes nothing, so there is nothing to announce.
// A line is tied to a change of processor, not to a call of InitProcessor.
TEST_F(SIMDSelectionTest, ForcedFirstSelectionPrintsNothing) {
	kaSIMDProcessor *const generic = SIMDProcessor;
	kaSIMD::InitProcessor("vark", true);
	EXPECT_TRUE(Common().prints.empty());
	EXPECT_EQ(SIMDProcessor.Get(), generic);

	// The forced call must not use up the announcement or block a later choice: the first unforced
	// call still switches to SSE2 and prints its line.
	kaSIMD::InitProcessor("vark", false);
	EXPECT_EQ(Common().prints, std::vector<std::string>{SSE2_LINE});
}

// Walks generic, SSE2, generic, SSE2 and checks at each return that the earlier object comes back.
// Both objects have to outlive a switch away from them, since callers may still hold the pointer
// they read before it.
TEST_F(SIMDSelectionTest, ForcingSwitchesBothWaysAndKeepsTheSSE2Object) {
	kaSIMDProcessor *const generic = SIMDProcessor;
	kaSIMD::InitProcessor("vark", false);
	kaSIMDProcessor *const sse2 = SIMDProcessor;

	kaSIMD::InitProcessor("vark", true);
	EXPECT_EQ(SIMDProcessor.Get(), generic);
	// Still usable by a thread that read it before the switch.
	EXPECT_STREQ(sse2->GetName(), "SSE2");

	kaSIMD::InitProcessor("vark", false);
	// Address equality proves that the SSE2 object was kept while generic code was current, not
	// destroyed and built again.
	EXPECT_EQ(SIMDProcessor.Get(), sse2);
	// Three switches give three lines in call order. The extra parentheses round the vector are
	// needed because the preprocessor would otherwise split the macro arguments at the commas
	// inside the braces.
	EXPECT_EQ(Common().prints, (std::vector<std::string>{SSE2_LINE, GENERIC_LINE, SSE2_LINE}));
}

// A platform that asks for both floating-point modes.
class ModeSys : public kaSys {
public:
	void DebugPrintf(const char *, ...) override {}
	double GetClockTicks() override { return 0.0; }
	double ClockTicksPerSecond() override { return 1.0; }
	int Milliseconds() override { return 0; }
	// Adds two mode bits to CPUID_GENERIC. The test below expects both FTZ and DAZ to be enabled
	// for this id, and SSE2 to be selected with it as well.
	int GetProcessorId() override { return CPUID_GENERIC | 0x4000 | 0x8000; }
	// Records the call and its argument instead of touching the real floating-point state, so the
	// test can check order and direction, and the thread running the tests keeps its normal
	// handling of denormals.
	void FPU_SetFTZ(bool enable) override { calls.push_back(enable ? "FTZ on" : "FTZ off"); }
	void FPU_SetDAZ(bool enable) override { calls.push_back(enable ? "DAZ on" : "DAZ off"); }
	// Shared by both setters, so it also shows how their calls interleave. Two separate lists
	// could not tell FTZ, DAZ, FTZ, DAZ from FTZ, FTZ, DAZ, DAZ.
	std::vector<std::string> calls;
};

// Selecting a processor is announced only on a change, but the mode bits are applied again on each
// InitProcessor call, even when the processor stays the same or generic code is forced.
TEST_F(SIMDSelectionTest, ModeBitsApplyOnEveryCall) {
	ModeSys modeSys;
	// The global will point at a local object, so the old value must be put back before the test
	// returns. Otherwise kaLib::sys would dangle for TearDown and for the tests after it.
	kaSys *const saved = kaLib::sys;
	kaLib::sys = &modeSys;

	kaSIMD::InitProcessor("vark", false);
	kaSIMD::InitProcessor("vark", false);
	kaSIMD::InitProcessor("vark", true);
	// Restored right after the last call that needs the fake and ahead of the expectations, which
	// read only the recorded lists.
	kaLib::sys = saved;

	const std::string ftz = "enabled Flush-To-Zero mode\n";
	const std::string daz = "enabled Denormals-Are-Zero mode\n";
	// The first call yields three lines: SSE2, ftz, daz. The second changes no processor and
	// yields ftz, daz. The third, forced, yields the generic line, ftz, daz. That makes eight,
	// with the processor line ahead of the mode lines each time.
	EXPECT_EQ(Common().prints, (std::vector<std::string>{SSE2_LINE, ftz, daz, ftz, daz, GENERIC_LINE, ftz, daz}));
	// Three InitProcessor calls times two modes give six entries, all "on" and FTZ before DAZ in
	// each pair. An "off" entry from either setter would show up here as a difference.
	EXPECT_EQ(modeSys.calls, (std::vector<std::string>{"FTZ on", "DAZ on", "FTZ on", "DAZ on", "FTZ on", "DAZ on"}));
}

TEST_F(SIMDSelectionTest, ShutdownClearsAndIsHarmlessTwice) {
	// Selecting SSE2 and then forcing generic code leaves an SSE2 object in existence that is not
	// the current one, so Shutdown is tested with both objects present.
	kaSIMD::InitProcessor("vark", false);
	kaSIMD::InitProcessor("vark", true);
	kaSIMD::Shutdown();
	EXPECT_EQ(SIMDProcessor.Get(), nullptr);
	// The second call starts with SIMDProcessor already null, which Shutdown must accept. SetUp
	// and TearDown also rely on Shutdown being callable whatever the test before them did.
	kaSIMD::Shutdown();
	EXPECT_EQ(SIMDProcessor.Get(), nullptr);

	// A new start after a shutdown begins again from generic code.
	Common().Clear();
	// After the clear above, only lines printed by the new start are compared. The SSE2 line at
	// the end must appear again, so Shutdown also has to forget that a selection was ever
	// announced.
	kaSIMD::Init();
	EXPECT_STREQ(SIMDProcessor->GetName(), "generic code");
	kaSIMD::InitProcessor("vark", false);
	EXPECT_EQ(Common().prints, std::vector<std::string>{SSE2_LINE});
}

/*
	The order of the virtual functions is an interface: code built against it calls through
	fixed table positions. On this ABI a pointer to a virtual member holds 1 + its byte offset
	in the table; slots 0 and 1 are the two destructors.
*/
template <typename T> int SlotOf(T member) {
	// The two-word size is what this ABI uses for a member pointer: a function word and an
	// adjustment to the object pointer. Where the size differs the decoding below would be
	// meaningless, so compilation stops here.
	static_assert(sizeof(T) == 2 * sizeof(uintptr_t));
	// Only the first word is used. The second, the adjustment, has no bearing on the position in
	// the table.
	uintptr_t raw[2];
	// Copying the bytes is the well-defined way to read the representation. A member pointer can't
	// be cast to an integer, and reading it through a uintptr_t pointer would break the aliasing
	// rules.
	std::memcpy(raw, &member, sizeof(raw));
	// A clear low bit means that the word is a plain function address, so the member is not
	// virtual. The result -1 matches no row of the table, whose slots start at 2, so a function
	// that stops being virtual fails its row.
	if ((raw[0] & 1) == 0) {
		return -1;
	}
	// With 8-byte pointers, GetName in slot 2 lies 16 bytes into the table, so its word is 17 and
	// (17 - 1) / 8 gives 2. The last row, slot 106, corresponds to offset 848 and word 849.
	return static_cast<int>((raw[0] - 1) / sizeof(void *));
}

// Inserting, removing or reordering a virtual function shifts the ones after it. A new function
// placed between GetName and the first Add, for instance, would move that Add from 3 to 4 and fail
// its row and those behind it. A function appended after slot 106 leaves the rows as they are.
TEST(SIMDProcessorInterface, SlotOrderIsFixed) {
	// Each row spells out the full member type because names such as Add, Dot and MinMax are
	// overloaded, and the explicit template argument picks one overload. Changing a signature
	// therefore fails at compile time rather than at run time. Top-level const on a by-value
	// parameter is not part of a function's type, so "const int" and "int" name the same overload
	// here.
	const struct {
		// The expected position is written as a literal rather than derived from the row index, so
		// a row that is moved or removed by mistake doesn't silently renumber the others.
		int slot;
		int found;
	} slots[] = {
		{2, SlotOf<const char *(kaSIMDProcessor::*)() const>(&kaSIMDProcessor::GetName)},
		{3, SlotOf<void(kaSIMDProcessor::*)(float *, const float, const float *, const int)>(&kaSIMDProcessor::Add)},
		{4, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float *, const int)>(&kaSIMDProcessor::Add)},
		{5, SlotOf<void(kaSIMDProcessor::*)(float *, const float, const float *, const int)>(&kaSIMDProcessor::Sub)},
		{6, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float *, const int)>(&kaSIMDProcessor::Sub)},
		{7, SlotOf<void(kaSIMDProcessor::*)(float *, const float, const float *, const int)>(&kaSIMDProcessor::Mul)},
		{8, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float *, const int)>(&kaSIMDProcessor::Mul)},
		{9, SlotOf<void(kaSIMDProcessor::*)(float *, const float, const float *, const int)>(&kaSIMDProcessor::Div)},
		{10, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float *, const int)>(&kaSIMDProcessor::Div)},
		{11, SlotOf<void(kaSIMDProcessor::*)(float *, const float, const float *, const int)>(&kaSIMDProcessor::MulAdd)},
		{12, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float *, const int)>(&kaSIMDProcessor::MulAdd)},
		{13, SlotOf<void(kaSIMDProcessor::*)(float *, const float, const float *, const int)>(&kaSIMDProcessor::MulSub)},
		{14, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float *, const int)>(&kaSIMDProcessor::MulSub)},
		{15, SlotOf<void(kaSIMDProcessor::*)(float *, const kaVec3 &, const kaVec3 *, const int)>(&kaSIMDProcessor::Dot)},
		{16, SlotOf<void(kaSIMDProcessor::*)(float *, const kaVec3 &, const kaPlane *, const int)>(&kaSIMDProcessor::Dot)},
		{17, SlotOf<void(kaSIMDProcessor::*)(float *, const kaVec3 &, const kaDrawVert *, const int)>(&kaSIMDProcessor::Dot)},
		{18, SlotOf<void(kaSIMDProcessor::*)(float *, const kaPlane &, const kaVec3 *, const int)>(&kaSIMDProcessor::Dot)},
		{19, SlotOf<void(kaSIMDProcessor::*)(float *, const kaPlane &, const kaPlane *, const int)>(&kaSIMDProcessor::Dot)},
		{20, SlotOf<void(kaSIMDProcessor::*)(float *, const kaPlane &, const kaDrawVert *, const int)>(&kaSIMDProcessor::Dot)},
		{21, SlotOf<void(kaSIMDProcessor::*)(float *, const kaVec3 *, const kaVec3 *, const int)>(&kaSIMDProcessor::Dot)},
		{22, SlotOf<void(kaSIMDProcessor::*)(float &, const float *, const float *, const int)>(&kaSIMDProcessor::Dot)},
		{23, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const float *, const float, const int)>(&kaSIMDProcessor::CmpGT)},
		{24, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const unsigned char, const float *, const float, const int)>(&kaSIMDProcessor::CmpGT)},
		{25, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const float *, const float, const int)>(&kaSIMDProcessor::CmpGE)},
		{26, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const unsigned char, const float *, const float, const int)>(&kaSIMDProcessor::CmpGE)},
		{27, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const float *, const float, const int)>(&kaSIMDProcessor::CmpLT)},
		{28, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const unsigned char, const float *, const float, const int)>(&kaSIMDProcessor::CmpLT)},
		{29, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const float *, const float, const int)>(&kaSIMDProcessor::CmpLE)},
		{30, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const unsigned char, const float *, const float, const int)>(&kaSIMDProcessor::CmpLE)},
		{31, SlotOf<void(kaSIMDProcessor::*)(float &, float &, const float *, const int)>(&kaSIMDProcessor::MinMax)},
		{32, SlotOf<void(kaSIMDProcessor::*)(kaVec2 &, kaVec2 &, const kaVec2 *, const int)>(&kaSIMDProcessor::MinMax)},
		{33, SlotOf<void(kaSIMDProcessor::*)(kaVec3 &, kaVec3 &, const kaVec3 *, const int)>(&kaSIMDProcessor::MinMax)},
		{34, SlotOf<void(kaSIMDProcessor::*)(kaVec3 &, kaVec3 &, const kaDrawVert *, const int)>(&kaSIMDProcessor::MinMax)},
		{35, SlotOf<void(kaSIMDProcessor::*)(kaVec3 &, kaVec3 &, const kaDrawVert *, const int *, const int)>(&kaSIMDProcessor::MinMax)},
		{36, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float, const float, const int)>(&kaSIMDProcessor::Clamp)},
		{37, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float, const int)>(&kaSIMDProcessor::ClampMin)},
		{38, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float, const int)>(&kaSIMDProcessor::ClampMax)},
		{39, SlotOf<void(kaSIMDProcessor::*)(void *, const void *, const int)>(&kaSIMDProcessor::Memcpy)},
		{40, SlotOf<void(kaSIMDProcessor::*)(void *, const int, const int)>(&kaSIMDProcessor::Memset)},
		{41, SlotOf<void(kaSIMDProcessor::*)(float *, const int)>(&kaSIMDProcessor::Zero16)},
		{42, SlotOf<void(kaSIMDProcessor::*)(float *, const int)>(&kaSIMDProcessor::Negate16)},
		{43, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const int)>(&kaSIMDProcessor::Copy16)},
		{44, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float *, const int)>(&kaSIMDProcessor::Add16)},
		{45, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float *, const int)>(&kaSIMDProcessor::Sub16)},
		{46, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const float, const int)>(&kaSIMDProcessor::Mul16)},
		{47, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const int)>(&kaSIMDProcessor::AddAssign16)},
		{48, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const int)>(&kaSIMDProcessor::SubAssign16)},
		{49, SlotOf<void(kaSIMDProcessor::*)(float *, const float, const int)>(&kaSIMDProcessor::MulAssign16)},
		{50, SlotOf<void(kaSIMDProcessor::*)(kaVecX &, const kaMatX &, const kaVecX &)>(&kaSIMDProcessor::MatX_MultiplyVecX)},
		{51, SlotOf<void(kaSIMDProcessor::*)(kaVecX &, const kaMatX &, const kaVecX &)>(&kaSIMDProcessor::MatX_MultiplyAddVecX)},
		{52, SlotOf<void(kaSIMDProcessor::*)(kaVecX &, const kaMatX &, const kaVecX &)>(&kaSIMDProcessor::MatX_MultiplySubVecX)},
		{53, SlotOf<void(kaSIMDProcessor::*)(kaVecX &, const kaMatX &, const kaVecX &)>(&kaSIMDProcessor::MatX_TransposeMultiplyVecX)},
		{54, SlotOf<void(kaSIMDProcessor::*)(kaVecX &, const kaMatX &, const kaVecX &)>(&kaSIMDProcessor::MatX_TransposeMultiplyAddVecX)},
		{55, SlotOf<void(kaSIMDProcessor::*)(kaVecX &, const kaMatX &, const kaVecX &)>(&kaSIMDProcessor::MatX_TransposeMultiplySubVecX)},
		{56, SlotOf<void(kaSIMDProcessor::*)(kaMatX &, const kaMatX &, const kaMatX &)>(&kaSIMDProcessor::MatX_MultiplyMatX)},
		{57, SlotOf<void(kaSIMDProcessor::*)(kaMatX &, const kaMatX &, const kaMatX &)>(&kaSIMDProcessor::MatX_TransposeMultiplyMatX)},
		{58, SlotOf<void(kaSIMDProcessor::*)(const kaMatX &, float *, const float *, const int, int)>(&kaSIMDProcessor::MatX_LowerTriangularSolve)},
		{59, SlotOf<void(kaSIMDProcessor::*)(const kaMatX &, float *, const float *, const int)>(&kaSIMDProcessor::MatX_LowerTriangularSolveTranspose)},
		{60, SlotOf<bool(kaSIMDProcessor::*)(kaMatX &, kaVecX &, const int)>(&kaSIMDProcessor::MatX_LDLTFactor)},
		{61, SlotOf<void(kaSIMDProcessor::*)(kaJointQuat *, const kaJointQuat *, const float, const int *, const int)>(&kaSIMDProcessor::BlendJoints)},
		{62, SlotOf<void(kaSIMDProcessor::*)(kaJointMat *, const kaJointQuat *, const int)>(&kaSIMDProcessor::ConvertJointQuatsToJointMats)},
		{63, SlotOf<void(kaSIMDProcessor::*)(kaJointQuat *, const kaJointMat *, const int)>(&kaSIMDProcessor::ConvertJointMatsToJointQuats)},
		{64, SlotOf<void(kaSIMDProcessor::*)(kaJointMat *, const int *, const int, const int)>(&kaSIMDProcessor::TransformJoints)},
		{65, SlotOf<void(kaSIMDProcessor::*)(kaJointMat *, const int *, const int, const int)>(&kaSIMDProcessor::UntransformJoints)},
		{66, SlotOf<void(kaSIMDProcessor::*)(kaJointMat *, const kaJointMat *, const kaJointMat *, const int)>(&kaSIMDProcessor::MultiplyJoints)},
		{67, SlotOf<void(kaSIMDProcessor::*)(kaDrawVert *, const int, kaBounds &, const kaJointMat *, const kaVec4 *, const jointWeight_t *, const int)>(&kaSIMDProcessor::TransformVertsNew)},
		{68, SlotOf<void(kaSIMDProcessor::*)(kaDrawVert *, const int, kaBounds &, const kaJointMat *, const kaVec4 *, const jointWeight_t *, const int)>(&kaSIMDProcessor::TransformVertsAndTangents)},
		{69, SlotOf<void(kaSIMDProcessor::*)(kaDrawVert *, const int, kaBounds &, const kaJointMat *, const kaVec4 *, const jointWeight_t *, const int)>(&kaSIMDProcessor::TransformVertsAndTangentsFast)},
		{70, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, unsigned char &, const float, const kaPlane *, const kaDrawVert *, const int)>(&kaSIMDProcessor::TracePointCull)},
		{71, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const kaPlane *, const kaDrawVert *, const int)>(&kaSIMDProcessor::DecalPointCull)},
		{72, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, kaVec2 *, const kaPlane *, const kaDrawVert *, const int)>(&kaSIMDProcessor::OverlayPointCull)},
		{73, SlotOf<void(kaSIMDProcessor::*)(kaPlane *, const kaDrawVert *, const int, const int *, const int)>(&kaSIMDProcessor::DeriveTriPlanes)},
		{74, SlotOf<void(kaSIMDProcessor::*)(kaPlane *, kaDrawVert *, const int, const int *, const int)>(&kaSIMDProcessor::DeriveTangents)},
		{75, SlotOf<void(kaSIMDProcessor::*)(kaDrawVert *, const dominantTri_s *, const int)>(&kaSIMDProcessor::DeriveUnsmoothedTangents)},
		{76, SlotOf<void(kaSIMDProcessor::*)(kaDrawVert *, const int)>(&kaSIMDProcessor::NormalizeTangents)},
		{77, SlotOf<void(kaSIMDProcessor::*)(kaVec3 *, const kaVec3 &, const kaDrawVert *, const int, const int *, const int)>(&kaSIMDProcessor::CreateTextureSpaceLightVectors)},
		{78, SlotOf<void(kaSIMDProcessor::*)(kaVec4 *, const kaVec3 &, const kaVec3 &, const kaDrawVert *, const int, const int *, const int)>(&kaSIMDProcessor::CreateSpecularTextureCoords)},
		{79, SlotOf<int(kaSIMDProcessor::*)(kaVec4 *, int *, const kaVec3 &, const kaDrawVert *, const int)>(&kaSIMDProcessor::CreateShadowCache)},
		{80, SlotOf<int(kaSIMDProcessor::*)(kaVec4 *, const kaDrawVert *, const int)>(&kaSIMDProcessor::CreateVertexProgramShadowCache)},
		{81, SlotOf<int(kaSIMDProcessor::*)(const unsigned char *, const int)>(&kaSIMDProcessor::ShadowVolume_CountFacing)},
		{82, SlotOf<int(kaSIMDProcessor::*)(unsigned char *, const int, const int *, const unsigned char *)>(&kaSIMDProcessor::ShadowVolume_CountFacingCull)},
		{83, SlotOf<int(kaSIMDProcessor::*)(int *, const unsigned char *, const silEdge_t *, const int)>(&kaSIMDProcessor::ShadowVolume_CreateSilTriangles)},
		{84, SlotOf<int(kaSIMDProcessor::*)(int *, const unsigned char *, const int *, const int)>(&kaSIMDProcessor::ShadowVolume_CreateCapTriangles)},
		{85, SlotOf<void(kaSIMDProcessor::*)(float *, const short *, const int, const int, const int)>(&kaSIMDProcessor::UpSamplePCMTo44kHz)},
		{86, SlotOf<void(kaSIMDProcessor::*)(float *, const float *const *, const int, const int, const int)>(&kaSIMDProcessor::UpSampleOGGTo44kHz)},
		{87, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const int, const float *, const float *)>(&kaSIMDProcessor::MixSoundTwoSpeakerMono)},
		{88, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const int)>(&kaSIMDProcessor::MixSoundTwoSpeakerMonoSimple)},
		{89, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const int, const float *, const float *)>(&kaSIMDProcessor::MixSoundTwoSpeakerStereo)},
		{90, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const int, const float *, const float *)>(&kaSIMDProcessor::MixSoundSixSpeakerMono)},
		{91, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const int)>(&kaSIMDProcessor::MixSoundSixSpeakerMonoSimple)},
		{92, SlotOf<void(kaSIMDProcessor::*)(float *, const float *, const int, const float *, const float *)>(&kaSIMDProcessor::MixSoundSixSpeakerStereo)},
		{93, SlotOf<void(kaSIMDProcessor::*)(short *, const float *, const int)>(&kaSIMDProcessor::MixedSoundToSamples)},
		{94, SlotOf<void(kaSIMDProcessor::*)(kaDrawVert *, const int, const kaJointMat *, const kaVec4 *, const int *, const int)>(&kaSIMDProcessor::TransformVerts)},
		{95, SlotOf<void(kaSIMDProcessor::*)(float *, const kaJointMat *, const kaJointMat *, int *, const int)>(&kaSIMDProcessor::JointMat_MultiplyMats)},
		{96, SlotOf<void(kaSIMDProcessor::*)(moSilTraceVertT *, kaVec3 &, kaVec3 &, unsigned char *, const int, const int, float *)>(&kaSIMDProcessor::TransformVertsMinMax4Bone)},
		{97, SlotOf<void(kaSIMDProcessor::*)(moSilTraceVertT *, kaVec3 &, kaVec3 &, unsigned char *, const int, const int, float *)>(&kaSIMDProcessor::TransformVertsMinMax1Bone)},
		{98, SlotOf<void(kaSIMDProcessor::*)(float *, const kaVec3 &, const moSilTraceVertT *, const int)>(&kaSIMDProcessor::Dot)},
		{99, SlotOf<void(kaSIMDProcessor::*)(float *, const kaPlane &, const moSilTraceVertT *, const int)>(&kaSIMDProcessor::Dot)},
		{100, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, unsigned char &, const float, const kaPlane *, const moSilTraceVertT *, const int)>(&kaSIMDProcessor::TracePointCull)},
		{101, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, const kaPlane *, const moSilTraceVertT *, const int)>(&kaSIMDProcessor::DecalPointCull)},
		{102, SlotOf<void(kaSIMDProcessor::*)(unsigned char *, kaVec2 *, const kaPlane *, const moSilTraceVertT *, const int)>(&kaSIMDProcessor::OverlayPointCull)},
		{103, SlotOf<void(kaSIMDProcessor::*)(kaPlane *, const moSilTraceVertT *, const int, const int *, const int)>(&kaSIMDProcessor::DeriveTriPlanes)},
		{104, SlotOf<void(kaSIMDProcessor::*)(kaPlane *, const moSilTraceVertT *, const int, const unsigned short *, const int)>(&kaSIMDProcessor::DeriveTriPlanes)},
		{105, SlotOf<void(kaSIMDProcessor::*)(kaVec3 &, kaVec3 &, const moSilTraceVertT *, const int)>(&kaSIMDProcessor::MinMax)},
		{106, SlotOf<void(kaSIMDProcessor::*)(kaVec3 &, kaVec3 &, const moSilTraceVertT *, const int *, const int)>(&kaSIMDProcessor::MinMax)},
	};
	// EXPECT rather than ASSERT lets the loop go on, so one run lists every shifted slot. The
	// first slot reported usually points at the place where the order changed.
	for (const auto &s : slots) {
		EXPECT_EQ(s.found, s.slot) << "slot " << s.slot;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
