// The effect declaration on arbitrary text: the input is the text of one "effect" declaration. It
// is parsed, finished again, copied, snapshotted, changed and reverted; every derived value stays
// finite, and a copy compares equal to what it copied. Effects and sound shaders the text names are
// made as default declarations.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "DeclFuzzSupport.h"
#include "MemoryFileSystem.h"
#include "effects/DeclEffect.h"
#include "engine/decls/DeclHuffman.h"
#include "effects/EffectsManager.h"
#include "sound/SoundShader.h"

namespace {

void CheckFinite(const moDeclEffect *e) {
	Check(std::isfinite(e->GetSize()) && std::isfinite(e->GetMinDuration()) && std::isfinite(e->GetMaxDuration()));
	Check(std::isfinite(e->EvaluateCost(10)));
}

void Exercise(moDeclEffect *e) {
	CheckFinite(e);
	e->Finish();
	CheckFinite(e);
	for (int i = 0; i < e->GetNumSegmentTemplates(); i++) {
		const moSegmentTemplate *s = e->GetSegmentTemplate(i);
		Check(e->GetSegmentTemplate(s->name.c_str()) != nullptr);
		s->DetailCull();
		s->GetSoundLooping();
		e->EvaluateCost(3, i);
	}

	moDeclEffect copy;
	copy.CopyData(*e);
	Check(copy.Compare(*e) && e->Compare(copy));
	copy.CopyData(copy);

	e->CreateEditorOriginal();
	Check(e->CompareToEditorOriginal());
	if (e->GetNumSegmentTemplates() > 0) {
		e->AddSegment(*e->GetSegmentTemplate(0));
		e->DeleteSegment(0);
		e->Finish();
		CheckFinite(e);
	}
	e->RevertToEditorOriginal();
	Check(e->CompareToEditorOriginal() && e->Compare(copy));
	e->DeleteEditorOriginal();
}

} // namespace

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

	SetupHuffman();
	declManagerLocal.RegisterDeclType("sound", DECL_SOUND, kaDeclAllocator<kaSoundShader>);
	declManagerLocal.RegisterDeclType("effect", DECL_EFFECT, velMor_AllocIntegratedVUZDeclEffect);

	const std::string text(reinterpret_cast<const char *>(data), size);
	moDeclEffect *e = static_cast<moDeclEffect *>(declManagerLocal.AllocateDecl(DECL_EFFECT));
	kaDeclBase *record = e->base;
	Guarded([&] { e->Parse(text.c_str(), static_cast<int>(text.size())); });
	Guarded([&] { Exercise(e); });
	e->FreeData();
	delete e;
	delete record;
	declManagerLocal.Shutdown();
	return 0;
}
