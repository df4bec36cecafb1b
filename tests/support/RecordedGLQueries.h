#pragma once

// GL answers recorded from a driver, fed to the capability probe in place of a live context.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "renderer/caps/RenderBackendCaps.h"

class RecordedGLQueries : public kaGLCapabilityQueries {
public:
	void GetInteger(uint32_t pname, int32_t *value) const override {
		const auto it = integers.find(pname);
		if (it != integers.end()) {
			*value = it->second;
		}
	}
	bool HasIndexedString() const override { return hasIndexed; }
	const char *GetIndexedString(uint32_t name, uint32_t index) const override {
		if (name != GLCAPS_EXTENSIONS || index >= indexed.size()) {
			return nullptr;
		}
		return indexed[index].c_str();
	}

	// The indexed list, with its count as the driver reports it.
	void SetIndexed(const std::vector<std::string> &names) {
		hasIndexed = true;
		indexed = names;
		integers[GLCAPS_NUM_EXTENSIONS] = static_cast<int32_t>(names.size());
	}

	std::map<uint32_t, int32_t> integers;
	bool hasIndexed = false;
	std::vector<std::string> indexed;
};

// Installs the queries for the life of the object.
class ScopedGLQueries {
public:
	explicit ScopedGLQueries(const kaGLCapabilityQueries *queries) : saved(GLCapabilityProbe_SetQueries(queries)) {}
	~ScopedGLQueries() { GLCapabilityProbe_SetQueries(saved); }
	ScopedGLQueries(const ScopedGLQueries &) = delete;
	ScopedGLQueries &operator=(const ScopedGLQueries &) = delete;

private:
	const kaGLCapabilityQueries *saved;
};
