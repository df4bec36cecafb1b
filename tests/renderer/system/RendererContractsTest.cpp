// The renderer contracts: register references, pass lists, clip-space conventions, vertex layouts and
// buffer handles.

#include "renderer/system/RendererContracts.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives the RendererContracts functions with tables of inputs and compares status numbers, flags
// and stored values exactly. Outputs are filled with marker values before many of the calls that
// must fail, so a test can tell an untouched output from a cleared one. Passes go from a pass list
// into an evaluated list together with a register array, while matrices, viewports, vertex layouts
// and buffer handles are checked on their own. The status numbers in the tables also fix which
// check wins when an input breaks several rules. The tests share nothing but the two constants
// here.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The rows pin down which check wins. Register -1 with no register array gives 2, not 3, so the
// reference itself is checked before the array. A null array or a zero count gives 3 before the
// index is compared with the count, and index 7 of 7 registers gives 4.
TEST(RendererContractsTest, ResolvesReferencesInTheirOrderOfChecks) {
	const float seven[7] = {0, 1, 2, 3, 4, 5, kInf};
	struct {
		rendererRegisterRef_s ref;
		const float *registers;
		uint32_t count;
		uint32_t status;
		// Whether the output is stored is separate from the status. Register 6 holds infinity and
		// gives status 5 but is still written, whereas a NaN constant gives 5 and leaves the
		// output alone.
		bool written;
		float value;
	} cases[] = {
		{RendererContracts_Register(7), seven, 7, 4, false, 0},
		{RendererContracts_Register(0), nullptr, 7, 3, false, 0},
		{RendererContracts_Register(0), seven, 0, 3, false, 0},
		{RendererContracts_Register(-1), nullptr, 0, 2, false, 0},
		{RendererContracts_Register(6), seven, 7, 5, true, kInf},
		{RendererContracts_Register(3), seven, 7, 0, true, 3},
		{RendererContracts_Constant(kNaN), nullptr, 0, 5, false, 0},
		{RendererContracts_Constant(-2.5f), nullptr, 0, 0, true, -2.5f},
		{RendererContracts_UnusedRegister(), nullptr, 0, 0, true, 42},
		{{9, -1, 0}, seven, 7, 2, false, 0},
	};
	for (const auto &c : cases) {
		// -99 is none of the expected values, so finding it afterwards means the call stored
		// nothing. The 42 passed below is the fallback an unused reference resolves to.
		float out = -99.0f;
		EXPECT_EQ(RendererContracts_ResolveRegisterRef(out, c.ref, c.registers, c.count, 42.0f), c.status)
			<< c.ref.kind << " " << c.ref.index;
		EXPECT_EQ(out, c.written ? c.value : -99.0f) << c.ref.kind << " " << c.ref.index;
	}
	// A constant must be finite and a register index must not be negative. The largest finite
	// float still passes, so the limit is finiteness and not size.
	EXPECT_FALSE(RendererContracts_RegisterRefValid(RendererContracts_Constant(kInf)));
	EXPECT_FALSE(RendererContracts_RegisterRefValid(RendererContracts_Register(-3)));
	EXPECT_TRUE(RendererContracts_RegisterRefValid(RendererContracts_Constant(std::numeric_limits<float>::max())));
}

