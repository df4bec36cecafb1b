// The MD5R reader: the packed decoders against md5r_types.py over random words of every type, the
// grammar's edge cases as one table, hostile files (lying counts, truncation at every token) and
// the pre-tokenised companion read with its time stamp.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/LexerFactory.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/MD5RValues.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "support/ModelTestServices.h"
#include "support/ChildPeakMemory.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Load stores its text under this name. The compiled companion goes by the same name with a c
// appended, models/test.md5rc, which several tests add by hand.
const char *const READER_MODEL = "models/test.md5r";

class MD5RReaderTest : public LibTest {
protected:
	// Hands the fixture's own material declarations and file system to the services before each
	// test, so a load sees just the files the test has added.
	void SetUp() override {
		services.Install(decls, fs);
	}
	void TearDown() override {
		services.Restore();
	}

	// Loads text as the test model; the recoverable error raised, empty when none.
	std::string Load(moRenderModelMD5R &model, const std::string &text, int32_t time = 1234) {
		// The text replaces whatever an earlier call stored under the same name, so one test can
		// load many variants in turn. Only kaException becomes a returned string; any other
		// exception leaves the function and fails the test.
		fs.AddFile(READER_MODEL, text, time);
		try {
			model.InitFromFile(READER_MODEL);
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "";
	}
public:
	// Public because the check lambdas of the edge-case table call it through a reference to this
	// base fixture, which protected access from a derived test class does not allow. It counts
	// warnings, not occurrences, and an empty part matches every warning.
	int WarningsContaining(const std::string &part) {
		int n = 0;
		for (const std::string &w : Common().warnings) {
			n += w.find(part) != std::string::npos ? 1 : 0;
		}
		return n;
	}

protected:
	// Members are built from top to bottom and destroyed in reverse, so fs exists before useFs
	// takes a reference to it and outlives that reference.
	ScopedConsoleSystems console;
	FakeFileSystem fs;
	ScopedFileSystem useFs{fs};
	NamedMaterialDecls decls;
	ModelTestServices services;
};

// A model around one vertex-buffer block (three vertices), a 16-bit index buffer and one mesh
// drawing one triangle; rest replaces what follows the bounds.
std::string ReaderModel(const std::string &vertexBuffer, const std::string &rest = "") {
	// Tests edit this text through ReaderReplaced, which searches for exact spellings such as
	// "Mesh [ 1 ]" or "DrawBuffers 0 0". Changing a space or a number here makes those edits miss
	// their target.
	return "MD5RVersion 1\nCommandLine \"make it\"\n"
	       "VertexBuffer [ 1 ] {\n VertexBuffer " + vertexBuffer + "\n}\n"
	       "IndexBuffer [ 1 ] { IndexBuffer { BitDepth 16 Index [ 3 ] { 0 1 2 } } }\n"
	       "Mesh [ 1 ] { Mesh { Material \"models/m\" DrawBuffers 0 0 PrimBatch [ 1 ] {\n"
	       "  PrimBatch { DrawIndexedTriList 0 3 0 1 } } Bounds ( 0 0 0 ) ( 1 1 0 ) } }\n"
	       "Bounds ( -1 -2 -3 ) ( 4 5 6 )" + rest + "\n";
}

// Three vertices at (0, 0, 0), (1, 0, 0) and (0, 1, 0), in float tokens. They agree with the index
// list 0 1 2 and with the mesh bounds that ReaderModel writes around them.
const std::string READER_PLAIN_BUFFER = "{ VertexFormat { Position 3 } Vertex [ 3 ] { 0 0 0 1 0 0 0 1 0 } }";

// Replaces the first occurrence only. A pattern that is not found fails the test but returns the
// text unchanged; without that check a stale pattern would quietly test the unmodified model.
std::string ReaderReplaced(std::string text, const std::string &from, const std::string &to) {
	const size_t at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos) {
		text.replace(at, from.size(), to);
	}
	return text;
}

// Comparing bits instead of floats tells -0 from +0 and lets two identical NaNs count as equal.
// The copy through memcpy avoids reading a float through a pointer of another type.
uint32_t ReaderBits(float f) {
	uint32_t b;
	std::memcpy(&b, &f, sizeof(b));
	return b;
}

// ---- The decoders against the NumPy oracle ----

TEST_F(MD5RReaderTest, PackedAndScalarDecodersMatchTheNumPyOracle) {
	// The fixed seed makes the same words come up on every run, so a reported mismatch can be
	// reproduced.
	std::mt19937 random(142);
	// Patterns a few hundred random words would hardly ever hit, such as zero, all bits set, the
	// top bit alone and everything but the top bit. Every word type gets all of them before its
	// random words.
	const uint32_t edges[] = {0u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x7C00FC00u, 0x00017E00u,
	                          0x3C00BC00u, 0x03FF8001u, 0x7BFF0400u, 0x20080200u, 0x1FF7FDFFu, 0x55555555u};
	std::ostringstream requests;
	// The type name and the word are kept beside the decoded floats so that a mismatch can say
	// which input caused it.
	struct readerValue_t {
		std::string type;
		uint32_t word;
		std::vector<float> decoded;
	};
	std::vector<readerValue_t> values;
	for (const moMD5RDataTypeName &type : dataTypeNames) {
		if (type.code == 0x80) {
			continue; // "Float" tokens are floats, not words
		}
		std::vector<uint32_t> words(std::begin(edges), std::end(edges));
		for (int i = 0; i < 300; i++) {
			words.push_back(random());
		}
		// One token can hold several components, so the decoded array is sized by the type; the
		// parser below is asked for exactly that many.
		const int components = R_MD5R_ComponentsPerToken(type.code);
		for (uint32_t word : words) {
			// Through the reader's own value path, over a text token.
			const std::string text = std::to_string(word);
			// The word is written as unsigned decimal, so 0xFFFFFFFF arrives as 4294967295, which
			// a signed 32-bit integer cannot hold; the value path has to accept it. The text stays
			// alive for as long as the lexer that points into it.
			Lexer lexer(text.c_str(), static_cast<int>(text.size()), "words", MD5R_LEXER_FLAGS);
			readerValue_t v{type.name, word, std::vector<float>(size_t(components))};
			R_MD5R_ParseFloatComponents(lexer, type.code, components, v.decoded.data());
			// The value and its request line are added together, so output line n of the script
			// belongs to values[n]. Skipping one of the two would shift every later comparison.
			values.push_back(v);
			requests << type.name << " " << word << "\n";
		}
	}
	ScopedTempDir dir("md5r-types");
	const std::string input = dir.Write("words.txt", requests.str());
	// All words go through one run of the script, as starting an interpreter for each of several
	// hundred words per type would be slow.
	const CommandResult r =
		RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/md5r_types.py", {"decode", input});
	ASSERT_EQ(r.status, 0) << r.out;
	std::istringstream lines(r.out);
	std::string line;
	size_t n = 0;
	// Each output line holds one field per component, in the order the words were requested.
	for (; std::getline(lines, line) && n < values.size(); n++) {
		std::istringstream fields(line);
		const readerValue_t &v = values[n];
		// The expected field is the float's bits as eight hex digits. NaN is compared by name,
		// because its sign and payload bits may differ between two correct decoders. A field
		// missing from the line leaves want empty, which matches nothing and so fails.
		for (float got : v.decoded) {
			std::string want;
			fields >> want;
			char have[16];
			std::snprintf(have, sizeof(have), "%08x", ReaderBits(got));
			EXPECT_EQ(std::isnan(got) ? std::string("nan") : std::string(have), want) << v.type << " " << v.word;
		}
	}
	// Fewer output lines than requests end the loop early, and this is what keeps the unchecked
	// words from passing unnoticed.
	EXPECT_EQ(n, values.size());
}

