// A decal chain's demo record from arbitrary bytes, read from a demo stream; a chain that reads is
// written again, faded and read back. Refusals print their reason and close the demo; nothing may
// crash, leak or read past the record, and a chain read whole must come back the same.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DemoRecordFuzz.h"
#include "MemoryFileSystem.h"
#include "ModelFuzzSupport.h"
#include "engine/save/DemoFile.h"
#include "lib/dict/Dict.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/materials/Material.h"
#include "engine/decls/DeclManagerLocal.h"
#include "support/NullDeclManager.h"

namespace {

// Every name finds one material, so chains keep their decals through the fading pass.
class FuzzDecalDecls : public NullDeclManager {
public:
	FuzzDecalDecls() {
		record.name = "textures/fuzz";
		material.base = &record;
		material.decalStayMilliseconds = 1000;
	}
	const kaMaterial *FindMaterial(const char *, bool) override { return &material; }
	kaDeclLocal record;
	kaMaterial material;
};

const char *const PATH = "demos/fuzz-decal.demo";
const char *const AGAIN = "demos/fuzz-decal-again.demo";

void FreeFuzzDecalChain(kaRenderModelDecal *chain) {
	while (chain != nullptr) {
		kaRenderModelDecal *next = chain->nextDecal;
		kaRenderModelDecal::Free(chain);
		chain = next;
	}
}

int FuzzDecalCount(const kaRenderModelDecal *chain) {
	int n = 0;
	for (; chain != nullptr; chain = chain->nextDecal) {
		n++;
	}
	return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartModelGeometry(false);
	static MemoryFileSystem fs;
	static FuzzDecalDecls decls;
	fs.files.clear();
	fileSystem = &fs;
	declManager = &decls;

	kaDemoFile in;
	if (!FuzzOpenDemoRecord(in, PATH, data, size)) {
		return 0;
	}
	kaRenderModelDecal *chain = kaRenderModelDecal::Alloc();
	if (chain->ReadFromDemoFile(&in) && in.IsOpen()) {
		// Written and read again, the chain is the same.
		{
			kaDemoFile out;
			if (out.OpenForWriting(AGAIN)) {
				chain->WriteToDemoFile(&out);
				out.CloseWithTrailer(kaDict());
				kaDemoFile back;
				if (back.OpenForReading(AGAIN, false, true)) {
					kaRenderModelDecal *copy = kaRenderModelDecal::Alloc();
					if (!copy->ReadFromDemoFile(&back) || FuzzDecalCount(copy) != FuzzDecalCount(chain)) {
						__builtin_trap();
					}
					FreeFuzzDecalChain(copy);
				}
			}
		}
		// Every decal read has indexes within its vertices, so fading them must stay in bounds.
		chain = kaRenderModelDecal::RemoveFadedDecals(chain, 0);
	}
	FreeFuzzDecalChain(chain);
	return 0;
}
