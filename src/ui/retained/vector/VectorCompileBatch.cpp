/*
 * Carries path compilation away from the draw in three steps: a draw queues a snapshot of what to
 * compile, Run fills in a request's results, and Install moves them into the geometry. Recording
 * may reallocate the request list and installing empties it, so neither may overlap a Run.
 */
#include "ui/retained/vector/VectorCompileBatch.h"

#include "ui/retained/runtime/Host.h"

namespace velmor::ui {

void VectorCompileBatch::Record(VectorGeometry &geometry, const VectorOptions &options, const CompilationKey &key,
                                const std::string &id) {
	if (geometry.token == nullptr) {
		geometry.token = std::make_shared<VectorGeometry *>(&geometry);
	}
	if (geometry.sharedPaths == nullptr) {
		geometry.sharedPaths = std::make_shared<const std::vector<VectorPath>>(geometry.paths);
	}
	Request request;
	request.geometry = geometry.token;
	request.generation = geometry.generation;
	request.paths = geometry.sharedPaths;
	request.options = options;
	request.key = key;
	request.id = id;
	requests.push_back(std::move(request));
}

void VectorCompileBatch::Run(uint64_t row) {
	if (row >= requests.size()) {
		return;
	}
	Request &request = requests[row];
	if (request.paths != nullptr) {
		for (const VectorPath &path : *request.paths) {
			VectorMesh mesh;
			std::string error;
			// A failed path leaves a message and the rest go on. Meshes and blends grow together,
			// so that index i names the same path in both.
			if (!TessellatePath(path, request.options, mesh, error)) {
				request.errors.push_back("Vector " + request.id + "/" + error);
			} else if (!mesh.indices.empty()) {
				request.meshes.push_back(std::move(mesh));
				request.blends.push_back(path.blend);
			}
		}
	}
	request.done = true;
}

uint64_t VectorCompileBatch::Install() {
	uint64_t installed = 0;
	for (Request &request : requests) {
		const std::shared_ptr<VectorGeometry *> token = request.geometry.lock();
		if (token == nullptr || *token == nullptr) {
			continue;
		}
		VectorGeometry &geometry = **token;
		// A geometry that changed or was compiled in the meantime keeps its own state. With two
		// requests for one geometry the second also stops here, once the first has filled its
		// compilations.
		if (!request.done || request.generation != geometry.generation || geometry.keyRecorded ||
		    geometry.replayValid || !geometry.compilations.empty()) {
			continue;
		}
		if (geometry.host != nullptr) {
			for (const std::string &message : request.errors) {
				geometry.host->Log(true, message);
			}
		}
		VectorGeometry::Compilation compilation;
		compilation.key = request.key;
		compilation.meshes = std::move(request.meshes);
		compilation.blends = std::move(request.blends);
		// No real opacity equals -1, so the first BuildGeometries call cannot mistake this for
		// already built.
		compilation.opacity = -1.0;
		geometry.compilations.push_back(std::move(compilation));
		installed++;
	}
	requests.clear();
	return installed;
}

uint64_t VectorCompileBatch::Paths() const {
	uint64_t count = 0;
	for (const Request &request : requests) {
		count += request.paths != nullptr ? request.paths->size() : 0;
	}
	return count;
}

} // namespace velmor::ui