TEST_F(MD5RReaderTest, FloatWordsAreClampedAndNonFiniteOnesAreZero) {
	// Fractions are cut toward zero: 3.9 gives 3, and -3.9 gives -3, which is 0xFFFFFFFD as an
	// unsigned word. Finite values outside the signed 32-bit range stop at its ends. C++ leaves a
	// direct cast of such values, or of NaN, undefined, so the function has to sort them out
	// before converting.
	const struct {
		float value;
		uint32_t word;
	} cases[] = {
		{3.9f, 3u},
		{-3.9f, 0xFFFFFFFDu},
		{1e30f, 0x7FFFFFFFu},
		{-1e30f, 0x80000000u},
		{INFINITY, 0u},
		{-INFINITY, 0u},
		{NAN, 0u},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(R_MD5R_FloatToWord(c.value), c.word) << c.value;
	}
	// The same through a file: "Float" blend indices and colours of 1e30 stay in range.
	moRenderModelMD5R model;
	// Each vertex is a position, a blend index and a colour. The first, 0 1e30 -2.5, gives index
	// 0x7FFFFFFF and colour -2, stored as 0xFFFFFFFE; the second, 1 -1e30 7.9, gives index
	// 0x80000000 and colour 7.
	const std::string buffer = "{ VertexFormat { Position 1 BlendIndex Float DiffuseColor Float } "
	                           "Vertex [ 3 ] { 0 1e30 -2.5 1 -1e30 7.9 2 0 0 } }";
	ASSERT_EQ(Load(model, ReaderModel(buffer)), "");
	const moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];
	ASSERT_EQ(vb.blendIndices.Num(), 3);
	EXPECT_EQ(vb.blendIndices[0], 0x7FFFFFFFu);
	EXPECT_EQ(vb.blendIndices[1], 0x80000000u);
	EXPECT_EQ(vb.diffuseColors[0], 0xFFFFFFFEu);
	EXPECT_EQ(vb.diffuseColors[1], 7u);
}

// ---- The grammar's edge cases ----

struct readerEdgeCase_t {
	// Shown through SCOPED_TRACE, so a failure inside a check names its row of the table.
	const char *what;
	std::string text;
	const char *error; // part of the error raised; null when the load must succeed
	// Called only after a load that raised nothing, so rows that expect an error leave it null.
	// Calling an empty std::function would throw.
	std::function<void(const moRenderModelMD5R &, MD5RReaderTest &)> check;
};