TEST(RendererContractsTest, AppendOverflowsAtThe257thPassAndTheListThenFailsToEvaluate) {
	auto list = std::make_unique<rendererMaterialPassList_s>();
	auto evaluated = std::make_unique<rendererEvaluatedMaterialPassList_s>();
	RendererContracts_ResetMaterialPassList(*list);
	rendererMaterialPass_s pass = RendererContracts_DefaultMaterialPass();
	EXPECT_FALSE(RendererContracts_AppendMaterialPass(*list, pass)) << "stageIndex -1 is refused";
	EXPECT_EQ(list->count, 0u);
	// Stage 0 is enough to make the default pass acceptable; the refused append above left the
	// count at 0, so the loop below starts from an empty list.
	pass.stageIndex = 0;
	for (int i = 0; i < 256; i++) {
		ASSERT_TRUE(RendererContracts_AppendMaterialPass(*list, pass));
	}
	// The same pass object is appended 256 times, so the 255 here was assigned by the append from
	// the position in the list.
	EXPECT_EQ(list->passes[255].passIndex, 255u);
	EXPECT_FALSE(list->overflow);
	// A null array with a count of 0 is accepted because nothing in the default pass refers to a
	// register.
	EXPECT_EQ(RendererContracts_EvaluateMaterialPassList(*evaluated, *list, nullptr, 0), 0u);
	EXPECT_EQ(evaluated->count, 256u);
	// The 257th append fails, sets the overflow flag and keeps the 256 stored passes. From then on
	// the flag alone makes evaluation return 1, and the 256 results of the earlier evaluation are
	// cleared to a count of 0.
	EXPECT_FALSE(RendererContracts_AppendMaterialPass(*list, pass));
	EXPECT_TRUE(list->overflow);
	EXPECT_EQ(list->count, 256u);
	EXPECT_EQ(RendererContracts_EvaluateMaterialPassList(*evaluated, *list, nullptr, 0), 1u);
	EXPECT_EQ(evaluated->count, 0u);
}

TEST(RendererContractsTest, EvaluationSkipsAndFailuresLeaveNothing) {
	auto list = std::make_unique<rendererMaterialPassList_s>();
	auto evaluated = std::make_unique<rendererEvaluatedMaterialPassList_s>();
	// The cases pick these by index: 0 is zero, 2 is a small positive value and 3 is negative.
	const float registers[4] = {0.0f, 1.0f, 0.1f, -1.0f};
	rendererMaterialPass_s base = RendererContracts_DefaultMaterialPass();
	base.stageIndex = 1;
	struct {
		const char *name;
		void (*edit)(rendererMaterialPass_s &);
		// The reason and the enabled flag are independent. A zero condition gives reason 1 and
		// disables the pass, while reasons 2, 3 and 4 leave it enabled, so code that draws has to
		// look at both.
		uint32_t skip;
		bool enabled;
	} cases[] = {
		{"default draws", [](rendererMaterialPass_s &) {}, 0, true},
		{"zero condition", [](rendererMaterialPass_s &p) { p.condition = RendererContracts_Register(0); }, 1, false},
		{"zero condition before blend",
		 [](rendererMaterialPass_s &p) {
			 // This pass qualifies for reason 1 and, through its blend factors, for reason 2.
			 // Expecting 1 fixes that the condition is tested first.
			 p.condition = RendererContracts_Register(0);
			 p.blendEnabled = true;
			 p.srcBlend = 0;
			 p.dstBlend = 1;
		 },
		 1, false},
		{"zero one",
		 [](rendererMaterialPass_s &p) {
			 // With factors zero and one the result is source * 0 + destination * 1, which leaves
			 // the target as it was. The next case has the same factors with blending off and must
			 // draw.
			 p.blendEnabled = true;
			 p.srcBlend = 0;
			 p.dstBlend = 1;
		 },
		 2, true},
		{"zero one without blending", [](rendererMaterialPass_s &p) { p.srcBlend = 0; p.dstBlend = 1; }, 0, true},
		{"additive black",
		 [](rendererMaterialPass_s &p) {
			 p.blendEnabled = true;
			 p.srcBlend = p.dstBlend = 1;
			 // Reason 3 looks at red, green and blue. Alpha keeps its default here, and the case
			 // after this shows that a red of 0.1 alone is enough to draw.
			 for (int i = 0; i < 3; i++) {
				 p.colour[i] = RendererContracts_Register(0);
			 }
		 },
		 3, true},
		{"additive with red 0.1",
		 [](rendererMaterialPass_s &p) {
			 p.blendEnabled = true;
			 p.srcBlend = p.dstBlend = 1;
			 p.colour[0] = RendererContracts_Register(2);
			 p.colour[1] = p.colour[2] = RendererContracts_Constant(0.0f);
		 },
		 0, true},
		{"transparent alpha blend",
		 [](rendererMaterialPass_s &p) {
			 p.blendEnabled = true;
			 p.srcBlend = 6;
			 p.dstBlend = 7;
			 // Register 3 holds -1, so an alpha below zero counts as transparent too, not just an
			 // alpha of exactly zero.
			 p.colour[3] = RendererContracts_Register(3);
		 },
		 4, true},
	};
	for (const auto &c : cases) {
		RendererContracts_ResetMaterialPassList(*list);
		rendererMaterialPass_s pass = base;
		c.edit(pass);
		// The append accepts passes that evaluation will later skip, since a skip can depend on
		// register values that are not known until evaluation.
		ASSERT_TRUE(RendererContracts_AppendMaterialPass(*list, pass)) << c.name;
		ASSERT_EQ(RendererContracts_EvaluateMaterialPassList(*evaluated, *list, registers, 4), 0u) << c.name;
		EXPECT_EQ(evaluated->count, 1u) << c.name;
		EXPECT_EQ(evaluated->enabledCount, c.enabled ? 1u : 0u) << c.name;
		EXPECT_EQ(evaluated->passes[0].skipReason, c.skip) << c.name;
		EXPECT_EQ(evaluated->passes[0].enabled, c.enabled) << c.name;
	}

	// A good pass followed by a failing one: the result is cleared whole.
	struct {
		// Each edit breaks the second pass after the first has been accepted. Register 4 of 4
		// gives 4, a register reference without an array gives 3, and a depth function of 9 gives
		// 2 unless a non-finite constant is met first.
		void (*edit)(rendererMaterialPass_s &);
		const float *registers;
		uint32_t count;
		uint32_t status;
	} failures[] = {
		{[](rendererMaterialPass_s &p) { p.colour[2] = RendererContracts_Register(4); }, registers, 4, 4},
		{[](rendererMaterialPass_s &p) { p.alphaRef = RendererContracts_Register(0); }, nullptr, 0, 3},
		// A non-finite constant is reported before the pass is validated.
		{[](rendererMaterialPass_s &p) { p.textureMatrix[5] = RendererContracts_Constant(kInf); p.depthFunc = 9; },
		 registers, 4, 5},
		{[](rendererMaterialPass_s &p) { p.depthFunc = 9; }, registers, 4, 2},
	};
	for (const auto &f : failures) {
		RendererContracts_ResetMaterialPassList(*list);
		ASSERT_TRUE(RendererContracts_AppendMaterialPass(*list, base));
		// Written behind the append's validation, as a stored list could hold it.
		list->passes[1] = base;
		f.edit(list->passes[1]);
		list->count = 2;
		// The fill makes both counts and the first entry nonzero, so the zeros expected below must
		// have been written by the failing call.
		std::memset(evaluated.get(), 0x5a, sizeof(*evaluated));
		EXPECT_EQ(RendererContracts_EvaluateMaterialPassList(*evaluated, *list, f.registers, f.count), f.status);
		EXPECT_EQ(evaluated->count, 0u);
		EXPECT_EQ(evaluated->enabledCount, 0u);
		EXPECT_EQ(evaluated->passes[0].passIndex, 0u);
	}
	RendererContracts_ResetMaterialPassList(*list);
	// The array is checked even though the list is empty: null with a count of 3 is refused, while
	// null with a count of 0 is accepted in the append test.
	EXPECT_EQ(RendererContracts_EvaluateMaterialPassList(*evaluated, *list, nullptr, 3), 3u);
}

