// Material expressions on arbitrary text: the bytes are read as expressions one after another into
// a fresh material's parse buffer, the ops and registers then must stay within their limits, and
// evaluation runs on inputs taken from the text's own length.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "lib/text/Lexer.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialParseData.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

kaDecl *AllocMaterial() { return new kaMaterial; }

} // namespace

// Parses expressions until the text ends or the material is marked defaulted, checks the ops and
// registers they left, then evaluates them. Parsing must stay between R_BeginMaterialExpressions
// and R_FinishMaterialExpressions, which share the buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static MemoryFileSystem fs;
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		started = true;
	}
	if (size > 65536) {
		return 0;
	}
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;
	// Both types are registered again for each input, because the previous run ended by shutting
	// the manager down.
	declManagerLocal.RegisterDeclType("material", DECL_MATERIAL, AllocMaterial);
	declManagerLocal.RegisterDeclType("table", DECL_TABLE, kaDeclAllocator<kaDeclTable>);

	kaDecl *decl = declManagerLocal.AllocateDecl(DECL_MATERIAL);
	kaMaterial *material = static_cast<kaMaterial *>(decl);
	auto buffer = std::make_unique<materialParseData_t>();
	R_BeginMaterialExpressions(*material, *buffer);
	const std::string text(reinterpret_cast<const char *>(data), size);
	kaLexer src;
	src.LoadMemory(text.c_str(), static_cast<int>(text.size()), "fuzz");
	src.SetFlags(0x189c);
	while (!src.EndOfFile() && (material->GetMaterialFlags() & MTL_DEFAULTED) == 0) {
		const int reg = material->ParseExpression(src);
		// This also holds for the expression that defaults the material: even then the result must
		// name an existing register.
		Check(reg >= 0 && reg < material->GetNumRegisters());
	}
	R_FinishMaterialExpressions(*material, *buffer);
	// The buffer belongs to this function, so the material must not keep a pointer to it.
	material->parseData = nullptr;

	Check(material->GetNumRegisters() <= MAX_EXPRESSION_REGISTERS);
	Check(material->GetNumOps() <= MAX_EXPRESSION_OPS);
	for (int i = 0; i < material->GetNumOps(); i++) {
		const materialOp_t &op = material->GetOps()[i];
		Check(op.type >= 0 && op.type < OP_TYPE_COUNT);
		Check(op.c >= EXP_REG_NUM_PREDEFINED && op.c < material->GetNumRegisters());
		Check(op.b >= 0 && op.b < material->GetNumRegisters());
		// In a table op, a does not name a register, so the register range is not applied to it.
		Check(op.type == OP_TYPE_TABLE || (op.a >= 0 && op.a < material->GetNumRegisters()));
	}
	float parms[12];
	for (int i = 0; i < 12; i++) {
		// Values run from -1.5 to 11.5: a size of 10 gives 10 % 3 - 1.5 = -0.5 for the first and
		// 10 % 14 - 1.5 = 8.5 for the last.
		parms[i] = static_cast<float>(size % (i + 3)) - 1.5f;
	}
	auto view = std::make_unique<viewDef_s>();
	view->shaderTimeSec = static_cast<float>(size) * 0.25f;
	std::vector<float> registers(material->GetNumRegisters());
	material->EvaluateRegisters(registers.data(), parms, view.get(), nullptr);
	float value = 0.0f;
	// The last pass asks for one index past the end on purpose: with 30 registers, i reaches 30
	// while 29 is the highest valid one.
	for (int i = 0; i <= material->GetNumRegisters(); i++) {
		material->GetConstantRegisterValue(i, value);
	}

	kaDeclBase *record = decl->base;
	decl->base = nullptr;
	decl->FreeData();
	delete decl;
	delete record;
	declManagerLocal.Shutdown();
	return 0;
}
