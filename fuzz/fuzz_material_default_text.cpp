// A material name from arbitrary bytes: the built-in text it gets (if any) stays within its bounds,
// and parsing that text on a fresh declaration ends parsed or defaulted.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "MaterialFuzzStart.h"
#include "MemoryFileSystem.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"

// Takes the input as a material name, asks for its built-in text and parses any it gets on a
// declaration made for this input alone. The name ends at the first zero byte, so the bytes a, b,
// 0, c ask for ab.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static MemoryFileSystem fs;
	static bool started = false;
	if (size > 16384) {
		return 0;
	}
	if (!started) {
		FuzzStartMaterials(fs);
		started = true;
	}
	FuzzMaterialFiles(fs);

	const std::string name(reinterpret_cast<const char *>(data), size);
	std::string text;
	if (!R_DefaultMaterialText(name.c_str(), text)) {
		Check(text.empty());
		return 0;
	}
	Check(!text.empty());
	// The 2047-byte bound applies only to text that carries the generated marker; names starting
	// with _retained, in any letter case, are exempt from it.
	const bool implicit = text.find(" // IMPLICITLY GENERATED\n") != std::string::npos &&
	                      kaStr::Icmpn(name.c_str(), "_retained", 9) != 0;
	if (implicit) {
		Check(text.size() <= 2047);
	}
	kaDecl *decl = declManagerLocal.AllocateDecl(DECL_MATERIAL);
	kaMaterial *material = static_cast<kaMaterial *>(decl);
	// Without this reset, programs left by earlier inputs could fill the table, and a full table
	// is the one state in which an error from the parse is accepted.
	R_ResetARBProgramTableForTest();
	try {
		material->Parse(text.c_str(), static_cast<int>(text.size()));
		Check(material->GetNumStages() >= 0 && material->GetNumStages() <= MAX_SHADER_STAGES);
	} catch (const FuzzError &) {
		Check(R_NumARBPrograms() == MAX_GLPROGS);
	}
	kaDeclBase *record = decl->base;
	decl->base = nullptr;
	decl->FreeData();
	delete decl;
	delete record;
	return 0;
}