TEST_F(MD5RReaderTest, EdgeCases) {
	// Five vertices need two blocks of four, 24 numbers in all. Each block lists four x, then four
	// y, then four z, so vertex 1 is (2, 12, 22) and vertex 4, the first of the second block, is
	// (5, 15, 25). The other three places of the second block are padding.
	const std::string swizzled = "{ SoA VertexFormat { PositionSwizzled } Vertex [ 5 ] { "
	                             "1 2 3 4 11 12 13 14 21 22 23 24 5 6 7 8 15 16 17 18 25 26 27 28 } }";
	const readerEdgeCase_t cases[] = {
		{"an empty data block is metadata only",
		 ReaderModel("{ VertexFormat { Position 3 } Vertex [ 3 ] { } }"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &t) {
			 // The declared count of 3 is kept although no vertex is stored, so numVertices must
			 // not be used as the length of positions here. One such buffer is enough to mark the
			 // whole model as metadata only.
			 const moMD5RVertexBufferDesc &vb = m.vertexBuffers[0];
			 EXPECT_TRUE(vb.metadataOnly);
			 EXPECT_EQ(vb.numVertices, 3);
			 EXPECT_EQ(vb.positions.Num(), 0);
			 EXPECT_TRUE(m.metadataOnly);
			 EXPECT_TRUE(m.partiallyDecoded);
			 EXPECT_EQ(t.WarningsContaining("parsed packed-section metadata"), 1);
		 }},
		{"TexCoord 2 0 reads two floats",
		 ReaderModel("{ VertexFormat { TexCoord 2 0 Position 1 } Vertex [ 3 ] { 9 0.5 0.25 8 1 2 7 3 4 } }"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 // The format names TexCoord before Position, yet the first vertex's tokens 9 0.5 0.25
			 // are read as position 9 and then the pair (0.5, 0.25). The component the set does
			 // not have stays 0.
			 const moMD5RVertexBufferDesc &vb = m.vertexBuffers[0];
			 ASSERT_EQ(vb.texCoords[0].Num(), 3);
			 EXPECT_EQ(vb.texCoords[0][0].x, 0.5f);
			 EXPECT_EQ(vb.texCoords[0][0].y, 0.25f);
			 EXPECT_EQ(vb.texCoords[0][0].z, 0.0f);
			 EXPECT_EQ(vb.positions[0].x, 9.0f); // AoS: position comes first whatever the line order
		 }},
		{"TexCoord 2 0 Color reads one integer",
		 ReaderModel("{ VertexFormat { TexCoord 2 0 Color } Vertex [ 3 ] { 1027 65535 16777215 } }"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 // Components come from the lowest byte upward and are not scaled to 0..1: 1027 is
			 // 0x0403, giving x = 3 and y = 4. 16777215 is 0xFFFFFF, whose third byte is 255, and
			 // still z stays 0.
			 const moMD5RVertexBufferDesc &vb = m.vertexBuffers[0];
			 ASSERT_EQ(vb.texCoords[0].Num(), 3);
			 EXPECT_EQ(vb.texCoords[0][0].x, 3.0f);
			 EXPECT_EQ(vb.texCoords[0][0].y, 4.0f);
			 EXPECT_EQ(vb.texCoords[0][1].x, 255.0f);
			 EXPECT_EQ(vb.texCoords[0][2].z, 0.0f); // the third byte is not a component of the set
		 }},
		{"Position 3 Short takes x and y from the first word, z from the second",
		 ReaderModel("{ VertexFormat { Position 3 Short } Vertex [ 3 ] { 131075 4294901760 0 0 0 0 } }"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 // The high half of a word comes first, unlike the bytes of Color: 131075 is
			 // 0x00020003, giving x = 2 and y = 3. 4294901760 is 0xFFFF0000, whose high half is -1
			 // as a signed short. The fourth component, which the format lacks, becomes 1.
			 const kaVec4 &p = m.vertexBuffers[0].positions[0];
			 EXPECT_EQ(p.x, 2.0f);
			 EXPECT_EQ(p.y, 3.0f);
			 EXPECT_EQ(p.z, -1.0f);
			 EXPECT_EQ(p.w, 1.0f);
		 }},
		{"BlendWeight 3 4 fills the implicit weight from the magnitudes",
		 ReaderModel("{ VertexFormat { Position 1 BlendWeight 3 4 Float } Vertex [ 3 ] { 0 -0.5 0.25 0.125 "
		       "1 1 0 0 2 0 0 0 } }"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 // Three weights are stored for four transforms, and the last is 1 - (0.5 + 0.25 +
			 // 0.125) = 0.125. Summing with the sign kept would give 1.125 instead. With all
			 // stored weights at zero, as in the third vertex, the implicit one takes the full 1.
			 const kaVec4 &w = m.vertexBuffers[0].blendWeights[0];
			 EXPECT_EQ(w.x, -0.5f);
			 EXPECT_EQ(w.w, 0.125f);
			 EXPECT_EQ(m.vertexBuffers[0].blendWeights[2].w, 1.0f);
		 }},
		{"BlendWeight 2 2 has no implicit weight",
		 ReaderModel("{ VertexFormat { BlendWeight 2 2 } Vertex [ 3 ] { 0.5 0.25 1 0 0 1 } }"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 // Both counts are 2, so nothing is derived: the 0.25 that is missing from a sum of 1
			 // must not turn up in z.
			 const kaVec4 &w = m.vertexBuffers[0].blendWeights[0];
			 EXPECT_EQ(w.y, 0.25f);
			 EXPECT_EQ(w.z, 0.0f);
		 }},
		{"BlendWeight 4 5 stores four weights",
		 ReaderModel("{ VertexFormat { BlendWeight 4 5 } Vertex [ 3 ] { 0.1 0.2 0.3 0.4 1 1 1 1 2 2 2 2 } }"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 // The vector has four places and all are taken by stored weights, so there is nowhere
			 // to put a fifth. The format still records five transforms.
			 EXPECT_EQ(m.vertexBuffers[0].blendWeights[0].w, 0.4f);
			 EXPECT_EQ(m.vertexBuffers[0].loadVertexFormat.numBlendTransforms, 5);
		 }},
		{"BlendWeight 2 4 is refused", ReaderModel("{ VertexFormat { BlendWeight 2 4 } Vertex [ 3 ] { } }"),
		 "Vertex format was initialized with an unsupported number of blend transforms", nullptr},
		{"SoA swizzled positions come in blocks of four", ReaderModel(swizzled), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 // Vertices 1 and 4 lie in different blocks, so both the stride inside a block and the
			 // step to the next one are checked. Reading the numbers as plain x y z triples would
			 // make vertex 1 (4, 11, 12).
			 const moMD5RVertexBufferDesc &vb = m.vertexBuffers[0];
			 ASSERT_EQ(vb.positions.Num(), 5);
			 EXPECT_EQ(vb.positions[1].x, 2.0f);
			 EXPECT_EQ(vb.positions[1].y, 12.0f);
			 EXPECT_EQ(vb.positions[1].z, 22.0f);
			 EXPECT_EQ(vb.positions[4].x, 5.0f);
			 EXPECT_EQ(vb.positions[4].z, 25.0f);
			 EXPECT_EQ(vb.positions[4].w, 1.0f);
		 }},
		{"header keywords in any case",
		 ReaderModel("{ systemmemory VERTEXFORMAT { position 3 } vertex [ 3 ] { 0 0 0 1 0 0 0 1 0 } }"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 // Naming system memory alone turns video memory off; a buffer that names neither is
			 // in video memory, as the row for the whole file's records checks.
			 EXPECT_TRUE(m.vertexBuffers[0].systemMemory);
			 EXPECT_FALSE(m.vertexBuffers[0].videoMemory);
		 }},
		{"top-level keywords are exact", ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "VertexBuffer [", "vertexbuffer ["),
		 "expected 'VertexBuffer' but found 'vertexbuffer'", nullptr},
		{"a joint that is its own parent",
		 ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "VertexBuffer [", "Joint [ 2 ] { root -1 0 0 0 0 0 0 arm 1 0 0 0 0 0 0 }\nVertexBuffer ["),
		 "Invalid parent index 1 for joint 'arm'", nullptr},
		{"a file ending after HasSky", ReaderModel(READER_PLAIN_BUFFER, " HasSky"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &t) {
			 // HasSky is the very last token, so looking for something after it meets the end of
			 // the file, which must be neither an error nor a warning.
			 EXPECT_TRUE(m.hasSky);
			 EXPECT_TRUE(m.HasProcSky());
			 EXPECT_EQ(t.WarningsContaining(""), 0); // none at all: the surfaces are built too
			 EXPECT_FALSE(m.metadataOnly);
		 }},
		{"two words after HasSky", ReaderModel(READER_PLAIN_BUFFER, " HasSky extra words"), nullptr,
		 [](const moRenderModelMD5R &, MD5RReaderTest &t) {
			 // Surplus tokens do not fail the load. Each one gets its own warning, so two words
			 // give two, and only one of those names 'extra'.
			 EXPECT_EQ(t.WarningsContaining("Ignoring unexpected trailing token 'extra' in 'models/test.md5r'"), 1);
			 EXPECT_EQ(t.WarningsContaining("Ignoring unexpected trailing token"), 2);
		 }},
		{"version 2", ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "MD5RVersion 1", "MD5RVersion 2"),
		 "Invalid version 2. Should be version 1", nullptr},
		{"bit depth 24", ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "BitDepth 16", "BitDepth 24"), "Invalid index-buffer bit depth 24",
		 nullptr},
		{"ShadowVerts without a trace range", ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "0 3 0 1 }", "0 3 0 1 ShadowVerts 0 }"),
		 "Primitive batch initialization failed - expected SilTraceIndexedTriList statement", nullptr},
		{"a batch item out of order",
		 ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "DrawIndexedTriList 0 3 0 1", "DrawIndexedTriList 0 3 0 1 SilTraceIndexedTriList 0 3 0 1"),
		 "Expected }.", nullptr},
		{"half floats: infinities, the smallest subnormal, NaN",
		 ReaderModel("{ VertexFormat { Position 4 Float16 } Vertex [ 3 ] { 2080439296 97792 0 0 0 0 } }"), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 // High half first again: 2080439296 is 0x7C00FC00, plus and then minus infinity.
			 // 97792 is 0x00017E00, whose high half 0x0001 is the smallest subnormal, 2^-24, and
			 // whose low half is a NaN. NaN equals nothing, itself included, hence isnan.
			 const kaVec4 &p = m.vertexBuffers[0].positions[0];
			 EXPECT_EQ(p.x, INFINITY);
			 EXPECT_EQ(p.y, -INFINITY);
			 EXPECT_EQ(p.z, std::ldexp(1.0f, -24));
			 EXPECT_TRUE(std::isnan(p.w));
		 }},
		{"the whole file's records",
		 ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER, " HasSky"), "VertexBuffer [",
		          "Joint [ 2 ] { root -1 ( 1 2 3 ) ( 0 0 0.7071068 ) arm 0 ( 1 12 3 ) ( 0 0 0.7071068 ) }\n"
		          "VertexBuffer ["), nullptr,
		 [](const moRenderModelMD5R &m, MD5RReaderTest &) {
			 EXPECT_EQ(m.version, 1);
			 EXPECT_EQ(m.source, MD5R_SOURCE_FILE);
			 EXPECT_STREQ(m.commandLine.c_str(), "make it");
			 EXPECT_EQ(m.bounds[0], kaVec3(-1, -2, -3));
			 EXPECT_EQ(m.bounds[1], kaVec3(4, 5, 6));
			 ASSERT_EQ(m.meshes.Num(), 1);
			 const moMD5RMesh &mesh = m.meshes[0];
			 EXPECT_STREQ(mesh.materialName.c_str(), "models/m");
			 EXPECT_NE(mesh.material, nullptr);
			 EXPECT_EQ(mesh.drawVertexBuffer, 0);
			 EXPECT_EQ(mesh.drawIndexBuffer, 0);
			 // The file has no SilTraceBuffers statement, and -1 stands for a buffer that was not
			 // given, since 0 is a valid index.
			 EXPECT_EQ(mesh.silTraceVertexBuffer, -1);
			 EXPECT_EQ(mesh.surfaceId, 0);
			 EXPECT_EQ(mesh.bounds[1], kaVec3(1, 1, 0));
			 ASSERT_EQ(mesh.primBatches.Num(), 1);
			 // The batch has no Transform list and still counts one transform.
			 EXPECT_EQ(mesh.primBatches[0].numTransforms, 1);
			 EXPECT_TRUE(mesh.primBatches[0].hasDrawGeometry);
			 EXPECT_EQ(mesh.primBatches[0].drawGeometry.numVertices, 3);
			 EXPECT_EQ(m.indexBuffers[0].bitDepth, 16);
			 EXPECT_EQ(m.indexBuffers[0].indices.Num(), 3);
			 EXPECT_TRUE(m.vertexBuffers[0].videoMemory);
			 // The child is turned like its parent and 10 up its own y: parent-relative, identity
			 // turn; the inverse of its absolute matrix maps its absolute origin to zero.
			 ASSERT_EQ(m.joints.Num(), 2);
			 // The parent is held as a pointer into the model's own joint list, so the list must
			 // not be reallocated once the links are set.
			 EXPECT_EQ(m.joints[1].parent, &m.joints[0]);
			 const kaJointQuat &arm = m.defaultPose[1];
			 EXPECT_NEAR(arm.q.w, 1.0f, 1e-5f);
			 EXPECT_NEAR(arm.q.z, 0.0f, 1e-5f);
			 // In model space the arm is (0, 10, 0) away from the root. The root's quarter turn
			 // about z decides which axis and sign that offset gets in the root's frame, so only
			 // the size in the xy plane is checked.
			 EXPECT_NEAR(std::fabs(arm.t.x) + std::fabs(arm.t.y), 10.0f, 1e-4f);
			 EXPECT_NEAR(arm.t.z, 0.0f, 1e-5f);
			 const kaJointMat &inverse = m.skinSpaceToLocalMats[1];
			 const float p[3] = {1, 12, 3};
			 // Each row multiplies the point and then adds column 3, the translation. Leaving that
			 // column out would give only the turned point, which is not zero.
			 for (int row = 0; row < 3; row++) {
				 EXPECT_NEAR(inverse(row, 0) * p[0] + inverse(row, 1) * p[1] + inverse(row, 2) * p[2] + inverse(row, 3),
				             0.0f, 1e-5f);
			 }
		 }},
	};
	for (const readerEdgeCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		// Warnings pile up in the shared fake, so they are cleared for each row; otherwise the
		// counts in the checks would include those of earlier rows.
		Common().warnings.clear();
		moRenderModelMD5R model;
		const std::string error = Load(model, c.text);
		if (c.error != nullptr) {
			EXPECT_NE(error.find(c.error), std::string::npos) << error;
			// A refused file must leave the default model behind, not one that is half filled.
			EXPECT_TRUE(model.IsDefaultModel());
			continue;
		}
		// This stops the whole table at the first row that fails to load, because the checks index
		// into lists that a failed load may have left empty.
		ASSERT_EQ(error, "");
		c.check(model, *this);
	}
}

