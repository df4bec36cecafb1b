// Packed models against md5r_reader.py, the independent Python reader: the demo's two files and 500
// generated ones give the same records, static surfaces, skipped meshes, flags and warnings, and
// exactly the surfaces a rebuild finds unchanged are linked to their mesh. Then the hostile files,
// and a compiled world's packed companion loaded through the render world.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "support/ModelTestServices.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string oracleDir = std::string(velmorTest::fixturesDir) + "/models/";

// Bytes come back unchanged because of binary mode. A file that cannot be opened gives an empty
// string, not an error, so a wrong path only shows up in a later check.
std::string ReadFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// A newline at the very end adds no empty last entry, while blank lines in the middle are kept as
// empty strings.
std::vector<std::string> Lines(const std::string &text) {
	std::vector<std::string> out;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		out.push_back(line);
	}
	return out;
}

std::string G(double v) {
	if (std::isnan(v)) {
		return "nan";
	}
	if (std::isinf(v)) {
		return v > 0 ? "inf" : "-inf";
	}
	char text[64];
	std::snprintf(text, sizeof(text), "%.9g", v);
	return text;
}

template <typename T> std::string Gs(const T *values, int n) {
	std::string out;
	for (int i = 0; i < n; i++) {
		out += (i > 0 ? " " : "") + G(values[i]);
	}
	return out;
}

// A code missing from the table prints as a question mark, so it appears as a difference in the
// record line instead of stopping the dump.
const char *TypeName(int code) {
	for (const moMD5RDataTypeName &t : dataTypeNames) {
		if (t.code == code) {
			return t.name;
		}
	}
	return "?";
}

// The order of the components is part of the format, since the records are later compared line by
// line by position. An absent component writes nothing, so a description with no components adds
// no lines at all.
void PrintFormat(std::vector<std::string> &out, const std::string &prefix, const moMD5RVertexFormatDesc &f) {
	char line[256];
	if (f.hasPosition) {
		std::snprintf(line, sizeof(line), "%s position %d %d %s", prefix.c_str(), f.positionDimension,
		              f.positionSwizzled ? 1 : 0, TypeName(f.positionType));
		out.push_back(line);
	}
	if (f.hasBlendIndex) {
		out.push_back(prefix + " blendindex " + TypeName(f.blendIndexType));
	}
	if (f.hasBlendWeight) {
		std::snprintf(line, sizeof(line), "%s blendweight %d %d %s", prefix.c_str(), f.numBlendWeights,
		              f.numBlendTransforms, TypeName(f.blendWeightType));
		out.push_back(line);
	}
	const struct {
		bool has;
		int type;
		const char *name;
	} simple[] = {{f.hasNormal, f.normalType, "normal"},
	              {f.hasTangent, f.tangentType, "tangent"},
	              {f.hasBinormal, f.binormalType, "binormal"},
	              {f.hasDiffuseColor, f.diffuseColorType, "diffusecolor"},
	              {f.hasSpecularColor, f.specularColorType, "specularcolor"},
	              {f.hasPointSize, f.pointSizeType, "pointsize"}};
	for (const auto &s : simple) {
		if (s.has) {
			out.push_back(prefix + " " + s.name + " " + TypeName(s.type));
		}
	}
	// The set number is printed because sets may have gaps: with sets 0 and 2 present, the lines
	// are numbered 0 and 2.
	for (int s = 0; s < MD5R_MAX_TEXCOORDS; s++) {
		if (f.hasTexCoord[s]) {
			std::snprintf(line, sizeof(line), "%s texcoord %d %d %s", prefix.c_str(), s, f.texCoordDimension[s],
			              TypeName(f.texCoordType[s]));
			out.push_back(line);
		}
	}
}

