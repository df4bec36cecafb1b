#pragma once

#include "engine/decls/DeclManager.h"
#include "lib/containers/List.h"

// A named list of floats sampled with a normalised index: GUI expressions, effect envelopes and
// the game module read it with TableLookup. The game module calls it by slot, so the virtual
// operations keep their order.
class kaDeclTable : public kaDecl {
public:
	kaDeclTable();
	~kaDeclTable() override;

	const char *DefaultDefinition() const override;
	bool Parse(const char *text, const int textLength) override;
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	bool RebuildTextSource() override;
	bool Validate(const char *text, int textLength, kaStr &errors) const override;

	// Index 0..1 spans the table; outside it the lookup wraps, or sticks to the ends when clamped.
	virtual float TableLookup(float index) const;

	bool IsClamped() const { return clamp; }
	bool IsSnapped() const { return snap; }
	float GetLowestValue() const { return lowestValue; }
	float GetHighestValue() const { return highestValue; }
	// The stored values, the copy of the first one at the end included.
	int NumValues() const { return values.Num(); }
	float GetValue(int index) const { return values[index]; }

private:
	bool clamp;
	bool snap;
	float lowestValue;
	float highestValue;
	kaList<float> values;
};
