// Jointed packed models posed per view: generated meshes with random joints against md5r_skin.py on
// both paths (positions, bases, palettes, flags, trace vertices, bounds, the GPU contract), and the
// instantiation's edge cases as one table.

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/MD5RRandomJoint.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ModelTestServices.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Scoped override of one cvar: the old text is held from construction and written back on
// destruction. Nested overrides therefore unwind in reverse order, and an ASSERT that leaves a
// test early still restores the value.
class PackedSkinCvar {
public:
	// The old value is copied in the initializer list, before the body sets the new one. It is a
	// std::string of its own, so it doesn't depend on the text the cvar holds after SetString.
	PackedSkinCvar(kaCVar &cvar, const char *value) : var(cvar), saved(cvar.GetString()) { var.SetString(value); }
	~PackedSkinCvar() { var.SetString(saved.c_str()); }

private:
	kaCVar &var;
	std::string saved;
};

// A cached instance that reports its own deletion: the destructor writes true through the caller's
// pointer. The bool must outlive the instance, so tests declare it before handing the instance to
// InstantiateDynamicModel, which may delete it.
class WatchedPackedInstance : public kaRenderModelStatic {
public:
	explicit WatchedPackedInstance(bool *deletedFlag) : deleted(deletedFlag) { InitEmpty("_MD5R_Snapshot_"); }
	~WatchedPackedInstance() override { *deleted = true; }
	bool *deleted;
};

// Zeroes the whole matrix and then sets the diagonal, so the fourth column, the translation, stays
// zero. Callers rely on that: a joint left as it comes from here keeps a vertex where its buffer
// has it.
kaJointMat PackedIdentity() {
	kaJointMat m;
	std::memset(m.mat, 0, sizeof(m.mat));
	m(0, 0) = m(1, 1) = m(2, 2) = 1.0f;
	return m;
}

// The shape of one generated model.
struct PackedShape {
	bool sharedBuffers = true;  // trace and draw vertices in one buffer
	bool seams = false;         // trace vertices fewer than draw vertices (duplicated at a seam)
	bool shuffledCorners = false; // one buffer, but a corner's trace vertex is another than its draw vertex
	bool indices = true;        // blend indices decoded
	bool weights = true;        // blend weights decoded
	// With three stored weights and implicitWeight the format declares four transforms; with one
	// stored weight it declares two.
	int storedWeights = 3;      // weights the format stores
	bool implicitWeight = true; // the format's transforms one more than its weights
	bool basis = true;          // normals, tangents and binormals decoded
	bool lists = true;          // batches carry transform lists
	bool skinSpace = true;      // the model has one skin-space-to-local matrix per joint
	bool pbr = false;           // the mesh's own material has a PBR block
	// Not a property of the model: the caller copies it to the entity's skinScale. Zero means no
	// scaling.
	float skinScale = 0.0f;
	int batches = 2;
};

// An entity with one matrix per joint, identity at first. parms.jointMats points into the vector,
// so matrices may be overwritten in place, but resizing the vector or copying the struct would
// leave the pointer on other storage.
struct PackedEntity {
	renderEntity_s parms;
	std::vector<kaJointMat> joints;

	explicit PackedEntity(int numJoints) {
		// The cast to void * is there because memset is used on a struct with members of class
		// type. Zeroing leaves skinScale and hiddenSurfaceMask at 0 and the origin at the world's
		// origin; the axis needs the identity set by hand.
		std::memset(static_cast<void *>(&parms), 0, sizeof(parms));
		parms.axis = mat3_identity;
		joints.assign(size_t(numJoints), PackedIdentity());
		// With no joints the pointer is an explicit null, since data() of an empty vector may be
		// either null or not.
		parms.jointMats = joints.empty() ? nullptr : joints.data();
		parms.jointCount = numJoints;
	}
};

// Builds a jointed model with one mesh of the shape, its buffers filled from rng.
class PackedModelBuilder {
public:
	// The generator is held by reference, so each model continues the caller's sequence: models
	// differ within a run, and a fixed seed repeats the whole run. Adding or removing a draw in
	// Build changes all that follows it.
	PackedModelBuilder(std::mt19937 &random, const PackedShape &s) : rng(random), shape(s) {}

