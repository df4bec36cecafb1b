// One material's text from arbitrary bytes, through a fresh declaration: whatever the text holds,
// the parse ends parsed or defaulted with its counts inside their limits, every op naming registers
// the material has, every stage's ops inside the op list, and the material in the parsed set once.
// Evaluation then runs on inputs taken from the text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

void CheckMaterial(const kaMaterial &m, int tableCount) {
	const int registers = m.GetNumRegisters();
	Check(registers >= 0 && registers <= MAX_EXPRESSION_REGISTERS);
	Check(m.GetNumOps() >= 0 && m.GetNumOps() <= MAX_EXPRESSION_OPS);
	Check(m.GetNumStages() >= 0 && m.GetNumStages() <= MAX_SHADER_STAGES);
	Check(m.GetNumAmbientStages() <= m.GetNumStages());
	for (int i = 0; i < m.GetNumOps(); i++) {
		const materialOp_t &op = m.GetOps()[i];
		Check(op.type >= 0 && op.type < OP_TYPE_COUNT);
		Check(op.c >= EXP_REG_NUM_PREDEFINED && op.c < registers);
		Check(op.b >= 0 && op.b < registers);
		if (op.type == OP_TYPE_TABLE) {
			Check(op.a >= 0 && op.a < tableCount);
		} else {
			Check(op.a >= 0 && op.a < registers);
		}
	}
	const auto inRange = [registers](int reg) { return reg >= 0 && reg < registers; };
	for (int i = 0; i < m.GetNumStages(); i++) {
		const shaderStage_t *s = m.GetStage(i);
		Check(s->firstOp >= 0 && s->opCount >= 0 && s->firstOp + s->opCount <= m.GetNumOps());
		Check(inRange(s->conditionRegister) && inRange(s->alphaTestRegister));
		for (int reg : s->colorRegisters) {
			Check(inRange(reg));
		}
		if (s->newStage != nullptr) {
			const newShaderStage_t &p = *s->newStage;
			Check(p.numVertexParms >= 0 && p.numVertexParms <= MAX_VERTEX_PARMS);
			Check(p.numFragmentParms >= 0 && p.numFragmentParms <= MAX_FRAGMENT_PARMS);
			Check(p.numFragmentMaps >= 0 && p.numFragmentMaps <= MAX_FRAGMENT_IMAGES);
			Check(p.numShaderParms >= 0 && p.numShaderParms <= MAX_GLSL_SHADER_PARMS);
			Check(p.numShaderTextures >= 0 && p.numShaderTextures <= MAX_GLSL_SHADER_TEXTURES);
			for (int j = 0; j < p.numVertexParms; j++) {
				for (int reg : p.vertexParms[j]) {
					Check(inRange(reg));
				}
			}
			for (int j = 0; j < p.numFragmentParms; j++) {
				for (int reg : p.fragmentParms[j]) {
					Check(inRange(reg));
				}
			}
			for (int j = 0; j < p.numShaderParms; j++) {
				Check(std::memchr(p.shaderParmNames[j], 0, sizeof(p.shaderParmNames[j])) != nullptr);
				Check(p.shaderParmKinds[j] >= 0 && p.shaderParmKinds[j] <= 39);
				Check(p.shaderParmComponents[j] >= 0 && p.shaderParmComponents[j] <= 4);
				for (int reg : p.shaderParmRegisters[j]) {
					Check(inRange(reg));
				}
			}
			for (int j = 0; j < p.numFragmentMaps; j++) {
				Check(p.fragmentMapKinds[j] >= 0 && p.fragmentMapKinds[j] <= 5);
			}
			for (int j = 0; j < p.numShaderTextures; j++) {
				Check(std::memchr(p.shaderTextureNames[j], 0, sizeof(p.shaderTextureNames[j])) != nullptr);
				Check(p.shaderTextureKinds[j] >= 0 && p.shaderTextureKinds[j] <= 5);
			}
			Check(std::memchr(p.glslProgramName, 0, sizeof(p.glslProgramName)) != nullptr);
		}
		if (s->texture.hasMatrix) {
			for (const auto &row : s->texture.matrix) {
				for (int reg : row) {
					Check(inRange(reg));
				}
			}
		}
	}
	for (int i = 0; i < 4 && m.Deform() != DFRM_NONE; i++) {
		Check(m.GetDeformRegister(i) == 0 || inRange(m.GetDeformRegister(i)));
	}
	Check(std::isfinite(m.GetSort()));
	parsedMaterials_t &parsed = R_ParsedMaterials();
	std::lock_guard<std::mutex> lock(parsed.mutex);
	Check(parsed.materials.count(&m) == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static MemoryFileSystem fs;
	static bool started = false;
	if (size > 65536) {
		return 0;
	}
	if (!started) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		fs.files["materials/tables.mtr"] = "table sinTable { { 0, 1, 0, -1 } }\n"
		                                   "table cosTable { { 1, 0, -1, 0 } }\n"
		                                   "table ramp { clamp { 0, 0.5, 1 } }\n";
		fs.files["materials/types/t.mtt"] = "metal { description \"metal\" rgb 0, 0, 255 }\n"
		                                    "stone { description \"stone\" rgb 128, 128, 128 }\n";
		kaLib::fileSystem = &fs;
		fileSystem = &fs;
		declManager = &declManagerLocal;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		declManagerLocal.Init();
		// The registry owns every image the parses named, and the manager its declarations, until
		// they shut down, as the render system's shutdown does at the end of a run.
		std::atexit([] {
			imageManager.PurgeAllImages();
			imageManager.Shutdown();
			declManagerLocal.Shutdown();
		});
		started = true;
	}
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;

	kaDecl *decl = declManagerLocal.AllocateDecl(DECL_MATERIAL);
	kaMaterial *material = static_cast<kaMaterial *>(decl);
	const std::string text(reinterpret_cast<const char *>(data), size);
	// Each input starts, as a process does, with the ARB program table of program start. Its only error is the
	// engine error of a full table, which unwinds the parse; nothing else may raise one.
	R_ResetARBProgramTableForTest();
	bool unwound = false;
	try {
		material->Parse(text.c_str(), static_cast<int>(text.size()));
	} catch (const FuzzError &) {
		Check(R_NumARBPrograms() == MAX_GLPROGS);
		unwound = true;
	}
	if (unwound) {
		kaDeclBase *record = decl->base;
		decl->base = nullptr;
		decl->FreeData();
		delete decl;
		delete record;
		return 0;
	}
	CheckMaterial(*material, declManagerLocal.GetNumDecls(DECL_TABLE));

	float parms[12];
	for (int i = 0; i < 12; i++) {
		parms[i] = static_cast<float>(size % (i + 3)) - 1.5f;
	}
	auto view = std::make_unique<viewDef_s>();
	view->shaderTimeSec = static_cast<float>(size) * 0.25f;
	for (int i = 0; i < 8; i++) {
		view->request.globalParms[i] = static_cast<float>(i) - static_cast<float>(size % 5);
	}
	std::vector<float> registers(static_cast<size_t>(material->GetNumRegisters()) + 1);
	material->EvaluateRegisters(registers.data(), parms, view.get(), nullptr);
	for (int i = 0; i <= material->GetNumStages(); i++) {
		material->EvaluateStageRegisters(i, registers.data(), parms, view->shaderTimeSec);
	}

	kaDeclBase *record = decl->base;
	decl->base = nullptr;
	decl->FreeData();
	delete decl;
	delete record;
	return 0;
}
