#pragma once

#include <map>
#include <string>

#include "engine/framework/CVarSystem.h"

// A kaCVarSystem for tests: variables are plain name/value texts the test sets. Names compare
// without ASCII case, as the real system's do; a variable never set reads as "", false and 0.
//
//   FakeCVarSystem cvars;
//   cvars.Set("com_binaryWrite", "2");
//   ScopedCVarSystem use(cvars);
class FakeCVarSystem : public kaCVarSystem {
public:
	// There are no kaCVar objects behind the texts.
	kaCVar *Find(const char *) override { return nullptr; }
	const char *GetCVarString(const char *name) const override;
	bool GetCVarBool(const char *name) const override;
	int GetCVarInteger(const char *name) const override;

	void Set(const char *name, const char *value);
	void Remove(const char *name);
	void Clear() { values.clear(); }

private:
	static std::string Key(const char *name);

	std::map<std::string, std::string> values;
};

// Installs a console-variable system into kaLib for the life of the object, restoring the previous one.
class ScopedCVarSystem {
public:
	explicit ScopedCVarSystem(kaCVarSystem &cvars);
	~ScopedCVarSystem();
	ScopedCVarSystem(const ScopedCVarSystem &) = delete;
	ScopedCVarSystem &operator=(const ScopedCVarSystem &) = delete;

private:
	kaCVarSystem *saved;
};