	// Works in three passes: choose every batch's sizes and vertex mapping, fill the vertex
	// buffers from those totals, then write the indices and the mesh. numJoints must be at least
	// 1, as the slot counts are taken modulo min(numJoints, 4). The template is not built here;
	// Make does that.
	void Build(moRenderModelMD5R &model, const kaMaterial *material, int numJoints) {
		std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
		std::uniform_real_distribution<float> positive(0.05f, 1.0f);
		model.InitEmpty("models/generated.md5r");
		model.joints.SetNum(numJoints);
		model.defaultPose.SetNum(numJoints);
		for (int j = 0; j < numJoints; j++) {
			model.joints[j].name = ("j" + std::to_string(j)).c_str();
			// The list got its final size above, so the address of joint j - 1 no longer moves.
			// The joints form one chain, each the parent of the next.
			model.joints[j].parent = j > 0 ? &model.joints[j - 1] : nullptr;
		}
		if (shape.skinSpace) {
			model.skinSpaceToLocalMats.SetNum(numJoints);
			for (int j = 0; j < numJoints; j++) {
				model.skinSpaceToLocalMats[j] = MD5RRandomJoint(rng);
			}
		}

		moMD5RVertexFormatDesc format;
		format.hasPosition = true;
		// The fourth position component is stored too, because skinning multiplies a joint's
		// translation by it.
		format.positionDimension = 4;
		format.hasBlendIndex = shape.indices;
		format.hasBlendWeight = shape.weights;
		format.numBlendWeights = shape.storedWeights;
		// The difference between the two counts is what marks an implicit weight: 3 weights and 4
		// transforms have one, 4 and 4 have none.
		format.numBlendTransforms = shape.implicitWeight ? shape.storedWeights + 1 : shape.storedWeights;
		format.hasNormal = format.hasTangent = format.hasBinormal = shape.basis;
		format.hasTexCoord[0] = true;
		format.texCoordDimension[0] = 2;

		struct Batch {
			int numTransforms;
			std::vector<int> list;
			int drawFirst, drawCount, silFirst, silCount;
			std::vector<int> silOfDraw; // trace vertex (local) of each draw vertex
		};
		std::vector<Batch> batches(size_t(shape.batches));
		int drawTotal = 0, silTotal = 0, triTotal = 0;
		for (Batch &b : batches) {
			// Three to six vertices, which the index pass turns into a fan of drawCount - 2
			// triangles, one to four.
			b.drawCount = 3 + int(rng() % 4);
			// With seams the last draw vertex has no trace vertex of its own: 5 draw vertices
			// share 4 trace vertices, and draw vertex 4 repeats vertex 0.
			b.silCount = shape.seams ? b.drawCount - 1 : b.drawCount;
			// One to four slots, but not more than there are joints.
			b.numTransforms = 1 + int(rng() % unsigned(std::min(numJoints, 4)));
			if (shape.lists) {
				for (int j = 0; j < b.numTransforms; j++) {
					// Drawn independently, so a list may name the same joint in two slots.
					b.list.push_back(int(rng() % unsigned(numJoints)));
				}
			} else if (b.numTransforms > numJoints) {
				b.numTransforms = numJoints;
			}
			b.drawFirst = drawTotal;
			b.silFirst = silTotal;
			b.silOfDraw.resize(size_t(b.drawCount));
			std::vector<int> perm(size_t(b.silCount));
			for (int i = 0; i < b.silCount; i++) {
				perm[size_t(i)] = i;
			}
			// Left in order, a corner's trace vertex and draw vertex have the same local number.
			// Shuffling breaks that, so code that takes one number for the other is caught. In one
			// buffer the two numbers then name different vertices of the same range.
			if (!shape.sharedBuffers || shape.shuffledCorners) {
				std::shuffle(perm.begin(), perm.end(), rng);
			}
			for (int e = 0; e < b.drawCount; e++) {
				// Example with 4 draw and 3 trace vertices and perm {2, 0, 1}: draw vertices 0, 1
				// and 2 map to 2, 0 and 1, and the extra vertex 3 goes to perm[0], which is 2, the
				// same as draw vertex 0.
				b.silOfDraw[size_t(e)] = e < b.silCount ? perm[size_t(e)] : perm[0];
			}
			drawTotal += b.drawCount;
			silTotal += b.silCount;
			triTotal += b.drawCount - 2;
		}

		moMD5RVertexBufferDesc draw;
		// The arrays must have their full size before the fill below writes by index, which is why
		// the totals were summed in a pass of their own. The trace buffer is set up and filled for
		// each shape, though it joins the model only when the shape needs two buffers.
		R_MD5R_InitVertexBufferDesc(draw, format, drawTotal);
		moMD5RVertexBufferDesc sil;
		R_MD5R_InitVertexBufferDesc(sil, format, silTotal);
		for (const Batch &b : batches) {
			for (int e = 0; e < b.drawCount; e++) {
				const int v = b.drawFirst + e;
				const bool seamCopy = e >= b.silCount;
				const int source = seamCopy ? b.drawFirst : v;
				if (seamCopy) {
					// The same point as draw vertex 0 of the batch, with its own texture coordinate.
					draw.positions[v] = draw.positions[source];
					// The blend data goes with the position: if the copies had other joints or
					// weights, posing would pull the seam apart. The basis and texture coordinates
					// further down are drawn afresh for the copy.
					if (shape.indices) {
						draw.blendIndices[v] = draw.blendIndices[source];
					}
					if (shape.weights) {
						draw.blendWeights[v] = draw.blendWeights[source];
					}
				} else {
					// About one vertex in four gets a fourth component between 0.55 and 1.5, so a
					// formula that took it as 1 would put those vertices in the wrong place.
					const float w = (rng() % 4 == 0) ? 0.5f + positive(rng) : 1.0f;
					draw.positions[v] = kaVec4(10.0f * unit(rng), 10.0f * unit(rng), 10.0f * unit(rng), w);
					if (shape.indices) {
						// Four slot numbers, one per byte with influence 0 in the lowest, each
						// below the batch's slot count. Slots 0, 1, 2, 3 give 0x03020100.
						unsigned word = 0;
						for (int k = 0; k < 4; k++) {
							word |= unsigned(rng() % unsigned(b.numTransforms)) << (8 * k);
						}
						draw.blendIndices[v] = word;
					}
					if (shape.weights) {
						kaVec4 stored(0.0f, 0.0f, 0.0f, 0.0f);
						float sum = 0.0f;
						// One to four influences get a weight; stored weights past that are zero,
						// so vertices with idle slots occur too.
						const int used = 1 + int(rng() % 4u);
						for (int k = 0; k < shape.storedWeights && k < 4; k++) {
							stored[k] = k < used ? positive(rng) : 0.0f;
							sum += stored[k];
						}
						// With an implicit weight the divisor is larger than the sum, which leaves
						// a share over. Raw weights 0.5, 0.3 and 0 with an extra 0.2 divide by
						// 1.0, and 0.2 remains for the implicit slot. Without one, the stored
						// weights alone sum to 1.
						const float norm = shape.implicitWeight ? sum + positive(rng) : sum;
						for (int k = 0; k < shape.storedWeights && k < 4 && norm > 0.0f; k++) {
							stored[k] /= norm;
						}
						// The remainder is written in the component after the stored ones: index 3
						// for three weights, index 1 for one. Four stored weights leave no
						// component for it.
						if (shape.implicitWeight && shape.storedWeights < 4) {
							float rest = 1.0f;
							for (int k = 0; k < shape.storedWeights; k++) {
								rest -= std::fabs(stored[k]);
							}
							stored[shape.storedWeights] = rest;
						}
						draw.blendWeights[v] = stored;
					}
				}
				// Random vectors, neither unit length nor at right angles, so a path that
				// normalized or rebuilt the basis would differ from one that only transforms it.
				if (shape.basis) {
					draw.normals[v] = kaVec3(unit(rng), unit(rng), unit(rng));
					draw.tangents[v] = kaVec3(unit(rng), unit(rng), unit(rng));
					draw.binormals[v] = kaVec3(unit(rng), unit(rng), unit(rng));
				}
				draw.texCoords[0][v] = kaVec4(unit(rng), unit(rng), 0.0f, 0.0f);
			}
			// Trace vertices are copied from finished draw vertices. With seams, the extra draw
			// vertex writes the trace vertex of draw vertex 0 a second time: position and blend
			// data are the same, while the basis and texture coordinates are those of the later
			// copy.
			for (int e = 0; e < b.drawCount; e++) {
				const int s = b.silFirst + b.silOfDraw[size_t(e)];
				const int v = b.drawFirst + e;
				sil.positions[s] = draw.positions[v];
				if (shape.indices) {
					sil.blendIndices[s] = draw.blendIndices[v];
				}
				if (shape.weights) {
					sil.blendWeights[s] = draw.blendWeights[v];
				}
				if (shape.basis) {
					sil.normals[s] = draw.normals[v];
					sil.tangents[s] = draw.tangents[v];
					sil.binormals[s] = draw.binormals[v];
				}
				sil.texCoords[0][s] = draw.texCoords[0][v];
			}
		}
		// Seams force a second buffer even with sharedBuffers at its default of true, since the
		// trace range then has fewer vertices than the draw range.
		const bool oneBuffer = shape.sharedBuffers && !shape.seams;
		model.vertexBuffers.Append(draw);
		if (!oneBuffer) {
			model.vertexBuffers.Append(sil);
		}

		moMD5RIndexBufferDesc drawIndexes;
		R_MD5R_InitIndexBufferDesc(drawIndexes, 3 * triTotal);
		moMD5RIndexBufferDesc silIndexes;
		R_MD5R_InitIndexBufferDesc(silIndexes, 3 * triTotal);
		moMD5RMesh mesh;
		mesh.model = &model;
		mesh.material = material;
		mesh.surfaceId = 0;
		// No level of detail: such a mesh draws at each distance, unlike one given level 0.
		mesh.levelOfDetail = -1;
		mesh.drawVertexBuffer = 0;
		mesh.silTraceVertexBuffer = oneBuffer ? 0 : 1;
		mesh.drawIndexBuffer = 0;
		mesh.silTraceIndexBuffer = 1;
		int at = 0;
		for (const Batch &b : batches) {
			moMD5RPrimBatch batch;
			batch.numTransforms = b.numTransforms;
			for (int t : b.list) {
				batch.transforms.Append(t);
			}
			batch.hasDrawGeometry = batch.hasSilTraceGeometry = true;
			// The fields are first vertex, vertex count, first index and primitive count. Draw and
			// trace geometry start at the same index position and have equal triangle counts, so
			// corner n of one matches corner n of the other.
			batch.drawGeometry = {b.drawFirst, b.drawCount, at, b.drawCount - 2};
			batch.silTraceGeometry = {oneBuffer ? b.drawFirst : b.silFirst, b.silCount, at, b.drawCount - 2};
			// A fan around vertex 0: four vertices give (0, 1, 2) and (0, 2, 3).
			for (int t = 1; t + 1 < b.drawCount; t++) {
				const int corners[3] = {0, t, t + 1};
				for (int c : corners) {
					// The two index buffers count from different bases: draw indices are absolute
					// in the vertex buffer, trace indices are relative to the batch's first trace
					// vertex. For a batch starting at vertex 5 with unshuffled corners, the
					// triangle (0, 1, 2) is stored as 5, 6, 7 for drawing and 0, 1, 2 for tracing.
					drawIndexes.indices[at] = b.drawFirst + c;
					silIndexes.indices[at] = b.silOfDraw[size_t(c)];
					at++;
				}
			}
			mesh.primBatches.Append(batch);
		}
		model.indexBuffers.Append(drawIndexes);
		model.indexBuffers.Append(silIndexes);
		// These totals have to equal the sums over the batches; R_MD5R_CanUsePackedDynamicSurface
		// refuses a mesh where they disagree.
		mesh.numDrawVerts = drawTotal;
		mesh.numSilTraceVerts = silTotal;
		mesh.numDrawIndices = mesh.numSilTraceIndices = 3 * triTotal;
		mesh.numDrawTris = mesh.numSilTraceTris = triTotal;
		model.meshes.Append(mesh);
		model.meshes[0].model = &model;
		// Comes after the mesh is in the list, since the levels are built from the model's meshes.
		// A test that appends a mesh later has to call it again.
		model.BuildLevelsOfDetail();
	}

	std::mt19937 &rng;
	PackedShape shape;
};

// Writes the matrix on one line in storage order. Precision is left to the stream, so the caller
// has to set it before describing a model.
void PackedWriteMat(std::ostream &out, const char *tag, const kaJointMat &m) {
	out << tag;
	for (float f : m.mat) {
		out << " " << f;
	}
	out << "\n";
}

// The model as md5r_skin.py reads it.
void PackedDescribe(std::ostream &out, const moRenderModelMD5R &model, const PackedEntity &ent, bool drawn,
                    bool shadows, int meshIndex = 0) {
	const moMD5RMesh &mesh = model.meshes[meshIndex];
	// Read from the deform info that the template build creates, so a model is described only
	// after Make or InitFromFile. Before that the flag would be written as 0.
	const bool mirrored = mesh.deformInfo != nullptr && mesh.deformInfo->numMirroredVerts > 0;
	out << "model " << model.joints.Num() << " " << (model.skinSpaceToLocalMats.Num() > 0) << " "
	    << ent.parms.skinScale << " " << (mesh.material != nullptr && mesh.material->Pbr().hasPBR) << " " << drawn
	    << " " << shadows << " " << mirrored << "\n";
	for (const kaJointMat &m : ent.joints) {
		PackedWriteMat(out, "joint", m);
	}
	for (const kaJointMat &m : model.skinSpaceToLocalMats) {
		PackedWriteMat(out, "sts", m);
	}
	for (const moMD5RVertexBufferDesc &vb : model.vertexBuffers) {
		// The format the file was loaded with takes precedence where there is one, since its
		// weight counts can differ from those of the buffer's present format.
		const moMD5RVertexFormatDesc &f = vb.hasLoadVertexFormat ? vb.loadVertexFormat : vb.vertexFormat;
		const int n = vb.numVertices;
		// Blend data and basis count as present only when their lists hold exactly one entry per
		// vertex.
		out << "vb " << n << " " << f.hasBlendWeight << " " << f.numBlendWeights << " " << f.numBlendTransforms << " "
		    << (vb.blendIndices.Num() == n) << " " << (vb.blendWeights.Num() == n) << " "
		    << (vb.normals.Num() == n && vb.tangents.Num() == n && vb.binormals.Num() == n) << "\n";
		for (int v = 0; v < n; v++) {
			const kaVec4 &p = vb.positions[v];
			out << "v " << p.x << " " << p.y << " " << p.z << " " << p.w << " "
			    << (vb.blendIndices.Num() == n ? vb.blendIndices[v] : 0u);
			const kaVec4 w = vb.blendWeights.Num() == n ? vb.blendWeights[v] : kaVec4(0, 0, 0, 0);
			out << " " << w.x << " " << w.y << " " << w.z << " " << w.w;
			const kaVec3 zero(0, 0, 0);
			// Absent lists are written as zeros, so each vertex line has 18 numbers whatever was
			// decoded: 4 for position, 1 index word, 4 weights and 9 for the basis.
			for (const kaList<kaVec3> *list : {&vb.normals, &vb.tangents, &vb.binormals}) {
				const kaVec3 &x = list->Num() == n ? (*list)[v] : zero;
				out << " " << x.x << " " << x.y << " " << x.z;
			}
			out << "\n";
		}
	}
	for (const moMD5RIndexBufferDesc &ib : model.indexBuffers) {
		out << "i";
		for (int i : ib.indices) {
			out << " " << i;
		}
		out << "\n";
	}
	out << "mesh " << mesh.silTraceVertexBuffer << " " << mesh.silTraceIndexBuffer << " " << mesh.drawVertexBuffer
	    << " " << mesh.drawIndexBuffer << " " << mesh.numDrawVerts << " " << mesh.numSilTraceVerts << " "
	    << mesh.numDrawIndices << " " << mesh.numSilTraceIndices << "\n";
	for (const moMD5RPrimBatch &b : mesh.primBatches) {
		// The slot count and the list length are separate numbers because a batch may have slots
		// and no list, as shapes with lists off do.
		out << "batch " << b.numTransforms << " " << b.transforms.Num();
		for (int t : b.transforms) {
			out << " " << t;
		}
		const moMD5RGeometrySpec &s = b.silTraceGeometry, &d = b.drawGeometry;
		out << " sil " << s.firstVertex << " " << s.numVertices << " " << s.firstIndex << " " << s.numPrimitives;
		out << " draw " << d.firstVertex << " " << d.numVertices << " " << d.firstIndex << " " << d.numPrimitives
		    << "\n";
	}
	out << "end\n";
}

