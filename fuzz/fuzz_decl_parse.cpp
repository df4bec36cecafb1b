// The parse of every declaration class on arbitrary text. The first byte picks the class; the rest
// is the declaration's text. The text is parsed into a fresh declaration twice (the second time
// after its data was freed, as a reload does), the class's own queries run on the result, and the
// manager frees everything at shutdown. Lookups a parse makes create default declarations of the
// names it reads.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "FuzzSupport.h"
#include "engine/decls/DeclAF.h"
#include "engine/decls/DeclEntityDef.h"
#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclLipSync.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclMatType.h"
#include "engine/decls/DeclPDA.h"
#include "engine/decls/DeclPlayback.h"
#include "engine/decls/DeclPlayerModel.h"
#include "engine/decls/DeclSkin.h"
#include "engine/decls/DeclTable.h"
#include "lib/geometry/JointTransform.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundShader.h"
#include "support/MaterialBuilder.h"

namespace {

struct declClass_t {
	const char *name;
	declType_t type;
	kaDecl *(*allocator)();
};

kaDecl *AllocMaterial() { return new kaMaterial; }

const declClass_t classes[] = {
    {"table", DECL_TABLE, kaDeclAllocator<kaDeclTable>},
    {"skin", DECL_SKIN, kaDeclAllocator<kaDeclSkin>},
    {"entityDef", DECL_ENTITYDEF, kaDeclAllocator<kaDeclEntityDef>},
    {"mapDef", DECL_MAPDEF, kaDeclAllocator<kaDeclEntityDef>},
    {"materialType", DECL_MATERIALTYPE, kaDeclAllocator<moDeclMatType>},
    {"pda", DECL_PDA, kaDeclAllocator<kaDeclPDA>},
    {"email", DECL_EMAIL, kaDeclAllocator<kaDeclEmail>},
    {"video", DECL_VIDEO, kaDeclAllocator<kaDeclVideo>},
    {"audio", DECL_AUDIO, kaDeclAllocator<kaDeclAudio>},
    {"playerModel", DECL_PLAYERMODEL, kaDeclAllocator<moDeclPlayerModel>},
    {"lipSync", DECL_LIPSYNC, kaDeclAllocator<moDeclLipSync>},
    {"articulatedFigure", DECL_AF, kaDeclAllocator<kaDeclAF>},
    {"playback", DECL_PLAYBACK, kaDeclAllocator<moDeclPlayback>},
};
const int numClasses = sizeof(classes) / sizeof(classes[0]);

void IgnoreEvent(int, moDeclPlaybackData *, float) {}

// Queries at odd times, the text written back, and finishing a copy at lengths the text's own
// sample count bounds (a length far past it is refused, which the unit tests cover).
void QueryPlayback(const moDeclPlayback *playback) {
	const float inf = std::numeric_limits<float>::infinity();
	const float duration = playback->GetDuration();
	const float times[] = {-1.0f, 0.0f, duration * 0.5f, duration, duration + 1.0f, 1e30f, -inf, inf,
	                       std::numeric_limits<float>::quiet_NaN()};
	moDeclPlaybackData data = {};
	data.callback = IgnoreEvent;
	for (float now : times) {
		for (float last : times) {
			playback->GetCurrentData(-1, now, last, &data);
		}
		kaVec3 offset;
		kaAngles angles;
		playback->GetCurrentOffset(now, offset);
		playback->GetCurrentAngles(now, angles);
	}
	const_cast<moDeclPlayback *>(playback)->RebuildTextSource();
	for (float length : {-1.0f, 0.0f, duration * 0.5f, duration * 2.0f}) {
		moDeclPlayback copy;
		copy.Copy(playback);
		copy.Finish(length);
		copy.GetCurrentData(-1, length * 0.5f, 0.0f, &data);
	}
}

void RegisterTypes() {
	SetupHuffman();
	declManagerLocal.RegisterDeclType("material", DECL_MATERIAL, AllocMaterial);
	declManagerLocal.RegisterDeclType("sound", DECL_SOUND, kaDeclAllocator<kaSoundShader>);
	for (const declClass_t &c : classes) {
		declManagerLocal.RegisterDeclType(c.name, c.type, c.allocator);
	}
}

// Knows the joints named "a" to "m" at far-apart places; every other name is unknown.
bool FuzzJoint(void *, const kaJointMat *, const char *name, kaVec3 &origin, kaMat3 &axis) {
	if (name[0] < 'a' || name[0] > 'm' || name[1] != '\0') {
		return false;
	}
	const float at = static_cast<float>(name[0] - 'a') * 1e37f;
	origin.Set(at, -at, 1.0f);
	axis.Identity();
	return true;
}

// A figure is used (joints resolved), shown and written back; what it writes must read back with
// as many bodies and constraints.
void QueryFigure(const kaDeclAF *fig) {
	kaJointMat frame[1];
	fig->Finish(FuzzJoint, frame, nullptr);
	fig->Finish(nullptr, frame, nullptr);
	kaStr text;
	for (const kaDeclAF_Body *body : fig->bodies) {
		body->origin.ToString(text, 3);
		body->v1.ToString(text, 12);
		kaDeclAF::ContentsToString(body->clipMask, text);
	}
	kaDeclAF *editable = const_cast<kaDeclAF *>(fig);
	if (!editable->RebuildTextSource()) {
		return;
	}
	std::string rebuilt(static_cast<size_t>(editable->GetTextLength()) + 1, '\0');
	editable->GetText(rebuilt.data());
	rebuilt.resize(static_cast<size_t>(editable->GetTextLength()));
	kaDeclAF *again = static_cast<kaDeclAF *>(declManagerLocal.AllocateDecl(DECL_AF));
	kaDeclBase *record = again->base;
	const bool parsed = again->Parse(rebuilt.c_str(), static_cast<int>(rebuilt.size()));
	Check(parsed && again->GetState() != DECL_STATE_DEFAULTED);
	Check(again->bodies.Num() == fig->bodies.Num() && again->constraints.Num() == fig->constraints.Num());
	again->FreeData();
	delete again;
	delete record;
}

// What callers ask of each class once it is parsed; none of it may fail on any text.
void Query(const kaDecl *decl) {
	decl->Size();
	switch (decl->GetType()) {
	case DECL_ENTITYDEF:
	case DECL_MAPDEF: {
		const kaDict &dict = static_cast<const kaDeclEntityDef *>(decl)->dict;
		Check(dict.FindKey("classname") != nullptr);
		break;
	}
	case DECL_TABLE: {
		const kaDeclTable *table = static_cast<const kaDeclTable *>(decl);
		const float indexes[] = {0.0f,
		                         0.5f,
		                         1.0f,
		                         -0.25f,
		                         2.75f,
		                         1e30f,
		                         -1e30f,
		                         std::numeric_limits<float>::infinity(),
		                         -std::numeric_limits<float>::infinity(),
		                         std::numeric_limits<float>::quiet_NaN()};
		for (float index : indexes) {
			table->TableLookup(index);
		}
		break;
	}
	case DECL_SKIN: {
		const kaDeclSkin *skin = static_cast<const kaDeclSkin *>(decl);
		Check(skin->RemapShaderBySkin(nullptr) == nullptr);
		kaMaterial drawn;
		MaterialBuilder(drawn).AddStage();
		kaMaterial undrawn;
		skin->RemapShaderBySkin(&drawn);
		Check(skin->RemapShaderBySkin(&undrawn) == &undrawn);
		drawn.FreeData();
		break;
	}
	case DECL_PDA: {
		const kaDeclPDA *pda = static_cast<const kaDeclPDA *>(decl);
		for (int i = -1; i <= pda->GetNumVideos(); i++) {
			pda->GetVideoByIndex(i);
		}
		for (int i = -1; i <= pda->GetNumEmails(); i++) {
			pda->GetEmailByIndex(i);
		}
		for (int i = -1; i <= pda->GetNumAudios(); i++) {
			pda->GetAudioByIndex(i);
		}
		const int videos = pda->GetNumVideos();
		const int emails = pda->GetNumEmails();
		if (videos > 0) {
			pda->AddVideo(pda->GetVideoByIndex(0) != nullptr ? pda->GetVideoByIndex(0)->GetName() : "", false);
		}
		pda->AddEmail("", true);
		pda->SetSecurity(pda->GetTitle());
		pda->RemoveAddedEmailsAndVideos();
		// What was added goes again; a text that failed to parse recorded no counts to keep.
		Check(pda->GetNumVideos() <= videos && pda->GetNumEmails() <= emails);
		break;
	}
	case DECL_LIPSYNC: {
		// What is written back reads back the same.
		moDeclLipSync *lipSync = const_cast<moDeclLipSync *>(static_cast<const moDeclLipSync *>(decl));
		if (!lipSync->RebuildTextSource()) {
			break;
		}
		std::string text(static_cast<size_t>(lipSync->GetTextLength()) + 1, '\0');
		lipSync->GetText(text.data());
		moDeclLipSync again;
		again.base = decl->base;
		Check(again.Parse(text.c_str(), lipSync->GetTextLength()));
		Check(again.GetDescription() == lipSync->GetDescription());
		Check(again.GetTranscribeText() == lipSync->GetTranscribeText());
		Check(again.GetHmm().Icmp(lipSync->GetHmm()) == 0);
		Check(again.GetLipSyncData().GetNumKeyVals() == lipSync->GetLipSyncData().GetNumKeyVals());
		for (int i = 0; i < again.GetLipSyncData().GetNumKeyVals(); i++) {
			const kaKeyValue *kv = again.GetLipSyncData().GetKeyVal(i);
			const char *visemes = lipSync->GetVisemes(kv->Key().c_str());
			Check(visemes != nullptr && kv->Value() == visemes);
		}
		break;
	}
	case DECL_PLAYERMODEL:
		DeclPlayerModel_CacheMediaForDecl(static_cast<const moDeclPlayerModel *>(decl));
		break;
	case DECL_AF:
		QueryFigure(static_cast<const kaDeclAF *>(decl));
		break;
	case DECL_PLAYBACK:
		QueryPlayback(static_cast<const moDeclPlayback *>(decl));
		break;
	default:
		break;
	}
}

void ParseTwice(const declClass_t &c, const std::string &text) {
	kaDecl *decl = declManagerLocal.AllocateDecl(c.type);
	kaDeclBase *record = decl->base;
	const int length = static_cast<int>(text.size());
	Guarded([&] { decl->Parse(text.c_str(), length); });
	Guarded([&] { Query(decl); });
	decl->FreeData();
	Guarded([&] { decl->Parse(text.c_str(), length); });
	Guarded([&] { Query(decl); });
	kaStr errors;
	Guarded([&] { decl->Validate(text.c_str(), length, errors); });
	decl->FreeData();
	delete decl;
	delete record;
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
	if (size < 1 || size > 65536) {
		return 0;
	}
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;
	renderSystem = nullptr;

	const declClass_t &c = classes[data[0] % numClasses];
	const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
	RegisterTypes();
	ParseTwice(c, text);
	declManagerLocal.Shutdown();
	return 0;
}
