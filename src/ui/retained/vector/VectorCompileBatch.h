#pragma once

// Compilations gathered while a page warms up: a hidden draw records one request per geometry that
// has nothing compiled, workers tessellate the requests, and the main thread installs the results,
// which the geometries then draw from as if they had compiled the paths themselves.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/retained/vector/VectorGeometry.h"

namespace velmor::ui {

class VectorCompileBatch {
public:
	struct Request {
		std::weak_ptr<VectorGeometry *> geometry; // expires with the geometry or a copy over it
		uint64_t generation = 0;
		std::shared_ptr<const std::vector<VectorPath>> paths;
		VectorOptions options;
		CompilationKey key{};
		std::string id; // the element id, for messages
		std::vector<VectorMesh> meshes;
		std::vector<PathBlend> blends;
		std::vector<std::string> errors;
		bool done = false;
	};

	// Main thread, inside the deferred draw: the geometry's token and shared paths are made on
	// first need.
	void Record(VectorGeometry &geometry, const VectorOptions &options, const CompilationKey &key,
	            const std::string &id);
	// Tessellates request number row; touches nothing but that request, so distinct rows may run at
	// once. A row out of range does nothing.
	void Run(uint64_t row);
	// Main thread: hands finished requests to geometries that still want them, logs their errors,
	// empties the batch and returns how many were installed.
	uint64_t Install();
	// The paths of every request, run or not.
	uint64_t Paths() const;
	uint64_t Size() const { return requests.size(); }

	std::vector<Request> requests; // in recording order
};

} // namespace velmor::ui