// The oracle's answer for one model. A palette row has 16 numbers, a vertex 3 (position) or 12
// (position, normal, tangent, bitangent), and bounds 6, the minimum corner first.
struct PackedExpected {
	std::string path;
	int generateNormals = 0, tangents = 0;
	std::vector<std::vector<double>> palette;
	std::vector<std::vector<double>> verts;
	std::vector<double> bounds;
};

// Reads the oracle's output line by line, the first word choosing where the numbers go. Models
// come back in the order they were described, which is what lets the caller pair them by index.
// Lines with another tag are ignored, and a last model without its end line is not returned.
std::vector<PackedExpected> PackedParse(const std::string &text) {
	std::vector<PackedExpected> all;
	std::istringstream in(text);
	std::string line;
	PackedExpected cur;
	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::string tag;
		words >> tag;
		std::vector<double> values;
		double x;
		// The path is a word, so it is taken before the loop below tries to read the rest of the
		// line as numbers.
		if (tag == "path") {
			words >> cur.path;
			continue;
		}
		while (words >> x) {
			values.push_back(x);
		}
		if (tag == "flags") {
			cur.generateNormals = int(values[0]);
			cur.tangents = int(values[1]);
		} else if (tag == "p") {
			cur.palette.push_back(values);
		} else if (tag == "vert") {
			cur.verts.push_back(values);
		} else if (tag == "bounds") {
			cur.bounds = values;
		} else if (tag == "end") {
			all.push_back(cur);
			// Palette and vertex rows are appended, so without a fresh record the next model would
			// begin with this one's rows.
			cur = PackedExpected();
		}
	}
	return all;
}

// The tolerance is absolute up to magnitude 1 and relative above it: 1e-4 for a wanted 0.01, but
// 0.025 for a wanted 250. A NaN result compares false and so fails.
bool PackedNear(float got, double want, double tolerance = 1e-4) {
	return std::fabs(double(got) - want) <= tolerance * std::max(1.0, std::fabs(want));
}

// The fixture behind these tests. It installs the model services over fake declarations and files,
// and makes materials and models on request. Each test gets a new fixture, so materials and files
// do not carry over from one to the next.
class MD5RSkinTest : public LibTest {
protected:
	void SetUp() override {
		services.Install(decls, files);
	}
	void TearDown() override {
		// Materials given a stage by Drawn are freed first, while the services are still
		// installed.
		for (kaMaterial *m : built) {
			m->FreeData();
		}
		services.Restore();
	}
	// Returns the named material with at least one stage. The stage count makes a repeated name
	// harmless: the second call adds no stage and no second entry in built, so TearDown frees each
	// material once.
	kaMaterial &Drawn(const char *materialName) {
		kaMaterial &m = decls.Material(materialName);
		if (m.GetNumStages() == 0) {
			MaterialBuilder(m).AddStage();
			built.push_back(&m);
		}
		return m;
	}
	// A model of the shape with its template built, as the loader leaves it.
	std::unique_ptr<moRenderModelMD5R> Make(std::mt19937 &rng, const PackedShape &shape, const kaMaterial *material,
	                                        int numJoints) {
		std::unique_ptr<moRenderModelMD5R> model(new moRenderModelMD5R);
		PackedModelBuilder(rng, shape).Build(*model, material, numJoints);
		// EXPECT rather than ASSERT, because ASSERT needs a function returning void and this one
		// hands back the model.
		EXPECT_TRUE(model->BuildDynamicMeshTemplate(model->meshes[0]));
		return model;
	}

	// Members are built in this order and destroyed in reverse, so the console systems exist
	// before the declarations, files and services and outlast them.
	ScopedConsoleSystems console;
	NamedMaterialDecls decls;
	FakeFileSystem files;
	std::vector<kaMaterial *> built;
	ModelTestServices services;
};

// ---- Against the oracle ----

