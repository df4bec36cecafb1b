#pragma once

#include "engine/decls/DeclManager.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "lib/math/Vector.h"

// One selectable multiplayer character. Parsing asks the game module to load its media unless a
// caller suppresses that (the menus, while they list every model).
class moDeclPlayerModel : public kaDecl {
public:
	const char *DefaultDefinition() const override;
	using kaDecl::Parse;
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	void Print() const override;
	bool RebuildTextSource() override { return false; }
	bool Validate(const char *text, int textLength, kaStr &errors) const override;

	const kaStr &GetModel() const { return model; }
	const kaStr &GetHead() const { return head; }
	const kaVec3 &GetHeadOffset() const { return headOffset; }
	const kaStr &GetMenuHead() const { return menuHead; }
	const kaStr &GetTeam() const { return team; }
	const kaStr &GetSkin() const { return skin; }
	const kaStr &GetDescription() const { return description; }
	const kaDict &GetSounds() const { return sounds; }

private:
	kaStr model;
	kaStr head;
	kaVec3 headOffset{0.0f, 0.0f, 0.0f};
	kaStr menuHead;
	kaStr team;
	kaStr skin;
	kaStr description;
	kaDict sounds;
};

// Above zero while some caller lists player models without loading their media.
extern int declPlayerModelMediaCachingSuppressed;

// Suppresses media caching of player-model parses for its scope; scopes nest.
class kaSuppressPlayerModelMediaCaching {
public:
	kaSuppressPlayerModelMediaCaching() { declPlayerModelMediaCachingSuppressed++; }
	~kaSuppressPlayerModelMediaCaching() { declPlayerModelMediaCachingSuppressed--; }
	kaSuppressPlayerModelMediaCaching(const kaSuppressPlayerModelMediaCaching &) = delete;
	kaSuppressPlayerModelMediaCaching &operator=(const kaSuppressPlayerModelMediaCaching &) = delete;
};

// Hands the model's media keys and sound keys to the game module, when one is loaded.
void DeclPlayerModel_CacheMedia(const moDeclPlayerModel *decl);
// The same for the model a player picked; null does nothing.
void DeclPlayerModel_CacheMediaForDecl(const moDeclPlayerModel *decl);
