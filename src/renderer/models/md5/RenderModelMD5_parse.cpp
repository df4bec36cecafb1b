#include "renderer/models/md5/RenderModelMD5.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/decls/DeclManager.h"
#include "lib/Lib.h"
#include "lib/math/Matrix.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "lib/memory/Heap.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"

namespace {

// The file format caps the weights of one mesh here.
const int MD5_MAX_MESH_WEIGHTS = 0x3ffffff;
// How far past 1 the squared length of a joint's written quaternion may go: six decimals per component.
const double MD5_JOINT_QUAT_ROUNDING = 1e-3;

// One "weight" line as read, before it is split into the skinning layouts.
struct md5FileWeight_s {
	int joint;
	float weight;
	kaVec3 offset;
};

// Every element line of the text takes more than 8 bytes, so no honest count is larger: a count
// above this is refused before it sizes anything.
int MD5TextCountLimit(const kaLexer &parser) {
	return parser.GetFileLength() / 8;
}

// Reads a count and refuses one that is negative or larger than the text could hold.
int ParseMD5Count(kaLexer &parser) {
	const int count = parser.ParseInt();
	if (count < 0 || count > MD5TextCountLimit(parser)) {
		parser.Error("Invalid size: %d", count);
	}
	return count;
}

template <typename T> T *AllocMD5Array(size_t count) {
	if (count == 0) {
		return nullptr;
	}
	void *block = Mem_Alloc16(count * sizeof(T));
	std::memset(block, 0, count * sizeof(T));
	return static_cast<T *>(block);
}

// NaN sorts last, so a broken weight cannot unsettle the order of the others.
float MD5WeightSortKey(float weight) {
	return std::isnan(weight) ? -INFINITY : weight;
}

// Owns the surface a bind-pose skinning pass writes, so an error raised on the way frees it.
struct md5ScratchSurface_s {
	modelSurface_s surface = {0, nullptr, nullptr};
	~md5ScratchSurface_s() { R_FreeStaticTriSurf(surface.geometry); }
};

} // namespace

void kaRenderModelMD5::ParseJoint(kaLexer &parser, kaMD5Joint *joint, kaJointQuat *pose) {
	kaToken token;
	parser.ExpectAnyToken(&token);
	joint->name = token.c_str();

	// A parent must come before its child: a later one has no bind matrix yet and could close a cycle.
	const int self = static_cast<int>(joint - joints.Ptr());
	const int firstInvalid = (self >= 0 && self < joints.Num()) ? self : joints.Num() - 1;
	const int parentIndex = parser.ParseInt();
	joint->parent = nullptr;
	if (parentIndex >= 0) {
		if (parentIndex >= joints.Num() - 1 || parentIndex >= firstInvalid) {
			parser.Error("Invalid parent for joint '%s'", joint->name.c_str());
		}
		joint->parent = &joints[parentIndex];
	}

	parser.Parse1DMatrix(3, pose->t.ToFloatPtr());
	float q[3] = {0.0f, 0.0f, 0.0f};
	parser.Parse1DMatrix(3, q);
	// The file keeps a unit quaternion's vector part: one that is longer than rounding allows, or
	// not finite, would make w and every posed vertex of the joint not-a-number.
	const double lengthSquared = double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2];
	if (!std::isfinite(pose->t.x) || !std::isfinite(pose->t.y) || !std::isfinite(pose->t.z) ||
	    !std::isfinite(lengthSquared) || lengthSquared > 1.0 + MD5_JOINT_QUAT_ROUNDING) {
		parser.Error("Invalid orientation for joint '%s'", joint->name.c_str());
	}
	pose->q.x = q[0];
	pose->q.y = q[1];
	pose->q.z = q[2];
	pose->q.w = std::sqrt(std::fabs(1.0f - (q[0] * q[0] + q[1] * q[1] + q[2] * q[2])));
	pose->w = 0.0f;
}