TEST_F(MD5RSkinTest, GeneratedModelsPoseAsTheOracleSays) {
	struct ShapeCase {
		const char *name;
		PackedShape shape;
	};
	// Starts from the default shape and applies one change, so each row of the table states only
	// how it differs from the full-basis, one-buffer model.
	auto with = [](std::function<void(PackedShape &)> change) {
		PackedShape s;
		change(s);
		return s;
	};
	const std::vector<ShapeCase> shapes = {
	    {"full basis, one buffer", PackedShape()},
	    {"separate trace buffer", with([](PackedShape &s) { s.sharedBuffers = false; })},
	    {"seams: fewer trace vertices", with([](PackedShape &s) { s.seams = true; })},
	    {"one buffer, corners naming other trace vertices", with([](PackedShape &s) { s.shuffledCorners = true; })},
	    {"no blend indices", with([](PackedShape &s) { s.indices = false; })},
	    {"no weights", with([](PackedShape &s) { s.weights = false; })},
	    {"one weight stored", with([](PackedShape &s) { s.storedWeights = 1; })},
	    {"four weights, none implicit", with([](PackedShape &s) {
		     s.storedWeights = 4;
		     s.implicitWeight = false;
	     })},
	    {"no transform lists", with([](PackedShape &s) { s.lists = false; })},
	    {"entity joints as they are", with([](PackedShape &s) { s.skinSpace = false; })},
	    {"positions only", with([](PackedShape &s) { s.basis = false; })},
	    {"skin scale", with([](PackedShape &s) { s.skinScale = 1.5f; })},
	    {"PBR material", with([](PackedShape &s) { s.pbr = true; })},
	    {"one batch", with([](PackedShape &s) { s.batches = 1; })},
	    {"three batches, separate, positions only", with([](PackedShape &s) {
		     s.batches = 3;
		     s.sharedBuffers = false;
		     s.basis = false;
	     })},
	    {"seams without indices", with([](PackedShape &s) {
		     s.seams = true;
		     s.indices = false;
	     })},
	};
	// Odd-numbered models run with GPU skinning on, so each shape is posed ten times with it and
	// ten times without.
	const int perShape = 20;
	kaMaterial &plain = Drawn("models/skinned");
	kaMaterial &pbr = Drawn("models/skinned_pbr");
	// Set before the models are described, since the description writes the material's PBR flag
	// for the oracle.
	pbr.pbr.hasPBR = true;
	// Held for the whole test: the description says nothing of this cvar, so the oracle's flags
	// can match for one setting only.
	PackedSkinCvar deferred(r_useDeferredTangents, "1");

	std::mt19937 rng(19123);
	// Keeps model and entity alive from the description until the posing loop. Both sit behind
	// pointers, so their addresses stay fixed while the vector grows; the mesh points back at its
	// model.
	struct Built {
		std::unique_ptr<moRenderModelMD5R> model;
		std::unique_ptr<PackedEntity> ent;
		const char *shape;
		bool gpu;
		int mesh = 0;
	};
	std::vector<Built> models;
	const std::string figureName = "models/demo/figure_packed.md5r";
	// Copies the real figure from the source tree into the fake file system, so that InitFromFile
	// finds it under its game path.
	files.AddFile(figureName.c_str(),
	              ReadFileBytes(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/" + figureName), 1);
	ScopedTempDir dir("md5r-skin");
	const std::string description = dir.Path() + "/models.txt";
	{
		// The inner block closes the stream at its end, so the description is fully written before
		// the oracle opens it.
		std::ofstream out(description);
		// Nine significant digits carry a float through text and back unchanged, so the oracle
		// computes from the same inputs.
		out.precision(9);
		for (const ShapeCase &c : shapes) {
			for (int i = 0; i < perShape; i++) {
				Built b;
				const int numJoints = 2 + int(rng() % 7u);
				b.model = Make(rng, c.shape, c.shape.pbr ? &pbr : &plain, numJoints);
				b.ent.reset(new PackedEntity(numJoints));
				for (kaJointMat &m : b.ent->joints) {
					m = MD5RRandomJoint(rng);
				}
				b.ent->parms.skinScale = c.shape.skinScale;
				b.shape = c.name;
				b.gpu = (i % 2) == 1;
				PackedDescribe(out, *b.model, *b.ent, true, true);
				models.push_back(std::move(b));
			}
		}
		// The demo figure, each of its meshes with random joints.
		for (int i = 0; i < 8; i++) {
			Built b;
			b.model.reset(new moRenderModelMD5R);
			b.model->InitFromFile(figureName.c_str());
			ASSERT_FALSE(b.model->IsDefaultModel()) << Common().WarningLines() << Common().Output();
			ASSERT_FALSE(b.model->metadataOnly);
			ASSERT_EQ(b.model->meshes.Num(), 2);
			b.ent.reset(new PackedEntity(b.model->NumJoints()));
			for (kaJointMat &m : b.ent->joints) {
				m = MD5RRandomJoint(rng);
			}
			b.shape = "demo figure";
			// The two flags run through all four pairs: i = 0 to 3 gives mesh 0 without and with
			// the GPU contract, then mesh 1 without and with it; 4 to 7 repeat the pairs with
			// other joints.
			b.gpu = (i % 2) == 1;
			b.mesh = (i / 2) % 2;
			PackedDescribe(out, *b.model, *b.ent, true, true, b.mesh);
			models.push_back(std::move(b));
		}
	}
	// One run of the script answers for all models, rather than starting Python once per model.
	const CommandResult run = RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/models/md5r_skin.py",
	                                        {description});
	ASSERT_EQ(run.status, 0) << run.out;
	const std::vector<PackedExpected> expected = PackedParse(run.out);
	// Results are matched to models by position alone, so a missing or extra one has to stop the
	// test here.
	ASSERT_EQ(expected.size(), models.size());

	int direct = 0, viaTemplate = 0, mirroredTemplates = 0;
	for (size_t m = 0; m < models.size(); m++) {
		Built &b = models[m];
		const PackedExpected &want = expected[m];
		SCOPED_TRACE(std::string(b.shape) + " #" + std::to_string(m));
		PackedSkinCvar gpu(r_gpuSkinning, b.gpu ? "1" : "0");
		std::unique_ptr<kaRenderModel> instance(
		    b.model->InstantiateDynamicModel(&b.ent->parms, nullptr, nullptr, 0xFFFFFFBFu));
		ASSERT_NE(instance, nullptr);
		kaRenderModelStatic *snapshot = dynamic_cast<kaRenderModelStatic *>(instance.get());
		ASSERT_NE(snapshot, nullptr);
		EXPECT_STREQ(snapshot->Name(), "_MD5R_Snapshot_");
		if (want.path == "none") {
			EXPECT_EQ(snapshot->NumSurfaces(), 0);
			continue;
		}
		const moMD5RMesh &mesh = b.model->meshes[b.mesh];
		// Instantiation writes to the mesh which of the snapshot's surfaces it became; -1 means it
		// was not drawn.
		ASSERT_GE(mesh.surfaceIndex, 0);
		ASSERT_LT(mesh.surfaceIndex, snapshot->NumSurfaces());
		const modelSurface_s &surface = snapshot->surfaces[mesh.surfaceIndex];
		EXPECT_EQ(surface.id, mesh.surfaceId);
		EXPECT_EQ(surface.shader, mesh.material);
		const srfTriangles_s *tri = surface.geometry;
		ASSERT_NE(tri, nullptr);
		// A surface posed straight from the packed buffers refers back to its packed mesh; one
		// posed through the template has no such reference. The rest of the loop branches on this.
		const bool isDirect = tri->packedMeshRef != nullptr;
		EXPECT_EQ(isDirect, want.path == "direct");
		(isDirect ? direct : viaTemplate)++;
		if (!isDirect && tri->numMirroredVerts > 0) {
			mirroredTemplates++;
		}
		EXPECT_TRUE(tri->deformedCopy);
		EXPECT_FALSE(tri->facePlanesDerived);
		EXPECT_EQ(int(tri->smoothNormals), want.generateNormals);
		EXPECT_EQ(int(tri->tangentsDerived), want.tangents);

		// Palette entries: 3x4 joint matrices over the row (0, 0, 0, 1).
		if (!want.palette.empty()) {
			ASSERT_EQ(tri->numSkinToModelTransforms, int(want.palette.size()));
			ASSERT_NE(tri->skinToModelTransforms, nullptr);
			for (size_t p = 0; p < want.palette.size(); p++) {
				for (int k = 0; k < 16; k++) {
					ASSERT_TRUE(PackedNear(tri->skinToModelTransforms[p * 16 + size_t(k)], want.palette[p][size_t(k)]))
					    << "palette " << p << " float " << k;
				}
			}
		}

		// Twelve numbers a vertex mean the oracle posed a basis too; with three only the position
		// is compared.
		const bool withBasis = !want.verts.empty() && want.verts[0].size() == 12;
		const int wantVerts = int(want.verts.size());
		if (isDirect) {
			ASSERT_EQ(tri->numVerts, wantVerts);
		} else {
			ASSERT_NE(mesh.deformInfo, nullptr);
			ASSERT_EQ(tri->numVerts, mesh.deformInfo->numOutputVerts);
			ASSERT_EQ(mesh.deformInfo->numSourceVerts, wantVerts);
			// A pointer comparison: the posed surface uses the template's index array itself
			// rather than a copy.
			EXPECT_EQ(tri->indexes, mesh.deformInfo->indexes);
		}
		for (int v = 0; v < tri->numVerts; v++) {
			// Mirrored copies sit at the end and are held to the vertex they were made from. With
			// 10 vertices of which 2 are mirrored, vertex 8 looks up mirroredVerts[0] and vertex 9
			// mirroredVerts[1].
			const int source = v < wantVerts ? v : tri->mirroredVerts[v - (tri->numVerts - tri->numMirroredVerts)];
			const std::vector<double> &w = want.verts[size_t(source)];
			const kaDrawVert &dv = tri->verts[v];
			for (int k = 0; k < 3; k++) {
				ASSERT_TRUE(PackedNear(dv.xyz[k], w[size_t(k)])) << "vertex " << v << " axis " << k;
				if (withBasis) {
					ASSERT_TRUE(PackedNear(dv.normal[k], w[size_t(3 + k)])) << "normal " << v;
					ASSERT_TRUE(PackedNear(dv.tangents[0][k], w[size_t(6 + k)])) << "tangent " << v;
					ASSERT_TRUE(PackedNear(dv.tangents[1][k], w[size_t(9 + k)])) << "bitangent " << v;
				}
			}
			if (isDirect) {
				ASSERT_NE(tri->silTraceVerts, nullptr);
				// Exact equality, unlike the oracle comparison above, since the trace vertex has
				// to be the same posed position and not one computed a second way.
				EXPECT_EQ(tri->silTraceVerts[v].x, dv.xyz.x);
				EXPECT_EQ(tri->silTraceVerts[v].y, dv.xyz.y);
				EXPECT_EQ(tri->silTraceVerts[v].z, dv.xyz.z);
				EXPECT_EQ(tri->silTraceVerts[v].w, 1.0f);
			}
		}
		for (int k = 0; k < 3; k++) {
			EXPECT_TRUE(PackedNear(tri->bounds[0][k], want.bounds[size_t(k)]));
			EXPECT_TRUE(PackedNear(tri->bounds[1][k], want.bounds[size_t(3 + k)]));
			// The oracle describes a single mesh, so its bounds are those of the whole snapshot
			// only for a one-mesh model. For the figure the snapshot's bounds must merely contain
			// this mesh's.
			if (b.model->meshes.Num() == 1) {
				EXPECT_TRUE(PackedNear(snapshot->bounds[0][k], want.bounds[size_t(k)]));
				EXPECT_TRUE(PackedNear(snapshot->bounds[1][k], want.bounds[size_t(3 + k)]));
			} else {
				EXPECT_LE(snapshot->bounds[0][k], tri->bounds[0][k]);
				EXPECT_GE(snapshot->bounds[1][k], tri->bounds[1][k]);
			}
		}

		// The contract attaches exactly when the side data is usable and the counts agree.
		const int sideCount = mesh.gpuSkinningVertexCount == tri->numVerts ? mesh.gpuSkinningVertexCount
		                                                                   : mesh.gpuSkinningVerts.Num();
		const bool countsAgree =
		    sideCount == tri->numVerts && tri->numSkinToModelTransforms >= mesh.gpuSkinningPaletteSize;
		const bool attached = tri->numGpuSkinVerts > 0 && tri->gpuSkinVerts != nullptr;
		// The branches follow the order of refusal: a skin scale is reported even with GPU
		// skinning off, and the cvar is reported before a fault in the mesh's own side data.
		if (b.ent->parms.skinScale != 0.0f) {
			EXPECT_FALSE(attached);
			EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_SKIN_SCALE);
		} else if (!b.gpu) {
			EXPECT_FALSE(attached);
			EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_DISABLED);
		} else if (mesh.gpuSkinningFallback != GPU_SKINNING_FALLBACK_NONE) {
			EXPECT_FALSE(attached);
			EXPECT_EQ(int(tri->gpuSkinFallbackReason), mesh.gpuSkinningFallback);
		} else {
			EXPECT_EQ(attached, countsAgree) << "reason " << int(tri->gpuSkinFallbackReason);
			if (attached) {
				EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_NONE);
			}
		}
	}
	// Both paths were exercised.
	EXPECT_GT(direct, 0);
	EXPECT_GT(viaTemplate, 0);
	// Random texture coordinates mirror somewhere, so templates with mirrored copies were posed.
	EXPECT_GT(mirroredTemplates, 0);
}

