// The generated collision cache: a map's models written into the store and read back equal, the
// payloads a damaged or hostile store could hand back refused with one warning and the entry
// discarded, models in use left alone, and the map build using the cache on its next load.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"
#include "collision/CollisionModel_cache.h"
#include "engine/cache/LevelLoadCache.h"
#include "engine/files/File_Memory.h"
#include "support/MemoryGeneratedCache.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Payloads reach the cache in two ways here. Some tests build a map with CacheMap and let LoadMap
// or WriteGeneratedCollisionCache fill the store; others spell out the bytes with Payload,
// ModelRecord and CachePayload, so that a single field can be made wrong. The fixture's Load files
// such bytes under kSource, kChecksum and an owner, then asks cm to decode them through the store
// that SetUp hands to fsl. Models, store entries and recorded warnings all carry over within a
// test, so the order of shutdowns and clears matters. The last two tests drive the reader and the
// writer without a manager.
const unsigned int kChecksum = 0x1234abcdu;
// World and entity models in a payload must be named under this path without its extension:
// maps/t/worldMap is accepted, maps/elsewhere/worldMap is refused.
const char *const kSource = "maps/t.map";

std::string Key(unsigned int checksum, const char *owner) {
	return CM_GeneratedCacheKey(checksum, owner).c_str();
}

// Payload fields, little-endian as the cache stores them.
class Payload {
public:
	// Appends the low byte first whatever the host's byte order, so 0x01020304 becomes 04 03 02
	// 01. Returns the object so that fields chain in payload order.
	Payload &U32(uint32_t v) {
		for (int i = 0; i < 4; i++) {
			bytes += static_cast<char>((v >> (8 * i)) & 0xff);
		}
		return *this;
	}
	// Negative values go out as two's complement: the -1 that marks a leaf becomes four ff bytes.
	Payload &I32(int v) { return U32(static_cast<uint32_t>(v)); }
	// Copies the bit pattern instead of converting the value, so a NaN reaches the payload as a
	// NaN.
	Payload &F32(float v) {
		uint32_t bits;
		memcpy(&bits, &v, 4);
		return U32(bits);
	}
	Payload &Byte(uint8_t v) {
		bytes += static_cast<char>(v);
		return *this;
	}
	// A four-byte length and then the characters, with no terminator: "ab" takes six bytes.
	Payload &Str(const std::string &s) {
		I32(static_cast<int>(s.size()));
		bytes += s;
		return *this;
	}
	std::string bytes;
};

// One tree node as the payload holds it. The children are indices into the model's node list,
// whose entry 0 is the root; polygons and brushes are indices into the model's own lists. A
// planeType of 0 to 2 splits on that axis, and -1 marks a leaf, whose children are -1 too.
struct NodeRecord {
	int planeType;
	float dist;
	int child0, child1;
	std::vector<int> polygons;
	std::vector<int> brushes;
};

NodeRecord Leaf(std::vector<int> polygons = {}, std::vector<int> brushes = {}) {
	return {-1, 0, -1, -1, std::move(polygons), std::move(brushes)};
}
// Child 0 is the side above dist and child 1 the side below it. Geometry that straddles the plane
// may be filed on both sides.
NodeRecord Split(int axis, float dist, int child0, int child1, std::vector<int> polygons = {},
               std::vector<int> brushes = {}) {
	return {axis, dist, child0, child1, std::move(polygons), std::move(brushes)};
}

// Splits down child 0 to the polygon's leaf at the given depth, each with a leaf beside it.
std::vector<NodeRecord> Chain(int depth) {
	std::vector<NodeRecord> nodes;
	for (int i = 0; i < depth; i++) {
		// Split i sits at index 2i, its empty leaf at 2i + 1 and the next split at 2i + 2.
		// Chain(2) is split 0 (children 2 and 1), leaf 1, split 2 (children 4 and 3), leaf 3 and
		// leaf 4 with the polygon: 2 * depth + 1 nodes. The plane z = -1 lies below the triangle,
		// so child 0 is its proper side at each level.
		nodes.push_back(Split(2, -1, 2 * i + 2, 2 * i + 1));
		nodes.push_back(Leaf());
	}
	nodes.push_back(Leaf({0}));
	return nodes;
}

// A read-only view of the bytes: a non-const buffer would make a writable file.
std::unique_ptr<kaFile_Memory> ReadView(const std::string &bytes) {
	return std::make_unique<kaFile_Memory>("payload", static_cast<const char *>(bytes.data()),
	                                       static_cast<int>(bytes.size()));
}

