// Material expressions: folding, register allocation, the grammar's grouping and errors, evaluation
// and the constant block, driven through a parse buffer of a fresh declaration.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "lib/text/Lexer.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialParseData.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "sound/SoundSystem.h"
#include "support/DeclFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The fixed 0.75 is exact in binary, so a sum that includes the sound term can be compared with
// plain equality.
class LoudEmitter : public kaSoundEmitter {
public:
	float CurrentAmplitude() override { return 0.75f; }
};

// Holds one material at a time. Compile builds it, Evaluate and Value read it, and the next
// Compile or TearDown destroys it, so pointers taken from the material are dead after another
// Compile.
class MaterialExpressionTest : public DeclFixture {
protected:
	// The table file has to be in place before Init, because expressions name these tables. The
	// final Clear drops startup output, so warnings seen later come from the test itself.
	void SetUp() override {
		DeclFixture::SetUp();
		R_InstallMaterialDeclAllocator();
		Put("materials/t.mtr", "table ramp { { 0, 10, 20, 30 } }\ntable step { snap { 1, 2 } }\n");
		declManagerLocal.Init();
		Common().Clear();
	}
	void TearDown() override {
		Release();
		DeclFixture::TearDown();
	}

	// Compiles one expression into a fresh material and ends its parse the way the parser does.
	// With every set, reads expressions one after another to the end of the text.
	int Compile(const std::string &text, bool every = false) {
		// The previous material goes before its parse buffer is replaced three lines further down,
		// and Release does nothing when there is none.
		Release();
		decl = declManagerLocal.AllocateDecl(DECL_MATERIAL);
		material = static_cast<kaMaterial *>(decl);
		data = std::make_unique<materialParseData_t>();
		R_BeginMaterialExpressions(*material, *data);
		kaLexer src;
		src.LoadMemory(text.c_str(), static_cast<int>(text.size()), "expr");
		src.SetFlags(0x189c);
		int reg = material->ParseExpression(src);
		// Without every, text after the first expression stays unread. With it, the register of
		// the last expression is returned, and the Defaulted test ends the loop at the first
		// failure.
		while (every && !src.EndOfFile() && !Defaulted()) {
			reg = material->ParseExpression(src);
		}
		R_FinishMaterialExpressions(*material, *data);
		// The fixture owns the buffer through data, so the material must not keep a pointer to it
		// past the parse.
		material->parseData = nullptr;
		return reg;
	}
	// The declaration and its base record are two allocations that are both freed here. The record
	// is detached first, so neither FreeData nor the destructor sees it, and deleted last.
	void Release() {
		if (decl != nullptr) {
			kaDeclBase *record = decl->base;
			decl->base = nullptr;
			decl->FreeData();
			delete decl;
			delete record;
			decl = nullptr;
			material = nullptr;
		}
	}
	std::vector<float> Evaluate(float time, const float *parms, const float *globals, kaSoundEmitter *emitter) {
		// The -99 fill makes a register that evaluation never wrote stand out from a legitimate 0.
		std::vector<float> registers(material->GetNumRegisters(), -99.0f);
		auto view = std::make_unique<viewDef_s>();
		view->shaderTimeSec = time;
		// The caller's globals array needs at least eight values, while parms is passed through as
		// it is.
		for (int i = 0; i < 8; i++) {
			view->request.globalParms[i] = globals[i];
		}
		material->EvaluateRegisters(registers.data(), parms, view.get(), emitter);
		return registers;
	}
	float Value(const std::string &text) {
		const int reg = Compile(text);
		const float zero[12] = {};
		return Evaluate(0.0f, zero, zero, nullptr)[reg];
	}
	// Prints each op as result=left, name, right. For a table op the left number is the table's
	// index and not a register.
	std::string Ops() const {
		std::string out;
		for (int i = 0; i < material->GetNumOps(); i++) {
			const materialOp_t &op = material->GetOps()[i];
			out += " " + std::to_string(op.c) + "=" + std::to_string(op.a) + opNames[op.type] + std::to_string(op.b);
		}
		return out;
	}
	bool Defaulted() const { return (material->GetMaterialFlags() & MTL_DEFAULTED) != 0; }

	// decl and material are the same object under two types, so only decl is deleted.
	kaDecl *decl = nullptr;
	kaMaterial *material = nullptr;
	std::unique_ptr<materialParseData_t> data;
};