// The direct path's vertices are the scalar formulas' to the bit: every corner's draw vertex at the
// position R_MD5R_SkinVertexPosition (or, with the full basis, R_MD5R_SkinVertexBasis) gives its
// trace vertex, and with the full basis the rest of each vertex as the basis formula writes it over
// the vertex's own copy; for weights of every layout, zeros of both signs and a vertex with none.
TEST_F(MD5RSkinTest, DirectVerticesAreTheScalarFormulasBitForBit) {
	kaMaterial &plain = Drawn("models/skinned_bits");
	const auto with = [](std::function<void(PackedShape &)> change) {
		PackedShape s;
		change(s);
		return s;
	};
	const PackedShape shapes[] = {
	    PackedShape(),
	    with([](PackedShape &s) { s.weights = false; }),
	    with([](PackedShape &s) { s.storedWeights = 1; }),
	    with([](PackedShape &s) {
		    s.storedWeights = 4;
		    s.implicitWeight = false;
	    }),
	    with([](PackedShape &s) { s.lists = false; }),
	    with([](PackedShape &s) { s.shuffledCorners = true; }),
	    // Positions only: the trace vertices are not the draw vertices, or there is no basis.
	    with([](PackedShape &s) { s.seams = true; }),
	    with([](PackedShape &s) { s.sharedBuffers = false; }),
	    with([](PackedShape &s) { s.basis = false; }),
	    with([](PackedShape &s) {
		    s.basis = false;
		    s.indices = false;
	    }),
	    with([](PackedShape &s) {
		    s.basis = false;
		    s.weights = false;
	    }),
	};
	std::mt19937 rng(5521);
	int corners = 0, bases = 0;
	for (const PackedShape &shape : shapes) {
		// The cases where one vertex serves both drawing and tracing and its whole basis can be
		// posed. Missing weights don't rule it out, and neither do shuffled corners, which stay
		// within one buffer.
		const bool fullBasis = shape.basis && shape.indices && shape.sharedBuffers && !shape.seams;
		for (int i = 0; i < 8; i++) {
			const int numJoints = 2 + int(rng() % 7u);
			std::unique_ptr<moRenderModelMD5R> model = Make(rng, shape, &plain, numJoints);
			const moMD5RMesh &mesh = model->meshes[0];
			// Not const, as the weights are edited below. In one-buffer shapes this is the draw
			// buffer as well, so the edits reach both kinds of vertex.
			moMD5RVertexBufferDesc &trace = model->vertexBuffers[mesh.silTraceVertexBuffer];
			if (shape.weights) {
				// Three hard layouts: no weight at all, a negative zero beside a negative weight,
				// and a negative last weight. The indices exist in each shape: even with seams,
				// two batches have at least two trace vertices each.
				trace.blendWeights[0] = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
				trace.blendWeights[1] = kaVec4(-0.0f, 0.5f, -0.25f, 0.75f);
				trace.blendWeights[2] = kaVec4(0.5f, 0.25f, 0.5f, -0.25f);
			}
			PackedEntity ent(numJoints);
			for (kaJointMat &m : ent.joints) {
				m = MD5RRandomJoint(rng);
			}
			std::unique_ptr<kaRenderModel> instance(
			    model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr, 0xFFFFFFBFu));
			ASSERT_NE(instance, nullptr);
			ASSERT_EQ(instance->NumSurfaces(), 1);
			const srfTriangles_s *tri = instance->Surface(0)->geometry;
			// Everything below compares the direct path, so a model that fell back to the template
			// has to stop the test.
			ASSERT_NE(tri->packedMeshRef, nullptr);
			std::vector<kaJointMat> skin(static_cast<size_t>(numJoints));
			// The combined matrices are made with the same SIMD routine and the same argument
			// order as entity joint times skin-space matrix. A different way of multiplying could
			// round differently and break a comparison by bits.
			SIMDProcessor->MultiplyJoints(skin.data(), ent.joints.data(), model->skinSpaceToLocalMats.Ptr(), numJoints);
			const moMD5RVertexBufferDesc &draw = model->vertexBuffers[mesh.drawVertexBuffer];
			const kaList<int> &silIndexes = model->indexBuffers[mesh.silTraceIndexBuffer].indices;
			const kaList<int> &drawIndexes = model->indexBuffers[mesh.drawIndexBuffer].indices;
			// The posed surface holds the batches one after another, so base is the sum of the
			// draw vertices before this batch.
			int base = 0;
			for (const moMD5RPrimBatch &batch : mesh.primBatches) {
				const moMD5RGeometrySpec &sg = batch.silTraceGeometry, &dg = batch.drawGeometry;
				for (int c = 0; c < 3 * dg.numPrimitives; c++) {
					// The trace index is relative to the batch and needs firstVertex added; the
					// draw index is absolute and needs it taken off before base is added. With
					// firstVertex and base both 5, draw index 7 is output vertex 7.
					const int s = sg.firstVertex + silIndexes[sg.firstIndex + c];
					const int e = base + drawIndexes[dg.firstIndex + c] - dg.firstVertex;
					kaDrawVert want;
					want.Clear();
					if (fullBasis) {
						ASSERT_TRUE(R_MD5R_SkinVertexBasis(trace, s, batch, skin.data(), numJoints, want));
					} else {
						ASSERT_TRUE(R_MD5R_SkinVertexPosition(trace, s, batch, skin.data(), numJoints, 0.0f, want.xyz));
					}
					// Compares bytes because == would let 0 and -0 pass as equal.
					EXPECT_EQ(std::memcmp(&tri->verts[e].xyz, &want.xyz, sizeof(kaVec3)), 0) << "corner " << c;
					corners++;
				}
				if (fullBasis) {
					// The expected vertex starts as a copy of the draw vertex, so what the basis
					// formula leaves alone, such as texture coordinates, has to match as well.
					std::vector<kaDrawVert> want(size_t(dg.numVertices));
					ASSERT_TRUE(R_MD5R_CopyDrawVertices(draw, dg, want.data()));
					for (int k = 0; k < dg.numVertices; k++) {
						ASSERT_TRUE(R_MD5R_SkinVertexBasis(draw, dg.firstVertex + k, batch, skin.data(), numJoints,
						                                   want[size_t(k)]));
						// The comparison starts at color and leaves out what lies before it. The
						// position was checked corner by corner above, because with shuffled
						// corners it comes from the trace vertex and not from the vertex's own
						// blend data.
						const size_t from = offsetof(kaDrawVert, color);
						EXPECT_EQ(std::memcmp(reinterpret_cast<const char *>(&tri->verts[base + k]) + from,
						                      reinterpret_cast<const char *>(&want[size_t(k)]) + from,
						                      sizeof(kaDrawVert) - from),
						          0)
						    << "vertex " << base + k;
						bases++;
					}
				}
				base += dg.numVertices;
			}
		}
	}
	// Minimum counts, so that the loops can't pass by having compared next to nothing.
	EXPECT_GT(corners, 500);
	EXPECT_GT(bases, 200);
}

// ---- Edge cases ----

struct EdgeWorld {
	// A model and the entity that poses it, owned together so that both live through the call and
	// through later reads of the result.
	std::unique_ptr<moRenderModelMD5R> model;
	std::unique_ptr<PackedEntity> ent;
};