TEST(RendererContractsTest, ClipMatrixConversions) {
	const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	float m[16];
	// Depth goes from -w..w to 0..w, so z' = 0.5 * z + 0.5 * w. The matrix is stored by columns,
	// which puts the z row at entries 2, 6, 10 and 14.
	ASSERT_TRUE(RendererContracts_ConvertClipMatrix(m, identity, RendererContracts_GLClipSpace(),
	                                                RendererContracts_VulkanClipSpace()));
	EXPECT_EQ(m[10], 0.5f);
	EXPECT_EQ(m[14], 0.5f);
	EXPECT_EQ(m[2], 0.0f);
	// Source and destination are the same array, so the conversion must not read an entry it has
	// already replaced. Going back gives 2 * 0.5 - 0 = 1 for entry 10 and 2 * 0.5 - 1 = 0 for
	// entry 14; memcmp would also notice a negative zero.
	ASSERT_TRUE(RendererContracts_ConvertClipMatrix(m, m, RendererContracts_VulkanClipSpace(),
	                                                RendererContracts_GLClipSpace()));
	EXPECT_EQ(std::memcmp(m, identity, sizeof(m)), 0);

	float src[16];
	for (int i = 0; i < 16; i++) {
		// Steps of a quarter from -1 to 2.75 are exact in binary, so the bitwise comparison below
		// is not disturbed by rounding.
		src[i] = 0.25f * static_cast<float>(i) - 1.0f;
	}
	// The second field matters for the viewport's y, as the next test shows, but must leave the
	// matrix bit for bit unchanged.
	const rendererClipSpaceConvention_s topLeft = {0, 1, 0, 0};
	ASSERT_TRUE(RendererContracts_ConvertClipMatrix(m, src, RendererContracts_GLClipSpace(), topLeft));
	EXPECT_EQ(std::memcmp(m, src, sizeof(m)), 0);

	float untouched[16];
	std::memset(untouched, 0x7f, sizeof(untouched));
	std::memcpy(m, untouched, sizeof(m));
	const rendererClipSpaceConvention_s bad = {0, 0, 0, 2};
	EXPECT_FALSE(RendererContracts_ConvertClipMatrix(m, src, bad, RendererContracts_GLClipSpace()));
	EXPECT_FALSE(RendererContracts_ConvertClipMatrix(m, nullptr, RendererContracts_GLClipSpace(),
	                                                 RendererContracts_GLClipSpace()));
	// Both refusals, an out-of-range convention field and a null source, must happen before
	// anything is stored.
	EXPECT_EQ(std::memcmp(m, untouched, sizeof(m)), 0);
}