// A model of unit triangles in z = 0 and unit boxes, filed as its nodes say.
struct ModelRecord {
	// Index the decoded model takes in cm.models. Slots may leave gaps, which stay null.
	int slot = 0;
	std::string name = "maps/t/worldMap";
	int numPrimitives = 1;
	// The default node list files polygon 0 alone, so a change to this count or to numBrushes
	// needs nodes that match: an item no node holds makes the payload malformed.
	int numPolygons = 1;
	int numBrushes = 0;
	int contents = 1;
	int edgeNum = 1;   // the polygons' first edge
	float vertexX = 0;
	std::vector<NodeRecord> nodes = {Leaf({0})};
};

// Writes the fields in the order the reader expects them: name and counts, vertices, edges,
// polygons, brushes, then nodes. Nothing is checked here, so a record can describe a model the
// cache must refuse.
std::string ModelPayload(const ModelRecord &m) {
	Payload p;
	p.I32(m.slot).Str(m.name).I32(m.numPrimitives).Byte(0);
	p.I32(3).F32(m.vertexX).F32(0).F32(0).F32(1).F32(0).F32(0).F32(0).F32(1).F32(0);
	p.I32(4);
	// Edge 0 is reserved and no valid polygon names it. Edges 1, 2 and 3 run round the triangle
	// through vertices 0, 1 and 2.
	const int edges[4][2] = {{0, 0}, {0, 1}, {1, 2}, {2, 0}};
	for (const auto &e : edges) {
		p.I32(e[0]).I32(e[1]).I32(0).I32(1).F32(0).F32(0).F32(0);
	}
	p.I32(m.numPolygons);
	for (int i = 0; i < m.numPolygons; i++) {
		// Three edges: the chosen first one, then 2 and 3. With edgeNum 1 the loop closes; 0 names
		// the reserved edge and 4 lies one past the last.
		p.I32(3).I32(m.edgeNum).I32(2).I32(3);
		p.F32(0).F32(0).F32(1).F32(0);
		p.F32(0).F32(0).F32(0).F32(1).F32(1).F32(0);
		p.Str("textures/test/solid").I32(m.contents).I32(0).I32(i + 1);
		for (int k = 0; k < 6; k++) {
			p.F32(0);
		}
	}
	p.I32(m.numBrushes);
	for (int i = 0; i < m.numBrushes; i++) {
		p.I32(6);
		// Each row is a normal pointing out of the box and a distance along it, not the d of a
		// plane equation: {0, 0, 1, 1} is the top face z = 1.
		const float planes[6][4] = {{0, 0, -1, 0}, {0, 0, 1, 1}, {-1, 0, 0, 0}, {1, 0, 0, 1}, {0, -1, 0, 0}, {0, 1, 0, 1}};
		for (const auto &pl : planes) {
			p.F32(pl[0]).F32(pl[1]).F32(pl[2]).F32(pl[3]);
		}
		p.F32(0).F32(0).F32(0).F32(1).F32(1).F32(1);
		p.I32(1).Str("").I32(0);
	}
	p.I32(static_cast<int>(m.nodes.size()));
	for (const NodeRecord &n : m.nodes) {
		p.I32(n.planeType).F32(n.dist).I32(n.child0).I32(n.child1);
		p.I32(static_cast<int>(n.polygons.size()));
		for (int i : n.polygons) {
			p.I32(i);
		}
		p.I32(static_cast<int>(n.brushes.size()));
		for (int i : n.brushes) {
			p.I32(i);
		}
	}
	return p.bytes;
}

// The header carries its own version and checksum beside those in the store's key, so a test can
// file a payload under the right key and still have its header disagree.
std::string CachePayload(const std::vector<ModelRecord> &models, unsigned int checksum = kChecksum,
                         unsigned int version = 2) {
	Payload p;
	p.U32(CM_CACHE_MAGIC).U32(version).U32(0).U32(checksum).I32(static_cast<int>(models.size()));
	for (const ModelRecord &m : models) {
		p.bytes += ModelPayload(m);
	}
	return p.bytes;
}

// Holds the store and the helpers that file, find and load entries in it. The version 2 in the
// store keys has to match the one the cache code asks for, or Load would find no entry at all.
class CollisionCacheTest : public CollisionFixture {
protected:
	void SetUp() override {
		CollisionFixture::SetUp();
		fsl.memoryCache = &store;
		// Taken from the material itself, because an entry is discarded when a polygon's contents
		// differ from what its material declares now.
		solidContents = Material("textures/test/solid")->GetContentFlags();
	}
	void TearDown() override {
		// The store is a member of the fixture, so fsl must let go of it before the fixture is
		// destroyed.
		fsl.memoryCache = nullptr;
		// Undoes the path set by the test of the real store, so that later tests do not inherit
		// it.
		kaFileSystemLocal::fs_cachepath.SetString("");
		CollisionFixture::TearDown();
	}

