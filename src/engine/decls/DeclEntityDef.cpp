#include "engine/decls/DeclEntityDef.h"

#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "lib/containers/List.h"
#include "lib/text/Lexer.h"

namespace {

struct emberfallLevelshot_t {
	const char *mapName;
	const char *expectedImage;
	const char *emberfallImage;
};

// The add-on campaign ships its own loading screens for the maps it reuses; two maps expect another
// map's screen in the original data.
const emberfallLevelshot_t emberfallLevelshots[] = {
    {"game/m01_zizididad_trench1", "gfx/guis/loadscreens/m01_zizididad_trench1",
     "gfx/guis/loadscreens/emberfall/m01_zizididad_trench1"},
    {"game/m01_zizididad_trench2", "gfx/guis/loadscreens/m01_zizididad_trench2",
     "gfx/guis/loadscreens/emberfall/m01_zizididad_trench2"},
    {"game/m02_trianfac", "gfx/guis/loadscreens/m02_trianfac", "gfx/guis/loadscreens/emberfall/m02_trianfac"},
    {"game/m03_airassault", "gfx/guis/loadscreens/m03_airassault", "gfx/guis/loadscreens/emberfall/m03_airassault"},
    {"game/m04_prison", "gfx/guis/loadscreens/m04_prison", "gfx/guis/loadscreens/emberfall/m04_prison"},
    {"game/m05_bio", "gfx/guis/loadscreens/m06_prison2", "gfx/guis/loadscreens/emberfall/m05_bio"},
    {"game/m06_mcc", "gfx/guis/loadscreens/mcc", "gfx/guis/loadscreens/emberfall/m06_mcc"},
    {"game/m06_mcc_invasion", "gfx/guis/loadscreens/mcc", "gfx/guis/loadscreens/emberfall/m06_mcc_invasion"},
    {"game/m07_race", "gfx/guis/loadscreens/m07_race", "gfx/guis/loadscreens/emberfall/m07_race"},
    {"game/m07_race1", "gfx/guis/loadscreens/m07_race1", "gfx/guis/loadscreens/emberfall/m07_race1"},
    {"game/m07_race2", "gfx/guis/loadscreens/m07_race2", "gfx/guis/loadscreens/emberfall/m07_race2"},
    {"game/m08_cryofac", "gfx/guis/loadscreens/m08_cryofac", "gfx/guis/loadscreens/emberfall/m08_cryofac"},
    {"game/m09_valkaryne", "gfx/guis/loadscreens/m10_valkaryne", "gfx/guis/loadscreens/emberfall/m09_valkaryne"},
};

// Each inherited definition is parsed inside its child's parse, so a long chain would run out of
// stack; real chains are a handful of levels deep.
const int MAX_INHERIT_DEPTH = 100;

bool EmberfallActive() { return cvarSystem != nullptr && cvarSystem->GetCVarBool("fs_emberfallActive"); }

bool ImageExists(const kaStr &name, const char *extension) {
	kaStr file = name;
	file += extension;
	return fileSystem->ReadFile(file.c_str(), nullptr, nullptr) > 0;
}

// While the add-on campaign runs, a map that still names the original loading screen shows the
// add-on's own screen instead, when that is installed.
void ApplyEmberfallLevelshot(const char *mapName, kaDict &dict) {
	for (const emberfallLevelshot_t &row : emberfallLevelshots) {
		if (kaStr::Icmp(row.mapName, mapName) != 0) {
			continue;
		}
		const kaKeyValue *current = dict.FindKey("loadimage");
		kaStr image = current != nullptr ? current->Value().c_str() : "";
		image.BackSlashesToSlashes();
		image.StripFileExtension();
		if (image.Icmp(row.expectedImage) == 0) {
			const kaStr replacement = row.emberfallImage;
			if (ImageExists(replacement, ".tga") || ImageExists(replacement, ".dds")) {
				dict.Set("loadimage", row.emberfallImage);
			}
		}
		return;
	}
}

} // namespace

const char *kaDeclEntityDef::DefaultDefinition() const { return "{\n\t\"DEFAULTED\"\t\"1\"\n}"; }

void kaDeclEntityDef::FreeData() { dict.Clear(); }

size_t kaDeclEntityDef::Size() const { return sizeof(kaDeclEntityDef) + dict.Allocated(); }

void kaDeclEntityDef::Print() const { dict.Print(); }

bool kaDeclEntityDef::Validate(const char *text, int textLength, kaStr & /*errors*/) const {
	return DeclTrialParse(DECL_ENTITYDEF, text, textLength);
}

bool kaDeclEntityDef::Parse(const char *text, const int textLength, bool noCaching) {
	kaLexer src;
	DeclStartBody(src, *this, text, textLength);

	kaToken key;
	kaToken value;
	while (src.ReadToken(&key) && key.Icmp("}") != 0) {
		if (key.type != TOKEN_STRING) {
			src.Warning("Expected quoted string, but found '%s'", key.c_str());
			MakeDefault();
			return false;
		}
		if (!src.ReadToken(&value)) {
			src.Warning("Unexpected end of file");
			MakeDefault();
			return false;
		}
		if (dict.FindKey(key.c_str()) != nullptr) {
			src.Warning("'%s' already defined", key.c_str());
		}
		dict.Set(key.c_str(), value.c_str());
	}

	dict.Set("classname", GetName());

	// Parents are collected first and merged afterwards: the child's own keys win over every
	// parent, and an earlier parent over a later one.
	kaList<const kaDeclEntityDef *> parents;
	for (const kaKeyValue *inherit = dict.MatchPrefix("inherit"); inherit != nullptr;
	     inherit = dict.MatchPrefix("inherit")) {
		const kaStr inheritKey = inherit->Key();
		const kaStr parentName = inherit->Value();
		if (declManagerLocal.ParseDepth() >= MAX_INHERIT_DEPTH) {
			src.Warning("%s '%s' inherits '%s' too deeply (more than %d levels); it is not inherited",
			            declManager->GetDeclNameFromType(GetType()), GetName(), parentName.c_str(), MAX_INHERIT_DEPTH);
			dict.Delete(inheritKey.c_str());
			continue;
		}
		const kaDecl *parent = declManager->FindType(DECL_ENTITYDEF, parentName.c_str(), true, noCaching);
		if (parent != nullptr) {
			parents.Append(static_cast<const kaDeclEntityDef *>(parent));
		} else {
			src.Warning("Unknown entityDef '%s' inherited by '%s'", parentName.c_str(), GetName());
		}
		dict.Delete(inheritKey.c_str());
	}
	for (int i = 0; i < parents.Num(); i++) {
		// A definition that inherits itself gets itself back; SetDefaults leaves that alone.
		dict.SetDefaults(&parents[i]->dict);
	}

	if (GetType() == DECL_MAPDEF && EmberfallActive() && fileSystem != nullptr) {
		ApplyEmberfallLevelshot(GetName(), dict);
	}

	if (velMor_ShouldCacheEntityDefMedia(noCaching) && game != nullptr) {
		game->PrecacheDictMedia(&dict);
	}
	return true;
}
