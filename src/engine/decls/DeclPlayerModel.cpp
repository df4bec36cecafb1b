/*
 * Turns the text of a player-model declaration into fields and hands the media they name to the
 * game module. Parse empties the object, reads key and value pairs into strings, an offset and a
 * sound dictionary, then calls DeclPlayerModel_CacheMedia unless its argument or the shared
 * suppression count holds that back. Bad tokens and a missing model fall back to MakeDefault.
 */
#include "engine/decls/DeclPlayerModel.h"

#include "engine/decls/DeclManagerLocal.h"
#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "lib/text/Lexer.h"

int declPlayerModelMediaCachingSuppressed = 0;

// Parse falls back to MakeDefault when no model is named, so this text has to name one.
const char *moDeclPlayerModel::DefaultDefinition() const {
	return "{\n\t\"model\"\t\"model_player_marine\"\n\t\"def_head\"\t\"char_marinehead_orrin2_client\"\n}";
}

void moDeclPlayerModel::FreeData() {
	model.Empty();
	head.Empty();
	headOffset.Zero();
	menuHead.Empty();
	team.Empty();
	skin.Empty();
	description.Empty();
	sounds.Clear();
}

size_t moDeclPlayerModel::Size() const {
	return sizeof(moDeclPlayerModel) + model.HeapAllocated() + head.HeapAllocated() + menuHead.HeapAllocated() +
	       team.HeapAllocated() + skin.HeapAllocated() + description.HeapAllocated() + sounds.Allocated();
}

void moDeclPlayerModel::Print() const {
	common->Printf("model = %s\n", model.c_str());
	common->Printf("head = %s\n", head.c_str());
	common->Printf("ui head = %s\n", menuHead.c_str());
	common->Printf("skin = %s\n", skin.c_str());
	common->Printf("team = %s\n", team.c_str());
	common->Printf("description = %s\n", description.c_str());
	common->Printf("sounds (count) = %d\n", sounds.GetNumKeyVals());
	sounds.Print();
}

bool moDeclPlayerModel::Validate(const char *text, int textLength, kaStr & /*errors*/) const {
	// A trial parse gives the verdict; the errors string is left untouched.
	return DeclTrialParse(DECL_PLAYERMODEL, text, textLength);
}

bool moDeclPlayerModel::Parse(const char *text, const int textLength, bool noCaching) {
	// Starting from empty fields keeps keys and sounds of an earlier text from surviving where the
	// new text leaves them out.
	FreeData();

	kaLexer src;
	DeclStartBody(src, *this, text, textLength);

	struct field_t {
		const char *key;
		kaStr moDeclPlayerModel::*member;
	};
	static const field_t fields[] = {
	    {"model", &moDeclPlayerModel::model},
	    {"def_head", &moDeclPlayerModel::head},
	    {"def_head_ui", &moDeclPlayerModel::menuHead},
	    {"team", &moDeclPlayerModel::team},
	    {"skin", &moDeclPlayerModel::skin},
	    {"description", &moDeclPlayerModel::description},
	};

	kaToken key;
	kaToken value;
	while (src.ReadToken(&key) && key.Icmp("}") != 0) {
		if (key.type != TOKEN_STRING) {
			src.Warning("Expected quoted string, but found '%s'", key.c_str());
			MakeDefault();
			return false;
		}
		// Handled before the value is read, since the offset is a list of three numbers and not a
		// single token.
		if (key.Icmp("head_offset") == 0) {
			// The lexer's matrix reading warns on its own about a malformed list.
			src.Parse1DMatrix(3, headOffset.ToFloatPtr());
			continue;
		}
		if (!src.ReadToken(&value)) {
			src.Warning("Unexpected end of file");
			MakeDefault();
			return false;
		}
		bool known = false;
		for (const field_t &field : fields) {
			if (key.Icmp(field.key) == 0) {
				// A repeated key overwrites, so the last one in the text wins.
				this->*field.member = value;
				known = true;
				break;
			}
		}
		// Sound keys must be spelled in lower case; the menus look them up that way.
		if (!known && key.Cmpn("snd_", 4) == 0) {
			sounds.Set(key.c_str(), value.c_str());
		}
	}

	// Unlike the token errors above, this case goes on to the caching step and returns true.
	if (model.IsEmpty()) {
		src.Warning("playerModel decl '%s' without model declaration", GetName());
		MakeDefault();
	}

	if (!noCaching && declPlayerModelMediaCachingSuppressed == 0) {
		DeclPlayerModel_CacheMedia(this);
	}
	return true;
}

void DeclPlayerModel_CacheMedia(const moDeclPlayerModel *decl) {
	if (game == nullptr) {
		return;
	}
	kaDict media;
	media.Set("model", decl->GetModel().c_str());
	media.Set("def_head", decl->GetHead().c_str());
	media.Set("def_head_ui", decl->GetMenuHead().c_str());
	media.Set("skin", decl->GetSkin().c_str());
	// Sound keys begin with snd_, so they cannot clash with the four keys set above.
	media.SetDefaults(&decl->GetSounds());
	game->PrecacheDictMedia(&media);
}

void DeclPlayerModel_CacheMediaForDecl(const moDeclPlayerModel *decl) {
	if (decl != nullptr) {
		DeclPlayerModel_CacheMedia(decl);
	}
}