// Each loop runs over the length of its own list, not over numVertices. A component that was not
// decoded therefore adds no lines, and a list that is too short shows up as a different line
// count.
void PrintBuffers(std::vector<std::string> &out, const kaList<moMD5RVertexBufferDesc> &vbs,
                  const kaList<moMD5RIndexBufferDesc> &ibs, const kaList<silEdge_t> &edges) {
	char line[256];
	for (int i = 0; i < vbs.Num(); i++) {
		const moMD5RVertexBufferDesc &vb = vbs[i];
		std::snprintf(line, sizeof(line), "vb %d n %d system %d video %d soa %d load %d metadata %d", i, vb.numVertices,
		              vb.systemMemory, vb.videoMemory, vb.soa, vb.hasLoadVertexFormat, vb.metadataOnly);
		out.push_back(line);
		PrintFormat(out, "vb " + std::to_string(i) + " format", vb.vertexFormat);
		PrintFormat(out, "vb " + std::to_string(i) + " loadformat", vb.loadVertexFormat);
		const std::string p = "vb " + std::to_string(i) + " ";
		for (int v = 0; v < vb.positions.Num(); v++) {
			out.push_back(p + "position " + std::to_string(v) + " " + Gs(vb.positions[v].ToFloatPtr(), 4));
		}
		// These components are dumped as whole undecoded words in decimal, marked with a w, so the
		// packing of the four bytes is compared without being interpreted.
		auto words = [&](const kaList<unsigned int> &list, const char *label) {
			for (int v = 0; v < list.Num(); v++) {
				out.push_back(p + label + " " + std::to_string(v) + " w " + std::to_string(list[v]));
			}
		};
		words(vb.blendIndices, "blendindex");
		for (int v = 0; v < vb.blendWeights.Num(); v++) {
			out.push_back(p + "blendweight " + std::to_string(v) + " " + Gs(vb.blendWeights[v].ToFloatPtr(), 4));
		}
		// The table holds pointers so the vertex lists are not copied. All normals are written
		// before the first tangent, and all tangents before the first binormal.
		const std::pair<const kaList<kaVec3> *, const char *> vectors[] = {
		    {&vb.normals, "normal"}, {&vb.tangents, "tangent"}, {&vb.binormals, "binormal"}};
		for (const auto &[list, label] : vectors) {
			for (int v = 0; v < list->Num(); v++) {
				out.push_back(p + label + " " + std::to_string(v) + " " + Gs((*list)[v].ToFloatPtr(), 3));
			}
		}
		words(vb.diffuseColors, "diffusecolor");
		words(vb.specularColors, "specularcolor");
		for (int v = 0; v < vb.pointSizes.Num(); v++) {
			out.push_back(p + "pointsize " + std::to_string(v) + " " + G(vb.pointSizes[v]));
		}
		for (int s = 0; s < MD5R_MAX_TEXCOORDS; s++) {
			for (int v = 0; v < vb.texCoords[s].Num(); v++) {
				out.push_back(p + "texcoord" + std::to_string(s) + " " + std::to_string(v) + " " +
				              Gs(vb.texCoords[s][v].ToFloatPtr(), 4));
			}
		}
	}
	for (int i = 0; i < ibs.Num(); i++) {
		const moMD5RIndexBufferDesc &ib = ibs[i];
		std::snprintf(line, sizeof(line), "ib %d n %d bits %d system %d video %d", i, ib.numIndices, ib.bitDepth,
		              ib.systemMemory, ib.videoMemory);
		out.push_back(line);
		// The indices are joined in a growing string because their number has no upper limit,
		// while the line buffer above holds only 256 characters.
		std::string indices = "ib " + std::to_string(i) + " indices";
		for (int k = 0; k < ib.indices.Num(); k++) {
			indices += " " + std::to_string(ib.indices[k]);
		}
		out.push_back(indices);
	}
	for (int i = 0; i < edges.Num(); i++) {
		std::snprintf(line, sizeof(line), "edge %d %d %d %d %d", i, edges[i].plane1, edges[i].plane2, edges[i].vert1, edges[i].vert2);
		out.push_back(line);
	}
}

std::string Range(const moMD5RGeometrySpec &g) {
	char line[128];
	std::snprintf(line, sizeof(line), "%d %d %d %d", g.firstVertex, g.numVertices, g.firstIndex, g.numPrimitives);
	return line;
}

