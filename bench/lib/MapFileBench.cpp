// Map source reading and writing in MB/s, on a generated map of about 30 MB held in memory (so the
// disk is not measured), beside strtof over the same numbers and printf("%.10f") of the same floats.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "engine/files/File_Memory.h"
#include "lib/mapfile/MapFile.h"
#include "lib/text/LexerFactory.h"

namespace {

// The size is tested between entities, so the text runs past this mark by part of one entity and
// ends with a closed brace. Reading, writing and both number benchmarks start from this one text.
const size_t TARGET_BYTES = 30u * 1024u * 1024u;

// Coordinates on a 1/8 grid and texture values in 1/64 steps, like an editor's output.
const std::string &GeneratedMap() {
	// Built on the first call and kept until the program ends, so later calls cost nothing and
	// pointers into the text stay valid.
	static const std::string text = [] {
		// The fixed seed repeats the same draws on each run with the same standard library.
		std::mt19937 rng(1234);
		std::uniform_int_distribution<int> coord(-8192, 8192);
		std::uniform_int_distribution<int> tex(-64, 64);
		// Dividing by 8 gives -1024 to 1024 in steps of 0.125, exact in binary. %g then keeps six
		// significant digits, so 1023.875 is written as 1023.88.
		auto c = [&] { return coord(rng) / 8.0; };
		auto t = [&] { return tex(rng) / 64.0; };
		std::string out = "Version 3\n";
		char line[512];
		for (int e = 0; out.size() < TARGET_BYTES; e++) {
			snprintf(line, sizeof(line), "// entity %d\n{\n\"classname\" \"%s\"\n", e, e == 0 ? "worldspawn" : "func_static");
			out += line;
			if (e != 0) {
				snprintf(line, sizeof(line), "\"name\" \"static_%d\"\n\"origin\" \"%g %g %g\"\n", e, c(), c(), c());
				out += line;
			}
			for (int p = 0; p < 32; p++) {
				snprintf(line, sizeof(line), "// primitive %d\n{\n", p);
				out += line;
				// Primitives 7, 15, 23 and 31 become patches, which leaves 28 brushes per entity.
				// HasGeneratedShape repeats this test, so the two must change together.
				if (p % 8 == 7) {
					out += " patchDef2\n {\n  \"textures/bench/curve\"\n  ( 3 3 0 0 0 )\n  (\n";
					for (int i = 0; i < 3; i++) {
						out += "   ( ";
						for (int j = 0; j < 3; j++) {
							snprintf(line, sizeof(line), " ( %g %g %g %g %g )", c(), c(), c(), t(), t());
							out += line;
						}
						out += " )\n";
					}
					out += "  )\n }\n}\n";
					// The patch text has already closed its primitive, so the brush part is
					// skipped.
					continue;
				}
				out += " brushDef3\n {\n";
				// Sides 0 to 2 face +x, +y, +z and sides 3 to 5 face -x, -y, -z. Side 4 has 4 % 3
				// == 1 and is not below 3, so its normal is ( 0 -1 0 ).
				for (int s = 0; s < 6; s++) {
					snprintf(line, sizeof(line),
					         "  ( %d %d %d %g ) ( ( %g %g %g ) ( %g %g %g ) ) \"textures/bench/wall\"\n",
					         s % 3 == 0 ? (s < 3 ? 1 : -1) : 0, s % 3 == 1 ? (s < 3 ? 1 : -1) : 0,
					         s % 3 == 2 ? (s < 3 ? 1 : -1) : 0, c(), t(), t(), t(), t(), t(), t());
					out += line;
				}
				out += " }\n}\n";
			}
			out += "}\n";
		}
		return out;
	}();
	return text;
}

// The caller owns the returned entities and hands them to DeleteAll. The header is consumed here
// because entity parsing starts after it; the number read is dropped and version 3 is passed as a
// constant.
std::vector<kaMapEntity *> ParseAll(const std::string &text) {
	std::vector<kaMapEntity *> entities;
	Lexer src(text.data(), static_cast<int>(text.size()), "bench.map", MAPFILE_LEXER_FLAGS);
	src.ExpectTokenString("Version");
	src.ParseInt();
	// The list is empty just for the first call, which marks that entity as the world. A null
	// result ends the loop.
	while (kaMapEntity *ent = kaMapEntity::Parse(src, entities.empty(), 3)) {
		entities.push_back(ent);
	}
	return entities;
}

void DeleteAll(std::vector<kaMapEntity *> &entities) {
	for (kaMapEntity *ent : entities) {
		delete ent;
	}
	// Emptying the list leaves no pointers to deleted entities behind in the caller's vector.
	entities.clear();
}

// What the generator wrote: one entity per "// entity" comment, the world first, each with 32
// primitives of which every eighth is a 3 x 3 patch and the rest six-sided axial brushes.
bool HasGeneratedShape(const std::vector<kaMapEntity *> &entities, const std::string &text) {
	// The count comes from the text because the number of entities follows from TARGET_BYTES and
	// is not stored anywhere.
	size_t expected = 0;
	for (size_t at = text.find("// entity "); at != std::string::npos; at = text.find("// entity ", at + 1)) {
		expected++;
	}
	// The size tests come first, so entities[0] is not touched when the list is empty.
	if (entities.size() != expected || expected == 0 || entities[0]->epairs.FindKey("classname") == nullptr ||
		!(entities[0]->epairs.FindKey("classname")->Value() == "worldspawn")) {
		return false;
	}
	for (const kaMapEntity *ent : entities) {
		if (ent->GetNumPrimitives() != 32) {
			return false;
		}
		for (int p = 0; p < 32; p++) {
			const kaMapPrimitive *prim = ent->GetPrimitive(p);
			if (p % 8 == 7) {
				// The type test must precede the casts: they are unchecked and hold for patches
				// alone. Nine is the 3 x 3 control points.
				if (prim->GetType() != kaMapPrimitive::TYPE_PATCH ||
					static_cast<const kaMapPatch *>(prim)->GetWidth() * static_cast<const kaMapPatch *>(prim)->GetHeight() != 9) {
					return false;
				}
				continue;
			}
			if (prim->GetType() != kaMapPrimitive::TYPE_BRUSH) {
				return false;
			}
			const kaMapBrush *brush = static_cast<const kaMapBrush *>(prim);
			if (brush->GetNumSides() != 6) {
				return false;
			}
			for (int side = 0; side < 6; side++) {
				// Exact comparison works because the normals were written as whole 0, 1 and -1.
				// For side 4 the y component must be -1 while z and x must be 0.
				const kaVec3 n = brush->GetSide(side)->plane.Normal();
				const float sign = side < 3 ? 1.0f : -1.0f;
				if (n[side % 3] != sign || n[(side + 1) % 3] != 0.0f || n[(side + 2) % 3] != 0.0f) {
					return false;
				}
			}
		}
	}
	return true;
}

void MapFileRead(benchmark::State &state) {
	const std::string &text = GeneratedMap();
	{
		// One untimed parse is checked first, so a broken reader reports an error and no speed.
		std::vector<kaMapEntity *> entities = ParseAll(text);
		const bool ok = HasGeneratedShape(entities, text);
		DeleteAll(entities);
		if (!BenchRequire(state, ok, "the parsed map differs from what was generated")) {
			return;
		}
	}
	for (auto _ : state) {
		std::vector<kaMapEntity *> entities = ParseAll(text);
		benchmark::DoNotOptimize(entities.data());
		// Deleting is part of the timed work, and without it each pass would add another parsed
		// map to memory.
		DeleteAll(entities);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Every number of the map text through the C library's reader: the floor for any text reader.
void MapNumbersStrtof(benchmark::State &state) {
	const std::string &text = GeneratedMap();
	// Positions are gathered before timing, so the loop below measures strtof and not the search.
	std::vector<const char *> numbers;
	for (size_t i = 0; i < text.size(); i++) {
		const char ch = text[i];
		const bool starts = (ch >= '0' && ch <= '9') || (ch == '-' && i + 1 < text.size() && text[i + 1] >= '0' &&
		                                                  text[i + 1] <= '9');
		// A number has to follow a space or a quote. This passes over the 12 in static_12 but
		// takes the one in "Version 3" and those in the comment lines. The i == 0 test keeps
		// text[i - 1] inside the string.
		if (starts && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '"')) {
			numbers.push_back(text.c_str() + i);
			// This stops on the separator and the outer loop steps past it, so the next character
			// sees that separator as its predecessor.
			while (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '"') {
				i++;
			}
		}
	}
	// Each number is read whole, up to the separator after it.
	bool ok = !numbers.empty();
	for (const char *p : numbers) {
		char *end = nullptr;
		const float v = strtof(p, &end);
		ok = ok && std::isfinite(v) && end > p && (*end == ' ' || *end == '\n' || *end == '"');
	}
	if (!BenchRequire(state, ok, "strtof did not read the map's numbers whole")) {
		return;
	}
	for (auto _ : state) {
		// Summing makes every result count, so the compiler cannot drop the calls.
		float sum = 0.0f;
		for (const char *p : numbers) {
			sum += strtof(p, nullptr);
		}
		benchmark::DoNotOptimize(sum);
	}
	// The whole text is credited, not just its digits, which puts the rate on the same scale as
	// MapFileRead.
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
	state.counters["numbers"] = static_cast<double>(numbers.size());
}

int WriteAll(const std::vector<kaMapEntity *> &entities, kaFile_Memory &out) {
	out.Clear(false);
	// Ten is the header's length without its terminating null. ParseAll expects this header in
	// front of the first entity.
	out.Write("Version 3\n", 10);
	for (size_t i = 0; i < entities.size(); i++) {
		entities[i]->Write(&out, static_cast<int>(i));
	}
	return out.Length();
}

void MapFileWrite(benchmark::State &state) {
	std::vector<kaMapEntity *> entities = ParseAll(GeneratedMap());
	kaFile_Memory out("bench_out.map");
	int64_t bytes = 0;
	// The written map reads back to the same shape and the same geometry.
	{
		const int length = WriteAll(entities, out);
		// The length is passed explicitly, so the copy does not depend on a terminating null in
		// the file's buffer.
		const std::string written(out.GetDataPtr(), static_cast<size_t>(length));
		std::vector<kaMapEntity *> back = ParseAll(written);
		// The expected entity count is taken from the generated text, so it does not depend on
		// which comments the writer puts out.
		bool ok = back.size() == entities.size() && HasGeneratedShape(back, GeneratedMap());
		// Starting from ok keeps the loop from indexing entities when the two lists differ in
		// length.
		for (size_t i = 0; ok && i < back.size(); i++) {
			ok = back[i]->GetGeometryCRC() == entities[i]->GetGeometryCRC() && back[i]->epairs.GetNumKeyVals() == entities[i]->epairs.GetNumKeyVals();
		}
		DeleteAll(back);
		if (!BenchRequire(state, ok, "the written map does not read back to the same map")) {
			DeleteAll(entities);
			return;
		}
	}
	for (auto _ : state) {
		// The same memory file is refilled on each pass, and the lengths actually written add up
		// to the byte count.
		bytes += WriteAll(entities, out);
		benchmark::DoNotOptimize(out.GetDataPtr());
	}
	state.SetBytesProcessed(bytes);
	DeleteAll(entities);
}

// The same floats the writer prints, through printf's "%.10f" alone.
void MapFloatsPrintf(benchmark::State &state) {
	std::vector<kaMapEntity *> entities = ParseAll(GeneratedMap());
	std::vector<float> values;
	for (const kaMapEntity *ent : entities) {
		for (int p = 0; p < ent->GetNumPrimitives(); p++) {
			const kaMapPrimitive *prim = ent->GetPrimitive(p);
			if (prim->GetType() == kaMapPrimitive::TYPE_BRUSH) {
				const kaMapBrush *brush = static_cast<const kaMapBrush *>(prim);
				for (int s = 0; s < brush->GetNumSides(); s++) {
					const kaMapBrushSide *side = brush->GetSide(s);
					for (int k = 0; k < 4; k++) {
						// A side gives 4 plane and 6 texture matrix values, a patch vertex 5. One
						// generated entity therefore adds 28 * 6 * 10 + 4 * 9 * 5 = 1860 floats.
						values.push_back(side->plane.ToFloatPtr()[k]);
					}
					for (int r = 0; r < 2; r++) {
						for (int k = 0; k < 3; k++) {
							values.push_back(side->texMat[r][k]);
						}
					}
				}
			} else if (prim->GetType() == kaMapPrimitive::TYPE_PATCH) {
				const kaMapPatch *patch = static_cast<const kaMapPatch *>(prim);
				for (int v = 0; v < patch->GetWidth() * patch->GetHeight(); v++) {
					for (int k = 0; k < 3; k++) {
						values.push_back(patch->verts[v].xyz[k]);
					}
					values.push_back(patch->verts[v].st[0]);
					values.push_back(patch->verts[v].st[1]);
				}
			}
		}
	}
	// The map is written once just for its length, which has to happen before the entities are
	// deleted. The values are copies and outlive them.
	kaFile_Memory probe("probe.map");
	const int64_t mapBytes = WriteAll(entities, probe);
	DeleteAll(entities);
	char buf[64];
	// Ten decimals keep every float exactly.
	bool ok = !values.empty();
	for (float v : values) {
		ok = ok && snprintf(buf, sizeof(buf), "%.10f", static_cast<double>(v)) > 0 && strtof(buf, nullptr) == v;
	}
	if (!BenchRequire(state, ok, "printf's text does not read back to the floats")) {
		return;
	}
	for (auto _ : state) {
		int total = 0;
		for (float v : values) {
			// Adding up the returned lengths gives the loop a result that has to be computed.
			total += snprintf(buf, sizeof(buf), "%.10f", static_cast<double>(v));
		}
		benchmark::DoNotOptimize(total);
	}
	// Counted against the map text the writer produces, so the rates compare directly.
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * mapBytes);
	state.counters["floats"] = static_cast<double>(values.size());
}

BENCHMARK(MapFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(MapNumbersStrtof)->Unit(benchmark::kMillisecond);
BENCHMARK(MapFileWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(MapFloatsPrintf)->Unit(benchmark::kMillisecond);

} // namespace
