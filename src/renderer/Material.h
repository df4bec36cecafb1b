#pragma once

#include "engine/decls/DeclPlain.h"

// The material declaration as the declarations and the console see it, until materials are built:
// it keeps its text and its sort order and counts its uses.
class kaMaterial : public kaDeclPlain {
public:
	static constexpr float SS_GUI = -2.0f;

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

private:
	mutable float sort = 0.0f;
	mutable int levelUseCount = 0;
	mutable int totalUseCount = 0;
	mutable int resolvedUseCount = 0;
};