// ---- Hostile files ----

TEST_F(MD5RReaderTest, LyingCountsAreTheLexersErrorBeforeAnythingIsSized) {
	const std::string plain = ReaderModel(READER_PLAIN_BUFFER);
	// The plain model has no joints, edges, detail levels or transform lists, so each is added in
	// a valid form first. The count is then the only thing wrong with the file.
	const std::string withJoints = ReaderReplaced(plain, "VertexBuffer [", "Joint [ 1 ] { root -1 0 0 0 0 0 0 }\nVertexBuffer [");
	const std::string withEdges = ReaderReplaced(plain, "Mesh [", "SilhouetteEdge [ 1 ] { 0 1 0 1 }\nMesh [");
	const std::string withLod = ReaderReplaced(plain, "Mesh [", "LevelOfDetail [ 1 ] { 100 }\nMesh [");
	const std::string withPalette = ReaderReplaced(plain, "PrimBatch { ", "PrimBatch { Transform [ 1 ] { 0 } ");
	// from is the exact statement whose count gets falsified. A %s in message stands for the false
	// count, which the error has to repeat; the vertex and index messages carry no number.
	struct readerCount_t {
		std::string text;
		std::string from;
		std::string message;
	} counts[] = {
		{withJoints, "Joint [ 1 ]", "Invalid MD5R joint count %s"},
		{plain, "VertexBuffer [ 1 ]", "Invalid MD5R vertex-buffer count %s"},
		{plain, "IndexBuffer [ 1 ]", "Invalid MD5R index-buffer count %s"},
		{withEdges, "SilhouetteEdge [ 1 ]", "Invalid MD5R silhouette-edge count %s"},
		{withLod, "LevelOfDetail [ 1 ]", "Invalid MD5R LOD count %s"},
		{plain, "Mesh [ 1 ]", "Invalid MD5R mesh count %s"},
		{plain, "PrimBatch [ 1 ]", "Invalid MD5R primitive-batch count %s"},
		{withPalette, "Transform [ 1 ]", "Primitive batch initialization failed - invalid transform count %s"},
		{plain, "Vertex [ 3 ]", "Invalid vertex count"},
		{plain, "Index [ 3 ]", "Invalid index count"},
	};
	std::vector<std::pair<std::string, std::string>> files;
	for (const readerCount_t &c : counts) {
		// The text up to the first space, so "Joint [ 1 ]" gives "Joint" and the statement can be
		// written again with another count.
		const std::string keyword = c.from.substr(0, c.from.find(' '));
		// The element count past what the rest of the file could hold, for each list.
		const char *const lies[] = {"-1", "2147483647", "100000"};
		// -1 would become a huge size if converted to unsigned, 2147483647 overflows 32 bits once
		// multiplied by an element size, and 100000 is a plausible number that a file of a few
		// hundred bytes still cannot hold.
		for (const char *lie : lies) {
			std::string message = c.message;
			const size_t at = message.find("%s");
			if (at != std::string::npos) {
				message.replace(at, 2, lie);
			}
			files.push_back({ReaderReplaced(c.text, c.from, keyword + " [ " + lie + " ]"), message});
		}
	}
	// Past the payload limits, whatever the file holds.
	files.push_back({ReaderReplaced(plain, "Vertex [ 3 ]", "Vertex [ 4194305 ]"), "Invalid vertex count"});
	// The same count over an empty block, which would otherwise load as metadata and has no vertex
	// tokens to hold the count against.
	files.push_back({ReaderReplaced(ReaderModel("{ VertexFormat { Position 3 } Vertex [ 3 ] { } }"), "Vertex [ 3 ]",
	                          "Vertex [ 4194305 ]"),
	                 "Invalid vertex count"});
	files.push_back({ReaderReplaced(plain, "Index [ 3 ]", "Index [ 16777217 ]"), "Invalid index count"});
	// A vertex count that would fit as bytes but not as the tokens its format takes.
	files.push_back({ReaderReplaced(ReaderModel("{ VertexFormat { Position 4 TexCoord 4 0 Normal } Vertex [ 3 ] { 0 0 0 } }"),
	                          "Vertex [ 3 ]", "Vertex [ 40 ]"),
	                 "Invalid vertex count"});

	for (const auto &file : files) {
		SCOPED_TRACE(file.first);
		moRenderModelMD5R model;
		const std::string error = Load(model, file.first);
		// The error must name both the bad count and the file, and the model must end up as the
		// default.
		EXPECT_NE(error.find(file.second), std::string::npos) << error;
		EXPECT_NE(error.find("models/test.md5r"), std::string::npos) << error;
		EXPECT_TRUE(model.IsDefaultModel());
	}

	// Seen by the kernel, not the engine's heap: the lists use operator new.
	const long grown = ChildPeakGrowthKiB([&] {
		// The results are ignored because the loop above has already checked them; this pass is
		// only for memory. All files are loaded in one measurement, so the limit below covers the
		// worst of them.
		for (const auto &file : files) {
			moRenderModelMD5R model;
			Load(model, file.first);
		}
	});
	// A negative result would slip under the upper limit, so it is ruled out first.
	EXPECT_GE(grown, 0);
	// The limit is 32 MiB. A list sized from the count 2147483647 would take about 2 GiB at only
	// one byte per element.
	EXPECT_LT(grown, 32 * 1024);
}