// The model's records in md5r_reader.py's form, without its surfaces and warnings.
std::vector<std::string> Records(const moRenderModelMD5R &model, const std::string &name, bool shared) {
	// Starts with the same file line that ParseOracle keeps as its first record, so that entry i
	// here and entry i of the oracle describe the same thing.
	std::vector<std::string> out;
	char line[512];
	out.push_back("file " + name);
	std::snprintf(line, sizeof(line), "version %d source %d", model.version, static_cast<int>(model.source));
	out.push_back(line);
	out.push_back("command " + std::string(model.commandLine.c_str()));
	out.push_back("sky " + std::to_string(model.hasSky ? 1 : 0));
	for (int j = 0; j < model.joints.Num(); j++) {
		const kaJointQuat &pose = model.defaultPose[j];
		// Copied out in x, y, z, w order so that Gs can read the four values from one array.
		const float q[4] = {pose.q.x, pose.q.y, pose.q.z, pose.q.w};
		// The parent is stored as a pointer into the same joint list, so its distance from the
		// first joint is its index. A parent at &joints[2] prints 2, and a root joint prints -1.
		const int parent = model.joints[j].parent != nullptr ? static_cast<int>(model.joints[j].parent - &model.joints[0])
		                                                     : -1;
		out.push_back("joint " + std::to_string(j) + " " + model.joints[j].name.c_str() + " parent " +
		              std::to_string(parent) + " pose " + Gs(q, 4) + " " + Gs(pose.t.ToFloatPtr(), 3));
		out.push_back("joint " + std::to_string(j) + " inverse " + Gs(model.skinSpaceToLocalMats[j].mat, 12));
	}
	// The buffer and silhouette edge lines are left out for a model marked as shared; the tests
	// here pass false and so compare them too.
	if (!shared) {
		PrintBuffers(out, model.vertexBuffers, model.indexBuffers, model.silhouetteEdges);
	}
	// md5r_lod.py's form of the levels and their meshes.
	std::string lods = "want " + std::to_string(model.levelsOfDetail.Num());
	// All levels go on one line, each list preceded by its length so the line can be read
	// unambiguously. One level ending at 100 with meshes 0 and 1, and no mesh outside a level,
	// gives "want 1 100 10000 2 0 1 without 0".
	for (int i = 0; i < model.levelsOfDetail.Num(); i++) {
		const moMD5RLevelOfDetail &lod = model.levelsOfDetail[i];
		lods += " " + G(lod.rangeEnd) + " " + G(lod.rangeEndSquared) + " " + std::to_string(lod.meshes.Num());
		for (int k = 0; k < lod.meshes.Num(); k++) {
			lods += " " + std::to_string(lod.meshes[k]);
		}
	}
	lods += " without " + std::to_string(model.meshesWithoutLod.Num());
	for (int k = 0; k < model.meshesWithoutLod.Num(); k++) {
		lods += " " + std::to_string(model.meshesWithoutLod[k]);
	}
	out.push_back(lods);
	for (int i = 0; i < model.meshes.Num(); i++) {
		const moMD5RMesh &m = model.meshes[i];
		const std::string p = "mesh " + std::to_string(i) + " ";
		out.push_back(p + "lod " + std::to_string(m.levelOfDetail) + " material " + m.materialName.c_str());
		std::snprintf(line, sizeof(line), "buffers %d %d %d %d %d %d", m.silTraceVertexBuffer, m.silTraceIndexBuffer,
		              m.drawVertexBuffer, m.drawIndexBuffer, m.shadowVertexBuffer, m.shadowIndexBuffer);
		out.push_back(p + line);
		std::snprintf(line, sizeof(line), "profile %d %d %d %d %d %d %d %d", m.numSilTraceVerts, m.numSilTraceIndices,
		              m.numSilTraceTris, m.numSilEdges, m.numDrawVerts, m.numDrawIndices, m.numDrawTris,
		              m.numTransforms);
		out.push_back(p + line);
		// A mesh whose lower x bound is exactly 1e30f gets no bounds line. The oracle has to leave
		// the line out in the same cases, or the line counts differ.
		if (m.bounds[0][0] != 1e30f) {
			const float b[6] = {m.bounds[0][0], m.bounds[0][1], m.bounds[0][2],
			                    m.bounds[1][0], m.bounds[1][1], m.bounds[1][2]};
			out.push_back(p + "bounds " + Gs(b, 6));
		}
		for (int k = 0; k < m.primBatches.Num(); k++) {
			const moMD5RPrimBatch &b = m.primBatches[k];
			const std::string q = p + "batch " + std::to_string(k) + " ";
			// The count and the list come from separate fields, so a disagreement between them is
			// visible in the line. The space left behind by an empty list does no harm, because
			// SameLine splits on whitespace.
			std::string transforms = q + "transforms " + std::to_string(b.numTransforms) + " ";
			for (int t = 0; t < b.transforms.Num(); t++) {
				transforms += (t > 0 ? " " : "") + std::to_string(b.transforms[t]);
			}
			out.push_back(transforms);
			// A range is written only when the batch has that geometry, so its unset fields never
			// enter the comparison.
			if (b.hasSilTraceGeometry) {
				out.push_back(q + "trace " + Range(b.silTraceGeometry));
			}
			if (b.hasDrawGeometry) {
				out.push_back(q + "draw " + Range(b.drawGeometry));
			}
			if (b.hasShadowGeometry) {
				out.push_back(q + "shadow " + Range(b.shadowGeometry));
			}
			std::snprintf(line, sizeof(line), "extra %d %d edges %d %d", b.shadowListExtra0, b.shadowListExtra1,
			              b.firstSilEdge, b.numSilEdges);
			out.push_back(q + line);
		}
	}
	const kaBounds bounds = model.Bounds();
	const float b[6] = {bounds[0][0], bounds[0][1], bounds[0][2], bounds[1][0], bounds[1][1], bounds[1][2]};
	out.push_back("bounds " + Gs(b, 6));
	// Only models without joints get this line, the same condition under which CheckAgainstOracle
	// goes on to compare surfaces.
	if (model.NumJoints() == 0) {
		std::snprintf(line, sizeof(line), "flags metadata %d partial %d", model.metadataOnly, model.partiallyDecoded);
		out.push_back(line);
	}
	return out;
}