TEST(RendererContractsTest, ViewportsPerConventionAndTheirRefusals) {
	const rendererCanonicalViewport_s v = {10, 20, 300, 200, 0, 1};
	struct {
		// The second field set to 1 measures y from the opposite edge: 480 - 20 - 200 = 260. The
		// third set to 1 starts at the far edge with a negative height: 20 + 200 = 220 and -200.
		// Together they give 260 + 200 = 460, which is 480 - 20.
		rendererClipSpaceConvention_s c;
		float y, height;
	} cases[] = {
		{{0, 0, 0, 0}, 20, 200},
		{{0, 0, 1, 0}, 220, -200},
		{{0, 1, 0, 0}, 480 - 20 - 200, 200},
		{{1, 1, 1, 0}, 480 - 20, -200},
	};
	for (const auto &c : cases) {
		rendererBackendViewport_s out = {};
		ASSERT_TRUE(RendererContracts_BuildViewport(out, v, 480, c.c));
		EXPECT_EQ(out.x, 10);
		EXPECT_EQ(out.width, 300);
		EXPECT_EQ(out.y, c.y);
		EXPECT_EQ(out.height, c.height);
		EXPECT_EQ(out.maxDepth, 1.0f);
	}
	// In order: depth range reversed, zero width, negative height, depth below 0, depth above 1,
	// and a NaN coordinate. A refused viewport must leave the output as it was.
	const rendererCanonicalViewport_s refused[] = {
		{10, 20, 300, 200, 0.6f, 0.4f}, {10, 20, 0, 200, 0, 1},   {10, 20, 300, -1, 0, 1},
		{10, 20, 300, 200, -0.1f, 1},   {10, 20, 300, 200, 0, 1.5f}, {kNaN, 20, 300, 200, 0, 1},
	};
	for (const auto &r : refused) {
		rendererBackendViewport_s out = {1, 2, 3, 4, 5, 6};
		EXPECT_FALSE(RendererContracts_BuildViewport(out, r, 480, RendererContracts_GLClipSpace()));
		EXPECT_EQ(out.x, 1);
		EXPECT_EQ(out.maxDepth, 6);
	}
	rendererBackendViewport_s out = {};
	EXPECT_FALSE(RendererContracts_BuildViewport(out, v, 0, RendererContracts_GLClipSpace()));
	EXPECT_FALSE(RendererContracts_BuildViewport(out, v, kInf, RendererContracts_GLClipSpace()));
	EXPECT_FALSE(RendererContracts_BuildViewport(out, v, 480, {0, 3, 0, 0}));
}