// Each buffer a mesh statement names, one past the last of its list (the file holds one vertex and
// one index buffer), or below the first, is refused before anything reads it.
TEST_F(MD5RReaderTest, MeshBufferReferencesOutsideTheListsAreRefused) {
	const std::string plain = ReaderModel(READER_PLAIN_BUFFER);
	// With one buffer in each list, 0 is the only valid index. The single exception is the second
	// number of ShadowVolumeBuffers, which may be -1 for none; -2 is refused there, so the test
	// must be for exactly -1 and not for any negative number.
	const struct {
		const char *statements; // in place of "DrawBuffers 0 0"
		const char *refused;    // the statement named, or null when the file loads
	} cases[] = {
	    {"SilTraceBuffers 0 0 DrawBuffers 0 0 ShadowVolumeBuffers 0 0", nullptr},
	    {"DrawBuffers 0 0 ShadowVolumeBuffers 0 -1", nullptr},
	    {"SilTraceBuffers 1 0 DrawBuffers 0 0", "SilTraceBuffers"},
	    {"SilTraceBuffers 0 1 DrawBuffers 0 0", "SilTraceBuffers"},
	    {"SilTraceBuffers -1 0 DrawBuffers 0 0", "SilTraceBuffers"},
	    {"SilTraceBuffers 0 -1 DrawBuffers 0 0", "SilTraceBuffers"},
	    {"DrawBuffers 1 0", "DrawBuffers"},
	    {"DrawBuffers 0 1", "DrawBuffers"},
	    {"DrawBuffers -1 0", "DrawBuffers"},
	    {"DrawBuffers 0 -1", "DrawBuffers"},
	    {"DrawBuffers 0 0 ShadowVolumeBuffers 1 -1", "ShadowVolumeBuffers"},
	    {"DrawBuffers 0 0 ShadowVolumeBuffers 0 1", "ShadowVolumeBuffers"},
	    {"DrawBuffers 0 0 ShadowVolumeBuffers -1 0", "ShadowVolumeBuffers"},
	    {"DrawBuffers 0 0 ShadowVolumeBuffers 0 -2", "ShadowVolumeBuffers"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.statements);
		moRenderModelMD5R model;
		// The replacement goes in front of the PrimBatch list, where the mesh expects its buffer
		// statements, and the rest of the file stays valid.
		const std::string error = Load(model, ReaderReplaced(plain, "DrawBuffers 0 0", c.statements));
		if (c.refused == nullptr) {
			EXPECT_EQ(error, "");
			EXPECT_FALSE(model.IsDefaultModel());
			continue;
		}
		// The error has to name the statement at fault, so a row cannot pass because a different
		// statement was refused.
		EXPECT_NE(error.find(std::string("Invalid buffer reference by ") + c.refused + " statement"), std::string::npos)
		    << error;
		EXPECT_TRUE(model.IsDefaultModel());
	}
}