TEST_F(MD5RSkinTest, WeightRules) {
	// One vertex, one batch of four slots mapped to joints 0..3, each joint a translation by its
	// index along x, so a skinned x tells the weights apart.
	auto buffer = [](int storedWeights, int transforms, kaVec4 weights, unsigned indices, bool withIndices) {
		moMD5RVertexFormatDesc format;
		format.hasPosition = true;
		format.hasBlendIndex = withIndices;
		format.hasBlendWeight = true;
		format.numBlendWeights = storedWeights;
		format.numBlendTransforms = transforms;
		moMD5RVertexBufferDesc vb;
		R_MD5R_InitVertexBufferDesc(vb, format, 1);
		// At the origin a joint's rotation adds nothing, so the posed x is just the sum of weight
		// times joint translation.
		vb.positions[0] = kaVec4(0, 0, 0, 1);
		vb.blendWeights[0] = weights;
		if (withIndices) {
			vb.blendIndices[0] = indices;
		}
		return vb;
	};
	std::vector<kaJointMat> joints(4, PackedIdentity());
	for (int j = 0; j < 4; j++) {
		// Powers of two, so a weight that lands on the wrong joint shows in the sum: 0.5 on joints
		// 0 and 3 gives 4.5, on joints 1 and 2 it gives 3.
		joints[size_t(j)](0, 3) = float(1 << j); // 1, 2, 4, 8
	}
	moMD5RPrimBatch batch;
	batch.numTransforms = 4;
	// No slots declared and no list: the table expects slot 0 to be accepted still, as joint 0,
	// and slot 1 to be refused.
	moMD5RPrimBatch single;
	single.numTransforms = 0;
	moMD5RPrimBatch listed;
	// Two slots: slot 0 is joint 3, whose x is 8, and slot 1 is an entry that names no joint.
	listed.numTransforms = 2;
	listed.transforms.Append(3);
	listed.transforms.Append(-1);
	const unsigned slots0123 = 0x03020100u;
	struct Case {
		const char *name;
		moMD5RVertexBufferDesc vb;
		const moMD5RPrimBatch *batch;
		bool ok;
		float x;
	};
	// Traced sums: weights 0.7, 0.2, 0.2, -0.1 give 0.7 + 0.4 + 0.8 - 0.8 = 1.1. Weights -0.2,
	// 0.5, 0, 0.7 give 0.2 + 1.0 + 5.6 = 6.8. In 0x00000400 byte 1 is 4, one past the last of four
	// slots, which matters only if influence 1 has a weight.
	const Case cases[] = {
	    {"implicit fourth weight keeps its sign", buffer(3, 4, kaVec4(0.7f, 0.2f, 0.2f, -0.1f), slots0123, true),
	     &batch, true, 0.7f * 1 + 0.2f * 2 + 0.2f * 4 - 0.1f * 8},
	    {"stored weights count by magnitude", buffer(3, 4, kaVec4(-0.2f, 0.5f, 0.0f, 0.7f), slots0123, true), &batch,
	     true, 0.2f * 1 + 0.5f * 2 + 0.7f * 8},
	    {"without an implicit slot every weight by magnitude", buffer(4, 4, kaVec4(0.5f, 0, 0, -0.5f), slots0123, true),
	     &batch, true, 0.5f * 1 + 0.5f * 8},
	    {"all weights zero follow influence 0 unweighted", buffer(3, 4, kaVec4(0, 0, 0, 0), 0x00000002u, true), &batch,
	     true, 4.0f},
	    {"no blend indices: the first slot", buffer(3, 4, kaVec4(0.5f, 0.25f, 0.25f, 0.0f), 0, false), &listed, true,
	     8.0f},
	    {"slot byte equal to numTransforms fails", buffer(3, 4, kaVec4(0.5f, 0.5f, 0, 0), 0x00000400u, true), &batch,
	     false, 0.0f},
	    {"zero-weight bad slot is skipped", buffer(3, 4, kaVec4(1.0f, 0, 0, 0), 0x00000400u, true), &batch, true, 1.0f},
	    {"numTransforms 0 accepts slot 0", buffer(3, 4, kaVec4(1.0f, 0, 0, 0), 0, true), &single, true, 1.0f},
	    {"numTransforms 0 refuses slot 1", buffer(3, 4, kaVec4(1.0f, 0, 0, 0), 1, true), &single, false, 0.0f},
	    {"negative transform entry fails", buffer(3, 4, kaVec4(1.0f, 0, 0, 0), 1, true), &listed, false, 0.0f},
	    {"slot past the transform list fails", buffer(3, 4, kaVec4(1.0f, 0, 0, 0), 3, true), &listed, false, 0.0f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		kaVec3 out;
		EXPECT_EQ(R_MD5R_SkinVertexPosition(c.vb, 0, *c.batch, joints.data(), 4, 0.0f, out), c.ok);
		if (c.ok) {
			EXPECT_NEAR(out.x, c.x, 1e-5);
		}
	}
	// A joint past the matrices given, a vertex out of range, no joints.
	moMD5RVertexBufferDesc vb = buffer(3, 4, kaVec4(1, 0, 0, 0), 0x00000003u, true);
	kaVec3 out;
	// The vertex uses joint 3, which exists with four matrices but not with three: the count
	// passed in is the limit, whatever the batch allows.
	EXPECT_FALSE(R_MD5R_SkinVertexPosition(vb, 0, batch, joints.data(), 3, 0.0f, out));
	EXPECT_FALSE(R_MD5R_SkinVertexPosition(vb, 1, batch, joints.data(), 4, 0.0f, out));
	EXPECT_FALSE(R_MD5R_SkinVertexPosition(vb, -1, batch, joints.data(), 4, 0.0f, out));
	EXPECT_FALSE(R_MD5R_SkinVertexPosition(vb, 0, batch, nullptr, 4, 0.0f, out));
	kaDrawVert dv;
	EXPECT_FALSE(R_MD5R_SkinVertexBasis(vb, 0, batch, joints.data(), 4, dv)) << "basis needs normals and tangents";
	// Scale after blending: 0 means none; the stored fourth component multiplies the translation.
	vb.blendIndices[0] = 0x00000001u;
	vb.positions[0] = kaVec4(1, 1, 1, 0.5f);
	ASSERT_TRUE(R_MD5R_SkinVertexPosition(vb, 0, batch, joints.data(), 4, 2.0f, out));
	EXPECT_NEAR(out.x, 2.0f * (1.0f + 0.5f * 2.0f), 1e-5);
	EXPECT_NEAR(out.y, 2.0f, 1e-5);
}

// Adds public helpers for the case table. Its lambdas reach the fixture through a reference of
// this type, through which the protected members of the fixture can't be called from the test's
// own class.
class MD5RSkinEdgeTest : public MD5RSkinTest {
public:
	FakeCommon &Out() { return Common(); }
	// A one-batch model of one mesh posed with identity joints, so its positions are its buffer's.
	EdgeWorld World(const kaMaterial *material, PackedShape shape = PackedShape()) {
		// The same seed each time, so each world of a given shape has the same geometry.
		std::mt19937 rng(7);
		EdgeWorld w;
		w.model = Make(rng, shape, material, 3);
		w.ent.reset(new PackedEntity(3));
		// Emptied after Make has built the template. With no such matrices the entity's joints are
		// used as they are, so identity joints leave vertices at their buffer positions.
		w.model->skinSpaceToLocalMats.Clear();
		return w;
	}
	// Ownership follows the model's call: a cached instance passed in comes back as the result or
	// is deleted, so the caller must go on with the returned pointer. Null comes back as null.
	kaRenderModelStatic *Instantiate(EdgeWorld &w, kaRenderModel *cached = nullptr, const viewDef_s *view = nullptr) {
		kaRenderModel *got = w.model->InstantiateDynamicModel(&w.ent->parms, view, cached, 0xFFFFFFBFu);
		return dynamic_cast<kaRenderModelStatic *>(got);
	}
};

TEST_F(MD5RSkinEdgeTest, InstantiationEdgeCases) {
	kaMaterial &plain = Drawn("models/edge");
	kaMaterial &twoSided = Drawn("models/edge_two_sided");
	// Set before any world is made from this material; it is what makes a mesh produce a second,
	// reversed surface.
	twoSided.shouldCreateBackSides = true;

	struct Case {
		const char *name;
		std::function<void(MD5RSkinEdgeTest &)> run;
	};
	const Case cases[] = {
	    {"skin scale 2 doubles positions about the origin, template path, reason 10",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&plain);
		     PackedSkinCvar gpu(r_gpuSkinning, "1");
		     // The scale alone moves the mesh off the direct path: the same world without it keeps
		     // a packedMeshRef.
		     w.ent->parms.skinScale = 2.0f;
		     std::unique_ptr<kaRenderModelStatic> inst(t.Instantiate(w));
		     ASSERT_NE(inst, nullptr);
		     ASSERT_EQ(inst->NumSurfaces(), 1);
		     const srfTriangles_s *tri = inst->surfaces[0].geometry;
		     EXPECT_EQ(tri->packedMeshRef, nullptr);
		     EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_SKIN_SCALE);
		     const moMD5RVertexBufferDesc &vb = w.model->vertexBuffers[0];
		     // Stops at the source vertices, since mirrored copies behind them have no position of
		     // their own in the buffer. The stored fourth component plays no part, as identity
		     // joints have no translation for it to multiply.
		     for (int v = 0; v < w.model->meshes[0].deformInfo->numSourceVerts; v++) {
			     const kaVec4 &p = vb.positions[v];
			     EXPECT_NEAR(tri->verts[v].xyz.x, 2.0f * p.x, 1e-4);
			     EXPECT_NEAR(tri->verts[v].xyz.y, 2.0f * p.y, 1e-4);
		     }
	     }},
	    {"r_showSkel 2 gives an instance without surfaces",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&plain);
		     PackedSkinCvar skel(r_showSkel, "2");
		     std::unique_ptr<kaRenderModelStatic> inst(t.Instantiate(w));
		     ASSERT_NE(inst, nullptr);
		     EXPECT_EQ(inst->NumSurfaces(), 0);
		     EXPECT_STREQ(inst->Name(), "_MD5R_Snapshot_");
	     }},
	    {"r_useCachedDynamicModels 0 starts from a new instance",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&plain);
		     PackedSkinCvar cached(r_useCachedDynamicModels, "0");
		     bool deleted = false;
		     // The cached instance is handed over for good. The call deletes it and returns
		     // another, which this case then has to delete.
		     kaRenderModelStatic *inst = t.Instantiate(w, new WatchedPackedInstance(&deleted));
		     EXPECT_TRUE(deleted);
		     ASSERT_NE(inst, nullptr);
		     EXPECT_EQ(inst->NumSurfaces(), 1);
		     delete inst;
	     }},
	    {"a cached instance is reused",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&plain);
		     bool deleted = false;
		     WatchedPackedInstance *cached = new WatchedPackedInstance(&deleted);
		     kaRenderModelStatic *inst = t.Instantiate(w, cached);
		     EXPECT_EQ(inst, cached);
		     EXPECT_FALSE(deleted);
		     // The address is kept to show that a second call with unchanged counts poses into the
		     // same geometry instead of allocating anew.
		     const srfTriangles_s *first = inst->surfaces[0].geometry;
		     EXPECT_EQ(t.Instantiate(w, inst), inst);
		     EXPECT_EQ(inst->surfaces[0].geometry, first) << "geometry of the same counts is kept";
		     delete inst;
	     }},
	    {"beyond the last level only meshes without a level draw",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&plain);
		     // A second mesh at level 0 beside the first, which has none.
		     moMD5RMesh lodded = w.model->meshes[0];
		     // The copied mesh still refers to mesh 0's deform info. Dropping the reference and
		     // the template vertices lets mesh 1 build its own, so the two don't share one.
		     lodded.deformInfo = nullptr;
		     lodded.templateVerts.Clear();
		     lodded.surfaceId = 1;
		     lodded.levelOfDetail = 0;
		     w.model->meshes.Append(lodded);
		     // Order matters: append, then rebuild the levels, then build the template on the
		     // list's own element, as lodded was only copied in.
		     w.model->BuildLevelsOfDetail();
		     ASSERT_TRUE(w.model->BuildDynamicMeshTemplate(w.model->meshes[1]));
		     ASSERT_EQ(w.model->levelsOfDetail.Num(), 1);
		     viewDef_s view;
		     std::memset(static_cast<void *>(&view), 0, sizeof(view));
		     // The entity stands at the origin, so the view's distance is 50 here and 150 below.
		     // The end of level 0's range lies between the two.
		     view.request.origin = kaVec3(50.0f, 0.0f, 0.0f);
		     std::unique_ptr<kaRenderModelStatic> inst(t.Instantiate(w, nullptr, &view));
		     EXPECT_EQ(inst->NumSurfaces(), 2) << "inside level 0's range";
		     view.request.origin = kaVec3(150.0f, 0.0f, 0.0f);
		     // release() gives up ownership before the call, since the cached instance may be
		     // replaced; the result is deleted at the end of the case.
		     kaRenderModelStatic *again = t.Instantiate(w, inst.release(), &view);
		     ASSERT_EQ(again->NumSurfaces(), 1);
		     EXPECT_EQ(again->surfaces[0].id, 0);
		     EXPECT_EQ(w.model->meshes[1].surfaceIndex, -1);
		     delete again;
	     }},
	    {"generated back sides: id + 1000, (b, a, c), negated normals",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&twoSided);
		     std::unique_ptr<kaRenderModelStatic> inst(t.Instantiate(w));
		     ASSERT_EQ(inst->NumSurfaces(), 2);
		     int backIndex = -1;
		     ASSERT_TRUE(inst->FindSurfaceWithId(1000, backIndex));
		     const srfTriangles_s *front = inst->surfaces[0].geometry;
		     const srfTriangles_s *back = inst->surfaces[backIndex].geometry;
		     EXPECT_EQ(inst->surfaces[backIndex].shader, &twoSided);
		     ASSERT_EQ(back->numIndexes, front->numIndexes);
		     ASSERT_EQ(back->numVerts, front->numVerts);
		     // Swapping the first two corners reverses the winding: (0, 1, 2) becomes (1, 0, 2).
		     // The third corner stays, so triangles keep their order and can be compared one to
		     // one.
		     for (int i = 0; i + 2 < front->numIndexes; i += 3) {
			     EXPECT_EQ(back->indexes[i], front->indexes[i + 1]);
			     EXPECT_EQ(back->indexes[i + 1], front->indexes[i]);
			     EXPECT_EQ(back->indexes[i + 2], front->indexes[i + 2]);
		     }
		     for (int v = 0; v < front->numVerts; v++) {
			     EXPECT_EQ(back->verts[v].normal, -front->verts[v].normal);
			     EXPECT_EQ(back->verts[v].xyz, front->verts[v].xyz);
		     }
		     // The back side is built from the already posed front surface, and it gets no GPU
		     // contract of its own.
		     EXPECT_FALSE(back->deformedCopy);
		     EXPECT_EQ(back->smoothNormals, front->smoothNormals);
		     EXPECT_EQ(back->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_UNSUPPORTED_PASS);
	     }},
	    {"suppress-mask bit 3 removes surface 3 and its back side, unless r_skipSuppress",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&twoSided);
		     w.model->meshes[0].surfaceId = 3;
		     std::unique_ptr<kaRenderModelStatic> inst(t.Instantiate(w));
		     EXPECT_EQ(inst->NumSurfaces(), 2);
		     // The bit number is the surface id, so bit 3 hides surface 3. Its back side has id
		     // 1003 and goes with it, though no bit of the mask stands for 1003.
		     w.ent->parms.hiddenSurfaceMask = 1 << 3;
		     // The unique_ptr keeps ownership while the raw pointer is passed as the cache. This
		     // works because the same instance comes back, which the comparison confirms.
		     EXPECT_EQ(t.Instantiate(w, inst.get()), inst.get());
		     EXPECT_EQ(inst->NumSurfaces(), 0);
		     EXPECT_EQ(w.model->meshes[0].surfaceIndex, -1);
		     PackedSkinCvar skip(r_skipSuppress, "1");
		     t.Instantiate(w, inst.get());
		     ASSERT_EQ(inst->NumSurfaces(), 2);
		     int index = -1;
		     EXPECT_TRUE(inst->FindSurfaceWithId(3, index));
		     EXPECT_TRUE(inst->FindSurfaceWithId(1003, index));
	     }},
	    {"null joints print, delete the cached instance and give null",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&plain);
		     // The joint count still matches, so the refusal is for the null pointer alone.
		     w.ent->parms.jointMats = nullptr;
		     bool deleted = false;
		     EXPECT_EQ(t.Instantiate(w, new WatchedPackedInstance(&deleted)), nullptr);
		     EXPECT_TRUE(deleted);
		     EXPECT_NE(t.Out().Output().find("moRenderModelMD5R::InstantiateDynamicModel: NULL joints on "
		                                        "renderEntity for 'models/generated.md5r'\n"),
		               std::string::npos);
		     EXPECT_EQ(w.model->InstantiateDynamicModel(nullptr, nullptr, nullptr, 0xFFFFFFBFu), nullptr);
	     }},
	    {"a joint count mismatch prints, deletes the cached instance and gives null",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&plain);
		     w.ent->parms.jointCount = 2;
		     bool deleted = false;
		     EXPECT_EQ(t.Instantiate(w, new WatchedPackedInstance(&deleted)), nullptr);
		     EXPECT_TRUE(deleted);
		     EXPECT_NE(t.Out().Output().find("moRenderModelMD5R::InstantiateDynamicModel: renderEntity has "
		                                        "different number of joints than model for 'models/generated.md5r'\n"),
		               std::string::npos);
		     // The message is ordinary output and not a warning, so the warning list stays empty.
		     EXPECT_TRUE(t.Out().warnings.empty());
	     }},
	    {"a jointless model is its own instance",
	     [&](MD5RSkinEdgeTest &t) {
		     moRenderModelMD5R empty;
		     empty.InitEmpty("models/static.md5r");
		     PackedEntity ent(0);
		     // With no joints there is nothing to pose and the model returns itself. The result is
		     // a local object here, so unlike other results it must not be deleted.
		     EXPECT_EQ(empty.InstantiateDynamicModel(&ent.parms, nullptr, nullptr, 0xFFFFFFBFu), &empty);
		     (void)t;
	     }},
	    {"a draw vertex no corner names is posed with the others",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&plain);
		     moMD5RMesh &mesh = w.model->meshes[0];
		     const moMD5RPrimBatch &batch = mesh.primBatches[0];
		     // In a fan the last vertex belongs to the final triangle only. Replacing it there by
		     // its neighbour in both index lists leaves it in the buffer with no corner naming it,
		     // and makes that triangle degenerate.
		     const int last = batch.drawGeometry.numVertices - 1;
		     kaList<int> &draw = w.model->indexBuffers[mesh.drawIndexBuffer].indices;
		     kaList<int> &sil = w.model->indexBuffers[mesh.silTraceIndexBuffer].indices;
		     for (int c = 0; c < 3 * batch.drawGeometry.numPrimitives; c++) {
			     if (sil[batch.silTraceGeometry.firstIndex + c] == last) {
				     sil[batch.silTraceGeometry.firstIndex + c] = last - 1;
				     draw[batch.drawGeometry.firstIndex + c] = batch.drawGeometry.firstVertex + last - 1;
			     }
		     }
		     // Every joint lifts by 100; the buffer's positions are within 10 of the origin.
		     for (kaJointMat &m : w.ent->joints) {
			     m.SetTranslation(kaVec3(0.0f, 0.0f, 100.0f));
		     }
		     std::unique_ptr<kaRenderModelStatic> inst(t.Instantiate(w));
		     ASSERT_NE(inst, nullptr);
		     ASSERT_EQ(inst->NumSurfaces(), 1);
		     const srfTriangles_s *tri = inst->surfaces[0].geometry;
		     ASSERT_NE(tri->packedMeshRef, nullptr);
		     const kaVec4 &p = w.model->vertexBuffers[0].positions[batch.drawGeometry.firstVertex + last];
		     const kaVec3 &got = tri->verts[last].xyz;
		     EXPECT_NEAR(got.x, p.x, 1e-3);
		     EXPECT_NEAR(got.y, p.y, 1e-3);
		     // The full 100 is added because the stored fourth component is taken as 1; with 0.75
		     // the lift would be 75. The line therefore depends on the fixed seed in World.
		     EXPECT_NEAR(got.z, p.z + 100.0f, 1e-3);
		     EXPECT_EQ(tri->silTraceVerts[last].z, got.z);
		     // Posed heights are near 100, and one vertex left at its buffer height, between -10
		     // and 10, would pull the lower bound well under 50.
		     EXPECT_GT(tri->bounds[0].z, 50.0f) << "the bounds hold no unposed vertex";
	     }},
	    {"a bad palette slot abandons the direct path and fails the template: no surface",
	     [&](MD5RSkinEdgeTest &t) {
		     EdgeWorld w = t.World(&plain);
		     std::unique_ptr<kaRenderModelStatic> inst(t.Instantiate(w));
		     ASSERT_EQ(inst->NumSurfaces(), 1);
		     // Changed after a first successful call, so the instance has a surface that the
		     // second call must remove. The model has three joints, and 99 names none.
		     w.model->meshes[0].primBatches[0].transforms[0] = 99;
		     EXPECT_EQ(t.Instantiate(w, inst.get()), inst.get());
		     EXPECT_EQ(inst->NumSurfaces(), 0);
		     EXPECT_EQ(w.model->meshes[0].surfaceIndex, -1);
		     // Said once, naming the model and the mesh, however many frames instantiate it.
		     EXPECT_EQ(t.Instantiate(w, inst.get()), inst.get());
		     ASSERT_EQ(t.Out().warnings.size(), 1u) << t.Out().WarningLines();
		     const std::string &warning = t.Out().warnings[0];
		     EXPECT_NE(warning.find("mesh 0 ("), std::string::npos) << warning;
		     EXPECT_NE(warning.find("of model 'models/generated.md5r'"), std::string::npos) << warning;
	     }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Output and warnings gather across calls, and some cases check that there are none or
		// exactly one, so each case starts from an empty log.
		Common().Clear();
		c.run(*this);
	}
}