TEST(RendererContractsTest, VertexLayouts) {
	EXPECT_TRUE(RendererContracts_ValidateVertexLayout(RendererContracts_LegacyDrawVertLayout()));
	EXPECT_TRUE(RendererContracts_ValidateVertexLayout(RendererContracts_SkinnedDrawVertLayout()));
	const rendererVertexAttributeDesc_s *w =
		RendererContracts_FindVertexAttribute(RendererContracts_SkinnedDrawVertLayout(), RENDERER_SEMANTIC_JOINT_WEIGHTS);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->offset, 16u);
	EXPECT_EQ(RendererContracts_FindVertexAttribute(RendererContracts_LegacyDrawVertLayout(), 6), nullptr);

	// A stream is binding, stride, rate; an attribute is semantic, format, binding, offset.
	// Semantic 0 appears twice here, and separate bindings do not make that acceptable.
	const rendererVertexLayoutDesc_s twoStreams = {2, 2, {{0, 16, 0}, {1, 16, 1}, {}}, {{0, 1, 0, 0}, {0, 1, 1, 0}}};
	const rendererVertexLayoutDesc_s atStride = {1, 2, {{0, 16, 0}, {}, {}}, {{0, 2, 0, 0}, {5, 0, 0, 0}}};
	rendererVertexLayoutDesc_s atStrideEnd = atStride;
	// Widening the stride and moving the second attribute gives the valid layout most cases below
	// are copied from, each with one field changed so that the field alone explains the refusal.
	atStrideEnd.streams[0].stride = 24;
	atStrideEnd.attributes[1].offset = 16; // ends exactly at 24
	rendererVertexLayoutDesc_s pastStride = atStrideEnd;
	// The attribute takes 8 bytes, so it would end at 17 + 8 = 25, one past the stride of 24.
	pastStride.attributes[1].offset = 17;
	rendererVertexLayoutDesc_s overlap = atStrideEnd;
	// Bytes 12 to 19 fit in the stride, so what refuses this layout is the first attribute
	// reaching past byte 12.
	overlap.attributes[1].offset = 12;
	rendererVertexLayoutDesc_s hugeOffset = atStrideEnd;
	// Adding 8 in 32 bits wraps to 4, which would look as if it fitted a stride of 24.
	hugeOffset.attributes[1].offset = 0xFFFFFFFCu;
	rendererVertexLayoutDesc_s sameBinding = twoStreams;
	sameBinding.streams[1].binding = 0;
	rendererVertexLayoutDesc_s noStream = atStrideEnd;
	noStream.attributes[1].binding = 2;
	rendererVertexLayoutDesc_s badRate = atStrideEnd;
	badRate.streams[0].rate = 2;
	rendererVertexLayoutDesc_s tooMany = atStrideEnd;
	tooMany.attributeCount = 11;
	struct {
		const char *name;
		const rendererVertexLayoutDesc_s *layout;
		bool valid;
	} cases[] = {
		{"same semantic on different bindings", &twoStreams, false},
		{"overlapping attributes", &atStride, false},
		{"attribute ending at the stride", &atStrideEnd, true},
		{"attribute past the stride", &pastStride, false},
		{"overlap on one binding", &overlap, false},
		{"offset that would wrap", &hugeOffset, false},
		{"two streams on one binding", &sameBinding, false},
		{"attribute without a stream", &noStream, false},
		{"rate 2", &badRate, false},
		{"eleven attributes", &tooMany, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(RendererContracts_ValidateVertexLayout(*c.layout), c.valid) << c.name;
	}
	// Semantic 0 is the first attribute of this layout, yet the lookup returns null: a count out
	// of range is rejected before the array is searched.
	EXPECT_EQ(RendererContracts_FindVertexAttribute(tooMany, 0), nullptr);
	EXPECT_EQ(RendererContracts_VertexFormatSize(5), 0u);
}