	// Adds an empty entry when the key is absent, which is how Load files a new payload. To ask
	// whether an entry exists use HasEntry, which adds nothing.
	std::string &Entry(const char *source, unsigned int checksum, const char *owner) {
		return store.entries[MemoryGeneratedCache::Key(GENERATED_CACHE_COLLISION, source, 2, Key(checksum, owner).c_str())];
	}
	bool HasEntry(const char *source, unsigned int checksum, const char *owner) const {
		return store.entries.count(MemoryGeneratedCache::Key(GENERATED_CACHE_COLLISION, source, 2,
		                                                     Key(checksum, owner).c_str())) != 0;
	}
	// Replaces whatever the key held before, so a second Load with the same owner still leaves one
	// entry.
	bool Load(const std::string &payload, const char *owner = "owner") {
		Entry(kSource, kChecksum, owner) = payload;
		return cm.LoadGeneratedCollisionCache(kSource, kChecksum, owner);
	}
	// The smallest model that loads: one triangle in a single leaf, with contents that match its
	// material. Refusal cases start from a fresh copy so that they differ from it in one respect.
	ModelRecord World() {
		ModelRecord m;
		m.contents = solidContents;
		return m;
	}

	// World: six boxes (so a tree is built) and a patch; a door and a lift beside it.
	std::unique_ptr<kaMapFile> CacheMap(const std::string &name) {
		const std::string patch =
			"{\n patchDef2\n {\n  \"textures/test/solid\"\n  ( 3 3 0 0 0 )\n  (\n"
			"   ( ( 0 0 40 0 0 ) ( 0 32 48 0 0.5 ) ( 0 64 40 0 1 ) )\n"
			"   ( ( 32 0 48 0.5 0 ) ( 32 32 56 0.5 0.5 ) ( 32 64 48 0.5 1 ) )\n"
			"   ( ( 64 0 40 1 0 ) ( 64 32 48 1 0.5 ) ( 64 64 40 1 1 ) )\n  )\n }\n}\n";
		std::string world;
		for (int i = 0; i < 6; i++) {
			world += BoxBrushText(kaVec3(i * 80.0f, 0, 0), kaVec3(i * 80.0f + 64, 64, 16 + 8.0f * i),
			                      i == 2 ? "textures/test/clip" : "textures/test/solid");
		}
		world += patch;
		const std::string entities = EntityText("door", BoxBrushText(kaVec3(0, 100, 0), kaVec3(8, 164, 96))) +
		                             EntityText("lift", patch);
		return WriteAndParseMap(name, MapText(world, entities), "PROC \"4\" 0\n");
	}

	// The collision file a build writes beside the map, so the next load falls to the cache.
	void ForgetCollisionFile(const std::string &name) {
		for (const char *ext : {".cm", ".cmc"}) {
			// Removing a file that is not there is no error, so it does not matter which of the
			// two the build wrote.
			std::filesystem::remove(PathOf("maps/" + name + ext));
		}
	}

	MemoryGeneratedCache store;
	int solidContents = 0;
};

bool SameBounds(const kaBounds &a, const kaBounds &b) { return a[0].Compare(b[0]) && a[1].Compare(b[1]); }

