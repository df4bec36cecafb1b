// A packed model of 20,000 vertices (position, normal, texture coordinates, colour) in 400 batches
// written through WriteModel into a memory file, beside std::snprintf of the same values with the
// same formats (ten decimals, trailing zeros and point stripped) appended to one string. The two
// texts must be equal byte for byte before either is timed. Items are vertices.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "QuietCommon.h"
#include "engine/files/File_Memory.h"
#include "lib/Lib.h"
#include "renderer/models/md5r/RenderModelMD5R.h"

namespace {

// Builds one static model on first use and passes it by const reference to two writers with the
// same signature, so a single harness can run either. The harness first produces both texts and
// compares them, and only then times the chosen writer. The expected layout is spelled out by hand
// in WriterBenchSnprintf, so a change to the model's vertex format, buffer counts or buffer
// numbers has to be matched there or the comparison fails.
const int WRITER_BENCH_BATCHES = 400;
const int WRITER_BENCH_BATCH_VERTS = 50;
const int WRITER_BENCH_VERTS = WRITER_BENCH_BATCHES * WRITER_BENCH_BATCH_VERTS;
// Triangles run as in a strip: each vertex after the first two adds one, so 50 vertices give 48
// triangles.
const int WRITER_BENCH_BATCH_TRIS = WRITER_BENCH_BATCH_VERTS - 2;

struct writerBenchModel_s {
	moRenderModelMD5R model;

	writerBenchModel_s() {
		model.InitEmpty("models/bench/writer.md5r");
		moMD5RVertexFormatDesc format;
		// WriterBenchSnprintf has the text for these settings as a fixed VertexFormat block: Float
		// for positions, normals and texture coordinates, Int for the colour.
		format.hasPosition = true;
		format.positionDimension = 3;
		format.positionType = 0x80;
		format.hasNormal = true;
		format.normalType = 0x80;
		format.hasTexCoord[0] = true;
		format.texCoordDimension[0] = 2;
		format.texCoordType[0] = 0x80;
		format.hasDiffuseColor = true;
		format.diffuseColorType = 0;
		model.vertexBuffers.SetNum(1);
		moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];
		R_MD5R_InitVertexBufferDesc(vb, format, WRITER_BENCH_VERTS);
		for (int v = 0; v < WRITER_BENCH_VERTS; v++) {
			const int b = v / WRITER_BENCH_BATCH_VERTS, k = v % WRITER_BENCH_BATCH_VERTS;
			// x alternates between two columns, y climbs within a batch and z steps from batch to
			// batch. Vertex 51 has b = 1 and k = 1, which gives (3, 0.37, -2.85).
			vb.positions[v] = kaVec4(b * 2.0f + (k & 1), k * 0.37f, b * 0.25f - 3.1f, 1.0f);
			vb.normals[v] = kaVec3(0.6f, -0.48f, 0.64f);
			vb.texCoords[0][v] = kaVec4((k & 1) * 1.0f, k / 49.0f, 0.0f, 0.0f);
			// Vertex numbers stay below 2^24, so the OR leaves the top byte at 0xFF and gives each
			// vertex its own colour.
			vb.diffuseColors[v] = 0xFF000000u | static_cast<unsigned>(v);
		}
		model.indexBuffers.SetNum(1);
		moMD5RIndexBufferDesc &ib = model.indexBuffers[0];
		R_MD5R_InitIndexBufferDesc(ib, WRITER_BENCH_BATCHES * WRITER_BENCH_BATCH_TRIS * 3);
		int at = 0;
		for (int b = 0; b < WRITER_BENCH_BATCHES; b++) {
			for (int t = 0; t < WRITER_BENCH_BATCH_TRIS; t++) {
				const int base = b * WRITER_BENCH_BATCH_VERTS + t;
				ib.indices[at++] = base;
				// Odd triangles swap their last two vertices to keep one winding along the strip:
				// t = 0 gives base, base + 1, base + 2 and t = 1 gives base, base + 2, base + 1.
				// Indices count from the start of the shared vertex buffer, not of the batch.
				ib.indices[at++] = base + 1 + (t & 1);
				ib.indices[at++] = base + 2 - (t & 1);
			}
		}
		model.meshes.SetNum(1);
		moMD5RMesh &mesh = model.meshes[0];
		// This points into the enclosing object, so the mesh of a copied writerBenchModel_s would
		// still refer to the source's model.
		mesh.model = &model;
		mesh.materialName = "models/bench/m";
		mesh.drawVertexBuffer = 0;
		mesh.drawIndexBuffer = 0;
		for (int b = 0; b < WRITER_BENCH_BATCHES; b++) {
			moMD5RPrimBatch batch;
			batch.hasDrawGeometry = true;
			// In order: first vertex, vertex count, first index, triangle count. Batch 1 is {50,
			// 50, 144, 48}.
			batch.drawGeometry = {b * WRITER_BENCH_BATCH_VERTS, WRITER_BENCH_BATCH_VERTS, b * WRITER_BENCH_BATCH_TRIS * 3,
			                      WRITER_BENCH_BATCH_TRIS};
			mesh.primBatches.Append(batch);
		}
		// Worked out by hand from the position formula: x reaches 399 * 2 + 1 = 799, y 49 * 0.37 =
		// 18.13 and z 399 * 0.25 - 3.1 = 96.65. A change to the batch sizes or the formula has to
		// be carried over here.
		model.bounds = kaBounds(kaVec3(0.0f, 0.0f, -3.1f), kaVec3(799.0f, 18.13f, 96.65f));
	}
};

writerBenchModel_s &WriterBenchModel() {
	// Static because kaLib::common keeps its address after the return. It is installed before the
	// model is first constructed.
	static QuietCommon quiet;
	kaLib::common = &quiet;
	static writerBenchModel_s model;
	return model;
}