TEST(RendererContractsTest, BufferHandlesAndSlices) {
	// Zero is the invalid handle and the result of each refused combination: an index too large
	// once one is added, generation 0, kind 6 and lifetime 3.
	EXPECT_EQ(RendererContracts_MakeBufferHandle(1, 1, 16777215, 1).value, 0u);
	EXPECT_EQ(RendererContracts_MakeBufferHandle(1, 1, 0, 0).value, 0u);
	EXPECT_EQ(RendererContracts_MakeBufferHandle(6, 1, 0, 1).value, 0u);
	EXPECT_EQ(RendererContracts_MakeBufferHandle(1, 3, 0, 1).value, 0u);
	const rendererBufferHandle_s h = RendererContracts_MakeBufferHandle(5, 2, 16777214, 16777215);
	// From the top: lifetime in 8 bits, kind in 8, generation in 24 and index + 1 in 24. Index
	// 16777214 is stored as 0xFFFFFF, the largest that fits, and adding one keeps the low field of
	// a valid handle from being 0.
	EXPECT_EQ(h.value, 0x0205FFFFFFFFFFFFull);
	uint32_t kind = 0, lifetime = 0, index = 0, generation = 0;
	ASSERT_TRUE(RendererContracts_DecodeBufferHandle(h, kind, lifetime, index, generation));
	EXPECT_EQ(kind, 5u);
	EXPECT_EQ(lifetime, 2u);
	EXPECT_EQ(index, 16777214u);
	EXPECT_EQ(generation, 16777215u);

	// Lifetime bytes of 16 or more never decode; a bad kind is written out but the index is not.
	for (uint64_t lifetimeByte : {0x10ull, 0x11ull, 0xFFull}) {
		// The other fields are acceptable here. 0x11 has a low half of 1, which is a usable
		// lifetime, so the whole byte has to be compared.
		EXPECT_FALSE(RendererContracts_DecodeBufferHandle({lifetimeByte << 56 | 1ull << 48 | 1ull << 24 | 1}, kind,
		                                                  lifetime, index, generation));
	}
	index = 77;
	EXPECT_FALSE(RendererContracts_DecodeBufferHandle({1ull << 56 | 9ull << 48 | 4ull << 24 | 1}, kind, lifetime, index,
	                                                  generation));
	// A failed decode can still have changed kind and generation, so callers must look at the
	// return value before using any output.
	EXPECT_EQ(kind, 9u);
	EXPECT_EQ(generation, 4u);
	EXPECT_EQ(index, 77u);
	EXPECT_FALSE(RendererContracts_DecodeBufferHandle(RendererContracts_InvalidBufferHandle(), kind, lifetime, index,
	                                                  generation));

	const rendererBufferRecord_s record = {RendererContracts_MakeBufferHandle(1, 2, 3, 11), 1024, 17};
	const rendererBufferHandle_s good = record.handle;
	struct {
		rendererBufferHandle_s handle;
		uint64_t offset, size;
		uint32_t kind;
		uint64_t frame;
		// Status 1 is an invalid handle, 2 another index, 3 another generation, 4 another kind, 5
		// another lifetime, 6 another frame, 7 an empty slice and 8 a slice out of bounds. A slice
		// may fill all 1024 bytes, but 1000 + 25 = 1025 is refused. In the wrapping row, 64 +
		// (2^64 - 33) comes out as 31.
		uint32_t status;
	} cases[] = {
		{good, 64, 128, 1, 17, 0},
		{good, 0, 1024, 1, 17, 0},
		{{0}, 64, 128, 1, 17, 1},
		{good, 64, 128, 2, 17, 4},
		{RendererContracts_MakeBufferHandle(1, 2, 4, 11), 64, 128, 1, 17, 2},
		{RendererContracts_MakeBufferHandle(1, 2, 3, 12), 64, 128, 1, 17, 3},
		{RendererContracts_MakeBufferHandle(1, 1, 3, 11), 64, 128, 1, 17, 5},
		{good, 64, 128, 1, 18, 6},
		{good, 64, 0, 1, 17, 7},
		{good, 1025, 1, 1, 17, 8},
		{good, 1000, 25, 1, 17, 8},
		// offset + size wraps to a small number
		{good, 64, ~0ull - 32, 1, 17, 8},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(RendererContracts_ValidateBufferSlice({c.handle, c.offset, c.size}, record, c.kind, c.frame), c.status)
			<< c.offset << " " << c.size;
	}
	const rendererBufferRecord_s badRecord = {{0}, 1024, 17};
	// An invalid handle in the record gives 1 as well, although the slice's own handle is good.
	EXPECT_EQ(RendererContracts_ValidateBufferSlice({good, 0, 1}, badRecord, 1, 17), 1u);
}

TEST(RendererContractsTest, SelfTestPasses) {
	EXPECT_TRUE(RendererContracts_RunSelfTest());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