TEST_F(MaterialExpressionTest, ConstantsFoldAndShareRegisters) {
	const int reg = Compile("0.25 + 0.25");
	EXPECT_EQ(material->GetNumOps(), 0);
	// 0.25 and the folded 0.5, after the 22 predefined registers.
	EXPECT_EQ(material->GetNumRegisters(), 24);
	float value = 0.0f;
	EXPECT_TRUE(material->GetConstantRegisterValue(reg, value));
	EXPECT_EQ(value, 0.5f);
	// The register count is one past the last valid index and has to be refused.
	EXPECT_FALSE(material->GetConstantRegisterValue(material->GetNumRegisters(), value));

	const int scaled = Compile("time * 0.1");
	EXPECT_EQ(material->GetNumOps(), 1);
	EXPECT_FALSE(material->GetConstantRegisterValue(scaled, value));
	// value held 0.5 after the first query, so a refused query has written 0 over it.
	EXPECT_EQ(value, 0.0f);
	EXPECT_EQ(material->ConstantRegisters(), nullptr);

	// Folding by the rules: 0 + x and x * 1 give x itself, a temporary included; -0 finds 0.
	EXPECT_EQ(Compile("0 + time"), 0);
	EXPECT_EQ(Compile("time * 1"), 0);
	// Register 0 is time and the parms follow from register 1, so parm3 is register 4.
	EXPECT_EQ(Compile("1 * parm3"), 4);
	EXPECT_EQ(material->GetNumOps(), 0);
	Compile("0 + - .");
	EXPECT_EQ(material->GetNumRegisters(), 23);
	// Two constants multiply into one; subtraction of constants still emits its op.
	Compile("2 * 3");
	EXPECT_EQ(material->GetNumOps(), 0);
	// The operands 2 and 3 take registers 22 and 23, and their folded product is appended as the
	// last one, 24.
	EXPECT_EQ(material->ExpressionRegisters()[material->GetNumRegisters() - 1], 6.0f);
	Compile("3 - 1");
	EXPECT_EQ(material->GetNumOps(), 1);
}

TEST_F(MaterialExpressionTest, OperatorsEvaluateWithTheirGroupingAndEdgeValues) {
	struct Case {
		const char *text;
		float value;
	};
	// Several values tell two readings apart. 8 - (4 - 2) is 6 where left grouping gives 2, 7.9 %
	// 2.5 is 7 % 2 on truncated operands, and 1 < 2 || 0 would be 0 if || bound tighter than <.
	const Case cases[] = {
	    {"8 - 4 - 2", 6.0f},  // right grouping, which stored materials rely on
	    {"8 / 4 / 2", 4.0f},
	    {"7 % 4", 3.0f},
	    {"-7 % 4", -3.0f},
	    {"5 % 0", 0.0f},
	    {"7.9 % 2.5", 1.0f},
	    {"( 1 == 1 ) && ( 2 > 3 )", 0.0f},
	    {"1 + 2 * 3", 7.0f},
	    {"2 > 1 + 3", 0.0f},
	    {"3 >= 3", 1.0f},
	    {"2 <= 1", 0.0f},
	    {"1 < 2 || 0", 1.0f},
	    {"4 != 4", 0.0f},
	    {"- 2 * 3", -6.0f},
	    {"( ( ( 1 ) ) ) + .", 1.0f},
	    {"fragmentPrograms", 0.0f},
	    {"glslPrograms", 0.0f},
	    {"IsMultiplayer", 0.0f},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Value(c.text), c.value) << c.text << Common().WarningLines() << Ops();
		EXPECT_FALSE(Defaulted()) << c.text;
	}
	// A table op looks the named table up at its operand's value.
	const kaDeclTable *ramp = static_cast<const kaDeclTable *>(declManagerLocal.FindType(DECL_TABLE, "ramp", false));
	ASSERT_NE(ramp, nullptr);
	EXPECT_EQ(Value("RAMP [ 0.375 ]"), ramp->TableLookup(0.375f));
	EXPECT_EQ(Value("ramp[ 1 + 0.125 ] * 2"), 2.0f * ramp->TableLookup(1.125f));
	// Shows that the lookups compared above were not merely two zeros.
	EXPECT_NE(ramp->TableLookup(0.375f), 0.0f);
	// These ops belong to the last Compile. The table op comes first because 1 + 0.125 folded
	// without an op of its own.
	EXPECT_EQ(material->GetOps()[0].type, OP_TYPE_TABLE);
	EXPECT_EQ(material->GetOps()[0].a, ramp->Index());
	// NaN and values outside the integer range give some value without faulting.
	EXPECT_TRUE(std::isfinite(Value("( 0 / 0 ) % 3")));
	EXPECT_TRUE(std::isfinite(Value("1e30 % -1")));
	EXPECT_TRUE(std::isfinite(Value("-1e30 % -1")));
}

