#include "engine/decls/DeclSkin.h"

#include "engine/decls/DeclManagerLocal.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"
#include "renderer/materials/Material.h"

namespace {

static_assert(sizeof(skinRemap) == 16, "a mapping slot is two pointers");

// Two arm materials the add-on campaign names but does not ship; the base game's serve instead.
const struct {
	const char *skin;
	const char *wanted;
	const char *fallback;
} addOnFallbacks[] = {
    {"skins/monsters/tzx_kravok_marine/tzx_drx_machinegun", "models/monsters/tzx_kravok_marine/tzx_drx_arms3_lo",
     "models/monsters/kravok_marine/drx_arms3_lo"},
    {"skins/monsters/tzx_kravok_marine/tzx_drx_shotgun", "models/monsters/tzx_kravok_marine/tzx_drx_arms2_lo",
     "models/monsters/kravok_marine/drx_arms2_lo"},
};

bool AddOnCampaignActive() {
	if (cvarSystem == nullptr || !cvarSystem->IsInitialized()) {
		return false;
	}
	const kaCVar *active = cvarSystem->Find("fs_emberfallActive");
	return active != nullptr && active->GetBool();
}

} // namespace

kaDeclSkin::kaDeclSkin() : remaps(16), modelNames(16) {}

kaDeclSkin::~kaDeclSkin() {
	FreeData();
}

bool kaDeclSkin::SetDefaultText() {
	// A material of the same name makes a skin that puts it on every "_default" surface.
	if (declManager->FindType(DECL_MATERIAL, GetName(), false, false) == nullptr) {
		return false;
	}
	// Formatted to its full length: a fixed buffer would cut a long name into another material's.
	kaStr text;
	text = "skin ";
	text += GetName();
	text += " // IMPLICITLY GENERATED\n{\n_default ";
	text += GetName();
	text += "\n}\n";
	SetText(text.c_str());
	return true;
}

const char *kaDeclSkin::DefaultDefinition() const {
	return "{\n"
	       "\t\"*\"\t\"_default\"\n"
	       "}";
}

bool kaDeclSkin::Parse(const char *text, const int textLength) {
	return Parse(text, textLength, false);
}

bool kaDeclSkin::Parse(const char *text, const int textLength, bool /*noCaching*/) {
	kaLexer src;
	kaToken token;
	kaToken token2;

	DeclStartBody(src, *this, text, textLength);

	// The rules were emptied by FreeData, which runs before every parse.
	modelNames.Clear();

	while (src.ReadToken(&token)) {
		if (token.Icmp("}") == 0) {
			break;
		}
		if (!src.ReadToken(&token2)) {
			src.Warning("Unexpected end of file");
			MakeDefault();
			return false;
		}

		if (token.Icmp("model") == 0) {
			modelNames.Append(token2);
			continue;
		}

		skinRemap map;
		map.from = token == "*" ? nullptr : declManager->FindMaterial(token.c_str());
		map.to = FindReplacement(token2.c_str());
		remaps.Append(map);
	}
	return false;
}

const kaMaterial *kaDeclSkin::FindReplacement(const char *wanted) const {
	if (AddOnCampaignActive()) {
		for (const auto &row : addOnFallbacks) {
			if (kaStr::Icmp(GetName(), row.skin) != 0 || kaStr::Icmp(wanted, row.wanted) != 0) {
				continue;
			}
			if (declManager->FindMaterial(wanted, false) == nullptr) {
				if (const kaMaterial *fallback = declManager->FindMaterial(row.fallback, false)) {
					return fallback;
				}
			}
			break;
		}
	}
	return declManager->FindMaterial(wanted, true);
}

void kaDeclSkin::FreeData() {
	remaps.Clear();
	modelNames.Clear();
}

size_t kaDeclSkin::Size() const {
	size_t size = sizeof(*this) + remaps.Allocated() + modelNames.Allocated();
	for (int i = 0; i < modelNames.Num(); i++) {
		size += modelNames[i].HeapAllocated();
	}
	return size;
}

bool kaDeclSkin::RebuildTextSource() {
	return false;
}

bool kaDeclSkin::Validate(const char *text, int textLength, kaStr & /*errors*/) const {
	return DeclTrialParse(DECL_SKIN, text, textLength);
}

const kaMaterial *kaDeclSkin::RemapShaderBySkin(const kaMaterial *shader) const {
	if (shader == nullptr) {
		return nullptr;
	}
	// Surfaces with nothing to draw (collision and other hidden surfaces) keep their material.
	if (!shader->IsDrawn()) {
		return shader;
	}
	for (int i = 0; i < remaps.Num(); i++) {
		const skinRemap &map = remaps[i];
		// The first match decides, so a wildcard hides every rule after it.
		if (map.from == nullptr || map.from == shader) {
			return map.to;
		}
	}
	return shader;
}