// Every token boundary of a small file with every block: each cut is the lexer's error, never a
// crash; only the whole file (or the whole file less its optional last word) loads.
TEST_F(MD5RReaderTest, TruncationAtEveryTokenIsAnError) {
	const std::string full =
		ReaderReplaced(ReaderModel("{ SoA VertexFormat { PositionSwizzled UShortN BlendIndex DiffuseColor } Vertex [ 3 ] { "
		               "1 2 3 4 5 6 7 8 9 10 11 12 } }", " HasSky"),
		         "VertexBuffer [", "Joint [ 1 ] { root -1 ( 0 0 0 ) ( 0 0 0 ) }\nVertexBuffer [");
	// The batch gets a transform list, a trace range, shadow vertices and a silhouette edge range,
	// so that cuts also fall inside these optional parts.
	const std::string withBatch = ReaderReplaced(full, "PrimBatch { DrawIndexedTriList 0 3 0 1 }",
	                                       "PrimBatch { Transform [ 1 ] { 0 } SilTraceIndexedTriList 0 3 0 1 "
	                                       "DrawIndexedTriList 0 3 0 1 ShadowVerts 0 SilhouetteEdge 0 0 }");
	std::vector<size_t> cuts;
	// A cut is a whitespace character right after a visible one, so the text before it ends on a
	// complete word: "ab cd " is cut at 2 and 5. The space inside the quoted "make it" counts too
	// and leaves an unterminated string. The casts matter because isspace is undefined for
	// negative char values.
	for (size_t i = 1; i < withBatch.size(); i++) {
		if (std::isspace(static_cast<unsigned char>(withBatch[i])) && !std::isspace(static_cast<unsigned char>(withBatch[i - 1]))) {
			cuts.push_back(i);
		}
	}
	// Guards the loop below from passing with next to nothing to check if the text or the search
	// for cuts changes.
	ASSERT_GT(cuts.size(), 80u);
	const size_t lastToken = withBatch.rfind("HasSky");
	for (size_t cut : cuts) {
		const std::string text = withBatch.substr(0, cut);
		moRenderModelMD5R model;
		const std::string error = Load(model, text);
		// The space before HasSky is at lastToken - 1, and cutting there leaves a complete file
		// without its optional word. The only later cut is at the newline after HasSky, so exactly
		// two cuts load.
		if (cut >= lastToken - 1) {
			EXPECT_EQ(error, "") << text;
		} else {
			EXPECT_NE(error, "") << "cut at " << cut << ": " << text.substr(text.size() > 40 ? text.size() - 40 : 0);
			EXPECT_TRUE(model.IsDefaultModel());
		}
	}
}

// ---- The pre-tokenised companion ----

TEST_F(MD5RReaderTest, CompanionReadGivesTheSameRecordsAndItsTimeStamp) {
	// The vertex data mixes packed words, negative numbers, fractions and an integer above 2^31,
	// 4278190335, so a companion that loses range or precision in any of them shows up in the
	// comparisons below.
	const std::string text =
		ReaderReplaced(ReaderModel("{ VertexFormat { Position 3 Float16 Normal ShortN BlendIndex DiffuseColor Color TexCoord 2 0 } "
		               "Vertex [ 3 ] { 1006648320 15360 65535 -32767 7 4278190335 0.5 -0.25 "
		               "0 0 0 0 0 0 1 1 2 2 3 3 4 4 5 5 } }", " HasSky"),
		         "VertexBuffer [", "Joint [ 2 ] { root -1 ( 0 0 0 ) ( 0 0 0 ) arm 0 ( 0 0 1 ) ( 0.1 0.2 0.3 ) }\nVertexBuffer [");
	moRenderModelMD5R fromText;
	ASSERT_EQ(Load(fromText, text, 500), "");
	EXPECT_EQ(fromText.Timestamp(), 500);

	// Written while reading with com_binaryWrite 1, under the save path.
	cvarSystem->SetCVarString("com_binaryWrite", "1");
	{
		moRenderModelMD5R writer;
		ASSERT_EQ(Load(writer, text, 500), "");
	}
	cvarSystem->SetCVarString("com_binaryWrite", "0");
	long compiledTime = -1;
	// Passing no buffer asks only for the length and the time; a length of -1 means that the
	// companion was not written.
	ASSERT_NE(fs.ReadFile("models/test.md5rc", nullptr, &compiledTime), -1);
	// The text moves on, so the companion must be what is read.
	fs.AddFile(READER_MODEL, "not a model at all", 900);

	cvarSystem->SetCVarString("com_binaryRead", "1");
	moRenderModelMD5R fromCompanion;
	// InitFromFile is called directly because Load would store the text again and undo the
	// replacement above.
	fromCompanion.InitFromFile(READER_MODEL);
	cvarSystem->SetCVarString("com_binaryRead", "0");
	EXPECT_EQ(fromCompanion.Timestamp(), compiledTime);
	kaStr used;
	cvarSystem->SetCVarString("com_binaryRead", "1");
	// With reading of compiled files on, the stamp and the reported name are the companion's; with
	// it off, they are the text's, 900. For a missing file the result is -1, and the name left by
	// the previous call is cleared.
	EXPECT_EQ(R_MD5R_ReadBinaryAwareTimestamp(READER_MODEL, &used), compiledTime);
	EXPECT_STREQ(used.c_str(), "models/test.md5rc");
	cvarSystem->SetCVarString("com_binaryRead", "0");
	EXPECT_EQ(R_MD5R_ReadBinaryAwareTimestamp(READER_MODEL, &used), 900);
	EXPECT_STREQ(used.c_str(), READER_MODEL);
	EXPECT_EQ(R_MD5R_ReadBinaryAwareTimestamp("models/none.md5r", &used), -1);
	EXPECT_STREQ(used.c_str(), "");

	ASSERT_FALSE(fromCompanion.IsDefaultModel());
	EXPECT_EQ(fromCompanion.hasSky, fromText.hasSky);
	EXPECT_STREQ(fromCompanion.commandLine.c_str(), fromText.commandLine.c_str());
	ASSERT_EQ(fromCompanion.vertexBuffers.Num(), 1);
	const moMD5RVertexBufferDesc &a = fromText.vertexBuffers[0];
	const moMD5RVertexBufferDesc &b = fromCompanion.vertexBuffers[0];
	EXPECT_TRUE(a.loadVertexFormat == b.loadVertexFormat);
	// Compared bit for bit, so the compiled form may not round a value even in its last place.
	for (int v = 0; v < 3; v++) {
		EXPECT_EQ(ReaderBits(a.positions[v].x), ReaderBits(b.positions[v].x));
		EXPECT_EQ(ReaderBits(a.positions[v].y), ReaderBits(b.positions[v].y));
		EXPECT_EQ(ReaderBits(a.normals[v].z), ReaderBits(b.normals[v].z));
		EXPECT_EQ(a.blendIndices[v], b.blendIndices[v]);
		EXPECT_EQ(a.diffuseColors[v], b.diffuseColors[v]);
		EXPECT_EQ(ReaderBits(a.texCoords[0][v].y), ReaderBits(b.texCoords[0][v].y));
	}
	EXPECT_EQ(fromCompanion.indexBuffers[0].indices[2], 2);
	EXPECT_EQ(fromCompanion.meshes[0].primBatches[0].drawGeometry.numPrimitives, 1);
	ASSERT_EQ(fromCompanion.joints.Num(), 2);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(ReaderBits(fromCompanion.defaultPose[1].q.ToFloatPtr()[i]), ReaderBits(fromText.defaultPose[1].q.ToFloatPtr()[i]));
	}
	// Twelve floats make up the three rows of four in a joint matrix. The matrices are worked out
	// from the file's joints, so equal bits mean that equal inputs went through the same steps.
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(ReaderBits(fromCompanion.skinSpaceToLocalMats[1].mat[i]), ReaderBits(fromText.skinSpaceToLocalMats[1].mat[i]));
	}

	// A missing companion falls back to the text.
	fs.AddFile("models/other.md5r", text, 77);
	cvarSystem->SetCVarString("com_binaryRead", "1");
	moRenderModelMD5R fallback;
	// There is no models/other.md5rc, so even with com_binaryRead on the text is used, and the
	// stamp is the text's 77.
	fallback.InitFromFile("models/other.md5r");
	cvarSystem->SetCVarString("com_binaryRead", "0");
	EXPECT_FALSE(fallback.IsDefaultModel());
	EXPECT_EQ(fallback.Timestamp(), 77);
}