TEST_F(MaterialExpressionTest, PredefinedRegistersReadTheDrawInputs) {
	const float parms[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	const float globals[8] = {21, 22, 23, 24, 25, 26, 27, 28};
	// The factors spread the inputs over separate decimal places, so a mixed-up input changes the
	// sum. With VertexRandomizer reading 6 and DecalLife 5 it is 88107.75, which a float holds
	// exactly.
	const int reg = Compile("time + parm0 * 100 + global7 * 1000 + VertexRandomizer * 10000 + DecalLife + sound");
	LoudEmitter loud;
	EXPECT_EQ(Evaluate(2.0f, parms, globals, &loud)[reg], 2.0f + 100.0f + 28000.0f + 60000.0f + 5.0f + 0.75f);
	EXPECT_EQ(Evaluate(2.0f, parms, globals, nullptr)[reg], 2.0f + 100.0f + 28000.0f + 60000.0f + 5.0f);
	EXPECT_EQ(material->ConstantRegisters(), nullptr);
}

TEST_F(MaterialExpressionTest, BadTextDefaultsWithItsWarning) {
	struct Case {
		const char *text;
		const char *warning;
	};
	const Case cases[] = {
	    {"- time", "Bad negative number 'time'"},
	    {"frobnicate", "Bad term 'frobnicate'"},
	    {"( 1 + 2", "expected ')'"},
	    {"ramp 1", "expected '['"},
	    {"1 +", "missing expression term"},
	};
	for (const Case &c : cases) {
		Common().Clear();
		// A failed expression yields register 0, which is also the register of time, so the
		// defaulted flag is what tells failure from success.
		EXPECT_EQ(Compile(c.text), 0) << c.text;
		EXPECT_TRUE(Defaulted()) << c.text;
		EXPECT_NE(Common().WarningLines().find(c.warning), std::string::npos) << c.text << "\n" << Common().Output();
	}
}

TEST_F(MaterialExpressionTest, HostileNestingAndExhaustionStopWithAWarning) {
	struct Case {
		std::string text;
		const char *warning;
	};
	std::string parens(100000, '(');
	parens += "1";
	std::string chain = "1";
	// Operators group to the right, so a long chain nests as deeply as brackets do.
	for (int i = 0; i < 1000000; i++) {
		chain += " + 1";
	}
	std::string brackets;
	for (int i = 0; i < 1000; i++) {
		brackets += "ramp [ ";
	}
	// No operator stands between the numbers, so each is an expression of its own, and being
	// distinct they cannot share registers.
	std::string constants;
	for (int i = 1; i <= 4100; i++) {
		constants += std::to_string(i) + " ";
	}
	// Subtraction is not folded and time varies, so each repetition needs a new temporary, while
	// the constant 1 is shared.
	std::string temporaries;
	for (int i = 1; i <= 4100; i++) {
		temporaries += "time - 1 ";
	}
	const Case cases[] = {
	    {parens, "expression nested too deeply"},
	    {chain, "expression nested too deeply"},
	    {brackets, "expression nested too deeply"},
	    {constants, "GetExpressionConstant: material 'unnamed' hit MAX_EXPRESSION_REGISTERS"},
	    {temporaries, "GetExpressionTemporary: material 'unnamed' hit MAX_EXPRESSION_REGISTERS"},
	};
	for (const Case &c : cases) {
		Common().Clear();
		Compile(c.text, true);
		EXPECT_TRUE(Defaulted()) << c.text.substr(0, 40);
		EXPECT_NE(Common().WarningLines().find(c.warning), std::string::npos)
		    << c.text.substr(0, 40) << Common().WarningLines().substr(0, 300);
		EXPECT_LE(material->GetNumRegisters(), MAX_EXPRESSION_REGISTERS);
		EXPECT_LE(material->GetNumOps(), MAX_EXPRESSION_OPS);
	}
	// A chain of 256 operators is still read whole.
	std::string fits = "1";
	// Adding time instead of a constant keeps the links from folding into a single register.
	for (int i = 0; i < 200; i++) {
		fits += " + time";
	}
	Compile(fits);
	EXPECT_FALSE(Defaulted());
}

TEST_F(MaterialExpressionTest, TheRegisterLimitWarnsOnTheRequestPastIt) {
	// Run only to get a fresh material. Its finished buffer is then replaced by an empty one that
	// the test fills by hand.
	Compile("1");
	data = std::make_unique<materialParseData_t>();
	material->parseData = data.get();
	R_BeginMaterialExpressions(*material, *data);
	Common().Clear();
	// Each value is new, so it takes the next free register, and starting at the first free index
	// makes value and index equal. Filling the last register is still no error.
	for (int i = EXP_REG_NUM_PREDEFINED; i < MAX_EXPRESSION_REGISTERS; i++) {
		EXPECT_EQ(material->GetExpressionConstant(static_cast<float>(i)), i);
	}
	EXPECT_FALSE(Defaulted());
	EXPECT_EQ(material->GetExpressionConstant(-1.0f), 0);
	EXPECT_TRUE(Defaulted());
	EXPECT_NE(Common().WarningLines().find("GetExpressionConstant: material 'unnamed' hit MAX_EXPRESSION_REGISTERS"),
	          std::string::npos)
	    << Common().WarningLines();
	material->parseData = nullptr;
}

TEST_F(MaterialExpressionTest, AConstantBlockFollowsTheCvar) {
	const char *constant[] = {"0.25", "0.75 - 0.25", "( 3 / 4 ) > 0.5", "7 % 4", "fragmentPrograms",
	                          "POTCorrectionX", "POTCorrectionY", "VideoWidth", "VideoHeight", "IsMultiplayer"};
	float parms[12];
	for (int i = 0; i < 12; i++) {
		parms[i] = (i + 1) * 0.125f;
	}
	float globals[8];
	for (int i = 0; i < 8; i++) {
		globals[i] = (i + 1) * 0.0625f;
	}
	for (const char *text : constant) {
		Compile(text);
		r_useConstantMaterials.SetBool(true);
		// The block is compared from the first register after the predefined ones, since those
		// hold per-draw inputs in the live evaluation.
		const float *block = material->ConstantRegisters();
		ASSERT_NE(block, nullptr) << text;
		const std::vector<float> live = Evaluate(3.25f, parms, globals, nullptr);
		for (int i = EXP_REG_NUM_PREDEFINED; i < material->GetNumRegisters(); i++) {
			EXPECT_EQ(block[i], live[i]) << text << " register " << i;
		}
		r_useConstantMaterials.SetBool(false);
		EXPECT_EQ(material->ConstantRegisters(), nullptr) << text;
		// Left on for the next text and for the loop below, where a null block must come from the
		// expression and not from the cvar.
		r_useConstantMaterials.SetBool(true);
	}
	const char *changing[] = {"time", "parm0", "parm11", "global0", "global7", "DecalLife", "DecalSpawn",
	                          "VertexRandomizer", "sound", "glslPrograms", "0.5 + 0.25 * ( time > 2 )",
	                          "0.25 + parm3"};
	for (const char *text : changing) {
		Compile(text);
		EXPECT_EQ(material->ConstantRegisters(), nullptr) << text;
	}
}

} // namespace