// A failed ASSERT returns from this function only, and the calling test goes on to its next model.
// The array sizes are asserted before the loops that index both arrays, since a mismatch would
// read past the shorter one.
void ExpectSameModel(const kaCollisionModelLocal *a, const kaCollisionModelLocal *b) {
	SCOPED_TRACE(a->name.c_str());
	EXPECT_STREQ(a->name.c_str(), b->name.c_str());
	EXPECT_EQ(a->sourceChecksum, b->sourceChecksum);
	EXPECT_EQ(a->numPrimitives, b->numPrimitives);
	EXPECT_EQ(a->isConvex, b->isConvex);
	EXPECT_EQ(a->contents, b->contents);
	EXPECT_TRUE(SameBounds(a->bounds, b->bounds));
	ASSERT_EQ(a->numVertices, b->numVertices);
	for (int i = 0; i < a->numVertices; i++) {
		EXPECT_TRUE(a->vertices[i].p.Compare(b->vertices[i].p)) << "vertex " << i;
	}
	ASSERT_EQ(a->numEdges, b->numEdges);
	for (int i = 0; i < a->numEdges; i++) {
		const cm_modelEdge_s &x = a->edges[i], &y = b->edges[i];
		EXPECT_EQ(x.vertexNum[0], y.vertexNum[0]) << "edge " << i;
		EXPECT_EQ(x.vertexNum[1], y.vertexNum[1]) << "edge " << i;
		EXPECT_EQ(x.internal, y.internal) << "edge " << i;
		EXPECT_EQ(x.numUsers, y.numUsers) << "edge " << i;
		EXPECT_TRUE(x.normal.Compare(y.normal)) << "edge " << i;
	}
	EXPECT_EQ(a->numInternalEdges, b->numInternalEdges);
	EXPECT_EQ(a->numPolygons, b->numPolygons);
	EXPECT_EQ(a->polygonMemory, b->polygonMemory);
	EXPECT_EQ(a->numBrushes, b->numBrushes);
	EXPECT_EQ(a->brushMemory, b->brushMemory);
	EXPECT_EQ(a->numPolygonRefs, b->numPolygonRefs);
	EXPECT_EQ(a->numBrushRefs, b->numBrushRefs);

	// The trees side by side, each reference list in order.
	std::vector<std::pair<const cm_node_s *, const cm_node_s *>> queue = {{a->rootNode, b->rootNode}};
	// Walks by index because the push_backs below may move the vector's storage; the two node
	// pointers are copied out first for the same reason.
	for (size_t q = 0; q < queue.size(); q++) {
		const cm_node_s *x = queue[q].first, *y = queue[q].second;
		// Must stop here on a mismatch: the children are followed by x's type alone, and a leaf in
		// y would have none to follow.
		ASSERT_EQ(x->planeType, y->planeType);
		EXPECT_EQ(x->planeDist, y->planeDist);
		const cm_polygonRef_s *rx = x->polygons, *ry = y->polygons;
		for (; rx != nullptr && ry != nullptr; rx = rx->next, ry = ry->next) {
			const cm_polygon_s *p = rx->p, *r = ry->p;
			ASSERT_EQ(p->numEdges, r->numEdges);
			EXPECT_EQ(0, memcmp(p->edges, r->edges, sizeof(int) * static_cast<size_t>(p->numEdges)));
			EXPECT_TRUE(p->plane.Compare(r->plane));
			EXPECT_TRUE(SameBounds(p->bounds, r->bounds));
			EXPECT_EQ(p->material, r->material);
			EXPECT_EQ(p->contents, r->contents);
			EXPECT_EQ(p->primitiveNum, r->primitiveNum);
			EXPECT_EQ(p->featureIndex, r->featureIndex);
			for (int k = 0; k < 3; k++) {
				EXPECT_TRUE(p->texCoords[k].Compare(r->texCoords[k]));
			}
		}
		// The loop ends with the shorter list, so this is what catches a list that lost or gained
		// references at its end.
		EXPECT_TRUE(rx == nullptr && ry == nullptr) << "polygon lists differ in length";
		const cm_brushRef_s *bx = x->brushes, *by = y->brushes;
		for (; bx != nullptr && by != nullptr; bx = bx->next, by = by->next) {
			const cm_brush_s *p = bx->b, *r = by->b;
			ASSERT_EQ(p->numPlanes, r->numPlanes);
			for (int k = 0; k < p->numPlanes; k++) {
				EXPECT_TRUE(p->planes[k].Compare(r->planes[k]));
			}
			EXPECT_TRUE(SameBounds(p->bounds, r->bounds));
			EXPECT_EQ(p->contents, r->contents);
			EXPECT_EQ(p->material, r->material);
			EXPECT_EQ(p->primitiveNum, r->primitiveNum);
		}
		EXPECT_TRUE(bx == nullptr && by == nullptr) << "brush lists differ in length";
		if (x->planeType != -1) {
			// Parent links are not part of a node's record, so the reader has to rebuild them.
			EXPECT_EQ(y->children[0]->parent, y);
			EXPECT_EQ(y->children[1]->parent, y);
			queue.push_back({x->children[0], y->children[0]});
			queue.push_back({x->children[1], y->children[1]});
		}
	}
}

TEST_F(CollisionCacheTest, ModelsReadBackEqualToTheModelsWritten) {
	std::unique_ptr<kaMapFile> map = CacheMap("cache");
	cm.LoadMap(map.get(), false);
	ASSERT_EQ(cm.numModels, 3);
	// A world that is a single leaf would leave splits and child links untested.
	ASSERT_NE(cm.models[0]->rootNode->planeType, -1);
	const unsigned int crc = map->GetGeometryCRC();
	cm.WriteGeneratedCollisionCache("maps/cache.map", crc, "owner");
	ASSERT_TRUE(HasEntry("maps/cache.map", crc, "owner"));
	const std::string payload = Entry("maps/cache.map", crc, "owner");

	// A second manager keeps the written and the decoded models alive together for the comparison.
	kaCollisionModelManagerLocal other;
	other.Init();
	ASSERT_TRUE(other.LoadGeneratedCollisionCache("maps/cache.map", crc, "owner"));
	EXPECT_EQ(other.numModels, 3);
	EXPECT_EQ(other.numInlinedProcClipModels, 0);
	for (int i = 0; i < cm.numModels; i++) {
		ASSERT_NE(other.models[i], nullptr);
		EXPECT_TRUE(other.models[i]->fromGeneratedCache);
		// Decoding takes no reference. The count of 1 seen after LoadMap in the next test comes
		// from the map load.
		EXPECT_EQ(other.models[i]->refCount, 0);
		ExpectSameModel(cm.models[i], other.models[i]);
	}
	// What was read writes the same bytes again.
	other.WriteGeneratedCollisionCache("maps/cache.map", crc, "again");
	// The bytes match although the owner differs: the owner is part of the key, not of the
	// payload.
	EXPECT_EQ(Entry("maps/cache.map", crc, "again"), payload);
	EXPECT_TRUE(Common().warnings.empty());
	other.Shutdown();
}

