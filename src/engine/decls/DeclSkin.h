#pragma once

#include "engine/decls/DeclManager.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/containers/StrList.h"

class kaMaterial;

// One replacement rule; a null source matches every material.
struct skinRemap {
	const kaMaterial *from;
	const kaMaterial *to;
};

// Replaces the materials of a model's surfaces when an entity is drawn with it. The game module
// calls it by slot, so the virtual operations keep their order.
class kaDeclSkin : public kaDecl {
public:
	kaDeclSkin();
	~kaDeclSkin() override;

	bool SetDefaultText() override;
	const char *DefaultDefinition() const override;
	bool Parse(const char *text, const int textLength) override;
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	bool RebuildTextSource() override;
	bool Validate(const char *text, int textLength, kaStr &errors) const override;

	// The material to draw in place of the given one.
	virtual const kaMaterial *RemapShaderBySkin(const kaMaterial *shader) const;

	int GetNumModelAssociations() const { return modelNames.Num(); }
	const char *GetAssociatedModel(int index) const { return modelNames[index].c_str(); }
	int GetNumRemaps() const { return remaps.Num(); }
	const skinRemap &GetRemap(int index) const { return remaps[index]; }

private:
	// The replacement material of a rule, with the add-on campaign's fallbacks.
	const kaMaterial *FindReplacement(const char *wanted) const;

	kaList<skinRemap> remaps;
	kaStrList modelNames;
};