TEST_F(MD5RSkinEdgeTest, PurgedModelWarnsAndReloads) {
	// A model that reloads into a jointed one, as LoadModel of a file would.
	class ReloadingModel : public moRenderModelMD5R {
	public:
		void LoadModel() override {
			loads++;
			purged = false;
			// Joints make the reloaded model one that needs posing. Without them the call would
			// return the model itself, and the last check tells these two outcomes apart.
			joints.SetNum(1);
		}
		void MarkPurged() { purged = true; }
		int loads = 0;
	};
	ReloadingModel model;
	model.InitEmpty("models/purged.md5r");
	model.MarkPurged();
	Common().developer = true;
	// One joint, to match what LoadModel sets up; the model has none yet at this point.
	PackedEntity ent(1);
	kaRenderModel *got = model.InstantiateDynamicModel(&ent.parms, nullptr, nullptr, 0xFFFFFFBFu);
	EXPECT_EQ(model.loads, 1);
	EXPECT_TRUE(Common().Warned("model models/purged.md5r instantiated while purged")) << Common().WarningLines();
	ASSERT_NE(got, nullptr);
	EXPECT_NE(got, &model) << "reloaded with joints, it is instantiated";
	delete got;
}

TEST_F(MD5RSkinTest, PackedChecksRefuseRangesPastTheirBuffers) {
	std::mt19937 rng(3);
	kaMaterial &plain = Drawn("models/checks");
	std::unique_ptr<moRenderModelMD5R> model = Make(rng, PackedShape(), &plain, 3);
	const moMD5RMesh &good = model->meshes[0];
	// The unchanged mesh has to pass first. Otherwise the refusals below could come from something
	// other than the change each row makes.
	ASSERT_TRUE(R_MD5R_CanUsePackedDynamicSurface(good, model->vertexBuffers, model->indexBuffers));
	struct Case {
		const char *name;
		std::function<void(moMD5RMesh &)> change;
	};
	const Case cases[] = {
	    {"no batches", [](moMD5RMesh &m) { m.primBatches.Clear(); }},
	    {"draw buffer missing", [](moMD5RMesh &m) { m.drawVertexBuffer = 5; }},
	    {"trace index buffer negative", [](moMD5RMesh &m) { m.silTraceIndexBuffer = -1; }},
	    {"vertex range past the buffer", [](moMD5RMesh &m) { m.primBatches[0].drawGeometry.numVertices += 100; }},
	    {"index range past the buffer", [](moMD5RMesh &m) { m.primBatches[0].silTraceGeometry.firstIndex = 1 << 30; }},
	    {"negative first vertex", [](moMD5RMesh &m) { m.primBatches[0].silTraceGeometry.firstVertex = -1; }},
	    {"primitive counts differ", [](moMD5RMesh &m) { m.primBatches[0].silTraceGeometry.numPrimitives--; }},
	    {"sums disagree with the counts", [](moMD5RMesh &m) { m.numDrawVerts++; }},
	    {"no trace geometry", [](moMD5RMesh &m) { m.primBatches[0].hasSilTraceGeometry = false; }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Each row works on its own copy, so changes don't add up from row to row.
		moMD5RMesh mesh = good;
		c.change(mesh);
		EXPECT_FALSE(R_MD5R_CanUsePackedDynamicSurface(mesh, model->vertexBuffers, model->indexBuffers));
	}
}

TEST_F(MD5RSkinTest, SideDataReasons) {
	std::mt19937 rng(11);
	kaMaterial &plain = Drawn("models/side");
	struct Case {
		const char *name;
		std::function<void(moMD5RMesh &)> change;
		gpuSkinningFallbackReason_t reason;
	};
	const Case cases[] = {
	    {"usable", [](moMD5RMesh &) {}, GPU_SKINNING_FALLBACK_NONE},
	    {"no deform info", [](moMD5RMesh &m) { m.templateVerts.Clear(); }, GPU_SKINNING_FALLBACK_MISSING_BIND_POSE},
	    {"palette too large", [](moMD5RMesh &m) { m.primBatches[0].numTransforms = 70000; },
	     GPU_SKINNING_FALLBACK_JOINT_COUNT},
	    {"slot past the palette", [](moMD5RMesh &m) { m.primBatches[0].numTransforms = 1; },
	     GPU_SKINNING_FALLBACK_JOINT_INDEX},
	    {"draw vertices past the template", [](moMD5RMesh &m) { m.primBatches[0].drawGeometry.numVertices += 1; },
	     GPU_SKINNING_FALLBACK_VERTEX_COUNT},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		PackedShape shape;
		// One batch, so that its slot count alone decides the palette size the rows below test.
		shape.batches = 1;
		std::unique_ptr<moRenderModelMD5R> model = Make(rng, shape, &plain, 4);
		moMD5RMesh &mesh = model->meshes[0];
		// Every vertex reaches slot 1 with a weight, so one slot is too few.
		for (unsigned &word : model->vertexBuffers[0].blendIndices) {
			// All four influences point to slot 1, so any weight at all reaches it.
			word = 0x01010101u;
		}
		// The generated batch may have a single slot, which would already fail with slot 1. It is
		// widened to two, and the list is cleared because it has one entry and would be too short.
		if (mesh.primBatches[0].numTransforms < 2) {
			mesh.primBatches[0].numTransforms = 2;
			mesh.primBatches[0].transforms.Clear();
		}
		// The row's change goes in after the batch was put right and before the side data is built
		// again, so the reason recorded belongs to that change.
		c.change(mesh);
		model->BuildGpuSkinningSidecar(mesh);
		EXPECT_EQ(mesh.gpuSkinningFallback, int(c.reason));
		if (c.reason == GPU_SKINNING_FALLBACK_NONE) {
			EXPECT_EQ(mesh.gpuSkinningVerts.Num(), mesh.deformInfo->numOutputVerts);
			EXPECT_EQ(mesh.gpuSkinningVertices.Num(), mesh.deformInfo->numOutputVerts);
			EXPECT_EQ(mesh.gpuSkinningVertexCount, mesh.templateVerts.Num());
			// Holds for a batch of two slots, which the first row has with this seed; later rows
			// don't reach this check.
			EXPECT_EQ(mesh.gpuSkinningPaletteSize, 2);
		}
	}
	// The contract's own order of refusals.
	std::unique_ptr<moRenderModelMD5R> model = Make(rng, PackedShape(), &plain, 4);
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	// With no surface there is nowhere to record a reason, so the refusal is the return value
	// alone.
	EXPECT_FALSE(R_MD5R_AttachGpuSkinningContract(model->meshes[0], nullptr, 0.0f, true));
	// A scale of exactly 1 is refused as well: any value but zero counts as a skin scale.
	EXPECT_FALSE(R_MD5R_AttachGpuSkinningContract(model->meshes[0], tri, 1.0f, true));
	EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_SKIN_SCALE);
	EXPECT_FALSE(R_MD5R_AttachGpuSkinningContract(model->meshes[0], tri, 0.0f, false));
	EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_UNSUPPORTED_PASS);
	{
		// The cvar is tested last, with a scale of 0 and a supported pass, so that no earlier
		// refusal hides it.
		PackedSkinCvar gpu(r_gpuSkinning, "0");
		EXPECT_FALSE(R_MD5R_AttachGpuSkinningContract(model->meshes[0], tri, 0.0f, true));
		EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_DISABLED);
	}
	// The surface was allocated by hand and belongs to no model, so it is freed here.
	R_FreeStaticTriSurf(tri);
}