TEST_F(CollisionCacheTest, TheNextLoadOfAMapDecodesWhatItsBuildStored) {
	std::unique_ptr<kaMapFile> map = CacheMap("cache");
	cm.LoadMap(map.get(), false);
	EXPECT_FALSE(cm.models[0]->fromGeneratedCache);
	EXPECT_EQ(store.writes, 1);
	// Saved now because Shutdown below frees the models.
	const int polygons = cm.models[0]->numPolygons, brushes = cm.models[0]->numBrushes;
	// Without its collision file the map is keyed by its compiled world.
	ForgetCollisionFile("cache");

	cm.Shutdown();
	cm.Init();
	cm.LoadMap(map.get(), false);
	ASSERT_EQ(cm.numModels, 3);
	for (int i = 0; i < cm.numModels; i++) {
		EXPECT_TRUE(cm.models[i]->fromGeneratedCache) << i;
		EXPECT_EQ(cm.models[i]->refCount, 1) << i;
	}
	EXPECT_EQ(cm.models[0]->numPolygons, polygons);
	EXPECT_EQ(cm.models[0]->numBrushes, brushes);
	// Still the one write of the build: a load served from the cache does not store its models
	// again.
	EXPECT_EQ(store.writes, 1);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(CollisionCacheTest, TheRealStoreKeepsTheModelsBetweenLoads) {
	// With the memory store detached, entries go through the level load cache to a directory under
	// the test's root.
	fsl.memoryCache = nullptr;
	kaFileSystemLocal::fs_cachepath.SetString((root + "/cache").c_str());
	fsl.levelLoadCache = new kaLevelLoadCacheManager(&fsl);
	std::unique_ptr<kaMapFile> map = CacheMap("cache");
	cm.LoadMap(map.get(), false);
	EXPECT_FALSE(cm.models[0]->fromGeneratedCache);
	ForgetCollisionFile("cache");
	cm.Shutdown();
	cm.Init();
	cm.LoadMap(map.get(), false);
	ASSERT_NE(cm.models[0], nullptr);
	EXPECT_TRUE(cm.models[0]->fromGeneratedCache);
}

TEST_F(CollisionCacheTest, NothingIsStoredWhenWritesAreRefusedOrATreeHoldsARemovedPolygon) {
	std::unique_ptr<kaMapFile> map = CacheMap("cache");
	// Keeps the map build from storing an entry of its own, so the emptiness check further down
	// covers both this refusal and the one for the cleared reference.
	store.writesEnabled = false;
	cm.LoadMap(map.get(), false);
	store.writesEnabled = true;
	const unsigned int crc = map->GetGeometryCRC();

	// A polygon reference cleared as while a tree is freed.
	cm_node_s *node = cm.models[0]->rootNode;
	// Goes down child 0 until a node holds a polygon; the assertion after the loop covers a leaf
	// reached without one.
	while (node->polygons == nullptr && node->planeType != -1) {
		node = node->children[0];
	}
	ASSERT_NE(node->polygons, nullptr);
	cm_polygon_s *saved = node->polygons->p;
	node->polygons->p = nullptr;
	cm.WriteGeneratedCollisionCache("maps/cache.map", crc, "owner");
	// Put back before anything else walks the tree. The write that follows then succeeds, which
	// shows that the cleared pointer alone stopped the first one.
	node->polygons->p = saved;
	EXPECT_TRUE(store.entries.empty());
	EXPECT_TRUE(Common().warnings.empty());

	cm.WriteGeneratedCollisionCache("maps/cache.map", crc, "owner");
	EXPECT_TRUE(HasEntry("maps/cache.map", crc, "owner"));
}

TEST_F(CollisionCacheTest, DamagedPayloadsAreDiscardedWithAWarningAndChangeNothing) {
	const std::string good = CachePayload({World()});
	// The unchanged payload has to load first; otherwise the cases below could be refused for a
	// fault they all share. The restart then empties cm, so that a model count of 0 means nothing
	// was added.
	ASSERT_TRUE(Load(good));
	cm.Shutdown();
	cm.Init();

	struct Case {
		const char *what;
		std::string payload;
	};
	std::vector<Case> cases;
	cases.push_back({"version 1", CachePayload({World()}, kChecksum, 1)});
	cases.push_back({"another geometry checksum", CachePayload({World()}, kChecksum + 1)});
	// Built with a length, because appending a "\0" literal would add no bytes.
	cases.push_back({"one byte of trailing data", good + std::string(1, '\0')});
	cases.push_back({"truncated", good.substr(0, good.size() - 1)});
	ModelRecord m = World();
	m.name = "maps/t/notTheWorld";
	cases.push_back({"no world model", CachePayload({m})});
	m = World();
	m.slot = 1;
	// Differs from the first world's name only in case, so this is refused only if names are
	// compared without regard to case.
	m.name = "maps/T/WORLDMAP";
	cases.push_back({"two world models", CachePayload({World(), m})});
	m = World();
	m.slot = 1;
	m.name = "maps/t/door\x01";
	cases.push_back({"a control byte in a name", CachePayload({World(), m})});
	m = World();
	m.name = "maps/elsewhere/worldMap";
	cases.push_back({"a model of another source", CachePayload({m})});
	m = World();
	m.numPrimitives = 0;
	cases.push_back({"polygons without primitives", CachePayload({m})});
	m = World();
	m.edgeNum = 0;
	cases.push_back({"the reserved edge in a polygon", CachePayload({m})});
	m = World();
	m.edgeNum = 4;
	cases.push_back({"an edge beyond the model's", CachePayload({m})});
	m = World();
	m.vertexX = std::numeric_limits<float>::quiet_NaN();
	cases.push_back({"a NaN vertex", CachePayload({m})});
	m = World();
	// Finite, so a check for NaN and infinity alone would let it through.
	m.vertexX = 2e9f;
	cases.push_back({"a vertex beyond the world", CachePayload({m})});
	m = World();
	m.nodes = {Leaf()};
	cases.push_back({"a polygon no node holds", CachePayload({m})});
	m = World();
	m.nodes = {Leaf({0, 0})};
	cases.push_back({"a node holding a polygon twice", CachePayload({m})});
	m = World();
	// Nodes 0 and 1 both name node 2, which a walk that frees the tree would visit twice.
	m.nodes = {Split(0, 0.5f, 1, 2), Split(0, 0.5f, 2, 3), Leaf({0}), Leaf()};
	cases.push_back({"a node that is the child of two nodes", CachePayload({m})});
	m = World();
	m.nodes = {Leaf({0}), Leaf()};
	cases.push_back({"a node the root does not reach", CachePayload({m})});
	m = World();
	// Nodes 1 and 2 are each other's child, and nodes 1 to 4 have exactly one parent each.
	// Counting parents finds nothing wrong; only a walk from the root shows that they are never
	// reached.
	m.nodes = {Leaf({0}), Split(0, 0.5f, 2, 3), Split(0, 0.5f, 1, 4), Leaf(), Leaf()};
	cases.push_back({"a cycle the root does not reach", CachePayload({m})});
	m = World();
	m.nodes = {Split(3, 0.5f, 1, 2), Leaf({0}), Leaf()};
	cases.push_back({"a split on a fourth axis", CachePayload({m})});
	m = World();
	// Freeing clears only the references its walk reaches: this polygon would be freed twice.
	m.nodes = {Split(0, 10, 1, 2), Split(1, 0.5f, 3, 4), Leaf(), Leaf({0}), Leaf({0})};
	cases.push_back({"a polygon filed on a side its bounds do not reach", CachePayload({m})});
	m = World();
	m.numBrushes = 1;
	// Brush 0 is held by the root and again by its child 1, so a single walk down would meet it
	// twice.
	m.nodes = {Split(0, 0.5f, 1, 2, {}, {0}), Leaf({0}, {0}), Leaf()};
	cases.push_back({"a brush held twice on one path", CachePayload({m})});
	m = World();
	// One level past the limit. The next test loads a chain of exactly CM_CACHE_MAX_TREE_DEPTH.
	m.nodes = Chain(CM_CACHE_MAX_TREE_DEPTH + 1);
	cases.push_back({"a tree deeper than the walkers go", CachePayload({m})});

	Payload lying;
	lying.U32(CM_CACHE_MAGIC).U32(2).U32(0).U32(kChecksum).I32(1).I32(0).Str("maps/t/worldMap").I32(1).Byte(0);
	// The count is the largest allowed, so it passes the limit, but no vertex follows it. It has
	// to be refused against the bytes left before room is made for the vertices.
	lying.I32(CM_CACHE_MAX_VERTICES);
	cases.push_back({"a vertex count the payload cannot hold", lying.bytes});
	cases.push_back({"an empty payload", std::string()});

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Warnings pile up across cases, so they are cleared for the count of exactly one to hold.
		Common().Clear();
		EXPECT_FALSE(Load(c.payload));
		EXPECT_TRUE(Common().Warned("Discarded malformed generated collision cache for maps/t.map"));
		EXPECT_EQ(Common().warnings.size(), 1u);
		EXPECT_TRUE(store.entries.empty());
		EXPECT_EQ(cm.numModels, 0);
	}
}

