#pragma once

#include "engine/decls/DeclPlain.h"

// The material declaration as the declarations, skins, the console and collision see it, until
// materials are built: it keeps its text and its sort order, counts its uses and reads the surface
// parameters and the cull type. Nothing parses stages or GUIs yet, so what decides whether it is
// drawn is set from outside.
enum materialCull_t { CULL_FRONT = 0, CULL_BACK = 1, CULL_TWO_SIDED = 2 };

class kaMaterial : public kaDeclPlain {
public:
	static constexpr float SS_GUI = -2.0f;

	// Keeps the text, then reads the global surface parameters, "twoSided" and "backSided"; every
	// other keyword is left to the real parser, so nothing here warns or defaults.
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	using kaDecl::Parse;

	// Collision contents (solid unless the text says otherwise), surface type and flags, and the
	// cull type, read from the surface parameters of the text.
	int GetContentFlags() const { return contentFlags; }
	int GetSurfaceFlags() const { return surfaceFlags; }
	materialCull_t GetCullType() const { return cullType; }
	bool ShouldCreateBackSides() const { return shouldCreateBackSides; }
	bool IsDefaulted() const { return GetState() == DECL_STATE_DEFAULTED; }

	float GetSort() const { return sort; }
	void SetSort(float s) const { sort = s; }

	// Both counters grow by one for each lookup during a level load.
	void AddLevelUse() const {
		levelUseCount++;
		totalUseCount++;
	}
	void ClearLevelUses() const { levelUseCount = 0; }
	int GetLevelUseCount() const { return levelUseCount; }
	int GetTotalUseCount() const { return totalUseCount; }
	// Passes this level's uses on to the material's images; it has none yet, so they are summed here.
	void ResolveUse() const { resolvedUseCount += levelUseCount; }
	int GetResolvedUseCount() const { return resolvedUseCount; }

	int GetNumStages() const { return numStages; }
	int GetEntityGui() const { return entityGui; }
	bool HasGui() const { return hasGui; }
	void SetNumStages(int count) { numStages = count; }
	void SetEntityGui(int number) { entityGui = number; }
	void SetHasGui(bool gui) { hasGui = gui; }
	// A material with nothing to draw is left alone by skin remapping.
	bool IsDrawn() const { return numStages > 0 || entityGui != 0 || hasGui; }

private:
	int contentFlags = 1;
	int surfaceFlags = 0;
	materialCull_t cullType = CULL_FRONT;
	bool shouldCreateBackSides = false;
	mutable float sort = 0.0f;
	mutable int levelUseCount = 0;
	mutable int totalUseCount = 0;
	mutable int resolvedUseCount = 0;
	int numStages = 0;
	int entityGui = 0;
	bool hasGui = false;
};