// The whole word must be consumed, so "12" is a number but "12abc" and an empty word are not.
// strtod also accepts "inf" and "-inf", so a caller has to be ready for an infinite value.
bool IsNumber(const std::string &word, double &value) {
	if (word == "nan") {
		value = NAN;
		return true;
	}
	char *end = nullptr;
	value = std::strtod(word.c_str(), &end);
	return end != word.c_str() && *end == '\0';
}

// Two record lines agree: words exactly, numbers written with a fraction or exponent to 1e-6
// (relative above 1), joint values to 1e-5.
bool SameLine(const std::string &a, const std::string &b) {
	std::istringstream sa(a), sb(b);
	std::string wa, wb;
	const double tolerance = a.rfind("joint ", 0) == 0 ? 1e-5 : 1e-6;
	while (true) {
		// One word is read from each line before either result is tested, which keeps the two in
		// step. If only one line has run out, the lines differ in length and do not match.
		const bool ha = static_cast<bool>(sa >> wa);
		const bool hb = static_cast<bool>(sb >> wb);
		if (ha != hb) {
			return false;
		}
		if (!ha) {
			return true;
		}
		// Equal text is accepted before any number is parsed. This is how names match, and also
		// how "nan" matches "nan" and "inf" matches "inf".
		if (wa == wb) {
			continue;
		}
		double va = 0, vb = 0;
		if (!IsNumber(wa, va) || !IsNumber(wb, vb)) {
			return false;
		}
		// Needed because the test below would let these through: a comparison with not-a-number is
		// false, and with va infinite both sides of the greater-than are infinite, so it is false
		// as well.
		if (std::isnan(va) || std::isnan(vb) || std::isinf(va) || std::isinf(vb)) {
			return false;
		}
		// The tolerance grows with va above 1 and is absolute below it. At 1e-6, 1000 and
		// 1000.0005 agree, since 0.0005 is under 0.001, but 0.001 and 0.0011 do not, since 0.0001
		// is over 0.000001.
		if (std::fabs(va - vb) > tolerance * std::max(1.0, std::fabs(va))) {
			return false;
		}
	}
}

// md5r_reader.py's output of one file, split into its record lines, its warnings and its surfaces.
struct OracleModel {
	std::vector<std::string> records;
	std::vector<std::string> warnings;
	std::string error;
	struct Surface {
		// Stays true until an id line is seen for the mesh, so a mesh the oracle mentions without
		// an id counts as skipped.
		bool skipped = true;
		bool fromTrace = false;
		std::vector<std::vector<double>> verts; // xyz st normal t0 t1 colour
		std::vector<int> indexes;
	};
	std::map<int, Surface> surfaces;
};