void kaMD5Mesh::ParseMesh(kaLexer &parser, int numJoints, const kaJointMat *bindJoints) {
	kaToken token;

	parser.ExpectTokenString("{");
	if (parser.CheckTokenString("name")) {
		parser.ExpectAnyToken(&token);
	}
	parser.ExpectTokenString("shader");
	parser.ExpectAnyToken(&token);
	shader = declManager != nullptr ? declManager->FindMaterial(token.c_str(), true) : nullptr;

	// Vertices: texture coordinates and each one's range of weights.
	parser.ExpectTokenString("numverts");
	const int numVerts = ParseMD5Count(parser);
	// Weights shared between vertices would let a short text claim far more than it holds.
	const int maxWeights = std::min(MD5_MAX_MESH_WEIGHTS, MD5TextCountLimit(parser));
	texCoords.SetGrowthStep(16);
	texCoords.SetNum(numVerts);
	std::vector<int> firstWeight(static_cast<size_t>(numVerts));
	std::vector<int> weightCount(static_cast<size_t>(numVerts));
	numWeights = 0;
	int maxWeightEnd = 0;
	for (int i = 0; i < numVerts; i++) {
		parser.ExpectTokenString("vert");
		parser.ParseInt();
		float st[2] = {0.0f, 0.0f};
		parser.Parse1DMatrix(2, st);
		texCoords[i].Set(st[0], st[1]);
		const int first = parser.ParseInt();
		const int count = parser.ParseInt();
		if (count < 1) {
			parser.Error("Vertex without any joint weights.");
		}
		if (first < 0) {
			parser.Error("Vertex with negative first weight index.");
		}
		if (count > maxWeights - numWeights || first > INT_MAX - count) {
			parser.Error("Too many joint weights.");
		}
		firstWeight[size_t(i)] = first;
		weightCount[size_t(i)] = count;
		numWeights += count;
		maxWeightEnd = std::max(maxWeightEnd, first + count);
	}

	parser.ExpectTokenString("numtris");
	numTris = ParseMD5Count(parser);
	std::vector<int> indexes(size_t(numTris) * 3);
	for (int i = 0; i < numTris; i++) {
		parser.ExpectTokenString("tri");
		parser.ParseInt();
		indexes[size_t(i) * 3 + 0] = parser.ParseInt();
		indexes[size_t(i) * 3 + 1] = parser.ParseInt();
		indexes[size_t(i) * 3 + 2] = parser.ParseInt();
	}

	parser.ExpectTokenString("numweights");
	const int numFileWeights = ParseMD5Count(parser);
	if (numFileWeights < maxWeightEnd) {
		parser.Error("Vertices reference out of range weights in model (%d of %d weights).", maxWeightEnd,
		             numFileWeights);
	}
	std::vector<md5FileWeight_s> fileWeights(static_cast<size_t>(numFileWeights));
	for (int i = 0; i < numFileWeights; i++) {
		parser.ExpectTokenString("weight");
		parser.ParseInt();
		md5FileWeight_s &w = fileWeights[size_t(i)];
		w.joint = parser.ParseInt();
		if (w.joint < 0 || w.joint >= numJoints) {
			parser.Error("Joint Index out of range(%d): %d", numJoints, w.joint);
		}
		w.weight = parser.ParseFloat();
		parser.Parse1DMatrix(3, w.offset.ToFloatPtr());
		// A number past the float range would put NaN into every pose of the vertex.
		if (!std::isfinite(w.weight) || !std::isfinite(w.offset.x) || !std::isfinite(w.offset.y) ||
		    !std::isfinite(w.offset.z)) {
			parser.Error("Invalid joint weight %d.", i);
		}
	}

	// Heaviest first, file order among equals. Each vertex sorts a copy of its range: ranges of
	// different vertices may overlap, and sorting one in place would unsort another.
	std::vector<md5FileWeight_s> sortedWeights(static_cast<size_t>(numWeights));
	for (int i = 0, n = 0; i < numVerts; i++) {
		const auto begin = fileWeights.begin() + firstWeight[size_t(i)];
		const auto out = sortedWeights.begin() + n;
		std::copy(begin, begin + weightCount[size_t(i)], out);
		std::stable_sort(out, out + weightCount[size_t(i)], [](const md5FileWeight_s &a, const md5FileWeight_s &b) {
			return MD5WeightSortKey(a.weight) > MD5WeightSortKey(b.weight);
		});
		firstWeight[size_t(i)] = n;
		n += weightCount[size_t(i)];
	}

	// The classic layout: per weight the scaled offset, the joint's byte offset and an end mark.
	scaledWeights = AllocMD5Array<kaVec4>(size_t(numWeights));
	weightIndex = AllocMD5Array<int>(size_t(numWeights) * 2);
	for (int n = 0; n < numWeights; n++) {
		const md5FileWeight_s &w = sortedWeights[size_t(n)];
		const kaVec3 scaled = w.offset * w.weight;
		scaledWeights[n].Set(scaled.x, scaled.y, scaled.z, w.weight);
		weightIndex[n * 2 + 0] = w.joint * int(sizeof(kaJointMat));
		weightIndex[n * 2 + 1] = 0;
	}
	for (int i = 0; i < numVerts; i++) {
		weightIndex[(firstWeight[size_t(i)] + weightCount[size_t(i)]) * 2 - 1] = 1;
	}

	parser.ExpectTokenString("}");

	// The bind-pose vertices give the deform info its positions, texture coordinates and mirrors.
	std::vector<kaDrawVert> bindVerts(static_cast<size_t>(numVerts));
	for (int i = 0; i < numVerts; i++) {
		bindVerts[size_t(i)].Clear();
		bindVerts[size_t(i)].st = texCoords[i];
	}
	if (numVerts > 0) {
		SIMDProcessor->TransformVerts(bindVerts.data(), numVerts, bindJoints, scaledWeights, weightIndex, numWeights);
	}
	for (int i = 0; i < numTris * 3; i++) {
		if (indexes[size_t(i)] < 0 || indexes[size_t(i)] >= numVerts) {
			// Left without deform info: the model names the mesh in its error.
			return;
		}
	}
	const bool unsmoothed = shader != nullptr && shader->UnsmoothedTangents();
	deformInfo = R_BuildDeformInfo(numVerts, bindVerts.data(), numTris * 3, indexes.data(), unsmoothed);
	if (deformInfo == nullptr) {
		return;
	}
	lodTimer = 0.0f;

	// The model-space layout: each vertex's group ends where the next vertex's begins.
	const int numMirrored = deformInfo->numMirroredVerts;
	size_t totalWeights = size_t(numWeights);
	for (int k = 0; k < numMirrored; k++) {
		const int source = deformInfo->mirroredVerts[k];
		if (source >= 0 && source < numVerts) {
			totalWeights += size_t(weightCount[size_t(source)]);
		}
	}
	kaLib::SizeToInt(totalWeights, "kaMD5Mesh::ParseMesh");
	jointWeights = AllocMD5Array<jointWeight_t>(totalWeights);
	baseVectors = AllocMD5Array<kaVec4>(totalWeights);
	int written = 0;
	auto appendGroup = [&](int vertex) {
		const int count = weightCount[size_t(vertex)];
		for (int j = 0; j < count; j++, written++) {
			const md5FileWeight_s &w = sortedWeights[size_t(firstWeight[size_t(vertex)] + j)];
			jointWeights[written].weight = w.weight;
			jointWeights[written].jointOffset = w.joint * int(sizeof(kaJointMat));
			jointWeights[written].toNextVertex = (count - j) * int(sizeof(jointWeight_t));
			const kaVec3 scaled = w.offset * w.weight;
			baseVectors[written].Set(scaled.x, scaled.y, scaled.z, w.weight);
		}
	};
	for (int i = 0; i < numVerts; i++) {
		appendGroup(i);
	}
	for (int k = 0; k < numMirrored; k++) {
		const int source = deformInfo->mirroredVerts[k];
		if (source >= 0 && source < numVerts) {
			appendGroup(source);
		}
	}

	// Bind frames: position, normal and both tangents of every output vertex in the bind pose.
	const int numOutput = deformInfo->numOutputVerts;
	bindFrames = AllocMD5Array<kaVec4>(size_t(numOutput) * 4);
	{
		md5ScratchSurface_s scratch;
		UpdateSurface(nullptr, bindJoints, &scratch.surface, false, false);
		srfTriangles_s *tri = scratch.surface.geometry;
		if (tri != nullptr && tri->verts != nullptr) {
			R_DeriveTangents(tri, true);
			const int count = std::min(numOutput, tri->numVerts);
			for (int v = 0; v < count; v++) {
				const kaDrawVert &dv = tri->verts[v];
				bindFrames[v * 4 + 0].Set(dv.xyz.x, dv.xyz.y, dv.xyz.z, 1.0f);
				bindFrames[v * 4 + 1].Set(dv.normal.x, dv.normal.y, dv.normal.z, 0.0f);
				bindFrames[v * 4 + 2].Set(dv.tangents[0].x, dv.tangents[0].y, dv.tangents[0].z, 0.0f);
				bindFrames[v * 4 + 3].Set(dv.tangents[1].x, dv.tangents[1].y, dv.tangents[1].z, 0.0f);
			}
		}
	}

	BuildGpuSkinningSidecar(numJoints);
}