// A lying count in the compiled form is refused as in the text: its bytes are what is left. The
// companion stands alone, so its error is the load's.
TEST_F(MD5RReaderTest, CompanionCountsAreHeldAgainstTheCompiledBytesLeft) {
	const struct {
		std::string text;
		const char *error;
	} cases[] = {
		// 9 indexes still fit the compiled bytes; the closing brace comes too early.
		{ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "Index [ 3 ] { 0 1 2 }", "Index [ 9 ] { 0 1 2 }"), "Lexer: offset:"},
		{ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "Index [ 3 ]", "Index [ 2000000 ]"), "Invalid index count"},
		{ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "Vertex [ 3 ]", "Vertex [ 3000 ]"), "Invalid vertex count"},
		{ReaderReplaced(ReaderModel(READER_PLAIN_BUFFER), "Mesh [ 1 ]", "Mesh [ 2147483647 ]"), "Invalid MD5R mesh count 2147483647"},
	};
	for (const auto &c : cases) {
		// The text is compiled under one name and its bytes are stored again under another that
		// has no text. With a text beside it, the load would fall back to that, and the
		// companion's error would only be a warning.
		fs.AddFile("models/source.md5r", c.text, 10);
		cvarSystem->SetCVarString("com_binaryWrite", "1");
		kaLexer::WriteBinaryFile("models/source.md5r");
		cvarSystem->SetCVarString("com_binaryWrite", "0");
		void *bytes = nullptr;
		const int length = fs.ReadFile("models/source.md5rc", &bytes, nullptr);
		ASSERT_GT(length, 0);
		// The bytes are copied into the string before FreeFile gives the buffer back to the file
		// system that allocated it.
		fs.AddFile("models/lie.md5rc", std::string(static_cast<const char *>(bytes), size_t(length)), 10);
		fs.FreeFile(bytes);

		cvarSystem->SetCVarString("com_binaryRead", "1");
		moRenderModelMD5R model;
		std::string error;
		try {
			model.InitFromFile("models/lie.md5r");
		} catch (const kaException &e) {
			error = e.GetError();
		}
		// Placed after the try block so that it runs whether or not the load raised an error; the
		// next round has to compile its text with reading switched off again.
		cvarSystem->SetCVarString("com_binaryRead", "0");
		EXPECT_NE(error.find(c.error), std::string::npos) << error;
		// Errors from a compiled file give an offset, which shows that the companion, and not some
		// text, was being read.
		EXPECT_NE(error.find("Lexer: offset:"), std::string::npos) << error;
		EXPECT_TRUE(model.IsDefaultModel());
	}
}

TEST_F(MD5RReaderTest, LexerRemainingLengthInBothForms) {
	const std::string text = "abc [ 12 ]";
	Lexer lexer(text.c_str(), static_cast<int>(text.size()), "t", MD5R_LEXER_FLAGS);
	// The text has ten characters; taking "abc" leaves seven, the space before the bracket
	// included. Putting the token back must restore at least the full length, or a count checked
	// after an unread could be refused wrongly.
	EXPECT_EQ(lexer.GetRemainingLength(), 10);
	kaToken token;
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_EQ(lexer.GetRemainingLength(), 7);
	lexer.UnreadToken(&token);
	EXPECT_GE(lexer.GetRemainingLength(), 10);

	fs.AddFile("t.txt", text, 1);
	cvarSystem->SetCVarString("com_binaryWrite", "1");
	kaLexer::WriteBinaryFile("t.txt");
	cvarSystem->SetCVarString("com_binaryWrite", "0");
	long length = fs.ReadFile("t.txtc", nullptr, nullptr);
	ASSERT_GT(length, 0);
	// The lexer gets the text's name and the flag makes it open the compiled t.txtc, as the length
	// below shows. Nothing is consumed on opening, so the remaining length starts at the whole
	// file.
	Lexer compiled("t.txt", MD5R_LEXER_FLAGS | LEXER_READ_BINARY);
	EXPECT_EQ(compiled.GetRemainingLength(), length);
	int tokens = 0;
	while (compiled.ReadToken(&token)) {
		tokens++;
	}
	// The tokens are abc, the opening bracket, 12 and the closing bracket. After them nothing may
	// be left over, as the count checks rely on this length.
	EXPECT_EQ(tokens, 4);
	EXPECT_EQ(compiled.GetRemainingLength(), 0);
}

} // namespace