std::map<std::string, OracleModel> ParseOracle(const std::string &out) {
	std::map<std::string, OracleModel> models;
	OracleModel *model = nullptr;
	for (const std::string &line : Lines(out)) {
		if (line.rfind("file ", 0) == 0) {
			// Later lines belong to this entry until the next file line. The pointer stays valid
			// as more files are added because a std::map does not move its elements. Two files
			// with the same name would share one entry.
			model = &models[line.substr(5)];
			model->records.push_back(line);
			continue;
		}
		if (model == nullptr) {
			continue;
		}
		if (line.rfind("error ", 0) == 0) {
			model->error = line.substr(6);
		} else if (line.rfind("warning ", 0) == 0) {
			model->warnings.push_back(line.substr(8));
		} else if (line.rfind("surface ", 0) == 0) {
			std::istringstream in(line.substr(8));
			int mesh = 0;
			std::string kind;
			in >> mesh >> kind;
			// Creates the entry on first mention, whatever the kind. CheckSurfaces looks up each
			// mesh with at(), so the oracle must write at least one surface line for every mesh,
			// including the skipped ones.
			OracleModel::Surface &s = model->surfaces[mesh];
			if (kind == "id") {
				std::string word;
				int value = 0;
				in >> value;
				s.skipped = false;
				// The id itself is read above and dropped; what follows is taken as pairs of a
				// word and a number, of which only trace is used. "surface 3 id 3 trace 1" leaves
				// mesh 3 not skipped and marked as built from its trace geometry.
				while (in >> word >> value) {
					if (word == "trace") {
						s.fromTrace = value != 0;
					}
				}
			} else if (kind == "vert") {
				// The vertex number is read only to step past it. Vertices are stored in the order
				// they arrive, so the oracle must write them in ascending order.
				int v = 0;
				in >> v;
				std::vector<double> values;
				std::string word;
				while (in >> word) {
					double d = 0;
					IsNumber(word, d);
					values.push_back(d);
				}
				s.verts.push_back(values);
			} else if (kind == "indexes") {
				int i = 0;
				while (in >> i) {
					s.indexes.push_back(i);
				}
			}
		} else {
			// Everything not recognised above is a record and keeps its place, since the order is
			// what pairs it with a line from Records.
			model->records.push_back(line);
		}
	}
	return models;
}

// The counts are compared first because the loops below index both sides by them. Each oracle
// vertex must carry 15 numbers: the 14 floats listed below and then the packed colour.
bool SameSurface(const srfTriangles_s *tri, const OracleModel::Surface &want) {
	if (tri == nullptr || tri->numVerts != static_cast<int>(want.verts.size()) ||
	    tri->numIndexes != static_cast<int>(want.indexes.size())) {
		return false;
	}
	for (int i = 0; i < tri->numIndexes; i++) {
		if (tri->indexes[i] != want.indexes[i]) {
			return false;
		}
	}
	for (int v = 0; v < tri->numVerts; v++) {
		const kaDrawVert &dv = tri->verts[v];
		const std::vector<double> &w = want.verts[v];
		const double got[14] = {dv.xyz.x,         dv.xyz.y,         dv.xyz.z,         dv.st.x,          dv.st.y,
		                        dv.normal.x,      dv.normal.y,      dv.normal.z,      dv.tangents[0].x, dv.tangents[0].y,
		                        dv.tangents[0].z, dv.tangents[1].x, dv.tangents[1].y, dv.tangents[1].z};
		// The test is written as a negated less-or-equal so that not-a-number on either side
		// counts as a difference; a plain greater-than would let it pass.
		for (int k = 0; k < 14; k++) {
			// The oracle's %.9g gives back the single-precision value exactly once read as one.
			if (!(std::fabs(static_cast<float>(got[k]) - static_cast<float>(w[k])) <= 1e-5f)) {
				return false;
			}
		}
		// Byte 0 goes into the lowest bits: colour bytes 1, 2, 3, 4 become 0x04030201, which is
		// 67305985. A double holds any 32-bit value exactly, so this comparison needs no
		// tolerance.
		unsigned int colour = 0;
		for (int c = 0; c < 4; c++) {
			colour |= static_cast<unsigned int>(dv.color[c]) << (8 * c);
		}
		if (colour != static_cast<unsigned int>(w[14])) {
			return false;
		}
	}
	return true;
}