TEST_F(CollisionCacheTest, SplitsAndSharedPolygonsThatTheWalkersFindAreAccepted) {
	ModelRecord m = World();
	m.numBrushes = 1;
	// The triangle straddles x = 0.5, so both leaves may hold it; the brush stays at the split.
	m.nodes = {Split(0, 0.5f, 1, 2, {}, {0}), Leaf({0}), Leaf({0})};
	ASSERT_TRUE(Load(CachePayload({m})));
	const kaCollisionModelLocal *world = cm.models[0];
	EXPECT_EQ(world->numNodes, 3);
	EXPECT_EQ(world->numPolygons, 1);
	EXPECT_EQ(world->numPolygonRefs, 2);
	EXPECT_EQ(world->numBrushRefs, 1);
	EXPECT_EQ(world->rootNode->children[0]->polygons->p, world->rootNode->children[1]->polygons->p);
	EXPECT_EQ(world->contents, solidContents | 1);
	EXPECT_TRUE(SameBounds(world->bounds, kaBounds(kaVec3(0, 0, 0), kaVec3(1, 1, 1))));

	ModelRecord deep = World();
	deep.nodes = Chain(CM_CACHE_MAX_TREE_DEPTH);
	ASSERT_TRUE(Load(CachePayload({deep})));
	// 2 * depth + 1 nodes, as Chain builds them.
	EXPECT_EQ(cm.models[0]->numNodes, 2 * CM_CACHE_MAX_TREE_DEPTH + 1);
}