std::string WriterBenchOurs(const moRenderModelMD5R &model) {
	kaFile_Memory file("bench");
	model.WriteModel(file);
	// The length is passed explicitly, so the copy does not rely on a terminating zero. This copy
	// is part of the timed work.
	return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
}

// "%f" as the file writer gives it.
void AppendFloat(std::string &out, float value, const char *after) {
	// The longest finite float needs 51 characters: a sign, 39 digits, the point and ten decimals.
	char text[64];
	int n = std::snprintf(text, sizeof(text), "%.10f", value);
	// A finite value has a point in this format, so the loop stops there and keeps the zeros of
	// the whole part: 100.0000000000 becomes "100." and then "100".
	while (n > 0 && text[n - 1] == '0') {
		n--;
	}
	if (n > 0 && text[n - 1] == '.') {
		n--;
	}
	out.append(text, static_cast<size_t>(n));
	out += after;
}

std::string WriterBenchSnprintf(const moRenderModelMD5R &model) {
	std::string out;
	char line[256];
	const moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];
	out += "MD5RVersion 1\nVertexBuffer[ 1 ]\n{\n\tVertexBuffer\n\t{\n\t\tVertexFormat\n\t\t{\n"
	       "\t\t\tPosition 3 Float\n\t\t\tNormal Float\n\t\t\tDiffuseColor Int\n\t\t\tTexCoord 2 0 Float\n\t\t}\n"
	       "\t\tSystemMemory\n\t\tVideoMemory\n";
	std::snprintf(line, sizeof(line), "\t\tVertex [ %d ]\n\t\t{\n", vb.numVertices);
	out += line;
	for (int v = 0; v < vb.numVertices; v++) {
		out += "\t\t\t";
		for (int k = 0; k < 3; k++) {
			AppendFloat(out, vb.positions[v][k], " ");
		}
		for (int k = 0; k < 3; k++) {
			AppendFloat(out, vb.normals[v][k], " ");
		}
		// The cast makes the colour print as a signed number: vertex 0 holds 0xFF000000 and is
		// written as -16777216.
		std::snprintf(line, sizeof(line), "%d ", static_cast<int>(vb.diffuseColors[v]));
		out += line;
		AppendFloat(out, vb.texCoords[0][v].x, " ");
		AppendFloat(out, vb.texCoords[0][v].y, " \n");
	}
	const moMD5RIndexBufferDesc &ib = model.indexBuffers[0];
	std::snprintf(line, sizeof(line),
	              "\t\t}\n\t}\n}\nIndexBuffer[ 1 ]\n{\n\tIndexBuffer\n\t{\n\t\tSystemMemory\n\t\tVideoMemory\n"
	              "\t\tBitDepth %d\n\t\tIndex [ %d ]\n\t\t{\n",
	              ib.bitDepth, ib.numIndices);
	out += line;
	for (int i = 0; i < ib.indices.Num(); i++) {
		std::snprintf(line, sizeof(line), "\t\t\t%d\n", ib.indices[i]);
		out += line;
	}
	const moMD5RMesh &mesh = model.meshes[0];
	std::snprintf(line, sizeof(line),
	              "\t\t}\n\t}\n}\nMesh[ 1 ]\n{\n\tMesh\n\t{\n\t\tMaterial \"%s\"\n\t\tDrawBuffers 0 0\n"
	              "\t\tPrimBatch [ %d ]\n\t\t{\n",
	              mesh.materialName.c_str(), mesh.primBatches.Num());
	out += line;
	for (int b = 0; b < mesh.primBatches.Num(); b++) {
		const moMD5RGeometrySpec &g = mesh.primBatches[b].drawGeometry;
		std::snprintf(line, sizeof(line), "\t\t\tPrimBatch\n\t\t\t{\n\t\t\t\tDrawIndexedTriList %d %d %d %d\n\t\t\t}\n",
		              g.firstVertex, g.numVertices, g.firstIndex, g.numPrimitives);
		out += line;
	}
	out += "\t\t}\n\t}\n}\nBounds ";
	const kaBounds &bounds = model.bounds;
	AppendFloat(out, bounds[0].x, " ");
	AppendFloat(out, bounds[0].y, " ");
	// Two spaces part the minimum from the maximum, and the byte comparison depends on them.
	AppendFloat(out, bounds[0].z, "  ");
	AppendFloat(out, bounds[1].x, " ");
	AppendFloat(out, bounds[1].y, " ");
	AppendFloat(out, bounds[1].z, "\n");
	return out;
}

void WriterBenchRun(benchmark::State &state, std::string (*work)(const moRenderModelMD5R &)) {
	const moRenderModelMD5R &model = WriterBenchModel().model;
	const std::string ours = WriterBenchOurs(model);
	// The size floor keeps two empty or very short texts from passing as equal.
	if (BenchRequire(state, ours == WriterBenchSnprintf(model) && ours.size() > 1000000,
	                 "the writer and the snprintf baseline write different texts")) {
		for (auto _ : state) {
			// Each iteration includes building and freeing the returned string, for both writers
			// alike.
			benchmark::DoNotOptimize(work(model));
		}
	}
	state.SetItemsProcessed(state.iterations() * WRITER_BENCH_VERTS);
}

void BM_MD5RWriteModel_Ours(benchmark::State &state) { WriterBenchRun(state, WriterBenchOurs); }
BENCHMARK(BM_MD5RWriteModel_Ours)->Unit(benchmark::kMillisecond);

void BM_MD5RWriteModel_Snprintf(benchmark::State &state) { WriterBenchRun(state, WriterBenchSnprintf); }
BENCHMARK(BM_MD5RWriteModel_Snprintf)->Unit(benchmark::kMillisecond);

} // namespace
