// Arbitrary bytes as the payload the level-load cache's store hands back for a map's generated
// collision cache, decoded by the collision model manager against the engine's declaration
// manager, started once over a materials file. Whatever the payload holds, the decoder refuses it
// or installs models whose every index points inside them; what it installed is written back by
// the cache writer and read again unchanged in count, and the manager, shut down after every
// input, keeps nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CollisionFuzzSupport.h"
#include "collision/CollisionModel_local.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File_Memory.h"
#include "platform/Sys.h"

namespace {

const char *const kMaterials =
	"_tracemodel { }\n"
	"textures/test/solid { }\n"
	"textures/test/other { }\n"
	"textures/test/twosided { twoSided }\n"
	"textures/test/water { water }\n"
	"textures/test/clip { playerclip }\n"
	"textures/test/nonsolid { nonsolid }\n";

const char *const kSource = "maps/fuzz.map";
const unsigned int kChecksum = 0x1234abcdu;
const char *const kOwner = "mode=authored;source=maps/fuzz.map";

// Serves the current input as the payload of every entry and keeps what the writer stores.
class CacheFileSystem : public ListingMemoryFileSystem {
public:
	bool GeneratedCacheReadsEnabled(generatedCacheKind_t) const override { return true; }
	bool GeneratedCacheWritesEnabled(generatedCacheKind_t) const override { return true; }
	kaFile *OpenGeneratedCacheRead(generatedCacheKind_t, const char *, unsigned int, const char *) override {
		const char *bytes = payload.data();   // const: the read-only view, not a write buffer
		return new kaFile_Memory("payload", bytes, static_cast<int>(payload.size()));
	}
	bool WriteGeneratedCache(generatedCacheKind_t, const char *, unsigned int, const char *, const void *data,
	                         unsigned int size) override {
		written.assign(static_cast<const char *>(data), size);
		return true;
	}
	void DiscardGeneratedCache(generatedCacheKind_t, const char *, unsigned int, const char *) override {}

	std::string payload;
	std::string written;
};

CacheFileSystem fs;

void CheckModel(const kaCollisionModelLocal *model) {
	Check(model->fromGeneratedCache && model->refCount == 0 && !model->isTraceModel);
	Check(model->numVertices >= 0 && model->numVertices <= model->maxVertices);
	Check(model->numEdges >= 0 && model->numEdges <= model->maxEdges);
	for (int e = 0; e < model->numEdges; e++) {
		for (int v = 0; v < 2; v++) {
			Check(model->edges[e].vertexNum[v] >= 0 && model->edges[e].vertexNum[v] < model->numVertices);
		}
	}
	Check(model->rootNode != nullptr && model->rootNode->parent == nullptr);
	int nodes = 0, polygonRefs = 0, brushRefs = 0;
	std::vector<const cm_node_s *> stack = {model->rootNode};
	while (!stack.empty()) {
		const cm_node_s *node = stack.back();
		stack.pop_back();
		nodes++;
		Check(nodes <= model->numNodes);
		for (const cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			const cm_polygon_s *p = pref->p;
			Check(p != nullptr && p->numEdges >= 3 && p->numEdges <= CM_MAX_POLYGON_EDGES && p->material != nullptr);
			for (int i = 0; i < p->numEdges; i++) {
				const int e = p->edges[i] < 0 ? -p->edges[i] : p->edges[i];
				Check(e > 0 && e < model->numEdges);
			}
			polygonRefs++;
		}
		for (const cm_brushRef_s *bref = node->brushes; bref != nullptr; bref = bref->next) {
			Check(bref->b != nullptr && bref->b->numPlanes > 0);
			brushRefs++;
		}
		if (node->planeType != -1) {
			Check(node->planeType >= 0 && node->planeType < 3);
			for (const cm_node_s *child : node->children) {
				Check(child != nullptr && child->parent == node);
				stack.push_back(child);
			}
		} else {
			Check(node->children[0] == nullptr && node->children[1] == nullptr);
		}
	}
	Check(nodes == model->numNodes && polygonRefs == model->numPolygonRefs && brushRefs == model->numBrushRefs);
}

// The number of models installed; every one consistent.
int CheckModels(const kaCollisionModelManagerLocal &cm) {
	if (cm.models == nullptr) {
		return 0;
	}
	Check(cm.numModels >= 0 && cm.numModels <= cm.maxModels);
	int count = 0;
	for (int i = 0; i < cm.maxModels; i++) {
		if (cm.models[i] != nullptr) {
			Check(i < cm.numModels);
			CheckModel(cm.models[i]);
			count++;
		}
	}
	Check(cm.models[cm.maxModels] == nullptr);
	return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	StartCollisionFuzzingOnce(fs, kMaterials);
	fs.payload.assign(reinterpret_cast<const char *>(data), size);
	fs.written.clear();

	kaCollisionModelManagerLocal &cm = collisionModelManagerLocal;
	// Not guarded: a damaged cache must never turn into an engine error, only a refusal.
	const bool loaded = cm.LoadGeneratedCollisionCache(kSource, kChecksum, kOwner);
	const int installed = CheckModels(cm);
	Check(loaded == (installed > 0));
	if (loaded) {
		// What the decoder accepted, the writer writes, and that reads back as many models.
		cm.WriteGeneratedCollisionCache(kSource, kChecksum, kOwner);
		Check(!fs.written.empty());
		fs.payload = fs.written;
		Check(cm.LoadGeneratedCollisionCache(kSource, kChecksum, kOwner));
		Check(CheckModels(cm) == installed);
	}
	cm.Shutdown();
	cm.Init();
	return 0;
}