class MD5ROracleTest : public LibTest {
protected:
	void SetUp() override {
		services.Install(decls, fs);
	}
	// Runs after the test body's locals are gone, so models created there are destroyed while the
	// services are still installed. GoogleTest also calls it when a fatal assertion ended the body
	// early.
	void TearDown() override {
		services.Restore();
	}

	// Loads each file through InitFromFile and holds it against the oracle's reading.
	void CheckAgainstOracle(const std::vector<std::string> &paths) {
		// The Python reader is started once with every path, since a process per file would be
		// slow for hundreds of files. A fatal assertion in here leaves only this helper: the
		// remaining paths go unchecked, but the calling test continues.
		std::vector<std::string> args = {"dump"};
		args.insert(args.end(), paths.begin(), paths.end());
		const CommandResult run = RunPythonFile(oracleDir + "md5r_reader.py", args);
		ASSERT_EQ(run.status, 0) << run.out;
		const std::map<std::string, OracleModel> oracle = ParseOracle(run.out);
		// Also catches two paths with the same file name, which would have merged into one entry.
		ASSERT_EQ(oracle.size(), paths.size());
		for (const std::string &path : paths) {
			// Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the
			// name.
			const std::string name = path.substr(path.rfind('/') + 1);
			SCOPED_TRACE(name);
			const OracleModel &want = oracle.at(name);
			// Registered under its bare name, because that name ends up in the file line of both
			// dumps and is the key into the oracle's results.
			fs.AddFile(name.c_str(), ReadFile(path), 77);
			// Must come before the load, so the warnings counted below belong to this file alone.
			Common().Clear();
			moRenderModelMD5R model;
			std::string error;
			// The engine reports a malformed file by throwing. The text is kept so that it can be
			// compared, and so an unexpected error is shown by the assertion below.
			try {
				model.InitFromFile(name.c_str());
			} catch (const kaException &e) {
				error = e.GetError();
			}
			// The oracle's message only has to appear somewhere in the engine's, which may add its
			// own context. If the load did not fail, error is empty and the search finds nothing,
			// so the check fails. A rejected file has no records to compare.
			if (!want.error.empty()) {
				EXPECT_NE(error.find(want.error), std::string::npos) << want.error << " / " << error;
				continue;
			}
			ASSERT_EQ(error, "");
			const std::vector<std::string> got = Records(model, name, false);
			ASSERT_EQ(got.size(), want.records.size()) << Joined(got) << "----\n" << Joined(want.records);
			for (size_t i = 0; i < got.size(); i++) {
				EXPECT_TRUE(SameLine(got[i], want.records[i])) << got[i] << "\n" << want.records[i];
			}
			// Exactly one engine warning must contain the text, so a warning that is missing and
			// one given twice both fail.
			for (const std::string &warning : want.warnings) {
				EXPECT_EQ(Occurrences(warning), 1) << warning << "\n" << Common().WarningLines();
			}
			if (model.NumJoints() == 0) {
				CheckSurfaces(model, want);
			}
		}
	}

	// Skipped meshes and surface ids as the oracle builds them; a surface is linked to its mesh
	// exactly when it is the oracle's packed rebuild unchanged, and then carries the rebuild's
	// positions as its trace vertices.
	void CheckSurfaces(const moRenderModelMD5R &model, const OracleModel &want) {
		int built = 0;
		for (int i = 0; i < model.meshes.Num(); i++) {
			const moMD5RMesh &mesh = model.meshes[i];
			const OracleModel::Surface &s = want.surfaces.at(i);
			EXPECT_EQ(mesh.surfaceIndex < 0, s.skipped) << "mesh " << i;
			// A disagreement has already been reported by the line above; with either side missing
			// there is no geometry to compare.
			if (mesh.surfaceIndex < 0 || s.skipped) {
				continue;
			}
			built++;
			const modelSurface_s *surface = model.Surface(mesh.surfaceIndex);
			ASSERT_NE(surface, nullptr);
			EXPECT_EQ(surface->id, mesh.surfaceId);
			const srfTriangles_s *tri = surface->geometry;
			const bool linked = tri->packedMeshRef != nullptr;
			// The check runs both ways: a surface that matches the rebuild but is not linked
			// fails, and so does one that is linked but differs from it or was not built from
			// trace geometry.
			const bool unchanged = s.fromTrace && SameSurface(tri, s);
			EXPECT_EQ(linked, unchanged) << "mesh " << i;
			if (linked) {
				// The link is the address of the mesh inside model.meshes, so that list must not
				// be reallocated once surfaces have been linked.
				EXPECT_EQ(tri->packedMeshRef, static_cast<const void *>(&mesh));
				ASSERT_NE(tri->silTraceVerts, nullptr);
				for (int v = 0; v < tri->numVerts; v++) {
					EXPECT_EQ(tri->silTraceVerts[v].w, 1.0f);
					EXPECT_NEAR(tri->silTraceVerts[v].x, s.verts[v][0], 1e-5);
					EXPECT_NEAR(tri->silTraceVerts[v].z, s.verts[v][2], 1e-5);
				}
			}
		}
		// Fails if the model has a surface that no mesh refers to, or if two meshes share one.
		EXPECT_EQ(model.NumSurfaces(), built);
	}