namespace {

TEST_F(MaterialExpressionTest, AStageEvaluatesItsOwnOpsWithoutViewOrSound) {
	const int reg = Compile("time + global0 + sound + parm5");
	material->stages = static_cast<shaderStage_t *>(R_ClearedStaticAlloc(sizeof(shaderStage_t)));
	material->stageCount = 1;
	material->stages[0].firstOp = 0;
	material->stages[0].opCount = material->GetNumOps();
	const float parms[12] = {0, 0, 0, 0, 0, 7};
	std::vector<float> registers(material->GetNumRegisters(), -99.0f);
	// Stage 1 is past the only stage and -1 is below it. Both run first, while the registers still
	// hold the fill that shows nothing was written.
	for (int stage : {1, -1}) {
		material->EvaluateStageRegisters(stage, registers.data(), parms, 2.0f);
		EXPECT_EQ(registers, std::vector<float>(material->GetNumRegisters(), -99.0f)) << stage;
	}
	material->EvaluateStageRegisters(0, registers.data(), parms, 2.0f);
	// time 2 plus parm5's 7. global0 and sound each add 0, as there is no view and no emitter.
	EXPECT_EQ(registers[reg], 9.0f);
	EXPECT_EQ(registers[13], 0.0f);
	EXPECT_EQ(registers[21], 7.0f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