TEST_F(CollisionCacheTest, DeclarationsThatNoLongerMatchDiscardTheEntry) {
	struct Case {
		const char *what;
		std::vector<ModelRecord> models;
	};
	ModelRecord changed = World();
	// Flips one bit, so the payload is well formed but no longer agrees with the material. That
	// earns a different warning from a malformed one.
	changed.contents = solidContents ^ 0x10;
	ModelRecord clip1 = World();
	clip1.slot = 2;
	// Slot 2 is the right one for number 1, as the next test shows; it is refused because number 0
	// is missing. In the case after it, number 0 sits one slot too far along.
	clip1.name = "inlined_proc_clip_1";
	ModelRecord clip0 = World();
	clip0.slot = 2;
	clip0.name = "inlined_proc_clip_0";
	const Case cases[] = {
		{"material contents changed", {changed}},
		{"proc clip model 1 alone", {World(), clip1}},
		{"proc clip model 0 in slot 2", {World(), clip0}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Common().Clear();
		EXPECT_FALSE(Load(CachePayload(c.models)));
		EXPECT_TRUE(Common().Warned("Discarded generated collision cache with invalid declarations for maps/t.map"));
		EXPECT_EQ(Common().warnings.size(), 1u);
		EXPECT_TRUE(store.entries.empty());
		EXPECT_EQ(cm.numModels, 0);
	}
}

TEST_F(CollisionCacheTest, ProcClipModelsInTheirSlotsAreCounted) {
	ModelRecord clip0 = World(), clip1 = World(), padded = World();
	clip0.slot = 1;
	// Proc clip model n belongs in slot n + 1, right after the world in slot 0.
	clip0.name = "inlined_proc_clip_0";
	clip1.slot = 2;
	clip1.name = "inlined_proc_clip_1";
	// Leading zeros make an ordinary model of the prefix.
	padded.slot = 7;
	padded.name = "inlined_proc_clip_02";
	ASSERT_TRUE(Load(CachePayload({World(), clip0, clip1, padded})));
	EXPECT_EQ(cm.numInlinedProcClipModels, 2);
	// One more than the highest slot used, 7, and not the number of models, which is four.
	EXPECT_EQ(cm.numModels, 8);
	EXPECT_STREQ(cm.models[2]->name.c_str(), "inlined_proc_clip_1");
	EXPECT_EQ(cm.models[3], nullptr);
	EXPECT_EQ(cm.FindModelIndex("maps/t/worldMap"), 0);
}

TEST_F(CollisionCacheTest, AModelInUseBlocksTheCacheSilentlyAndKeepsTheEntry) {
	ASSERT_TRUE(Load(CachePayload({World()})));
	kaCollisionModelLocal *world = cm.models[0];
	// Stands for a user of the model. Replacing it now would leave that user with a freed pointer,
	// so the load has to give way without touching the entry.
	world->refCount = 1;
	Common().Clear();
	EXPECT_FALSE(Load(CachePayload({World()})));
	EXPECT_EQ(cm.models[0], world);
	EXPECT_EQ(store.entries.size(), 1u);
	EXPECT_TRUE(Common().warnings.empty());

	// Unreferenced, the decoded models take its place, and a stale proc clip model goes.
	world->refCount = 0;
	kaCollisionModelLocal *stale = cm.AllocModel();
	stale->name = "inlined_proc_clip_5";
	cm.models[9] = stale;
	// The count must cover slot 9 for the load to see the stale model there.
	cm.numModels = 10;
	ASSERT_TRUE(Load(CachePayload({World()})));
	EXPECT_NE(cm.models[0], nullptr);
	EXPECT_EQ(cm.models[9], nullptr);
}

TEST_F(CollisionCacheTest, NoEntryIsSilentAndTheKeyNamesPayloadTextChecksumAndOwner) {
	EXPECT_FALSE(cm.LoadGeneratedCollisionCache(kSource, kChecksum, "owner"));
	EXPECT_FALSE(cm.LoadGeneratedCollisionCache("", kChecksum, "owner"));
	EXPECT_TRUE(Common().warnings.empty());
	// The checksum is padded to eight hex digits, and the owner comes last, so the '=' and ';'
	// inside it cannot be mistaken for further fields.
	EXPECT_EQ(Key(0xabcu, "mode=authored;source=maps/t.cm"),
	          "cm-payload=2;cm-text=4;geometry=00000abc;owner=mode=authored;source=maps/t.cm");
	EXPECT_EQ(Key(1, nullptr), "cm-payload=2;cm-text=4;geometry=00000001;owner=");
}

TEST(CollisionCacheReaderTest, CountsAndStringsThePayloadCannotHoldFailBeforeAnythingIsStaged) {
	struct Case {
		const char *what;
		int count;
		int maximum;
		int64_t stagedBefore;
		bool ok;
	} cases[] = {
		{"two of four bytes each in the eight left", 2, 10, 0, true},
		{"three of four bytes each in the eight left", 3, 10, 0, false},
		{"above the maximum", 2, 1, 0, false},
		{"negative", -1, 10, 0, false},
		{"beyond the staging budget", 2, 10, CM_CACHE_STAGE_BUDGET - 100, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Payload p;
		// The count, then eight bytes for its items to come from.
		p.I32(c.count).I32(0).I32(0);
		auto file = ReadView(p.bytes);
		cmCacheReader_t r(file.get());
		ASSERT_TRUE(r.good);
		r.bytesStaged = c.stagedBefore;
		int count = 0;
		// Each item is said to need 64 staged bytes and at least 4 bytes of payload. Two items
		// need 8 of the 8 left and stage 128; three would need 12. With the budget 100 short of
		// full, the 128 do not fit either.
		EXPECT_EQ(r.ReadCount(count, c.maximum, 64, 4), c.ok);
		EXPECT_EQ(r.bytesStaged, c.stagedBefore + (c.ok ? 128 : 0));
		int value;
		EXPECT_EQ(r.ReadInt(value), c.ok);   // after a failure every read fails
	}

	Payload s;
	// After the length 100 six bytes remain, the four of the next length and "cd", so that string
	// cannot be there.
	s.Str("ab").I32(100).Str("cd");
	auto strings = ReadView(s.bytes);
	cmCacheReader_t rs(strings.get());
	std::string text;
	EXPECT_TRUE(rs.ReadString(text, false));
	EXPECT_EQ(text, "ab");
	EXPECT_FALSE(rs.ReadString(text, false));   // a length beyond what is left
	// The two characters of "ab"; the refused string adds nothing.
	EXPECT_EQ(rs.bytesStaged, 2);
}

TEST(CollisionCacheWriterTest, FieldsAreLittleEndianAndAFailureStopsEveryLaterWrite) {
	kaFile_Memory file("payload");
	cmCacheWriter_t w(&file);
	EXPECT_TRUE(w.WriteInt(0x01020304));
	EXPECT_TRUE(w.WriteString("ab", false));
	EXPECT_TRUE(w.WritePlane(kaPlane(0, 0, 1, -8)));
	// Compared with an explicit length because the four-byte string length contains zero bytes.
	EXPECT_EQ(std::string(file.GetDataPtr(), 10), std::string("\x04\x03\x02\x01\x02\0\0\0ab", 10));
	float dist;
	// The integer takes 4 bytes and the string 4 + 2, so the plane starts at 10 and its fourth
	// float at 10 + 12 = 22. The writer stores the distance, the negated d: -8 comes out as 8.
	memcpy(&dist, file.GetDataPtr() + 22, 4);
	EXPECT_EQ(dist, 8.0f);
	EXPECT_FALSE(w.WriteString("", false));
	EXPECT_FALSE(w.good);
	EXPECT_FALSE(w.WriteInt(1));
	// 10 bytes and a plane of 16. The refused string left not even its length behind.
	EXPECT_EQ(w.bytesWritten, 26);

	kaFile_Memory nan("payload");
	cmCacheWriter_t wn(&nan);
	// An infinity is refused before any byte goes out, and the writer then stays failed for the
	// valid integer below.
	EXPECT_FALSE(wn.WriteFloat(std::numeric_limits<float>::infinity()));
	EXPECT_FALSE(wn.WriteInt(1));
	EXPECT_EQ(wn.bytesWritten, 0);
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