	// Counts the warnings that contain the text, not the matches, so a warning that repeats it
	// internally still counts once.
	int Occurrences(const std::string &text) {
		int n = 0;
		for (const std::string &w : Common().warnings) {
			n += w.find(text) != std::string::npos ? 1 : 0;
		}
		return n;
	}
	static std::string Joined(const std::vector<std::string> &lines) {
		std::string out;
		for (const std::string &l : lines) {
			out += l + "\n";
		}
		return out;
	}

	// Members are built in this order and destroyed in reverse: fs has to exist before useFs
	// refers to it and has to outlive it.
	ScopedConsoleSystems console;
	FakeFileSystem fs;
	ScopedFileSystem useFs{fs};
	NamedMaterialDecls decls;
	ModelTestServices services;
};

TEST_F(MD5ROracleTest, TheDemoFilesReadAsTheIndependentReaderReadsThem) {
	const std::string demo = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/models/demo/";
	CheckAgainstOracle({demo + "crate_packed.md5r", demo + "figure_packed.md5r"});

	// The crate builds its one surface from its packed batches and is linked to it.
	fs.AddFile("crate_packed.md5r", ReadFile(demo + "crate_packed.md5r"), 5);
	moRenderModelMD5R crate;
	crate.InitFromFile("crate_packed.md5r");
	ASSERT_EQ(crate.NumSurfaces(), 1);
	EXPECT_FALSE(crate.metadataOnly);
	EXPECT_FALSE(crate.partiallyDecoded);
	// 36 indexes are 12 triangles, two for each of a box's six sides.
	EXPECT_EQ(crate.Surface(0)->geometry->numIndexes, 36);
}

TEST_F(MD5ROracleTest, GeneratedFilesOfEveryTypeAndLayoutReadAsTheIndependentReaderReadsThem) {
	ScopedTempDir tmp("md5r oracle");
	const CommandResult gen = RunPythonFile(oracleDir + "gen_md5r.py", {"models", tmp.Path(), "500", "7"});
	ASSERT_EQ(gen.status, 0) << gen.out;
	std::vector<std::string> paths;
	// The count and the zero-padded names, gen_000 to gen_499, must agree with the 500 passed to
	// the generator, or ReadFile would hand over empty text.
	for (int i = 0; i < 500; i++) {
		char name[32];
		std::snprintf(name, sizeof(name), "/gen_%03d.md5r", i);
		paths.push_back(tmp.Path() + name);
	}
	CheckAgainstOracle(paths);
}

// Each hostile file ends in the lexer's error, a skipped mesh or a warning: never a crash or an
// allocation the input does not pay for (the sanitizer build watches the rest).
TEST_F(MD5ROracleTest, HostileFilesGiveAnErrorASkippedMeshOrAWarning) {
	ScopedTempDir tmp("md5r hostile");
	const CommandResult gen = RunPythonFile(oracleDir + "gen_md5r.py", {"hostile", tmp.Path()});
	ASSERT_EQ(gen.status, 0) << gen.out;
	std::vector<std::string> paths;
	for (const std::string &name : Lines(ReadFile(tmp.Path() + "/hostile.txt"))) {
		paths.push_back(tmp.Path() + "/" + name + ".md5r");
	}
	// Guards against a missing or nearly empty list: ReadFile would return an empty string for it,
	// and the comparison would have almost nothing to work on.
	ASSERT_GT(paths.size(), 5u);
	CheckAgainstOracle(paths);
}