namespace {

// The fuzz seeds were encoded apart from the engine's compiled-form writer: each compiled seed reads
// as the same model as its text.
TEST_F(MD5RReaderTest, FuzzSeedsLoadAlikeFromTextAndCompiledForm) {
	const std::string dir = std::string(VELMOR_SOURCE_DIR) + "/fuzz/corpus/md5r/";
	for (const char *name : {"plain", "packed", "soa", "jointed", "metadata"}) {
		SCOPED_TRACE(name);
		const std::string text = ReadFileBytes(dir + "text_" + name);
		const std::string compiled = ReadFileBytes(dir + "compiled_" + name);
		// Both files must have at least one byte, since substr(1) throws on an empty string.
		ASSERT_FALSE(text.empty());
		ASSERT_FALSE(compiled.empty());
		moRenderModelMD5R a;
		// The first byte of a seed is not part of the model and is dropped, here and for the
		// compiled form below.
		ASSERT_EQ(Load(a, text.substr(1)), "");
		fs.AddFile("models/test.md5rc", compiled.substr(1), 5);
		// The text is overwritten with something that cannot load, so a model that loads now can
		// only have come from the compiled seed.
		fs.AddFile(READER_MODEL, "not a model", 5);
		cvarSystem->SetCVarString("com_binaryRead", "1");
		moRenderModelMD5R b;
		std::string error;
		try {
			b.InitFromFile(READER_MODEL);
		} catch (const kaException &e) {
			error = e.GetError();
		}
		cvarSystem->SetCVarString("com_binaryRead", "0");
		fs.AddFile("models/test.md5rc", "", 5);
		ASSERT_EQ(error, "");
		ASSERT_FALSE(b.IsDefaultModel());
		EXPECT_EQ(a.joints.Num(), b.joints.Num());
		EXPECT_EQ(a.meshes.Num(), b.meshes.Num());
		EXPECT_EQ(a.meshes[0].primBatches[0].shadowGeometry.numVertices, b.meshes[0].primBatches[0].shadowGeometry.numVertices);
		const moMD5RVertexBufferDesc &va = a.vertexBuffers[0];
		const moMD5RVertexBufferDesc &vb = b.vertexBuffers[0];
		// The two forms must agree on whether data is present at all. For a metadata-only buffer
		// the loops below have nothing to compare, so this flag carries the check.
		EXPECT_EQ(va.metadataOnly, vb.metadataOnly);
		// The lengths are asserted first because the loop indexes both lists by the length of one.
		ASSERT_EQ(va.positions.Num(), vb.positions.Num());
		for (int v = 0; v < va.positions.Num(); v++) {
			for (int c = 0; c < 4; c++) {
				EXPECT_EQ(ReaderBits(va.positions[v].ToFloatPtr()[c]), ReaderBits(vb.positions[v].ToFloatPtr()[c]));
			}
		}
		ASSERT_EQ(va.blendIndices.Num(), vb.blendIndices.Num());
		for (int v = 0; v < va.blendIndices.Num(); v++) {
			EXPECT_EQ(va.blendIndices[v], vb.blendIndices[v]);
		}
	}
}

} // namespace

namespace {

// A damaged compiled form is derived data: the text is read instead, with its own time stamp, and
// only without a text is the companion's error the load's.
TEST_F(MD5RReaderTest, DamagedCompanionFallsBackToTheText) {
	const std::string text = ReaderModel(READER_PLAIN_BUFFER, " HasSky");
	// The length 12 is one leading byte plus the eleven letters of MD5RVersion. With three bytes
	// more the file ends, long before a model is complete.
	fs.AddFile("models/test.md5rc", std::string("\x4b" "MD5RVersion", 12) + "\x02\x01\x03", 40);
	cvarSystem->SetCVarString("com_binaryRead", "1");
	moRenderModelMD5R model;
	// The companion is tried first and fails, as the warning below shows. The stamp must then be
	// the text's 60 and not the companion's 40, or later checks for changes would watch the wrong
	// file.
	EXPECT_EQ(Load(model, text, 60), "");
	EXPECT_FALSE(model.IsDefaultModel());
	EXPECT_TRUE(model.hasSky);
	EXPECT_EQ(model.Timestamp(), 60);
	EXPECT_EQ(WarningsContaining("'models/test.md5rc' could not be read"), 1);

	moRenderModelMD5R alone;
	std::string error;
	// The same damaged bytes under a name without a text, so there is nothing to fall back to and
	// the error reaches the caller.
	fs.AddFile("models/alone.md5rc", std::string("\x4b" "MD5RVersion", 12) + "\x02\x01\x03", 40);
	try {
		alone.InitFromFile("models/alone.md5r");
	} catch (const kaException &e) {
		error = e.GetError();
	}
	cvarSystem->SetCVarString("com_binaryRead", "0");
	EXPECT_NE(error.find("Lexer: offset:"), std::string::npos) << error;
	EXPECT_TRUE(alone.IsDefaultModel());
}

} // namespace
namespace {

// A reload finds what is there now: the cube of a missing file gives way to the model once the file
// (here only its compiled form) appears.
TEST_F(MD5RReaderTest, AReloadAfterTheFileAppearsIsNoLongerTheDefault) {
	// The literals are split after the escapes because a hex escape takes in every hex digit that
	// follows: written as one, \x33Bounds would swallow the B.
	const char compiledEmptyModel[] =
		"\x5b" "MD5RVersion" "\x02\x01\x63" "VertexBuffer" "\x24\x02\x00\x25\x0c\x0d\x23" "Mesh"
		"\x24\x02\x00\x25\x0c\x0d\x33" "Bounds" "\x02\x00\x02\x00\x02\x00\x02\x00\x02\x00\x02\x00";
	cvarSystem->SetCVarString("com_binaryRead", "1");
	moRenderModelMD5R model;
	// A missing file raises no error here, unlike a malformed one; the model just becomes the
	// default.
	model.InitFromFile("Models/Late.md5r");
	EXPECT_TRUE(model.IsDefaultModel());
	// The explicit length keeps the zero bytes inside the data, where a plain C string would end,
	// and the - 1 drops the terminator. The name is in lower case while the model was asked for in
	// mixed case, and the reload must still find it.
	fs.AddFile("models/late.md5rc", std::string(compiledEmptyModel, sizeof(compiledEmptyModel) - 1), 33);
	// Takes no name, so the model has to remember the one given to InitFromFile even though that
	// load found nothing.
	model.LoadModel();
	cvarSystem->SetCVarString("com_binaryRead", "0");
	EXPECT_FALSE(model.IsDefaultModel());
	EXPECT_TRUE(model.IsLoaded());
	EXPECT_EQ(model.Timestamp(), 33);
	// The file's mesh list is empty, so a model without surfaces is a proper result here and must
	// not be taken for a failed load.
	EXPECT_EQ(model.NumSurfaces(), 0);
	EXPECT_EQ(model.version, 1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