// A model of tens of thousands of joints: the combined matrices are not on the stack.
// The packed demo figure's attached contract is one the contract accepts, mesh by mesh.
TEST_F(MD5RSkinTest, TheDemoFiguresAttachedContractValidatesClean) {
	const std::string figureName = "models/demo/figure_packed.md5r";
	files.AddFile(figureName.c_str(),
	              ReadFileBytes(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/" + figureName), 1);
	// Has to be on before the model is instantiated, because that is when the contract is attached
	// to the surfaces.
	PackedSkinCvar gpu(r_gpuSkinning, "1");
	moRenderModelMD5R model;
	model.InitFromFile(figureName.c_str());
	ASSERT_FALSE(model.IsDefaultModel());
	PackedEntity ent(model.NumJoints());
	std::unique_ptr<kaRenderModel> instance(model.InstantiateDynamicModel(&ent.parms, nullptr, nullptr, 0xFFFFFFBFu));
	ASSERT_NE(instance, nullptr);
	ASSERT_GT(instance->NumSurfaces(), 0);
	for (int s = 0; s < instance->NumSurfaces(); s++) {
		const srfTriangles_s *tri = instance->Surface(s)->geometry;
		gpuSkinningSurface_s surface;
		// Fails for a surface without an attached contract, and the message then shows the
		// recorded reason. Only a surface obtained this way can be validated on the next line.
		ASSERT_TRUE(R_GpuSkinning_GetSurface(tri, surface)) << "surface " << s << " reason " << tri->gpuSkinFallbackReason;
		EXPECT_EQ(R_GpuSkinning_ValidateSurface(surface), GPU_SKINNING_FALLBACK_NONE) << "surface " << s;
		EXPECT_EQ(surface.skinnedVertexSource, tri->numVerts);
	}
}

TEST_F(MD5RSkinTest, ManyJointsInstantiate) {
	std::mt19937 rng(5);
	kaMaterial &plain = Drawn("models/many");
	PackedShape shape;
	shape.batches = 1;
	// Built with four joints and enlarged afterwards. The batch still names joints 0 to 3, so the
	// geometry is small and valid while the matrix arrays become huge.
	std::unique_ptr<moRenderModelMD5R> model = Make(rng, shape, &plain, 4);
	const int numJoints = 65536;
	model->joints.SetNum(numJoints);
	// The count has to grow with the joint list, as there is one matrix per joint. 65536 matrices
	// of 48 bytes are the 3 MB mentioned below.
	model->skinSpaceToLocalMats.SetNum(numJoints);
	for (kaJointMat &m : model->skinSpaceToLocalMats) {
		m = PackedIdentity();
	}
	PackedEntity ent(numJoints);
	// On a thread whose stack is far smaller than the 3 MB of combined matrices: scratch of that
	// size on the stack would overrun it.
	struct Job {
		// Arguments and result of the thread in one struct on this test's stack, which stays valid
		// because the thread is joined before the function goes on.
		moRenderModelMD5R *model;
		PackedEntity *ent;
		kaRenderModel *instance;
	} job = {model.get(), &ent, nullptr};
	pthread_attr_t attr;
	ASSERT_EQ(pthread_attr_init(&attr), 0);
	// 256 KB, a twelfth of what the combined matrices need.
	ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
	pthread_t thread;
	ASSERT_EQ(pthread_create(
	              &thread, &attr,
	              [](void *arg) -> void * {
		              // The lambda captures nothing, which is what lets it convert to the plain
		              // function pointer pthread_create takes; its data arrives through arg.
		              Job *j = static_cast<Job *>(arg);
		              j->instance = j->model->InstantiateDynamicModel(&j->ent->parms, nullptr, nullptr, 0xFFFFFFBFu);
		              return nullptr;
	              },
	              &job),
	          0);
	// The result may be read only after the join, which also makes the thread's write to
	// job.instance visible here.
	pthread_join(thread, nullptr);
	pthread_attr_destroy(&attr);
	std::unique_ptr<kaRenderModel> inst(job.instance);
	ASSERT_NE(inst, nullptr);
	EXPECT_EQ(inst->NumSurfaces(), 1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