// com_binaryWrite writes the demo crate's pre-tokenised companion as the text is read; com_binaryRead
// reads it in its place with the same records and takes its time; without it the text is read.
TEST_F(MD5ROracleTest, TheCratesPreTokenisedCompanionIsWrittenAndReadInPlaceOfTheText) {
	const char *const name = "models/demo/crate_packed.md5r";
	const std::string demo = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/";
	fs.AddFile(name, ReadFile(demo + name), 300);
	cvarSystem->SetCVarString("com_binaryWrite", "1");
	std::vector<std::string> want;
	{
		// The records are copied out as text, so the expected values outlive this model, which is
		// destroyed before the companion is read.
		moRenderModelMD5R written;
		written.InitFromFile(name);
		want = Records(written, name, false);
		ASSERT_EQ(written.NumSurfaces(), 1);
	}
	cvarSystem->SetCVarString("com_binaryWrite", "0");
	long compiledTime = -1;
	ASSERT_NE(fs.ReadFile("models/demo/crate_packed.md5rc", nullptr, &compiledTime), -1);
	// The times have to differ, or the Timestamp check below could not tell which of the two files
	// was read.
	ASSERT_NE(compiledTime, 300);

	cvarSystem->SetCVarString("com_binaryRead", "1");
	moRenderModelMD5R fromCompiled;
	fromCompiled.InitFromFile(name);
	// Compared as exact strings, without SameLine's tolerance: the companion must give back each
	// float to all nine printed digits.
	EXPECT_EQ(Records(fromCompiled, name, false), want);
	EXPECT_EQ(fromCompiled.Timestamp(), compiledTime);
	EXPECT_EQ(fromCompiled.NumSurfaces(), 1);

	// A copy without its companion is read from the text.
	const char *const copy = "models/demo/crate_copy.md5r";
	// Writing was switched off above, so this load has no companion to find, while reading is
	// still on: it exercises the fallback to the text.
	fs.AddFile(copy, ReadFile(demo + name), 400);
	moRenderModelMD5R fromText;
	fromText.InitFromFile(copy);
	cvarSystem->SetCVarString("com_binaryRead", "0");
	// The original name is passed on purpose, since it appears in the file line and the copy's own
	// name would make the lists differ.
	EXPECT_EQ(Records(fromText, name, false), want);
	EXPECT_EQ(fromText.Timestamp(), 400);
}

// On the demo's crates: a packed companion beside the LightWave object is the model its name finds,
// read whole; with conversion forced the LightWave object is read instead.
TEST_F(MD5ROracleTest, FindModelPrefersThePackedCompanionUnlessConversionIsForced) {
	const std::string demo = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/models/demo/";
	fs.AddFile("models/demo/crate.lwo", ReadFile(demo + "crate.lwo"), 10);
	fs.AddFile("models/demo/crate_static.md5r", ReadFile(demo + "crate_packed.md5r"), 10);
	kaDeclLocal record;
	record.name = "_default";
	kaMaterial material;
	material.base = &record;
	// The replacement material and its record live on this function's stack, so the saved pointer
	// has to be put back before they go out of scope.
	const kaMaterial *savedDefault = tr.defaultMaterial;
	tr.defaultMaterial = &material;
	for (const bool forced : {false, true}) {
		cvarSystem->SetCVarString("r_forceConvertMD5R", forced ? "1" : "0");
		// The manager is started and shut down within each pass so that the second lookup cannot
		// be answered by the model loaded in the first. Every use of found comes before Shutdown.
		localModelManager.Init();
		kaRenderModel *found = localModelManager.FindModel("models/demo/crate.lwo");
		ASSERT_NE(found, nullptr);
		// The model carries the name of the file it was really read from, which for the companion
		// is not the name that was asked for.
		EXPECT_STREQ(found->Name(), forced ? "models/demo/crate.lwo" : "models/demo/crate_static.md5r");
		EXPECT_EQ(dynamic_cast<moRenderModelMD5R *>(found) != nullptr, !forced);
		EXPECT_FALSE(found->IsDefaultModel()) << forced << Common().WarningLines();
		EXPECT_GE(found->NumSurfaces(), 1);
		localModelManager.Shutdown();
	}
	cvarSystem->SetCVarString("r_forceConvertMD5R", "0");
	tr.defaultMaterial = savedDefault;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
