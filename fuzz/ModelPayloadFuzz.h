#pragma once

// What the model payload targets share: a memory file system whose generated caches hold the
// input, and the engine pointed at it once per process.

#include <cstring>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"

// The source's time stamp is the one the seeds were written with.
class PayloadFuzzFileSystem : public GeneratedCacheFileSystem<WholeFileMemoryFileSystem> {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		const int length = WholeFileMemoryFileSystem::ReadFile(name, buffer, timestamp);
		if (length >= 0 && timestamp != nullptr) {
			*timestamp = 777;
		}
		return length;
	}
};

// Points the library and the engine at fs and decls, makes the seeds' materials and places the
// model's source file; once per process. withCVars registers the statically declared cvars, for
// targets that pose what they decode.
inline void StartPayloadFuzz(PayloadFuzzFileSystem &fs, NamedMaterialDecls &decls, const char *model,
                             void (*makeMaterials)(), bool withCVars) {
	static bool started = false;
	if (started) {
		return;
	}
	if (withCVars) {
		FuzzStartConsoleWithCVars();
	} else {
		FuzzStartConsole();
	}
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &decls;
	kaSIMD::Init();
	R_InitTriSurfData();
	makeMaterials();
	fs.files[model] = "not parsed";
	started = true;
}

// What a decoded model writes again is a payload that reads back whole and writes the same bytes.
template <typename Model>
void CheckPayloadRewritesTheSame(const Model &model) {
	kaFile_Memory again("again");
	if (!model.WriteLevelLoadCachePayload(again)) {
		return;
	}
	kaFile_Memory reread("reread", again.GetDataPtr(), again.Length());
	Model copy;
	kaFile_Memory twice("twice");
	Check(copy.ReadLevelLoadCachePayload(reread) && reread.Tell() == reread.Length());
	Check(copy.WriteLevelLoadCachePayload(twice) && twice.Length() == again.Length() &&
	      std::memcmp(twice.GetDataPtr(), again.GetDataPtr(), static_cast<size_t>(again.Length())) == 0);
}
